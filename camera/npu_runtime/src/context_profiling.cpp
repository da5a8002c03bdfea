// Profiling and debug output of a context.
#include "context.h"

namespace orvu {
namespace runtime {

void Context::setup_debug_folder(const std::string &model_path) {
    // The debug folder and its reports come with the profiling work; the path
    // is kept for them.
    m_model_path = model_path;
}

OrvuStatus Context::enable_profiling() {
    return ORVU_STATUS_FAILURE;
}
OrvuStatus Context::disable_profiling() {
    return ORVU_STATUS_FAILURE;
}
OrvuStatus Context::get_profiling_data(ORVU_PROFILING_DATA *) {
    return ORVU_STATUS_FAILURE;
}

}  // namespace runtime
}  // namespace orvu
