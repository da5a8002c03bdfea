/*
 * Regions: overlays, covers and rectangle sets kept per handle with their
 * attachments, and drawn into NV12 pictures on the frame paths (post-processing
 * channels when a picture is made, encoder channels before encoding).
 */
#include <algorithm>
#include <map>

#include <shared_mutex>

#include "vxi_core.h"

namespace vxi {
namespace {

// One region on one channel. VXI_RGN_RecUpdate fills rects, so a rectangle region draws nothing on
// a channel until that call has been made for it.
struct Attachment {
    VXI_CHN_S chn;
    VXI_RGN_CHN_ATTR_S disp;
    std::vector<VXI_RGN_RECT_S> rects;
    VXI_SIZE_S size{};
};

// The bitmap belongs to the region and is shared by its attachments, while position, visibility
// and rectangles are kept per attachment. bitmap holds bw * bh words; these three must change
// together under the exclusive lock, because DrawOne indexes by bw and bh without checking the
// vector's size.
struct Region {
    VXI_RGN_ATTR_S attr{};
    uint32_t bw = 0, bh = 0;
    std::vector<uint32_t> bitmap;
    std::vector<Attachment> att;
};

// The region table has a lock of its own: pictures of every channel are
// drawn in parallel (shared), and no encoder or the producer waits for the
// control calls of other families.
std::shared_mutex &Mu() {
    // Allocated once and never deleted, so a thread still drawing while static objects are
    // destroyed at exit finds a valid lock.
    static auto *m = new std::shared_mutex;
    return *m;
}

// Callers hold Mu(). Indexing with [] inserts a missing handle, so the control calls run HandleErr
// first and use R()[h] only once the handle is known to exist.
std::map<int32_t, Region> &R() {
    static auto *m = new std::map<int32_t, Region>;
    return *m;
}

bool Same(const VXI_CHN_S &a, const VXI_CHN_S &b) {
    return a.enModId == b.enModId && a.s32DevId == b.s32DevId && a.s32ChnId == b.s32ChnId;
}

// The pointer refers into r.att and is invalidated when an attachment is added or erased, so use
// it only while Mu() is held.
Attachment *Find(Region &r, const VXI_CHN_S &c) {
    for (auto &a : r.att)
        if (Same(a.chn, c))
            return &a;
    return nullptr;
}

struct Yuv {
    int y, u, v;
};
// Integer conversion to limited-range YUV; the top byte of the word is ignored. White gives 235,
// 128, 128, black gives 16, 128, 128, and pure red gives 82, 90, 240. Adding 128 before the shift
// rounds to nearest.
Yuv ToYuv(uint32_t rgb) {
    int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return {((66 * r + 129 * g + 25 * b + 128) >> 8) + 16, ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128,
            ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128};
}

// Blends one pixel, with alpha from 0 (unchanged) to 128 (replaced). For example, luma 200 at
// alpha 64 over 100 gives (200 * 64 + 100 * 64) / 128 = 150. Points outside the picture are
// dropped, so callers may pass positions that hang over an edge.
void Put(Picture &p, int x, int y, Yuv c, int alpha) {
    if (x < 0 || y < 0 || x >= int(p.width) || y >= int(p.height))
        return;
    uint8_t &Y = p.data[size_t(y) * p.stride + x];
    Y = static_cast<uint8_t>((c.y * alpha + Y * (128 - alpha)) / 128);
    // A chroma pair covers a 2x2 block and is blended once, at the block's even corner; otherwise
    // a translucent colour would be applied up to four times. As a result, a line one pixel thick
    // on an odd row or column changes luma alone.
    if ((x | y) & 1)
        return;
    // The chroma plane follows height rows of luma and has the same stride. Pixel (6, 4) uses
    // bytes 6 and 7 of chroma row 2.
    uint8_t *uv = p.data + size_t(p.stride) * p.height + size_t(y / 2) * p.stride + x;
    uv[0] = static_cast<uint8_t>((c.u * alpha + uv[0] * (128 - alpha)) / 128);
    uv[1] = static_cast<uint8_t>((c.v * alpha + uv[1] * (128 - alpha)) / 128);
}

void Fill(Picture &p, int x0, int y0, int w, int h, Yuv c) {
    // Clipping here keeps the loops within the picture: x0 = -4 with w = 10 fills columns 0 to 5.
    // A rectangle wholly outside leaves an empty range.
    int x1 = std::min<int>(x0 + w, p.width), y1 = std::min<int>(y0 + h, p.height);
    for (int y = std::max(y0, 0); y < y1; y++)
        for (int x = std::max(x0, 0); x < x1; x++)
            Put(p, x, y, c, 128);
}

void DrawOne(const Region &r, const Attachment &a, Picture &p) {
    if (!a.disp.bShow)
        return;
    switch (r.attr.enType) {
        case VXI_RGN_OVERLAY:
        case VXI_RGN_OVERLAYEX: {
            const auto &o = a.disp.unAttr.stOverlay;
            // Put needs alpha to be at most 128, since a larger value would make the background's
            // weight negative.
            int alpha = static_cast<int>(std::min<uint32_t>(o.u32FgAlpha, 128));
            // Until VXI_RGN_SetBitMap succeeds bw and bh are 0, so a new overlay draws nothing.
            for (uint32_t y = 0; y < r.bh; y++)
                for (uint32_t x = 0; x < r.bw; x++) {
                    uint32_t px = r.bitmap[size_t(y) * r.bw + x];
                    // The pixel's own alpha acts as a switch: 0 skips the pixel, while any other
                    // value, be it 1 or 255, is drawn with the attachment's u32FgAlpha.
                    if ((px >> 24) == 0)
                        continue;  // transparent
                    Put(p, o.s32X + int(x), o.s32Y + int(y), ToYuv(px), alpha);
                }
            break;
        }
        case VXI_RGN_COVER: {
            const auto &c = a.disp.unAttr.stCover;
            Fill(p, c.s32X, c.s32Y, int(c.u32Width), int(c.u32Height), ToYuv(c.u32Color));
            break;
        }
        case VXI_RGN_RECT:
            for (const auto &rc : a.rects) {
                if (!rc.bShow)
                    continue;
                // The three colour words are red, green and blue, 0 to 255 each.
                Yuv col =
                    ToYuv((std::min<uint32_t>(rc.u32Color, 255) << 16) |
                          (std::min<uint32_t>(rc.u32AttrA, 255) << 8) | std::min<uint32_t>(rc.u32AttrB, 255));
                // A line width of 0 is drawn as 1.
                int lw = int(std::max<uint32_t>(rc.u32LineWidth, 1));
                // Right and bottom are inclusive, so left 10 and right 19 give a width of 10.
                // Reversed edges give zero or less and the rectangle is skipped.
                int w = rc.s32Right - rc.s32Left + 1, h = rc.s32Bottom - rc.s32Top + 1;
                if (w <= 0 || h <= 0)
                    continue;
                Fill(p, rc.s32Left, rc.s32Top, w, lw, col);
                // Thick lines grow inwards from the edge: bottom 19 with width 2 starts at row 18
                // and covers rows 18 and 19.
                Fill(p, rc.s32Left, rc.s32Bottom - lw + 1, w, lw, col);
                Fill(p, rc.s32Left, rc.s32Top, lw, h, col);
                Fill(p, rc.s32Right - lw + 1, rc.s32Top, lw, h, col);
            }
            break;
        default:
            break;
    }
}

// Returns 0 if the handle can be used, otherwise the error to hand back, checking range, then
// system state, then existence. It reads the table, so the caller must already hold Mu().
int32_t HandleErr(int32_t h) {
    if (h < 0 || h >= VXI_RGN_MAX_HANDLE)
        return Err(VXI_ID_RGN, VXI_EN_ILLEGAL_PARAM);
    if (!SysReady())
        return Err(VXI_ID_RGN, VXI_EN_NOTREADY);
    return R().count(h) ? 0 : Err(VXI_ID_RGN, VXI_EN_UNEXIST);
}

// Plain overlays go to encoder channels, whose device id is not checked; the other types go to PPU
// channels, where both group and channel must be in range.
bool TargetFits(uint32_t type, const VXI_CHN_S &c) {
    if (type == VXI_RGN_OVERLAY)
        return c.enModId == VXI_ID_VENC && c.s32ChnId >= 0 && c.s32ChnId < VXI_VENC_MAX_CHN;
    return c.enModId == VXI_ID_PPU && c.s32DevId >= 0 && c.s32DevId < VXI_PPU_MAX_GRP && c.s32ChnId >= 0 &&
           c.s32ChnId < VXI_PPU_MAX_CHN;
}

}  // namespace

// The shared lock is held for the whole drawing, so a control call cannot replace a bitmap or
// rectangle set halfway through a picture. Within a pass, regions are drawn in ascending handle
// order, so where they overlap the higher handle ends up on top.
void DrawRegions(const VXI_CHN_S &target, Picture &p) {
    std::shared_lock<std::shared_mutex> g(Mu());
    // Covers first so that overlays stay readable on top of them.
    for (int pass = 0; pass < 2; pass++)
        for (auto &kv : R())
            if ((kv.second.attr.enType == VXI_RGN_COVER) == (pass == 0))
                for (auto &a : kv.second.att)
                    if (Same(a.chn, target))
                        DrawOne(kv.second, a, p);
}

// True as soon as one attachment to the target is shown, even if its overlay has no bitmap yet or
// its rectangle set is empty. The lock is released on return, so the answer may be outdated by the
// time DrawRegions runs.
bool HasRegions(const VXI_CHN_S &target) {
    std::shared_lock<std::shared_mutex> g(Mu());
    for (auto &kv : R())
        for (auto &a : kv.second.att)
            if (Same(a.chn, target) && a.disp.bShow)
                return true;
    return false;
}

// Drops regions together with their attachments, without the detach that VXI_RGN_Destroy insists
// on.
void ResetRegions() {
    std::lock_guard<std::shared_mutex> g(Mu());
    R().clear();
}

}  // namespace vxi

