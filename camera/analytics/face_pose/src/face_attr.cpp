// Attributes of tracked faces: one inference aligns the face on five of its
// fine landmarks and runs the enabled classifier networks; the smoother runs
// it once per update step of a track, replays the result in between and
// blends each new result with the track's history so that attributes do not
// flicker from frame to frame.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <mutex>

#include <opencv2/imgproc.hpp>

#include "face_attr.h"
#include "face_networks.h"
#include "face_pipeline.h"
#include "qvo_iva_image.h"
#include "qvo_iva_nn.h"

namespace {

// The 136 x 136 crop's targets of fine landmarks 34, 88, 86, 52 and 61.
const cv::Point2f kTemplate136[5] = {{62.29460f, 75.69630f},
                                     {85.53180f, 63.50140f},
                                     {68.02520f, 83.73660f},
                                     {53.54930f, 104.36550f},
                                     {82.72990f, 104.20410f}};
// Paired by position with kTemplate136: landmark 34 goes to the first target, 88 to the second and
// so on. Changing the order of one table without the other would distort the crop.
const int kSourcePoints[5] = {34, 88, 86, 52, 61};
constexpr size_t kFineLandmarks = 106;
// Covers columns 53 to 93 and rows 68 to 93 of the aligned crop. It must stay within 136 x 136,
// because OpenCV raises an error for a region outside its image.
const cv::Rect kNoseRect(53, 68, 41, 26);

// Nanoseconds to milliseconds: a difference of 2500000 gives 2.5.
double Ms(int64_t from, int64_t to) {
    return static_cast<double>(to - from) * 1e-6;
}

}  // namespace

// Turns raw class scores into attribute values. A null network leaves its fields in attrib as they
// were, which is how disabled classifiers are skipped.
void face_attv2_decode(const face_attv2_network_t *att, const face_maskdet_network_t *mask,
                       const face_nosedet_network_t *nose, qvo_iva_face_attrib_t &attrib) {
    if (att != nullptr) {
        const float *g = att->glasses_prob;
        // Picks the largest of three scores, but the class numbers are not the indices: index 0
        // gives 1, index 1 gives 0 and index 2 gives 2. With {0.2, 0.7, 0.1} the middle score wins
        // and glass becomes 0.
        attrib.glass = g[0] < g[1] ? (g[1] < g[2] ? 2 : 0) : (g[0] < g[2] ? 2 : 1);
        float age = 0.0f;
        // The age is the probability-weighted mean of the bins: 0.5 at bin 30 and 0.5 at bin 32
        // give 31. Bins at or below 0.005 are dropped so that a long tail of tiny values cannot
        // pull the mean, and the rest is not rescaled.
        for (int i = 0; i < kFaceAgeBins; ++i)
            if (att->age_prob[i] > 0.005f)
                age += static_cast<float>(i) * att->age_prob[i];
        attrib.age = age;
        // Class 0 needs more than 0.7, not just the larger share: a score of 0.6 still gives 1.
        attrib.gender = att->gender_prob[0] > 0.7f ? 0 : 1;
        attrib.hat = att->hat_prob[0] < att->hat_prob[1] ? 0 : 1;
    }
    // Ties differ between these two: equal scores give mask 0 but nose 1.
    if (mask != nullptr)
        attrib.mask = mask->prob[0] > mask->prob[1] ? 1 : 0;
    if (nose != nullptr)
        attrib.nose = nose->prob[0] <= nose->prob[1] ? 1 : 0;
}

// ---- inference ----

