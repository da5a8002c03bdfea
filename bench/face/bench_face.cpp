// bench_face: ms per frame of face detection with node building
// (qvo_iva_face_detect without tracking: letterbox of a 1280 x 720 frame into
// 768 x 448, input writing, decoding and suppression with ten faces, nodes)
// against the 40 ms budget of 25 fps, and against a reference run in the same
// process on the same tensors: cv::resize, a float decode of every anchor and
// cv::dnn::NMSBoxes. The two are interleaved, best of five rounds each.
// Second row: detection plus tracking (ten alignments, one batched
// re-identification run, the tracker) against the same budget, and the
// alignment alone against cv::estimateAffinePartial2D with cv::warpAffine on
// the same faces.
// Third row: the best-shot upload stage with ten tracked faces of which one
// beats its best shot in every frame (one frame JPEG, one crop JPEG) against
// cv::imencode of the same frame and crop at the same quality.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "face_best_shot.h"
#include "face_fixture.h"
#include "face_net_fixture.h"
#include "face_networks.h"
#include "face_pipeline.h"
#include "qvo_iva_face.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

constexpr float kScale = 0.1f;
constexpr float kAnchors[3][3][2] = {
    {{4, 5}, {6, 8}, {10, 12}}, {{15, 19}, {23, 30}, {39, 52}}, {{72, 97}, {123, 164}, {209, 297}}};

// Ten faces on the stride-16 grid of the 768 model, well apart, distinct scores.
std::vector<facetest::Spike> Faces() {
    std::vector<facetest::Spike> s;
    for (int i = 0; i < 10; ++i)
        s.push_back({1,
                     2,
                     4 + (i % 5) * 9,
                     6 + (i / 5) * 14,
                     {0, 0, 0, 0, 2.0f + 0.2f * i},
                     {0.3f, 0.2f, 2, 0.7f, 0.2f, 2, 0.5f, 0.5f, 2, 0.35f, 0.8f, 2, 0.65f, 0.8f, 2}});
    return s;
}

// The usual post-processing: every anchor dequantised and decoded in float
// (box, score, five landmarks), then NMSBoxes.
size_t ReferenceDecode(const std::vector<int8_t> (&q)[6], std::vector<cv::Rect2d> &boxes,
                       std::vector<float> &scores, std::vector<float> &landmarks, std::vector<int> &kept) {
    boxes.clear();
    scores.clear();
    landmarks.clear();
    auto sig = [](float v) { return 1.0f / (1.0f + std::exp(-v)); };
    for (int k = 0; k < 3; ++k) {
        const int s = 8 << k, cols = 768 / s, rows = 448 / s, n = rows * cols;
        for (int i = 0; i < n; ++i)
            for (int a = 0; a < 3; ++a) {
                float v[5];
                for (int f = 0; f < 5; ++f)
                    v[f] = q[2 * k][static_cast<size_t>(15 * i + 5 * a + f)] * kScale;
                const float cx = (2 * sig(v[0]) - 0.5f + i % cols) * s,
                            cy = (2 * sig(v[1]) - 0.5f + i / cols) * s;
                const float gw = 2 * sig(v[2]), gh = 2 * sig(v[3]);
                const float w = kAnchors[k][a][0] * gw * gw, h = kAnchors[k][a][1] * gh * gh;
                boxes.emplace_back(cx - w / 2, cy - h / 2, w, h);
                scores.push_back(sig(v[4]));
                for (int j = 0; j < 5; ++j) {
                    const int8_t *l = &q[2 * k + 1][static_cast<size_t>(45 * i + 15 * a + 3 * j)];
                    landmarks.push_back((2 * l[0] * kScale - 0.5f + i % cols) * s);
                    landmarks.push_back((2 * l[1] * kScale - 0.5f + i / cols) * s);
                    landmarks.push_back(sig(l[2] * kScale));
                }
            }
    }
    cv::dnn::NMSBoxes(boxes, scores, 0.5f, 0.4f, kept);
    return kept.size();
}

