// Vision-engine buffers: images and raw frames in the engine's layouts.
#include "ipc_video_cve.h"

#include <unistd.h>

#include <cstring>

#include "ipc_dbg_log.h"
#include "vxi_sys.h"
#include "vxi_type.h"

namespace {

constexpr char kRawTag[] = "CVE_TOF_RAW";
constexpr char kImageTag[] = "CVE_IMAGE";
// Up to 20 further queries, 100 microseconds apart, put about 2 ms of sleep at the least on a wait
// that stays busy to the end.
constexpr int kBusyRetries = 20;
constexpr useconds_t kBusyWaitUs = 100;

// Turns a stride in pixels into bytes for one row. For a stride of 640, types 0 to 2 give 640,
// type 3 gives 800, type 4 gives 960 and type 5 gives 1280. CreateRaw passes multiples of 16, so
// the divisions are exact there. An unknown type gives 0.
uint32_t RawRowBytes(uint32_t type, uint32_t stride) {
    switch (type) {
        case 0:
        case 1:
        case 2:
            return stride;
        case 3:
            return stride * 5 / 4;
        case 4:
            return stride * 3 / 2;
        case 5:
            return stride * 2;
        default:
            return 0;
    }
}

// Success does not imply memory: an unknown type or a zero dimension returns 0 with both addresses
// left at 0, so callers must check the address before use.
int CreateRaw(IPC_CVE_RAW_S *raw, uint32_t type, uint32_t w, uint32_t h, bool cached) {
    if (raw == nullptr) {
        IPC_LOG_ERR(VIDEO, "pstRaw is null\n");
        return -1;
    }
    // Clearing first means that a failed allocation leaves address 0, which IPC_CVE_FreeRaw
    // accepts without releasing anything.
    memset(raw, 0, sizeof *raw);
    raw->u32Width = w;
    raw->u32Height = h;
    raw->u32Stride = IPC_CVE_Align(w, 16);
    raw->enRawType = type;
    uint32_t bytes = IPC_CVE_RawBytes(type, raw->u32Stride, h);
    if (bytes == 0)
        return 0;  // a type with no raw layout takes no memory
    uint64_t phys = 0;
    void *virt = nullptr;
    int32_t ret = cached ? VXI_SYS_PmzAllocCached(&phys, &virt, kRawTag, bytes)
                         : VXI_SYS_PmzAlloc(&phys, &virt, kRawTag, bytes);
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "Pmz Alloc fail,Error(%#x)\n", static_cast<unsigned>(ret));
        return -1;
    }
    raw->u64PhyAddr = phys;
    raw->u64VirAddr = reinterpret_cast<uintptr_t>(virt);
    return 0;
}

// Fills strides and plane offsets; the plane addresses are offsets until
// the memory exists.
void Layout(IPC_CVE_IMAGE_S *img, uint32_t type, uint32_t w, uint32_t h) {
    memset(img, 0, sizeof *img);
    img->u32Width = w;
    img->u32Height = h;
    img->enType = type;
    // Strides count elements, not bytes: types 12 and 13 take four bytes per element but still
    // store this value. s1 is the stride of a half-width chroma plane. Both must be computed as in
    // IPC_CVE_ImageBytes, or the planes would not fit the allocation.
    uint32_t s = IPC_CVE_Align(w, 16);
    uint32_t s1 = IPC_CVE_Align(w / 2, 16);
    uint64_t sh = uint64_t(s) * h;
    img->u32Stride[0] = s;
    switch (type) {
        case 2:
        case 16:
        case 3:
        case 7:
        case 17:
            // A second plane with the first one's stride follows directly after it; at 640x480 it
            // starts at 307200.
            img->u32Stride[1] = s;
            img->u64PhyAddr[1] = sh;
            break;
        case 4:
            img->u32Stride[1] = img->u32Stride[2] = s1;
            img->u64PhyAddr[1] = sh;
            // Each chroma plane has half the rows. At 640x480, s1 is 320, so the planes start at
            // 307200 and 384000, and the last ends at 460800, the size IPC_CVE_ImageBytes gives.
            img->u64PhyAddr[2] = sh + uint64_t(h) * s1 / 2;
            break;
        case 5:
            img->u32Stride[1] = img->u32Stride[2] = s1;
            img->u64PhyAddr[1] = sh;
            // Here the chroma planes keep the full height: at 640x480 they start at 307200 and
            // 460800 and end at 614400.
            img->u64PhyAddr[2] = sh + uint64_t(h) * s1;
            break;
        case 6:
            img->u32Stride[1] = s;
            // An offset of one byte, not a separate plane: the two channels alternate within the
            // same rows.
            img->u64PhyAddr[1] = 1;
            break;
        case 10:
            img->u32Stride[1] = img->u32Stride[2] = s;
            // Three interleaved channels, starting at bytes 0, 1 and 2.
            img->u64PhyAddr[1] = 1;
            img->u64PhyAddr[2] = 2;
            break;
        case 11:
            img->u32Stride[1] = img->u32Stride[2] = s;
            // Three full planes one after another, at 0, 307200 and 614400 for 640x480.
            img->u64PhyAddr[1] = sh;
            img->u64PhyAddr[2] = sh * 2;
            break;
        default:
            break;
    }
}

