// Heatmap-and-limb pose: part candidates as local maxima, limbs scored by ten
// samples of their vector field, greedy connections, persons assembled limb
// by limb and written in the 17-keypoint order.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <opencv2/imgproc.hpp>

#include "nn_base_tools.h"
#include "pose_decoders.h"
#include "pose_util.h"
#include "qvo_iva_nn.h"

using posedec::ClampInt;
using posedec::SatTrunc;

// Decodes part heatmaps and limb fields into persons. decode splits the two buffers into maps,
// mat_process finds peaks, scores and pairs them limb by limb and joins the pairs into rows of
// candidate ids, and check_result scales the grid positions to image pixels. This table drives
// both pairing and assembly: two part numbers, then the field maps holding the x and y components.
// Its limbs form a tree from part 1, with a limb's first part being 1 or the second part of an
// earlier limb, so a growing person has a row to attach to.
const int SimplePoseDecoder::kLimbTable[SimplePoseDecoder::kLimbs][4] = {
    {1, 2, 12, 13}, {1, 5, 18, 20},   {2, 3, 14, 15}, {3, 4, 16, 17}, {5, 6, 20, 21},
    {6, 7, 22, 23}, {1, 8, 0, 1},     {8, 9, 2, 3},   {9, 10, 4, 5},  {1, 11, 6, 7},
    {11, 12, 8, 9}, {12, 13, 10, 11}, {1, 0, 24, 25}};

// Part 1 has no place among the 17 keypoints and is marked -1: it links limbs during assembly but
// is not written out.
const int SimplePoseDecoder::kPartKeypoint[SimplePoseDecoder::kParts] = {0, -1, 6,  8,  10, 5,  7,
                                                                         9, 12, 14, 16, 11, 13, 15};

namespace {

constexpr int kSamples = 10;
// The part numbers here stop at 13, so slots 14 to 17 remain -1.
constexpr int kRowSlots = 20;  // 18 part slots, score sum, part count

// x and y are grid cells. id is the position in the list of all candidates, so it is unique across
// parts.
struct Candidate {
    int x, y;
    float score;
    int id, part;
};

// idA and idB are candidate ids used in assembly; indexA and indexB are positions in the two
// parts' own lists, used to mark an end as taken.
struct Connection {
    int idA, idB;
    double score;
    int indexA, indexB;
};

// Sum of the products of two equally long lists, the sizes checked.
bool Dot(const std::vector<double> &vec1, const std::vector<double> &vec2, double *sum) {
    if (vec1.size() != vec2.size()) {
        puts("vec1.size() != vec2.size()");
        return false;
    }
    double s = 0.0;
    for (size_t i = 0; i < vec1.size(); ++i)
        s += vec1[i] * vec2[i];
    *sum = s;
    return true;
}

// s_t = fx * u.x + fy * u.y of every sample, the sizes checked.
bool Projections(const std::vector<double> &src1, const std::vector<double> &src2, cv::Point2d u,
                 std::vector<double> *out) {
    if (src1.size() != src2.size()) {
        puts("src1.size() != src2.size()");
        return false;
    }
    out->resize(src1.size());
    for (size_t i = 0; i < src1.size(); ++i)
        (*out)[i] = src1[i] * u.x + src2[i] * u.y;
    return true;
}

}  // namespace

