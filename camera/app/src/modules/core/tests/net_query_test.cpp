// Interface queries and the console log against the simulated board.
#include "net_eth.h"
#include "net_if.h"
#include "net_log.h"

#include "net_test_util.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using ipctest::TempRoot;
using ipctest::WriteFile;

namespace {

// Checks the interface queries and setters, the route and name server lookups and the console log
// through return codes, output buffers and captured text. Most tests write a small file below the
// temporary root, such as an interface's flags or a route table, and then call the C function that
// reads it. The fixture removes IPCAM_NETNS so that the simulated interfaces are used, and its
// root lasts for one test. The log test needs no root, but it changes a threshold shared by the
// whole process and sets it to debug again at the end.
class NetQuery : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("IPCAM_NETNS"); }
    TempRoot root;
};

TEST_F(NetQuery, CheckNetcardTellsMissingDownAndUp) {
    // 4098: IFF_BROADCAST | IFF_MULTICAST without IFF_UP.
    WriteFile(root("/var/board/net/wlan1.flags"), "4098\n");
    // 0 means present and up, -2 present but down, and -1 not found, which covers the empty name
    // too.
    struct {
        const char *ifname;
        int expected;
    } cases[] = {{"eth0", 0}, {"wlan0", 0}, {"wlan1", -2}, {"eth5", -1}, {"", -1}};
    for (const auto &c : cases)
        EXPECT_EQ(check_netcard(c.ifname), c.expected) << c.ifname;
    EXPECT_EQ(check_netcard(nullptr), -1);

    // An interface whose name is a prefix of another's is not taken for it.
    WriteFile(root("/var/board/net/interfaces"), "eth0 eth01 lo\n");
    WriteFile(root("/var/board/net/eth0.flags"), "4098\n");
    EXPECT_EQ(check_netcard("eth0"), -2);
    // The rewritten list leaves wlan0 out, so the name that gave 0 above now counts as missing.
    EXPECT_EQ(check_netcard("wlan0"), -1);
}

TEST_F(NetQuery, AddressesReadBackWhatWasSet) {
    char ip[NET_IP_TEXT_LEN] = "x", mask[NET_IP_TEXT_LEN] = "x";
    EXPECT_EQ(get_ip_addr("eth0", ip), -1);  // no address yet
    ASSERT_EQ(set_ip_addr("eth0", "10.1.2.3"), 0);
    ASSERT_EQ(set_net_mask("eth0", "255.255.255.128"), 0);
    EXPECT_EQ(get_ip_addr("eth0", ip), 0);
    EXPECT_STREQ(ip, "10.1.2.3");
    EXPECT_EQ(get_net_mask("eth0", mask), 0);
    EXPECT_STREQ(mask, "255.255.255.128");

    // With three parts the last one fills the low 16 bits, so "10.1.2" is accepted as 10.1.0.2.
    EXPECT_EQ(set_ip_addr("eth0", "10.1.2"), 0);  // inet_aton's short form
    // The setter tells its failures apart: -2 for text that is no address, -3 for an unknown
    // interface, -1 for a null name.
    EXPECT_EQ(set_ip_addr("eth0", "ten"), -2);
    EXPECT_EQ(set_ip_addr("nope0", "10.1.2.3"), -3);
    EXPECT_EQ(set_ip_addr(nullptr, "10.1.2.3"), -1);
    // The mask calls have codes of their own: -1 for text that does not parse, and -5 when reading
    // from an unknown interface.
    EXPECT_EQ(set_net_mask("eth0", "255.255.255.0/24"), -1);
    EXPECT_EQ(get_net_mask("nope0", mask), -5);
    EXPECT_EQ(get_ip_addr("eth0", nullptr), -1);

    unsigned char mac[6];
    ASSERT_EQ(get_mac_addr("wlan1", mac), 0);
    WriteFile(root("/var/board/net/wlan1.hwaddr"), "a4:2b:b0:01:02:ff\n");
    ASSERT_EQ(get_mac_addr("wlan1", mac), 0);
    // Values above 0x7f check that the pairs come back as raw octets, in the order in which they
    // are written.
    const unsigned char want[6] = {0xa4, 0x2b, 0xb0, 0x01, 0x02, 0xff};
    EXPECT_EQ(memcmp(mac, want, 6), 0);
    EXPECT_EQ(get_mac_addr("wlan1", nullptr), -1);
    EXPECT_EQ(get_mac_addr("nope0", mac), -1);
}

