// Fall detection: torso (shoulders to hips) and legs (hips to ankles) lean
// from the vertical, smoothed per track, with fast growth counted.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <type_traits>

#include "pose_family.h"
#include "pose_util.h"

namespace {

// Judges falls from the lean of torso and legs, keeping one smoothed pair of angles per track. For
// a known track the new angles are compared with the stored ones to get growth rates, then blended
// in and tested against limits set by the sensitivity. A new track is stored and judged on its raw
// angles, and a node without a track id is judged the same way but not stored. Time is counted in
// calls divided by the frame rate, so the detector must run once for each frame, in order.
enum {
    kLeftShoulder = 5,
    kRightShoulder = 6,
    kLeftHip = 11,
    kRightHip = 12,
    kLeftAnkle = 15,
    kRightAnkle = 16
};

// Null selects the system clock.
std::atomic<pose_clock_fn> g_clock{nullptr};

// The fall entry reads the track id through the head of the node.
static_assert(std::is_standard_layout<qvo_iva_pose_node_t>::value, "node head is its keypoints");

}  // namespace

void pose_set_clock(pose_clock_fn clock) {
    g_clock.store(clock);
}

int64_t pose_now_ns() {
    // Loaded once, so the pointer tested is the pointer called even if another thread swaps the
    // clock in between.
    pose_clock_fn f = g_clock.load();
    if (f != nullptr)
        return f();
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Angle at p2 in degrees, by the law of cosines; 0 when two of the points coincide. For (100,100),
// (200,200), (200,100) the squared sides are 20000, 10000 and 10000, the cosine is 0.707 and the
// angle 45.
float PoseFallDetector::cal_3points_angle(cv::Point p1, cv::Point p2, cv::Point p3) {
    auto sq = [](cv::Point a, cv::Point b) {
        const float dx = static_cast<float>(a.x - b.x), dy = static_cast<float>(a.y - b.y);
        return dx * dx + dy * dy;
    };
    const float a2 = sq(p1, p2), b2 = sq(p3, p2), c2 = sq(p1, p3);
    if (a2 <= 1e-6f || b2 <= 1e-6f || c2 <= 1e-6f)
        return 0.0f;
    // Rounding can carry the cosine just past +-1, where acos has no value.
    const float c = std::max(-1.0f, std::min(1.0f, (a2 + b2 - c2) / (2.0f * std::sqrt(a2) * std::sqrt(b2))));
    return static_cast<float>(std::acos(c) / M_PI * 180.0);
}

void PoseFallDetector::cal_tempory_pose_angle(const body_keypoints *kp, fall_rate_t &rate) const {
    const body_keypoints &ls = kp[kLeftShoulder], &rs = kp[kRightShoulder], &lh = kp[kLeftHip],
                         &rh = kp[kRightHip], &la = kp[kLeftAnkle], &ra = kp[kRightAnkle];
    // An x of 0 marks a keypoint as absent. A side counts only with both its shoulder and its hip;
    // two sides are averaged.
    const bool left = ls.x != 0 && lh.x != 0, right = rs.x != 0 && rh.x != 0;
    cv::Point2f s, h;
    if (left && right) {
        s = cv::Point2f(static_cast<float>(ls.x + rs.x) * 0.5f, static_cast<float>(ls.y + rs.y) * 0.5f);
        h = cv::Point2f(static_cast<float>(lh.x + rh.x) * 0.5f, static_cast<float>(lh.y + rh.y) * 0.5f);
    } else if (left) {
        s = cv::Point2f(static_cast<float>(ls.x), static_cast<float>(ls.y));
        h = cv::Point2f(static_cast<float>(lh.x), static_cast<float>(lh.y));
    } else {
        s = cv::Point2f(static_cast<float>(rs.x), static_cast<float>(rs.y));
        h = cv::Point2f(static_cast<float>(rh.x), static_cast<float>(rh.y));
    }
    const bool ankle = la.x > 0 && ra.x > 0;
    cv::Point2f a;
    if (ankle)
        a = cv::Point2f(static_cast<float>(la.x + ra.x) * 0.5f, static_cast<float>(la.y + ra.y) * 0.5f);
    const cv::Point si(static_cast<int>(s.x), static_cast<int>(s.y));
    const cv::Point hi(static_cast<int>(h.x), static_cast<int>(h.y));
    const cv::Point ai(static_cast<int>(a.x), static_cast<int>(a.y));
    // The third point sits straight above the hip at shoulder height, so the angle at the hip is
    // the lean from the vertical. The leg angle is built the same way at the ankle and needs both
    // ankles.
    rate.torso_angle = s.x != h.x ? cal_3points_angle(si, hi, cv::Point(hi.x, si.y)) : 0.0f;
    rate.leg_angle = ankle && a.x > 0 && a.x != h.x ? cal_3points_angle(hi, ai, cv::Point(ai.x, hi.y)) : 0.0f;
    rate.frame_index = frame_index;
}

void PoseFallDetector::cal_pose_fall_rate(const body_keypoints *kp, fall_rate_t &current,
                                          const fall_rate_t &previous, int /*frame_height*/, float fps,
                                          float (*rates)[2]) const {
    cal_tempory_pose_angle(kp, current);
    // From a torso that was within 5 degrees of upright no rate is taken, not even for the legs.
    if (std::fabs(previous.torso_angle) <= 5.0f) {
        (*rates)[0] = (*rates)[1] = 0.0f;
        return;
    }
    // The small terms keep the divisions finite when fps is 0 or both frame indices are equal. The
    // rates are degrees per second: going from 20 to 50 in one frame at 25 fps gives 0.6 * 30 /
    // 0.04 = 450.
    const float dt =
        static_cast<float>(static_cast<double>(current.frame_index - previous.frame_index) / (fps + 1e-6)) +
        1e-10f;
    (*rates)[0] = ((0.6f * current.torso_angle + 0.4f * previous.torso_angle) - previous.torso_angle) / dt;
    (*rates)[1] = ((0.6f * current.leg_angle + 0.4f * previous.leg_angle) - previous.leg_angle) / dt;
}

int PoseFallDetector::is_node_in_buf(int track_id, int &index) const {
    for (size_t i = 0; i < fall_nodes.size(); ++i)
        if (fall_nodes[i].track_id == track_id) {
            index = static_cast<int>(i);
            return 1;
        }
    index = -1;
    return 0;
}

// Returns 1 only when an entry was added; a negative or already stored track id gives 0.
int PoseFallDetector::create_node_buf(qvo_iva_pose_node_t &node) {
    int index = -1;
    if (node.track_id < 0 || is_node_in_buf(node.track_id, index) != 0)
        return 0;
    return create_node_buf_helper(node.keypoints);
}

// kp must be the keypoints of a complete node, because the pointer is cast back to the node to
// read track_id. A separate keypoint array would be read past its end.
int PoseFallDetector::create_node_buf_helper(const body_keypoints *kp) {
    const auto *node = reinterpret_cast<const qvo_iva_pose_node_t *>(kp);
    pose_fall_node_t entry;
    cal_tempory_pose_angle(kp, entry.rate);
    entry.track_id = node->track_id;
    entry.fast_count = 0;
    fall_nodes.push_back(entry);
    return 1;
}

void PoseFallDetector::pose_detect_fall(const cv::Mat & /*frame*/, std::vector<qvo_iva_pose_node_t> &nodes,
                                        FPSCounter &fps, float sensitivity) {
    // Higher sensitivity lowers both limits: 0 keeps the full base angles, 0.25 three quarters of
    // them, and 1 lets any lean above zero pass.
    const float tt = (1.0f - sensitivity) * torso_base, tl = (1.0f - sensitivity) * leg_base;
    const float f = fps.fps;
    for (qvo_iva_pose_node_t &node : nodes) {
        int index = -1;
        if (node.track_id >= 0 && is_node_in_buf(node.track_id, index) != 0) {
            pose_fall_node_t &entry = fall_nodes[static_cast<size_t>(index)];
            fall_rate_t current;
            float rates[2] = {0.0f, 0.0f};
            cal_pose_fall_rate(node.keypoints, current, entry.rate, 0, f, &rates);
            const int64_t gap = entry.rate.frame_index - current.frame_index;
            // Integer division makes w zero for gaps under 5 frames, where old and new are blended
            // 0.6 to 0.4: 20 and 50 give 32. After a longer gap the old angle is stale and the new
            // one is used alone.
            const int64_t w = (gap < 0 ? -gap : gap) / 5;
            const float old_weight = w == 0 ? 0.6f : 0.0f, new_weight = w == 0 ? 0.4f : 1.0f;
            const float torso = current.torso_angle * new_weight + entry.rate.torso_angle * old_weight;
            const float leg = current.leg_angle * new_weight + entry.rate.leg_angle * old_weight;
            // Stored only after the rates are computed, since they need the previous angles and
            // frame index.
            entry.rate.torso_angle = torso;
            entry.rate.leg_angle = leg;
            entry.rate.frame_index = current.frame_index;
            node.torso_rate = rates[0];
            node.leg_rate = rates[1];
            // Only growth counts, as a falling angle gives a negative rate. Slow frames do not
            // reset the count, so the two fast ones needed below may lie apart.
            if (rates[0] > 80.0f || rates[1] > 80.0f)
                entry.fast_count++;
            if (std::fabs(leg) > tl && std::fabs(torso) > tt) {
                node.fall_state = 2;
            } else if (std::fabs(torso) > tt && entry.fast_count > 1) {
                node.fall_state = 2;
                entry.fast_count = 0;
            }
            node.torso_angle = torso;
            node.leg_angle = leg;
            continue;
        }
        if (node.track_id >= 0)
            create_node_buf(node);
        fall_rate_t angles;
        cal_tempory_pose_angle(node.keypoints, angles);
        if (std::fabs(angles.torso_angle) > tt && std::fabs(angles.leg_angle) > tl)
            node.fall_state = 2;
        node.torso_angle = angles.torso_angle;
        node.leg_angle = angles.leg_angle;
    }
    for (size_t i = 0; i < fall_nodes.size();) {
        // The quotient is truncated, so an entry goes once it reaches 6: at 25 fps, after 151
        // frames unseen. Entries refreshed in this call have a difference of 0 and stay.
        const double seconds = static_cast<double>(frame_index - fall_nodes[i].rate.frame_index) / (f + 1e-6);
        if (posedec::SatTrunc(seconds) > 5)
            fall_nodes.erase(fall_nodes.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
    // Advances for frames without people too, so that unseen tracks still age out.
    frame_index++;
}

int iva_pose_falldown(pose_nn_struct *handle, const cv::Mat &frame, std::vector<qvo_iva_pose_node_t> &nodes) {
    // Clamped to 0..1; the negated test also sends a NaN to 0.
    float s = handle->param.fall_sensitivity;
    if (s >= 1.0f)
        s = 1.0f;
    else if (!(s > 0.0f))
        s = 0.0f;
    handle->fall_detector.pose_detect_fall(frame, nodes, handle->fps, s);
    return 0;
}
