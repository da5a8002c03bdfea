// 2D engine jobs on the simulated media library: the pixels they write and
// the library's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ipc_video_comm.h"
#include "ipc_video_ge2d.h"
#include "ipc_video_sys.h"
#include "test_support.h"
#include "vxi.h"
#include "vxi_sim.h"

namespace {

// Runs resize, colour conversion and copy jobs of the 2D engine on painted frames and checks the
// pixels that come out. Frames are held by a unique_ptr whose deleter is IPC_VIDEO_DestroyFrame,
// so a failed assertion still releases them. Sources carry a pattern computed from the
// coordinates, and destinations start with a filler byte outside that pattern, so both wrong and
// stray writes show. Other tests make library calls fail by injected faults and count the begin
// and cancel calls, to see that no job stays open. The last one resizes from four threads at once.
struct FrameFree {
    void operator()(IPC_VIDEO_FRAME_S *f) const { IPC_VIDEO_DestroyFrame(f); }
};
using Frame = std::unique_ptr<IPC_VIDEO_FRAME_S, FrameFree>;

// Steps over whole planes of stride[0] x height bytes, so it holds for contiguous planes that
// share one stride. In a 320 x 240 semi-planar frame, plane 1 begins at byte 76800.
uint8_t *Plane(const Frame &f, int i) {
    return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(f->u64VirAddr)) +
           size_t(i) * f->u32Stride[0] * f->u32Height;
}

// Contiguous memory, so the test sees the pixels through the virtual address.
Frame Make(unsigned w, unsigned h, unsigned fmt, uint8_t fill = 0) {
    // An empty Frame stands for a failed allocation, which is why callers assert on the result
    // before they touch pixels.
    IPC_VIDEO_FRAME_S *f = nullptr;
    if (fmt == IPC_PIXEL_FORMAT_RGB_PLANAR_888) {  // not made by IPC_VIDEO_CreateFrame
        uint64_t pa = 0;
        void *va = nullptr;
        if (IPC_VIDEO_PmzAlloc(&pa, &va, w * h * 3, 0) != 0)
            return nullptr;
        // The fields not set below have to be zero, hence calloc. The memory comes from
        // IPC_VIDEO_PmzAlloc and not from a pool, so the pool id is set to -1 in place of calloc's
        // 0.
        f = static_cast<IPC_VIDEO_FRAME_S *>(calloc(1, sizeof(*f)));
        f->u32Width = w, f->u32Height = h, f->enPixelFormat = fmt, f->s32PoolId = -1;
        for (int i = 0; i < 3; i++)
            f->u32Stride[i] = w, f->u64PhyAddr[i] = pa + uint64_t(i) * w * h;
        f->u64VirAddr = reinterpret_cast<uintptr_t>(va);
    } else {
        f = IPC_VIDEO_CreateFrame(w, h, fmt, 1, 0);
        // The library takes a packed line's stride in bytes.
        if (f && fmt == IPC_PIXEL_FORMAT_RGB_888)
            f->u32Stride[0] = w * 3;
    }
    // Ownership passes here, before the fill; a null pointer simply gives an empty Frame.
    Frame frame(f);
    if (frame) {
        size_t bytes =
            fmt == IPC_PIXEL_FORMAT_RGB_PLANAR_888 ? size_t(w) * h * 3 : IPC_VIDEO_CalcFrameSize(w, h, fmt);
        memset(Plane(frame, 0), fill, bytes);
    }
    return frame;
}

// A luma checkerboard of 40-pixel squares with a chroma value per square, so
// any sampling of a square's centre gives the square's value.
uint8_t Luma(unsigned x, unsigned y) {
    // Gives 32 to 216 in steps of 8. Moving one square right adds 8 and one square down adds 24,
    // until the index wraps at 24. Pixel (20, 120) lies in column 0, row 3, so it is 32 + 8 x 9 =
    // 104.
    return uint8_t(32 + 8 * ((x / 40 + 3 * (y / 40)) % 24));
}
uint8_t Chroma(unsigned x, unsigned y, int c) {
    // Gives 60 to 170. The two components (c = 0 and 1) differ in every square, so a swapped pair
    // cannot pass.
    return uint8_t(60 + 10 * ((x / 40 + y / 40 + c) % 12));
}
// Rows are addressed by width, so the frame's stride must equal its width.
void PaintNv12(const Frame &f) {
    unsigned w = f->u32Width, h = f->u32Height;
    for (unsigned y = 0; y < h; y++)
        for (unsigned x = 0; x < w; x++) {
            Plane(f, 0)[size_t(y) * w + x] = Luma(x, y);
            // True when both coordinates are even: one chroma pair for each 2 x 2 block of luma.
            if (!((x | y) & 1)) {
                Plane(f, 1)[size_t(y / 2) * w + x] = Chroma(x, y, 0);
                Plane(f, 1)[size_t(y / 2) * w + x + 1] = Chroma(x, y, 1);
            }
        }
}

