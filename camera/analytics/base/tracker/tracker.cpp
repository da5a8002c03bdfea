/*
 * Follows objects from frame to frame by assigning detections to tracks, first through appearance
 * gated by predicted position and then through box overlap. The caller runs predict once and then
 * update once per frame; predict ages the tracks and update matches, corrects, starts and removes
 * them. Both matching schemes pass member functions of the tracker to the assignment code as cost
 * callbacks. After matching, the tracks hand their new features to the metric, whose galleries
 * serve the next frame's costs and the uid step that ends an update.
 */
#include "tracker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Flags 3, 5 and 6 select the Hamming metric; any other value selects cosine.
bool UsesHamming(int track_flag) {
    return track_flag == 3 || track_flag == 5 || track_flag == 6;
}

void Append(std::vector<int> &to, const std::vector<int> &from) {
    to.insert(to.end(), from.begin(), from.end());
}

// A detection box: finite corner, width and height above 0. A box of height
// 0 would make the filter's aspect ratio, and every cost after it, NaN.
bool IsBox(const DETECTBOX &tlwh) {
    // The finite tests are needed beside the sign tests, because an infinite width or height is
    // also above 0.
    return std::isfinite(tlwh(0)) && std::isfinite(tlwh(1)) && std::isfinite(tlwh(2)) &&
           std::isfinite(tlwh(3)) && tlwh(2) > 0 && tlwh(3) > 0;
}

}  // namespace

Tracker::Tracker(tracking_param_t p)
    : param(p), next_id(1), uid_counter(0), uid_min_hits(p.uid_min_hits), uid_lost_age(p.uid_lost_age) {
    const auto kind =
        UsesHamming(p.track_flag) ? NearNeighborDisMetric::HAMMING : NearNeighborDisMetric::COSINE;
    metric.reset(new NearNeighborDisMetric(kind, p.max_cosine_distance, p.nn_budget, p.feature_dim));
    // The veto in iou_cost is looser than the matching limit, so only a clear mismatch overrides
    // an overlap. A cosine limit of 0.2 gives a veto above 0.3; for Hamming the margin is 1.
    cos_dist_thr = kind == NearNeighborDisMetric::HAMMING
                       ? p.max_cosine_distance + 1.0f
                       : static_cast<float>(static_cast<double>(p.max_cosine_distance) + 0.1);
    kf.reset(new ObjectTracking::KalmanFilter(p.kf_dt, p.kf_r_scale));
    // The assignment object is fetched, not owned, so another tracker that gets the same instance
    // overwrites this setting when it is constructed.
    linear_assignment::getInstance()->verbose = p.log_en;
}

Tracker::~Tracker() = default;

// Run this once before each update. Without it time_since_update stays where it was, so missed
// tracks would not age and boxes would be compared at their old position.
void Tracker::predict() {
    for (Track &track : tracks) {
        // A confirmed track lost for two frames stops growing or shrinking.
        if (param.fine_track == 1 && track.is_confirmed() && track.time_since_update > 1)
            track.mean(7) = 0;
        track.predit(kf.get());
    }
}

