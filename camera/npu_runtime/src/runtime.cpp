// The runtime registry and its life with the library.
#include "runtime.h"

#include <cstdio>
#include <cstdlib>

namespace orvu {
namespace runtime {

namespace {

// Holds the process's one table of contexts, in which a handle is a slot number. The registry is
// built when the library loads and deleted by an exit handler. create_context fills the lowest
// free slot, find lends a shared reference and destroy_context empties the slot, each touching the
// table only under the mutex.
Runtime *g_runtime = nullptr;

void destroy_runtime() {
    Runtime *rt = g_runtime;
    // Cleared before the delete, so that instance() gives null rather than a registry being torn
    // down.
    g_runtime = nullptr;
    delete rt;
}

__attribute__((constructor)) void create_runtime() {
    g_runtime = new Runtime();
    atexit(destroy_runtime);
}

}  // namespace

Runtime *Runtime::instance() {
    return g_runtime;
}

Runtime::Runtime() {
    orvu_os_mutex_init(&mutex);
}

Runtime::~Runtime() {
    orvu_os_mutex_destroy(&mutex);
    contexts.clear();
}

OrvuStatus Runtime::create_context(ORVU_CONTEXT *handle, const ORVU_INPUT_ARGS &args) {
    if (!handle) {
        fprintf(stderr, "[ORVUU] precondition failed: handle\n");
        abort();
    }
    // A source that is neither bytes nor a path would otherwise start threads
    // over a model that was never loaded.
    if (args.source != ORVU_MODEL_SOURCE_MEMORY && args.source != ORVU_MODEL_SOURCE_FILE) {
        return ORVU_STATUS_INVALID_ARGUMENT;
    }
    auto context = std::make_shared<Context>();
    // Runs before the lock is taken, so a slow load does not hold up calls on other contexts; a
    // failed one takes no slot and leaves *handle unwritten.
    if (!context->initialize(args)) {
        return ORVU_STATUS_FAILURE;
    }
    size_t slot = 0;
    {
        OsLock lock(&mutex);
        while (slot < contexts.size() && contexts[slot]) {
            ++slot;
        }
        if (slot == contexts.size()) {
            contexts.push_back(std::move(context));
        } else {
            contexts[slot] = std::move(context);
        }
    }
    *handle = (ORVU_CONTEXT)slot;
    return ORVU_STATUS_SUCCESS;
}

std::shared_ptr<Context> Runtime::find(ORVU_CONTEXT handle) {
    OsLock lock(&mutex);
    if (handle < 0 || (size_t)handle >= contexts.size()) {
        return nullptr;
    }
    // Copied under the lock; an emptied slot gives null just as an out-of-range handle does.
    return contexts[(size_t)handle];
}

OrvuStatus Runtime::destroy_context(ORVU_CONTEXT handle) {
    std::shared_ptr<Context> context;
    {
        OsLock lock(&mutex);
        if (handle < 0 || (size_t)handle >= contexts.size() || !contexts[(size_t)handle]) {
            return ORVU_STATUS_FAILURE;
        }
        context = std::move(contexts[(size_t)handle]);
        contexts[(size_t)handle].reset();
    }
    // Runs outside the lock, after the slot is empty, so new lookups already fail while other
    // handles stay usable.
    context->release();
    return ORVU_STATUS_SUCCESS;
}

}  // namespace runtime
}  // namespace orvu
