// The recognition stage: one vote buffer per matched track, decided once N
// of its last M matches named the same gallery index above the threshold;
// and the feature of one face from the recognition network, or from the
// re-identification network when no recognition network is loaded.
#include "face_recog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "face_networks.h"
#include "face_pipeline.h"
#include "qvo_iva_nn.h"

namespace {

// The highest index is 88, which the size test before their use covers.
const int kBetterLandmarks[5] = {34, 88, 86, 52, 61};

// Takes nanoseconds and gives milliseconds: a difference of 2500000 becomes 2.5.
double Ms(int64_t from, int64_t to) {
    return static_cast<double>(to - from) * 1e-6;
}

// The feature of one aligned face from the re-identification network.
int ReidFeature(face_net_slot *slot, cv::Mat &face112, qvo_iva_face_feature_t *dst) {
    // Held until the feature is copied out, since the net's feat array is shared by all callers
    // and rewritten by the next run.
    std::lock_guard<std::mutex> lock(slot->lock);
    auto *net = static_cast<face_reidv2_network_t *>(slot->net);
    std::vector<cv::Mat> batch = {face112};
    if (face_reidv2_network_process(net, batch) != 0)
        return -1;
    *dst = net->feat[0];
    return 0;
}

}  // namespace

// Turns signed 16-bit values into the unsigned feature format by adding the network's output zero
// point and clamping to 0..255. With a zero point of 128, a source of 5 is stored as 133 and adds
// 25 to norm2, while -200 is clamped to 0 and adds 128 * 128 = 16384.
int iva_feat_short2uint8(qvo_iva_face_struct *face, const int16_t *src, qvo_iva_face_feature_t *dst) {
    (void)face;  // the network is the process's, not the handle's
    face_net_slot *slot = face_registry_slot(FACE_SLOT_RECOG);
    // The handle is not looked at, so the presence of the detection slot stands for an initialised
    // pipeline.
    if (face_registry_slot(FACE_SLOT_DETECT) == nullptr) {
        puts("\"iva_face_handle is NULL, please init first\"");
        return -1;
    }
    if (slot == nullptr || slot->net == nullptr) {
        puts("\"face recog is NULL, please init face recog first\"");
        return -1;
    }
    if (src == nullptr || dst == nullptr)
        return -1;
    const auto *net = static_cast<const face_recogv2_network_t *>(slot->net);
    const int32_t z = net->out_zp;
    const int n = std::min(net->out_count, static_cast<int32_t>(QVO_IVA_FACE_FEATURE_DIM));
    int64_t norm2 = 0, sum = 0;
    // Dimensions beyond the network's output count keep the zero point, which stands for a feature
    // value of 0.
    memset(dst->values, static_cast<uint8_t>(z), sizeof(dst->values));
    for (int i = 0; i < n; ++i) {
        const int v = std::max(0, std::min(255, src[i] + z));
        dst->values[i] = static_cast<uint8_t>(v);
        // Computed from the clamped value, not from src, so that the norm agrees with the bytes
        // actually stored.
        norm2 += static_cast<int64_t>(v - z) * (v - z);
        sum += v;
    }
    dst->norm2 = static_cast<int32_t>(norm2);
    dst->zp_sum = static_cast<int32_t>(z * sum);
    dst->zero_point = z;
    return 0;
}