// Invalid boxes are taken out before matching and the results are mapped back to the caller's
// positions. If box 1 of three is bad, origin is {0, 2} and kept index 1 means caller index 2. At
// the end only tracks with time_since_update 0 have their index mapped, since the others still
// hold an index from an earlier frame.
void Tracker::update(std::vector<Detection> &detections) {
    std::vector<int> origin;
    origin.reserve(detections.size());
    for (size_t i = 0; i < detections.size(); ++i)
        if (IsBox(detections[i].tlwh))
            origin.push_back(static_cast<int>(i));
    // An empty list also takes this path, so a frame without detections still counts as a miss for
    // the tracks.
    if (origin.size() == detections.size()) {
        update_valid(detections);
        return;
    }
    std::vector<Detection> kept;
    kept.reserve(origin.size());
    for (int i : origin)
        kept.push_back(detections[i]);
    update_valid(kept);
    for (size_t k = 0; k < kept.size(); ++k) {
        // The matching worked on copies, so the three result fields must be carried over by hand;
        // a result field added to Detection has to be added here as well.
        Detection &det = detections[origin[k]];
        det.track_id = kept[k].track_id;
        det.track_state = kept[k].track_state;
        det.new_track_id = kept[k].new_track_id;
    }
    for (int i = 0; i < static_cast<int>(detections.size()); ++i)
        if (!IsBox(detections[i].tlwh)) {
            // These detections never reached the matching, so old values from the caller are
            // replaced by the ones that mean no match.
            detections[i].track_id = -2;
            detections[i].track_state = 0;
            detections[i].new_track_id = 0;
        }
    // Tracks matched or started in this frame point at the caller's list.
    for (Track &track : tracks)
        if (track.time_since_update == 0 && track.detection_index >= 0 &&
            track.detection_index < static_cast<int>(origin.size()))
            track.detection_index = origin[track.detection_index];
}

// The match result holds positions in the track list. Appending new tracks leaves those positions
// valid but erasing does not, so the list is cleaned only after matches, misses and starts are
// done.
void Tracker::update_valid(std::vector<Detection> &detections) {
    t res;
    if (param.fine_track != 0)
        _match2(detections, res);
    else
        _match(detections, res);

    for (const auto &m : res.matches) {
        Track &track = tracks[m.first];
        Detection &det = detections[m.second];
        track.detection_index = m.second;
        // Runs before the track is corrected, so a track confirmed by this very match is not
        // counted yet. The gallery row nearest to the detection gains weight: its fraction is
        // dropped and 1 added, so 2.7 becomes 3.
        if (param.reid_weight_enable == 1 && track.is_confirmed()) {
            auto g = metric->samples.find(track.track_id);
            auto w = metric->weights.find(track.track_id);
            if (g != metric->samples.end() && w != metric->weights.end()) {
                const int k = metric->mincosine_distance(g->second, det.feature).first;
                // The row number comes from the gallery, so it is checked against the weight
                // vector before it is used as an index there.
                if (k < w->second.size())
                    w->second(k) = std::floor(w->second(k)) + 1;
            }
        }
        track.update(kf.get(), det);
        // Read after the update, so the match that confirms a track already reports 2.
        det.track_state = track.is_confirmed() ? 2 : 1;
        det.track_id = track.track_id;
    }
    for (int ti : res.unmatched_tracks)
        tracks[ti].mark_missed();
    // The confidence must be strictly above score_thr3; a detection that fails the test keeps
    // new_track_id as it came in.
    for (int di : res.unmatched_detections)
        if (detections[di].confidence > param.score_thr3)
            _initiate_track(detections[di], di);

    // The age test is not redundant with mark_missed: merged tracks are left out of matching when
    // uids are enabled, so they are never marked, and this is what finally removes them.
    tracks.erase(std::remove_if(tracks.begin(), tracks.end(),
                                [this](const Track &tr) {
                                    return tr.is_deleted() || tr.time_since_update > param.max_age;
                                }),
                 tracks.end());

    // Built after the erase, so only surviving ids are reported as active. A track without new
    // features is still listed, with zero rows, which keeps its gallery alive.
    std::vector<int> active;
    std::vector<TRACKER_DATA> handover;
    active.reserve(tracks.size());
    handover.reserve(tracks.size());
    for (Track &track : tracks) {
        active.push_back(track.track_id);
        handover.emplace_back(track.track_id, FEATURESS());
        // Swapping moves the rows out without copying them. The track is then given an empty
        // matrix of the right width, ready for the next append.
        handover.back().second.swap(track.features);
        track.features.resize(0, param.feature_dim);
    }
    if (param.reid_weight_enable == 1)
        metric->partial_fit_weight(handover, active);
    else
        metric->partial_fit(handover, active);

    // Comes after the metric has taken this frame's features, because uid_create reads the
    // galleries.
    if (param.uid_enable == 1)
        uid_create(tracks);
}

