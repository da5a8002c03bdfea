// ipcamd's System, Algorithm and Network operations seen by curl --digest,
// xmllint, jq, ip and ss, with chronyd as the time server; eth0 is a veth
// given an address and a default route.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "ipc_cfg.h"
#include "isapi_camera.h"
#include "test_support.h"

using namespace std::chrono_literals;

namespace {

using isapitest::Camera;
using isapitest::kAdmin;
using isapitest::Trim;
// The account is created at the end of SetUpTestSuite with privilege 2, so it can log in but not
// change settings.
const char kViewer[] = "--digest -u viewer:look-2";

// The tests of this suite share one Camera, a chronyd and a prepared eth0. They compare the web
// answers with what the system tools and the JSON files say. Changes last for the rest of the
// suite, for example the RTSP port, which stays at 8554. Tests that end with a reboot stop the
// daemon, so they stand outside this class and each start a Camera of their own.
class IsapiOpsIpcamd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ipctest::Shell(
            "ip addr add 192.0.2.10/24 dev eth0 && ip link set eth0 up && ip route add default via 192.0.2.1");
        cam_ = new Camera;
        ipctest::MakeDirs(cam_->root_("/etc"));
        // NetworkConfigShowsTheLiveInterface expects these two servers back as DNS1 and DNS2 in
        // this order.
        ipctest::WriteFile(cam_->root_("/etc/resolv.conf"), "nameserver 192.0.2.53\nnameserver 192.0.2.54\n");
        std::string dir = cam_->root_("/chrony");
        // "local stratum 8" lets chronyd serve its own clock without an upstream source. The last
        // lines switch off its command port and command socket, so it does not collide with
        // another chronyd.
        ipctest::WriteFile(dir + "/chrony.conf",
                           "local stratum 8\nallow 127.0.0.1\nbindaddress 127.0.0.1\ncmdport 0\n"
                           "bindcmdaddress /\npidfile " +
                               dir + "/chronyd.pid\n");
        // ipcamd runs eth0 itself (DHCP by default): the link's DHCP server
        // gives it the same address and gateway.
        ipctest::MakeDirs(cam_->root_("/var/board/dhcp"));
        ipctest::WriteFile(cam_->root_("/var/board/dhcp/lease"), "ip=192.0.2.10 mask=255.255.255.0 router=192.0.2.1\n");
        chronyd_ = new ipctest::Daemon;
        // It is started before ipcamd so that the time server is already there. With -d it stays
        // in the foreground as a child of the test, and with -x it leaves the system clock alone.
        ASSERT_TRUE(chronyd_->Start({"/usr/sbin/chronyd", "-f", dir + "/chrony.conf", "-d", "-x"}));
        ASSERT_TRUE(cam_->Start()) << cam_->daemon_->Output();
        // Both the address and the default route have to be present, since ipcamd may take eth0
        // down and configure it anew after the start.
        ASSERT_TRUE(ipctest::WaitFor(
            [] {
                std::string net = ipctest::Shell("ip -4 addr show dev eth0; ip -4 route show");
                return net.find("inet 192.0.2.10/24") != std::string::npos &&
                       net.find("default via 192.0.2.1") != std::string::npos;
            },
            30s));
        // Users can only be added through the running daemon, so this comes last; the viewer test
        // depends on it.
        std::string a = cam_->Curl(kAdmin, "PUT", "UserManagement/UsrConfig",
                                   "<AddUsr><UserName>viewer</UserName><PassWord>look-2</PassWord>"
                                   "<Privilege>2</Privilege></AddUsr>");
        ASSERT_EQ(Camera::Status(a), "200");
    }
    static void TearDownTestSuite() {
        delete cam_;
        delete chronyd_;
    }
    static Camera *cam_;
    static ipctest::Daemon *chronyd_;
};
Camera *IsapiOpsIpcamd::cam_;
ipctest::Daemon *IsapiOpsIpcamd::chronyd_;