int FaceAttV2Infer::face_align136_with_lms106(cv::Mat &frame, qvo_iva_face_node_t &node,
                                              cv::Mat &aligned136) {
    // Stays empty when no landmark network is loaded; the aligner is then called without source
    // points.
    std::vector<cv::Point_<float>> points;
    face_net_slot *landmark = face_registry_slot(FACE_SLOT_LANDMARK);
    if (landmark != nullptr && landmark->net != nullptr) {
        // Landmarks already on the node are reused. Otherwise they are detected here and stored on
        // the node once their count is right, so a failed detection leaves the node without
        // landmarks.
        if (node.keypoints.empty()) {
            std::vector<cv::Point_<float>> found;
            if (iva_face_landmark_keypoints_detect_v2(face_, frame, node, found) != 0 ||
                found.size() != kFineLandmarks)
                return -1;
            node.keypoints = std::move(found);
        }
        // Indices up to 88 are read: any other count is no landmark set of ours.
        if (node.keypoints.size() != kFineLandmarks)
            return -1;
        for (int i : kSourcePoints)
            points.push_back(node.keypoints[static_cast<size_t>(i)]);
    }
    // The crop is a member reused from face to face, so it is reallocated only if its size, type
    // or data does not fit.
    if (aligned136.rows != kFaceAlign136 || aligned136.cols != kFaceAlign136 ||
        aligned136.type() != CV_8UC3 || aligned136.data == nullptr)
        aligned136.create(kFaceAlign136, kFaceAlign136, CV_8UC3);
    const std::vector<cv::Point_<float>> targets(kTemplate136, kTemplate136 + 5);
    return qvo_cv_image_align(frame, points, targets, aligned136, 127) == 0 ? 0 : -1;
}

// One aligned crop feeds all classifiers: resized whole for the attribute and mask networks, and
// cut to the nose region for the nose network.
int FaceAttV2Infer::face_attv2_preprocess(cv::Mat &frame, qvo_iva_face_node_t &node, int a, cv::Mat &input224,
                                          cv::Mat &nose52) {
    (void)a;
    const bool time_log = get_param_env("FACE_TIME_LOG_EN", 0) != 0;
    int64_t t0 = get_perf_count();
    if (face_align136_with_lms106(frame, node, aligned_) != 0)
        return -1;
    int64_t t1 = get_perf_count();
    if (time_log)
        std::cout << "face attribute align136  time diff is: " << Ms(t0, t1) << " ms" << std::endl;
    // Here just a negative return means failure, unlike the aligner, where any non-zero value
    // does.
    if (qvo_resize(aligned_, input224, kFaceAttrInputSize, kFaceAttrInputSize, 0, 1, 127) < 0)
        return -1;
    cv::cvtColor(input224, input224, cv::COLOR_BGR2RGB);
    if (face_ != nullptr && face_->ctx_fd != nullptr && face_->ctx_fd->param.fnose_det_enable) {
        if (qvo_resize(aligned_(kNoseRect), nose52, kFaceNoseInputSize, kFaceNoseInputSize, 0, 1, 127) < 0)
            return -1;
        cv::cvtColor(nose52, nose52, cv::COLOR_BGR2RGB);
    }
    // t0 is reused as the end of the second phase, so the resize time runs from t1 to t0.
    t0 = get_perf_count();
    if (time_log)
        std::cout << "face attribute resize to 224  time diff is: " << Ms(t1, t0) << " ms" << std::endl;
    return 0;
}

void FaceAttV2Infer::face_attv2_postprocess(cv::Mat &frame, qvo_iva_face_node_t &node,
                                            qvo_iva_face_attrib_t &attrib, int a, int b) {
    (void)frame;
    (void)node;
    (void)a;
    (void)b;
    // Relies on face_attv2_inference having checked face_ and ctx_fd. Switching a classifier off
    // passes null to the decoder, even if its network is loaded.
    const qvo_iva_face_param_t &p = face_->ctx_fd->param;
    auto net = [](face_slot_e s) {
        face_net_slot *slot = face_registry_slot(s);
        return slot != nullptr ? slot->net : nullptr;
    };
    face_attv2_decode(
        p.fatt_enable ? static_cast<face_attv2_network_t *>(net(FACE_SLOT_ATTR)) : nullptr,
        p.fmask_det_enable ? static_cast<face_maskdet_network_t *>(net(FACE_SLOT_MASK)) : nullptr,
        p.fnose_det_enable ? static_cast<face_nosedet_network_t *>(net(FACE_SLOT_NOSE)) : nullptr, attrib);
}

