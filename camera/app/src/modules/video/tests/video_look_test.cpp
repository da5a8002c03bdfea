// Picture settings through the store, each proved on a frame of stream 0
// decoded by ffmpeg: brightness, contrast and exposure in the mean and spread
// of luma, saturation, hue and white balance in the chroma, mirror, flip and
// the half turn in where the scene's clock box ends up.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <thread>

#include "../../core/tests/cfg_fixture.h"
#include "ipc_cfg.h"
#include "ipc_video.h"
#include "ipc_video_venc.h"
#include "video_test_util.h"
#include "vxi.h"
#include "vxi_sim.h"

using namespace std::chrono_literals;

namespace {

// Size of stream 0's picture. The plane offsets, the corner positions and the check of ffmpeg's
// output size all derive from it, so it has to match the stream's resolution.
constexpr unsigned kW = 1920, kH = 1080;

// All zeros and an empty box also stand for a frame that could not be fetched or decoded.
struct Measure {
    double meanY = 0, sdY = 0, meanU = 0, meanV = 0, chroma = 0;
    double ends = 0; // share of luma at the ends of the range
    double hue = 0;  // six-fold phase of the saturated pixels' hue, degrees in [0, 60)
    std::string box; // corner that holds the clock box: "TL", "TR", "BL", "BR" or ""
};

// Expects planar 4:2:0 data of exactly 3110400 bytes: 2073600 of luma, then 518400 each of U and
// V. There is no length check here; Frame makes it before the call.
Measure Analyse(const std::string &yuv) {
    Measure m;
    const uint8_t *y = reinterpret_cast<const uint8_t *>(yuv.data());
    const uint8_t *u = y + kW * kH, *v = u + kW * kH / 4;
    double s = 0, s2 = 0;
    size_t ends = 0;
    for (size_t i = 0; i < size_t(kW) * kH; i++) {
        s += y[i];
        s2 += double(y[i]) * y[i];
        ends += y[i] < 24 || y[i] > 227;
    }
    const double n = double(kW) * kH;
    m.ends = ends / n;
    m.meanY = s / n;
    // Rounding can push the variance of a nearly flat picture slightly below zero, and the max
    // keeps sqrt from returning NaN.
    m.sdY = std::sqrt(std::max(0.0, s2 / n - m.meanY * m.meanY));
    double su = 0, sv = 0, su2 = 0, sv2 = 0;
    // Sum of unit vectors at six times each pixel's hue angle. Hues 60 degrees apart then point
    // the same way instead of cancelling: 10 and 70 degrees become 60 and 420, which is 60 again.
    // A common turn of all colours thus shows as one phase.
    std::complex<double> six;
    const size_t nc = size_t(kW) * kH / 4;
    for (size_t i = 0; i < nc; i++) {
        su += u[i];
        sv += v[i];
        su2 += double(u[i]) * u[i];
        sv2 += double(v[i]) * v[i];
        const double cu = u[i] - 128.0, cv = v[i] - 128.0;
        // Near grey the angle is mostly noise, so pixels within 40 of the neutral point are left
        // out.
        if (cu * cu + cv * cv > 40 * 40)
            six += std::polar(1.0, 6 * std::atan2(cv, cu));
    }
    m.meanU = su / nc;
    m.meanV = sv / nc;
    // Spread of U and V around their means, not distance from grey, so an even tint over the whole
    // picture adds nothing.
    m.chroma = std::sqrt(std::max(0.0, su2 / nc - m.meanU * m.meanU) + std::max(0.0, sv2 / nc - m.meanV * m.meanV));
    // Back from the sixfold angle: arg lies within 180 degrees of zero, so a sixth of it within
    // 30, and adding 60 before fmod keeps the result in [0, 60). An arg of -120 gives -20 and then
    // 40.
    m.hue = std::fmod(std::arg(six) * 180 / M_PI / 6 + 60, 60);
    // The clock box is 744 x 108 on a 1080-line picture: mostly black, which
    // no stretch of the colour bars of that width is (one bar of eight is).
    auto dark = [&](unsigned x0, unsigned y0) {
        // Samples every second pixel, 8 or more inside the box's edge: 46 rows of 361, or 16606 in
        // all. Above 60 percent dark is enough, which leaves room for the bright digits.
        size_t d = 0, all = 0;
        for (unsigned yy = y0 + 8; yy < y0 + 100; yy += 2)
            for (unsigned xx = x0 + 8; xx < x0 + 730; xx += 2, all++)
                d += y[size_t(yy) * kW + xx] < 30;
        return double(d) / all > 0.6;
    };
    const struct {
        const char *name;
        unsigned x, y;
    } corners[] = {{"TL", 0, 0}, {"TR", kW - 744, 0}, {"BL", 0, kH - 108}, {"BR", kW - 744, kH - 108}};
    // Names are appended, so two dark corners give a string such as "TLTR" that matches no
    // expected corner.
    for (const auto &c : corners)
        if (dark(c.x, c.y))
            m.box += c.name;
    return m;
}

// Both hues are known modulo 60, and so is the shift: from 50 to 17.3 is 27.3. A small turn
// backwards comes out just below 60.
double HueShift(double from, double to) {
    return std::fmod(to - from + 60, 60);
}

// Plain function pointers, so the lambdas in the table cannot capture anything; check gets the
// neutral measure as an argument for that reason.
struct LookCase {
    const char *name;
    void (*edit)(IPC_CFG_IMAGE_S &);
    void (*check)(const Measure &neutral, const Measure &m);
};

class PictureSettings : public ::testing::Test {
protected:
    ipctest::TempRoot root{"/dev/shm"};

