// The 25 exported functions: boundary checks, the registry lookup, and the
// context operation run with a reference held.
#include "orvu.h"
#include "runtime.h"

using orvu::runtime::Context;
using orvu::runtime::Runtime;

// Forms the C boundary of the library: each exported function turns a plain integer handle into a
// call on a Context. Creation and destruction go straight to the Runtime registry, while the other
// functions pass through dispatch, which finds the context and runs a lambda on it. Apart from
// creation and OrvuInvokeNoWait, the functions hand caller pointers on unchecked and leave their
// validation to the context. No state is kept here.
#define ORVU_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The local shared_ptr keeps the context object alive until op returns, even if another thread
// destroys the handle meanwhile. A missing runtime and an unknown handle give different statuses,
// and both are decided before op runs.
template <typename Op>
OrvuStatus dispatch(ORVU_CONTEXT handle, Op op) {
    Runtime *rt = Runtime::instance();
    if (!rt) {
        return ORVU_STATUS_NO_RUNTIME;
    }
    std::shared_ptr<Context> context = rt->find(handle);
    if (!context) {
        return ORVU_STATUS_FAILURE;
    }
    return op(*context);
}

}  // namespace

// The pointers are checked before the runtime is looked up, because args is dereferenced here and
// create_context aborts on a null handle pointer.
ORVU_EXPORT OrvuStatus OrvuCreateContext(ORVU_CONTEXT *context, const ORVU_INPUT_ARGS *args) {
    if (!args || !context) {
        return ORVU_STATUS_INVALID_ARGUMENT;
    }
    Runtime *rt = Runtime::instance();
    if (!rt) {
        return ORVU_STATUS_NO_RUNTIME;
    }
    return rt->create_context(context, *args);
}

// Does not use dispatch: the registry has to empty the slot itself, not just borrow the context.
ORVU_EXPORT OrvuStatus OrvuDestroyContext(ORVU_CONTEXT context) {
    Runtime *rt = Runtime::instance();
    if (!rt) {
        return ORVU_STATUS_NO_RUNTIME;
    }
    return rt->destroy_context(context);
}

// Capturing by reference works because dispatch calls the lambda before returning, while these
// parameters still exist. The wrappers below depend on the same thing, so op must not be stored or
// deferred.
ORVU_EXPORT OrvuStatus OrvuGetDeviceInfo(ORVU_CONTEXT h, ORVU_DEVICE_INFO *info) {
    return dispatch(h, [&](Context &c) { return c.get_device_info(info); });
}

ORVU_EXPORT OrvuStatus OrvuGetContextInfo(ORVU_CONTEXT h, ORVU_CONTEXT_INFO *info) {
    return dispatch(h, [&](Context &c) { return c.get_context_info(info); });
}

ORVU_EXPORT OrvuStatus OrvuAllocateMemory(ORVU_CONTEXT h, int32_t size, ORVU_MEMORY_HANDLE *handle,
                                          void **address) {
    return dispatch(h, [&](Context &c) { return c.allocate_memory(size, handle, address); });
}

ORVU_EXPORT OrvuStatus OrvuFreeMemory(ORVU_CONTEXT h, int32_t handle) {
    return dispatch(h, [&](Context &c) { return c.free_memory(handle); });
}

// The handle lookup comes before the context's pointer check, so an unknown handle with a null
// count reports a failure, not an invalid argument.
ORVU_EXPORT OrvuStatus OrvuGetNumInputs(ORVU_CONTEXT h, int32_t *count) {
    return dispatch(h, [&](Context &c) { return c.get_num_inputs(count); });
}

ORVU_EXPORT OrvuStatus OrvuGetNumOutputs(ORVU_CONTEXT h, int32_t *count) {
    return dispatch(h, [&](Context &c) { return c.get_num_outputs(count); });
}

ORVU_EXPORT OrvuStatus OrvuGetInputDesc(ORVU_CONTEXT h, int32_t index, ORVU_TENSOR_DESC *desc) {
    return dispatch(h, [&](Context &c) { return c.get_input_desc(index, desc); });
}

ORVU_EXPORT OrvuStatus OrvuGetOutputDesc(ORVU_CONTEXT h, int32_t index, ORVU_TENSOR_DESC *desc) {
    return dispatch(h, [&](Context &c) { return c.get_output_desc(index, desc); });
}

