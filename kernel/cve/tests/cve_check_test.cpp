// Parameter validation: each case changes one thing in a valid payload and
// expects it accepted or refused with 0xA00D8003 (and the message that names
// the rule). Nothing is queued by a refused request.
#include <functional>

#include "cve_payloads.h"

namespace {

// Fixture for table-driven validation tests. A row names a request, edits a copy of its valid
// payload and says how the driver must answer; RunCases does the rest. The fixture is handed to
// each edit, so replacement images and buffers come from the same allocator that RunCases empties
// after the row.
class CveCheckTest : public CvePayloadTest {
public:
    using Mutate = std::function<void(CveCheckTest &, std::vector<uint8_t> &)>;
    // One row of a table. The payload built for cmd and the request that is run come from the same
    // field, so mutate has to view the bytes as the argument struct of that request.
    struct Case {
        const char *name;
        unsigned cmd;
        // Edits the payload in place. It receives the fixture because a new image or buffer must
        // be allocated through it.
        Mutate mutate;
        // True expects a return of 0. False expects kInvalid and also that the handle counter has
        // not moved.
        bool ok;
        const char *log;  // expected in the log, or null
    };

    // Runs the rows in order and independently: each gets a cleared log and a new payload, and its
    // memory is released before the next. The checks are EXPECTs, so one failing row does not hide
    // the results of those after it.
    void RunCases(const std::vector<Case> &cases) {
        for (const Case &c : cases) {
            // All rows fail on the same source lines, so the row's name in the trace is what tells
            // them apart.
            SCOPED_TRACE(c.name);
            // Without this, a message left by an earlier row could satisfy the log check of this
            // one.
            kmxt::ClearLog();
            // The payload is rebuilt for each row because FreeAll at the end of the previous one
            // has released the memory its addresses pointed to.
            std::vector<uint8_t> p = Valid(c.cmd);
            c.mutate(*this, p);
            // Taken just before the request, so the comparison below sees only what this request
            // did. An unchanged Hnd shows that the refusal came before a handle was booked.
            const uint32_t before = cve_context.Hnd;
            const long ret = Run(c.cmd, p);
            EXPECT_EQ(ret, c.ok ? 0 : kInvalid);
            if (!c.ok) {
                EXPECT_EQ(cve_context.Hnd, before);
            }
            // Rows with a null log check the return code alone. Where a row could break more than
            // one rule, the text is what ties the refusal to the intended one.
            if (c.log) {
                EXPECT_TRUE(kmxt::LogContains(c.log)) << c.log;
            }
            // An accepted request has put work in the queue that refers to the payload's memory,
            // so that work is completed first and the memory released after it.
            model_->CompleteAll();
            FreeAll();
        }
    }
};

// Views the payload bytes as the argument struct T. Nothing checks that T belongs to the row's
// request, so the caller must name the matching struct. The reference points into the vector and
// is lost if the vector is resized.
template <typename T>
T &P(std::vector<uint8_t> &b) {
    return *reinterpret_cast<T *>(b.data());
}

// Rules on plane layout: stride, alignment, memory zone and extent. A stride must equal the width
// rounded up to a multiple of 16, not merely reach it: for width 64 a stride of 80 is refused
// although 80 is itself a multiple of 16. For a byte matrix the address may be odd, while an image
// plane must be 16-byte aligned.
TEST_F(CveCheckTest, ImageStrideAndMemory) {
    RunCases({
        {"width 65 wants stride 80", CVE_IOC_FILTER,
         [](CveCheckTest &t, std::vector<uint8_t> &b) {
             // 65 rounds up to 80. Source and destination are replaced together, so that a
             // difference in size between them cannot decide the result.
             P<CVE_FILTER_ARG_S>(b).stSrcImage = t.Img(CVE_IMAGE_TYPE_U8C1, 65, 64);
             P<CVE_FILTER_ARG_S>(b).stDstImage = t.Img(CVE_IMAGE_TYPE_U8C1, 65, 64);
         },
         true, nullptr},
        {"stride larger than the aligned width", CVE_IOC_FILTER,
         [](CveCheckTest &, std::vector<uint8_t> &b) { P<CVE_FILTER_ARG_S>(b).stSrcImage.u32Stride[0] = 80; },
         false, "Invalid stride0 [80], expected stride0 is equal to 64, width [64]"},
        {"U16 width 100 wants 112", CVE_IOC_THRESH_U16,
         [](CveCheckTest &t, std::vector<uint8_t> &b) {
             // 100 rounds up to 112, which is 7 * 16. The count is in pixels, also for a type of
             // two bytes per pixel.
             P<CVE_THRESH_U16_ARG_S>(b).stSrcImage = t.Img(CVE_IMAGE_TYPE_U16C1, 100, 64);
             P<CVE_THRESH_U16_ARG_S>(b).stDstImage = t.Img(CVE_IMAGE_TYPE_U8C1, 100, 64);
         },
         true, nullptr},
        {"U16 stride in bytes", CVE_IOC_THRESH_U16,
         [](CveCheckTest &, std::vector<uint8_t> &b) {
             // 128 is what a row of 64 U16 pixels takes in bytes. It is refused because the stride
             // is given in pixels, where 64 is wanted.
             P<CVE_THRESH_U16_ARG_S>(b).stSrcImage.u32Stride[0] = 128;
         },
         false, nullptr},
        {"yuv chroma stride", CVE_IOC_CSC,
         [](CveCheckTest &, std::vector<uint8_t> &b) { P<CVE_CSC_ARG_S>(b).stSrcImage.u32Stride[1] = 32; },
         false, "Invalid stride1 [32]"},
        {"unknown type", CVE_IOC_FILTER,
         [](CveCheckTest &, std::vector<uint8_t> &b) { P<CVE_FILTER_ARG_S>(b).stSrcImage.enType = 18; },
         false, "Unknown image type[18]"},
        {"unaligned plane", CVE_IOC_FILTER,
         [](CveCheckTest &, std::vector<uint8_t> &b) {
             // A shift of 8 keeps the address inside the zone's range but takes it off the 16-byte
             // boundary.
             P<CVE_FILTER_ARG_S>(b).stSrcImage.u64PhyAddr[0] += 8;
         },
         false, "must be 16 byte align!"},
        {"outside the zone", CVE_IOC_FILTER,
         [](CveCheckTest &, std::vector<uint8_t> &b) {
             // 0x1000 is a multiple of 16, so the alignment rule is met and the refusal has to
             // come from the zone check.
             P<CVE_FILTER_ARG_S>(b).stDstImage.u64PhyAddr[0] = 0x1000;
         },
         false, "is not pmz address!"},
        {"chroma plane outside the image", CVE_IOC_CSC,
         [](CveCheckTest &, std::vector<uint8_t> &b) {
             // A 64 x 64 YUV420SP image takes 64 * 64 bytes of luma and 64 * 32 of chroma, 6144 in
             // all. That equals 64 * 96, so a chroma plane at this offset would begin just behind
             // the image.
             P<CVE_CSC_ARG_S>(b).stSrcImage.u64PhyAddr[1] =
                 P<CVE_CSC_ARG_S>(b).stSrcImage.u64PhyAddr[0] + 64 * 96;
         },
         false, "Image memory area is invalid"},
        {"memory of size 0", CVE_IOC_HIST,
         [](CveCheckTest &, std::vector<uint8_t> &b) { P<CVE_HIST_ARG_S>(b).stDstMem.u32Size = 0; }, false,
         "pstDstMem->u32Size=0 error"},
        {"byte matrix at an odd address", CVE_IOC_DMA,
         [](CveCheckTest &, std::vector<uint8_t> &b) { P<CVE_DMA_ARG_S>(b).stSrcDATA.u64PhyAddr += 1; }, true,
         nullptr},
        {"byte matrix stride", CVE_IOC_DMA,
         [](CveCheckTest &t, std::vector<uint8_t> &b) {
             // The stride is set to the plain width of 100, which is no multiple of 16. The
             // destination is now also wider than the 64-wide source, which a copy refuses too, so
             // the row asks for the stride message and not just for a refusal.
             P<CVE_DMA_ARG_S>(b).stDstDATA = t.Data(100, 64);
             P<CVE_DMA_ARG_S>(b).stDstDATA.u32Stride = 100;
         },
         false, "pstDstDATA->u32Stride=100 error"},
    });
}

// With the memory service gone an address cannot be confirmed as belonging to the zone, and the
// request must then be refused rather than let through. The payload is built first, while the
// service is still registered.
TEST_F(CveCheckTest, WithoutTheMemoryServiceImagesAreRefused) {
    std::vector<uint8_t> p = Valid(CVE_IOC_FILTER);
    // Kept before the removal, because the same function table is needed to register the service
    // again below.
    void *funcs = kmxt::ModuleFuncs(KMX_ID_MEM);
    kmxt::RemoveService(KMX_ID_MEM);
    EXPECT_EQ(Run(CVE_IOC_FILTER, p), kInvalid);
    EXPECT_TRUE(kmxt::LogContains("the PMZ module has not been initialized !"));
    // The service comes back for the tear-down.
    static zubi_module again;
    // The record is registered by address and tear-down runs after this function has returned,
    // hence the static storage. The reset gives a repeated run in the same process a fresh record.
    again = zubi_module{};
    again.mod_id = KMX_ID_MEM;
    again.export_funcs = funcs;
    ASSERT_EQ(zubi_module_register(&again), 0);
}

// Size limits per operation and the rules for the crop window. With a window enabled the upper
// limit applies to the window and not to the whole image: CSC refuses 1921 x 1080 but takes 2560 x
// 1440 with a 1920 x 1080 window. Whether a window must have even sides depends on the operation.
TEST_F(CveCheckTest, SizeLimitsAndWindows) {
    // Returns the edit for a row. The sizes are captured by value because the edit runs later,
    // from RunCases, when the arguments of this call no longer exist.
    auto filter_size = [](uint32_t w, uint32_t h) {
        return [w, h](CveCheckTest &t, std::vector<uint8_t> &b) {
            P<CVE_FILTER_ARG_S>(b).stSrcImage = t.Img(CVE_IMAGE_TYPE_U8C1, w, h);
            P<CVE_FILTER_ARG_S>(b).stDstImage = t.Img(CVE_IMAGE_TYPE_U8C1, w, h);
        };
    };
    // Source and destination keep the full size even when a crop is given, so the window is the
    // only thing that can bring an oversized image within the limit.
    auto csc_size = [](uint32_t sw, uint32_t sh, CVE_CROP_INFO_S crop) {
        return [=](CveCheckTest &t, std::vector<uint8_t> &b) {
            P<CVE_CSC_ARG_S>(b).stSrcImage = t.Img(CVE_IMAGE_TYPE_YUV420SP, sw, sh);
            P<CVE_CSC_ARG_S>(b).stDstImage = t.Img(CVE_IMAGE_TYPE_U8C3_PACKAGE, sw, sh);
            P<CVE_CSC_ARG_S>(b).stCtrl.stCrop = crop;
        };
    };
    // Value-initialised, so bEnable is 0 and the limits are judged on the full image.
    const CVE_CROP_INFO_S off{};
    RunCases({
        {"filter 63 x 64", CVE_IOC_FILTER, filter_size(63, 64), false,
         "[CVE_FILTER] pstSrcImage->u32Width=63"},
        {"filter 64 x 64", CVE_IOC_FILTER, filter_size(64, 64), true, nullptr},
        {"filter 1921 x 1080", CVE_IOC_FILTER, filter_size(1921, 1080), false, nullptr},
        {"csc 1920 x 1080", CVE_IOC_CSC, csc_size(1920, 1080, off), true, nullptr},
        {"csc 1921 x 1080", CVE_IOC_CSC, csc_size(1921, 1080, off), false, nullptr},
        {"csc has no minimum", CVE_IOC_CSC, csc_size(64, 32, off), true, nullptr},
        {"csc 2560 x 1440 with a 1080p window", CVE_IOC_CSC,
         csc_size(2560, 1440, CVE_CROP_INFO_S{KMP_TRUE, 0, 0, 1920, 1080}), true, nullptr},
        {"csc window 1922 wide", CVE_IOC_CSC,
         csc_size(2560, 1440, CVE_CROP_INFO_S{KMP_TRUE, 0, 0, 1922, 1080}), false,
         "pstCscCtrl->stCrop->u16Width=1922"},
        {"and window of odd height", CVE_IOC_AND,
         [](CveCheckTest &, std::vector<uint8_t> &b) {
             // 31 rows are refused here, while the thresh row below takes the very same window:
             // the rule of even height does not hold for every operation.
             P<CVE_ALU_LOGIC_ARG_S>(b).stAndCtrl.stCrop = CVE_CROP_INFO_S{KMP_TRUE, 0, 0, 32, 31};
         },
         false, "pstAndCtrl->stCrop->u16Height must be even number"},
        {"thresh window of odd height", CVE_IOC_THRESH,
         [](CveCheckTest &, std::vector<uint8_t> &b) {
             P<CVE_THRESH_ARG_S>(b).stCtrl.stCrop = CVE_CROP_INFO_S{KMP_TRUE, 0, 0, 32, 31};
         },
         true, nullptr},
        {"window with bEnable 2 is ignored", CVE_IOC_THRESH,
         [](CveCheckTest &, std::vector<uint8_t> &b) {
             // Only bEnable equal to KMP_TRUE switches the window on. The other fields are far
             // outside the image, so acceptance shows that they are not judged for the value 2.
             P<CVE_THRESH_ARG_S>(b).stCtrl.stCrop = CVE_CROP_INFO_S{2, 60000, 60000, 9999, 9999};
         },
         true, nullptr},
        {"dilate window of odd width", CVE_IOC_DILATE,
         [](CveCheckTest &, std::vector<uint8_t> &b) {
             P<CVE_DILATE_ARG_S>(b).stCtrl.stCrop = CVE_CROP_INFO_S{KMP_TRUE, 0, 0, 31, 32};
         },
         false, "[CVE_DILATE] pstDilateCtrl->stCrop->u16Width must be even number"},
        {"window leaving the source", CVE_IOC_FILTER,
         [](CveCheckTest &, std::vector<uint8_t> &b) {
             // The window's size and even start are fine in themselves, but 34 + 32 = 66 runs past
             // the source width of 64.
             P<CVE_FILTER_ARG_S>(b).stCtrl.stCrop = CVE_CROP_INFO_S{KMP_TRUE, 34, 0, 32, 32};
         },
         false, "u16Width=32 != pstSrcImage->u32Width=64 error"},
        {"mag-ang window off with large fields", CVE_IOC_MAG_AND_ANG,
         [](CveCheckTest &, std::vector<uint8_t> &b) {
             // A 4000 x 4000 window would not fit the image; with bEnable 0 its size must not
             // matter.
             P<CVE_MAG_AND_ANG_ARG_S>(b).stCtrl.stCrop = CVE_CROP_INFO_S{0, 0, 0, 4000, 4000};
         },
         true, nullptr},
        {"lbp destination of another size", CVE_IOC_LBP,
         [](CveCheckTest &t, std::vector<uint8_t> &b) {
             // The width stays equal at 64, so the height of 80 against 64 is the only difference
             // left to refuse.
             P<CVE_LBP_ARG_S>(b).stDstImage = t.Img(CVE_IMAGE_TYPE_U8C1, 64, 80);
         },
         false, "pstSrcImage->u32Height(64) pstDstImage->u32Height(80) set error"},
        {"histogram window of no width", CVE_IOC_HIST,
         [](CveCheckTest &, std::vector<uint8_t> &b) {
             P<CVE_HIST_ARG_S>(b).stCtrl.stCrop = CVE_CROP_INFO_S{KMP_TRUE, 0, 0, 0, 16};
         },
         false, nullptr},
        {"corner window with a larger label", CVE_IOC_ST_CANDI_CORNER,
         [](CveCheckTest &t, std::vector<uint8_t> &b) {
             // With a window in use the label image may be larger than the window: 128 x 128 is
             // accepted for a 32 x 32 window.
             P<CVE_ST_CANDI_CORNER_ARG_S>(b).stLabel = t.Img(CVE_IMAGE_TYPE_U8C1, 128, 128);
             P<CVE_ST_CANDI_CORNER_ARG_S>(b).stCtrl.stCrop = CVE_CROP_INFO_S{KMP_TRUE, 0, 0, 32, 32};
         },
         true, nullptr},
    });
}

// Control fields of the image operators: modes, thresholds, weights and the image types that a
// mode calls for. Limits are tested as pairs, the last accepted value next to the first refused
// one, such as filter norm 13 and 14.
TEST_F(CveCheckTest, ImageOperatorFields) {
    // The low threshold may go one below the smallest value of the result type: -129 for a signed
    // 8-bit result and -1 for an unsigned one. The rows with -130 and -2 are the first values past
    // that.
    auto s16 = [](uint32_t mode, int16_t lo, int16_t hi) {
        return [=](CveCheckTest &t, std::vector<uint8_t> &b) {
            CVE_THRESH_S16_ARG_S &a = P<CVE_THRESH_S16_ARG_S>(b);
            a.stCtrl.enMode = mode;
            a.stCtrl.s16LowThr = lo;
            a.stCtrl.s16HighThr = hi;
            // Modes 0 and 1 give a signed result, the others an unsigned one. Matching the type to
            // the mode leaves the thresholds, or the mode itself, as the only reason for a
            // refusal.
            a.stDstImage = t.Img(mode <= 1 ? CVE_IMAGE_TYPE_S8C1 : CVE_IMAGE_TYPE_U8C1, 64, 64);
        };
    };
    // The two weights are 16-bit fractions that must add up to one, that is 65536. 32768 + 32768
    // meets it and 32768 + 32767 = 65535 does not. The required sum does not fit in 16 bits and
    // would wrap to 0 there.
    auto add = [](uint16_t x, uint16_t y) {
        return [=](CveCheckTest &, std::vector<uint8_t> &b) {
            P<CVE_ALU_ADD_ARG_S>(b).stCtrl.u0q16X = x;
            P<CVE_ALU_ADD_ARG_S>(b).stCtrl.u0q16Y = y;
        };
    };
    // Output control 0 asks for both results, 1 for the horizontal and 2 for the vertical one; 3
    // is refused. The flags clear an image, to show that one is needed only when its result is
    // asked for.
    auto sobel = [](uint32_t out, bool zero_h, bool zero_v) {
        return [=](CveCheckTest &, std::vector<uint8_t> &b) {
            CVE_SOBEL_ARG_S &a = P<CVE_SOBEL_ARG_S>(b);
            a.stCtrl.enOutCtrl = out;
            if (zero_h)
                a.stDstH = CVE_IMAGE_S{};
            if (zero_v)
                a.stDstV = CVE_IMAGE_S{};
        };
    };
    RunCases({
        {"s16 mode 1 at its limits", CVE_IOC_THRESH_S16, s16(1, -129, 127), true, nullptr},
        {"s16 mode 1 below", CVE_IOC_THRESH_S16, s16(1, -130, 127), false, "s16LowThr(-130)"},
        {"s16 mode 3 at its limits", CVE_IOC_THRESH_S16, s16(3, -1, 255), true, nullptr},
        {"s16 mode 3 below", CVE_IOC_THRESH_S16, s16(3, -2, 255), false, nullptr},
        {"s16 mode 0 reversed", CVE_IOC_THRESH_S16, s16(0, 5, 4), false, nullptr},
        {"s16 mode 4", CVE_IOC_THRESH_S16, s16(4, 0, 0), false,
         "not support this mode [4], valid range [0, 3]"},
        {"add weights summing to 65536", CVE_IOC_ADD, add(32768, 32768), true, nullptr},
        {"add weights one short", CVE_IOC_ADD, add(32768, 32767), false, "need x+y=65536"},
        {"sobel vertical only, no horizontal image", CVE_IOC_SOBEL, sobel(2, true, false), true, nullptr},
        {"sobel horizontal only, no vertical image", CVE_IOC_SOBEL, sobel(1, false, true), true, nullptr},
        {"sobel both, no vertical image", CVE_IOC_SOBEL, sobel(0, false, true), false, nullptr},
        {"sobel out ctrl 3", CVE_IOC_SOBEL, sobel(3, false, false), false, "pstSobelCtrl->enOutCtrl"},
        {"filter norm 13", CVE_IOC_FILTER,
         [](CveCheckTest &, std::vector<uint8_t> &b) { P<CVE_FILTER_ARG_S>(b).stCtrl.u8Norm = 13; }, true,
         nullptr},
        {"filter norm 14", CVE_IOC_FILTER,
         [](CveCheckTest &, std::vector<uint8_t> &b) { P<CVE_FILTER_ARG_S>(b).stCtrl.u8Norm = 14; }, false,
         "need set on [0, 13]"},
        {"filter on S8C1", CVE_IOC_FILTER,
         [](CveCheckTest &, std::vector<uint8_t> &b) {
             // Both images get the type, so the refusal is about S8C1 itself and not about source
             // and destination differing.
             P<CVE_FILTER_ARG_S>(b).stSrcImage.enType = CVE_IMAGE_TYPE_S8C1;
             P<CVE_FILTER_ARG_S>(b).stDstImage.enType = CVE_IMAGE_TYPE_S8C1;
         },
         false, "not support this type"},
        {"csc mode 18", CVE_IOC_CSC,
         [](CveCheckTest &, std::vector<uint8_t> &b) { P<CVE_CSC_ARG_S>(b).stCtrl.enMode = 18; }, false,
         "pstCscCtrl->enMode"},
        {"thresh low above high in mode 3", CVE_IOC_THRESH,
         [](CveCheckTest &, std::vector<uint8_t> &b) {
             P<CVE_THRESH_ARG_S>(b).stCtrl.enMode = 3;
             P<CVE_THRESH_ARG_S>(b).stCtrl.u8LowThr = 9;
             P<CVE_THRESH_ARG_S>(b).stCtrl.u8HighThr = 8;
         },
         false, nullptr},
        {"integral U32 result for out ctrl 0", CVE_IOC_INTEG,
         [](CveCheckTest &t, std::vector<uint8_t> &b) {
             // Output control 0 needs 64-bit elements for its result, so an otherwise well-formed
             // U32C1 image of the right size is refused.
             P<CVE_INTEG_ARG_S>(b).stDstImage = t.Img(CVE_IMAGE_TYPE_U32C1, 64, 64);
         },
         false, "need set CVE_IMAGE_TYPE_U64C1"},
        {"16to8 mode 3 wants U16 source", CVE_IOC_16BIT_TO_8BIT,
         [](CveCheckTest &, std::vector<uint8_t> &b) { P<CVE_16BIT_TO_8BIT_ARG_S>(b).stCtrl.enMode = 3; },
         false, "not support this type"},
        {"map mode 2 wants U16 result", CVE_IOC_MAP,
         [](CveCheckTest &, std::vector<uint8_t> &b) { P<CVE_MAP_ARG_S>(b).stCtrl.enMode = 2; }, false,
         nullptr},
        {"norm-grad interleaved output", CVE_IOC_NORM_GRAD,
         [](CveCheckTest &t, std::vector<uint8_t> &b) {
             // With output control 3 the result goes to the single interleaved image stDstHV.
             // stDstH is cleared to show that it is not required in this mode.
             P<CVE_NORM_GRAD_ARG_S>(b).stCtrl.enOutCtrl = 3;
             P<CVE_NORM_GRAD_ARG_S>(b).stDstH = CVE_IMAGE_S{};
             P<CVE_NORM_GRAD_ARG_S>(b).stDstHV = t.Img(CVE_IMAGE_TYPE_S8C2_PACKAGE, 64, 64);
         },
         true, nullptr},
        {"sub signed result", CVE_IOC_SUB,
         [](CveCheckTest &, std::vector<uint8_t> &b) { P<CVE_ALU_SUB_ARG_S>(b).stCtrl.enMode = 1; }, false,
         "need set CVE_IMAGE_TYPE_S8C1"},
        {"ccl input mode 2", CVE_IOC_CCL,
         [](CveCheckTest &, std::vector<uint8_t> &b) { P<CVE_CCL_ARG_S>(b).stCtrl.enInputDataMode = 2; },
         false, nullptr},
    });
}

TEST_F(CveCheckTest, DmaAndLuma) {
    // Builds a segmented copy. The 4096-byte stride puts the row limit between two neighbouring
    // values: 15 * 4096 = 61440 is accepted, while 16 * 4096 = 65536, the first value that needs
    // more than 16 bits, is refused.
    auto seg = [](uint8_t hor, uint8_t elem, uint8_t rows) {
        return [=](CveCheckTest &t, std::vector<uint8_t> &b) {
            CVE_DMA_ARG_S &a = P<CVE_DMA_ARG_S>(b);
            a.stSrcDATA = t.Data(4096, 100);
            a.stDstDATA = t.Data(4096, 100);
            a.stCtrl.enMode = 1;
            a.stCtrl.u8HorSegSize = hor;
            a.stCtrl.u8ElemSize = elem;
            a.stCtrl.u8VerSegRows = rows;
        };
    };
    // Gives all rectangles the same size at the origin. A side of 8 is accepted and 7 is refused;
    // 65 is refused because it reaches past the 64-wide source.
    auto rects = [](uint8_t n, uint16_t w, uint16_t h) {
        return [=](CveCheckTest &, std::vector<uint8_t> &b) {
            CVE_LUMA_STAT_ARG_S &a = P<CVE_LUMA_STAT_ARG_S>(b);
            a.stCtrl.u8MaxLumaRect = n;
            // The loop always fills 64 entries and n goes only into the count, so the row with 65
            // tests the count without a 65th entry being written.
            for (int i = 0; i < 64; i++)
                a.astCveLumaRect[i] = CVE_LUMA_RECT_S{0, 0, w, h};
        };
    };
    RunCases({
        {"fill without a source", CVE_IOC_DMA,
         [](CveCheckTest &, std::vector<uint8_t> &b) {
             // Mode 3 fills the destination, so a source that is all zero, which a copy would not
             // accept, must not be looked at.
             P<CVE_DMA_ARG_S>(b).stCtrl.enMode = 3;
             P<CVE_DMA_ARG_S>(b).stSrcDATA = CVE_DATA_S{};
         },
         true, nullptr},
        {"copy from a narrower source", CVE_IOC_DMA,
         [](CveCheckTest &t, std::vector<uint8_t> &b) { P<CVE_DMA_ARG_S>(b).stDstDATA = t.Data(128, 64); },
         false, "pstSrcDATA->u32Width(64) pstDstDATA->u32Width"},
        {"segment size 5", CVE_IOC_DMA, seg(5, 1, 1), false, "value must in {2, 3, 4, 8, 16}"},
        {"15 rows of a 4096 stride", CVE_IOC_DMA, seg(8, 8, 15), true, nullptr},
        {"16 rows of a 4096 stride", CVE_IOC_DMA, seg(8, 8, 16), false, "u8VerSegRows(16)"},
        {"no rows", CVE_IOC_DMA, seg(8, 8, 0), false, nullptr},
        {"element as large as the segment", CVE_IOC_DMA, seg(16, 16, 1), true, nullptr},
        {"element larger than the segment", CVE_IOC_DMA, seg(4, 5, 1), false, "pstDmaCtrl->u8ElemSize"},
        {"mode 5", CVE_IOC_DMA,
         [](CveCheckTest &, std::vector<uint8_t> &b) { P<CVE_DMA_ARG_S>(b).stCtrl.enMode = 5; }, false,
         "pstDmaCtrl->enMode"},
        {"no rectangles", CVE_IOC_LUMA_STAT, rects(0, 8, 8), false, "u8MaxLumaRect(0)"},
        {"64 rectangles", CVE_IOC_LUMA_STAT, rects(64, 8, 8), true, nullptr},
        {"65 rectangles", CVE_IOC_LUMA_STAT, rects(65, 8, 8), false, nullptr},
        {"rectangle 7 wide", CVE_IOC_LUMA_STAT, rects(1, 7, 8), false, "value must >8"},
        {"rectangle past the source", CVE_IOC_LUMA_STAT, rects(1, 65, 8), false, "srcWidth(64)"},
    });
}

// Operations whose buffers depend on one another: down-scaled foregrounds, model memory, image
// pyramids, block sums and depth frames. The edits rebuild all the dependent sizes together, so
// that a refused row breaks the one rule it is named for.
TEST_F(CveCheckTest, BackgroundMotionFeatureAndDepth) {
    // A down-scale mode of d shifts the image size right by d, so 640 x 480 with d = 1 needs a
    // foreground of 320 x 240. The distance threshold is accepted up to 4095, the largest 12-bit
    // value.
    auto match = [](uint32_t d, uint32_t fw, uint32_t fh, uint16_t dist) {
        return [=](CveCheckTest &t, std::vector<uint8_t> &b) {
            CVE_MATCH_BG_MODEL_ARG_S &a = P<CVE_MATCH_BG_MODEL_ARG_S>(b);
            a.stCurImg = t.Img(CVE_IMAGE_TYPE_U8C1, 640, 480);
            a.stPreImg = t.Img(CVE_IMAGE_TYPE_U8C1, 640, 480);
            a.stFg = t.Img(CVE_IMAGE_TYPE_U8C1, fw, fh);
            a.stCtrl.enDownScaleMode = d;
            a.stCtrl.u8q4DistThr = dist;
            // 16 bytes for each down-scaled pixel: with d = 1 and 240 rows that is 320 * 16 * 240
            // = 1228800 bytes.
            a.stBgModel = t.MemInfo((640 >> d) * 16 * fh);
            std::memset(&a.stBg, 0x5A, sizeof(a.stBg));  // not in use with output mode 0
        };
    };
    // The model memory is computed for a width of 64 whatever w is, so it does not fit the rows
    // with wider images. Those rows therefore ask for the message on down-scaling or on width. The
    // row with 1000, which is 62 * 16 + 8, uses d = 1 to keep the down-scaling rule out of the
    // way.
    auto gmm = [](uint32_t w, uint32_t d, uint8_t models) {
        return [=](CveCheckTest &t, std::vector<uint8_t> &b) {
            CVE_GMM_ARG_S &a = P<CVE_GMM_ARG_S>(b);
            a.stSrcImage = t.Img(CVE_IMAGE_TYPE_U8C1, w, 64);
            a.stCtrl.enDownScaleMode = d;
            a.stCtrl.u8ModelNum = models;
            a.stModel = t.MemInfo(GmmModelStride(64, 1, models) * 64);
        };
    };
    auto lk = [](uint16_t pts, uint8_t iter) {
        return [=](CveCheckTest &t, std::vector<uint8_t> &b) {
            CVE_LK_OPTICAL_FLOW_PYR_ARG_S &a = P<CVE_LK_OPTICAL_FLOW_PYR_ARG_S>(b);
            // The maximum level is an index and not a count: 3 means the four levels 0 to 3 are in
            // use, and so all four pairs are filled below.
            a.stCtrl.u8MaxLevel = 3;
            for (uint32_t i = 0; i < 4; i++) {
                // Each level halves both sides of the one before: 640 x 480, 320 x 240, 160 x 120
                // and 80 x 60.
                a.astSrcPrevPyr[i] = t.Img(CVE_IMAGE_TYPE_U8C1, 640 >> i, 480 >> i);
                a.astSrcNextPyr[i] = t.Img(CVE_IMAGE_TYPE_U8C1, 640 >> i, 480 >> i);
            }
            a.stCtrl.u16PtsNum = pts;
            a.stCtrl.u8IterCnt = iter;
        };
    };
    // Sets up a whole 640 x 480 depth frame. The histogram end may equal the frame width, 640, but
    // not pass it, and the high IR threshold may not lie below the low one.
    auto tof = [](uint16_t xend, uint16_t irh, uint16_t irl, uint8_t norm) {
        return [=](CveCheckTest &t, std::vector<uint8_t> &b) {
            CVE_TOF_ARG_S &a = P<CVE_TOF_ARG_S>(b);
            for (CVE_RAW_S *r : {&a.stSrcRaw, &a.stSrcFpn}) {
                r->u32Width = 640;
                r->u32Height = 480;
                r->u32Stride = 640;
                r->u64PhyAddr = t.Alloc(640 * 480);
            }
            // The coefficients take 8 bytes per pixel, 2457600 in all, and each of the three
            // results 2 bytes per pixel, 614400.
            a.stSrcCoef = t.MemInfo(640 * 8 * 480);
            a.stDtsStatus = t.MemInfo(640 * 2 * 480);
            a.stDtsIR = t.MemInfo(640 * 2 * 480);
            a.stDtsData = t.MemInfo(640 * 2 * 480);
            a.stCtrl.u16HistXend = xend;
            a.stCtrl.u16IRHighThr = irh;
            a.stCtrl.u16IRLowThr = irl;
            a.stCtrl.u8SpaNorm = norm;
        };
    };
    // In the row on the depth coefficient, 8388608 is 2 to the power of 23, one more than the
    // largest signed 24-bit value.
    RunCases({
        {"match 2x2 with a 320 x 240 foreground", CVE_IOC_MATCH_BG_MODEL, match(1, 320, 240, 4095), true,
         nullptr},
        {"match 2x2 with a full foreground", CVE_IOC_MATCH_BG_MODEL, match(1, 640, 480, 0), false,
         "pstCurImg->u32Width(320) pstFg->u32Width(640) set error"},
        {"match distance 4096", CVE_IOC_MATCH_BG_MODEL, match(1, 320, 240, 4096), false, "u8q4DistThr"},
        {"gmm 1280 wide without down-scaling", CVE_IOC_GMM, gmm(1280, 0, 1), false,
         "enDownScaleMode only support"},
        {"gmm 1000 wide", CVE_IOC_GMM, gmm(1000, 1, 1), false, "u32Width need align 16"},
        {"gmm no models", CVE_IOC_GMM, gmm(64, 0, 0), false, "pstGmmCtrl->u8ModelNum"},
        {"gmm six models", CVE_IOC_GMM, gmm(64, 0, 6), false, nullptr},
        {"gmm five models", CVE_IOC_GMM, gmm(64, 0, 5), true, nullptr},
        {"lk 500 points over four levels", CVE_IOC_LK_OPTICAL_FLOW_PYR, lk(500, 20), true, nullptr},
        {"lk 501 points", CVE_IOC_LK_OPTICAL_FLOW_PYR, lk(501, 20), false, "u16PtsNum"},
        {"lk no iterations", CVE_IOC_LK_OPTICAL_FLOW_PYR, lk(10, 0), false, "u8IterCnt"},
        {"lk level of the wrong size", CVE_IOC_LK_OPTICAL_FLOW_PYR,
         [&](CveCheckTest &t, std::vector<uint8_t> &b) {
             // The helper first makes a fully valid pyramid, and the next line then spoils one
             // level. Capturing the helper by reference is enough here, because RunCases finishes
             // while it is still in scope.
             lk(10, 1)(t, b);
             // Level 2 of a 640 x 480 pyramid is 160 x 120, so a height of 122 is wrong by two
             // rows while the width is right.
             P<CVE_LK_OPTICAL_FLOW_PYR_ARG_S>(b).astSrcNextPyr[2] = t.Img(CVE_IMAGE_TYPE_U8C1, 160, 122);
         },
         false, "(&astSrcNextPyr[2])"},
        {"build lk 2 ignores level 3", CVE_IOC_BUILD_LK_OPTICAL_FLOW_PYR,
         [](CveCheckTest &t, std::vector<uint8_t> &b) {
             CVE_BUILD_LK_OPTICAL_FLOW_PYR_ARG_S &a = P<CVE_BUILD_LK_OPTICAL_FLOW_PYR_ARG_S>(b);
             a.stSrcPyr = t.Img(CVE_IMAGE_TYPE_U8C1, 256, 256);
             a.stCtrl.u8MaxLevel = 2;
             // Levels 0 to 2 are filled, with sides of 256, 128 and 64.
             for (uint32_t i = 0; i < 3; i++)
                 a.astDstPyr[i] = t.Img(CVE_IMAGE_TYPE_U8C1, 256 >> i, 256 >> i);
             // Level 3 lies above u8MaxLevel. Its fields hold a pattern that would not pass as an
             // image, so acceptance shows that the check stops at the maximum level.
             std::memset(&a.astDstPyr[3], 0xEE, sizeof(a.astDstPyr[3]));
         },
         true, nullptr},
        {"sad 16x16 blocks of 640 x 480", CVE_IOC_SAD,
         [](CveCheckTest &t, std::vector<uint8_t> &b) {
             CVE_SAD_ARG_S &a = P<CVE_SAD_ARG_S>(b);
             a.stSrcImage1 = t.Img(CVE_IMAGE_TYPE_U8C1, 640, 480);
             a.stSrcImage2 = t.Img(CVE_IMAGE_TYPE_U8C1, 640, 480);
             // Mode 2 works on 16 x 16 blocks and gives one element per block: 640 / 16 = 40 and
             // 480 / 16 = 30. The threshold image has the same size. The next row changes only the
             // mode and leaves the outputs as they were, so their size no longer fits.
             a.stSad = t.Img(CVE_IMAGE_TYPE_U16C1, 40, 30);
             a.stThr = t.Img(CVE_IMAGE_TYPE_U8C1, 40, 30);
             a.stCtrl.enMode = 2;
         },
         true, nullptr},
        {"sad output of another size", CVE_IOC_SAD,
         [](CveCheckTest &, std::vector<uint8_t> &b) { P<CVE_SAD_ARG_S>(b).stCtrl.enMode = 1; }, false,
         nullptr},
        {"tof histogram to the frame's edge", CVE_IOC_TOF, tof(640, 100, 10, 12), true, nullptr},
        {"tof histogram past the edge", CVE_IOC_TOF, tof(641, 100, 10, 12), false, "u16HistXend"},
        {"tof IR high below low", CVE_IOC_TOF, tof(640, 9, 10, 12), false, "u16IRHighThr"},
        {"tof spatial norm 13", CVE_IOC_TOF, tof(640, 100, 10, 13), false, "u8SpaNorm"},
        {"tof coefficient past 24 bits", CVE_IOC_TOF,
         [](CveCheckTest &, std::vector<uint8_t> &b) { P<CVE_TOF_ARG_S>(b).stCtrl.as32PCoef[4] = 8388608; },
         false, "pstTofCtrl->as32PCoef[4]"},
        {"tof boolean 2", CVE_IOC_TOF,
         [](CveCheckTest &, std::vector<uint8_t> &b) { P<CVE_TOF_ARG_S>(b).stCtrl.bBypass = 2; }, false,
         "must be KMP_TRUE or KMP_FALSE"},
        {"grad-fg mode 4", CVE_IOC_GRAD_FG,
         [](CveCheckTest &, std::vector<uint8_t> &b) { P<CVE_GRAD_FG_ARG_S>(b).stCtrl.enMode = 4; }, false,
         nullptr},
        {"canny gauss 2", CVE_IOC_CANNY_HYS_EDGE,
         [](CveCheckTest &, std::vector<uint8_t> &b) { P<CVE_CANNY_HYS_EDGE_ARG_S>(b).stCtrl.bGauss = 2; },
         false, "pstCannyHysEdgeCtrl->bGauss"},
        // Their counts go into the last 4 bytes: a shorter area would put them before it.
        {"canny stack of 3 bytes", CVE_IOC_CANNY_HYS_EDGE,
         [](CveCheckTest &, std::vector<uint8_t> &b) { P<CVE_CANNY_HYS_EDGE_ARG_S>(b).stStack.u32Size = 3; },
         false, "pstStack->u32Size"},
        {"canny stack of 4 bytes", CVE_IOC_CANNY_HYS_EDGE,
         [](CveCheckTest &, std::vector<uint8_t> &b) { P<CVE_CANNY_HYS_EDGE_ARG_S>(b).stStack.u32Size = 4; },
         false, "pstStack->u32Size=4, the engine touches 16384 bytes"},
        {"corner point list of 2 bytes", CVE_IOC_ST_CANDI_CORNER,
         [](CveCheckTest &, std::vector<uint8_t> &b) {
             P<CVE_ST_CANDI_CORNER_ARG_S>(b).stCandiCornerPoint.u32Size = 2;
         },
         false, "pstCandiCornerPoint->u32Size"},
        {"update down-scale 3", CVE_IOC_UPDATE_BG_MODEL,
         [](CveCheckTest &, std::vector<uint8_t> &b) {
             P<CVE_UPDATE_BG_MODEL_ARG_S>(b).stCtrl.enDownScaleMode = 3;
         },
         false, nullptr},
    });
}

}  // namespace
