/*
 * Pictures on the frame paths and the synthetic scene: drifting colour bars,
 * a bouncing square and a clock of the media clock, so that a viewer sees
 * motion and time in every stream.
 */
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>
#include <cstring>

#include "vxi_core.h"

namespace vxi {

// Makes, copies, scales and describes the pictures of the frame paths, and paints the synthetic
// scene into them. Pixels lie either in a picture's own vector or in a pool block that its
// destructor unreferences; in both cases chroma starts stride * height bytes after data.
// RenderScene works from the picture's size and pts and the source number, so these must be set
// before the call. The grain amplitude is shared, atomic state: the environment gives its first
// value and VXI_SIM_SetGrain replaces it.
Picture::~Picture() {
    UnrefBlock(block);
}

// The stride equals the width, so rows are packed: 640 x 360 takes 345600 bytes. data points into
// own, which must therefore not be resized while the picture is in use.
PicturePtr NewPrivatePicture(uint32_t w, uint32_t h) {
    auto p = std::make_shared<Picture>();
    p->width = w;
    p->height = h;
    p->stride = w;
    p->own.assign(static_cast<size_t>(w) * h * 3 / 2, 0);
    p->data = p->own.data();
    return p;
}

// The result owns its pixels, so the caller may reuse the frame afterwards. Null comes back for a
// null or empty frame, another pixel format, or luma that neither address reaches.
PicturePtr CopyFrame(const VXI_VIDEO_FRAME_S *f) {
    if (!f || f->u32Width == 0 || f->u32Height == 0)
        return nullptr;
    uint32_t fmt = f->enPixelFormat;
    if (fmt != VXI_PIXEL_FORMAT_YUV_SP420 && fmt != VXI_PIXEL_FORMAT_YVU_SP420)
        return nullptr;
    uint32_t stride = f->u32Stride[0] ? f->u32Stride[0] : f->u32Width;
    uint32_t stride1 = f->u32Stride[1] ? f->u32Stride[1] : stride;
    const uint8_t *y = PhysToVirt(f->u64PhyAddr[0], stride * f->u32Height);
    if (!y && f->u64VirAddr)
        y = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(f->u64VirAddr));
    if (!y)
        return nullptr;
    const uint8_t *uv = nullptr;
    if (f->u64PhyAddr[1])
        uv = PhysToVirt(f->u64PhyAddr[1], stride1 * f->u32Height / 2);
    // Without a usable chroma address the chroma is taken to follow straight after the luma rows.
    if (!uv)
        uv = y + static_cast<size_t>(stride) * f->u32Height;
    auto p = NewPrivatePicture(f->u32Width, f->u32Height);
    p->pts = f->u64PTS;
    // Rows are copied one by one because the strides can differ: width 1920 with stride 1984 drops
    // 64 padding bytes a row.
    for (uint32_t r = 0; r < f->u32Height; r++)
        memcpy(p->data + r * p->stride, y + r * stride, f->u32Width);
    uint8_t *dc = p->data + static_cast<size_t>(p->stride) * p->height;
    for (uint32_t r = 0; r < f->u32Height / 2; r++) {
        memcpy(dc + r * p->stride, uv + r * stride1, f->u32Width);
        if (fmt == VXI_PIXEL_FORMAT_YVU_SP420)  // keep NV12 inside
            for (uint32_t x = 0; x + 1 < f->u32Width; x += 2)
                std::swap(dc[r * p->stride + x], dc[r * p->stride + x + 1]);
    }
    return p;
}

// The description takes no reference on the picture, so whoever hands it out must keep the picture
// alive meanwhile.
void DescribePicture(const Picture &p, VXI_VIDEO_FRAME_S *f) {
    memset(f, 0, sizeof(*f));
    f->u32Width = p.width;
    f->u32Height = p.height;
    f->enPixelFormat = p.format;
    f->u32Stride[0] = f->u32Stride[1] = p.stride;
    if (p.block) {
        f->u64PhyAddr[0] = p.block->phys + static_cast<uint64_t>(p.data - p.block->virt);
        f->u64PhyAddr[1] = f->u64PhyAddr[0] + static_cast<uint64_t>(p.stride) * p.height;
        f->s32PoolId = p.block->pool;
    } else {
        // A private picture has no physical address: it stays 0, and u64VirAddr leads to the
        // pixels.
        f->s32PoolId = -1;
    }
    f->u64VirAddr = reinterpret_cast<uintptr_t>(p.data);
    f->u64PTS = p.pts;
    f->u32TimeRef = p.seq;
}