// The upload row: ms per frame of the stage and of the reference encoding.
void UploadRow(const cv::Mat &frame, int frames, double *stage_ms, double *ref_ms, size_t *bytes) {
    face_ctx ctx;
    ctx.param.upload_mode = 2;  // keeps every best shot while the tracks live
    qvo_iva_face_struct handle;
    handle.ctx_fd = &ctx;
    cls_face_hvq_upload_v2 stage;
    stage.init(ctx.param);
    std::vector<qvo_iva_face_node_t> faces(10);
    for (int i = 0; i < 10; ++i) {
        qvo_iva_face_node_t &n = faces[i];
        n.track_id = i + 1;
        n.attrib.mask = 0;
        n.det_rect = n.face_rect = cv::Rect2f(60.0f + 115 * i, 200.0f + 20 * (i % 3), 96, 120);
        n.crop_rect = cv::Rect2f(40.3f + 115 * i, 170.6f + 20 * (i % 3), 136.4f, 170.2f);
        n.quality = 0.61f;
    }
    auto frame_faces = [&](int f) {
        std::vector<qvo_iva_face_node_t> v = faces;
        v[f % 10].quality = 0.62f + 1e-5f * f;  // beats that track's best
        return v;
    };
    cv::Mat pixels = frame;
    for (int f = 0; f < 20; ++f) {  // warm-up: every track gets a best shot
        std::vector<qvo_iva_face_node_t> v = frame_faces(f);
        stage.run(&handle, pixels, &v);
    }
    const int quality = stage.jpeg.quality;
    std::vector<uchar> whole, face;
    *stage_ms = *ref_ms = 1e30;
    int f = 20;
    for (int round = 0; round < 5; ++round) {
        double o = 0, r = 0;
        for (int i = 0; i < frames; ++i, ++f) {
            std::vector<qvo_iva_face_node_t> v = frame_faces(f);
            const cv::Rect2f &c = v[f % 10].crop_rect;
            auto a = Clock::now();
            stage.run(&handle, pixels, &v);
            auto b = Clock::now();
            cv::imencode(".jpg", pixels, whole, {cv::IMWRITE_JPEG_QUALITY, quality});
            cv::Mat crop =
                pixels(cv::Rect(cvRound(c.x), cvRound(c.y), cvRound(c.width), cvRound(c.height))).clone();
            cv::imencode(".jpg", crop, face, {cv::IMWRITE_JPEG_QUALITY, quality});
            auto e = Clock::now();
            o += Ms(a, b);
            r += Ms(b, e);
        }
        *stage_ms = std::min(*stage_ms, o / frames);
        *ref_ms = std::min(*ref_ms, r / frames);
    }
    *bytes = stage.bufs[(f - 1) % 10].frame_jpeg.size() + stage.bufs[(f - 1) % 10].face_jpeg.size();
}

}  // namespace

