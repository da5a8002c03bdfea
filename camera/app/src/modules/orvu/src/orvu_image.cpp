// Analytics images: a borrowed frame converted to packed RGB on the 2D
// engine into buffers that are kept from frame to frame, and JPEG pictures
// of such images.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "ipc_board.h"
#include "ipc_dbg_log.h"
#include "ipc_video_comm.h"
#include "ipc_video_ge2d.h"
#include "ipc_video_venc.h"
#include "orvu_framebuf.h"
#include "vxi_sys.h"

namespace {

// Safe to call on an image that is not mapped. The addresses stay in stFrame, so callers must
// clear or overwrite the record before it is read again.
void Unmap(ORVU_IMAGE_S &img) {
    if (img.bMapped && img.stFrame.u64VirAddr != 0)
        VXI_SYS_Munmap(reinterpret_cast<void *>(uintptr_t(img.stFrame.u64VirAddr)), img.u32MapLen);
    img.bMapped = 0;
    img.u32MapLen = 0;
}

// Clearing bOwn makes a second call a no-op, so a buffer is released once even though its address
// stays in the record.
void FreeOwn(ORVU_IMAGE_S &img) {
    if (img.bOwn && img.stFrame.u64PhyAddr[0] != 0)
        VXI_SYS_PmzFree(img.stFrame.u64PhyAddr[0],
                        reinterpret_cast<void *>(uintptr_t(img.stFrame.u64VirAddr)));
    img.bOwn = 0;
}

// Packed RGB record over a fresh cached contiguous buffer; the stride is in
// bytes, as the media library reads packed lines.
bool Alloc(ORVU_IMAGE_S &img, uint32_t w, uint32_t h) {
    uint64_t phys = 0;
    void *virt = nullptr;
    // The size is checked in 64 bits because the allocation takes a 32-bit product: 40000 x 40000
    // x 3 is 4800000000, above UINT_MAX, and would wrap to a buffer far too small. Every failure
    // returns before img is touched.
    if (w == 0 || h == 0 || uint64_t(w) * h * 3 > UINT_MAX ||
        IPC_VIDEO_PmzAlloc(&phys, &virt, w * h * 3, 1) != 0)
        return false;
    memset(&img.stFrame, 0, sizeof(img.stFrame));
    img.stFrame.u32Width = w;
    img.stFrame.u32Height = h;
    img.stFrame.enPixelFormat = IPC_PIXEL_FORMAT_RGB_888;
    img.stFrame.u32Stride[0] = w * 3;
    img.stFrame.u64PhyAddr[0] = phys;
    img.stFrame.u64VirAddr = uintptr_t(virt);
    img.stFrame.s32PoolId = -1;
    img.bOwn = 1;
    img.bMapped = 0;
    img.u32MapLen = 0;
    return true;
}

// Forgets a buffer that belongs to the other image, keeping the size the
// detector asked for.
void Detach(ORVU_IMAGE_S &img) {
    // ORVU_ConvertImg reads this size later as its resize target; left at 0 x 0, Alloc would
    // refuse it.
    const uint32_t w = img.stFrame.u32Width, h = img.stFrame.u32Height;
    memset(&img, 0, sizeof(img));
    img.stFrame.u32Width = w;
    img.stFrame.u32Height = h;
}

bool Is420(uint32_t fmt) {
    return fmt == IPC_PIXEL_FORMAT_YUV_SP420 || fmt == IPC_PIXEL_FORMAT_YVU_SP420;
}

// An owned buffer that is not also the other image's.
bool SharesBuffer(const ORVU_IMAGE_S &a, const ORVU_IMAGE_S &b) {
    // Address 0 means no buffer, so two empty images do not count as sharing. Ownership is not
    // looked at here; callers test bOwn themselves.
    return a.stFrame.u64PhyAddr[0] != 0 && a.stFrame.u64PhyAddr[0] == b.stFrame.u64PhyAddr[0];
}

}  // namespace

extern "C" uint8_t *ORVU_ImageData(const ORVU_IMAGE_S *img) {
    return img ? reinterpret_cast<uint8_t *>(uintptr_t(img->stFrame.u64VirAddr)) : nullptr;
}

