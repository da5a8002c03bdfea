// Wi-Fi set-up of ipcamd in the test's own namespaces (veth eth0, wlan0 and
// wlan1, real interface calls): a QR code shown to the camera through the
// media stand-in's video-file source, "wifi.conf" on the card, the reset key;
// the prompts told apart by their tones in the audio stand-in's output. And
// the Ethernet record of this process's store on the real eth0.
#include "ipc_cfg.h"
#include "ipc_cfg_param.h"
#include "ipc_network.h"
#include "net_if.h"
#include "net_wifi.h"

#include "net_test_util.h"
#include "network_test_util.h"
#include "test_support.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using ipctest::ReadFile;
using ipctest::WriteFile;
using nettest::CountCalls;
using nettest::Sh;
using nettest::WaitFor;

namespace {

const char kPayload[] = R"({"ssid":"corvane-lab","psk":"secret123","wifiip":"192.168.5.21"})";

bool Contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

class IpcamdWifiSetup : public ::testing::Test {
protected:
    void SetUp() override {
        const char *ns = getenv("IPCAM_NETNS");
        if (ns == nullptr || strcmp(ns, "1") != 0)
            GTEST_SKIP() << "needs the test's own namespaces (nsrun.sh)";
        for (const char *ifname : {"eth0", "wlan0", "wlan1"})
            Sh(std::string("ip -4 addr flush dev ") + ifname + "; ip link set " + ifname + " down");
        nwtest::InstallPrompts(root_);
        ipctest::MakeDirs(root_("/tmp"));
    }
    void TearDown() override {
        if (daemon_.pid() > 0) {
            daemon_.Signal(SIGTERM);
            EXPECT_NE(daemon_.WaitExit(30s), -1) << "ipcamd did not stop";
        }
        Sh("ip link set eth0-peer up");
    }
    // Cable: eth0 has a link only while its peer end is up.
    void Cable(bool plugged) { Sh(std::string("ip link set eth0-peer ") + (plugged ? "up" : "down")); }
    void Start(const std::string &videoFile) {
        std::map<std::string, std::string> env = {{"IPCAM_ROOT", root_.path()},
                                                  {"IPCAM_VXI_CALLS", root_("/vxi_calls.log")}};
        if (!videoFile.empty())
            env["IPCAM_VXI_VIDEO_FILE"] = videoFile;
        ASSERT_TRUE(daemon_.Start({ipctest::IpcamdPath()}, env));
        ASSERT_TRUE(daemon_.WaitForOutput("Network module init success", 30s)) << daemon_.Output();
    }
    std::string Trace() {
        std::string trace;
        nwtest::PromptsHeard(ReadFile(root_("/tmp/vxi_ao0.pcm")), 16000, &trace);
        return trace;
    }
    std::vector<std::string> Heard() { return nwtest::PromptsHeard(ReadFile(root_("/tmp/vxi_ao0.pcm"))); }
    bool HeardEnds(const std::vector<std::string> &tail) {
        auto heard = Heard();
        return heard.size() >= tail.size() && std::equal(tail.begin(), tail.end(), heard.end() - tail.size());
    }
    std::string StoredSsid() {
        return ipctest::Shell("jq -r .Wifi.Ssid " + root_("/opt/config/network.json") + " 2>/dev/null");
    }
    int Snapshots() {
        int n = 0;
        for (const auto &line : ipctest::SplitLines(ReadFile(root_("/vxi_calls.log"))))
            n += line.rfind("VXI_VENC_SendFrame", 0) == 0;
        return n;
    }
    ipctest::TempRoot root_{"/dev/shm"};
    ipctest::Daemon daemon_;
};

TEST_F(IpcamdWifiSetup, QrCodeConfiguresTheStationAndTheResetKeyReArmsIt) {
    Cable(false);
    ASSERT_TRUE(nwtest::MakeQrJpeg(root_("/qr.jpg"), {kPayload}));
    ASSERT_TRUE(nwtest::MakeStillVideo(root_("/qr.jpg"), root_("/qr.mp4")));
    Start(root_("/qr.mp4"));

    ASSERT_TRUE(WaitFor([&] { return !Heard().empty(); }, 30s)) << daemon_.Output();
    EXPECT_EQ(Heard().front(), "make_qr_to_camera");
    auto asked = std::chrono::steady_clock::now();
    // About 10 s on an idle machine; the bound is only against a hang.
    ASSERT_TRUE(WaitFor([&] { return StoredSsid() == "corvane-lab\n"; }, 60s)) << daemon_.Output();
    auto stored =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    std::printf("stored %lld ms after the QR prompt\n", static_cast<long long>(stored.count()));
    EXPECT_TRUE(Contains(ReadFile(root_(NET_WIFI_STA_CONF)), "ssid=\"corvane-lab\""));
    std::string addr;
    EXPECT_TRUE(WaitFor(
        [&] {
            addr = Sh("ip -4 addr show wlan0");
            return Contains(addr, "inet 192.168.5.21/");
        },
        60s))
        << addr;
    EXPECT_TRUE(WaitFor([&] { return Heard().size() >= 3; }, 60s));
    auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - asked);
    std::printf("configured and connected %lld s after the QR prompt\n",
                static_cast<long long>(took.count()));
    EXPECT_EQ(Heard(), (std::vector<std::string>{"make_qr_to_camera", "qr_success", "wifi_conn_ok"}))
        << Trace();
    EXPECT_FALSE(Contains(daemon_.Output(), "secret123")) << "the passphrase is never logged";
    EXPECT_GT(Snapshots(), 0) << "the call record shows the snapshots";
    EXPECT_FALSE(ipctest::FileExists(root_(IPC_NETWORK_QR_SNAP_FILE))) << "removed after its attempt";

