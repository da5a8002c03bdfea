// The ONVIF state image against the configuration store of a fresh root:
// which files are kept and which are rebuilt, and the default image.
#include "ipc_cfg.h"
#include "onvif_cfg.h"
#include "test_support.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string.h>
#include <string>

namespace {

// Copies the live struct byte for byte, padding included, so a comparison with the file catches a
// difference in any field. The explicit length matters because the image holds zero bytes.
std::string Image() { return std::string(reinterpret_cast<const char *>(&g_stOnvifCfg), sizeof g_stOnvifCfg); }

// Each test gets its own root_, which outlives every restart inside the test. A file left by one
// ONVIF_CfgInit is therefore what the next one reads.
class OnvifCfg : public ::testing::Test {
protected:
    // Reverse order of Start: the image goes down while the store is still up.
    void TearDown() override {
        ONVIF_CfgUnInit();
        IPC_CFG_UnInit();
    }
    // Store with the capability bits, then the image from whatever file the
    // root holds.
    void Start(int sns = 1, int streams = 3) {
        // The default pair leaves capability.json alone, so Start(1, 3) relies on the file still
        // holding the defaults. After a run with other bits in the same root, the capability
        // checks below would fail.
        if (sns != 1 || streams != 3) {
            ipctest::MakeDirs(root_("/opt/config"));
            ipctest::Shell("cd " + root_("/opt/config") + " && true");
            // This first round of the store puts capability.json in place for jq to edit. It is
            // closed again before the edit, and the Init further down reads the new bits.
            ASSERT_EQ(IPC_CFG_Init(), 0);
            IPC_CFG_UnInit();
            std::string path = root_("/opt/config/capability.json");
            std::string jq = "jq '.Capability.SnsEnable=" + std::to_string(sns) +
                             " | .Capability.StreamEnable=" + std::to_string(streams) + "' " + path;
            // The result is captured and written back in a second step, because a shell redirect
            // onto the same path would empty the file before jq read it.
            std::string text = ipctest::Shell(jq);
            // A failed jq prints nothing on stdout; stopping here keeps an empty capability file
            // from being written.
            ASSERT_FALSE(text.empty());
            ASSERT_TRUE(ipctest::WriteFile(path, text));
        }
        ASSERT_EQ(IPC_CFG_Init(), 0);
        IPC_CFG_CAPABILITY_S cap;
        ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap), 0);
        // Proves the edit reached the store before the image is built from it. A failed ASSERT
        // here leaves only Start, not the calling test.
        ASSERT_EQ(cap.u8SnsEnable, sns);
        ASSERT_EQ(cap.u8StreamEnable, streams);
        ASSERT_EQ(ONVIF_CfgInit(), 0);
    }
    void Restart(int sns = 1, int streams = 3) {
        ONVIF_CfgUnInit();
        IPC_CFG_UnInit();
        Start(sns, streams);
    }
    std::string File() { return ipctest::ReadFile(root_(ONVIF_CFG_FILE)); }
    ipctest::TempRoot root_{"/dev/shm"};
};

TEST_F(OnvifCfg, FirstStartWritesTheDefaultImage) {
    Start();
    std::string f = File();
    ASSERT_EQ(f.size(), 57176u);
    unsigned len;
    // The image begins with its own size as a native 32-bit word; memcpy reads it without an
    // aligned pointer into the string.
    memcpy(&len, f.data(), 4);
    EXPECT_EQ(len, 57176u);
    EXPECT_EQ(f[4], 22);
    EXPECT_EQ(f[5], 6);
    EXPECT_EQ(f, Image());
    const ONVIF_CFG_S &c = g_stOnvifCfg;
    EXPECT_EQ(c.s32ScopeNum, 8);
    EXPECT_STREQ(c.aszScopeItem[0], "onvif://www.onvif.org/Profile/Streaming");
    EXPECT_STREQ(c.aszScopeItem[7], "onvif://www.onvif.org/location/country/China");
    EXPECT_EQ(c.as32ScopeDef[7], 1);
    EXPECT_EQ(c.as32ScopeDef[6], 0);
    EXPECT_EQ(c.s32VideoSourceNum, 1);
    EXPECT_EQ(c.s32VideoEncoderNum, 2);
    EXPECT_EQ(c.s32ProfileNum, 2);
    EXPECT_STREQ(c.astProfile[1].szToken, "Profile_1");
    EXPECT_STREQ(c.astProfile[1].szName, "Stream_1");
    // Two encoders make two profiles, and both use source 0, so its count ends at 2. Each profile
    // holds a copy taken as it was built: profile 0 copied the count at 1, profile 1 at 2.
    EXPECT_EQ(c.astVideoSourceCfg[0].s32UseCount, 2);
    EXPECT_EQ(c.astVideoSourceCfg[0].s32UseCount2, 2);
    EXPECT_EQ(c.astProfile[1].stVideoSourceCfg.s32UseCount, 2) << "the copy carries the raised count";
    EXPECT_EQ(c.astProfile[0].stVideoSourceCfg.s32UseCount, 1);
    EXPECT_STREQ(c.stPTZCfg.aszPresetToken[254], "Preset254");
    EXPECT_STREQ(c.stPTZCfg.szZoomSpeedSpace, "http://www.onvif.org/ver10/tptz/ZoomSpaces/ZoomGenericSpeedSpace");
    EXPECT_FLOAT_EQ(c.stPTZCfg.fPanTiltXMin, -1.0f);
}