ORVU_EXPORT OrvuStatus OrvuSetInput(ORVU_CONTEXT h, int32_t index, const void *data) {
    return dispatch(h, [&](Context &c) { return c.set_input(index, data); });
}

ORVU_EXPORT OrvuStatus OrvuSetOutput(ORVU_CONTEXT h, int32_t index, void *destination) {
    return dispatch(h, [&](Context &c) { return c.set_output(index, destination); });
}

ORVU_EXPORT OrvuStatus OrvuBindInput(ORVU_CONTEXT h, int32_t index, ORVU_BIND_BUFFER_REQUEST *request) {
    return dispatch(h, [&](Context &c) { return c.bind_input(index, request); });
}

ORVU_EXPORT OrvuStatus OrvuBindOutput(ORVU_CONTEXT h, int32_t index, ORVU_BIND_BUFFER_REQUEST *request) {
    return dispatch(h, [&](Context &c) { return c.bind_output(index, request); });
}

ORVU_EXPORT OrvuStatus OrvuUnBind(ORVU_CONTEXT h, int32_t key) {
    return dispatch(h, [&](Context &c) { return c.unbind(key); });
}

// The null id is refused before the handle is looked up, so an unknown handle with a null id
// reports an invalid argument, unlike in the other calls. The runtime is tested first so that its
// absence still outranks both.
ORVU_EXPORT OrvuStatus OrvuInvokeNoWait(ORVU_CONTEXT h, ORVU_INVOKE_HANDLE *id, int32_t option) {
    if (!Runtime::instance()) {
        return ORVU_STATUS_NO_RUNTIME;
    }
    if (!id) {
        return ORVU_STATUS_INVALID_ARGUMENT;
    }
    return dispatch(h, [&](Context &c) { return c.invoke(id, option); });
}

// The local id exists because OrvuInvokeNoWait refuses a null one. Its value is dropped, so the
// caller gets no id to give to OrvuWaitWithId.
ORVU_EXPORT OrvuStatus OrvuInvoke(ORVU_CONTEXT h) {
    ORVU_INVOKE_HANDLE discarded = 0;
    return OrvuInvokeNoWait(h, &discarded, 5000);
}

// The reference taken by dispatch lasts for the whole wait, so the registry giving up its own does
// not delete the context under it.
ORVU_EXPORT OrvuStatus OrvuWait(ORVU_CONTEXT h) {
    return dispatch(h, [&](Context &c) { return c.wait(); });
}

ORVU_EXPORT OrvuStatus OrvuWaitWithId(ORVU_CONTEXT h, ORVU_INVOKE_HANDLE id) {
    return dispatch(h, [&](Context &c) { return c.wait_with_id(id); });
}

ORVU_EXPORT OrvuStatus OrvuGetWorkingFrequency(ORVU_CONTEXT h, float *core, float *axi) {
    return dispatch(h, [&](Context &c) { return c.get_working_frequency(core, axi); });
}

// The ratio is not bounded here; the context refuses values such as 1.5 or -0.1.
ORVU_EXPORT OrvuStatus OrvuSetWorkingFrequency(ORVU_CONTEXT h, float ratio) {
    return dispatch(h, [&](Context &c) { return c.set_working_frequency(ratio); });
}

ORVU_EXPORT OrvuStatus OrvuEnableProfiling(ORVU_CONTEXT h) {
    return dispatch(h, [&](Context &c) { return c.enable_profiling(); });
}

ORVU_EXPORT OrvuStatus OrvuDisableProfiling(ORVU_CONTEXT h) {
    return dispatch(h, [&](Context &c) { return c.disable_profiling(); });
}

ORVU_EXPORT OrvuStatus OrvuGetProfilingData(ORVU_CONTEXT h, ORVU_PROFILING_DATA *data) {
    return dispatch(h, [&](Context &c) { return c.get_profiling_data(data); });
}

ORVU_EXPORT OrvuStatus OrvuAllocateMemoryExt(ORVU_CONTEXT h, ORVU_RUNTIME_EXT_MEM_REQUEST *request) {
    return dispatch(h, [&](Context &c) { return c.allocate_memory_ext(request); });
}