TEST_F(NetQuery, LinkFollowsTheCableAndTheInterface) {
    EXPECT_EQ(get_link_status("eth0"), 1);
    WriteFile(root("/var/board/net/eth0.link"), "0\n");
    EXPECT_EQ(get_link_status("eth0"), 0);
    WriteFile(root("/var/board/net/eth0.link"), "1\n");
    // The cable is back at 1, so the 0 that follows can only come from the missing IFF_UP. Either
    // condition alone is enough to report no link.
    WriteFile(root("/var/board/net/eth0.flags"), "4098\n");
    EXPECT_EQ(get_link_status("eth0"), 0);
    EXPECT_EQ(get_link_status("nope0"), -1);
}

const char *const kRouteTitle =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST_F(NetQuery, DefaultGatewayIsTheFirstUpDefaultRouteOfTheInterface) {
    // Addresses in the table are hex words in little-endian order: 0B01A8C0 read from the right is
    // C0 A8 01 0B, or 192.168.1.11. In the flags, bit 1 is "up" and bit 2 "gateway", so 0003 is
    // usable and 0002 is a route that is down.
    struct {
        const char *name;
        const char *table;  // after the title line; nullptr: no file
        // -1 stands for no matching route or no table at all, -2 for a line that cannot be parsed.
        int expected;
        const char *gateway;
    } cases[] = {
        {"none", "", -1, ""},
        {"no file", nullptr, -1, ""},
        {"other interface first",
         "wlan0\t00000000\t0102A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
         "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
         "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
         0, "192.168.1.1"},
        {"down route skipped",
         "eth0\t00000000\t0A01A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
         "eth0\t00000000\t0B01A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
         0, "192.168.1.11"},
        {"unreadable line", "eth0 garbage\n", -2, ""},
    };
    for (const auto &c : cases) {
        // Without this the table of the previous case would still be there for "no file".
        unlink(root("/proc/net/route").c_str());
        if (c.table)
            WriteFile(root("/proc/net/route"), std::string(kRouteTitle) + c.table);
        // Starting empty lets the comparison below show that a failed lookup leaves the buffer
        // alone.
        char gw[NET_IP_TEXT_LEN] = "";
        EXPECT_EQ(get_default_gateway("eth0", gw), c.expected) << c.name;
        EXPECT_STREQ(gw, c.gateway) << c.name;
    }
}

TEST_F(NetQuery, SimulatedRoutesShowInTheRouteTable) {
    ASSERT_EQ(set_ip_addr("eth0", "192.168.7.20"), 0);
    ASSERT_EQ(set_net_mask("eth0", "255.255.255.0"), 0);
    ASSERT_EQ(set_default_route("eth0", "192.168.7.1"), 0);
    char gw[NET_IP_TEXT_LEN] = "";
    ASSERT_EQ(get_default_gateway("eth0", gw), 0);
    EXPECT_STREQ(gw, "192.168.7.1");
    // Setting it again replaces it rather than failing on the one there.
    ASSERT_EQ(set_default_route("eth0", "192.168.7.254"), 0);
    ASSERT_EQ(get_default_gateway("eth0", gw), 0);
    EXPECT_STREQ(gw, "192.168.7.254");
    EXPECT_EQ(add_seg_route("eth0", "224.0.0.0", "240.0.0.0"), 0);
    // Unlike the default route, a segment route is not replaced: adding it twice fails, and so
    // does deleting it twice.
    EXPECT_EQ(add_seg_route("eth0", "224.0.0.0", "240.0.0.0"), -1);  // there already
    EXPECT_EQ(del_seg_route("eth0", "224.0.0.0", "240.0.0.0"), 0);
    EXPECT_EQ(del_seg_route("eth0", "224.0.0.0", "240.0.0.0"), -1);
    EXPECT_EQ(add_seg_route("eth0", "224.0.0.0", "mask"), -1);
    EXPECT_EQ(del_default_route("eth0"), 0);
    EXPECT_EQ(get_default_gateway("eth0", gw), -1);
    // Deleting a default route that is not there counts as success, so callers need not look
    // first.
    EXPECT_EQ(del_default_route("eth0"), 0);  // none: nothing to do
    // The kernel's own route to the interface's network stays.
    std::string table = ipctest::ReadFile(root("/proc/net/route"));
    EXPECT_NE(table.find("eth0\t0007A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF"), std::string::npos) << table;
}

