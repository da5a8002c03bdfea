// The OSD on the simulated media library with the video module running:
// texts and boxes in the decoded main stream, refreshes through the store,
// alarm and box slots, placement rules and the module's threads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../../core/tests/cfg_fixture.h"
#include "../src/ipc_video_osd_priv.h"
#include "ipc_cfg.h"
#include "ipc_video.h"
#include "ipc_video_osd.h"
#include "test_support.h"
#include "video_test_util.h"
#include "vxi.h"
#include "vxi_sim.h"

using namespace std::chrono_literals;

namespace {

constexpr int kW = 1920, kH = 1080;  // the default main stream
constexpr int kClockHandle = 2, kAlarmHandle = 1, kText0Handle = 4, kBoxHandle = 8, kLabel0Handle = 9;
constexpr unsigned kOrange = 0xFF8000;  // a colour the synthetic scene never shows

// Overlays are drawn by the module's own threads, so tests poll for the effect instead of
// sleeping. The long limit only matters on failure, when this returns false.
bool WaitFor(const std::function<bool()> &cond) {
    return ipctest::WaitFor(cond, 60s);
}

struct Disp {
    bool attached = false;
    int x = 0, y = 0;
};

// Looks at the main stream's encoder channel unless told otherwise; the box labels are attached to
// the post-processing channel and need that one passed in. Coordinates stay 0 when nothing is
// attached.
Disp Where(int handle, VXI_CHN_S chn = {VXI_ID_VENC, 0, 0}) {
    VXI_RGN_CHN_ATTR_S a{};
    Disp d;
    if (VXI_RGN_GetDisplayAttr(handle, &chn, &a) == 0) {
        d.attached = true;
        d.x = a.unAttr.stOverlay.s32X;
        d.y = a.unAttr.stOverlay.s32Y;
    }
    return d;
}

// RGB pixels of a frame of "Stream0" made from now on, decoded by ffmpeg
// together with the frames from the key frame before it.
class Picture {
public:
    explicit Picture(const std::string &dir) {
        // The time is read first. The callback then asks for more while a frame is not later than
        // it, so the last frame collected is the first one made after this point. Whatever a test
        // waited for before building the Picture is therefore in it.
        uint64_t now = 0;
        VXI_SYS_GetCurPTS(&now);
        std::vector<videodump::Frame> frames;
        videodump::Follow(
            0,
            [&](const videodump::Frame &f) {
                frames.push_back(f);
                return f.head.u64Pts <= now;
            },
            std::chrono::milliseconds(60000));
        std::vector<uint8_t> bytes;
        for (const auto &f : frames)
            bytes.insert(bytes.end(), f.data.begin(), f.data.end());
        std::string file = dir + "/osd.h264";
        if (frames.empty() || !videotest::WriteAll(file, bytes))
            return;
        std::string raw =
            ipctest::Shell("ffmpeg -v error -f h264 -i '" + file + "' -vf 'select=eq(n\\," +
                           std::to_string(frames.size() - 1) + ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
        // Anything but a full frame leaves px_ empty, and ok() then reports the failure.
        if (raw.size() == size_t(kW) * kH * 3)
            px_.assign(raw.begin(), raw.end());
    }
    // Must be checked before Near or Count, which index the pixels without looking at the size.
    bool ok() const { return !px_.empty(); }
    // The tolerance applies to each channel separately, to allow for the colour loss of video
    // coding. For kOrange it accepts red from 195, green from 68 to 188 and blue up to 60.
    bool Near(int x, int y, unsigned rgb, int tol = 60) const {
        const uint8_t *p = &px_[(size_t(y) * kW + x) * 3];
        return std::abs(p[0] - int(rgb >> 16 & 0xFF)) <= tol &&
               std::abs(p[1] - int(rgb >> 8 & 0xFF)) <= tol && std::abs(p[2] - int(rgb & 0xFF)) <= tol;
    }
    // Pixels of that colour in [x0, x1) x [y0, y1).
    int Count(int x0, int y0, int x1, int y1, unsigned rgb) const {
        int n = 0;
        // The area is clipped to the picture, so callers may pass a window that reaches over an
        // edge.
        for (int y = std::max(y0, 0); y < std::min(y1, kH); y++)
            for (int x = std::max(x0, 0); x < std::min(x1, kW); x++)
                n += Near(x, y, rgb);
        return n;
    }

private:
    std::vector<uint8_t> px_;
};

class Osd : public ::testing::Test {
protected:
    ipctest::TempRoot root{"/dev/shm"};