// Chooses the network. With use_reid 0 a loaded recognition network is used; otherwise the
// re-identification network runs if it is loaded. It also runs for use_reid 0 when it is the only
// one there.
int iva_face_recognition_only_v2(qvo_iva_face_struct *face, cv::Mat &face112, qvo_iva_face_feature_t *dst,
                                 int use_reid) {
    (void)face;
    if (dst == nullptr)
        return -1;
    face_net_slot *recog = face_registry_slot(FACE_SLOT_RECOG);
    face_net_slot *reid = face_registry_slot(FACE_SLOT_REID);
    const bool have_recog = recog != nullptr && recog->net != nullptr;
    const bool have_reid = reid != nullptr && reid->net != nullptr;
    if (have_recog && use_reid == 0) {
        // Covers the run and the copy of net->feat, which the next run on this network overwrites.
        std::lock_guard<std::mutex> lock(recog->lock);
        auto *net = static_cast<face_recogv2_network_t *>(recog->net);
        if (face_recogv2_network_process(net, face112) != 0)
            return -1;
        *dst = net->feat;
        return 0;
    }
    // Re-identification was asked for but only the recognition network is loaded: nothing runs,
    // dst keeps what it held and the result is 0.
    if (have_recog && !have_reid)
        return 0;
    if (!have_recog && !have_reid) {
        puts("\"all face recognitionv2 network is NULL, please init first\"");
        return -1;
    }
    return ReidFeature(reid, face112, dst);
}

// Aligns the face and hands it to iva_face_recognition_only_v2. A negative use_better_lm means the
// frame is already the aligned face, 0 uses the detector's five points and 1 picks five from the
// dense keypoints. Other values collect no points and end in -1.
int iva_face_recognize_v2(qvo_iva_face_struct *face, cv::Mat &frame, qvo_iva_face_node_t &node,
                          int use_better_lm, qvo_iva_face_feature_t *dst, int use_reid) {
    if (face == nullptr) {
        puts("\"iva_face_handle is NULL, please init first\"");
        return -1;
    }
    const bool time_log = get_param_env("FACE_TIME_LOG_EN", 0) != 0;
    cv::Mat aligned;
    if (use_better_lm < 0) {
        if (frame.cols != kFaceAlignSize || frame.rows != kFaceAlignSize) {
            puts("if use_better_lm<0, input img size must be 112x112");
            return -1;
        }
        // Shares the caller's pixels, no copy is made.
        aligned = frame;
    } else {
        std::vector<cv::Point_<float>> points;
        if (use_better_lm == 0) {
            for (int k = 0; k < 5; ++k)
                points.emplace_back(node.points.x[k], node.points.y[k]);
        } else if (use_better_lm == 1) {
            face_net_slot *lm = face_registry_slot(FACE_SLOT_LANDMARK);
            if (lm != nullptr && lm->net != nullptr) {
                // Keypoints found once are kept on the node, so a later call for the same node
                // doesn't run the landmark network again.
                if (node.keypoints.empty()) {
                    std::vector<cv::Point_<float>> keypoints;
                    const int r = iva_face_landmark_keypoints_detect_v2(face, frame, node, keypoints);
                    if (r != 0)
                        return r;
                    node.keypoints = std::move(keypoints);
                }
                // With too few keypoints the points stay empty, and the count test before the
                // alignment turns that into -1. A missing landmark network ends the same way.
                if (node.keypoints.size() > 105)
                    for (int k : kBetterLandmarks)
                        points.push_back(node.keypoints[k]);
            }
        }
        const int64_t t0 = get_perf_count();
        aligned.create(kFaceAlignSize, kFaceAlignSize, CV_8UC3);
        // The count is tested first, so the alignment is only called with exactly five points.
        if (points.size() != 5 || align_face_112(frame, points, aligned) != 0)
            return -1;
        if (time_log)
            std::cout << "face recog face_align_opencv time diff is: " << Ms(t0, get_perf_count()) << " ms"
                      << std::endl;
    }
    const int64_t t0 = get_perf_count();
    const int r = iva_face_recognition_only_v2(face, aligned, dst, use_reid);
    if (time_log)
        std::cout << "face recog only v2 time diff is: " << Ms(t0, get_perf_count()) << " ms" << std::endl;
    return r;
}

int iva_face_recog_set_gallery(qvo_iva_face_struct *face, const void *data, int count, int signed_flag) {
    if (face == nullptr || face->track_ctx == nullptr)
        return -1;
    return face->track_ctx->recog.set_gallery(data, count, signed_flag);
}