// Only new_track_id is written; track_id stays as it was, since the detection has started a track
// and not joined one.
void Tracker::_initiate_track(Detection &det, int detection_index) {
    KAL_DATA init = kf->initiate(det.to_xyah());
    tracks.emplace_back(det.confidence, init.first, init.second, next_id, param.n_init, param.max_age,
                        param.feature_dim, det.feature, detection_index, 0);
    det.new_track_id = next_id;
    next_id += 1;
    // Ids run from 1 to kMaxTrackId and then begin again at 1. The value 0 is left out because
    // new_track_id uses it for none.
    if (next_id > kMaxTrackId)
        next_id = 1;
}

// The limit has to be on the same scale as the costs that nnxeuc selects. In mode 1, max_gap_num 9
// with a matching threshold of 0.1 gives 9 / 0.9 = 10, so the threshold must stay below 1.
float Tracker::cascade_limit() const {
    if (param.nnxeuc == 1)
        return param.max_gap_num / (1 - metric->matching_threshold);
    if (param.nnxeuc == 2)
        return param.max_gap_num;
    return param.max_cosine_distance;
}

void Tracker::split_tracks(std::vector<int> &confirmed, std::vector<int> &unconfirmed) const {
    for (size_t i = 0; i < tracks.size(); ++i) {
        // A track whose uid has passed on appears in neither list, so it can't win a detection
        // back from its successor.
        if (param.uid_enable == 1 && tracks[i].merged)
            continue;
        (tracks[i].is_confirmed() ? confirmed : unconfirmed).push_back(static_cast<int>(i));
    }
}

// Moves recent, clear tracks from one list to the other and leaves the rest behind. The target is
// appended to and not cleared, which lets _match put its tentative tracks there first. Occlusion
// is the value of the last matched detection, not of the current frame.
void Tracker::take_overlap_candidates(std::vector<int> &from, std::vector<int> &to) const {
    std::vector<int> rest;
    for (int k : from) {
        const Track &tr = tracks[k];
        if (tr.time_since_update <= param.max_iou_age && static_cast<double>(tr.occlusion) < 0.2)
            to.push_back(k);
        else
            rest.push_back(k);
    }
    from.swap(rest);
}

// Confirmed tracks go through the appearance cascade first; the overlap stage then takes its
// leftovers together with the tentative tracks, which have no earlier chance.
void Tracker::_match(std::vector<Detection> &detections, t &res) {
    linear_assignment *la = linear_assignment::getInstance();
    std::vector<int> confirmed, unconfirmed;
    split_tracks(confirmed, unconfirmed);
    // Without reid the cascade gets depth 0, so confirmed tracks are left to the overlap stage.
    const int depth = param.reid_enable ? param.max_age : 0;
    t a = la->matching_cascade(this, &Tracker::gated_matric, cascade_limit(), depth, tracks, detections,
                               confirmed, std::vector<int>());
    std::vector<int> candidates = unconfirmed;
    // This shortens a.unmatched_tracks to the tracks that are too old or too occluded for overlap.
    // They are reported as missed below, so the call must come before that list is copied.
    take_overlap_candidates(a.unmatched_tracks, candidates);
    int level = 0;
    t b = la->min_cost_matching(level, this, &Tracker::iou_cost, param.max_iou_distance, tracks, detections,
                                candidates, a.unmatched_detections);
    res.matches = a.matches;
    res.matches.insert(res.matches.end(), b.matches.begin(), b.matches.end());
    res.unmatched_tracks = a.unmatched_tracks;
    Append(res.unmatched_tracks, b.unmatched_tracks);
    res.unmatched_detections = b.unmatched_detections;
}