int CreateImage(IPC_CVE_IMAGE_S *img, uint32_t type, uint32_t w, uint32_t h, bool cached) {
    if (img == nullptr)
        return -1;
    // The size is checked before img is touched, so a refused type or a zero dimension leaves the
    // caller's structure with its former content. A failed allocation, in contrast, clears it.
    uint32_t bytes = IPC_CVE_ImageBytes(type, w, h);
    if (bytes == 0) {
        IPC_LOG_ERR(VIDEO, "not support image type (%d)\n", static_cast<int>(type));
        return -1;
    }
    Layout(img, type, w, h);
    uint64_t phys = 0;
    void *virt = nullptr;
    int32_t ret = cached ? VXI_SYS_PmzAllocCached(&phys, &virt, kImageTag, bytes)
                         : VXI_SYS_PmzAlloc(&phys, &virt, kImageTag, bytes);
    if (ret != 0) {
        if (cached)
            IPC_LOG_ERR(VIDEO, "VXI_SYS_PmzAllocCached fail with error(%#x)\n", static_cast<unsigned>(ret));
        else
            IPC_LOG_ERR(VIDEO, "Pmz alloc fail with error(%#x)\n", static_cast<unsigned>(ret));
        memset(img, 0, sizeof *img);
        return -1;
    }
    uint64_t base = reinterpret_cast<uintptr_t>(virt);
    for (int p = 2; p >= 0; p--) {
        // A non-zero stride marks a plane in use. The offset cannot serve for that, since it is 0
        // both for plane 0 and for an absent plane; without the test, absent planes would point at
        // the start of the image.
        bool used = p == 0 || img->u32Stride[p] != 0;
        uint64_t off = img->u64PhyAddr[p];
        img->u64PhyAddr[p] = used ? phys + off : 0;
        img->u64VirAddr[p] = used ? base + off : 0;
    }
    return 0;
}

}  // namespace

// Rounds up to a multiple of align, which need not be a power of two: 642 with 16 becomes 656. An
// align of 0 leaves the value as it is. The result is 16 bits wide, so with align 16 the rounded
// value may not exceed 65520.
extern "C" uint16_t IPC_CVE_Align(uint32_t value, uint32_t align) {
    if (align == 0)
        return static_cast<uint16_t>(value);
    return static_cast<uint16_t>((value + align - 1) / align * align);
}

// The stride is in pixels, as IPC_CVE_Align returns it. Type 4 with stride 640 and height 480
// gives 480 * 960 * 3 = 1382400 bytes; 0 stands for an unknown type.
extern "C" uint32_t IPC_CVE_RawBytes(uint32_t type, uint32_t stride, uint32_t h) {
    return h * RawRowBytes(type, stride) * 3;
}

// Must agree with Layout, which places the planes inside this many bytes. A type added to one
// needs its counterpart in the other. Unknown types give 0, which CreateImage treats as
// unsupported.
extern "C" uint32_t IPC_CVE_ImageBytes(uint32_t type, uint32_t w, uint32_t h) {
    uint32_t s = IPC_CVE_Align(w, 16);
    uint32_t s1 = IPC_CVE_Align(w / 2, 16);
    switch (type) {
        case 0:
        case 1:
            return s * h;
        case 2:
        case 16:
            return s * h * 3 / 2;
        case 3:
        case 7:
        case 17:
        case 6:
        case 8:
        case 9:
            return s * h * 2;
        case 4:
            return h * (s + s1);
        case 5:
            return h * (s + 2 * s1);
        case 10:
        case 11:
            return s * h * 3;
        case 12:
        case 13:
            return s * h * 4;
        case 14:
        case 15:
            return s * h * 8;
        default:
            return 0;
    }
}

// The memory is mapped cached and is not flushed here; cache upkeep is left to the caller.
extern "C" int IPC_CVE_CreateRawInfoByCache(IPC_CVE_RAW_S *raw, uint32_t type, uint32_t w, uint32_t h) {
    return CreateRaw(raw, type, w, h, true);
}

extern "C" int IPC_CVE_CreateRawInfo(IPC_CVE_RAW_S *raw, uint32_t type, uint32_t w, uint32_t h) {
    return CreateRaw(raw, type, w, h, false);
}

extern "C" void IPC_CVE_FreeRaw(IPC_CVE_RAW_S *raw) {
    if (raw == nullptr)
        return;
    if (raw->u64PhyAddr != 0)
        VXI_SYS_PmzFree(raw->u64PhyAddr, reinterpret_cast<void *>(static_cast<uintptr_t>(raw->u64VirAddr)));
    // Wiping the structure makes a second call harmless, because the address is then 0.
    memset(raw, 0, sizeof *raw);
}

extern "C" int IPC_CVE_CreateImage(IPC_CVE_IMAGE_S *img, uint32_t type, uint32_t w, uint32_t h) {
    return CreateImage(img, type, w, h, false);
}

