// On-screen display: text regions per sensor on its main encoder channel,
// refreshed once a second by one clock thread per sensor, and the analytics
// boxes with their labels on one post-processing channel, sent every 30 ms
// by the box task.
#include "ipc_video_osd.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "ipc_board.h"
#include "ipc_dbg_log.h"
#include "ipc_video_osd_priv.h"
#include "ipc_video_ppu.h"
#include "ipc_video_venc.h"
#include "vxi_cve.h"
#include "vxi_rgn.h"
#include "vxi_sys.h"

// Messages carry the name of the OSD step they come from.
#define OSD_LOG(lvl, func, ...) \
    IPC_DBG_LOG_Print(IPC_DBG_LOG_MODULE_VIDEO, IPC_DBG_LOG_LEVEL_##lvl, func, __LINE__, __VA_ARGS__)

namespace {

// Sensor c draws on encoder channel 2 * c. Channel 2 * c + 1 is its second stream and is read here
// only for the frame and bit rate text.
constexpr int kChnNum = 2;
// The index fixes the role in IPC_OSD_UpdateChn: 0 is the alarm text, 1 the clock, rate and
// counter block, 2 the camera name, and 3 upwards the free texts.
constexpr int kItemNum = 7;
constexpr int kSlotNum = 4;
constexpr int kLabelNum = IPC_OSD_BOX_MAX;
// Slot numbers that IPC_OSD_SetBoxInfo accepts. The position matters as well as the value: the box
// task takes its labels from index 0, so only slot 4 gets text beside its boxes.
constexpr int kSlotIds[kSlotNum] = {4, 5, 6, 15};
// Configured positions are in this reference frame, whatever the encoder size is. Place scales
// them to the real picture.
constexpr int kRefW = 704, kRefH = 576;
constexpr int kLogoW = 240, kLogoH = 78;
// One logo region is shared by the sensors and attached to each one's main encoder channel.
// IPC_OSD_Init therefore numbers the other regions from 1.
constexpr int kLogoHandle = 0;
constexpr const char *kLogoFile = "/etc/corvane_logo_240_78.rgb";
constexpr int kAlarmX = 320, kAlarmY = 230;
constexpr unsigned kLabelColor = 0x00FF00FF;
constexpr unsigned kOutline = 0xFF000000;
constexpr int kPpuMainChn = 2;
// Number of characters whose background is measured in one pass of CveInvertColor. Characters
// after the 64th keep the plain colour.
constexpr int kCellMax = 64;

// State of one sensor. The mutex covers stCfg and astItem while the clock thread or IPC_OSD_SetCfg
// redraws; the atomics are written by the setters without the lock and picked up at the next
// refresh.
struct OsdChn {
    uint8_t u8Enabled = 0;
    uint8_t u8Chn = 0;
    std::atomic<bool> running{false};
    IPC_OSD_ITEM_S astItem[kItemNum];
    std::atomic<uint8_t> u8AlarmType{0};
    // Refreshes for which the alarm text is still shown. IPC_OSD_UpdateChn takes one off per pass,
    // and zero removes the text.
    std::atomic<uint8_t> u8AlarmTicks{0};
    std::atomic<uint8_t> u8FlowShown{0};
    std::atomic<unsigned> u32PersonIn{0};
    std::atomic<unsigned> u32PersonOut{0};
    std::thread thread;
    std::mutex mutex;
    IPC_CFG_OSD_S stCfg{};
};

// Mailbox between IPC_OSD_SetBoxInfo and the box task. pstStored is allocated on first use and
// keeps the latest record until another replaces it, so boxes stay up until a record with a zero
// count arrives.
struct BoxSlot {
    bool enabled = false;
    IPC_OSD_BOX_INFO_S *pstStored = nullptr;
    std::mutex mutex;
};

// Used by the box task while it runs; StopRectTask touches it only after joining that task.
// created means the region exists and is attached, and shown means the last update drew at least
// one box.
struct BoxState {
    int s32Grp = 0;
    int s32Chn = kPpuMainChn;
    int s32Handle = -1;
    bool created = false;
    bool shown = false;
    std::vector<VXI_RGN_RECT_S> rects;
};

struct OsdState {
    bool initialised = false;
    std::vector<uint32_t> logo;
    bool logoCreated = false;
    OsdChn chn[kChnNum];
    bool boxesSetUp = false;
    BoxState box;
    BoxSlot slot[kSlotNum];
    IPC_OSD_ITEM_S astLabel[kLabelNum];
    // rectRun asks the task to go on, while rectAlive tells whether it still runs. They differ
    // after a failed pass, when the task has ended by itself and IPC_OSD_Start may launch it
    // again.
    std::atomic<bool> rectRun{false};
    std::atomic<bool> rectAlive{false};
    std::thread rectThread;
    // Private copies for the box task, one per slot, so that it can compute and call the driver
    // without holding a slot's mutex. They are kept between passes to avoid an allocation every
    // time.
    IPC_OSD_BOX_INFO_S *apstCopy[kSlotNum] = {};
};

OsdState g_osd;

// u8Kind selects the target and much else in this code: zero is a text on an encoder channel,
// nonzero is a label on a post-processing channel.
VXI_CHN_S Target(const IPC_OSD_ITEM_S &it) {
    if (it.u8Kind)
        return {VXI_ID_PPU, it.s32PpuGrp, it.s32PpuChn};
    return {VXI_ID_VENC, 0, it.s32VencChn};
}

// The bitmap and the colour table are owned by the item. Resetting the whole layout also clears
// the remembered sizes, so the next layout counts as changed and the region is built again.
void FreeLayout(IPC_OSD_ITEM_S &it) {
    free(it.stLayout.pu32Bmp);
    free(it.stLayout.pu32Color);
    it.stLayout = IPC_OSD_LAYOUT_S{};
}

// u32LumaSize is the ownership flag: zero means there is no buffer. Clearing it here lets a failed
// allocation afterwards leave the item in a consistent state.
void FreeLuma(IPC_OSD_ITEM_S &it) {
    if (it.u32LumaSize)
        VXI_SYS_PmzFree(it.u64LumaPhy, reinterpret_cast<void *>(static_cast<uintptr_t>(it.u64LumaVir)));
    it.u64LumaPhy = it.u64LumaVir = 0;
    it.u32LumaSize = 0;
}

// Overwrites the whole item, pointers included, so a live item must first go through Destroy and
// FreeLayout or its memory is lost.
void ItemInit(IPC_OSD_ITEM_S &it, uint8_t kind, int grp, int chn, int venc, int handle) {
    it = IPC_OSD_ITEM_S{};
    it.u8Kind = kind;
    it.s32PpuGrp = grp;
    it.s32PpuChn = chn;
    it.s32VencChn = venc;
    it.s32Handle = handle;
}

// Size of the item's encoder picture; 0 x 0 when the stream is unknown.
void PicSize(const IPC_OSD_ITEM_S &it, unsigned &w, unsigned &h) {
    w = h = 0;
    if (IPC_VENC_GetResolution(it.s32VencChn, &w, &h) != 0)
        w = h = 0;
}

struct Pos {
    int x, y;
};

// Where an item's bitmap goes: reference-frame units scaled to the encoder
// picture and kept inside it; post-processing targets use channel pixels.
Pos Place(const IPC_OSD_ITEM_S &it, int x, int y, unsigned W, unsigned H) {
    if (it.u8Kind)
        return {x, y};
    int bw = it.stLayout.u16BmpW, bh = it.stLayout.u16BmpH;
    // Products are taken in 64 bits before the division, and the result is rounded down to even.
    // On a 1920 x 1080 picture the alarm position 320, 230 gives 1920 * 320 / 704 = 872 and 1080 *
    // 230 / 576 = 431, which becomes 430.
    int px = int(int64_t(W) * x / kRefW) & ~1, py = int(int64_t(H) * y / kRefH) & ~1;
    if (bw < int(W)) {
        // A bitmap that would stick out is moved back rather than cut: with W = 1920, bw = 400 and
        // px = 1800 it lands at 1520. One as wide as the picture or wider starts at 0, and
        // CreateRgn then refuses the wider one.
        if (px + bw > int(W))
            px = (int(W) - bw) & ~1;
    } else {
        px = 0;
    }
    if (bh < int(H)) {
        if (py + bh > int(H))
            py = (int(H) - bh) & ~1;
    } else {
        py = 0;
    }
    return {px, py};
}

struct Box {
    int l, t, r, b;
    bool Holds(int x, int y) const { return x >= l && x <= r && y >= t && y <= b; }
};

// Widens a bitmap's rectangle to whole encoder blocks with inclusive edges. For g = 16, p.x = 100
// and bw = 50 the left edge is 96 and the right edge is 150 / 16 * 16 + 15 = 159. The right and
// bottom edges are limited to the picture size.
Box GridRect(Pos p, int bw, int bh, int g, unsigned W, unsigned H) {
    int l = p.x / g * g, t = p.y / g * g;
    int r = std::min<int>(int(W), (p.x + bw) / g * g + g - 1);
    int b = std::min<int>(int(H), (p.y + bh) / g * g + g - 1);
    return {l, t, r, b};
}

}  // namespace

// The encoder's block grid must not put two regions (or a region and the
// logo) into one block.
extern "C" int IPC_OSD_CheckOverlap(int s32Chn, const IPC_OSD_ITEM_S *pstItem, int s32X, int s32Y) {
    unsigned W, H;
    PicSize(*pstItem, W, H);
    int codec = IPC_VENC_GetCodecByChn(pstItem->s32VencChn);
    // The block size depends on the codec: 16 for codec 0 and 64 for codec 1. With another codec
    // no grid is known, so the position is refused and no text region is created there.
    int g = codec == 0 ? 16 : codec == 1 ? 64 : 0;
    if (!g)
        return -1;
    Box cand = GridRect({s32X, s32Y}, pstItem->stLayout.u16BmpW, pstItem->stLayout.u16BmpH, g, W, H);
    std::vector<Box> others;
    // The logo sits in the top right corner, so its block area starts at the block holding W -
    // 240. With W = 1920 that is 1680, already a multiple of 16, but 1664 on the grid of 64.
    int logoL = (int(W) - kLogoW) / g * g;
    if (int(W) - kLogoW < 0)
        logoL = 0;
    // The bottom edge is the logo height of 78 rounded out to whole blocks: 64 + 15 = 79 on the 16
    // grid and 64 + 63 = 127 on the 64 grid. This area is kept free whether or not the logo was
    // loaded.
    others.push_back({logoL, 0, int(W), std::min<int>(int(H), g == 16 ? 79 : 127)});
    if (s32Chn >= 0 && s32Chn < kChnNum)
        for (const auto &o : g_osd.chn[s32Chn].astItem) {
            // The item itself is skipped, otherwise a small move would collide with its own old
            // place. Items without a region occupy nothing.
            if (&o == pstItem || !o.u8Created)
                continue;
            Pos op = Place(o, o.stParam.s32X, o.stParam.s32Y, W, H);
            others.push_back(GridRect(op, o.stLayout.u16BmpW, o.stLayout.u16BmpH, g, W, H));
        }
    for (const auto &o : others)
        if (o.Holds(cand.l, cand.t) || o.Holds(cand.r, cand.t) || o.Holds(cand.l, cand.b) ||
            o.Holds(cand.r, cand.b))
            return -1;
    return 0;
}

// Fills aszLine and as32LineChars from the item's text and returns 1 only when the line count or
// the longest line changed, as only these affect the bitmap size. "Main\nSub" gives two lines of 4
// and 3 characters; an empty text gives one line of 0. Lines beyond IPC_OSD_LINE_MAX are dropped.
extern "C" int IPC_OSD_SplitLines(IPC_OSD_ITEM_S *it) {
    IPC_OSD_LAYOUT_S &L = it->stLayout;
    int oldLines = L.s32LineNum, oldMax = L.s32MaxChars;
    std::memset(L.aszLine, 0, sizeof L.aszLine);
    std::memset(L.as32LineChars, 0, sizeof L.as32LineChars);
    const auto *t = reinterpret_cast<const unsigned char *>(it->stParam.szText);
    size_t len = strnlen(it->stParam.szText, IPC_FONT_TEXT_MAX);
    int line = 0;
    size_t start = 0;
    // The loop also visits i == len, because the last line has no newline to close it. A text
    // ending in a newline therefore gets an empty last line.
    for (size_t i = 0; i <= len && line < IPC_OSD_LINE_MAX;) {
        if (i == len || t[i] == '\n') {
            std::memcpy(L.aszLine[line], t + start, i - start);
            line++;
            if (i == len)
                break;
            start = ++i;
            continue;
        }
        int n = IPC_FONT_Utf8Len(t[i]);
        // Characters are counted, not bytes, since each takes one glyph cell. An invalid lead byte
        // counts as one character, and a sequence cut off by the end of the text is limited to
        // len. IPC_OSD_DrawItem steps in the same way and must stay in line with this.
        i += (n >= 2 && n <= 6) ? size_t(n) : 1;
        if (i > len)
            i = len;
        L.as32LineChars[line]++;
    }
    L.s32LineNum = line;
    L.s32MaxChars = 0;
    for (int j = 0; j < line; j++)
        L.s32MaxChars = std::max(L.s32MaxChars, L.as32LineChars[j]);
    return (L.s32LineNum != oldLines || L.s32MaxChars != oldMax) ? 1 : 0;
}

// Picks the glyph width from the picture size and the font step, with the height always one and a
// half times the width. Either side can reach a threshold, so a rotated picture gets the same
// glyphs. A 1920 x 1080 picture with font 1 uses row 3 and gives 32 x 48.
extern "C" void IPC_OSD_GlyphSize(unsigned W, unsigned H, int font, int *pw, int *ph) {
    static const int kTable[7][3] = {{64, 80, 96}, {48, 64, 80}, {32, 48, 64}, {16, 32, 48},
                                     {16, 24, 32}, {8, 12, 16},  {12, 16, 24}};
    // Font steps outside 0 to 2 are pulled to the nearest one, which keeps the table index in
    // range.
    font = std::min(std::max(font, 0), 2);
    int row;
    if (W >= 3840 || H >= 3840)
        row = 0;
    else if (W >= 2592 || H >= 2592)
        row = 1;
    else if (W >= 2048 || H >= 2048)
        row = 2;
    else if (W >= 1920 || H >= 1920)
        row = 3;
    else if (W >= 704 || H >= 704)
        row = 4;
    else if (W <= 351 && H <= 351)
        row = 5;
    else
        row = 6;
    *pw = kTable[row][font];
    *ph = kTable[row][font] * 3 / 2;
}

// Derives glyph size, spacing and bitmap size from the encoder picture and the counts left by
// IPC_OSD_SplitLines. It returns 1 when any of them differs from the stored layout, which tells
// the caller that the region must be rebuilt. Labels are measured against encoder channel 0, the
// channel set for them in ItemInit.
extern "C" int IPC_OSD_CalcLayout(IPC_OSD_ITEM_S *it) {
    IPC_OSD_LAYOUT_S &L = it->stLayout;
    unsigned W, H;
    PicSize(*it, W, H);
    int gw, gh;
    IPC_OSD_GlyphSize(W, H, it->stParam.s32FontSize, &gw, &gh);
    // Larger glyphs are set closer together, so the spacing is zero or negative. A 32 pixel glyph
    // gets -4 and advances by 28.
    int sp = gw < 24 ? 0 : gw < 32 ? -2 : gw < 48 ? -4 : -6;
    int pitch = gw + sp;
    // Subtracting the spacing gives the last glyph its full width back, and 2 pixels are added in
    // both directions. For 19 characters on 2 lines at 32 x 48 this is 28 * 19 + 2 + 4 = 538 wide
    // and 96 + 2 = 98 high. Both sizes are even.
    int bw = (pitch * L.s32MaxChars + 2 - sp) & ~1;
    int bh = ((gh * L.s32LineNum) & ~1) + 2;
    bool changed =
        gw != L.s32GlyphW || gh != L.s32GlyphH || sp != L.s32Spacing || bw != L.u16BmpW || bh != L.u16BmpH;
    L.s32GlyphW = gw;
    L.s32GlyphH = gh;
    L.s32Spacing = sp;
    L.u16BmpW = static_cast<uint16_t>(bw);
    L.u16BmpH = static_cast<uint16_t>(bh);
    return changed ? 1 : 0;
}

namespace {

// Black one-pixel edge between ink and the transparent rest, so the text
// stays readable on any background.
void Outline(uint32_t *bmp, int w, int h) {
    // The horizontal and vertical passes work on separate copies of the drawn text, so neither
    // sees the edge pixels made by the other. The two results are combined at the end.
    std::vector<uint32_t> rows(bmp, bmp + size_t(w) * h), cols(rows);
    for (int y = 0; y < h; y++) {
        uint32_t *r = rows.data() + size_t(y) * w;
        for (int x = 0; x + 1 < w; x++) {
            if (r[x] == r[x + 1])
                continue;
            // Going from ink to empty, the edge goes on the empty pixel, which is then skipped so
            // that it is not taken for ink itself. The row 0 0 I I 0 0 becomes 0 K I I K 0, with K
            // as the edge.
            if (r[x]) {
                r[x + 1] = kOutline;
                x++;
            } else {
                r[x] = kOutline;
            }
        }
    }
    for (int x = 0; x < w; x++)
        for (int y = 0; y + 1 < h; y++) {
            uint32_t &a = cols[size_t(y) * w + x], &b = cols[size_t(y + 1) * w + x];
            if (a == b)
                continue;
            if (a) {
                b = kOutline;
                y++;
            } else {
                a = kOutline;
            }
        }
    for (size_t i = 0; i < rows.size(); i++)
        bmp[i] = rows[i] | cols[i];
}

}  // namespace

// Redraws the bitmap from the split lines. The layout must be current and pu32Bmp must hold
// u16BmpW * u16BmpH pixels, as CreateRgn allocates it. Nothing reaches the region until CreateBmp
// hands the bitmap over.
extern "C" void IPC_OSD_DrawItem(IPC_OSD_ITEM_S *it) {
    IPC_OSD_LAYOUT_S &L = it->stLayout;
    std::memset(L.pu32Bmp, 0, size_t(L.u16BmpW) * L.u16BmpH * 4);
    int pitch = L.s32GlyphW + L.s32Spacing;
    // Counts characters across all lines, not per line, because CveInvertColor fills pu32Color in
    // that running order.
    int ci = 0;
    for (int j = 0; j < L.s32LineNum; j++) {
        uint32_t *origin = L.pu32Bmp + size_t(L.s32GlyphH) * j * L.u16BmpW;
        // Without per-character colours a line is drawn in one call. Both conditions are needed:
        // s32Reverse is the wish, and s32MultiColor tells that the colour table was computed.
        if (!(it->stParam.s32Reverse && L.s32MultiColor)) {
            IPC_FONT_DrawString(L.s32GlyphW, L.s32Spacing, it->stParam.u32Color, L.aszLine[j], L.u16BmpW,
                                origin, IPC_FONT_MODE_ARGB8888);
            continue;
        }
        const auto *t = reinterpret_cast<const unsigned char *>(L.aszLine[j]);
        size_t len = strlen(L.aszLine[j]);
        for (size_t i = 0, k = 0; i < len; k++, ci++) {
            int n = IPC_FONT_Utf8Len(t[i]);
            size_t step = (n >= 2 && n <= 6) ? size_t(n) : 1;
            // Room for the longest sequence of 6 bytes plus the terminator. The copy is limited to
            // what is left of the line, so a cut sequence at its end is not read past.
            char one[8] = {0};
            std::memcpy(one, t + i, std::min(step, len - i));
            unsigned c = ci < L.s32ColorNum ? L.pu32Color[ci] : it->stParam.u32Color;
            IPC_FONT_DrawString(L.s32GlyphW, L.s32Spacing, c, one, L.u16BmpW, origin + pitch * k,
                                IPC_FONT_MODE_ARGB8888);
            i += step;
        }
    }
    Outline(L.pu32Bmp, L.u16BmpW, L.u16BmpH);
}

namespace {

// Creates the region with the size from IPC_OSD_CalcLayout and allocates a matching bitmap.
// Encoder texts are checked first, before anything is allocated: the channel must exist, the place
// must be free and the bitmap must fit. Labels on the post-processing channel skip these checks.
int CreateRgn(int chn, IPC_OSD_ITEM_S &it) {
    IPC_OSD_LAYOUT_S &L = it.stLayout;
    unsigned W, H;
    PicSize(it, W, H);
    if (!it.u8Kind) {
        if (!IPC_VENC_GetCreatedByChn(it.s32VencChn)) {
            OSD_LOG(ERROR, "IPC_OSD_CreateRgn", "osd create failed with venc(%d) not start\n", it.s32VencChn);
            return -1;
        }
        Pos p = Place(it, it.stParam.s32X, it.stParam.s32Y, W, H);
        if (IPC_OSD_CheckOverlap(chn, &it, p.x, p.y) != 0) {
            OSD_LOG(ERROR, "IPC_OSD_CreateRgn", "Create rgn hdl(%d) error with area overlap\n", it.s32Handle);
            return -1;
        }
        if (L.u16BmpW > W || L.u16BmpH > H) {
            OSD_LOG(ERROR, "IPC_OSD_CreateRgn", "bmp size error with res(%d %d) size(%d)\n", W, H,
                    it.stParam.s32FontSize);
            return -1;
        }
    }
    // A bitmap left by an earlier attempt may have another size, so it is replaced. If the driver
    // call below fails, the new one stays with the item until the next CreateRgn or Destroy frees
    // it.
    free(L.pu32Bmp);
    L.pu32Bmp = static_cast<uint32_t *>(calloc(size_t(L.u16BmpW) * L.u16BmpH, 4));
    if (!L.pu32Bmp) {
        OSD_LOG(ERROR, "IPC_OSD_CreateRgn", "malloc memory failed\n");
        return -1;
    }
    VXI_RGN_ATTR_S a{};
    a.enType = it.u8Kind ? uint32_t(it.u8Kind) : uint32_t(VXI_RGN_OVERLAY);
    a.enPixelFormat = it.u8Kind ? VXI_PIXEL_FORMAT_ARGB_8888_EX : VXI_PIXEL_FORMAT_ARGB_8888;
    a.u32BgColor = 0xFF00FF;
    a.u32Width = L.u16BmpW;
    a.u32Height = L.u16BmpH;
    a.u32CanvasNum = 1;
    if (int32_t e = VXI_RGN_Create(it.s32Handle, &a)) {
        OSD_LOG(ERROR, "IPC_OSD_CreateRgn", "VXI_RGN_Create hdl(%d) failed %#x\n", it.s32Handle, e);
        return -1;
    }
    it.u8Created = 1;
    return 0;
}

VXI_RGN_CHN_ATTR_S DisplayAttr(const IPC_OSD_ITEM_S &it, Pos p) {
    VXI_RGN_CHN_ATTR_S d{};
    d.bShow = 1;
    d.enType = it.u8Kind;
    d.unAttr.stOverlay.s32X = p.x;
    d.unAttr.stOverlay.s32Y = p.y;
    d.unAttr.stOverlay.u32FgAlpha = 128;
    d.unAttr.stOverlay.u32BgAlpha = 128;
    return d;
}

// Shows the region on its channel at the place computed from the current parameters. u8Attached is
// set only on success, since DetachRgn, DestroyRgn and Move rely on it.
int AttachRgn(IPC_OSD_ITEM_S &it) {
    if (!it.u8Created) {
        OSD_LOG(ERROR, "IPC_OSD_AttachRgn", "osd rgn not create\n");
        return -1;
    }
    unsigned W, H;
    PicSize(it, W, H);
    VXI_CHN_S c = Target(it);
    VXI_RGN_CHN_ATTR_S d = DisplayAttr(it, Place(it, it.stParam.s32X, it.stParam.s32Y, W, H));
    if (int32_t e = VXI_RGN_AttachToChn(it.s32Handle, &c, &d)) {
        OSD_LOG(ERROR, "IPC_OSD_AttachRgn", "VXI_RGN_AttachToChn hdl(%d) failed with %#x\n", it.s32Handle, e);
        return -1;
    }
    it.u8Attached = 1;
    return 0;
}

// Returns 0 in every case. A driver error is only logged and the flag is cleared all the same,
// because DestroyRgn refuses an item still marked as attached.
int DetachRgn(IPC_OSD_ITEM_S &it) {
    if (!it.u8Attached)
        return 0;
    VXI_CHN_S c = Target(it);
    if (int32_t e = VXI_RGN_DetachFromChn(it.s32Handle, &c))
        OSD_LOG(ERROR, "IPC_OSD_DetachRgn", "VXI_RGN_DetachFromChn handle(%d) failed with %#x\n",
                it.s32Handle, e);
    it.u8Attached = 0;
    return 0;
}

// Must follow DetachRgn. The created flag is dropped before the driver call, so a failed destroy
// is reported once and not tried again on the next call.
int DestroyRgn(IPC_OSD_ITEM_S &it) {
    if (it.u8Attached) {
        OSD_LOG(ERROR, "IPC_OSD_DestroyRgn", "osd hdl(%d) not detach\n", it.s32Handle);
        return -1;
    }
    if (!it.u8Created)
        return 0;
    it.u8Created = 0;
    if (int32_t e = VXI_RGN_Destroy(it.s32Handle)) {
        OSD_LOG(ERROR, "IPC_OSD_DestroyRgn", "VXI_RGN_Destroy hdl(%d) failed with %#x\n", it.s32Handle, e);
        return e;
    }
    return 0;
}

// Draws the item and passes the pixels to the existing region. This is enough when only text or
// colour changed; a new size needs a new region, because width and height are fixed at creation.
int CreateBmp(IPC_OSD_ITEM_S &it) {
    if (!it.u8Created) {
        OSD_LOG(ERROR, "IPC_OSD_CreateBmp", "osd create bmp failed with rgn not create\n");
        return -1;
    }
    if (!it.stLayout.pu32Bmp) {
        OSD_LOG(ERROR, "IPC_OSD_CreateBmp", "bmp buff is null\n");
        return -1;
    }
    IPC_OSD_DrawItem(&it);
    VXI_BITMAP_S b{VXI_PIXEL_FORMAT_ARGB_8888, it.stLayout.u16BmpW, it.stLayout.u16BmpH, it.stLayout.pu32Bmp};
    if (int32_t e = VXI_RGN_SetBitMap(it.s32Handle, &b)) {
        OSD_LOG(ERROR, "IPC_OSD_CreateBmp", "VXI_RGN_SetBitMap err with %#x\n", e);
        return -1;
    }
    return 0;
}

// Moves an attached region without rebuilding it. If the new place is refused or the driver fails,
// the region stays where it was.
int Move(int chn, IPC_OSD_ITEM_S &it) {
    if (!it.u8Attached) {
        OSD_LOG(ERROR, "IPC_OSD_Move", "osd set move failed with rgn not attach\n");
        return -1;
    }
    VXI_CHN_S c = Target(it);
    VXI_RGN_CHN_ATTR_S d{};
    // The current attributes are read first so that only the position changes and the visibility
    // and alpha values set at attach time are kept.
    if (int32_t e = VXI_RGN_GetDisplayAttr(it.s32Handle, &c, &d)) {
        OSD_LOG(ERROR, "IPC_OSD_Move", "VXI_RGN_GetDisplayAttr handle(%d) error %#x\n", it.s32Handle, e);
        return -1;
    }
    unsigned W, H;
    PicSize(it, W, H);
    Pos p = Place(it, it.stParam.s32X, it.stParam.s32Y, W, H);
    if (!it.u8Kind && IPC_OSD_CheckOverlap(chn, &it, p.x, p.y) != 0) {
        OSD_LOG(ERROR, "IPC_OSD_Move", "Move rgn hdl(%d) error with area overlap\n", it.s32Handle);
        return -1;
    }
    d.unAttr.stOverlay.s32X = p.x;
    d.unAttr.stOverlay.s32Y = p.y;
    if (int32_t e = VXI_RGN_SetDisplayAttr(it.s32Handle, &c, &d)) {
        OSD_LOG(ERROR, "IPC_OSD_Move", "VXI_RGN_SetDisplayAttr hadnle(%d) error %#x\n", it.s32Handle, e);
        return -1;
    }
    return 0;
}

// Stops at the first failing step without undoing the earlier ones. Their flags stay set, so a
// later Destroy knows what has to be taken down.
int Create(int chn, IPC_OSD_ITEM_S &it) {
    if (CreateRgn(chn, it) != 0) {
        OSD_LOG(ERROR, "IPC_OSD_Create", "osd create rgn failed\n");
        return -1;
    }
    if (AttachRgn(it) != 0) {
        OSD_LOG(ERROR, "IPC_OSD_Create", "osd attach failed\n");
        return -1;
    }
    if (CreateBmp(it) != 0) {
        OSD_LOG(ERROR, "IPC_OSD_Create", "osd create bmp failed\n");
        return -1;
    }
    return 0;
}

// Takes the region down in the order the driver calls need, detach before destroy. The bitmap is
// freed even when the destroy fails, while the rest of the layout and the colour table stay.
// Calling it on an item without a region does nothing.
int Destroy(IPC_OSD_ITEM_S &it) {
    if (DetachRgn(it) != 0) {
        OSD_LOG(ERROR, "IPC_OSD_Destroy", "osd detach failed\n");
        return -1;
    }
    int rc = DestroyRgn(it);
    if (rc != 0)
        OSD_LOG(ERROR, "IPC_OSD_Destroy", "osd destroy rgn failed\n");
    free(it.stLayout.pu32Bmp);
    it.stLayout.pu32Bmp = nullptr;
    return rc;
}

void CveLog(const char *fmt, int32_t e) {
    OSD_LOG(ERROR, "IPC_OSD_CveInvertColor", fmt, e);
}

// Per-character colour: inverted over bright picture so the text stays
// readable. Returns whether any character's colour changed; on failure the
// item falls back to its single colour.
bool CveInvertColor(IPC_OSD_ITEM_S &it, const IPC_VIDEO_FRAME_S &frame) {
    IPC_OSD_LAYOUT_S &L = it.stLayout;
    L.s32MultiColor = 1;
    unsigned W, H;
    PicSize(it, W, H);
    Pos p = Place(it, it.stParam.s32X, it.stParam.s32Y, W, H);
    int pitch = L.s32GlyphW + L.s32Spacing;
    VXI_CVE_LUMA_STAT_ARRAY_CTRL_S ctrl{};
    int total = 0;
    for (int j = 0; j < L.s32LineNum; j++)
        for (int k = 0; k < L.as32LineChars[j]; k++, total++) {
            // Characters beyond the cell limit are still counted in total, because the colour
            // table must have an entry for each character drawn.
            if (ctrl.u32CellNum >= kCellMax)
                continue;
            VXI_CVE_RECT_U16_S &c = ctrl.astCell[ctrl.u32CellNum++];
            c.u16X = static_cast<uint16_t>(p.x + pitch * k);
            c.u16Y = static_cast<uint16_t>(p.y + L.s32GlyphH * j);
            c.u16Width = static_cast<uint16_t>(pitch);
            c.u16Height = static_cast<uint16_t>(L.s32GlyphH);
        }
    auto fail = [&]() {
        L.s32MultiColor = 0;
        return false;
    };
    uint32_t need = ctrl.u32CellNum * 16;
    if (need == 0)
        return fail();
    // The buffer is kept between passes and replaced only when more cells are needed. The old one
    // is released first; if the allocation then fails, the size is zero and the next pass tries
    // again.
    if (it.u32LumaSize < need) {
        FreeLuma(it);
        void *vir = nullptr;
        if (int32_t e = VXI_SYS_PmzAlloc(&it.u64LumaPhy, &vir, "osd_luma", need)) {
            CveLog("VXI_SYS_PmzAlloc failed with %#x\n", e);
            return fail();
        }
        it.u64LumaVir = reinterpret_cast<uintptr_t>(vir);
        it.u32LumaSize = need;
    }
    VXI_CVE_IMAGE_S src{};
    src.u32Width = frame.u32Width;
    src.u32Height = frame.u32Height;
    // The row stride is the width rounded up to a multiple of 16: a width of 1928 gives 1936.
    src.u32Stride[0] = (frame.u32Width + 15) / 16 * 16;
    src.u64PhyAddr[0] = frame.u64PhyAddr[0];
    src.u64VirAddr[0] = frame.u64VirAddr;
    VXI_CVE_MEM_INFO_S dst{it.u64LumaPhy, it.u64LumaVir, it.u32LumaSize, 0};
    VXI_CVE_HANDLE h = 0;
    if (int32_t e = VXI_CVE_LumaStatArray(&h, &src, &dst, &ctrl, 1)) {
        CveLog("VXI_CVE_LumaStatArray failed with %#x\n", e);
        return fail();
    }
    uint32_t done = 0;
    if (int32_t e = VXI_CVE_Query(h, &done, 1)) {
        CveLog("VXI_CVE_Query failed with %#x\n", e);
        return fail();
    }
    const auto *sums = reinterpret_cast<const uint32_t *>(static_cast<uintptr_t>(it.u64LumaVir));
    if (!sums) {
        CveLog("stLumaDst.u64VirAddr ptr is null\n", 0);
        return fail();
    }
    // The table only grows. New entries are zero, which cannot equal a computed colour because
    // those always have the alpha bits set, so a new character always counts as changed.
    if (L.s32ColorNum < total) {
        auto *grown = static_cast<unsigned *>(realloc(L.pu32Color, size_t(total) * sizeof(unsigned)));
        if (!grown) {
            CveLog("color buff malloc error\n", 0);
            return fail();
        }
        for (int i = L.s32ColorNum; i < total; i++)
            grown[i] = 0;
        L.pu32Color = grown;
        L.s32ColorNum = total;
    }
    bool changed = false;
    unsigned area = unsigned(pitch * L.s32GlyphH);
    for (int i = 0; i < total; i++) {
        unsigned c = it.stParam.u32Color | 0xFF000000;
        // The sum divided by the cell area is the mean brightness behind the character. For a cell
        // of 28 x 48 = 1344 pixels, a sum of 201600 gives 150, which is above 128, so white
        // 0xFFFFFFFF becomes black 0xFF000000. The XOR leaves the alpha bits alone.
        if (i < int(ctrl.u32CellNum) && area && sums[i] / area > 128)
            c ^= 0x00FFFFFF;
        if (L.pu32Color[i] != c) {
            L.pu32Color[i] = c;
            changed = true;
        }
    }
    return changed;
}

void RefreshErr(const char *fmt, int chn, int idx) {
    OSD_LOG(ERROR, "IPC_OSD_Refresh", fmt, chn, idx);
}

}  // namespace

// Brings one text region to the given state with the least work: nothing, a redraw, a move or a
// full rebuild. It takes no lock itself; IPC_OSD_UpdateChn runs it under the sensor's mutex held
// by its callers. pstFrame may be null, and the text then keeps its single colour.
extern "C" int IPC_OSD_SetOsd(int s32Chn, int s32Idx, const char *pszText, int s32Enable, int s32Reverse,
                              int s32X, int s32Y, int s32Font, unsigned u32Color,
                              const IPC_VIDEO_FRAME_S *pstFrame) {
    if (s32Chn < 0 || s32Chn >= kChnNum || s32Idx < 0 || s32Idx >= kItemNum) {
        RefreshErr("chn(%d) index(%d) out of range\n", s32Chn, s32Idx);
        return -1;
    }
    IPC_OSD_ITEM_S &it = g_osd.chn[s32Chn].astItem[s32Idx];
    // A text that is too long is refused, not cut, so callers shorten it first. An inactive
    // encoder channel also gives -1, even for a request to switch the item off.
    if (!pszText || strnlen(pszText, IPC_OSD_TEXT_LEN) > IPC_FONT_TEXT_MAX ||
        !IPC_VENC_GetActiveByChn(it.s32VencChn))
        return -1;
    IPC_OSD_PARAM_S np{};
    // strncpy fills the rest of its range with zeros, so equal texts also compare equal in the
    // memcmp of the whole record below.
    std::strncpy(np.szText, pszText, IPC_FONT_TEXT_MAX);
    np.s32Enable = s32Enable;
    np.s32Reverse = s32Reverse;
    np.s32FontSize = s32Font;
    np.s32X = s32X;
    np.s32Y = s32Y;
    np.u32Color = u32Color;
    // An unchanged request normally ends here. Inverted text goes on every time, because the
    // picture behind it can change while all parameters stay the same.
    if (!it.stParam.s32Reverse && std::memcmp(&np, &it.stParam, sizeof np) == 0)
        return 0;
    it.stParam.s32Enable = s32Enable;
    // Switching off releases everything the item holds, including the brightness buffer and colour
    // table that Destroy leaves alone. The parameters are stored first, so the same request next
    // second ends at the comparison above.
    if (s32Enable != 1) {
        it.stParam = np;
        int rc = Destroy(it);
        FreeLuma(it);
        free(it.stLayout.pu32Color);
        it.stLayout.pu32Color = nullptr;
        it.stLayout.s32ColorNum = 0;
        if (rc != 0) {
            RefreshErr("chn(%d) index(%d) destroy err\n", s32Chn, s32Idx);
            RefreshErr("chn %d index %d osd refresh failed\n", s32Chn, s32Idx);
        }
        return rc;
    }
    bool redraw = std::strcmp(np.szText, it.stParam.szText) != 0 || np.s32Reverse != it.stParam.s32Reverse ||
                  np.u32Color != it.stParam.u32Color;
    bool move = np.s32X != it.stParam.s32X || np.s32Y != it.stParam.s32Y;
    it.stParam = np;
    // The single | makes both functions run; with || a changed line count would skip
    // IPC_OSD_CalcLayout and leave the old bitmap size in place.
    int relayout = IPC_OSD_SplitLines(&it) | IPC_OSD_CalcLayout(&it);
    bool invert = s32Reverse && pstFrame;
    if (!invert)
        it.stLayout.s32MultiColor = 0;
    if (relayout || !it.u8Created) {
        // The colours are computed before Create, which draws the bitmap. The return value is not
        // needed because everything is drawn anew anyway.
        if (invert)
            CveInvertColor(it, *pstFrame);
        if (Destroy(it) != 0) {
            RefreshErr("chn(%d) index(%d) destroy err\n", s32Chn, s32Idx);
            RefreshErr("chn %d index %d osd refresh failed\n", s32Chn, s32Idx);
            return -1;
        }
        if (Create(s32Chn, it) != 0) {
            RefreshErr("chn(%d) index(%d) create err\n", s32Chn, s32Idx);
            RefreshErr("chn %d index %d osd refresh failed\n", s32Chn, s32Idx);
            return -1;
        }
        return 0;
    }
    // On an existing region a redraw is added only when some character really changed colour, so a
    // steady scene costs a measurement but no new bitmap.
    if (invert && CveInvertColor(it, *pstFrame))
        redraw = true;
    if (redraw && CreateBmp(it) != 0) {
        RefreshErr("chn(%d) index(%d) create bitmap err\n", s32Chn, s32Idx);
        RefreshErr("chn %d index %d osd refresh failed\n", s32Chn, s32Idx);
        return -1;
    }
    if (move && Move(s32Chn, it) != 0) {
        RefreshErr("chn(%d) index(%d) move err\n", s32Chn, s32Idx);
        RefreshErr("chn %d index %d osd refresh failed\n", s32Chn, s32Idx);
        return -1;
    }
    return 0;
}

namespace {

void Appendf(std::string &s, const char *fmt, unsigned a, unsigned b) {
    char buf[64];
    snprintf(buf, sizeof buf, fmt, a, b);
    s += buf;
}

}  // namespace

// Builds all texts of one sensor from its configuration and passes them to IPC_OSD_SetOsd.
// ClockThread and IPC_OSD_SetCfg hold the sensor's mutex around it. One failing item does not stop
// the others; the result is nonzero if any of them failed.
extern "C" int IPC_OSD_UpdateChn(int s32Chn) {
    if (s32Chn < 0 || s32Chn >= kChnNum) {
        OSD_LOG(ERROR, "IPC_OSD", "video chn error!\n");
        return -1;
    }
    OsdChn &ch = g_osd.chn[s32Chn];
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    IPC_CFG_OSD_S cfg = ch.stCfg;
    IPC_VIDEO_FRAME_S frame{};
    // A frame is needed only to measure brightness, so it is taken only with inversion on.
    // IPC_PPU_GetFrame reports success with a nonzero value, unlike most calls here.
    bool haveFrame = cfg.u16Reverse && IPC_PPU_GetFrame(s32Chn, kPpuMainChn, &frame) != 0;
    const IPC_VIDEO_FRAME_S *pf = haveFrame ? &frame : nullptr;
    char clock[64];
    strftime(clock, sizeof clock, cfg.u32TimeFormat == 1 ? "%Y-%m-%d %r" : "%Y-%m-%d %H:%M:%S", &tmv);

    int rc = 0;
    IPC_OSD_ITEM_S &alarm = ch.astItem[0];
    alarm.stParam.s32X = kAlarmX;
    alarm.stParam.s32Y = kAlarmY;
    static const char *kAlarmText[4] = {"", "WRN: Cover!", "WRN: Move!", "WRN: Intrusion!"};
    // The ticks are read before the type, the reverse of the order in which IPC_OSD_SetAlarm
    // writes them, so a newly set count is seen together with its type.
    uint8_t ticks = ch.u8AlarmTicks, type = ch.u8AlarmType;
    if (ticks) {
        if (type >= 1 && type <= 3)
            rc |= IPC_OSD_SetOsd(s32Chn, 0, kAlarmText[type], 1, 0, kAlarmX, kAlarmY, 2, 0xFFFF0000, nullptr);
        // The count drops after drawing, so a value of 3 shows the text for three passes and the
        // fourth removes it. A type outside 1 to 3 counts down without drawing.
        ch.u8AlarmTicks = static_cast<uint8_t>(ticks - 1);
    } else {
        // The item's own text is passed back so that only the enable flag differs. Once the alarm
        // is off, later passes find an identical record and return at once.
        rc |= IPC_OSD_SetOsd(s32Chn, 0, alarm.stParam.szText, 0, 0, kAlarmX, kAlarmY, 2, 0xFFFF0000, nullptr);
    }

    int main = 2 * s32Chn, sub = main + 1;
    std::string text;
    unsigned fps, kbps;
    if (cfg.u32BrFrEnable) {
        bool both = cfg.u32TimeEnable != 0;
        if (both)
            text = std::string(clock) + "\n";
        if (IPC_VENC_GetBitInfo(main, &fps, &kbps) == 0)
            Appendf(text, both ? "Main:%dfps %dkb\n" : "Main:%dfps %05dkb\n", fps, kbps);
        if (IPC_VENC_GetBitInfo(sub, &fps, &kbps) == 0)
            Appendf(text, both ? "Sub:%dfps %dkb" : "Sub:%dfps %05dkb", fps, kbps);
    } else if (cfg.u32TimeEnable) {
        text = clock;
    }
    // The counters are lines of the clock item and have no enable flag of their own there, so they
    // appear only while the time or the rates are switched on.
    if (ch.u8FlowShown) {
        Appendf(text, "\nPerson in:%u", ch.u32PersonIn, 0);
        Appendf(text, "\nPerson out:%u", ch.u32PersonOut, 0);
    }
    // IPC_OSD_SetOsd refuses longer texts, so the block is cut here and its first part still
    // appears.
    text.resize(std::min<size_t>(text.size(), IPC_FONT_TEXT_MAX));
    int font = cfg.u16FontSize, rev = cfg.u16Reverse;
    // The alpha bits are forced on, which makes the text opaque and keeps a black text different
    // from the zero that marks empty pixels.
    unsigned color = cfg.u32Color | 0xFF000000;
    rc |= IPC_OSD_SetOsd(s32Chn, 1, text.c_str(), (cfg.u32TimeEnable || cfg.u32BrFrEnable) ? 1 : 0, rev,
                         cfg.stTimePoint.s32X, cfg.stTimePoint.s32Y, font, color, pf);
    char name[16];
    snprintf(name, sizeof name, "Cam%d", s32Chn);
    rc |= IPC_OSD_SetOsd(s32Chn, 2, name, cfg.u32ChnEnable ? 1 : 0, rev, cfg.stChnPoint.s32X,
                         cfg.stChnPoint.s32Y, font, color, pf);
    for (int k = 0; k < IPC_CFG_OSD_TEXT_NUM; k++) {
        char t[IPC_CFG_OSD_TEXT_LEN + 1] = {0};
        // The configured field may fill its whole length without a terminator. The extra zero byte
        // in t supplies one.
        std::memcpy(t, cfg.aszTextStr[k], IPC_CFG_OSD_TEXT_LEN);
        rc |= IPC_OSD_SetOsd(s32Chn, 3 + k, t, (cfg.u32TextEnable >> k) & 1, rev, cfg.astTextPoint[k].s32X,
                             cfg.astTextPoint[k].s32Y, font, color, pf);
    }
    // The frame is handed back only after the last item, since each call above may still measure
    // brightness in it. No return may be added between taking and releasing it.
    if (haveFrame)
        IPC_PPU_ReleaseFrame(s32Chn, kPpuMainChn, &frame);
    return rc;
}

namespace {

// Creates the shared logo region and fills it from a raw file of 240 x 78 pixels with 4 bytes
// each. A missing file is normal and means no logo. Any failure after the region was created ends
// at the !ok branch, which destroys it again.
void CreateLogo() {
    if (g_osd.logoCreated)
        return;
    char path[512];
    IPC_ROOT_Path(kLogoFile, path, sizeof path);
    if (access(path, F_OK) != 0) {
        OSD_LOG(WARN, "IPC_OSD_CreateLogo", "rgn logo file not exist\n");
        return;
    }
    VXI_RGN_ATTR_S a{};
    a.enType = VXI_RGN_OVERLAY;
    a.enPixelFormat = VXI_PIXEL_FORMAT_ARGB_8888;
    a.u32BgColor = 0xFF00FF;
    a.u32Width = kLogoW;
    a.u32Height = kLogoH;
    a.u32CanvasNum = 1;
    if (int32_t e = VXI_RGN_Create(kLogoHandle, &a)) {
        OSD_LOG(ERROR, "IPC_OSD_CreateLogo", "VXI_RGN_Create failed with %#x!\n", e);
        return;
    }
    std::vector<uint32_t> px;
    bool ok = false;
    try {
        px.assign(size_t(kLogoW) * kLogoH, 0);
    } catch (const std::bad_alloc &) {
        OSD_LOG(ERROR, "IPC_OSD_CreateLogo", "rgn logo malloc fail\n");
    }
    if (!px.empty()) {
        FILE *f = fopen(path, "rb");
        if (!f) {
            OSD_LOG(ERROR, "IPC_OSD_CreateLogo", "rgn logo open logo file fail\n");
        } else {
            // A short file leaves the rest of the logo transparent.
            if (fread(px.data(), 4, px.size(), f) != px.size())
                OSD_LOG(WARN, "IPC_OSD_CreateLogo", "rgn logo file short\n");
            fclose(f);
            VXI_BITMAP_S b{VXI_PIXEL_FORMAT_ARGB_8888, kLogoW, kLogoH, px.data()};
            if (int32_t e = VXI_RGN_SetBitMap(kLogoHandle, &b))
                OSD_LOG(ERROR, "IPC_OSD_CreateLogo", "VXI_RGN_SetBitMap failed with %#x!\n", e);
            else
                ok = true;
        }
    }
    if (!ok) {
        VXI_RGN_Destroy(kLogoHandle);
        return;
    }
    // The pixels stay in memory for as long as the region exists; DestroyLogo releases them after
    // the region is gone.
    g_osd.logo = std::move(px);
    g_osd.logoCreated = true;
}

void DestroyLogo() {
    if (!g_osd.logoCreated)
        return;
    if (int32_t e = VXI_RGN_Destroy(kLogoHandle))
        OSD_LOG(ERROR, "IPC_OSD_DestroyLogo", "VXI_RGN_Destroy failed with %#x!\n", e);
    g_osd.logo.clear();
    g_osd.logo.shrink_to_fit();
    g_osd.logoCreated = false;
}

VXI_CHN_S LogoTarget(int chn) {
    return {VXI_ID_VENC, 0, 2 * chn};
}

void AttachLogo(int chn) {
    unsigned W = 0, H = 0;
    IPC_VENC_GetResolution(2 * chn, &W, &H);
    VXI_CHN_S c = LogoTarget(chn);
    VXI_RGN_CHN_ATTR_S d{};
    d.bShow = 1;
    d.enType = VXI_RGN_OVERLAY;
    // Top right corner: at a width of 1920 the logo starts at 1680. IPC_OSD_CheckOverlap keeps the
    // same corner free, so both must change together.
    d.unAttr.stOverlay.s32X = int(W) - kLogoW;
    d.unAttr.stOverlay.s32Y = 0;
    d.unAttr.stOverlay.u32FgAlpha = 128;
    d.unAttr.stOverlay.u32BgAlpha = 128;
    if (int32_t e = VXI_RGN_AttachToChn(kLogoHandle, &c, &d))
        OSD_LOG(ERROR, "IPC_OSD_AttachLogo", "VXI_RGN_AttachToChn failed with %#x!\n", e);
}

void DetachLogo(int chn) {
    if (!g_osd.logoCreated)
        return;
    VXI_CHN_S c = LogoTarget(chn);
    if (int32_t e = VXI_RGN_DetachFromChn(kLogoHandle, &c))
        OSD_LOG(ERROR, "IPC_OSD_DetachLogo", "VXI_RGN_DetachFromChn failed with %#x!\n", e);
}

uint64_t Pts() {
    uint64_t pts = 0;
    VXI_SYS_GetCurPTS(&pts);
    return pts;
}

// Attaches the logo, refreshes the texts until running is cleared, then detaches the logo.
// IPC_OSD_Stop joins this thread, so the logo is off the channel before IPC_OSD_UnInit destroys
// its region.
void ClockThread(int chn) {
    OsdChn &ch = g_osd.chn[chn];
    AttachLogo(chn);
    uint64_t last = 0;
    bool first = true;
    while (ch.running) {
        uint64_t now = Pts();
        // The first pass draws at once, and later ones wait until enough time has passed on the
        // system clock. The short sleep below lets a stop request take effect within about 100 ms
        // instead of a full refresh period.
        if (first || now - last >= 900000) {
            first = false;
            last = now;
            std::lock_guard<std::mutex> g(ch.mutex);
            IPC_OSD_UpdateChn(chn);
        }
        usleep(100 * 1000);
    }
    DetachLogo(chn);
    OSD_LOG(WARN, "IPC_OSD_Thread", "osd thread exit!\n");
}

// ---- boxes ----

int SlotIndex(int slot) {
    for (int i = 0; i < kSlotNum; i++)
        if (kSlotIds[i] == slot)
            return i;
    return -1;
}

// Box counts come from the analytics; anything outside 0 to 10 would read
// past the record.
int ValidCount(const IPC_OSD_BOX_INFO_S &b) {
    // A record without a reference size has no usable scale. Treating it as empty also keeps
    // BoxLabels from dividing by zero.
    if (b.u16Width == 0 || b.u16Height == 0)
        return 0;
    return std::min(std::max(b.s32Count, 0), IPC_OSD_BOX_MAX);
}

VXI_CHN_S BoxTarget() {
    return {VXI_ID_PPU, g_osd.box.s32Grp, g_osd.box.s32Chn};
}

// Left and top edges go down to an even pixel, right and bottom edges up to an odd one, so each
// box covers whole pairs of pixels: a span from 101 to 200 becomes 100 to 201.
int CoordLow(float v, float s) {
    return int(v * s) & ~1;
}

int CoordHigh(float v, float s, int limit) {
    int r = int(v * s);
    int e = r & ~1;
    // A scaled edge equal to the limit would lie one pixel outside, so 1920 with a limit of 1920
    // becomes 1919.
    return e < limit ? (r | 1) : e - 1;
}

// Brings the label regions in line with one record; a null record means no labels. Each label
// follows the same choice of rebuild, redraw or move as IPC_OSD_SetOsd. An error leaves the
// remaining labels for the next pass and does not end the box task.
void BoxLabels(const IPC_OSD_BOX_INFO_S *rec, unsigned W, unsigned H) {
    int count = rec ? ValidCount(*rec) : 0;
    for (int i = 0; i < kLabelNum; i++) {
        IPC_OSD_ITEM_S &it = g_osd.astLabel[i];
        if (i >= count || !rec->aszLabel[i][0]) {
            // An unused label is only detached. Its region and bitmap stay, so showing it again
            // with the same size takes a single attach.
            if (it.u8Attached && DetachRgn(it) != 0) {
                OSD_LOG(ERROR, "IPC_OSD_BoxInfo", "detach osd err\n");
                return;
            }
            continue;
        }
        char label[IPC_OSD_LABEL_LEN] = {0};
        std::memcpy(label, rec->aszLabel[i], IPC_OSD_LABEL_LEN - 1);
        bool textChanged = std::strncmp(it.stParam.szText, label, IPC_OSD_LABEL_LEN) != 0;
        if (textChanged) {
            std::memset(it.stParam.szText, 0, sizeof it.stParam.szText);
            std::memcpy(it.stParam.szText, label, sizeof label);
        }
        // Positions are scaled from the record's size to channel pixels, which Place passes
        // through unchanged. A left edge of 100 in a record 640 wide lands at 300 on a channel
        // 1920 wide.
        int x = int(rec->af32Left[i] * float(W) / rec->u16Width) & ~1;
        int y = int(rec->af32Top[i] * float(H) / rec->u16Height) & ~1;
        bool moved = x != it.stParam.s32X || y != it.stParam.s32Y;
        it.stParam.s32X = x;
        it.stParam.s32Y = y;
        it.stParam.s32Enable = 1;
        int relayout = IPC_OSD_SplitLines(&it) | IPC_OSD_CalcLayout(&it);
        if (relayout || !it.u8Created) {
            if (DetachRgn(it) != 0) {
                OSD_LOG(ERROR, "IPC_OSD_BoxInfo", "detach osd err\n");
                return;
            }
            if (DestroyRgn(it) != 0) {
                OSD_LOG(ERROR, "IPC_OSD_BoxInfo", "destroy osd err\n");
                return;
            }
            if (CreateRgn(-1, it) != 0) {
                OSD_LOG(ERROR, "IPC_OSD_BoxInfo", "create osd err\n");
                return;
            }
            // The bitmap is set before attaching, so a rebuilt label already has its text when it
            // appears.
            if (CreateBmp(it) != 0) {
                OSD_LOG(ERROR, "IPC_OSD_BoxInfo", "create bmp err\n");
                return;
            }
            if (AttachRgn(it) != 0) {
                OSD_LOG(ERROR, "IPC_OSD_BoxInfo", "attach osd err\n");
                return;
            }
            continue;
        }
        if (textChanged && CreateBmp(it) != 0) {
            OSD_LOG(ERROR, "IPC_OSD_BoxInfo", "create bmp err\n");
            return;
        }
        if (!it.u8Attached) {
            if (AttachRgn(it) != 0) {
                OSD_LOG(ERROR, "IPC_OSD_BoxInfo", "attach osd err\n");
                return;
            }
        } else if (moved && Move(-1, it) != 0) {
            OSD_LOG(ERROR, "IPC_OSD_BoxInfo", "move osd err\n");
            return;
        }
    }
}

void FreeCopies() {
    for (auto &c : g_osd.apstCopy) {
        free(c);
        c = nullptr;
    }
}

// One pass of the box task; false ends the task.
bool RectPass() {
    BoxState &bs = g_osd.box;
    int total = 0;
    const IPC_OSD_BOX_INFO_S *used[kSlotNum] = {};
    for (int i = 0; i < kSlotNum; i++) {
        BoxSlot &s = g_osd.slot[i];
        if (!s.enabled)
            continue;
        // The lock covers only the copy, so IPC_OSD_SetBoxInfo never waits for a driver call made
        // here.
        std::lock_guard<std::mutex> g(s.mutex);
        if (!s.pstStored)
            continue;
        if (!g_osd.apstCopy[i]) {
            g_osd.apstCopy[i] = static_cast<IPC_OSD_BOX_INFO_S *>(calloc(1, sizeof(IPC_OSD_BOX_INFO_S)));
            if (!g_osd.apstCopy[i])
                continue;
        }
        *g_osd.apstCopy[i] = *s.pstStored;
        used[i] = g_osd.apstCopy[i];
        total += ValidCount(*used[i]);
    }
    // With no boxes now and none on screen there is nothing to send. If some are still shown, the
    // pass goes on once to hide them and to detach the labels.
    if (total == 0 && !bs.shown)
        return true;
    VXI_CHN_S target = BoxTarget();
    // The region is made when the first box arrives. If attaching fails, it is destroyed again so
    // that created never stands for half a setup.
    if (!bs.created) {
        VXI_RGN_ATTR_S a{};
        a.enType = VXI_RGN_RECT;
        a.au32Attr[0] = 2;
        a.au32Attr[1] = 2;
        if (int32_t e = VXI_RGN_Create(bs.s32Handle, &a)) {
            OSD_LOG(ERROR, "IPC_OSD_RectTask", "VXI_RGN_Create handle(%d) failed with %#x!\n", bs.s32Handle,
                    e);
            return false;
        }
        VXI_RGN_CHN_ATTR_S d{};
        d.bShow = 1;
        d.enType = VXI_RGN_RECT;
        d.unAttr.stRect.au32Attr[0] = 2;
        d.unAttr.stRect.au32Attr[1] = 2;
        if (int32_t e = VXI_RGN_AttachToChn(bs.s32Handle, &target, &d)) {
            VXI_RGN_Destroy(bs.s32Handle);
            OSD_LOG(ERROR, "IPC_OSD_RectTask", "VXI_RGN_AttachToChn handle(%d) failed with %#x!\n",
                    bs.s32Handle, e);
            return false;
        }
        bs.created = true;
    }
    // The list only grows and is reused. It holds at least one entry, while the update below sends
    // exactly total of them.
    try {
        if (bs.rects.size() < size_t(std::max(total, 1)))
            bs.rects.resize(size_t(std::max(total, 1)));
    } catch (const std::bad_alloc &) {
        OSD_LOG(ERROR, "IPC_OSD_RectTask", "malloc draw rec attr failed\n");
        return false;
    }
    unsigned W = 0, H = 0;
    IPC_PPU_GetChnSize(bs.s32Grp, bs.s32Chn, &W, &H);
    VXI_SIZE_S size{W, H};
    if (total) {
        int n = 0;
        for (const auto *rec : used) {
            if (!rec)
                continue;
            float sx = float(W) / rec->u16Width, sy = float(H) / rec->u16Height;
            for (int i = 0; i < ValidCount(*rec); i++) {
                // n cannot pass total, because total was summed with ValidCount over these same
                // copies, which no other thread changes.
                VXI_RGN_RECT_S &r = bs.rects[size_t(n++)];
                r.bShow = 1;
                r.s32Left = CoordLow(rec->af32Left[i], sx);
                r.s32Top = CoordLow(rec->af32Top[i], sy);
                r.s32Right = CoordHigh(rec->af32Right[i], sx, int(W));
                r.s32Bottom = CoordHigh(rec->af32Bottom[i], sy, int(H));
                r.u32LineWidth = 2;
                r.u32Style = 2;
                r.u32Color = rec->au32Color[i];
                r.u32AttrA = rec->au32AttrA[i];
                r.u32AttrB = rec->au32AttrB[i];
            }
        }
        if (int32_t e = VXI_RGN_RecUpdate(bs.s32Handle, &target, &size, bs.rects.data(), uint32_t(total))) {
            OSD_LOG(ERROR, "IPC_OSD_RectTask", "VXI_RGN_RecUpdate handle(%d) boxnum(%d) failed with %#x!\n",
                    bs.s32Handle, total, e);
            return false;
        }
        bs.shown = true;
    } else {
        // The region is not removed when the boxes are gone. One rectangle with bShow zero
        // replaces the list, and clearing shown stops further updates until a box arrives.
        VXI_RGN_RECT_S hide{};
        if (int32_t e = VXI_RGN_RecUpdate(bs.s32Handle, &target, &size, &hide, 1)) {
            OSD_LOG(ERROR, "IPC_OSD_RectTask", "VXI_RGN_RecUpdate handle(%d) failed with %#x!\n",
                    bs.s32Handle, e);
            return false;
        }
        bs.shown = false;
    }
    BoxLabels(used[0], W, H);
    return true;
}

// rectAlive is cleared last, after a failed pass has released its buffers. From then on
// IPC_OSD_Start may join this thread and start a new one.
void RectTask() {
    while (g_osd.rectRun) {
        if (!RectPass()) {
            FreeCopies();
            g_osd.box.rects.clear();
            break;
        }
        usleep(30 * 1000);
    }
    g_osd.rectAlive = false;
}

// The task is joined first because it uses the labels and the box region without a lock.
// Afterwards both are taken down and the labels are reset with their handles kept, so a new task
// can build everything again under the same numbers.
void StopRectTask() {
    g_osd.rectRun = false;
    if (g_osd.rectThread.joinable())
        g_osd.rectThread.join();
    g_osd.rectAlive = false;
    for (auto &l : g_osd.astLabel) {
        Destroy(l);
        FreeLayout(l);
        int h = l.s32Handle;
        ItemInit(l, VXI_RGN_OVERLAYEX, g_osd.box.s32Grp, g_osd.box.s32Chn, 0, h);
        l.stParam.u32Color = kLabelColor;
    }
    BoxState &bs = g_osd.box;
    if (bs.created) {
        VXI_CHN_S t = BoxTarget();
        VXI_RGN_DetachFromChn(bs.s32Handle, &t);
        VXI_RGN_Destroy(bs.s32Handle);
        bs.created = false;
    }
    bs.shown = false;
}

bool ValidChn(int c) {
    if (c < 0 || c >= kChnNum) {
        OSD_LOG(ERROR, "IPC_OSD", "video chn error!\n");
        return false;
    }
    return true;
}

}  // namespace

// Starts the sensor's clock thread and, if needed, the shared box task. A sensor that is not
// enabled returns 0, which lets IPC_OSD_Init start both numbers on a board with one sensor.
extern "C" int IPC_OSD_Start(int s32Chn) {
    if (s32Chn < 0 || s32Chn >= kChnNum) {
        IPC_LOG_ERR(VIDEO, "video chn error!\n");
        return -1;
    }
    OsdChn &ch = g_osd.chn[s32Chn];
    if (!ch.u8Enabled) {
        IPC_LOG_WRN(VIDEO, "osd chn (%d) not enable\n", s32Chn);
        return 0;
    }
    if (ch.running) {
        IPC_LOG_WRN(VIDEO, "osd chn (%d) already start\n", s32Chn);
        return 0;
    }
    // Set before the thread exists, because ClockThread leaves its loop as soon as it reads false.
    ch.running = true;
    try {
        ch.thread = std::thread(ClockThread, s32Chn);
        pthread_setname_np(ch.thread.native_handle(), "OsdClock");
    } catch (const std::system_error &) {
        ch.running = false;
        IPC_LOG_ERR(VIDEO, "Create osd timer proc failed\n");
        return -1;
    }
    if (g_osd.boxesSetUp && !g_osd.rectAlive) {
        // Assigning to a std::thread that is still joinable ends the program, so a finished task
        // must be joined before the new one is stored.
        if (g_osd.rectThread.joinable())
            g_osd.rectThread.join();  // ended on a failure: comes back now
        g_osd.rectRun = true;
        // Set before the launch. If it were set afterwards, it could overwrite the false of a task
        // that failed in its first pass, and the task would never be started again.
        g_osd.rectAlive = true;
        try {
            g_osd.rectThread = std::thread(RectTask);
            pthread_setname_np(g_osd.rectThread.native_handle(), "DrawRect");
            IPC_LOG_DBG(VIDEO, "Create osd rect task success\n");
        } catch (const std::system_error &) {
            // Failing to start the box task is only logged; the texts work without it and the
            // start still succeeds.
            g_osd.rectRun = false;
            g_osd.rectAlive = false;
            IPC_LOG_ERR(VIDEO, "Create osd rect task failed\n");
        }
    }
    IPC_LOG_PRI(VIDEO, "OSD start chn(%d) success\n", s32Chn);
    return 0;
}

// Ends the clock thread and releases everything its items hold. The parameters are cleared too, so
// after a restart the items are not taken for unchanged. The box task serves all sensors and is
// stopped as well; the next IPC_OSD_Start that launches a clock thread brings it back.
extern "C" int IPC_OSD_Stop(int s32Chn) {
    if (s32Chn < 0 || s32Chn >= kChnNum)
        return -1;
    OsdChn &ch = g_osd.chn[s32Chn];
    if (!ch.u8Enabled)
        return 0;
    ch.running = false;
    // Joined without holding the mutex: the clock thread takes that mutex to refresh, so waiting
    // for it with the lock held could deadlock.
    if (ch.thread.joinable())
        ch.thread.join();
    {
        std::lock_guard<std::mutex> g(ch.mutex);
        for (auto &it : ch.astItem) {
            Destroy(it);
            FreeLayout(it);
            FreeLuma(it);
            it.stParam = IPC_OSD_PARAM_S{};
        }
    }
    if (g_osd.boxesSetUp)
        StopRectTask();
    IPC_LOG_PRI(VIDEO, "OSD stop chn(%d) success\n", s32Chn);
    return 0;
}

// Sets up the items, the logo and the box slots from the board's capabilities, then starts the
// threads. Everything the threads read must be in place before the IPC_OSD_Start calls. A second
// call without IPC_OSD_UnInit changes nothing and returns 0.
extern "C" int IPC_OSD_Init(const IPC_CFG_CAPABILITY_S *pstCap, const IPC_CFG_VIDEO_S *pstVideoCfg) {
    if (!pstCap || !pstVideoCfg) {
        IPC_LOG_ERR(VIDEO, "pstVideoCfg null\n");
        return -1;
    }
    if (g_osd.initialised) {
        IPC_LOG_WRN(VIDEO, "Osd is initialized !\n");
        return 0;
    }
    g_osd.logo.clear();
    g_osd.logoCreated = false;
    g_osd.boxesSetUp = false;
    g_osd.box = BoxState{};
    FreeCopies();
    CreateLogo();
    // Handles are given out in sequence and must be unique. With two sensors, 1 to 7 and 8 to 14
    // are texts, 15 is the box region and labels start at 16; with one sensor the boxes get 8 and
    // the labels start at 9.
    int handle = 1;
    for (int c = 0; c < kChnNum; c++) {
        OsdChn &ch = g_osd.chn[c];
        ch.u8Enabled = 0;
        ch.u8AlarmType = ch.u8AlarmTicks = ch.u8FlowShown = 0;
        ch.u32PersonIn = ch.u32PersonOut = 0;
        for (auto &it : ch.astItem)
            it = IPC_OSD_ITEM_S{};
        // Each sensor has one bit in the mask, so a value of 3 enables both. Sensor 1 is left out
        // when u8TOFSns is set.
        bool use = (pstCap->u8SnsEnable >> c) & 1;
        if (c == 1 && pstCap->u8TOFSns)
            use = false;
        if (!use)
            continue;
        ch.stCfg = pstVideoCfg->astOsd[c];
        ch.u8Chn = static_cast<uint8_t>(c);
        ch.u8Enabled = 1;
        for (auto &it : ch.astItem)
            ItemInit(it, 0, c, kPpuMainChn, 2 * c, handle++);
    }
    if (!(pstCap->u8SnsEnable == 1 && pstCap->u8TOFSns)) {
        g_osd.box.s32Grp = int(pstCap->u32AlarmViDev);
        g_osd.box.s32Chn = kPpuMainChn;
        g_osd.box.s32Handle = handle++;
        for (auto &l : g_osd.astLabel) {
            ItemInit(l, VXI_RGN_OVERLAYEX, g_osd.box.s32Grp, kPpuMainChn, 0, handle++);
            l.stParam.u32Color = kLabelColor;
        }
        for (auto &s : g_osd.slot) {
            std::lock_guard<std::mutex> g(s.mutex);
            free(s.pstStored);
            s.pstStored = nullptr;
            s.enabled = true;
        }
        g_osd.boxesSetUp = true;
    }
    int r0 = IPC_OSD_Start(0), r1 = IPC_OSD_Start(1);
    if (r0 != 0 || r1 != 0) {
        IPC_LOG_ERR(VIDEO, "osd (%d) start failed\n", r0 != 0 ? 0 : 1);
        IPC_OSD_Stop(0);
        IPC_OSD_Stop(1);
        DestroyLogo();
        return -1;
    }
    g_osd.initialised = true;
    IPC_LOG_PRI(VIDEO, "OSD init success\n");
    return 0;
}

// The order matters: stopping the sensors joins all threads, and only then can the logo, the
// copies and the slot records be freed. Disabling the slots makes later IPC_OSD_SetBoxInfo calls
// return without storing anything.
extern "C" void IPC_OSD_UnInit(void) {
    if (!g_osd.initialised) {
        IPC_LOG_WRN(VIDEO, "OSD is not init !\n");
        return;
    }
    for (int c = 0; c < kChnNum; c++)
        if (g_osd.chn[c].u8Enabled)
            IPC_OSD_Stop(c);
    DestroyLogo();
    FreeCopies();
    for (auto &s : g_osd.slot) {
        std::lock_guard<std::mutex> g(s.mutex);
        free(s.pstStored);
        s.pstStored = nullptr;
        s.enabled = false;
    }
    for (auto &ch : g_osd.chn)
        ch.u8Enabled = 0;
    g_osd.boxesSetUp = false;
    g_osd.initialised = false;
    IPC_LOG_PRI(VIDEO, "OSD uninit success\n");
}

// Applies a new configuration at once instead of waiting for the next refresh. The mutex keeps the
// clock thread from drawing a mixture of both. The result is that of the new record, so it is
// nonzero even when the old one was restored.
extern "C" int IPC_OSD_SetCfg(int s32Chn, const IPC_CFG_OSD_S *pstOsd) {
    if (!ValidChn(s32Chn))
        return -1;
    OsdChn &ch = g_osd.chn[s32Chn];
    if (!ch.u8Enabled) {
        IPC_LOG_ERR(VIDEO, "osd chn (%d) not enable\n", s32Chn);
        return -1;
    }
    if (!pstOsd)
        return -1;
    std::lock_guard<std::mutex> g(ch.mutex);
    IPC_CFG_OSD_S old = ch.stCfg;
    ch.stCfg = *pstOsd;
    int rc = IPC_OSD_UpdateChn(s32Chn);
    if (rc != 0) {
        // Whatever the new record took down is drawn again from the old one.
        ch.stCfg = old;
        if (IPC_OSD_UpdateChn(s32Chn) != 0)
            OSD_LOG(ERROR, "IPC_OSD", "osd chn (%d) restore failed\n", s32Chn);
    }
    return rc;
}

namespace {

// Common check for the setters that only write atomics. Null means the channel number is out of
// range or the sensor is not enabled.
OsdChn *SetterChn(int c) {
    if (!ValidChn(c))
        return nullptr;
    if (!g_osd.chn[c].u8Enabled) {
        OSD_LOG(ERROR, "IPC_OSD", "osd chn (%d) not enable\n", c);
        return nullptr;
    }
    return &g_osd.chn[c];
}

}  // namespace

extern "C" int IPC_OSD_SetPassengerFlow(int s32Chn, int s32Show, unsigned u32In, unsigned u32Out) {
    OsdChn *ch = SetterChn(s32Chn);
    if (!ch)
        return -1;
    // The counts are stored before the flag, so a refresh that sees the flag newly set also sees
    // these counts.
    ch->u32PersonIn = u32In;
    ch->u32PersonOut = u32Out;
    ch->u8FlowShown = static_cast<uint8_t>(s32Show);
    return 0;
}

// Shows alarm text 1, 2 or 3 for the given number of refreshes, and zero ticks removes it at the
// next one. The count is held in eight bits, so the usable range is 0 to 255.
extern "C" int IPC_OSD_SetAlarm(int s32Chn, int s32Type, int s32Ticks) {
    OsdChn *ch = SetterChn(s32Chn);
    if (!ch)
        return -1;
    ch->u8AlarmType = static_cast<uint8_t>(s32Type);
    ch->u8AlarmTicks = static_cast<uint8_t>(s32Ticks);
    return 0;
}

// Replaces the slot's whole record; the box task picks it up in its next pass. Records that arrive
// faster than the passes overwrite each other, and only the latest is drawn. An unknown slot
// number is ignored and returns 0.
extern "C" int IPC_OSD_SetBoxInfo(int s32Slot, const IPC_OSD_BOX_INFO_S *pstBox) {
    if (!pstBox)
        return -1;
    int i = SlotIndex(s32Slot);
    if (i < 0)
        return 0;
    BoxSlot &s = g_osd.slot[i];
    std::lock_guard<std::mutex> g(s.mutex);
    if (!s.enabled)
        return 0;
    if (!s.pstStored)
        s.pstStored = static_cast<IPC_OSD_BOX_INFO_S *>(calloc(1, sizeof(IPC_OSD_BOX_INFO_S)));
    if (s.pstStored)
        *s.pstStored = *pstBox;
    return 0;
}

// The pointer leads to the live item, not to a copy. The clock thread goes on changing it, and its
// bitmap is freed whenever the region is rebuilt or switched off.
extern "C" const IPC_OSD_ITEM_S *IPC_OSD_GetItem(int s32Chn, int s32Idx) {
    if (s32Chn < 0 || s32Chn >= kChnNum || s32Idx < 0 || s32Idx >= kItemNum)
        return nullptr;
    return &g_osd.chn[s32Chn].astItem[s32Idx];
}
