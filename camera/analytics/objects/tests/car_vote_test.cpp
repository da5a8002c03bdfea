// The car-model vote over the passes of a tracking handle, on a car-model
// fixture whose runs return chosen score rows in turn.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "car_logic_fixture.h"

namespace {

using car_logic::car_node_t;

class CarVote : public cartest::CarTest {
protected:
    void TearDown() override {
        unsetenv("CAR_CARMODEL_SEARCHSIZE");
        unsetenv("CAR_CARMODEL_SCORE_THRESH");
        cartest::CarTest::TearDown();
    }
    // A tracking handle with the car-model vote; the network's runs return
    // `rows` in turn (the last one again once they are used up).
    qvo_iva_car_struct *Open(const std::vector<std::vector<float>> &rows) {
        vontuk::ModelBuilder b;
        vontuk::TensorSpec out;
        out.channels = static_cast<int>(rows.at(0).size());
        out.packed_format = NN_TENSOR_FLOAT32;
        b.Input(nntest::ImageSpec(3, 48, 64, NN_TENSOR_UINT8)).Output(out, rows);
        WriteModel("carmodel0_v1p2.nb", b);
        qvo_iva_car_struct *h = Init(cartest::Param(0, 0, 0, 1, 0));
        EXPECT_NE(h, nullptr);
        if (h != nullptr) {
            EXPECT_NE(h->ctx_car_track, nullptr);
            EXPECT_NE(g_iva_car_nn_handle->carmodel_net, nullptr);
        }
        return h;
    }
    static cls_car_hvq_carmodel &Voter(qvo_iva_car_struct *h) { return h->ctx_car_track->carmodel_voter; }
    // One pass over cars of the given track ids; returns their model names.
    std::vector<std::string> Pass(qvo_iva_car_struct *h, const std::vector<int> &ids,
                                  std::string *printed = nullptr) {
        std::vector<car_node_t> cars;
        for (size_t i = 0; i < ids.size(); ++i)
            cars.push_back(cartest::Node(ids[i], 20.0 + 100 * i, 30, 90, 60));
        ipctest::StdoutCapture out;
        Voter(h).run(frame_, cars);
        if (printed != nullptr)
            *printed = out.Take();
        std::vector<std::string> names;
        for (const car_node_t &n : cars)
            names.push_back(n.carmodel_name);
        return names;
    }
    static int Runs() { return vontuk_standin_calls("cvx_module_input_set"); }

