// The web API's operations in-process, over a store in a test root in which
// the test owns the refresh callbacks of the records whose owners ipcamd may
// not have (they then store what they are given), with a photo double.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ipc_cfg.h"
#include "ipc_cfg_video.h"
#include "rec_work.h"
#include "ipc_system.h"
#include "ipc_webserver.h"
#include "isapi_client.h"
#include "isapi_ops.h"
#include "net_if.h"
#include "net_wifi.h"
#include "test_support.h"

namespace {

using isapitest::Answer;

// Return value of TestRefresh, and so the owner's verdict on a write: 0 lets the store keep the
// record, -1 makes the write fail. It is global to the process. SetUp puts it back to 0, so a test
// may end with it at -1.
int g_s32RefreshResult = 0;
// What the photo double at the end of the file returns for sensor 0. SetUp does not reset it, so a
// test that depends on it must set it first.
int g_s32CaptureResult = -1;
// Stands in for the owners of the records. It ignores both arguments and gives the same verdict
// for each record it is registered on, so one variable can make a whole request fail.
int TestRefresh(int, const void *) {
    return g_s32RefreshResult;
}

// Gives each test its own configuration store and web server under a fresh root. Requests made
// through Admin run the real handler, and Get then reads the store directly, so an answer and its
// stored effect are checked separately.
class IsapiOps : public ::testing::Test {
protected:
    void SetUp() override {
        // The store has to be up before callbacks are registered and before the handler can be
        // asked for a record. A failed assertion here skips the test body, but TearDown still
        // runs.
        ASSERT_EQ(IPC_CFG_Init(), 0);
        g_s32RefreshResult = 0;
        // Walks the sub-ids from IPC_CFG_NETWORK_ETH to IPC_CFG_NETWORK_NTP inclusive, so it
        // relies on the order of that enum. A network record placed outside this range would not
        // get the test's callback.
        for (int sub = IPC_CFG_NETWORK_ETH; sub <= IPC_CFG_NETWORK_NTP; sub++)
            IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_NETWORK, sub, TestRefresh);
        IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_REBOOT, 0, TestRefresh);
        IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_RECORD, 0, TestRefresh);
        IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_AUDIO, 0, TestRefresh);
        // The route file must exist before websOpen is given its path. It holds only the file
        // handler for "/"; the /ISAPI handler is attached in code below.
        ipctest::WriteFile(root_("/route.txt"), "route uri=/ handler=file\n");
        ASSERT_EQ(websOpen(root_.path().c_str(), root_("/route.txt").c_str()), 0);
        websUrlHandlerDefine("/ISAPI", nullptr, 0, app_webs_trans, 0);
        websSimSetRequestTimeout(1);
        // The reboot request is a flag of the process, not of the store. Clearing it here and in
        // TearDown keeps one test's request from being read by the next.
        IPC_SYSTEM_ResetFlags();
    }
    // Undoes SetUp in reverse: the server stops first, so no handler can run on a store that is
    // already closed.
    void TearDown() override {
        websClose();
        IPC_CFG_UnInit();
        IPC_SYSTEM_ResetFlags();
    }
    // Sends one request as the administrator and returns the parsed answer. Leaving out the body
    // sends an empty one, which is what most reads need.
    static Answer Admin(const std::string &method, const std::string &path, const std::string &body = "") {
        return isapitest::As("admin", "qelto", method, path, body);
    }
    // Reads one record straight from the store. T must be the structure that belongs to this group
    // and sub-id, because the store sees only a pointer and the compiler cannot check the match.
    template <typename T>
    static T Get(int group, int sub) {
        T v;
        // Clearing the whole structure gives a failed read defined zeros, and also settles padding
        // bytes, which matters to the tests that compare records with memcmp.
        memset(&v, 0, sizeof v);
        // EXPECT and not ASSERT, since the fatal form needs a function returning void.
        EXPECT_EQ(IPC_CFG_GetParam(0, group, sub, &v), 0);
        return v;
    }
    static IPC_CFG_CAPABILITY_S Cap() { return Get<IPC_CFG_CAPABILITY_S>(IPC_CFG_PARAM_CAPABILITY, 0); }
    static IPC_CFG_PROTOCOL_S Proto() {
        return Get<IPC_CFG_PROTOCOL_S>(IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL);
    }
    static IPC_CFG_NTP_S Ntp() { return Get<IPC_CFG_NTP_S>(IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_NTP); }
    // Lives in the memory-backed file system. As a member it is built before SetUp and removed
    // after TearDown, so the store and server can use its paths for their whole life.
    ipctest::TempRoot root_{"/dev/shm"};
};

// The codes do not follow the widths: 720 is 2 while the narrower 704 is 3. A width outside the
// table, zero and a negative width all give -1, which callers must treat as "no such size" and not
// store.
TEST(IsapiWidth, TableOfCodes) {
    const struct {
        long width;
        int code;
    } cases[] = {{1920, 5}, {1280, 4}, {2560, 7}, {2592, 8}, {3840, 9}, {352, 0}, {640, 1},
                 {704, 3},  {720, 2},  {2048, 6}, {1000, -1}, {0, -1},  {-1920, -1}};
    for (const auto &c : cases)
        EXPECT_EQ(ISAPI_WidthToResolution(c.width), c.code) << c.width;
}

