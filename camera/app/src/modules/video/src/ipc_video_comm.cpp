// Video helpers: the tables of sizes, rates, sensors and payload types, frame
// sizes, contiguous memory and frame descriptors.
#include "ipc_video_comm.h"

#include <cstdlib>
#include <cstring>

#include "ipc_dbg_log.h"
#include "vxi.h"

// Records handed to the media library, in the sizes its calls take.
static_assert(sizeof(IPC_VIDEO_FRAME_S) == 96, "frame descriptor is 96 bytes");
// These checks stop the build when a structure drifts from the size the library expects. The
// word-based ones multiply by 4, so 24 words means 96 bytes; a field added to one of these types
// has to be matched by a change here.
static_assert(sizeof(VXI_VENC_CHN_ATTR_S) == 24 * 4, "encoder attributes are 24 words");
static_assert(sizeof(VXI_PPU_LDC_ATTR_S) == 272 * 4, "correction record is 272 words");
static_assert(sizeof(VXI_ISP_EXPOSURE_ATTR_S) == 140, "exposure record is 140 bytes");
static_assert(sizeof(VXI_ISP_WB_ATTR_S) == 72, "white-balance record is 72 bytes");
static_assert(sizeof(VXI_ISP_CSC_ATTR_S) == 7 * 4, "colour record is seven words");
static_assert(sizeof(VXI_VI_DEV_ATTR_S) == 13 * 4, "device attributes are 13 words");
static_assert(sizeof(VXI_MIPI_ATTR_S) == 9 * 4, "receiver attributes are nine words");
static_assert(sizeof(VXI_VBP_POOL_S) == 8 * 4, "pool entry is eight words");
static_assert(sizeof(VXI_RGN_RECT_S) == 10 * 4, "rectangle is ten words");

namespace {

// One sensor's name and full picture size. The row's position is its sensor type, so rows may not
// be reordered or inserted without changing the enumeration in step.
struct SnsRow {
    const char *name;
    unsigned int w, h;
};

// By IPC_SENSOR_TYPE_E 0 to 4.
const SnsRow kSensors[] = {
    {"IMX307", 1920, 1080}, {"IMX335", 2592, 1944},   {"GC4653", 2560, 1440},
    {"IMX415", 3840, 2160}, {"SC301IOT", 2048, 1536},
};

// By IPC_VIDEO_RES_E.
const IPC_VIDEO_SIZE_S kResolutions[IPC_VIDEO_RES_BUTT] = {
    {352, 288},   {640, 360},   {720, 480},   {704, 576},   {1280, 720},
    {1920, 1080}, {2048, 1536}, {2560, 1440}, {2592, 1944}, {3840, 2160},
};

// Indexed by the mode number: mode 3 is 25 frames a second.
const unsigned int kFrameRates[] = {10, 15, 20, 25, 30, 50, 60};

}  // namespace

// The match is exact and case-sensitive, and the index of the matching row becomes the enumeration
// value: "GC4653" sits in row 2, so type 2 is returned. A null or unlisted name gives
// IPC_SENSOR_UNKNOWN.
extern "C" IPC_SENSOR_TYPE_E IPC_VIDEO_GetSnsType(const char *name) {
    if (name == nullptr) {
        IPC_LOG_ERR(VIDEO, "get sns type error with name is null\n");
        return IPC_SENSOR_UNKNOWN;
    }
    for (size_t i = 0; i < sizeof(kSensors) / sizeof(kSensors[0]); i++)
        if (strcmp(name, kSensors[i].name) == 0)
            return static_cast<IPC_SENSOR_TYPE_E>(i);
    IPC_LOG_ERR(VIDEO, "get sns type error with not find\n");
    return IPC_SENSOR_UNKNOWN;
}

// An unlisted type is not an error here: it yields 1920x1080 and 0. Only a null output pointer
// returns -1, so the result cannot be used to tell whether the sensor was recognised.
extern "C" int IPC_VIDEO_GetSnsSize(int type, IPC_VIDEO_SIZE_S *size) {
    if (size == nullptr) {
        IPC_LOG_ERR(VIDEO, "get sns size error with pstSize is null\n");
        return -1;
    }
    // Both ends are tested because type is signed and indexes kSensors directly.
    if (type >= IPC_SENSOR_IMX307 && type <= IPC_SENSOR_SC301IOT) {
        size->u32Width = kSensors[type].w;
        size->u32Height = kSensors[type].h;
    } else {
        size->u32Width = 1920;
        size->u32Height = 1080;
    }
    return 0;
}