TEST_F(IsapiOpsIpcamd, TimeAndSystemQueries) {
    Camera &c = *cam_;
    // The offset is stored in seconds: -(5 * 3600 + 30 * 60) = -19800. The file keeps the half
    // hour, while the POST answer names the zone in whole hours, GMT-05:00.
    std::string a = c.Curl(kAdmin, "PUT", "System/NTP",
                           "<NTPStatus><timezone>GMT-05:30</timezone><enabled>1</enabled>"
                           "<ntpserver>127.0.0.1</ntpserver></NTPStatus>");
    EXPECT_EQ(Camera::Status(a), "200");
    EXPECT_EQ(c.XPath(a, "/ResponseStatus/RequestURL"), "/ISAPI/System/NTP");
    EXPECT_EQ(c.Jq("network.json", ".NTP.Timezone"), "-19800");
    EXPECT_EQ(c.Jq("network.json", ".NTP.Server"), "127.0.0.1");
    a = c.Curl(kAdmin, "POST", "System/NTP");
    EXPECT_TRUE(c.Xml(Camera::Body(a))) << a;
    EXPECT_EQ(c.XPath(a, "/NTPStatus/TimeZone/TZ"), "GMT-05:00");
    EXPECT_EQ(c.XPath(a, "/NTPStatus/NTPServer"), "127.0.0.1");

    a = c.Curl(kAdmin, "PUT", "System/autoreboot",
               "<autoreboot><enable>1</enable><weekday>2</weekday><clock>3600</clock></autoreboot>");
    EXPECT_EQ(c.XPath(a, "/ResponseStatus/RequestURL"), "/ISAPI/System/autoreboot");
    // Enable, week day and clock must arrive as sent; the clock value is stored without
    // conversion.
    EXPECT_EQ(c.Jq("auto_reboot.json", "[.Reboot.Enable, .Reboot.Week, .Reboot.Clock] | join(\",\")"), "1,2,3600");
    EXPECT_EQ(c.XPath(c.Curl(kAdmin, "POST", "System/autoreboot"), "/autoreboot/clock"), "3600");

    // The configuration library is used inside the test process to learn the expected version, and
    // closed again at once.
    IPC_CFG_SYSTEM_S sys = {};
    ASSERT_EQ(IPC_CFG_Init(), 0);  // the same build's identity, from this root
    IPC_CFG_GetParam(0, IPC_CFG_PARAM_SYSTEM, 0, &sys);
    IPC_CFG_UnInit();
    // An empty version would equal an empty XPath result, and the comparison below would pass
    // without meaning.
    ASSERT_NE(sys.szSoftVersion[0], '\0');
    EXPECT_EQ(c.XPath(c.Curl(kAdmin, "PUT", "System/version"), "/version/git"), sys.szSoftVersion);
    EXPECT_EQ(c.XPath(c.Curl(kAdmin, "POST", "System/sensorinfo"), "/sensorinfo/num"), "1");
    EXPECT_EQ(c.XPath(c.Curl(kAdmin, "POST", "System/ping"), "/ping/status"), "1");
    EXPECT_TRUE(c.daemon_->WaitForOutput("otherconfig POST\n", 5s));

    // The sampler's memory figure is 10000 - MemFree * 10000 / MemTotal, as
    // of its last sample (the first comes 300 ms after the start).
    long cpu = -1, mem = -1;
    // Kept outside the lambda so that the failure message can show the last figure computed.
    double expected = 0;
    // Memory use moves and the daemon's sample is a little old, so both sides are taken again on
    // each try. The scale is 10000 for all memory: with a quarter of it free the figure is 10000 -
    // 2500 = 7500. The tolerance of 300 is three per cent of the total.
    EXPECT_TRUE(ipctest::WaitFor([&] {
        a = c.Curl(kAdmin, "POST", "System/devinfo");
        cpu = atol(c.XPath(a, "/devinfo/cpu").c_str());
        mem = atol(c.XPath(a, "/devinfo/mem").c_str());
        std::string info = ipctest::ReadFile("/proc/meminfo");
        double total = static_cast<double>(ipctest::MatchNumber(info, "MemTotal: *([0-9]+)"));
        double free = static_cast<double>(ipctest::MatchNumber(info, "MemFree: *([0-9]+)"));
        expected = 10000.0 - free * 10000.0 / total;
        // atol() gives 0 for text that is no number, so mem > 0 also rules out an answer without
        // the element.
        return mem > 0 && std::abs(static_cast<double>(mem) - expected) < 300.0;
    })) << a << " expected mem " << expected;
    EXPECT_TRUE(c.Xml(Camera::Body(a))) << a;
    // cpu uses the same scale, so 10000 is full load.
    EXPECT_GE(cpu, 0);
    EXPECT_LE(cpu, 10000);
}

