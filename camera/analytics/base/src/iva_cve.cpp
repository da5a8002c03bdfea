// The vision engine layer: engine buffers per detector, frames copied in,
// operator chains run synchronously, results viewed in place.
#include "iva_cve.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "vxi_sys.h"

// Drives a hardware vision engine for two motion detectors, one based on a GMM background model
// and one on the difference of two frames. An Init call allocates physically addressed buffers and
// fills the control records, each Proc call copies a frame in, flushes the cache and runs the
// operators one after another, and a getter wraps the result buffer in a cv::Mat without copying.
// Uninit releases the buffers, after which such Mats must not be used. The image records are
// copied freely between the detector structs, but the GMM and ALU structs own the memory. Helpers
// for image files, console input, checksums and system start stand beside the detectors.
static_assert(sizeof(VXI_CVE_IMAGE_S) == 72, "engine image record");
// These records are handed to the engine library by pointer, so a changed field or packing must
// stop the build instead of shifting fields at run time.
static_assert(sizeof(VXI_CVE_MEM_INFO_S) == 24, "engine memory record");
static_assert(sizeof(VXI_CVE_GMM_CTRL_S) == 56, "GMM control record");
static_assert(sizeof(VXI_CVE_THRESH_CTRL_S) == 24, "threshold control record");
static_assert(sizeof(VXI_CVE_ERODE_CTRL_S) == 40, "erode/dilate control record");

// The do/while wrapper turns both printf calls into one statement, so the macro can be the body of
// an unbraced if. It adds no newline of its own.
#define CVE_ERR(...)                                  \
    do {                                              \
        printf("[%s][%d]: ", __FUNCTION__, __LINE__); \
        printf(__VA_ARGS__);                          \
    } while (0)