    cv::Mat frame_{480, 640, CV_8UC3, cv::Scalar(30, 60, 90)};
};

TEST_F(CarVote, WindowAndThresholdFromTheTunables) {
    struct Case {
        const char *size, *thresh;
        int search_size;
        float score_thresh;
    } cases[] = {
        {nullptr, nullptr, 5, 0.25f}, {"30", "50", 20, 0.5f},     {"0", "90", 1, 0.9f},
        {"-3", nullptr, 1, 0.25f},    {"20", nullptr, 20, 0.25f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size ? c.size : "default");
        cls_car_hvq_carmodel v;
        EXPECT_EQ(v.search_size, 10);
        EXPECT_FLOAT_EQ(v.score_thresh, 0.9f);
        c.size ? setenv("CAR_CARMODEL_SEARCHSIZE", c.size, 1) : unsetenv("CAR_CARMODEL_SEARCHSIZE");
        c.thresh ? setenv("CAR_CARMODEL_SCORE_THRESH", c.thresh, 1) : unsetenv("CAR_CARMODEL_SCORE_THRESH");
        ipctest::StdoutCapture quiet;
        EXPECT_EQ(v.init(), 0);
        EXPECT_EQ(v.search_size, c.search_size);
        EXPECT_FLOAT_EQ(v.score_thresh, c.score_thresh);
    }
}

TEST_F(CarVote, DecisionNeedsTheMeanStrictlyAboveTheThreshold) {
    struct Case {
        const char *name;
        const char *size;  // CAR_CARMODEL_SEARCHSIZE, nullptr: 5
        std::vector<std::vector<float>> rows;
        int decided_at_run;  // 0: never within four runs
        int label;
    } cases[] = {
        // 1.0 / 5 = 0.2, then 0.4.
        {"one pass at 1.0", nullptr, {{0.0f, 1.0f, 0.0f}}, 2, 1},
        // 1.4 / 5 = 0.28.
        {"two passes at 0.7", nullptr, {{0.7f, 0.1f, 0.2f}}, 2, 0},
        // 1.0 / 4 = 0.25 exactly: not above.
        {"mean equal to the threshold",
         "4",
         {{0.0f, 0.0f, 1.0f}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
         0,
         2},
        {"window of one", "1", {{0.0f, 0.3f, 0.0f}}, 1, 1},
        // Equal best means: the lower class wins.
        {"a tie", "1", {{0.1f, 0.6f, 0.6f}}, 1, 1},
        // 0.3 a run: the window's unwritten rows hold the mean down.
        {"window of two", "2", {{0.3f, 0.0f, 0.0f}}, 2, 0},
        {"window of three", "3", {{0.3f, 0.0f, 0.0f}}, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.size ? setenv("CAR_CARMODEL_SEARCHSIZE", c.size, 1) : unsetenv("CAR_CARMODEL_SEARCHSIZE");
        vontuk_standin_reset();
        qvo_iva_car_struct *h = Open(c.rows);
        ASSERT_NE(h, nullptr);
        const int base = Runs();
        // The buffer's pass: no network run.
        EXPECT_EQ(Pass(h, {3}), std::vector<std::string>{""});
        EXPECT_EQ(Runs(), base);
        ASSERT_EQ(Voter(h).bufs.size(), 1u);
        int decided = 0;
        for (int run = 1; run <= 4 && decided == 0; ++run) {
            const std::string name = Pass(h, {3})[0];
            EXPECT_EQ(Runs(), base + run);
            if (!name.empty()) {
                decided = run;
                EXPECT_EQ(name, carmodel_label_table[c.label]);
            }
        }
        EXPECT_EQ(decided, c.decided_at_run);
        if (decided != 0) {
            // Decided: the stored label without a network run.
            const int runs = Runs();
            EXPECT_EQ(Pass(h, {3})[0], carmodel_label_table[c.label]);
            EXPECT_EQ(Runs(), runs);
        }
        Deinit(h);
    }
}

TEST_F(CarVote, EveryTrackOfThePassIsLookedAt) {
    setenv("CAR_CARMODEL_SEARCHSIZE", "1", 1);
    qvo_iva_car_struct *h = Open({{0.9f, 0.0f}, {0.0f, 0.8f}, {0.0f, 0.8f}});
    ASSERT_NE(h, nullptr);
    const int base = Runs();
    EXPECT_EQ(Pass(h, {4, -1}), (std::vector<std::string>{"", ""}));
    // Track 4 decides at its first run; track 9 gets its buffer after it.
    EXPECT_EQ(Pass(h, {4, 9, -1}), (std::vector<std::string>{carmodel_label_table[0], "", ""}));
    EXPECT_EQ(Runs(), base + 1);
    // 4 is decided (no run); 9 still runs and decides in the same pass.
    EXPECT_EQ(Pass(h, {4, 9}), (std::vector<std::string>{carmodel_label_table[0], carmodel_label_table[1]}));
    EXPECT_EQ(Runs(), base + 2);
    // The nodes without a track get no buffer.
    EXPECT_EQ(Voter(h).bufs.size(), 2u);
    Deinit(h);
}

TEST_F(CarVote, BuffersGoAfterAHundredPassesWithoutTheirTrack) {
    qvo_iva_car_struct *h = Open({{0.1f, 0.2f}});
    ASSERT_NE(h, nullptr);
    Pass(h, {11});
    Pass(h, {12});
    ASSERT_EQ(Voter(h).bufs.size(), 2u);
    EXPECT_EQ(Voter(h).bufs[0].miss_count, 2);
    EXPECT_EQ(Voter(h).bufs[1].miss_count, 1);
    for (int i = 0; i < 98; ++i)
        Pass(h, {12});
    // Track 11 last seen 99 passes ago: miss count 100, kept.
    ASSERT_EQ(Voter(h).bufs.size(), 2u);
    EXPECT_EQ(Voter(h).bufs[0].miss_count, 100);
    Pass(h, {});
    ASSERT_EQ(Voter(h).bufs.size(), 1u);
    EXPECT_EQ(Voter(h).bufs[0].track_id, 12);
    EXPECT_EQ(Voter(h).bufs[0].miss_count, 2);
    Deinit(h);
}

TEST_F(CarVote, MoreClassesThanTheBufferHoldsNameNothing) {
    qvo_iva_car_struct *h = Open({{0.9f, 0.0f}});
    ASSERT_NE(h, nullptr);
    car_model_network_t *net = g_iva_car_nn_handle->carmodel_net;
    net->output_dim = kCarModelMaxScores + 1;
    std::string text;
    Pass(h, {5}, &text);
    EXPECT_EQ(text, "too many car model type, don't support, please contact owner\n");
    EXPECT_TRUE(Voter(h).bufs.empty());
    net->output_dim = 2;
    Deinit(h);
}

}  // namespace
