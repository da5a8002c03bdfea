// The whole process: start order, signals, reboot and wipe requests.
#include "ipc_audio.h"
#include "ipc_auto_reboot.h"
#include "ipc_cfg.h"
#include "ipc_dbg_log.h"
#include "ipc_dev_info.h"
#include "ipc_gpio.h"
#include "ipc_main.h"
#include "ipc_network.h"
#include "ipc_ntp.h"
#include "ipc_orvu.h"
#include "ipc_protocol.h"
#include "ipc_record.h"
#include "ipc_system.h"
#include "ipc_video.h"
#include "smtd.h"

#include "test_support.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using ipctest::Daemon;
using ipctest::FileExists;
using ipctest::TempRoot;

// Every start and stop operation is wrapped at link time (see CMakeLists.txt)
// so the order is seen whatever the modules themselves log.
#define WRAP(fn)                                    \
    extern "C" decltype(fn) __real_##fn;            \
    extern "C" auto __wrap_##fn()->decltype(fn()) { \
        fprintf(stdout, "CALL %s\n", #fn);          \
        fflush(stdout);                             \
        return __real_##fn();                       \
    }
// Runs the camera process from start to stop and checks its output, its board commands and its
// exit status. The signal and video tests launch the built program through Daemon and read its own
// log. The request tests fork this test binary through RunMainWithRequest; there the wrappers
// print the CALL lines that InOrder compares with the two order lists. A wrapper flushes its line
// before the real call, so it lands in the file ahead of anything that call causes. WRAP fits only
// functions that can be called without arguments.
WRAP(IPC_DBG_LOG_Init)
WRAP(IPC_CFG_Init)
WRAP(IPC_GPIO_Init)
WRAP(IPC_VIDEO_Init)
WRAP(IPC_AUDIO_Init)
WRAP(IPC_NETWORK_Init)
WRAP(IPC_NTP_Init)
WRAP(IPC_RECORD_Init)
WRAP(IPC_PROTOCOL_Init)
WRAP(IPC_AUTO_REBOOT_Init)
WRAP(IPC_ORVU_Init)
WRAP(IPC_DEV_INFO_Init)
WRAP(FactoryTestStart)
WRAP(IPC_ORVU_Deinit)
WRAP(IPC_AUTO_REBOOT_Deinit)
WRAP(IPC_NTP_Deinit)
WRAP(IPC_PROTOCOL_Deinit)
WRAP(IPC_RECORD_Deinit)
WRAP(IPC_NETWORK_Deinit)
WRAP(IPC_DEV_INFO_Deinit)
WRAP(IPC_AUDIO_Deinit)
WRAP(IPC_VIDEO_UnInit)
WRAP(IPC_GPIO_Deinit)
WRAP(IPC_CFG_UnInit)
WRAP(IPC_DBG_LOG_UnInit)
#undef WRAP

