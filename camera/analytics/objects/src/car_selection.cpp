// Best-shot selection: each tracked car is reported once, either at its
// first confidently read plate (mode 2) or with its best node once it has
// gone or its plate was read alike often enough (mode 1).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "car_logic.h"
#include "qvo_iva_nn.h"

using car_logic::car_node_t;

namespace {

// Two selection passes over the cars of a frame, sharing the handle's selection buffer under its
// mutex. The v2 pass reports a car as soon as one plate score exceeds the confidence limit. The v1
// pass collects nodes per track id over many calls, picks a best one by plate score or by area,
// and reports it when the car has been absent for 20 calls or enough plates agree. Both append to
// the caller's list without clearing it, and both note the id in reported_ids so that later nodes
// of that car are skipped.
const char *kNullHandle = "\"iva_car_handle is NULL\"";

// The fraction of the product is dropped, so areas of 100.2 and 100.9 are equal and the tie rules
// of the callers decide.
double Area(const car_node_t &n) {
    return std::trunc(n.rect.width * n.rect.height);
}

// A copy whose pictures share the node's pixels, without the model name.
car_node_t Kept(const car_node_t &n) {
    car_node_t k = n;
    k.carmodel_name.clear();
    return k;
}

bool Reported(const std::vector<int> &ids, int id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Keeps the list bounded by dropping its oldest ids: with limit 200 and drop 100, the 200th id
// makes the next call erase the first 100. A car whose id was dropped counts as new if it is still
// tracked. The drop must not exceed the limit, or the erase would run past the end.
void TrimReported(std::vector<int> &ids, size_t limit, size_t drop) {
    if (ids.size() >= limit)
        ids.erase(ids.begin(), ids.begin() + static_cast<long>(drop));
}

// The selection state of the handle, or null (told once) for a handle
// without plate reading at init.
car_selection_buffer_t *Buffer(qvo_iva_car_struct *handle) {
    // The plate parameters are checked along with the buffer because both passes read
    // confident_score through them without a further test.
    if (handle->selection_buffer != nullptr && handle->ctx_car_plate_detect != nullptr &&
        handle->ctx_car_plate_detect->car_pd_param != nullptr)
        return handle->selection_buffer;
    car_detect_ctx_t *ctx = handle->ctx_car_detect;
    if (!ctx->told_no_selection) {
        puts("internal_selection buffer is NULL, no car is selected");
        ctx->told_no_selection = true;
    }
    return nullptr;
}

}  // namespace

// The score must be strictly above thresh. The result goes out through count, and the return value
// is 0 in every case.
int iva_count_same_car_plate(const std::vector<car_node_t> &nodes, const int *chars, float thresh,
                             int &count) {
    count = 0;
    for (const car_node_t &n : nodes)
        if (is_same_two_int_ptr(n.plate.chars, chars) == 1 && n.plate.score > thresh)
            ++count;
    return 0;
}

// Ties go to the later node, so the newest of equally good readings wins. An empty list gives -1.
int iva_get_max_position(const std::vector<car_node_t> &nodes, int &index) {
    index = -1;
    for (size_t i = 0; i < nodes.size(); ++i)
        if (index < 0 || nodes[i].plate.score >= nodes[static_cast<size_t>(index)].plate.score)
            index = static_cast<int>(i);
    return 0;
}

// Ties go to the earlier node, the opposite of the maximum search. With two or more equal scores
// the oldest is therefore evicted and the newest, which is the best, stays.
int iva_get_min_position(const std::vector<car_node_t> &nodes, int &index) {
    index = -1;
    for (size_t i = 0; i < nodes.size(); ++i)
        if (index < 0 || nodes[i].plate.score < nodes[static_cast<size_t>(index)].plate.score)
            index = static_cast<int>(i);
    return 0;
}

// Ties go to the later node. Unlike the score searches this leaves index at 0 for an empty list,
// so the caller has to make sure there is a node.
int iva_get_max_area_car(const std::vector<car_node_t> &nodes, int &index) {
    index = 0;
    for (size_t i = 1; i < nodes.size(); ++i)
        if (Area(nodes[i]) >= Area(nodes[static_cast<size_t>(index)]))
            index = static_cast<int>(i);
    return 0;
}

int iva_get_min_area_car(const std::vector<car_node_t> &nodes, int &index) {
    index = 0;
    for (size_t i = 1; i < nodes.size(); ++i)
        if (Area(nodes[i]) < Area(nodes[static_cast<size_t>(index)]))
            index = static_cast<int>(i);
    return 0;
}

// Removes one node at most; by_score should match the way the best node was chosen, so that the
// eviction uses the same measure.
int iva_delete_min_score_or_area_car_information(std::vector<car_node_t> &nodes, bool by_score) {
    if (nodes.empty())
        return 0;
    int index = -1;
    if (by_score)
        iva_get_min_position(nodes, index);
    else
        iva_get_min_area_car(nodes, index);
    if (index >= 0 && index < static_cast<int>(nodes.size()))
        nodes.erase(nodes.begin() + index);
    return 0;
}

int iva_car_internal_selection_v2(qvo_iva_car_struct *handle, std::vector<car_node_t> *cars,
                                  std::vector<car_node_t> *selected) {
    if (!iva_car_handle_live(handle) || cars == nullptr || selected == nullptr) {
        puts(kNullHandle);
        return -1;
    }
    car_selection_buffer_t *buf = Buffer(handle);
    // A handle without plate reading is no error: nothing is selected and the call still succeeds.
    if (buf == nullptr)
        return 0;
    const float c = handle->ctx_car_plate_detect->car_pd_param->confident_score;
    std::lock_guard<std::mutex> lock(buf->mutex);
    TrimReported(buf->reported_ids, 200, 100);
    for (const car_node_t &n : *cars) {
        // Written as a negated comparison so that a not-a-number score is skipped too.
        if (n.track_id == -1 || !(n.plate.score > c) || Reported(buf->reported_ids, n.track_id))
            continue;
        selected->push_back(Kept(n));
        // Noted inside the loop, so a second node with the same id in this call is already
        // skipped.
        buf->reported_ids.push_back(n.track_id);
    }
    return 0;
}

int iva_car_internal_selection_v1(qvo_iva_car_struct *handle, std::vector<car_node_t> *cars,
                                  std::vector<car_node_t> *selected) {
    if (!iva_car_handle_live(handle) || cars == nullptr || selected == nullptr) {
        puts(kNullHandle);
        return -1;
    }
    car_selection_buffer_t *buf = Buffer(handle);
    if (buf == nullptr)
        return 0;
    const float c = handle->ctx_car_plate_detect->car_pd_param->confident_score;
    std::lock_guard<std::mutex> lock(buf->mutex);
    TrimReported(buf->reported_ids, static_cast<size_t>(buf->reported_limit),
                 static_cast<size_t>(buf->reported_limit / 2));
    for (const car_node_t &n : *cars) {
        if (n.track_id == -1 || Reported(buf->reported_ids, n.track_id))
            continue;
        // Ids already reported never get here, which keeps a finished car from starting a new
        // history.
        buf->history[n.track_id].push_back(Kept(n));
        buf->missing_frames[n.track_id] = 0;
    }
    // No increment in the header: erase returns the next entry, and the waiting branch advances by
    // itself.
    for (auto it = buf->history.begin(); it != buf->history.end();) {
        const int id = it->first;
        std::vector<car_node_t> &entry = it->second;
        // Trimming can empty an entry when history_limit is 1; without this test the best index
        // below would point at nothing.
        if (entry.empty()) {
            buf->missing_frames.erase(id);
            it = buf->history.erase(it);
            continue;
        }
        const bool seen =
            std::any_of(cars->begin(), cars->end(), [id](const car_node_t &n) { return n.track_id == id; });
        int &missing = buf->missing_frames[id];
        // Counts calls in a row without the car. A car last seen in call 10 reaches 20 in call 30
        // and is reported then.
        missing = seen ? 0 : missing + 1;
        int b = -1;
        iva_get_max_position(entry, b);
        bool by_score = true;
        // With no plate score of at least 0.1 the readings say little, so the largest view of the
        // car is taken instead.
        if (b < 0 || entry[static_cast<size_t>(b)].plate.score < 0.1f) {
            iva_get_max_area_car(entry, b);
            by_score = false;
        }
        for (size_t i = 0; i < entry.size(); ++i) {
            if (static_cast<int>(i) == b)
                continue;
            // Leaves pictures in the best node alone, so a long history costs little memory.
            // Release drops this node's reference; pixels still shared elsewhere stay valid.
            entry[i].image.release();
            entry[i].plate.image.release();
        }
        const car_node_t &best = entry[static_cast<size_t>(b)];
        int same = 0;
        if (best.plate.score > c)
            iva_count_same_car_plate(entry, best.plate.chars, c, same);
        if (missing < 20 && same < buf->same_plate_count) {
            // Evicted nodes no longer count as agreeing plates. With one node per call an entry
            // has at most history_limit nodes when counted, so a larger same_plate_count is never
            // reached and the car waits for its absence.
            if (static_cast<int>(entry.size()) >= buf->history_limit)
                iva_delete_min_score_or_area_car_information(entry, by_score);
            ++it;
            continue;
        }
        // Noted before the part-car test, so a dropped car is not collected again either.
        buf->reported_ids.push_back(id);
        bool drop = false;
        if (get_param_env("LP_IGNORE_PART_CAR", 0) != 0 && best.has_plate == 0) {
            const float wi = static_cast<float>(std::trunc(best.rect.width));
            const float hi = static_cast<float>(std::trunc(best.rect.height));
            // The longer side over the shorter: 300x100 gives 3 and is dropped at the default
            // scale of 2, while 200x100 gives exactly 2 and is kept. One side truncated to 0 gives
            // infinity, which is dropped.
            const float ratio = std::max(wi / hi, hi / wi);
            drop = ratio > static_cast<float>(get_param_env("LP_IGNORE_PART_CAR_SCALE", 2));
        }
        // best refers into the history entry, so the copy has to be made before the erase below.
        if (!drop)
            selected->push_back(Kept(best));
        buf->missing_frames.erase(id);
        it = buf->history.erase(it);
    }
    return 0;
}