extern "C" int IPC_CVE_CreateCachedImage(IPC_CVE_IMAGE_S *img, uint32_t type, uint32_t w, uint32_t h) {
    // Types 2 to 7, 16 and 17 are refused for cached memory, though IPC_CVE_CreateImage accepts
    // them. The refusal leaves img untouched.
    bool ok = type <= 1 || (type >= 8 && type <= 15);
    if (!ok) {
        IPC_LOG_ERR(VIDEO, "not support image type (%d)\n", static_cast<int>(type));
        return -1;
    }
    return CreateImage(img, type, w, h, true);
}

extern "C" void IPC_CVE_FreeImage(IPC_CVE_IMAGE_S *img) {
    if (img == nullptr)
        return;
    // All planes share one allocation that begins at plane 0, so this single release covers them.
    if (img->u64PhyAddr[0] != 0)
        VXI_SYS_PmzFree(img->u64PhyAddr[0],
                        reinterpret_cast<void *>(static_cast<uintptr_t>(img->u64VirAddr[0])));
    memset(img, 0, sizeof *img);
}

// On failure the structure stays zeroed, size included, so it can still be passed to
// IPC_CVE_FreeMem.
extern "C" int IPC_CVE_CreateMem(IPC_CVE_MEM_S *mem, const char *tag, uint32_t size) {
    if (mem == nullptr)
        return -1;
    memset(mem, 0, sizeof *mem);
    uint64_t phys = 0;
    void *virt = nullptr;
    int32_t ret = VXI_SYS_PmzAlloc(&phys, &virt, tag, size);
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "Pmz Alloc fail,Error(%#x)\n", static_cast<unsigned>(ret));
        return -1;
    }
    mem->u64PhyAddr = phys;
    mem->u64VirAddr = reinterpret_cast<uintptr_t>(virt);
    mem->u32Size = size;
    return 0;
}

extern "C" void IPC_CVE_FreeMem(IPC_CVE_MEM_S *mem) {
    if (mem == nullptr)
        return;
    if (mem->u64PhyAddr != 0)
        VXI_SYS_PmzFree(mem->u64PhyAddr, reinterpret_cast<void *>(static_cast<uintptr_t>(mem->u64VirAddr)));
    memset(mem, 0, sizeof *mem);
}

// Copies plane 0 only; further planes of either image are not described to the engine. Just the
// value 1 for block waits for a status. With any other value, 0 means no more than that the job
// was accepted.
extern "C" int IPC_CVE_DmaImage(const IPC_CVE_IMAGE_S *src, IPC_CVE_IMAGE_S *dst, int block) {
    if (src == nullptr || dst == nullptr)
        return -1;
    VXI_CVE_DATA_S s{}, d{};
    s.u64PhyAddr = src->u64PhyAddr[0];
    s.u64VirAddr = src->u64VirAddr[0];
    s.u32Stride = src->u32Stride[0];
    s.u32Width = src->u32Width;
    s.u32Height = src->u32Height;
    d.u64PhyAddr = dst->u64PhyAddr[0];
    d.u64VirAddr = dst->u64VirAddr[0];
    d.u32Stride = dst->u32Stride[0];
    d.u32Width = dst->u32Width;
    d.u32Height = dst->u32Height;
    VXI_CVE_DMA_CTRL_S ctrl{};
    ctrl.enMode = 0;
    VXI_CVE_HANDLE h = 0;
    int32_t ret = VXI_CVE_DMA(&h, &s, &d, &ctrl, 1);
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "VXI_CVE_DMA failed with %#x\n", static_cast<unsigned>(ret));
        return -1;
    }
    if (block != 1)
        return 0;
    uint32_t finish = 0;
    ret = VXI_CVE_Query(h, &finish, 1);
    // Only the busy status is retried; any other error ends the loop at once and is reported
    // below.
    for (int i = 0; i < kBusyRetries && ret == VXI_ERR_CVE_SYS_BUSY; i++) {
        usleep(kBusyWaitUs);
        ret = VXI_CVE_Query(h, &finish, 1);
    }
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "VXI_CVE_Query failed with %#x\n", static_cast<unsigned>(ret));
        return -1;
    }
    return 0;
}

// The buffers go to the engine as given, without null checks, so the caller must supply them ready
// allocated. The status is queried once, and any non-zero result counts as failure.
extern "C" int IPC_CVE_TofProc(const IPC_CVE_RAW_S *raw, const IPC_CVE_RAW_S *cal, const IPC_CVE_MEM_S *coef,
                               const IPC_CVE_MEM_S *bpc, IPC_CVE_MEM_S *status, IPC_CVE_MEM_S *ir,
                               IPC_CVE_MEM_S *depth, IPC_CVE_MEM_S *hist, const void *ctrl) {
    VXI_CVE_HANDLE h = 0;
    int32_t ret = VXI_CVE_TOF(&h, raw, cal, coef, bpc, status, ir, depth, hist, ctrl, 0);
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "CVE Tof Proc error with %#x\n", static_cast<unsigned>(ret));
        return -1;
    }
    uint32_t finish = 0;
    ret = VXI_CVE_Query(h, &finish, 1);
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "CVE Tof Query error with %#x\n", static_cast<unsigned>(ret));
        return -1;
    }
    return 0;
}