// Nearest-neighbour sampling, rounded down: from 1920 to 1280, column 2 reads source column 3. The
// index stays below the source width because x is below the target width.
void ScaleNv12(const Picture &src, Picture &dst) {
    std::vector<uint32_t> xs(dst.width);
    for (uint32_t x = 0; x < dst.width; x++)
        xs[x] = static_cast<uint32_t>(uint64_t(x) * src.width / dst.width);
    for (uint32_t y = 0; y < dst.height; y++) {
        const uint8_t *s = src.data + (uint64_t(y) * src.height / dst.height) * src.stride;
        uint8_t *d = dst.data + uint64_t(y) * dst.stride;
        for (uint32_t x = 0; x < dst.width; x++)
            d[x] = s[xs[x]];
    }
    const uint8_t *sc = src.data + uint64_t(src.stride) * src.height;
    uint8_t *dc = dst.data + uint64_t(dst.stride) * dst.height;
    for (uint32_t y = 0; y < dst.height / 2; y++) {
        const uint8_t *s = sc + (uint64_t(y) * (src.height / 2) / (dst.height / 2)) * src.stride;
        uint8_t *d = dc + uint64_t(y) * dst.stride;
        for (uint32_t x = 0; x + 1 < dst.width; x += 2) {
            // Rounding down to an even column takes both bytes from one chroma pair: column 3
            // becomes 2, where 3 would start in the middle of a pair.
            uint32_t sx = xs[x] & ~1u;
            d[x] = s[sx];
            d[x + 1] = s[sx + 1];
        }
    }
}

namespace {

// 5x7 glyphs of "0123456789:." as row bit masks (bit 4 = left column).
const uint8_t kGlyphs[12][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C},
};

struct Yuv {
    uint8_t y, u, v;
};

// BT.601 limited range: white, yellow, cyan, green, magenta, red, blue, black.
const Yuv kBars[8] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                      {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};

// Clips to the picture and moves the left and top edges down to even positions, since two columns
// and two rows share one chroma pair: x0 3 with w 3 paints columns 2 to 5.
void FillRect(Picture &p, int x0, int y0, int w, int h, Yuv c) {
    // The far edges are computed while x0 and y0 are still unclipped: x0 -4 with w 10 must end at
    // 6, not at 10.
    int x1 = std::min<int>(x0 + w, p.width), y1 = std::min<int>(y0 + h, p.height);
    x0 = std::max(x0, 0) & ~1;
    y0 = std::max(y0, 0) & ~1;
    if (x1 <= x0 || y1 <= y0)
        return;
    for (int y = y0; y < y1; y++)
        memset(p.data + size_t(y) * p.stride + x0, c.y, x1 - x0);
    uint8_t *uv = p.data + size_t(p.stride) * p.height;
    for (int y = y0 / 2; y < (y1 + 1) / 2; y++)
        for (int x = x0; x + 1 < x1 + 1 && x + 1 < int(p.width); x += 2) {
            uv[size_t(y) * p.stride + x] = c.u;
            uv[size_t(y) * p.stride + x + 1] = c.v;
        }
}

}  // namespace

namespace {

// Grain amplitude of the scene (VXI_SIM_SetGrain, IPCAM_VXI_GRAIN); 0 none.
std::atomic<int> &Grain() {
    // Set up once, at the first call, so later changes of the environment have no effect. Text
    // that does not start with a number gives 0.
    static std::atomic<int> g{[] {
        const char *e = getenv("IPCAM_VXI_GRAIN");
        return e ? std::max(0, std::min(atoi(e), 16)) : 0;
    }()};
    return g;
}

// Sensor-like noise, so that an encoder's bit rate follows its rate control
// rather than the scene's simplicity. Rows take their noise from a random
// place in a fixed table.
void AddGrain(Picture &p, int source) {
    const int amp = Grain();
    if (amp == 0)
        return;
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> g(1 << 16);
        uint32_t r = 2463534242u;
        for (uint8_t &v : g) {
            r ^= r << 13;
            r ^= r >> 17;
            r ^= r << 5;
            v = static_cast<uint8_t>(r);
        }
        return g;
    }();
    const uint32_t w = p.width, h = p.height;
    // Leaves span at least 1, which the modulo below needs.
    if (w >= table.size())
        return;
    // The same pts and source give the same grain. The + 1 keeps pts 0 of source 0 from seeding
    // with 0, a value xorshift never leaves.
    uint32_t seed = static_cast<uint32_t>(p.pts / 1000) * 2654435761u + uint32_t(source) * 40503u + 1u;
    const size_t span = table.size() - w;
    for (uint32_t y = 0; y < h; y++) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        const uint8_t *n = table.data() + seed % span;
        uint8_t *row = p.data + size_t(y) * p.stride;
        for (uint32_t x = 0; x < w; x++) {
            // Amplitude 4 gives n % 9 - 4, that is -4 to 4.
            int v = row[x] + int(n[x] % (2 * amp + 1)) - amp;
            row[x] = static_cast<uint8_t>(v < 16 ? 16 : v > 235 ? 235 : v);
        }
    }
}

}  // namespace