int FaceAttV2Infer::face_attv2_inference(cv::Mat &frame, qvo_iva_face_node_t &node,
                                         qvo_iva_face_attrib_t &attrib, int a, int b) {
    if (face_ == nullptr) {
        puts("\"iva_face_handle is NULL, please init first\"");
        return -1;
    }
    face_net_slot *att_slot = face_registry_slot(FACE_SLOT_ATTR);
    if (att_slot == nullptr || face_->ctx_fd == nullptr) {
        puts("\"handle is NULL, please init first\"");
        return -1;
    }
    // Held from preprocessing to decoding, because the shared networks keep their scores in their
    // own structs. Released earlier, another face's run could replace them before they are read.
    // The mask and nose networks run under this same lock, so the attribute slot must exist even
    // if attributes are disabled.
    std::lock_guard<std::mutex> lock(att_slot->lock);
    if (face_attv2_preprocess(frame, node, a, input224_, nose52_) != 0) {
        puts("\"face attv2 preprocess failed\"");
        return -1;
    }
    const qvo_iva_face_param_t &p = face_->ctx_fd->param;
    // Gives the three networks one calling form: the lambdas capture nothing, so they convert to
    // plain function pointers and cast the untyped network back to its own type.
    struct Run {
        int on;
        face_slot_e slot;
        cv::Mat *input;
        int (*process)(void *, cv::Mat &);
        const char *failed;
    };
    const Run runs[] = {
        {p.fatt_enable, FACE_SLOT_ATTR, &input224_,
         [](void *n, cv::Mat &m) {
             return face_attv2_network_process(static_cast<face_attv2_network_t *>(n), m);
         },
         "\"face_attv2_network infer failed\""},
        {p.fmask_det_enable, FACE_SLOT_MASK, &input224_,
         [](void *n, cv::Mat &m) {
             return face_maskdet_network_process(static_cast<face_maskdet_network_t *>(n), m);
         },
         "\"face_mask_network infer failed\""},
        {p.fnose_det_enable, FACE_SLOT_NOSE, &nose52_,
         [](void *n, cv::Mat &m) {
             return face_nosedet_network_process(static_cast<face_nosedet_network_t *>(n), m);
         },
         "\"face_nose_network infer failed\""},
    };
    for (const Run &r : runs) {
        if (!r.on)
            continue;
        face_net_slot *slot = face_registry_slot(r.slot);
        if (slot == nullptr || slot->net == nullptr) {
            puts("\"handle is NULL, please init first\"");
            return -1;
        }
        // The first failure ends the run before anything is decoded.
        if (r.process(slot->net, *r.input) != 0) {
            puts(r.failed);
            return -1;
        }
    }
    face_attv2_postprocess(frame, node, attrib, a, b);
    return 0;
}

int FaceAttV2Infer::infer(cv::Mat &frame, qvo_iva_face_node_t &node, int a, int b) {
    // The attributes change only when every step succeeded.
    qvo_iva_face_attrib_t attrib = node.attrib;
    // Failure is 1 here, not -1; infer_once turns it into -1 for the smoother.
    if (face_attv2_inference(frame, node, attrib, a, b) != 0)
        return 1;
    node.attrib = attrib;
    return 0;
}

// ---- smoothing ----

int FaceAttV2Smoother::infer_once(cv::Mat &frame, qvo_iva_face_node_t &node, int a, int b) {
    return attr_infer.infer(frame, node, a, b) == 0 ? 0 : -1;
}

// Blends the track's last age with the new one, whose fraction is cut off first. With age_alpha at
// 0.5, a history of 30 and a new 35.8 give 0.5 * 30 + 0.5 * 35 = 32.5. Indexing history would
// create a missing entry, so the caller uses this for known tracks.
float FaceAttV2Smoother::age_smoothing(qvo_iva_face_node_t &node) {
    const float h = history[node.track_id].age;
    const float r = age_alpha * h + (1 - age_alpha) * std::trunc(node.attrib.age);
    node.attrib.age = r;
    return r;
}

