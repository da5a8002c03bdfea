// ipcamd's web server on its fixed ports, seen by curl: pages on 80 and 443,
// paths that leave the documents folder, uploads, the request time-out, a
// taken port and the stop on SIGTERM.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "test_support.h"

using namespace std::chrono_literals;

namespace {

// Runs the real daemon for each case and looks at it from outside with curl, ss and /proc. Start
// launches it and waits for its start line and, unless told not to, for port 80; Stop sends
// SIGTERM and gives the exit code, which the cases expect to be 0. Each case has its own root and
// daemon, and may call Start again after Stop to see what a changed file on the same root does.
// The ports are fixed, so two cases cannot run side by side in one network namespace.
class IpcamdWeb : public ::testing::Test {
protected:
    void SetUp() override {
        ipctest::Shell(ipctest::SourceDir() + "/scripts/seed-root.sh " + root_.path());
        // The daemon is given this path in its environment; the upload case reads the file names
        // it chose from there.
        calls_ = root_("/webs-calls.log");
    }
    void TearDown() override {
        // Reached with the daemon still running when a case stopped at a failed assertion; left
        // alive it would hold the ports the next case needs.
        if (daemon_.Running()) {
            daemon_.Signal(SIGTERM);
            daemon_.WaitExit(30s);
        }
    }
    // timeoutMs is the time-out for requests in milliseconds, passed on as text. A failed
    // assertion in here leaves Start alone and not the case that called it.
    void Start(bool waitWeb = true, const char *timeoutMs = "1500") {
        ASSERT_TRUE(daemon_.Start(
            {ipctest::IpcamdPath()},
            {{"IPCAM_ROOT", root_.path()}, {"IPCAM_WEBS_TIMEOUT_MS", timeoutMs}, {"IPCAM_WEBS_CALLS", calls_}}));
        ASSERT_TRUE(daemon_.WaitForOutput("][FactoryTestStart", 30s)) << daemon_.Output();
        if (waitWeb) {
            ASSERT_TRUE(ipctest::WaitForTcpPort(80, 10s)) << daemon_.Output();
        }
    }
    int Stop() {
        daemon_.Signal(SIGTERM);
        int st = daemon_.WaitExit(30s);
        EXPECT_TRUE(WIFEXITED(st)) << st;
        // -1 stands for a daemon that did not exit by itself, so it can never pass for the
        // expected 0.
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    static std::string Curl(const std::string &args) {
        return ipctest::Shell("curl -s --max-time 20 " + args);
    }
    // Drops the body and prints the status alone; curl writes 000 when no answer came.
    static std::string Code(const std::string &args) {
        return Curl("-o /dev/null -w '%{http_code}' " + args);
    }
    // One local address and port to a line. The cases search with the newline included, so that
    // :80 does not match :8080.
    static std::string Listening() { return ipctest::Shell("ss -ltnH | awk '{print $4}' | sort"); }
    // Declared before daemon_, and members are destroyed in reverse order, so the root outlasts
    // the daemon object.
    ipctest::TempRoot root_{"/dev/shm"};
    ipctest::Daemon daemon_;
    std::string calls_;
};

TEST_F(IpcamdWeb, PagesOnBothPortsAndNothingOutsideTheDocuments) {
    Start();
    std::string ports = Listening();
    EXPECT_NE(ports.find("0.0.0.0:80\n"), std::string::npos) << ports;
    EXPECT_NE(ports.find("0.0.0.0:443\n"), std::string::npos) << ports;
    for (const char *url : {"http://127.0.0.1/", "http://127.0.0.1:443/", "http://127.0.0.1/index.html"}) {
        SCOPED_TRACE(url);
        EXPECT_NE(Curl(url).find("<title>Corvane IP Camera</title>"), std::string::npos);
    }
    for (const char *path : {"/../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/../../../../etc/passwd",
                             "/var/../../opt/config/users.json"}) {
        SCOPED_TRACE(path);
        // Without --path-as-is curl would fold the ../ parts itself, and the server would never
        // see the path being tested.
        std::string url = std::string("--path-as-is http://127.0.0.1") + path;
        EXPECT_EQ(Code(url), "404");
        std::string body = Curl(url);
        EXPECT_EQ(body.find("root:"), std::string::npos);
        EXPECT_EQ(body.find("AdminUser"), std::string::npos);
    }
    // Every descriptor of the daemon is close-on-exec (flags in fdinfo, octal).
    std::string open = ipctest::Shell("for f in /proc/" + std::to_string(daemon_.pid()) +
                                      "/fdinfo/*; do n=${f##*/}; [ $n -gt 2 ] || continue; "
                                      "fl=$(awk '/^flags/{print $2}' $f); "
                                      "[ $(( 0$fl & 02000000 )) -ne 0 ] || readlink /proc/" +
                                      std::to_string(daemon_.pid()) + "/fd/$n; done");
    // The list holds the descriptors above 2 that lack the flag, and sockets are what the case
    // looks for in it. In the shell the 0 put before the flags makes them read as octal.
    EXPECT_EQ(open.find("socket:"), std::string::npos) << open;
    EXPECT_EQ(Stop(), 0);
}

TEST_F(IpcamdWeb, UploadsWithoutACardAndTheLimit) {
    Start();
    ipctest::WriteFile(root_("/a"), "upload body");
    // Sent without credentials, hence 401. Two uploads show the number in the name going from 0 to
    // 1.
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(Code("-F file=@" + root_("/a") + " http://127.0.0.1/ISAPI/System/Update"), "401");
    std::string log = ipctest::ReadFile(calls_);
    size_t first = log.find("websTempFile tmp tmp -> " + root_("/tmp/tmp-0.tmp"));
    size_t second = log.find("websTempFile tmp tmp -> " + root_("/tmp/tmp-1.tmp"));
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, second);
    // The API did not take the files: removed with their requests.
    EXPECT_FALSE(ipctest::FileExists(root_("/tmp/tmp-0.tmp")));