// Stage a is the appearance cascade. Stage b compares its recent, clear leftovers with
// high-confidence detections, c gives what b left of those tracks the low ones, and d offers the
// remaining high ones to tentative tracks.
void Tracker::_match2(std::vector<Detection> &detections, t &res) {
    linear_assignment *la = linear_assignment::getInstance();
    std::vector<int> confirmed, unconfirmed;
    split_tracks(confirmed, unconfirmed);
    t a = la->matching_cascade(this, &Tracker::gated_matric, cascade_limit(), param.max_age, tracks,
                               detections, confirmed, std::vector<int>());
    std::vector<int> candidates;
    take_overlap_candidates(a.unmatched_tracks, candidates);
    std::vector<int> high, low;
    // A confidence equal to score_thr2 counts as low.
    for (int di : a.unmatched_detections)
        (detections[di].confidence > param.score_thr2 ? high : low).push_back(di);
    int level = 0;
    t b = la->min_cost_matching(level, this, &Tracker::iou_cost, param.max_iou_distance2, tracks, detections,
                                candidates, high);
    t c = la->min_cost_matching(level, this, &Tracker::iou_cost, param.max_iou_distance3, tracks, detections,
                                b.unmatched_tracks, low);
    t d = la->min_cost_matching(level, this, &Tracker::iou_cost, param.max_iou_distance4, tracks, detections,
                                unconfirmed, b.unmatched_detections);
    res.matches = a.matches;
    for (const t *stage : {&b, &c, &d})
        res.matches.insert(res.matches.end(), stage->matches.begin(), stage->matches.end());
    // Tracks left by b went on to c and detections left by b went on to d, so b's own leftovers
    // are not added. Adding them would list an item twice, or list as unmatched something a later
    // stage had matched.
    res.unmatched_tracks = a.unmatched_tracks;
    Append(res.unmatched_tracks, c.unmatched_tracks);
    Append(res.unmatched_tracks, d.unmatched_tracks);
    res.unmatched_detections = c.unmatched_detections;
    Append(res.unmatched_detections, d.unmatched_detections);
}

// Costs for the appearance cascade, one row per track and one column per detection. The Kalman
// gate gives a limit for each pair, the metric computes distances under those limits, and the gate
// is applied to the result. The buffers belong to the tracker, so two calls on one tracker must
// not overlap.
DYNAMICM Tracker::gated_matric(int &, std::vector<Track> &tracks_, const std::vector<Detection> &dets,
                               const std::vector<int> &track_indices,
                               const std::vector<int> &detection_indices) {
    // Kept between calls (as the limits below): a frame's matrices would
    // otherwise come back as fresh pages every frame.
    FEATURESS &features = scratch_features_;
    const Eigen::Index dim = param.feature_dim;
    // The buffer may still hold values of an earlier call, so each row has to be written over its
    // full width, including the zeroed tail of a short feature.
    features.resize(static_cast<Eigen::Index>(detection_indices.size()), dim);
    for (size_t i = 0; i < detection_indices.size(); ++i) {
        // feature_head: values the feature lacks read as 0.
        const FEATURE &f = dets[detection_indices[i]].feature;
        const Eigen::Index n = std::min<Eigen::Index>(f.size(), dim);
        auto row = features.row(static_cast<Eigen::Index>(i));
        row.head(n) = f.head(n);
        row.tail(dim - n).setZero();
    }
    // Galleries are keyed by track id, not by position in the track list, so the positions are
    // translated first.
    std::vector<int> targets;
    targets.reserve(track_indices.size());
    for (int k : track_indices)
        targets.push_back(tracks_[k].track_id);
    // The Kalman gate first: appearance costs only where the gate reads them.
    linear_assignment *la = linear_assignment::getInstance();
    const DYNAMICM gating =
        la->gating_values(kf.get(), tracks_, dets, track_indices, detection_indices, param.track_flag, false);
    DYNAMICM &limits = scratch_limits_;
    // The same shape as the gate, and each entry is set below, so nothing from the previous frame
    // remains.
    limits.resize(gating.rows(), gating.cols());
    for (Eigen::Index i = 0; i < gating.rows(); ++i)
        for (Eigen::Index j = 0; j < gating.cols(); ++j)
            limits(i, j) =
                la->appearance_limit(gating(i, j), param.max_cosine_distance,
                                     param.max_cosine_distance_ignore_pos, param.max_gap_num, param.nnxeuc);
    DYNAMICM cost = metric->distance(features, targets, limits);
    la->apply_gate(cost, gating, tracks_, track_indices, detection_indices, param.max_cosine_distance,
                   param.max_cosine_distance_ignore_pos, param.max_gap_num, param.nnxeuc, kGatedCost);
    return cost;
}

