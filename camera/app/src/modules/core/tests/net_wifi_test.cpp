// Wi-Fi station and access point against the board's stand-ins.
#include "net_if.h"
#include "net_wifi.h"

#include "net_test_util.h"
#include "test_support.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sstream>

using ipctest::ReadFile;
using ipctest::SplitLines;
using ipctest::TempRoot;
using ipctest::WriteFile;
using nettest::CountCalls;
using nettest::WaitFor;
using nettest::WaitForCall;

namespace {

const char *const kHeader = "ctrl_interface=/var/run/wpa_supplicant\nap_scan=1\nupdate_config=1\n\n";

// The SSIDs of the networks of a supplicant file, as the supplicant reads them
// (quoted text, or hex).
std::vector<std::string> NetworkSsids(const std::string &conf) {
    // A broken structure comes back as one bracketed message instead of names, so the comparison
    // in the test fails and prints the reason.
    std::vector<std::string> ssids;
    bool inNetwork = false;
    for (std::string line : SplitLines(conf)) {
        // On a blank line find_first_not_of returns npos, and erase then empties the whole line.
        line.erase(0, line.find_first_not_of(" \t"));
        if (line == "network={") {
            if (inNetwork)
                return {"<nested network>"};
            inNetwork = true;
            // The empty entry counts the network even if no ssid line follows, so a nameless one
            // still shows up in the result.
            ssids.emplace_back();
        } else if (line == "}") {
            inNetwork = false;
        } else if (line.rfind("ssid=", 0) == 0) {
            if (!inNetwork)
                return {"<ssid outside a network>"};
            std::string v = line.substr(5);
            if (v.size() >= 2 && v.front() == '"') {
                // The value runs to the last quote, so quotes inside it stay: for "x"y" the last
                // one is at index 4, and three characters from index 1 give x"y.
                ssids.back() = v.substr(1, v.rfind('"') - 1);
            } else {
                std::string bytes;
                // Each pair of digits is one byte, so c3a9 becomes the two bytes of an accented e
                // in UTF-8.
                for (size_t i = 0; i + 1 < v.size(); i += 2)
                    bytes += static_cast<char>(std::stoi(v.substr(i, 2), nullptr, 16));
                ssids.back() = bytes;
            }
        } else if (!line.empty() && line.find('=') == std::string::npos) {
            // Besides blank lines, the two block delimiters and key=value lines nothing is
            // expected, so the tail of a name broken across lines ends up here.
            return {"<stray line: " + line + ">"};
        }
    }
    return ssids;
}

TEST(NetWifiStaFile, LinesForEachKindOfNetwork) {
    TempRoot root;
    ipctest::MakeDirs(root("/tmp"));
    // An empty passphrase gives an open network with key_mgmt=NONE. An empty SSID gives no network
    // at all, only the header, and is still a success.
    struct {
        const char *ssid;
        const char *psk;
        const char *expected;
    } cases[] = {
        {"HomeNet", "password1",
         "network={\n        ssid=\"HomeNet\"\n        psk=\"password1\"\n        key_mgmt=WPA-PSK\n"
         "        proto=WPA RSN\n        pairwise=TKIP CCMP\n        }\n"},
        {"cafe open", "", "network={\n        ssid=\"cafe open\"\n        key_mgmt=NONE\n        }\n"},
        {"", "password1", ""},
        // The supplicant takes a quoted passphrase up to the line's last quote.
        {"x", "pa\"ss wo#rd",
         "network={\n        ssid=\"x\"\n        psk=\"pa\"ss wo#rd\"\n        key_mgmt=WPA-PSK\n"
         "        proto=WPA RSN\n        pairwise=TKIP CCMP\n        }\n"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(NET_WIFI_WriteStaConf(NET_WIFI_STA_CONF, c.ssid, c.psk), 0) << c.ssid;
        // Comparing the whole file also shows that each write replaces the previous case instead
        // of adding to it.
        EXPECT_EQ(ReadFile(root(NET_WIFI_STA_CONF)), std::string(kHeader) + c.expected) << c.ssid;
    }
}

TEST(NetWifiStaFile, PassphrasesWpaCannotUseAreRefused) {
    TempRoot root;
    ipctest::MakeDirs(root("/tmp"));
    ASSERT_EQ(NET_WIFI_WriteStaConf(NET_WIFI_STA_CONF, "HomeNet", "password1"), 0);
    const std::string before = ReadFile(root(NET_WIFI_STA_CONF));
    // The first two are shorter than the eight characters WPA requires. The others are long enough
    // and are refused for what they contain: a newline, a tab, and bytes outside ASCII.
    for (const char *psk : {"1", "1234567", "password\n}", "pass\tword", "caf\xc3\xa9-latte"}) {
        EXPECT_EQ(NET_WIFI_WriteStaConf(NET_WIFI_STA_CONF, "HomeNet", psk), -1) << psk;
    }
    // The passphrase has to be checked before the file is touched, since a refusal must leave the
    // last good configuration in place.
    EXPECT_EQ(ReadFile(root(NET_WIFI_STA_CONF)), before);
    // Eight characters is the shortest length accepted, one more than the longest short one
    // refused above.
    EXPECT_EQ(NET_WIFI_WriteStaConf(NET_WIFI_STA_CONF, "HomeNet", "12345678"), 0);
}

TEST(NetWifiStaFile, AnyNameGivesExactlyOneNetworkWithThatName) {
    TempRoot root;
    ipctest::MakeDirs(root("/tmp"));
    // The second name spells out the end of its own block and a whole further network. The third
    // holds a literal backslash sequence that must come back as typed and not as the letter A.
    const char *names[] = {
        "quote\" back\\slash\nnew line",
        "x\"\n}\nnetwork={\nssid=\"evil\"\nkey_mgmt=NONE",
        "\\x41\\\"",
        "tab\there",
        "caf\xc3\xa9",
        "#hash \"quoted\"",
    };
    for (const char *name : names) {
        ASSERT_EQ(NET_WIFI_WriteStaConf(NET_WIFI_STA_CONF, name, "password1"), 0);
        std::string conf = ReadFile(root(NET_WIFI_STA_CONF));
        EXPECT_EQ(NetworkSsids(conf), std::vector<std::string>{name}) << conf;
        // A passphrase is given each time, so this text could only come from a name that reached
        // the file as lines of its own.
        EXPECT_EQ(conf.find("key_mgmt=NONE"), std::string::npos) << conf;
    }
    // Plain names stay readable.
    ASSERT_EQ(NET_WIFI_WriteStaConf(NET_WIFI_STA_CONF, "office 5G", "password1"), 0);
    EXPECT_NE(ReadFile(root(NET_WIFI_STA_CONF)).find("ssid=\"office 5G\"\n"), std::string::npos);
}

TEST(NetWifiApName, FromWlan1sMacAddress) {
    TempRoot root;
    unsetenv("IPCAM_NETNS");
    // The address is in capitals here and in lower case in the expected name, so the result does
    // not depend on how the board writes it.
    WriteFile(root("/var/board/net/wlan1.hwaddr"), "A4:2B:B0:0C:0D:EF\n");
    char name[64];
    NET_WIFI_GetApName(name, sizeof name);
    EXPECT_STREQ(name, "corvane-ipc-a42bb00c0def");
    // With wlan1 gone from the list there is no address to build on, and the name falls back to a
    // fixed ending.
    WriteFile(root("/var/board/net/interfaces"), "eth0 wlan0 lo\n");
    NET_WIFI_GetApName(name, sizeof name);
    EXPECT_STREQ(name, "corvane-ipc-test");
}

class NetWifi : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("IPCAM_NETNS");
        NET_SetWaitDivisor(20);
        ipctest::MakeDirs(root("/tmp"));
        WriteFile(root("/var/board/net/wlan1.hwaddr"), "a4:2b:b0:0c:0d:ef\n");
    }
    void TearDown() override {
        // This runs before the root member is destroyed, so the layer stops while its files are
        // still there.
        NET_WIFI_Deinit();
        NET_SetWaitDivisor(1);
    }
    std::string Conf(const char *boardPath) const { return root.path() + boardPath; }
    // Searches the text of all process entries for prog, so arguments can be part of it, as in
    // "udhcpc -i wlan0". With no entries the output is empty and the answer is false.
    bool Running(const std::string &prog) const {
        return nettest::Sh("cat " + root("/var/board/procs") + "/[0-9]* 2>/dev/null").find(prog) !=
               std::string::npos;
    }
    TempRoot root;
};

