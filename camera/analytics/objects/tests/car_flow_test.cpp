// The car family's frame: boxes in frame pixels, the filters for cars without
// a plate, pseudo plates, tracking, direction and the refusals.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "car_logic_fixture.h"

namespace {

using car_logic::car_node_t;
using cartest::Param;
using platetest::Cell;

// Detector cell of the 64 x 36 level decoding to the net box (100, 50, 140, 90)
// (found with carperson_reference.py): 40 x 40 net pixels at (100, 50).
const cptest::SetCell kCar = {0, 1, 15, 9, {-1.1f, -2.1f, 1.3f, 0.3f, 3, 3, -3}};
// A plate in the lower part of any car, read as "皖A01234".
const Cell kPlate = {10, 12, 0.875f, {0, 0, 0, 0}, {-3, -2, 3, -2, 3, 2, -3, 2}};

// Calls iva_car_detect directly, with separate lists for cars and selected nodes. The tests script
// what each model run finds and then check the nodes that come out.
class CarFlow : public cartest::CarTest {
protected:
    void TearDown() override {
        for (const char *v : {"CAR_MIN_WIDTH", "CAR_BOUNDING_MAX_Y", "CAR_TRACK_LOG_EN", "LP_LOG_EN"})
            unsetenv(v);
        cartest::CarTest::TearDown();
    }
    // Car detector runs, plates found per plate-detector run, and reads.
    qvo_iva_car_struct *Open(const std::vector<std::vector<cptest::SetCell>> &cars,
                             const std::vector<std::vector<Cell>> &plates,
                             const std::vector<std::string> &reads,
                             qvo_iva_car_param_t p = Param(1, 1, 1, 1)) {
        // The outer lists are taken run by run: {{kCar}, {}} gives a car in the first frame and
        // none in the second. A single entry serves the later frames too, which the four-frame
        // tracking test relies on.
        WriteModel("carperson_detectv2.nb", cptest::Model(cars));
        WritePlateDetector(plates);
        WriteRecogniser(cartest::ScoreMaps(reads));
        qvo_iva_car_struct *h = Init(p);
        EXPECT_NE(h, nullptr);
        return h;
    }
    // One frame; what it printed goes to *printed.
    int Detect(qvo_iva_car_struct *h, qvo_iva_car_input_t &in, std::vector<car_node_t> &cars,
               std::vector<car_node_t> &selected, std::string *printed = nullptr) {
        // The capture has to surround the call and be read before anything else prints, as the
        // tests compare some messages exactly.
        ipctest::StdoutCapture out;
        const int r = iva_car_detect(h, &in, &cars, &selected);
        const std::string text = out.Take();
        if (printed != nullptr)
            *printed = text;
        return r;
    }
    // With a scale of 0 the image stays empty and the detection resizes the frame itself.
    // Otherwise a ready 512 x 288 image goes along, and scale is the factor from its pixels to
    // those of the frame.
    static qvo_iva_car_input_t Input(int w, int h, float scale = 0.0f) {
        qvo_iva_car_input_t in;
        in.frame = cv::Mat(h, w, CV_8UC3, cv::Scalar(40, 90, 160));
        if (scale > 0.0f) {
            in.image = cv::Mat(288, 512, CV_8UC3, cv::Scalar(40, 90, 160));
            in.scale = scale;
        }
        return in;
    }
};

TEST_F(CarFlow, FullHdFrameWithoutImageIsScaledByItsResize) {
    qvo_iva_car_struct *h = Open({{kCar}}, {{}}, {"-"});
    ASSERT_NE(h, nullptr);
    qvo_iva_car_input_t in = Input(1920, 1080);
    std::vector<car_node_t> cars, selected;
    ASSERT_EQ(Detect(h, in, cars, selected), 0);
    ASSERT_EQ(cars.size(), 1u);
    const car_node_t &n = cars[0];
    // The factor is 1920 / 512 = 3.75: 100 becomes 375, 50 becomes 187.5 and the side of 40
    // becomes 150. The crop below starts at row 187, the fraction being cut off.
    EXPECT_EQ(n.rect, cv::Rect2d(375, 187.5, 150, 150));
    EXPECT_NEAR(n.score, 0.9074, 1e-3);
    EXPECT_EQ(n.has_plate, 0);
    // What a node without a plate carries: a score of 0 and colour 6, the same value as for a
    // colour that could not be determined.
    EXPECT_EQ(n.plate.score, 0.0f);
    EXPECT_EQ(n.plate.color, 6);
    EXPECT_EQ(n.carmodel_name, "");
    // The crop shares the frame's pixels outside selection mode 1.
    EXPECT_EQ(n.image.data, in.frame.ptr(187, 375));
    EXPECT_EQ(n.image.size(), cv::Size(150, 150));
    Deinit(h);

    // Mode 1 keeps nodes across frames: they own their crop.
    qvo_iva_car_param_t p = Param(1, 1, 1, 1);
    p.opt_mode = 1;
    h = Open({{kCar}}, {{}}, {"-"}, p);
    ASSERT_NE(h, nullptr);
    // Removes the node of the first handle, so that the count below concerns this frame alone.
    cars.clear();
    ASSERT_EQ(Detect(h, in, cars, selected), 0);
    ASSERT_EQ(cars.size(), 1u);
    EXPECT_NE(cars[0].image.data, in.frame.ptr(187, 375));
    // A different address with a largest pixel difference of 0: the crop is a true copy of the
    // same area.
    EXPECT_EQ(cv::norm(cars[0].image, in.frame(cv::Rect(375, 187, 150, 150)), cv::NORM_INF), 0.0);
    Deinit(h);
}

// A car with a plate that was read is kept whatever its size and place; the bounds apply only to
// cars without one. Each case therefore runs twice, and the run with a plate must keep the car in
// all of them.
TEST_F(CarFlow, PlatelessCarsMustFitTheBounds) {
    // The given image's scale places the net box (100, 50, 140, 90) at
    // (100 s, 50 s, 40 s, 40 s).
    struct Case {
        // Both limits include their own value. At height 437 the lowest allowed row is 437 - 100 =
        // 337, exactly where the box ends, and 40 x 2.5 = 100 just meets the minimum width. The
        // last case lowers that minimum to 50, because its 80-pixel box would fail the default 100
        // as well and the row rule is to decide alone.
        const char *name;
        int width, height;
        float scale;
        const char *min_width;  // CAR_MIN_WIDTH, nullptr: default 100
        bool kept_without_plate;
    } cases[] = {
        {"inside the bounds", 1920, 1080, 3.75f, nullptr, true},
        // y2 = 187 + 150 = 337 = H - 50, beyond the default H - 100.
        {"ends 50 above the bottom", 1920, 387, 3.75f, nullptr, false},
        {"ends 100 above the bottom", 1920, 437, 3.75f, nullptr, true},
        // 40 x 2.25 = 90 wide.
        {"90 wide", 1920, 1080, 2.25f, nullptr, false},
        {"100 wide", 1920, 1080, 2.5f, nullptr, true},
        {"90 wide, lower minimum", 1920, 1080, 2.25f, "90", true},
        // y2 = 100 + 80 = 180, above the minimum 200.
        {"ends above row 200", 1920, 1080, 2.0f, "50", false},
    };
    for (const Case &c : cases) {
        for (bool plate : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (plate ? ", plate read" : ", no plate"));
            if (c.min_width != nullptr)
                setenv("CAR_MIN_WIDTH", c.min_width, 1);
            else
                unsetenv("CAR_MIN_WIDTH");
            // Opened after the environment is set and anew for each run, so that neither a limit
            // nor a tracked car is carried over from the run before.
            qvo_iva_car_struct *h =
                Open({{kCar}}, {{plate ? std::vector<Cell>{kPlate} : std::vector<Cell>{}}},
                     {"plate 1 41 65 66 67 68 69"});
            ASSERT_NE(h, nullptr);
            qvo_iva_car_input_t in = Input(c.width, c.height, c.scale);
            std::vector<car_node_t> cars, selected;
            ASSERT_EQ(Detect(h, in, cars, selected), 0);
            const bool kept = plate || c.kept_without_plate;
            ASSERT_EQ(cars.size(), kept ? 1u : 0u);
            if (kept) {
                EXPECT_EQ(cars[0].has_plate, plate ? 1 : 0);
                EXPECT_EQ(cars[0].plate.plate_name, plate ? "皖A01234" : "");
            }
            Deinit(h);
        }
    }
}