// The cost is 1 minus the overlap, so an IoU of 0.8 costs 0.2. Rows are tracks and columns are
// detections, both counted within the index lists passed in and not within the full lists.
DYNAMICM Tracker::iou_cost(int &, std::vector<Track> &tracks_, const std::vector<Detection> &dets,
                           const std::vector<int> &track_indices, const std::vector<int> &detection_indices) {
    const Eigen::Index rows = static_cast<Eigen::Index>(track_indices.size());
    const Eigen::Index cols = static_cast<Eigen::Index>(detection_indices.size());
    DETECTBOXSS boxes(cols, 4);
    for (Eigen::Index j = 0; j < cols; ++j)
        boxes.row(j) = dets[detection_indices[j]].tlwh;
    DYNAMICM cost(rows, cols);
    // The veto needs galleries worth comparing, and it belongs to the two-stage matching only;
    // under fine_track the overlap stages use the plain cost.
    const bool veto = param.reid_enable && param.fine_track == 0;
    const bool log = param.log_en == 1;
    for (Eigen::Index i = 0; i < rows; ++i) {
        const Track &track = tracks_[track_indices[i]];
        cost.row(i) = 1.0f - iou(track.to_tlwh(), boxes).array();
        if (!veto || !track.is_confirmed() || track.time_since_update <= 0)
            continue;
        auto gallery = metric->samples.find(track.track_id);
        for (Eigen::Index j = 0; j < cols; ++j) {
            // Pairs beyond the overlap limit are skipped, which saves a gallery search that could
            // not change the outcome. Written as a negation, the test also skips a cost that is
            // NaN.
            if (!(cost(i, j) < param.max_iou_distance))
                continue;
            const Detection &det = dets[detection_indices[j]];
            const float d = gallery == metric->samples.end()
                                ? metric->far_distance()
                                : metric->mincosine_distance(gallery->second, det.feature).second;
            // An appearance that clearly belongs to someone else overrides a
            // good overlap; 9.9 and above means "no comparable feature".
            if (d > cos_dist_thr && static_cast<double>(d) < 9.9) {
                if (log)
                    printf("kiou, track_flag=%d, trk_id=%d,det_idx=%d,cos_dist_thr=%f,cos_dist=%f\n",
                           param.track_flag, track.track_id, detection_indices[j], cos_dist_thr, d);
                // The raised cost takes the pair out of the running, so the detection stays free
                // for another track or may start one.
                cost(i, j) = kGatedCost;
            }
        }
    }
    return cost;
}

// Boxes come as corner, width and height. For (0, 0, 50, 100) and (25, 0, 50, 100) the shared part
// is 25 * 100 = 2500 and the union 5000 + 5000 - 2500 = 7500, which gives 1/3.
ROWVECTOR Tracker::iou(const DETECTBOX &bbox, const DETECTBOXSS &candidates) {
    const float bx1 = bbox(0), by1 = bbox(1), bx2 = bbox(0) + bbox(2), by2 = bbox(1) + bbox(3);
    const float area = bbox(2) * bbox(3);
    ROWVECTOR out(candidates.rows());
    for (Eigen::Index i = 0; i < candidates.rows(); ++i) {
        const float cx1 = candidates(i, 0), cy1 = candidates(i, 1);
        const float cx2 = cx1 + candidates(i, 2), cy2 = cy1 + candidates(i, 3);
        // Both sides are cut off at 0; otherwise boxes apart in both directions would multiply two
        // negative lengths into a positive area.
        const float w = std::max(0.0f, std::min(bx2, cx2) - std::max(bx1, cx1));
        const float h = std::max(0.0f, std::min(by2, cy2) - std::max(by1, cy1));
        const float inter = w * h;
        out(i) = inter / (area + candidates(i, 2) * candidates(i, 3) - inter);
    }
    return out;
}