TEST_F(IsapiOps, TimezoneTexts) {
    // Offsets are stored in seconds and shown in whole hours with the sign kept. "GMT-05:30" is
    // stored as -(5 * 3600 + 30 * 60) = -19800 and shown as -05:00; "GMT-00:30" is stored as -1800
    // and shown as -00:00. The prefix need not be GMT and the minutes may be missing: "UTC+5"
    // gives 18000.
    const struct {
        const char *text;
        int stored;     // from a start of 28800
        const char *tz; // shown afterwards
    } cases[] = {
        {"GMT+08:00", 28800, "GMT+08:00"},  {"GMT-05:30", -19800, "GMT-05:00"}, {"GMT-00:30", -1800, "GMT-00:00"},
        {"GMT 08:00", 28800, "GMT+08:00"},  {"UTC+5", 18000, "GMT+05:00"},     {"GMT+99999999:00", 28800, "GMT+08:00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        IPC_CFG_NTP_S ntp = Ntp();
        // Each row starts from the same offset, so the absurd hour count in the last row can be
        // seen to leave 28800 in place instead of a value from the row before.
        ntp.s32Timezone = 28800;
        ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_NTP, &ntp), 0);
        Answer a = Admin("PUT", "/ISAPI/System/NTP",
                         std::string("<NTPStatus><timezone>") + c.text +
                             "</timezone><ntpserver>time.example two</ntpserver></NTPStatus>");
        EXPECT_NE(a.status().find("200"), std::string::npos) << a.raw;
        EXPECT_NE(a.body().find("<RequestURL>/ISAPI/System/NTP</RequestURL>"), std::string::npos);
        // The last row is still answered with 200 and its server name is stored; only the unusable
        // timezone is passed over.
        EXPECT_EQ(Ntp().s32Timezone, c.stored);
        EXPECT_STREQ(Ntp().szServer, "time.example two");  // texts are taken whole, not by their first word
        // In this API a PUT writes and a POST to the same path reads the document back.
        a = Admin("POST", "/ISAPI/System/NTP");
        EXPECT_NE(a.body().find(std::string("<TZ>") + c.tz + "</TZ>"), std::string::npos) << a.body();
    }
    // -3599 is less than an hour west: whole hours show 0.
    IPC_CFG_NTP_S ntp = Ntp();
    ntp.s32Timezone = -3599;
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_NTP, &ntp), 0);
    EXPECT_NE(Admin("POST", "/ISAPI/System/NTP").body().find("<TZ>GMT-00:00</TZ>"), std::string::npos);
    // A refused write is reported and changes nothing.
    g_s32RefreshResult = -1;
    Answer a = Admin("PUT", "/ISAPI/System/NTP", "<NTPStatus><timezone>GMT+01:00</timezone></NTPStatus>");
    EXPECT_NE(a.status().find("500"), std::string::npos);
    // The text asked for 3600. Finding -3599 shows that the refused record did not stay behind in
    // the store.
    EXPECT_EQ(Ntp().s32Timezone, -3599);
}

TEST_F(IsapiOps, BodiesThatAreNotXmlLeaveTheRecords) {
    // Taken before the bad requests and compared byte for byte afterwards, so a change to a field
    // not named here would be noticed too.
    IPC_CFG_NTP_S before = Ntp();
    IPC_CFG_REBOOT_S reboot = Get<IPC_CFG_REBOOT_S>(IPC_CFG_PARAM_REBOOT, 0);
    for (const char *path : {"/ISAPI/System/NTP", "/ISAPI/System/autoreboot", "/ISAPI/Network/ExtServerParam"}) {
        // Two of these hold a complete, readable element after a broken start or a stray closing
        // tag. They check that the reader rejects the body as a whole and does not pick up the
        // later timezone or clock.
        for (const char *body : {"<<not xml&", "</ISAPI_BODY><NTPStatus><timezone>GMT+01:00</timezone></NTPStatus>",
                                 "<autoreboot\n/x><clock>5</clock>", "x</>y</><autoreboot><clock>5</clock>"}) {
            Answer a = Admin("PUT", path, body);
            // An unreadable body is not an error to the client: the answer is 200 and the records
            // simply stay as they were.
            EXPECT_NE(a.status().find("200"), std::string::npos) << path;
        }
    }
    IPC_CFG_NTP_S now = Ntp();
    EXPECT_EQ(memcmp(&before, &now, sizeof before), 0);
    IPC_CFG_REBOOT_S after = Get<IPC_CFG_REBOOT_S>(IPC_CFG_PARAM_REBOOT, 0);
    EXPECT_EQ(memcmp(&reboot, &after, sizeof after), 0);
    // Space before the document, a declaration and a second top element still read.
    Admin("PUT", "/ISAPI/System/autoreboot",
          "\r\n " ISAPI_XML_HEAD "\n<autoreboot><clock>60</clock></autoreboot><other/>");
    // 60 can only have come from this last body; the clock value in the broken ones was 5.
    EXPECT_EQ(Get<IPC_CFG_REBOOT_S>(IPC_CFG_PARAM_REBOOT, 0).u32Clock, 60u);
}

TEST_F(IsapiOps, AutorebootAndRecordSwitch) {
    Answer a = Admin("PUT", "/ISAPI/System/autoreboot",
                     "<autoreboot><enable>1</enable><weekday>3</weekday><clock>7200</clock></autoreboot>");
    EXPECT_NE(a.body().find("/ISAPI/System/autoreboot"), std::string::npos);
    // Each field gets a different value, so a handler that mixed up enable, weekday and clock
    // would fail here.
    IPC_CFG_REBOOT_S r = Get<IPC_CFG_REBOOT_S>(IPC_CFG_PARAM_REBOOT, 0);
    EXPECT_EQ(r.u32Enable, 1u);
    EXPECT_EQ(r.u32Week, 3u);
    EXPECT_EQ(r.u32Clock, 7200u);
    EXPECT_NE(Admin("POST", "/ISAPI/System/autoreboot").body().find("<weekday>3</weekday>"), std::string::npos);
    // The recording switch is reached through the MPPconfig path but lives in the record group,
    // which is why the check reads IPC_CFG_PARAM_RECORD.
    Admin("PUT", "/ISAPI/System/MPPconfig", "<mppconfig><recordenable>0</recordenable></mppconfig>");
    EXPECT_EQ(Get<IPC_CFG_RECORD_S>(IPC_CFG_PARAM_RECORD, 0).u32Enable, 0u);
    EXPECT_NE(Admin("POST", "/ISAPI/System/MPPconfig").body().find("<recordenable>0</recordenable>"),
              std::string::npos);
}

// Two sensors, all four streams, no scene checks.
void TwoSensors() {
    IPC_CFG_CAPABILITY_S cap;
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap), 0);
    // Bit masks: 3 is sensors 0 and 1, 15 is four streams. Bits 0 and 1 of the stream mask belong
    // to sensor 0 and bits 2 and 3 to sensor 1, main stream first.
    cap.u8SnsEnable = 3;
    cap.u8StreamEnable = 15;
    cap.u8CvaEnable = 0;
    cap.u8TOFSns = 0;
    cap.u8VoutEnable = 0;
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap), 0);
    // Drops a reboot request that storing the capability may have raised, so that one seen later
    // comes from the request under test.
    IPC_SYSTEM_ResetFlags();
}

