// Multi-person pose: body centres as local maxima of the centre map, keypoints
// by regression from the centre refined by offsets, scores from the keypoint
// heatmaps inside the person box, near-repeated poses scored 0 by OKS.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "nn_base_tools.h"
#include "pose_decoders.h"
#include "pose_util.h"

using posedec::ClampInt;
using posedec::SatTrunc;

namespace {

// Compared as a dequantised score; remove_duplicate_bodycenter converts it to the quantised domain
// rather than dequantising each cell.
constexpr float kCenterThresh = 0.15f;
// Measured in cells of the centre map. One cell is 4 input pixels, so 5 cells cover 20 pixels.
constexpr float kCenterDistance = 5.0f;
// A pose whose OKS with a later pose reaches this value gets score 0.
constexpr float kOksThresh = 0.8f;
// Network input the OKS areas are clamped to.
constexpr float kInputHeight = 288.0f;
constexpr float kInputWidth = 512.0f;

// The subtraction is done in int, so it cannot wrap in 8 bits: q = 120 with zp = -100 gives 220,
// which is then scaled.
inline float Dequant(int8_t q, const info_t &info) {
    return static_cast<float>(q - info.zp) * info.scale;
}

inline int8_t At(const cv::Mat &plane, int y, int x) {
    return plane.ptr<int8_t>(y)[x];
}

// Largest value of a non-empty window of an 8-bit signed plane.
int WindowMax(const cv::Mat &plane, const cv::Rect &window) {
    int best = -128;
#if CV_SIMD128
    // Lanes start at the lowest int8 value, so they can never raise the result by themselves.
    cv::v_int8x16 wide = cv::v_setall_s8(-128);
    bool used = false;
#endif
    for (int y = window.y; y < window.y + window.height; ++y) {
        const int8_t *row = plane.ptr<int8_t>(y);
        int x = window.x;
        const int end = window.x + window.width;
#if CV_SIMD128
        // Full blocks of 16 go through the vector path and the scalar loop takes the rest: a
        // 40-cell row needs two vector steps and 8 single cells. The bound keeps the load inside
        // the window.
        for (; x + 16 <= end; x += 16) {
            wide = cv::v_max(wide, cv::v_load(reinterpret_cast<const schar *>(row + x)));
            used = true;
        }
#endif
        for (; x < end; ++x)
            best = std::max(best, static_cast<int>(row[x]));
    }
#if CV_SIMD128
    if (used)
        best = std::max(best, static_cast<int>(cv::v_reduce_max(wide)));
#endif
    return best;
}

}  // namespace

constexpr int MVMNetDecoder::kChannels[MVMNetDecoder::kOutputs];