float FaceAttV2Smoother::glass_smoothing(qvo_iva_face_node_t &node) {
    const float h = history[node.track_id].glass;
    const float r = glass_alpha * h + (1 - glass_alpha) * static_cast<float>(node.attrib.glass);
    // The node gets the whole part while the returned fraction goes into the history: a history of
    // 1 and a new 2 at weight 0.5 return 1.5 and set glass to 1.
    node.attrib.glass = static_cast<int32_t>(std::trunc(r));
    return r;
}

float FaceAttV2Smoother::gender_smoothing(qvo_iva_face_node_t &node) {
    const float h = history[node.track_id].gender;
    // The history keeps the unrounded blend, so repeated results add up until they cross the
    // threshold. With gender_alpha 0.8, a threshold of 0.5 and a history of 0, results of 1 give
    // 0.2, 0.36, 0.488 and 0.5904, so the label flips on the fourth.
    const float r = gender_alpha * h + (1 - gender_alpha) * static_cast<float>(node.attrib.gender);
    node.attrib.gender = r > gender_thresh ? 1 : 0;
    return r;
}

float FaceAttV2Smoother::hat_smoothing(qvo_iva_face_node_t &node) {
    const float h = history[node.track_id].hat;
    const float r = hat_alpha * h + (1 - hat_alpha) * static_cast<float>(node.attrib.hat);
    node.attrib.hat = r > hat_thresh ? 1 : 0;
    return r;
}

float FaceAttV2Smoother::mask_smoothing(qvo_iva_face_node_t &node) {
    const float h = history[node.track_id].mask;
    const float x = static_cast<float>(node.attrib.mask);
    // x is 0 or 1, so one of the two products drops out. A new 1 is blended with mask_alpha, a new
    // 0 with mask_alpha_off, which lets the mask state switch on and off at different speeds. With
    // a history of 1, a new 0 and mask_alpha_off 0.5, r is 0.5.
    const float r = x * ((1 - mask_alpha) * x + mask_alpha * h) +
                    (1 - x) * ((1 - mask_alpha_off) * x + mask_alpha_off * h);
    node.attrib.mask = r > mask_thresh ? 1 : 0;
    return r;
}

float FaceAttV2Smoother::nose_smoothing(qvo_iva_face_node_t &node) {
    // -1: the nose network never ran for this face.
    if (node.attrib.nose == -1)
        return -1.0f;
    face_attv2_his_t &his = history[node.track_id];
    const float r = nose_alpha * his.nose + (1 - nose_alpha) * static_cast<float>(node.attrib.nose);
    his.nose = r;
    node.attrib.nose = r > nose_thresh ? 1 : 0;
    return r;
}