TEST_F(IsapiOps, DevConfigBits) {
    // Switching sensor 1 off clears its sensor bit and both its stream bits: 3 becomes 1 and 15
    // becomes 3. Switching sensor 0 off clears only stream bit 1, its sub stream: 15 becomes 13.
    // The two Cva rows are refused and must leave the start values.
    const struct {
        const char *body;
        int sns, stream, vout, cva;  // stored afterwards
        const char *status;
    } cases[] = {
        {"<Sensor1Config>0</Sensor1Config>", 1, 3, 0, 0, "200"},
        {"<Sensor0Config>0</Sensor0Config>", 3, 13, 0, 0, "200"},  // sensor 0 and its main stream stay on
        {"<Sensor1Config>2</Sensor1Config>", 3, 15, 0, 0, "200"},  // neither 0 nor 1: no bit changes
        {"<VoutConfig>1</VoutConfig>", 3, 15, 1, 0, "200"},
        {"<CvaLpdr>1</CvaLpdr>", 3, 15, 0, 0, "500"},
        {"<CvaLightSmart>1</CvaLightSmart>", 3, 15, 0, 0, "500"},
        {"", 3, 15, 0, 0, "200"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        // Every row needs the full start state again, because the first rows switch bits off.
        TwoSensors();
        Answer a = Admin("PUT", "/ISAPI/Algorithm/DevConfigChoice", std::string("<DevConfig>") + c.body + "</DevConfig>");
        EXPECT_NE(a.status().find(c.status), std::string::npos) << a.raw;
        // The answer names DevConfig although the request went to DevConfigChoice. Clients see
        // this text, so it is pinned as it is.
        EXPECT_NE(a.body().find("<RequestURL>/ISAPI/Algorithm/DevConfig</RequestURL>"), std::string::npos);
        IPC_CFG_CAPABILITY_S cap = Cap();
        EXPECT_EQ(cap.u8SnsEnable, c.sns);
        EXPECT_EQ(cap.u8StreamEnable, c.stream);
        EXPECT_EQ(cap.u8VoutEnable, c.vout);
        EXPECT_EQ(cap.u8CvaEnable, c.cva);
        // A reboot is asked for exactly when the write succeeds, including the empty document that
        // changes nothing. After a 500 no reboot may be pending.
        EXPECT_EQ(IPC_SYSTEM_RebootRequested(), std::string(c.status) == "200" ? 1 : 0);
    }
    TwoSensors();
    // Reads the two-sensor state back. The last expected piece also fixes the order at the end of
    // the document: Ethernet, then Wi-Fi, then the closing tag.
    std::string doc = Admin("POST", "/ISAPI/Algorithm/DevConfigChoice").body();
    for (const char *line : {"<Sensor1Config>1</Sensor1Config>\n", "<Sensor1SubStreamConfig>1</Sensor1SubStreamConfig>\n",
                             "<CvaLpdr>0</CvaLpdr>\n", "<EthEnable>1</EthEnable>\n<WifiEnable>0</WifiEnable>\n</DevConfig>"})
        EXPECT_NE(doc.find(line), std::string::npos) << line;
}

TEST_F(IsapiOps, AnalyticsSize) {
    // Widths pass through the resolution codes. 1000 has no code, so 4 is kept and the write still
    // succeeds; 3840 has code 9, which the store refuses, so 4 remains with a 500.
    const struct {
        const char *width;
        unsigned int stored;  // from 4
    } cases[] = {{"1920", 5}, {"1280", 4}, {"1000", 4}, {"3840", 4} /* outside the limits: refused */};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        IPC_CFG_CAPABILITY_S cap = Cap();
        cap.u32NNSize = 4;
        ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap), 0);
        IPC_SYSTEM_ResetFlags();
        Answer a = Admin("PUT", "/ISAPI/Algorithm/NNsizeParam",
                         std::string("<NNParam><nnresolutionwidth>") + c.width + "</nnresolutionwidth></NNParam>");
        EXPECT_EQ(Cap().u32NNSize, c.stored);
        bool refused = a.status().find("500") != std::string::npos;
        EXPECT_EQ(refused, std::string(c.width) == "3840") << a.raw;
        EXPECT_EQ(IPC_SYSTEM_RebootRequested(), refused ? 0 : 1);  // an unchanged record is stored too
    }
    // The last row was refused from a start of 4, so the document must show the width of code 4,
    // which is 1280.
    EXPECT_NE(Admin("POST", "/ISAPI/Algorithm/NNsizeParam").body().find("<VideoResolutionWidth>1280<"),
              std::string::npos);
    std::string opts = Admin("POST", "/ISAPI/Algorithm/NNsizeOption").body();
    // rfind with position 0 looks only at the start of the text, so this is a prefix test: nothing
    // may precede the XML head.
    EXPECT_EQ(opts.rfind(ISAPI_XML_HEAD "\n<nnsizeoption>\n", 0), 0u) << opts;
    EXPECT_NE(opts.find("<ResolutionsAvailable_1><Width>1280</Width><Height>720</Height></ResolutionsAvailable_1>"
                        "<ResolutionsAvailable_2><Width>1920</Width>"),
              std::string::npos);
    EXPECT_NE(opts.find("<ResolutionsCount>2</ResolutionsCount></nnsizeoption>"), std::string::npos);
    // A body whose top element is not NNParam gets no success answer, unlike an NNParam with an
    // unusable width.
    EXPECT_FALSE(Admin("PUT", "/ISAPI/Algorithm/NNsizeParam", "<Other/>").has("HTTP/1.1 200"));
}

TEST_F(IsapiOps, PictureInPictureLayer) {
    // The request swaps the layer: 1 becomes 0, and another value becomes 1. From 0 it goes to 1
    // and back to 0; from 2 it goes to 1 and then 0, so an odd start value settles into the pair.
    const struct {
        unsigned char start, first, second;
    } cases[] = {{0, 1, 0}, {1, 0, 1}, {2, 1, 0}};
    for (const auto &c : cases) {
        IPC_CFG_PICINPIC_S pip = Get<IPC_CFG_PICINPIC_S>(IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_PICINPIC);
        pip.u8Layer = c.start;
        if (IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_PICINPIC, &pip) != 0)
            continue;  // a layer the schema refuses
        // Here a POST changes the record, and it needs no body: the new layer is worked out from
        // the stored one alone. Two calls in a row check both directions.
        Admin("POST", "/ISAPI/Algorithm/picinpicchange");
        EXPECT_EQ(Get<IPC_CFG_PICINPIC_S>(IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_PICINPIC).u8Layer, c.first);
        Admin("POST", "/ISAPI/Algorithm/picinpicchange");
        EXPECT_EQ(Get<IPC_CFG_PICINPIC_S>(IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_PICINPIC).u8Layer, c.second);
    }
}

