// bench_pose: ms per frame of the multi-person pose decode (MVMNetDecoder on
// one 128 x 72 output set with four persons) against the 40 ms budget of
// 25 fps, and against a reference run in the same process on the same
// planes: the centre map dequantised, cv::dilate with a 9 x 9 kernel, a
// comparison and cv::findNonZero, then the same regressions, boxes,
// keypoint window scores and offsets. Interleaved, best of five rounds.
// Second row: the pose family's whole detect (qvo_iva_pose_detect, mode 0
// with tracking and fall detection) on a 1280 x 720 frame with the same four
// persons tracked, through the NN SDK stand-in, against the same budget.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "pose_family.h"
#include "pose_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using posetest::OutputSet;

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

int8_t Q(double v) {
    // The clamp comes before the cast because a double outside the int8 range can't be converted
    // reliably: 200 becomes 127.
    return static_cast<int8_t>(std::max(-128.0, std::min(127.0, std::round(v))));
}

// Four standing persons: a centre blob each, boxes of 32 x 16 cells,
// keypoints spread over the box with a blob on each heatmap.
OutputSet FourPersons() {
    OutputSet s = posetest::MvmOutputs();
    // Pairs are row first, then column, in cells of the 72 x 128 map.
    const int centres[4][2] = {{20, 24}, {24, 62}, {50, 40}, {46, 100}};
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 128; ++x) {
            // A fixed pattern from -5 to 5, so every run sees the same planes; scaled by 0.3 it
            // moves a cell by at most 1.5 steps.
            double c = -128, noise = ((x * 7 + y * 13) % 11) - 5;
            for (const auto &p : centres) {
                const double d2 = (y - p[0]) * (y - p[0]) + (x - p[1]) * (x - p[1]);
                // Taking the maximum rather than a sum keeps neighbouring blobs from raising each
                // other. The peak is -128 + 208 = 80, and three cells away it has fallen to about
                // -2.
                c = std::max(c, -128 + 208 * std::exp(-d2 / 18.0));
            }
            s.planes[5].At(0, y, x) = Q(c + noise * 0.3);
        }
    for (const auto &p : centres) {
        const int y = p[0], x = p[1];
        s.planes[1].At(0, y, x) = 64;  // 32 cells at 0.5
        s.planes[1].At(1, y, x) = 32;
        for (int k = 0; k < 17; ++k) {
            // Rows run from -12 to 12 in steps of 1.5, while columns alternate between 4 and -4,
            // so the keypoints stay within the 32 x 16 box.
            const double ky = -12 + 24.0 * k / 16, kx = (k % 2 ? -4 : 4);
            // Offsets are stored in quarter cells: -12 becomes -48, well inside int8.
            s.planes[4].At(2 * k, y, x) = Q(ky / 0.25);
            s.planes[4].At(2 * k + 1, y, x) = Q(kx / 0.25);
            const int hy = std::min(71, std::max(0, y + static_cast<int>(ky)));
            const int hx = std::min(127, std::max(0, x + static_cast<int>(kx)));
            // A 5 x 5 pyramid with 60 in the middle, 10 less per cell of city-block distance and
            // 20 at the corners. The bounds test keeps the blob from writing outside the plane.
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    if (hy + dy >= 0 && hy + dy < 72 && hx + dx >= 0 && hx + dx < 128)
                        s.planes[2].At(k, hy + dy, hx + dx) = Q(60 - 10 * (std::abs(dy) + std::abs(dx)));
        }
    }
    s.Bind();
    return s;
}

// The subtraction is done in int, so -128 minus a positive zero point doesn't wrap.
float Deq(int8_t q, const info_t &info) {
    return static_cast<float>(q - info.zp) * info.scale;
}

// Keypoints are row, column, score, with positions in network input pixels. The box is top, left,
// bottom, right and stays in map cells.
struct RefPose {
    float kp[3][17];
    float box[4];
    float score;
};

