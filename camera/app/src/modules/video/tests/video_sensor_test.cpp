// Sensor detection over the simulated i2c buses and the configuration store.
//
// The simulated buses read their fitting once per process, so every case runs
// its detection in a child (a death-test fork) that sees its own fitting; the
// files it leaves under the root are checked here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "../../core/tests/cfg_fixture.h"
#include "ipc_cfg.h"
#include "ipc_cfg_video.h"
#include "ipc_video_comm.h"
#include "ipc_video_sensor.h"
#include "test_support.h"
#include "vxi_sim.h"

namespace {

// What the child saw of the live schema after the detection.
struct Limits {
    // Kept as text because the store holds an option's default as a string, so "8" has to match
    // character for character. The bounds are compared as numbers.
    std::string def;
    double min, max;
};

// Walks the option array up to the entry whose name is null, which marks its end. The result
// points into the array the store handed out and not to a copy, so it shows the limits as they
// stand at the time of the call.
IPC_CFG_OPTION_S *Live(int chn, int group, int sub, const char *name) {
    IPC_CFG_OPTION_S *t = nullptr;
    if (IPC_CFG_GetOptions(chn, group, sub, &t) != 0)
        return nullptr;
    for (; t && t->pszName; t++)
        if (strcmp(t->pszName, name) == 0)
            return t;
    return nullptr;
}

// Returns an empty string on a match, so a child can append the results of several checks and
// report them together. A null option from Live becomes a message and is never dereferenced.
std::string CheckLimits(IPC_CFG_OPTION_S *o, const Limits &want, const char *what) {
    std::ostringstream err;
    if (!o)
        err << what << ": no option\n";
    else if (want.def != o->szDefault || want.min != o->dMin || want.max != o->dMax)
        err << what << ": \"" << o->szDefault << "\" " << o->dMin << ".." << o->dMax << ", want \""
            << want.def << "\" " << want.min << ".." << want.max << "\n";
    return err.str();
}

// Runs body in a child with the store started on the root and the buses
// fitted; the child fails with what body reports.
void InChild(const std::string &fitting, const std::function<std::string()> &body) {
    // Runs in the forked child, so the environment variable and the store's state never reach the
    // parent. The fitting has to be set before anything touches the buses, because they read it
    // once per process.
    auto run = [&] {
        setenv("IPCAM_BUS_DEVICES", fitting.c_str(), 1);
        ipctest::StdoutCapture quiet;
        VXI_SIM_Reset();
        // A store that does not start skips body but still goes through the shutdown and the exit
        // below, so the parent sees a non-zero status instead of a missing result.
        std::string err = IPC_CFG_Init() == 0 ? body() : "store did not start\n";
        IPC_CFG_UnInit();
        fprintf(stderr, "%s", err.c_str());
        // Ends the child at once, without destructors or exit handlers, so it does not carry on
        // into the rest of the parent's test.
        _exit(err.empty() ? 0 : 1);
    };
    // The empty pattern matches whatever the child printed, so the exit status alone decides. When
    // that is wrong, gtest prints the child's stderr, which holds the text from body.
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

class SensorDetect : public ::testing::Test {
protected:
    ipctest::TempRoot root{"/dev/shm"};
    void SetUp() override {
        ::testing::FLAGS_gtest_death_test_style = "fast";
        // The detection keeps its cache files here, so the directory has to exist under the root
        // before a child starts.
        ipctest::MakeDirs(root("/tmp"));
    }
    std::string Cache(int s) const { return ipctest::ReadFile(root("/tmp/sensorid" + std::to_string(s))); }
    // Asked separately from Cache, to tell a file that was never written from one with nothing in
    // it.
    bool HasCache(int s) const { return ipctest::FileExists(root("/tmp/sensorid" + std::to_string(s))); }
    std::string Video(const std::string &path) const {
        return cfgtest::Value(path, root("/opt/config/video.json"));
    }
    std::string Capability(const std::string &path) const {
        return cfgtest::Value(path, root("/opt/config/capability.json"));
    }
};

// Detection with the store's records, sensors enabled as given.
std::string Detect(unsigned char snsEnable, IPC_CFG_VIDEO_S *video) {
    // Works on local copies of the two records. The enable mask is changed in this copy alone, so
    // a test picks its sensors without storing a new capability.
    IPC_CFG_CAPABILITY_S cap{};
    IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap);
    cap.u8SnsEnable = snsEnable;
    IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_ALL, video);
    // Counts the two lowest bits of the mask: 1 gives one sensor, 3 gives 1 + 1 = 2.
    video->s32SnsNum = (snsEnable & 1) + ((snsEnable >> 1) & 1);
    return IPC_SENSOR_TypeCheck(&cap, video) == 0 ? "" : "type check failed\n";
}