    // Leaves the video module stopped on purpose: a test first stores the settings it wants and
    // then calls IPC_VIDEO_Init itself. The simulator and the callbacks are cleared so that
    // nothing carries over from an earlier test.
    void SetUp() override {
        VXI_SIM_Reset();
        cfgtest::ClearCallbacks();
        ASSERT_EQ(IPC_CFG_Init(), 0);
    }
    // The video module goes first because it works from the store. This also runs after tests that
    // never started the module or already stopped it.
    void TearDown() override {
        IPC_VIDEO_UnInit();
        IPC_CFG_UnInit();
    }
    static IPC_CFG_OSD_S Record(int c = 0) {
        IPC_CFG_OSD_S o{};
        EXPECT_EQ(IPC_CFG_GetParam(c, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_OSD, &o), 0);
        return o;
    }
    // The store's setter takes a non-const pointer, hence the cast. A result other than 0 means
    // the record was refused.
    static int Set(const IPC_CFG_OSD_S &o, int c = 0) {
        return IPC_CFG_SetParam(c, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_OSD, const_cast<IPC_CFG_OSD_S *>(&o));
    }
    // Only the clock, in orange, at a reference-frame point.
    static IPC_CFG_OSD_S ClockOnly(int x, int y) {
        // Starts from the stored record, so the fields not named here, the clock's enable flag
        // among them, keep their stored values.
        IPC_CFG_OSD_S o = Record();
        o.u32Color = kOrange;
        o.u32BrFrEnable = 0;
        o.u32ChnEnable = 0;
        o.u32TextEnable = 0;
        o.stTimePoint = {x, y};
        return o;
    }
};

TEST_F(Osd, ClockTextAppearsAtItsPlaceInTheDecodedStream) {
    ASSERT_EQ(Set(ClockOnly(100, 300)), 0);
    ASSERT_EQ(IPC_VIDEO_Init(), 0);
    // (100, 300) of 704 x 576 on 1920 x 1080; mid font there: 32 x 48 glyphs,
    // pitch 28, 19 characters of "%Y-%m-%d %H:%M:%S".
    const int x = 272, y = 562, w = 28 * 19 + 2 + 4;  // 50 high, glyphs in its top 32 rows
    ASSERT_TRUE(WaitFor([] { return Where(kClockHandle).attached; }));
    EXPECT_EQ(Where(kClockHandle).x, x);
    EXPECT_EQ(Where(kClockHandle).y, y);
    // Being attached is not enough, since the region can exist before its digits are drawn. The
    // picture is taken only after a bitmap has been sent.
    ASSERT_TRUE(WaitFor([] { return VXI_SIM_CallCount("VXI_RGN_SetBitMap") > 0; })) << "its digits drawn";
    Picture pic(root.path());
    ASSERT_TRUE(pic.ok());
    int inside = pic.Count(x, y, x + w, y + 32, kOrange);
    int all = pic.Count(0, 0, kW, kH, kOrange);
    // Both limits are five per cent: at least 538 * 32 / 20 = 860 orange pixels in the text area,
    // and outside it less than a twentieth of the ink found inside.
    EXPECT_GT(inside, w * 32 / 20) << "ink of the digits";
    EXPECT_LT(all - inside, inside / 20) << "nothing orange elsewhere";
}

TEST_F(Osd, BoxFromTheAnalyticsShowsAtItsCorners) {
    IPC_CFG_OSD_S o = ClockOnly(0, 0);
    // With the clock off as well, the box is the only thing left that can be orange.
    o.u32TimeEnable = 0;
    ASSERT_EQ(Set(o), 0);
    ASSERT_EQ(IPC_VIDEO_Init(), 0);
    IPC_OSD_BOX_INFO_S box{};
    box.s32Count = 1;
    box.u16Width = 960;  // half the picture: coordinates double
    box.u16Height = 540;
    box.au32Color[0] = 255;  // kOrange as red, green, blue
    box.au32AttrA[0] = 128;
    box.au32AttrB[0] = 0;
    box.af32Left[0] = 200;
    box.af32Top[0] = 100;
    box.af32Right[0] = 400;
    box.af32Bottom[0] = 300;
    // Taken before the box is set, so the wait below ends on an update sent after this point and
    // not on an earlier one.
    const uint32_t before = VXI_SIM_CallCount("VXI_RGN_RecUpdate");
    ASSERT_EQ(IPC_VIDEO_SetBoxInfo(4, &box), 0);
    ASSERT_TRUE(WaitFor([&] { return VXI_SIM_CallCount("VXI_RGN_RecUpdate") > before; }));
    Picture pic(root.path());
    ASSERT_TRUE(pic.ok());
    // Rectangle 400,200 to 801,601 with 2-pixel lines; look a few pixels around each corner.
    for (auto [cx, cy] : {std::pair{400, 200}, {800, 200}, {400, 600}, {800, 600}})
        EXPECT_GT(pic.Count(cx - 3, cy - 3, cx + 4, cy + 4, kOrange), 4) << cx << "," << cy;
    // The patch lies around the centre of the box at (600, 400), which shows that only the outline
    // is drawn.
    EXPECT_EQ(pic.Count(590, 390, 610, 410, kOrange), 0) << "the inside stays the scene";
    EXPECT_EQ(IPC_VIDEO_SetBoxInfo(4, nullptr), -1);
}

TEST_F(Osd, RefreshMovesAndHidesTheClock) {
    ASSERT_EQ(Set(ClockOnly(100, 300)), 0);
    ASSERT_EQ(IPC_VIDEO_Init(), 0);
    ASSERT_TRUE(WaitFor([] { return Where(kClockHandle).attached; }));
    ASSERT_EQ(Set(ClockOnly(400, 100)), 0);
    // Read without waiting, so the move has to be complete when the store call returns. 400 * 1920
    // / 704 gives 1090; 100 * 1080 / 576 gives 187, which goes down to the even 186.
    EXPECT_EQ(Where(kClockHandle).x, 1090);
    EXPECT_EQ(Where(kClockHandle).y, 186);
    IPC_CFG_OSD_S off = ClockOnly(400, 100);
    off.u32TimeEnable = 0;
    ASSERT_EQ(Set(off), 0);
    EXPECT_FALSE(Where(kClockHandle).attached);
    EXPECT_EQ(Record().u32TimeEnable, 0u);
    std::this_thread::sleep_for(1500ms);  // a clock tick must not bring it back
    EXPECT_FALSE(Where(kClockHandle).attached);
}

TEST_F(Osd, PlacementKeepsTextsInsideAndOffTheLogoCorner) {
    ASSERT_EQ(IPC_VIDEO_Init(), 0);
    ASSERT_TRUE(WaitFor([] { return Where(kClockHandle).attached; }));
    IPC_CFG_OSD_S o = Record();
    o.u32TextEnable = 1;
    std::strcpy(o.aszTextStr[0], "ABCDE");
    // Unclamped, the text would start at 700 * 1920 / 704 = 1909 and run far past the right edge,
    // and at 570 * 1080 / 576 = 1068 it would run past the bottom.
    o.astTextPoint[0] = {700, 570};
    ASSERT_EQ(Set(o), 0);
    // 5 mid glyphs: 146 x 50, pushed left and up to end at the picture's edges.
    Disp d = Where(kText0Handle);
    ASSERT_TRUE(d.attached);
    EXPECT_GE(d.x + 146, kW - 1);
    EXPECT_LE(d.x + 146, kW);
    EXPECT_GE(d.y + 50, kH - 1);
    EXPECT_LE(d.y + 50, kH);

    // The logo takes the top right 240 x 78 pixels, from x 1680 on. This point scales to x 1881 in
    // the top row, so the text would land on it, and the whole record is refused instead of the
    // text being moved.
    o.astTextPoint[0] = {690, 0};  // under the logo
    EXPECT_NE(Set(o), 0);
    EXPECT_EQ(Record().astTextPoint[0].s32X, 700) << "the old record stays";
    EXPECT_TRUE(Where(kText0Handle).attached);
}

TEST_F(Osd, FreeTextLinesAndLayout) {
    ASSERT_EQ(IPC_VIDEO_Init(), 0);
    // At most eight lines are kept, so the ninth digit is dropped. A trailing newline opens an
    // empty second line. The longest line counts characters, not bytes: the last text has six
    // bytes but two characters.
    struct Case {
        const char *text;
        int lines, longest;
    } cases[] = {
        {"one\ntwo\nthree\nfour", 4, 5},
        {"1\n2\n3\n4\n5\n6\n7\n8\n9", 8, 1},
        {"end\n", 2, 3},
        {"\xE4\xB8\xAD\xE6\x96\x87", 1, 2},
    };
    for (const Case &c : cases) {
        IPC_OSD_ITEM_S it{};
        std::strcpy(it.stParam.szText, c.text);
        IPC_OSD_SplitLines(&it);
        EXPECT_EQ(it.stLayout.s32LineNum, c.lines) << c.text;
        EXPECT_EQ(it.stLayout.s32MaxChars, c.longest) << c.text;
    }
    IPC_OSD_ITEM_S it{};
    std::strcpy(it.stParam.szText, "0123456789");
    it.stParam.s32FontSize = 2;
    EXPECT_EQ(IPC_OSD_SplitLines(&it), 1);
    EXPECT_EQ(IPC_OSD_CalcLayout(&it), 1);
    EXPECT_EQ(it.stLayout.s32GlyphW, 48);
    EXPECT_EQ(it.stLayout.s32GlyphH, 72);
    // The spacing narrows the pitch to 48 - 6 = 42. Ten characters take 420, the last glyph adds
    // the 6 it exceeds its pitch by, and the outline adds 2, which makes 428. The height is 72 + 2
    // = 74.
    EXPECT_EQ(it.stLayout.s32Spacing, -6);
    EXPECT_EQ(it.stLayout.u16BmpW, 428);
    EXPECT_EQ(it.stLayout.u16BmpH, 74);
    // The return value tells whether the layout changed, so a second call on the same text gives
    // 0.
    EXPECT_EQ(IPC_OSD_CalcLayout(&it), 0) << "unchanged";

    std::string big(128, 'x');
    EXPECT_EQ(IPC_OSD_SetOsd(0, 3, big.c_str(), 1, 0, 0, 220, 1, 0xFFFFFFFF, nullptr), -1);
}

// The three font sizes step up with the picture size, and the glyph height is one and a half times
// the width: 32 gives 48. The last entry shows that a size between the listed ones gets the glyphs
// of a smaller format.
TEST_F(Osd, GlyphSizesFollowThePicture) {
    const struct {
        unsigned w, h;
        int small, mid, large;
    } cases[] = {{3840, 2160, 64, 80, 96}, {2592, 1944, 48, 64, 80}, {2048, 1536, 32, 48, 64},
                 {1920, 1080, 16, 32, 48}, {704, 576, 16, 24, 32},   {352, 288, 12, 16, 24},
                 {320, 240, 8, 12, 16},    {640, 360, 12, 16, 24}};
    for (const auto &c : cases) {
        const int want[3] = {c.small, c.mid, c.large};
        for (int f = 0; f < 3; f++) {
            int gw = 0, gh = 0;
            IPC_OSD_GlyphSize(c.w, c.h, f, &gw, &gh);
            EXPECT_EQ(gw, want[f]) << c.w << "x" << c.h << " size " << f;
            EXPECT_EQ(gh, want[f] * 3 / 2);
        }
    }
}

TEST_F(Osd, DrawnTextHasABlackOutline) {
    IPC_OSD_ITEM_S it{};
    std::strcpy(it.stParam.szText, "I");
    it.stParam.u32Color = 0xFFFFFFFF;
    IPC_OSD_SplitLines(&it);
    // The layout is filled in by hand so that only the drawing is tested. The bitmap is 2 pixels
    // larger than the glyph each way to leave room for the outline, and its memory belongs to the
    // vector here.
    it.stLayout.s32GlyphW = 16;
    it.stLayout.s32GlyphH = 24;
    it.stLayout.u16BmpW = 18;
    it.stLayout.u16BmpH = 26;
    std::vector<uint32_t> px(18 * 26);
    it.stLayout.pu32Bmp = px.data();
    IPC_OSD_DrawItem(&it);
    int ink = 0, edge = 0;
    for (int y = 0; y < 26; y++)
        for (int x = 0; x < 18; x++) {
            uint32_t p = px[size_t(y) * 18 + x];
            if (p == 0xFFFFFFFF) {
                ink++;
                // every ink pixel's transparent neighbour became outline
                if (x > 0) {
                    EXPECT_NE(px[size_t(y) * 18 + x - 1], 0u) << x << "," << y;
                }
                if (x < 17) {
                    EXPECT_NE(px[size_t(y) * 18 + x + 1], 0u) << x << "," << y;
                }
            } else if (p == 0xFF000000) {
                edge++;
            } else {
                // Only three values are allowed: text colour, opaque black and fully transparent.
                // Blended edges would fail here.
                EXPECT_EQ(p, 0u) << x << "," << y;
            }
        }
    EXPECT_GT(ink, 8);
    EXPECT_GT(edge, 8);
}

TEST_F(Osd, AlarmShowsForItsTicksThenGoes) {
    ASSERT_EQ(IPC_VIDEO_Init(), 0);
    EXPECT_EQ(IPC_VIDEO_SetAlarm(2, 2, 5), -1) << "no such channel";
    EXPECT_EQ(IPC_VIDEO_SetAlarm(1, 2, 5), -1) << "one sensor: channel 1 not set up";
    ASSERT_EQ(IPC_VIDEO_SetAlarm(0, 2, 5), 0);
    ASSERT_TRUE(WaitFor([] { return Where(kAlarmHandle).attached; }));
    EXPECT_EQ(Where(kAlarmHandle).x, 872);  // (320, 230) on 1920 x 1080
    // 230 * 1080 / 576 gives 431, which goes down to the even 430.
    EXPECT_EQ(Where(kAlarmHandle).y, 430);
    // Nothing is called to end the alarm; it has to run out by itself after the five ticks given
    // above.
    ASSERT_TRUE(WaitFor([] { return !Where(kAlarmHandle).attached; }));
}

TEST_F(Osd, BoxSlotsLabelsAndHiding) {
    ASSERT_EQ(IPC_VIDEO_Init(), 0);
    // Labels are attached to the post-processing channel, not to the encoder channel that Where()
    // uses by default.
    const VXI_CHN_S ppu{VXI_ID_PPU, 0, 2};
    IPC_OSD_BOX_INFO_S box{};
    box.s32Count = 1;
    // The box is given in full picture coordinates, so no scaling takes place and the odd 101 and
    // 51 show the rounding to even positions, 100 and 50.
    box.u16Width = kW;
    box.u16Height = kH;
    box.af32Left[0] = 101;
    box.af32Top[0] = 51;
    box.af32Right[0] = 300;
    box.af32Bottom[0] = 200;
    std::strcpy(box.aszLabel[0], "car");
    ASSERT_EQ(IPC_VIDEO_SetBoxInfo(5, &box), 0);
    // Several updates have to pass first, so that a label from slot 5 would have had time to
    // appear.
    ASSERT_TRUE(WaitFor([] { return VXI_SIM_CallCount("VXI_RGN_RecUpdate") > 2; }));
    EXPECT_FALSE(Where(kLabel0Handle, ppu).attached) << "labels come from slot 4 only";

    std::strcpy(box.aszLabel[0], "person");
    ASSERT_EQ(IPC_VIDEO_SetBoxInfo(4, &box), 0);
    ASSERT_TRUE(WaitFor([&] { return Where(kLabel0Handle, ppu).attached; }));
    EXPECT_EQ(Where(kLabel0Handle, ppu).x, 100);
    EXPECT_EQ(Where(kLabel0Handle, ppu).y, 50);

    // A count the record cannot hold draws at most ten boxes.
    box.s32Count = 1000;
    ASSERT_EQ(IPC_VIDEO_SetBoxInfo(4, &box), 0);
    ASSERT_TRUE(WaitFor([] {
        // The first call only asks for the length, and one more byte is reserved for the
        // terminator. The second call fills the buffer, and its result trims the string to the
        // text.
        std::string log(VXI_SIM_CallLog(nullptr, 0) + 1, '\0');
        log.resize(VXI_SIM_CallLog(&log[0], log.size()));
        return log.find("VXI_RGN_RecUpdate 8 11") != std::string::npos;  // slot 5's one and slot 4's ten
    }));

    IPC_OSD_BOX_INFO_S none{};
    ASSERT_EQ(IPC_VIDEO_SetBoxInfo(4, &none), 0);
    // The slots hold their boxes independently, as the count of eleven shows, so both must be
    // emptied before the drawing goes quiet.
    ASSERT_EQ(IPC_VIDEO_SetBoxInfo(5, &none), 0);
    ASSERT_TRUE(WaitFor([&] { return !Where(kLabel0Handle, ppu).attached; }));
    std::this_thread::sleep_for(200ms);  // the hiding update has gone out
    const uint32_t sent = VXI_SIM_CallCount("VXI_RGN_RecUpdate");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_RGN_RecUpdate"), sent) << "nothing is sent while no box is shown";
    EXPECT_EQ(IPC_VIDEO_SetBoxInfo(7, &box), 0) << "unknown slots are ignored";
}

TEST_F(Osd, ReverseInvertsCharactersOverBrightPicture) {
    ASSERT_EQ(IPC_VIDEO_Init(), 0);
    ASSERT_EQ(IPC_OSD_Stop(0), 0);  // no clock ticks while the item is inspected
    // A 1920 x 1080 luma plane, bright in its left half.
    uint64_t phys = 0;
    void *virt = nullptr;
    // A 4:2:0 frame takes one and a half bytes per pixel: the luma plane plus half as much again
    // for chroma. Only the luma is filled in.
    const uint32_t size = kW * kH * 3 / 2;
    ASSERT_EQ(VXI_SYS_PmzAlloc(&phys, &virt, "osd_test", size), 0);
    auto *luma = static_cast<uint8_t *>(virt);
    for (int y = 0; y < kH; y++) {
        std::memset(luma + size_t(y) * kW, 235, kW / 2);
        std::memset(luma + size_t(y) * kW + kW / 2, 16, kW / 2);
    }
    IPC_VIDEO_FRAME_S frame{};
    frame.u32Width = kW;
    frame.u32Height = kH;
    frame.u32Stride[0] = kW;
    frame.enPixelFormat = VXI_PIXEL_FORMAT_YUV_SP420;
    frame.u64PhyAddr[0] = phys;
    frame.u64VirAddr = reinterpret_cast<uintptr_t>(virt);
    // "AB" at 1920 x 1080 mid font, 28 pitch: A ends left of the middle, B starts right of it.
    const int refX = 704 * (kW / 2 - 28) / kW;
    ASSERT_EQ(IPC_OSD_SetOsd(0, 3, "AB", 1, 1, refX, 220, 1, 0xFF00C0FF, &frame), 0);
    const IPC_OSD_ITEM_S *it = IPC_OSD_GetItem(0, 3);
    ASSERT_NE(it, nullptr);
    ASSERT_TRUE(it->u8Created);
    ASSERT_EQ(it->stLayout.s32ColorNum, 2);
    // The three colour channels are inverted and the alpha is kept: 00C0FF becomes FF3F00. The
    // choice is made for each character, so B keeps its own colour over the dark half.
    EXPECT_EQ(it->stLayout.pu32Color[0], 0xFFFF3F00u) << "over the bright half: inverted";
    EXPECT_EQ(it->stLayout.pu32Color[1], 0xFF00C0FFu);
    // Checks the bitmap as well as the colour table, so both colours must really have been used
    // for drawing.
    std::set<uint32_t> colours;
    for (int i = 0; i < it->stLayout.u16BmpW * it->stLayout.u16BmpH; i++)
        colours.insert(it->stLayout.pu32Bmp[i]);
    EXPECT_TRUE(colours.count(0xFFFF3F00u));
    EXPECT_TRUE(colours.count(0xFF00C0FFu));
    VXI_SYS_PmzFree(phys, virt);
}

TEST_F(Osd, LogoSitsInTheTopRightCorner) {
    // One 32-bit pixel per entry, opaque and orange, without any header: 240 * 78 * 4 = 74880
    // bytes. The file has to be in place before IPC_VIDEO_Init, which is when the logo is set up.
    std::vector<uint32_t> logo(240 * 78, 0xFF000000 | kOrange);
    ipctest::MakeDirs(root("/etc"));
    ASSERT_TRUE(
        ipctest::WriteFile(root("/etc/corvane_logo_240_78.rgb"),
                           std::string(reinterpret_cast<const char *>(logo.data()), logo.size() * 4)));
    IPC_CFG_OSD_S o = ClockOnly(0, 0);
    o.u32TimeEnable = 0;
    ASSERT_EQ(Set(o), 0);
    ASSERT_EQ(IPC_VIDEO_Init(), 0);
    ASSERT_TRUE(WaitFor([] { return Where(0).attached; }));
    EXPECT_EQ(Where(0).x, kW - 240);
    EXPECT_EQ(Where(0).y, 0);
    Picture pic(root.path());
    ASSERT_TRUE(pic.ok());
    // Looks 4 pixels inside the logo's edges, where coding has blurred the colour least, and asks
    // for nine tenths of the 232 x 70 pixels.
    EXPECT_GT(pic.Count(kW - 236, 4, kW - 4, 74, kOrange), 232 * 70 * 9 / 10);
    EXPECT_LT(pic.Count(0, 0, kW - 244, kH, kOrange), 100);
}

TEST_F(Osd, StartAndStopLeaveNoThreadBehind) {
    // Counts running threads by name, so a thread left over from an earlier round would show up as
    // a second one.
    auto count = [](const char *name) {
        int n = 0;
        for (const std::string &t : videotest::ThreadNames())
            n += t == name;
        return n;
    };
    ASSERT_EQ(IPC_VIDEO_Init(), 0);
    EXPECT_EQ(count("OsdClock"), 1);
    EXPECT_EQ(count("DrawRect"), 1);
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(IPC_OSD_Stop(0), 0);
        EXPECT_EQ(count("OsdClock"), 0);
        EXPECT_EQ(count("DrawRect"), 0);
        EXPECT_FALSE(Where(kClockHandle).attached);
        ASSERT_EQ(IPC_OSD_Start(0), 0);
        // A second start succeeds without starting anything; the counts below must still be 1.
        EXPECT_EQ(IPC_OSD_Start(0), 0) << "already started";
        EXPECT_EQ(count("OsdClock"), 1);
        EXPECT_EQ(count("DrawRect"), 1);
    }
    ASSERT_TRUE(WaitFor([] { return Where(kClockHandle).attached; }));
    // Stops the module while its threads are running, unlike the loop, which stops only the OSD.
    // The fixture's teardown then calls it a second time.
    IPC_VIDEO_UnInit();
    EXPECT_EQ(count("OsdClock"), 0);
    EXPECT_EQ(count("DrawRect"), 0);
    EXPECT_EQ(IPC_OSD_Start(2), -1);
}

}  // namespace

TEST(OsdRange, ChannelAndItemOutsideTheTablesAreRefused) {
    ipctest::StdoutCapture quiet;
    const struct {
        // There are two channels with seven items each, so channel 2 and item 7 are the first
        // values past the end. The very large ones would reach far outside the tables if they were
        // used as an index before the check.
        int chn, idx;
    } bad[] = {{-1, 0}, {2, 0}, {1000000, 0}, {0, -1}, {0, 7}, {1, 1000000}};
    for (const auto &b : bad)
        EXPECT_EQ(IPC_OSD_SetOsd(b.chn, b.idx, "x", 1, 0, 0, 0, 0, 0, nullptr), -1) << b.chn << " " << b.idx;
    // The channel update takes no item, so it needs its own range check on the channel number.
    for (int chn : {-1, 2, 1000000})
        EXPECT_EQ(IPC_OSD_UpdateChn(chn), -1) << chn;
}
