// Valid payloads of every operator, over fresh memory of the fixture: the
// base that the table tests change one field of.
#ifndef CVE_PAYLOADS_H
#define CVE_PAYLOADS_H

#include "cve_fixture.h"

// Supplies the tests with one row of expected facts for each command and, for a given command
// number, a byte buffer that holds an argument fit to submit. A test can walk CveOps(), take the
// payload from Valid(cmd), change one field through As<T>() or at instant_at, and pass the same
// buffer to Run(). Whatever a{} leaves at zero is part of the valid payload, so a case sets only
// what has to differ from zero. Images and memory come from the fixture, which is why Valid() and
// U8() are not static.
struct CveOpInfo {
    const char *name;
    unsigned cmd;
    // Lines the command adds to its task. The queue tests rely on these numbers: 44 filters of 46
    // lines give 2024, and 64 luma parts of 38 give 2432, so together they pass the 4095 a task
    // may hold and are split in two.
    uint32_t lines;
    // Not unique to a row: dilate and erode share 7, and the five commands and, or, xor, sub and
    // add share 9. Use cmd to tell rows apart.
    uint32_t op;
    bool double_start;
    // Lets a table test set the flag in the raw bytes without knowing the argument type of the
    // row.
    size_t instant_at;  // offset of bInstant
    // The offset above is filled in even where this is false, as for csc and gmm, so look here
    // before expecting the flag to matter.
    bool reads_instant;
};

// The type is used for offsetof alone and is not stored. The values in braces are matched to
// CveOpInfo by position, so a field added or moved there needs the same change here.
#define CVE_OP(name, code, type, lines, op, dbl, reads) \
    { name, code, lines, op, dbl, offsetof(type, bInstant), reads }

