// NN SDK stand-in: models from the container file, inputs recorded, outputs
// replayed from the container's payloads, buffers counted.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "vontuk_model.h"
#include "vontuk_standin.h"

// Plays back outputs stored in a model container instead of computing them. Creating a module
// parses the container and fixes its tensor family; an accepted input set copies the bytes into a
// short history and advances the module's run counter; fetching outputs turns that counter into a
// frame number and copies the frame out. The entry points share one process-wide state behind one
// mutex, including the registries of live modules, buffers and descriptions against which incoming
// pointers are checked. Count, Find and the other helpers take no lock themselves and rely on the
// entry point holding it.
#define VONTUK_API extern "C" __attribute__((visibility("default")))

namespace {

// Bounds the shared input history, so vontuk_standin_input can answer for back values 0 to 7.
constexpr size_t kRecentInputs = 8;

// One created model. The handle given to the caller is this object's address, and the object lives
// until cvx_module_destroy.
struct Module {
    vontuk::Model model;
    vontuk::Family family = vontuk::kPacked;
    // Addresses taken from the creation config. The module does not own them and does not free
    // them.
    void *config_inputs[MAX_BUF_SIZE] = {};
    void *config_outputs[MAX_BUF_SIZE] = {};
    // Also listed in State::buffers, which tracks its lifetime; cvx_util_freeBuffer resets it to
    // null so that it cannot dangle.
    void *own_input = nullptr;  // SDK buffer of input 0 (packed path)
    // Accepted inputs since creation. It selects the output frame and is not touched by
    // vontuk_standin_reset.
    uint64_t runs = 0;
    bool profiling = false;
    // Backing store for outputs[o].buf. The next fetch rewrites it, so a caller must use or copy
    // the data before fetching again or destroying the module.
    std::vector<std::vector<uint8_t>> outputData;
    std::vector<__nnout> outputs;
};

struct State {
    std::mutex mutex;
    std::set<Module *> modules;
    // Address and rounded-up size of each live buffer; the size decides whether an output frame
    // fits.
    std::map<void *, size_t> buffers;
    std::set<tensor_info *> infos;
    std::map<std::string, int> calls;
    std::deque<std::vector<uint8_t>> recentInputs;  // newest first: the last input leads
    int lastInputType = 0;
    bool haveInput = false;
    nn_module_config_t lastConfig{};
    bool haveConfig = false;
};

// Built on first use, so a call made during another file's static initialisation already finds it
// ready.
State &S() {
    static State *state = new State;  // outlives every static destructor
    return *state;
}

void Count(const char *entry) {
    ++S().calls[entry];
}

// Unset and non-numeric variables both give 0, which the fault switches read as "no fault".
int EnvInt(const char *name) {
    const char *v = getenv(name);
    return v ? atoi(v) : 0;
}

// The pointer is only compared with registered addresses before use, so null, foreign or destroyed
// handles yield null without being dereferenced.
Module *Find(void *handle) {
    auto *m = static_cast<Module *>(handle);
    return S().modules.count(m) ? m : nullptr;
}

// Copies a slice of the inputs-then-outputs list. With 2 inputs and 1 output, the output slice has
// first 2 and count 1. Being copies, the descriptions outlive the module or the temporary model
// they came from.
tensor_info *MakeInfo(const std::vector<info_t> &all, uint32_t first, uint32_t count) {
    auto *ti = static_cast<tensor_info *>(calloc(1, sizeof(tensor_info)));
    ti->valid = 1;
    ti->num = count;
    // calloc of zero elements may return null, so an empty list still gets room for one record.
    ti->info = static_cast<info_t *>(calloc(count ? count : 1, sizeof(info_t)));
    for (uint32_t i = 0; i < count; ++i)
        ti->info[i] = all[first + i];
    S().infos.insert(ti);
    return ti;
}

void DescribeInto(const vontuk::Model &model, vontuk::Family family, tensor_info **in, tensor_info **out) {
    const std::vector<info_t> &all = model.infos[family];
    // A side the caller did not ask for is not allocated, since nobody could free it.
    if (in)
        *in = MakeInfo(all, 0, model.inputs);
    if (out)
        *out = MakeInfo(all, model.inputs, model.outputs);
}

}  // namespace