namespace {

// The names must equal the text WRAP prints, or InOrder cannot find them.
const std::vector<std::string> kStartOrder = {
    "IPC_DBG_LOG_Init", "IPC_CFG_Init",      "IPC_GPIO_Init",   "IPC_VIDEO_Init",    "IPC_AUDIO_Init",
    "IPC_NETWORK_Init", "IPC_NTP_Init",      "IPC_RECORD_Init", "IPC_PROTOCOL_Init", "IPC_AUTO_REBOOT_Init",
    "IPC_ORVU_Init",    "IPC_DEV_INFO_Init", "FactoryTestStart"};
// Not the start order reversed: IPC_DEV_INFO starts after the network but also stops after it, and
// IPC_NTP stops before IPC_PROTOCOL although it started first. FactoryTestStart has no
// counterpart.
const std::vector<std::string> kStopOrder = {
    "IPC_ORVU_Deinit",   "IPC_AUTO_REBOOT_Deinit", "IPC_NTP_Deinit",      "IPC_PROTOCOL_Deinit",
    "IPC_RECORD_Deinit", "IPC_NETWORK_Deinit",     "IPC_DEV_INFO_Deinit", "IPC_AUDIO_Deinit",
    "IPC_VIDEO_UnInit",  "IPC_GPIO_Deinit",        "IPC_CFG_UnInit",      "IPC_DBG_LOG_UnInit"};

// The wrapped calls in the order given, each after the one before.
bool InOrder(const std::string &out, const std::vector<std::string> &names, size_t from, size_t *end) {
    size_t pos = from;
    for (const auto &n : names) {
        // Other output may lie between the matches. The newline in the search text keeps a name
        // from matching a longer one that begins with it.
        size_t at = out.find("CALL " + n + "\n", pos);
        if (at == std::string::npos) {
            ADD_FAILURE() << "no line of " << n << " after offset " << pos << " in:\n" << out;
            return false;
        }
        // One past the start of the match is enough to keep the same line from counting twice.
        pos = at + 1;
    }
    // Written only when every name was found, so callers must check the result before using it.
    if (end)
        *end = pos;
    return true;
}

// The parameter is the number of the signal to send.
class IpcamdProcess : public ::testing::TestWithParam<int> {};

TEST_P(IpcamdProcess, SignalRunsTheFullShutDownAndExitsZero) {
    TempRoot root;
    Daemon d;
    ASSERT_TRUE(d.Start({ipctest::IpcamdPath()}, {{"IPCAM_ROOT", root.path()}}));
    // FactoryTestStart is the last step of kStartOrder, so the signal arrives when the start
    // sequence has got that far.
    ASSERT_TRUE(d.WaitForOutput("][FactoryTestStart", 10s)) << d.Output();
    d.Signal(GetParam());
    // The bound only catches a shut-down that hangs.
    int status = d.WaitExit(20s);
    ASSERT_NE(status, -1) << "still running five seconds after the signal";
    // A signal left at its default action would kill the process and make WIFEXITED false, so this
    // shows that the signal was handled.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The record module's and the configuration store's shut-downs sync,
    // then the final one; the network layer's own programs (interfaces,
    // Wi-Fi daemons) aside.
    static const std::set<std::string> kNetwork = {"ifconfig", "lsmod",   "killall", "ps",     "wpa_supplicant",
                                                   "wpa_cli",  "hostapd", "dnsmasq", "udhcpc", "dhcpcd"};
    std::vector<std::string> calls;
    for (const auto &line : root.BoardCalls()) {
        // Compares the first word only: "ifconfig eth0 up" is dropped as "ifconfig", while "sync",
        // having no space, is compared whole and kept.
        if (kNetwork.count(line.substr(0, line.find(' '))) == 0)
            calls.push_back(line);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"sync", "sync", "sync"}));
    // The to-file flags default to off: the file exists and holds nothing.
    EXPECT_TRUE(FileExists(root("/opt/log/dbglog.txt")));
    EXPECT_EQ(ipctest::ReadFile(root("/opt/log/dbglog.txt")), "");
}

// Each signal gets its own process and its own root.
INSTANTIATE_TEST_SUITE_P(Signals, IpcamdProcess, ::testing::Values(SIGINT, SIGQUIT, SIGTERM));

