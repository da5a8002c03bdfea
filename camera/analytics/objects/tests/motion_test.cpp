// Motion detection through the simulated vision engine: the steps of a
// detect call, its failures, and its boxes against the python3-opencv chain
// and a numpy k-means on random moving-blob sequences.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "iva_cve.h"
#include "iva_image_ops.h"
#include "move_detect.h"
#include "qvo_iva_move.h"
#include "test_support.h"
#include "vxi_sim.h"
#include "vxi_sys.h"

namespace {

// The working-image size for these tests. It has the same 16:9 shape as a 1280 x 720 frame, so one
// factor, 2.5, maps both axes, and its 147456 pixels are the base of the area ratios below.
constexpr int kW = 512, kH = 288;

// The list is positional and must follow the field order of qvo_iva_move_param_t. The defaults
// leave the area filter, the total filter and the regions off, so a test turns on just the one it
// examines.
qvo_iva_move_param_t Param(int morph = 5, int confirm = 0) {
    return {kW, kH, 30, morph, 0, 0.003f, 0, 0.05f, {}, confirm};
}

class Motion : public ::testing::Test {
protected:
    // The simulator starts from a clean state, then the buffer pool is configured and initialised
    // before the engine layer comes up. Stdout is captured around the last step to keep its
    // messages out of the test log.
    void SetUp() override {
        VXI_SIM_Reset();
        VXI_VBP_CONFIG_S c{};
        c.u32MaxPoolCnt = 1;
        c.astCommPool[0] = {4096, 1, 1, {0, 0, 0, 0}};
        ASSERT_EQ(VXI_VBP_SetConfig(&c), 0);
        ASSERT_EQ(VXI_VBP_Init(), 0);
        testing::internal::CaptureStdout();
        ASSERT_EQ(IVA_CVE_COMM_CheckCveSysInit(), 0);
        testing::internal::GetCapturedStdout();
    }
    // A test may end with its detector still open. It is closed here, before the engine layer
    // exits, so the handle's buffers go back while the engine is still up.
    void TearDown() override {
        if (handle_ != nullptr)
            Deinit();
        IVA_CVE_COMM_CveMpiExit();
        VXI_SIM_Reset();
    }
    // A test that calls this twice must call Deinit in between, because handle_ is simply
    // overwritten. The printed text is compared whole, so an extra message from init also fails
    // the test.
    void Init(const qvo_iva_move_param_t &p) {
        testing::internal::CaptureStdout();
        handle_ = qvo_iva_move_init(&p);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "qvo_iva_move_init success\n");
        ASSERT_NE(handle_, nullptr);
    }
    void Deinit() {
        testing::internal::CaptureStdout();
        EXPECT_EQ(qvo_iva_move_deinit(handle_), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Hardware MOVE Uninit Success\nmove_detect_algorithm deinit success!\n");
        // Cleared so that TearDown does not close the same handle a second time.
        handle_ = nullptr;
        // The counts run on since the last simulator reset, so this checks every Init and Deinit
        // pair so far. An allocation that the simulator refused, or a second engine context still
        // open, upsets the balance.
        EXPECT_EQ(VXI_SIM_CallCount("VXI_SYS_PmzAllocCached") + VXI_SIM_CallCount("VXI_SYS_PmzAlloc"),
                  VXI_SIM_CallCount("VXI_SYS_PmzFree"));
    }
    // One frame as the working image (scale `ratio`); the boxes as "x,y,w,h ...".
    std::string Detect(const cv::Mat &img, float ratio = 1.0f, int *result = nullptr,
                       const cv::Mat &orig = {}) {
        // Without a separate frame the working image stands in for it, which is enough as long as
        // the working image is not empty.
        qvo_iva_move_input_t in{img, orig.empty() ? img : orig, ratio};
        qvo_iva_move_output_t out;
        out.move_nodes = {{1, 2, 3, 4}};  // detect starts from an empty output
        int r = qvo_iva_move_detect(handle_, &in, &out);
        // Passing `result` means the caller judges the return code itself, as the refusal tests
        // do. Without it, anything but 0 is a test failure.
        if (result != nullptr)
            *result = r;
        else
            EXPECT_EQ(r, 0);
        std::string s;
        for (const qvo_iva_move_node_t &n : out.move_nodes)
            s += (s.empty() ? "" : " ") + std::to_string(n.x) + "," + std::to_string(n.y) + "," +
                 std::to_string(n.w) + "," + std::to_string(n.h);
        // The boxes are already copied into the string, because this call must leave the node list
        // empty.
        qvo_iva_move_clear(&out);
        EXPECT_TRUE(out.move_nodes.empty());
        return s;
    }
    qvo_iva_move_struct *handle_ = nullptr;
};

// Background 60 against squares of 230 gives a difference of 170, far above the default threshold
// of 30. The three channels are equal, so the grey weights do not alter these levels.
cv::Mat Scene(const std::vector<cv::Rect> &squares, int w = kW, int h = kH) {
    cv::Mat img(h, w, CV_8UC3, cv::Scalar(60, 60, 60));
    // The cv::Rect form of a filled rectangle covers exactly width x height pixels, so reported
    // boxes can be compared with the input squares without an offset.
    for (const cv::Rect &r : squares)
        cv::rectangle(img, r, cv::Scalar(230, 230, 230), cv::FILLED);
    return img;
}

// Six squares to a row, 80 pixels apart, with rows 120 apart. The width grows by one with each
// square, so no two boxes are alike: square 0 is 20,30,12,10 and square 6 is 20,150,18,10.
std::vector<cv::Rect> Squares(int n) {
    std::vector<cv::Rect> v;
    for (int i = 0; i < n; ++i)
        v.emplace_back(20 + 80 * (i % 6), 30 + 120 * (i / 6), 12 + i, 10);
    return v;
}

TEST_F(Motion, FirstDetectReportsNothing) {
    Init(Param());
    EXPECT_EQ(Detect(Scene(Squares(3))), "");  // against the zeroed slot: motion, but not reported
    // Squares that vanish are motion as much as squares that appear, so the three boxes are
    // reported where the squares used to be.
    EXPECT_EQ(Detect(Scene({})), "180,30,14,10 100,30,13,10 20,30,12,10");  // contour order
    EXPECT_EQ(Detect(Scene({})), "");
}

TEST_F(Motion, AtMostFiveBoxes) {
    for (int n : {5, 6, 9}) {
        SCOPED_TRACE(n);
        Init(Param());
        // This uses up the first frame, which is never reported, and leaves a still background for
        // the next one to be differenced against.
        Detect(Scene({}));
        std::vector<cv::Rect> squares = Squares(n);
        std::istringstream got(Detect(Scene(squares)));
        std::vector<cv::Rect> boxes;
        std::string b;
        while (got >> b) {
            cv::Rect r;
            ASSERT_EQ(sscanf(b.c_str(), "%d,%d,%d,%d", &r.x, &r.y, &r.width, &r.height), 4);
            boxes.push_back(r);
        }
        if (n == 5) {
            std::reverse(boxes.begin(), boxes.end());  // contours come bottom-right first
            EXPECT_EQ(boxes, squares);                 // unmerged
        } else {
            // With more than five squares the test does not fix which ones are joined, only that
            // at most five boxes remain and that none of the squares is lost or counted twice.
            EXPECT_LE(boxes.size(), 5u);
            EXPECT_LT(boxes.size(), squares.size());
            for (const cv::Rect &s : squares) {  // each square in exactly one merged box
                int holders = 0;
                // The intersection equals s only if r holds the whole square, so a box that merely
                // cuts into it does not count as a holder.
                for (const cv::Rect &r : boxes)
                    holders += (r & s) == s;
                EXPECT_EQ(holders, 1) << s;
            }
        }
        Deinit();
    }
}

TEST_F(Motion, BoxesScaleToTheFrameWithTruncation) {
    Init(Param());
    Detect(Scene({}), 2.5f);
    // Each value is multiplied by 2.5 and cut, not rounded: 3 gives 7.5 and then 7, 5 gives 12, 10
    // gives 25 and 11 gives 27.5 and then 27.
    EXPECT_EQ(Detect(Scene({{3, 5, 10, 11}}), 2.5f), "7,12,25,27");
    Detect(Scene({}), 2.5f);
    // No working image: the frame is letterboxed to 512 x 288 (factor 2.5 for
    // 1280 x 720) and the ratio is not used.
    qvo_iva_move_input_t in{cv::Mat(), Scene({{30, 50, 100, 110}}, 1280, 720), 9.0f};
    // The square 30,50,100,110 becomes 12,20,40,44 in the working image and is scaled back by 2.5.
    // Had the ratio of 9 been used, x would come out near 108 and miss the range below.
    qvo_iva_move_output_t out;
    ASSERT_EQ(qvo_iva_move_detect(handle_, &in, &out), 0);
    ASSERT_EQ(out.move_nodes.size(), 1u);
    // Bilinear edges: within a working-image pixel of the square.
    EXPECT_NEAR(out.move_nodes[0].x, 30, 3);
    EXPECT_NEAR(out.move_nodes[0].y, 50, 3);
    // A position may be off by one working-image pixel, 2.5 frame pixels, hence the 3 above. A
    // size depends on two edges, so it is allowed twice that, 5.
    EXPECT_NEAR(out.move_nodes[0].w, 100, 5);
    EXPECT_NEAR(out.move_nodes[0].h, 110, 5);
}

TEST_F(Motion, ConfirmationReportsOnTheThirdFrameOfACycle) {
    Init(Param(5, 1));
    // This first frame lies outside the confirmation cycles, so the table below starts at frame 1
    // of a cycle.
    Detect(Scene({}));
    // Motion in every frame: frames 1 and 2 of each cycle say nothing, frame 3 reports.
    // A cycle with a still frame in it reports nothing.
    const struct {
        // Frames 7 to 9 form the cycle with a still frame: frame 9 moves and is the third, yet
        // nothing is reported. Frames 10 to 12 show that the next cycle starts afresh.
        bool move;
        bool reported;
    } frames[] = {{true, false},  {true, false}, {true, true},  {true, false}, {true, false}, {true, true},
                  {false, false}, {true, false}, {true, false}, {true, false}, {true, false}, {true, true}};
    int x = 0;
    for (size_t i = 0; i < sizeof(frames) / sizeof(frames[0]); ++i) {
        // A step of 30 is more than the square's width of 20, so old and new positions do not
        // overlap. When x stays put the scene equals the one before it and there is no difference
        // at all.
        if (frames[i].move)
            x += 30;
        std::string got = Detect(Scene({{10 + x, 100, 20, 20}}));
        EXPECT_EQ(!got.empty(), frames[i].reported) << "frame " << i + 1 << ": " << got;
    }
}

TEST_F(Motion, RefusedImagesLeaveTheFrameHistory) {
    Init(Param(5, 1));
    Detect(Scene({}));                    // first frame
    Detect(Scene({{100, 100, 30, 30}}));  // cycle flag 1
    // One column short, one row too many, then one and four channels at the right size. All four
    // get the same message about the size.
    const cv::Mat refused[] = {Scene({}, 511, 288), Scene({}, 512, 289),
                               cv::Mat(kH, kW, CV_8UC1, cv::Scalar(0)),
                               cv::Mat(kH, kW, CV_8UC4, cv::Scalar(0))};
    for (const cv::Mat &img : refused) {
        int result = 0;
        testing::internal::CaptureStdout();
        // Detect puts a node in the output before the call, so an empty string also shows that a
        // refused call still clears the output.
        EXPECT_EQ(Detect(img, 1.0f, &result), "");
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Error: Image size is not equal to initial size!\n");
        EXPECT_EQ(result, -1);
    }
    // Differenced against the last accepted frame (the square at 100): a move
    // to 200 gives both positions; it is the cycle's second flag, and the third
    // frame reports.
    EXPECT_EQ(Detect(Scene({{200, 100, 30, 30}})), "");
    // The square left 200 and arrived at 240. Had a refused image advanced the cycle, this would
    // not be its third frame and the boxes would not come out here.
    EXPECT_EQ(Detect(Scene({{240, 100, 30, 30}})), "240,100,30,30 200,100,30,30");
    // Without confirmation: the frame after the refused ones is differenced
    // against the square at 240, not against an older frame.
    qvo_iva_move_param_t p = Param();
    // New parameters turn confirmation off on the running handle but leave the stored frame alone,
    // which the last check of this test depends on.
    ASSERT_EQ(qvo_iva_move_param_set(handle_, &p), 0);
    int result = 0;
    testing::internal::CaptureStdout();
    Detect(refused[0], 1.0f, &result);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Detect(Scene({{300, 100, 30, 30}})), "300,100,30,30 240,100,30,30");
}

