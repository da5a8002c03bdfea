// Decoded poses to result nodes: keypoints into frame pixels, the head top,
// a box (the decoder's, or the keypoint extent widened by a fifth) and the
// score and size filters.
#include <algorithm>
#include <limits>

#include "pose_regions.h"
#include "pose_util.h"

namespace {

// Turns the poses of one decoded image into nodes in frame coordinates. cvt_detection_to_nodes
// drops weak poses and keypoints, undoes padding, scale and crop offset for the rest, calls
// gen_head_top to derive one more point from nose and shoulders, then builds the box and filters
// by its size. Results go into the caller's vector, and no state is kept between calls.
enum { kNose = 0, kLeftShoulder = 5, kRightShoulder = 6, kHeadTop = 17 };

}  // namespace

body_keypoints *gen_head_top(body_keypoints *kp) {
    const body_keypoints &nose = kp[kNose], &ls = kp[kLeftShoulder], &rs = kp[kRightShoulder];
    // Shoulder coordinates that sum to 1 or less count as missing, as does a nose at 0; the head
    // top entry is then left untouched.
    if (ls.score > 0.01f && rs.score > 0.01f && nose.x > 0 && nose.y > 0 && ls.x + rs.x > 1 &&
        ls.y + rs.y > 1) {
        const int m = (ls.y + rs.y) >> 1;
        const float ny = static_cast<float>(nose.y);
        kp[kHeadTop].x = nose.x;
        // Y grows downward, so the head top lies above the nose by 0.6 of the nose-to-shoulder
        // height: nose 100 and shoulders 150 and 170 give m = 160 and 100 - 36 = 64.
        kp[kHeadTop].y = posedec::SatTrunc(ny + (ny - static_cast<float>(m)) * 0.6f);
        kp[kHeadTop].score = ls.score * 0.3f + nose.score * 0.4f + rs.score * 0.3f;
    }
    return kp;
}

void cvt_detection_to_nodes(POSE_HVQ::PoseDetections &detections, float pose_score_thresh,
                            float detect_score_thresh, int detect_size_thresh, float scale, int pad_top,
                            int pad_left, const cv::Rect &offset, std::vector<qvo_iva_pose_node_t> &nodes) {
    nodes.clear();
    pad_top = std::max(pad_top, 0);
    pad_left = std::max(pad_left, 0);
    if (detections.count <= 0)
        return;
    const size_t count = std::min(static_cast<size_t>(detections.count), detections.poses.size());
    const float ox = static_cast<float>(offset.x), oy = static_cast<float>(offset.y);
    bool decoder_box = false;
    for (size_t i = 0; i < count; ++i) {
        const POSE_HVQ::OnePoseRet &pose = detections.poses[i];
        qvo_iva_pose_node_t node;
        if (pose.box_y1 > 0 && pose.box_x1 > 0)
            decoder_box = true;
        if (pose.score < pose_score_thresh)
            continue;
        const cv::Mat &kpm = pose.keypoints;
        if (kpm.type() != CV_32F || kpm.rows < 3 || kpm.cols < kPoseKeypointNum)
            continue;  // not a decoder's record
        float u0 = std::numeric_limits<float>::max(), v0 = u0;
        float u1 = std::numeric_limits<float>::lowest(), v1 = u1;
        bool kept = false;
        for (int k = 0; k < kPoseKeypointNum; ++k) {
            const float s = kpm.at<float>(2, k);
            // Written as a negation so that a NaN score is skipped too.
            if (!(s >= detect_score_thresh))
                continue;
            const float u = kpm.at<float>(1, k) - static_cast<float>(pad_left);
            const float v = kpm.at<float>(0, k) - static_cast<float>(pad_top);
            node.keypoints[k].x = posedec::SatTrunc(ox + scale * u);
            node.keypoints[k].y = posedec::SatTrunc(oy + scale * v);
            node.keypoints[k].score = s;
            if (!decoder_box) {
                u0 = std::min(u0, u);
                u1 = std::max(u1, u);
                v0 = std::min(v0, v);
                v1 = std::max(v1, v);
                kept = true;
            }
        }
        gen_head_top(node.keypoints);
        float y1, x1, y2, x2;
        if (decoder_box) {
            y1 = pose.box_y1;
            x1 = pose.box_x1;
            y2 = pose.box_y2;
            x2 = pose.box_x2;
        } else {
            if (!kept)
                continue;
            // The margin goes on both sides, still in network pixels: an extent from 50 to 150
            // gets 20 each way and becomes 30 to 170.
            const int rx = posedec::SatTrunc(u1 - u0), ry = posedec::SatTrunc(v1 - v0);
            const int mx = posedec::SatTrunc(rx * 0.2), my = posedec::SatTrunc(ry * 0.2);
            x1 = u0 - static_cast<float>(mx);
            y1 = v0 - static_cast<float>(my);
            x2 = u1 + static_cast<float>(mx);
            y2 = v1 + static_cast<float>(my);
        }
        // Runs before scaling, so a box cut at the border also loses that width or height; NaN
        // becomes 0 as well.
        for (float *c : {&y1, &x1, &y2, &x2})
            if (!(*c > 0))
                *c = 0;
        node.score = pose.score;
        const float Y1 = oy + y1 * scale, Y2 = oy + y2 * scale, X1 = ox + x1 * scale, X2 = ox + x2 * scale;
        node.box = cv::Rect2d(posedec::SatTrunc(X1), posedec::SatTrunc(Y1), posedec::SatTrunc(X2 - X1),
                              posedec::SatTrunc(Y2 - Y1));
        // The shorter side is compared in frame pixels, after scaling, and a side equal to the
        // threshold passes.
        if (std::min(node.box.width, node.box.height) >= detect_size_thresh)
            nodes.push_back(node);
    }
}