using namespace vxi;

extern "C" int32_t VXI_RGN_Create(int32_t h, const VXI_RGN_ATTR_S *a) {
    VXI_ENTER("VXI_RGN_Create", "%d %u %u %u %u", h, a ? a->enType : 0, a ? a->enPixelFormat : 0,
              a ? a->u32Width : 0, a ? a->u32Height : 0);
    if (h < 0 || h >= VXI_RGN_MAX_HANDLE)
        VXI_RETURN("VXI_RGN_Create", Err(VXI_ID_RGN, VXI_EN_ILLEGAL_PARAM));
    if (!a)
        VXI_RETURN("VXI_RGN_Create", Err(VXI_ID_RGN, VXI_EN_NULL_PTR));
    std::lock_guard<std::shared_mutex> g(Mu());
    if (!SysReady())
        VXI_RETURN("VXI_RGN_Create", Err(VXI_ID_RGN, VXI_EN_NOTREADY));
    if (R().count(h))
        VXI_RETURN("VXI_RGN_Create", Err(VXI_ID_RGN, VXI_EN_EXIST));
    uint32_t t = a->enType;
    if (t != VXI_RGN_OVERLAY && t != VXI_RGN_OVERLAYEX && t != VXI_RGN_COVER && t != VXI_RGN_RECT)
        VXI_RETURN("VXI_RGN_Create", Err(VXI_ID_RGN, VXI_EN_ILLEGAL_PARAM));
    // Size and pixel format are checked for overlays alone; covers take their size from the
    // display attributes and rectangles from their own coordinates.
    if ((t == VXI_RGN_OVERLAY || t == VXI_RGN_OVERLAYEX) &&
        (a->u32Width == 0 || a->u32Height == 0 || a->u32Width > 4096 || a->u32Height > 4096 ||
         (a->enPixelFormat != VXI_PIXEL_FORMAT_ARGB_8888 &&
          a->enPixelFormat != VXI_PIXEL_FORMAT_ARGB_8888_EX)))
        VXI_RETURN("VXI_RGN_Create", Err(VXI_ID_RGN, VXI_EN_ILLEGAL_PARAM));
    Region r;
    r.attr = *a;
    R()[h] = std::move(r);
    VXI_RETURN("VXI_RGN_Create", 0);
}

