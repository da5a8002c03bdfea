/*
 * vxi-record: drives the media library as the camera does (pools, system,
 * ISP channel, post-processing channel, binds, encoder) and writes what the
 * encoder gives to a file: an Annex-B elementary stream for H.264 and H.265,
 * concatenated JPEG pictures for MJPEG, one JPEG for a snapshot.
 *
 *   vxi-record [--codec h264|h265|mjpeg|snap] [--size WxH] [--fps N] [--gop N]
 *              [--kbps N] [--seconds S] [--region X,Y,W,H,RRGGBB]
 *              [--cover X,Y,W,H,RRGGBB] --out FILE
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vxi.h"

namespace {

struct Options {
    std::string codec = "h264", out;
    uint32_t w = 1920, h = 1080, fps = 25, gop = 25, kbps = 4096;
    double seconds = 10;
    bool region = false, cover = false;
    int rx = 0, ry = 0, rw = 0, rh = 0;
    uint32_t rcolor = 0;
    int cx = 0, cy = 0, cw = 0, ch = 0;
    uint32_t ccolor = 0;
};

bool ParseRect(const char *s, int *x, int *y, int *w, int *h, uint32_t *c) {
    return sscanf(s, "%d,%d,%d,%d,%x", x, y, w, h, c) == 5 && *w > 0 && *h > 0;
}

bool Parse(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v)
            return false;
        i++;
        if (a == "--codec")
            o.codec = v;
        else if (a == "--size") {
            if (sscanf(v, "%ux%u", &o.w, &o.h) != 2)
                return false;
        } else if (a == "--fps")
            o.fps = static_cast<uint32_t>(atoi(v));
        else if (a == "--gop")
            o.gop = static_cast<uint32_t>(atoi(v));
        else if (a == "--kbps")
            o.kbps = static_cast<uint32_t>(atoi(v));
        else if (a == "--seconds")
            o.seconds = atof(v);
        else if (a == "--out")
            o.out = v;
        else if (a == "--region") {
            if (!(o.region = ParseRect(v, &o.rx, &o.ry, &o.rw, &o.rh, &o.rcolor)))
                return false;
        } else if (a == "--cover") {
            if (!(o.cover = ParseRect(v, &o.cx, &o.cy, &o.cw, &o.ch, &o.ccolor)))
                return false;
        } else
            return false;
    }
    return !o.out.empty() && o.fps > 0 && o.gop > 0 && o.w >= 16 && o.h >= 16;
}

#define CHECK(call)                                                                                \
    do {                                                                                           \
        int32_t r_ = (call);                                                                       \
        if (r_ != 0) {                                                                             \
            fprintf(stderr, "vxi-record: %s failed with %#x\n", #call, static_cast<unsigned>(r_)); \
            return 1;                                                                              \
        }                                                                                          \
    } while (0)

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!Parse(argc, argv, o)) {
        fprintf(
            stderr,
            "usage: vxi-record [--codec h264|h265|mjpeg|snap] [--size WxH] [--fps N] [--gop N] [--kbps N]\n"
            "                  [--seconds S] [--region X,Y,W,H,RRGGBB] [--cover X,Y,W,H,RRGGBB] --out "
            "FILE\n");
        return 2;
    }
    FILE *out = fopen(o.out.c_str(), "wb");
    if (!out) {
        perror(o.out.c_str());
        return 1;
    }

    VXI_VBP_CONFIG_S vb{};
    vb.u32MaxPoolCnt = 1;
    vb.astCommPool[0] = {uint64_t(o.w) * o.h * 3 / 2, 6, 1, {0, 0, 0, 0}};
    VXI_VBP_Exit();
    CHECK(VXI_VBP_SetConfig(&vb));
    CHECK(VXI_VBP_Init());
    CHECK(VXI_SYS_Init());
    CHECK(VXI_SYS_SetISPPPUMode(0));

    VXI_ISP_CHN_ATTR_S isp{o.w, o.h, VXI_PIXEL_FORMAT_YUV_SP420, {0, 0, 0}, o.w, o.h};
    VXI_ISP_FPS_S ispFps{o.fps, o.fps};
    CHECK(VXI_ISP_SetChnAttr(2, &isp));
    CHECK(VXI_ISP_SetChnFps(2, &ispFps));
    CHECK(VXI_ISP_EnableChn(2));
    VXI_PPU_CHN_ATTR_S ppu{o.w, o.h, VXI_PIXEL_FORMAT_YUV_SP420, o.fps, o.fps};
    CHECK(VXI_PPU_SetChnAttr(0, 2, &ppu));
    VXI_CHN_S ispEnd{VXI_ID_ISP, 0, 2}, ppuEnd{VXI_ID_PPU, 0, 2}, vencEnd{VXI_ID_VENC, 0, 0};
    CHECK(VXI_SYS_Bind(&ispEnd, &ppuEnd));

    bool snap = o.codec == "snap";
    VXI_VENC_CHN_ATTR_S va{};
    va.u32MaxPicWidth = va.u32PicWidth = o.w;
    va.u32MaxPicHeight = va.u32PicHeight = o.h;
    if (o.codec == "h264" || o.codec == "h265") {
        bool h265 = o.codec == "h265";
        va.enType = h265 ? VXI_PT_H265 : VXI_PT_H264;
        va.u32Profile = h265 ? 0 : 1;
        va.enRcMode = h265 ? VXI_VENC_RC_H265CBR : VXI_VENC_RC_H264CBR;
        va.unRc.stBr = {o.gop, 1, o.fps, o.fps, o.kbps * 1000, 0, 51, 0, 51, 10, 0};
        va.s32IPQpDelta = 2;
    } else {
        va.enType = VXI_PT_JPEG;
        va.u32Qfactor = 80;
    }
    CHECK(VXI_VENC_CreateChn(0, &va));
    VXI_VENC_RECV_PIC_PARAM_S recv{-1};
    CHECK(VXI_VENC_StartRecvFrame(0, &recv));

    std::vector<uint32_t> bitmap;
    if (o.region) {
        VXI_RGN_ATTR_S ra{
            VXI_RGN_OVERLAY, VXI_PIXEL_FORMAT_ARGB_8888, 0xFF00FF, uint32_t(o.rw), uint32_t(o.rh), 1, {0, 0}};
        CHECK(VXI_RGN_Create(1, &ra));
        VXI_RGN_CHN_ATTR_S da{};
        da.bShow = 1;
        da.enType = VXI_RGN_OVERLAY;
        da.unAttr.stOverlay = {o.rx, o.ry, 128, 128, 0};
        CHECK(VXI_RGN_AttachToChn(1, &vencEnd, &da));
        bitmap.assign(size_t(o.rw) * o.rh, 0xFF000000u | o.rcolor);
        VXI_BITMAP_S bm{VXI_PIXEL_FORMAT_ARGB_8888, uint32_t(o.rw), uint32_t(o.rh), bitmap.data()};
        CHECK(VXI_RGN_SetBitMap(1, &bm));
    }
    if (o.cover) {
        VXI_RGN_ATTR_S ra{VXI_RGN_COVER, VXI_PIXEL_FORMAT_ARGB_8888, 0xFF00FF, 0, 0, 1, {0, 0}};
        CHECK(VXI_RGN_Create(64, &ra));
        VXI_RGN_CHN_ATTR_S da{};
        da.bShow = 1;
        da.enType = VXI_RGN_COVER;
        da.unAttr.stCover = {o.ccolor, o.cx, o.cy, uint32_t(o.cw), uint32_t(o.ch)};
        CHECK(VXI_RGN_AttachToChn(64, &ppuEnd, &da));
    }

    VXI_VENC_PACK_S packs[6];
    VXI_VENC_STREAM_S st{packs, 6, 0};
    int rc = 0;
    if (snap) {
        VXI_VIDEO_FRAME_S f;
        CHECK(VXI_PPU_GetChnFrame(0, 2, &f, 2000));
        CHECK(VXI_VENC_SendFrame(0, &f, 100));
        CHECK(VXI_VENC_GetStream(0, &st, 2000));
        fwrite(packs[0].pu8Addr, 1, packs[0].u32Len, out);
        CHECK(VXI_VENC_ReleaseStream(0, &st));
        CHECK(VXI_PPU_ReleaseChnFrame(0, 2, &f));
    } else {
        CHECK(VXI_SYS_Bind(&ppuEnd, &vencEnd));
        uint64_t first = 0, frames = 0;
        uint64_t want = static_cast<uint64_t>(o.seconds * o.fps + 0.5);
        // A bound against hangs: a loaded machine encodes well below real time.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.seconds * 6 + 30);
        while (frames < want && std::chrono::steady_clock::now() < deadline) {
            st = {packs, 6, 0};
            if (VXI_VENC_GetStream(0, &st, 200) != 0)
                continue;
            for (uint32_t i = 0; i < st.u32PackCount; i++) {
                fwrite(packs[i].pu8Addr, 1, packs[i].u32Len, out);
                if (packs[i].bFrameEnd) {
                    if (!first)
                        first = packs[i].u64PTS;
                    frames++;
                }
            }
            VXI_VENC_ReleaseStream(0, &st);
        }
        if (frames < want) {
            fprintf(stderr, "vxi-record: %llu of %llu frames\n", static_cast<unsigned long long>(frames),
                    static_cast<unsigned long long>(want));
            rc = 1;
        }
        CHECK(VXI_SYS_UnBind(&ppuEnd, &vencEnd));
    }
    if (o.region) {
        CHECK(VXI_RGN_DetachFromChn(1, &vencEnd));
        CHECK(VXI_RGN_Destroy(1));
    }
    if (o.cover) {
        CHECK(VXI_RGN_DetachFromChn(64, &ppuEnd));
        CHECK(VXI_RGN_Destroy(64));
    }
    CHECK(VXI_VENC_StopRecvFrame(0));
    CHECK(VXI_VENC_DestroyChn(0));
    CHECK(VXI_SYS_UnBind(&ispEnd, &ppuEnd));
    CHECK(VXI_ISP_DisableChn(2));
    CHECK(VXI_SYS_Exit());
    CHECK(VXI_VBP_Exit());
    if (fclose(out) != 0)
        return 1;
    return rc;
}