VONTUK_API void *cvx_module_create(nn_module_config_t *config) {
    std::lock_guard<std::mutex> lock(S().mutex);
    Count("cvx_module_create");
    if (config == nullptr)
        return nullptr;
    // Stored before the failure checks, so a test can inspect the config of a failed creation too.
    // The copy is shallow: model_path still points at the caller's text.
    S().lastConfig = *config;
    S().haveConfig = true;
    if (EnvInt("VONTUK_FAIL_CREATE") != 0 || config->model_path == nullptr)
        return nullptr;
    std::vector<uint8_t> bytes;
    auto m = std::make_unique<Module>();
    std::string error;
    if (!vontuk::ReadFile(config->model_path, &bytes) ||
        !vontuk::Parse(bytes.data(), bytes.size(), &m->model, &error)) {
        fprintf(stderr, "vontuk: cannot load model %s: %s\n", config->model_path, error.c_str());
        return nullptr;
    }
    // mode_a 7 selects the packed descriptions, any other value the planar ones. The choice holds
    // for the module's whole life.
    m->family = config->mode_a == 7 ? vontuk::kPacked : vontuk::kPlanar;
    // Slots at or beyond the given counts become null, so later code tests the pointer alone and
    // needs no count.
    for (int i = 0; i < MAX_BUF_SIZE; ++i) {
        m->config_inputs[i] = i < static_cast<int>(config->input_count) ? config->input_addr[i] : nullptr;
        m->config_outputs[i] = i < static_cast<int>(config->output_count) ? config->output_addr[i] : nullptr;
    }
    // Sized once here, so the array returned by output fetches keeps its address while the module
    // lives.
    m->outputData.resize(m->model.outputs);
    m->outputs.assign(m->model.outputs, __nnout{});
    // Ownership passes from the unique_ptr to the registry; the earlier returns let the unique_ptr
    // free the module.
    Module *raw = m.release();
    S().modules.insert(raw);
    return raw;
}

VONTUK_API void cvx_module_destroy(void *module) {
    std::lock_guard<std::mutex> lock(S().mutex);
    Count("cvx_module_destroy");
    Module *m = Find(module);
    // A second destroy of the same handle finds nothing and returns. Buffers and descriptions
    // obtained through the module stay counted until they are freed separately.
    if (m == nullptr)
        return;
    S().modules.erase(m);
    delete m;
}

VONTUK_API int cvx_util_getTensorInfo(void *module, void *model_data, tensor_info **inputs,
                                      tensor_info **outputs) {
    std::lock_guard<std::mutex> lock(S().mutex);
    Count("cvx_util_getTensorInfo");
    // Cleared before any check, so a caller sees null rather than stale pointers when the call
    // fails.
    if (inputs)
        *inputs = nullptr;
    if (outputs)
        *outputs = nullptr;
    if (module != nullptr) {
        Module *m = Find(module);
        if (m == nullptr)
            return -1;
        DescribeInto(m->model, m->family, inputs, outputs);
        return 0;
    }
    // From file bytes: the descriptions of the planar hardware. The library
    // hands the bytes without their length; the container header gives it.
    // The bytes come in a heap block (the library reads the file into one):
    // a truncated file must not make the header send the parser past it.
    const auto *bytes = static_cast<const uint8_t *>(model_data);
    size_t size = vontuk::AnnouncedSize(bytes);
    if (size > malloc_usable_size(model_data))
        return -1;
    vontuk::Model model;
    std::string error;
    // Size 0 covers both null data and a wrong magic.
    if (size == 0 || !vontuk::Parse(bytes, size, &model, &error))
        return -1;
    DescribeInto(model, vontuk::kPlanar, inputs, outputs);
    return 0;
}

VONTUK_API void cvx_util_freeTensorInfo(tensor_info *info) {
    std::lock_guard<std::mutex> lock(S().mutex);
    Count("cvx_util_freeTensorInfo");
    // The erase doubles as the ownership test: an unregistered or already freed description is
    // left alone.
    if (info == nullptr || S().infos.erase(info) == 0)
        return;
    free(info->info);
    free(info);
}