// Cars without a plate get ten made-up character codes each, taken from one global counter that
// returns to 100 after 255. Two cars in a frame therefore do not share a pseudo plate.
TEST_F(CarFlow, PseudoPlatesRunThrough100To255) {
    qvo_iva_car_param_t p = Param(1, 1, 1, 0);
    p.opt_mode = 0;
    // 25 cells further right. The level has 64 cells over 512 pixels, 8 per cell, so the box moves
    // by 200 pixels to x = 300 in the detector image, well clear of the first car.
    const cptest::SetCell second = {0, 1, 40, 9, kCar.v};  // the same car further right
    qvo_iva_car_struct *h = Open({{kCar, second}}, {{}}, {"-"}, p);
    ASSERT_NE(h, nullptr);
    qvo_iva_car_input_t in = Input(1920, 1080);
    std::vector<car_node_t> cars, selected;
    // Started at the last value so that the wrap falls inside the first plate: 255, then 100 to
    // 108. The second car takes 109 to 118, which leaves the counter at 119.
    g_car_pseudo_plate = 255;
    ASSERT_EQ(Detect(h, in, cars, selected), 0);
    ASSERT_EQ(cars.size(), 2u);
    const std::vector<int> first(cars[0].plate.chars, cars[0].plate.chars + 10);
    const std::vector<int> next(cars[1].plate.chars, cars[1].plate.chars + 10);
    EXPECT_EQ(first, (std::vector<int>{255, 100, 101, 102, 103, 104, 105, 106, 107, 108}));
    EXPECT_EQ(next, (std::vector<int>{109, 110, 111, 112, 113, 114, 115, 116, 117, 118}));
    EXPECT_EQ(g_car_pseudo_plate, 119);
    // Tracking off: no ids.
    EXPECT_EQ(cars[0].track_id, -1);
    EXPECT_EQ(cars[1].track_id, -1);
    Deinit(h);
}