TEST_F(NetWifi, StationCommandLinesThenDhcpOnceConnected) {
    // Has to be in place before Init, whose start-up looks for this script and kills it by name.
    nettest::InstallInitScript(root, "S42wifi");
    ASSERT_EQ(NET_WIFI_Init("HomeNet", "password1"), 0);
    const std::string sta = "wpa_supplicant -iwlan0 -c " + Conf(NET_WIFI_STA_CONF);
    ASSERT_TRUE(WaitForCall(root, sta));
    // The supplicant's network is in range (the scan fixture): it connects.
    ASSERT_TRUE(WaitForCall(root, "udhcpc -i wlan0"));
    EXPECT_TRUE(WaitFor([] { return NET_WIFI_GetConnect() == NET_WIFI_CONNECTED; }));
    auto calls = root.BoardCalls();
    // Start-up clears what an earlier run left: access point, station, the init script's supplicant.
    std::vector<std::string> first(calls.begin(), calls.begin() + 8);
    // The order is compared exactly, so a call added to or moved within the start-up sequence has
    // to be changed here too. The wait for udhcpc above means these earlier calls are already
    // recorded.
    EXPECT_EQ(first, (std::vector<std::string>{"lsmod", "ifconfig wlan0", "ifconfig", "killall dnsmasq",
                                               "killall hostapd", "ifconfig wlan1 down",
                                               "killall wpa_supplicant", "ps"}));
    EXPECT_EQ(CountCalls(root, "killall -9 S42wifi"), 1);
    // CountCalls matches from the start of a line, so the "killall hostapd" of the start-up does
    // not count as a start.
    EXPECT_EQ(CountCalls(root, "hostapd"), 0);
    EXPECT_EQ(NetworkSsids(ReadFile(root(NET_WIFI_STA_CONF))), std::vector<std::string>{"HomeNet"});
    EXPECT_TRUE(Running("udhcpc -i wlan0"));
}

