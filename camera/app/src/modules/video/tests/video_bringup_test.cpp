// The video start up to the post-processing channels and its stop, as the
// simulated library records them: per sensor, input before ISP channels,
// ISP start and picture settings, then post-processing with lens correction;
// the stop in reverse.
#include <string>
#include <vector>

#include "video_fixture.h"

namespace {

using videotest::MissingInOrder;
using Lines = std::vector<std::string>;

// Drives the shared fixture through a whole start and stop and compares the simulated library's
// call record with ordered lists of expected calls. MissingInOrder matches line prefixes and skips
// calls in between, so a list fixes the relative order but does not forbid extra calls; an empty
// result means that all were found, otherwise it names the first one missing. The record is
// cleared between start and stop, so the stop list cannot match lines of the start. Settings put
// into the records beforehand are followed into the calls they should cause.
class BringUp : public videotest::VideoPipeline {};

// The mirror flag set below must show up as the trailing 1 of both VXI_ISP_SetChnRot lines, and
// brightness 70 as the luma read back after the start. In the binding lines, 7 is the ISP and 8
// post-processing, each followed by device and channel.
TEST_F(BringUp, OneSensorStartsAndStopsInOrder) {
    video.astImage[0].u8Brightness = 70;
    video.astImage[0].u8Mirror = 1;
    // Qualified because the test class is itself called BringUp, and that name hides the inherited
    // method.
    ASSERT_TRUE(VideoPipeline::BringUp());
    EXPECT_EQ(MissingInOrder({"VXI_SYS_Init",
                              "VXI_MIPI_RX_UnrstSensor 0",
                              "VXI_VI_EnableDev 0",
                              "VXI_VI_StartPipe 0",
                              "sensor_register_callback IMX307 0",
                              "VXI_ISP_Init 0",
                              "VXI_ISP_SetPubAttr 0",
                              "VXI_ISP_EnableChn 0",
                              "VXI_ISP_EnableChn 2",
                              "VXI_ISP_Start 0",
                              "sensor_restart IMX307 0",
                              "VXI_ISP_SetChnRot 0 1",
                              "VXI_ISP_SetChnRot 2 1",
                              "VXI_ISP_SetCSCAttr 0",
                              "VXI_ISP_GetWBAttr 0",
                              "VXI_ISP_GetExposureAttr 0",
                              "VXI_PPU_SetChnAttr 0 0",
                              "VXI_SYS_Bind 7 0 0 8 0 0",
                              "VXI_PPU_SetChnAttr 0 2",
                              "VXI_SYS_Bind 7 0 2 8 0 2",
                              "VXI_PPU_SetChnLDCAttr 0 0",
                              "VXI_PPU_SetChnLDCAttr 0 2"}),
              "");
    VXI_ISP_CSC_ATTR_S csc;
    ASSERT_EQ(VXI_ISP_GetCSCAttr(0, &csc), 0);
    EXPECT_EQ(csc.u32Luma, 70u);

    // The order in the record is what counts from here on, so the start's lines have to go first.
    VXI_SIM_ResetCalls();
    StopAll();
    EXPECT_EQ(MissingInOrder({"VXI_SYS_UnBind 7 0 0 8 0 0", "VXI_SYS_UnBind 7 0 2 8 0 2",
                              "VXI_ISP_DisableChn 0", "VXI_ISP_DisableChn 2", "sensor_standby IMX307 0",
                              "VXI_ISP_Exit 0", "sensor_unregister_callback IMX307 0", "VXI_VI_DestroyPipe 0",
                              "VXI_VI_DisableDev 0", "VXI_MIPI_RX_DisableSensorClock 0", "VXI_SYS_Exit"}),
              "");
}

TEST_F(BringUp, TwoSensorsStartOneAfterTheOtherAndStopInReverse) {
    // Comes before the WDR setting because it rewrites both image records.
    videotest::TwoSensors(cap, video);
    video.astImage[1].u8WDR = 1;  // no exposure setting with WDR
    ASSERT_TRUE(VideoPipeline::BringUp());
    // Input is set up for sensor 0 and then sensor 1 before the first ISP channel is enabled. Each
    // ISP is then started and given its picture settings in turn, and bindings follow once both
    // run.
    EXPECT_EQ(MissingInOrder({"VXI_MIPI_RX_SetMipiHsMode 1",
                              "VXI_MIPI_RX_UnrstSensor 0",
                              "VXI_VI_StartPipe 0",
                              "VXI_VI_EnablePerformance 0",
                              "sensor_register_callback IMX290 0",
                              "VXI_ISP_SetPubAttr 0",
                              "VXI_MIPI_RX_SetMipiHsMode 1",
                              "VXI_MIPI_RX_UnrstSensor 1",
                              "VXI_VI_StartPipe 1",
                              "sensor_register_callback IMX290 1",
                              "VXI_ISP_SetPubAttr 1",
                              "VXI_ISP_EnableChn 0",
                              "VXI_ISP_EnableChn 2",
                              "VXI_ISP_EnableChn 5",
                              "VXI_ISP_Start 0",
                              "VXI_ISP_GetCSCAttr 0",
                              "VXI_ISP_GetExposureAttr 0",
                              "VXI_ISP_Start 1",
                              "VXI_ISP_GetCSCAttr 1",
                              "VXI_SYS_Bind 7 0 0 8 0 0",
                              "VXI_SYS_Bind 7 0 2 8 0 2",
                              "VXI_SYS_Bind 7 1 2 8 1 2",
                              "VXI_PPU_SetChnLDCAttr 0 2",
                              "VXI_PPU_SetChnLDCAttr 1 2"}),
              "");
    // Channels 0, 2 and 5: analytics and main picture of sensor 0, main picture of sensor 1.
    // Sensor 1's channels begin at 3.
    EXPECT_EQ(VXI_SIM_CallCount("VXI_ISP_EnableChn"), 3u);  // channel 3 carries no analytics here
    // Here the call has to be absent: MissingInOrder returns the text it could not find, so
    // getting the same text back is the pass.
    EXPECT_EQ(MissingInOrder({"VXI_ISP_GetExposureAttr 1"}), "VXI_ISP_GetExposureAttr 1");

    VXI_SIM_ResetCalls();
    StopAll();
    // The stages are undone from the last to the first, but within a stage sensor 0 still goes
    // before sensor 1. Performance mode, shared by both, ends only after the second sensor is
    // down.
    EXPECT_EQ(
        MissingInOrder({"VXI_SYS_UnBind 7 0 2 8 0 2", "VXI_SYS_UnBind 7 1 2 8 1 2", "VXI_ISP_DisableChn 5",
                        "sensor_standby IMX290 0", "VXI_ISP_Exit 0", "VXI_MIPI_RX_DisableSensorClock 0",
                        "sensor_standby IMX290 1", "VXI_ISP_Exit 1", "VXI_MIPI_RX_DisableSensorClock 1",
                        "VXI_VI_DisablePerformance 0", "VXI_SYS_Exit"}),
        "");
}

}  // namespace
