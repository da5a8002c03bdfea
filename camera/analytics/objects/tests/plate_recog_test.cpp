// The plate recogniser over the NN SDK stand-in, the plate character map,
// and the plate alignment against a numpy Umeyama fit with cv2.warpAffine.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "car_plate_recog.h"
#include "image_reference.h"
#include "nn_fixture.h"

namespace {

// Scores that show the class-major layout: class c at position t is c + t/100.
std::vector<float> Scores(float shift, int count = kPlateRecogOutputs) {
    // Integer division gives the class and the remainder the position: index 1377 = 49 * 28 + 5
    // becomes 49 + 0.05 = 49.05. A swapped layout would put other values there. The shift tells
    // the score sets of two runs apart, and count lets a test build an output of the wrong length.
    std::vector<float> s(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        s[static_cast<size_t>(i)] =
            static_cast<float>(i / kPlatePositions) + 0.01f * (i % kPlatePositions) + shift;
    return s;
}

class PlateRecog : public nntest::NnTest {
protected:
    // "alprv2p0.nb": 3 x 32 x 112 in, `values` float32 scores out, a new
    // set of scores at each run.
    void Write(int values = kPlateRecogOutputs, int height = 32) {
        vontuk::ModelBuilder b;
        vontuk::TensorSpec out;
        // All scores sit in the channel dimension, so values alone sets the length of the output.
        // The two score sets differ by 1000, which makes scores left over from an earlier run easy
        // to tell from new ones.
        out.channels = values;
        out.packed_format = NN_TENSOR_FLOAT32;
        b.Input(nntest::ImageSpec(3, height, 112, NN_TENSOR_UINT8))
            .Output(out, {Scores(0, values), Scores(1000, values)});
        WriteModel("alprv2p0.nb", b);
    }
    // A pattern, not one flat colour, so that a wrong plane or pixel order in the input bytes can
    // show.
    cv::Mat plate_ = imgtest::Pattern(32, 112, 3);
};

TEST_F(PlateRecog, ScoresComeBackClassMajorOnEveryHardwareType) {
    Write();
    for (const char *hw : {"0", "1", "2"}) {
        SCOPED_TRACE(hw);
        SetHw(hw);
        ipctest::StdoutCapture out;
        car_plate_recog_network_t *net = car_plate_recog_network_init(nntest::kModelDir);
        EXPECT_NE(out.Take().find("license plate recognization network set up success\n"), std::string::npos);
        ASSERT_NE(net, nullptr);
        // 2156 is 77 classes times 28 positions, which is also why the last index read below is 76
        // * 28 + 27 = 2155.
        EXPECT_EQ(net->output_count, 2156);
        // The output format is the same on all three hardware types, unlike the input type on the
        // next line, so readers of the scores need only one layout.
        EXPECT_EQ(net->output_config.format, 0);
        EXPECT_EQ(net->input.input_type, hw[0] == '2' ? 4 : 3);
        // The model file is written once, yet each round expects the set with shift 0: a fresh
        // init starts again at the first set.
        ASSERT_EQ(car_plate_recog_network_process(net, plate_), 0);
        // Class 49 ("J") at position 5, the blank at 27, the last class at 27.
        EXPECT_FLOAT_EQ(net->output[49 * 28 + 5], 49.05f);
        EXPECT_FLOAT_EQ(net->output[27], 0.27f);
        EXPECT_FLOAT_EQ(net->output[76 * 28 + 27], 76.27f);
        // The plate went in planar (types 0 and 1) or packed (type 2).
        std::vector<uint8_t> in(kPlateRecogInputBytes);
        EXPECT_EQ(vontuk_standin_last_input(in.data(), static_cast<int>(in.size()), nullptr),
                  kPlateRecogInputBytes);
        // Pixel 1 of row 0. Packed, its three channels begin at byte 3. Planar, channel 1 begins
        // after one whole plane of 112 * 32 = 3584 bytes, so the same pixel is at 3585. In both
        // layouts the channels keep the order they have in the image.
        const cv::Vec3b px = plate_.at<cv::Vec3b>(0, 1);
        if (hw[0] == '2')
            EXPECT_EQ(in[3], px[0]);
        else
            EXPECT_EQ(in[112 * 32 + 1], px[1]);
        car_plate_recog_network_deinit(net);
    }
}

TEST_F(PlateRecog, RunWithoutOutputKeepsThePreviousScores) {
    Write();
    setenv("LPR_PERF_EN", "1", 1);
    setenv("LPR_PERF_STEP", "1", 1);
    car_plate_recog_network_t *net = car_plate_recog_network_init(nntest::kModelDir);
    unsetenv("LPR_PERF_EN");
    unsetenv("LPR_PERF_STEP");
    ASSERT_NE(net, nullptr);
    ASSERT_EQ(car_plate_recog_network_process(net, plate_), 0);
    // A copy is needed because net->output is the record's own buffer, which the next good run
    // overwrites.
    const std::vector<float> first(net->output, net->output + 2156);
    setenv("VONTUK_FAIL_OUTPUT", "1", 1);
    for (int i = 0; i < 24; ++i) {
        ipctest::StdoutCapture out;
        EXPECT_EQ(car_plate_recog_network_process(net, plate_), -1);
        EXPECT_EQ(out.Take(), "car_plate_recog_network_process CHECK PTR 110\n");
    }
    unsetenv("VONTUK_FAIL_OUTPUT");
    // A failed run leaves the old scores in place, so they look like a valid result. A caller has
    // to go by the return value and not by the contents of output.
    EXPECT_EQ(std::vector<float>(net->output, net->output + 2156), first);
    // The next good run has its own four readings: three intervals.
    ipctest::StdoutCapture out;
    ASSERT_EQ(car_plate_recog_network_process(net, plate_), 0);
    const std::string text = out.Take();
    EXPECT_NE(text.find("LPrecog  average time diff 2 is :"), std::string::npos) << text;
    EXPECT_EQ(text.find("LPrecog  average time diff 3 is :"), std::string::npos) << text;
    // The other score set is 1000 higher, so a run that reported success without refreshing the
    // buffer would fail here.
    EXPECT_NE(std::vector<float>(net->output, net->output + 2156), first);
    car_plate_recog_network_deinit(net);
}

// One score too few, and an input of half the height: 3 * 16 * 112 = 5376 bytes where 3 * 32 * 112
// = 10752 are needed. Both have to be refused at init, before process can rely on these sizes.
TEST_F(PlateRecog, ModelsThatDoNotFitAreRefused) {
    struct Case {
        int values, height;
        const char *message;
    } cases[] = {
        {2155, 32, "car_plate_recog_network_init the output[0] holds 2155 values, 2156 expected\n"},
        {2156, 16, "car_plate_recog_network_init the input must hold 10752 8-bit values\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.values);
        Write(c.values, c.height);
        ipctest::StdoutCapture out;
        EXPECT_EQ(car_plate_recog_network_init(nntest::kModelDir), nullptr);
        const std::string text = out.Take();
        // The specific reason and the two general lines are searched as one string, so they must
        // follow each other with nothing printed between.
        EXPECT_NE(text.find(std::string(c.message) + "car_plate_recog_network_init CHECK PTR 77\n"
                                                     "The license plate recognization network init fail\n"),
                  std::string::npos)
            << text;
    }
}

TEST_F(PlateRecog, MissingModelWrongImageAndNullRecord) {
    ipctest::StdoutCapture out;
    // No model has been written yet in this test, so init has nothing to load. The second half
    // writes one and then tries an image of the wrong width.
    EXPECT_EQ(car_plate_recog_network_init(nntest::kModelDir), nullptr);
    car_plate_recog_network_deinit(nullptr);
    cv::Mat plate(32, 112, CV_8UC3);
    EXPECT_EQ(car_plate_recog_network_process(nullptr, plate), -1);
    const std::string text = out.Take();
    EXPECT_NE(text.find("car_plate_recog_network_process CHECK PTR 0\n"), std::string::npos) << text;
    EXPECT_NE(
        text.find(
            "car_plate_recog_network_init CHECK PTR 49\nThe license plate recognization network init fail\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("The plt_detect_network pointer is NULL\n"), std::string::npos) << text;

    Write();
    car_plate_recog_network_t *net = car_plate_recog_network_init(nntest::kModelDir);
    ASSERT_NE(net, nullptr);
    cv::Mat wide(32, 128, CV_8UC3);
    EXPECT_EQ(car_plate_recog_network_process(net, wide), -1);
    // The wide image is turned away before any input is set.
    EXPECT_EQ(vontuk_standin_calls("cvx_module_input_set"), 0);
    car_plate_recog_network_deinit(net);
}

TEST(PlateCharMap, CodesSpellTheirCharacters) {
    // Codes -1 to 76 make 78 entries: one for each of the 77 classes of the recogniser, plus -1,
    // which spells nothing.
    EXPECT_EQ(plate_char_map.size(), 78u);
    const std::pair<const char *, const char *> rows[] = {
        {"-1", ""},   {"0", "BLANK"}, {"1", "皖"}, {"13", "京"}, {"31", "新"}, {"32", "警"},
        {"40", "试"}, {"41", "A"},    {"48", "H"}, {"49", "J"},  {"53", "N"},  {"54", "P"},
        {"64", "Z"},  {"65", "0"},    {"74", "9"}, {"75", "O"},  {"76", "I"},
    };
    for (const auto &r : rows) {
        auto it = plate_char_map.find(r.first);
        ASSERT_NE(it, plate_char_map.end()) << r.first;
        EXPECT_EQ(it->second, r.second) << r.first;
    }
    EXPECT_EQ(plate_char_map.count("77"), 0u);
    // Plain string order of the keys.
    auto it = plate_char_map.begin();
    EXPECT_EQ((it++)->first, "-1");
    EXPECT_EQ((it++)->first, "0");
    EXPECT_EQ((it++)->first, "1");
    EXPECT_EQ((it++)->first, "10");
    EXPECT_EQ(plate_char_map.rbegin()->first, "9");
}

// Takes the first four points in the order given, without sorting them, so p must hold at least
// four. The order decides which way up the plate comes out.
landmark Corners(const std::vector<cv::Point2f> &p) {
    landmark l;
    for (int n = 0; n < 4; ++n) {
        l.points[n][0] = p[n].x;
        l.points[n][1] = p[n].y;
    }
    return l;
}

// Where the corners land in the 112 x 32 plate: bottom right, bottom left, top left, top right.
// They leave 9 px at the left and right (112 - 103) and 3 px at the top and bottom (32 - 29).
const std::vector<cv::Point2f> kTargets = {{103, 29}, {9, 29}, {9, 3}, {103, 3}};

TEST(PlateAlign, TargetCornersGiveTheSourceBack) {
    cv::Mat src = imgtest::Pattern(32, 112, 3, 11);
    landmark l = Corners(kTargets);
    // Corners already on their targets make the fit the identity, so even the interpolation must
    // return each pixel unchanged; no tolerance is allowed.
    cv::Mat out = align_LP_112x32(src, &l);
    ASSERT_EQ(out.size(), cv::Size(112, 32));
    ASSERT_EQ(out.type(), CV_8UC3);
    EXPECT_EQ(imgtest::MaxDiff(out, src), 0);
}

// Plates of random size, angle and place in a 192 x 128 search area: eight
// wholly inside it, four running off it (border 127, 0, 0).
TEST(PlateAlign, RandomPlatesMatchUmeyamaWithWarpAffine) {
    ipctest::TempRoot root;
    // The fixed seed gives the same twelve plates on each run. Adding, removing or reordering a
    // draw changes all the plates after it.
    cv::RNG rng(2026);
    const cv::Mat area = imgtest::Pattern(128, 192, 3, 5);
    ipctest::WriteFile(root.path() + "/area.raw", std::string(reinterpret_cast<const char *>(area.data),
                                                              area.total() * area.elemSize()));
    constexpr int kPlates = 12, kInside = 8;
    std::vector<cv::Mat> ours;
    std::string jobs;
    for (int n = 0; n < kPlates; ++n) {
        const float w = rng.uniform(30.f, 100.f), h = w * rng.uniform(0.25f, 0.4f);
        // The result reaches a tenth of the width and of the height past the
        // corners: the inside plates keep that within the area.
        const float mx = n < kInside ? 0.75f * w : 0.0f, my = n < kInside ? 0.4f * w : 0.0f;
        // For w = 100 an inside plate has its centre between 75 and 117 in x and between 40 and 88
        // in y, so the ranges stay valid up to the largest width. The outer plates may have their
        // centre anywhere, even at the edge of the area.
        const float cx = rng.uniform(mx, 192.f - mx), cy = rng.uniform(my, 128.f - my);
        const float a = rng.uniform(-0.35f, 0.35f), c = std::cos(a), s = std::sin(a);
        // Bottom-right, bottom-left, top-left, top-right, each a little off.
        const float ux[4] = {0.5f, -0.5f, -0.5f, 0.5f}, uy[4] = {0.5f, 0.5f, -0.5f, -0.5f};
        std::vector<cv::Point2f> p;
        for (int k = 0; k < 4; ++k) {
            // The small random shifts mean that no rotation, scale and translation fits all four
            // corners exactly. The two sides then agree only if both find the same least-squares
            // fit.
            const float x = ux[k] * w + rng.uniform(-3.f, 3.f), y = uy[k] * h + rng.uniform(-2.f, 2.f);
            p.emplace_back(cx + c * x - s * y, cy + s * x + c * y);
        }
        landmark l = Corners(p);
        ours.push_back(align_LP_112x32(area, &l));
        // One job a line: the area with its rows and columns, the file for the result, then x and
        // y of the four corners. to_string keeps six decimals, far finer than the tolerance in
        // pixels.
        jobs += root.path() + "/area.raw 128 192 " + root.path() + "/ref" + std::to_string(n) + ".raw";
        for (const cv::Point2f &q : p)
            jobs += " " + std::to_string(q.x) + " " + std::to_string(q.y);
        jobs += "\n";
    }
    ASSERT_TRUE(ipctest::WriteFile(root.path() + "/jobs.txt", jobs));
    int status = -1;
    // All jobs go through one run of the script, and its error output joins out so that a failure
    // explains itself.
    const std::string out =
        ipctest::Shell("/usr/bin/python3 " CAR_REFERENCE " align " + root.path() + "/jobs.txt 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    int straddling = 0;
    for (int n = 0; n < kPlates; ++n) {
        SCOPED_TRACE(n);
        const std::string ref = ipctest::ReadFile(root.path() + "/ref" + std::to_string(n) + ".raw");
        // The slack file holds one byte for each byte of the reference: the difference allowed
        // there. It is 2 for plates wholly inside the area, and other values mark places where an
        // outer plate reaches past it.
        const std::string slack = ipctest::ReadFile(root.path() + "/ref" + std::to_string(n) + ".raw.slack");
        ASSERT_EQ(ref.size(), static_cast<size_t>(kPlateRecogInputBytes));
        ASSERT_EQ(slack.size(), ref.size());
        if (n < kInside) {
            EXPECT_EQ(slack.find_first_not_of('\x02'), std::string::npos) << "not wholly inside";
            // The Mat only wraps the bytes of ref without copying them, so ref has to outlive it.
            // The cast is needed for the constructor; the data is only read.
            EXPECT_LE(imgtest::MaxDiff(ours[n], cv::Mat(32, 112, CV_8UC3, const_cast<char *>(ref.data()))),
                      2.0);
        }
        for (size_t i = 0; i < ref.size(); ++i) {
            const int diff = std::abs(int(ours[n].data[i]) - int(static_cast<uint8_t>(ref[i])));
            // A row is 112 * 3 = 336 bytes. Byte 1000 is pixel 333, so the message names column
            // 333 % 112 = 109 and row 1000 / 336 = 2.
            ASSERT_LE(diff, static_cast<uint8_t>(slack[i])) << "pixel " << i / 3 % 112 << "," << i / 336;
            straddling += n >= kInside && slack[i] != 2;
        }
    }
    // Without this check, random draws that all stayed inside would pass and leave the border
    // untested.
    EXPECT_GT(straddling, 0);  // the outer plates do reach past the area
}

// The order is trusted: corners given from the top instead of the bottom
// turn the plate by half a turn, about the centre of the targets.
TEST(PlateAlign, CornersFoundUpsideDownGiveAnUpsideDownPlate) {
    const cv::Mat area = imgtest::Pattern(128, 192, 3, 9);
    const std::vector<cv::Point2f> p = {{150, 80}, {50, 84}, {48, 52}, {148, 48}};
    // Moving the list on by two places swaps bottom right with top left and bottom left with top
    // right, which is a half turn and not a mirror image.
    landmark upright = Corners(p), turned = Corners({p[2], p[3], p[0], p[1]});
    const cv::Mat a = align_LP_112x32(area, &upright), b = align_LP_112x32(area, &turned);
    cv::Mat flipped;
    // The flip takes x to 111 - x, but the half turn about the targets' centre (56, 16) takes x to
    // 112 - x. The two differ by one pixel in each direction, hence the shifted rectangles and the
    // lost row and column.
    cv::flip(a, flipped, -1);
    // Pixel (x, y) of the turned plate is pixel (112 - x, 32 - y) of the
    // upright one, which the flip holds at (x - 1, y - 1).
    EXPECT_LE(imgtest::MaxDiff(b(cv::Rect(1, 1, 111, 31)), flipped(cv::Rect(0, 0, 111, 31))), 2.0);
    // The two plates must differ clearly, or the check above would also pass if the corners were
    // put in order first.
    EXPECT_GT(imgtest::MaxDiff(b, a), 40.0);
}

TEST(PlateAlign, RefusedInputsGiveTheEmptyPlate) {
    landmark l = Corners(kTargets);
    landmark broken = l;
    // A single coordinate that is not a number is enough for a refusal.
    broken.points[2][0] = NAN;
    // A refusal still gives a full-size black plate, not an empty Mat, so checking for an empty
    // result does not reveal it; the printed message does.
    const cv::Mat zero(32, 112, CV_8UC3, cv::Scalar::all(0));
    struct Case {
        cv::Mat src;
        landmark *corners;
        const char *message;
    } cases[] = {
        {cv::Mat(), &l, "src_img is empty!\n"},
        {imgtest::Pattern(32, 112, 3), nullptr, "src_points is empty!\n"},
        {imgtest::Pattern(32, 112, 3), &broken, "src_points are not finite!\n"},
        {imgtest::Pattern(32, 112, 1), &l,
         "src_img and the target image must be continuous 8-bit 3-channel images!\n"},
    };
    for (Case &c : cases) {
        ipctest::StdoutCapture out;
        cv::Mat r = align_LP_112x32(c.src, c.corners);
        EXPECT_EQ(out.Take(), c.message);
        ASSERT_EQ(r.size(), cv::Size(112, 32));
        EXPECT_EQ(imgtest::MaxDiff(r, zero), 0);
    }
}

}  // namespace
