// The interface layer on real interfaces: veth pairs eth0, wlan0 and wlan1 in
// the test's own namespaces, where the interface and route ioctls are real and
// ip(8) shows what they did.
#include "net_eth.h"
#include "net_if.h"
#include "net_wifi.h"

#include "net_test_util.h"
#include "test_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

using ipctest::ReadFile;
using ipctest::TempRoot;
using ipctest::WriteFile;
using nettest::Sh;
using nettest::WaitFor;
using nettest::WaitForCall;

namespace {

// Runs the Ethernet and Wi-Fi layers against real kernel interfaces and compares their answers
// with what ip prints. The fixture skips unless IPCAM_NETNS is exactly "1"; otherwise it strips
// the three interfaces of IPv4 addresses and routes and takes them down, so tests don't inherit
// each other's network state. Each test starts one layer through its Init call, then polls ip or
// the recorded board calls, so work that finishes after Init returns is still seen. TearDown stops
// both layers, whichever one the test started.
bool Contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// The MAC address ip shows for ifname, as "aa:bb:...".
std::string IpMac(const char *ifname) {
    std::string link = Sh(std::string("ip -o link show dev ") + ifname);
    auto pos = link.find("link/ether ");
    // 11 is the length of "link/ether " and 17 that of six hex pairs with five colons. A link
    // without an Ethernet address gives an empty string.
    return pos == std::string::npos ? "" : link.substr(pos + 11, 17);
}

std::string MacText(const unsigned char *m) {
    // Seventeen characters of text plus the terminator.
    char text[18];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return text;
}

class NetIfNs : public ::testing::Test {
protected:
    void SetUp() override {
        const char *ns = getenv("IPCAM_NETNS");
        // The null test must come first, as strcmp cannot take a null pointer. A skip here keeps
        // the test body from running, but TearDown still runs.
        if (ns == nullptr || strcmp(ns, "1") != 0)
            GTEST_SKIP() << "needs the test's own namespaces (nsrun.sh)";
        ASSERT_NE(Sh("ip -o link show dev eth0"), "") << "nsrun.sh makes the veth eth0";
        ipctest::MakeDirs(root("/etc"));
        ipctest::MakeDirs(root("/tmp"));
        for (const char *ifname : {"eth0", "wlan0", "wlan1"}) {
            // The shell runs the three commands in turn whether or not one fails, and the
            // redirection covers only the route flush.
            Sh(std::string("ip -4 addr flush dev ") + ifname + "; ip route flush dev " + ifname +
               " 2>/dev/null; ip link set " + ifname + " down");
        }
    }
    void TearDown() override {
        NET_ETH_Deinit();
        NET_WIFI_Deinit();
        // The divisor is not part of the fixture object, so a test that changed it would otherwise
        // pass its value on to the next one.
        NET_SetWaitDivisor(1);
    }
    TempRoot root;
};

TEST_F(NetIfNs, StaticSettingsShowInIpAndEveryQueryAgrees) {
    NET_ETH_CFG_S cfg = {};
    cfg.u32Dhcp = 0;
    cfg.s32Ttl = 100;
    strcpy(cfg.szIpAddr, "192.168.50.10");
    strcpy(cfg.szSubMask, "255.255.255.0");
    strcpy(cfg.szGateway, "192.168.50.1");
    strcpy(cfg.szDns1, "192.168.50.1");
    strcpy(cfg.szDns2, "9.9.9.9");
    NET_ETH_CB_S cb = {nullptr};
    EXPECT_EQ(check_netcard("eth0"), -2);  // down before the layer starts
    ASSERT_EQ(NET_ETH_Init(&cfg, &cb), 0);

    std::string addr = Sh("ip -4 -o addr show dev eth0");
    EXPECT_TRUE(Contains(addr, "inet 192.168.50.10/24 ")) << addr;
    std::string routes;
    // The lambda stores each table in routes, so a timeout prints the last one seen and the
    // gateway check further down can reuse it.
    EXPECT_TRUE(WaitFor([&] {
        routes = Sh("ip -4 route show");
        return Contains(routes, "default via 192.168.50.1 dev eth0") &&
               Contains(routes, "192.168.50.0/24 dev eth0") && Contains(routes, "224.0.0.0/4 dev eth0");
    })) << routes;
    EXPECT_EQ(ReadFile(root("/etc/resolv.conf")),
              "nameserver 192.168.50.1 # eth0\nnameserver 9.9.9.9 # eth0\n");
    // Linux keeps this value per network namespace, so 100 does not reach the host. It is read
    // once from the kernel and once through the layer.
    EXPECT_EQ(ReadFile("/proc/sys/net/ipv4/ip_default_ttl"), "100\n");
    EXPECT_EQ(get_ipv4_ttl(), 100);

    // Every query answers what ip shows.
    char ip[NET_IP_TEXT_LEN], mask[NET_IP_TEXT_LEN], gw[NET_IP_TEXT_LEN], dns1[NET_IP_TEXT_LEN] = "",
                                                                          dns2[NET_IP_TEXT_LEN] = "";
    ASSERT_EQ(get_ip_addr("eth0", ip), 0);
    EXPECT_TRUE(Contains(addr, std::string("inet ") + ip + "/24 ")) << ip;
    ASSERT_EQ(get_net_mask("eth0", mask), 0);
    EXPECT_STREQ(mask, "255.255.255.0");
    ASSERT_EQ(get_default_gateway("eth0", gw), 0);
    EXPECT_TRUE(Contains(routes, std::string("default via ") + gw + " dev eth0")) << gw;
    unsigned char mac[6];
    ASSERT_EQ(get_mac_addr("eth0", mac), 0);
    EXPECT_EQ(MacText(mac), IpMac("eth0"));
    EXPECT_EQ(get_link_status("eth0"), 1);
    EXPECT_EQ(check_netcard("eth0"), 0);
    EXPECT_EQ(check_netcard("nosuch0"), -1);
    ASSERT_EQ(get_dns_server("eth0", 0, dns1, dns2), 0);
    EXPECT_STREQ(dns1, "192.168.50.1");
    EXPECT_STREQ(dns2, "9.9.9.9");
    char none[NET_IP_TEXT_LEN];
    // eth0 has a default route at this point, so -1 shows that the lookup goes by interface.
    EXPECT_EQ(get_default_gateway("wlan0", none), -1);

    // A new setting moves everything along.
    strcpy(cfg.szIpAddr, "10.77.0.5");
    strcpy(cfg.szSubMask, "255.255.0.0");
    strcpy(cfg.szGateway, "10.77.0.1");
    ASSERT_EQ(NET_ETH_SetParam(&cfg), 0);
    // The last condition rejects both the old gateway and the old subnet route, so adding the new
    // routes beside the old ones would not pass.
    EXPECT_TRUE(WaitFor([&] {
        routes = Sh("ip -4 route show");
        return Contains(routes, "default via 10.77.0.1 dev eth0") &&
               Contains(routes, "10.77.0.0/16 dev eth0") && Contains(routes, "224.0.0.0/4 dev eth0") &&
               !Contains(routes, "192.168.50.");
    })) << routes;
    EXPECT_TRUE(Contains(Sh("ip -4 -o addr show dev eth0"), "inet 10.77.0.5/16 "));
}

TEST_F(NetIfNs, DhcpLeaseIsLearnedAndRoutedAround) {
    WriteFile(root("/var/board/dhcp/lease"), "ip=172.20.1.30 mask=255.255.255.0 router=172.20.1.1\n");
    Sh("ip link set eth0 up");  // the plug scripts bring it up on the camera
    NET_ETH_CFG_S cfg = {};
    cfg.u32Dhcp = 1;
    cfg.s32Ttl = 64;
    NET_ETH_CB_S cb = {nullptr};
    ASSERT_EQ(NET_ETH_Init(&cfg, &cb), 0);
    ASSERT_TRUE(WaitForCall(root, "udhcpc -i eth0"));
    std::string routes;
    EXPECT_TRUE(WaitFor([&] {
        routes = Sh("ip -4 route show");
        return Contains(routes, "default via 172.20.1.1 dev eth0") &&
               Contains(routes, "224.0.0.0/4 dev eth0") && Contains(routes, "172.20.1.0/24 dev eth0");
    })) << routes;
    char ip[NET_IP_TEXT_LEN];
    ASSERT_EQ(get_ip_addr("eth0", ip), 0);
    EXPECT_STREQ(ip, "172.20.1.30");
}

TEST_F(NetIfNs, AccessPointOnWlan1) {
    NET_SetWaitDivisor(20);
    // An empty SSID selects the access point instead of the station.
    ASSERT_EQ(NET_WIFI_Init("", ""), 0);
    std::string addr;
    EXPECT_TRUE(WaitFor([&] {
        addr = Sh("ip -4 -o addr show dev wlan1");
        return Contains(addr, "inet 192.168.2.1/24 ");
    })) << addr;
    ASSERT_TRUE(WaitForCall(root, "hostapd -B " + root.path() + NET_WIFI_AP_CONF));
    std::string mac = IpMac("wlan1");
    // The SSID carries the twelve hex digits without colons, in the lower case ip prints. The
    // newlines around the expected text make it match a whole line of the file.
    mac.erase(std::remove(mac.begin(), mac.end(), ':'), mac.end());
    EXPECT_TRUE(Contains(ReadFile(root(NET_WIFI_AP_CONF)), "\nssid=corvane-ipc-" + mac + "\n"))
        << ReadFile(root(NET_WIFI_AP_CONF));
    char ip[NET_IP_TEXT_LEN];
    ASSERT_EQ(get_ip_addr("wlan1", ip), 0);
    EXPECT_STREQ(ip, "192.168.2.1");
    // The station was stopped, its interface taken down.
    EXPECT_EQ(check_netcard("wlan0"), -2);
}

}  // namespace