TEST_F(SensorDetect, OneImx335FixesUpInputStreamAndLimits) {
    InChild("i2c 2 IMX335", [] {
        IPC_CFG_VIDEO_S v{};
        std::string err = Detect(1, &v);
        // Resolutions are indexes: 5 is 1920x1080 and 8 is 2592x1944, the full picture of an
        // IMX335. The detected sensor thus sets both the default and the maximum.
        err += CheckLimits(Live(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, "Resolution"), {"8", 5, 8},
                           "Resolution");
        err += CheckLimits(Live(0, IPC_CFG_PARAM_CAPABILITY, 0, "NNSize"), {"4", 4, 8}, "NNSize");
        if (strcmp(v.astVin[0].szSnsType, "IMX335") != 0 || v.astStream[0].u32Resolution != IPC_VIDEO_RES_5M)
            err += "caller's copy not fixed up\n";
        // The narrowed schema is the one in force: 5M now fits, 4K does not.
        IPC_CFG_STREAM_S st{};
        // Starts from the stored record and changes one field, so a refusal can be put down to the
        // resolution.
        IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &st);
        st.u32Resolution = IPC_VIDEO_RES_4K;
        if (IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &st) == 0)
            err += "4K accepted past the new maximum\n";
        if (VXI_SIM_CallCount("VXI_MIPI_RX_EnableSensorClock") != 1 ||
            VXI_SIM_CallCount("VXI_MIPI_RX_DisableSensorClock") != 1 ||
            VXI_SIM_CallCount("VXI_MIPI_RX_MipiDevExit") != 1)
            err += "receiver not clocked around the probe\n";
        return err;
    });
    EXPECT_EQ(Cache(0), "IMX335");
    EXPECT_FALSE(HasCache(1));
    EXPECT_EQ(Video(".VIn[0].SnsType"), "IMX335");
    EXPECT_EQ(Video(".VIn[0].FpsMode"), "4");
    // One sensor gives lane setting 0; the tests with two sensors expect 1 for both inputs.
    EXPECT_EQ(Video(".VIn[0].InputLane"), "0");
    EXPECT_EQ(Video(".Stream[0].Resolution"), "8");
    EXPECT_EQ(Video(".Stream[0].ResolutionProperty.Max"), "8");
    EXPECT_EQ(Capability(".Capability.NNSizeProperty.Max"), "8");
    EXPECT_EQ(Capability(".Capability.NNSizeProperty.Min"), "4");
}

