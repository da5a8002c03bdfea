// 2D engine jobs: one operation per job, the job cancelled when the
// operation is refused so no handle is left open in the library.
#include "ipc_video_ge2d.h"

#include <algorithm>
#include <cstring>

#include "ipc_dbg_log.h"
#include "vxi.h"

namespace {

// Describes a frame to the 2D engine. Plane addresses are worked out from the first plane, its
// stride and the height, not read from the frame's own plane fields, so the planes must lie
// directly after one another.
VXI_GE2D_SURFACE_S Canvas(const IPC_VIDEO_FRAME_S &f) {
    VXI_GE2D_SURFACE_S c;
    memset(&c, 0, sizeof(c));
    c.enColorFmt = f.enPixelFormat;
    c.u32Width = f.u32Width;
    c.u32Height = f.u32Height;
    c.u64PhyAddr[0] = f.u64PhyAddr[0];
    c.u32Stride[0] = f.u32Stride[0];
    const uint64_t planeBytes = uint64_t(f.u32Stride[0]) * f.u32Height;
    switch (f.enPixelFormat) {
        case IPC_PIXEL_FORMAT_RGB_PLANAR_888:
            // The third plane starts two planes in; the fall-through then adds the second. With
            // stride 1920 and height 1080 the offsets are 4147200 and 2073600.
            c.u64PhyAddr[2] = c.u64PhyAddr[0] + 2 * planeBytes;
            c.u32Stride[2] = c.u32Stride[0];
            [[fallthrough]];
        case IPC_PIXEL_FORMAT_YUV_SP420:
        case IPC_PIXEL_FORMAT_YVU_SP420:
            c.u64PhyAddr[1] = c.u64PhyAddr[0] + planeBytes;
            c.u32Stride[1] = c.u32Stride[0];
            break;
        default:
            break;
    }
    return c;
}

VXI_RECT_S Whole(const IPC_VIDEO_FRAME_S &f) {
    return VXI_RECT_S{0, 0, f.u32Width, f.u32Height};
}

VXI_RECT_S Rect(const IPC_VIDEO_RECT_S &r) {
    return VXI_RECT_S{r.s32X, r.s32Y, r.u32Width, r.u32Height};
}

enum class Op { Resize, Csc, Copy };

// Begins a job, adds the one operation and runs it.
int RunJob(Op op, const IPC_VIDEO_FRAME_S &src, const VXI_RECT_S &sr, const IPC_VIDEO_FRAME_S &dst,
           const VXI_RECT_S &dr) {
    // Tested before a job is opened, so this return has nothing to cancel.
    if (dst.u64PhyAddr[0] == 0) {
        IPC_LOG_ERR(VIDEO, "u64PhyAddr is 0\n");
        return -1;
    }
    VXI_GE2D_HANDLE job = 0;
    int32_t ret = VXI_GE2D_BeginJob(&job);
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "VXI_GE2D_BeginJob failed with %#x!\n", ret);
        return -1;
    }
    const VXI_GE2D_SURFACE_S s = Canvas(src), d = Canvas(dst);
    switch (op) {
        case Op::Resize:
            ret = VXI_GE2D_QuickResize(job, &s, &sr, &d, &dr);
            break;
        case Op::Csc:
            ret = VXI_GE2D_PixelCSC(job, &s, &sr, &d, &dr);
            break;
        case Op::Copy:
            ret = VXI_GE2D_QuickCopy(job, &s, &sr, &d, &dr);
            break;
    }
    // The job is cancelled before logging, and ret still holds the operation's own error because
    // the result of the cancel is not stored.
    if (ret < 0) {
        VXI_GE2D_CancelJob(job);
        switch (op) {
            case Op::Resize:
                IPC_LOG_ERR(VIDEO, "VXI_GE2D_QuickResize failed with %#x!\n", ret);
                break;
            case Op::Csc:
                IPC_LOG_ERR(VIDEO, "VXI_GE2D_PixelCSC failed with %#x!\n", ret);
                break;
            case Op::Copy:
                IPC_LOG_ERR(
                    VIDEO,
                    "VXI_GE2D_QuickCopy srcrect(%d, %d, %d, %d) dstrect(%d, %d, %d, %d) failed with %#x!\n",
                    sr.s32X, sr.s32Y, sr.u32Width, sr.u32Height, dr.s32X, dr.s32Y, dr.u32Width, dr.u32Height,
                    ret);
                break;
        }
        return -1;
    }
    ret = VXI_GE2D_EndJob(job);
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "VXI_GE2D_EndJob failed with %#x!\n", ret);
        return -1;
    }
    return 0;
}

}  // namespace

// By default the whole source is stretched over the whole destination. With keepAspect equal to 1
// it is fitted inside instead, placed at the top left, and nothing here fills the area left over.
extern "C" int IPC_GE2D_Resize(const IPC_VIDEO_FRAME_S *src, const IPC_VIDEO_FRAME_S *dst, int keepAspect) {
    if (src == nullptr || dst == nullptr)
        return -1;
    VXI_RECT_S dr = Whole(*dst);
    // A zero destination size would divide by zero below, so it skips the fitting.
    if (keepAspect == 1 && dst->u32Width > 0 && dst->u32Height > 0) {
        // The larger ratio is the one that makes both sides fit. From 1920x1080 to 640x640 the
        // ratios are 3 and 1.6875; dividing by 3 gives 640x360.
        float scale = std::max(float(src->u32Width) / float(dst->u32Width),
                               float(src->u32Height) / float(dst->u32Height));
        uint32_t w = uint32_t(float(src->u32Width) / scale);
        // Raising to the engine's 8-pixel step must not run past a
        // destination whose width is no multiple of 8.
        dr.u32Width = std::min((w + 7) & ~7u, dst->u32Width);
        dr.u32Height = uint32_t(float(src->u32Height) / scale);
    }
    return RunJob(Op::Resize, *src, Whole(*src), *dst, dr);
}

// The conversion follows from the pixel formats of the two frames, which Canvas passes on. Both
// rectangles cover their whole frame, and the sizes are not compared here.
extern "C" int IPC_GE2D_CSC(const IPC_VIDEO_FRAME_S *src, const IPC_VIDEO_FRAME_S *dst) {
    if (src == nullptr || dst == nullptr)
        return -1;
    return RunJob(Op::Csc, *src, Whole(*src), *dst, Whole(*dst));
}

// The rectangles are passed on unclipped, so the caller must keep each within its frame. If the
// engine refuses the copy, RunJob logs both of them.
extern "C" int IPC_GE2D_Copy(const IPC_VIDEO_FRAME_S *src, const IPC_VIDEO_FRAME_S *dst,
                             const IPC_VIDEO_RECT_S *srcRect, const IPC_VIDEO_RECT_S *dstRect) {
    if (src == nullptr || dst == nullptr || srcRect == nullptr || dstRect == nullptr)
        return -1;
    return RunJob(Op::Copy, *src, Rect(*srcRect), *dst, Rect(*dstRect));
}
