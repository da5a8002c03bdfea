/*
 * Checks the IPC_COMM helpers against real kernel objects instead of mocks: loopback sockets, Unix
 * socket pairs, a shell and a scratch folder tree. The socket tests ask for port 0 where a port is
 * needed and read the chosen one back through LocalPort, so runs do not fight over fixed ports.
 * The shell, file and GPIO tests create a TempRoot first, because it redirects absolute paths such
 * as /tmp/out.txt into a private folder while it lives. Within a test the steps build on each
 * other, as bytes left in a socket by one call are what the next call sees.
 */
#include "ipc_comm.h"

#include "test_support.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using ipctest::FileExists;
using ipctest::ReadFile;
using ipctest::TempRoot;
using ipctest::WriteFile;

namespace {

TEST(CommAddr, DottedTextRoundTrip) {
    struct {
        const char *text;
        unsigned int ip;
    } cases[] = {{"10.0.0.1", 167772161u}, {"192.168.1.254", 0xC0A801FEu}, {"0.0.0.0", 0u},
                 {"255.255.255.254", 0xFFFFFFFEu}};
    for (const auto &c : cases) {
        EXPECT_EQ(IPC_COMM_StrToIp(c.text), c.ip) << c.text;
        // The longest dotted text has 15 characters, so 16 bytes hold it with its terminator.
        char buf[16];
        ASSERT_EQ(IPC_COMM_IpToStr(c.ip, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, c.text);
    }
    EXPECT_EQ(IPC_COMM_StrToIp(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(IPC_COMM_StrToIp("localhost"), 0x7F000001u);
    EXPECT_EQ(IPC_COMM_IpToStr(1, nullptr, 16), -1);
}

// Returns the port the kernel gave a bound socket, in host byte order. The address starts zeroed,
// so a failed getsockname yields 0.
int LocalPort(int sock) {
    struct sockaddr_in a = {};
    socklen_t len = sizeof a;
    getsockname(sock, reinterpret_cast<struct sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

TEST(CommSocket, ListenqReplacesTheBacklog) {
    setenv("LISTENQ", "8", 1);
    socklen_t len = 0;
    int s = IPC_COMM_TcpListen("127.0.0.1", "0", &len);
    // Cleared before the first assertion, so that a failing listen cannot leave the variable set
    // for later tests.
    unsetenv("LISTENQ");
    ASSERT_GT(s, 0);
    EXPECT_EQ(len, sizeof(struct sockaddr_in));
    // ss prints a listening socket's backlog in its Send-Q column.
    std::string cmd = "ss -Hltn 'sport = :" + std::to_string(LocalPort(s)) + "' | awk '{print $3}'";
    FILE *p = popen(cmd.c_str(), "r");
    char buf[32] = {0};
    ASSERT_NE(fgets(buf, sizeof buf, p), nullptr);
    pclose(p);
    EXPECT_EQ(atoi(buf), 8);
    close(s);
    // Descriptor 0 counts as invalid here, which is also why a good listen is checked with > 0.
    EXPECT_EQ(IPC_COMM_Listen(0, 5), -1);
}

TEST(CommSocket, SendGivesUpOnAStalledPeerAndFlagsWouldBlock) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // Nobody reads sv[1], so a blocking send of this 1 MiB chunk would hang the test once the
    // buffers are full.
    IPC_COMM_SetNonBlock(sv[0]);
    std::string chunk(1 << 20, 'x');
    int wouldBlock = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(IPC_COMM_Send(sv[0], chunk.data(), static_cast<int>(chunk.size()), &wouldBlock, 1), -1);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(wouldBlock, 1);
    // The lower bound proves the send kept trying for about a second; 900 leaves slack for timer
    // granularity.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    // Without the retry flag a busy socket fails at once.
    EXPECT_EQ(IPC_COMM_Send(sv[0], chunk.data(), static_cast<int>(chunk.size()), &wouldBlock, 0), -1);
    // The first call left the flag at 1, so this shows that the second call clears it.
    EXPECT_EQ(wouldBlock, 0);
    EXPECT_EQ(IPC_COMM_Send(sv[0], nullptr, 10, nullptr, 0), 0);
    EXPECT_EQ(IPC_COMM_Send(sv[0], "a", 0, nullptr, 0), 0);
    close(sv[0]);
    close(sv[1]);
}

TEST(CommSocket, RecvTargetsExactLengthOrCapacity) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string data(200, 'd');
    // The three reads below consume exactly these bytes: 50 + 30 + 120 = 200. Changing one length
    // shifts what the later reads find.
    ASSERT_EQ(write(sv[1], data.data(), data.size()), 200);
    char buf[200];
    EXPECT_EQ(IPC_COMM_Recv(sv[0], buf, 50, 100), 50);  // exact above capacity: capacity
    EXPECT_EQ(IPC_COMM_Recv(sv[0], buf, 200, 30), 30);
    EXPECT_EQ(IPC_COMM_Recv(sv[0], buf, 200, 0), 120);  // first chunk
    // The data is drained by now, so the next read meets end of stream, which is reported as -1
    // and not as 0.
    close(sv[1]);
    EXPECT_EQ(IPC_COMM_Recv(sv[0], buf, 200, 0), -1);  // closed
    EXPECT_EQ(IPC_COMM_Recv(sv[0], nullptr, 200, 0), -1);
    close(sv[0]);
}

TEST(CommSocket, SelectReportsOneKindOnly) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int fds[] = {sv[0]};
    // Writable only: asking for readable and writable reports readable's absence.
    EXPECT_EQ(IPC_COMM_Select(fds, 1, IPC_COMM_SELECT_READ | IPC_COMM_SELECT_WRITE, 100), 0);
    // The result packs the descriptor and the kind of readiness into one int.
    EXPECT_EQ(IPC_COMM_Select(fds, 1, IPC_COMM_SELECT_WRITE, 100), sv[0] | IPC_COMM_SELECT_WRITABLE);
    EXPECT_EQ(IPC_COMM_Select(fds, 1, IPC_COMM_SELECT_READ, 50), 0);
    ASSERT_EQ(write(sv[1], "x", 1), 1);
    // With a byte waiting the socket is both readable and writable, and readable wins.
    EXPECT_EQ(IPC_COMM_Select(fds, 1, IPC_COMM_SELECT_READ | IPC_COMM_SELECT_WRITE, 100),
              sv[0] | IPC_COMM_SELECT_READABLE);
    // Neither 0 nor -1 is a usable descriptor, so nothing is left to watch and the call fails
    // without a time-out result.
    int none[] = {0, -1};
    EXPECT_EQ(IPC_COMM_Select(none, 2, IPC_COMM_SELECT_READ, 10), -1);
    EXPECT_EQ(IPC_COMM_Select(fds, 0, IPC_COMM_SELECT_READ, 10), -1);
    close(sv[0]);
    close(sv[1]);
}

TEST(CommSocket, UdpBindAndDatagrams) {
    int rx = IPC_COMM_UdpBind("127.0.0.1", 0);
    ASSERT_GT(rx, 0);
    EXPECT_EQ(IPC_COMM_UdpBind("not an address", 0), -1);
    int tx = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(LocalPort(rx)));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(IPC_COMM_SendTo(tx, "hello", 5, &to), 5);
    char buf[32];
    struct sockaddr_in from = {};
    socklen_t fromLen = sizeof from;
    EXPECT_EQ(IPC_COMM_RecvFrom(rx, buf, sizeof buf, 0, reinterpret_cast<struct sockaddr *>(&from), &fromLen), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), 0x7F000001u);
    close(tx);
    close(rx);
}

TEST(CommShell, ExecCmdRunsUnderTheRoot) {
    TempRoot root;
    ipctest::MakeDirs(root("/tmp"));
    EXPECT_EQ(IPC_COMM_ExecCmd("echo hello > /tmp/out.txt"), 0);
    EXPECT_EQ(ReadFile(root("/tmp/out.txt")), "hello\n");
    // Both conditions are needed: a host may have its own /tmp/out.txt, and only one with this
    // very text would show that the command escaped the root.
    EXPECT_FALSE(FileExists("/tmp/out.txt") && ReadFile("/tmp/out.txt") == "hello\n");
    EXPECT_EQ(IPC_COMM_ExecCmd(nullptr), -1);
    // A failing command is still a started command.
    EXPECT_EQ(IPC_COMM_ExecCmd("exit 3"), 0);
}

TEST(CommFiles, RemoveDirTakesTheWholeTree) {
    TempRoot root;
    WriteFile(root("/data/facedb/a/b/c.txt"), "x");
    WriteFile(root("/data/facedb/top.jpg"), "y");
    WriteFile(root("/data/keep/k"), "z");
    ASSERT_EQ(symlink(root("/data/keep").c_str(), root("/data/facedb/link").c_str()), 0);
    EXPECT_EQ(IPC_COMM_RemoveDir("/data/facedb"), 0);
    EXPECT_FALSE(FileExists(root("/data/facedb")));
    // A link to a folder is removed as a link, never followed.
    EXPECT_TRUE(FileExists(root("/data/keep/k")));
    // A folder that is already gone counts as removed.
    EXPECT_EQ(IPC_COMM_RemoveDir("/data/none"), 0);
    EXPECT_EQ(IPC_COMM_RemoveDir(nullptr), -1);
}

TEST(CommGpio, SysfsFilesUnderTheRoot) {
    TempRoot root;
    WriteFile(root("/sys/class/gpio/export"), "");
    WriteFile(root("/sys/class/gpio/gpio61/direction"), "");
    WriteFile(root("/sys/class/gpio/gpio61/value"), "");
    EXPECT_EQ(IPC_COMM_GpioExport(61), 0);
    EXPECT_EQ(ReadFile(root("/sys/class/gpio/export")), "61");
    EXPECT_EQ(IPC_COMM_GpioSetDir(61, 1), 0);
    EXPECT_EQ(ReadFile(root("/sys/class/gpio/gpio61/direction")), "out");
    EXPECT_EQ(IPC_COMM_GpioSetValue(61, 1), 0);
    EXPECT_EQ(ReadFile(root("/sys/class/gpio/gpio61/value")), "1");
    // The plain file keeps the "1" written above, so the read returns it.
    EXPECT_EQ(IPC_COMM_GpioGetValue(61), 1);
    ipctest::StdoutCapture cap;
    EXPECT_EQ(IPC_COMM_GpioGetValue(62), -1);
    EXPECT_EQ(IPC_COMM_GpioUnexport(62), -1);
    std::string out = cap.Take();
    EXPECT_NE(out.find("open /sys/class/gpio/gpio62/value error\n"), std::string::npos);
}

}  // namespace