TEST_F(IsapiOpsIpcamd, NetworkConfigShowsTheLiveInterface) {
    Camera &c = *cam_;
    std::string a = c.Curl(kAdmin, "POST", "Network/NetworkConfig");
    ASSERT_TRUE(c.Xml(Camera::Body(a))) << a;
    std::string ip = Trim(ipctest::Shell("ip -4 -o addr show dev eth0 | awk '{print $4}' | cut -d/ -f1"));
    std::string gw = Trim(ipctest::Shell("ip route show default | awk '{print $3}'"));
    // The link shows the MAC address in lower case, but the API answers in capitals, hence the tr.
    std::string mac = Trim(ipctest::Shell("ip -o link show dev eth0 | sed 's/.*link\\/ether \\([^ ]*\\).*/\\1/' | tr a-f A-F"));
    EXPECT_EQ(ip, "192.0.2.10");
    EXPECT_EQ(c.XPath(a, "//IpAddr"), ip);
    EXPECT_EQ(c.XPath(a, "//SubnetMask"), "255.255.255.0");
    EXPECT_EQ(c.XPath(a, "//Gateway"), gw);
    EXPECT_EQ(c.XPath(a, "//MACAddress"), mac);
    EXPECT_EQ(c.XPath(a, "//DNS1"), "192.0.2.53");
    EXPECT_EQ(c.XPath(a, "//DNS2"), "192.0.2.54");

    a = c.Curl(kAdmin, "PUT", "Network/NetworkConfig", "<netlink><rtspauthentication>1</rtspauthentication></netlink>");
    EXPECT_EQ(Camera::Status(a), "200");
    // The web value and the stored one use different codes: 1 is stored as 2 and has to be read
    // back as 1.
    EXPECT_EQ(c.Jq("network.json", ".Protocol.RtspAuth"), "2");
    EXPECT_EQ(c.XPath(c.Curl(kAdmin, "POST", "Network/NetworkConfig"), "//RtspAuthentication"), "1");

    // The PUT names only the RTSP port, so the other three ports must keep their values.
    std::string before = c.Jq("network.json", "[.Protocol.HttpPort, .Protocol.HttpsPort, .Protocol.OnvifPort] | join(\",\")");
    a = c.Curl(kAdmin, "PUT", "Network/ExtServerParam", "<ExtServer><RtspPort><port>8554</port></RtspPort></ExtServer>");
    EXPECT_EQ(Camera::Status(a), "200");
    EXPECT_EQ(c.XPath(a, "/ResponseStatus/RequestURL"), "/ISAPI/Network/ExtServerParam");
    EXPECT_EQ(c.Jq("network.json", ".Protocol.RtspPort"), "8554");
    EXPECT_EQ(c.Jq("network.json", "[.Protocol.HttpPort, .Protocol.HttpsPort, .Protocol.OnvifPort] | join(\",\")"),
              before);
    // The server has to move to the new port, give up the old one and leave the web port open. The
    // colon and the space bound each number: ":554 " does not match inside ":8554 ", nor ":80 "
    // inside ":8080 ".
    EXPECT_TRUE(ipctest::WaitFor([] {
        std::string ss = ipctest::Shell("ss -ltnH");
        return ss.find(":8554 ") != std::string::npos && ss.find(":80 ") != std::string::npos &&
               ss.find(":554 ") == std::string::npos;
    })) << ipctest::Shell("ss -ltn");
    a = c.Curl(kAdmin, "POST", "Network/ExtServerParam");
    EXPECT_TRUE(c.Xml(Camera::Body(a)));
    EXPECT_EQ(c.XPath(a, "/ExtServer/RtspPort/Port"), "8554");
    EXPECT_EQ(c.XPath(a, "/ExtServer/HttpPort/ServerType"), "1");
}