    // One byte above the limit of 204800000. The file is sparse, so making it costs next to
    // nothing.
    ipctest::Shell("truncate -s 204800001 " + root_("/big"));
    std::string ans = Curl("-i -F file=@" + root_("/big") + " http://127.0.0.1/ISAPI/System/Update");
    EXPECT_NE(ans.find("HTTP/1.1 413 Content Too Large"), std::string::npos) << ans.substr(0, 300);
    EXPECT_NE(ans.find("Uploaded file exceeds maximum 204800000"), std::string::npos);
    // Other modules keep their own files in /tmp; no upload may stay.
    EXPECT_EQ(ipctest::Shell("ls " + root_("/tmp") + " | grep '\\.tmp$'"), "");
    EXPECT_EQ(Stop(), 0);
}

// utime + stime of a thread, in clock ticks.
long ThreadTicks(pid_t pid, const std::string &tid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + tid + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The thread name stands in parentheses and may itself hold spaces or a ")", so counting
    // starts after the last one. Skipping two characters lands on the third field, which is why i
    // starts at 3.
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; i++) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

TEST_F(IpcamdWeb, UnansweredRequestWaitsWithoutSpinningAndEndsAtTheTimeOut) {
    ipctest::MakeDirs(root_("/web/var/www/doc/ISAPI"));
    // The page exists, so only the ISAPI in its path keeps it from being served.
    ipctest::WriteFile(root_("/web/var/www/doc/ISAPI/x.html"), "never served");
    Start(true, "2200");
    std::string pid = std::to_string(daemon_.pid());
    // The kernel keeps 15 characters of a thread name.
    std::string tid =
        ipctest::Shell("grep -l '^cvx_main_webser' /proc/" + pid + "/task/*/comm | cut -d/ -f5");
    ASSERT_FALSE(tid.empty());
    // Drops the newline; the id becomes part of a /proc path.
    tid.pop_back();
    auto start = std::chrono::steady_clock::now();
    long before = ThreadTicks(daemon_.pid(), tid);
    // curl's exit code is added to whatever it printed, so a single byte of a reply would show up
    // before " rc=52".
    std::string ans =
        ipctest::Shell("curl -s -i --max-time 20 http://127.0.0.1/doc/ISAPI/x.html; echo -n \" rc=$?\"");
    long after = ThreadTicks(daemon_.pid(), tid);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ans, " rc=52");  // empty reply: closed at the time-out
    EXPECT_GE(took, 2000ms);
    // A spinning wait burns a whole core (100 ticks a second); a loaded host
    // charges the waiting thread a few ticks of wake-ups, far below a tenth.
    const long waited = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    // For a wait of 2200 ms the bound is 2 + 22 = 24 ticks, where a spinning thread would use
    // about 220.
    EXPECT_LT(after - before, 2 + waited / 100) << waited << " ms";
    EXPECT_EQ(Stop(), 0);
}

TEST_F(IpcamdWeb, ConfiguredHttpPortDoesNotMoveTheServer) {
    Start();
    EXPECT_EQ(Stop(), 0);
    // Edited while the daemon is stopped, so the next start reads the change. jq cannot write to
    // the file it is reading, hence the second file, moved into place only if jq succeeded.
    ipctest::Shell(
        "cd " + root_("/opt/config") +
        " && jq '(.. | objects | select(has(\"HttpPort\")) | .HttpPort) |= 8080' network.json > n && "
        "mv n network.json");
    // If no HttpPort had been found the file would be unchanged and the rest of the case would
    // prove nothing.
    ASSERT_NE(ipctest::ReadFile(root_("/opt/config/network.json")).find("8080"), std::string::npos);
    Start();
    std::string ports = Listening();
    EXPECT_NE(ports.find("0.0.0.0:80\n"), std::string::npos) << ports;
    EXPECT_EQ(ports.find(":8080"), std::string::npos) << ports;
    EXPECT_EQ(Stop(), 0);
}

TEST_F(IpcamdWeb, TakenPortEndsOnlyTheWebThread) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(80);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);  // past connections of the earlier cases
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    // Listening matters: on Linux two sockets that both set SO_REUSEADDR can share a port as long
    // as neither listens.
    ASSERT_EQ(listen(fd, 1), 0);
    // No wait for port 80, which this case's own listener would answer.
    Start(false);
    ASSERT_TRUE(daemon_.WaitForOutput("webserver task end, ret -1", 10s)) << daemon_.Output();
    ASSERT_TRUE(ipctest::WaitForTcpPort(554, 10s));
    // An answer from the RTSP server shows that the rest of the daemon carried on after the web
    // thread ended.
    std::string rtsp = Curl("-i -X OPTIONS rtsp://127.0.0.1:554/stream0");
    EXPECT_EQ(rtsp.substr(0, 15), "RTSP/1.0 200 OK") << rtsp;
    EXPECT_EQ(Stop(), 0);
    close(fd);
    // The process's own stop ran in its order after the web loop's flag.
    std::string out = daemon_.Output();
    size_t pos = 0;
    for (const char *line :
         {"Stop rtsp server success", "Stop webserver success", "Video module uninit success",
          "Config module uninit success", "Debug log module uninit success"}) {
        // Each search starts where the last line was found, so the lines must come in this order.
        // A missing one leaves pos alone, and the later ones are still judged.
        size_t at = out.find(line, pos);
        EXPECT_NE(at, std::string::npos) << line;
        pos = at == std::string::npos ? pos : at;
    }
}

}  // namespace