extern "C" int IPC_VIDEO_GetResolution(unsigned int index, unsigned int *w, unsigned int *h) {
    if (w == nullptr || h == nullptr)
        return -1;
    // Unlike IPC_VIDEO_GetSnsSize, a bad index reports -1, yet it still fills in 1920x1080, so a
    // caller that ignores the result has a usable size.
    if (index >= IPC_VIDEO_RES_BUTT) {
        *w = 1920;
        *h = 1080;
        return -1;
    }
    *w = kResolutions[index].u32Width;
    *h = kResolutions[index].u32Height;
    return 0;
}

// An out-of-range mode falls back to 30. The parameter is unsigned, so a negative number passed in
// turns into a huge one and takes the same fallback.
extern "C" unsigned int IPC_VIDEO_GetFrameRate(unsigned int mode) {
    return mode < sizeof(kFrameRates) / sizeof(kFrameRates[0]) ? kFrameRates[mode] : 30;
}

// Code 1 selects H.265 and 2 selects JPEG; every other value, 0 included, means H.264.
extern "C" unsigned int IPC_VIDEO_GetPayloadType(unsigned int encodec) {
    switch (encodec) {
        case 1:
            return VXI_PT_H265;
        case 2:
            return VXI_PT_JPEG;
        default:
            return VXI_PT_H264;
    }
}

// Gives bytes for a frame without line padding. At 1920x1080, RGB_888 takes 6220800, RAW_16 takes
// 4147200 and the two SP420 formats 3110400. Zero means the format is not supported, and
// IPC_VIDEO_CreateFrame relies on that to refuse it.
extern "C" unsigned int IPC_VIDEO_CalcFrameSize(unsigned int w, unsigned int h, unsigned int fmt) {
    switch (fmt) {
        case IPC_PIXEL_FORMAT_RGB_888:
            return w * h * 3;
        case IPC_PIXEL_FORMAT_RAW_16:
            return w * h * 2;
        case IPC_PIXEL_FORMAT_YUV_SP420:
        case IPC_PIXEL_FORMAT_YVU_SP420:
            // Multiplying before halving keeps the half byte per pixel of the chroma plane from
            // being lost to integer division.
            return w * h * 3 / 2;
        default:
            IPC_LOG_ERR(VIDEO, "Error to support format: %d\n", fmt);
            return 0;
    }
}

// The outputs are valid only when 0 is returned. After a failed flush they still hold the
// addresses of a block that has already been freed.
extern "C" int IPC_VIDEO_PmzAlloc(uint64_t *phys, void **virt, unsigned int size, int cached) {
    if (phys == nullptr || virt == nullptr)
        return -1;
    int32_t ret;
    if (cached) {
        ret = VXI_SYS_PmzAllocCached(phys, virt, "ipc_video", size);
        if (ret != 0) {
            IPC_LOG_ERR(VIDEO, "VXI_SYS_PmzAllocCached failed with %#x\n", ret);
            return -1;
        }
        // A cached block is flushed once before it is handed out, so a flush error surfaces here
        // as an allocation failure.
        ret = VXI_SYS_PmzFlushCache(*phys, *virt, size);
        if (ret != 0) {
            IPC_LOG_ERR(VIDEO, "VXI_SYS_PmzFlushCache failed with %#x\n", ret);
            VXI_SYS_PmzFree(*phys, *virt);  // not handed out: give it back
            return -1;
        }
        return 0;
    }
    ret = VXI_SYS_PmzAlloc(phys, virt, "ipc_video", size);
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "VXI_SYS_PmzAlloc failed with %#x\n", ret);
        return -1;
    }
    return 0;
}

