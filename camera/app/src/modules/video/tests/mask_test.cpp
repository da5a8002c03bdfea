// Privacy masks: their placement on the post-processing channel, and what an
// independent decoder sees in the main stream with the whole video module
// running from the configuration store.
#include <gtest/gtest.h>

#include <cstring>

#include "../../core/tests/cfg_fixture.h"
#include "ipc_cfg.h"
#include "ipc_video.h"
#include "ipc_video_mask.h"
#include "video_fixture.h"
#include "video_test_util.h"

using namespace std::chrono_literals;

namespace {

struct Rect {
    int x, y;
    unsigned w, h;
    bool operator==(const Rect &o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

std::ostream &operator<<(std::ostream &os, const Rect &r) {
    return os << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}

// Where the library draws the cover of a handle on post-processing channel 2
// of a group; w 0 when it has none.
Rect Shown(int handle, int grp = 0) {
    // The return code decides whether a cover exists. A handle that is not attached to this
    // channel gives a rectangle of width 0, so the tests read "no mask" as w == 0.
    VXI_CHN_S chn{VXI_ID_PPU, grp, 2};
    VXI_RGN_CHN_ATTR_S a{};
    if (VXI_RGN_GetDisplayAttr(handle, &chn, &a) != 0)
        return Rect{0, 0, 0, 0};
    const auto &c = a.unAttr.stCover;
    EXPECT_EQ(a.enType, uint32_t(VXI_RGN_COVER));
    EXPECT_EQ(a.bShow, 1u);
    return Rect{c.s32X, c.s32Y, c.u32Width, c.u32Height};
}

// Value initialisation leaves the other areas disabled, so the record carries exactly one enabled
// mask. Coordinates are in a 4096 x 4096 reference frame, whatever the channel size.
IPC_CFG_MASK_S OneMask(int index, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    IPC_CFG_MASK_S m{};
    m.astPrivacyMask[index] = {1, x, y, w, h};
    return m;
}

class Mask : public videotest::VideoPipeline {
protected:
    // Masks sit on a post-processing channel, so they are taken down before the base class
    // dismantles the pipeline. The inner scope ends the stdout capture before the base teardown
    // runs.
    void TearDown() override {
        {
            ipctest::StdoutCapture quiet;
            IPC_MASK_UnInit();
        }
        VideoPipeline::TearDown();
    }
    // Brings up the pipeline first, then hands the same cap and video records to the mask module.
    // A test that wants other settings must change those two members before it calls this.
    void Start() {
        ASSERT_TRUE(BringUp());
        ipctest::StdoutCapture quiet;
        ASSERT_EQ(IPC_MASK_Init(&cap, &video), 0);
    }
};

// Reference rectangles on the 1920 x 1080 main channel.
struct PlaceCase {
    const char *name;
    IPC_CFG_MASK_AREA_S area;
    Rect want;
};

class MaskPlace : public Mask, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(MaskPlace, ScalesTheReferenceRectangleToTheChannel) {
    const PlaceCase &c = GetParam();
    // Written before Start(), so IPC_MASK_Init itself has to place the mask; no IPC_MASK_SetCfg is
    // involved. Handles count up from 64 by mask index, so index 1 of sensor 0 is handle 65.
    video.astMask[0].astPrivacyMask[1] = c.area;
    Start();
    EXPECT_EQ(Shown(65), c.want);
}

// Positions and sizes are scaled with integer division and then adjusted. Centre is exact: 1024 *
// 1920 / 4096 = 480 and 1024 * 1080 / 4096 = 270. In Tiny, y is 3000 * 1080 / 4096 = 791, which
// goes up to 792, while x is 1406 and stays.
INSTANTIATE_TEST_SUITE_P(
    Areas, MaskPlace,
    ::testing::Values(PlaceCase{"Centre", {1, 1024, 1024, 2048, 2048}, {480, 270, 960, 540}},
                      // x 1 * 1920 / 4096 = 0; y 5 * 1080 / 4096 = 1, up to 2; width 100 -> 46 -> 48.
                      PlaceCase{"RoundedUp", {1, 1, 5, 100, 9}, {0, 2, 48, 2}},
                      // Sizes that scale to nothing still cover two pixels.
                      PlaceCase{"Tiny", {1, 3000, 3000, 1, 1}, {1406, 792, 2, 2}},
                      PlaceCase{"Whole", {1, 0, 0, 4096, 4096}, {0, 0, 1920, 1080}}),
    [](const ::testing::TestParamInfo<PlaceCase> &i) { return std::string(i.param.name); });

TEST_F(Mask, ApplyCreatesMovesAndDestroys) {
    Start();
    EXPECT_EQ(Shown(64).w, 0u) << "nothing enabled at start";
    ipctest::StdoutCapture quiet;
    IPC_CFG_MASK_S m = OneMask(0, 1024, 1024, 2048, 2048);
    // 409 scales to 191 x 107 and is drawn as 192 x 108. This second mask stays the same through
    // the whole test, to show that changes to index 0 do not disturb it.
    m.astPrivacyMask[3] = {1, 0, 0, 409, 409};
    ASSERT_EQ(IPC_MASK_SetCfg(0, &m), 0);
    EXPECT_EQ(Shown(64), (Rect{480, 270, 960, 540}));
    EXPECT_EQ(Shown(67), (Rect{0, 0, 192, 108}));

    m.astPrivacyMask[0] = {1, 0, 2048, 1024, 1024};
    // Clears the counters so that the counts below leave out the two creations above. They are not
    // cleared again, so the single destroy counted further down also shows that the move destroyed
    // nothing.
    VXI_SIM_ResetCalls();
    ASSERT_EQ(IPC_MASK_SetCfg(0, &m), 0);
    EXPECT_EQ(Shown(64), (Rect{0, 540, 480, 270}));
    EXPECT_EQ(VXI_SIM_CallCount("VXI_RGN_Create"), 0u) << "moved, not re-created";
    EXPECT_EQ(VXI_SIM_CallCount("VXI_RGN_SetDisplayAttr"), 1u) << "the unmoved mask is left alone";

    m.astPrivacyMask[0].u8Enable = 0;
    ASSERT_EQ(IPC_MASK_SetCfg(0, &m), 0);
    EXPECT_EQ(Shown(64).w, 0u);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_RGN_Destroy"), 1u);
    // Only the enable flag comes back; the coordinates were kept in the record while the mask was
    // off, so it must reappear where it was last.
    m.astPrivacyMask[0].u8Enable = 1;
    ASSERT_EQ(IPC_MASK_SetCfg(0, &m), 0);
    EXPECT_EQ(Shown(64), (Rect{0, 540, 480, 270}));

    // Stop and start (around a stream re-creation) keep the applied record.
    ASSERT_EQ(IPC_MASK_Stop(0), 0);
    EXPECT_EQ(Shown(64).w, 0u);
    EXPECT_EQ(Shown(67).w, 0u);
    // Start takes no record, so both places can only come from what the module kept of the last
    // successful IPC_MASK_SetCfg.
    ASSERT_EQ(IPC_MASK_Start(0), 0);
    EXPECT_EQ(Shown(64), (Rect{0, 540, 480, 270}));
    EXPECT_EQ(Shown(67), (Rect{0, 0, 192, 108}));
}

// One bad area fails the whole record, even when another area in it is valid. The test makes no
// claim about what is on screen right after the failure, only about what a restart brings back.
TEST_F(Mask, AFailedMaskKeepsTheOldRecord) {
    Start();
    ipctest::StdoutCapture quiet;
    IPC_CFG_MASK_S m = OneMask(0, 1024, 1024, 2048, 2048);
    ASSERT_EQ(IPC_MASK_SetCfg(0, &m), 0);
    IPC_CFG_MASK_S bad = m;
    // A valid move placed ahead of the bad area. If the module stored areas one by one as it went,
    // the restart below would show this rectangle instead of the old one.
    bad.astPrivacyMask[0] = {1, 0, 0, 1024, 1024};
    bad.astPrivacyMask[2] = {1, 0, 0, 0, 100};  // no width
    EXPECT_NE(IPC_MASK_SetCfg(0, &bad), 0);
    // The applied record stays the old one: a restart shows the old place.
    ASSERT_EQ(IPC_MASK_Stop(0), 0);
    ASSERT_EQ(IPC_MASK_Start(0), 0);
    EXPECT_EQ(Shown(64), (Rect{480, 270, 960, 540}));
    EXPECT_EQ(Shown(66).w, 0u);
}

TEST_F(Mask, StoppedChannelStoresTheMaskForTheNextStart) {
    Start();
    ipctest::StdoutCapture quiet;
    // With the channel stopped there is nothing to attach a cover to, yet IPC_MASK_SetCfg must
    // still succeed and keep the record without creating a region.
    ASSERT_EQ(IPC_PPU_Stop(0, 2), 0);
    IPC_CFG_MASK_S m = OneMask(0, 1024, 1024, 2048, 2048);
    ASSERT_EQ(IPC_MASK_SetCfg(0, &m), 0);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_RGN_Create"), 0u);
    ASSERT_EQ(IPC_PPU_Start(0, 2), 0);
    // The channel has to run again before the masks are started on it, which is why the two calls
    // come in this order.
    ASSERT_EQ(IPC_MASK_Start(0), 0);
    EXPECT_EQ(Shown(64), (Rect{480, 270, 960, 540}));
}

// Each sensor owns four handles: 64 to 67 for sensor 0 and 68 to 71 for sensor 1, so index 0 of
// sensor 1 is 68. It is looked up in group 1, because the group follows the sensor.
TEST_F(Mask, SecondSensorTakesTheNextHandles) {
    videotest::TwoSensors(cap, video);
    video.astMask[1] = OneMask(0, 1024, 1024, 2048, 2048);
    Start();
    EXPECT_EQ(Shown(68, 1), (Rect{480, 270, 960, 540}));
    EXPECT_EQ(Shown(64, 0).w, 0u);
}

TEST_F(Mask, RefusesBadSensorsAndIndexes) {
    Start();
    ipctest::StdoutCapture quiet;
    IPC_CFG_MASK_S m = OneMask(0, 0, 0, 100, 100);
    IPC_CFG_MASK_AREA_S a{1, 0, 0, 100, 100};
    EXPECT_EQ(IPC_MASK_SetCfg(2, &m), -1);
    EXPECT_EQ(IPC_MASK_SetCfg(1, &m), -1) << "sensor 1 is not set up";
    EXPECT_EQ(IPC_MASK_SetCfg(0, nullptr), -1);
    EXPECT_EQ(IPC_MASK_Start(2), -1);
    EXPECT_EQ(IPC_MASK_Stop(2), -1);
    // Starting a sensor that is not set up succeeds and does nothing, unlike IPC_MASK_SetCfg,
    // which refuses it. Only a sensor number outside the table is an error here.
    EXPECT_EQ(IPC_MASK_Start(1), 0);
    EXPECT_EQ(IPC_MASK_CreateRgn(0, 4, &a), -1);
    EXPECT_EQ(IPC_MASK_CreateRgn(2, 0, &a), -1);
    EXPECT_EQ(IPC_MASK_CreateRgn(0, 0, nullptr), -1);
    EXPECT_EQ(IPC_MASK_SetDisplayAttr(0, 4, &a), -1);
    EXPECT_EQ(IPC_MASK_DestroyRgn(0, 4), -1);
    // Destroying a mask that does not exist counts as success, so callers need not track which
    // ones were created.
    EXPECT_EQ(IPC_MASK_DestroyRgn(0, 0), 0) << "not created";
}

// The whole module: masks seen in Stream0 as ffmpeg decodes it.
class MaskStream : public videotest::VideoStore {
protected:
    // Goes through the store rather than the mask module. Before IPC_VIDEO_Init this sets the
    // starting configuration; afterwards it triggers the refresh. The record is passed by value
    // because the store takes a non-const pointer.
    static int SetMask(IPC_CFG_MASK_S m) {
        ipctest::StdoutCapture quiet;
        return IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_MASK, &m);
    }
    // The last of enough frames of Stream0 that it was encoded after this
    // call, decoded to RGB.
    std::vector<unsigned char> Picture() {
        std::vector<videodump::Frame> frames = videodump::Take(0, 100, 60s);
        EXPECT_EQ(frames.size(), 100u);
        std::vector<uint8_t> bytes;
        for (const auto &f : frames)
            bytes.insert(bytes.end(), f.data.begin(), f.data.end());
        std::string path = root("/s.h264");
        EXPECT_TRUE(videotest::WriteAll(path, bytes));
        // The select filter counts frames from 0, so the last one is size - 1. The comma is
        // escaped because a bare one would separate two filters in ffmpeg's syntax.
        std::string raw =
            videotest::Run("ffmpeg -v error -f h264 -i '" + path + "' -vf 'select=eq(n\\," +
                           std::to_string(frames.size() - 1) + ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
        EXPECT_EQ(raw.size(), size_t(1920) * 1080 * 3);
        return {raw.begin(), raw.end()};
    }
    // Black grid points of a pixel rectangle, a few pixels in from its edges
    // (the codec blurs the edges), and the number of points.
    static std::pair<int, int> BlackIn(const std::vector<unsigned char> &px, Rect r) {
        int black = 0, n = 0;
        // A picture of the wrong size is reported as one point that is not black, which fails the
        // "covered" checks and keeps the indexing below inside px.
        if (px.size() != size_t(1920) * 1080 * 3)
            return {0, 1};
        for (int i = 0; i <= 6; i++)
            for (int j = 0; j <= 4; j++) {
                // Seven columns by five rows give 35 points, 8 pixels in from each edge. For the
                // centre rectangle x runs from 488 to 480 + 8 + 944 = 1432, with the right edge at
                // 1440.
                int x = r.x + 8 + i * (int(r.w) - 16) / 6;
                int y = r.y + 8 + j * (int(r.h) - 16) / 4;
                const unsigned char *p = &px[(size_t(y) * 1920 + x) * 3];
                // Lossy coding does not return exact black, so each channel may go up to 39.
                black += p[0] < 40 && p[1] < 40 && p[2] < 40;
                n++;
            }
        return {black, n};
    }
};

TEST_F(MaskStream, CoversTheRectangleAndFollowsTheRefresh) {
    // Pixel positions of the two reference areas used below: (1024, 1024, 2048, 2048) and (0,
    // 2048, 1024, 1024). They touch at x = 480 but do not overlap, so each can be judged
    // separately.
    const Rect centre{480, 270, 960, 540}, lowLeft{0, 540, 480, 270};
    // Stored before the module starts, so the first picture tests the start-up path and the later
    // ones the refresh path.
    ASSERT_EQ(SetMask(OneMask(0, 1024, 1024, 2048, 2048)), 0);
    {
        ipctest::StdoutCapture quiet;
        ASSERT_EQ(IPC_VIDEO_Init(), 0);
    }
    auto px = Picture();
    auto in = BlackIn(px, centre);
    EXPECT_EQ(in.first, in.second) << "covered";
    EXPECT_LT(BlackIn(px, lowLeft).first, BlackIn(px, lowLeft).second) << "the scene around it";

    // Moved by the refresh callback.
    ASSERT_EQ(SetMask(OneMask(0, 0, 2048, 1024, 1024)), 0);
    px = Picture();
    in = BlackIn(px, lowLeft);
    EXPECT_EQ(in.first, in.second) << "covered at its new place";
    in = BlackIn(px, Rect{960, 270, 480, 540});
    EXPECT_LT(in.first, in.second) << "the old place shows the scene again";

    // Removed.
    IPC_CFG_MASK_S off = OneMask(0, 0, 2048, 1024, 1024);
    off.astPrivacyMask[0].u8Enable = 0;
    ASSERT_EQ(SetMask(off), 0);
    px = Picture();
    in = BlackIn(px, lowLeft);
    EXPECT_LT(in.first, in.second) << "no mask left";
}

}  // namespace
