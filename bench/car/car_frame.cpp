// The car family's frame: qvo_iva_car_detect on a 1280 x 720 frame with five
// tracked cars whose plates are read, over the NN SDK stand-in (fixture
// models written to a temporary folder), in ms and as a share of the 40 ms
// frame budget (target: at most 0.25). And its image steps, the frame
// resize, the five search-area resizes and the five plate warps, against
// the same steps with cv::resize and cv::warpAffine in the same run (target:
// at most 1.2).
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "car_plate_recog.h"
#include "plate_fixture.h"
#include "qvo_iva_car.h"
#include "qvo_iva_image.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Car cells on the 32 x 18 level, anchor 4 (62 x 45): logits 0, 0, 1, 1
// make 132 x 96 net pixels, 331 x 240 on the frame.
constexpr int kCarCells[5][2] = {{4, 5}, {12, 5}, {20, 5}, {8, 13}, {16, 13}};

vontuk::TensorSpec Spec(int c, int h, int w, uint32_t format, float scale = 1.0f, int zp = 0) {
    vontuk::TensorSpec s;
    s.channels = c;
    s.height = h;
    s.width = w;
    s.packed_format = format;
    s.packed_scale = s.planar_scale = scale;
    s.packed_zp = zp;
    s.planar_zp = zp + 128;
    return s;
}

bool WriteModels(const std::string &dir) {
    // Car detector: three outputs of 3 anchors x 7 values per cell,
    // objectness -10 but at the five cars.
    const int cols[3] = {64, 32, 16}, rows[3] = {36, 18, 9};
    vontuk::ModelBuilder car;
    car.Input(Spec(3, 288, 512, NN_TENSOR_UINT8));
    for (int k = 0; k < 3; ++k) {
        const int n = cols[k] * rows[k];
        std::vector<float> f(static_cast<size_t>(21) * n, 0.0f);
        for (int a = 0; a < 3; ++a)
            for (int j = 0; j < n; ++j)
                f[static_cast<size_t>(a * 7 + 4) * n + j] = -10.0f;
        if (k == 1)
            for (const auto &c : kCarCells) {
                const int j = c[1] * cols[k] + c[0];
                const float v[7] = {0, 0, 1, 1, 3, 3, -3};
                for (int i = 0; i < 7; ++i)
                    f[static_cast<size_t>(7 + i) * n + j] = v[i];
            }
        car.Output(Spec(21, rows[k], cols[k], NN_TENSOR_INT8, 0.1f), {f});
    }
    // One plate in the lower part of every car.
    const platetest::Cell plate = {10, 12, 0.9f, {0, 0, 0, 0}, {-3, -2, 3, -2, 3, 2, -3, 2}};
    // The recogniser spells 13 41 66 67 68 69 70 with blanks between.
    std::vector<float> read(kPlateRecogOutputs, 0.001f);
    const int codes[7] = {13, 41, 66, 67, 68, 69, 70};
    for (int j = 0; j < kPlatePositions; ++j)
        read[static_cast<size_t>(j % 2 == 0 && j / 2 < 7 ? codes[j / 2] : 0) * kPlatePositions + j] = 0.999f;
    vontuk::ModelBuilder recog;
    vontuk::TensorSpec out = Spec(kPlateRecogOutputs, 1, 1, NN_TENSOR_FLOAT32);
    recog.Input(Spec(3, 32, 112, NN_TENSOR_UINT8)).Output(out, {read});
    return car.Write(dir + "carperson_detectv2.nb") &&
           platetest::Model({{plate}}).Write(dir + "alpdv3p1.nb") && recog.Write(dir + "alprv2p0.nb");
}

cv::Mat Frame() {
    cv::Mat f(720, 1280, CV_8UC3);
    cv::randu(f, 0, 255);
    cv::GaussianBlur(f, f, cv::Size(5, 5), 1.5);
    return f;
}

}  // namespace

