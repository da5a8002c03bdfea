// Run, reboot and wipe requests as the run loop takes them at shut-down.
#include "ipc_system.h"

#include <gtest/gtest.h>

namespace {

TEST(SystemRequests, TakenTogetherOnceAndRefusedAfter) {
    struct Case {
        const char *name;
        void (*before)();  // a request before the run loop looks
        int reboot, wipe;
    } cases[] = {
        {"none", [] {}, 0, 0},
        {"reboot", IPC_SYSTEM_Reboot, 1, 0},
        {"reboot and wipe", IPC_SYSTEM_FactoryReboot, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        IPC_SYSTEM_ResetFlags();
        c.before();
        int reboot = -1, wipe = -1;
        IPC_SYSTEM_TakeRequests(&reboot, &wipe);
        EXPECT_EQ(reboot, c.reboot);
        EXPECT_EQ(wipe, c.wipe);
        // A reset-key long press that completes while the modules stop.
        IPC_SYSTEM_FactoryReboot();
        EXPECT_EQ(IPC_SYSTEM_IsRunning(), 0);
        EXPECT_EQ(IPC_SYSTEM_RebootRequested(), c.reboot);
        EXPECT_EQ(IPC_SYSTEM_WipeRequested(), c.wipe) << "no wipe without the reboot decided before it";
        IPC_SYSTEM_TakeRequests(&reboot, &wipe);
        EXPECT_EQ(wipe, c.wipe);
    }
    IPC_SYSTEM_ResetFlags();
}

}  // namespace