// ---- the stage ----

int cls_face_hvq_recog_v2::init(const qvo_iva_face_recog_param_t &param) {
    (void)param;  // every frame reads the handle's current record
    std::lock_guard<std::mutex> lock(mutex);
    gallery.clear();
    gallery_num = 0;
    gallery_signed = 0;
    // Capped at the ring size because the history arrays have no more entries than that. By
    // default two of the last three matches must agree. The lower bound of 1 is applied in
    // match().
    vote_m = std::min(get_param_env("FACE_RECOG_M", 3), kRecogRingMax);
    vote_n = std::min(get_param_env("FACE_RECOG_N", 2), kRecogRingMax);
    debug = get_param_env("DEBUG_FACE_RECOG", 0);
    max_age_ = get_param_env("FACE_MAX_AGE", 100);
    // run() does nothing until this is set, and after that still returns early until a gallery
    // arrives.
    ready_ = true;
    return 0;
}

// Builds the new gallery completely before taking the lock, so frames are held up only by the swap
// and any failure leaves the old gallery in use. A count of 0 is valid, even with null data, and
// empties the gallery, which stops recognition.
int cls_face_hvq_recog_v2::set_gallery(const void *data, int count, int signed_flag) {
    if (count < 0 || (count > 0 && data == nullptr))
        return -1;
    std::vector<float> new_scores;
    std::vector<qvo_iva_face_feature_t> copy;
    try {
        // The larger first: an absurd count fails before anything is touched.
        copy.resize(static_cast<size_t>(count));
        new_scores.resize(static_cast<size_t>(count));
    } catch (const std::exception &) {
        puts("can't malloc for gallery face features\n");
        return -1;
    }
    const auto *src = static_cast<const uint8_t *>(data);
    // The conversion works on this copy, so the caller's data stays untouched. Subtracting 128
    // modulo 256 flips the top bit: 5 becomes 133 and 128 becomes 0.
    uint8_t record[QVO_IVA_FACE_FEATURE_BYTES];
    for (int i = 0; i < count; ++i) {
        const uint8_t *r = src + static_cast<size_t>(i) * QVO_IVA_FACE_FEATURE_BYTES;
        if (signed_flag != 0) {
            // Every byte, the three words included.
            for (int k = 0; k < QVO_IVA_FACE_FEATURE_BYTES; ++k)
                record[k] = static_cast<uint8_t>(r[k] - 128);
            r = record;
        }
        qvo_iva_face_feature_read(r, &copy[i]);
    }
    std::lock_guard<std::mutex> lock(mutex);
    puts("start set_gallery");
    gallery_num = count;
    gallery_signed = signed_flag;
    // The old storage moves into locals declared before the lock guard, so it is freed only after
    // the mutex has been released.
    gallery.swap(copy);
    // match() writes one score per gallery entry into this vector, so its size must change
    // together with the gallery.
    scores.swap(new_scores);
    // Votes and decisions are stored as gallery indices, which mean nothing in the new gallery.
    // Every track has to be decided again.
    bufs.clear();
    puts("end set_gallery");
    return 0;
}

size_t cls_face_hvq_recog_v2::buffer_count() {
    // The mutex is not recursive, so this must not be called from code that already holds it, such
    // as the path below run().
    std::lock_guard<std::mutex> lock(mutex);
    return bufs.size();
}

// With use_better_lm 1 the face is aligned again from the full frame. Any other setting takes
// node.face_img as it is, so that image must already be aligned.
void cls_face_hvq_recog_v2::est_face_feat(qvo_iva_face_struct *face, cv::Mat &frame, recog_node_t &buf,
                                          qvo_iva_face_node_t &node) {
    // A failure keeps the buffer's previous feature.
    if (use_better_lm == 1)
        iva_face_recognize_v2(face, frame, node, 1, &buf.feat, 0);
    else
        iva_face_recognition_only_v2(face, node.face_img, &buf.feat, 0);
}