extern "C" int32_t VXI_RGN_Destroy(int32_t h) {
    VXI_ENTER("VXI_RGN_Destroy", "%d", h);
    std::lock_guard<std::shared_mutex> g(Mu());
    if (int32_t e = HandleErr(h))
        VXI_RETURN("VXI_RGN_Destroy", e);
    // A region that is still attached is refused, so every channel must be detached before the
    // handle can be destroyed.
    if (!R()[h].att.empty())
        VXI_RETURN("VXI_RGN_Destroy", Err(VXI_ID_RGN, VXI_EN_NOT_PERM));
    R().erase(h);
    VXI_RETURN("VXI_RGN_Destroy", 0);
}

extern "C" int32_t VXI_RGN_AttachToChn(int32_t h, const VXI_CHN_S *c, const VXI_RGN_CHN_ATTR_S *a) {
    VXI_ENTER("VXI_RGN_AttachToChn", "%d %d %d %d", h, c ? c->enModId : -1, c ? c->s32DevId : -1,
              c ? c->s32ChnId : -1);
    std::lock_guard<std::shared_mutex> g(Mu());
    if (int32_t e = HandleErr(h))
        VXI_RETURN("VXI_RGN_AttachToChn", e);
    if (!c || !a)
        VXI_RETURN("VXI_RGN_AttachToChn", Err(VXI_ID_RGN, VXI_EN_NULL_PTR));
    Region &r = R()[h];
    // The attribute type must equal the region's, because DrawOne chooses which part of unAttr to
    // read by the region's type.
    if (!TargetFits(r.attr.enType, *c) || a->enType != r.attr.enType)
        VXI_RETURN("VXI_RGN_AttachToChn", Err(VXI_ID_RGN, VXI_EN_ILLEGAL_PARAM));
    // A region can be attached to a given channel once; changing its display there goes through
    // VXI_RGN_SetDisplayAttr.
    if (Find(r, *c))
        VXI_RETURN("VXI_RGN_AttachToChn", Err(VXI_ID_RGN, VXI_EN_EXIST));
    r.att.push_back({*c, *a, {}, {}});
    VXI_RETURN("VXI_RGN_AttachToChn", 0);
}