// Every row has a matching case in Valid(). A new command needs both, or a test that walks the
// table fails in the default branch.
inline const std::vector<CveOpInfo> &CveOps() {
    // Built on the first call and then shared by all callers, hence the const reference.
    static const std::vector<CveOpInfo> ops = {
        CVE_OP("dma", CVE_IOC_DMA, CVE_DMA_ARG_S, 38, 0, false, true),
        CVE_OP("luma", CVE_IOC_LUMA_STAT, CVE_LUMA_STAT_ARG_S, 38, 0, false, true),
        CVE_OP("filter", CVE_IOC_FILTER, CVE_FILTER_ARG_S, 46, 1, true, true),
        CVE_OP("csc", CVE_IOC_CSC, CVE_CSC_ARG_S, 44, 2, true, false),
        CVE_OP("filter_csc", CVE_IOC_FILTER_AND_CSC, CVE_FILTER_AND_CSC_ARG_S, 50, 3, false, true),
        CVE_OP("dilate", CVE_IOC_DILATE, CVE_DILATE_ARG_S, 42, 7, false, true),
        CVE_OP("erode", CVE_IOC_ERODE, CVE_ERODE_ARG_S, 42, 7, false, true),
        CVE_OP("thresh", CVE_IOC_THRESH, CVE_THRESH_ARG_S, 36, 8, false, true),
        CVE_OP("sobel", CVE_IOC_SOBEL, CVE_SOBEL_ARG_S, 50, 4, true, true),
        CVE_OP("integ", CVE_IOC_INTEG, CVE_INTEG_ARG_S, 36, 10, true, true),
        CVE_OP("hist", CVE_IOC_HIST, CVE_HIST_ARG_S, 36, 11, false, true),
        CVE_OP("ncc", CVE_IOC_NCC, CVE_NCC_ARG_S, 36, 18, true, true),
        CVE_OP("thresh_s16", CVE_IOC_THRESH_S16, CVE_THRESH_S16_ARG_S, 36, 12, false, true),
        CVE_OP("thresh_u16", CVE_IOC_THRESH_U16, CVE_THRESH_U16_ARG_S, 36, 13, false, true),
        CVE_OP("ord_stat", CVE_IOC_ORD_STAT_FILTER, CVE_ORD_STAT_FILTER_ARG_S, 36, 15, true, true),
        CVE_OP("16to8", CVE_IOC_16BIT_TO_8BIT, CVE_16BIT_TO_8BIT_ARG_S, 36, 14, false, true),
        CVE_OP("match_bg", CVE_IOC_MATCH_BG_MODEL, CVE_MATCH_BG_MODEL_ARG_S, 36, 6, true, false),
        CVE_OP("update_bg", CVE_IOC_UPDATE_BG_MODEL, CVE_UPDATE_BG_MODEL_ARG_S, 38, 29, true, false),
        CVE_OP("grad_fg", CVE_IOC_GRAD_FG, CVE_GRAD_FG_ARG_S, 36, 28, true, true),
        CVE_OP("lbp", CVE_IOC_LBP, CVE_LBP_ARG_S, 36, 22, true, true),
        CVE_OP("gmm", CVE_IOC_GMM, CVE_GMM_ARG_S, 40, 20, false, false),
        CVE_OP("equalize", CVE_IOC_EQUALIZE_HIST, CVE_EQUALIZE_HIST_ARG_S, 36, 17, false, true),
        CVE_OP("ccl", CVE_IOC_CCL, CVE_CCL_ARG_S, 34, 19, false, true),
        CVE_OP("canny", CVE_IOC_CANNY_HYS_EDGE, CVE_CANNY_HYS_EDGE_ARG_S, 50, 21, false, true),
        CVE_OP("corner", CVE_IOC_ST_CANDI_CORNER, CVE_ST_CANDI_CORNER_ARG_S, 34, 26, false, true),
        CVE_OP("sad", CVE_IOC_SAD, CVE_SAD_ARG_S, 36, 27, false, true),
        CVE_OP("lk", CVE_IOC_LK_OPTICAL_FLOW_PYR, CVE_LK_OPTICAL_FLOW_PYR_ARG_S, 36, 25, false, false),
        CVE_OP("build_lk", CVE_IOC_BUILD_LK_OPTICAL_FLOW_PYR, CVE_BUILD_LK_OPTICAL_FLOW_PYR_ARG_S, 36, 24,
               true, true),
        CVE_OP("map", CVE_IOC_MAP, CVE_MAP_ARG_S, 36, 16, true, true),
        CVE_OP("norm_grad", CVE_IOC_NORM_GRAD, CVE_NORM_GRAD_ARG_S, 50, 23, true, true),
        CVE_OP("and", CVE_IOC_AND, CVE_ALU_LOGIC_ARG_S, 38, 9, true, true),
        CVE_OP("or", CVE_IOC_OR, CVE_ALU_LOGIC_ARG_S, 38, 9, true, true),
        CVE_OP("xor", CVE_IOC_XOR, CVE_ALU_LOGIC_ARG_S, 38, 9, true, true),
        CVE_OP("sub", CVE_IOC_SUB, CVE_ALU_SUB_ARG_S, 38, 9, true, true),
        CVE_OP("add", CVE_IOC_ADD, CVE_ALU_ADD_ARG_S, 38, 9, true, true),
        CVE_OP("mag_ang", CVE_IOC_MAG_AND_ANG, CVE_MAG_AND_ANG_ARG_S, 50, 5, true, true),
        CVE_OP("tof", CVE_IOC_TOF, CVE_TOF_ARG_S, 54, 30, false, false),
    };
    return ops;
}

// Bytes of one GMM model line: (16 x (channels + 2) x models + 8) bits a pixel in 16-byte units.
inline uint32_t GmmModelStride(uint32_t fg_width, uint32_t channels, uint32_t models) {
    // Adding 127 bits before the shift and then clearing the low four bits rounds up to whole
    // 16-byte units. For a width of 64, one channel and one model: 64 x 56 = 3584 bits, (3584 +
    // 127) >> 3 = 463, and clearing the low bits gives 448. With two models it is 64 x 104 = 6656
    // bits, or 832 bytes.
    return ((fg_width * (16 * (channels + 2) * models + 8) + 127) >> 3) & ~0xFu;
}

// Adds nothing to set up or tear down, so a suite can alias it directly, as CveTaskTest does, and
// still use all the helpers of CveTest.
class CvePayloadTest : public CveTest {
public:
    // Copies the object byte for byte, padding included, so T must be a plain struct. Addresses
    // inside it are copied as numbers; the memory they name is not duplicated.
    template <typename T>
    static std::vector<uint8_t> Bytes(const T &v) {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(&v);
        return std::vector<uint8_t>(p, p + sizeof(T));
    }
    // Gives a view into the buffer, not a copy: writing to a field changes what Run() will send.
    // The buffer must hold at least sizeof(T) bytes, and the reference is dead once the vector is
    // resized or reassigned.
    template <typename T>
    static T &As(std::vector<uint8_t> &b) {
        return *reinterpret_cast<T *>(b.data());
    }
    // Each call makes another image, so a source and a destination built with it are separate.
    CVE_IMAGE_S U8(uint32_t w = 64, uint32_t h = 64) { return Img(CVE_IMAGE_TYPE_U8C1, w, h); }