// Refreshes only the feature. The vote history stays, and the match() that follows adds the next
// entry to it.
void cls_face_hvq_recog_v2::update_buff(qvo_iva_face_struct *face, cv::Mat &frame, recog_node_t &buf,
                                        qvo_iva_face_node_t &node) {
    est_face_feat(face, frame, buf, node);
}

void cls_face_hvq_recog_v2::create_buff(qvo_iva_face_struct *face, cv::Mat &frame,
                                        qvo_iva_face_node_t &node) {
    recog_node_t buf;
    buf.track_id = node.track_id;
    buf.quality = node.quality;
    // Zeroed until a feature comes: it scores 0 against every entry.
    memset(&buf.feat, 0, sizeof(buf.feat));
    est_face_feat(face, frame, buf, node);
    // Invalid entries never count as votes, so a new track needs n real matches before it can be
    // decided.
    std::fill(buf.hist_valid, buf.hist_valid + kRecogRingMax, 0);
    std::fill(buf.hist_id, buf.hist_id + kRecogRingMax, kRecogUndecided);
    // Stores a copy, so the caller goes on with bufs.back(). Growing the vector invalidates
    // iterators into bufs, and run() uses none after this call.
    bufs.push_back(buf);
}

// Scores the feature against the whole gallery, writes the best entry into the ring and counts the
// valid entries that name the same index. With m = 3 and n = 2, matches above the threshold for 7,
// 4 and 7 give vote counts of 1, 1 and 2, so the third one decides for 7.
void cls_face_hvq_recog_v2::match(recog_node_t &buf, qvo_iva_face_node_t &node) {
    if (gallery_num < 1)
        return;
    // At least 1, because m is a divisor below and n = 0 would decide without any vote.
    const int m = std::max(1, vote_m), n = std::max(1, vote_n);
    iva_face_similarity_u8_v2(&buf.feat, gallery.data(), gallery_num, scores.data());
    int best = -1;
    float best_score = -1000.0f;
    for (int i = 0; i < gallery_num; ++i) {
        // The strict comparison keeps the lowest index when scores are equal.
        if (scores[i] > best_score) {
            best_score = scores[i];
            best = i;
        }
    }
    // mask_idx was set by run() for the face now being matched, so this must not be called outside
    // that loop.
    const float thr = similar_thresh[mask_idx];
    // Brings any position into 0..m-1, even a negative one: with m = 3, -1 becomes 2.
    const int pos = ((buf.hist_pos % m) + m) % m;
    buf.hist_id[pos] = best;
    // A score exactly at the threshold is not a vote. The index is stored anyway and replaces the
    // oldest entry.
    buf.hist_valid[pos] = thr < best_score ? 1 : 0;
    buf.hist_pos = (pos + 1) % m;
    buf.vote_num = 0;
    for (int i = 0; i < m; ++i)
        buf.vote_num += buf.hist_valid[i] == 1 && buf.hist_id[i] == best;
    // Written even when the vote is still open, so a reader must check recognized before taking
    // match_index as a decision.
    node.match_index = best;
    node.similarity = best_score;
    if (buf.vote_num >= n) {
        // From here on run() repeats this result for the track and doesn't match it again.
        buf.matched = true;
        buf.matched_id = best;
        buf.matched_sim = best_score;
        node.recognized = 1;
        ++matched_num;
    }
    if (debug == 1)
        printf("match=%d %d %f\n\n", node.recognized, node.match_index, static_cast<double>(node.similarity));
}

