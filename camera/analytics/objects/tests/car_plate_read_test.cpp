// Plate reading: the decoding of recogniser outputs, its checks and digit
// corrections, the plate text, and the plates of cars read through the
// stand-in's plate detector and recogniser.
#include <glob.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "car_logic_fixture.h"

namespace {

using car_logic::car_node_t;
using platetest::Cell;

// Plates at grid cells (10, 12) and (20, 30) of the 192 x 128 search input,
// the first scored higher: input boxes (44, 36, 52, 44) and about
// (109, 76, 131, 84).
const Cell kFirst = {10, 12, 0.875f, {0, 0, 0, 0}, {-3, -2, 3, -2, 3, 2, -3, 2}};
// Input positions are four times the cell's row and column, so this plate is centred on x 120, y
// 80. A size value of 0 gives a half size of 4 pixels and 1 gives about 11 (4 times e), so the
// plate is 22 pixels wide and 8 high.
const Cell kSecond = {20, 30, 0.75f, {1, 0, 1, 0}, {-3, -2, 3, -2, 3, 2, -3, 2}};
// Its input box (44, 88, 52, 96) ends on the flat car's last row: 96 x
// 1.5625 = 150.
const Cell kBottom = {23, 12, 0.875f, {0, 0, 0, 0}, {-3, -2, 3, -2, 3, 2, -3, 2}};

struct Decoded {
    int result;
    std::vector<int32_t> codes;
    std::string printed;
};

// Captures standard output around the call so that the rejection message can be compared exactly.
// Codes and scores run in parallel, and the size check holds for rejected reads too, where both
// must come back empty.
Decoded Decode(const std::vector<float> &map) {
    Decoded d;
    std::vector<float> scores;
    ipctest::StdoutCapture out;
    d.result = car_plate_decode_scores(map.data(), d.codes, scores);
    d.printed = out.Take();
    EXPECT_EQ(scores.size(), d.codes.size());
    return d;
}

// In the first four cases a new letter counts when the position before it was blank or a repeat.
// So A B B C loses B, which follows a single A, but keeps C after the second B, and A B C D keeps
// just A. Fewer than seven codes, a first code that is no province or a second that is no letter
// give -1 and no codes.
TEST(PlateDecode, GreedyDecodingChecksAndCorrections) {
    struct Case {
        const char *name;
        const char *spec;
        int result;
        std::vector<int32_t> codes;
        const char *printed;
    } cases[] = {
        // 皖 then the pattern, then digits to pass the count check.
        {"A B B C gives A C", "1 - 41 42 42 43 - 65 - 66 - 67 - 68", 0, {1, 41, 43, 65, 66, 67, 68}, ""},
        {"A B C D gives A", "1 - 41 42 43 44 - 65 - 66 - 67 - 68 - 69", 0, {1, 41, 65, 66, 67, 68, 69}, ""},
        {"A blank B gives A B", "1 - 41 - 42 - 65 - 66 - 67 - 68", 0, {1, 41, 42, 65, 66, 67, 68}, ""},
        {"A A B gives A B", "1 - 41 41 42 - 65 - 66 - 67 - 68", 0, {1, 41, 42, 65, 66, 67, 68}, ""},
        {"six codes", "plate 1 41 65 66 67 68", -1, {}, "plate_string size is error(6)\n"},
        {"no codes", "-", -1, {}, "plate_string size is error(0)\n"},
        {"first code not a province", "plate 41 41 65 66 67 68 69", -1, {}, "plate_string is invalid\n"},
        {"second code not a letter", "plate 1 65 65 66 67 68 69", -1, {}, "plate_string is invalid\n"},
        // 皖 A D 1 2 D 3 4: the third code is a letter, the fifth to eighth
        // are corrected.
        {"third code D", "plate 1 41 44 66 67 44 68 69", 0, {1, 41, 44, 66, 67, 65, 68, 69}, ""},
        // 皖 A 1 2 3 B G K: the eighth code is a letter, the third to seventh
        // are corrected.
        {"eighth code K", "plate 1 41 66 67 68 42 47 50", 0, {1, 41, 66, 67, 68, 73, 71, 50}, ""},
        // 皖 A B T Z U G K: both passes.
        {"both passes", "plate 1 41 42 58 64 59 47 50", 0, {1, 41, 73, 66, 67, 65, 71, 50}, ""},
        {"O of the eighth code stays",
         "plate 1 41 44 66 67 75 68 75",
         0,
         {1, 41, 44, 66, 67, 65, 68, 65},
         ""},
        {"nine codes are not corrected",
         "plate 1 41 44 66 67 44 68 69 70",
         0,
         {1, 41, 44, 66, 67, 44, 68, 69, 70},
         ""},
        // Not-a-number and negative scores never count: the previous class
        // goes on (the blank at the start).
        {"nan at the start", "nan nan 1 - 41 - 65 - 66 - 67 - 68 - 69", 0, {1, 41, 65, 66, 67, 68, 69}, ""},
        {"negative repeats the previous",
         "1 neg - 41 - 65 - 66 - 67 - 68 - 69",
         0,
         {1, 41, 65, 66, 67, 68, 69},
         ""},
        {"fourteen codes fit",
         "plate 1 41 65 66 67 68 69 70 71 72 73 74 65 66",
         0,
         {1, 41, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 65, 66},
         ""},
    };
    std::vector<std::string> specs;
    for (const Case &c : cases)
        specs.push_back(c.spec);
    const auto maps = cartest::ScoreMaps(specs);
    // Checked first, as the loop runs over the maps and a short list would leave the last cases
    // untested.
    ASSERT_EQ(maps.size(), specs.size());
    for (size_t i = 0; i < maps.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        const Decoded d = Decode(maps[i]);
        EXPECT_EQ(d.result, c.result);
        // Corrections replace a letter with the digit it resembles: 44 (D) becomes 65 (0), 42 (B)
        // becomes 73 (8), 47 (G) becomes 71 (6). 50 (K) has no such digit and stays.
        EXPECT_EQ(d.codes, c.codes);
        EXPECT_EQ(d.printed, c.printed);
    }
}

// The map is laid out class by class: the score of a class at a position is found at class x
// kPlatePositions + position. Copying one value between two rows therefore makes an exact tie at
// position 0.
TEST(PlateDecode, TiesGoToTheHigherClassAndScoresAreTheWinners) {
    // Position 0: classes 1 and 2 tie; the rest a plain plate. Position 2's
    // letter scores 0.5.
    auto maps = cartest::ScoreMaps({"plate 1 41:0.5 65 66 67 68 69"});
    ASSERT_EQ(maps.size(), 1u);
    std::vector<float> &m = maps[0];
    m[2 * kPlatePositions + 0] = m[1 * kPlatePositions + 0];
    std::vector<int32_t> codes;
    std::vector<float> scores;
    ASSERT_EQ(car_plate_decode_scores(m.data(), codes, scores), 0);
    EXPECT_EQ(codes, (std::vector<int32_t>{2, 41, 65, 66, 67, 68, 69}));
    ASSERT_EQ(scores.size(), 7u);
    EXPECT_FLOAT_EQ(scores[1], 0.5f);
    car_plate_detect_regconition_res_t r;
    r.char_scores = {0.5f, 0.5f, 0.8f};
    // The plate score is the product of the character scores: 0.5 x 0.5 x 0.8 = 0.2, where a mean
    // would give 0.6. One weak character pulls the whole plate down.
    EXPECT_FLOAT_EQ(iva_get_plate_score(&r), 0.2f);
    r.char_scores.clear();
    // No characters give 0 and not the 1 of an empty product, which would look like a perfect
    // read.
    EXPECT_EQ(iva_get_plate_score(&r), 0.0f);
    EXPECT_EQ(iva_get_plate_score(nullptr), 0.0f);
}

TEST(PlateText, CodesThroughTheCharacterMap) {
    struct Case {
        const char *name;
        std::vector<int32_t> codes;
        const char *o_text;  // what code 75 maps to during the case
        const char *text;
    } cases[] = {
        {"letters and digits", {1, 41, 65, 66, 67, 68, 69}, "O", "皖A01234"},
        {"O and I as digits", {2, 42, 75, 76, 65}, "O", "沪B010"},
        {"lower-case o", {2, 42, 75}, "o", "沪B0"},
        {"a code missing from the map adds nothing", {13, 41, 999, 66}, "O", "京A1"},
        {"no codes", {}, "O", ""},
    };
    // The map is a global shared with other tests, so the entry is put back after the loop.
    const std::string saved = plate_char_map["75"];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        plate_char_map["75"] = c.o_text;
        std::string text = "stale";
        EXPECT_TRUE(car_plate_text(c.codes, text));
        EXPECT_EQ(text, c.text);
    }
    plate_char_map["75"] = saved;
    EXPECT_EQ(plate_char_map.count("999"), 0u);  // looking up did not add it

