// Single-person pose: the strongest centre cell is the person; keypoints by
// rounded regression from it, refined by offsets, scored by the maximum of
// their heatmaps.
#include <cstdio>

#include "nn_base_tools.h"
#include "pose_decoders.h"
#include "pose_util.h"

using posedec::ClampInt;
using posedec::SatTrunc;

constexpr int MVSNetDecoder::kChannels[MVSNetDecoder::kOutputs];

namespace {

// The value of one cell by the description's type; a type outside 0 to 3
// gives 0 (the decode refuses the float types before reading).
float ValueAt(const cv::Mat &plane, int y, int x, const info_t &info) {
    const uint8_t raw = plane.ptr<uint8_t>(y)[x];
    switch (info.data_format) {
        case NN_TENSOR_INT8:
            return static_cast<float>(static_cast<int8_t>(raw) - info.zp) * info.scale;
        case NN_TENSOR_UINT8:
            return static_cast<float>(raw - info.zp) * info.scale;
        default:
            return 0.0f;
    }
}

// First cell of the largest signed value in row-major order.
cv::Point MaxCell(const cv::Mat &plane) {
    cv::Point best(0, 0);
    int8_t value = plane.ptr<int8_t>(0)[0];
    for (int y = 0; y < plane.rows; ++y) {
        const int8_t *row = plane.ptr<int8_t>(y);
        for (int x = 0; x < plane.cols; ++x)
            if (row[x] > value) {
                value = row[x];
                best = cv::Point(x, y);
            }
    }
    return best;
}

}  // namespace

int MVSNetDecoder::mat_process(__nnout *outputs, unsigned map_width, unsigned map_height) {
    // A missing buffer or an absurd grid would make no plane.
    if (!posedec::PlanesReadable(outputs, out_index, kOutputs, map_width, map_height)) {
        puts("pose: mat_process fail");
        return -1;
    }
    std::lock_guard<std::mutex> lock(split_mutex);
    const int w = static_cast<int>(map_width), h = static_cast<int>(map_height);
    NNBaseTools::splitbuffer(offset_maps, static_cast<signed char *>(outputs[out_index[2]].buf), w, h, 34);
    NNBaseTools::splitbuffer(regress_maps, static_cast<signed char *>(outputs[out_index[0]].buf), w, h, 34);
    NNBaseTools::splitbuffer(heatmaps, static_cast<signed char *>(outputs[out_index[1]].buf), w, h, 17);
    NNBaseTools::splitbuffer(center_maps, static_cast<signed char *>(outputs[out_index[3]].buf), w, h, 1);
    map_rows = h;
    map_cols = w;
    return 0;
}

int MVSNetDecoder::decode_final_kpt_pose(std::vector<POSE_HVQ::OnePoseRet> &poses, info_t *infos) {
    if (infos == nullptr)
        return -1;
    const info_t &reg = infos[out_index[0]], &heat = infos[out_index[1]], &off = infos[out_index[2]],
                 &ctr = infos[out_index[3]];
    const cv::Point c = MaxCell(center_maps[0]);
    const float centerScore = ValueAt(center_maps[0], c.y, c.x, ctr);
    cv::Mat kp(3, kpt_num, CV_32F);
    for (int k = 0; k < kpt_num; ++k) {
        const size_t k2 = 2 * static_cast<size_t>(k);
        const float dy = ValueAt(regress_maps[k2], c.y, c.x, reg);
        const float dx = ValueAt(regress_maps[k2 + 1], c.y, c.x, reg);
        // A regression pointing off the map lands on its nearest cell.
        const int ky = ClampInt(SatTrunc(static_cast<double>(c.y) + SatTrunc(dy + 0.5f)), 0, map_rows - 1);
        const int kx = ClampInt(SatTrunc(static_cast<double>(c.x) + SatTrunc(dx + 0.5f)), 0, map_cols - 1);
        const cv::Point m = MaxCell(heatmaps[static_cast<size_t>(k)]);
        const float s = ValueAt(heatmaps[static_cast<size_t>(k)], m.y, m.x, heat);
        if (s < kpt_score_thresh) {
            kp.at<float>(0, k) = -1.0f;
            kp.at<float>(1, k) = -1.0f;
            kp.at<float>(2, k) = 0.0f;
        } else {
            const float oy = ValueAt(offset_maps[k2], ky, kx, off);
            const float ox = ValueAt(offset_maps[k2 + 1], ky, kx, off);
            kp.at<float>(0, k) = (static_cast<float>(ky) + oy) * 4;
            kp.at<float>(1, k) = (static_cast<float>(kx) + ox) * 4;
            kp.at<float>(2, k) = s;
        }
    }
    poses.clear();
    POSE_HVQ::OnePoseRet pose;
    pose.keypoints = kp;
    pose.score = centerScore;
    poses.push_back(pose);
    return 0;
}

int MVSNetDecoder::decode(__nnout *outputs, info_t *infos, unsigned map_width, unsigned map_height,
                          POSE_HVQ::PoseDetections &result) {
    if (mat_process(outputs, map_width, map_height) != 0)
        return -1;
    if (infos == nullptr)
        return -1;
    // The planes are read as 8-bit values over the grid: float outputs and
    // tensors smaller than the grid cannot be read so.
    info_t ordered[kOutputs];
    for (int i = 0; i < kOutputs; ++i)
        ordered[i] = infos[out_index[i]];
    if (!posedec::Outputs8BitFit("pose", ordered, kOutputs, kChannels, kOutputs, map_width, map_height))
        return -1;
    if (map_rows <= 0 || map_cols <= 0) {
        puts("pose: empty output grid");
        return -1;
    }
    std::vector<POSE_HVQ::OnePoseRet> poses;
    if (decode_final_kpt_pose(poses, infos) != 0)
        return -1;
    result.poses = poses;
    result.count = static_cast<int32_t>(poses.size());
    return 0;
}
