// Pose tracking: each node's box described by the re-identification network
// and handed, with its overlap by the other nodes, to the registry's
// tracker; confirmed tracks write their ids and boxes back.
#include <algorithm>
#include <cstdio>

#include "pose_family.h"
#include "pose_regions.h"
#include "pose_util.h"
#include "qvo_iva_image.h"
#include "qvo_iva_nn.h"
#include "tracker.h"

// Returns the intersection divided by the area of a alone, so the order of the arguments matters:
// a 10 x 10 box inside a 100 x 100 one gives 1 as a and 0.01 as b. The caller passes a with both
// sides at least 1.
float iou_calculate(const cv::Rect2d &a, const cv::Rect2d &b) {
    if (a.x > b.x + b.width || a.y > b.y + b.height || b.x > a.x + a.width || b.y > a.y + a.height)
        return 0.0f;
    const float h = static_cast<float>(std::min(b.y + b.height, a.y + a.height) - std::max(a.y, b.y));
    const float w = static_cast<float>(std::min(b.x + b.width, a.x + a.width) - std::max(a.x, b.x));
    return h * w / (static_cast<float>(a.width) * static_cast<float>(a.height));
}

void pose_tracking_process(pose_nn_struct *registry, std::vector<qvo_iva_pose_node_t> &nodes,
                           cv::Mat &frame) {
    if (registry == nullptr || registry->tracker == nullptr || registry->reid_net == nullptr)
        return;
    // Used as a factor on the overlap below: at 0 each detection carries an overlap of 0, at 1 the
    // measured one.
    const int iou_enable = get_param_env("POSE_MAX_IOU_EN", 1);
    std::vector<Detection> detections;
    // Skipped nodes make the two numberings drift apart: if node 0 fails, detection 0 belongs to
    // node 1.
    std::vector<size_t> maker;  // node of each detection
    for (size_t i = 0; i < nodes.size(); ++i) {
        const cv::Rect2d &b = nodes[i].box;
        // The corner is clamped first because the size limits depend on it: in a 1920-wide frame,
        // x 1900 with width 50 leaves 20.
        const int x = posedec::ClampInt(posedec::SatTrunc(b.x), 0, frame.cols);
        const int y = posedec::ClampInt(posedec::SatTrunc(b.y), 0, frame.rows);
        const int w = posedec::ClampInt(posedec::SatTrunc(b.width), 0, frame.cols - x);
        const int h = posedec::ClampInt(posedec::SatTrunc(b.height), 0, frame.rows - y);
        // A box outside the frame leaves nothing to describe.
        cv::Mat scaled;
        // The size test has to come first, since cropping the frame with an empty or outlying
        // rectangle must not be reached.
        if (w <= 0 || h <= 0 || qvo_resize(frame(cv::Rect(x, y, w, h)), scaled, 64, 160, 0, 1, 127) < 0 ||
            reid_network_process(registry->reid_net, &scaled) != 0) {
            puts("reid_network_process failed");
            continue;
        }
        const cv::Rect2d cut(x, y, w, h);
        float overlap = 0.0f;
        for (size_t j = 0; j < nodes.size(); ++j)
            if (j != i)
                overlap = std::max(overlap, iou_calculate(cut, nodes[j].box));
        Detection det(1.0f, kReidFeatureLength, static_cast<float>(iou_enable) * overlap);
        det.tlwh << static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
            static_cast<float>(h);
        for (int k = 0; k < kReidFeatureLength; ++k)
            det.feature(k) = registry->reid_net->feature[k];
        detections.push_back(det);
        maker.push_back(i);
    }
    Tracker &tracker = *registry->tracker;
    // Tracks are moved forward to this frame before the detections are matched against them.
    tracker.predict();
    tracker.update(detections);
    const double W = frame.cols, H = frame.rows;
    for (const Track &t : tracker.tracks) {
        if (!t.is_confirmed() || t.time_since_update > 1)
            continue;
        const DETECTBOX b = t.to_tlwh();
        double x = b(0), y = b(1), w = b(2), h = b(3);
        if (x <= 0)
            x = 0;
        if (y <= 0)
            y = 0;
        // A box reaching the frame's edge ends one pixel before it: W 1920, x 1900, w 50 gives 19.
        if (!(x + w < W))
            w = W - x - 1;
        if (!(y + h < H))
            h = H - y - 1;
        const int k = t.detection_index;
        if (k < 0 || k >= static_cast<int>(detections.size()))
            continue;
        // Boxes are overwritten only after the detection loop, so its overlaps compare input boxes
        // throughout.
        qvo_iva_pose_node_t &node = nodes[maker[static_cast<size_t>(k)]];
        node.track_id = t.track_id;
        node.box = cv::Rect2d(x, y, w, h);
    }
}