bool SimplePoseDecoder::mat_process(std::vector<POSE_HVQ::OnePoseRet> &poses) {
    // Read again on each decode. The first three are given in hundredths, so 10 becomes 0.1.
    thres_point = static_cast<float>(get_param_env("POSE_THRES_POINT", 10) / 100.0);
    thres_line = static_cast<float>(get_param_env("POSE_THRES_LINE", 10) / 100.0);
    thres_lcon = static_cast<float>(get_param_env("POSE_THRES_LCON", 30) / 100.0);
    min_point_num = get_param_env("POSE_MIN_POINT_NUM", 5);
    min_con_point_num = get_param_env("POSE_MIN_CON_POINT_NUM", 4);
    poses.clear();

    // Candidates: strict interior points above the threshold and at least
    // each of their four neighbours.
    std::vector<Candidate> all;
    std::vector<std::vector<int>> byPart(kParts);
    // Smaller maps have no interior point. No candidates are then found, each limb is marked
    // missing, and the result is an empty list with true, not a failure.
    if (height >= 3 && width >= 3 && static_cast<int>(heatmaps.size()) >= kParts)
        for (int p = 0; p < kParts; ++p) {
            const cv::Mat &m = heatmaps[static_cast<size_t>(p)];
            for (int y = 1; y <= height - 2; ++y) {
                const float *up = m.ptr<float>(y - 1), *row = m.ptr<float>(y), *down = m.ptr<float>(y + 1);
                for (int x = 1; x <= width - 2; ++x) {
                    const float v = row[x];
                    // Equality is allowed, so a flat peak of two neighbouring equal cells yields
                    // two candidates.
                    if (v > thres_point && v >= up[x] && v >= down[x] && v >= row[x - 1] && v >= row[x + 1]) {
                        // The size before the append is the index the new candidate gets, and the
                        // same number is stored as its id.
                        byPart[static_cast<size_t>(p)].push_back(static_cast<int>(all.size()));
                        all.push_back({x, y, v, static_cast<int>(all.size()), p});
                    }
                }
            }
        }

    // Limb scoring and greedy connections.
    std::vector<std::vector<Connection>> connections(kLimbs);
    std::vector<bool> missing(kLimbs, false);
    std::vector<double> fx(kSamples), fy(kSamples), s;
    // Multiplying by ones makes Dot return the plain sum of the projections.
    const std::vector<double> ones(kSamples, 1.0);
    for (int k = 0; k < kLimbs; ++k) {
        const int pa = kLimbTable[k][0], pb = kLimbTable[k][1];
        const std::vector<int> &ca = byPart[static_cast<size_t>(pa)], &cb = byPart[static_cast<size_t>(pb)];
        if (ca.empty() || cb.empty()) {
            missing[static_cast<size_t>(k)] = true;
            continue;
        }
        const cv::Mat &mx = pafs[static_cast<size_t>(kLimbTable[k][2])],
                      &my = pafs[static_cast<size_t>(kLimbTable[k][3])];
        std::vector<Connection> pairs;
        for (size_t i = 0; i < ca.size(); ++i)
            for (size_t j = 0; j < cb.size(); ++j) {
                const Candidate &A = all[static_cast<size_t>(ca[i])], &B = all[static_cast<size_t>(cb[j])];
                const cv::Point2d d(static_cast<double>(B.x) - A.x, static_cast<double>(B.y) - A.y);
                // Two parts on the same cell give n = 0 and a NaN direction. The mean becomes NaN
                // as well and fails the score > 0 test below, so the pair is dropped.
                const double n = std::sqrt(d.x * d.x + d.y * d.y);
                const cv::Point2d u = d / n;
                // Dividing by 9 puts the ten samples evenly from A to B with both ends included: x
                // from 10 to 28 is read at 10, 12 and so on to 28.
                for (int t = 0; t < kSamples; ++t) {
                    // Points of the segment: in the map already; the clamp
                    // keeps that true whatever the arithmetic.
                    const int px = ClampInt(SatTrunc(std::round(A.x + d.x * t / 9.0)), 0, width - 1);
                    const int py = ClampInt(SatTrunc(std::round(A.y + d.y * t / 9.0)), 0, height - 1);
                    fx[static_cast<size_t>(t)] = mx.ptr<float>(py)[px];
                    fy[static_cast<size_t>(t)] = my.ptr<float>(py)[px];
                }
                // With a unit direction, the projection is large where the field points from A to
                // B and negative where it points back.
                if (!Projections(fx, fy, u, &s))
                    return false;
                double mean = 0.0;
                if (!Dot(s, ones, &mean))
                    return false;
                mean /= kSamples;
                int above = 0;
                for (double v : s)
                    if (v > thres_line)
                        ++above;
                // Limbs longer than thres_lcon times the map height lose score and need more good
                // samples. With height 40, 0.3 and 4, the limit is 12 cells: up to there at least
                // 5 samples must pass. At 30 cells the ratio is 0.4, so the mean loses 0.6 and 6.4
                // is cut to 6, which calls for at least 7.
                const double ratio = static_cast<double>(thres_lcon) * height / n;
                const double q = ratio - 1.0;
                const double score = mean + std::min(q, 0.0);
                const int needed = q >= 0 ? min_con_point_num : SatTrunc((2.0 - ratio) * min_con_point_num);
                if (score > 0 && above > needed)
                    pairs.push_back({A.id, B.id, score, static_cast<int>(i), static_cast<int>(j)});
            }
        // Best pairs come first, so the greedy pass below gives a contested part to the stronger
        // limb. The stable sort keeps ties in candidate order and the result repeatable.
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const Connection &a, const Connection &b) { return a.score > b.score; });
        std::vector<bool> usedA(ca.size(), false), usedB(cb.size(), false);
        // Each connection uses up one candidate on both sides, so there can be no more than the
        // shorter list holds.
        const size_t most = std::min(ca.size(), cb.size());
        std::vector<Connection> &chosen = connections[static_cast<size_t>(k)];
        for (const Connection &c : pairs) {
            if (chosen.size() >= most)
                break;
            if (usedA[static_cast<size_t>(c.indexA)] || usedB[static_cast<size_t>(c.indexB)])
                continue;
            usedA[static_cast<size_t>(c.indexA)] = usedB[static_cast<size_t>(c.indexB)] = true;
            chosen.push_back(c);
        }
    }

    // Assembly.
    std::vector<std::vector<double>> rows;
    for (int k = 0; k < kLimbs; ++k) {
        if (missing[static_cast<size_t>(k)])
            continue;
        const int a = kLimbTable[k][0], b = kLimbTable[k][1];
        for (const Connection &c : connections[static_cast<size_t>(k)]) {
            size_t found[2] = {0, 0};
            int hits = 0;
            // Looks for persons that already contain either end of this limb. Only the first two
            // are remembered; with three or more hits no branch below applies and the connection
            // is passed over.
            for (size_t r = 0; r < rows.size(); ++r)
                if (static_cast<int>(rows[r][static_cast<size_t>(a)]) == c.idA ||
                    static_cast<int>(rows[r][static_cast<size_t>(b)]) == c.idB) {
                    if (hits < 2)
                        found[hits] = r;
                    ++hits;
                }
            const float scoreB = all[static_cast<size_t>(c.idB)].score;
            if (hits == 1) {
                std::vector<double> &row = rows[found[0]];
                // If the row was found through its b part, the limb adds nothing new, and counting
                // it again would inflate the part count and score.
                if (static_cast<int>(row[static_cast<size_t>(b)]) != c.idB) {
                    row[static_cast<size_t>(b)] = c.idB;
                    row[19] += 1;
                    row[18] += scoreB + c.score;
                }
            } else if (hits == 2) {
                std::vector<double> &first = rows[found[0]], &second = rows[found[1]];
                bool shared = false;
                for (int p = 0; p < 18; ++p)
                    shared =
                        shared || (first[static_cast<size_t>(p)] >= 0 && second[static_cast<size_t>(p)] >= 0);
                // The two ends belong to separate rows with no part slot filled in both, so they
                // are halves of one person and this limb joins them.
                if (!shared) {
                    // Adding 1 cancels the -1 of an empty slot: 7 and -1 give 7, while -1 and -1
                    // stay -1. This holds only because no slot is filled in both rows.
                    for (int p = 0; p < 18; ++p)
                        first[static_cast<size_t>(p)] += second[static_cast<size_t>(p)] + 1;
                    first[18] += second[18];
                    first[19] += second[19];
                    // Only the limb's own score is added, since both part scores are already in
                    // the two sums.
                    first[18] += c.score;
                    // found[1] is the later row, so erasing it does not move the first one. second
                    // must not be used after this.
                    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(found[1]));
                } else {
                    first[static_cast<size_t>(b)] = c.idB;
                    first[19] += 1;
                    first[18] += scoreB + c.score;
                }
            } else if (hits == 0) {
                std::vector<double> row(kRowSlots, -1.0);
                row[static_cast<size_t>(a)] = c.idA;
                row[static_cast<size_t>(b)] = c.idB;
                row[19] = 2;
                row[18] = static_cast<double>(all[static_cast<size_t>(c.idA)].score + scoreB) + c.score;
                rows.push_back(row);
            }
        }
    }

    // Output.
    for (const std::vector<double> &row : rows) {
        // A fresh matrix for each person: assigning a cv::Mat shares its data, so reusing one
        // would make the poses overwrite each other. Keypoints that were not found stay at score
        // 0.
        cv::Mat kp = cv::Mat::zeros(3, kPoseKeypointNum, CV_32F);
        int written = 0;
        float sum = 0.0f;
        for (int p = 0; p < kParts; ++p) {
            const int k = kPartKeypoint[p];
            const int id = static_cast<int>(row[static_cast<size_t>(p)]);
            if (k < 0 || id < 0)
                continue;
            const Candidate &c = all[static_cast<size_t>(id)];
            // Row 0 holds y, row 1 x and row 2 the score, the layout cvt_detection_to_nodes reads.
            kp.at<float>(0, k) = static_cast<float>(c.y);
            kp.at<float>(1, k) = static_cast<float>(c.x);
            kp.at<float>(2, k) = c.score;
            ++written;
            sum += c.score;
        }
        // Strictly more are needed: a minimum of 5 lets a person through from six keypoints on.
        // Part 1 does not count.
        if (written > min_point_num) {
            POSE_HVQ::OnePoseRet pose;
            pose.keypoints = kp;
            // The mean covers only the keypoints written; limb scores do not enter it.
            pose.score = sum / static_cast<float>(written);
            poses.push_back(pose);
        }
    }
    return true;
}