    // Swapping takes the whole map away for one call, and the second swap brings it back unchanged
    // for the tests that follow.
    std::map<std::string, std::string> empty;
    empty.swap(plate_char_map);
    std::string text = "stale";
    ipctest::StdoutCapture out;
    EXPECT_FALSE(car_plate_text({1, 41}, text));
    empty.swap(plate_char_map);
    EXPECT_EQ(out.Take(), "the plate_name is invalid!\nthe plate result convert failed!\n");
    EXPECT_EQ(text, "");
}

class PlateRead : public cartest::CarTest {
protected:
    // A 640 x 480 frame, dark above row 250 and bright below.
    PlateRead() : frame_(480, 640, CV_8UC3, cv::Scalar::all(240)) {
        frame_(cv::Rect(0, 0, 640, 250)).setTo(cv::Scalar::all(10));
    }
    // `runs` holds one list of plates for each detector run, `reads` one spec for each recogniser
    // run. Both model files must be written before Init, because a handle made without them skips
    // plate reading.
    qvo_iva_car_struct *Open(const std::vector<std::vector<Cell>> &runs,
                             const std::vector<std::string> &reads) {
        WritePlateDetector(runs);
        WriteRecogniser(cartest::ScoreMaps(reads));
        qvo_iva_car_struct *h = Init(cartest::Param(0, 1, 1, 0));
        EXPECT_NE(h, nullptr);
        return h;
    }
    std::string Read(qvo_iva_car_struct *h, std::vector<car_node_t> &cars) {
        ipctest::StdoutCapture out;
        iva_car_read_plates(h, &cars, &frame_);
        return out.Take();
    }
    cv::Mat frame_;
};