namespace {

// Set only after a successful VXI_SYS_Init and cleared by IVA_CVE_COMM_CveMpiExit, so repeated
// init checks cost nothing.
bool g_sys_started = false;

// The records keep addresses as 64-bit integers; going through uintptr_t makes the conversion
// valid where pointers are narrower.
void *Virt(uint64_t v) {
    return reinterpret_cast<void *>(static_cast<uintptr_t>(v));
}
uint8_t *Plane0(const VXI_CVE_IMAGE_S &img) {
    return static_cast<uint8_t *>(Virt(img.u64VirAddr[0]));
}

// Returns the allocator's own code, 0 on success. On failure *virt is not written, so a record
// zeroed beforehand still counts as unallocated for FreeImage and FreeMem.
int Alloc(bool cached, uint64_t *phys, uint64_t *virt, uint32_t size) {
    void *v = nullptr;
    int ret =
        cached ? VXI_SYS_PmzAllocCached(phys, &v, nullptr, size) : VXI_SYS_PmzAlloc(phys, &v, nullptr, size);
    if (ret != 0) {
        CVE_ERR("Pmz Alloc fail,Error(%#x)\n", ret);
        return ret;
    }
    *virt = reinterpret_cast<uintptr_t>(v);
    return 0;
}

// Frees through plane 0 alone, because the other planes are offsets into the same allocation.
// Clearing the plane 0 addresses makes a second call do nothing. The record must have been zeroed
// or created before, or stray addresses would be freed.
void FreeImage(VXI_CVE_IMAGE_S &img) {
    if (img.u64PhyAddr[0] != 0 && img.u64VirAddr[0] != 0)
        VXI_SYS_PmzFree(img.u64PhyAddr[0], Virt(img.u64VirAddr[0]));
    img.u64PhyAddr[0] = img.u64VirAddr[0] = 0;
}

void FreeMem(VXI_CVE_MEM_INFO_S &mem) {
    if (mem.u64PhyAddr != 0 && mem.u64VirAddr != 0)
        VXI_SYS_PmzFree(mem.u64PhyAddr, Virt(mem.u64VirAddr));
    mem.u64PhyAddr = mem.u64VirAddr = 0;
}

// Makes one allocation for all planes and then derives the plane addresses from it. An unlisted
// type returns 0 without allocating or touching the record, so a zero result alone does not prove
// that there is a buffer.
int CreateImage(VXI_CVE_IMAGE_S *img, CVE_IMAGE_TYPE_E type, uint32_t width, uint32_t height, bool cached) {
    if (img == nullptr) {
        CVE_ERR("pstImg is null");
        return -1;
    }
    // Luma and chroma strides are rounded up separately, so c is not always half of s. A width of
    // 1930 gives s = 1936, while its half, 965, gives c = 976.
    const uint32_t s = IVA_CVE_COMM_CalcStride(width, 16), h = height;
    const uint32_t c = IVA_CVE_COMM_CalcStride((width + 1) / 2, 16);
    uint32_t size = 0;
    switch (type) {
        case 0:
        case 1:
            size = s * h;
            break;
        case 2:
        case 16:
            size = s * h * 3 / 2;
            break;
        case 3:
        case 7:
        case 17:
            size = s * h * 2;
            break;
        case 4:
            size = (s + c) * h;
            break;
        case 5:
            size = (s + 2 * c) * h;
            break;
        case 6:
        case 8:
        case 9:
            size = s * h * 2;
            break;
        case 10:
        case 11:
            size = s * h * 3;
            break;
        case 12:
        case 13:
            size = s * h * 4;
            break;
        case 14:
        case 15:
            size = s * h * 8;
            break;
        default:
            return 0;
    }
    // The cached allocator serves the engine's working image types only.
    if (cached && !(type <= 1 || (type >= 8 && type <= 15)))
        return 0;
    // The geometry is written before the allocation and stays in the record even if that fails;
    // the addresses tell whether memory is held.
    img->u32Width = width;
    img->u32Height = height;
    img->enType = type;
    img->u32Stride[0] = s;
    int ret = Alloc(cached, &img->u64PhyAddr[0], &img->u64VirAddr[0], size);
    if (ret != 0)
        return ret;
    // Physical and virtual addresses move by the same offset, so the engine and the CPU see the
    // same plane start.
    auto plane = [&](int i, uint64_t offset, uint32_t stride) {
        img->u64PhyAddr[i] = img->u64PhyAddr[0] + offset;
        img->u64VirAddr[i] = img->u64VirAddr[0] + offset;
        img->u32Stride[i] = stride;
    };
    switch (type) {
        case 2:
        case 16:
        case 3:
        case 7:
        case 17:
            plane(1, uint64_t(s) * h, s);
            break;
        case 4:
            plane(1, uint64_t(s) * h, c);
            // Each chroma plane has half the rows. At 1920x1080 the planes start at 0, 2073600 and
            // 2592000, and the last ends at 3110400, exactly the size allocated above.
            plane(2, uint64_t(s) * h + c * h / 2, c);
            break;
        case 5:
            plane(1, uint64_t(s) * h, c);
            plane(2, uint64_t(s) * h + c * h, c);
            break;
        case 6:
            // An offset of one byte means interleaved samples: plane 1 starts at the second byte
            // of the first pixel, not behind plane 0. Type 10 does the same with three channels.
            plane(1, 1, s);
            break;
        case 10:
            plane(1, 1, s);
            plane(2, 2, s);
            break;
        case 11:
            plane(1, uint64_t(s) * h, s);
            plane(2, uint64_t(s) * h * 2, s);
            break;
        default:
            break;
    }
    return 0;
}

// One memory copy when the engine stride equals the width, else through a
// zero-padded buffer of the engine's row length. The frame must be what the
// engine image was made for: width x height, one byte per pixel; anything
// else would be read past its end or written past the engine buffer.
int CopyIn(VXI_CVE_IMAGE_S &img, const cv::Mat &frame, uint32_t width, uint32_t height) {
    if (frame.type() != CV_8UC1 || frame.dims != 2 || static_cast<uint32_t>(frame.cols) != width ||
        static_cast<uint32_t>(frame.rows) != height || img.u32Width != width || img.u32Height != height ||
        img.u32Stride[0] < width) {
        CVE_ERR("frame %dx%d of type %d does not match the engine image %ux%u of 8-bit pixels\n", frame.cols,
                frame.rows, frame.type(), img.u32Width, img.u32Height);
        return -1;
    }
    const uint32_t stride = img.u32Stride[0];
    // Made in place (get_cve_move_input): nothing to copy.
    if (frame.data == Plane0(img) && frame.step[0] == stride)
        return 0;
    // A single memcpy needs both conditions: equal stride alone is not enough, as a cropped Mat
    // has gaps between its rows.
    if (stride == width && frame.isContinuous()) {
        memcpy(Plane0(img), frame.data, size_t(stride) * height);
        return 0;
    }
    // Rows are laid out at the engine's stride here first. With width 1918 and stride 1920, each
    // row ends in two zero bytes, so the engine never meets leftovers from an earlier frame there.
    cv::Mat padded = cv::Mat::zeros(static_cast<int>(height), static_cast<int>(stride), CV_8UC1);
    frame(cv::Rect(0, 0, static_cast<int>(width), static_cast<int>(height)))
        .copyTo(padded(cv::Rect(0, 0, static_cast<int>(width), static_cast<int>(height))));
    memcpy(Plane0(img), padded.data, size_t(stride) * height);
    return 0;
}

// The CPU writes frames through cached mappings, while the engine reads memory by physical
// address, so this must come between CopyIn and the operator. The length is taken from `first` for
// all three images. A failed flush is printed and the caller carries on.
void Flush(VXI_CVE_IMAGE_S *a, VXI_CVE_IMAGE_S *b, VXI_CVE_IMAGE_S *c, const VXI_CVE_IMAGE_S &first) {
    const uint32_t size = first.u32Stride[0] * first.u32Height;
    for (VXI_CVE_IMAGE_S *img : {a, b, c})
        if (VXI_SYS_PmzFlushCache(img->u64PhyAddr[0], Virt(img->u64VirAddr[0]), size) != 0)
            CVE_ERR("Hardware Flush error");
}

// Starts an operator and waits for it; messages name the step.
template <typename Start>
int Run(const char *proc_msg, const char *query_msg, Start start) {
    // The callable receives the handle to fill and returns the operator's code. If the start fails
    // there is nothing to wait for, so the query is skipped. The steps of a detector read each
    // other's output and rely on this wait.
    VXI_CVE_HANDLE handle = 0;
    int ret = start(&handle);
    if (ret != 0) {
        CVE_ERR("%s", proc_msg);
        return ret;
    }
    uint32_t finished = 0;
    ret = VXI_CVE_Query(handle, &finished, 1);
    if (ret != 0)
        CVE_ERR("%s", query_msg);
    return ret;
}

// Writes the same 5x5 mask for dilation and erosion. Cells count row by row, so index 12 is the
// centre (row 2, column 2) and the cross 7, 11, 12, 13, 17 is the centre with its four direct
// neighbours. Shapes outside 1 to 4 switch on all 25 cells.
void SetMask(IVA_CVE_ERODE_DILATE_INFO_T *ed, int shape) {
    static const int cross[] = {7, 11, 12, 13, 17};
    static const int square3[] = {6, 7, 8, 11, 12, 13, 16, 17, 18};
    static const int diamond[] = {2, 6, 7, 8, 10, 11, 12, 13, 14, 16, 17, 18, 22};
    uint8_t mask[25] = {0};
    auto set = [&](const int *cells, size_t n) {
        for (size_t i = 0; i < n; ++i)
            mask[cells[i]] = 255;
    };
    switch (shape) {
        case 1:
            mask[12] = 255;
            break;
        case 2:
            set(cross, 5);
            break;
        case 3:
            set(square3, 9);
            break;
        case 4:
            set(diamond, 13);
            break;
        default:
            memset(mask, 255, sizeof(mask));
            break;
    }
    memcpy(ed->stDilateCtrl.au8Mask, mask, 25);
    memcpy(ed->stErodeCtrl.au8Mask, mask, 25);
}

// row_bytes counts picture bytes only, without stride padding; the step from row to row comes from
// StrideBytes.
struct PlaneRows {
    int plane;
    uint32_t row_bytes, rows;
};

// The file layout of each image type: the rows of each plane in order.
std::vector<PlaneRows> FileLayout(const VXI_CVE_IMAGE_S &img) {
    const uint32_t w = img.u32Width, h = img.u32Height;
    switch (img.enType) {
        case 0:
        case 1:
            return {{0, w, h}};
        case 2:
        case 16:
            return {{0, w, h}, {1, w, h / 2}};
        case 3:
        case 7:
        case 17:
            return {{0, w, h}, {1, w, h}};
        case 4:
            return {{0, w, h}, {1, w / 2, h / 2}, {2, w / 2, h / 2}};
        case 5:
            return {{0, w, h}, {1, w / 2, h}, {2, w / 2, h}};
        case 6:
        case 8:
        case 9:
            return {{0, w * 2, h}};
        case 10:
            return {{0, w * 3, h}};
        case 11:
            return {{0, w, h}, {1, w, h}, {2, w, h}};
        case 12:
        case 13:
            return {{0, w * 4, h}};
        case 14:
        case 15:
            return {{0, w * 8, h}};
        default:
            return {};
    }
}

// Strides of packed types are stored in pixels and are scaled to bytes here: type 10 with stride
// 1920 steps 5760 bytes. Planar types such as 11 hold one byte per sample in each plane, so their
// stride is used as it is.
uint32_t StrideBytes(const VXI_CVE_IMAGE_S &img, int plane) {
    const uint32_t s = img.u32Stride[plane];
    switch (img.enType) {
        case 6:
        case 8:
        case 9:
            return s * 2;
        case 10:
            return s * 3;
        case 12:
        case 13:
            return s * 4;
        case 14:
        case 15:
            return s * 8;
        default:
            return s;
    }
}

}  // namespace

