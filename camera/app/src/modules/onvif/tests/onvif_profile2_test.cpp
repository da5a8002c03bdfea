// The media2 kind operation on the default image of a fresh root: what each
// add and remove does to a profile's copies and to the two use counts.
#include "ipc_cfg.h"
#include "onvif_cfg.h"
#include "onvif_media.h"
#include "test_support.h"

#include "soapH.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>

// The camera's table (src/onvif_nsmap.cpp), which the SOAP stack the module
// links needs.
extern struct Namespace namespaces[];

namespace {

ONVIF_CFG_S &C() {
    return g_stOnvifCfg;
}

class OnvifProfile2 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_STREQ(namespaces[0].id, "SOAP-ENV");
        ASSERT_EQ(IPC_CFG_Init(), 0);
        ASSERT_EQ(ONVIF_CfgInit(), 0);
        // An empty profile in slot 2.
        memset(&C().astProfile2[2], 0, sizeof C().astProfile2[2]);
        strcpy(C().astProfile2[2].szToken, "Mine");
        C().s32Profile2Num = 3;
    }
    void TearDown() override {
        ONVIF_CfgUnInit();
        IPC_CFG_UnInit();
    }
    ONVIF_PROFILE2_S &P() { return C().astProfile2[2]; }
    // "<vs> <ve> <ptz> <md>": the tokens the profile holds, "-" for none.
    std::string Held() {
        auto t = [](const char *s) { return std::string(s[0] != '\0' ? s : "-"); };
        return t(P().stVideoSourceCfg.szToken) + " " + t(P().stVideoEncoderCfg.szToken) + " " +
               t(P().stPTZCfg.szToken) + " " + t(P().stMetadataCfg.szToken);
    }
    ipctest::TempRoot root_{"/dev/shm"};
};

TEST_F(OnvifProfile2, AddAndRemove) {
    const int vsMedia = C().astVideoSourceCfg[0].s32UseCount, veMedia = C().astVideoEncoderCfg[1].s32UseCount;
    const int vs2 = C().astVideoSourceCfg[0].s32UseCount2, ve2 = C().astVideoEncoderCfg[1].s32UseCount2;
    const int ptz2 = C().stPTZCfg.s32UseCount2;
    enum { A = ONVIF_UPDATE_ADD, R = ONVIF_UPDATE_REMOVE };
    struct Row {
        int kind, index, mode, result;
        std::string held;
        int vs2, ve2;  // the counts of video source 0 and encoder 1, relative to the start
    } rows[] = {
        {ONVIF_KIND_VIDEO_ENCODER, 1, A, -1, "- - - -", 0, 0},  // needs a source
        {ONVIF_KIND_AUDIO_SOURCE, 0, A, -1, "- - - -", 0, 0},
        {ONVIF_KIND_AUDIO_ENCODER, 0, A, -1, "- - - -", 0, 0},
        {ONVIF_KIND_ALL, 0, A, -1, "- - - -", 0, 0},
        {ONVIF_KIND_VIDEO_SOURCE, 0, R, 0, "- - - -", 0, 0},  // nothing held
        {ONVIF_KIND_VIDEO_SOURCE, 0, A, 0, "VS_Cfg_Token_0 - - -", 1, 0},
        {ONVIF_KIND_VIDEO_SOURCE, 0, A, 0, "VS_Cfg_Token_0 - - -", 1, 0},  // kept, not counted again
        {ONVIF_KIND_VIDEO_ENCODER, 1, A, 0, "VS_Cfg_Token_0 VE_Cfg_Token_1 - -", 1, 1},
        {ONVIF_KIND_VIDEO_ENCODER, 0, A, 0, "VS_Cfg_Token_0 VE_Cfg_Token_1 - -", 1, 1},
        {ONVIF_KIND_PTZ, 0, A, 0, "VS_Cfg_Token_0 VE_Cfg_Token_1 PTZ_Cfg_Toekn -", 1, 1},
        {ONVIF_KIND_METADATA, 0, A, 0, "VS_Cfg_Token_0 VE_Cfg_Token_1 PTZ_Cfg_Toekn MD_Cfg_Token", 1, 1},
        {ONVIF_KIND_VIDEO_SOURCE, 0, R, -1, "VS_Cfg_Token_0 VE_Cfg_Token_1 PTZ_Cfg_Toekn MD_Cfg_Token", 1, 1},
        {ONVIF_KIND_ALL, 0, R, -1, "VS_Cfg_Token_0 VE_Cfg_Token_1 PTZ_Cfg_Toekn MD_Cfg_Token", 1, 1},
        {ONVIF_KIND_VIDEO_ENCODER, 3, R, 0, "VS_Cfg_Token_0 - PTZ_Cfg_Toekn MD_Cfg_Token", 1,
         0},  // index unused
        {ONVIF_KIND_VIDEO_SOURCE, 1, R, 0, "- - PTZ_Cfg_Toekn MD_Cfg_Token", 0, 0},
        {ONVIF_KIND_METADATA, 0, R, 0, "- - PTZ_Cfg_Toekn -", 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.kind) + " " + std::to_string(r.index) + " " + std::to_string(r.mode));
        EXPECT_EQ(ONVIF_UpdateProfile2Config(2, r.kind, r.index, r.mode), r.result);
        EXPECT_EQ(Held(), r.held);
        EXPECT_EQ(C().astVideoSourceCfg[0].s32UseCount2, vs2 + r.vs2);
        EXPECT_EQ(C().astVideoEncoderCfg[1].s32UseCount2, ve2 + r.ve2);
    }
    EXPECT_EQ(C().stPTZCfg.s32UseCount2, ptz2 + 1);
    // The media counts never move.
    EXPECT_EQ(C().astVideoSourceCfg[0].s32UseCount, vsMedia);
    EXPECT_EQ(C().astVideoEncoderCfg[1].s32UseCount, veMedia);
}

