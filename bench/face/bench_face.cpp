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
// Recognition rows: qvo_iva_face_similarity_u8 of one probe against
// galleries of 20 and 1000 records, against the same records dequantised to
// float and compared with cv::Mat::dot and cv::norm; and the recognition
// stage over ten undecided tracked faces (ten features, ten matches against
// 20 records) against the 40 ms budget.
// Attribute row: the attribute stage over ten tracked faces with their fine
// landmarks (alignment, inputs, the attribute, mask and nose networks, the
// smoother) against the 40 ms budget, at the camera's update step of 10 and
// at an inference on every frame; and the 136 x 136 alignment against
// cv::estimateAffinePartial2D with cv::warpAffine on the same faces.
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

#include "face_attr.h"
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

// The int8 step of the model's outputs, zero point 0, covering logits from -12.8 to 12.7. The
// fixture model, the copied tensors in main and ReferenceDecode all use it; a different value in
// one of them would make the two decoders see different faces.
constexpr float kScale = 0.1f;
// Width and height in network pixels, indexed by level (strides 8, 16 and 32), then by anchor.
constexpr float kAnchors[3][3][2] = {
    {{4, 5}, {6, 8}, {10, 12}}, {{15, 19}, {23, 30}, {39, 52}}, {{72, 97}, {123, 164}, {209, 297}}};