    void SetUp() override {
        VXI_SIM_Reset();
        cfgtest::ClearCallbacks();
        ASSERT_EQ(IPC_CFG_Init(), 0);
        // The OSD draws after the picture settings: off, so that only the scene is measured.
        IPC_CFG_OSD_S osd{};
        ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_OSD, &osd), 0);
        osd.u32TimeEnable = osd.u32BrFrEnable = osd.u32ChnEnable = osd.u32TextEnable = 0;
        // Stored before IPC_VIDEO_Init, so the start already finds the overlays off.
        ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_OSD, &osd), 0);
        // Kept outside the capture's scope, so that a failed ASSERT is reported when stdout is
        // back to normal.
        int rc;
        {
            ipctest::StdoutCapture quiet;
            rc = IPC_VIDEO_Init();
        }
        ASSERT_EQ(rc, 0);
    }
    void TearDown() override {
        ipctest::StdoutCapture quiet;
        IPC_VIDEO_UnInit();
        IPC_CFG_UnInit();
        cfgtest::ClearCallbacks();
    }
    static IPC_CFG_IMAGE_S Image() {
        IPC_CFG_IMAGE_S im{};
        EXPECT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE, &im), 0);
        return im;
    }
    // Takes the record by value, so the caller's copy stays as it was whatever the store does
    // through the pointer.
    static int Set(IPC_CFG_IMAGE_S im) {
        ipctest::StdoutCapture quiet;
        return IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE, &im);
    }
    // A key frame of stream 0 made after now, decoded by ffmpeg.
    Measure Frame() {
        uint64_t t = 0;
        VXI_SYS_GetCurPTS(&t);
        std::vector<videodump::Frame> key;
        // Stamps are in microseconds, so a frame counts once it is stamped over 100 ms after the
        // call. Frames that were already in the encoder when the setting changed are passed over.
        // A new key frame is requested in each round.
        for (int i = 0; i < 100 && (key.empty() || key[0].head.u64Pts <= t + 100000); i++) {
            IPC_VENC_ReqIFrame(0);
            std::this_thread::sleep_for(100ms);
            key = videodump::Take(0, 1, 10s);
        }
        EXPECT_FALSE(key.empty());
        // ASSERT cannot be used in a function that returns a value, hence the EXPECT followed by a
        // return of the zero measure.
        if (key.empty())
            return {};
        const std::string h264 = root("/key.h264");
        EXPECT_TRUE(videotest::WriteAll(h264, key[0].data));
        std::string yuv = videotest::Run("ffmpeg -v error -f h264 -i '" + h264 +
                                         "' -frames:v 1 -f rawvideo -pix_fmt yuv420p - 2>/dev/null");
        EXPECT_EQ(yuv.size(), size_t(kW) * kH * 3 / 2) << "ffmpeg's picture";
        if (yuv.size() != size_t(kW) * kH * 3 / 2)
            return {};
        return Analyse(yuv);
    }
};