VONTUK_API int cvx_util_mallocBuffer(void *module, nn_buffer_request_t *request, nn_buffer_t *buffer) {
    std::lock_guard<std::mutex> lock(S().mutex);
    Count("cvx_util_mallocBuffer");
    if (request == nullptr || buffer == nullptr)
        return -1;
    // Zeroed first, so data is null if the allocation below fails.
    memset(buffer, 0, sizeof(*buffer));
    // Device buffers are 64-byte aligned; a zero-byte request still gets one line.
    size_t size = (static_cast<size_t>(request->size) + 63) / 64 * 64;
    // Rounding gives 64 for requests of 1 to 64 bytes and 128 for 65, while 0 stays 0 and is
    // raised here. aligned_alloc is given a multiple of its alignment.
    if (size == 0)
        size = 64;
    void *data = aligned_alloc(64, size);
    if (data == nullptr)
        return -1;
    memset(data, 0, size);
    buffer->data = data;
    // Reports the size as requested, not the rounded one kept in the registry.
    buffer->reserved0[0] = request->size;
    buffer->reserved0[1] = request->index;
    S().buffers[data] = size;
    // An unknown module still gets its buffer; a known one remembers the latest buffer requested
    // for index 0 as its input source.
    if (Module *m = Find(module); m != nullptr && request->index == 0)
        m->own_input = data;
    return 0;
}

VONTUK_API void cvx_util_freeBuffer(void *module, int flags, nn_buffer_t *buffer) {
    (void)flags;
    std::lock_guard<std::mutex> lock(S().mutex);
    Count("cvx_util_freeBuffer");
    if (buffer == nullptr || buffer->data == nullptr)
        return;
    if (S().buffers.erase(buffer->data) == 0) {
        fprintf(stderr, "vontuk: freeBuffer of a buffer it did not allocate\n");
        return;
    }
    // The module argument is ignored, so every live module is searched for the buffer about to
    // vanish.
    for (Module *m : S().modules) {
        if (m->own_input == buffer->data)
            m->own_input = nullptr;
    }
    (void)module;
    free(buffer->data);
    buffer->data = nullptr;
}

VONTUK_API int cvx_module_input_set(void *module, __nn_input *input) {
    std::lock_guard<std::mutex> lock(S().mutex);
    Count("cvx_module_input_set");
    Module *m = Find(module);
    if (m == nullptr || input == nullptr)
        return -1;
    // The injected code replaces the result before anything is recorded, so a failed input neither
    // enters the history nor advances the sequence.
    if (int code = EnvInt("VONTUK_FAIL_INPUT"); code != 0)
        return code;
    // Parse rejects models without inputs, so element 0 exists. Only this first input is measured
    // and recorded.
    const info_t &in0 = m->model.infos[m->family][0];
    const size_t expected = vontuk::TensorBytes(in0);
    // Shorter inputs are accepted and recorded at their own length; empty or larger ones are
    // refused.
    if (input->size <= 0 || static_cast<size_t>(input->size) > expected)
        return -2;
    // Where the data is: the record's pointer, else the model's own buffer
    // (packed path) or the buffer handed at creation.
    const void *src = input->buf ? input->buf : (m->own_input ? m->own_input : m->config_inputs[0]);
    if (src == nullptr)
        return -3;
    const auto *bytes = static_cast<const uint8_t *>(src);
    // The oldest copy's storage is reused for the newest.
    std::vector<uint8_t> copy;
    // At eight entries the oldest is removed before the new one goes in, which keeps the history
    // at its bound.
    if (S().recentInputs.size() >= kRecentInputs) {
        copy.swap(S().recentInputs.back());
        S().recentInputs.pop_back();
    }
    copy.assign(bytes, bytes + input->size);
    S().recentInputs.push_front(std::move(copy));
    S().lastInputType = input->input_type;
    S().haveInput = true;
    // Runs are counted per module, although the input history is shared by all modules.
    ++m->runs;
    return 0;
}