TEST_F(IsapiOps, NetworkSettingsAndPorts) {
    Answer a = Admin("PUT", "/ISAPI/Network/NetworkConfig",
                     "<netlink><dhcp>0</dhcp><rtspauthentication>1</rtspauthentication><ipv4>"
                     "<ipaddr>10.1.2.3</ipaddr><subnetmask>255.255.0.0</subnetmask><gateway>10.1.0.1</gateway>"
                     "<dns1>10.1.0.53</dns1></ipv4></netlink>");
    EXPECT_NE(a.status().find("200"), std::string::npos);
    EXPECT_NE(a.body().find("/ISAPI/Network/NetworkConfig"), std::string::npos);
    // The flag of the document and the stored value differ: 1 is stored as 2 and shown as 1 again.
    // A value other than 0 or 1, such as the 5 sent below, is stored as 0.
    EXPECT_EQ(Proto().u16RtspAuth, 2);
    IPC_CFG_ETH_S eth = Get<IPC_CFG_ETH_S>(IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_ETH);
    EXPECT_STREQ(eth.szIpAddr, "10.1.2.3");
    EXPECT_STREQ(eth.szGateway, "10.1.0.1");
    EXPECT_NE(Admin("POST", "/ISAPI/Network/NetworkConfig").body().find("<RtspAuthentication>1<"), std::string::npos);
    Admin("PUT", "/ISAPI/Network/NetworkConfig", "<netlink><rtspauthentication>5</rtspauthentication></netlink>");
    EXPECT_EQ(Proto().u16RtspAuth, 0);

    // Kept so that the ports missing from the next request can be compared. A handler that built
    // the record from the document alone would overwrite them.
    IPC_CFG_PROTOCOL_S before = Proto();
    a = Admin("PUT", "/ISAPI/Network/ExtServerParam", "<ExtServer><RtspPort><port>8554</port></RtspPort></ExtServer>");
    EXPECT_NE(a.status().find("200"), std::string::npos);
    IPC_CFG_PROTOCOL_S after = Proto();
    EXPECT_EQ(after.u16RtspPort, 8554);
    EXPECT_EQ(after.u16HttpPort, before.u16HttpPort);
    EXPECT_EQ(after.u16HttpsPort, before.u16HttpsPort);
    EXPECT_EQ(after.u16OnvifPort, before.u16OnvifPort);
    std::string doc = Admin("POST", "/ISAPI/Network/ExtServerParam").body();
    EXPECT_NE(doc.find("<RtspPort>\n<ServerType>4</ServerType>\n<Enabled>1</Enabled>\n<Port>8554</Port>\n</RtspPort>\n"),
              std::string::npos)
        << doc;

    // Ports no 16-bit field holds, and a port the owner refuses: 500, nothing applied.
    for (const char *body : {"<ExtServer><HttpPort><port>70000</port></HttpPort><RtspPort><port>9554</port></RtspPort></ExtServer>",
                             "<ExtServer><RtspPort><port>-1</port></RtspPort></ExtServer>"}) {
        // Cut to 16 bits, 70000 would become 4464 and -1 would become 65535, both plausible ports,
        // so the range has to be checked before the value is narrowed. The first body also carries
        // a good RTSP port, which must not be applied when its neighbour is bad.
        a = Admin("PUT", "/ISAPI/Network/ExtServerParam", body);
        EXPECT_NE(a.status().find("500"), std::string::npos) << body;
        EXPECT_EQ(Proto().u16RtspPort, 8554);
    }
    g_s32RefreshResult = -1;
    // This port is in range; only the callback's -1 makes it fail. The store must fall back to
    // 8554.
    a = Admin("PUT", "/ISAPI/Network/ExtServerParam", "<ExtServer><RtspPort><port>9554</port></RtspPort></ExtServer>");
    EXPECT_NE(a.status().find("500"), std::string::npos);
    EXPECT_EQ(Proto().u16RtspPort, 8554);
}

TEST_F(IsapiOps, WifiScanAndConnect) {
    // A value inherited from the shell that started the tests must not influence this one.
    unsetenv("IPCAM_NETNS");
    // A setting of the process that outlives the fixture, so it is put back to 1 at the end of the
    // test.
    NET_SetWaitDivisor(20);
    ipctest::MakeDirs(root_("/tmp"));
    ipctest::WriteFile(root_("/var/board/net/wlan1.hwaddr"), "a4:2b:b0:0c:0d:ef\n");
    // A heading line, then one network per line with tab-separated fields. The name contains an
    // ampersand to follow it through escaping in both directions.
    ipctest::WriteFile(root_("/var/board/wifi/scan_results"),
                       "bssid / frequency / signal level / flags / ssid\n"
                       "a4:2b:b0:5e:71:10\t2437\t-41\t[WPA2-PSK-CCMP][ESS]\tAT&T\n");
    ASSERT_EQ(NET_WIFI_Init("", ""), 0);
    std::string doc;
    // The first result may take several requests to appear, so the question is repeated until the
    // count is 1. The lambda writes to the outer doc, which lets the failure message show the last
    // answer received.
    EXPECT_TRUE(ipctest::WaitFor([&] {
        doc = Admin("POST", "/ISAPI/Network/wifiScan").body();
        return doc.find("<totalnum>1</totalnum>") != std::string::npos;
    })) << doc;
    EXPECT_NE(doc.find("<scan_0>\n<Sig>-41</Sig>\n<Ssid>AT&amp;T</Ssid>\n</scan_0>\n</WifiScanResult>"),
              std::string::npos)
        << doc;
    // With only the heading left, the very next PUT must report 0 networks; there is no polling
    // this time, so a list remembered from the earlier scan would fail.
    ipctest::WriteFile(root_("/var/board/wifi/scan_results"), "bssid / frequency / signal level / flags / ssid\n");
    doc = Admin("PUT", "/ISAPI/Network/wifiScan").body();
    EXPECT_NE(doc.find("<totalnum>0</totalnum>\n</WifiScanResult>"), std::string::npos) << doc;

    Answer a = Admin("PUT", "/ISAPI/Network/WifiConnect",
                     "<wificonfig><ssid>AT&amp;T</ssid><pwd>s3cret-pass</pwd></wificonfig>");
    EXPECT_NE(a.status().find("200"), std::string::npos);
    // This answer begins directly with ResponseStatus, without the XML head that other documents
    // carry.
    EXPECT_EQ(a.body().rfind("<ResponseStatus><RequestURL>/ISAPI/Network/WifiConnect</RequestURL>", 0), 0u)
        << a.body();
    IPC_CFG_WIFI_S wifi = Get<IPC_CFG_WIFI_S>(IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_WIFI);
    // The escaped name of the request is stored in plain form. Keeping the escape would give a
    // name that no network has.
    EXPECT_STREQ(wifi.szSsid, "AT&T");
    EXPECT_STREQ(wifi.szPsk, "s3cret-pass");
    g_s32RefreshResult = -1;
    a = Admin("PUT", "/ISAPI/Network/WifiConnect", "<wificonfig><ssid>other</ssid></wificonfig>");
    // A refused connect is reported with the text of a failed scan; the wording is part of the
    // answer a client sees.
    EXPECT_TRUE(a.has("Wifi scan failed"));
    NET_WIFI_Deinit();
    NET_SetWaitDivisor(1);
}