// The checks are relative to the neutral frame. For saturation 128 is taken as unity, so 64 should
// halve the chroma and 0 remove it.
const LookCase kCases[] = {
    {"BrightnessUp", [](IPC_CFG_IMAGE_S &im) { im.u8Brightness = 200; },
     [](const Measure &n, const Measure &m) { EXPECT_GT(m.meanY, n.meanY + 25); }},
    {"BrightnessDown", [](IPC_CFG_IMAGE_S &im) { im.u8Brightness = 40; },
     [](const Measure &n, const Measure &m) { EXPECT_LT(m.meanY, n.meanY - 25); }},
    {"ContrastUp", [](IPC_CFG_IMAGE_S &im) { im.u8Contrast = 200; },
     [](const Measure &n, const Measure &m) { EXPECT_GT(m.ends, n.ends + 0.1); }},
    {"ContrastDown", [](IPC_CFG_IMAGE_S &im) { im.u8Contrast = 40; },
     [](const Measure &n, const Measure &m) { EXPECT_LT(m.sdY, n.sdY * 0.5); }},
    {"SaturationOff", [](IPC_CFG_IMAGE_S &im) { im.u8Saturation = 0; },
     [](const Measure &n, const Measure &m) {
         // Without colour in the neutral frame, the limit of 4 would prove nothing.
         EXPECT_GT(n.chroma, 30);
         EXPECT_LT(m.chroma, 4);
     }},
    {"SaturationDown", [](IPC_CFG_IMAGE_S &im) { im.u8Saturation = 64; },
     [](const Measure &n, const Measure &m) { EXPECT_NEAR(m.chroma, n.chroma / 2, n.chroma * 0.12); }},
    {"Hue", [](IPC_CFG_IMAGE_S &im) { im.u8Hue = 167; },  // (167 - 128) * 0.7 = 27.3 degrees
     [](const Measure &n, const Measure &m) { EXPECT_NEAR(HueShift(n.hue, m.hue), 27.3, 6); }},
    {"ManualExposureShort", [](IPC_CFG_IMAGE_S &im) {
         // The check measures luma above 16, the black level of limited-range video. With a
         // neutral mean of 116 the mean must drop below 16 + 0.4 * 100 = 56.
         im.u8ExpMode = 3;
         im.u32MExpTime = 4096;
         im.u32MExpDGain = 1024;
     },
     [](const Measure &n, const Measure &m) { EXPECT_LT(m.meanY - 16, (n.meanY - 16) * 0.4); }},
    {"ManualWhiteBalance", [](IPC_CFG_IMAGE_S &im) {
         // V is the red difference and U the blue one, so more red and less blue gain must raise
         // the first and lower the second.
         im.u8WbMode = 1;
         im.u8MWbRGain = 200;
         im.u8MWbBGain = 60;
     },
     [](const Measure &n, const Measure &m) {
         EXPECT_GT(m.meanV, n.meanV + 20) << "redder";
         EXPECT_LT(m.meanU, n.meanU - 20) << "less blue";
     }},
    {"Mirror", [](IPC_CFG_IMAGE_S &im) { im.u8Mirror = 1; },
     [](const Measure &, const Measure &m) { EXPECT_EQ(m.box, "TR"); }},
    {"Flip", [](IPC_CFG_IMAGE_S &im) { im.u8Flip = 1; },
     [](const Measure &, const Measure &m) { EXPECT_EQ(m.box, "BL"); }},
    {"HalfTurn", [](IPC_CFG_IMAGE_S &im) { im.u8Rotate = 2; },
     [](const Measure &, const Measure &m) { EXPECT_EQ(m.box, "BR"); }},
};

TEST_F(PictureSettings, EachSettingShowsInTheDecodedPicture) {
    const IPC_CFG_IMAGE_S neutralRec = Image();
    const Measure neutral = Frame();
    EXPECT_EQ(neutral.box, "TL") << "the scene's clock box";
    RecordProperty("neutral_mean_luma", std::to_string(neutral.meanY));
    for (const LookCase &c : kCases) {
        SCOPED_TRACE(c.name);
        // Starts from the neutral record each time, so that the settings do not add up and a
        // failure belongs to one case.
        IPC_CFG_IMAGE_S im = neutralRec;
        c.edit(im);
        ASSERT_EQ(Set(im), 0);
        const Measure m = Frame();
        c.check(neutral, m);
        ASSERT_EQ(Set(neutralRec), 0);
    }
    // Back to the neutral record, the picture is as before.
    const Measure again = Frame();
    // Shows that the last restore undid everything, including modes such as manual exposure that
    // were switched on along the way.
    EXPECT_NEAR(again.meanY, neutral.meanY, 8);
    EXPECT_EQ(again.box, "TL");
}

}  // namespace