// The scan goes to the supplicant stand-in, which answers from its fixture.
TEST_F(IsapiOpsIpcamd, WifiScanListsTheAccessPointsInRange) {
    Camera &c = *cam_;
    const std::string results = c.root_("/var/board/wifi/scan_results");
    ipctest::MakeDirs(c.root_("/var/board/wifi"));
    // The columns are separated by tabs, as in wpa_supplicant's scan results. The & in the network
    // name checks that the answer is escaped.
    ipctest::WriteFile(results, "bssid / frequency / signal level / flags / ssid\n"
                                "a4:2b:b0:5e:71:10\t2437\t-41\t[WPA2-PSK-CCMP][ESS]\tAT&T\n");
    std::string a;
    // An early scan may come back without the entry, so the request is repeated until it is
    // listed.
    EXPECT_TRUE(ipctest::WaitFor(
        [&] {
            a = c.Curl(kAdmin, "POST", "Network/wifiScan");
            return c.XPath(a, "/WifiScanResult/totalnum") == "1";
        },
        60s))
        << a;
    EXPECT_TRUE(c.Xml(Camera::Body(a))) << a;
    EXPECT_EQ(c.XPath(a, "/WifiScanResult/scan_0/Ssid"), "AT&T");
    EXPECT_EQ(c.XPath(a, "/WifiScanResult/scan_0/Sig"), "-41");
    // The children are totalnum and one scan_N for each access point: 1 + 1 = 2, and with an empty
    // list just 1.
    EXPECT_EQ(c.XPath(a, "count(/WifiScanResult/*)"), "2");

    // With only the heading line left the next scan must answer 0, so results of the scan before
    // are not kept.
    ipctest::WriteFile(results, "bssid / frequency / signal level / flags / ssid\n");
    a = c.Curl(kAdmin, "POST", "Network/wifiScan");
    EXPECT_TRUE(c.Xml(Camera::Body(a))) << a;
    EXPECT_EQ(c.XPath(a, "/WifiScanResult/totalnum"), "0") << a;
    EXPECT_EQ(c.XPath(a, "count(/WifiScanResult/*)"), "1") << a;
}

TEST_F(IsapiOpsIpcamd, ViewersChangeNothing) {
    Camera &c = *cam_;
    // Each row is an operation that changes something or restarts the device, with a body that
    // asks for a real change. A new operation of that kind belongs in this table.
    const struct {
        const char *method, *op, *body;
    } cases[] = {
        {"POST", "System/reboot", ""},
        {"PUT", "System/reset", ""},
        {"PUT", "Algorithm/DevConfigChoice", "<DevConfig><VoutConfig>1</VoutConfig></DevConfig>"},
        {"PUT", "Algorithm/NNsizeParam", "<NNParam><nnresolutionwidth>1920</nnresolutionwidth></NNParam>"},
        {"PUT", "Network/NetworkConfig", "<netlink><rtspauthentication>0</rtspauthentication></netlink>"},
        {"PUT", "Network/ExtServerParam", "<ExtServer><RtspPort><port>9554</port></RtspPort></ExtServer>"},
        {"POST", "Network/WifiConnect", "<wificonfig><ssid>elsewhere</ssid><pwd>pass-word1</pwd></wificonfig>"},
    };
    // The three files are joined into one string, and the same order is used afterwards, so a
    // single comparison covers them all.
    std::string files;
    for (const char *f : {"capability.json", "network.json", "video.json"})
        files += c.ReadConfig(f);
    for (const auto &k : cases) {
        SCOPED_TRACE(k.op);
        std::string a = c.Curl(kViewer, k.method, k.op, k.body);
        // The viewer's password is right but the privilege is too low, so the code is 403 and not
        // the 401 of a failed login.
        EXPECT_EQ(Camera::Status(a), "403");
        EXPECT_EQ(Camera::Body(a), "");
    }
    std::string after;
    for (const char *f : {"capability.json", "network.json", "video.json"})
        after += c.ReadConfig(f);
    EXPECT_EQ(after, files);
    // The 403 alone would not show that nothing happened: no reboot may have been asked for, and
    // the daemon must still be running.
    EXPECT_EQ(c.RebootCalls(), 0);
    EXPECT_TRUE(c.daemon_->Running());
    // Reading stays open to the viewer, even for settings that only the administrator may change.
    std::string a = c.Curl(kViewer, "POST", "System/NTP");
    EXPECT_EQ(Camera::Status(a), "200");
    EXPECT_TRUE(c.Xml(Camera::Body(a)));
    // The administrator's Wi-Fi settings: stored, answered without the
    // declaration, the password in no log line.
    a = c.Curl(kAdmin, "PUT", "Network/WifiConnect", "<wificonfig><ssid>HomeNet</ssid><pwd>pass-word1</pwd></wificonfig>");
    EXPECT_EQ(Camera::Status(a), "200");
    // rfind(..., 0) == 0 means that the body starts with the element, so no XML declaration stands
    // before it.
    EXPECT_EQ(Camera::Body(a).rfind("<ResponseStatus>", 0), 0u) << a;
    EXPECT_TRUE(c.Xml(Camera::Body(a)));
    std::string logs = c.daemon_->Output() + ipctest::ReadFile(c.root_("/opt/log/dbglog.txt"));
    // The network name has to be in the log. That shows the request was logged at all, and gives
    // the missing password below its meaning.
    EXPECT_NE(logs.find("ssid :HomeNet"), std::string::npos);
    EXPECT_EQ(logs.find("pass-word1"), std::string::npos);
}