// The id must not change once it is given, and the car may be put into selected once only,
// although its good plate is read again in every frame.
TEST_F(CarFlow, TrackedCarsKeepTheirIdsAndAreSelectedOnce) {
    // The same car with its plate read on every frame, confidently enough
    // for the first-good-plate selection (above 0.95).
    qvo_iva_car_struct *h = Open({{kCar}}, {{kPlate}}, {cartest::kConfidentRead});
    ASSERT_NE(h, nullptr);
    qvo_iva_car_input_t in = Input(1920, 1080);
    // Stays -1 until the second frame supplies the id that later frames are compared with.
    int id = -1;
    size_t reported = 0;
    for (int f = 0; f < 4; ++f) {
        SCOPED_TRACE(f);
        std::vector<car_node_t> cars, selected;
        ASSERT_EQ(Detect(h, in, cars, selected), 0);
        ASSERT_EQ(cars.size(), 1u);
        // A new track is confirmed by its second frame.
        if (f == 0) {
            EXPECT_EQ(cars[0].track_id, -1);
        } else {
            EXPECT_GT(cars[0].track_id, 0);
            if (id != -1) {
                EXPECT_EQ(cars[0].track_id, id);
            }
            id = cars[0].track_id;
        }
        // Summed over the frames, because the test asks for one report in total and not for a
        // particular frame.
        reported += selected.size();
        for (const car_node_t &s : selected)
            EXPECT_EQ(s.plate.plate_name, "京A12345");
    }
    EXPECT_EQ(reported, 1u);
    // The tracker's trajectories are emptied every frame.
    for (const Track &t : h->ctx_car_track->tracker->tracks)
        EXPECT_TRUE(t.trajectory.empty());
    Deinit(h);
}

// The row of the first sight, 400, stays the reference for every later case and is not moved
// along, as the check after the loop confirms. The order of the table matters for that reason: its
// first row stores the reference.
TEST_F(CarFlow, DirectionAgainstWhereTheIdWasFirstSeen) {
    qvo_iva_car_struct *h = Open({{}}, {{}}, {"-"});
    ASSERT_NE(h, nullptr);
    struct Case {
        double y;
        int before, after;
    } cases[] = {
        {400, -1, -1},                   // first sight: stored, unchanged
        {411, -1, 1},                    // 11 lower
        {389, -1, 0},                    // 11 higher
        {405, 1, 1},                     // 5: unchanged
        {405, 0, 0},     {410, -1, -1},  // 10 is not more than 10
        {390.5, -1, -1},                 // -9.5 truncates to -9
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.y);
        std::vector<car_node_t> cars{cartest::Node(7, 100, c.y, 200, 100)};
        // The function changes the direction only for a move of more than 10 rows, so the value
        // set here must survive the smaller ones: 405 leaves both a 1 and a 0 alone.
        cars[0].direction = c.before;
        ASSERT_EQ(iva_car_direction_detect(h, &cars), 0);
        EXPECT_EQ(cars[0].direction, c.after);
    }
    EXPECT_EQ(h->ctx_car_track->direction_map->at(7).y, 400);
    Deinit(h);
}