// Loads the next picture from a file of tightly packed rows, leaving the stride padding in memory
// untouched. Peeking one byte detects the end, where the file is rewound and reading goes on from
// its start, so a clip loops. The stream must be seekable, since the peeked byte is given back
// with fseek. A short read returns -1 with the image partly overwritten.
int IVA_CVE_COMM_ReadFile(VXI_CVE_IMAGE_S *img, FILE *fp) {
    int c = fgetc(fp);
    if (c == EOF) {
        CVE_ERR("end of file!");
        // rewind also clears the end-of-file flag, and no byte needs giving back on this path.
        rewind(fp);
    } else if (fseek(fp, -1, SEEK_CUR) != 0) {
        CVE_ERR("fseek failed!");
        return -1;
    }
    for (const PlaneRows &p : FileLayout(*img)) {
        uint8_t *row = static_cast<uint8_t *>(Virt(img->u64VirAddr[p.plane]));
        for (uint32_t y = 0; y < p.rows; ++y, row += StrideBytes(*img, p.plane))
            if (fread(row, 1, p.row_bytes, fp) != p.row_bytes) {
                CVE_ERR("Read file fail");
                return -1;
            }
    }
    return 0;
}

// The counterpart of the reader: padding is dropped, so a type 0 image of 1918x1080 takes 2071440
// bytes whatever its stride. A type without a layout writes nothing and returns 0.
int IVA_CVE_COMM_WriteFile(VXI_CVE_IMAGE_S *img, FILE *fp) {
    for (const PlaneRows &p : FileLayout(*img)) {
        const uint8_t *row = static_cast<const uint8_t *>(Virt(img->u64VirAddr[p.plane]));
        for (uint32_t y = 0; y < p.rows; ++y, row += StrideBytes(*img, p.plane))
            if (fwrite(row, 1, p.row_bytes, fp) != p.row_bytes) {
                CVE_ERR("Write file fail");
                return -1;
            }
    }
    return 0;
}