// The search area has the shape of the 192 x 128 input: a car 300 wide is searched 300 x 200, at
// 1.5625 frame pixels per input pixel. For the tall car, input x 44 gives 68.75, cut to 68, and 68
// + 100 = 168; y 36 gives 56, and 56 + 200 + 50 = 306. The right edge 52 gives 81, so the width is
// 81 - 68 = 13.
TEST_F(PlateRead, SearchAreaIsTheLowerPartOfTheCar) {
    struct Case {
        const char *name;
        Cell plate;
        cv::Rect2d car;
        cv::Rect2d box, region;
        bool dark_in_search;  // the dark upper frame part reaches the detector
    } cases[] = {
        // 300 x 400: y0 = 400 - 200, the lower 300 x 200 is searched.
        {"tall car", kFirst, {100, 50, 300, 400}, {168, 306, 13, 12}, {164, 294, 19, 36}, false},
        // 300 x 150: y0 = 0, the whole car.
        {"flat car", kFirst, {100, 50, 300, 150}, {168, 106, 13, 12}, {164, 94, 19, 36}, true},
        // A plate ending on the search area's last row: its box is cut one
        // pixel above, its region at the end.
        {"plate at the bottom", kBottom, {100, 50, 300, 150}, {168, 187, 13, 12}, {164, 175, 19, 25}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The detector runs twice in a case, first with reading and then without, while the
        // recogniser runs once.
        qvo_iva_car_struct *h = Open({{c.plate}, {c.plate}}, {"plate 1 41 65 66 67 68 69"});
        ASSERT_NE(h, nullptr);
        std::vector<car_node_t> cars{cartest::Node(-1, c.car.x, c.car.y, c.car.width, c.car.height)};
        const std::string text = Read(h, cars);
        ASSERT_EQ(cars.size(), 1u);
        const car_node_t &n = cars[0];
        EXPECT_EQ(n.plate.box, c.box) << text;
        // The region adds one box height, 12 rows, above and below: 306 - 12 = 294 and 318 + 12 =
        // 330 for the tall car. At the bottom it stops at the car's end, row 200, which leaves 25
        // rows from 175.
        EXPECT_EQ(n.plate.region, c.region);
        EXPECT_EQ(n.has_plate, 1);
        // Seven characters at 0.99 multiply to about 0.932, which passes the default threshold of
        // 85 percent.
        EXPECT_NEAR(n.plate.score, std::pow(0.99, 7), 1e-5);
        EXPECT_EQ(n.plate.plate_name, "皖A01234");
        const int want[10] = {1, 41, 65, 66, 67, 68, 69, 99, 99, 99};
        EXPECT_TRUE(std::equal(want, want + 10, n.plate.chars));
        EXPECT_EQ(n.plate.color, 6);
        EXPECT_EQ(n.plate.image.cols, 112);
        EXPECT_EQ(n.plate.image.rows, 32);

        // Without reading, the detector's input is the last one set: only
        // the bright lower part (and the padding) for the tall car.
        qvo_iva_car_param_t p = cartest::Param(0, 1, 0, 0);
        p.opt_mode = 0;
        ipctest::StdoutCapture quiet;
        ASSERT_EQ(iva_car_param_set(h, &p), 0);
        iva_car_read_plates(h, &cars, &frame_);
        quiet.Take();
        // The nodes still hold the plate of the first call, so the zeros show that old results are
        // cleared when nothing is read.
        EXPECT_EQ(cars[0].plate.score, 0.0f);
        EXPECT_EQ(cars[0].has_plate, 0);
        std::vector<uint8_t> in(192 * 128 * 3);
        // The size shows that this is the detector's input. With reading left on, the recogniser's
        // smaller 112 x 32 picture would have been the last one set.
        ASSERT_EQ(vontuk_standin_last_input(in.data(), static_cast<int>(in.size()), nullptr), 192 * 128 * 3);
        // The tall car's search starts at frame row 50 + 200 = 250, the first bright row. Starting
        // clearly higher would bring in values near 10.
        const bool dark = std::any_of(in.begin(), in.end(), [](uint8_t v) { return v < 100; });
        EXPECT_EQ(dark, c.dark_in_search);
        Deinit(h);
    }
}

// Plates are read in turn until one passes the threshold, and that one is attached with has_plate
// set. When neither passes, the node still gets the score and text of the second, but has_plate is
// 0. The character scores after the first are 1, so the plate score equals the first: 0.8 x 1 =
// 0.8.
TEST_F(PlateRead, FirstPlateAboveTheThresholdIsAttached) {
    struct Case {
        const char *name;
        const char *first, *second;
        const char *threshold;  // MIN_LP_RECOG_SCORE_FOR_TRACK, nullptr: 85
        float score;
        int has_plate;
        bool second_kept;
        int recognitions;
    } cases[] = {
        {"0.80 then 0.90", "plate 1:0.8 41:1 65:1 66:1 67:1 68:1 69:1",
         "plate 2:0.9 42:1 65:1 66:1 67:1 68:1 69:1", nullptr, 0.9f, 1, true, 2},
        {"0.50 then 0.60", "plate 1:0.5 41:1 65:1 66:1 67:1 68:1 69:1",
         "plate 2:0.6 42:1 65:1 66:1 67:1 68:1 69:1", nullptr, 0.6f, 0, true, 2},
        {"0.90 first: the second is not read", "plate 1:0.9 41:1 65:1 66:1 67:1 68:1 69:1",
         "plate 2:0.95 42:1 65:1 66:1 67:1 68:1 69:1", nullptr, 0.9f, 1, false, 1},
        {"first rejected", "plate 1 41 65 66", "plate 2:0.9 42:1 65:1 66:1 67:1 68:1 69:1", nullptr, 0.9f, 1,
         true, 2},
        {"threshold 95", "plate 1:0.9 41:1 65:1 66:1 67:1 68:1 69:1",
         "plate 2:0.92 42:1 65:1 66:1 67:1 68:1 69:1", "95", 0.92f, 0, true, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qvo_iva_car_struct *h = Open({{kFirst, kSecond}}, {c.first, c.second});
        ASSERT_NE(h, nullptr);
        // Set after the handle is made and still effective, so the threshold is looked up at
        // reading time. 95 means 0.95, which neither 0.9 nor 0.92 reaches.
        if (c.threshold != nullptr)
            setenv("MIN_LP_RECOG_SCORE_FOR_TRACK", c.threshold, 1);
        // Starts the call count afresh, so that it covers this read: one input for the detector
        // and one for each recognition.
        vontuk_standin_reset();
        std::vector<car_node_t> cars{cartest::Node(-1, 100, 50, 300, 400)};
        const std::string text = Read(h, cars);
        unsetenv("MIN_LP_RECOG_SCORE_FOR_TRACK");
        const car_node_t &n = cars[0];
        EXPECT_FLOAT_EQ(n.plate.score, c.score) << text;
        EXPECT_EQ(n.has_plate, c.has_plate);
        // The second plate lies far right in the search area.
        EXPECT_EQ(n.plate.box.x > 250, c.second_kept) << n.plate.box;
        // The first plate starts at x 168, the second at about 109 x 1.5625 + 100 = 270, so 250
        // separates them. The text must belong to the same plate as the box.
        EXPECT_EQ(n.plate.plate_name, c.second_kept ? "沪B01234" : "皖A01234");
        EXPECT_EQ(vontuk_standin_calls("cvx_module_input_set"), 1 + c.recognitions);
        Deinit(h);
    }
}

// Eleven codes are one more than the node's array holds. The last, 73, is missing from chars, but
// the text is made from the whole read and ends in its 8.
TEST_F(PlateRead, LongReadsKeepTenCodesAndTheWholeText) {
    qvo_iva_car_struct *h = Open({{kFirst}}, {"plate 1 41 65 66 67 68 69 70 71 72 73"});
    ASSERT_NE(h, nullptr);
    std::vector<car_node_t> cars{cartest::Node(-1, 100, 50, 300, 400)};
    Read(h, cars);
    const int want[10] = {1, 41, 65, 66, 67, 68, 69, 70, 71, 72};
    EXPECT_TRUE(std::equal(want, want + 10, cars[0].plate.chars));
    EXPECT_EQ(cars[0].plate.plate_name, "皖A012345678");
    Deinit(h);
}

// Boxes are clipped to the frame before the search. Those with nothing left, or with values that
// are not finite, must come out without a plate.
TEST_F(PlateRead, CarsReachingOutOfTheFrameAndMissingNetworks) {
    qvo_iva_car_struct *h = Open({{kFirst}}, {"plate 1 41 65 66 67 68 69"});
    ASSERT_NE(h, nullptr);
    // Clipped to (0, 300, 280, 180) and cut there; the second is off the frame.
    std::vector<car_node_t> cars{cartest::Node(-1, -20, 300, 300, 250), cartest::Node(-1, 700, 10, 50, 50),
                                 cartest::Node(-1, 0, 0, std::numeric_limits<double>::quiet_NaN(), 40),
                                 cartest::Node(-1, 1e12, 0, 1e12, 50),
                                 cartest::Node(-1, -std::numeric_limits<double>::infinity(), 0,
                                               std::numeric_limits<double>::infinity(), 50)};
    // Stale values from an earlier frame, which a car off the frame must lose and not carry on.
    cars[1].plate.score = 0.7f;
    cars[1].has_plate = 1;
    Read(h, cars);
    EXPECT_EQ(cars[0].has_plate, 1);
    // 280 x 180 is searched whole at 280 / 192 search pixels per input pixel.
    EXPECT_EQ(cars[0].plate.box.x, 64);
    // Input y 36 gives 36 x 280 / 192 = 52.5, cut to 52, and the clipped car starts at row 300.
    EXPECT_EQ(cars[0].plate.box.y, 352);
    EXPECT_EQ(cars[1].has_plate, 0);
    EXPECT_EQ(cars[1].plate.score, 0.0f);
    EXPECT_EQ(cars[1].plate.color, 6);
    for (size_t i = 2; i < cars.size(); ++i)
        EXPECT_EQ(cars[i].has_plate, 0) << i;
    Deinit(h);

    // No plate models: the handle exists, reading is skipped and told once.
    for (const char *m : {"alpdv3p1.nb", "alprv2p0.nb"})
        ASSERT_EQ(remove((root_(nntest::kModelDir) + m).c_str()), 0);
    ipctest::StdoutCapture quiet;
    h = Init(cartest::Param(0, 1, 1, 0));
    quiet.Take();
    ASSERT_NE(h, nullptr);
    // Gathered over two frames of two cars, so a message repeated for a car or a frame would fail
    // the comparison.
    std::string all;
    for (int frame = 0; frame < 2; ++frame) {
        std::vector<car_node_t> two{cartest::Node(-1, 100, 50, 300, 400),
                                    cartest::Node(-1, 300, 50, 300, 400)};
        all += Read(h, two);
        EXPECT_EQ(two[1].plate.score, 0.0f);
        EXPECT_EQ(two[1].plate.color, 6);
    }
    EXPECT_EQ(all, "plate detect network is NULL, plates are not read\n");
    Deinit(h);
}

// The good run and the failing run share one result object, so the empty lists at the end show
// that the earlier seven codes were removed.
TEST_F(PlateRead, RecognitionFailureGivesNoCodes) {
    qvo_iva_car_struct *h = Open({{kFirst}}, {"plate 1 41 65 66 67 68 69"});
    ASSERT_NE(h, nullptr);
    cv::Mat plate(32, 112, CV_8UC3, cv::Scalar::all(90));
    car_plate_detect_regconition_res_t r;
    ASSERT_EQ(iva_plate_recognize(h, &plate, &r), 0);
    EXPECT_EQ(r.plate_string, (std::vector<int32_t>{1, 41, 65, 66, 67, 68, 69}));
    setenv("VONTUK_FAIL_OUTPUT", "1", 1);
    ipctest::StdoutCapture out;
    EXPECT_EQ(iva_plate_recognize(h, &plate, &r), -1);
    unsetenv("VONTUK_FAIL_OUTPUT");
    EXPECT_NE(out.Take().find("plate recognition network process failed\n"), std::string::npos);
    EXPECT_TRUE(r.plate_string.empty());
    EXPECT_TRUE(r.char_scores.empty());
    Deinit(h);
}

TEST_F(PlateRead, DebugOutputAndDetectorPictures) {
    qvo_iva_car_struct *h = Open({{kFirst}}, {"plate 1 41 65 66 67 68 69"});
    ASSERT_NE(h, nullptr);
    std::vector<car_node_t> cars{cartest::Node(-1, 100, 50, 300, 400)};
    cars[0].score = 0.75f;
    setenv("CAR_DET_LOG_EN", "1", 1);
    // Under this mask a plain 0755 directory would become 0700 and a 0644 file 0600, so the modes
    // checked below must not depend on it. The mask belongs to the whole process and is restored
    // right after the read.
    const mode_t old = umask(077);
    const std::string text = Read(h, cars);
    umask(old);
    unsetenv("CAR_DET_LOG_EN");
    EXPECT_NE(text.find("time_avg for PRE+LPDET+LPRECOG PER CAR = "), std::string::npos) << text;
    EXPECT_NE(text.find("(ms) \n"), std::string::npos) << text;
    EXPECT_NE(text.find("plate size "), std::string::npos) << text;
    EXPECT_NE(text.find("car_det x0,y0,W,H,0 100 50 300 400 0.750000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("LP_det x0,y0,W,H,0 168 306 13 12 0.875000 "), std::string::npos) << text;
    EXPECT_NE(text.find("1 41 65 66 67 68 69 \neach score: 0.990000 "), std::string::npos) << text;
    EXPECT_NE(text.find("landmark: ("), std::string::npos) << text;
    EXPECT_NE(text.find("LP recog res: 皖A01234\n"), std::string::npos) << text;
    Deinit(h);

    const std::string dir = root_("/mnt/data/output");
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    glob_t g;
    // The name ends in the plate score, 0.99 to the seventh power rounded to 0.9321. One car was
    // searched once, so exactly one picture must match.
    ASSERT_EQ(glob((dir + "/LPdetin_*_0_0.9321.jpg").c_str(), 0, nullptr, &g), 0) << text;
    ASSERT_EQ(g.gl_pathc, 1u);
    const std::string file = g.gl_pathv[0];
    globfree(&g);
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Decoding shows that the file is a real JPEG: djpeg writes P6 for colour and P5 for grey, so
    // two bytes are enough.
    const std::string cmd = "djpeg -pnm '" + file + "' | head -c 2";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char magic[3] = {};
    EXPECT_EQ(fread(magic, 1, 2, p), 2u);
    pclose(p);
    EXPECT_STREQ(magic, "P6");  // a 192 x 128 colour picture
}

}  // namespace