// Fills work with the full-size RGB picture, then input with the same picture at the size the
// caller has set in input beforehand. Both records must survive between calls, since their buffers
// are reused. Returns 0, or -1 on failure.
extern "C" int ORVU_ConvertImg(const VXI_VIDEO_FRAME_S *src, ORVU_IMAGE_S *work, ORVU_IMAGE_S *input) {
    if (src == nullptr || work == nullptr || input == nullptr)
        return -1;
    // The input image may share the work image's buffer; it must not keep
    // pointing at one the work image gives up below.
    const bool inputShared = !input->bOwn && SharesBuffer(*input, *work);
    if (src->enPixelFormat == IPC_PIXEL_FORMAT_RGB_888) {
        const uint32_t len = src->u32Width * src->u32Height * 3;
        // Mapped before the old buffers are released, so a failed mapping leaves both images as
        // they were.
        void *map = VXI_SYS_MmapCache(src->u64PhyAddr[0], len);
        if (map == nullptr) {
            IPC_LOG_ERR(ORVU, "VXI_SYS_MmapCache failed\n");
            return -1;
        }
        // The previous frame may have left either a mapping or an owned buffer; each call acts
        // only on its own flag.
        Unmap(*work);
        FreeOwn(*work);
        if (inputShared)
            Detach(*input);
        memset(&work->stFrame, 0, sizeof(work->stFrame));
        work->stFrame.u32Width = src->u32Width;
        work->stFrame.u32Height = src->u32Height;
        work->stFrame.enPixelFormat = IPC_PIXEL_FORMAT_RGB_888;
        work->stFrame.u32Stride[0] = src->u32Stride[0];
        work->stFrame.u64PhyAddr[0] = src->u64PhyAddr[0];
        work->stFrame.u64VirAddr = uintptr_t(map);
        work->stFrame.s32PoolId = -1;
        work->bMapped = 1;
        work->u32MapLen = len;
        VXI_SYS_MflushCache(src->u64PhyAddr[0], map, len);
    } else {
        // An owned buffer of the right size is kept. The bMapped test covers an RGB frame followed
        // by a YUV frame of equal size: without it, Alloc would overwrite the record and the old
        // mapping would never be released. The first frame also comes through here, as a cleared
        // record is 0 x 0.
        if (work->stFrame.u32Width != src->u32Width || work->stFrame.u32Height != src->u32Height ||
            work->bMapped) {
            Unmap(*work);
            FreeOwn(*work);
            if (inputShared)
                Detach(*input);
            memset(&work->stFrame, 0, sizeof(work->stFrame));
            IPC_LOG_WRN(ORVU, "size is change\n");
        }
        if (!work->bOwn && !Alloc(*work, src->u32Width, src->u32Height))
            return -1;
        if (IPC_GE2D_CSC(src, &work->stFrame) != 0) {
            IPC_LOG_ERR(ORVU, "image csc failed\n");
            return -1;
        }
    }
    const uint32_t iw = input->stFrame.u32Width, ih = input->stFrame.u32Height;
    if (iw == work->stFrame.u32Width && ih == work->stFrame.u32Height) {
        // The copy below overwrites the only record of this buffer's address, so it has to be
        // freed first.
        if (input->bOwn)
            FreeOwn(*input);
        input->stFrame = work->stFrame;
        // The input is now an alias; work alone owns or maps the memory, which keeps it from being
        // released twice.
        input->bOwn = 0;
        input->bMapped = 0;
        input->u32MapLen = 0;
        return 0;
    }
    // A buffer of its own, of its (possibly new) size.
    if (!input->bOwn || input->u32MapLen != iw * ih * 3) {
        // Does nothing for an alias, so the work image's buffer survives.
        FreeOwn(*input);
        if (!Alloc(*input, iw, ih))
            return -1;
        input->u32MapLen = iw * ih * 3;  // the size of the own buffer, not a mapping
    }
    if (IPC_GE2D_Resize(&work->stFrame, &input->stFrame, 1) != 0) {
        IPC_LOG_ERR(ORVU, "image resize failed\n");
        return -1;
    }
    return 0;
}