std::string Hex(int32_t code) {
    char b[16];
    // The codes are negative as int32_t; the cast prints them as the 0x... form with lower-case
    // digits that the log messages use.
    snprintf(b, sizeof b, "%#x", static_cast<unsigned>(code));
    return b;
}

class Ge2d : public ::testing::Test {
protected:
    ipctest::TempRoot root;
    void SetUp() override {
        VXI_SIM_Reset();
        IPC_CFG_CAPABILITY_S cap{};
        IPC_CFG_VIDEO_S video{};
        cap.u8SnsEnable = 1;
        cap.u32NNSize = IPC_VIDEO_RES_720P;
        strcpy(video.astVin[0].szSnsType, "IMX307");
        ipctest::StdoutCapture quiet;
        ASSERT_EQ(IPC_SYS_VbInit(&cap, &video), 0);
        // Drops the calls made during start-up, since the tests compare exact call counts.
        VXI_SIM_ResetCalls();
    }
    void TearDown() override { VXI_SIM_Reset(); }
};

// With keep set, the picture is fitted inside the destination. 1920x1080 into 640x640 is limited
// by the width and becomes 640x360. 630x480 into 320x240 gives 630 x 240 / 480 = 315, raised to
// 320. 1920x1080 into 300x300 gives a height of 168.75, written as 168.
TEST_F(Ge2d, ResizeFillsTheWholeOrTheProportionalTopLeftPart) {
    struct {
        unsigned sw, sh, dw, dh;
        int keep;
        unsigned w, h;  // the part written
    } cases[] = {
        {1920, 1080, 640, 640, 1, 640, 360}, {1000, 1000, 300, 200, 1, 200, 200},
        {1000, 1000, 300, 300, 0, 300, 300}, {630, 480, 320, 240, 1, 320, 240},  // 315 raised to 320
        {1920, 1080, 300, 300, 1, 300, 168},  // 300 is no multiple of 8: kept inside
        {320, 240, 640, 480, 0, 640, 480},    // upscale
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " keep " << c.keep);
        Frame src = Make(c.sw, c.sh, IPC_PIXEL_FORMAT_YUV_SP420);
        // The filler 0xee is 238, above the highest painted luma of 216, so an untouched pixel
        // cannot pass for a written one.
        Frame dst = Make(c.dw, c.dh, IPC_PIXEL_FORMAT_YUV_SP420, 0xee);
        ASSERT_TRUE(src && dst);
        PaintNv12(src);
        ASSERT_EQ(IPC_GE2D_Resize(src.get(), dst.get(), c.keep), 0);
        for (unsigned y = 0; y < c.dh; y++)
            for (unsigned x = 0; x < c.dw; x++) {
                uint8_t v = Plane(dst, 0)[size_t(y) * c.dw + x];
                if (x >= c.w || y >= c.h) {
                    ASSERT_EQ(v, 0xee) << "outside at " << x << "," << y;
                    continue;
                }
                // Only centres of source squares: their value holds under any filter.
                unsigned sx = unsigned((x + 0.5) * c.sw / c.w), sy = unsigned((y + 0.5) * c.sh / c.h);
                // Leaves out pixels within about 8 of a square's edge, where a filter may mix two
                // squares. From 1920 to 640 wide, x = 13 maps to 40 and is skipped, while x = 20
                // maps to 61, which is 21 into its square, and is checked.
                if (sx % 40 < 8 || sx % 40 > 32 || sy % 40 < 8 || sy % 40 > 32)
                    continue;
                ASSERT_EQ(v, Luma(sx, sy)) << "at " << x << "," << y;
                if (!((x | y) & 1) && x + 1 < c.w && y + 1 < c.h) {
                    const uint8_t *uv = Plane(dst, 1) + size_t(y / 2) * c.dw + x;
                    ASSERT_EQ(uv[0], Chroma(sx, sy, 0)) << "U at " << x << "," << y;
                    ASSERT_EQ(uv[1], Chroma(sx, sy, 1)) << "V at " << x << "," << y;
                }
            }
    }
    // One resize and one finished job for each of the six cases; the counters are not reset inside
    // the loop.
    EXPECT_EQ(VXI_SIM_CallCount("VXI_GE2D_QuickResize"), 6u);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_GE2D_EndJob"), 6u);
}

