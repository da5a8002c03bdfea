// The set checks of groups 0 to 4: each refuses its out-of-range values.
#include "cfg_fixture.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using cfgtest::CfgTest;
using cfgtest::Edit;

namespace {

// Starts the store for each test and stands in for the owners of the network and reboot records,
// so that the result of a set there depends on the range check and not on a real owner.
class CfgCheckTest : public CfgTest {
protected:
    void SetUp() override {
        CfgTest::SetUp();
        Start();
        // Accept without storing: only the check decides.
        for (int s = 1; s <= 4; ++s)
            IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_NETWORK, s, Unchanged);
        IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_REBOOT, 0, Unchanged);
    }
    // -2 is an owner's answer for an unchanged record. SetParam reports it as success but stores
    // nothing, so accepted network and reboot cases leave the defaults in place for the cases
    // after them.
    static int Unchanged(int, const void *) { return -2; }
};

void SetText(char *dst, size_t size, const char *s) {
    // snprintf cuts a text that is too long and still ends it with a zero, so dst must have room
    // for size bytes.
    snprintf(dst, size, "%s", s);
}

TEST_F(CfgCheckTest, ChecksRefuseOutOfRangeRecords) {
    using Eth = IPC_CFG_ETH_S;
    using Proto = IPC_CFG_PROTOCOL_S;
    using Ntp = IPC_CFG_NTP_S;
    using Users = IPC_CFG_USERS_S;
    using Cap = IPC_CFG_CAPABILITY_S;
    using Reboot = IPC_CFG_REBOOT_S;
    // One row of the table: edit changes a valid record in place, and accepted says whether the
    // set must then succeed. Edit<T> lets a lambda on a typed record be stored as a function on
    // raw bytes, so records of different types share one table.
    struct Case {
        const char *name;
        int group;
        int sub;
        std::function<void(void *)> edit;
        bool accepted;
    };
    // With DHCP off the address texts are checked. This gives a record that passes, so each
    // failing static case breaks just one field after calling it. The size 16 holds the longest
    // dotted address, 15 characters, and its terminator.
    auto staticEth = [](Eth &e) {
        e.s32Dhcp = 0;
        SetText(e.szIpAddr, 16, "10.1.2.3");
    };
    const Case cases[] = {
        {"system: anything", 0, 0, Edit<IPC_CFG_SYSTEM_S>([](auto &s) { s.u32ProductData = 0; }), true},
        {"reboot enable 2", 2, 0, Edit<Reboot>([](auto &r) { r.u32Enable = 2; }), false},
        {"reboot week 8", 2, 0, Edit<Reboot>([](auto &r) { r.u32Week = 8; }), false},
        {"reboot clock 86400", 2, 0, Edit<Reboot>([](auto &r) { r.u32Clock = 86400; }), false},
        {"reboot clock 86399", 2, 0, Edit<Reboot>([](auto &r) { r.u32Clock = 86399; }), true},
        {"ttl 0", 3, 1, Edit<Eth>([](auto &e) { e.s32Ttl = 0; }), false},
        {"ttl 256", 3, 1, Edit<Eth>([](auto &e) { e.s32Ttl = 256; }), false},
        {"dhcp 2", 3, 1, Edit<Eth>([](auto &e) { e.s32Dhcp = 2; }), false},
        {"dhcp with empty address", 3, 1, Edit<Eth>([](auto &e) { e.szIpAddr[0] = '\0'; }), true},
        {"static", 3, 1, Edit<Eth>(staticEth), true},
        {"static with three parts", 3, 1, Edit<Eth>([&](auto &e) {
             staticEth(e);
             SetText(e.szIpAddr, 16, "10.1.2");
         }),
         false},
        {"static part above 255", 3, 1, Edit<Eth>([&](auto &e) {
             staticEth(e);
             // 256 is one above the largest value a part can have.
             SetText(e.szSubMask, 16, "255.255.256.0");
         }),
         false},
        {"static gateway with a tail", 3, 1, Edit<Eth>([&](auto &e) {
             staticEth(e);
             // The text must be an address to its very end; four good parts followed by an extra
             // character do not pass.
             SetText(e.szGateway, 16, "10.1.2.1x");
         }),
         false},
        {"static dns2 empty", 3, 1, Edit<Eth>([&](auto &e) {
             staticEth(e);
             // The second DNS server is as mandatory as the other addresses once the record is
             // static.
             e.szDns2[0] = '\0';
         }),
         false},
        {"static unterminated", 3, 1, Edit<Eth>([&](auto &e) {
             staticEth(e);
             // Fills the whole field and leaves no terminator, so the check has to stop at the
             // field's size instead of relying on a closing zero.
             memset(e.szDns1, '1', 16);
         }),
         false},
        {"wifi: anything", 3, 2, Edit<IPC_CFG_WIFI_S>([](auto &w) { memset(w.szPsk, 'k', 32); }), true},
        {"http port 9", 3, 3, Edit<Proto>([](auto &p) { p.u16HttpPort = 9; }), false},
        {"ws port 65526", 3, 3, Edit<Proto>([](auto &p) { p.u16WsPort = 65526; }), false},
        {"http equals rtsp", 3, 3, Edit<Proto>([](auto &p) { p.u16HttpPort = 554; }), false},
        {"https equals onvif", 3, 3, Edit<Proto>([](auto &p) { p.u16HttpsPort = 8005; }), false},
        {"multicast equals onvif", 3, 3, Edit<Proto>([](auto &p) { p.u32MainMultPort0 = 8005; }), false},
        {"multicast equals multicast", 3, 3,
         Edit<Proto>([](auto &p) { p.u32MainMultPort0 = p.u32SubMultPort1; }), true},
        {"multicast 65536", 3, 3, Edit<Proto>([](auto &p) { p.u32SubMultPort0 = 65536; }), false},
        {"multicast 9", 3, 3, Edit<Proto>([](auto &p) { p.u32SubMultPort1 = 9; }), false},
        {"rtsp auth 3", 3, 3, Edit<Proto>([](auto &p) { p.u16RtspAuth = 3; }), false},
        {"onvif auth 2", 3, 3, Edit<Proto>([](auto &p) { p.u16OnvifAuth = 2; }), false},
        {"rtsp digest", 3, 3, Edit<Proto>([](auto &p) { p.u16RtspAuth = 2; }), true},
        {"timezone 50401", 3, 4, Edit<Ntp>([](auto &n) { n.s32Timezone = 50401; }), false},
        {"timezone -43200", 3, 4, Edit<Ntp>([](auto &n) { n.s32Timezone = -43200; }), true},
        {"timezone -43201", 3, 4, Edit<Ntp>([](auto &n) { n.s32Timezone = -43201; }), false},
        {"sntp enable 2", 3, 4, Edit<Ntp>([](auto &n) { n.u32Enable = 2; }), false},
        {"reftime 0", 3, 4, Edit<Ntp>([](auto &n) { n.u32RefTime = 0; }), false},
        {"reftime 25", 3, 4, Edit<Ntp>([](auto &n) { n.u32RefTime = 25; }), false},
        {"user count 17", 4, 0, Edit<Users>([](auto &u) { u.u32UserNum = 17; }), false},
        {"user count 0", 4, 0, Edit<Users>([](auto &u) { u.u32UserNum = 0; }), false},
        {"admin level 5", 4, 0, Edit<Users>([](auto &u) { u.astUser[0].s32Level = 5; }), false},
        {"user in use at level 5", 4, 0, Edit<Users>([](auto &u) {
             // A count of 2 brings astUser[1] into use, so its level now matters. The same level 5
             // is accepted further down, where the count does not reach that slot.
             u.u32UserNum = 2;
             u.astUser[1].s32Level = 5;
         }),
         false},
        {"user not in use at level 5", 4, 0, Edit<Users>([](auto &u) { u.astUser[1].s32Level = 5; }), true},
        {"user in use at level 4", 4, 0, Edit<Users>([](auto &u) {
             u.u32UserNum = 2;
             // 4 is the highest level that passes, one below the refused 5.
             u.astUser[1].s32Level = 4;
         }),
         true},
        {"single sensor with picture in picture", 1, 0, Edit<Cap>([](auto &c) { c.u8VencPicInPic = 1; }),
         false},
        {"single sensor alarm on sensor 1", 1, 0, Edit<Cap>([](auto &c) { c.u32AlarmViDev = 1; }), false},
        {"dual sensor alarm on sensor 1", 1, 0, Edit<Cap>([](auto &c) {
             // u8SnsEnable is a bit mask: 3 turns on sensors 0 and 1, which makes an alarm on
             // sensor 1 valid. The same alarm is refused above with a single sensor.
             c.u8SnsEnable = 3;
             c.u32AlarmViDev = 1;
             c.u8VoutPicInPic = 1;
         }),
         true},
        {"dual sensor alarm 2", 1, 0, Edit<Cap>([](auto &c) {
             c.u8SnsEnable = 3;
             // Two sensors are numbered 0 and 1, so index 2 is refused even with both of them on.
             c.u32AlarmViDev = 2;
         }),
         false},
        {"analytics bit 0", 1, 0, Edit<Cap>([](auto &c) { c.u8CvaEnable = 1; }), false},
        {"analytics above the limit", 1, 0, Edit<Cap>([](auto &c) { c.u8CvaEnable = 8; }), false},
        {"nn size 6", 1, 0, Edit<Cap>([](auto &c) { c.u32NNSize = 6; }), false},
        {"nn size 5", 1, 0, Edit<Cap>([](auto &c) { c.u32NNSize = 5; }), true},
        {"vout 2 clears to 0", 1, 0, Edit<Cap>([](auto &c) { c.u8VoutEnable = 2; }), true},
        {"vout 7", 1, 0, Edit<Cap>([](auto &c) { c.u8VoutEnable = 7; }), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One untyped buffer serves whichever record the case names.
        std::vector<unsigned char> rec(sizeof(IPC_CFG_NETWORK_S) + sizeof(IPC_CFG_USERS_S));
        // Starting from the stored record means that the edited field alone can make the check
        // fail.
        ASSERT_EQ(IPC_CFG_GetParam(0, c.group, c.sub, rec.data()), 0);
        c.edit(rec.data());
        // A refused set returns -1. An accepted one returns 0, also where the owner answered -2.
        EXPECT_EQ(IPC_CFG_SetParam(0, c.group, c.sub, rec.data()), c.accepted ? 0 : -1);
        // Storing a changed capability record asks for a system reboot. The request is cleared so
        // that it does not reach the next case.
        IPC_SYSTEM_ResetFlags();
    }
}

TEST_F(CfgCheckTest, TheCapabilityCheckNormalisesTheRecord) {
    // Stream bits 0 and 1 belong to sensor 0, bits 2 and 3 to sensor 1, and the lower bit of each
    // pair is the main stream. In the last case sensors 2 become 2 | 1 = 3, streams 0 become 1 | 4
    // = 5, and video output 2, which lacks bit 0, becomes 0.
    struct {
        unsigned char sns, stream, vout, tof;
        unsigned char wantSns, wantStream, wantVout, wantTof;
    } cases[] = {
        {3, 1, 0, 0, 3, 5, 0, 0},   // second sensor: its main stream on
        {3, 15, 0, 1, 3, 3, 0, 1},  // time-of-flight second sensor: no streams of its own
        {1, 15, 3, 1, 1, 3, 3, 0},  // single sensor: no second sensor streams, no ToF
        {2, 0, 2, 0, 3, 5, 0, 0},   // sensor 0 and its main stream always on; vout bit 0 clear
    };
    for (const auto &c : cases) {
        IPC_CFG_CAPABILITY_S cap;
        ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap), 0);
        cap.u8SnsEnable = c.sns;
        cap.u8StreamEnable = c.stream;
        cap.u8VoutEnable = c.vout;
        cap.u8TOFSns = c.tof;
        ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap), 0);
        // Read into a second record, so that the comparison sees what the store holds and not the
        // values the caller passed.
        IPC_CFG_CAPABILITY_S stored;
        ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &stored), 0);
        EXPECT_EQ(stored.u8SnsEnable, c.wantSns);
        // The casts make the message print numbers; an unsigned char would print as a character.
        EXPECT_EQ(stored.u8StreamEnable, c.wantStream) << int(c.sns) << "/" << int(c.stream);
        EXPECT_EQ(stored.u8VoutEnable, c.wantVout);
        EXPECT_EQ(stored.u8TOFSns, c.wantTof);
        // Each case ends in a record unlike the one stored before it, so each set is a real change
        // and has to ask for a reboot.
        EXPECT_EQ(IPC_SYSTEM_RebootRequested(), 1);
        IPC_SYSTEM_ResetFlags();
    }
}

