// A change of the image record through the configuration store reaches the
// ISP: the video start on a fresh store, then a set of record (5, 6) runs the
// video module's refresh, and the simulated ISP holds the new words.
#include <gtest/gtest.h>

#include "ipc_cfg.h"
#include "ipc_video.h"
#include "test_support.h"
#include "vxi.h"
#include "vxi_sim.h"

namespace {

class ImageRefresh : public ::testing::Test {
protected:
    ipctest::TempRoot root{"/dev/shm"};
    void SetUp() override {
        VXI_SIM_Reset();
        ipctest::StdoutCapture quiet;
        ASSERT_EQ(IPC_CFG_Init(), 0);
        ASSERT_EQ(IPC_VIDEO_Init(), 0);
    }
    void TearDown() override {
        ipctest::StdoutCapture quiet;
        IPC_VIDEO_UnInit();
        IPC_CFG_UnInit();
        VXI_SIM_Reset();
    }
};

TEST_F(ImageRefresh, ASetOfTheImageRecordReachesTheIsp) {
    IPC_CFG_IMAGE_S im;
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE, &im), 0);
    VXI_ISP_CSC_ATTR_S csc;
    ASSERT_EQ(VXI_ISP_GetCSCAttr(0, &csc), 0);
    EXPECT_EQ(csc.u32Luma, im.u8Brightness);  // the start applied the stored record

    im.u8Brightness = static_cast<unsigned char>(im.u8Brightness == 90 ? 91 : 90);
    im.u8Contrast = 77;
    im.u8Mirror = 1;
    im.u8Flip = 1;
    im.u8WbMode = 1;
    im.u8MWbRGain = 33;
    im.u8MWbBGain = 44;
    im.u8ExpMode = 3;
    im.u32MExpTime = 20000;
    {
        ipctest::StdoutCapture quiet;
        ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE, &im), 0);
    }
    ASSERT_EQ(VXI_ISP_GetCSCAttr(0, &csc), 0);
    EXPECT_EQ(csc.u32Luma, im.u8Brightness);
    EXPECT_EQ(csc.u32Contr, 77u);
    uint32_t rot = 0;
    ASSERT_EQ(VXI_ISP_GetChnRot(2, &rot), 0);
    EXPECT_EQ(rot, 3u);  // mirror and flip
    VXI_ISP_WB_ATTR_S wb;
    ASSERT_EQ(VXI_ISP_GetWBAttr(0, &wb), 0);
    EXPECT_EQ(wb.enOpType, 1u);
    EXPECT_EQ(wb.u32RGain, 33u);
    EXPECT_EQ(wb.u32BGain, 44u);
    VXI_ISP_EXPOSURE_ATTR_S exp;
    ASSERT_EQ(VXI_ISP_GetExposureAttr(0, &exp), 0);
    EXPECT_EQ(exp.enOpType, 1u);
    EXPECT_EQ(exp.u32ExpTime, 20000u);
    EXPECT_EQ(exp.u32DGain, im.u32MExpDGain);

    // The same record again changes nothing in the ISP.
    VXI_SIM_ResetCalls();
    {
        ipctest::StdoutCapture quiet;
        IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE, &im);
    }
    EXPECT_EQ(VXI_SIM_CallCount("VXI_ISP_SetCSCAttr"), 0u);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_ISP_SetChnRot"), 0u);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_ISP_SetWBAttr"), 0u);
}

}  // namespace
