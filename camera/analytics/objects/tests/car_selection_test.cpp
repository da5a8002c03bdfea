// Best-shot selection, frame by frame, and its utilities.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "car_logic_fixture.h"

namespace {

using car_logic::car_node_t;
using cartest::Node;

const std::vector<int> kPlateA = {1, 41, 65, 66, 67, 68, 69};
const std::vector<int> kPlateB = {2, 42, 65, 66, 67, 68, 69};

// Feeds hand-made nodes straight into the selection on one handle, whose buffer carries the
// history from frame to frame. The networks can be null because the nodes already have their
// scores, codes and pictures.
class Selection : public cartest::CarTest {
protected:
    void SetUp() override {
        cartest::CarTest::SetUp();
        ipctest::StdoutCapture quiet;  // no models: the networks stay null
        handle_ = Init(cartest::Param(1, 1, 1, 1));
        quiet.Take();
        ASSERT_NE(handle_, nullptr);
        ASSERT_NE(handle_->selection_buffer, nullptr);
    }
    void TearDown() override {
        ipctest::StdoutCapture quiet;
        iva_car_deinit(handle_);
        quiet.Take();
        // Left set, this variable could change which cars the following tests get.
        unsetenv("LP_IGNORE_PART_CAR");
        cartest::CarTest::TearDown();
    }
    // One frame through mode 1 or 2; the selected nodes.
    std::vector<car_node_t> Frame(int mode, std::vector<car_node_t> cars) {
        std::vector<car_node_t> selected;
        const int r = mode == 1 ? iva_car_internal_selection_v1(handle_, &cars, &selected)
                                : iva_car_internal_selection_v2(handle_, &cars, &selected);
        EXPECT_EQ(r, 0);
        return selected;
    }
    car_selection_buffer_t &Buffer() { return *handle_->selection_buffer; }
    qvo_iva_car_struct *handle_ = nullptr;
};

// Adds pictures and a model name to follow through the selection. Copies of a cv::Mat share their
// pixels, so an equal data pointer shows that the picture was not duplicated.
car_node_t WithPictures(car_node_t n) {
    n.image = cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(1));
    n.plate.image = cv::Mat(32, 112, CV_8UC3, cv::Scalar::all(2));
    n.carmodel_name = "Sedan-Example";
    return n;
}

// The score must be strictly above 0.95: frame 3 with 0.95 is passed over and frame 4 with 0.96 is
// reported. Frames 5 and 6 score higher, but the id is then in reported_ids. The node with track
// id -1 is left out despite its 0.99.
TEST_F(Selection, ModeTwoReportsTheFirstConfidentPlateOnce) {
    const float scores[] = {0.5f, 0.7f, 0.9f, 0.95f, 0.96f, 0.99f, 0.995f};
    for (int f = 0; f < 7; ++f) {
        SCOPED_TRACE(f);
        car_node_t car = WithPictures(Node(5, 10, 20, 300, 200, scores[f], kPlateA));
        const car_node_t untracked = Node(-1, 400, 20, 300, 200, 0.99f, kPlateB);
        const std::vector<car_node_t> sel = Frame(2, {car, untracked});
        if (f != 4) {
            EXPECT_TRUE(sel.empty());
            continue;
        }
        ASSERT_EQ(sel.size(), 1u);
        EXPECT_EQ(sel[0].track_id, 5);
        EXPECT_FLOAT_EQ(sel[0].plate.score, 0.96f);
        EXPECT_EQ(sel[0].carmodel_name, "");
        EXPECT_EQ(sel[0].image.data, car.image.data);  // shared, not copied
        EXPECT_EQ(sel[0].plate.image.data, car.plate.image.data);
    }
    EXPECT_EQ(Buffer().reported_ids, std::vector<int>{5});
}

// At 200 ids the oldest hundred are dropped before the frame is judged, so 0 is reported again
// while 150 is still known. The list then has 200 - 100 + 1 = 101 ids.
TEST_F(Selection, ModeTwoForgetsTheOldestHundredOfTwoHundredIds) {
    for (int id = 0; id < 200; ++id)
        Buffer().reported_ids.push_back(id);
    const auto sel = Frame(2, {Node(0, 0, 0, 300, 200, 0.99f), Node(150, 0, 0, 300, 200, 0.99f)});
    ASSERT_EQ(sel.size(), 1u);
    EXPECT_EQ(sel[0].track_id, 0);
    ASSERT_EQ(Buffer().reported_ids.size(), 101u);
    EXPECT_EQ(Buffer().reported_ids.front(), 100);
    EXPECT_EQ(Buffer().reported_ids.back(), 0);
}