int IVA_CVE_COMM_Input_FileName(char *buf, uint32_t size, const char *default_name) {
    if (size == 0)
        return 0;
    // The buffer is emptied first so that end of input, where fgets may leave it alone, falls
    // through to the default name just as an empty line does.
    buf[0] = '\0';
    if (fgets(buf, static_cast<int>(size), stdin) != nullptr)
        buf[strcspn(buf, "\n")] = '\0';
    if (buf[0] == '\0')
        snprintf(buf, size, "%s", default_name);
    return 0;
}

int IVA_CVE_COMM_Input_Index(void) {
    // Room for three characters and the terminator. End of input and text without a leading number
    // both give 0; what is left of a longer line stays in stdin for the next read.
    char digits[4] = {0};
    if (fgets(digits, sizeof(digits), stdin) == nullptr)
        return 0;
    return atoi(digits);
}

uint16_t IVA_CVE_COMM_CalcStride(uint32_t width, uint8_t align) {
    // The outer modulo keeps aligned widths unchanged: 1920 adds (16 - 0) % 16 = 0, while 1918
    // adds (16 - 14) % 16 = 2. align must not be zero, and the rounded width must fit the 16-bit
    // result.
    return static_cast<uint16_t>(width + (align - width % align) % align);
}

int IVA_CVE_COMM_CreateImage(VXI_CVE_IMAGE_S *img, CVE_IMAGE_TYPE_E type, uint32_t width, uint32_t height) {
    return CreateImage(img, type, width, height, false);
}

int IVA_CVE_COMM_CreateImageByCached(VXI_CVE_IMAGE_S *img, CVE_IMAGE_TYPE_E type, uint32_t width,
                                     uint32_t height) {
    return CreateImage(img, type, width, height, true);
}

// Takes uncached memory and reduces any allocator error to -1, whereas the image functions pass
// the allocator's code through. The caller owns the memory.
int IVA_CVE_COMM_CreateMemInfo(VXI_CVE_MEM_INFO_S *mem, uint32_t size) {
    if (mem == nullptr) {
        CVE_ERR("pstMemInfo is null");
        return -1;
    }
    mem->u32Size = size;
    return Alloc(false, &mem->u64PhyAddr, &mem->u64VirAddr, size) == 0 ? 0 : -1;
}

// The record holds one plane of one byte per element, with the stride rounded up to 16.
int IVA_CVE_COMM_CreateData(VXI_CVE_DATA_S *data, uint32_t width, uint32_t height) {
    if (data == nullptr) {
        CVE_ERR("pstData is null");
        return -1;
    }
    data->u32Width = width;
    data->u32Height = height;
    data->u32Stride = IVA_CVE_COMM_CalcStride(width, 16);
    return Alloc(false, &data->u64PhyAddr, &data->u64VirAddr, data->u32Stride * height) == 0 ? 0 : -1;
}

