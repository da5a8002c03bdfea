// Car handles over the NN SDK stand-in: the four fixture models of the car
// networks, recogniser score maps from plate_scores.py, and car nodes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "car_logic.h"
#include "carperson_fixture.h"
#include "nn_fixture.h"
#include "plate_fixture.h"

namespace cartest {

using car_logic::car_node_t;

// Score maps of the recogniser, one per line of `specs` (see plate_scores.py).
inline std::vector<std::vector<float>> ScoreMaps(const std::vector<std::string> &specs) {
    // The script takes its specs on standard input, but popen in "r" mode only gives a pipe from
    // the child. The specs therefore go through a temporary file that the shell redirects into the
    // script.
    std::string input;
    for (const std::string &s : specs)
        input += s + "\n";
    // The process id in the name keeps test processes that run side by side from overwriting each
    // other's specs.
    const std::string in_path = ::testing::TempDir() + "plate_specs_" + std::to_string(getpid()) + ".txt";
    FILE *f = fopen(in_path.c_str(), "w");
    // EXPECT is used throughout this function because the ASSERT macros need a void return type.
    // The failure is recorded here and the empty result is returned by hand.
    EXPECT_NE(f, nullptr);
    if (f == nullptr)
        return {};
    fputs(input.c_str(), f);
    fclose(f);
    const std::string cmd = std::string("/usr/bin/python3 ") + PLATE_SCORES + " < " + in_path;
    FILE *p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    std::vector<std::vector<float>> maps;
    std::string text;
    char buf[65536];
    size_t n;
    // All output is gathered before parsing, so a number or line cut at a buffer boundary is whole
    // again by the time it is read.
    while (p != nullptr && (n = fread(buf, 1, sizeof(buf), p)) > 0)
        text.append(buf, n);
    if (p != nullptr) {
        // pclose waits for the script to end and gives its exit status, so the input file may only
        // be removed after this point.
        EXPECT_EQ(pclose(p), 0) << cmd;
    }
    remove(in_path.c_str());
    size_t at = 0;
    while (at < text.size()) {
        // A last line without a newline is taken to the end of the text, and the position is then
        // set to the size so that the loop ends.
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        std::vector<float> m;
        const char *c = line.c_str();
        char *next = nullptr;
        // strtof leaves next equal to c when it finds no further number, which ends the line. An
        // empty line thus gives an empty map, which the size check below reports.
        for (float v = strtof(c, &next); next != c; v = strtof(c, &next)) {
            m.push_back(v);
            c = next;
        }
        // A map of the wrong length is reported but still kept, so the maps stay in step with
        // their specs.
        EXPECT_EQ(m.size(), static_cast<size_t>(kPlateRecogOutputs));
        maps.push_back(m);
    }
    EXPECT_EQ(maps.size(), specs.size());
    return maps;
}

// A plate read as "京A12345" at 0.999 a character: above the 0.95 that the
// first-good-plate selection asks for.
constexpr const char *kConfidentRead = "plate 13:0.999 41:0.999 66:0.999 67:0.999 68:0.999 69:0.999 70:0.999";

// Sets just these five fields and leaves the others as the type constructs them. Tests that need
// opt_mode, car_direction_enable or a threshold set them on the returned copy.
inline qvo_iva_car_param_t Param(int detect, int plate_detect, int plate_recog, int tracking,
                                 int carmodel = -1) {
    qvo_iva_car_param_t p;
    p.car_detect_enable = detect;
    p.license_plate_detect_enable = plate_detect;
    p.license_plate_recog_enable = plate_recog;
    p.car_tracking_enable = tracking;
    p.carmodel_mode = carmodel;
    return p;
}

inline car_node_t Node(int track_id, double x, double y, double w, double h, float plate_score = 0.0f,
                       std::vector<int> chars = {}) {
    car_node_t n;
    n.track_id = track_id;
    n.rect = cv::Rect2d(x, y, w, h);
    n.plate.score = plate_score;
    // Codes past the tenth are dropped, and a shorter list leaves the remaining places as
    // car_node_t made them.
    for (size_t i = 0; i < chars.size() && i < 10; ++i)
        n.plate.chars[i] = chars[i];
    return n;
}

class CarTest : public nntest::NnTest {
protected:
    void TearDown() override {
        // The registry is global to the process, so a handle left over here would carry its
        // networks and user counts into the next test.
        EXPECT_EQ(g_iva_car_nn_handle, nullptr) << "a handle of the test was not released";
        nntest::NnTest::TearDown();
    }

    // "carperson_detectv2.nb" finding nothing.
    void WriteCarDetector() { WriteModel("carperson_detectv2.nb", cptest::Model({{}})); }
    // "alpdv3p1.nb" returning the plate cells of each run in turn.
    void WritePlateDetector(const std::vector<std::vector<platetest::Cell>> &runs) {
        WriteModel("alpdv3p1.nb", platetest::Model(runs));
    }
    // "alprv2p0.nb" returning the maps in turn.
    void WriteRecogniser(const std::vector<std::vector<float>> &maps) {
        vontuk::ModelBuilder b;
        vontuk::TensorSpec out;
        out.channels = kPlateRecogOutputs;
        out.packed_format = NN_TENSOR_FLOAT32;
        b.Input(nntest::ImageSpec(3, 32, 112, NN_TENSOR_UINT8)).Output(out, maps);
        WriteModel("alprv2p0.nb", b);
    }
    void WriteCarModel() {
        vontuk::ModelBuilder b;
        vontuk::TensorSpec out;
        out.channels = 3;
        out.packed_format = NN_TENSOR_FLOAT32;
        b.Input(nntest::ImageSpec(3, 48, 64, NN_TENSOR_UINT8)).Output(out, {{0.1f, 0.2f, 0.7f}});
        WriteModel("carmodel0_v1p2.nb", b);
    }

    // Init with its messages kept in *printed.
    qvo_iva_car_struct *Init(const qvo_iva_car_param_t &p, std::string *printed = nullptr) {
        // The capture is set up before the call so that it holds the messages of the whole init.
        ipctest::StdoutCapture out;
        qvo_iva_car_struct *h = iva_car_init(&p);
        if (printed != nullptr)
            *printed = out.Take();
        return h;
    }
    static std::string Deinit(qvo_iva_car_struct *h) {
        ipctest::StdoutCapture out;
        EXPECT_EQ(iva_car_deinit(h), 0);
        return out.Take();
    }
};

}  // namespace cartest