// BT.601 video range, in floating point: independent of the engine's integer arithmetic.
void Bt601(int r, int g, int b, double &y, double &u, double &v) {
    // Red (255, 0, 0) gives Y = 81.5, U = 90.3 and V = 239.9. For a grey the chroma factors cancel
    // out and leave 128.
    y = 16 + 0.257 * r + 0.504 * g + 0.098 * b;
    u = 128 - 0.148 * r - 0.291 * g + 0.439 * b;
    v = 128 + 0.439 * r - 0.368 * g - 0.071 * b;
}

// The three primaries show a swapped channel or chroma pair. The grey cannot, as its channels are
// equal, but it checks the neutral point.
const int kColours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {200, 200, 200}};

TEST_F(Ge2d, CscBetweenRgbAndBothYuvLayouts) {
    const unsigned w = 64, h = 32;  // four 16-pixel-wide columns of colour
    Frame rgb = Make(w, h, IPC_PIXEL_FORMAT_RGB_888);
    ASSERT_TRUE(rgb);
    for (unsigned y = 0; y < h; y++)
        for (unsigned x = 0; x < w; x++)
            for (int c = 0; c < 3; c++)
                Plane(rgb, 0)[(size_t(y) * w + x) * 3 + c] = uint8_t(kColours[x / 16][c]);

    for (unsigned fmt : {IPC_PIXEL_FORMAT_YUV_SP420, IPC_PIXEL_FORMAT_YVU_SP420}) {
        SCOPED_TRACE(fmt);
        Frame yuv = Make(w, h, fmt);
        ASSERT_TRUE(yuv);
        ASSERT_EQ(IPC_GE2D_CSC(rgb.get(), yuv.get()), 0);
        for (unsigned col = 0; col < 4; col++) {
            double Y, U, V;
            Bt601(kColours[col][0], kColours[col][1], kColours[col][2], Y, U, V);
            // Both coordinates are even, so x is also the byte offset of a chroma pair, and 6
            // pixels into a 16-pixel column keeps clear of the neighbouring colour.
            unsigned x = col * 16 + 6, y = 10;
            EXPECT_NEAR(Plane(yuv, 0)[y * w + x], Y, 2) << col;
            const uint8_t *uv = Plane(yuv, 1) + (y / 2) * w + x;
            EXPECT_NEAR(uv[fmt == IPC_PIXEL_FORMAT_YUV_SP420 ? 0 : 1], U, 2) << col;
            EXPECT_NEAR(uv[fmt == IPC_PIXEL_FORMAT_YUV_SP420 ? 1 : 0], V, 2) << col;
        }
        // And back, into packed and planar RGB.
        Frame packed = Make(w, h, IPC_PIXEL_FORMAT_RGB_888);
        Frame planar = Make(w, h, IPC_PIXEL_FORMAT_RGB_PLANAR_888);
        ASSERT_TRUE(packed && planar);
        ASSERT_EQ(IPC_GE2D_CSC(yuv.get(), packed.get()), 0);
        ASSERT_EQ(IPC_GE2D_CSC(yuv.get(), planar.get()), 0);
        for (unsigned col = 0; col < 4; col++)
            for (int c = 0; c < 3; c++) {
                unsigned x = col * 16 + 7, y = 21;
                // The tolerance is 4 here, against 2 above, because the value has been rounded in
                // two conversions.
                EXPECT_NEAR(Plane(packed, 0)[(y * w + x) * 3 + c], kColours[col][c], 4) << col << "/" << c;
                EXPECT_NEAR(Plane(planar, c)[y * w + x], kColours[col][c], 4) << col << "/" << c;
            }
    }
}