TEST_F(NetWifi, DhcpcdAndThe8188fuDriver) {
    // An empty file is enough: its presence makes the layer run dhcpcd in place of udhcpc.
    WriteFile(root("/sbin/dhcpcd"), "");
    // The module name in this answer is what adds "-D wext" to the supplicant's command line.
    WriteFile(root("/var/board/answers/lsmod"),
              "Module                  Size  Used by\n8188fu               1060864  0\n");
    ASSERT_EQ(NET_WIFI_Init("HomeNet", "password1"), 0);
    ASSERT_TRUE(WaitForCall(root, "wpa_supplicant -D wext -iwlan0 -c " + Conf(NET_WIFI_STA_CONF)));
    ASSERT_TRUE(WaitForCall(root, "dhcpcd wlan0"));
    // With that driver the earlier daemons are left alone.
    EXPECT_EQ(CountCalls(root, "killall wpa_supplicant"), 0);
}

TEST_F(NetWifi, AccessPointCommandLinesAndFile) {
    ASSERT_EQ(NET_WIFI_Init("", ""), 0);
    ASSERT_TRUE(WaitForCall(root, "hostapd -B " + Conf(NET_WIFI_AP_CONF)));
    // Records are shell-quoted: "\\," is a comma.
    ASSERT_TRUE(WaitForCall(root,
                            "dnsmasq -iwlan1 --dhcp-option=3\\,192.168.2.1 "
                            "--dhcp-range=192.168.2.50\\,192.168.2.200\\,12h -p100"));
    ASSERT_TRUE(WaitForCall(root, "ifconfig wlan1 192.168.2.1"));
    EXPECT_EQ(
        ReadFile(root(NET_WIFI_AP_CONF)),
        "interface=wlan1\ndriver=nl80211\nctrl_interface=/var/run/hostapd\nssid=corvane-ipc-a42bb00c0def\n"
        "channel=6\nieee80211n=1\nhw_mode=g\nignore_broadcast_ssid=0\nwpa=2\nwpa_passphrase=90671953\n"
        "wpa_key_mgmt=WPA-PSK\nrsn_pairwise=CCMP\n");
    char addr[NET_IP_TEXT_LEN] = "";
    // Polled, as the recorded command can show up before the address can be read back.
    EXPECT_TRUE(WaitFor([&] { return get_ip_addr("wlan1", addr) == 0; }));
    EXPECT_STREQ(addr, "192.168.2.1");
    EXPECT_EQ(CountCalls(root, "wpa_supplicant"), 0);
    EXPECT_EQ(NET_WIFI_GetConnect(), NET_WIFI_DISCONNECTED);

    // The passphrase is a setting; only one WPA can use is taken.
    for (const char *bad : {"", "1234567", "newline\npassword", static_cast<const char *>(nullptr)})
        EXPECT_EQ(NET_WIFI_SetApPsk(bad), -1);
    // Spaces are allowed. The new passphrase is looked for only after the access point has been
    // stopped and started again, which writes the file anew.
    ASSERT_EQ(NET_WIFI_SetApPsk("camera setup 2"), 0);
    NET_WIFI_StopAP();
    NET_WIFI_StartAP();
    // Read without waiting, so StartAP must have written the file by the time it returns.
    EXPECT_NE(ReadFile(root(NET_WIFI_AP_CONF)).find("\nwpa_passphrase=camera setup 2\n"), std::string::npos);
    // The passphrase is kept outside the fixture, and AccessPointCommandLinesAndFile expects the
    // default in its file.
    NET_WIFI_SetApPsk(NET_WIFI_AP_PSK_DEFAULT);
}