int IVA_CVE_COMM_CreateRawInfo(VXI_CVE_RAW_S *raw, uint32_t raw_type, uint32_t width, uint32_t height) {
    if (raw == nullptr) {
        CVE_ERR("pstRaw is null");
        return -1;
    }
    const uint32_t s = IVA_CVE_COMM_CalcStride(width, 16), h = height;
    raw->u32Width = width;
    raw->u32Height = height;
    raw->u32Stride = s;
    raw->enRawType = raw_type;
    uint32_t size = 0;
    switch (raw_type) {
        case 0:
        case 1:
        case 2:
            size = s * h * 3;
            break;
        case 3:
            // The stride is a multiple of 16, so these divisions are exact: a stride of 1920 gives
            // 2400 bytes per row here and 2880 for type 4.
            size = h * (s * 5 / 4) * 3;
            break;
        case 4:
            size = h * (s * 3 / 2) * 3;
            break;
        case 5:
            size = s * h * 6;
            break;
        default:
            size = 0;
            break;
    }
    return Alloc(false, &raw->u64PhyAddr, &raw->u64VirAddr, size) == 0 ? 0 : -1;
}

// Adds up count elements, not bytes, and wraps modulo 2^32. An unknown type yields 0, which looks
// the same as an empty or all-zero buffer.
uint32_t IVA_CVE_CheckSum(uint32_t count, const void *data, int type) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        switch (type) {
            case 0:
                sum += static_cast<const uint8_t *>(data)[i];
                break;
            case 1:
                // Sign extension before the unsigned sum makes negative values subtract: -1
                // becomes 0xFFFFFFFF, and adding it lowers the sum by one.
                sum += static_cast<uint32_t>(static_cast<const int8_t *>(data)[i]);
                break;
            case 2:
                sum += static_cast<const uint16_t *>(data)[i];
                break;
            case 3:
                sum += static_cast<uint32_t>(static_cast<const int16_t *>(data)[i]);
                break;
            case 4:
            case 6:
                sum += static_cast<const uint32_t *>(data)[i];
                break;
            default:
                return 0;
        }
    }
    return sum;
}

// Each record is seven 16-bit words, of which words 1 and 2 form one 32-bit value with the low
// half first: 5 and 1 give 65541. Reading it in halves avoids a 32-bit load at an offset of only
// two bytes.
uint32_t IVA_CVE_CCL_Feature_Checksum(const uint16_t *r, uint32_t count) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i, r += 7)
        sum += r[0] + (uint32_t(r[1]) | uint32_t(r[2]) << 16) + r[3] + r[4] + r[5] + r[6];
    return sum;
}

// Starts the system once per process. The preceding VXI_SYS_Exit has its result ignored, so it
// does not matter whether anything was running. A failed init ends the whole process, so a return
// from here means that the system is up.
int IVA_CVE_COMM_CheckCveSysInit(void) {
    if (g_sys_started)
        return 0;
    VXI_SYS_Exit();
    int ret = VXI_SYS_Init();
    if (ret != 0) {
        CVE_ERR("VXI_SYS_Init fail,Error(%#x)\n", ret);
        CVE_ERR("Hardware cve init failed!");
        exit(-1);
    }
    g_sys_started = true;
    return ret;
}

int IVA_CVE_COMM_CveMpiExit(void) {
    // Cleared before the exit call, so even after a failed exit the next check goes through a full
    // init again.
    g_sys_started = false;
    if (VXI_SYS_Exit() != 0) {
        CVE_ERR("Sys exit failed!");
        return -1;
    }
    return 0;
}