TEST_F(NetQuery, NameServersOfTheInterface) {
    // Lines tagged with the interface win. Plain lines count only when no line carries its tag,
    // and then the first two are taken; lines tagged for wlan0 are passed over. A nonzero dhcp
    // reads the interface's DHCP file instead. A server text of 21 characters is skipped and the
    // next line used.
    struct {
        const char *name;
        const char *resolv;
        const char *dhcpFile;  // /run/dhcpcd/resolv.conf/eth0.dhcp
        int dhcp;
        const char *dns1, *dns2;
    } cases[] = {
        {"tagged line first, plain line ignored", "nameserver 8.8.8.8 # eth0\nnameserver 1.1.1.1\n", nullptr,
         0, "8.8.8.8", "keep"},
        {"two tagged lines",
         "nameserver 9.9.9.9 # wlan0\nnameserver 8.8.8.8 # eth0\nnameserver 8.8.4.4 # eth0\n", nullptr, 0,
         "8.8.8.8", "8.8.4.4"},
        {"plain lines when none is tagged",
         "search lan\nnameserver 10.0.0.1\nnameserver 10.0.0.2\n"
         "nameserver 10.0.0.3\nnameserver 9.9.9.9 # wlan0\n",
         nullptr, 0, "10.0.0.1", "10.0.0.2"},
        {"DHCP file when asked", "nameserver 8.8.8.8 # eth0\n", "nameserver 172.16.0.1\n", 1, "172.16.0.1",
         "keep"},
        {"DHCP file not asked", "nameserver 8.8.8.8 # eth0\n", "nameserver 172.16.0.1\n", 0, "8.8.8.8",
         "keep"},
        {"too long for a buffer", "nameserver 1234567890.1234567890\nnameserver 10.0.0.9\n", nullptr, 0,
         "10.0.0.9", "keep"},
    };
    for (const auto &c : cases) {
        WriteFile(root("/etc/resolv.conf"), c.resolv);
        // A DHCP file from an earlier case must not survive into one that has none.
        unlink(root("/run/dhcpcd/resolv.conf/eth0.dhcp").c_str());
        if (c.dhcpFile)
            WriteFile(root("/run/dhcpcd/resolv.conf/eth0.dhcp"), c.dhcpFile);
        // One server is enough for a return of 0, and the second buffer then stays as the caller
        // left it. Callers that read both have to initialise them, as "keep" does here.
        char dns1[NET_IP_TEXT_LEN] = "keep", dns2[NET_IP_TEXT_LEN] = "keep";
        EXPECT_EQ(get_dns_server("eth0", c.dhcp, dns1, dns2), 0) << c.name;
        EXPECT_STREQ(dns1, c.dns1) << c.name;
        EXPECT_STREQ(dns2, c.dns2) << c.name;
    }
    unlink(root("/etc/resolv.conf").c_str());
    char dns1[NET_IP_TEXT_LEN], dns2[NET_IP_TEXT_LEN];
    EXPECT_EQ(get_dns_server("eth0", 0, dns1, dns2), -1);
}

