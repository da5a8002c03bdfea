// Process-wide registry of contexts. A handle is the index of its slot; a
// slot holds one shared reference, and every call holds another for its whole
// duration, so a concurrent destroy never frees a context under a running call.
#ifndef ORVU_RUNTIME_H
#define ORVU_RUNTIME_H

#include <memory>
#include <vector>

#include "context.h"

namespace orvu {
namespace runtime {

class Runtime {
public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime &) = delete;
    Runtime &operator=(const Runtime &) = delete;

    OrvuStatus create_context(ORVU_CONTEXT *handle, const ORVU_INPUT_ARGS &args);
    OrvuStatus destroy_context(ORVU_CONTEXT handle);
    // The context behind a handle with a reference taken, or null.
    std::shared_ptr<Context> find(ORVU_CONTEXT handle);

    // The instance made when the library is loaded; null after process exit.
    static Runtime *instance();

private:
    orvu_os_mutex mutex = nullptr;
    std::vector<std::shared_ptr<Context>> contexts;
};

}  // namespace runtime
}  // namespace orvu

#endif  // ORVU_RUNTIME_H