    // The result is a copy in bytes, so tests can treat all commands alike. Surfaces are 64 x 64
    // unless a case says otherwise, and the memory sizes are worked out for that: a test that
    // enlarges an image must enlarge the memory that goes with it.
    std::vector<uint8_t> Valid(unsigned cmd) {
        const uint32_t kU8 = CVE_IMAGE_TYPE_U8C1;
        switch (cmd) {
            case CVE_IOC_DMA: {
                CVE_DMA_ARG_S a{};
                a.stSrcDATA = Data(64, 64);
                a.stDstDATA = Data(64, 64);
                return Bytes(a);
            }
            case CVE_IOC_LUMA_STAT: {
                CVE_LUMA_STAT_ARG_S a{};
                a.stSrcImage = U8();
                a.stDstMem = MemInfo(256);
                // One rectangle makes one command, which agrees with the 38 lines in the table.
                // The driver queues a command for each rectangle, so 64 of them would use 64
                // handles and 64 x 38 lines.
                a.stCtrl.u8MaxLumaRect = 1;
                a.astCveLumaRect[0] = CVE_LUMA_RECT_S{0, 0, 8, 8};
                return Bytes(a);
            }
            case CVE_IOC_FILTER: {
                CVE_FILTER_ARG_S a{};
                a.stSrcImage = U8();
                a.stDstImage = U8();
                return Bytes(a);
            }
            case CVE_IOC_CSC: {
                CVE_CSC_ARG_S a{};
                a.stSrcImage = Img(CVE_IMAGE_TYPE_YUV420SP, 64, 64);
                a.stDstImage = Img(CVE_IMAGE_TYPE_U8C3_PACKAGE, 64, 64);
                return Bytes(a);
            }
            case CVE_IOC_FILTER_AND_CSC: {
                CVE_FILTER_AND_CSC_ARG_S a{};
                a.stSrcImage = Img(CVE_IMAGE_TYPE_YUV420SP, 64, 64);
                a.stDstImage = Img(CVE_IMAGE_TYPE_U8C3_PACKAGE, 64, 64);
                return Bytes(a);
            }
            case CVE_IOC_DILATE:
            case CVE_IOC_ERODE:
            case CVE_IOC_ORD_STAT_FILTER:
            case CVE_IOC_LBP:
            case CVE_IOC_THRESH: {
                // The five commands share this case because their arguments begin with the same
                // source and destination images. If one of those structs gets another layout, it
                // needs a case of its own.
                CVE_DILATE_ARG_S a{};
                a.stSrcImage = U8();
                a.stDstImage = U8();
                std::vector<uint8_t> b = Bytes(a);
                // The buffer is cut or extended with zeros to the size of the real argument, since
                // the struct filled in above is the one for dilate. Without this step the command
                // could be given too few bytes or the wrong length.
                b.resize(cmd == CVE_IOC_THRESH ? sizeof(CVE_THRESH_ARG_S)
                                               : KMX_IOC_SIZE(cmd));  // controls are zero: valid
                return b;
            }
            case CVE_IOC_SOBEL: {
                CVE_SOBEL_ARG_S a{};
                a.stSrcImage = U8();
                a.stDstH = Img(CVE_IMAGE_TYPE_S16C1, 64, 64);
                a.stDstV = Img(CVE_IMAGE_TYPE_S16C1, 64, 64);
                return Bytes(a);
            }
            case CVE_IOC_INTEG: {
                CVE_INTEG_ARG_S a{};
                a.stSrcImage = U8();
                a.stDstImage = Img(CVE_IMAGE_TYPE_U64C1, 64, 64);
                return Bytes(a);
            }
            case CVE_IOC_HIST:
                return Bytes(Hist());
            case CVE_IOC_NCC: {
                CVE_NCC_ARG_S a{};
                a.stSrcImage1 = U8();
                a.stSrcImage2 = U8();
                a.stDstmem = MemInfo(24);
                return Bytes(a);
            }
            case CVE_IOC_THRESH_S16: {
                CVE_THRESH_S16_ARG_S a{};
                a.stSrcImage = Img(CVE_IMAGE_TYPE_S16C1, 64, 64);
                a.stDstImage = Img(CVE_IMAGE_TYPE_S8C1, 64, 64);
                return Bytes(a);
            }
            case CVE_IOC_THRESH_U16: {
                CVE_THRESH_U16_ARG_S a{};
                a.stSrcImage = Img(CVE_IMAGE_TYPE_U16C1, 64, 64);
                a.stDstImage = U8();
                return Bytes(a);
            }
            case CVE_IOC_16BIT_TO_8BIT: {
                CVE_16BIT_TO_8BIT_ARG_S a{};
                a.stSrcImage = Img(CVE_IMAGE_TYPE_S16C1, 64, 64);
                a.stDstImage = Img(CVE_IMAGE_TYPE_S8C1, 64, 64);
                return Bytes(a);
            }
            case CVE_IOC_MATCH_BG_MODEL: {
                CVE_MATCH_BG_MODEL_ARG_S a{};
                a.stCurImg = U8();
                a.stPreImg = U8();
                // 64 columns x 16 bytes x 64 rows = 65536 bytes. The update case below gives each
                // of its two models the same size.
                a.stBgModel = MemInfo(64 * 16 * 64);  // 16 bytes a pixel
                a.stFg = U8();
                a.stStatData = MemInfo(8);
                return Bytes(a);
            }
            case CVE_IOC_UPDATE_BG_MODEL: {
                CVE_UPDATE_BG_MODEL_ARG_S a{};
                a.stCurImg = U8();
                a.stBgModel1 = MemInfo(64 * 16 * 64);
                a.stBgModel2 = MemInfo(64 * 16 * 64);
                a.stStatData = MemInfo(8);
                return Bytes(a);
            }
            case CVE_IOC_GRAD_FG: {
                CVE_GRAD_FG_ARG_S a{};
                a.stBgDiffFg = U8();
                a.stCurGrad = Img(CVE_IMAGE_TYPE_S8C2_PACKAGE, 64, 64);
                a.stBgGrad = Img(CVE_IMAGE_TYPE_S8C2_PACKAGE, 64, 64);
                a.stGradFg = Img(CVE_IMAGE_TYPE_S8C2_PACKAGE, 64, 64);
                return Bytes(a);
            }
            case CVE_IOC_GMM: {
                CVE_GMM_ARG_S a{};
                a.stSrcImage = U8();
                a.stFactor = Img(CVE_IMAGE_TYPE_U16C1, 64, 64);
                a.stFg = U8();
                a.stBg = U8();
                // Agrees with GmmModelStride(64, 1, 1) = 448 for the one-channel source and the
                // single model set below. Raising u8ModelNum to 2 takes 832 x 64 bytes.
                a.stModel = MemInfo(448 * 64);  // one 448-byte model line a row
                a.stCtrl.u8ModelNum = 1;
                return Bytes(a);
            }
            case CVE_IOC_EQUALIZE_HIST:
                return Bytes(EqualizeHist());
            case CVE_IOC_CCL: {
                CVE_CCL_ARG_S a{};
                a.stSrcImage = U8();
                a.stDstImage = Img(CVE_IMAGE_TYPE_U16C1, 64, 64);
                a.stBlob = MemInfo(6144 + 16);
                return Bytes(a);
            }
            case CVE_IOC_CANNY_HYS_EDGE: {
                CVE_CANNY_HYS_EDGE_ARG_S a{};
                a.stSrcImage = U8();
                a.stEdge = U8();
                // Both this and the control memory come to 16384 bytes, 4 for each pixel of the 64
                // x 64 source.
                a.stStack = MemInfo(64 * 4 * 64);
                a.stCtrl.stMem = MemInfo(64 * 4 * 64);
                return Bytes(a);
            }
            case CVE_IOC_ST_CANDI_CORNER: {
                CVE_ST_CANDI_CORNER_ARG_S a{};
                a.stSrc = U8();
                a.stLabel = U8();
                a.stCandiCorner = Img(CVE_IMAGE_TYPE_U16C1, 64, 64);
                a.stCandiCornerPoint = MemInfo(64 * 4 * 64);
                a.stCtrl.stMem = MemInfo(64 * 2 * 64);
                return Bytes(a);
            }
            case CVE_IOC_SAD: {
                CVE_SAD_ARG_S a{};
                a.stSrcImage1 = U8();
                a.stSrcImage2 = U8();
                // The outputs are a quarter of the sources in each direction, 64 / 4 = 16, unlike
                // the equal sizes used in most other cases.
                a.stSad = Img(CVE_IMAGE_TYPE_U16C1, 16, 16);
                a.stThr = Img(kU8, 16, 16);
                return Bytes(a);
            }
            case CVE_IOC_LK_OPTICAL_FLOW_PYR: {
                CVE_LK_OPTICAL_FLOW_PYR_ARG_S a{};
                // Only the first level of each pyramid is given; the remaining entries stay zero.
                // A test that asks for more levels has to fill them in too.
                a.astSrcPrevPyr[0] = U8();
                a.astSrcNextPyr[0] = U8();
                a.stPrevPts = MemInfo(4000);
                a.stNextPts = MemInfo(4000);
                a.stStatus = MemInfo(128);
                // The point and iteration counts are set explicitly because a{} would leave both
                // at zero.
                a.stCtrl.u16PtsNum = 1;
                a.stCtrl.u8IterCnt = 1;
                return Bytes(a);
            }
            case CVE_IOC_BUILD_LK_OPTICAL_FLOW_PYR: {
                CVE_BUILD_LK_OPTICAL_FLOW_PYR_ARG_S a{};
                a.stSrcPyr = U8();
                a.astDstPyr[0] = U8();
                return Bytes(a);
            }
            case CVE_IOC_MAP: {
                CVE_MAP_ARG_S a{};
                a.stSrcImage = U8();
                a.stMap = MemInfo(512);
                a.stDstImage = U8();
                return Bytes(a);
            }
            case CVE_IOC_NORM_GRAD: {
                CVE_NORM_GRAD_ARG_S a{};
                a.stSrcImage = U8();
                a.stDstH = Img(CVE_IMAGE_TYPE_S8C1, 64, 64);
                a.stDstV = Img(CVE_IMAGE_TYPE_S8C1, 64, 64);
                return Bytes(a);
            }
            case CVE_IOC_AND:
            case CVE_IOC_OR:
            case CVE_IOC_XOR: {
                CVE_ALU_LOGIC_ARG_S a{};
                a.stSrcImage1 = U8();
                a.stSrcImage2 = U8();
                a.stDst = U8();
                return Bytes(a);
            }
            case CVE_IOC_SUB: {
                CVE_ALU_SUB_ARG_S a{};
                a.stSrcImage1 = U8();
                a.stSrcImage2 = U8();
                a.stDstmem = MemInfo(16);
                a.stDst = U8();
                return Bytes(a);
            }
            case CVE_IOC_ADD: {
                CVE_ALU_ADD_ARG_S a{};
                a.stSrcImage1 = U8();
                a.stSrcImage2 = U8();
                a.stDstmem = MemInfo(16);
                a.stDst = U8();
                // The two factors are 32768 each, half of 65536, so they add up to one whole and
                // the inputs weigh the same.
                a.stCtrl.u0q16X = 32768;
                a.stCtrl.u0q16Y = 32768;
                return Bytes(a);
            }
            case CVE_IOC_MAG_AND_ANG: {
                CVE_MAG_AND_ANG_ARG_S a{};
                a.stSrcImage = U8();
                a.stDstMag = Img(CVE_IMAGE_TYPE_U16C1, 64, 64);
                return Bytes(a);
            }
            case CVE_IOC_TOF: {
                CVE_TOF_ARG_S a{};
                // Looping over pointers fills the two members in place; looping over values would
                // change copies and leave the payload empty. Each gets its own 8192 bytes, 2 for
                // each of the 64 x 64 pixels.
                for (CVE_RAW_S *r : {&a.stSrcRaw, &a.stSrcFpn}) {
                    r->u32Width = 64;
                    r->u32Height = 64;
                    r->u32Stride = 64;
                    r->u64PhyAddr = Alloc(64 * 64 * 2);
                }
                a.stSrcCoef = MemInfo(64 * 64 * 8);
                a.stBpc = MemInfo(1024);
                a.stDtsStatus = MemInfo(64 * 64 * 2);
                a.stDtsIR = MemInfo(64 * 64 * 2);
                a.stDtsData = MemInfo(64 * 64 * 2);
                a.stDstHist = MemInfo(3072);
                return Bytes(a);
            }
            default:
                // ADD_FAILURE marks the test as failed but lets it run on, which is needed here
                // because the fatal macros cannot be used in a function that returns a value. The
                // caller then holds an empty vector, which must not go to As().
                ADD_FAILURE() << "no payload for " << std::hex << cmd;
                return {};
        }
    }
    // The buffer is passed by reference because the driver writes back into it: after a successful
    // call the handle can be read from the same bytes. A payload sent twice therefore carries the
    // first call's results.
    long Run(unsigned cmd, std::vector<uint8_t> &p) { return Ioctl(cmd, p.data()); }
};

#endif