TEST_F(NetWifi, NewCredentials) {
    EXPECT_EQ(NET_WIFI_SetSsid("HomeNet", "password1", nullptr), -1);  // before init
    EXPECT_EQ(NET_WIFI_GetConnect(), 0);
    ASSERT_EQ(NET_WIFI_Init("HomeNet", "password1"), 0);
    ASSERT_TRUE(WaitForCall(root, "udhcpc -i wlan0"));
    EXPECT_EQ(NET_WIFI_SetSsid(nullptr, nullptr, nullptr), -1);

    // The stored name without a passphrase: nothing restarts.
    const int starts = CountCalls(root, "wpa_supplicant");
    // A null passphrase keeps the stored one, and repeating the stored pair in full is no change
    // either. Both succeed without dropping a working connection.
    EXPECT_EQ(NET_WIFI_SetSsid("HomeNet", nullptr, nullptr), 0);
    EXPECT_EQ(NET_WIFI_SetSsid("HomeNet", "password1", nullptr), 0);
    EXPECT_EQ(CountCalls(root, "wpa_supplicant"), starts);

    // A passphrase WPA cannot use changes nothing.
    const std::string conf = ReadFile(root(NET_WIFI_STA_CONF));
    // Seven characters are too few. The call must fail before it stores the name, rewrites the
    // file or stops the running station.
    EXPECT_EQ(NET_WIFI_SetSsid("Other", "1234567", nullptr), -1);
    EXPECT_EQ(ReadFile(root(NET_WIFI_STA_CONF)), conf);
    EXPECT_EQ(CountCalls(root, "wpa_supplicant"), starts);

    // Another network: the station restarts with it.
    EXPECT_EQ(NET_WIFI_SetSsid("corvane-lab", "labpass99", nullptr), 0);
    // The earlier starts are still in the record, so only a count above the old one proves a
    // restart.
    EXPECT_TRUE(WaitForCall(root, "wpa_supplicant", starts + 1));
    // The stand-in records its call before it counts as running.
    EXPECT_TRUE(nettest::WaitFor([&] { return Running("wpa_supplicant"); }));
    EXPECT_EQ(NetworkSsids(ReadFile(root(NET_WIFI_STA_CONF))), std::vector<std::string>{"corvane-lab"});
    EXPECT_NE(ReadFile(root(NET_WIFI_STA_CONF)).find("psk=\"labpass99\""), std::string::npos);

    // An empty name: back to the access point.
    const int kills = CountCalls(root, "killall wpa_supplicant");
    EXPECT_EQ(NET_WIFI_SetSsid("", nullptr, nullptr), 0);
    // Checked without waiting: the supplicant has to be killed before SetSsid returns, whereas the
    // access point's programs may follow later.
    EXPECT_EQ(CountCalls(root, "killall wpa_supplicant"), kills + 1);
    ASSERT_TRUE(WaitForCall(root, "hostapd -B " + Conf(NET_WIFI_AP_CONF)));
    ASSERT_TRUE(WaitForCall(root, "dnsmasq -iwlan1"));
    EXPECT_GE(CountCalls(root, "ifconfig wlan1 192.168.2.1"), 1);
    EXPECT_FALSE(Running("wpa_supplicant"));
    EXPECT_EQ(NET_WIFI_GetConnect(), NET_WIFI_DISCONNECTED);
}