TEST_F(IsapiOps, StreamFrameRatesCodecsAndSizes) {
    // The system text selects the sensor mode, and the mode caps the rate: 25FPS with 30 asked
    // gives 25, 10FPS with 20 gives 10. Unknown text keeps mode 4, so 20 fits and is stored. Width
    // 1000 and codec MJPEG have no code and leave 5 and 0 as they were. The 500 rows keep the
    // start values.
    const struct {
        const char *fields;
        unsigned int mode, rate, resolution, codec;  // stored on stream 0 / sensor 0
        const char *status;
    } cases[] = {
        {"<system>25FPS</system><maxframerate>30</maxframerate>", 3, 25, 5, 0, "200"},
        {"<system>30FPS</system><maxframerate>30</maxframerate>", 4, 30, 5, 0, "200"},
        {"<system>10FPS</system><maxframerate>20</maxframerate>", 0, 10, 5, 0, "200"},
        {"<system>24FPS</system><maxframerate>20</maxframerate>", 4, 20, 5, 0, "200"},  // unknown text
        {"<system>60FPS</system><maxframerate>60</maxframerate>", 4, 30, 5, 0, "500"},  // mode outside the limits
        {"<videoresolutionwidth>1280</videoresolutionwidth><videocodectype>H265</videocodectype>", 4, 30, 4, 1, "200"},
        {"<videoresolutionwidth>1000</videoresolutionwidth><videocodectype>MJPEG</videocodectype>", 4, 30, 5, 0, "200"},
        {"<videoresolutionwidth>640</videoresolutionwidth>", 4, 30, 5, 0, "500"},  // code 1: not for stream 0
    };
    // The records of the fresh store: mode 4, 30 frames, resolution code 5, codec 0. The expected
    // values of fields a row does not mention come from here.
    IPC_CFG_VIN_S vin0 = Get<IPC_CFG_VIN_S>(IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_VIN);
    IPC_CFG_STREAM_S st0 = Get<IPC_CFG_STREAM_S>(IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fields);
        // Both records are put back before each row, since one request can write the sensor's mode
        // as well as the stream.
        ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_VIN, &vin0), 0);
        ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &st0), 0);
        Answer a = Admin("PUT", "/ISAPI/VideoInfo/GWVideoConfig",
                         std::string("<VideoParam><Channel>0</Channel><StreamType>0</StreamType>") + c.fields +
                             "</VideoParam>");
        EXPECT_NE(a.status().find(c.status), std::string::npos) << a.raw;
        EXPECT_NE(a.body().find("<RequestURL>/ISAPI/VideoInfo/GWVideoConfig</RequestURL>"), std::string::npos);
        IPC_CFG_STREAM_S st = Get<IPC_CFG_STREAM_S>(IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM);
        EXPECT_EQ(Get<IPC_CFG_VIN_S>(IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_VIN).u32FpsMode, c.mode);
        EXPECT_EQ(st.u32Framerate, c.rate);
        EXPECT_EQ(st.u32Resolution, c.resolution);
        EXPECT_EQ(st.u32Encodec, c.codec);
    }
    // Streams and sensors the records do not hold: the error answer only.
    for (const char *target : {"<Channel>2</Channel><StreamType>0</StreamType>",
                               "<Channel>0</Channel><StreamType>4</StreamType>",
                               "<Channel>-1</Channel><StreamType>0</StreamType>"}) {
        // Reads and writes both have to check the numbers before using them as indexes; -1 covers
        // the lower end.
        for (const char *method : {"POST", "PUT"}) {
            Answer a = Admin(method, "/ISAPI/VideoInfo/GWVideoConfig",
                             std::string("<VideoParam>") + target + "<maxframerate>5</maxframerate></VideoParam>");
            EXPECT_TRUE(a.has("video param error,please check it")) << target;
            EXPECT_FALSE(a.has("<VideoParam>"));
        }
    }
    // The bad targets all asked for 5 frames. Finding 30 shows that none of them was redirected to
    // stream 0.
    EXPECT_EQ(Get<IPC_CFG_STREAM_S>(IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM).u32Framerate, 30u);
    // Without StreamType a PUT is not answered.
    EXPECT_FALSE(Admin("PUT", "/ISAPI/VideoInfo/GWVideoConfig", "<VideoParam><Channel>0</Channel></VideoParam>")
                     .has("HTTP/1.1 200"));
    // An unknown name under VideoInfo still gets an answer, with a fixed text.
    EXPECT_TRUE(Admin("POST", "/ISAPI/VideoInfo/Other").has("none command operate"));
}