// A lookup returns the slot index, or -1 for a null, empty or unknown token. The match is exact,
// so a token differing only in case is not found.
TEST_F(OnvifCfg, LookupsScanOnlyTheSlotsInUse) {
    Start();
    struct Row {
        int (*find)(const char *);
        const char *token;
        int expect;
    } rows[] = {
        {ONVIF_FindProfile, "Profile_1", 1},       {ONVIF_FindProfile, "Profile_2", -1},
        {ONVIF_FindProfile2, "Profile_0", 0},      {ONVIF_FindProfile, nullptr, -1},
        {ONVIF_FindVideoSource, "VS_Token_0", 0},  {ONVIF_FindVideoSource, "VS_Token_1", -1},
        {ONVIF_FindVideoSourceCfg, "VS_Cfg_Token_0", 0},
        {ONVIF_FindVideoEncoderCfg, "VE_Cfg_Token_1", 1},
        {ONVIF_FindVideoEncoderCfg, "VE_Cfg_Token_2", -1},  // text present, slot unused
        {ONVIF_FindAudioSource, "AS_Token", 0},    {ONVIF_FindAudioSourceCfg, "AS_Cfg_Token", 0},
        {ONVIF_FindAudioEncoderCfg, "AE_Cfg_Token", 0}, {ONVIF_FindAudioEncoderCfg, "ae_cfg_token", -1},
        {ONVIF_FindPTZCfg, "PTZ_Cfg_Toekn", 0},    {ONVIF_FindPTZCfg, "PTZ_Cfg_Token", -1},
        {ONVIF_FindMetadataCfg, "MD_Cfg_Token", 0}, {ONVIF_FindMetadataCfg, "", -1},
    };
    // The null token is swapped for text in the failure message, since streaming a null char
    // pointer is undefined.
    for (const Row &r : rows)
        EXPECT_EQ(r.find(r.token), r.expect) << (r.token ? r.token : "NULL");
}

// The edits use raw offsets into the image, so a change to the struct layout must move them too.
// For example, 92 + 19 * 128 = 2524 is the last of 20 scope strings, ending right before the
// discovery mode at 2652. Setting one byte to a small number works because the integers are
// little-endian.
TEST_F(OnvifCfg, FilesKeptOrRebuilt) {
    struct Row {
        const char *what;
        std::function<void(std::string &)> change;
        bool kept;
    } rows[] = {
        {"unchanged, with a changed discovery mode", [](std::string &f) { f[2652] = 1; }, true},
        {"missing", [](std::string &f) { f.clear(); }, false},
        {"one byte short", [](std::string &f) { f.pop_back(); }, false},
        {"one byte long", [](std::string &f) { f.push_back('\0'); }, false},
        {"first word not 57176", [](std::string &f) { f[0] = 0x59; }, false},
        {"ScopeNum 21", [](std::string &f) { f[8] = 21; }, false},
        {"ScopeNum -1", [](std::string &f) { memset(&f[8], 0xff, 4); }, false},
        {"ProfileNum 5", [](std::string &f) { f[8784] = 5; }, false},
        {"Profile2Num 5", [](std::string &f) { f[33252] = 5; }, false},
        {"ProtocolNum 5", [](std::string &f) { f[2656] = 5; }, false},
        {"unterminated profile token", [](std::string &f) { memset(&f[8788 + 20], 'A', 20); }, false},
        {"unterminated scope", [](std::string &f) { memset(&f[92 + 19 * 128], 'x', 128); }, false},
        {"unterminated preset token",
         [](std::string &f) { memset(&f[3244 + 1408 + 254 * 16], 'P', 16); }, false},
    };
    Start();
    // Every row starts from this untouched default image, so no row depends on the one before it.
    const std::string fresh = File();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string f = fresh;
        r.change(f);
        ONVIF_CfgUnInit();
        // An empty string stands for a missing file: it is removed, not written with zero length.
        if (f.empty())
            unlink(root_(ONVIF_CFG_FILE).c_str());
        else
            ASSERT_TRUE(ipctest::WriteFile(root_(ONVIF_CFG_FILE), f));
        // Init succeeds for rejected files as well; a bad or missing file leads to a rebuild, not
        // to an error.
        ASSERT_EQ(ONVIF_CfgInit(), 0);
        if (r.kept) {
            // The default mode is 0, so a 1 here can only have come from the file. Without that
            // change a kept image and a rebuilt one would look the same.
            EXPECT_EQ(g_stOnvifCfg.s32DiscoveryMode, 1);
            EXPECT_EQ(Image(), f);
        } else {
            EXPECT_EQ(Image(), fresh);
            EXPECT_EQ(File(), fresh) << "rebuilt and saved";
        }
    }
}