TEST_F(Motion, WrongSizedFrameKeepsTheFirstFrameFlagAndSlot) {
    Init(Param());
    int result = 0;
    testing::internal::CaptureStdout();
    // The refused image comes before any accepted one, so both the first-frame flag and the slot
    // are still in their initial state and must stay so.
    Detect(Scene({}, 64, 64), 1.0f, &result);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(Detect(Scene({{50, 50, 20, 20}})), "");  // still the first frame
    EXPECT_EQ(Detect(Scene({{50, 50, 20, 20}})), "");  // against it: no motion
    // The box can only come from a comparison with the frame before it, which shows that the two
    // silent frames above were stored.
    EXPECT_EQ(Detect(Scene({})), "50,50,20,20");
}

TEST_F(Motion, PatternsAboveFiveAddAnOpening) {
    // A 5 x 5 square survives the engine's erosion and dilation with the
    // full pattern; the 6 x 6 opening removes it and keeps the larger one.
    for (int morph : {5, 6}) {
        SCOPED_TRACE(morph);
        Init(Param(morph));
        Detect(Scene({}));
        // Pattern 5 erodes the 5 x 5 square to one pixel and dilates it back to full size. Pattern
        // 6 then opens the mask with a 6 x 6 element, which does not fit inside that square.
        EXPECT_EQ(Detect(Scene({{40, 40, 5, 5}, {200, 40, 12, 12}})),
                  // OpenCV's opening with an even element anchored at its centre moves the square by one.
                  morph == 5 ? "200,40,12,12 40,40,5,5" : "201,41,12,12");
        Deinit();
    }
    // The engine pattern stays what set_cve_move_param makes of it: a 3 x 3
    // cross keeps a 4 x 4 square that the full pattern removes.
    for (int morph : {2, 6}) {
        SCOPED_TRACE(morph);
        Init(Param(morph));
        Detect(Scene({}));
        // Eroding the 4 x 4 square with the cross leaves its middle 2 x 2, and dilating that
        // brings the bounding box back to 4 x 4. The 5 x 5 pattern does not fit into the square,
        // so nothing is left to dilate.
        EXPECT_EQ(Detect(Scene({{40, 40, 4, 4}})), morph == 2 ? "40,40,4,4" : "");
        Deinit();
    }
}