namespace {

// Points each output at its frame for the current run and returns the module's own array, which
// the caller must not free. Fetching again without a new input yields the same frame.
__nnout *FetchOutputs(Module *m, const nn_output_config_t &config) {
    // Format 1 is the raw quantised values: the planar family's uint8 bytes,
    // or on type 2 with order 2 the model's own values channel after channel.
    const bool ownPlanes = config.order == 2 && (config.format != 1 || m->family == vontuk::kPacked);
    // Order 2 gives planes, except that format 1 on the planar family stays raw uint8. Otherwise
    // format 1 gives raw planar bytes and any other format the interleaved ones.
    const vontuk::Layout layout = ownPlanes            ? vontuk::kPackedPlanes
                                  : config.format == 1 ? vontuk::kRawPlanar
                                                       : vontuk::kPackedOwn;
    for (uint32_t o = 0; o < m->model.outputs; ++o) {
        const vontuk::OutputPayload &p = m->model.payloads[o];
        const size_t n = p.FrameBytes(layout);
        // With 3 frames, runs 1, 2, 3, 4 give frames 0, 1, 2, 0, and a fetch before any input
        // gives frame 0. Parse refuses a frame count of 0, so the modulo is defined.
        const size_t frame = m->runs == 0 ? 0 : static_cast<size_t>((m->runs - 1) % p.frames);
        const uint8_t *src = p.bytes[layout].data() + frame * n;
        std::vector<uint8_t> &own = m->outputData[o];
        own.assign(src, src + n);
        own.resize(n + 1);  // never hand out a null pointer for an empty tensor
        void *target = own.data();
        // Pre-allocated output buffers of the creation receive the data.
        if (m->config_outputs[o] != nullptr && S().buffers.count(m->config_outputs[o]) &&
            S().buffers[m->config_outputs[o]] >= n) {
            // Reached only if the address is a live buffer from cvx_util_mallocBuffer with room
            // for the frame; otherwise the caller gets the module's own copy.
            memcpy(m->config_outputs[o], src, n);
            target = m->config_outputs[o];
        }
        m->outputs[o].buf = target;
    }
    // A model without outputs gives null, the same answer as a failed fetch.
    return m->outputs.empty() ? nullptr : m->outputs.data();
}

}  // namespace

VONTUK_API __nnout *cvx_module_output_get(void *module, nn_output_config_t config) {
    std::lock_guard<std::mutex> lock(S().mutex);
    Count("cvx_module_output_get");
    Module *m = Find(module);
    if (m == nullptr || EnvInt("VONTUK_FAIL_OUTPUT") != 0)
        return nullptr;
    return FetchOutputs(m, config);
}

VONTUK_API __nnout *cvx_module_output_get_simple(void *module) {
    std::lock_guard<std::mutex> lock(S().mutex);
    Count("cvx_module_output_get_simple");
    Module *m = Find(module);
    if (m == nullptr)
        return nullptr;
    nn_output_config_t config{};
    // The order stays 0 from the initialisation, so a planar module returns raw bytes and a packed
    // one interleaved values. VONTUK_FAIL_OUTPUT is not consulted on this path.
    config.format = m->family == vontuk::kPlanar ? 1 : 2;
    return FetchOutputs(m, config);
}

VONTUK_API int cvx_read_chip_info(cvx_platform_info_t *platform) {
    std::lock_guard<std::mutex> lock(S().mutex);
    Count("cvx_read_chip_info");
    if (platform == nullptr)
        return -1;
    // Happens before the "uninit" check, so the reserved bytes are overwritten even when hw_type
    // is left alone.
    memset(platform->reserved0, 0x5a, sizeof(platform->reserved0));
    const char *v = getenv("VONTUK_HW_TYPE");
    if (v != nullptr && strcmp(v, "uninit") == 0)
        return -1;
    platform->hw_type = v ? atoi(v) : 2;
    return 0;
}

VONTUK_API int cvx_util_enableProfile(void *module, nn_profile_info_t *profile) {
    std::lock_guard<std::mutex> lock(S().mutex);
    Count("cvx_util_enableProfile");
    Module *m = Find(module);
    if (m == nullptr || profile == nullptr)
        return -1;
    // Only this flag changes; the caller's record is filled by cvx_util_getProfileInfo, which
    // fails until the flag is set.
    m->profiling = true;
    return 0;
}