TEST_F(OnvifProfile2, CountsStayAtZeroAndStaleCopiesAreRefused) {
    ASSERT_EQ(ONVIF_UpdateProfile2Config(2, ONVIF_KIND_VIDEO_SOURCE, 0, ONVIF_UPDATE_ADD), 0);
    ASSERT_EQ(ONVIF_UpdateProfile2Config(2, ONVIF_KIND_PTZ, 0, ONVIF_UPDATE_ADD), 0);
    C().astVideoSourceCfg[0].s32UseCount2 = 0;
    EXPECT_EQ(ONVIF_RemoveVideoSource2Config(2), 0);
    EXPECT_EQ(C().astVideoSourceCfg[0].s32UseCount2, 0);
    // A copy whose token names no configuration any more is not removed.
    strcpy(P().stPTZCfg.szToken, "Gone");
    EXPECT_EQ(ONVIF_UpdateProfile2Config(2, ONVIF_KIND_PTZ, 0, ONVIF_UPDATE_REMOVE), -1);
    EXPECT_EQ(Held(), "- - Gone -");
    ASSERT_EQ(ONVIF_UpdateProfile2Config(2, ONVIF_KIND_VIDEO_SOURCE, 0, ONVIF_UPDATE_ADD), 0);
    strcpy(P().stVideoSourceCfg.szToken, "Gone");
    EXPECT_EQ(ONVIF_RemoveVideoSource2Config(2), -1);
    // Slots outside the table are refused.
    EXPECT_EQ(ONVIF_UpdateProfile2Config(4, ONVIF_KIND_PTZ, 0, ONVIF_UPDATE_ADD), -1);
    EXPECT_EQ(ONVIF_UpdateProfile2Config(-1, ONVIF_KIND_PTZ, 0, ONVIF_UPDATE_ADD), -1);
}

}  // namespace
