// IPC_WEBSERVER_Run in this process on ports 80 and 443 with a test table,
// a catch-all route and fixture /proc files, driven by curl.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ipc_webserver.h"
#include "test_support.h"
#include "webs_sim.h"

using namespace std::chrono_literals;

namespace {

// Answers with the path and, for uploads, where each file lies and whether
// it is there while the handler runs.
int TestIsapi(Webs *wp) {
    websSetStatus(wp, 200);
    // The length is given as -1 because the body is written piece by piece below, so its size is
    // not known when the headers go out.
    websWriteHeaders(wp, -1, nullptr);
    websWriteHeader(wp, "Content-Type", "%s", "text/plain");
    websWriteEndHeaders(wp);
    websWrite(wp, "isapi %s\n", wp->path);
    // The access check has to come before websDone: "yes" proves the file exists during the
    // handler, while UploadsWithoutACard checks after the reply that it is gone.
    for (WebsUpload *f = wp->files; f != nullptr; f = f->next)
        websWrite(wp, "file %s %s %s\n", f->clientFilename, f->filename,
                  access(f->filename, F_OK) == 0 ? "yes" : "no");
    websDone(wp);
    return 1;
}

// Each row fills just the function pointer that belongs to its kind and leaves the others null.
// The names turn up in the start-up output that LegacyHandlerBannerAndTimeOut compares, and the
// three rows match the count of 3 passed to IPC_WEBSERVER_Run.
const WEBS_HANDLER_S kTable[] = {
    {WEBS_HANDLER_JST, "app_WebS_Jst_test", app_WebS_Jst_test, nullptr, nullptr},
    {WEBS_HANDLER_ACTION, "app_WebS_Act_test", nullptr, app_WebS_Act_test, nullptr},
    {WEBS_HANDLER_LEGACY, "/ISAPI", nullptr, nullptr, TestIsapi},
};

// A test calls Run, sends requests with Curl or Upload, then calls Stop. The server needs its own
// thread because IPC_WEBSERVER_Run does not return until IPC_WEBSERVER_Uninit tells it to.
// StartFailures skips Run and Stop, as a start that fails returns at once.
class WebRun : public ::testing::Test {
protected:
    // Fixtures are written below root_, while the server is given bare paths such as
    // /web/route.txt. StartFailures calls this again after each case to put good route and auth
    // files back.
    void SetUp() override {
        ipctest::MakeDirs(root_("/web/var/www/doc/ISAPI"));
        ipctest::WriteFile(root_("/web/var/www/index.html"), "<html>index</html>");
        ipctest::WriteFile(root_("/web/var/www/doc/ISAPI/x.html"), "never served");
        ipctest::WriteFile(root_("/web/route.txt"), "route uri=/ handler=file\n");
        ipctest::WriteFile(root_("/web/auth.txt"), "role name=administrator abilities=view\n");
        ipctest::MakeDirs(root_("/tmp"));
        ipctest::MakeDirs(root_("/proc"));
        ipctest::WriteFile(root_("/a"), "first upload");
        // Both upload tests expect their first file to be tmp-0, so nothing may carry over from a
        // server that ran earlier in the process.
        IPC_WEBSERVER_ResetState();
        websSimSetRequestTimeout(1000);
    }
    void Run() {
        // The capture starts before the thread, otherwise the first banner lines could be missed.
        capture_ = std::make_unique<ipctest::StdoutCapture>();
        thread_ = std::thread([this] {
            result_ = IPC_WEBSERVER_Run("/web", "/web/var/www", "/web/route.txt", "/web/auth.txt", kTable, 3);
        });
        ASSERT_TRUE(ipctest::WaitForTcpPort(80, 10s));
    }
    // The order matters: the join makes sure result_ has been written before it is compared, and a
    // std::thread that is still joinable when destroyed ends the process.
    std::string Stop() {
        IPC_WEBSERVER_Uninit();
        thread_.join();
        EXPECT_EQ(result_, 0);
        return capture_->Take();
    }
    static std::string Curl(const std::string &args) {
        return ipctest::Shell("curl -s --max-time 20 " + args);
    }
    std::string Upload() { return Curl("-F file=@" + root_("/a") + " http://127.0.0.1/ISAPI/System/Update"); }
    ipctest::TempRoot root_;
    std::unique_ptr<ipctest::StdoutCapture> capture_;
    std::thread thread_;
    // Starts at a value that is neither the 0 of a normal end nor the -1 of a failed start.
    int result_ = -2;
};

TEST_F(WebRun, LegacyHandlerBannerAndTimeOut) {
    Run();
    EXPECT_EQ(Curl("http://127.0.0.1/ISAPI/System/ping"), "isapi /ISAPI/System/ping\n");
    // Port 443 is asked in plain HTTP here, and the same route answers.
    EXPECT_EQ(Curl("http://127.0.0.1:443/ISAPI/System/ping"), "isapi /ISAPI/System/ping\n");
    EXPECT_EQ(Curl("http://127.0.0.1/"), "<html>index</html>");
    auto start = std::chrono::steady_clock::now();
    // A body would be printed before "rc=", so the exact match also proves that curl received
    // none. 52 is curl's exit status for an empty reply.
    std::string rc = ipctest::Shell("curl -s --max-time 20 http://127.0.0.1/doc/ISAPI/x.html; echo -n rc=$?");
    EXPECT_EQ(rc, "rc=52");  // nothing written, closed at the time-out
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    std::string out = Stop();
    size_t pos = 0;
    // The lines must appear in this order, with other output allowed between them. Each search
    // begins one character past the last match, so the second row of dashes has to be a second
    // line. A missing line leaves pos alone, and the later ones are still checked.
    for (const char *line :
         {"Configuration for Embedthis GoAhead\n", "---------------------------------------------\n",
          "Version:            5.1.5\n", "BuildType:          Debug\n", "OS:                 linux\n",
          "Documents:          /web/var/www\n",
          "Configure:          me -d -q -platform linux-x86-static -static -configure . -gen make\n",
          "---------------------------------------------\n", "======= ASP_Init =====func_num 3=====\n",
          "ASP_Init jst : name app_WebS_Jst_test\n", "ASP_Init act : name app_WebS_Act_test\n",
          "ASP_Init legacy : name /ISAPI\n", "============>goahead init ok!\n", "Instructed to exit\n"}) {
        size_t at = out.find(line, pos);
        EXPECT_NE(at, std::string::npos) << line << " in\n" << out;
        if (at != std::string::npos)
            pos = at + 1;
    }
}

TEST_F(WebRun, UploadsWithoutACard) {
    websSimSetRequestTimeout(20000);  // a loaded machine can take more than a second for an upload
    Run();
    EXPECT_EQ(Upload(), "isapi /ISAPI/System/Update\nfile a " + root_("/tmp/tmp-0.tmp") + " yes\n");
    EXPECT_EQ(Upload(), "isapi /ISAPI/System/Update\nfile a " + root_("/tmp/tmp-1.tmp") + " yes\n");
    EXPECT_FALSE(ipctest::FileExists(root_("/tmp/tmp-1.tmp")));
    Stop();
}

// The mounts file ties /mnt/sd to mmcblk1p1 and the partitions file gives its size in blocks of 1
// KiB: 8388608 blocks are 8 GiB. The size is rewritten while the server runs, so the second upload
// shows that it is looked up anew, and the file number goes on to 1 although the directory
// changes.
TEST_F(WebRun, UploadsToTheCardPartition) {
    ipctest::WriteFile(root_("/proc/mounts"),
                       "/dev/root / ext4 rw 0 0\n/dev/mmcblk1p1 /mnt/sd vfat rw 0 0\n");
    ipctest::WriteFile(root_("/proc/partitions"), "major minor  #blocks  name\n\n 179 1 8388608 mmcblk1p1\n");
    ipctest::MakeDirs(root_("/mnt/sd"));
    websSimSetRequestTimeout(20000);
    Run();
    EXPECT_EQ(Upload(), "isapi /ISAPI/System/Update\nfile a " + root_("/mnt/sd/tmp-0.tmp") + " yes\n");
    // A card of 2 GiB is no place for a firmware image.
    ipctest::WriteFile(root_("/proc/partitions"), "major minor  #blocks  name\n\n 179 1 2097152 mmcblk1p1\n");
    EXPECT_EQ(Upload(), "isapi /ISAPI/System/Update\nfile a " + root_("/tmp/tmp-1.tmp") + " yes\n");
    Stop();
}

TEST_F(WebRun, StartFailures) {
    // A null route or auth keeps the good file from SetUp, a null fault sets none, and a null
    // message means that just the return value is checked.
    struct Case {
        const char *name;
        const char *route;
        const char *auth;
        const char *fault;
        const char *message;
    } cases[] = {
        {"bad route file", "route to nowhere\n", nullptr, nullptr, "Cannot initialize server. Exiting."},
        {"bad user file", nullptr, "user password=1\n", nullptr, "Cannot load /web/auth.txt"},
        {"listen fault", nullptr, nullptr, "listen", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.route != nullptr)
            ipctest::WriteFile(root_("/web/route.txt"), c.route);
        if (c.auth != nullptr)
            ipctest::WriteFile(root_("/web/auth.txt"), c.auth);
        if (c.fault != nullptr)
            websSimSetFault(c.fault, 1);
        ipctest::StdoutCapture out;
        EXPECT_EQ(IPC_WEBSERVER_Run("/web", "/web/var/www", "/web/route.txt", "/web/auth.txt", kTable, 3),
                  -1);
        if (c.message != nullptr) {
            EXPECT_NE(out.Take().find(c.message), std::string::npos);
        }
        websSimClearFaults();
        SetUp();
    }
    ipctest::StdoutCapture out;
    // Without a table the call returns 0, not -1, and the exact comparison shows that it stops
    // before any banner line is printed.
    EXPECT_EQ(IPC_WEBSERVER_Run("/web", "/web/var/www", "/web/route.txt", "/web/auth.txt", nullptr, 3), 0);
    EXPECT_EQ(out.Take(), "====================err==============pFunc == NULL\n");
}

}  // namespace