extern "C" int32_t VXI_RGN_DetachFromChn(int32_t h, const VXI_CHN_S *c) {
    VXI_ENTER("VXI_RGN_DetachFromChn", "%d %d %d %d", h, c ? c->enModId : -1, c ? c->s32DevId : -1,
              c ? c->s32ChnId : -1);
    std::lock_guard<std::shared_mutex> g(Mu());
    if (int32_t e = HandleErr(h))
        VXI_RETURN("VXI_RGN_DetachFromChn", e);
    if (!c)
        VXI_RETURN("VXI_RGN_DetachFromChn", Err(VXI_ID_RGN, VXI_EN_NULL_PTR));
    Region &r = R()[h];
    auto it = std::find_if(r.att.begin(), r.att.end(), [&](const Attachment &a) { return Same(a.chn, *c); });
    if (it == r.att.end())
        VXI_RETURN("VXI_RGN_DetachFromChn", Err(VXI_ID_RGN, VXI_EN_UNEXIST));
    // The attachment's rectangles go with it, so attaching again starts with an empty set.
    r.att.erase(it);
    VXI_RETURN("VXI_RGN_DetachFromChn", 0);
}

extern "C" int32_t VXI_RGN_GetDisplayAttr(int32_t h, const VXI_CHN_S *c, VXI_RGN_CHN_ATTR_S *a) {
    VXI_ENTER("VXI_RGN_GetDisplayAttr", "%d", h);
    std::lock_guard<std::shared_mutex> g(Mu());
    if (int32_t e = HandleErr(h))
        VXI_RETURN("VXI_RGN_GetDisplayAttr", e);
    if (!c || !a)
        VXI_RETURN("VXI_RGN_GetDisplayAttr", Err(VXI_ID_RGN, VXI_EN_NULL_PTR));
    Attachment *at = Find(R()[h], *c);
    if (!at)
        VXI_RETURN("VXI_RGN_GetDisplayAttr", Err(VXI_ID_RGN, VXI_EN_UNEXIST));
    *a = at->disp;
    VXI_RETURN("VXI_RGN_GetDisplayAttr", 0);
}