// Returns 0 when every frame saw the five cars.
int CarFrameRow() {
    char tmpl[] = "/tmp/bench_car_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    // The camera's paths under a root of our own.
    const std::string root = tmpl, models = "/etc/qvo_nndata/", dir = root + models;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !WriteModels(dir)) {
        fprintf(stderr, "cannot write the fixture models\n");
        return 1;
    }
    setenv("IPCAM_ROOT", tmpl, 1);
    qvo_iva_car_param_t param;
    snprintf(param.model_path, sizeof(param.model_path), "%s", models.c_str());
    // The library's messages are not part of the figures.
    fflush(stdout);
    const int saved = dup(1);
    FILE *quiet = freopen("/dev/null", "w", stdout);
    qvo_iva_car_struct *h = qvo_iva_car_init(&param);
    qvo_iva_car_input_t input;
    input.frame = Frame();
    qvo_iva_car_output_t out;
    bool all_five = h != nullptr;
    const int frames = 50;
    double detect = 1e30;
    for (int round = 0; round < 6 && all_five; ++round) {
        double t = 0;
        for (int i = 0; i < frames; ++i) {
            const Clock::time_point a = Clock::now();
            const int r = qvo_iva_car_detect(h, &input, &out);
            t += Ms(a, Clock::now());
            int plates = 0;
            for (const car_node_t &n : out.cars)
                plates += n.has_plate;
            all_five = all_five && r == 0 && out.cars.size() == 5 && plates == 5;
            qvo_iva_car_clear(h, &out);
        }
        if (round > 0)
            detect = std::min(detect, t / frames);
    }
    qvo_iva_car_deinit(h);
    fflush(stdout);
    if (quiet != nullptr)
        dup2(saved, 1);
    close(saved);
    std::filesystem::remove_all(root, ec);
    if (!all_five) {
        printf("car frame: the five cars were not all found with their plates\n");
        return 1;
    }

    // The image steps of that frame, on the same frame and areas.
    std::vector<cv::Mat> areas;
    for (const auto &c : kCarCells) {
        // Car box on the frame, then its lower part that the plate search sees.
        const int x = static_cast<int>(((0.5 + c[0]) * 16 - 66) * 2.5),
                  y = static_cast<int>(((0.5 + c[1]) * 16 - 48) * 2.5);
        const int w = 331, hgt = 240, y0 = hgt - w * 128 / 192;
        areas.push_back(input.frame(cv::Rect(x, y + y0, w, hgt - y0)).clone());
    }
    landmark corners;
    const float quad[4][2] = {{210, 180}, {120, 182}, {118, 150}, {208, 148}};
    std::vector<cv::Point2f> points;
    for (int n = 0; n < 4; ++n) {
        corners.points[n][0] = quad[n][0];
        corners.points[n][1] = quad[n][1];
        points.emplace_back(quad[n][0], quad[n][1]);
    }
    const std::vector<cv::Point2f> targets = {{103, 29}, {9, 29}, {9, 3}, {103, 3}};
    auto reference_resize = [](const cv::Mat &src, cv::Mat &dst, int w, int h) {
        const float f = std::max(static_cast<float>(src.cols) / w, static_cast<float>(src.rows) / h);
        dst.create(h, w, CV_8UC3);
        dst.setTo(cv::Scalar::all(127));
        cv::Mat roi = dst(cv::Rect(0, 0, static_cast<int>(src.cols / f), static_cast<int>(src.rows / f)));
        cv::resize(src, roi, roi.size(), 0, 0, cv::INTER_LINEAR);
    };
    const int reps = 200;
    double ours = 1e30, ref = 1e30;
    for (int round = 0; round < 6; ++round) {
        double t[2] = {0, 0};
        for (int i = 0; i < reps; ++i) {
            const Clock::time_point a = Clock::now();
            {
                cv::Mat net;
                qvo_resize(input.frame, net, 512, 288, 1, 1, 127);
                for (const cv::Mat &area : areas) {
                    cv::Mat search;
                    qvo_resize(area, search, 192, 128, 1, 1, 127);
                    cv::Mat aligned = align_LP_112x32(area, &corners);
                }
            }
            const Clock::time_point b = Clock::now();
            {
                cv::Mat net;
                reference_resize(input.frame, net, 512, 288);
                for (const cv::Mat &area : areas) {
                    cv::Mat search, aligned;
                    reference_resize(area, search, 192, 128);
                    cv::warpAffine(
                        area, aligned,
                        cv::estimateAffinePartial2D(points, targets, cv::noArray(), cv::RANSAC, 1000.0),
                        cv::Size(112, 32), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(127, 0, 0));
                }
            }
            const Clock::time_point c = Clock::now();
            t[0] += Ms(a, b);
            t[1] += Ms(b, c);
        }
        if (round == 0)
            continue;
        ours = std::min(ours, t[0] / reps);
        ref = std::min(ref, t[1] / reps);
    }
    const double share = detect / 40.0, ratio = ours / ref;
    printf(
        "car frame: qvo_iva_car_detect %.3f ms for five tracked cars with plates, %.3f of the 40 ms budget; "
        "image steps %.4f ms, cv::resize + cv::warpAffine %.4f ms\n",
        detect, share, ours, ref);
    printf("targets: frame / budget <= 0.25 %s, image steps / reference <= 1.2 %s\n",
           share <= 0.25 ? "met" : "NOT met", ratio <= 1.2 ? "met" : "NOT met");
    printf("car frame: share of budget %.3f, image steps / reference %.3f\n", share, ratio);
    return 0;
}