TEST_F(Motion, AreaAndTotalFilters) {
    qvo_iva_move_param_t p = Param();
    p.area_filter_en = 1;
    p.min_area_ratio = 100.0f / (kW * kH);  // contour areas: 10 x 10 square 81, 20 x 20 361
    Init(p);
    Detect(Scene({}));
    // The contour runs through the centres of the border pixels, so the 10 x 10 square counts as 9
    // x 9 = 81 and falls below the limit of 100, although it has 100 pixels.
    EXPECT_EQ(Detect(Scene({{10, 10, 10, 10}, {100, 10, 20, 20}})), "100,10,20,20");
    Deinit();
    p = Param();
    p.total_filter_en = 1;
    p.min_total_ratio = 0.05f;  // 7373 pixels
    // Two squares of side 40 make 3200 pixels, below the limit of 7373, and the whole frame stays
    // silent. Two of side 90 make 16200 and are reported.
    for (int side : {40, 90}) {
        Init(p);
        Detect(Scene({}));
        EXPECT_EQ(Detect(Scene({{10, 10, side, side}, {300, 10, side, side}})).empty(), side == 40);
        Deinit();
    }
}

TEST_F(Motion, RegionsKeepTheBoxesTheyMeet) {
    const cv::Mat still = Scene({}), moved = Scene({{20, 20, 40, 40}, {300, 200, 40, 40}});
    const std::vector<cv::Point2d> left = {{0, 0}, {0, 100}, {100, 100}, {100, 0}};
    const std::vector<cv::Point2d> right = {{280, 180}, {280, 260}, {360, 260}, {360, 180}};
    const struct {
        // An empty list means no region filter. Otherwise a box is kept if it meets at least one
        // region, and the boxes stay in contour order whatever the order of the regions. A list
        // that holds only unusable regions therefore reports nothing.
        std::vector<std::vector<cv::Point2d>> regions;
        const char *boxes;
    } cases[] = {
        {{}, "300,200,40,40 20,20,40,40"},
        {{left}, "20,20,40,40"},
        {{right, left}, "300,200,40,40 20,20,40,40"},
        {{{{0, 0}, {500, 280}}}, ""},  // fewer than three points: never matches
        {{{{0, 0}, {500, 280}}, right}, "300,200,40,40"},
    };
    for (const auto &c : cases) {
        qvo_iva_move_param_t p = Param();
        p.regions = c.regions;
        Init(p);
        Detect(still);
        EXPECT_EQ(Detect(moved), c.boxes) << c.regions.size();
        Deinit();
    }
}