// Ten faces on the stride-16 grid of the 768 model, well apart, distinct scores.
std::vector<facetest::Spike> Faces() {
    // Positions 4 to 40 in steps of 9 fit the 48 columns of this grid (768 / 16), and 6 and 20 its
    // 28 rows. The score logits run from 2.0 to 3.8, probabilities 0.88 to 0.98. Their spacing of
    // 0.2 is two int8 steps of 0.1, so the scores stay distinct after quantisation.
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
    // Clearing keeps the capacity of the caller's vectors, so after the warm-up the timed calls no
    // longer pay for growing them.
    boxes.clear();
    scores.clear();
    landmarks.clear();
    auto sig = [](float v) { return 1.0f / (1.0f + std::exp(-v)); };
    for (int k = 0; k < 3; ++k) {
        // The three levels have 96 x 56, 48 x 28 and 24 x 14 cells, 7056 in all, so every call
        // decodes 21168 anchors. q[2 * k] holds 15 channels per cell (3 anchors of 5 values) and
        // q[2 * k + 1] holds 45 (3 anchors of 15).
        const int s = 8 << k, cols = 768 / s, rows = 448 / s, n = rows * cols;
        for (int i = 0; i < n; ++i)
            for (int a = 0; a < 3; ++a) {
                float v[5];
                for (int f = 0; f < 5; ++f)
                    v[f] = q[2 * k][static_cast<size_t>(15 * i + 5 * a + f)] * kScale;
                // The centre can lie from half a cell before the cell to half a cell past it.
                // Logit 0 gives an offset of 0.5, the cell's middle: the first face, in column 4
                // and row 6 at stride 16, is centred on (72, 104).
                const float cx = (2 * sig(v[0]) - 0.5f + i % cols) * s,
                            cy = (2 * sig(v[1]) - 0.5f + i / cols) * s;
                // Each factor lies between 0 and 2 and is squared below, so a box reaches at most
                // four times its anchor's side; logit 0 gives the anchor itself, here 39 x 52.
                const float gw = 2 * sig(v[2]), gh = 2 * sig(v[3]);
                const float w = kAnchors[k][a][0] * gw * gw, h = kAnchors[k][a][1] * gh * gh;
                boxes.emplace_back(cx - w / 2, cy - h / 2, w, h);
                scores.push_back(sig(v[4]));
                for (int j = 0; j < 5; ++j) {
                    // Landmark offsets are linear, without the sigmoid of the box centre; only the
                    // third value is a logit. Byte 3 in column 4 at stride 16 gives x = (0.6 - 0.5
                    // + 4) * 16 = 65.6. Each anchor appends 15 floats, so the landmarks of box b
                    // start at 15 * b, and the indices in kept serve for both vectors.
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
    // The handle is put together by hand instead of by qvo_iva_face_init. Its ctx_fd points at
    // this local context, which must therefore live as long as the stage uses the handle.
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
        // The fractional corners make the reference round its crop. The last crop ends near x =
        // 1212 and the lowest near y = 381, inside the 1280 x 720 frame; a crop reaching outside
        // would make the cv::Mat region below throw.
        n.crop_rect = cv::Rect2f(40.3f + 115 * i, 170.6f + 20 * (i % 3), 136.4f, 170.2f);
        n.quality = 0.61f;
    }
    // Returns a fresh copy, so whatever a run changes in the nodes does not carry over to the next
    // frame.
    auto frame_faces = [&](int f) {
        std::vector<qvo_iva_face_node_t> v = faces;
        // A track's turn comes every ten frames, and its quality is then 1e-4 higher than last
        // time: 0.6202 at f = 20, 0.6203 at f = 30. The other nine stay at 0.61, below their own
        // best, so one track improves per frame.
        v[f % 10].quality = 0.62f + 1e-5f * f;  // beats that track's best
        return v;
    };
    cv::Mat pixels = frame;
    for (int f = 0; f < 20; ++f) {  // warm-up: every track gets a best shot
        std::vector<qvo_iva_face_node_t> v = frame_faces(f);
        stage.run(&handle, pixels, &v);
    }
    // Taken from the stage itself, so that the reference encodes at the same quality even if the
    // stage's setting changes.
    const int quality = stage.jpeg.quality;
    std::vector<uchar> whole, face;
    *stage_ms = *ref_ms = 1e30;
    // f goes on from the warm-up and is not reset between rounds. Starting it again would offer
    // qualities that the tracks have already reached, and the stage would have no new best shot to
    // encode.
    int f = 20;
    for (int round = 0; round < 5; ++round) {
        double o = 0, r = 0;
        for (int i = 0; i < frames; ++i, ++f) {
            // Built before the first clock reading, so copying the ten nodes is not charged to the
            // stage.
            std::vector<qvo_iva_face_node_t> v = frame_faces(f);
            const cv::Rect2f &c = v[f % 10].crop_rect;
            auto a = Clock::now();
            stage.run(&handle, pixels, &v);
            auto b = Clock::now();
            cv::imencode(".jpg", pixels, whole, {cv::IMWRITE_JPEG_QUALITY, quality});
            // The rounding and the copy of the crop lie inside the reference's time, because
            // cutting out the face is part of the work compared.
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

// Random stored records of one zero point.
std::vector<uint8_t> RandomRecords(int count, cv::RNG &rng) {
    std::vector<uint8_t> out(static_cast<size_t>(count) * QVO_IVA_FACE_FEATURE_BYTES);
    for (int i = 0; i < count; ++i) {
        qvo_iva_face_feature_t f = {};
        int64_t sum = 0, norm2 = 0;
        // The upper bound of uniform is exclusive, so v runs from 0 to 255. The stored sums have
        // to match the values: v = 130, for example, adds 130 to sum and (130 - 128)^2 = 4 to
        // norm2, and zp_sum is the zero point times the plain sum. They are gathered in 64 bits
        // and narrowed at the end.
        for (int k = 0; k < QVO_IVA_FACE_FEATURE_DIM; ++k) {
            const int v = rng.uniform(0, 256);
            f.values[k] = static_cast<uint8_t>(v);
            sum += v;
            norm2 += static_cast<int64_t>(v - 128) * (v - 128);
        }
        f.norm2 = static_cast<int32_t>(norm2);
        f.zp_sum = static_cast<int32_t>(128 * sum);
        f.zero_point = 128;
        qvo_iva_face_feature_write(&f, out.data() + static_cast<size_t>(i) * QVO_IVA_FACE_FEATURE_BYTES);
    }
    return out;
}

// The usual way: float features, cosine by cv::Mat::dot and cv::norm.
void ReferenceCosines(const cv::Mat &probe, const std::vector<cv::Mat> &gallery, std::vector<float> &out) {
    // The probe's norm is computed once per call, but each record's norm again for every
    // comparison. A record with all values at 128 would have norm 0 and yield NaN. The caller must
    // size out to the gallery, since it is written by index.
    const double pn = cv::norm(probe);
    for (size_t i = 0; i < gallery.size(); ++i)
        out[i] = static_cast<float>(probe.dot(gallery[i]) / (pn * cv::norm(gallery[i])));
}

// Times are ms per call over all count records, not per record; worst is the largest absolute
// difference between the two results.
struct SimilarityRow {
    int count;
    double ours, ref, worst;
};

SimilarityRow Similarity(int count, cv::RNG &rng) {
    const std::vector<uint8_t> probe = RandomRecords(1, rng), records = RandomRecords(count, rng);
    // Reads the values from the first QVO_IVA_FACE_FEATURE_DIM bytes of a stored record and leaves
    // the rest aside. Byte 255 becomes 0.992 and byte 128 becomes 0. The factor 1 / 128 cancels
    // out in a cosine; the zero point does not, and must equal the one RandomRecords writes.
    auto dequantised = [](const uint8_t *r) {
        cv::Mat f(1, QVO_IVA_FACE_FEATURE_DIM, CV_32F);
        for (int k = 0; k < QVO_IVA_FACE_FEATURE_DIM; ++k)
            f.at<float>(k) = static_cast<float>(r[k] - 128) / 128.0f;
        return f;
    };
    const cv::Mat fp = dequantised(probe.data());
    std::vector<cv::Mat> fg;
    for (int i = 0; i < count; ++i)
        fg.push_back(dequantised(records.data() + static_cast<size_t>(i) * QVO_IVA_FACE_FEATURE_BYTES));
    std::vector<float> ours(count), ref(count);
    // Keeps a round at about 40000 comparisons whatever the gallery size: 2000 calls for 20
    // records, 40 calls for 1000. The floor of 20 calls would apply above 2000 records.
    const int calls = std::max(20, 40000 / count);
    SimilarityRow row{count, 1e30, 1e30, 0};
    for (int round = 0; round < 5; ++round) {
        auto a = Clock::now();
        for (int i = 0; i < calls; ++i)
            qvo_iva_face_similarity_u8(probe.data(), records.data(), count, ours.data());
        auto b = Clock::now();
        for (int i = 0; i < calls; ++i)
            ReferenceCosines(fp, fg, ref);
        auto c = Clock::now();
        row.ours = std::min(row.ours, Ms(a, b) / calls);
        row.ref = std::min(row.ref, Ms(b, c) / calls);
    }
    // The two agree once the reference is remapped the same way.
    enlarge_face_similarity(ref.data(), count);
    // Both vectors hold the results of the last call. The remapping of the reference is done once
    // and after the rounds, so it is neither timed nor applied twice to the same values.
    for (int i = 0; i < count; ++i)
        row.worst = std::max(row.worst, static_cast<double>(std::fabs(ours[i] - ref[i])));
    return row;
}

// ms per frame of the attribute stage at `steps`, best of five rounds.
double AttributeStage(qvo_iva_face_struct *h, cv::Mat &frame, const std::vector<qvo_iva_face_node_t> &faces,
                      int steps, int frames) {
    // The parameters are read, changed in one field and written back, so the switches given at
    // init stay as they were. The new step count remains set on the handle after the function
    // returns.
    qvo_iva_face_param_t p;
    qvo_iva_face_param_get(h, &p);
    p.fatt_update_steps = steps;
    qvo_iva_face_param_set(h, &p);
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        double total = 0;
        for (int i = 0; i < frames; ++i) {
            // classify gets its nodes by a non-const reference, so each frame starts from an
            // unclassified copy, made outside the timed part.
            std::vector<qvo_iva_face_node_t> v = faces;
            auto a = Clock::now();
            h->att_classifier->classify(frame, v, 1, 1, 1);
            total += Ms(a, Clock::now());
        }
        best = std::min(best, total / frames);
    }
    return best;
}

void AttributeRow(ipctest::TempRoot &root, const cv::Mat &frame_in, int frames) {
    // The fixture models have to be on disk before qvo_iva_face_init below, because the handle is
    // created from them.
    facetest::AttrRun r;
    r.age = facetest::AgeAt(37);
    r.gender = {2, -1};
    r.glasses = {0, 0, 2};
    r.hat = {1, -1};
    facetest::AttrModel({r}).Write(root("/etc/qvo_nndata/face_attv2.1.nb"));
    facetest::ScoreModel(224, {{1, -1}}).Write(root("/etc/qvo_nndata/face_maskdet.nb"));
    facetest::ScoreModel(52, {{-1, 1}}).Write(root("/etc/qvo_nndata/face_attv2_nd.nb"));
    // 212 values are the 106 points times two coordinates, the same number as the keypoints given
    // to each node below.
    facetest::LandmarkModel({std::vector<float>(212, 0.0f)})
        .Write(root("/etc/qvo_nndata/face_landmark_5.16.nb"));
    qvo_iva_face_param_t param;
    param.tracking_enable = 0;
    param.fatt_enable = param.fmask_det_enable = param.fnose_det_enable = 1;
    qvo_iva_face_struct *h = qvo_iva_face_init(&param);
    if (h == nullptr || h->att_classifier == nullptr)
        return;
    // Ten faces of about 110 pixels, each slightly turned, with the five
    // landmarks the alignment reads.
    const cv::Point2f five[5] = {
        {62.3f, 75.7f}, {85.5f, 63.5f}, {68.0f, 83.7f}, {53.5f, 104.4f}, {82.7f, 104.2f}};
    // Where the five landmarks sit among the 106 keypoints, in the order of the array above. Only
    // these entries get real positions; the other keypoints stay at the face's centre.
    const int at[5] = {34, 88, 86, 52, 61};
    std::vector<qvo_iva_face_node_t> faces(10);
    std::vector<std::vector<cv::Point2f>> points;
    for (int i = 0; i < 10; ++i) {
        qvo_iva_face_node_t &n = faces[i];
        // Centres run from x = 120 to 1155 and from y = 260 to 340, so every 110 x 110 box lies
        // inside the frame.
        const float cx = 120.0f + 115 * i, cy = 260.0f + 40 * (i % 3);
        n.track_id = i + 1;
        n.quality = 0.9f;
        n.face_rect = cv::Rect2f(cx - 55, cy - 55, 110, 110);
        n.keypoints.assign(106, cv::Point2f(cx, cy));
        // From -0.25 to 0.2 radians; the sixth face stands upright.
        const double turn = 0.05 * (i - 5);
        std::vector<cv::Point2f> p;
        for (int k = 0; k < 5; ++k) {
            // Moves the point (68, 85) of the 136 x 136 template to the origin and enlarges by 1.6
            // before the turn. For the upright face at (695, 340) the first landmark becomes
            // (-9.12, -14.88), so it lands on (685.88, 325.12) in the frame.
            const double x = (five[k].x - 68) * 1.6, y = (five[k].y - 85) * 1.6;
            n.keypoints[at[k]] =
                cv::Point2f(static_cast<float>(cx + x * std::cos(turn) - y * std::sin(turn)),
                            static_cast<float>(cy + x * std::sin(turn) + y * std::cos(turn)));
            // The reference aligns with exactly the points the node carries, so both sides solve
            // the same fit.
            p.push_back(n.keypoints[at[k]]);
        }
        points.push_back(p);
    }
    cv::Mat frame = frame_in.clone();
    for (int i = 0; i < 3; ++i) {  // warm-up
        std::vector<qvo_iva_face_node_t> v = faces;
        h->att_classifier->classify(frame, v, 1, 1, 1);
    }
    const double stage = AttributeStage(h, frame, faces, 10, frames);
    const double every = AttributeStage(h, frame, faces, 1, frames);
    // AttributeStage throws its classified copies away, so one more run, untimed, provides the
    // age, gender and mask that are printed.
    std::vector<qvo_iva_face_node_t> check = faces;
    h->att_classifier->classify(frame, check, 1, 1, 1);

    const std::vector<cv::Point2f> templ(five, five + 5);
    const std::vector<cv::Point2f> target = {{62.29460f, 75.69630f},
                                             {85.53180f, 63.50140f},
                                             {68.02520f, 83.73660f},
                                             {53.54930f, 104.36550f},
                                             {82.72990f, 104.20410f}};
    FaceAttV2Infer infer(h);
    cv::Mat aligned, ref;
    double align = 1e30, refAlign = 1e30;
    for (int round = 0; round < 5; ++round) {
        double a = 0, b = 0;
        for (int i = 0; i < frames; ++i) {
            auto t0 = Clock::now();
            for (qvo_iva_face_node_t &n : faces)
                infer.face_align136_with_lms106(frame, n, aligned);
            auto t1 = Clock::now();
            for (const auto &p : points) {
                // By default this call uses RANSAC with a threshold of 3 pixels. The faces are
                // exact similarities of the rounded template, which is within 0.05 pixels of these
                // targets, so no landmark is far enough off to be left out of the fit.
                cv::Mat m = cv::estimateAffinePartial2D(p, target);
                cv::warpAffine(frame, ref, m, cv::Size(136, 136), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                               cv::Scalar::all(127));
            }
            auto t2 = Clock::now();
            a += Ms(t0, t1);
            b += Ms(t1, t2);
        }
        align = std::min(align, a / frames);
        refAlign = std::min(refAlign, b / frames);
    }
    // The handle is released only after the alignment rounds, since infer was built on it.
    qvo_iva_face_deinit(h);
    // The target applies to the stage at update step 10; the time for inferring on every frame is
    // printed without a verdict.
    const double share = stage / 40.0, ratio = align / refAlign;
    printf(
        "attributes: 10 tracked faces (age %g, gender %d, mask %d); stage %.3f ms per frame at update step "
        "10, "
        "%.3f ms inferring every frame; alignment 136 %.4f ms, reference %.4f ms\n",
        check[0].attrib.age, check[0].attrib.gender, check[0].attrib.mask, stage, every, align, refAlign);
    printf("targets: attribute share <= 0.1 %s (every frame: %.4f), alignment 136 / reference <= 1.2 %s\n",
           share <= 0.1 ? "met" : "NOT met", every / 40.0, ratio <= 1.2 ? "met" : "NOT met");
    printf("face attributes: %.4f of the 40 ms budget; alignment 136 / reference %.3f\n", share, ratio);
}

}  // namespace

int main() {
    // Declared first, so that the root with its models outlives every handle created in main.
    ipctest::TempRoot root;
    ipctest::MakeDirs(root("/etc/qvo_nndata/"));
    facetest::V2Model(1, {Faces()}, kScale).Write(root("/etc/qvo_nndata/face_detect768_v2p0.nb"));

    cv::Mat frame(720, 1280, CV_8UC3);
    cv::randu(frame, 0, 255);
    qvo_iva_face_param_t param;
    // The first row times detection alone; the same parameter object is later reused with tracking
    // and then recognition switched on.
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
        // Turns the planar order (channel * n + cell) into the interleaved one (cell * c +
        // channel) and quantises on the way: 2.2 becomes byte 22. The clamp comes before the cast
        // because converting a float outside the int8 range is undefined; a logit of -20 would
        // give -200 and is stored as -128.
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
            // The count is taken before the nodes are cleared; the clearing belongs to the timed
            // part of a frame.
            found = nodes.size();
            qvo_iva_face_clear(&nodes);
            auto b = Clock::now();
            cv::Mat small;
            // This stretches the frame over all 448 rows, while a fit that keeps the proportions
            // scales by 0.6 and fills 432. The picture is not decoded, as the tensors are fixed;
            // only the cost of producing it counts. The copy below relies on small being a newly
            // allocated, continuous image of 768 * 448 * 3 bytes.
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
    // Distinct features let the tracker tell the ten faces apart.
    for (int i = 0; i < 10; ++i)
        ids[i].feature = facetest::Identity(i);
    facetest::ReidModel(16, {ids}).Write(root("/etc/qvo_nndata/facereid_v3p4.nb"));
    // Tracking needs a second handle, and the re-identification model above has to be written
    // before that handle is created.
    param.tracking_enable = 1;
    qvo_iva_face_struct *t = qvo_iva_face_init(&param);
    if (t == nullptr)
        return 1;
    std::vector<qvo_iva_face_node_t> tracked;
    // These untimed frames give the tracks time to receive their ids before they are counted and
    // before the rounds start.
    for (int i = 0; i < 20; ++i)
        qvo_iva_face_detect(t, &in, &tracked);
    size_t with_id = 0;
    for (const qvo_iva_face_node_t &n : tracked)
        with_id += n.track_id > 0;
    // The aligned faces' points, as the stage reads them.
    std::vector<std::vector<cv::Point2f>> points;
    // The points are copied out because the timed detection overwrites tracked in every frame.
    // They stay valid for the alignments, as the frame itself never changes.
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
    // The divisors keep each channel within a byte over the whole frame: 1279 / 5 = 255, 719 / 3 =
    // 239 and (1279 + 719) / 8 = 249.
    for (int y = 0; y < scene.rows; ++y)
        for (int x = 0; x < scene.cols; ++x)
            scene.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x / 5), static_cast<uchar>(y / 3),
                                                  static_cast<uchar>((x + y) / 8));
    cv::Mat noise(720, 1280, CV_8UC3);
    // Drawn into unsigned bytes, the negative half of the noise saturates to 0, so it only
    // brightens the scene; the addition saturates too and cannot wrap past 255.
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
    // Recognition.
    cv::RNG rng(64);
    // Becomes false as soon as one of the two gallery sizes misses its ratio.
    bool similarity_met = true;
    for (int count : {20, 1000}) {
        const SimilarityRow r = Similarity(count, rng);
        const double ratio_s = r.ours / r.ref;
        similarity_met = similarity_met && ratio_s <= 0.5;
        printf(
            "similarity of one probe against %d records: %.5f ms, reference %.5f ms, ratio %.3f, "
            "largest difference %.2g\n",
            count, r.ours, r.ref, ratio_s, r.worst);
    }
    // The model must exist before the third handle is created. Tracking is still on in param, and
    // the loop below reaches the recogniser through the handle's track_ctx.
    facetest::RecogModel(facetest::Identity(1)).Write(root("/etc/qvo_nndata/facerecog0_v3p0.nb"));
    param.recog_enable = 1;
    qvo_iva_face_struct *rh = qvo_iva_face_init(&param);
    if (rh == nullptr)
        return 1;
    // Records unrelated to the faces' feature: no track is ever decided, so
    // every frame computes ten features and ten matches.
    const std::vector<uint8_t> gallery = RandomRecords(20, rng);
    qvo_iva_face_recog_set_gallery(rh, gallery.data(), 20, 0);
    // The nodes are made by hand, with ids, quality and 112 x 112 face images already filled in,
    // so the stage can run without detection, tracking or alignment adding to its time.
    std::vector<qvo_iva_face_node_t> faces(10);
    for (int i = 0; i < 10; ++i) {
        faces[i].track_id = i + 1;
        faces[i].quality = 0.9f;
        faces[i].face_rect = cv::Rect2f(100.0f * i, 100, 96, 96);
        faces[i].face_img = cv::Mat(112, 112, CV_8UC3, cv::Scalar(30 + i, 60, 90));
    }
    cv::Mat recog_frame = frame;
    double stage = 1e30;
    int recognized = 0;
    for (int round = 0; round < 5; ++round) {
        // The stage is called directly, so the loop holds the frame lock itself. It is taken
        // before the clock starts, which keeps any wait for it out of the figure, and released at
        // the end of each round.
        std::lock_guard<std::mutex> lock(rh->ctx_fd->frame_lock);
        auto a = Clock::now();
        for (int i = 0; i < frames; ++i)
            rh->track_ctx->recog.run(rh, recog_frame, &faces);
        stage = std::min(stage, Ms(a, Clock::now()) / frames);
    }
    // A count above 0 would mean that the premise of undecided tracks did not hold and the time
    // may cover less than ten matches per frame.
    for (const qvo_iva_face_node_t &n : faces)
        recognized += n.recognized;
    qvo_iva_face_deinit(rh);
    const double stageShare = stage / 40.0;
    printf(
        "recognition stage: %.4f ms per frame for 10 faces and 20 records, %.4f of the 40 ms budget, %d "
        "decided\n",
        stage, stageShare, recognized);
    printf("targets: similarity / reference <= 0.5 %s, recognition share <= 0.05 %s\n",
           similarity_met ? "met" : "NOT met", stageShare <= 0.05 ? "met" : "NOT met");
    // Runs last, with its own models and handle, on the textured scene instead of the noise frame.
    AttributeRow(root, scene, frames);
    // Missed targets show only in the printed lines; the exit status is 1 only when one of the
    // handles in main could not be created.
    return 0;
}
