// ipcamd itself in a fresh namespace: the listener on 554, session ends,
// the session limit, and connection churn that must leave nothing behind.
#include "ipc_cfg.h"
#include "rtsp_client.h"
#include "rtsp_session.h"
#include "test_support.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using rtsptest::Client;
using rtsptest::Options;
using rtsptest::Peer;

namespace {

// Starts ipcamd as a child process on a temporary root and judges it from outside: by its answers
// on port 554, its log output and its entries in /proc. The IpcamdRtsp fixture gives each of its
// tests a fresh daemon and stops it afterwards, while the last two tests start their own because
// the root's files must be prepared first. CountEntries supplies the descriptor and thread counts
// that the churn test compares before and after, and gives -1 when the directory cannot be opened.
int CountEntries(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return -1;
    int n = 0;
    // The entries of interest have numeric names, so skipping names with a leading dot removes
    // just "." and "..".
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    closedir(d);
    return n;
}

// root_ is declared before daemon_ and so is destroyed after it: the directory outlives the object
// that runs a process on it.
class IpcamdRtsp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon_.Start({ipctest::IpcamdPath()}, {{"IPCAM_ROOT", root_.path()}}));
        // Start returns before the daemon is ready. The log line and then the open port have to be
        // awaited, or the first connect of a test could be refused.
        ASSERT_TRUE(daemon_.WaitForOutput("][FactoryTestStart", 10s)) << daemon_.Output();
        ASSERT_TRUE(ipctest::WaitForTcpPort(554, 5s));
    }
    void TearDown() override {
        daemon_.Signal(SIGTERM);
        // The log is searched only after the exit, so that what is written during shutdown is
        // covered too.
        EXPECT_NE(daemon_.WaitExit(20s), -1) << "ipcamd did not stop";
        // No password reaches the log.
        EXPECT_EQ(daemon_.Output().find("qelto"), std::string::npos);
    }
    int Fds() { return CountEntries("/proc/" + std::to_string(daemon_.pid()) + "/fd"); }
    // Linux lists one directory per thread under task, so this is the daemon's thread count.
    int Tasks() { return CountEntries("/proc/" + std::to_string(daemon_.pid()) + "/task"); }
    // Waits for the counts to come back to a level.
    bool SettlesAt(int fds, int tasks, std::chrono::milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            // Other modules open and close descriptors of their own (the SNTP
            // query, program runs), so only a count above the start is a leak.
            if (Fds() <= fds && Tasks() <= tasks)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    ipctest::TempRoot root_{"/dev/shm"};
    ipctest::Daemon daemon_;
};

TEST_F(IpcamdRtsp, CurlOptionsGetsThePublicLine) {
    std::string out = Peer("curl -s -i -m 5 -X OPTIONS rtsp://127.0.0.1:554/stream0");
    EXPECT_NE(out.find("RTSP/1.0 200 OK\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Server: RTSP-Server/1.0.0\r\n"), std::string::npos) << out;
    EXPECT_NE(
        out.find("Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER, SET_PARAMETER, "
                 "HEARTBEAT\r\n"),
        std::string::npos)
        << out;
}

TEST_F(IpcamdRtsp, SlowClientsHoldUpNobodyAndAreClosedByTheirOwnTimeOut) {
    rtsptest::CheckSlowClients("rtsp://127.0.0.1/stream0");
}