// Mode 1 gathers a track's nodes and waits. Low scores and differing reads keep the early finish
// on equal plates out of play, so the best node, 0.6, goes out on the twentieth frame without the
// track.
TEST_F(Selection, ModeOneReportsTwentyFramesAfterTheLastSighting) {
    const float scores[] = {0.3f, 0.6f, 0.5f};
    for (int f = 0; f < 3; ++f) {
        std::vector<int> chars = kPlateA;
        chars[6] = 70 + f;  // three different reads
        EXPECT_TRUE(Frame(1, {WithPictures(Node(7, 10 + f, 20, 300, 200, scores[f], chars))}).empty());
    }
    // Only the best node keeps its pictures.
    const std::vector<car_node_t> &kept = Buffer().history.at(7);
    ASSERT_EQ(kept.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(kept[i].image.empty(), i != 1) << i;
        EXPECT_EQ(kept[i].plate.image.empty(), i != 1) << i;
        EXPECT_EQ(kept[i].carmodel_name, "");
    }
    for (int gone = 1; gone <= 20; ++gone) {
        SCOPED_TRACE(gone);
        // Another car keeps the frames busy.
        const auto sel = Frame(1, {Node(8, 500, 20, 300, 200, 0.2f)});
        if (gone < 20) {
            EXPECT_TRUE(sel.empty());
            EXPECT_EQ(Buffer().missing_frames.at(7), gone);
            continue;
        }
        ASSERT_EQ(sel.size(), 1u);
        EXPECT_EQ(sel[0].track_id, 7);
        EXPECT_FLOAT_EQ(sel[0].plate.score, 0.6f);
        EXPECT_FALSE(sel[0].image.empty());
    }
    EXPECT_EQ(Buffer().history.count(7), 0u);
    EXPECT_EQ(Buffer().missing_frames.count(7), 0u);
    // A reported car is not gathered again.
    Frame(1, {Node(7, 10, 20, 300, 200, 0.9f)});
    EXPECT_EQ(Buffer().history.count(7), 0u);
}

TEST_F(Selection, ModeOneFinishesOnFourEqualConfidentPlates) {
    const struct {
        float score;
        const std::vector<int> *plate;
    } frames[] = {{0.96f, &kPlateA}, {0.97f, &kPlateB}, {0.96f, &kPlateA},
                  {0.99f, &kPlateA}, {0.96f, &kPlateA}, {0.97f, &kPlateA}};
    // Same codes above 0.95: frames 0, 2, 3 and 4; the best (0.99, frame 3)
    // has three equal reads before frame 4 makes four.
    for (int f = 0; f < 6; ++f) {
        SCOPED_TRACE(f);
        const auto sel = Frame(1, {Node(3, 10 + f, 20, 300, 200, frames[f].score, *frames[f].plate)});
        if (f != 4) {
            EXPECT_TRUE(sel.empty());
            continue;
        }
        // Frame 1 reads plate B, so its 0.97 adds nothing to the four. The report carries the best
        // node and not the latest, hence x = 10 + 3 = 13.
        ASSERT_EQ(sel.size(), 1u);
        EXPECT_EQ(sel[0].track_id, 3);
        EXPECT_FLOAT_EQ(sel[0].plate.score, 0.99f);
        EXPECT_EQ(sel[0].rect.x, 13);
    }
}

// Scores of 0.05 are too low to judge by, so the box area decides. Widths 100 to 109 are added,
// and the tenth node pushes out 100, which leaves nine starting with 101.
TEST_F(Selection, ModeOneJudgesPlatelessCarsByArea) {
    // Ten frames of growing boxes, then a small one: with ten nodes kept the
    // smallest goes each frame, the first node included.
    for (int f = 0; f < 10; ++f)
        Frame(1, {Node(9, 0, 0, 100 + f, 100, 0.05f)});
    std::vector<car_node_t> *entry = &Buffer().history.at(9);
    ASSERT_EQ(entry->size(), 9u);
    EXPECT_EQ(entry->front().rect.width, 101);
    Frame(1, {Node(9, 0, 0, 50, 100, 0.05f)});
    entry = &Buffer().history.at(9);
    ASSERT_EQ(entry->size(), 9u);
    for (const car_node_t &n : *entry)
        EXPECT_NE(n.rect.width, 50);
    std::vector<car_node_t> sel;
    // Frames without cars count as missing frames too. The twentieth brings the report, with the
    // largest box kept, 109 wide.
    for (int gone = 0; gone < 20; ++gone)
        sel = Frame(1, {});
    ASSERT_EQ(sel.size(), 1u);
    EXPECT_EQ(sel[0].rect.width, 109);
}