// One step for one tracked face: weak faces are turned away, a queued result is replayed if there
// is one, and otherwise inference runs and its blended result is queued for the next frames. Faces
// turned away keep the attributes they came with.
void FaceAttV2Smoother::smoothing(cv::Mat &frame, qvo_iva_face_node_t &node, int a, int b, int c) {
    (void)c;
    if (face == nullptr || face->ctx_fd == nullptr)
        return;
    const qvo_iva_face_param_t &p = face->ctx_fd->param;
    update_step = p.fatt_update_steps;
    // Environment values override the configured ones for this call.
    const int steps = get_param_env("FACE_ATTV2_UPDATE_STEPS", update_step);
    const int size = get_param_env("FACE_SCORE_VALID_SIZE", score_valid_size);
    const int thresh = get_param_env("FACE_SCORE_VALID_THRESH", score_valid_thresh);
    if (node.track_id < 0)
        return;
    // Bounds the history: once it exceeds max_tracks, the first tenth in iteration order goes, for
    // example 10 entries for a limit of 100. This has to happen before the find below, whose
    // iterator could otherwise point to an erased entry. A dropped track starts again as new.
    if (history.size() > max_tracks) {
        const auto drop = static_cast<unsigned>(static_cast<float>(max_tracks) * 0.1f);
        auto end = history.begin();
        for (unsigned i = 0; i < drop && end != history.end(); ++i)
            ++end;
        history.erase(history.begin(), end);
    }
    // Small faces count for less. With size 80, a shorter side of 60 scales the quality by 30 / 80
    // = 0.375, so 0.8 becomes 0.3. Just below size the factor is about one half, and from size
    // upwards the quality is unchanged.
    const int m = static_cast<int>(std::min(node.face_rect.width, node.face_rect.height));
    float s = node.quality;
    if (m < size)
        s *= std::min(1.0f, (static_cast<float>(m) / 2) / static_cast<float>(size));
    // The threshold is given in tenths: 5 means 0.5. As this test precedes the replay, a weak
    // frame uses up no queued result.
    if (s < static_cast<float>(thresh) / 10)
        return;
    auto it = history.find(node.track_id);
    if (it != history.end() && !it->second.pending.empty()) {
        node.attrib = it->second.pending.front();
        it->second.pending.pop_front();
        return;
    }
    // Must be read before any indexing of history, which would insert the track and make a new
    // face look known.
    const bool had = it != history.end();
    // A failed inference changes neither the history nor the queue, so the next good frame tries
    // again.
    if (infer_once(frame, node, a, b) != 0)
        return;
    if (p.fatt_smooth_enable) {
        face_attv2_his_t states;
        // A known track is blended with its history; a new one, in the next branch, starts from
        // its raw values. States of disabled mask or nose networks are stored as 0.
        if (p.fatt_enable && had) {
            states.nose = p.fnose_det_enable ? nose_smoothing(node) : 0.0f;
            states.hat = hat_smoothing(node);
            states.gender = gender_smoothing(node);
            states.age = age_smoothing(node);
            states.glass = glass_smoothing(node);
            states.mask = p.fmask_det_enable ? mask_smoothing(node) : 0.0f;
        } else if (p.fatt_enable) {
            const qvo_iva_face_attrib_t &x = node.attrib;
            states.nose = p.fnose_det_enable ? static_cast<float>(x.nose) : 0.0f;
            states.age = x.age;
            states.hat = static_cast<float>(x.hat);
            states.gender = static_cast<float>(x.gender);
            states.glass = static_cast<float>(x.glass);
            states.mask = p.fmask_det_enable ? static_cast<float>(x.mask) : 0.0f;
        } else {
            // With the attribute network off, the mask is the one state carried over; the others
            // keep the defaults of face_attv2_his_t.
            states.mask = !p.fmask_det_enable ? 0.0f
                          : had               ? mask_smoothing(node)
                                              : static_cast<float>(node.attrib.mask);
        }
        face_attv2_his_t &his = history[node.track_id];
        his.age = states.age;
        his.gender = states.gender;
        his.hat = states.hat;
        his.mask = states.mask;
        his.glass = states.glass;
        his.nose = states.nose;
        his.pending.clear();
    }
    // Creates the track's entry if smoothing is off, since the queue is needed either way. With 5
    // steps one inference is followed by 4 queued copies, so the networks run on every fifth
    // accepted frame; with 1 or less nothing is queued and they run each time. The copies hold the
    // smoothed values.
    face_attv2_his_t &his = history[node.track_id];
    for (int i = 1; i < steps; ++i)
        his.pending.push_back(node.attrib);
}

// Flags other than 0 and 1 fall back to a default: 1 for a, 0 for b and c.
void FaceAttV2Classifer::classify(cv::Mat &frame, std::vector<qvo_iva_face_node_t> &faces, int a, int b,
                                  int c) {
    if (b != 0 && b != 1)
        b = 0;
    if (c != 0 && c != 1)
        c = 0;
    if (a != 0 && a != 1)
        a = 1;
    // Faces without a track, marked by a negative id, are skipped because the history is keyed by
    // track_id.
    for (qvo_iva_face_node_t &f : faces)
        if (f.track_id >= 0)
            smoothing(frame, f, a, b, c);
}
