// The vision engine layer through the simulated engine: its chains against
// OpenCV's own operators, its buffer layout, and its errors when the engine
// refuses.
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "image_reference.h"
#include "iva_cve.h"
#include "vxi_sim.h"
#include "vxi_sys.h"

namespace {

// Fixture that gives each test a freshly reset simulated engine. SetUp configures the buffer pool,
// starts it and then starts the vision engine; TearDown stops the engine before the simulator is
// reset. The simulator's call counts and injected faults are shared by everything in the process,
// so the resets keep one test from disturbing the next.
class Cve : public ::testing::Test {
protected:
    void SetUp() override {
        VXI_SIM_Reset();
        VXI_VBP_CONFIG_S c{};
        c.u32MaxPoolCnt = 1;
        c.astCommPool[0] = {4096, 1, 1, {0, 0, 0, 0}};
        // The pool configuration has to be in place before the pool is initialised.
        ASSERT_EQ(VXI_VBP_SetConfig(&c), 0);
        ASSERT_EQ(VXI_VBP_Init(), 0);
        testing::internal::CaptureStdout();
        ASSERT_EQ(IVA_CVE_COMM_CheckCveSysInit(), 0);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        IVA_CVE_COMM_CveMpiExit();
        VXI_SIM_Reset();
    }
    // Every block handed out is given back (refused allocations hand out none).
    static void ExpectNoBlocksLeft(uint32_t refused = 0) {
        // Compares numbers of calls, not live blocks. A refused allocation is still counted as a
        // call but has no matching free, so the caller passes how many it provoked: with 5
        // refusals, 25 allocation calls must be matched by 20 frees.
        EXPECT_EQ(
            VXI_SIM_CallCount("VXI_SYS_PmzAllocCached") + VXI_SIM_CallCount("VXI_SYS_PmzAlloc") - refused,
            VXI_SIM_CallCount("VXI_SYS_PmzFree"));
    }
};

cv::Mat Grey(int rows, int cols, unsigned seed) {
    cv::Mat g;
    cv::cvtColor(imgtest::Pattern(rows, cols, 3, seed), g, cv::COLOR_BGR2GRAY);
    return g;
}

// Reference 5 x 5 pattern with cells numbered row by row, so 12 is the centre and 17 is row 3,
// column 2. Shape 1 is the centre alone, 2 a plus of five cells, 3 a 3 x 3 square and 4 a diamond
// of 13 cells. Any other number, 0 included, gives the full square.
cv::Mat Kernel(int shape) {
    static const std::vector<int> cells[] = {{12},
                                             {7, 11, 12, 13, 17},
                                             {6, 7, 8, 11, 12, 13, 16, 17, 18},
                                             {2, 6, 7, 8, 10, 11, 12, 13, 14, 16, 17, 18, 22}};
    cv::Mat k = cv::Mat::zeros(5, 5, CV_8UC1);
    if (shape >= 1 && shape <= 4) {
        for (int c : cells[shape - 1])
            k.at<uchar>(c / 5, c % 5) = 1;
    } else {
        k.setTo(1);
    }
    return k;
}

// Difference, threshold, erosion and dilation as OpenCV does them.
cv::Mat MoveReference(const cv::Mat &prev, const cv::Mat &cur, int threshold, int shape) {
    cv::Mat d, m;
    cv::absdiff(prev, cur, d);
    // The comparison is strict: with a threshold of 25 a difference of 25 gives 0 and one of 26
    // gives 255.
    cv::threshold(d, m, threshold, 255, cv::THRESH_BINARY);
    // Erosion comes first, so specks smaller than the pattern vanish before dilation grows the
    // rest back. Swapping the two would close gaps instead and give another mask.
    cv::erode(m, m, Kernel(shape));
    cv::dilate(m, m, Kernel(shape));
    return m;
}

// Runs four frames through the engine chain and through MoveReference and wants equal masks, at
// one width that needs no row padding and one that does.
TEST_F(Cve, FrameDifferenceMatchesOpenCv) {
    for (int width : {960, 1000}) {  // stride 960 (one copy) and 1008 (padded)
        SCOPED_TRACE(width);
        const int height = 120;
        IVA_CVE_ALU_INFO_T alu;
        IVA_CVE_THRESH_INFO_T thr;
        IVA_CVE_ERODE_DILATE_INFO_T ed;
        ASSERT_EQ(IVA_CVE_MoveInit(&alu, &thr, &ed, width, height, 25, 2), 0);
        // Strides are rounded up to a multiple of 16: 960 is 60 x 16 already, while 1000 becomes
        // 63 x 16 = 1008.
        EXPECT_EQ(alu.stImg[0].u32Stride[0], width == 960 ? 960u : 1008u);
        cv::Mat prev = cv::Mat::zeros(height, width, CV_8UC1);  // both slots start zeroed
        // The slots alternate 1, 2, 1, 2. The current frame goes into the named slot and the other
        // one still holds the previous frame, so using the same slot twice running would lose the
        // frame to compare with.
        int slot = 1;
        for (int i = 0; i < 4; ++i) {
            cv::Mat cur = Grey(height, width, 11 + i);
            // A bright block that moves 40 px per frame leaves changed areas large enough to
            // survive the erosion.
            cv::rectangle(cur, cv::Rect(100 + 40 * i, 30, 60, 40), cv::Scalar(250), cv::FILLED);
            const int shape = i < 2 ? 2 : 0;
            // Threshold and pattern change between frames without a new init. The new values must
            // apply to this very frame, and the stored previous frame must stay usable.
            if (i == 2)
                set_cve_move_param(&thr, &ed, 40, shape);
            const int threshold = i < 2 ? 25 : 40;
            ASSERT_EQ(IVA_CVE_MoveProc(&alu, &thr, &ed, width, height, cur, slot), 0);
            cv::Mat got = get_cve_move_result(&alu, width, height, slot);
            cv::Mat want = MoveReference(prev, cur, threshold, shape);
            // The comparison yields 255 at each differing pixel, so a count of 0 means the masks
            // are identical.
            EXPECT_EQ(cv::countNonZero(got != want), 0) << "frame " << i;
            // Guards against a hollow match in which both masks are empty.
            EXPECT_GT(cv::countNonZero(want), 0);
            prev = cur;
            slot = slot == 1 ? 2 : 1;
        }
        testing::internal::CaptureStdout();
        IVA_CVE_MoveUninit(&alu);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Hardware MOVE Uninit Success\n");
    }
    ExpectNoBlocksLeft();
}

// Every stock pattern on pictures down to a few pixels a side, where the
// rows and columns near the edges (cut runs) are most of the picture: the
// chain's mask is OpenCV's pixel for pixel.
TEST_F(Cve, EveryPatternMatchesOpenCvUpToTheEdges) {
    // Width comes first. The 3 x 3 picture is smaller than the 5 x 5 pattern, so every pixel there
    // has part of the pattern outside the picture.
    const cv::Size sizes[] = {{3, 3}, {4, 7}, {5, 5}, {6, 4}, {17, 9}, {64, 40}};
    for (const cv::Size &size : sizes)
        for (int shape : {0, 1, 2, 3, 4}) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " shape " +
                         std::to_string(shape));
            IVA_CVE_ALU_INFO_T alu;
            IVA_CVE_THRESH_INFO_T thr;
            IVA_CVE_ERODE_DILATE_INFO_T ed;
            ASSERT_EQ(IVA_CVE_MoveInit(&alu, &thr, &ed, size.width, size.height, 30, shape), 0);
            cv::Mat prev = cv::Mat::zeros(size, CV_8UC1);
            int slot = 1;
            for (unsigned f = 0; f < 3; ++f) {
                // Blocks of 2 x 2 survive some erosions; single pixels none.
                cv::Mat noise(size.height, size.width, CV_8UC1), cur;
                // The upper bound is exclusive, so values run from 0 to 255.
                cv::randu(noise, 0, 256);
                // Takes the top left half, rounded up, and enlarges it: a width of 17 uses 9
                // columns. Nearest neighbour repeats pixels without blending, which is what makes
                // the blocks.
                cv::resize(noise(cv::Rect(0, 0, (size.width + 1) / 2, (size.height + 1) / 2)), cur, size, 0, 0,
                           cv::INTER_NEAREST);
                if (f == 2)
                    cur = noise;
                // The engine call gets its own copy, so the reference is computed from pixels that
                // call cannot have touched.
                cv::Mat frame = cur.clone();
                ASSERT_EQ(IVA_CVE_MoveProc(&alu, &thr, &ed, size.width, size.height, frame, slot), 0);
                cv::Mat got = get_cve_move_result(&alu, size.width, size.height, slot);
                cv::Mat want = MoveReference(prev, cur, 30, shape);
                EXPECT_EQ(cv::countNonZero(got != want), 0) << "frame " << f;
                // Only the header is copied and the pixels are shared. That works because noise
                // and cur are new Mats in each round, so nothing overwrites the previous frame.
                prev = cur;
                slot = slot == 1 ? 2 : 1;
            }
            testing::internal::CaptureStdout();
            IVA_CVE_MoveUninit(&alu);
            testing::internal::GetCapturedStdout();
        }
    ExpectNoBlocksLeft();
}