    // A 1 s press of the reset key.
    int hostapd = CountCalls(root_, "hostapd"), dnsmasq = CountCalls(root_, "dnsmasq");
    std::string key = root_("/sys/class/gpio/gpio504/value");
    WriteFile(key, "1\n");
    std::this_thread::sleep_for(1s);
    WriteFile(key, "0\n");
    // The same code is still in view, so the camera configures itself again
    // after its prompt: the cleared record shows in between.
    EXPECT_TRUE(WaitFor([&] { return StoredSsid() == "\n"; }, 30s));
    EXPECT_TRUE(WaitFor(
        [&] { return CountCalls(root_, "hostapd") > hostapd && CountCalls(root_, "dnsmasq") > dnsmasq; },
        30s));
    ASSERT_TRUE(WaitFor([&] { return Heard().size() >= 4; }, 30s)) << Trace();
    EXPECT_EQ(Heard()[3], "make_qr_to_camera");
}

TEST_F(IpcamdWifiSetup, WithAnEthernetLinkAtStartNoPromptPlaysAndNoSnapshotIsTaken) {
    Cable(true);
    ASSERT_TRUE(nwtest::MakeQrJpeg(root_("/qr.jpg"), {kPayload}));
    ASSERT_TRUE(nwtest::MakeStillVideo(root_("/qr.jpg"), root_("/qr.mp4")));
    Start(root_("/qr.mp4"));
    // Past the QR thread's start pause and several of its loops.
    std::this_thread::sleep_for(8s);
    EXPECT_TRUE(Heard().empty());
    EXPECT_EQ(Snapshots(), 0);
    EXPECT_EQ(StoredSsid(), "\n");
    EXPECT_TRUE(ipctest::FileExists(root_("/vxi_calls.log"))) << "the media stand-in records its calls";
}

TEST_F(IpcamdWifiSetup, WifiConfPutOnTheCardAfterStartGivesTheStaticAddress) {
    Cable(false);
    Start("");
    ASSERT_TRUE(WaitFor([&] { return HeardEnds({"make_qr_to_camera"}); }, 30s)) << daemon_.Output();
    // The access point is up: the layer is idle again.
    ASSERT_TRUE(WaitFor([&] { return CountCalls(root_, "dnsmasq") > 0; }, 30s));
    std::this_thread::sleep_for(3s);
    // A FAT32 card with the file on it, inserted through the simulated card.
    std::string img = root_("/card.img");
    int status = -1;
    ipctest::Shell("truncate -s 8G " + img + " && /usr/sbin/mkfs.fat -F 32 " + img + " >/dev/null", &status);
    ASSERT_EQ(status, 0);
    ipctest::MakeDirs(img + ".files");
    WriteFile(img + ".files/wifi.conf", "ssid=corvane-lab\npsk=secret123\nwifiip=192.168.5.21\n");
    std::string out = ipctest::Shell("IPCAM_ROOT=" + root_.path() + " " + ipctest::BinaryDir() +
                                         "/platform/board/sdcard-sim insert " + img + " 2>&1",
                                     &status);
    ASSERT_EQ(status, 0) << out;
    auto inserted = std::chrono::steady_clock::now();
    auto since = [&] {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inserted)
                .count());
    };
    ASSERT_TRUE(daemon_.WaitForOutput("read wifi config from sd card", 30s)) << daemon_.Output();
    long long read = since();
    ASSERT_TRUE(WaitFor([&] { return StoredSsid() == "corvane-lab\n"; }, 30s)) << daemon_.Output();
    // The store follows the layer's start of the station (its wait for wlan0 to come up).
    std::printf("read %lld ms and stored %lld ms after the card was ready\n", read, since());
    std::string addr;
    EXPECT_TRUE(WaitFor(
        [&] {
            addr = Sh("ip -4 addr show wlan0");
            return Contains(addr, "inet 192.168.5.21/");
        },
        60s))
        << addr;
    EXPECT_TRUE(WaitFor([&] { return HeardEnds({"read_tf_wifi", "wifi_conn_ok"}); }, 60s));
}

// The store of this process on the real eth0.
TEST(NetworkEthernetNs, AStaticEthernetRecordShowsInIpAddrAndRoute) {
    const char *ns = getenv("IPCAM_NETNS");
    if (ns == nullptr || strcmp(ns, "1") != 0)
        GTEST_SKIP() << "needs the test's own namespaces (nsrun.sh)";
    ipctest::TempRoot root("/dev/shm");
    ipctest::MakeDirs(root("/etc"));
    ipctest::MakeDirs(root("/tmp"));
    NET_SetWaitDivisor(20);
    ASSERT_EQ(IPC_CFG_Init(), 0);
    ASSERT_EQ(IPC_NETWORK_Init(), 0);
    IPC_CFG_ETH_S eth;
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, 1, &eth), 0);
    eth.s32Dhcp = 0;
    strcpy(eth.szIpAddr, "192.168.60.20");
    strcpy(eth.szSubMask, "255.255.255.0");
    strcpy(eth.szGateway, "192.168.60.1");
    strcpy(eth.szDns1, "192.168.60.1");
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_NETWORK, 1, &eth), 0);
    EXPECT_TRUE(Contains(Sh("ip -4 addr show eth0"), "inet 192.168.60.20/24"));
    std::string routes;
    EXPECT_TRUE(WaitFor([&] {
        routes = Sh("ip route");
        return Contains(routes, "default via 192.168.60.1 dev eth0");
    })) << routes;
    EXPECT_EQ(ipctest::Shell("jq -r .Eth.IpAddr " + root("/opt/config/network.json")), "192.168.60.20\n");
    IPC_NETWORK_Deinit();
    IPC_CFG_UnInit();
    NET_SetWaitDivisor(1);
}

}  // namespace