// Memory comes either from a video-buffer pool or, when contiguous is set, from
// IPC_VIDEO_PmzAlloc; cached matters only for the latter. The caller owns the result and must
// return it through IPC_VIDEO_DestroyFrame, which also frees the descriptor.
extern "C" IPC_VIDEO_FRAME_S *IPC_VIDEO_CreateFrame(unsigned int w, unsigned int h, unsigned int fmt,
                                                    int contiguous, int cached) {
    unsigned int size = IPC_VIDEO_CalcFrameSize(w, h, fmt);
    if (size == 0) {
        IPC_LOG_ERR(VIDEO, "Calc frame size error\n");
        return nullptr;
    }
    uint64_t phys = 0;
    void *virt = nullptr;
    int32_t pool = -1;
    VXI_VB_BLK blk = VXI_VB_INVALID_HANDLE;
    // A pool block is never mapped here, so virt stays null and the frame's u64VirAddr is 0; only
    // contiguous frames carry a CPU address. From here on, each failure has to release the block
    // before returning.
    if (!contiguous) {
        blk = VXI_VBP_GetVb(-1, size);
        if (blk == VXI_VB_INVALID_HANDLE) {
            IPC_LOG_ERR(VIDEO, "VXI_VBP_GetVb error size(%d)\n", size);
            return nullptr;
        }
        phys = VXI_VBP_VbHandleToPhysAddr(blk);
        if (phys == 0) {
            VXI_VBP_ReleaseVb(blk);
            IPC_LOG_ERR(VIDEO, "VXI_VBP_VbHandleToPhysAddr error\n");
            return nullptr;
        }
        pool = VXI_VBP_VbHandleToPoolHandle(blk);
        if (pool == -1) {
            VXI_VBP_ReleaseVb(blk);
            IPC_LOG_ERR(VIDEO, "VXI_VBP_VbHandleToPoolHandle error\n");
            return nullptr;
        }
    } else if (IPC_VIDEO_PmzAlloc(&phys, &virt, size, cached) != 0) {
        IPC_LOG_ERR(VIDEO, "calloc pmz error\n");
        return nullptr;
    }
    // Zeroed memory leaves unused planes with address and stride 0.
    auto *f = static_cast<IPC_VIDEO_FRAME_S *>(calloc(1, sizeof(IPC_VIDEO_FRAME_S)));
    if (f == nullptr) {
        // Undo whichever of the two allocations was made, since no descriptor exists to remember
        // it.
        if (contiguous)
            VXI_SYS_PmzFree(phys, virt);
        else
            VXI_VBP_ReleaseVb(blk);
        IPC_LOG_ERR(VIDEO, "calloc frame info error\n");
        return nullptr;
    }
    f->u32Width = w;
    f->u32Height = h;
    f->u32Field = 0;
    f->enPixelFormat = fmt;
    // Line strides are in bytes, as the media library reads them: a packed
    // line holds every byte of its pixels.
    f->u32Stride[0] = fmt == IPC_PIXEL_FORMAT_RGB_888 ? w * 3 : fmt == IPC_PIXEL_FORMAT_RAW_16 ? w * 2 : w;
    f->u64PhyAddr[0] = phys;
    f->u64VirAddr = reinterpret_cast<uintptr_t>(virt);
    // This doubles as the record of where the memory came from: -1 marks contiguous memory,
    // anything else a pool block.
    f->s32PoolId = pool;
    if (fmt == IPC_PIXEL_FORMAT_YUV_SP420 || fmt == IPC_PIXEL_FORMAT_RGB_PLANAR_888 ||
        fmt == IPC_PIXEL_FORMAT_YVU_SP420) {
        f->u32Stride[1] = w;
        // The second plane starts right after w * h bytes, at offset 2073600 for 1920x1080.
        // Widening w first does the product in 64 bits.
        f->u64PhyAddr[1] = f->u64PhyAddr[0] + static_cast<uint64_t>(w) * h;
    }
    if (fmt == IPC_PIXEL_FORMAT_RGB_PLANAR_888) {
        f->u32Stride[2] = w;
        f->u64PhyAddr[2] = f->u64PhyAddr[1] + static_cast<uint64_t>(w) * h;
    }
    return f;
}

// Accepts only descriptors made by IPC_VIDEO_CreateFrame. s32PoolId and u64PhyAddr[0] must be
// unchanged since then, because they choose the release path and identify the memory.
extern "C" void IPC_VIDEO_DestroyFrame(IPC_VIDEO_FRAME_S *f) {
    if (f == nullptr)
        return;
    if (f->s32PoolId == -1) {
        if (f->u64PhyAddr[0] != 0)
            VXI_SYS_PmzFree(f->u64PhyAddr[0],
                            reinterpret_cast<void *>(static_cast<uintptr_t>(f->u64VirAddr)));
    } else {
        // The block handle is not kept in the frame, so it is looked up again from the physical
        // address. If that fails, the error is logged and the descriptor is still freed.
        VXI_VB_BLK blk = VXI_VBP_VbPhysAddrToHandle(f->u64PhyAddr[0]);
        if (blk == VXI_VB_INVALID_HANDLE)
            IPC_LOG_ERR(VIDEO, "VXI_VBP_VbPhysAddrToHandle error\n");
        else
            VXI_VBP_ReleaseVb(blk);
    }
    free(f);
}