// A grey frame made in the engine's own image (rows of the engine's stride,
// padded at 1000) goes in as it stands and gives what a copied one gives.
TEST_F(Cve, FrameMadeInTheEngineImageIsTakenAsItStands) {
    for (int width : {960, 1000}) {
        SCOPED_TRACE(width);
        const int height = 60;
        IVA_CVE_ALU_INFO_T alu;
        IVA_CVE_THRESH_INFO_T thr;
        IVA_CVE_ERODE_DILATE_INFO_T ed;
        ASSERT_EQ(IVA_CVE_MoveInit(&alu, &thr, &ed, width, height, 25, 4), 0);
        cv::Mat prev = cv::Mat::zeros(height, width, CV_8UC1);
        int slot = 1;
        for (int i = 0; i < 3; ++i) {
            cv::Mat cur = Grey(height, width, 21 + i);
            // A Mat laid over the engine image of this slot. The same slot has to go to the
            // process call and to the result call below.
            cv::Mat in = get_cve_move_input(&alu, width, height, slot);
            // copyTo writes in place only if size and type already fit. Otherwise it would
            // allocate a new buffer, and the engine image would no longer be what is tested.
            ASSERT_EQ(in.size(), cur.size());
            cur.copyTo(in);
            ASSERT_EQ(IVA_CVE_MoveProc(&alu, &thr, &ed, width, height, in, slot), 0);
            cv::Mat got = get_cve_move_result(&alu, width, height, slot);
            EXPECT_EQ(cv::countNonZero(got != MoveReference(prev, cur, 25, 4)), 0) << "frame " << i;
            prev = cur;
            slot = slot == 1 ? 2 : 1;
        }
        testing::internal::CaptureStdout();
        IVA_CVE_MoveUninit(&alu);
        testing::internal::GetCapturedStdout();
    }
    ExpectNoBlocksLeft();
}