// Handles one frame: copies the current thresholds, ages all buffers, then matches or repeats the
// decision for each tracked face and finally drops tracks unseen for too long. The mutex is held
// throughout, network runs included, so set_gallery waits for the frame to finish. Network slot
// locks are taken inside it; taking them in the opposite order elsewhere could deadlock.
int cls_face_hvq_recog_v2::run(qvo_iva_face_struct *face, cv::Mat &frame,
                               std::vector<qvo_iva_face_node_t> *faces) {
    if (face == nullptr || face->ctx_fd == nullptr || faces == nullptr)
        return -1;
    std::lock_guard<std::mutex> lock(mutex);
    if (!ready_)
        return 0;
    // The frame lock is held: the record cannot change under us.
    const qvo_iva_face_recog_param_t &p = face->ctx_fd->param.recog_param;
    score_thresh[0] = p.recog_nomask_score_thresh;
    score_thresh[1] = p.recog_mask_score_thresh;
    similar_thresh[0] = p.recog_nomask_similar_thresh;
    similar_thresh[1] = p.recog_mask_similar_thresh;
    use_better_lm = p.recog_use_better_lm;
    matched_numlimit = p.recog_matched_numlimit;
    face_size_thresh = p.recog_face_size_thresh;
    // Leaves before the ageing below, so buffers don't grow older while there is no gallery.
    if (gallery.empty() || gallery_num == 0)
        return 0;
    // Every buffer ages first, and those whose track shows up in this frame are set back to 0 in
    // the loop.
    for (recog_node_t &b : bufs)
        ++b.lost_cnt;
    matched_num = 0;
    for (qvo_iva_face_node_t &node : *faces) {
        // An untracked face has no buffer to collect votes in.
        if (node.track_id == -1)
            continue;
        mask_idx = node.attrib.mask == 1 ? 1 : 0;
        const float size = static_cast<float>(face_size_thresh);
        // The limit counts decisions newly made in this frame. With a limit of 2, the faces after
        // the second one wait for a later frame, while -1 means no limit.
        const bool eligible = node.quality >= score_thresh[mask_idx] && node.face_rect.width >= size &&
                              node.face_rect.height >= size &&
                              (matched_num < matched_numlimit || matched_numlimit == -1);
        if (debug == 1) {
            printf("track_id=%d\n\n", node.track_id);
            printf("gallery_len=%d %p %d %d\n\n", gallery_num, static_cast<void *>(gallery.data()),
                   static_cast<int>(bufs.size()), static_cast<int>(faces->size()));
            printf("score=%f ,thresh=%f %f\n\n", static_cast<double>(node.quality),
                   static_cast<double>(score_thresh[0]), static_cast<double>(score_thresh[1]));
            printf("mask=%d\n\n", node.attrib.mask);
            printf("width=%d, height=%d, thresh=%d\n\n", static_cast<int>(node.face_rect.width),
                   static_cast<int>(node.face_rect.height), face_size_thresh);
            printf("matched_num=%d, limit= %d\n\n", matched_num, matched_numlimit);
        }
        auto it = std::find_if(bufs.begin(), bufs.end(),
                               [&](const recog_node_t &b) { return b.track_id == node.track_id; });
        if (it != bufs.end()) {
            // A decided track gets its stored result without a network run, even if the face is
            // now too small or of low quality, and it doesn't count towards the limit.
            if (it->matched) {
                node.recognized = 1;
                node.match_index = it->matched_id;
                node.similarity = it->matched_sim;
            } else if (eligible) {
                update_buff(face, frame, *it, node);
                match(*it, node);
            }
            // Being seen is enough to keep the buffer alive, even when the face was not eligible
            // for matching.
            it->lost_cnt = 0;
        } else if (eligible) {
            create_buff(face, frame, node);
            match(bufs.back(), node);
        }
    }
    // With the default age of 100 the limit is 101, so a track is dropped in its 102nd consecutive
    // run without being seen. If it comes back later, its votes start from nothing.
    const int limit = max_age_ + 1;
    bufs.erase(std::remove_if(bufs.begin(), bufs.end(),
                              [limit](const recog_node_t &b) { return b.lost_cnt > limit; }),
               bufs.end());
    return 0;
}