int main() {
    ipctest::TempRoot root;
    ipctest::MakeDirs(root("/etc/qvo_nndata/"));
    facetest::V2Model(1, {Faces()}, kScale).Write(root("/etc/qvo_nndata/face_detect768_v2p0.nb"));

    cv::Mat frame(720, 1280, CV_8UC3);
    cv::randu(frame, 0, 255);
    qvo_iva_face_param_t param;
    param.tracking_enable = 0;
    qvo_iva_face_struct *h = qvo_iva_face_init(&param);
    if (h == nullptr)
        return 1;

    // The same tensors as the model returns (type 2: int8, interleaved).
    auto logical = facetest::V2Frames(1, Faces());
    std::vector<int8_t> q[6];
    for (int t = 0; t < 6; ++t) {
        const int s = 8 << (t / 2), n = (768 / s) * (448 / s), c = t % 2 == 0 ? 15 : 45;
        q[t].resize(logical[t].size());
        for (int ch = 0; ch < c; ++ch)
            for (int i = 0; i < n; ++i)
                q[t][static_cast<size_t>(i) * c + ch] = static_cast<int8_t>(std::max(
                    -128.0f,
                    std::min(127.0f, std::round(logical[t][static_cast<size_t>(ch) * n + i] / kScale))));
    }

    qvo_iva_face_input_t in;
    in.img = frame;
    std::vector<qvo_iva_face_node_t> nodes;
    std::vector<uint8_t> input(768 * 448 * 3);
    std::vector<cv::Rect2d> boxes;
    std::vector<float> scores, landmarks;
    std::vector<int> kept;
    size_t found = 0, refKept = 0;
    for (int i = 0; i < 20; ++i) {  // warm-up
        qvo_iva_face_detect(h, &in, &nodes);
        ReferenceDecode(q, boxes, scores, landmarks, kept);
    }
    const int frames = 100;
    double ours = 1e30, ref = 1e30;
    for (int round = 0; round < 5; ++round) {
        double o = 0, r = 0;
        for (int i = 0; i < frames; ++i) {
            auto a = Clock::now();
            qvo_iva_face_detect(h, &in, &nodes);
            found = nodes.size();
            qvo_iva_face_clear(&nodes);
            auto b = Clock::now();
            cv::Mat small;
            cv::resize(frame, small, cv::Size(768, 448));
            memcpy(input.data(), small.data, input.size());
            refKept = ReferenceDecode(q, boxes, scores, landmarks, kept);
            auto c = Clock::now();
            o += Ms(a, b);
            r += Ms(b, c);
        }
        ours = std::min(ours, o / frames);
        ref = std::min(ref, r / frames);
    }
    qvo_iva_face_deinit(h);

    // Tracking: the ten faces, each with its own identity, in one run of 16.
    std::vector<facetest::ReidFace> ids(10);
    for (int i = 0; i < 10; ++i)
        ids[i].feature = facetest::Identity(i);
    facetest::ReidModel(16, {ids}).Write(root("/etc/qvo_nndata/facereid_v3p4.nb"));
    param.tracking_enable = 1;
    qvo_iva_face_struct *t = qvo_iva_face_init(&param);
    if (t == nullptr)
        return 1;
    std::vector<qvo_iva_face_node_t> tracked;
    for (int i = 0; i < 20; ++i)
        qvo_iva_face_detect(t, &in, &tracked);
    size_t with_id = 0;
    for (const qvo_iva_face_node_t &n : tracked)
        with_id += n.track_id > 0;
    // The aligned faces' points, as the stage reads them.
    std::vector<std::vector<cv::Point2f>> points;
    for (const qvo_iva_face_node_t &n : tracked) {
        std::vector<cv::Point2f> p;
        for (int k = 0; k < 5; ++k)
            p.emplace_back(n.points.x[k], n.points.y[k]);
        points.push_back(p);
    }
    const std::vector<cv::Point2f> templ = {{38.2946f, 51.6963f},
                                            {73.5318f, 51.5014f},
                                            {56.0252f, 71.7366f},
                                            {41.5493f, 92.3655f},
                                            {70.7299f, 92.2041f}};
    cv::Mat aligned(112, 112, CV_8UC3), refAligned;
    double tracking = 1e30, align = 1e30, refAlign = 1e30;
    for (int round = 0; round < 5; ++round) {
        double d = 0, a = 0, r = 0;
        for (int i = 0; i < frames; ++i) {
            auto t0 = Clock::now();
            qvo_iva_face_detect(t, &in, &tracked);
            auto t1 = Clock::now();
            for (const auto &p : points)
                align_face_112(frame, p, aligned);
            auto t2 = Clock::now();
            for (const auto &p : points) {
                cv::Mat m = cv::estimateAffinePartial2D(p, templ);
                cv::warpAffine(frame, refAligned, m, cv::Size(112, 112), cv::INTER_LINEAR,
                               cv::BORDER_CONSTANT, cv::Scalar::all(127));
            }
            auto t3 = Clock::now();
            d += Ms(t0, t1);
            a += Ms(t1, t2);
            r += Ms(t2, t3);
        }
        tracking = std::min(tracking, d / frames);
        align = std::min(align, a / frames);
        refAlign = std::min(refAlign, r / frames);
    }
    qvo_iva_face_deinit(t);

    const double ratio = ours / ref, share = ours / 40.0;
    printf("%zu faces, reference %zu; detection %.3f ms, reference %.3f ms\n", found, refKept, ours, ref);
    printf("targets: detection / reference <= 0.8 %s, share <= 0.1 %s\n", ratio <= 0.8 ? "met" : "NOT met",
           share <= 0.1 ? "met" : "NOT met");
    printf("face: %.3f ms per frame, %.4f of the 40 ms budget; detection / reference %.3f\n", ours, share,
           ratio);
    const double trackShare = tracking / 40.0, alignRatio = align / refAlign;
    printf(
        "%zu tracked faces, %zu with an id; detection + tracking %.3f ms; alignment %.3f ms, reference %.3f "
        "ms\n",
        tracked.size(), with_id, tracking, align, refAlign);
    printf("targets: tracking share <= 0.25 %s, alignment / reference <= 1.2 %s\n",
           trackShare <= 0.25 ? "met" : "NOT met", alignRatio <= 1.2 ? "met" : "NOT met");
    printf("face tracking: %.3f ms per frame, %.4f of the 40 ms budget; alignment / reference %.3f\n",
           tracking, trackShare, alignRatio);

    // A frame with the texture of a scene rather than noise, which JPEG
    // would not compress.
    cv::Mat scene(720, 1280, CV_8UC3);
    for (int y = 0; y < scene.rows; ++y)
        for (int x = 0; x < scene.cols; ++x)
            scene.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x / 5), static_cast<uchar>(y / 3),
                                                  static_cast<uchar>((x + y) / 8));
    cv::Mat noise(720, 1280, CV_8UC3);
    cv::randn(noise, 0, 8);
    scene += noise;
    double upload = 0, refUpload = 0;
    size_t shot = 0;
    UploadRow(scene, frames, &upload, &refUpload, &shot);
    const double uploadRatio = upload / refUpload;
    printf(
        "upload: 10 tracked faces, one capture per frame (%zu bytes of JPEG); stage %.3f ms, reference %.3f "
        "ms\n",
        shot, upload, refUpload);
    printf("targets: upload / reference <= 1.1 %s\n", uploadRatio <= 1.1 ? "met" : "NOT met");
    printf("face upload: %.3f ms per frame; upload / reference %.3f\n", upload, uploadRatio);
    return 0;
}