TEST_F(IsapiOps, StreamDocumentEndsEarlyForOtherRateControls) {
    // The rate control mode decides which field fills ConstantBitRate: mode 0 shows u32Bitrate,
    // mode 1 shows u32MaxBitrate. For mode 2 the document closes right after the height, with no
    // quality or bit rate elements.
    const struct {
        unsigned int rcMode;
        const char *tail;
    } cases[] = {
        {0, "<VideoQualityControlType>CBR</VideoQualityControlType>\n<ConstantBitRate>2000</ConstantBitRate>"},
        {1, "<VideoQualityControlType>VBR</VideoQualityControlType>\n<ConstantBitRate>3000</ConstantBitRate>"},
        {2, "<VideoResolutionHeight>1080</VideoResolutionHeight>\n</VideoParam>"},
    };
    for (const auto &c : cases) {
        IPC_CFG_STREAM_S st = Get<IPC_CFG_STREAM_S>(IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM);
        st.u32RcMode = c.rcMode;
        // Two different numbers, so the document reveals which of the fields it was built from.
        st.u32Bitrate = 2000;
        st.u32MaxBitrate = 3000;
        ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &st), 0);
        std::string doc = Admin("POST", "/ISAPI/VideoInfo/GWVideoConfig",
                                "<VideoParam><Channel>0</Channel><StreamType>0</StreamType></VideoParam>")
                              .body();
        EXPECT_NE(doc.find(c.tail), std::string::npos) << doc;
        EXPECT_NE(doc.find("<System>30FPS</System><Channel>0</Channel><StreamType>0</StreamType>\n"),
                  std::string::npos);
    }
}

TEST_F(IsapiOps, EncodeOptionsFollowTheLiveLimits) {
    // The sizes depend on the stream: stream 0 offers two starting at 1280, stream 1 three
    // starting at 640.
    const struct {
        int stream;
        const char *sizes;
        int count;
    } cases[] = {{0, "<Width>1280</Width><Height>720</Height>", 2}, {1, "<Width>640</Width><Height>360</Height>", 3}};
    for (const auto &c : cases) {
        std::string doc = Admin("POST", "/ISAPI/VideoInfo/GWVideoEncodeOptions",
                                "<GetVideoEncodeOptions><StreamType>" + std::to_string(c.stream) +
                                    "</StreamType></GetVideoEncodeOptions>")
                              .body();
        EXPECT_NE(doc.find("<standard_1><standardfps>10</standardfps></standard_1>"), std::string::npos) << doc;
        EXPECT_NE(doc.find("<standard_5><standardfps>30</standardfps></standard_5><Standardcount>5</Standardcount>"),
                  std::string::npos);
        EXPECT_NE(doc.find(std::string("<ResolutionsAvailable_1>") + c.sizes), std::string::npos) << doc;
        std::string count = "<ResolutionsCount>" + std::to_string(c.count) + "</ResolutionsCount>";
        EXPECT_NE(doc.find("<H264Option><EncodeType>H264</EncodeType>"), std::string::npos);
        // First and last position differ only if the text occurs at least twice, so the size list
        // must be repeated in the document. If it were missing, both searches would return npos
        // and the check would fail as well.
        EXPECT_NE(doc.find(count + "<EncodingIntervalRange>"), doc.rfind(count + "<EncodingIntervalRange>"));
    }
}

TEST_F(IsapiOps, AudioRules) {
    // Codes and shown values are tied independently: width code 1 gives 16000 at a sample rate of
    // 8000, and code 0 gives 8000 at 16000. Code 4 is in neither list and falls back to 8000 for
    // both.
    const struct {
        unsigned int sampleRate, bitWidth;
        const char *shown;
    } reads[] = {
        {0, 1, "<Bitrate>16000</Bitrate><SampleRate>8000</SampleRate>"},
        {1, 0, "<Bitrate>8000</Bitrate><SampleRate>16000</SampleRate>"},
        {3, 3, "<Bitrate>32000</Bitrate><SampleRate>48000</SampleRate>"},
        {4, 4, "<Bitrate>8000</Bitrate><SampleRate>8000</SampleRate>"},
    };
    for (const auto &c : reads) {
        IPC_CFG_AUDIO_S audio = Get<IPC_CFG_AUDIO_S>(IPC_CFG_PARAM_AUDIO, 0);
        audio.u32SampleRate = c.sampleRate;
        audio.u32BitWidth = c.bitWidth;
        if (IPC_CFG_SetParam(0, IPC_CFG_PARAM_AUDIO, 0, &audio) != 0)
            continue;  // codes the schema refuses cannot be stored
        EXPECT_NE(Admin("POST", "/ISAPI/AudioInfo/GWAudioConfig").body().find(c.shown), std::string::npos) << c.shown;
    }
    // The rows work on one record without a reset, so each starts from the codec the row before it
    // stored.
    const struct {
        const char *encoding;
        unsigned int stored;
    } writes[] = {{"G711U", 1}, {"AAC", 2}, {"G711A", 0}, {"MP3", 0}};
    for (const auto &c : writes) {
        Answer a = Admin("PUT", "/ISAPI/AudioInfo/GWAudioConfig",
                         std::string("<AudioConfig><encoding>") + c.encoding + "</encoding></AudioConfig>");
        // The answer comes back even for the unknown codec MP3; only a wrong top element, tested
        // below, goes without a 200.
        EXPECT_NE(a.body().find("/ISAPI/AudioInfo/GWAudioConfig"), std::string::npos) << c.encoding;
        EXPECT_EQ(Get<IPC_CFG_AUDIO_S>(IPC_CFG_PARAM_AUDIO, 0).u32Encodec, c.stored) << c.encoding;
    }
    EXPECT_FALSE(Admin("PUT", "/ISAPI/AudioInfo/GWAudioConfig", "<Other/>").has("HTTP/1.1 200"));
    std::string opts = Admin("POST", "/ISAPI/AudioInfo/GWAudioEncodeOptions").body();
    for (const char *e : {"G711A", "G711U", "AAC"})
        EXPECT_NE(opts.find(std::string("<Encoding>") + e + "</Encoding>"), std::string::npos) << e;
}