extern "C" void ORVU_FreeImages(ORVU_IMAGE_S *work, ORVU_IMAGE_S *input) {
    // An alias is cleared before the memory it points to goes away.
    if (input != nullptr && work != nullptr && !input->bOwn && SharesBuffer(*input, *work))
        memset(input, 0, sizeof(*input));
    if (work != nullptr) {
        Unmap(*work);
        FreeOwn(*work);
        memset(work, 0, sizeof(*work));
    }
    if (input != nullptr) {
        FreeOwn(*input);
        memset(input, 0, sizeof(*input));
    }
}

// Returns 1 on success and 0 on failure, unlike the 0 and -1 of the other calls here. Cropping
// comes first, so only the cut-out is converted.
extern "C" int ORVU_JpegEncoder(const VXI_VIDEO_FRAME_S *img, const IPC_VIDEO_RECT_S *crop, void *user,
                                IPC_VENC_SNAP_FN cb) {
    if (img == nullptr)
        return 0;
    IPC_VIDEO_FRAME_S *cropped = nullptr;
    const VXI_VIDEO_FRAME_S *src = img;
    uint32_t w = img->u32Width, h = img->u32Height;
    if (crop != nullptr) {
        cropped = IPC_VIDEO_CreateFrame(crop->u32Width, crop->u32Height, img->enPixelFormat, 0, 0);
        if (cropped == nullptr)
            return 0;
        // Packed lines are measured in bytes: a crop 100 pixels wide needs a stride of 300.
        if (cropped->enPixelFormat == IPC_PIXEL_FORMAT_RGB_888)
            cropped->u32Stride[0] = crop->u32Width * 3;
        // Same size as the crop, placed at the origin, so the copy does not scale.
        IPC_VIDEO_RECT_S at = {0, 0, crop->u32Width, crop->u32Height};
        if (IPC_GE2D_Copy(img, cropped, crop, &at) != 0) {
            IPC_VIDEO_DestroyFrame(cropped);
            return 0;
        }
        src = cropped;
        w = crop->u32Width;
        h = crop->u32Height;
    }
    IPC_VIDEO_FRAME_S *yuv = nullptr;
    if (!Is420(src->enPixelFormat)) {
        yuv = IPC_VIDEO_CreateFrame(w, h, IPC_PIXEL_FORMAT_YUV_SP420, 0, 0);
        if (yuv == nullptr) {
            IPC_LOG_ERR(ORVU, "create frame error\n");
            if (cropped)
                IPC_VIDEO_DestroyFrame(cropped);
            return 0;
        }
        if (IPC_GE2D_CSC(src, yuv) != 0) {
            IPC_LOG_ERR(ORVU, "ge2d csc error\n");
            IPC_VIDEO_DestroyFrame(yuv);
            if (cropped)
                IPC_VIDEO_DestroyFrame(cropped);
            return 0;
        }
        src = yuv;
    }
    // src may point at yuv or cropped, so both are destroyed only after the snap returns.
    int ret = IPC_VENC_JpegSnap(src, user, cb);
    if (yuv)
        IPC_VIDEO_DestroyFrame(yuv);
    if (cropped)
        IPC_VIDEO_DestroyFrame(cropped);
    return ret == -1 ? 0 : 1;
}

extern "C" int ORVU_SaveJpeg(const void *data, uint32_t len, const char *path) {
    if (data == nullptr || len == 0) {
        IPC_LOG_ERR(ORVU, "Error input param\n");
        return -1;
    }
    if (path == nullptr) {
        IPC_LOG_ERR(ORVU, "Filename is null\n");
        return -1;
    }
    char real[PATH_MAX];
    if (IPC_ROOT_Path(path, real, sizeof(real)) == nullptr) {
        IPC_LOG_ERR(ORVU, "Error open file\n");
        return -1;
    }
    // Truncated: a shorter picture must not keep the tail of the one before.
    int fd = open(real, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        IPC_LOG_ERR(ORVU, "Error open file\n");
        return -1;
    }
    int ret = 0;
    const auto *p = static_cast<const uint8_t *>(data);
    uint32_t left = len;
    while (left > 0) {
        // write may accept only part of the data: if 4096 of 5000 bytes go out, the next round
        // starts at the remaining 904.
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as an error too, since left would never shrink and the loop would not end.
        if (n <= 0) {
            IPC_LOG_ERR(ORVU, "write %s error\n", path);
            ret = -1;
            break;
        }
        p += n;
        left -= uint32_t(n);
    }
    close(fd);
    return ret;
}
