// The ioctl set with good and bad records: every refusal carries its code,
// touches no register or task, and leaves the driver usable.
#include <functional>

#include "ge2d_fixture.h"

namespace ge2dt {
namespace {

// Gives each test a loaded driver and three 64x32 surfaces, two of format 3 and one of format 29
// with two planes. The base SetUp must run first because Load needs the device it describes.
class Ge2dIoctlTest : public Ge2dTest {
protected:
    void SetUp() override {
        Ge2dTest::SetUp();
        Load();
        src_ = NewSurface(3, 64, 32);
        dst_ = NewSurface(3, 64, 32);
        nv12_ = NewSurface(29, 64, 32);
    }

    // The 32x16 rectangles cover a quarter of the surface, so a case can move one to x 32 or y 16
    // and still end exactly on the edge. Each call builds a fresh record, so one case's edit does
    // not carry over to the next.
    ge2d_quick_arg Copy(uint64_t h) {
        ge2d_quick_arg a{};
        a.handle = h;
        a.src = src_.rec;
        a.src_rect = Rect(0, 0, 32, 16);
        a.dst = dst_.rec;
        a.dst_rect = Rect(0, 0, 32, 16);
        return a;
    }

    Surface src_, dst_, nv12_;
};

// The second argument of edit is the format 29 surface, for the cases that need a second plane. A
// null log skips the message check.
struct BadCase {
    const char *name;
    std::function<void(ge2d_quick_arg &, const Surface &)> edit;
    int expect;
    const char *log;
};

TEST_F(Ge2dIoctlTest, CopyRecordsAreChecked) {
    // Edge cases come in pairs: x 32 + 32 = 64 is accepted and 40 + 32 = 72 refused, y 16 + 16 =
    // 32 is accepted and 18 + 16 = 34 refused. Height 0x800000 at 192 bytes a row makes 1.5 GiB, a
    // product that still fits 32 bits. Handle 150 is in range but was not begun, so its message
    // differs from that of handle 200.
    const BadCase cases[] = {
        {"good", [](ge2d_quick_arg &, const Surface &) {}, 0, nullptr},
        {"width 6", [](ge2d_quick_arg &a, const Surface &) { a.src_rect.width = 6; }, kErrInvalid,
         "rectangle w[0x6] error, must >0 and even alignment"},
        {"odd x", [](ge2d_quick_arg &a, const Surface &) { a.src_rect.x = 3; }, kErrInvalid,
         "rectangle x[0x3]"},
        {"negative x", [](ge2d_quick_arg &a, const Surface &) { a.dst_rect.x = -2; }, kErrInvalid,
         "rectangle x["},
        {"odd y", [](ge2d_quick_arg &a, const Surface &) { a.src_rect.y = 1; }, kErrInvalid,
         "rectangle y[0x1]"},
        {"odd height", [](ge2d_quick_arg &a, const Surface &) { a.dst_rect.height = 5; }, kErrInvalid,
         "rectangle H[0x5]"},
        {"zero height", [](ge2d_quick_arg &a, const Surface &) { a.dst_rect.height = 0; }, kErrInvalid,
         "rectangle H[0x0]"},
        {"right edge", [](ge2d_quick_arg &a, const Surface &) { a.src_rect.x = 32; }, 0, nullptr},
        {"past the edge", [](ge2d_quick_arg &a, const Surface &) { a.src_rect.x = 40; }, kErrInvalid,
         "rectangle error, rect x[0x28]"},
        {"bottom edge", [](ge2d_quick_arg &a, const Surface &) { a.dst_rect.y = 16; }, 0, nullptr},
        {"past the bottom", [](ge2d_quick_arg &a, const Surface &) { a.dst_rect.y = 18; }, kErrInvalid,
         "rectangle error"},
        {"wrapping width",
         [](ge2d_quick_arg &a, const Surface &) {
             // 8 + 0xFFFFFFF8 wraps to 0 in 32 bits, so a plain 32-bit sum would seem to end
             // inside the 64 pixel width. The record must be refused all the same.
             a.src_rect.x = 8;
             a.src_rect.width = 0xFFFFFFF8u;
         },
         kErrInvalid, "rectangle error"},
        {"format 99", [](ge2d_quick_arg &a, const Surface &) { a.dst.color_fmt = 99; }, kErrInvalid,
         "ge2d not support colorFmt:0x63"},
        {"zero address", [](ge2d_quick_arg &a, const Surface &) { a.src.phy_addr[0] = 0; }, kErrInvalid,
         "surface phyaddr [0x0] error"},
        {"zero stride", [](ge2d_quick_arg &a, const Surface &) { a.dst.u32Stride[0] = 0; }, kErrInvalid,
         "stride [0x0] error"},
        {"zero width", [](ge2d_quick_arg &a, const Surface &) { a.src.width = 0; }, kErrInvalid,
         "surface width:0x0"},
        {"stride below a row", [](ge2d_quick_arg &a, const Surface &) { a.dst.u32Stride[0] = 32; },
         kErrInvalid, "shorter than a row"},
        {"outside media memory", [](ge2d_quick_arg &a, const Surface &) { a.dst.phy_addr[0] = 0x1000; },
         kErrInvalid, "outside the media memory"},
        {"surface larger than the media memory",
         [](ge2d_quick_arg &a, const Surface &) { a.dst.height = 0x800000; }, kErrInvalid,
         "outside the media memory"},
        {"above 4 GiB", [](ge2d_quick_arg &a, const Surface &) { a.src.phy_addr[0] |= 1ull << 32; },
         kErrInvalid, "out of range"},
        {"nv12 without chroma",
         [](ge2d_quick_arg &a, const Surface &n) {
             // The record is copied, so clearing its second address leaves nv12_ intact for the
             // next case, which expects the same record to pass with just two planes filled in.
             a.dst = n.rec;
             a.dst.phy_addr[1] = 0;
         },
         kErrInvalid, "surface phyaddr [0x0] error"},
        {"nv12 without plane 2", [](ge2d_quick_arg &a, const Surface &n) { a.dst = n.rec; }, 0, nullptr},
        {"handle all ones", [](ge2d_quick_arg &a, const Surface &) { a.handle = ~0ull; }, kErrInvalid,
         "job handle:0xffffffffffffffff error"},
        {"handle 200", [](ge2d_quick_arg &a, const Surface &) { a.handle = 200; }, kErrInvalid,
         "job handle:0xc8 error"},
        {"free job", [](ge2d_quick_arg &a, const Surface &) { a.handle = 150; }, kErrInvalid, "not create"},
    };
    // The cases share one job, so tasks adds up over the table: four records are accepted, and the
    // middle column ends at 200 - 4 = 196.
    uint64_t h = Begin();
    unsigned tasks = 0;
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A message left by an earlier case could otherwise satisfy this one's check.
        kmxt::ClearLog();
        unsigned writes = Regs().TotalWrites();
        ge2d_quick_arg a = Copy(h);
        c.edit(a, nv12_);
        EXPECT_EQ(Io(GE2D_IOC_QUICK_COPY, &a), c.expect);
        if (c.log) {
            EXPECT_TRUE(kmxt::LogContains(c.log)) << kmxt::LogLines().back();
        }
        EXPECT_EQ(Regs().TotalWrites(), writes) << "nothing reaches the engine before the end";
        if (c.expect == 0)
            tasks++;
        std::string proc = kmxt::ProcRead("ge2d");
        char want[64];
        // The search compares the padding too, so the column widths are part of what is expected.
        std::snprintf(want, sizeof(want), "%10d, %10u, %10d\n", 200, 200 - tasks, 0);
        EXPECT_NE(proc.find(want), std::string::npos) << "refused records keep no task\n" << proc;
    }
    EXPECT_EQ(EndBlock(h), 0);
    EXPECT_TRUE(model_.WaitInterrupts(1));
}

// Rotate and blend check their surfaces and rectangles like the others: the
// rectangles bound where the engine reads and writes.
TEST_F(Ge2dIoctlTest, RotateAndBlendAreCheckedToo) {
    uint64_t h = Begin();
    ge2d_rotate_arg r{};
    r.handle = h;
    r.src = src_.rec;
    r.src_rect = Rect(0, 0, 16, 16);
    r.dst = dst_.rec;
    r.dst_rect = Rect(0, 0, 16, 16);
    EXPECT_EQ(Io(GE2D_IOC_ROTATE, &r), 0);
    r.dst_rect = Rect(0, 0, 0, 0);
    EXPECT_EQ(Io(GE2D_IOC_ROTATE, &r), kErrInvalid);
    // 60 + 16 = 76 runs past the 64 pixel width, while the source rectangle stays good, so the
    // destination alone must cause the refusal.
    r.dst_rect = Rect(60, 0, 16, 16);
    EXPECT_EQ(Io(GE2D_IOC_ROTATE, &r), kErrInvalid);

    ge2d_blend_arg b =
        BlendRecord(h, 0x80, 1, src_, Rect(0, 0, 16, 16), dst_, Rect(0, 0, 16, 16), dst_, Rect(0, 0, 16, 16));
    EXPECT_EQ(Io(GE2D_IOC_BLEND, &b), 0);
    b.src2_rect = Rect(0, 0, 16, 5000);
    EXPECT_EQ(Io(GE2D_IOC_BLEND, &b), kErrInvalid);
    // The rectangle is restored first, so that the address is the one bad field left.
    b.src2_rect = Rect(0, 0, 16, 16);
    b.src2.phy_addr[0] = 0x2000;
    EXPECT_EQ(Io(GE2D_IOC_BLEND, &b), kErrInvalid);
    EXPECT_EQ(EndBlock(h), 0);
}

// One job takes five good records and two bad ones, and the engine must run exactly five commands:
// a refused record may not leave one behind. The count is read after the interrupt, when the job
// has had its chance to run.
TEST_F(Ge2dIoctlTest, OtherOperationsTakeTasks) {
    uint64_t h = Begin();
    ge2d_quick_arg q = Copy(h);
    EXPECT_EQ(Io(GE2D_IOC_QUICK_RESIZE, &q), 0);
    EXPECT_EQ(Io(GE2D_IOC_QUICK_DEFLICKER, &q), 0);
    ge2d_bitblit_arg bb{};
    bb.handle = h;
    bb.src = src_.rec;
    bb.src_rect = q.src_rect;
    bb.dst = dst_.rec;
    bb.dst_rect = q.dst_rect;
    EXPECT_EQ(Io(GE2D_IOC_BIT_BLIT, &bb), 0);
    ge2d_pattern_fill_arg pf{};
    pf.handle = h;
    pf.src = src_.rec;
    pf.src_rect = q.src_rect;
    pf.src2 = src_.rec;
    pf.src2_rect = q.src_rect;
    pf.dst = dst_.rec;
    pf.dst_rect = q.dst_rect;
    EXPECT_EQ(Io(GE2D_IOC_PATTERN_FILL, &pf), 0);
    pf.src2.width = 0;
    EXPECT_EQ(Io(GE2D_IOC_PATTERN_FILL, &pf), kErrInvalid);
    ge2d_mask_blend_arg mb{};
    mb.handle = h;
    mb.alpha = 0xFF;
    mb.bg = src_.rec;
    mb.bg_rect = q.src_rect;
    mb.fg = dst_.rec;
    mb.fg_rect = q.src_rect;
    mb.mask = src_.rec;
    mb.mask_rect = q.src_rect;
    mb.dst = dst_.rec;
    mb.dst_rect = q.dst_rect;
    EXPECT_EQ(Io(GE2D_IOC_MASK_BLEND, &mb), 0);
    // 12 is even and above zero, yet refused like width 6 in the copy table. The accepted
    // rectangles in these tests are 16 or 32 wide.
    mb.mask_rect.width = 12;
    EXPECT_EQ(Io(GE2D_IOC_MASK_BLEND, &mb), kErrInvalid);
    EXPECT_EQ(EndBlock(h), 0);
    EXPECT_TRUE(model_.WaitInterrupts(1));
    EXPECT_EQ(model_.Commands(), 5);
}

TEST_F(Ge2dIoctlTest, CodesNotServed) {
    // These codes are refused without a log line, while those in unknown get the same error and a
    // line naming the code.
    const unsigned silent[] = {0xC0044708u, 0x40044709u, 0xC001470Au, 0x4001470Bu, 0xC004470Cu,
                               0x4004470Du, 0x4004470Eu, 0x40A84711u, 0x41604712u, 0x41B04713u};
    uint8_t rec[512] = {0};
    for (unsigned cmd : silent) {
        kmxt::ClearLog();
        EXPECT_EQ(Io(cmd, rec), kErrNotSupp) << std::hex << cmd;
        EXPECT_FALSE(kmxt::LogContains("Invalid ioctl cmd"));
    }
    const unsigned unknown[] = {0x00004717u, 0x40084799u, 0x0000461Bu};
    for (unsigned cmd : unknown) {
        kmxt::ClearLog();
        EXPECT_EQ(Io(cmd, rec), kErrNotSupp) << std::hex << cmd;
        char want[64];
        // The format drops leading zeros, so 0x00004717 is looked for as 0x4717.
        std::snprintf(want, sizeof(want), "Invalid ioctl cmd = 0x%x", cmd);
        EXPECT_TRUE(kmxt::LogContains(want));
    }
    int state = 0;
    kmxt::ModuleQueryState(KMX_ID_GE2D, &state);
    EXPECT_EQ(state, 17) << "the in-flight count came back down";
}

TEST_F(Ge2dIoctlTest, FailedCopyLeavesTheDriverUsable) {
    uint64_t h = Begin();
    ge2d_quick_arg a = Copy(h);
    // The failed copy returns -14, the kernel's EFAULT, and not one of the 0xA00A codes. The same
    // record must then succeed in the same job, so the failure may not close it.
    kmxt::FailCopyAt(1);
    EXPECT_EQ(Io(GE2D_IOC_QUICK_COPY, &a), -14);
    kmxt::FailCopyAt(0);
    EXPECT_EQ(Io(GE2D_IOC_QUICK_COPY, &a), 0);
    EXPECT_EQ(EndBlock(h), 0);
    EXPECT_EQ(Io(GE2D_IOC_SOFT_RESET), 0);
    h = Begin();
    // The record holds the handle by value, so it is rebuilt for the new job.
    a = Copy(h);
    EXPECT_EQ(Io(GE2D_IOC_QUICK_COPY, &a), 0);
    EXPECT_EQ(EndBlock(h), 0);
}

TEST_F(Ge2dIoctlTest, BeginFailsWhenEveryJobIsTaken) {
    std::vector<uint64_t> hs;
    for (int i = 0; i < 200; i++)
        hs.push_back(Begin());
    // Starting from 0 makes the all-ones value below proof that the failing call wrote the record
    // back.
    uint64_t h = 0;
    EXPECT_EQ(Io(GE2D_IOC_BEGIN_JOB, &h), kErrBusy);
    EXPECT_EQ(h, ~0ull) << "the handle record is written back all ones";
    auto *f = static_cast<ge2d_export_funcs *>(kmxt::ModuleFuncs(KMX_ID_GE2D));
    u64 h2 = 0;
    EXPECT_EQ(f->begin_job(&h2), kErrNoBuf);
    for (uint64_t x : hs)
        EXPECT_EQ(Io(GE2D_IOC_CANCEL_JOB, &x), 0);
    // Getting handle 0 shows that cancelling freed the first job for use again. This last job is
    // still open when TearDown unloads the driver.
    EXPECT_EQ(Begin(), 0u);
}

}  // namespace
}  // namespace ge2dt