void SimplePoseDecoder::check_result(std::vector<POSE_HVQ::OnePoseRet> &poses) {
    if (get_param_env("POSE_TIME_LOG_EN", 0) != 0) {
        const int64_t t0 = get_perf_count(), t1 = get_perf_count();
        std::cout << "bodypose heatmap resize time diff is: " << (t1 - t0) * 1e-6 << " ms" << std::endl;
    }
    if (poses.empty())
        return;
    // Grid cells to network-image pixels; eyes and ears are never set here.
    for (POSE_HVQ::OnePoseRet &pose : poses)
        for (int k = 0; k < kPoseKeypointNum; ++k) {
            if (k >= 1 && k <= 4)
                continue;
            // Changes the matrix in place, so it must run just once per decoded pose. Cell 12
            // becomes pixel 96, and keypoints not found stay at 0.
            pose.keypoints.at<float>(0, k) *= 8;
            pose.keypoints.at<float>(1, k) *= 8;
        }
}

int SimplePoseDecoder::decode(float *confidences, float *fields, unsigned w, unsigned h,
                              POSE_HVQ::PoseDetections &result) {
    // The limit keeps both sizes well inside the signed type they are converted to. Null buffers
    // are accepted only when the grid is empty.
    if (w > 32768u || h > 32768u || (w > 0 && h > 0 && (confidences == nullptr || fields == nullptr))) {
        puts("body_pose: no maps to decode");
        return -1;
    }
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    heatmaps.resize(kHeatmaps);
    pafs.resize(kPafs);
    NNBaseTools::splitbuffer(heatmaps, confidences, width, height, kHeatmaps);
    NNBaseTools::splitbuffer(pafs, fields, width, height, kPafs);
    std::vector<POSE_HVQ::OnePoseRet> poses;
    // On failure the function returns before writing to result, which keeps its former content.
    if (!mat_process(poses))
        return -1;
    check_result(poses);
    result.poses = poses;
    // The count always matches the list just stored; cvt_detection_to_nodes takes the smaller of
    // the two.
    result.count = static_cast<int32_t>(poses.size());
    return 0;
}
