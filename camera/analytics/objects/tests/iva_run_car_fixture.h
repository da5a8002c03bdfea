// iva_run car over fixture models: one car at (370, 120, 620, 480) of a
// 1280 x 720 frame, one plate in its lower part, read as "京A12345".
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "car_logic_fixture.h"

namespace ivacar {

class IvaRunCar : public cartest::CarTest {
protected:
    void SetUp() override {
        cartest::CarTest::SetUp();
        // The 16 x 9 level, anchor 6 (116 x 90), box logits 0, 0, 1, 1 and
        // car logits 3: the net box (148, 48, 396, 240), 2.5 times that on
        // the frame.
        WriteModel("carperson_detectv2.nb", cptest::Model({{{2, 0, 8, 4, {0, 0, 1, 1, 3, 3, -3}}}}));
        // Score 0.9 at one cell of the 48 x 32 maps.
        WritePlateDetector({{{10, 12, 0.9f, {0, 0, 0, 0}, {-3, -2, 3, -2, 3, 2, -3, 2}}}});
        WriteRecogniser(cartest::ScoreMaps({cartest::kConfidentRead}));
        cv::imwrite(root_("/f.png"), cv::Mat(720, 1280, CV_8UC3, cv::Scalar(30, 80, 140)));
    }
    std::string Run(const std::string &prefix, const std::string &args, int *status) {
        return ipctest::Shell("cd " + root_.path() + " && " + prefix + " " IVA_RUN " car --models " +
                                  nntest::kModelDir + " " + args + " 2>&1",
                              status);
    }
    static std::string Frames(int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += " f.png";
        return s;
    }
};

}  // namespace ivacar