TEST_F(Cve, KernelShapes) {
    IVA_CVE_THRESH_INFO_T thr{};
    IVA_CVE_ERODE_DILATE_INFO_T ed{};
    // 9 stands for an unknown shape and must give the full square, as 0 does.
    for (int shape : {0, 1, 2, 3, 4, 9}) {
        set_cve_move_param(&thr, &ed, 17, shape);
        EXPECT_EQ(thr.stThrCtrl.u8Thr, 17);
        // The reference holds 0 and 1, the engine masks 0 and 255.
        cv::Mat k = Kernel(shape) * 255;
        for (int i = 0; i < 25; ++i) {
            // The engine mask is a flat array in row order: index 13 is row 2, column 3. Erosion
            // and dilation must get the same pattern.
            EXPECT_EQ(ed.stErodeCtrl.au8Mask[i], k.at<uchar>(i / 5, i % 5)) << shape << " " << i;
            EXPECT_EQ(ed.stDilateCtrl.au8Mask[i], k.at<uchar>(i / 5, i % 5)) << shape << " " << i;
        }
    }
}

// Starts the background model from a scene, shows it the same scene until nothing counts as new,
// then paints a black box and expects just that change, dilated, in the mask.
TEST_F(Cve, BackgroundModelFindsTheNewObject) {
    const int width = 960, height = 540;
    cv::Mat scene = Grey(height, width, 4);
    IVA_CVE_GMM_INFO_T gmm;
    IVA_CVE_ERODE_DILATE_INFO_T ed;
    ASSERT_EQ(IVA_CVE_GmmInit(&gmm, 0, 0, width, height, scene, &ed), 0);
    // The model memory grows with the picture: 960 x 540 pixels times 19 is 9,849,600.
    EXPECT_EQ(gmm.stModel.u32Size, 960u * 540 * 19);
    EXPECT_EQ(gmm.stGmmCtrl.u16VarInit, 1600);
    // Reads the first two bytes as one word. Both are 0x20, so the byte order of the machine does
    // not matter.
    EXPECT_EQ(*static_cast<uint16_t *>(reinterpret_cast<void *>(gmm.stImg[1].u64VirAddr[0])), 0x2020);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(IVA_CVE_GmmProc(&gmm, width, height, scene, &ed), 0);
        // An unchanged scene must give an empty mask from the very first pass.
        EXPECT_EQ(cv::countNonZero(get_cve_gmm_result(&gmm, width, height)), 0) << i;
    }
    // A deep copy is needed, because the untouched scene is compared with it below.
    cv::Mat with = scene.clone();
    const cv::Rect box(300, 200, 50, 30);
    with(box).setTo(cv::Scalar(0));
    cv::Mat changed = cv::Mat::zeros(height, width, CV_8UC1);
    changed.setTo(255, cv::abs(with - scene) + cv::abs(scene - with) > 25);
    ASSERT_EQ(IVA_CVE_GmmProc(&gmm, width, height, with, &ed), 0);
    cv::Mat got = get_cve_gmm_result(&gmm, width, height), want;
    // The expected mask is dilated with the full 5 x 5 square and not eroded, so each changed
    // pixel spreads by two on every side. A box changed throughout would grow from 50 x 30 to 54 x
    // 34.
    cv::dilate(changed, want, Kernel(0));
    EXPECT_EQ(cv::countNonZero(got != want), 0);
    testing::internal::CaptureStdout();
    IVA_CVE_GmmUninit(&gmm);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Hardware GMM Uninit Success\n");
    ExpectNoBlocksLeft();
}