TEST_F(Motion, ParamSetKeepsTheSizeAndAppliesTheRest) {
    Init(Param());
    // The settings checked below, apart from the size, differ from the defaults in Param(), so a
    // field that param_set or param_get skipped would show up.
    qvo_iva_move_param_t p = Param(2, 1);
    p.width = 640;
    p.height = 360;
    p.thresh = 77;
    p.area_filter_en = 1;
    p.min_area_ratio = 0.25f;
    p.regions = {{{1, 2}, {3, 4}, {5, 6}}};
    testing::internal::CaptureStdout();
    // Asking for another size is not an error: the call prints a notice, keeps 512 x 288 and still
    // applies the other fields.
    EXPECT_EQ(qvo_iva_move_param_set(handle_, &p), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Cannot change the initial width & height, will keep the same\n");
    qvo_iva_move_param_t got = Param();
    EXPECT_EQ(qvo_iva_move_param_get(handle_, &got), 0);
    EXPECT_EQ(got.width, kW);
    EXPECT_EQ(got.height, kH);
    EXPECT_EQ(got.thresh, 77);
    EXPECT_EQ(got.morph_type, 2);
    EXPECT_EQ(got.area_filter_en, 1);
    EXPECT_EQ(got.min_area_ratio, 0.25f);
    EXPECT_EQ(got.regions, p.regions);
    EXPECT_EQ(got.confirm_en, 1);
    // The threshold reaches the engine at once: a difference of 70 is no longer motion.
    p = Param();
    // Starting again from the defaults switches the filter, the region and the confirmation off,
    // so only the threshold can silence the frame below. The step from 60 to 130 would pass the
    // default of 30.
    p.thresh = 77;
    EXPECT_EQ(qvo_iva_move_param_set(handle_, &p), 0);
    Detect(Scene({}));
    cv::Mat faint(kH, kW, CV_8UC3, cv::Scalar(60, 60, 60));
    cv::rectangle(faint, cv::Rect(50, 50, 30, 30), cv::Scalar(130, 130, 130), cv::FILLED);
    EXPECT_EQ(Detect(faint), "");
}

TEST_F(Motion, FailuresAndTheirMessages) {
    qvo_iva_move_param_t p = Param();
    qvo_iva_move_input_t in{Scene({}), Scene({}), 1.0f};
    qvo_iva_move_output_t out;
    // A handle that exists but has a null pointer inside. The get and set calls must return -1 for
    // it without printing, unlike for a null handle.
    qvo_iva_move_struct empty{nullptr};
    const struct {
        std::function<int()> call;
        const char *message;
    } calls[] = {
        {[&] { return qvo_iva_move_detect(nullptr, &in, &out); },
         "\"iva_move_handle is NULL, please init first\"\n"},
        {[&] { return qvo_iva_move_param_set(nullptr, &p); }, "\"iva_move_handle is NULL\"\n"},
        {[&] { return qvo_iva_move_param_get(nullptr, &p); }, "\"iva_move_handle is NULL\"\n"},
        {[&] { return qvo_iva_move_deinit(nullptr); }, "\"iva_move_handle is NULL\"\n"},
        {[&] { return qvo_iva_move_param_get(&empty, &p); }, ""},
        {[&] { return qvo_iva_move_param_set(&empty, &p); }, ""},
    };
    for (const auto &c : calls) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    }
    // A zero, a negative and an oversized dimension must each give a null handle and the one
    // message, with nothing else printed before it.
    for (auto size : {std::make_pair(0, 288), std::make_pair(512, -1), std::make_pair(100000, 288)}) {
        p.width = size.first;
        p.height = size.second;
        testing::internal::CaptureStdout();
        EXPECT_EQ(qvo_iva_move_init(&p), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Move Detect init failed\n");
    }
}

TEST_F(Motion, EngineFailures) {
    // Engine refuses the buffers: init fails with the layer's and the family's messages.
    VXI_SIM_SetFault("VXI_SYS_PmzAllocCached", -5, 1, 1);
    qvo_iva_move_param_t p = Param();
    testing::internal::CaptureStdout();
    EXPECT_EQ(qvo_iva_move_init(&p), nullptr);
    std::string said = testing::internal::GetCapturedStdout();
    // The fffffffb in the text is the injected code -5 as 32-bit hex. The function name and the
    // number beside it are matched literally, so a change to either in the message needs a change
    // here.
    EXPECT_NE(said.find("[iva_move_detect_init][164]: [ERROR][fffffffb] IVA_Hardware_MoveInit failed!\n"
                        "Move Detect init failed\n"),
              std::string::npos)
        << said;
    VXI_SIM_ClearFaults();
    // The refused allocation is counted as a call but gave no buffer, so there must be one free
    // fewer than there were calls.
    EXPECT_EQ(VXI_SIM_CallCount("VXI_SYS_PmzAllocCached") + VXI_SIM_CallCount("VXI_SYS_PmzAlloc") - 1,
              VXI_SIM_CallCount("VXI_SYS_PmzFree"));
    // Without this the refused call would stay in the counts, and the balance check in Deinit,
    // which TearDown runs, would be off by one.
    VXI_SIM_ResetCalls();
    // A failing step: -1, and the frame does not count as the first one.
    Init(Param());
    VXI_SIM_SetFault("VXI_CVE_Thresh", -7, 0, 1);
    int result = 0;
    testing::internal::CaptureStdout();
    Detect(Scene({{10, 10, 20, 20}}), 1.0f, &result);
    said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, -1);
    EXPECT_NE(said.find("Hardware MOVE error! Please check\n"), std::string::npos) << said;
    // Had the failed frame been stored as the first one, the vanished square at 10,10 would be
    // reported here.
    EXPECT_EQ(Detect(Scene({})), "");  // the first accepted frame
}