// Allocates four images and the model, copies in a first frame and prepares the control records,
// but runs no operator; learning starts with IVA_CVE_GmmProc. stImg[0] is the input, [1] the
// factor image, [2] the foreground and [3] the background at model size. A failure releases what
// was allocated so far and returns the error code. Records still holding buffers must go through
// Uninit first, since the memset below drops their addresses.
int IVA_CVE_GmmInit(IVA_CVE_GMM_INFO_T *gmm, CVE_IMAGE_TYPE_E type, CVE_GMM_DOWN_SCALE_MODE_E mode,
                    uint32_t width, uint32_t height, cv::Mat &frame, IVA_CVE_ERODE_DILATE_INFO_T *ed) {
    memset(gmm->stImg, 0, sizeof(gmm->stImg));
    memset(&gmm->stModel, 0, sizeof(gmm->stModel));
    const bool colour = type == 10;
    const uint32_t model_bytes = colour ? 31 : 19;
    // The mode works as a shift: 0 keeps the size, 1 halves and 2 quarters each side. With mode 1,
    // a 1920x1080 grey input needs a model of 960 * 540 * 19 = 9849600 bytes.
    const uint32_t ws = width >> mode, hs = height >> mode;
    int ret;
    if ((ret = IVA_CVE_COMM_CreateImageByCached(&gmm->stImg[0], type, width, height)) != 0) {
        CVE_ERR("[ERROR][%x] Create Src Image failed!\n", ret);
        return ret;
    }
    if ((ret = IVA_CVE_COMM_CreateImageByCached(&gmm->stImg[1], 9, ws, hs)) != 0) {
        CVE_ERR("[ERROR][%x] Create Src Image failed!\n", ret);
        goto free0;
    }
    if ((ret = IVA_CVE_COMM_CreateImageByCached(&gmm->stImg[2], 0, ws, hs)) != 0) {
        CVE_ERR("[ERROR][%x] Create Dst Image failed!\n", ret);
        goto free1;
    }
    if ((ret = IVA_CVE_COMM_CreateImageByCached(&gmm->stImg[3], type, ws, hs)) != 0) {
        CVE_ERR("[ERROR][%x] Create Dst Image failed!\n", ret);
        goto free2;
    }
    gmm->stModel.u32Size = ws * hs * model_bytes;
    if ((ret = Alloc(false, &gmm->stModel.u64PhyAddr, &gmm->stModel.u64VirAddr, gmm->stModel.u32Size)) != 0) {
        CVE_ERR("[ERROR][%x] Create Dst Mem failed!\n", ret);
        goto free3;
    }

    if ((ret = CopyIn(gmm->stImg[0], frame, width, height)) != 0)
        goto free4;
    Flush(&gmm->stImg[0], &gmm->stImg[2], &gmm->stImg[3], gmm->stImg[0]);
    // The model lives in uncached memory, so clearing it needs no flush. It must start from zeros,
    // since the allocation is not cleared here otherwise.
    memset(Virt(gmm->stModel.u64VirAddr), 0, gmm->stModel.u32Size);
    {
        // The block limits the scope of factor: C++ forbids the goto statements above to jump past
        // an initialised variable into its scope. Elements are 16 bits wide, so the stride counts
        // them directly.
        auto *factor = static_cast<uint16_t *>(Virt(gmm->stImg[1].u64VirAddr[0]));
        for (size_t i = 0, n = size_t(gmm->stImg[1].u32Stride[0]) * hs; i < n; ++i)
            factor[i] = 0x2020;
    }

    memset(&gmm->stGmmCtrl, 0, sizeof(gmm->stGmmCtrl));
    gmm->stGmmCtrl.bFgEnable = gmm->stGmmCtrl.bBgEnable = gmm->stGmmCtrl.bModelEnable = 1;
    gmm->stGmmCtrl.enDownScaleMode = mode;
    // Each colour variance is three times its grey counterpart: 4800 against 1600, 7680 against
    // 2560 and 2880 against 960.
    gmm->stGmmCtrl.u16VarInit = colour ? 4800 : 1600;
    gmm->stGmmCtrl.u16VarMax = colour ? 7680 : 2560;
    gmm->stGmmCtrl.u16VarMin = colour ? 2880 : 960;
    gmm->stGmmCtrl.u16MatchThr = 131;
    gmm->stGmmCtrl.u16BgThr = 131;
    gmm->stGmmCtrl.u16LearnRate = 52428;
    gmm->stGmmCtrl.u8ModelNum = 3;
    gmm->stGmmCtrl.u16WeightInit = 320;
    gmm->stGmmCtrl.u32FrameNum = 1;

    memset(&ed->stSrc, 0, sizeof(ed->stSrc));
    memset(&ed->stDst, 0, sizeof(ed->stDst));
    memset(ed->stDilateCtrl.au8Mask, 255, sizeof(ed->stDilateCtrl.au8Mask));
    // Struct copies share the buffers of gmm and own nothing, so they must not be freed through
    // ed.
    ed->stSrc = gmm->stImg[2];
    ed->stDst = gmm->stImg[0];
    ed->u32Op = 1;
    ed->stDilateCtrl.enMode = 0;
    return 0;

// The labels undo the allocations in reverse order and fall through, so a jump to one of them
// frees that buffer and those made before it.
free4:
    FreeMem(gmm->stModel);
free3:
    FreeImage(gmm->stImg[3]);
free2:
    FreeImage(gmm->stImg[2]);
free1:
    FreeImage(gmm->stImg[1]);
free0:
    FreeImage(gmm->stImg[0]);
    return ret;
}

// Runs one frame through the background model and then dilates the foreground from stImg[2] into
// stImg[0]. The input frame is overwritten by the mask, so the engine's copy of it is gone
// afterwards. A frame that does not match returns -1 before the engine starts and leaves the model
// as it was.
int IVA_CVE_GmmProc(IVA_CVE_GMM_INFO_T *gmm, uint32_t width, uint32_t height, cv::Mat &frame,
                    IVA_CVE_ERODE_DILATE_INFO_T *ed) {
    if (CopyIn(gmm->stImg[0], frame, width, height) != 0)
        return -1;
    Flush(&gmm->stImg[0], &gmm->stImg[2], &gmm->stImg[3], gmm->stImg[0]);
    int ret = Run("Hardware GMM Proc error", "Hardware GMM Query error", [&](VXI_CVE_HANDLE *h) {
        return VXI_CVE_GMM(h, &gmm->stImg[0], &gmm->stImg[1], &gmm->stImg[2], &gmm->stImg[3], &gmm->stModel,
                           &gmm->stGmmCtrl, 0);
    });
    if (ret != 0)
        return ret;
    ed->stSrc = gmm->stImg[2];
    ed->stDst = gmm->stImg[0];
    return Run("Hardware Dilate Proc error", "Hardware Dilate Query error", [&](VXI_CVE_HANDLE *h) {
        return VXI_CVE_Dilate(h, &ed->stSrc, &ed->stDst, &ed->stDilateCtrl, 0);
    });
}