// Returns positions by falling value, so {2, 5, 5} gives 1, 2, 0. It picks the largest left, then
// overwrites it with -1 in a copy, so the values must be above -1 or a position could be picked
// twice.
std::vector<int> Tracker::sort_index(const Eigen::VectorXf &column) {
    Eigen::VectorXf v = column;
    std::vector<int> order;
    order.reserve(static_cast<size_t>(v.size()));
    for (Eigen::Index n = 0; n < v.size(); ++n) {
        Eigen::Index k;
        v.maxCoeff(&k);  // the first of equal largest
        order.push_back(static_cast<int>(k));
        v(k) = -1;
    }
    return order;
}

// Gives each confirmed track with enough hits a uid once: that of a lost track that looks the
// same, or else a new one.
void Tracker::uid_create(std::vector<Track> &tracks_) {
    std::vector<int> lost, fresh;
    for (size_t i = 0; i < tracks_.size(); ++i) {
        const Track &tr = tracks_[i];
        if (!tr.is_confirmed())
            continue;
        // A track is on one list at most, since lost ones must have a uid and fresh ones must not.
        // Tracks already merged are kept out, so a uid is not passed on twice from the same track.
        if (tr.uid != 0 && tr.time_since_update > uid_lost_age && !tr.merged)
            lost.push_back(static_cast<int>(i));
        else if (tr.uid == 0 && tr.hits >= uid_min_hits)
            fresh.push_back(static_cast<int>(i));
    }
    for (int fi : fresh) {
        Track &f = tracks_[fi];
        auto fg = metric->samples.find(f.track_id);
        bool inherited = false;
        if (fg != metric->samples.end()) {
            const FEATURESS &gallery = fg->second;
            // Without weighted galleries there are no weights: rows in order.
            std::vector<int> order;
            auto fw = metric->weights.find(f.track_id);
            // The weight positions are used as gallery rows below, so they are taken only when
            // there is exactly one weight per row.
            if (fw != metric->weights.end() && fw->second.size() == gallery.rows()) {
                order = sort_index(fw->second);
            } else {
                for (Eigen::Index r = 0; r < gallery.rows(); ++r)
                    order.push_back(static_cast<int>(r));
            }
            // The first lost track with a close enough row is taken, not the nearest of all, so
            // the order of the track list decides between several candidates.
            for (int li : lost) {
                Track &l = tracks_[li];
                // Checked again here because a fresh track handled earlier in this loop may have
                // taken this one over since the lists were built.
                if (l.merged)
                    continue;
                auto lg = metric->samples.find(l.track_id);
                if (lg == metric->samples.end())
                    continue;
                // One row under 0.1 is enough, so trying the heaviest rows first changes only how
                // soon the search ends.
                for (int r : order) {
                    const FEATURE row = gallery.row(r);
                    if (static_cast<double>(metric->mincosine_distance(lg->second, row).second) < 0.1) {
                        f.uid = l.uid;
                        // An entry already stored for this uid is kept as it is, because emplace
                        // does not replace an existing key.
                        uid_trajectories.emplace(l.uid, f.trajectory);
                        // From the next frame on, split_tracks leaves this track out of the
                        // matching.
                        l.merged = 1;
                        if (l.mark)
                            f.inherited_mark = 1;
                        inherited = true;
                        break;
                    }
                }
                if (inherited)
                    break;
            }
        }
        if (!inherited) {
            // The counter is raised before use, so the first uid is 1 and 0 can keep meaning that
            // a track has none.
            uid_counter += 1;
            f.uid = uid_counter;
            uid_list.push_back(uid_counter);
            uid_trajectories[uid_counter] = f.trajectory;
        }
    }
}