TEST(MotionKMeans, MatchesTheNumpyReimplementation) {
    // Twenty sample sets of 6 to 63 clumped points, one python run.
    std::string text = ipctest::Shell("/usr/bin/python3 " MOTION_REFERENCE " kmeans 20");
    std::istringstream in(text);
    for (int set = 0; set < 20; ++set) {
        int n = 0;
        ASSERT_TRUE(in >> n) << text;
        // Each set in the text is the count n, then n pairs of coordinates, then n labels.
        std::vector<double> samples(size_t(n) * 2);
        for (double &v : samples)
            ASSERT_TRUE(in >> v) << text;
        std::vector<int> want(n), got(n, -1);
        for (int &l : want)
            ASSERT_TRUE(in >> l) << text;
        // A new object for each set, with 2 dimensions and 5 clusters, so no centres carry over
        // from the set before.
        KMeans km(2, 5);
        km.Cluster(samples.data(), n, got.data());
        // The labels are compared one by one, so the clusters must carry the same numbers as in
        // the reference, not just group the points alike.
        EXPECT_EQ(got, want) << "set " << set;
    }
}

TEST(MotionKMeans, SeedingTiesAndEmptyClusters) {
    // Seeds at samples 0, 1, 2, 4, 5 of 7 (floor(i n / k)); duplicates tie
    // to the lowest centre, which leaves a cluster empty where it was.
    const double s[] = {0, 0, 0, 0, 10, 10, 10, 10, 0, 0, 20, 20, 30, 30};
    KMeans km(2, 5);
    km.Init(s, 7);
    // For n = 7 and k = 5, i n / k gives 0, 1.4, 2.8, 4.2 and 5.6, which is cut to samples 0, 1,
    // 2, 4 and 5. Three of these seeds are the same point.
    const double seeds[5][2] = {{0, 0}, {0, 0}, {10, 10}, {0, 0}, {20, 20}};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(km.centers[i], std::vector<double>(seeds[i], seeds[i] + 2)) << i;
    int labels[7];
    km.Cluster(s, 7, labels);
    // The points at 0,0 are equally near centres 0, 1 and 3 and go to 0. The points 20,20 and
    // 30,30 share centre 4, which moves to their mean 25,25.
    const int want[] = {0, 0, 2, 2, 0, 4, 4};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(labels[i], want[i]) << i;
    EXPECT_EQ(km.centers[1], std::vector<double>({0, 0}));  // never had a member
    int label = -1;
    // Sample 6 is 30,30 and its centre is 25,25, so the distance is the root of 25 + 25. GetLabel
    // returns a true distance, not a squared one.
    EXPECT_DOUBLE_EQ(km.GetLabel(s + 12, &label), 5 * std::sqrt(2.0));
    EXPECT_EQ(label, 4);
    EXPECT_DOUBLE_EQ(KMeans::CalcDistance(s, s + 4, 2), std::sqrt(200.0));
}

