// Video input on the simulated media library: the order in which receivers,
// devices, pipes and the ISP come up and go down, the attributes each sensor
// gets, and what a failing library call leaves behind.
#include <chrono>
#include <string>
#include <vector>

#include "ipc_board_bus.h"
#include "test_files.h"
#include "tofcal_gen.h"
#include "video_fixture.h"

namespace {

using namespace std::chrono_literals;
using videotest::Calls;
using videotest::CallsOf;
using Lines = std::vector<std::string>;

// Tests edit cap and video, which come from VideoPipeline, then call System() and after it Init().
// That order matters: System() brings up the pools from the same two structures and then empties
// the call log, so what the log holds afterwards comes from the input alone and can be compared
// line by line.
class VideoInput : public videotest::VideoPipeline {
protected:
    // The depth module answers on its buses: a calibration flash and the
    // sensor with its driver chip.
    void SetUp() override {
        VideoPipeline::SetUp();
        tofcalgen::Options o;
        o.layout = tofcalgen::Layout::Opn8018;
        o.seed = 5;
        std::vector<uint8_t> image;
        tofcalgen::Decoded d;
        std::string err;
        ASSERT_TRUE(tofcalgen::encode(tofcalgen::random_fields(o), image, d, err)) << err;
        ipctest::MakeDirs(root("/var/board"));
        ASSERT_TRUE(ipctest::WriteFile(root("/var/board/tof.bin"), std::string(image.begin(), image.end())));
        // The device list names the flash image by its path without root(), while the image itself
        // is written under root(). The OPN8018 sits on i2c bus 2, the number that comes back in
        // the depth test as "sensor_set_bus_info OPN8018 1 2".
        setenv("IPCAM_BUS_DEVICES", "spi 1.0 FLASH /var/board/tof.bin;i2c 2 OPN8018", 1);
        // The reset comes after the variable is set, and in TearDown after it is removed, so bus
        // state built after either reset matches the list then in force.
        IPC_BOARD_BusReset();
    }
    void TearDown() override {
        // The pipeline is torn down while the bus list is still in place, so a depth sensor that
        // is still running keeps its bus until it has stopped.
        VideoPipeline::TearDown();
        unsetenv("IPCAM_BUS_DEVICES");
        IPC_BOARD_BusReset();
    }
    // "VXI_MIPI_RX" has no trailing underscore, so it also covers the VXI_MIPI_RX2_ calls. A
    // colour-only test that compares the whole list would thus fail if the second receiver were
    // touched.
    const Lines kFamilies = {"VXI_MIPI_RX", "VXI_VI_",  "VXI_ISP_", "VXI_AE_",
                             "VXI_AWB_",    "VXI_ALG_", "sensor_",  "KMP_ISP_"};
    // Pools and system, as the video start brings them up before the input.
    void System() {
        ipctest::StdoutCapture quiet;
        // A fatal assertion in this helper leaves only the helper, not the test that called it;
        // the test then goes on and fails at its own Init() check.
        ASSERT_EQ(IPC_SYS_VbInit(&cap, &video), 0);
        VXI_SIM_ResetCalls();
    }
    int Init(std::string *log = nullptr) {
        // The output is captured whether or not a log is wanted. The text is stored before the
        // return, so a test can stream the same string into the assertion that checks the result.
        ipctest::StdoutCapture out;
        int ret = IPC_VI_Init(&cap, &video);
        if (log)
            *log = out.Take();
        return ret;
    }
};

// Receiver, device, pipe, channel and ISP of one input, in the order the
// library needs them.
Lines StartOf(const std::string &rx, int s, const std::string &sns, const std::string &mipi) {
    std::string i = std::to_string(s);
    // The attributes are set between the resets and their release, so receiver and sensor leave
    // reset with the settings in place. Both clocks are on before that. Of the sensor name only
    // the high-speed line depends: IMX290 on the first receiver gives "VXI_MIPI_RX_SetMipiHsMode
    // 1", IMX307 gives 0. The device size is fixed at 1920 1080, so the list fits sensors of that
    // size only.
    return {rx + "MipiDevInit",
            rx + "SetMipiHsMode " + (rx == "VXI_MIPI_RX_" && sns == "IMX290" ? "1" : "0"),
            rx + "EnableMipiClock " + i,
            rx + "ResetMipi " + i,
            rx + "EnableSensorClock " + i + " 37125000",
            rx + "ResetSensor " + i,
            rx + "SetMipiAttr " + i + " " + mipi,
            rx + "UnrstMipi " + i,
            rx + "UnrstSensor " + i,
            rx + "MipiDevExit",
            "VXI_VI_SetDevAttr " + i + " 1920 1080",
            "VXI_VI_EnableDev " + i,
            "VXI_VI_SetDevBindPipe " + i,
            "VXI_VI_CreatePipe " + i,
            "VXI_VI_StartPipe " + i,
            "VXI_VI_SetChnAttr " + i + " " + i};
}

Lines IspOf(int s, const std::string &sns) {
    std::string i = std::to_string(s);
    // The sensor's callback comes first and the three algorithm libraries next, all ahead of
    // VXI_ISP_MemInit and VXI_ISP_Init. VXI_ISP_Run is left out although its thread starts during
    // the init: its line turns up in the stop list, once the loop has returned.
    return {"sensor_set_bus_info " + sns + " " + i + " " + i,
            "sensor_register_callback " + sns + " " + i,
            "VXI_AE_Register " + i + " cvx_ae_lib" + i,
            "VXI_AWB_Register " + i + " cvx_awb_lib" + i,
            "VXI_ALG_Register " + i + " cvx_alg_lib" + i,
            "VXI_ISP_MemInit " + i,
            "VXI_ISP_SensorSetMode " + i,
            "VXI_ISP_Init " + i,
            "VXI_ISP_SetPubAttr " + i + " 1920 1080"};
}

Lines StopOf(int s, const std::string &sns) {
    std::string i = std::to_string(s);
    // The teardown goes from the sensor back to the receiver. VXI_ISP_Exit has to come before the
    // VXI_ISP_Run line because it is what ends the loop, and the libraries are unregistered only
    // after that. It is not an exact mirror of the start: AWB goes before AE, and ALG is third in
    // both directions. Each reset precedes the switching off of its clock. The receiver names are
    // fixed, so the list serves the first receiver only.
    return {"sensor_standby " + sns + " " + i,
            "VXI_ISP_Exit " + i,
            "VXI_ISP_Run " + i,  // the loop thread returns
            "VXI_AWB_UnRegister " + i + " cvx_awb_lib" + i,
            "VXI_AE_UnRegister " + i + " cvx_ae_lib" + i,
            "VXI_ALG_UnRegister " + i + " cvx_alg_lib" + i,
            "sensor_unregister_callback " + sns + " " + i,
            "VXI_VI_StopPipe " + i,
            "VXI_VI_DestroyPipe " + i,
            "VXI_VI_DisableDev " + i,
            "VXI_MIPI_RX_MipiDevInit",
            "VXI_MIPI_RX_ResetSensor " + i,
            "VXI_MIPI_RX_DisableSensorClock " + i,
            "VXI_MIPI_RX_ResetMipi " + i,
            "VXI_MIPI_RX_DisableMipiClock " + i,
            "VXI_MIPI_RX_MipiDevExit"};
}

Lines Join(std::initializer_list<Lines> parts) {
    // Order and repeats are kept, which the two-sensor list needs: "VXI_VI_EnablePerformance 0"
    // stands in it twice.
    Lines out;
    for (const Lines &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(VideoInput, OneSensorComesUpAndGoesDownInOrder) {
    System();
    std::string log;
    ASSERT_EQ(Init(&log), 0) << log;
    EXPECT_NE(log.find("VI (0) start mipi success"), std::string::npos);
    EXPECT_NE(log.find("VI (0) start isp success"), std::string::npos);
    EXPECT_NE(log.find("VI init success"), std::string::npos);
    // The lists are compared whole, so an extra, missing or swapped call within the chosen
    // families fails the test, not just a wrong argument.
    EXPECT_EQ(CallsOf(kFamilies),
              Join({StartOf("VXI_MIPI_RX_", 0, "IMX307", "1920 1080 445000000 4"), IspOf(0, "IMX307")}));
    EXPECT_EQ(IPC_VI_GetSnsNum(), 1);
    EXPECT_EQ(IPC_VI_GetPipe(0), 0);
    EXPECT_EQ(IPC_VI_GetInputFps(0), 30u);
    EXPECT_EQ(IPC_VI_GetSnsType(0), IPC_SENSOR_IMX307);
    EXPECT_EQ(IPC_VI_GetSnsType(1), IPC_SENSOR_UNKNOWN);  // not enabled
    // The rate getter answers 30 for an input that is not enabled, whereas the type getter above
    // answers unknown. A caller can't tell from the rate whether an input exists.
    EXPECT_EQ(IPC_VI_GetInputFps(1), 30u);

    // The ISP start wakes the sensor and confirms its rate.
    VXI_SIM_ResetCalls();
    {
        ipctest::StdoutCapture quiet;
        ASSERT_EQ(IPC_VI_StartIsp(0), 0);
        EXPECT_EQ(IPC_VI_StartIsp(1), 0);  // not started: nothing to do
    }
    // The three lines all belong to input 0; the call for input 1 returned success and added
    // nothing. Up to this point the sensor has been set up but not restarted.
    EXPECT_EQ(CallsOf(kFamilies),
              (Lines{"VXI_ISP_Start 0", "sensor_restart IMX307 0", "KMP_ISP_ALGGetFramerate 0"}));

    VXI_SIM_ResetCalls();
    {
        ipctest::StdoutCapture out;
        EXPECT_EQ(IPC_VI_UnInit(), 0);
        log = out.Take();
    }
    EXPECT_EQ(CallsOf(kFamilies), StopOf(0, "IMX307"));
    EXPECT_NE(log.find("VI (0) stop success"), std::string::npos) << log;
    EXPECT_NE(log.find("VI uninit success"), std::string::npos);
    // Performance mode belongs to the two-sensor setup, so a single sensor must not switch it off
    // on the way down.
    EXPECT_EQ(VXI_SIM_CallCount("VXI_VI_DisablePerformance"), 0u);
}

TEST_F(VideoInput, TwoSensorsRunInHighSpeedModeWithTheImx290Driver) {
    videotest::TwoSensors(cap, video);
    System();
    ASSERT_EQ(Init(), 0);
    // Input 0 is complete, ISP included, before the receiver of input 1 is touched. Performance
    // mode is requested once for each input, between its channel and its ISP, with argument 0 both
    // times. Each sensor runs on two data lanes here, against four for the single IMX307.
    Lines want = Join({StartOf("VXI_MIPI_RX_", 0, "IMX290", "1920 1080 445000000 2"),
                       {"VXI_VI_EnablePerformance 0"},
                       IspOf(0, "IMX290"),
                       StartOf("VXI_MIPI_RX_", 1, "IMX290", "1920 1080 445000000 2"),
                       {"VXI_VI_EnablePerformance 0"},
                       IspOf(1, "IMX290")});
    EXPECT_EQ(CallsOf(kFamilies), want);
    EXPECT_EQ(IPC_VI_GetSnsNum(), 2);

    VXI_VI_DEV_ATTR_S dev;
    ASSERT_EQ(VXI_VI_GetDevAttr(1, &dev), 0);
    // The first 13 words of the device attributes are compared as raw memory, 52 bytes in all.
    // Counted from 0, word 1 is the work mode and word 2 the hsync delay: 5 and 1440 here, where
    // the single IMX307 has 0 and 64. Reordering the structure's fields breaks this check even if
    // each value is still right.
    const uint32_t wantDev[13] = {5, 5, 1440, 64, 43, 1920, 1080, 0, 1080, 8, 8, 12, 0};
    EXPECT_EQ(0, memcmp(&dev, wantDev, sizeof(wantDev)));

    VXI_SIM_ResetCalls();
    {
        ipctest::StdoutCapture quiet;
        EXPECT_EQ(IPC_VI_UnInit(), 0);
    }
    // The inputs stop in the order they started, 0 and then 1. Performance mode was enabled twice
    // but is disabled once, after both are down.
    EXPECT_EQ(CallsOf(kFamilies),
              Join({StopOf(0, "IMX290"), StopOf(1, "IMX290"), {"VXI_VI_DisablePerformance 0"}}));
}

TEST_F(VideoInput, DepthSensorUsesTheSecondReceiverWithoutThreeA) {
    // The value is a bit mask: 3 enables inputs 0 and 1.
    cap.u8SnsEnable = 3;
    cap.u8TOFSns = 1;
    video.s32SnsNum = 2;
    System();
    std::string log;
    ASSERT_EQ(Init(&log), 0) << log;
    EXPECT_EQ(IPC_VI_GetSnsNum(), 1);  // the depth sensor does not count
    EXPECT_NE(log.find("VI (1) start mipi2 success"), std::string::npos) << log;
    EXPECT_NE(log.find("tof init: 320 x 240"), std::string::npos) << log;
    EXPECT_EQ(log.find("Tof sns init failed!"), std::string::npos) << log;

    // The filters are narrow so that sensor 0's device and pipe calls stay out, while "sensor_"
    // takes in both drivers. "VXI_AE_Register 1" is asked for but has no line in the expected
    // list, so the comparison fails if auto exposure is ever registered for the depth pipe.
    Lines depth = CallsOf({"VXI_MIPI_RX2_", "VXI_VI_SetDevAttr 2", "VXI_VI_CreatePipe 1", "VXI_VI_EnableChn",
                           "sensor_", "VXI_AE_Register 1"});
    // The depth input uses a different number at each stage: port 0 on the second receiver, sensor
    // 1 for clock and reset, device 2, pipe 1 and i2c bus 2. It also differs in when it wakes:
    // sensor_restart for OPN8018 is part of the init, while a colour sensor is restarted by
    // IPC_VI_StartIsp.
    Lines want = {"sensor_set_bus_info IMX307 0 0",
                  "sensor_register_callback IMX307 0",  // sensor 0 alone: the IMX307 driver
                  "VXI_MIPI_RX2_MipiDevInit",
                  "VXI_MIPI_RX2_SetMipiHsMode 0",
                  "VXI_MIPI_RX2_EnableMipiClock 0",
                  "VXI_MIPI_RX2_ResetMipi 0",
                  "VXI_MIPI_RX2_EnableSensorClock 1 18900000",
                  "VXI_MIPI_RX2_ResetSensor 1",
                  "VXI_MIPI_RX2_SetMipiAttr 0 328 744 378000000 2",
                  "VXI_MIPI_RX2_UnrstMipi 0",
                  "VXI_MIPI_RX2_UnrstSensor 1",
                  "VXI_MIPI_RX2_MipiDevExit",
                  "VXI_VI_SetDevAttr 2 328 744",
                  "VXI_VI_CreatePipe 1",
                  "VXI_VI_EnableChn 1 0",
                  "sensor_set_bus_info OPN8018 1 2",
                  "sensor_set_slave_mode OPN8018 1 0",
                  "sensor_restart OPN8018 1"};
    EXPECT_EQ(depth, want);
    VXI_VI_PIPE_ATTR_S pipe;
    ASSERT_EQ(VXI_VI_GetPipeAttr(1, &pipe), 0);
    // The pipe is marked raw. Its format is 19 as for several colour modes, but paired with bit
    // width 0, where those modes have 2.
    EXPECT_EQ(pipe.bRaw, 1u);
    EXPECT_EQ(pipe.enPixFmt, 19u);
    EXPECT_EQ(pipe.enBitWidth, 0u);

    VXI_SIM_ResetCalls();
    {
        ipctest::StdoutCapture quiet;
        EXPECT_EQ(IPC_VI_UnInit(), 0);
    }
    // The sensor goes to standby first, then its channel is disabled, and the receiver comes down
    // last. The explicit channel disable is particular to this input; the colour stop list goes
    // straight to stopping the pipe.
    EXPECT_EQ(
        CallsOf({"VXI_MIPI_RX2_", "VXI_VI_DisableChn", "sensor_standby OPN8018"}),
        (Lines{"sensor_standby OPN8018 1", "VXI_VI_DisableChn 1 0", "VXI_MIPI_RX2_MipiDevInit",
               "VXI_MIPI_RX2_ResetSensor 1", "VXI_MIPI_RX2_DisableSensorClock 1", "VXI_MIPI_RX2_ResetMipi 0",
               "VXI_MIPI_RX2_DisableMipiClock 0", "VXI_MIPI_RX2_MipiDevExit"}));
}

// What each sensor and mode hands the receiver, the device, the pipe and the ISP.
TEST_F(VideoInput, SensorModesSetReceiverDevicePipeAndIsp) {
    // A row pairs settings with the values they must produce. The lane field is a code, not a
    // count: 0 gives four lanes in these rows and 1 gives two. Rows of one sensor show what a
    // setting moves: IMX335 from mode 4 to 6 raises the data rate from 960000000 to 1188000000 and
    // turns the pipe pair 19, 2 into 18, 1. WDR puts 4 into device word 7 for each sensor tried,
    // but the ISP's WDR word is 4 for IMX307 and 3 for IMX335 and SC301IOT.
    struct Case {
        const char *sns;
        unsigned fpsMode, lane, wdr;
        const char *mipi;         // receiver id, size, data rate, lanes
        uint32_t a1, a2, a4, a7;  // device words 1, 2, 4, 7
        uint32_t f, b;            // pipe format pair
        uint32_t c7, c8, c9;      // ISP public words
    } cases[] = {
        {"IMX307", 4, 0, 0, "0 1920 1080 445000000 4", 0, 64, 43, 0, 19, 2, 4, 0, 0},
        {"IMX307", 4, 1, 1, "0 1920 1080 891000000 2", 0, 64, 43, 4, 19, 2, 0, 4, 0xfe},
        {"IMX335", 4, 0, 0, "0 2592 1944 960000000 4", 0, 64, 44, 0, 19, 2, 4, 0, 0},
        {"IMX335", 6, 0, 0, "0 2592 1944 1188000000 4", 0, 64, 44, 0, 18, 1, 4, 0, 0},
        {"IMX335", 4, 0, 1, "0 2592 1944 960000000 4", 0, 64, 44, 4, 18, 1, 4, 3, 0},
        {"GC4653", 4, 0, 0, "0 2560 1440 648000000 4", 0, 64, 44, 0, 19, 2, 5, 0, 0},
        {"IMX415", 4, 0, 0, "0 3840 2160 720000000 4", 4, 64, 43, 0, 18, 1, 2, 0, 0xff},
        {"SC301IOT", 4, 0, 1, "0 2048 1536 1080000000 4", 0, 64, 44, 4, 18, 1, 7, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.sns) + " fps mode " + std::to_string(c.fpsMode) + " wdr " +
                     std::to_string(c.wdr));
        // The simulation is reset for each row, so attributes read back later can't be left over
        // from the row before. The configuration is not rebuilt; that works because the four
        // fields that vary are all written below.
        VXI_SIM_Reset();
        strcpy(video.astVin[0].szSnsType, c.sns);
        video.astVin[0].u32FpsMode = c.fpsMode;
        video.astVin[0].u32InputLane = c.lane;
        video.astImage[0].u8WDR = static_cast<unsigned char>(c.wdr);
        System();
        std::string log;
        ASSERT_EQ(Init(&log), 0) << log;
        // The list must hold exactly one line, so attributes set twice would fail even with the
        // right values.
        EXPECT_EQ(CallsOf({"VXI_MIPI_RX_SetMipiAttr"}),
                  Lines{std::string("VXI_MIPI_RX_SetMipiAttr ") + c.mipi});
        VXI_VI_DEV_ATTR_S dev;
        ASSERT_EQ(VXI_VI_GetDevAttr(0, &dev), 0);
        EXPECT_EQ(dev.enWorkMode, c.a1);
        EXPECT_EQ(dev.u32HsyncDelay, c.a2);
        EXPECT_EQ(dev.enDataSeq, c.a4);
        EXPECT_EQ(dev.enWdrMode, c.a7);
        VXI_VI_PIPE_ATTR_S pipe;
        ASSERT_EQ(VXI_VI_GetPipeAttr(0, &pipe), 0);
        EXPECT_EQ(pipe.enPixFmt, c.f);
        EXPECT_EQ(pipe.enBitWidth, c.b);
        VXI_ISP_PUB_ATTR_S pub;
        ASSERT_EQ(VXI_ISP_GetPubAttr(0, &pub), 0);
        EXPECT_EQ(pub.enBayer, c.c7);
        EXPECT_EQ(pub.enWdrMode, c.c8);
        EXPECT_EQ(pub.u8SnsMode, c.c9);
        // The expected rate comes from the program's own conversion of the mode, so this checks
        // that the ISP gets that rate, not that the conversion is right.
        EXPECT_EQ(pub.f32FrameRate, static_cast<float>(IPC_VIDEO_GetFrameRate(c.fpsMode)));
        // The next row starts the system again, so this one has to be down first.
        StopAll();
    }
}

TEST_F(VideoInput, WdrTakesEffectAtTheNextStart) {
    video.astVin[0].u32InputLane = 1;
    System();
    ASSERT_EQ(Init(), 0);
    ipctest::StdoutCapture quiet;
    EXPECT_EQ(IPC_VI_GetWdr(0), 0);
    // The input is stopped before WDR is changed, and the setter alone changes only what the
    // getter reports. The receiver line after the restart, 891000000 on two lanes, is the same as
    // in the IMX307 WDR row of the mode table.
    ASSERT_EQ(IPC_VI_StopVi(0), 0);
    ASSERT_EQ(IPC_VI_SetWdr(0, 1), 0);
    EXPECT_EQ(IPC_VI_GetWdr(0), 1);
    VXI_SIM_ResetCalls();
    ASSERT_EQ(IPC_VI_StartVi(0), 0);
    EXPECT_EQ(CallsOf({"VXI_MIPI_RX_SetMipiAttr"}), Lines{"VXI_MIPI_RX_SetMipiAttr 0 1920 1080 891000000 2"});
    // An input number out of range is refused by the setter, while the getter answers 0, which is
    // also the answer for WDR switched off.
    EXPECT_EQ(IPC_VI_SetWdr(2, 1), -1);
    EXPECT_EQ(IPC_VI_GetWdr(2), 0);
}

TEST_F(VideoInput, InputRateGoesToTheIspOnlyWhenItChanges) {
    System();
    ASSERT_EQ(Init(), 0);
    ipctest::StdoutCapture out;
    VXI_SIM_ResetCalls();
    // The input already runs at 30, so the request succeeds without a library call.
    EXPECT_EQ(IPC_VI_SetInputFps(0, 30), 0);
    EXPECT_EQ(VXI_SIM_CallCount("KMP_ISP_ALGConfigFramerate"), 0u);
    EXPECT_EQ(IPC_VI_SetInputFps(0, 15), 0);
    EXPECT_EQ(CallsOf({"KMP_ISP_ALGConfigFramerate"}), Lines{"KMP_ISP_ALGConfigFramerate 0 15"});
    EXPECT_EQ(IPC_VI_GetInputFps(0), 15u);
    // The last two arguments are how many calls pass before the failure and how many then fail: 0
    // and 1 make just the next call return 0x1234.
    VXI_SIM_SetFault("KMP_ISP_ALGConfigFramerate", 0x1234, 0, 1);
    EXPECT_EQ(IPC_VI_SetInputFps(0, 25), -1);
    // The rate is kept only once the library has accepted it: after the refused 25 the getter
    // still gives 15. Storing it earlier would make a repeated request for 25 look like no change
    // and never reach the ISP.
    EXPECT_EQ(IPC_VI_GetInputFps(0), 15u);
    EXPECT_EQ(IPC_VI_SetInputFps(1, 25), -1);  // not enabled
    EXPECT_EQ(IPC_VI_SetInputFps(2, 25), 0);   // ignored
    std::string log = out.Take();
    EXPECT_NE(log.find("KMP_ISP_ALGConfigFramerate vi(0) fps(25) failed with 0x1234"), std::string::npos)
        << log;
    EXPECT_NE(log.find("vi (1) not enable"), std::string::npos);
}

TEST_F(VideoInput, OutOfOrderCallsAnswerWithoutTouchingTheLibrary) {
    System();
    ipctest::StdoutCapture out;
    EXPECT_EQ(IPC_VI_Init(nullptr, &video), -1);
    EXPECT_EQ(IPC_VI_UnInit(), 0);
    EXPECT_EQ(IPC_VI_StartIsp(0), 0);
    EXPECT_EQ(IPC_VI_StopVi(2), -1);
    EXPECT_EQ(IPC_VI_StartVi(-1), -1);
    EXPECT_EQ(VXI_SIM_CallCount(nullptr), 0u);
    // The library function is called directly, not through Init(), because one capture has to
    // gather the messages of all the calls in this test.
    ASSERT_EQ(IPC_VI_Init(&cap, &video), 0);
    // The ISP's own thread enters the library once, whenever it gets to run.
    ASSERT_TRUE(ipctest::WaitFor([] { return VXI_SIM_CallCount("VXI_ISP_Run") == 1; }, 10s));
    // The count is taken only after the ISP thread has added its call. Taken earlier it could be
    // one short, and the comparison below would fail depending on thread timing.
    uint32_t calls = VXI_SIM_CallCount(nullptr);
    EXPECT_EQ(IPC_VI_Init(&cap, &video), 0);
    EXPECT_EQ(IPC_VI_StartVi(0), 0);
    EXPECT_EQ(IPC_VI_StartVi(1), 0);
    EXPECT_EQ(VXI_SIM_CallCount(nullptr), calls);
    std::string log = out.Take();
    // Each of the eight refused calls above leaves one of these messages, listed in the order of
    // the calls. The search does not check that order.
    for (const char *msg :
         {"pstVideoCfg null", "vi not init", "vi (0) not start", "vi id (2) is error", "vi id (-1) is error",
          "vi already init", "vi (0) already start", "vi (1) not enable"})
        EXPECT_NE(log.find(msg), std::string::npos) << msg << "\n" << log;
}

// A library call that fails: the messages it gives, what is undone, and that
// the next start finds the library clean.
TEST_F(VideoInput, FailingCallsUnwindWhatWasStarted) {
    // The rows follow the start sequence, so the later the failing call, the longer the list to
    // undo. The failing stage itself is not stopped: when VXI_VI_EnableDev fails there is no
    // VXI_VI_DisableDev, but the receiver started before it comes down. An empty undo list checks
    // nothing about the unwinding. With skip 1, VXI_VI_CreatePipe succeeds for pipe 0 and fails
    // for pipe 1, and the finished first input has to come down as well.
    struct Case {
        const char *call;
        int skip;
        int sensors;  // 1, 2, or 3 for sensor 0 with the depth sensor
        std::vector<const char *> messages;
        Lines undone;      // calls made after the failure, in order
        Lines notReached;  // calls never made
    } cases[] = {
        {"VXI_MIPI_RX_MipiDevInit",
         0,
         1,
         {"VXI_MIPI_RX_MipiDevInit failed with 0xbad!", "IPC_VI_StartMipi (0) failed!", "start vi 0 failed"},
         {},
         {"VXI_MIPI_RX_SetMipiHsMode", "VXI_VI_SetDevAttr"}},
        {"VXI_MIPI_RX_ResetMipi",
         0,
         1,
         {"VXI_MIPI_RX_ResetMipi 0 failed with 0xbad!", "IPC_VI_StartMipi (0) failed!"},
         {},
         {"VXI_MIPI_RX_EnableSensorClock", "VXI_VI_SetDevAttr"}},
        {"VXI_MIPI_RX_UnrstSensor",
         0,
         1,
         {"VXI_MIPI_RX_UnrstSensor 0 failed with 0xbad!"},
         {},
         {"VXI_VI_SetDevAttr"}},
        {"VXI_VI_EnableDev",
         0,
         1,
         {"VXI_VI_EnableDev 0 failed with 0xbad!", "IPC_VI_StartDev 0 failed !",
          "IPC_VI_CreateVi (0) failed!"},
         {"VXI_MIPI_RX_DisableSensorClock 0", "VXI_MIPI_RX_DisableMipiClock 0"},
         {"VXI_VI_DisableDev", "VXI_VI_SetDevBindPipe"}},
        {"VXI_VI_SetDevBindPipe",
         0,
         1,
         {"VXI_VI_SetDevBindPipe 0 failed with 0xbad!", "IPC_VI_BindPipeDev 0 failed !",
          "IPC_VI_CreateVi (0) failed!"},
         {"VXI_VI_DisableDev 0", "VXI_MIPI_RX_DisableSensorClock 0"},
         {"VXI_VI_CreatePipe", "sensor_set_bus_info"}},
        {"VXI_VI_StartPipe",
         0,
         1,
         {"VXI_VI_StartPipe 0 failed with 0xbad!", "IPC_VI_StartPipe 0 failed !",
          "IPC_VI_CreateVi (0) failed!"},
         {"VXI_VI_DestroyPipe 0", "VXI_VI_DisableDev 0", "VXI_MIPI_RX_DisableSensorClock 0"},
         {"VXI_VI_SetChnAttr", "sensor_set_bus_info"}},
        {"VXI_VI_SetChnAttr",
         0,
         1,
         {"VXI_VI_SetChnAttr vipipe 0 vichn 0 failed with 0xbad!", "IPC_VI_StartChn 0 failed !",
          "VI (0) stop pipe success"},
         {"VXI_VI_StopPipe 0", "VXI_VI_DestroyPipe 0", "VXI_VI_DisableDev 0",
          "VXI_MIPI_RX_DisableSensorClock 0"},
         {"sensor_set_bus_info"}},
        {"VXI_AWB_Register",
         0,
         1,
         {"awblib register call back failed with 0xbad!", "IPC_ISP_AwblibCallback 0 failed",
          "IPC_VI_CreateIsp (0) failed!"},
         {"VXI_AE_UnRegister 0", "sensor_unregister_callback IMX307 0", "VXI_VI_StopPipe 0",
          "VXI_VI_DisableDev 0", "VXI_MIPI_RX_DisableSensorClock 0"},
         {"VXI_ALG_Register", "VXI_ISP_MemInit"}},
        {"VXI_ISP_Init",
         0,
         1,
         {"ISP Init 0 failed with 0xbad!", "IPC_VI_CreateIsp (0) failed!"},
         {"VXI_ISP_Exit 0", "VXI_AWB_UnRegister 0", "VXI_AE_UnRegister 0", "VXI_ALG_UnRegister 0",
          "sensor_unregister_callback IMX307 0", "VXI_VI_StopPipe 0", "VXI_MIPI_RX_DisableSensorClock 0"},
         {"VXI_ISP_SetPubAttr"}},
        {"VXI_ISP_SetPubAttr",
         0,
         1,
         {"SetPubAttr 0 failed with 0xbad!", "IPC_VI_CreateIsp (0) failed!"},
         {"VXI_ISP_Exit 0", "VXI_ALG_UnRegister 0", "sensor_unregister_callback IMX307 0",
          "VXI_VI_DisableDev 0"},
         {"VXI_ISP_Run"}},
        // The second input fails: the first one does not stay running.
        {"VXI_VI_CreatePipe",
         1,
         2,
         {"VXI_VI_CreatePipe 1 failed with 0xbad!", "IPC_VI_CreateVi (1) failed!", "start vi 1 failed"},
         {"VXI_VI_DisableDev 1", "VXI_MIPI_RX_DisableSensorClock 1", "sensor_standby IMX290 0",
          "VXI_ISP_Exit 0", "VXI_ISP_Run 0", "sensor_unregister_callback IMX290 0", "VXI_VI_DestroyPipe 0",
          "VXI_MIPI_RX_DisableSensorClock 0"},
         {"VXI_VI_StartPipe 1"}},
        // The depth receiver's own texts; its input comes down through the same family.
        {"VXI_MIPI_RX2_UnrstMipi",
         0,
         3,
         {"VXI_MIPI_RX2_unrest Mipi 0 failed with 0xbad!", "IPC_VI_StartMipi (1) failed!",
          "start vi 1 failed"},
         {"sensor_standby IMX307 0", "VXI_MIPI_RX_DisableSensorClock 0"},
         {"VXI_VI_SetDevAttr 2", "VXI_VI_EnableChn", "VXI_MIPI_RX2_DisableSensorClock"}},
        {"VXI_VI_EnableChn",
         0,
         3,
         {"VXI_VI_EnableChn vipipe 1 vichn 0 failed with 0xbad!", "IPC_VI_StartChn 1 failed !"},
         {"VXI_VI_StopPipe 1", "VXI_VI_DisableDev 2", "VXI_MIPI_RX2_DisableSensorClock 1",
          "VXI_MIPI_RX_DisableSensorClock 0"},
         {"sensor_set_bus_info OPN8018", "sensor_set_slave_mode", "VXI_VI_DisableChn"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.call) + " after " + std::to_string(c.skip));
        VXI_SIM_Reset();
        // The configuration is rebuilt in each round because the rounds switch between one sensor,
        // two sensors and a depth sensor, and would otherwise inherit the previous setup.
        if (c.sensors == 2) {
            videotest::TwoSensors(cap, video);
        } else {
            videotest::OneSensor(cap, video);
            cap.u8SnsEnable = c.sensors == 3 ? 3 : 1;
            cap.u8TOFSns = c.sensors == 3;
        }
        System();
        // The failure is armed after System(), so it can't hit the pool start. It is used up by
        // one call, which lets the second Init() further down succeed.
        VXI_SIM_SetFault(c.call, 0xbad, c.skip, 1);
        std::string log;
        EXPECT_EQ(Init(&log), -1);
        for (const char *m : c.messages)
            EXPECT_NE(log.find(m), std::string::npos) << m << "\n" << log;
        Lines calls = Calls();
        // Finds the failed call by the result logged with it. The assertion after the loop also
        // proves that the armed call was really made.
        size_t at = 0;
        while (at < calls.size() && calls[at].find(" -> 0xbad") == std::string::npos)
            at++;
        ASSERT_LT(at, calls.size());
        // Each entry is searched as a line prefix from the place of the previous match, so the
        // list must appear in order but other calls may stand between. An entry that is not found
        // leaves the position alone, and the remaining ones are still checked from there.
        for (const std::string &want : c.undone) {
            size_t next = at;
            while (next < calls.size() && calls[next].compare(0, want.size(), want) != 0)
                next++;
            EXPECT_LT(next, calls.size()) << want << " not after " << calls[at];
            at = next < calls.size() ? next : at;
        }
        // This looks through the whole log, so it has to run before the clean start below, which
        // makes these very calls.
        for (const std::string &never : c.notReached)
            EXPECT_EQ(videotest::CallIndex(never), -1) << never;
        // Nothing is left half up: a clean start follows.
        ASSERT_EQ(Init(&log), 0) << log;
        StopAll();
    }
}

TEST_F(VideoInput, UnknownSensorDoesNotStart) {
    strcpy(video.astVin[0].szSnsType, "OV9999");
    System();
    std::string log;
    EXPECT_EQ(Init(&log), -1);
    for (const char *m : {"not support sns type (6)", "vi combo attr init failed",
                          "IPC_VI_StartMipi (0) failed!", "start vi 0 failed"})
        EXPECT_NE(log.find(m), std::string::npos) << m << "\n" << log;
    // The sensor name is turned down while the receiver attributes are being worked out, before
    // the first library call, so there is nothing to undo.
    EXPECT_EQ(VXI_SIM_CallCount(nullptr), 0u);
}

TEST_F(VideoInput, IspStartFailureIsReported) {
    System();
    ASSERT_EQ(Init(), 0);
    ipctest::StdoutCapture out;
    // The failure covers one call only. The second IPC_VI_StartIsp below therefore gets past the
    // start without the input being stopped in between, and fails at the rate query instead.
    VXI_SIM_SetFault("VXI_ISP_Start", 0xbad, 0, 1);
    EXPECT_EQ(IPC_VI_StartIsp(0), -1);
    VXI_SIM_SetFault("KMP_ISP_ALGGetFramerate", 0xbad, 0, 1);
    EXPECT_EQ(IPC_VI_StartIsp(0), 0);  // the rate is only confirmed
    std::string log = out.Take();
    EXPECT_NE(log.find("Start isp (0) failed with 0xbad !"), std::string::npos) << log;
    EXPECT_NE(log.find("IPC_VI_SetInputFps (0) failed!"), std::string::npos) << log;
}

}  // namespace