// Makes the simulated engine refuse one call at a time and checks that its error code comes back
// unchanged, that the message names the step, and that a failed init has released what it had
// already obtained.
TEST_F(Cve, RefusalsAreReturnedAndInitLeavesNothing) {
    // The code does not fit a positive int32_t, so it is negative here, while the messages print
    // its bits as a0208003.
    const int32_t code = static_cast<int32_t>(0xA0208003u);
    cv::Mat frame = Grey(64, 64, 2);
    struct Case {
        const char *op;
        // Number of calls to the operation that succeed before the one that fails. For
        // VXI_CVE_Query it is 1: the first query passes and the second, which belongs to the
        // threshold step, is refused.
        int skip;
        const char *message;
    } moves[] = {{"VXI_CVE_Sub", 0, "Hardware Alu Proc error"},
                 {"VXI_CVE_Thresh", 0, "Hardware Thresh Proc error"},
                 {"VXI_CVE_Erode", 0, "Hardware Erode Proc error"},
                 {"VXI_CVE_Dilate", 0, "Hardware Dilate Proc error"},
                 {"VXI_CVE_Query", 1, "Hardware Thresh Query error"}};
    for (const Case &c : moves) {
        SCOPED_TRACE(c.op);
        IVA_CVE_ALU_INFO_T alu;
        IVA_CVE_THRESH_INFO_T thr;
        IVA_CVE_ERODE_DILATE_INFO_T ed;
        ASSERT_EQ(IVA_CVE_MoveInit(&alu, &thr, &ed, 64, 64, 20, 0), 0);
        VXI_SIM_SetFault(c.op, code, c.skip, 1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(IVA_CVE_MoveProc(&alu, &thr, &ed, 64, 64, frame, 1), code);
        EXPECT_NE(testing::internal::GetCapturedStdout().find(std::string("]: ") + c.message),
                  std::string::npos);
        VXI_SIM_ClearFaults();
        testing::internal::CaptureStdout();
        // With the fault cleared the same images must work again, so a failed frame may not leave
        // the chain stuck.
        EXPECT_EQ(IVA_CVE_MoveProc(&alu, &thr, &ed, 64, 64, frame, 2), 0);
        IVA_CVE_MoveUninit(&alu);
        testing::internal::GetCapturedStdout();
    }

    // Each allocation of the background model failing in turn.
    const char *gmm_msgs[] = {"Create Src Image failed!", "Create Src Image failed!",
                              "Create Dst Image failed!", "Create Dst Image failed!"};
    // The skip count moves the fault along the four cached allocations: 0 and 1 hit the source
    // images, 2 and 3 the destination images.
    for (int skip = 0; skip < 4; ++skip) {
        VXI_SIM_SetFault("VXI_SYS_PmzAllocCached", code, skip, 1);
        IVA_CVE_GMM_INFO_T gmm;
        IVA_CVE_ERODE_DILATE_INFO_T ed;
        testing::internal::CaptureStdout();
        // No uninit follows a failed init, so init must free the earlier blocks itself.
        // ExpectNoBlocksLeft at the end of the test would notice one left behind.
        EXPECT_EQ(IVA_CVE_GmmInit(&gmm, 0, 0, 64, 64, frame, &ed), code) << skip;
        std::string text = testing::internal::GetCapturedStdout();
        EXPECT_NE(text.find(std::string("[ERROR][a0208003] ") + gmm_msgs[skip]), std::string::npos) << text;
        VXI_SIM_ClearFaults();
    }
    // The model memory comes from the uncached allocator, so it needs a fault of its own and has
    // its own message.
    VXI_SIM_SetFault("VXI_SYS_PmzAlloc", code, 0, 1);
    IVA_CVE_GMM_INFO_T gmm;
    IVA_CVE_ERODE_DILATE_INFO_T ed;
    testing::internal::CaptureStdout();
    EXPECT_EQ(IVA_CVE_GmmInit(&gmm, 0, 0, 64, 64, frame, &ed), code);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Create Dst Mem failed!"), std::string::npos);
    VXI_SIM_ClearFaults();

    VXI_SIM_SetFault("VXI_CVE_GMM", code, 0, 1);
    testing::internal::CaptureStdout();
    // Here init succeeds and only the processing fails, so the caller still owns the buffers and
    // must call uninit.
    ASSERT_EQ(IVA_CVE_GmmInit(&gmm, 0, 0, 64, 64, frame, &ed), 0);
    EXPECT_EQ(IVA_CVE_GmmProc(&gmm, 64, 64, frame, &ed), code);
    IVA_CVE_GmmUninit(&gmm);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Hardware GMM Proc error"), std::string::npos);
    VXI_SIM_ClearFaults();
    // Four cached refusals and one uncached.
    ExpectNoBlocksLeft(5);
}

// A frame that is not what the engine images were made for is refused with
// a message before anything is copied; a view into a larger frame is fine.
TEST_F(Cve, FramesThatDoNotMatchTheEngineImagesAreRefused) {
    cv::Mat good = Grey(64, 64, 3);
    const cv::Mat big = Grey(80, 96, 4);
    const struct {
        const char *what;
        cv::Mat frame;
        uint32_t width, height;  // as handed to the call
    } cases[] = {
        {"fewer rows", Grey(40, 64, 1), 64, 64},
        {"more columns", Grey(64, 80, 1), 64, 64},
        {"three channels", cv::Mat(64, 64, CV_8UC3, cv::Scalar(1, 2, 3)), 64, 64},
        {"16-bit pixels", cv::Mat(64, 64, CV_16UC1, cv::Scalar(7)), 64, 64},
        {"empty", cv::Mat(), 64, 64},
        {"another size than at init", Grey(32, 32, 1), 32, 32},
        {"taller than at init", Grey(128, 64, 1), 64, 128},
    };
    IVA_CVE_ALU_INFO_T alu;
    IVA_CVE_THRESH_INFO_T thr;
    IVA_CVE_ERODE_DILATE_INFO_T ed;
    IVA_CVE_GMM_INFO_T gmm;
    IVA_CVE_ERODE_DILATE_INFO_T ged;
    testing::internal::CaptureStdout();
    ASSERT_EQ(IVA_CVE_MoveInit(&alu, &thr, &ed, 64, 64, 20, 0), 0);
    ASSERT_EQ(IVA_CVE_GmmInit(&gmm, 0, 0, 64, 64, good, &ged), 0);
    testing::internal::GetCapturedStdout();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat frame = c.frame;
        testing::internal::CaptureStdout();
        // These refusals return -1, not an engine error code, because the frame is turned down
        // before the engine is asked.
        EXPECT_EQ(IVA_CVE_MoveProc(&alu, &thr, &ed, c.width, c.height, frame, 1), -1);
        EXPECT_EQ(IVA_CVE_GmmProc(&gmm, c.width, c.height, frame, &ged), -1);
        IVA_CVE_GMM_INFO_T fresh;
        IVA_CVE_ERODE_DILATE_INFO_T fresh_ed;
        // The init always asks for 64 x 64, so in the last two rows it is the frame alone that
        // does not fit. A refused init gets no uninit, and the block count at the end covers it.
        EXPECT_EQ(IVA_CVE_GmmInit(&fresh, 0, 0, 64, 64, frame, &fresh_ed), -1);
        const std::string text = testing::internal::GetCapturedStdout();
        EXPECT_NE(text.find("does not match the engine image 64x64"), std::string::npos) << text;
    }
    // Must stay ahead of the valid calls below: up to here neither operation may have reached the
    // engine.
    EXPECT_EQ(VXI_SIM_CallCount("VXI_CVE_Sub") + VXI_SIM_CallCount("VXI_CVE_GMM"), 0u);
    // A region of a larger frame: rows apart, copied row by row.
    cv::Mat view = big(cv::Rect(8, 4, 64, 64));
    // Makes sure the view really has gaps between its rows; a continuous Mat could pass with a
    // single copy.
    ASSERT_FALSE(view.isContinuous());
    testing::internal::CaptureStdout();
    EXPECT_EQ(IVA_CVE_MoveProc(&alu, &thr, &ed, 64, 64, view, 1), 0);
    EXPECT_EQ(IVA_CVE_GmmProc(&gmm, 64, 64, view, &ged), 0);
    IVA_CVE_MoveUninit(&alu);
    IVA_CVE_GmmUninit(&gmm);
    testing::internal::GetCapturedStdout();
    ExpectNoBlocksLeft();
}