TEST_F(IsapiOps, OsdItems) {
    // Starts from the stored record and overwrites only the fields that the items below show; the
    // channel name cam00 is not set here and comes from the store.
    IPC_CFG_OSD_S osd = Get<IPC_CFG_OSD_S>(IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_OSD);
    osd.u32ChnEnable = 1;
    osd.stChnPoint = {11, 12};
    osd.u32TimeEnable = 0;
    osd.u32TimeFormat = 1;
    osd.stTimePoint = {21, 22};
    osd.u32BrFrEnable = 1;
    osd.u32TextEnable = 0x5;  // texts 0 and 2
    for (int t = 0; t < IPC_CFG_OSD_TEXT_NUM; t++) {
        snprintf(osd.aszTextStr[t], sizeof osd.aszTextStr[t], "text%d", t);
        // Coordinates are derived from the text's index, so swapped texts or swapped axes show up
        // in the document.
        osd.astTextPoint[t] = {100 + t, 200 + t};
    }
    osd.u16Reverse = 1;
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_OSD, &osd), 0);
    // Items in the order of their numbers: channel name, time, bit rate and frame rate, four
    // texts, reverse. The third item has no point of its own and repeats that of the time, 21 and
    // 22. Enabled of items 3 and 5 comes from bits 0 and 2 of the mask.
    const char *items[] = {
        "<Enabled>1</Enabled>\n<OSDText>cam00</OSDText>\n<X>11</X>\n<Y>12</Y>\n",
        "<Enabled>0</Enabled>\n<DateFormat>1</DateFormat>\n<X>21</X>\n<Y>22</Y>\n",
        "<Enabled>1</Enabled>\n<X>21</X>\n<Y>22</Y>\n",
        "<Enabled>1</Enabled>\n<OSDText>text0</OSDText>\n<X>100</X>\n<Y>200</Y>\n",
        "<Enabled>0</Enabled>\n<OSDText>text1</OSDText>\n<X>101</X>\n<Y>201</Y>\n",
        "<Enabled>1</Enabled>\n<OSDText>text2</OSDText>\n<X>102</X>\n<Y>202</Y>\n",
        "<Enabled>0</Enabled>\n<OSDText>text3</OSDText>\n<X>103</X>\n<Y>203</Y>\n",
        "<Enabled>1</Enabled>\n",
    };
    std::string doc = Admin("POST", "/ISAPI/OSD/OSDInfo").body();
    for (int n = 0; n < 8; n++) {
        // The number in the element name and the OSDType are the same, and texts begin at 3: text
        // t is item t + 3.
        std::string item = "<OSDParam_" + std::to_string(n) + ">\n<OSDType>" + std::to_string(n) +
                           "</OSDType>\n<Position>\n" + items[n] + "</Position>\n</OSDParam_" + std::to_string(n) +
                           ">\n";
        EXPECT_NE(doc.find(item), std::string::npos) << item << doc;
    }

    // Without osdparam_4 the second text is emptied; its bit and point stay.
    Answer a = Admin("PUT", "/ISAPI/OSD/OSDInfo",
                     "<OSDInfo><osdparam_3><position><osdtext>A&amp;B</osdtext><enabled>0</enabled><x>7</x>"
                     "</position></osdparam_3><osdparam_5><position><osdtext>text2</osdtext></position></osdparam_5>"
                     "<osdparam_6><position><osdtext>text3</osdtext><enabled>1</enabled></position></osdparam_6>"
                     "<osdparam_7><position><enabled>0</enabled></position></osdparam_7></OSDInfo>");
    EXPECT_NE(a.body().find("/ISAPI/OSD/OSDInfo"), std::string::npos);
    osd = Get<IPC_CFG_OSD_S>(IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_OSD);
    EXPECT_STREQ(osd.aszTextStr[0], "A&B");
    EXPECT_STREQ(osd.aszTextStr[1], "");
    // Traced from 0x5: item 3 sends 0 and clears bit 0, item 5 sends no flag so bit 2 stays set,
    // item 6 sends 1 and sets bit 3, giving 0xC.
    EXPECT_EQ(osd.u32TextEnable, 0xCu);  // bit 0 cleared, bit 1 kept (0), bits 2 and 3 set
    EXPECT_EQ(osd.astTextPoint[0].s32X, 7);
    // Only x was sent for this text, so y keeps its old value; a missing coordinate does not
    // become 0.
    EXPECT_EQ(osd.astTextPoint[0].s32Y, 200);
    EXPECT_EQ(osd.astTextPoint[1].s32X, 101);
    EXPECT_EQ(osd.u16Reverse, 0);
    // The items for the channel name and the time were left out. Unlike a missing text, a missing
    // channel item changes nothing.
    EXPECT_EQ(osd.u32ChnEnable, 1u);
    EXPECT_NE(Admin("POST", "/ISAPI/OSD/OSDInfo").body().find("<OSDText>A&amp;B</OSDText>"), std::string::npos);
}

TEST_F(IsapiOps, PrivacyMaskZones) {
    // The zones not addressed are compared with this copy, since the request writes one zone
    // inside a record that holds them all.
    IPC_CFG_MASK_S before = Get<IPC_CFG_MASK_S>(IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_MASK);
    Answer a = Admin("PUT", "/ISAPI/PrivacyMask",
                     "<zonesetting><zone>2</zone><enabled>1</enabled><posx>1024</posx><posy>512</posy>"
                     "<width>800</width><height>600</height></zonesetting>");
    EXPECT_NE(a.body().find("<RequestURL>/ISAPI/PrivacyMask</RequestURL>"), std::string::npos) << a.raw;
    IPC_CFG_MASK_S after = Get<IPC_CFG_MASK_S>(IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_MASK);
    // The zone number of the request is the array index, counted from 0.
    const IPC_CFG_MASK_AREA_S &m = after.astPrivacyMask[2];
    EXPECT_EQ(m.u8Enable, 1);
    EXPECT_EQ(m.u16X, 1024);
    EXPECT_EQ(m.u16Y, 512);
    EXPECT_EQ(m.u16Width, 800);
    EXPECT_EQ(m.u16Height, 600);
    for (int z : {0, 1, 3})
        EXPECT_EQ(memcmp(&after.astPrivacyMask[z], &before.astPrivacyMask[z], sizeof m), 0) << z;
    // A zone beyond the array, a negative one and none at all must be refused before indexing. The
    // missing zone must not be taken as zone 0, so the whole record is compared with the last good
    // state.
    for (const char *zone : {"<zone>7</zone>", "<zone>-1</zone>", ""}) {
        a = Admin("PUT", "/ISAPI/PrivacyMask", std::string("<zonesetting>") + zone + "<enabled>0</enabled></zonesetting>");
        EXPECT_NE(a.status().find("400"), std::string::npos) << zone;
        IPC_CFG_MASK_S now = Get<IPC_CFG_MASK_S>(IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_MASK);
        EXPECT_EQ(memcmp(&now, &after, sizeof now), 0) << zone;
    }
    // The mask can be written but not read through this path.
    EXPECT_FALSE(Admin("POST", "/ISAPI/PrivacyMask").has("HTTP/1.1 200"));
}