// The map of first positions is limited by dropping the 100 ids seen first once a new id arrives
// while 200 are stored.
TEST_F(CarFlow, DirectionForgetsTheOldestHundredBeyond200Ids) {
    qvo_iva_car_struct *h = Open({{}}, {{}}, {"-"});
    ASSERT_NE(h, nullptr);
    auto see = [&](int id) {
        std::vector<car_node_t> cars{cartest::Node(id, 0, 0, 10, 10)};
        return iva_car_direction_detect(h, &cars);
    };
    for (int id = 1; id <= 200; ++id)
        ASSERT_EQ(see(id), 0);
    // A reference to the live map, so each size below reflects the call just before it.
    std::map<int, cv::Rect2d> &map = *h->ctx_car_track->direction_map;
    EXPECT_EQ(map.size(), 200u);  // the 200th is stored without forgetting
    ASSERT_EQ(see(5), 0);         // known: nothing forgotten
    EXPECT_EQ(map.size(), 200u);
    ASSERT_EQ(see(201), 0);
    // 200 - 100 + 1 = 101 entries: ids 101 to 200 and the new 201.
    EXPECT_EQ(map.size(), 101u);
    EXPECT_EQ(map.count(100), 0u);
    EXPECT_EQ(map.count(101), 1u);
    EXPECT_EQ(map.count(201), 1u);
    // Seeing id 5 again did not move it to the back of the queue. Otherwise 101 would have been
    // the hundredth to go and 102 would be at the front.
    EXPECT_EQ(h->ctx_car_track->direction_queue->front(), 101);
    Deinit(h);
}

TEST_F(CarFlow, RefusalsLeaveTheListsAsTheyWere) {
    qvo_iva_car_struct *h = Open({{kCar}}, {{}}, {"-"});
    ASSERT_NE(h, nullptr);
    // Opened with car detection switched off, so it is a valid handle without the detector state
    // that the second case needs.
    qvo_iva_car_struct *plates_only = Init(Param(0, 1, 1, 0));
    ASSERT_NE(plates_only, nullptr);
    const car_node_t mark = cartest::Node(42, 1, 2, 3, 4);
    // Placed in both lists before each call, to show that a refusal neither clears nor extends
    // them.
    struct Case {
        const char *name;
        qvo_iva_car_struct *handle;
        qvo_iva_car_input_t input;
        const char *message;
    } cases[] = {
        {"null handle", nullptr, Input(1280, 720), "\"iva_car_handle is NULL\"\n"},
        {"no car detection", plates_only, Input(1280, 720),
         "\"iva_car_handle->ctx_car_detect is NULL,please init first\"\n"},
        {"image of another size", h, Input(1280, 720),
         "iva_car_detect: the image must be 512x288, 8-bit BGR\n"},
        {"grey frame", h, Input(1280, 720), "iva_car_detect: the frame must be 8-bit BGR\n"},
        {"scale not a number", h, Input(1280, 720, 2.5f), "iva_car_detect: the scale must be above 0\n"},
    };
    // The inputs are spoiled after the table is built, each in one respect: an image one column
    // too narrow, a frame with one channel, a scale that is NaN.
    cases[2].input.image = cv::Mat(288, 511, CV_8UC3, cv::Scalar::all(1));
    cases[3].input.frame = cv::Mat(720, 1280, CV_8UC1, cv::Scalar::all(1));
    // A NaN compares false with everything, so a check for values of 0 or below would let it
    // through; the refusal needs a test that demands a scale above 0.
    cases[4].input.scale = std::nanf("");
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<car_node_t> cars{mark}, selected{mark};
        std::string text;
        EXPECT_EQ(Detect(c.handle, c.input, cars, selected, &text), -1);
        EXPECT_EQ(text, c.message);
        ASSERT_EQ(cars.size(), 1u);
        EXPECT_EQ(cars[0].track_id, 42);
        EXPECT_EQ(selected.size(), 1u);
    }
    // A detector that refuses its input fails the frame.
    setenv("VONTUK_FAIL_INPUT", "1", 1);
    // New, empty lists: unlike the refusals above, this failure comes after the input has been
    // accepted, and no car may be left behind.
    std::vector<car_node_t> cars, selected;
    qvo_iva_car_input_t in = Input(1280, 720);
    std::string text;
    EXPECT_EQ(Detect(h, in, cars, selected, &text), -1);
    EXPECT_NE(text.find("car plt detect network process failed\n"), std::string::npos) << text;
    EXPECT_TRUE(cars.empty());
    unsetenv("VONTUK_FAIL_INPUT");
    Deinit(plates_only);
    Deinit(h);
}