TEST_F(Cve, RawFilesRoundTripAndRepeat) {
    // Planar 4:2:0 at a width whose stride is padded: the file has no padding.
    VXI_CVE_IMAGE_S img{}, back{};
    // Both images are created alike, so the strides of img also hold for back in the comparison
    // below.
    ASSERT_EQ(IVA_CVE_COMM_CreateImage(&img, 4, 40, 6), 0);
    ASSERT_EQ(IVA_CVE_COMM_CreateImage(&back, 4, 40, 6), 0);
    auto *p = reinterpret_cast<uint8_t *>(img.u64VirAddr[0]);
    // The three planes lie in one block. Luma takes stride 0 times 6 rows, and the two chroma
    // planes of 3 rows each together take stride 1 times 6. The padding is filled as well.
    for (uint32_t i = 0; i < (img.u32Stride[0] + img.u32Stride[1]) * 6; ++i)
        p[i] = static_cast<uint8_t>(i * 7);
    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(IVA_CVE_COMM_WriteFile(&img, fp), 0);
    // 240 luma bytes and two planes of 60, so 360 in all. Writing whole strides would give more.
    EXPECT_EQ(ftell(fp), 40 * 6 + 2 * 20 * 3);
    // Besides going back to the start, C requires a repositioning call between writing and reading
    // the same stream.
    rewind(fp);
    testing::internal::CaptureStdout();
    for (int pass = 0; pass < 2; ++pass) {  // the second read starts over at the end of the file
        ASSERT_EQ(IVA_CVE_COMM_ReadFile(&back, fp), 0);
        for (int plane = 0; plane < 3; ++plane) {
            // The chroma planes have half the width and half the height.
            const uint32_t w = plane ? 20 : 40, h = plane ? 3 : 6, s = img.u32Stride[plane];
            // Only the first w bytes of a row are compared, since the padding never went through
            // the file.
            for (uint32_t y = 0; y < h; ++y)
                EXPECT_EQ(memcmp(reinterpret_cast<uint8_t *>(img.u64VirAddr[plane]) + y * s,
                                 reinterpret_cast<uint8_t *>(back.u64VirAddr[plane]) + y * s, w),
                          0)
                    << plane << " " << y;
        }
    }
    EXPECT_NE(testing::internal::GetCapturedStdout().find("end of file!"), std::string::npos);
    fclose(fp);
    FILE *empty = tmpfile();
    testing::internal::CaptureStdout();
    // Starting over cannot help with an empty file, so the read has to give up with an error.
    EXPECT_NE(IVA_CVE_COMM_ReadFile(&back, empty), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Read file fail"), std::string::npos);
    fclose(empty);
    // All planes share one allocation, so freeing the address of plane 0 releases the whole image.
    for (VXI_CVE_IMAGE_S *i : {&img, &back})
        VXI_SYS_PmzFree(i->u64PhyAddr[0], reinterpret_cast<void *>(i->u64VirAddr[0]));
}

TEST_F(Cve, ImageLayoutsAndChecksums) {
    EXPECT_EQ(IVA_CVE_COMM_CalcStride(960, 16), 960);
    EXPECT_EQ(IVA_CVE_COMM_CalcStride(1000, 16), 1008);
    VXI_CVE_IMAGE_S img{};
    EXPECT_EQ(IVA_CVE_COMM_CreateImageByCached(&img, 2, 64, 64), 0);
    EXPECT_EQ(img.u64PhyAddr[0], 0u);  // not a cached type: nothing allocated
    // Three full-size planes in one block: a width of 100 gives a stride of 112, and 112 x 10 rows
    // put the planes 1120 bytes apart.
    ASSERT_EQ(IVA_CVE_COMM_CreateImage(&img, 11, 100, 10), 0);
    EXPECT_EQ(img.u32Stride[0], 112u);
    EXPECT_EQ(img.u64VirAddr[1] - img.u64VirAddr[0], 1120u);
    EXPECT_EQ(img.u64VirAddr[2] - img.u64VirAddr[0], 2240u);
    EXPECT_EQ(VXI_SYS_PmzFree(img.u64PhyAddr[0], reinterpret_cast<void *>(img.u64VirAddr[0])), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(IVA_CVE_COMM_CreateImage(nullptr, 0, 8, 8), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("pstImg is null"), std::string::npos);

    const uint8_t bytes[] = {1, 255, 3, 128};
    // Mode 0 adds the bytes as unsigned: 1 + 255 + 3 + 128 = 387.
    EXPECT_EQ(IVA_CVE_CheckSum(4, bytes, 0), 387u);
    // Mode 1 reads them as signed, so 255 counts as -1 and 128 as -128. The sum of -125 wraps to
    // 4294967171 as uint32_t.
    EXPECT_EQ(IVA_CVE_CheckSum(4, bytes, 1), static_cast<uint32_t>(1 - 1 + 3 - 128));
    // A mode other than 0 and 1 gives 0.
    EXPECT_EQ(IVA_CVE_CheckSum(4, bytes, 7), 0u);
    // One region of seven 16-bit words. The second and third form a 32-bit number with the low
    // half first, 0x10002 = 65538, and the others are added as they are, so the total is 65561.
    const uint16_t regions[] = {1, 0x0002, 0x0001, 4, 5, 6, 7};
    EXPECT_EQ(IVA_CVE_CCL_Feature_Checksum(regions, 1), 1u + 0x10002u + 4 + 5 + 6 + 7);
}

}  // namespace