// The Mat only points at stImg[0]: the next IVA_CVE_GmmProc overwrites its pixels and
// IVA_CVE_GmmUninit frees them. Clone it to keep a mask longer.
cv::Mat get_cve_gmm_result(IVA_CVE_GMM_INFO_T *gmm, uint32_t width, uint32_t height) {
    return cv::Mat(static_cast<int>(height), static_cast<int>(width), CV_8UC1, Plane0(gmm->stImg[0]),
                   gmm->stImg[0].u32Stride[0]);
}

// FreeImage skips buffers already released, so a repeated call is harmless. Image records copied
// into the dilate struct keep their old addresses and must not be used again.
void IVA_CVE_GmmUninit(IVA_CVE_GMM_INFO_T *gmm) {
    for (VXI_CVE_IMAGE_S &img : gmm->stImg)
        FreeImage(img);
    FreeMem(gmm->stModel);
    puts("Hardware GMM Uninit Success");
}

// Sets up two frame buffers that take turns, a scratch image and the small memory block that the
// subtraction takes. As in the GMM setup, a failure releases earlier buffers, and a struct that
// still holds buffers must be released first.
int IVA_CVE_MoveInit(IVA_CVE_ALU_INFO_T *alu, IVA_CVE_THRESH_INFO_T *thr, IVA_CVE_ERODE_DILATE_INFO_T *ed,
                     uint32_t width, uint32_t height, int threshold, int shape) {
    memset(alu, 0, sizeof(*alu));
    int ret;
    if ((ret = IVA_CVE_COMM_CreateImageByCached(&alu->stImg[0], 0, width, height)) != 0) {
        CVE_ERR("[ERROR][%x] Create Src Image1 failed!\n", ret);
        return ret;
    }
    if ((ret = IVA_CVE_COMM_CreateImageByCached(&alu->stImg[1], 0, width, height)) != 0) {
        CVE_ERR("[ERROR][%x] Create Src Image2 failed!\n", ret);
        goto free0;
    }
    if ((ret = IVA_CVE_COMM_CreateImageByCached(&alu->stImg[2], 0, width, height)) != 0) {
        CVE_ERR("[ERROR][%x] Create Dst Image failed!\n", ret);
        goto free1;
    }
    alu->stMem.u32Size = 8;
    if ((ret = Alloc(false, &alu->stMem.u64PhyAddr, &alu->stMem.u64VirAddr, 8)) != 0) {
        CVE_ERR("[ERROR][%x] Create Dst Mem failed!\n", ret);
        goto free2;
    }
    // Both frame buffers start black, so the first processed frame is compared with zeros and its
    // bright areas count as motion. The scratch image needs no clearing, as the subtraction writes
    // it before it is read.
    for (int i = 0; i < 2; ++i)
        memset(Plane0(alu->stImg[i]), 0, size_t(alu->stImg[i].u32Stride[0]) * height);
    Flush(&alu->stImg[0], &alu->stImg[1], &alu->stImg[2], alu->stImg[0]);

    memset(thr, 0, sizeof(*thr));
    thr->stSrc = alu->stImg[0];
    thr->stDst = alu->stImg[2];
    // Only the low eight bits survive the cast, so the threshold must lie within 0 to 255; 260
    // would act as 4.
    thr->stThrCtrl.u8Thr = static_cast<uint8_t>(threshold);
    thr->stThrCtrl.u8LowVal = 0;
    thr->stThrCtrl.u8HighVal = 255;

    memset(ed, 0, sizeof(*ed));
    // Must follow the memset, which would otherwise erase the masks.
    SetMask(ed, shape);
    ed->stSrc = alu->stImg[0];
    ed->stDst = alu->stImg[2];
    return 0;

free2:
    FreeImage(alu->stImg[2]);
free1:
    FreeImage(alu->stImg[1]);
free0:
    FreeImage(alu->stImg[0]);
    return ret;
}