TEST_F(NetWifi, StaticAddressInsteadOfDhcp) {
    // A supplicant that stays in SCANNING holds the station short of connecting, which gives the
    // test time to look at the access point in between.
    WriteFile(root("/var/board/wifi/status"), "wpa_state=SCANNING\n");
    ASSERT_EQ(NET_WIFI_Init("", ""), 0);
    ASSERT_TRUE(WaitForCall(root, "hostapd -B"));
    // The third argument is the fixed address that takes the place of a DHCP request.
    ASSERT_EQ(NET_WIFI_SetSsid("HomeNet", "password1", "192.168.1.77"), 0);
    ASSERT_TRUE(WaitForCall(root, "wpa_supplicant -iwlan0"));
    // The access point stays until the station connects.
    EXPECT_TRUE(Running("hostapd"));
    // COMPLETED is the supplicant's state for a finished connection, and writing it here sets off
    // the address setup and the end of the access point.
    WriteFile(root("/var/board/wifi/status"), "bssid=b0:be:76:12:9c:4e\nssid=HomeNet\nwpa_state=COMPLETED\n");
    // The caller gives no mask, so the layer supplies 255.255.255.0. It sets the address before
    // the mask, which is why waiting for the mask is enough for the count on the next line.
    ASSERT_TRUE(WaitForCall(root, "ioctl SIOCSIFNETMASK wlan0 255.255.255.0"));
    EXPECT_EQ(CountCalls(root, "ioctl SIOCSIFADDR wlan0 192.168.1.77"), 1);
    EXPECT_EQ(CountCalls(root, "udhcpc"), 0);
    EXPECT_TRUE(WaitFor([&] { return !Running("hostapd") && !Running("dnsmasq"); }));
    EXPECT_TRUE(WaitFor([] { return NET_WIFI_GetConnect() == NET_WIFI_CONNECTED; }));
}

