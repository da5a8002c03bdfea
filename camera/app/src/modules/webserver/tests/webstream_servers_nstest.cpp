// The live-view servers in process: a session on a buffer that gets no
// frames holds up neither the sessions beside it nor the stop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../../rtspserver/tests/mbuffer_feeder.h"
#include "ipc_cfg.h"
#include "ipc_isapi.h"
#include "ipc_webserver.h"
#include "test_support.h"
#include "webs.h"
#include "webs_sim.h"
#include "webstream_ws.h"

using namespace std::chrono_literals;

namespace {

// The web server part is driven without a socket: websSimRequest performs the login, and its
// cookie then admits the node clients on the live-view port that the test opens.
class WebstreamServers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(IPC_CFG_Init(), 0);
        ipctest::WriteFile(root_.path() + "/route.txt", "route uri=/ handler=file\n");
        ASSERT_EQ(websOpen(root_.path().c_str(), (root_.path() + "/route.txt").c_str()), 0);
        // The login goes through the ISAPI handler, so this route has to be in place before the
        // request below.
        websUrlHandlerDefine("/ISAPI", nullptr, 0, app_webs_trans, 0);
        std::string body = "<UserCheck><username>admin</username><password>qelto</password></UserCheck>";
        // Content-Length is computed from the body, so changing the login text needs no other
        // edit.
        std::string req = "POST /ISAPI/Security/Login HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
        char *ans = nullptr;
        size_t len = 0;
        ASSERT_EQ(websSimRequest(req.data(), req.size(), &ans, &len), 0);
        std::string a(ans != nullptr ? ans : "", len);
        // The answer is a heap block that the caller has to free, so its bytes are copied into a
        // string first.
        free(ans);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(a, m, std::regex("ipcam_live=[0-9a-f]{32}"))) << a;
        cookie_ = m.str();
        ASSERT_TRUE(rtsptest::MakeClip(root_.path(), MBUFFER_VIDEO_CODEC_H264, 320, 240, 25, 50, 25, &clip_));
    }
    void TearDown() override {
        websClose();
        IPC_CFG_UnInit();
    }
    // Returns the client's message count, or -1 when its output has none. The number in the file
    // name is atomic because four threads call this at once.
    int Read(const std::string &path, int seconds) {
        static std::atomic<int> n{0};
        std::string out = ipctest::Shell("node " + ipctest::SourceDir() + "/tests/node/ws_client.js read ws://127.0.0.1:81" +
                                         path + " " + std::to_string(seconds) + " " + root_.path() + "/r" +
                                         std::to_string(n++) + " " + cookie_ + " 2>&1");
        std::smatch m;
        return std::regex_search(out, m, std::regex("\"count\":([0-9]+)")) ? std::stoi(m.str(1)) : -1;
    }
    ipctest::TempRoot root_{"/dev/shm"};
    std::string cookie_;
    rtsptest::Clip clip_;
};

TEST_F(WebstreamServers, ASilentBufferStallsNeitherTheOthersNorTheStop) {
    // The first argument picks the buffer: 0 is read through /flv0/stream0 and 1 through
    // /flv0/stream1.
    rtsptest::Feeder fed(0, clip_);
    rtsptest::Feeder silent(1, clip_);  // made, never started: its readers wait for nothing
    fed.Start();
    ASSERT_EQ(webstream_ws_open(81), 0);
    EXPECT_EQ(webstream_ws_open(81), 0);  // already started
    ASSERT_TRUE(ipctest::WaitForTcpPort(81, 10s));

    std::vector<int> counts(4);
    std::vector<std::thread> ts;
    // Thread 0 reads the silent buffer while the other three share the fed one, all for the same
    // four seconds.
    for (int i = 0; i < 4; i++)
        ts.emplace_back([&, i] { counts[i] = Read(i == 0 ? "/flv0/stream1" : "/flv0/stream0", 4); });
    for (auto &t : ts)
        t.join();
    // Exactly 0, not -1: the session was open and its client reported, it just got no frames.
    EXPECT_EQ(counts[0], 0);
    // 25 frames a second for about four seconds, and the backlog from the key frame.
    for (int i = 1; i < 4; i++)
        EXPECT_GT(counts[i], 60) << i;

    // Stop with the silent session still open.
    std::thread open([&] { Read("/flv0/stream1", 6); });
    // Puts the stop about 1.5 s into a 6 s session, so the client is still connected when the
    // server closes.
    std::this_thread::sleep_for(1500ms);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(webstream_ws_close(), 0);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("webstream_ws_close took %.3f s\n", took);
    // The client would stay for some 4.5 s more and no frame ever comes, so a stop within a second
    // has waited for neither.
    EXPECT_LT(took, 1.0);
    EXPECT_EQ(webstream_ws_close(), 0);  // a second call does nothing
    // The client can be joined only after the close has been timed, since it keeps running on its
    // own schedule.
    open.join();
    fed.Stop();
}

}  // namespace