// On a host the video part runs on the simulated media library: both default
// streams are created at start and taken down at the end.
TEST(IpcamdVideo, DefaultStreamsRunBetweenStartAndStop) {
    TempRoot root;
    Daemon d;
    ASSERT_TRUE(d.Start({ipctest::IpcamdPath()}, {{"IPCAM_ROOT", root.path()}}));
    ASSERT_TRUE(d.WaitForOutput("][FactoryTestStart", 20s)) << d.Output();
    std::string out = d.Output();
    for (const char *line : {"Create stream (0) success", "Create stream (1) success",
                             "VENVC create jpeg snap chn success", "Video module init success"})
        EXPECT_NE(out.find(line), std::string::npos) << line << " in:\n" << out;
    d.Signal(SIGTERM);
    int status = d.WaitExit(20s);
    ASSERT_TRUE(WIFEXITED(status));
    // Read again, because the first copy was taken before the stop lines were printed.
    out = d.Output();
    for (const char *line :
         {"Destory stream (0) success", "VENC uninit success", "Video module uninit success"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
}

TEST(IpcamdSignals, SigpipeDoesNotEndTheProcess) {
    TempRoot root;
    Daemon d;
    ASSERT_TRUE(d.Start({ipctest::IpcamdPath()}, {{"IPCAM_ROOT", root.path()}}));
    ASSERT_TRUE(d.WaitForOutput("][FactoryTestStart", 10s));
    d.Signal(SIGPIPE);
    // SIGPIPE ends a process by default; the pause gives that time to happen before the check.
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(d.Running());
    d.Signal(SIGTERM);
    int status = d.WaitExit(20s);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Runs the process's main sequence in a child whose request arrives from
// another thread, as a module's would.
int RunMainWithRequest(void (*request)(), const std::string &outPath) {
    pid_t pid = fork();
    if (pid == 0) {
        // Append mode matters because the reboot script appends to the same file. With an ordinary
        // write offset, the child's next line would overwrite the script's.
        FILE *f = freopen(outPath.c_str(), "a", stdout);
        (void)f;
        // Started first because IPC_SYSTEM_Main keeps this thread until the shut-down is over. The
        // delay lets the main sequence get under way before the request.
        std::thread t([request] {
            std::this_thread::sleep_for(200ms);
            request();
        });
        int rc = IPC_SYSTEM_Main();
        t.join();
        // _exit skips the test framework's and the C library's exit work in the child, including
        // the flushing of stdout, so that is done by hand.
        fflush(stdout);
        _exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // This is the raw wait status; callers take it apart with WIFEXITED and WEXITSTATUS.
    return status;
}

// A reboot stand-in that writes into the same file as the process's output,
// so the test sees where the reboot falls among the stop lines.
class FakeRebootBin {
public:
    // The script leaves two traces: REBOOT-RAN in the output file for its place among the stops,
    // and "reboot" in the call log for its place among the board commands. Construct it before the
    // fork so that the child inherits the changed variable.
    FakeRebootBin(const TempRoot &root, const std::string &outPath) : saved_(ipctest::BoardBin()) {
        std::string bin = root("/fakebin");
        ipctest::MakeDirs(bin);
        ipctest::WriteFile(bin + "/reboot", "#!/bin/sh\necho REBOOT-RAN >> '" + outPath +
                                                "'\nmkdir -p \"$IPCAM_ROOT/var/board\"\n"
                                                "echo reboot >> \"$IPCAM_ROOT/var/board/calls.log\"\n");
        chmod((bin + "/reboot").c_str(), 0755);
        // The new directory replaces the whole board directory, so sync has to be linked in or its
        // calls would not be logged.
        EXPECT_EQ(symlink((saved_ + "/sync").c_str(), (bin + "/sync").c_str()), 0);
        setenv("IPCAM_BOARD_BIN", bin.c_str(), 1);
    }
    // Puts the earlier directory back for the tests that follow in this process.
    ~FakeRebootBin() { setenv("IPCAM_BOARD_BIN", saved_.c_str(), 1); }

private:
    std::string saved_;
};

TEST(IpcamdRequests, RebootRunsOnceBeforeAnyModuleStopsAndWipesNothing) {
    TempRoot root;
    std::string outPath = root("/out.txt");
    FakeRebootBin fakeReboot(root, outPath);
    ipctest::WriteFile(root("/opt/config/system.json"), "{}");
    ipctest::WriteFile(root("/data/facedb/1.jpg"), "x");
    int status = RunMainWithRequest(IPC_SYSTEM_Reboot, outPath);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string out = ipctest::ReadFile(outPath);
    size_t reboot = out.find("REBOOT-RAN");
    ASSERT_NE(reboot, std::string::npos) << out;
    // The search resumes just past the first hit, so a second run of the script would be found.
    EXPECT_EQ(out.find("REBOOT-RAN", reboot + 1), std::string::npos);
    size_t afterStart = 0;
    ASSERT_TRUE(InOrder(out, kStartOrder, 0, &afterStart));
    EXPECT_LT(afterStart, reboot);
    EXPECT_LT(reboot, out.find("CALL IPC_ORVU_Deinit"));
    // Searching from the reboot proves that every stop line is there and comes later. The
    // comparison above could not tell, since a missing line gives npos, the largest size_t.
    InOrder(out, kStopOrder, reboot, nullptr);
    // The reboot comes first, then the same three syncs as after a signal.
    EXPECT_EQ(root.BoardCalls(), (std::vector<std::string>{"reboot", "sync", "sync", "sync"}));
    EXPECT_TRUE(FileExists(root("/opt/config/system.json")));
    EXPECT_TRUE(FileExists(root("/data/facedb/1.jpg")));
}

TEST(IpcamdRequests, FactoryRebootWipesTheFiveTreesThenSyncs) {
    TempRoot root;
    std::string outPath = root("/out.txt");
    FakeRebootBin fakeReboot(root, outPath);
    const char *trees[] = {"/data/facedb", "/data/face_result", "/data/cardb", "/data/car_result",
                           "/opt/config"};
    // The file lies one level down, so only a recursive removal clears the tree.
    for (const char *t : trees)
        ipctest::WriteFile(root(std::string(t) + "/sub/file"), "x");
    // A neighbour of the wiped trees, which would vanish if all of /data were cleared.
    ipctest::WriteFile(root("/data/aging_test"), "kept");
    int status = RunMainWithRequest(IPC_SYSTEM_FactoryReboot, outPath);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The directory itself must be gone, not just emptied.
    for (const char *t : trees)
        EXPECT_FALSE(FileExists(root(t))) << t;
    EXPECT_TRUE(FileExists(root("/data/aging_test")));
    EXPECT_EQ(root.BoardCalls(), (std::vector<std::string>{"reboot", "sync", "sync", "sync"}));
    std::string out = ipctest::ReadFile(outPath);
    // Without a reboot line the left side is npos and the check fails.
    EXPECT_LT(out.find("REBOOT-RAN"), out.find("CALL IPC_ORVU_Deinit"));
    InOrder(out, kStopOrder, 0, nullptr);
}

}  // namespace