extern "C" int32_t VXI_RGN_SetDisplayAttr(int32_t h, const VXI_CHN_S *c, const VXI_RGN_CHN_ATTR_S *a) {
    VXI_ENTER("VXI_RGN_SetDisplayAttr", "%d", h);
    std::lock_guard<std::shared_mutex> g(Mu());
    if (int32_t e = HandleErr(h))
        VXI_RETURN("VXI_RGN_SetDisplayAttr", e);
    if (!c || !a)
        VXI_RETURN("VXI_RGN_SetDisplayAttr", Err(VXI_ID_RGN, VXI_EN_NULL_PTR));
    Region &r = R()[h];
    Attachment *at = Find(r, *c);
    if (!at)
        VXI_RETURN("VXI_RGN_SetDisplayAttr", Err(VXI_ID_RGN, VXI_EN_UNEXIST));
    if (a->enType != r.attr.enType)
        VXI_RETURN("VXI_RGN_SetDisplayAttr", Err(VXI_ID_RGN, VXI_EN_ILLEGAL_PARAM));
    // Replaces the display attributes as a whole, visibility included, but leaves the rectangles
    // in place.
    at->disp = *a;
    VXI_RETURN("VXI_RGN_SetDisplayAttr", 0);
}

extern "C" int32_t VXI_RGN_SetBitMap(int32_t h, const VXI_BITMAP_S *b) {
    VXI_ENTER("VXI_RGN_SetBitMap", "%d %u %u", h, b ? b->u32Width : 0, b ? b->u32Height : 0);
    std::lock_guard<std::shared_mutex> g(Mu());
    if (int32_t e = HandleErr(h))
        VXI_RETURN("VXI_RGN_SetBitMap", e);
    if (!b || !b->pData)
        VXI_RETURN("VXI_RGN_SetBitMap", Err(VXI_ID_RGN, VXI_EN_NULL_PTR));
    Region &r = R()[h];
    if (r.attr.enType != VXI_RGN_OVERLAY && r.attr.enType != VXI_RGN_OVERLAYEX)
        VXI_RETURN("VXI_RGN_SetBitMap", Err(VXI_ID_RGN, VXI_EN_NOT_SUPPORT));
    // The bitmap may be smaller than the size given at creation but not larger; it is then drawn
    // from the overlay's top left corner at its own size.
    if (b->enPixelFormat != VXI_PIXEL_FORMAT_ARGB_8888 || b->u32Width == 0 || b->u32Height == 0 ||
        b->u32Width > r.attr.u32Width || b->u32Height > r.attr.u32Height)
        VXI_RETURN("VXI_RGN_SetBitMap", Err(VXI_ID_RGN, VXI_EN_ILLEGAL_PARAM));
    const auto *px = static_cast<const uint32_t *>(b->pData);
    // Copies the pixels, so the caller keeps its buffer. Rows must be packed without padding: 100
    // x 50 reads exactly 5000 words.
    r.bitmap.assign(px, px + size_t(b->u32Width) * b->u32Height);
    r.bw = b->u32Width;
    r.bh = b->u32Height;
    VXI_RETURN("VXI_RGN_SetBitMap", 0);
}

extern "C" int32_t VXI_RGN_RecUpdate(int32_t h, const VXI_CHN_S *c, const VXI_SIZE_S *size,
                                     const VXI_RGN_RECT_S *rects, uint32_t n) {
    VXI_ENTER("VXI_RGN_RecUpdate", "%d %u", h, n);
    std::lock_guard<std::shared_mutex> g(Mu());
    if (int32_t e = HandleErr(h))
        VXI_RETURN("VXI_RGN_RecUpdate", e);
    // A null rects is accepted when n is 0, which clears the set.
    if (!c || !size || (n && !rects))
        VXI_RETURN("VXI_RGN_RecUpdate", Err(VXI_ID_RGN, VXI_EN_NULL_PTR));
    Region &r = R()[h];
    if (r.attr.enType != VXI_RGN_RECT)
        VXI_RETURN("VXI_RGN_RecUpdate", Err(VXI_ID_RGN, VXI_EN_NOT_SUPPORT));
    if (n > 256)
        VXI_RETURN("VXI_RGN_RecUpdate", Err(VXI_ID_RGN, VXI_EN_ILLEGAL_PARAM));
    Attachment *at = Find(r, *c);
    if (!at)
        VXI_RETURN("VXI_RGN_RecUpdate", Err(VXI_ID_RGN, VXI_EN_UNEXIST));
    // The new list replaces the previous one rather than adding to it. Coordinates are stored as
    // given; DrawOne skips the reversed ones and Fill clips the rest.
    at->rects.assign(rects, rects + n);
    at->size = *size;
    VXI_RETURN("VXI_RGN_RecUpdate", 0);
}