TEST_F(NetQuery, SocketAddressesOfAConnection) {
    int srv = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(srv, reinterpret_cast<struct sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(srv, 1), 0);
    socklen_t len = sizeof a;
    // The port was left at 0, so the kernel chose one in bind; this reads it back into a for the
    // connect below.
    getsockname(srv, reinterpret_cast<struct sockaddr *>(&a), &len);
    int cli = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(cli, reinterpret_cast<struct sockaddr *>(&a), sizeof a), 0);
    // One thread can do both ends because the kernel completes the handshake for a listening
    // socket before accept is called.
    int conn = accept(srv, nullptr, nullptr);
    char local[NET_IP_TEXT_LEN] = "", peer[NET_IP_TEXT_LEN] = "";
    EXPECT_EQ(get_sock_ip(conn, local, peer), 0);
    EXPECT_STREQ(local, "127.0.0.1");
    EXPECT_STREQ(peer, "127.0.0.1");
    // Not connected.
    EXPECT_EQ(get_sock_ip(srv, local, peer), -1);
    EXPECT_EQ(get_sock_ip(-1, local, peer), -1);
    close(conn);
    close(cli);
    close(srv);
}

TEST(NetLog, TagsColoursAndThreshold) {
    struct {
        int level;
        const char *colour;
        const char *tag;
    } cases[] = {{NET_LOG_LEVEL_ERR, "\033[1;31m", "[NETWORK_ERR]"},
                 {NET_LOG_LEVEL_WRN, "\033[1;33m", "[NETWORK_WRN]"},
                 {NET_LOG_LEVEL_PRI, "\33[0;32;32m", "[NETWORK_PRI]"},
                 {NET_LOG_LEVEL_DBG, "\033[m", "[NETWORK_DBG]"}};
    // All four levels have to pass the threshold for their colours and tags to be seen.
    NET_LOG_SetLevel(NET_LOG_LEVEL_DBG);
    for (const auto &c : cases) {
        ipctest::StdoutCapture cap;
        NET_LOG_Print(c.level, "a_function_name_longer_than_19", 42, "value %d\n", 7);
        std::string out = cap.Take();
        // rfind from position 0 matches only at the start, so the colour must come before
        // everything else.
        EXPECT_EQ(out.rfind(c.colour, 0), 0u) << out;
        // "[YYYY-MM-DD hh:mm:ss] " then tag, the name cut to 19 and padded to 20, the line.
        EXPECT_NE(out.find(std::string("] ") + c.tag + "[a_function_name_lon  0042]: value 7\n\033[m"),
                  std::string::npos)
            << out;
        // The bracketed time takes 21 characters and the space after it one more, which puts the
        // tag 22 after the colour code.
        EXPECT_EQ(out.find("[NETWORK", 0), 22u + strlen(c.colour)) << out;
    }
    // The threshold itself still prints, so WRN gets through while PRI, DBG and the unknown level
    // 7 are dropped.
    NET_LOG_SetLevel(NET_LOG_LEVEL_WRN);
    {
        ipctest::StdoutCapture cap;
        NET_LOG_Print(NET_LOG_LEVEL_PRI, "f", 1, "hidden\n");
        NET_LOG_Print(NET_LOG_LEVEL_DBG, "f", 1, "hidden\n");
        NET_LOG_Print(7, "f", 1, "hidden\n");
        NET_LOG_Print(NET_LOG_LEVEL_WRN, "f", 1, "shown\n");
        std::string out = cap.Take();
        EXPECT_EQ(out.find("hidden"), std::string::npos);
        EXPECT_NE(out.find("shown"), std::string::npos);
    }
    // The level outlives this test, so it goes back to letting everything through.
    NET_LOG_SetLevel(NET_LOG_LEVEL_DBG);
}

}  // namespace