// Onto either 4:2:0 layout: the engine puts the chroma pair in the
// destination's order.
TEST_F(Ge2d, CopyPlacesTheRectangleAndTouchesNothingElse) {
    for (unsigned fmt : {IPC_PIXEL_FORMAT_YUV_SP420, IPC_PIXEL_FORMAT_YVU_SP420}) {
        SCOPED_TRACE(fmt);
        // Index of the component expected in the first chroma byte: 0 for U first, 1 for V first.
        const int swap = fmt == IPC_PIXEL_FORMAT_YVU_SP420 ? 1 : 0;
        Frame src = Make(320, 240, IPC_PIXEL_FORMAT_YUV_SP420);
        Frame dst = Make(320, 240, fmt, 0x11);
        ASSERT_TRUE(src && dst);
        PaintNv12(src);
        // The destination lies 160 right of and 20 below the source, so (200, 100) must show
        // source pixel (40, 80). That is column 1, row 2: luma 88, U 90 and V 100. All coordinates
        // are even, which keeps chroma pairs whole.
        IPC_VIDEO_RECT_S sr{40, 80, 64, 32}, dr{200, 100, 64, 32};
        ASSERT_EQ(IPC_GE2D_Copy(src.get(), dst.get(), &sr, &dr), 0);
        for (unsigned y = 0; y < 240; y++)
            for (unsigned x = 0; x < 320; x++) {
                bool in = x >= 200 && x < 264 && y >= 100 && y < 132;
                uint8_t want = in ? Luma(x - 200 + 40, y - 100 + 80) : 0x11;
                ASSERT_EQ(Plane(dst, 0)[y * 320 + x], want) << x << "," << y;
            }
        for (unsigned y = 0; y < 240; y += 2)
            for (unsigned x = 0; x < 320; x += 2) {
                bool in = x >= 200 && x < 264 && y >= 100 && y < 132;
                const uint8_t *uv = Plane(dst, 1) + (y / 2) * 320 + x;
                ASSERT_EQ(uv[0], in ? Chroma(x - 160, y - 20, swap) : 0x11) << x << "," << y;
                ASSERT_EQ(uv[1], in ? Chroma(x - 160, y - 20, 1 - swap) : 0x11) << x << "," << y;
            }
    }
}

TEST_F(Ge2d, MissingFramesAndUnplacedDestinationsBeginNoJob) {
    Frame a = Make(64, 64, IPC_PIXEL_FORMAT_YUV_SP420);
    Frame b = Make(64, 64, IPC_PIXEL_FORMAT_YUV_SP420);
    ASSERT_TRUE(a && b);
    IPC_VIDEO_RECT_S r{0, 0, 16, 16};
    {
        ipctest::StdoutCapture out;
        EXPECT_EQ(IPC_GE2D_Resize(nullptr, b.get(), 0), -1);
        EXPECT_EQ(IPC_GE2D_Resize(a.get(), nullptr, 1), -1);
        EXPECT_EQ(IPC_GE2D_CSC(nullptr, b.get()), -1);
        EXPECT_EQ(IPC_GE2D_CSC(a.get(), nullptr), -1);
        EXPECT_EQ(IPC_GE2D_Copy(nullptr, b.get(), &r, &r), -1);
        EXPECT_EQ(IPC_GE2D_Copy(a.get(), nullptr, &r, &r), -1);
        EXPECT_EQ(IPC_GE2D_Copy(a.get(), b.get(), nullptr, &r), -1);
        EXPECT_EQ(IPC_GE2D_Copy(a.get(), b.get(), &r, nullptr), -1);
        // Null arguments are refused without a log line, unlike the zero address below.
        EXPECT_EQ(out.Take(), "");
    }
    // A copy of the descriptor alone, outside the Frame deleter, so the buffer is still released
    // once, through b.
    IPC_VIDEO_FRAME_S nowhere = *b;
    nowhere.u64PhyAddr[0] = 0;
    ipctest::StdoutCapture out;
    EXPECT_EQ(IPC_GE2D_Resize(a.get(), &nowhere, 0), -1);
    EXPECT_EQ(IPC_GE2D_CSC(a.get(), &nowhere), -1);
    EXPECT_EQ(IPC_GE2D_Copy(a.get(), &nowhere, &r, &r), -1);
    std::string log = out.Take();
    size_t n = 0;
    for (size_t p = log.find("u64PhyAddr is 0"); p != std::string::npos;
         p = log.find("u64PhyAddr is 0", p + 1))
        n++;
    EXPECT_EQ(n, 3u) << log;
    // Covers both halves of the test: the arguments are checked before a job is begun.
    EXPECT_EQ(VXI_SIM_CallCount("VXI_GE2D_BeginJob"), 0u);
}