TEST(MotionGrey, WithinOneLevelOfOpenCv) {
    cv::Mat img(97, 131, CV_8UC3), four;
    cv::randu(img, 0, 256);
    cv::Mat want, got, got4, want4;
    cv::cvtColor(img, want, cv::COLOR_RGB2GRAY);
    ASSERT_TRUE(iva_rgb_to_grey(img, got));
    cv::Mat diff;
    cv::absdiff(got, want, diff);
    double worst = 0;
    cv::minMaxLoc(diff, nullptr, &worst);
    EXPECT_LE(worst, 1.0);
    // This only appends a fourth channel and leaves the order of the first three, so the grey
    // result must be identical to the three-channel one.
    cv::cvtColor(img, four, cv::COLOR_BGR2BGRA);
    ASSERT_TRUE(iva_rgb_to_grey(four, got4));
    EXPECT_EQ(cv::countNonZero(got4 != got), 0);
    // The weights: pure first, second and third channel, white.
    cv::Mat prim(1, 4, CV_8UC3);
    prim.at<cv::Vec3b>(0) = {255, 0, 0};
    prim.at<cv::Vec3b>(1) = {0, 255, 0};
    prim.at<cv::Vec3b>(2) = {0, 0, 255};
    prim.at<cv::Vec3b>(3) = {255, 255, 255};
    ASSERT_TRUE(iva_rgb_to_grey(prim, got));
    // The first channel has the weight of red in OpenCV's RGB order: 0.299 x 255 is 76.2, 0.587 x
    // 255 is 149.7 and 0.114 x 255 is 29.1, each rounded to the nearest level.
    EXPECT_EQ(got.at<uchar>(0), 76);
    EXPECT_EQ(got.at<uchar>(1), 150);
    EXPECT_EQ(got.at<uchar>(2), 29);
    EXPECT_EQ(got.at<uchar>(3), 255);
    // Other depths and channel counts are refused with false, even when the number of channels
    // alone would fit.
    EXPECT_FALSE(iva_rgb_to_grey(cv::Mat(4, 4, CV_16UC3), got));
    EXPECT_FALSE(iva_rgb_to_grey(cv::Mat(4, 4, CV_8UC2), got));
    // The shared grey copy goes through the same conversion; one channel is copied.
    ASSERT_TRUE(iva_rgb_to_grey(img, got));
    EXPECT_EQ(cv::countNonZero(iva_grey_image(img) != got), 0);
    EXPECT_EQ(cv::countNonZero(iva_grey_image(want) != want), 0);
}

