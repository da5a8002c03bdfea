// Context life cycle: construction with the environment options,
// initialisation (device, model, threads), release and destruction.
#include "context.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace orvu {
namespace runtime {

// Builds a context in two stages and takes it down in two. The constructor only reads options and
// creates locks and semaphores; initialize() then opens the device, loads the model and starts the
// threads, in that order, because the threads work on the loaded tasks. A failure after the device
// is open goes through release(), which undoes whatever was reached. Options come through a
// base-10 reader that gives 0 for an unset variable.
long env_number(const char *name, bool *is_set) {
    const char *value = nullptr;
    orvu_os_getenv(name, &value);
    if (is_set) {
        *is_set = value != nullptr;
    }
    return value ? strtol(value, nullptr, 10) : 0;
}

Context::Context() {
    m_options.debug_and_profiling = (int32_t)env_number("ORVU_ENABLE_DEBUG_AND_PROFILING");
    m_options.invoke_per_layer = (int32_t)env_number("ORVU_INVOKE_PER_LAYER");
    m_options.pattern_dump = (int32_t)env_number("ORVU_PATTERN_DUMP_OUTPUT_EN");
    m_options.parallel_disable = env_number("ORVU_INVOKE_PARALLEL_DISABLE") != 0;
    m_options.share_swap = env_number("ORVU_SHARE_SWAP_MEM_ENABLE") != 0;
    // Runs after both variables are read, so sharing wins over an explicit 0 for the parallel
    // option.
    if (m_options.share_swap) {
        m_options.parallel_disable = true;
    }
    orvu_os_mutex_init(&mutex);
    orvu_os_mutex_init(&m_buffer_mutex);
    for (auto &sema : m_semas) {
        orvu_os_sema_init(&sema, 1, 0);
    }
}

// Destroys only locks and semaphores. Threads, memory and the device are given up by release(),
// which has to run first.
Context::~Context() {
    orvu_os_mutex_lock(&mutex);
    for (auto &sema : m_semas) {
        orvu_os_sema_destroy(&sema);
    }
    // Runs never collected still own their semaphores.
    for (auto &run : m_pending) {
        orvu_os_sema_destroy(&run.second.done);
    }
    orvu_os_mutex_unlock(&mutex);
    orvu_os_mutex_destroy(&mutex);
    orvu_os_mutex_destroy(&m_buffer_mutex);
}

bool Context::initialize(const ORVU_INPUT_ARGS &args) {
    if (orvu_platform_open(&m_platform, &m_device_info) != 0) {
        // Marks the device as not open, so that a later release() does not try to close it.
        m_platform = ORVU_PLATFORM_NONE;
        return false;
    }
    // The value is inverted: 1 is stored as 0 and anything else as 1.
    m_submit_option = args.submit_option == 1 ? 0 : 1;

    std::string debug_path;
    if (args.source == ORVU_MODEL_SOURCE_MEMORY) {
        // The size is tested while still signed; a negative one would become huge in the cast to
        // size_t below.
        if (!args.data || args.size < 1) {
            fprintf(stderr, "model data and/or model size are not valid\n");
            release();
            return false;
        }
        if (args.model_type != ORVU_MODEL_TYPE_LOADABLE ||
            !load_model(args.model_type, args.data, (size_t)args.size)) {
            release();
            return false;
        }
    } else if (args.source == ORVU_MODEL_SOURCE_FILE) {
        if (!args.data) {
            fprintf(stderr, "model path is not valid\n");
            release();
            return false;
        }
        debug_path = static_cast<const char *>(args.data);
        if (!load_model_file(args.model_type, debug_path.c_str())) {
            release();
            return false;
        }
    } else {
        // Refused before a context is built (Runtime::create_context); kept
        // here so that no path starts threads over a model never loaded.
        release();
        return false;
    }

    if (m_options.debug_and_profiling == 1 || m_options.pattern_dump == 1) {
        setup_debug_folder(debug_path);
    }
    m_task_start = 0;
    // The range is inclusive, so five tasks run from 0 to 4. It is set before the threads start.
    m_task_end = (int32_t)m_tasks.size() - 1;
    if (!start_tophalf_thread()) {
        release();
        return false;
    }
    // The second thread is needed only when tasks follow the last hardware one: with a last
    // hardware task of 3 it starts for a task end of 4, but not for 3.
    if (m_last_hw_task < m_task_end && !start_bottomhalf_thread()) {
        release();
        return false;
    }
    return true;
}

bool Context::release() {
    // Threads stop first because they use the buffers freed below.
    stop_threads();
    free_buffer_sets();
    release_imports();
    if (m_profiling_mem != ORVU_MEMORY_NONE) {
        if (orvu_platform_free_mem(m_platform, m_profiling_mem) == 0) {
            m_profiling_mem = ORVU_MEMORY_NONE;
        }
    }
    free_all_memory();
    free_pools();
    // The device closes last, since freeing memory still needs its handle. Resetting the handle
    // lets a repeated call skip the close.
    if (m_platform != ORVU_PLATFORM_NONE) {
        orvu_platform_close(m_platform);
        m_platform = ORVU_PLATFORM_NONE;
    }
    return true;
}

}  // namespace runtime
}  // namespace orvu