VONTUK_API int cvx_util_getProfileInfo(void *module, nn_profile_info_t *profile) {
    std::lock_guard<std::mutex> lock(S().mutex);
    Count("cvx_util_getProfileInfo");
    Module *m = Find(module);
    if (m == nullptr || profile == nullptr || !m->profiling)
        return -1;
    // Figures that follow from the model, so that tests can predict them.
    uint64_t in = 0, out = 0;
    const std::vector<info_t> &infos = m->model.infos[m->family];
    // Inputs lead the list, so the index tells the sides apart. With 48 input bytes and 10 output
    // bytes, memory_usage is 58, dram_read 48 and sram_read 96.
    for (uint32_t i = 0; i < infos.size(); ++i)
        (i < m->model.inputs ? in : out) += vontuk::TensorBytes(infos[i]);
    memset(profile, 0, sizeof(*profile));
    profile->inference_time_us = 1500;
    profile->memory_usage = in + out;
    profile->dram_read = in;
    profile->dram_write = out;
    profile->sram_read = 2 * in;
    profile->sram_write = 2 * out;
    profile->mem_alloced_base = 1u << 20;
    profile->mem_alloced_umd = 1u << 19;
    profile->mem_pool_size = 8 << 20;
    profile->mem_pool_used = in + out;
    profile->hw_op_time_us = 1200;
    profile->sw_op_time_us = 300;
    return 0;
}

VONTUK_API int cvx_util_disableProfile(void *module, nn_profile_info_t *profile) {
    std::lock_guard<std::mutex> lock(S().mutex);
    Count("cvx_util_disableProfile");
    (void)profile;
    Module *m = Find(module);
    if (m == nullptr)
        return -1;
    m->profiling = false;
    return 0;
}

// ---- inspection ----

VONTUK_API int vontuk_standin_live_buffers(void) {
    std::lock_guard<std::mutex> lock(S().mutex);
    return static_cast<int>(S().buffers.size());
}

VONTUK_API int vontuk_standin_live_tensor_infos(void) {
    std::lock_guard<std::mutex> lock(S().mutex);
    return static_cast<int>(S().infos.size());
}

VONTUK_API int vontuk_standin_live_modules(void) {
    std::lock_guard<std::mutex> lock(S().mutex);
    return static_cast<int>(S().modules.size());
}

VONTUK_API int vontuk_standin_calls(const char *entry) {
    std::lock_guard<std::mutex> lock(S().mutex);
    // Looked up with find, because operator[] would add an entry for each name asked about.
    auto it = S().calls.find(entry ? entry : "");
    return it == S().calls.end() ? 0 : it->second;
}

VONTUK_API int vontuk_standin_last_input(void *dst, int capacity, int *input_type) {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (!S().haveInput)
        return -1;
    if (input_type)
        *input_type = S().lastInputType;
    const std::vector<uint8_t> &last = S().recentInputs.front();
    // A negative capacity counts as 0. The full size is returned even when the copy is cut short,
    // so a null dst can be used to ask for the size first.
    size_t n = std::min(last.size(), static_cast<size_t>(capacity > 0 ? capacity : 0));
    if (dst && n)
        memcpy(dst, last.data(), n);
    return static_cast<int>(last.size());
}

VONTUK_API int vontuk_standin_input(int back, void *dst, int capacity) {
    std::lock_guard<std::mutex> lock(S().mutex);
    // The newest input is at the front, so back serves directly as the index.
    if (back < 0 || static_cast<size_t>(back) >= S().recentInputs.size())
        return -1;
    const std::vector<uint8_t> &in = S().recentInputs[static_cast<size_t>(back)];
    size_t n = std::min(in.size(), static_cast<size_t>(capacity > 0 ? capacity : 0));
    if (dst && n)
        memcpy(dst, in.data(), n);
    return static_cast<int>(in.size());
}

VONTUK_API int vontuk_standin_last_config(nn_module_config_t *config) {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (!S().haveConfig || config == nullptr)
        return -1;
    *config = S().lastConfig;
    return 0;
}

VONTUK_API void vontuk_standin_reset(void) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().calls.clear();
    S().recentInputs.clear();
    // Must be cleared together with the history, since vontuk_standin_last_input calls front() on
    // the strength of this flag.
    S().haveInput = false;
    S().haveConfig = false;
}
