// Invoke threads of a context: started once the model is loaded, woken by
// semaphores, stopped by release.
#include "context.h"

namespace orvu {
namespace runtime {

namespace {

enum { kWakeTophalf = 0, kWakeBottomhalf = 1 };

void *thread_invoke_tophalf(void *arg) {
    static_cast<Context *>(arg)->run_tophalf();
    return nullptr;
}

void *thread_invoke_bottomhalf(void *arg) {
    static_cast<Context *>(arg)->run_bottomhalf();
    return nullptr;
}

}  // namespace

bool Context::start_tophalf_thread() {
    return orvu_os_thread_create(&m_tophalf, thread_invoke_tophalf, this) == ORVU_OS_OK;
}

bool Context::start_bottomhalf_thread() {
    return orvu_os_thread_create(&m_bottomhalf, thread_invoke_bottomhalf, this) == ORVU_OS_OK;
}

void Context::stop_threads() {
    {
        OsLock lock(&mutex);
        m_stop = true;
        for (orvu_os_sema sema : m_semas) {
            orvu_os_sema_post(sema);
        }
    }
    if (m_tophalf) {
        orvu_os_thread_join(&m_tophalf);
    }
    if (m_bottomhalf) {
        orvu_os_thread_join(&m_bottomhalf);
    }
}

// Runs are not dispatched yet: the threads only wait to be stopped.
void Context::run_tophalf() {
    while (!m_stop) {
        orvu_os_sema_wait(m_semas[kWakeTophalf]);
    }
}

void Context::run_bottomhalf() {
    while (!m_stop) {
        orvu_os_sema_wait(m_semas[kWakeBottomhalf]);
    }
}

OrvuStatus Context::invoke(ORVU_INVOKE_HANDLE *, int32_t) {
    return ORVU_STATUS_FAILURE;
}
OrvuStatus Context::wait() {
    return ORVU_STATUS_FAILURE;
}
OrvuStatus Context::wait_with_id(ORVU_INVOKE_HANDLE) {
    return ORVU_STATUS_FAILURE;
}

}  // namespace runtime
}  // namespace orvu