TEST_F(CfgCheckTest, ACapabilityFileThatFailsItsCheckFallsBackToDefaults) {
    // Files are read at start, so the store is shut down before the edit and started again after
    // it.
    IPC_CFG_UnInit();
    // CvaEnable 7 has bit 0 set, which the check refuses. The record falls back as a whole, so
    // NNSize 5 is lost with it although it lies within the limits.
    ASSERT_TRUE(
        cfgtest::JqEdit(".Capability.CvaEnable = 7 | .Capability.NNSize = 5 | "
                        ".Capability.NNSizeProperty.Default = 9 | .Capability.NNSizeProperty.Max = 9",
                        File("capability.json")));
    Start();
    IPC_CFG_CAPABILITY_S cap;
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap), 0);
    EXPECT_EQ(cap.u8CvaEnable, 0);
    // The descriptions the file gave stay in force: its default is the default.
    EXPECT_EQ(cap.u32NNSize, 9u);
    // The fallback reaches the file as well as memory, and the file's own limits are written back
    // with it.
    EXPECT_EQ(cfgtest::Value(".Capability.CvaEnable", File("capability.json")), "0");
    EXPECT_EQ(cfgtest::Value(".Capability.NNSizeProperty.Max", File("capability.json")), "9");
}

TEST(CfgCheckIpAddr, DottedAddressesAndTheirClass) {
    struct {
        const char *text;
        int want;
    } cases[] = {
        {"10.0.0.1", 1},    {"126.255.255.255", 1}, {"127.0.0.1", 0}, {"128.0.0.1", 2},   {"172.16.0.1", 2},
        {"192.168.0.1", 3}, {"223.1.1.1", 3},       {"224.0.0.1", 4}, {"239.255.0.1", 4}, {"240.0.0.1", 0},
        {"0.0.0.0", 0},     {"255.255.255.255", 0}, {"1.2.3", -1},    {"1.2.3.4.5", -1},  {"256.1.1.1", -1},
        {"1.2.3.4 ", -1},   {" 1.2.3.4", -1},       {"a.b.c.d", -1},  {"", -1},           {"1..2.3", -1},
        {"1.2.3.-4", -1},   {"0001.2.3.4", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IPC_CFG_CheckIpAddr(c.text), c.want) << '"' << c.text << '"';
    // A null pointer counts as malformed text and is not read.
    EXPECT_EQ(IPC_CFG_CheckIpAddr(nullptr), -1);
}

}  // namespace