TEST_F(NetWifi, ScanListsTheAccessPointsInRange) {
    ASSERT_EQ(NET_WIFI_Init("", ""), 0);
    NET_WIFI_SCAN_S scan;
    // Filling with 0xff makes sure that the count and the string terminators come from the scan
    // and not from memory that happened to be zero.
    memset(&scan, 0xff, sizeof scan);
    // The station starts for the scan; a supplicant that has only just started
    // may not answer the first one on a busy machine, as a real one may not.
    ASSERT_TRUE(WaitFor([&] { return NET_WIFI_Scan(&scan) == 0 && scan.u32Count > 0; }));
    // At least one, because the loop above may have scanned several times.
    EXPECT_GE(CountCalls(root, "wpa_cli -i wlan0 scan"), 1);
    // The fixture: four named networks and a hidden one.
    ASSERT_EQ(scan.u32Count, 4u);
    EXPECT_STREQ(scan.astAp[0].szBssid, "a4:2b:b0:5e:71:10");
    EXPECT_EQ(scan.astAp[0].s32Frequency, 2437);
    EXPECT_EQ(scan.astAp[0].s32Signal, -41);
    EXPECT_STREQ(scan.astAp[0].szFlags, "[WPA2-PSK-CCMP][WPS][ESS]");
    EXPECT_STREQ(scan.astAp[0].szSsid, "corvane-lab");
    EXPECT_STREQ(scan.astAp[2].szSsid, "office");  // a name ends at its first space
    EXPECT_STREQ(scan.astAp[3].szSsid, "guest");
    EXPECT_EQ(scan.astAp[3].s32Signal, -80);

    // Only hidden networks: seven tries, none listed.
    WriteFile(root("/var/board/wifi/scan_results"),
              "bssid / frequency / signal level / flags / ssid\n"
              "d8:07:b6:44:10:7f\t2437\t-85\t[WPA2-PSK-CCMP][ESS]\t\\x00\n");
    // The full word matters: the prefix "wpa_cli -i wlan0 scan" would match the scan requests as
    // well as the reads of their results.
    const int before = CountCalls(root, "wpa_cli -i wlan0 scan_results");
    // Finding nothing to list is a success with a count of 0, so callers have to check the count
    // as well as the return value.
    ASSERT_EQ(NET_WIFI_Scan(&scan), 0);
    EXPECT_EQ(scan.u32Count, 0u);
    EXPECT_EQ(CountCalls(root, "wpa_cli -i wlan0 scan_results") - before, 7);

    // More than twenty in range: twenty kept.
    std::string many = "bssid / frequency / signal level / flags / ssid\n";
    // Starting at 10 keeps the last octet at two characters, from 10 to 34.
    for (int i = 0; i < 25; ++i)
        many +=
            "00:00:00:00:00:" + std::to_string(10 + i) + "\t2412\t-50\t[ESS]\tnet" + std::to_string(i) + "\n";
    WriteFile(root("/var/board/wifi/scan_results"), many);
    ASSERT_EQ(NET_WIFI_Scan(&scan), 0);
    EXPECT_EQ(scan.u32Count, 20u);
    // The twentieth entry is net19, so the list keeps the first twenty in file order and drops
    // net20 to net24.
    EXPECT_STREQ(scan.astAp[19].szSsid, "net19");
}

TEST_F(NetWifi, WithoutWlan0) {
    WriteFile(root("/var/board/net/interfaces"), "eth0 wlan1 lo\n");
    // Init succeeds even without the interface, since the search for it goes on in a thread.
    // Callers learn of it from the -1 of Scan and SetSsid.
    ASSERT_EQ(NET_WIFI_Init("HomeNet", "password1"), 0);
    NET_WIFI_SCAN_S scan;
    EXPECT_EQ(NET_WIFI_Scan(&scan), -1);
    EXPECT_EQ(NET_WIFI_SetSsid("HomeNet", "password1", nullptr), -1);
    EXPECT_EQ(NET_WIFI_Scan(nullptr), -1);
    // The thread gives up after ten looks and starts nothing.
    EXPECT_TRUE(WaitFor([&] { return CountCalls(root, "ifconfig wlan0") >= 10; }));
    EXPECT_EQ(CountCalls(root, "wpa_supplicant"), 0);
    // wlan1 is still in the list, yet the access point does not start either: without wlan0 the
    // thread ends before it chooses a mode.
    EXPECT_EQ(CountCalls(root, "hostapd"), 0);
}

}  // namespace