TEST_F(Ge2d, LibraryFailuresAreLoggedAndLeaveNoJobOpen) {
    Frame a = Make(64, 64, IPC_PIXEL_FORMAT_YUV_SP420);
    Frame b = Make(64, 64, IPC_PIXEL_FORMAT_YUV_SP420);
    Frame rgb = Make(64, 64, IPC_PIXEL_FORMAT_RGB_888);
    ASSERT_TRUE(a && b && rgb);
    IPC_VIDEO_RECT_S sr{8, 4, 16, 16}, dr{2, 6, 32, 32};
    const int32_t code = VXI_ERR_CODE(VXI_ID_GE2D, VXI_EN_BUSY);
    struct {
        const char *call;
        int op;  // 0 resize, 1 csc, 2 copy
        std::string message;
        // A cancel is expected when adding the task fails, as the job is already open by then. It
        // is not when the begin fails, as there is no job yet, nor when the end call fails.
        bool cancelled;
    } cases[] = {
        {"VXI_GE2D_BeginJob", 0, "VXI_GE2D_BeginJob failed with " + Hex(code) + "!", false},
        {"VXI_GE2D_QuickResize", 0, "VXI_GE2D_QuickResize failed with " + Hex(code) + "!", true},
        {"VXI_GE2D_PixelCSC", 1, "VXI_GE2D_PixelCSC failed with " + Hex(code) + "!", true},
        {"VXI_GE2D_QuickCopy", 2,
         "VXI_GE2D_QuickCopy srcrect(8, 4, 16, 16) dstrect(2, 6, 32, 32) failed with " + Hex(code) + "!",
         true},
        {"VXI_GE2D_EndJob", 2, "VXI_GE2D_EndJob failed with " + Hex(code) + "!", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        // A fault with count -1 lasts until cleared; left in place, a failing begin would hide the
        // later calls.
        VXI_SIM_ClearFaults();
        VXI_SIM_ResetCalls();
        VXI_SIM_SetFault(c.call, code, 0, -1);
        ipctest::StdoutCapture out;
        int ret = c.op == 0   ? IPC_GE2D_Resize(a.get(), b.get(), 1)
                  : c.op == 1 ? IPC_GE2D_CSC(a.get(), rgb.get())
                              : IPC_GE2D_Copy(a.get(), b.get(), &sr, &dr);
        EXPECT_EQ(ret, -1);
        EXPECT_NE(out.Take().find(c.message), std::string::npos) << c.message;
        EXPECT_EQ(VXI_SIM_CallCount("VXI_GE2D_CancelJob"), c.cancelled ? 1u : 0u);
    }
    VXI_SIM_ClearFaults();

    // The library's own refusals: a rectangle outside the destination and a
    // resize across formats. Far more than the library's open jobs: each is cancelled.
    IPC_VIDEO_RECT_S outside{40, 40, 32, 32};
    ipctest::StdoutCapture out;
    // The rectangle ends at 40 + 32 = 72 in a 64-pixel frame. Two refusals in each of 40 rounds
    // make 80 begun jobs, which would run into the library's limit if they were left open.
    for (int i = 0; i < 40; i++) {
        ASSERT_EQ(IPC_GE2D_Copy(a.get(), b.get(), &sr, &outside), -1);
        ASSERT_EQ(IPC_GE2D_Resize(a.get(), rgb.get(), 0), -1);
    }
    std::string log = out.Take();
    EXPECT_NE(log.find("VXI_GE2D_QuickCopy srcrect(8, 4, 16, 16) dstrect(40, 40, 32, 32) failed with " +
                       Hex(VXI_ERR_CODE(VXI_ID_GE2D, VXI_EN_ILLEGAL_PARAM)) + "!"),
              std::string::npos);
    EXPECT_NE(
        log.find("VXI_GE2D_QuickResize failed with " + Hex(VXI_ERR_CODE(VXI_ID_GE2D, VXI_EN_NOT_SUPPORT))),
        std::string::npos);
    // An ordinary copy still finds a free job after all the refusals.
    EXPECT_EQ(IPC_GE2D_Copy(a.get(), b.get(), &sr, &dr), 0);
}

// The source is shared but only read. Each thread has its own destination and its own failure
// counter, so the test needs no lock.
TEST_F(Ge2d, ThreadsRunTheirOwnJobsAtOnce) {
    Frame src = Make(320, 240, IPC_PIXEL_FORMAT_YUV_SP420);
    ASSERT_TRUE(src);
    PaintNv12(src);
    std::vector<Frame> dsts;
    for (int i = 0; i < 4; i++) {
        dsts.push_back(Make(160, 120, IPC_PIXEL_FORMAT_YUV_SP420));
        ASSERT_TRUE(dsts.back());
    }
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++)
        threads.emplace_back([&, i] {
            for (int n = 0; n < 25; n++)
                failures[i] += IPC_GE2D_Resize(src.get(), dsts[i].get(), 0) != 0;
        });
    // The counters and pixels may be read only after the join.
    for (auto &t : threads)
        t.join();
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(failures[i], 0);
        // At half size, pixel (10, 60) comes from (20, 120) in the source, which has luma 104.
        EXPECT_EQ(Plane(dsts[i], 0)[60 * 160 + 10], Luma(20, 120)) << i;
    }
}

}  // namespace