// The usual post-processing on the same planes.
size_t Reference(OutputSet &s, std::vector<RefPose> &out) {
    out.clear();
    const int H = 72, W = 128;
    const info_t *in = s.infos.data();
    // The returned Mat is only a view into the bytes of s, without a copy, so s must outlive it
    // and its planes must not be resized meanwhile.
    auto plane = [&](int o, int c) {
        return cv::Mat(H, W, CV_8S,
                       s.planes[static_cast<size_t>(o)].q.data() + static_cast<size_t>(c) * H * W);
    };
    cv::Mat centre, pooled, peaks;
    // Scale and shift together give (q - zp) * scale for the whole plane in one pass.
    plane(5, 0).convertTo(centre, CV_32F, in[5].scale, -in[5].zp * in[5].scale);
    cv::dilate(centre, pooled, cv::Mat::ones(9, 9, CV_8U));
    // After the dilation a cell equals the pooled value only if nothing within four cells is
    // larger. Equal neighbours on a flat top all pass, which the distance test below thins out.
    peaks = (centre == pooled) & (centre > 0.15f);
    std::vector<cv::Point> pts;
    cv::findNonZero(peaks, pts);
    for (size_t i = 0; i < pts.size(); ++i) {
        // A peak goes if any later one in scan order lies within 5 cells, even when that later one
        // is dropped too. Of two equal peaks 3 cells apart, the second is kept.
        bool later = false;
        for (size_t j = i + 1; j < pts.size() && !later; ++j)
            later = std::hypot(pts[i].x - pts[j].x, pts[i].y - pts[j].y) <= 5.0;
        if (later)
            continue;
        const int y = pts[i].y, x = pts[i].x;
        RefPose p{};
        const float h = Deq(plane(1, 0).at<int8_t>(y, x), in[1]),
                    w = Deq(plane(1, 1).at<int8_t>(y, x), in[1]);
        const float oy = Deq(plane(0, 0).at<int8_t>(y, x), in[0]),
                    ox = Deq(plane(0, 1).at<int8_t>(y, x), in[0]);
        p.box[0] = y + oy - h / 2;
        p.box[1] = x + ox - w / 2;
        p.box[2] = y + oy + h / 2;
        p.box[3] = x + ox + w / 2;
        // The box is cut to the map before it is used as a window, since a Rect reaching outside
        // the plane would make OpenCV throw. Right and bottom are exclusive.
        const int x1 = std::max(static_cast<int>(p.box[1]), 0), y1 = std::max(static_cast<int>(p.box[0]), 0);
        const int x2 = std::min(static_cast<int>(p.box[3]), W), y2 = std::min(static_cast<int>(p.box[2]), H);
        float sum = 0;
        int valid = 0;
        for (int k = 0; k < 17; ++k) {
            // With an empty window minMaxLoc is skipped and hi stays at the lowest int8 value.
            double lo, hi = -128;
            if (x2 > x1 && y2 > y1)
                cv::minMaxLoc(plane(2, k)(cv::Rect(x1, y1, x2 - x1, y2 - y1)), &lo, &hi);
            const float sc = static_cast<float>((hi - in[2].zp) * in[2].scale);
            // The coarse offset from the centre selects a cell, clamped to the map. The fine
            // offset is then read at that cell, not at the centre, and the factor 4 turns the 128
            // x 72 map into 512 x 288 pixels.
            const int cy = std::min(
                H - 1, std::max(0, static_cast<int>(y + Deq(plane(4, 2 * k).at<int8_t>(y, x), in[4]))));
            const int cx = std::min(
                W - 1, std::max(0, static_cast<int>(x + Deq(plane(4, 2 * k + 1).at<int8_t>(y, x), in[4]))));
            p.kp[0][k] = (cy + Deq(plane(3, 2 * k).at<int8_t>(cy, cx), in[3])) * 4;
            p.kp[1][k] = (cx + Deq(plane(3, 2 * k + 1).at<int8_t>(cy, cx), in[3])) * 4;
            p.kp[2][k] = sc;
            if (sc >= 0.15f) {
                sum += sc;
                ++valid;
            }
        }
        // The centre score times the mean of the keypoints that reached 0.15; with none valid the
        // result is 0 instead of a division by zero.
        p.score = centre.at<float>(y, x) * (valid ? sum / valid : 0.0f);
        out.push_back(p);
    }
    return out.size();
}

