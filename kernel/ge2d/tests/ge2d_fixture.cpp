/*
 * Builds a simulated device for each test, loads the driver on it and takes both down again. SetUp
 * describes the node and its register banks and attaches the engine model, but loads nothing; a
 * test calls Load when it is ready. Io then sends ioctls through the descriptor that Load opened,
 * with arguments from the record builders. Surfaces come from MemAlloc, which notes each block in
 * areas_ so that FreeSurfaces can return it.
 */
#include "ge2d_fixture.h"

#include "kmx_media.h"
#include "kmx_zubi.h"

namespace ge2dt {

ge2d_rect Rect(int x, int y, uint32_t w, uint32_t h) {
    ge2d_rect r{};
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    return r;
}

void Ge2dTest::SetUp() {
    kmxt::Reset();
    kmxt::AddDtNode("ge2d", "corvane, kmp-ge2d-vyn");
    kmxt::AddDtResource("ge2d", "ge2d", kRegPhys, kRegSize);
    kmxt::AddDtIrq("ge2d", "ge2d", static_cast<int>(kIrq));
    regs_ = &kmxt::AddRegBank(kRegPhys, kRegSize);
    power_ = &kmxt::AddRegBank(kPowerBankPhys, 0x40);
    model_.Attach(*regs_, kIrq);
}

// The model stays attached while the driver unloads, in case that still touches registers.
// Surfaces go last, when no driver is left to use them.
void Ge2dTest::TearDown() {
    kmxt::InjectSignals(0);
    model_.Release();
    if (loaded_)
        Unload();
    model_.Detach();
    FreeSurfaces();
}

void Ge2dTest::Load() {
    ASSERT_EQ(kmxt::Load("kmx_ge2d"), 0) << kmxt::LiveObjectReport();
    // Set before the open, so TearDown still unloads the module when the ASSERT on the descriptor
    // leaves this function.
    loaded_ = true;
    fd_ = kmxt::Open("ge2d");
    ASSERT_GE(fd_, 0);
}

void Ge2dTest::Unload() {
    if (fd_ >= 0)
        kmxt::Release(fd_);
    fd_ = -1;
    kmxt::Unload("kmx_ge2d");
    loaded_ = false;
}

long Ge2dTest::Io(unsigned cmd, void *arg) {
    return kmxt::Ioctl(fd_, cmd, arg);
}

uint64_t Ge2dTest::Begin() {
    uint64_t h = 0;
    EXPECT_EQ(Io(GE2D_IOC_BEGIN_JOB, &h), 0);
    return h;
}

ge2d_quick_fill_arg Ge2dTest::FillRecord(uint64_t h, const Surface &d, ge2d_rect r, uint32_t color) {
    ge2d_quick_fill_arg a{};
    a.handle = h;
    a.dst = d.rec;
    a.rect = r;
    a.color = color;
    return a;
}

ge2d_blend_arg Ge2dTest::BlendRecord(uint64_t h, uint32_t alpha, uint32_t type, const Surface &s1,
                                     ge2d_rect r1, const Surface &s2, ge2d_rect r2, const Surface &d,
                                     ge2d_rect rd) {
    ge2d_blend_arg b{};
    b.handle = h;
    b.alpha = alpha;
    b.type = type;
    b.src1 = s1.rec;
    b.src1_rect = r1;
    b.src2 = s2.rec;
    b.src2_rect = r2;
    b.dst = d.rec;
    b.dst_rect = rd;
    return b;
}

long Ge2dTest::EndBlock(uint64_t handle) {
    return Io(GE2D_IOC_END_JOB, &handle);
}

uint32_t Ge2dTest::MemAlloc(uint32_t size, uint8_t **virt) {
    auto *mem = static_cast<kmx_mem_export_funcs *>(kmxt::ModuleFuncs(KMX_ID_MEM));
    uint32_t phys = 0;
    void *v = nullptr;
    EXPECT_EQ(mem->alloc(0, "test surface", &phys, &v, size), 0);
    std::memset(v, 0, size);
    areas_.emplace_back(phys, v);
    *virt = static_cast<uint8_t *>(v);
    return phys;
}

Surface Ge2dTest::NewSurface(uint32_t fmt, uint32_t w, uint32_t h, uint32_t stride) {
    Surface s;
    s.rec.color_fmt = fmt;
    s.rec.width = w;
    s.rec.height = h;
    bool semi = fmt == 26 || fmt == 28 || fmt == 29;
    uint32_t bpp = fmt == 40 ? 1 : (fmt == 8 || fmt == 9) ? 2 : (fmt == 3 || fmt == 7) ? 3 : 4;
    if (!stride)
        stride = semi ? (w + 7) & ~7u : w;
    int planes = semi ? 2 : 1;
    for (int p = 0; p < planes; p++) {
        // Format 3 at 64x32 gives 64 * 3 = 192 bytes a row and 6144 in its one plane. Format 29
        // gives 64 bytes a row, 2048 for the first plane and 64 * 16 = 1024 for the second.
        uint32_t bytes = semi ? stride : stride * bpp;
        // The second plane has half the rows, rounded up for an odd height, except in format 28,
        // which keeps them all.
        uint32_t rows = semi && p == 1 && fmt != 28 ? (h + 1) / 2 : h;
        uint8_t *virt = nullptr;
        s.rec.phy_addr[p] = MemAlloc(bytes * rows, &virt);
        s.rec.u32Stride[p] = stride;
        s.stride_bytes[p] = bytes;
        s.planes.push_back(virt);
    }
    return s;
}

void Ge2dTest::FreeSurfaces() {
    auto *mem = static_cast<kmx_mem_export_funcs *>(kmxt::ModuleFuncs(KMX_ID_MEM));
    for (auto &a : areas_)
        mem->free(a.first, a.second);
    areas_.clear();
}

uint16_t Ge2dTest::PowerWord() const {
    return static_cast<uint16_t>(power_->Peek(kPowerOffset) & 0xFFFF);
}

}  // namespace ge2dt