void RenderScene(Picture &p, int source) {
    const uint64_t t = p.pts;
    const uint32_t w = p.width, h = p.height;
    // Bars drift one picture width every 8 seconds; each source starts elsewhere.
    const uint32_t bar = std::max<uint32_t>(w / 8, 2) & ~1u;
    // At width 1920 a bar is 240 wide, so the bars move 240 columns a second and source 1 starts
    // 720 columns on. An even shift keeps colour edges on chroma pair borders.
    const uint32_t shift =
        static_cast<uint32_t>((t * w / 8000000 + uint64_t(source) * 3 * bar) % (8 * bar)) & ~1u;
    std::vector<uint8_t> yrow(w), crow(w);
    for (uint32_t x = 0; x < w; x += 2) {
        const Yuv &c = kBars[((x + shift) / bar) % 8];
        yrow[x] = c.y;
        if (x + 1 < w)
            yrow[x + 1] = c.y;
        crow[x] = c.u;
        if (x + 1 < w)
            crow[x + 1] = c.v;
    }
    for (uint32_t y = 0; y < h; y++)
        memcpy(p.data + size_t(y) * p.stride, yrow.data(), w);
    uint8_t *uv = p.data + size_t(p.stride) * h;
    for (uint32_t y = 0; y < h / 2; y++)
        memcpy(uv + size_t(y) * p.stride, crow.data(), w);

    // A square that bounces off the edges, one crossing every 4 seconds.
    int side = std::max<int>(h / 6, 4);
    // A triangle wave between 0 and span: with span 100, position 130 gives 70. A square that
    // fills the picture has no room to move and stays at 0.
    auto bounce = [](uint64_t pos, int span) {
        if (span <= 0)
            return 0;
        int m = static_cast<int>(pos % (2 * uint64_t(span)));
        return m < span ? m : 2 * span - m;
    };
    int sx = bounce(t * (w - side) / 4000000, int(w) - side);
    int sy = bounce(t * (h - side) / 3000000, int(h) - side);
    FillRect(p, sx, sy, side, side, {235, 128, 128});

    // Clock "hh:mm:ss.t" of the media clock on a black box.
    uint64_t ds = t / 100000;
    char text[16];
    // ds counts tenths of a second: 37234 prints 01:02:03.4. Hours wrap at 100, which keeps the
    // text at 10 characters.
    snprintf(text, sizeof(text), "%02u:%02u:%02u.%u", unsigned(ds / 36000 % 100), unsigned(ds / 600 % 60),
             unsigned(ds / 10 % 60), unsigned(ds % 10));
    int scale = std::max<int>(h / 90, 1);
    int len = static_cast<int>(strlen(text));
    FillRect(p, 0, 0, (len * 6 + 2) * scale, 9 * scale, {16, 128, 128});
    for (int i = 0; i < len; i++) {
        int g = text[i] == ':' ? 10 : text[i] == '.' ? 11 : text[i] - '0';
        for (int r = 0; r < 7; r++)
            for (int c = 0; c < 5; c++)
                if (kGlyphs[g][r] & (0x10 >> c))
                    FillRect(p, (1 + i * 6 + c) * scale, (1 + r) * scale, scale, scale, {235, 128, 128});
    }

    // Comes last so that the grain also covers the square and the clock.
    AddGrain(p, source);
}

}  // namespace vxi

// Takes the same 0 to 16 range as the environment and acts from the next picture rendered.
extern "C" void VXI_SIM_SetGrain(int32_t s32Amplitude) {
    vxi::Grain() = std::max(0, std::min(int(s32Amplitude), 16));
}