// ms per detect of the family with four confirmed tracks; 0 on failure.
double FamilyDetect(int *tracked) {
    ipctest::TempRoot root;
    ipctest::MakeDirs(root("/etc/qvo_nndata"));
    OutputSet s = FourPersons();
    if (!posetest::CentreModel(s, 512, 288).Write(root("/etc/qvo_nndata/bodypose_v2p0.nb")))
        return 0;
    std::vector<float> feature(256, 0.0f);
    // One unit vector is the only feature given to the model, so appearance can't tell the four
    // persons apart.
    feature[0] = 1.0f;
    vontuk::ModelBuilder reid;
    vontuk::TensorSpec out;
    out.channels = 256;
    out.packed_format = NN_TENSOR_FLOAT32;
    reid.Input(nntest::ImageSpec(3, 160, 64, NN_TENSOR_UINT8)).Output(out, {feature});
    if (!reid.Write(root("/etc/qvo_nndata/reid_v2.nb")))
        return 0;
    qvo_iva_pose_param_t p;
    p.tracking_enable = 1;
    p.fall_det_enable = 1;
    // Rows already buffered by main are written out now, before stdout is captured.
    fflush(stdout);
    pose_nn_struct *h;
    std::vector<qvo_iva_pose_node_t> nodes;
    qvo_iva_pose_input_t in;
    in.frame = cv::Mat(720, 1280, CV_8UC3);
    cv::randu(in.frame, 0, 255);
    double best = 1e30;
    {
        // The family's messages would drown the rows.
        ipctest::StdoutCapture quiet;
        h = qvo_iva_pose_init(&p);
        if (h == nullptr)
            return 0;
        for (int i = 0; i < 30; ++i)  // confirms the four tracks
            qvo_iva_pose_detect(h, &in, &nodes);
        const int frames = 100;
        // Each round yields the mean of 100 calls and the smallest mean is kept, which filters out
        // rounds disturbed by other load.
        for (int round = 0; round < 5; ++round) {
            auto a = Clock::now();
            for (int i = 0; i < frames; ++i)
                qvo_iva_pose_detect(h, &in, &nodes);
            best = std::min(best, Ms(a, Clock::now()) / frames);
        }
        // Still inside the capture scope, so messages printed while shutting down are muted too.
        qvo_iva_pose_deinit(h);
    }
    *tracked = 0;
    // nodes holds the result of the last timed detect; a negative track_id isn't counted.
    for (const qvo_iva_pose_node_t &n : nodes)
        *tracked += n.track_id >= 0;
    return best;
}

}  // namespace

int main() {
    OutputSet s = FourPersons();
    MVMNetDecoder dec;
    POSE_HVQ::PoseDetections d;
    std::vector<RefPose> ref;
    size_t refFound = 0;
    for (int i = 0; i < 50; ++i) {  // warm-up
        dec.decode(s.outs.data(), s.infos.data(), 128, 72, d);
        refFound = Reference(s, ref);
    }
    const int frames = 300;
    double ours = 1e30, theirs = 1e30;
    for (int round = 0; round < 5; ++round) {
        double o = 0, r = 0;
        for (int i = 0; i < frames; ++i) {
            auto a = Clock::now();
            dec.decode(s.outs.data(), s.infos.data(), 128, 72, d);
            auto b = Clock::now();
            refFound = Reference(s, ref);
            auto c = Clock::now();
            o += Ms(a, b);
            r += Ms(b, c);
        }
        // The two minima are kept separately and may come from different rounds.
        ours = std::min(ours, o / frames);
        theirs = std::min(theirs, r / frames);
    }
    // The share target of 0.05 means 2 ms per decode.
    const double share = ours / 40.0, ratio = ours / theirs;
    printf("%d persons, reference %zu; decode %.4f ms, reference %.4f ms\n", d.count, refFound, ours, theirs);
    printf("targets: share <= 0.05 %s, ratio to the reference <= 1.0 %s\n", share <= 0.05 ? "met" : "NOT met",
           ratio <= 1.0 ? "met" : "NOT met");
    printf("pose decode: %.4f ms per frame, %.5f of the 40 ms budget; ratio to the reference %.3f\n", ours,
           share, ratio);
    int tracked = 0;
    // 0 stands for failure, so the target test below also asks for a time above 0; otherwise a
    // failed set-up would count as met.
    const double family = FamilyDetect(&tracked);
    const double family_share = family / 40.0;
    printf(
        "pose family detect (1280x720, mode 0, tracking and fall on): %.4f ms per frame, %d tracked persons, "
        "%.5f of the 40 ms budget (target <= 0.15 %s)\n",
        family, tracked, family_share, family > 0 && family_share <= 0.15 ? "met" : "NOT met");
    // The exit code judges only whether all three paths found four persons. Missed time targets
    // are printed but don't fail the run.
    return d.count == 4 && refFound == 4 && tracked == 4 ? 0 : 1;
}