// Answered first, then ipcamd goes down for the reboot.
void ExpectStopsForReboot(Camera &c) {
    // The exit is awaited before the calls are counted, because the answer to the client arrives
    // while ipcamd is still shutting down. There must be exactly one reboot call.
    EXPECT_NE(c.daemon_->WaitExit(20s), -1);
    EXPECT_EQ(c.RebootCalls(), 1);
}

// The camera is started twice: the first run creates the configuration, which is then edited for
// two sensors, and the second run works with it. The requests that must change nothing come first,
// as the last one ends the daemon.
TEST(IsapiOpsReboots, DevConfigChoiceWithTwoSensors) {
    Camera c(std::map<std::string, std::string>{{"IPCAM_BUS_DEVICES", "i2c 2 IMX307;i2c 3 IMX307"}});
    ASSERT_TRUE(c.Start());  // writes the files; the capability fixture follows
    c.Stop();
    std::string cap = c.root_("/opt/config/capability.json");
    // jq cannot edit in place, and redirecting onto its own input would empty the file before it
    // is read. The result goes to a second file, which replaces the first only if jq succeeded.
    ipctest::Shell("jq '.Capability.SnsEnable = 3 | .Capability.StreamEnable = 15 | .Capability.CvaEnable = 0' " +
                   cap + " > " + cap + ".new && mv " + cap + ".new " + cap);
    // Removes the calls recorded by the first run, so the log holds only those of the second.
    ipctest::Shell("rm -f " + c.root_("/var/board/calls.log"));
    ASSERT_TRUE(c.Start()) << c.daemon_->Output();
    // Confirms that the second start kept the edited value; the rest of the test relies on it.
    ASSERT_EQ(c.Jq("capability.json", ".Capability.SnsEnable"), "3");

    std::string before = c.ReadConfig("capability.json");
    std::string a = c.Curl(kAdmin, "PUT", "Algorithm/DevConfigChoice", "<DevConfig><CvaLpdr>1</CvaLpdr></DevConfig>");
    // With both sensors and their streams on, this choice is refused and the file must remain
    // untouched.
    EXPECT_EQ(Camera::Status(a), "500");
    EXPECT_EQ(c.ReadConfig("capability.json"), before);
    EXPECT_EQ(c.XPath(c.Curl(kAdmin, "POST", "Algorithm/DevConfigChoice"), "/DevConfig/Sensor1SubStreamConfig"),
              "1");

    // Two sensors: no WDR on offer.
    EXPECT_EQ(c.XPath(c.Curl(kAdmin, "POST", "Preview/ImageConfig"), "//wdr/wdrenable"), "255");
    // The WDR request is answered with 200 although WDR is not on offer, so only the stored value
    // shows that it had no effect.
    std::string wdr = c.Jq("video.json", ".Image[0].WDR");
    a = c.Curl(kAdmin, "PUT", "Preview/ImageConfig", "<ImageChannel><wdr><wdrmode>1</wdrmode></wdr></ImageChannel>");
    EXPECT_EQ(Camera::Status(a), "200");
    EXPECT_EQ(c.Jq("video.json", ".Image[0].WDR"), wdr);

    a = c.Curl(kAdmin, "PUT", "Algorithm/DevConfigChoice", "<DevConfig><Sensor1Config>0</Sensor1Config></DevConfig>");
    EXPECT_EQ(Camera::Status(a), "200");
    // The answer names DevConfig, although the request went to DevConfigChoice.
    EXPECT_EQ(c.XPath(a, "/ResponseStatus/RequestURL"), "/ISAPI/Algorithm/DevConfig");
    ExpectStopsForReboot(c);
    // Switching Sensor1 off clears its bits: SnsEnable goes from 3 to 1 and StreamEnable from 15
    // to 3. The file is read after the exit, when ipcamd can no longer change it.
    EXPECT_EQ(c.Jq("capability.json", "[.Capability.SnsEnable, .Capability.StreamEnable, .Capability.NNSize, "
                                      ".Capability.VoutEnable] | join(\",\")"),
              "1,3,4,0");
}