TEST_F(Motion, BoxesMatchTheOpenCvChainOnRandomSequences) {
    ipctest::TempRoot root;
    int status = -1;
    std::string ref =
        ipctest::Shell("/usr/bin/python3 " MOTION_REFERENCE " sequences " + root.path() + " 50", &status);
    ASSERT_EQ(status, 0) << ref;
    std::vector<std::string> lines = ipctest::SplitLines(ref);
    // Three lines for each of the 50 sequences. A sequence has four frames, but the first one
    // reports nothing and has no line.
    ASSERT_EQ(lines.size(), 150u);
    int merged_frames = 0, raw_checked = 0;
    for (int s = 0; s < 50; ++s) {
        SCOPED_TRACE("sequence " + std::to_string(s));
        int thresh = 0, morph = 0, area_en = 0;
        float min_area = 0;
        // The settings are taken from the first line of the sequence. The two leading numbers are
        // skipped and do not count towards sscanf's result, so 4 means that all four settings were
        // read.
        ASSERT_EQ(sscanf(lines[s * 3].c_str(), "%*d %*d %d %d %d %f", &thresh, &morph, &area_en, &min_area),
                  4);
        qvo_iva_move_param_t p = Param(morph);
        p.thresh = thresh;
        p.area_filter_en = area_en;
        p.min_area_ratio = min_area;
        Init(p);
        // The raw boxes of the same frames through the engine layer and the contour step.
        IVA_CVE_ALU_INFO_T alu;
        IVA_CVE_THRESH_INFO_T thr;
        IVA_CVE_ERODE_DILATE_INFO_T ed;
        ASSERT_EQ(IVA_CVE_MoveInit(&alu, &thr, &ed, kW, kH, thresh, morph), 0);
        // The engine layer is called directly here, so the test has to alternate between slots 1
        // and 2 itself, one per frame, to compare each frame with the one before.
        int slot = 1;
        FILE *frames = fopen((root.path() + "/s" + std::to_string(s) + ".raw").c_str(), "rb");
        ASSERT_NE(frames, nullptr);
        for (int f = 0; f < 4; ++f) {
            cv::Mat img(kH, kW, CV_8UC3);
            const bool read = fread(img.data, 1, img.total() * 3, frames) == img.total() * 3;
            // The file is closed before the assertion, since a failing ASSERT returns from the
            // test at once.
            if (!read)
                fclose(frames);
            ASSERT_TRUE(read) << "frame " << f;
            std::string got = Detect(img);
            cv::Mat grey;
            iva_rgb_to_grey(img, grey);
            ASSERT_EQ(IVA_CVE_MoveProc(&alu, &thr, &ed, kW, kH, grey, slot), 0);
            // The clone gives the opening below its own pixels to overwrite in place.
            cv::Mat mask = get_cve_move_result(&alu, kW, kH, slot).clone();
            slot = slot == 1 ? 2 : 1;
            // The first frame has already gone through both paths and the slot has been switched,
            // so the history is filled before its comparison is skipped.
            if (f == 0) {
                EXPECT_EQ(got, "");
                continue;
            }
            // The opening that detect adds for patterns above five is repeated here, because the
            // engine calls above do not include it.
            if (morph > 5)
                cv::morphologyEx(mask, mask, cv::MORPH_OPEN,
                                 cv::getStructuringElement(cv::MORPH_RECT, cv::Size(morph, morph)));
            std::string raw;
            for (const cv::Rect &r : iva_move_contour_boxes(mask, p))
                raw += (raw.empty() ? "" : " ") + std::to_string(r.x) + "," + std::to_string(r.y) + "," +
                       std::to_string(r.width) + "," + std::to_string(r.height);
            const std::string &line = lines[s * 3 + f - 1];
            const size_t bar1 = line.find(" | "), bar2 = line.find(" | ", bar1 + 3);
            // Trimming the blanks turns a field without boxes into an empty string, the same as
            // what an empty box list yields on this side.
            auto field = [](std::string t) {
                while (!t.empty() && t.back() == ' ')
                    t.pop_back();
                while (!t.empty() && t.front() == ' ')
                    t.erase(0, 1);
                return t;
            };
            const std::string want_raw = field(line.substr(bar1 + 3, bar2 - bar1 - 3));
            const std::string want = field(line.substr(bar2 + 3));
            EXPECT_EQ(raw, want_raw) << "frame " << f;
            EXPECT_EQ(got, want) << "frame " << f;
            ++raw_checked;
            // Adds one when the reference's final boxes differ from its raw ones, that is, when
            // merging changed the frame.
            merged_frames += want != want_raw;
        }
        fclose(frames);
        // Released before Deinit, whose balance of allocations and frees covers the whole
        // simulator and not just the detector's handle.
        IVA_CVE_MoveUninit(&alu);
        Deinit();
    }
    EXPECT_EQ(raw_checked, 150);
    EXPECT_GT(merged_frames, 20);  // the merge is exercised, not only the raw path
}

}  // namespace