TEST_F(OnvifCfg, CapabilityDecidesTheShape) {
    Start();
    // A marker saved to the file: it survives a plain reload and falls back to 0 on a rebuild.
    // Once the second row has reset it, the later rows show their rebuild through the counts and
    // names.
    g_stOnvifCfg.s32DiscoveryMode = 1;
    ASSERT_EQ(ONVIF_SaveCfg(), 0);
    // Both capability values are bit masks. Streams 5 is binary 101, so streams 0 and 2 are on,
    // giving two encoders named Stream_0 and Stream_2.
    struct Row {
        int sns, streams;
        int sources, encoders;
        const char *names[4];
        int discovery;  // 1: the changed mode survived (no rebuild)
    } rows[] = {
        {1, 3, 1, 2, {"Stream_0", "Stream_1"}, 1},
        {1, 1, 1, 1, {"Stream_0"}, 0},
        {3, 5, 2, 2, {"Stream_0", "Stream_2"}, 0},
        {3, 15, 2, 4, {"Stream_0", "Stream_1", "Stream_2", "Stream_3"}, 0},
    };
    // (The store always enables sensor 0: SnsEnable 2 reaches the image as 3.)
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.sns) + "/" + std::to_string(r.streams));
        // The 1/3 row has to come first, while capability.json still holds the defaults that Start
        // does not write back.
        Restart(r.sns, r.streams);
        const ONVIF_CFG_S &c = g_stOnvifCfg;
        EXPECT_EQ(c.s32DiscoveryMode, r.discovery);
        EXPECT_EQ(c.s32VideoSourceNum, r.sources);
        EXPECT_EQ(c.s32VideoEncoderNum, r.encoders);
        EXPECT_EQ(c.s32ProfileNum, r.encoders);
        EXPECT_EQ(c.s32Profile2Num, r.encoders);
        for (int e = 0; e < r.encoders; e++) {
            EXPECT_STREQ(c.astProfile[e].szName, r.names[e]);
            EXPECT_STREQ(c.astProfile2[e].szName, r.names[e]);
            // The token follows the slot while the name follows the stream: with streams 5, slot 1
            // is Profile_1 but is named Stream_2.
            EXPECT_EQ(c.astProfile[e].szToken, "Profile_" + std::to_string(e));
        }
        EXPECT_EQ(c.astVideoSourceCfg[0].s32Used, r.sns & 1);
        EXPECT_EQ(c.astVideoSourceCfg[1].s32Used, (r.sns >> 1) & 1);
        // Holds on both paths: a kept file matches what was loaded, and a rebuilt image has been
        // saved.
        EXPECT_EQ(File(), Image());
    }
    // Streams 2 and 3 belong to sensor 1: its source is in their profiles.
    const ONVIF_CFG_S &c = g_stOnvifCfg;
    // These checks rely on the last row, 3/15, still being loaded: four profiles, two per sensor,
    // all four counted by the one PTZ configuration.
    EXPECT_STREQ(c.astProfile[2].stVideoSourceCfg.szSourceToken, "VS_Token_1");
    EXPECT_STREQ(c.astProfile2[3].stVideoEncoderCfg.szToken, "VE_Cfg_Token_3");
    EXPECT_EQ(c.astVideoSourceCfg[1].s32UseCount, 2);
    EXPECT_EQ(c.stPTZCfg.s32UseCount, 4);

}

}  // namespace