TEST_F(IpcamdRtsp, TeardownEndsTheSessionAndKeepsOthers) {
    Client a(554), b(554);
    ASSERT_TRUE(a.ok() && b.ok());
    a.Send(Options("rtsp://127.0.0.1/stream0", 1));
    b.Send(Options("rtsp://127.0.0.1/stream1", 1));
    EXPECT_NE(a.Read("\r\n\r\n").find("200 OK"), std::string::npos);
    EXPECT_NE(b.Read("\r\n\r\n").find("200 OK"), std::string::npos);
    // The request carries no Session header, yet it has to end the session of its own connection
    // and leave b's alone.
    a.Send("TEARDOWN rtsp://127.0.0.1/stream0 RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    std::string r = a.Read("\r\n\r\n");
    EXPECT_NE(r.find("Connection: Close\r\n"), std::string::npos) << r;
    EXPECT_TRUE(a.WaitClosed(3000));
    b.Send(Options("rtsp://127.0.0.1/stream1", 2));
    EXPECT_NE(b.Read("\r\n\r\n").find("CSeq: 2"), std::string::npos);
}

TEST_F(IpcamdRtsp, SessionsBeyondTheSelectArrayAreRefusedWith503) {
    // The clients are kept until the end of the test, since a destroyed one would close its
    // connection and free a place for the next.
    std::vector<std::unique_ptr<Client>> clients;
    int served = 0, refused = 0;
    for (int i = 0; i < 24; ++i) {
        clients.push_back(std::make_unique<Client>(554));
        ASSERT_TRUE(clients.back()->ok());
        clients.back()->Send(Options("rtsp://127.0.0.1/stream0", i + 1));
        std::string r = clients.back()->Read("\r\n\r\n");
        if (r.find("RTSP/1.0 200 OK") == 0)
            ++served;
        if (r.find("RTSP/1.0 503 Service Unavailable") == 0) {
            ++refused;
            // A refused client must not only get its 503 but also be disconnected by the server.
            EXPECT_TRUE(clients.back()->WaitClosed(2000));
        }
    }
    // 19 and 5 add up to the 24 connections made, so each of them got one of the two replies and
    // none was left unanswered.
    EXPECT_EQ(served, 19);
    EXPECT_EQ(refused, 5);
    // The served ones still answer; after one leaves, a newcomer is served.
    clients[3]->Send(Options("rtsp://127.0.0.1/stream0", 100));
    EXPECT_NE(clients[3]->Read("\r\n\r\n").find("CSeq: 100"), std::string::npos);
    clients[0]->Close();
    // Gives the server time to notice the close and free the place before the newcomer asks for
    // it.
    std::this_thread::sleep_for(300ms);
    Client late(554);
    late.Send(Options("rtsp://127.0.0.1/stream0", 1));
    EXPECT_EQ(late.Read("\r\n\r\n").find("RTSP/1.0 200 OK"), 0u);
}

TEST_F(IpcamdRtsp, ConnectionChurnLeavesNoThreadOrDescriptor) {
    // A first connection settles the lazily opened descriptors.
    {
        Client c(554);
        c.Send(Options("rtsp://127.0.0.1/stream0", 1));
        c.Read("\r\n\r\n");
    }
    std::this_thread::sleep_for(300ms);
    // The baseline is taken once the first client has gone, so its own socket and thread should
    // not be part of it.
    int fds = Fds(), tasks = Tasks();
    ASSERT_GT(fds, 0);
    // 500 / 16 + 1 is 32 rounds: 31 full ones make 496 connections, and the inner condition stops
    // the last one after 4.
    for (int round = 0; round < 500 / 16 + 1; ++round) {
        std::vector<std::unique_ptr<Client>> batch;
        for (int i = 0; i < 16 && round * 16 + i < 500; ++i) {
            batch.push_back(std::make_unique<Client>(554));
            // Four kinds of connection take turns: a whole request, one cut off inside a header, a
            // silent one and the GET that opens an HTTP tunnel. Each full round has four of each,
            // and no reply is read.
            switch (i % 4) {
                case 0:
                    batch.back()->Send(Options("rtsp://127.0.0.1/stream0", i));
                    break;
                case 1:
                    batch.back()->Send("OPTIONS rtsp://127.0.0.1/stream0 RTSP/1.0\r\nCSeq:");
                    break;  // cut off
                case 2:
                    break;  // silent
                default:
                    batch.back()->Send("GET /stream0 HTTP/1.0\r\nx-sessioncookie: c" + std::to_string(i) +
                                       "\r\n\r\n");
            }
        }
        // The batch is closed at the end of the round. Even rounds leave the server 20 ms to take
        // the connections up first, odd rounds close them at once, so both orders of events are
        // exercised.
        if (round % 2 == 0)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(SettlesAt(fds, tasks, 10s))
        << "fds " << Fds() << " (was " << fds << "), tasks " << Tasks() << " (was " << tasks << ")";
    std::string out = Peer("curl -s -i -m 5 -X OPTIONS rtsp://127.0.0.1:554/stream0");
    EXPECT_NE(out.find("RTSP/1.0 200 OK"), std::string::npos) << out;
}

TEST_F(IpcamdRtsp, SessionThatNeverPlaysIsClosedAfterThirtyIdlePasses) {
    Client c(554);
    c.Send(Options("rtsp://127.0.0.1/stream0", 1));
    EXPECT_NE(c.Read("\r\n\r\n").find("200 OK"), std::string::npos);
    auto start = std::chrono::steady_clock::now();
    // 30 passes of 1 s with nothing readable; generous bound for a loaded machine.
    EXPECT_TRUE(c.WaitClosed(45000));
    auto took =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    // The clock starts only after the reply was read, when the first pass may already be under
    // way, so the lower bound stays a little under 30.
    EXPECT_GE(took, 28);
    EXPECT_NE(daemon_.Output().find("already stop"), std::string::npos);
}

// The first nonce and the first session id of a start with Digest on a fresh root.
void FirstNonceAndSession(std::string *nonce, std::string *id) {
    // The results go out through pointers because gtest's ASSERT macros need a function that
    // returns void. After a failed one the strings may be left unset.
    ipctest::TempRoot root("/dev/shm");
    ASSERT_EQ(IPC_CFG_Init(), 0);  // the root's files as a first start writes them
    IPC_CFG_UnInit();
    const std::string file = root.path() + "/opt/config/network.json";
    std::string text = ipctest::ReadFile(file);
    // "$01" is the two-digit form of group 1 and the 2 after it is literal, so "RtspAuth": 0
    // becomes "RtspAuth": 2. Written as "$12" it could be read as group 12.
    std::string digest = std::regex_replace(text, std::regex("(\"RtspAuth\":\\s*)0"), "$012");
    // regex_replace returns the text unchanged when nothing matches; without this check the daemon
    // would start with Digest still off.
    ASSERT_NE(digest, text);
    ASSERT_TRUE(ipctest::WriteFile(file, digest));
    ipctest::Daemon daemon;
    ASSERT_TRUE(daemon.Start({ipctest::IpcamdPath()}, {{"IPCAM_ROOT", root.path()}}));
    ASSERT_TRUE(daemon.WaitForOutput("][FactoryTestStart", 10s)) << daemon.Output();
    ASSERT_TRUE(ipctest::WaitForTcpPort(554, 5s));
    std::string curl = Peer("curl -s -i -m 5 -X DESCRIBE rtsp://127.0.0.1:554/stream0");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(curl, m, std::regex("nonce=\"(\\d{15})\""))) << curl;
    *nonce = m[1];
    Client c(554);
    const std::string uri = "rtsp://127.0.0.1/stream0";
    c.Send(Options(uri, 1));
    std::string challenge = c.Read("\r\n\r\n");
    ASSERT_TRUE(std::regex_search(challenge, m, std::regex("nonce=\"(\\d{15})\""))) << challenge;
    std::string theirs = m[1];
    EXPECT_NE(theirs, *nonce) << "every challenge draws anew";
    char resp[33];
    // The method and uri hashed here must be the same as in the request line below. The three null
    // arguments select the form without qop, which is why the header names none.
    ASSERT_EQ(Digest_CalcResponse(resp, sizeof resp, 0, "admin", "@", "qelto", theirs.c_str(), nullptr, nullptr,
                                  nullptr, "GET_PARAMETER", uri.c_str()),
              0);
    c.Send("GET_PARAMETER " + uri + " RTSP/1.0\r\nCSeq: 2\r\nAuthorization: Digest username=\"admin\", realm=\"@\", nonce=\"" +
           theirs + "\", uri=\"" + uri + "\", response=\"" + resp + "\"\r\n\r\n");
    std::string r = c.Read("\r\n\r\n");
    ASSERT_TRUE(std::regex_search(r, m, std::regex("Session: (\\d{8});"))) << r;
    *id = m[1];
    daemon.Signal(SIGTERM);
    EXPECT_NE(daemon.WaitExit(20s), -1);
}

// Each pass uses a new root and a new process, so a generator that starts from the same state at
// every start would repeat its values here.
TEST(IpcamdRandom, FreshStartsDrawDifferentNoncesAndSessionIds) {
    std::string nonce[2], id[2];
    for (int i = 0; i < 2; ++i)
        FirstNonceAndSession(&nonce[i], &id[i]);
    EXPECT_NE(nonce[0], nonce[1]);
    EXPECT_NE(id[0], id[1]);
}

// A program ipcamd runs (here the default-settings script of the factory
// test's exittest) while RTSP and factory-test connections are open holds
// nothing of the daemon's: only its standard descriptors.
TEST(IpcamdDescriptors, ProgramsStartedByTheDaemonInheritOnlyTheStandardThree) {
    ASSERT_EQ(Peer("ip link set eth0 up && ip addr replace 10.68.80.1/24 dev eth0 && echo ok"), "ok\n");
    ipctest::TempRoot root("/dev/shm");
    // The script has ls list its own descriptors; exec puts ls in the shell's place, so it shows
    // what the script was given. Descriptors 1 and 2 point to the file, and anything else
    // inherited from the daemon would appear as a further line.
    ASSERT_TRUE(ipctest::WriteFile(root("/etc/default_settings.sh"),
                                   "exec ls -l /proc/self/fd > \"$IPCAM_ROOT/tmp/fds.txt\" 2>&1\n"));
    // The script's redirection creates the file but not its directory, so tmp has to exist
    // beforehand.
    ipctest::MakeDirs(root("/tmp"));
    // ipcamd runs eth0 itself (DHCP by default): the link's DHCP server gives
    // it the same address.
    ipctest::MakeDirs(root("/var/board/dhcp"));
    ASSERT_TRUE(ipctest::WriteFile(root("/var/board/dhcp/lease"),
                                   "ip=10.68.80.1 mask=255.255.255.0 router=10.68.80.254\n"));
    ipctest::Daemon daemon;
    ASSERT_TRUE(daemon.Start({ipctest::IpcamdPath()}, {{"IPCAM_ROOT", root.path()}}));
    ASSERT_TRUE(daemon.WaitForOutput("][FactoryTestStart", 10s)) << daemon.Output();
    ASSERT_TRUE(ipctest::WaitForTcpPort(554, 5s));
    // The daemon configures eth0 itself, so the factory-test client below has to wait until the
    // address is in place.
    ASSERT_TRUE(ipctest::WaitFor(
        [&] { return Peer("ip -4 addr show dev eth0").find("inet 10.68.80.1/24") != std::string::npos; }, 30s));
    // This session and the tunnel stay open while the script runs. Reading their replies first
    // makes sure that the daemon really holds both sockets by then.
    Client rtsp(554);
    rtsp.Send(Options("rtsp://127.0.0.1/stream0", 1));
    ASSERT_NE(rtsp.Read("\r\n\r\n").find("200 OK"), std::string::npos);
    Client tunnel(554);
    tunnel.Send("GET /stream0 HTTP/1.0\r\nx-sessioncookie: fdcheck\r\n\r\n");
    ASSERT_NE(tunnel.Read("\r\n\r\n").find("200 OK"), std::string::npos);
    std::string tool = ipctest::SourceDir() + "/camera/app/src/modules/smtd/tests";
    // The idle connection is held open on purpose, so that a second factory-test socket exists
    // when the other one asks for exittest.
    std::string out = Peer("cd " + tool +
                           " && /usr/bin/python3 -c \"import smtd_client as s; idle = s.Conn('10.68.80.1'); "
                           "c = s.Conn('10.68.80.1'); r = c.ask(s.packet('test', 'exittest', type_=5)); "
                           "print('answered', r['item'])\"");
    EXPECT_EQ(out, "answered exittest\n");
    ASSERT_TRUE(ipctest::WaitFor([&] { return ipctest::FileExists(root("/tmp/fds.txt")); }, 10s));
    // The file exists as soon as the shell opens it, before ls has written anything; the pause
    // lets the listing be completed.
    std::this_thread::sleep_for(200ms);
    std::string listing = ipctest::ReadFile(root("/tmp/fds.txt"));
    std::vector<std::string> fds;
    std::smatch m;
    // Matches the end of an ls -l line such as " 1 -> /some/file": group 1 is the descriptor,
    // group 2 its target. The line with the total has no arrow and drops out.
    std::regex line(" (\\d+) -> (.*)");
    for (const std::string &l : ipctest::SplitLines(listing))
        if (std::regex_search(l, m, line) && !std::regex_match(m[2].str(), std::regex("/proc/\\d+/fd")))
            fds.push_back(m[1]);  // the listing's own directory aside
    // ls sorts by name, so the order is fixed. An inherited socket with number 7, for example,
    // would add a fourth element and fail the comparison.
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"})) << listing;
    daemon.Signal(SIGTERM);
    EXPECT_NE(daemon.WaitExit(20s), -1);
}

}  // namespace