TEST_F(SensorDetect, TwoSensorsEachFixedUpOnItsOwnBus) {
    InChild("i2c 2 IMX335;i2c 3 GC4653", [] {
        IPC_CFG_VIDEO_S v{};
        std::string err = Detect(3, &v);
        err += CheckLimits(Live(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, "Resolution"), {"8", 5, 8},
                           "Resolution 0");
        // The second sensor's main stream is channel 2, not 1. Its GC4653 delivers 2560x1440,
        // which is index 7, so its maximum lies one below that of channel 0.
        err += CheckLimits(Live(2, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, "Resolution"), {"7", 5, 7},
                           "Resolution 2");
        // One capability: the last sensor's bound holds.
        err += CheckLimits(Live(0, IPC_CFG_PARAM_CAPABILITY, 0, "NNSize"), {"4", 4, 7}, "NNSize");
        return err;
    });
    EXPECT_EQ(Cache(0), "IMX335");
    EXPECT_EQ(Cache(1), "GC4653");
    // Stream[1] is in the list to show that a stream which is not a sensor's main one keeps its
    // resolution.
    const char *want[][2] = {{".VIn[0].SnsType", "IMX335"},  {".VIn[0].InputLane", "1"},
                             {".Stream[0].Resolution", "8"}, {".VIn[1].SnsType", "GC4653"},
                             {".VIn[1].InputLane", "1"},     {".VIn[1].FpsMode", "4"},
                             {".Stream[2].Resolution", "7"}, {".Stream[1].Resolution", "1"}};
    for (const auto &w : want)
        EXPECT_EQ(Video(w[0]), w[1]) << w[0];
    EXPECT_EQ(Capability(".Capability.NNSizeProperty.Max"), "7");
}

// The cache decides without a probe: a matching name changes nothing, another
// name is taken as the fitted sensor.
TEST_F(SensorDetect, CacheSkipsTheProbe) {
    // IMX307 is what the record already names, so its resolution stays at 5. IMX415 differs and
    // moves it to 9. The bus carries an IMX335 in both rounds, so a probe would show up as a third
    // name.
    struct {
        const char *cached;
        const char *type;
        const char *resolution;
    } cases[] = {{"IMX307", "IMX307", "5"}, {"IMX415", "IMX415", "9"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cached);
        ipctest::WriteFile(root("/tmp/sensorid0"), c.cached);
        InChild("i2c 2 IMX335", [] {
            IPC_CFG_VIDEO_S v{};
            std::string err = Detect(1, &v);
            if (VXI_SIM_CallCount("VXI_MIPI_RX_MipiDevInit") != 0)
                err += "probed despite the cache\n";
            return err;
        });
        EXPECT_EQ(Cache(0), c.type);
        EXPECT_EQ(Video(".VIn[0].SnsType"), c.type);
        EXPECT_EQ(Video(".Stream[0].Resolution"), c.resolution);
    }
}

TEST_F(SensorDetect, NothingFittedOrNoReceiverLeavesAllAsIs) {
    // With no device on any bus the type check still returns 0, so a missing sensor is not an
    // error for the caller.
    InChild("", [] {
        IPC_CFG_VIDEO_S v{};
        std::string err = Detect(1, &v);
        if (strcmp(v.astVin[0].szSnsType, "IMX307") != 0)
            err += "record changed without a sensor\n";
        err += CheckLimits(Live(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, "Resolution"), {"5", 4, 5},
                           "Resolution");
        if (IPC_SENSOR_TypeCheck(nullptr, &v) != -1)
            err += "null capability accepted\n";
        // Set after the detection above has finished, so the fault hits just the direct
        // IPC_SENSOR_GetId call.
        VXI_SIM_SetFault("VXI_MIPI_RX_MipiDevInit", 1, 0, -1);
        if (IPC_SENSOR_GetId(0, 2) != -1)
            err += "receiver failure not reported\n";
        return err;
    });
    // A cache file left here would decide the next detection without a probe.
    EXPECT_FALSE(HasCache(0));
}

// An IMX307 that matches the record only gets the lane count of two sensors.
TEST_F(SensorDetect, MatchingImx307TakesTwoLanesWithTwoSensors) {
    InChild("i2c 2 IMX307;i2c 3 IMX307", [] {
        IPC_CFG_VIDEO_S v{};
        std::string err = Detect(3, &v);
        // The same limits as with nothing fitted: a sensor that matches the record does not narrow
        // the schema.
        err += CheckLimits(Live(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, "Resolution"), {"5", 4, 5},
                           "Resolution");
        return err;
    });
    EXPECT_EQ(Video(".VIn[0].InputLane"), "1");
    EXPECT_EQ(Video(".VIn[1].InputLane"), "1");
    EXPECT_EQ(Cache(1), "IMX307");
}

}  // namespace
