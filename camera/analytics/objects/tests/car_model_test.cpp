// The car-model classifier over the NN SDK stand-in and its label table.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "car_model.h"
#include "image_reference.h"
#include "nn_fixture.h"

namespace {

// The model file is read when the network is created, so each test must call Write before Init. A
// second Write puts a new file in place for the next Init, while a network that is already open
// keeps what it loaded.
class CarModel : public nntest::NnTest {
protected:
    // "carmodel0_v1p2.nb": a 3 x 48 x 64 crop in, float32 scores out, one
    // set per run in turn.
    void Write(const std::vector<std::vector<float>> &runs, int values = -1) {
        vontuk::ModelBuilder b;
        vontuk::TensorSpec out;
        // By default the output size is the length of the first run, so runs must not be empty
        // unless values is given.
        out.channels = values < 0 ? static_cast<int>(runs[0].size()) : values;
        out.packed_format = NN_TENSOR_FLOAT32;
        b.Input(nntest::ImageSpec(3, 48, 64, NN_TENSOR_UINT8)).Output(out, runs);
        WriteModel("carmodel0_v1p2.nb", b);
    }
    car_model_network_t *Init(std::string *printed = nullptr) {
        ipctest::StdoutCapture out;
        car_model_network_t *net = car_model_network_init(nntest::kModelDir, 0);
        if (printed)
            *printed = out.Take();
        return net;
    }
    // Has the 48 x 64 size of the model's input, because a crop of another shape is refused.
    cv::Mat crop_ = imgtest::Pattern(48, 64, 3);
};

TEST_F(CarModel, BestScoreAndLabelOnEveryHardwareType) {
    // The first run ties indexes 1 and 2 at 0.7. In the second, 0.95 at index 2 beats 0.9 at index
    // 0, so both the index and the label must change between the runs.
    Write({{0.2f, 0.7f, 0.7f}, {0.9f, 0.1f, 0.95f}});
    for (const char *hw : {"0", "1", "2"}) {
        SCOPED_TRACE(hw);
        SetHw(hw);
        std::string text;
        car_model_network_t *net = Init(&text);
        ASSERT_NE(net, nullptr) << text;
        EXPECT_NE(text.find("output_dim=3\n"), std::string::npos) << text;
        EXPECT_NE(text.find("car model  network create success\n"), std::string::npos) << text;
        EXPECT_EQ(net->input_width, 64);
        EXPECT_EQ(net->input_height, 48);
        // Hardware type 2 takes its input as type 4 with memory mode 0, while types 0 and 1 use
        // type 3 with memory mode 1. The scores and labels below must not depend on this.
        EXPECT_EQ(net->input.input_type, hw[0] == '2' ? 4 : 3);
        EXPECT_EQ(net->memory_mode, hw[0] == '2' ? 0 : 1);
        // The whole label table is attached although this model gives only 3 scores; the index of
        // the best score picks the row.
        ASSERT_EQ(net->labels.size(), 1974u);
        EXPECT_EQ(net->labels.front(), "CompactCar-AION_S");
        EXPECT_EQ(net->labels.back(), "SportsCar-Volkswagen_Scirocco");
        // A tie goes to the lower index.
        ASSERT_EQ(car_model_network_process(net, crop_), 0);
        EXPECT_EQ(net->best_index, 1);
        EXPECT_FLOAT_EQ(net->best_score, 0.7f);
        EXPECT_EQ(net->best_label, "CompactCar-AION_S_Plus");
        EXPECT_FLOAT_EQ(net->scores[0], 0.2f);
        // Uses the second set of scores, and so shows that the results of the first run are
        // replaced.
        ASSERT_EQ(car_model_network_process(net, crop_), 0);
        EXPECT_EQ(net->best_index, 2);
        EXPECT_EQ(net->best_label, "CompactCar-Audi_A3");
        car_model_network_deinit(net);
    }
}

TEST_F(CarModel, RunWithoutOutputKeepsTheResults) {
    Write({{0.2f, 0.7f, 0.1f}, {0.9f, 0.1f, 0.0f}});
    // The settings are in place only while Init runs, yet the timing message still comes later, so
    // they are read when the network is created.
    setenv("CARMODEL_PERF_EN", "1", 1);
    setenv("CARMODEL_PERF_STEP", "1", 1);
    car_model_network_t *net = Init();
    unsetenv("CARMODEL_PERF_EN");
    unsetenv("CARMODEL_PERF_STEP");
    ASSERT_NE(net, nullptr);
    ASSERT_EQ(car_model_network_process(net, crop_), 0);
    setenv("VONTUK_FAIL_OUTPUT", "1", 1);
    // Each run fails while fetching its output, after a good run has already filled the results.
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(car_model_network_process(net, crop_), -1);
    unsetenv("VONTUK_FAIL_OUTPUT");
    // These are still the results of the first run: 0.7 at index 1, and 0.2 as the first score.
    EXPECT_EQ(net->best_index, 1);
    EXPECT_FLOAT_EQ(net->scores[0], 0.2f);
    EXPECT_EQ(net->best_label, "CompactCar-AION_S_Plus");
    ipctest::StdoutCapture out;
    // The second good run must report itself as number 2. Had the 25 failed runs been counted, the
    // number would be far higher.
    ASSERT_EQ(car_model_network_process(net, crop_), 0);
    const std::string text = out.Take();
    EXPECT_NE(text.find("car_model  average time diff 2 is :"), std::string::npos) << text;
    EXPECT_EQ(text.find("car_model  average time diff 3 is :"), std::string::npos) << text;
    car_model_network_deinit(net);
}

TEST_F(CarModel, OutputCountsAtTheLimits) {
    // One value: index 0.
    Write({{-3.0f}});
    // The only score is negative, so the search for the best must start from the first value.
    // Starting from 0 would leave -3.0 unable to win.
    car_model_network_t *net = Init();
    ASSERT_NE(net, nullptr);
    ASSERT_EQ(car_model_network_process(net, crop_), 0);
    EXPECT_EQ(net->best_index, 0);
    EXPECT_FLOAT_EQ(net->best_score, -3.0f);
    car_model_network_deinit(net);

    // More classes than labels: the best past the table names nothing.
    std::vector<float> wide(2000, 0.0f);
    // The labels end at index 1973, so 1990 is a valid score index without a name. The index is
    // reported and the label stays empty, with no read past the table.
    wide[1990] = 5.0f;
    Write({wide});
    net = Init();
    ASSERT_NE(net, nullptr);
    ASSERT_EQ(car_model_network_process(net, crop_), 0);
    EXPECT_EQ(net->best_index, 1990);
    EXPECT_TRUE(net->best_label.empty());
    car_model_network_deinit(net);

    // 2001 values do not fit the record.
    Write({std::vector<float>(2001, 0.5f)});
    std::string text;
    // The output size is printed before the limit is checked, so the log shows the count even
    // though no network is returned.
    EXPECT_EQ(Init(&text), nullptr);
    EXPECT_NE(text.find("output_dim=2001\n"), std::string::npos) << text;
    EXPECT_NE(text.find("car_model_network_init the output[0] holds 2001 values, at most 2000 supported\n"
                        "car_model_network_init CHECK PTR 66\ncar model network create fail\n"),
              std::string::npos)
        << text;
}

TEST_F(CarModel, RefusedModesModelsAndCrops) {
    Write({{0.2f, 0.7f}});
    ipctest::StdoutCapture out;
    EXPECT_EQ(car_model_network_init(nntest::kModelDir, 1), nullptr);
    EXPECT_EQ(car_model_network_init(nntest::kModelDir, -1), nullptr);
    EXPECT_EQ(out.Take(),
              "car model network create fail, don't support this model_mode\n"
              "car model network create fail, don't support this model_mode\n");
    // An unsupported mode is refused before the SDK is asked for a module, so there is nothing to
    // release.
    EXPECT_EQ(vontuk_standin_calls("cvx_module_create"), 0);

    std::string text;
    {
        ipctest::StdoutCapture again;
        EXPECT_EQ(car_model_network_init("/nowhere/", 0), nullptr);
        // Deinit and process must both take a null network, since a caller whose init failed may
        // still reach them.
        car_model_network_deinit(nullptr);
        EXPECT_EQ(car_model_network_process(nullptr, crop_), -1);
        text = again.Take();
    }
    EXPECT_NE(text.find("car_model_network_init CHECK PTR 45\ncar model network create fail\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("The car model network  pointer is NULL\n"), std::string::npos) << text;
    EXPECT_NE(text.find("car_model_network_process CHECK PTR 0\n"), std::string::npos) << text;

    car_model_network_t *net = Init();
    ASSERT_NE(net, nullptr);
    // Height and width are swapped, so the crop has just as many bytes as a valid one: 64 x 48 x 3
    // is 9216 either way. Only a check of each side can refuse it.
    cv::Mat other(64, 48, CV_8UC3);
    EXPECT_EQ(car_model_network_process(net, other), -1);
    // The crop must be turned down before any data is handed to the SDK.
    EXPECT_EQ(vontuk_standin_calls("cvx_module_input_set"), 0);
    car_model_network_deinit(net);
}

// The order is by bytes: capitals before small letters, so a case-blind
// order would put the SUV run after SmallCar and "soueast" before "ZOTYE".
TEST(CarModelLabels, TableIsInByteOrderWithItsKnownRows) {
    // The rows sit at both ends of the table and around the places where the vehicle class or the
    // case of the first letter changes. A label added or lost in between shifts the rows after it.
    const std::pair<int, const char *> rows[] = {
        {0, "CompactCar-AION_S"},
        {1, "CompactCar-AION_S_Plus"},
        {3, "CompactCar-Audi_A3(Imported)"},
        {276, "CompactCar-ZOTYE_Z360"},
        {277, "CompactCar-soueast_A5"},
        {283, "CompactCar-youngmanlotus_L5"},
        {284, "LargeCar-Audi_A8"},
        {323, "MPV-AUXUN"},
        {472, "Medium_And_Large_Car-ARCFOX_αS"},
        {999, "SUV-ACURA_CDX"},
        {1680, "SUV-TOYOTA_RAV4_E+"},
        {1775, "SUV-soueast_DX7"},
        {1884, "SportsCar-Aston_Martin_DB11"},
        {1973, "SportsCar-Volkswagen_Scirocco"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(carmodel_label_table[r.first], r.second) << r.first;
    // The comparison is strict, so it also rules out duplicate labels. It stops at the first pair
    // out of order and prints the index.
    for (int i = 1; i < kCarModelLabels; ++i)
        ASSERT_LT(carmodel_label_table[i - 1], carmodel_label_table[i]) << i;
    // After the shared 'M', the capital 'P' sorts before the small 'e'.
    EXPECT_LT(carmodel_label_table[471], carmodel_label_table[472]);    // MPV, then Medium_And_Large_Car
    // Here the second letters decide: capital 'U' comes before small 'm'.
    EXPECT_LT(carmodel_label_table[1775], carmodel_label_table[1776]);  // SUV, then SmallCar
}

}  // namespace