// The handle is opened without tracking, so no tracking state exists when the parameter is
// switched on later. The frame must still succeed, with a message and with id and direction left
// at -1.
TEST_F(CarFlow, TrackingAskedForWithoutItsStateGoesOnWithout) {
    qvo_iva_car_param_t p = Param(1, 1, 1, 0);
    p.opt_mode = 0;
    qvo_iva_car_struct *h = Open({{kCar}, {}}, {{}}, {"-"}, p);
    ASSERT_NE(h, nullptr);
    p.car_tracking_enable = 1;
    {
        // Covers only the parameter call; what the frame prints is captured separately and
        // examined.
        ipctest::StdoutCapture quiet;
        ASSERT_EQ(iva_car_param_set(h, &p), 0);
    }
    qvo_iva_car_input_t in = Input(1280, 720);
    std::vector<car_node_t> cars, selected;
    std::string text;
    ASSERT_EQ(Detect(h, in, cars, selected, &text), 0);
    EXPECT_NE(text.find("\"iva_car_handle ctx_car_track is NULL, please init first\"\n"), std::string::npos)
        << text;
    ASSERT_EQ(cars.size(), 1u);
    EXPECT_EQ(cars[0].track_id, -1);
    EXPECT_EQ(cars[0].direction, -1);
    // A frame without cars.
    cars.clear();
    // The second scripted run finds nothing, so this covers a frame without cars while the
    // tracking state is still absent.
    ASSERT_EQ(Detect(h, in, cars, selected), 0);
    EXPECT_TRUE(cars.empty());
    EXPECT_TRUE(selected.empty());
    Deinit(h);
}

// One frame is enough for both pictures, although a new track is not confirmed before its second
// frame.
TEST_F(CarFlow, TrackLogWritesCarAndPlatePictures) {
    qvo_iva_car_struct *h = Open({{kCar}}, {{kPlate}}, {"plate 1 41 65 66 67 68 69"});
    ASSERT_NE(h, nullptr);
    setenv("CAR_TRACK_LOG_EN", "2", 1);
    setenv("LP_LOG_EN", "1", 1);
    qvo_iva_car_input_t in = Input(1920, 1080);
    std::vector<car_node_t> cars, selected;
    std::string text;
    ASSERT_EQ(Detect(h, in, cars, selected, &text), 0);
    EXPECT_NE(text.find("id = "), std::string::npos) << text;
    // Looked up below the test's own root directory, as the path is mapped through root_.
    const std::string listing = ipctest::Shell("ls " + root_("/mnt/data/output/"));
    EXPECT_NE(listing.find("car_id_"), std::string::npos) << listing;
    EXPECT_NE(listing.find("LP_id_"), std::string::npos) << listing;
    Deinit(h);
}

}  // namespace

namespace {

// The region starts at 0.2 x 1920 = 384 in the first case, 9 pixels inside the box at 375, which
// is kept. In the second it is 0.201171875 x 1920 = 386.25, cut to 386: 11 pixels inside, so the
// car is dropped.
TEST_F(CarFlow, BoxesOutsideTheRegionAreDroppedAndToldWithTheLog) {
    qvo_iva_car_struct *h = Open({{kCar}}, {{}}, {"-"});
    ASSERT_NE(h, nullptr);
    // The box (375, 187.5, 150, 150) against a region starting at x 384 or
    // 386 (fractions exact in float): the region may start up to 10 pixels
    // inside the box.
    struct Case {
        float roi_x0;
        bool kept;
    } cases[] = {{0.2f, true}, {0.201171875f, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.roi_x0);
        // Written straight into the parameters of the open handle; the next frame already uses it,
        // without a new init.
        h->ctx_car_detect->car_det_param->roi_x0 = c.roi_x0;
        setenv("CAR_DET_LOG_EN", "1", 1);
        qvo_iva_car_input_t in = Input(1920, 1080);
        std::vector<car_node_t> cars, selected;
        std::string text;
        ASSERT_EQ(Detect(h, in, cars, selected, &text), 0);
        unsetenv("CAR_DET_LOG_EN");
        EXPECT_EQ(cars.size(), c.kept ? 1u : 0u);
        // The printed corners are whole numbers: row 187.5 is cut to 187, and adding the 150 of
        // the box gives 525 and 337.
        const std::string told =
            "car rect not in roi,start_x = 375,start_y = 187,end_x = 525,end_y = 337,region_start_x = "
            "386,region_start_y = 0,region_end_x = 1920,region_end_y = 1080\n";
        // Ties the message to the outcome in both directions: it must appear for the dropped box
        // and must be missing for the kept one.
        EXPECT_EQ(text.find(told) != std::string::npos, !c.kept) << text;
    }
    Deinit(h);
}

}  // namespace