// The requests that leave the daemon running come first; the size change is last because it ends
// in a reboot.
TEST(IsapiOpsReboots, AnalyticsSizeAndLayer) {
    Camera c;
    ASSERT_TRUE(c.Start());
    std::string a = c.Curl(kAdmin, "POST", "Algorithm/NNsizeOption");
    EXPECT_TRUE(c.Xml(Camera::Body(a))) << a;
    // One size per NNSize code of the live limits (4 and 5).
    EXPECT_EQ(c.XPath(a, "/nnsizeoption/ResolutionsCount"), "2");
    EXPECT_EQ(c.XPath(a, "/nnsizeoption/ResolutionsAvailable_1/Width"), "1280");
    EXPECT_EQ(c.XPath(a, "/nnsizeoption/ResolutionsAvailable_2/Height"), "1080");

    // The layer has two states here: the first change must move it away from the saved value and
    // the second must bring it back.
    std::string layer = c.Jq("video.json", ".PicinPic.Layer");
    c.Curl(kAdmin, "POST", "Algorithm/picinpicchange");
    EXPECT_NE(c.Jq("video.json", ".PicinPic.Layer"), layer);
    a = c.Curl(kAdmin, "POST", "Algorithm/picinpicchange");
    EXPECT_EQ(c.XPath(a, "/ResponseStatus/RequestURL"), "/ISAPI/System/MPPconfig");
    EXPECT_EQ(c.Jq("video.json", ".PicinPic.Layer"), layer);

    // A width of 1000 is none of the sizes on offer. The request is still accepted, and NNSize
    // ends up as code 4, the lower of the two live codes.
    a = c.Curl(kAdmin, "PUT", "Algorithm/NNsizeParam", "<NNParam><nnresolutionwidth>1000</nnresolutionwidth></NNParam>");
    EXPECT_EQ(Camera::Status(a), "200");
    EXPECT_EQ(c.XPath(a, "/ResponseStatus/RequestURL"), "/ISAPI/Algorithm/NNsizeParam");
    ExpectStopsForReboot(c);
    EXPECT_EQ(c.Jq("capability.json", ".Capability.NNSize"), "4");
}

// A reset answers first, then stops the daemon with one reboot call. The directory is looked at
// only after the exit, so a configuration written back during the shutdown would be noticed.
TEST(IsapiOpsReboots, FactoryReset) {
    Camera c;
    ASSERT_TRUE(c.Start());
    std::string a = c.Curl(kAdmin, "PUT", "System/reset");
    EXPECT_EQ(Camera::Status(a), "200");
    EXPECT_EQ(c.XPath(a, "/ResponseStatus/RequestURL"), "/ISAPI/System/reset");
    ExpectStopsForReboot(c);
    EXPECT_FALSE(ipctest::FileExists(c.root_("/opt/config")));
}

}  // namespace