// Subtracts, thresholds, erodes and dilates, bouncing between the scratch image and the previous
// frame's buffer. Callers must alternate slot: with 0 the frame goes to stImg[0] and the mask ends
// in stImg[1]; with 1 the next frame replaces that mask and is compared with stImg[0]. Repeating a
// slot would compare the frame with an old mask. Any slot other than 1 acts as 0.
int IVA_CVE_MoveProc(IVA_CVE_ALU_INFO_T *alu, IVA_CVE_THRESH_INFO_T *thr, IVA_CVE_ERODE_DILATE_INFO_T *ed,
                     uint32_t width, uint32_t height, cv::Mat &frame, int slot) {
    VXI_CVE_IMAGE_S &current = slot == 1 ? alu->stImg[1] : alu->stImg[0];
    VXI_CVE_IMAGE_S &previous = slot == 1 ? alu->stImg[0] : alu->stImg[1];
    if (CopyIn(current, frame, width, height) != 0)
        return -1;
    Flush(&alu->stImg[0], &alu->stImg[1], &alu->stImg[2], alu->stImg[0]);
    int ret = Run("Hardware Alu Proc error", "Hardware Alu Query error", [&](VXI_CVE_HANDLE *h) {
        // The operands keep their fixed order whatever the slot, so the newer frame is the first
        // operand for slot 0 and the second for slot 1.
        return VXI_CVE_Sub(h, &alu->stImg[0], &alu->stImg[1], &alu->stImg[2], &alu->stMem, &alu->stSubCtrl,
                           0);
    });
    if (ret != 0)
        return ret;
    thr->stSrc = alu->stImg[2];
    // Once subtracted, the older frame is no longer needed and its buffer can take the mask. The
    // current frame stays intact for the next call.
    thr->stDst = previous;
    ret = Run("Hardware Thresh Proc error", "Hardware Thresh Query error", [&](VXI_CVE_HANDLE *h) {
        return VXI_CVE_Thresh(h, &thr->stSrc, &thr->stDst, &thr->stThrCtrl, 0);
    });
    if (ret != 0)
        return ret;
    // Erosion followed by dilation with the same mask removes specks smaller than the shape and
    // roughly restores what survives. Two passes bring the result back to the older buffer, where
    // get_cve_move_result looks for it.
    ed->stSrc = previous;
    ed->stDst = alu->stImg[2];
    ed->u32Op = 0;
    ret = Run("Hardware Erode Proc error", "Hardware Erode Query error", [&](VXI_CVE_HANDLE *h) {
        return VXI_CVE_Erode(h, &ed->stSrc, &ed->stDst, &ed->stErodeCtrl, 0);
    });
    if (ret != 0)
        return ret;
    ed->stSrc = alu->stImg[2];
    ed->stDst = previous;
    ed->u32Op = 1;
    return Run("Hardware Dilate Proc error", "Hardware Dilate Query error", [&](VXI_CVE_HANDLE *h) {
        return VXI_CVE_Dilate(h, &ed->stSrc, &ed->stDst, &ed->stDilateCtrl, 0);
    });
}

// Pass the slot of the IVA_CVE_MoveProc call just made: the mask lies in the buffer opposite the
// current frame. The view owns nothing and is overwritten once the next frame arrives.
cv::Mat get_cve_move_result(IVA_CVE_ALU_INFO_T *alu, uint32_t width, uint32_t height, int slot) {
    const VXI_CVE_IMAGE_S &mask = slot == 1 ? alu->stImg[0] : alu->stImg[1];
    return cv::Mat(static_cast<int>(height), static_cast<int>(width), CV_8UC1, Plane0(mask),
                   mask.u32Stride[0]);
}

// Lets the caller draw or scale the next frame straight into the engine buffer; CopyIn then
// recognises the address and stride and skips the copy. Use the slot of the coming
// IVA_CVE_MoveProc call, and finish with the last mask first, since it occupies this same buffer.
cv::Mat get_cve_move_input(IVA_CVE_ALU_INFO_T *alu, uint32_t width, uint32_t height, int slot) {
    const VXI_CVE_IMAGE_S &current = slot == 1 ? alu->stImg[1] : alu->stImg[0];
    return cv::Mat(static_cast<int>(height), static_cast<int>(width), CV_8UC1, Plane0(current),
                   current.u32Stride[0]);
}

// Changes take effect at the next IVA_CVE_MoveProc, which passes these records to the engine
// again. Buffers and the stored frame are unaffected, so no new init is needed.
void set_cve_move_param(IVA_CVE_THRESH_INFO_T *thr, IVA_CVE_ERODE_DILATE_INFO_T *ed, int threshold,
                        int shape) {
    thr->stThrCtrl.u8Thr = static_cast<uint8_t>(threshold);
    SetMask(ed, shape);
}

// Frees the three images and the subtraction's memory block. The threshold and erode records hold
// copies of these addresses and need a new IVA_CVE_MoveInit before further use.
void IVA_CVE_MoveUninit(IVA_CVE_ALU_INFO_T *alu) {
    for (VXI_CVE_IMAGE_S &img : alu->stImg)
        FreeImage(img);
    FreeMem(alu->stMem);
    puts("Hardware MOVE Uninit Success");
}