// The ratio works in both directions: 600 x 200 and 200 x 600 are both 3 to 1 and dropped, while
// 300 x 200 at 1.5 stays.
TEST_F(Selection, PartCarsAreDroppedWhenAsked) {
    struct Case {
        const char *ignore;
        double w, h;
        int has_plate;
        bool reported;
    } cases[] = {
        {"1", 600, 200, 0, false},                            // ratio 3
        {"1", 300, 200, 0, true},                             // ratio 1.5
        {"1", 200, 600, 0, false}, {"1", 600, 200, 1, true},  // a read plate keeps it
        {"0", 600, 200, 0, true},
    };
    int id = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " ignore " + c.ignore);
        setenv("LP_IGNORE_PART_CAR", c.ignore, 1);
        // Each case needs a new id, because the buffer lives on between them and a reported id is
        // not gathered again.
        car_node_t n = Node(++id, 0, 0, c.w, c.h, 0.0f);
        n.has_plate = c.has_plate;
        Frame(1, {n});
        std::vector<car_node_t> sel;
        for (int gone = 0; gone < 20; ++gone)
            sel = Frame(1, {});
        EXPECT_EQ(sel.size(), c.reported ? 1u : 0u);
        if (!sel.empty()) {
            EXPECT_EQ(sel[0].rect.width, c.w);
            EXPECT_EQ(sel[0].has_plate, c.has_plate);
        }
        // A dropped car is entered as reported too, and its history is removed, so the outcome
        // shows in the selected nodes alone.
        EXPECT_EQ(Buffer().reported_ids.back(), id);
        EXPECT_EQ(Buffer().history.count(id), 0u);
    }
}

// In mode 2 a score of 0.99 would be selected if there were a buffer. Without one the calls still
// return 0, and the message appears once for four calls over both modes.
TEST_F(Selection, HandleWithoutPlateReadingSelectsNothing) {
    ipctest::StdoutCapture quiet;
    qvo_iva_car_struct *h = Init(cartest::Param(1, 0, 0, 1));
    quiet.Take();
    ASSERT_NE(h, nullptr);
    std::vector<car_node_t> cars{Node(1, 0, 0, 300, 200, 0.99f)}, selected;
    ipctest::StdoutCapture out;
    for (int f = 0; f < 2; ++f) {
        EXPECT_EQ(iva_car_internal_selection_v2(h, &cars, &selected), 0);
        EXPECT_EQ(iva_car_internal_selection_v1(h, &cars, &selected), 0);
    }
    EXPECT_EQ(out.Take(), "internal_selection buffer is NULL, no car is selected\n");
    EXPECT_TRUE(selected.empty());
    Deinit(h);
}

TEST(SelectionUtilities, EmptyTiesAndCounts) {
    std::vector<car_node_t> none;
    // Started at 7 so that an untouched output would show. For an empty list the score searches
    // give -1 but the area searches 0, which is also a valid index, so callers must check for
    // emptiness themselves.
    int maxp = 7, minp = 7, maxa = 7, mina = 7;
    iva_get_max_position(none, maxp);
    iva_get_min_position(none, minp);
    iva_get_max_area_car(none, maxa);
    iva_get_min_area_car(none, mina);
    EXPECT_EQ(maxp, -1);
    EXPECT_EQ(minp, -1);
    EXPECT_EQ(maxa, 0);
    EXPECT_EQ(mina, 0);
    EXPECT_EQ(iva_delete_min_score_or_area_car_information(none, true), 0);
    EXPECT_TRUE(none.empty());

    // Scores 0.5, 0.9, 0.2, 0.9, 0.2; areas 2.5 x 10 (25), 50, 25, 50, 30.
    std::vector<car_node_t> n{Node(1, 0, 0, 2.5, 10, 0.5f, kPlateA), Node(1, 0, 0, 5, 10, 0.9f, kPlateA),
                              Node(1, 0, 0, 2.5, 10, 0.2f, kPlateA), Node(1, 0, 0, 5, 10, 0.9f, kPlateB),
                              Node(1, 0, 0, 3, 10, 0.2f, kPlateA)};
    iva_get_max_position(n, maxp);
    iva_get_min_position(n, minp);
    iva_get_max_area_car(n, maxa);
    iva_get_min_area_car(n, mina);
    EXPECT_EQ(maxp, 3);  // last of equals
    EXPECT_EQ(minp, 2);  // first of equals
    EXPECT_EQ(maxa, 3);
    EXPECT_EQ(mina, 0);
    int count = -1;
    // Nodes 2 and 4 also have plate A, but their 0.2 is below 0.4, and node 3 has plate B.
    iva_count_same_car_plate(n, n[0].plate.chars, 0.4f, count);
    EXPECT_EQ(count, 2);  // 0.5 and 0.9 of plate A
    // `true` removes by score: the first 0.2 goes and node 3 moves to index 2. `false` then
    // removes by area: of 25, 50, 50 and 30 the first goes, which brings 0.9 to the front.
    iva_delete_min_score_or_area_car_information(n, true);
    ASSERT_EQ(n.size(), 4u);
    EXPECT_FLOAT_EQ(n[2].plate.score, 0.9f);
    iva_delete_min_score_or_area_car_information(n, false);
    ASSERT_EQ(n.size(), 3u);
    EXPECT_FLOAT_EQ(n[0].plate.score, 0.9f);

    int a[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, b[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(is_same_two_int_ptr(a, b), 1);
    // The comparison covers ten entries, so a difference in the last one counts. A null pointer
    // equals nothing here, not even another null.
    b[9] = 0;
    EXPECT_EQ(is_same_two_int_ptr(a, b), 0);
    EXPECT_EQ(is_same_two_int_ptr(a, nullptr), 0);
    EXPECT_EQ(is_same_two_int_ptr(nullptr, nullptr), 0);
}

}  // namespace