TEST_F(IsapiOps, ShutterTable) {
    // Only exact times have an index, falling from 40000 at 0 to 10 at 13. 16384 lies close to
    // 16667 but is not rounded to it and gives -1.
    const struct {
        unsigned int expTime;
        int index;
    } times[] = {{40000, 0}, {33333, 1}, {16667, 3}, {8333, 5}, {10, 13}, {16384, -1}, {0, -1}};
    for (const auto &c : times)
        EXPECT_EQ(app_webs_exposuretime2shutter(c.expTime), c.index) << c.expTime;
    // An exposure time without an index is shown as 99, not as the -1 the lookup returns.
    EXPECT_NE(Admin("POST", "/ISAPI/Preview/ImageConfig").body().find("<shutter>99</shutter>"), std::string::npos);
    const struct {
        const char *shutter;
        unsigned int stored;  // from 16384
    } puts[] = {{"3", 16667}, {"0", 40000}, {"13", 10}, {"14", 16384}, {"-1", 16384}};
    for (const auto &c : puts) {
        IPC_CFG_IMAGE_S img = Get<IPC_CFG_IMAGE_S>(IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE);
        // 16384 is not a table value, so an index that was ignored, such as 14 or -1, cannot be
        // confused with one that was stored.
        img.u32MExpTime = 16384;
        ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE, &img), 0);
        Answer a = Admin("PUT", "/ISAPI/Preview/ImageConfig",
                         std::string("<ImageChannel><exposure><shutter>") + c.shutter +
                             "</shutter></exposure></ImageChannel>");
        EXPECT_NE(a.body().find("/ISAPI/Preview/ImageConfig"), std::string::npos);
        EXPECT_EQ(Get<IPC_CFG_IMAGE_S>(IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE).u32MExpTime, c.stored) << c.shutter;
    }
}

TEST_F(IsapiOps, ImageGroupsAndWdr) {
    IPC_CFG_IMAGE_S before = Get<IPC_CFG_IMAGE_S>(IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE);
    // One request touches several groups. Each level is read only inside its own group element, so
    // the loose hlclevel at the end must have no effect.
    Admin("PUT", "/ISAPI/Preview/ImageConfig",
          "<ImageChannel><color><brightnesslevel>77</brightnesslevel></color><imageflip><mirror>1</mirror></imageflip>"
          "<blc><blcmode>1</blcmode></blc><ircutfilter><begintime>25300</begintime></ircutfilter>"
          "<wdr><wdrmode>1</wdrmode></wdr><hlclevel>9</hlclevel></ImageChannel>");
    IPC_CFG_IMAGE_S img = Get<IPC_CFG_IMAGE_S>(IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE);
    EXPECT_EQ(img.u8Brightness, 77);
    EXPECT_EQ(img.u8Mirror, 1);
    EXPECT_EQ(img.u8HLC, before.u8HLC);            // blcmode is shown only
    EXPECT_EQ(img.u8HLCLevel, before.u8HLCLevel);  // outside its group
    EXPECT_EQ(img.u32NightToDay, 25300u);
    EXPECT_EQ(img.u8WDR, 1);  // one IMX307: offered
    std::string doc = Admin("POST", "/ISAPI/Preview/ImageConfig").body();
    // The switch is written as wdrmode but read back as wdrenable.
    EXPECT_NE(doc.find("<wdr><wdrenable>1</wdrenable>\n</wdr>"), std::string::npos) << doc;
    EXPECT_EQ(doc.rfind(ISAPI_XML_HEAD "<ImageChannel>\n<color>\n<huelevel>", 0), 0u);

    TwoSensors();  // the sensor count of the video group follows at the next start
    // Restarts the store on the same root, so the two-sensor capability written above is read at
    // start and the video group is sized by it.
    IPC_CFG_UnInit();
    ASSERT_EQ(IPC_CFG_Init(), 0);
    ASSERT_EQ(Get<IPC_CFG_VIDEO_S>(IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_ALL).s32SnsNum, 2);
    Admin("PUT", "/ISAPI/Preview/ImageConfig", "<ImageChannel><wdr><wdrmode>0</wdrmode></wdr></ImageChannel>");
    // With two sensors WDR is not offered: the request to switch it off is ignored, the stored 1
    // survives, and the document shows 255 instead of the stored value.
    EXPECT_EQ(Get<IPC_CFG_IMAGE_S>(IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE).u8WDR, 1);
    EXPECT_NE(Admin("POST", "/ISAPI/Preview/ImageConfig").body().find("<wdrenable>255</wdrenable>"),
              std::string::npos);
}

TEST_F(IsapiOps, CaptureAndPtz) {
    const struct {
        int result;
        const char *status, *doc;
    } cases[] = {
        {-1, "400", "<Capture><Stream>0</Stream><Success>0</Success></Capture>"},
        {0, "200", "<Capture><Stream>0</Stream><Success>1</Success></Capture>"},
    };
    for (const auto &c : cases) {
        g_s32CaptureResult = c.result;
        // Both paths lead to the same capture. A failed photo is told twice, by the 400 status and
        // by Success 0 in the document.
        for (const char *path : {"/ISAPI/Capture", "/ISAPI/Capture/Photo"}) {
            Answer a = Admin("GET", path);
            EXPECT_NE(a.status().find(c.status), std::string::npos) << path;
            // Compared as a whole, so additional text or a line break after the head would fail.
            EXPECT_EQ(a.body(), std::string(ISAPI_XML_HEAD) + c.doc);
        }
    }
    EXPECT_EQ(Admin("POST", "/ISAPI/PTZ/PtzEnable").body(), ISAPI_XML_HEAD "<ptz><enable>0</enable></ptz>");
    // The answer spells the path PTZControl although the request used PtzControl.
    EXPECT_NE(Admin("PUT", "/ISAPI/PTZ/PtzControl").body().find("<RequestURL>/ISAPI/PTZ/PTZControl</RequestURL>"),
              std::string::npos);
}

}  // namespace

// The recorder's photo, linked in place of its placeholder.
extern "C" int REC_WORK_Capture(int s32Sensor) {
    // Must stay outside the unnamed namespace and keep C linkage, or the linker would not find it
    // for the handler. Only sensor 0 returns the chosen result; another number fails, so a handler
    // asking for the wrong sensor could not pass the success case.
    return s32Sensor == 0 ? g_s32CaptureResult : -1;
}