double MVMNetDecoder::calculateEuclideanDistance(cv::Point a, cv::Point b) {
    const double dx = static_cast<double>(a.x) - b.x, dy = static_cast<double>(a.y) - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

cv::Mat MVMNetDecoder::maxPooling(const cv::Mat &map, int k) {
    // Flipping the sign bit maps int8 onto uint8 in the same order, where the
    // image library's dilation works; a border of 0 (the lowest value) keeps
    // cells outside the map out of every window.
    const int span = 2 * (k / 2) + 1;
    // A second header over the caller's cells, with the same row step; nothing is copied, and the
    // map is only read.
    const cv::Mat bytes(map.rows, map.cols, CV_8U, map.data, map.step);
    cv::Mat shifted, out(map.rows, map.cols, CV_8S);
    // Shares the memory of out. The dilation keeps this buffer because size and type already
    // match, so its result lands in the matrix that is returned.
    cv::Mat outBytes(out.rows, out.cols, CV_8U, out.data, out.step);
    // -128 becomes 0, 0 becomes 128 and 127 becomes 255, so unsigned comparison gives the signed
    // order.
    cv::bitwise_xor(bytes, cv::Scalar(128), shifted);
    cv::dilate(shifted, outBytes, cv::Mat::ones(span, span, CV_8U), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
               cv::Scalar(0));
    // Flipping the same bit again turns the maxima back into int8 values, directly comparable with
    // the input map.
    cv::bitwise_xor(outBytes, cv::Scalar(128), outBytes);
    return out;
}

int MVMNetDecoder::mat_process(__nnout *outputs, unsigned map_width, unsigned map_height) {
    // A missing buffer or an absurd grid would make no plane.
    if (!posedec::PlanesReadable(outputs, nullptr, kOutputs, map_width, map_height)) {
        puts("pose: mat_process fail");
        return -1;
    }
    // The split and the update of the grid size happen under one lock, so calls sharing this mutex
    // cannot mix planes of one grid with the size of another.
    std::lock_guard<std::mutex> lock(split_mutex);
    // The order is that of the model's outputs, and kChannels and out_info use the same numbers: 0
    // box offsets, 1 box sizes, 2 heatmaps, 3 keypoint offsets, 4 regression, 5 centres. A change
    // here must be made in the decode steps too.
    std::vector<cv::Mat> *planes[kOutputs] = {&box_offset_maps, &box_size_maps, &heatmaps,
                                              &offset_maps,     &regress_maps,  &center_maps};
    for (int i = 0; i < kOutputs; ++i)
        NNBaseTools::splitbuffer(*planes[i], static_cast<signed char *>(outputs[i].buf),
                                 static_cast<int>(map_width), static_cast<int>(map_height), kChannels[i]);
    map_rows = static_cast<int32_t>(map_height);
    map_cols = static_cast<int32_t>(map_width);
    return 0;
}

// Thresholds the peak map and thins out close peaks. Centres come out in row-major order, and
// out_info must already be set because the threshold depends on the centre map's scale and zero
// point.
void MVMNetDecoder::remove_duplicate_bodycenter(const cv::Mat &peaks, float score_thresh, float dist_thresh,
                                                std::vector<cv::Point> &centers) {
    centers.clear();
    const info_t &info = out_info[5];
    // The threshold in the shifted quantised domain of the peak map.
    const double t = static_cast<double>(score_thresh / info.scale + static_cast<float>(info.zp));
    // The peak map stores the quantised value plus 128, so the threshold is moved likewise. With
    // scale 0.01 and zp -100, a score of 0.15 is -85 quantised and 43 here; the comparison is
    // strict, so a cell needs at least 44.
    const double thresh = static_cast<double>(SatTrunc(t)) + 128.0;
    std::vector<cv::Point> candidates;
    for (int y = 0; y < peaks.rows; ++y) {
        const uint8_t *row = peaks.ptr<uint8_t>(y);
        for (int x = 0; x < peaks.cols; ++x)
            if (static_cast<double>(row[x]) > thresh)
                candidates.emplace_back(x, y);
    }
    if (candidates.empty())
        return;
    // A candidate survives when no later one (row-major) lies within the
    // distance. Few candidates: all later ones are compared. Many (a hostile
    // map may hold thousands): the later ones near (x, y) are found through a
    // grid of candidate numbers.
    constexpr size_t kPairwise = 64;
    // Position decides, not score, and a candidate that is itself dropped still covers earlier
    // ones. With peaks in one row at x = 0, 4 and 8 and a distance of 5, 4 covers 0 and 8 covers
    // 4, so only 8 is left.
    if (candidates.size() <= kPairwise) {
        for (size_t i = 0; i < candidates.size(); ++i) {
            bool covered = false;
            for (size_t j = i + 1; j < candidates.size() && !covered; ++j)
                covered = calculateEuclideanDistance(candidates[i], candidates[j]) <= dist_thresh;
            if (!covered)
                centers.push_back(candidates[i]);
        }
        return;
    }
    // A cell holds at most one candidate, so one number per cell is enough; -1 marks a cell
    // without any.
    cv::Mat index(peaks.rows, peaks.cols, CV_32S, cv::Scalar(-1));
    for (size_t i = 0; i < candidates.size(); ++i)
        index.at<int>(candidates[i]) = static_cast<int>(i);
    // Cells lie on whole coordinates, so a neighbour more than floor(distance) away on either axis
    // cannot be within the distance. The cap at the longer map side bounds the search.
    const int reach =
        std::max(0, std::min(SatTrunc(std::floor(dist_thresh)), std::max(peaks.rows, peaks.cols)));
    for (size_t i = 0; i < candidates.size(); ++i) {
        const cv::Point p = candidates[i];
        bool covered = false;
        // Rows above p hold only earlier candidates, so the search starts at p's own row. The
        // columns go both ways, as a later row may have its candidate further left.
        for (int y = p.y; y <= std::min(p.y + reach, peaks.rows - 1) && !covered; ++y)
            for (int x = std::max(p.x - reach, 0); x <= std::min(p.x + reach, peaks.cols - 1); ++x) {
                const int j = index.at<int>(y, x);
                // Skips empty cells, p itself and the earlier candidates to its left, which gives
                // the same survivors as the pairwise branch.
                if (j > static_cast<int>(i) &&
                    calculateEuclideanDistance(p, candidates[static_cast<size_t>(j)]) <= dist_thresh) {
                    covered = true;
                    break;
                }
            }
        if (!covered)
            centers.push_back(p);
    }
}

// Returns one row per person and fills center_scores with the matching rows; person_num is set
// here and sizes the matrices decode builds next.
cv::Mat MVMNetDecoder::decode_six_body_center(cv::Mat &center_scores) {
    const cv::Mat &c = center_maps[0];
    // A window of 9 reaches 4 cells to each side, so a peak must be the largest of its 9x9
    // neighbourhood.
    const cv::Mat pooled = maxPooling(c, 9);
    // Peaks: cells equal to their window maximum, holding the value shifted
    // to 0..255 (exact in 8 bits), 0 elsewhere. The mask is normalised to
    // [0, 1], so when every cell is a maximum (a constant map) there are none.
    bool allPeaks = true;
    for (int y = 0; y < c.rows && allPeaks; ++y)
        allPeaks = memcmp(c.ptr<int8_t>(y), pooled.ptr<int8_t>(y), static_cast<size_t>(c.cols)) == 0;
    cv::Mat peaks(c.rows, c.cols, CV_8U, cv::Scalar(0));
    if (!allPeaks)
        for (int y = 0; y < c.rows; ++y) {
            // Equal neighbours on a small plateau all count as peaks; the distance step afterwards
            // thins them out.
            const int8_t *cv_ = c.ptr<int8_t>(y), *pv = pooled.ptr<int8_t>(y);
            uint8_t *out = peaks.ptr<uint8_t>(y);
            for (int x = 0; x < c.cols; ++x)
                out[x] = cv_[x] == pv[x] ? static_cast<uint8_t>(cv_[x] + 128) : 0;
        }
    std::vector<cv::Point> centers;
    remove_duplicate_bodycenter(peaks, kCenterThresh, kCenterDistance, centers);
    person_num = static_cast<int32_t>(centers.size());
    // Column 0 is y and column 1 is x, the reverse of cv::Point. The later decode steps read the
    // columns in this order.
    cv::Mat result(person_num, 2, CV_32S);
    center_scores.create(person_num, 1, CV_32F);
    for (int p = 0; p < person_num; ++p) {
        result.at<int>(p, 0) = centers[static_cast<size_t>(p)].y;
        result.at<int>(p, 1) = centers[static_cast<size_t>(p)].x;
        // The score is read from the original centre plane, since the peak map holds shifted
        // values.
        center_scores.at<float>(p, 0) =
            Dequant(At(c, centers[static_cast<size_t>(p)].y, centers[static_cast<size_t>(p)].x), out_info[5]);
    }
    return result;
}

// Writes positions in grid cells, y into rough[0] and x into rough[1]. The caller must have
// allocated both as float matrices of persons by kpt_num, because nothing is created here.
int MVMNetDecoder::decode_kpt_rough_pos(const cv::Mat &centers, std::vector<cv::Mat> &rough) {
    if (rough.size() < 2 || regress_maps[0].empty())
        return -1;
    const info_t &info = out_info[4];
    for (int p = 0; p < centers.rows; ++p) {
        const int y = centers.at<int>(p, 0), x = centers.at<int>(p, 1);
        for (int k = 0; k < kpt_num; ++k) {
            // Planes alternate y and x, so keypoint 9 uses planes 18 and 19. The value read at the
            // centre cell is a distance from that cell, hence the added y.
            rough[0].at<float>(p, k) = static_cast<float>(y) + Dequant(At(regress_maps[2 * k], y, x), info);
            rough[1].at<float>(p, k) =
                static_cast<float>(x) + Dequant(At(regress_maps[2 * k + 1], y, x), info);
        }
    }
    return 0;
}

// Produces one column per person, with rows y1, x1, y2, x2 in grid cells. The edges are not
// clipped to the map here.
int MVMNetDecoder::decode_boundingbox(const cv::Mat &centers, cv::Mat &boxes) {
    boxes.create(4, centers.rows, CV_32F);
    for (int p = 0; p < centers.rows; ++p) {
        const int y = centers.at<int>(p, 0), x = centers.at<int>(p, 1);
        const float h = Dequant(At(box_size_maps[0], y, x), out_info[1]);
        const float w = Dequant(At(box_size_maps[1], y, x), out_info[1]);
        const float oy = Dequant(At(box_offset_maps[0], y, x), out_info[0]);
        const float ox = Dequant(At(box_offset_maps[1], y, x), out_info[0]);
        // The offset refines the centre and the size spreads evenly around it: y = 20, oy = 0.5
        // and h = 10 give rows 15.5 to 25.5.
        boxes.at<float>(0, p) = static_cast<float>(y) + oy - h / 2;
        boxes.at<float>(1, p) = static_cast<float>(x) + ox - w / 2;
        boxes.at<float>(2, p) = static_cast<float>(y) + oy + h / 2;
        boxes.at<float>(3, p) = static_cast<float>(x) + ox + w / 2;
    }
    return 0;
}

// Builds one pose per usable box and multiplies the person's entry in center_scores in place.
// Skipped boxes leave no gap, so an index into poses need not equal the person's column in boxes.
int MVMNetDecoder::decode_final_kpt_pos(const cv::Mat &boxes, cv::Mat &center_scores,
                                        const std::vector<cv::Mat> &rough,
                                        std::vector<POSE_HVQ::OnePoseRet> &poses) {
    poses.clear();
    try {
        const info_t &heat = out_info[2], &off = out_info[3];
        for (int p = 0; p < boxes.cols; ++p) {
            const float y1 = boxes.at<float>(0, p), x1 = boxes.at<float>(1, p);
            const float y2 = boxes.at<float>(2, p), x2 = boxes.at<float>(3, p);
            const int iy1 = SatTrunc(y1), ix1 = SatTrunc(x1), iy2 = SatTrunc(y2), ix2 = SatTrunc(x2);
            // Boxes without a whole cell of height or width are dropped. The differences are taken
            // in 64 bits because corners near opposite ends of the int range would overflow.
            if (static_cast<int64_t>(iy2) - iy1 <= 0 || static_cast<int64_t>(ix2) - ix1 <= 0)
                continue;
            // The window is clipped to the map before any heatmap is read. A box lying wholly
            // outside keeps its pose but gets an empty window, so its keypoints score 0.
            const int wx = std::max(ix1, 0), wy = std::max(iy1, 0);
            const int64_t ww = static_cast<int64_t>(std::min(ix2, map_cols)) - wx;
            const int64_t wh = static_cast<int64_t>(std::min(iy2, map_rows)) - wy;
            const bool empty = ww <= 0 || wh <= 0;
            const cv::Rect window(wx, wy, empty ? 0 : static_cast<int>(ww), empty ? 0 : static_cast<int>(wh));
            // Rows are y, x and score. The matrix must be created afresh for each person:
            // assigning a cv::Mat shares its data, so one matrix outside the loop would give all
            // poses the same keypoints.
            cv::Mat kp(3, kpt_num, CV_32F);
            int valid = 0;
            for (int k = 0; k < kpt_num; ++k) {
                float s = 0.0f;  // an empty window scores 0
                if (!empty) {
                    // The maximum is taken over the whole box, not at the regressed position, so
                    // the score tells how strongly this keypoint appears anywhere inside the
                    // person's box.
                    const int best = WindowMax(heatmaps[static_cast<size_t>(k)], window);
                    s = static_cast<float>((static_cast<double>(best) - heat.zp) *
                                           static_cast<double>(heat.scale));
                }
                // A regression pointing off the map lands on its nearest cell.
                const int cy = ClampInt(SatTrunc(rough[0].at<float>(p, k)), 0, map_rows - 1);
                const int cx = ClampInt(SatTrunc(rough[1].at<float>(p, k)), 0, map_cols - 1);
                const float oy = Dequant(At(offset_maps[2 * static_cast<size_t>(k)], cy, cx), off);
                const float ox = Dequant(At(offset_maps[2 * static_cast<size_t>(k) + 1], cy, cx), off);
                // The map is a quarter of the network input, so cells become input pixels: cy = 30
                // with oy = 0.25 gives 121.
                kp.at<float>(0, k) = (static_cast<float>(cy) + oy) * 4;
                kp.at<float>(1, k) = (static_cast<float>(cx) + ox) * 4;
                kp.at<float>(2, k) = s;
                if (s >= kpt_score_thresh)
                    ++valid;
            }
            float &score = center_scores.at<float>(p, 0);
            // The centre score is scaled by the mean of the keypoints that reach the threshold;
            // weak ones count in neither sum nor divisor. A centre of 0.8 with two valid keypoints
            // of 0.5 and 0.7 ends at 0.48.
            if (valid > 0) {
                float sum = 0.0f;
                for (int k = 0; k < kpt_num; ++k) {
                    float &s = kp.at<float>(2, k);
                    // Only the score is cleared and the position stays. The zero also makes
                    // compute_oks2 treat the keypoint as not visible.
                    if (s < kpt_score_thresh)
                        s = 0.0f;
                    sum += s;
                }
                score *= sum / static_cast<float>(valid);
            } else {
                // The pose is still stored, so a person without valid keypoints shows up with
                // score 0.
                score = 0.0f;
            }
            POSE_HVQ::OnePoseRet pose;
            pose.keypoints = kp;
            pose.box_y1 = y1 * 4;
            pose.box_x1 = x1 * 4;
            pose.box_y2 = y2 * 4;
            pose.box_x2 = x2 * 4;
            pose.score = score;
            poses.push_back(pose);
        }
    } catch (const cv::Exception &e) {
        std::cout << "OpenCV Exception: " << e.what() << std::endl;
        return -1;
    }
    return 0;
}

// Not symmetric: visibility and area both come from the first pose, so swapping a and b can change
// the result.
double MVMNetDecoder::compute_oks2(const cv::Mat &a, const cv::Mat &b, double area) {
    const int n = std::min(a.cols, b.cols);
    double visibleSum = 0.0, allSum = 0.0;
    int visible = 0;
    for (int k = 0; k < n && k < kPoseKeypointNum; ++k) {
        const float var = (2 * pose_keypoint_sigmas[k]) * (2 * pose_keypoint_sigmas[k]);
        const float dx = a.at<float>(1, k) - b.at<float>(1, k), dy = a.at<float>(0, k) - b.at<float>(0, k);
        // The added term keeps a zero area from dividing by zero. For the nose, var is 0.002704; a
        // distance of 10 pixels and an area of 10000 give e = 1.85 and a term of about 0.16, while
        // coinciding points give 1.
        const float e = (dx * dx + dy * dy) / var / (static_cast<float>(area) + 1.1920929e-07f) / 2;
        const double term = std::exp(-static_cast<double>(std::min(e, 30.0f)));
        allSum += term;
        if (a.at<float>(2, k) > 0.1f) {
            visibleSum += term;
            ++visible;
        }
    }
    if (visible > 0)
        return visibleSum / visible;
    // With no visible keypoint in the first pose, all positions are averaged instead.
    return n > 0 ? allSum / n : 0.0;
}

// Fills keep with an n by n matrix of factors. A 0 in row i means that a later pose j is nearly
// the same as i, so of two near-repeats the later one keeps its score.
void MVMNetDecoder::remove_duplicate_pose(const std::vector<POSE_HVQ::OnePoseRet> &poses, cv::Mat &keep,
                                          float oks_thresh) {
    const int n = static_cast<int>(poses.size());
    keep = cv::Mat::zeros(n, n, CV_32F);
    auto clampTo = [](float v, float limit) { return v <= 0.0f ? 0.0f : (v > limit ? limit : v); };
    for (int i = 0; i < n; ++i) {
        const POSE_HVQ::OnePoseRet &a = poses[static_cast<size_t>(i)];
        // Box edges are already in input pixels. Clamping drops the part outside the input: y from
        // -20 to 300 and x from 100 to 200 give 288 * 100 = 28800.
        const double area =
            static_cast<double>(clampTo(a.box_y2, kInputHeight) - clampTo(a.box_y1, kInputHeight)) *
            (clampTo(a.box_x2, kInputWidth) - clampTo(a.box_x1, kInputWidth));
        for (int j = i + 1; j < n; ++j)
            keep.at<float>(i, j) =
                static_cast<float>(compute_oks2(a.keypoints, poses[static_cast<size_t>(j)].keypoints, area));
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // The diagonal and the lower half were never compared and still hold 0, which is below
            // the threshold and becomes 1, leaving the score unchanged when multiplied.
            float &v = keep.at<float>(i, j);
            v = v < oks_thresh ? 1.0f : 0.0f;
        }
}

int MVMNetDecoder::decode(__nnout *outputs, info_t *infos, unsigned map_width, unsigned map_height,
                          POSE_HVQ::PoseDetections &result) {
    // Cleared first so that errors and frames without a person report 0. The pose list is replaced
    // only at the end, so callers must go by count.
    result.count = 0;
    if (mat_process(outputs, map_width, map_height) != 0)
        return -1;
    // Only the pointer is kept, so the array must outlive every later call that passes null and
    // relies on it.
    if (infos != nullptr)
        out_info = infos;
    if (out_info == nullptr) {
        puts("pose: no output descriptions");
        return -1;
    }
    // The planes were laid over the buffers by the given grid: a tensor
    // smaller than that would be read past its end. Kept descriptions are
    // checked too, as the grid may have changed since they came.
    if (!posedec::Outputs8BitFit("pose", out_info, kOutputs, kChannels, kOutputs, map_width, map_height))
        return -1;
    if (map_rows <= 0 || map_cols <= 0) {
        person_num = 0;
        return 0;
    }
    cv::Mat centerScores;
    const cv::Mat centers = decode_six_body_center(centerScores);
    // An empty frame is a success and ends here, before matrices with no rows are built.
    if (person_num == 0)
        return 0;
    std::vector<cv::Mat> rough = {cv::Mat(person_num, kpt_num, CV_32F), cv::Mat(person_num, kpt_num, CV_32F)};
    if (decode_kpt_rough_pos(centers, rough) != 0) {
        puts("pose: decode kpt rough fail");
        return -1;
    }
    cv::Mat boxes;
    decode_boundingbox(centers, boxes);
    std::vector<POSE_HVQ::OnePoseRet> poses;
    if (decode_final_kpt_pos(boxes, centerScores, rough, poses) != 0) {
        puts("pose: decode final kpt fail");
        return -1;
    }
    if (!poses.empty()) {
        cv::Mat keep;
        remove_duplicate_pose(poses, keep, kOksThresh);
        // One 0 in the row is enough to clear the score. The pose stays in the list, so count
        // includes repeats and consumers have to filter by score.
        for (size_t i = 0; i < poses.size(); ++i) {
            float product = 1.0f;
            for (int j = 0; j < keep.cols; ++j)
                product *= keep.at<float>(static_cast<int>(i), j);
            poses[i].score *= product;
        }
    }
    result.poses = poses;
    result.count = static_cast<int32_t>(poses.size());
    return 0;
}
