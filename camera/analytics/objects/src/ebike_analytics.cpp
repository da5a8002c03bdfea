// The e-bike family: the detector shape with three classes, a second
// suppression across classes in frame pixels, area, border and class
// filters, tracking with a class vote over three confirmed frames, and
// regions of interest.
//
// The family lock and the network lock are never held together; detect
// holds the network lock from the run to the end of the frame, so the
// trackers and vote tables of all handles are used one detect at a time.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "detector_family.h"
#include "ebike_stages.h"
#include "qvo_iva_ebike.h"
#include "qvo_iva_nn.h"
#include "qvo_iva_util.h"
#include "tracker.h"

namespace {

// Limits of one handle's vote table, applied at the end of ebike_class_vote.
constexpr size_t kVoteTableFull = 200;
constexpr size_t kVoteTableTrim = 50;

// Guards the registry pointer, its counts and the handles' settings in init, param_set, param_get
// and deinit. Deinit takes the network lock while holding this one, so code that holds the network
// lock must not ask for this one.
std::mutex g_ebike_lock;
std::atomic<detector_registry_t *> g_ebike_registry{nullptr};  // read by detect without the lock

// Called once for each handle created with tracking on, so a changed environment variable reaches
// new handles and not existing ones. The record is declared without an initialiser, so a field
// added to tracking_param_t needs its own line here unless the type gives it a default.
tracking_param_t EbikeTrackingParam() {
    tracking_param_t p;
    // Matches the single dummy feature that iva_Ebike_detect sets to 0 on each detection;
    // appearance matching is switched off by reid_enable below.
    p.feature_dim = 1;
    p.max_age = get_param_env("EBIKE_MAX_AGE", 100);
    p.n_init = get_param_env("EBIKE_N_INIT", 3);
    p.nn_budget = get_param_env("EBIKE_NN_BUDGET", 100);
    p.uid_min_hits = 20;
    p.uid_lost_age = 10;
    p.max_cosine_distance = tracking_param_hundredths("EBIKE_MAX_COSINE_DISTANCE", 30);
    p.max_iou_distance = tracking_param_hundredths("EBIKE_MAX_IOU_DISTANCE", 70);
    p.max_gap_num = tracking_param_hundredths("EBIKE_MAX_GAP_NUM", 300);
    p.max_iou_age = get_param_env("EBIKE_MAX_IOU_AGE", 100);
    p.track_flag = 5;
    p.uid_enable = 0;
    p.reid_weight_enable = 0;
    p.nnxeuc = 0;
    p.max_cosine_distance_ignore_pos = tracking_param_hundredths("EBIKE_MAX_COSINE_DISTANCE_IGNORE_POS", 2);
    p.log_en = get_param_env("EBIKE_LOG_EN", 0);
    p.reid_enable = false;
    p.fine_track = 0;
    p.max_iou_distance2 = p.max_iou_distance3 = p.max_iou_distance4 = -1.0f;
    p.score_thr2 = p.score_thr3 = -1.0f;
    p.kf_dt = 1.0f;
    p.kf_r_scale = 1.0f;
    return p;
}

// The caller must hold g_ebike_lock. The registry goes away when it has neither handles nor a
// network, which also covers one that was created for an init that then failed. The global pointer
// is cleared before the delete, so a later detect finds null.
void FreeRegistryIfUnused() {
    detector_registry_t *reg = g_ebike_registry;
    if (reg != nullptr && reg->handles <= 0 && reg->network == nullptr) {
        g_ebike_registry = nullptr;
        delete reg;
    }
}

// Two 10 x 10 boxes shifted by 5 pixels share 50 of 150 pixels, which gives 1/3. Two empty boxes
// give 0/0, a NaN, which compares false against the threshold and so suppresses nothing.
double Iou(const cv::Rect2d &a, const cv::Rect2d &b) {
    const double inter = (a & b).area();
    return inter / (a.area() + b.area() - inter);
}

// Expects three labels, of which one at most can occur twice: {1, 2, 1} gives 1. When all three
// differ, as in {0, 1, 2}, the result falls back to class 0.
int Majority(const std::vector<int> &h) {
    for (int label : {0, 1, 2})
        if (std::count(h.begin(), h.end(), label) >= 2)
            return label;
    return 0;
}

// A class counts as enabled when its flag is exactly 1, and a label outside 0 to 2 is refused.
bool ClassEnabled(const qvo_iva_Ebike_param_t &p, int label) {
    return (label == 0 && p.class0_enable == 1) || (label == 1 && p.class1_enable == 1) ||
           (label == 2 && p.class2_enable == 1);
}

// No regions means the whole frame counts; otherwise touching one polygon is enough. Position and
// size are rounded separately, so the right edge can shift: x 10.4 with width 20.4 becomes 10 and
// 20, ending at 30 instead of 30.8.
bool InRegions(const cv::Mat &frame, const cv::Rect2d &box, const std::vector<std::vector<cv::Point2d>> &regions) {
    if (regions.empty())
        return true;
    // Rounded half to even, as nearbyint does in the default rounding mode.
    const cv::Rect r(static_cast<int>(std::nearbyint(box.x)), static_cast<int>(std::nearbyint(box.y)),
                     static_cast<int>(std::nearbyint(box.width)), static_cast<int>(std::nearbyint(box.height)));
    bool hit = false;
    for (const auto &polygon : regions)
        hit = qvo_iva_util_rect_and_irregular_polygon_intersection(frame, r, polygon) != 0 || hit;
    return hit;
}

}  // namespace

// Owned by the handle and released in iva_Ebike_deinit. The tracker and votes exist when tracking
// was enabled at init and stay null otherwise.
struct ebike_state_t {
    qvo_iva_Ebike_param_t *param = nullptr;
    Tracker *tracker = nullptr;
    std::vector<object_table> *votes = nullptr;
};

struct qvo_iva_Ebike_struct {
    ebike_state_t *state = nullptr;
};

// The order of the steps shapes the result: area and border first, then suppression across
// classes, and the class switches last. A box of a disabled class therefore still removes a weaker
// overlapping box of an enabled class before it is dropped itself.
std::vector<qvo_iva_Ebike_node_t> ebike_filter_boxes(const qvo_iva_Ebike_param_t &p, int width, int height,
                                                     const std::vector<qvo_iva_detector_node_t> &boxes) {
    const float W = static_cast<float>(width), H = static_cast<float>(height);
    // The margin is one percent of the width, cut to whole pixels, and serves all four sides. A
    // frame 1920 wide gives 19, so a box must start at 19 or later and end at 1901 or earlier.
    const int m = static_cast<int>(W * 0.01f);
    std::vector<qvo_iva_Ebike_node_t> nodes;
    for (const qvo_iva_detector_node_t &b : boxes) {
        const cv::Rect2d &r = b.box;
        // The share of the frame the box covers: 192 x 108 in 1920 x 1080 is 0.01.
        const float area = static_cast<float>(r.width) * static_cast<float>(r.height) / (W * H);
        if (area < p.area_ratio_thresh)
            continue;
        if (p.border_filter_enable != 0 &&
            (r.x - m < 0 || r.y - m < 0 || r.x + r.width + m > W || r.y + r.height + m > H))
            continue;
        // Track number -1 means no confirmed track, and stays that way when tracking is off.
        nodes.push_back({b.label, b.score, r, -1});
    }
    // A record suppressed already still suppresses later ones.
    std::sort(nodes.begin(), nodes.end(),
              [](const qvo_iva_Ebike_node_t &a, const qvo_iva_Ebike_node_t &b) { return a.score > b.score; });
    // Labels are not compared. If A overlaps B and B overlaps C, but A does not overlap C, with
    // scores 0.9, 0.8 and 0.7, both B and C go, because B keeps suppressing after its score became
    // 0.
    for (size_t i = 0; i < nodes.size(); ++i)
        for (size_t j = i + 1; j < nodes.size(); ++j)
            if (Iou(nodes[i].box, nodes[j].box) > p.nms_thresh)
                nodes[j].score = 0;
    // Removes what the loop above marked with score 0, together with the disabled classes.
    nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                               [&](const qvo_iva_Ebike_node_t &n) { return !(n.score > 0) || !ClassEnabled(p, n.label); }),
                nodes.end());
    return nodes;
}

// Gives each track one lasting class. A track seen as 1, 2, 1 is returned with track number -1 on
// its first two frames; the third frame settles it as class 1 and lets the number through. The
// boxes themselves stay in the list all along, with their own label until the vote is decided.
void ebike_class_vote(std::vector<object_table> *table, std::vector<qvo_iva_Ebike_node_t> *nodes) {
    for (qvo_iva_Ebike_node_t &n : *nodes) {
        if (n.track_id == -1)
            continue;
        auto it = std::find_if(table->begin(), table->end(),
                               [&](const object_table &e) { return e.track_id == n.track_id; });
        if (it == table->end()) {
            // A label of -1 marks an entry still voting; this frame's label is the first vote.
            table->push_back({n.track_id, -1, {n.label}});
            n.track_id = -1;
        } else if (it->label != -1) {
            // Once decided, the class overrides whatever the detector says for this track.
            n.label = it->label;
        } else {
            it->history.push_back(n.label);
            if (it->history.size() >= 3) {
                it->label = Majority(it->history);
                n.label = it->label;
                it->history.clear();
            } else {
                n.track_id = -1;
            }
        }
    }
    // Entries are not removed when a track ends, so the table is cut here: at 200 entries the 50
    // oldest go and 150 remain. A track still alive among them has to vote again and shows -1 for
    // two more frames.
    if (table->size() >= kVoteTableFull)
        table->erase(table->begin(), table->begin() + kVoteTableTrim);
}

// Copies the settings and shares one network among all handles. A network that cannot be loaded
// does not fail the init: the handle is returned, detect answers -1, and the next init tries to
// load again.
qvo_iva_Ebike_struct *iva_Ebike_init(const qvo_iva_Ebike_param_t *param) {
    if (param == nullptr) {
        puts("\"Ebike param is NULL\"");
        return nullptr;
    }
    qvo_iva_Ebike_struct *h = nullptr;
    {
        std::lock_guard<std::mutex> family(g_ebike_lock);
        if (g_ebike_registry == nullptr)
            g_ebike_registry = new detector_registry_t;
        detector_registry_t *reg = g_ebike_registry;
        h = new (std::nothrow) qvo_iva_Ebike_struct;
        ebike_state_t *st = h != nullptr ? new (std::nothrow) ebike_state_t : nullptr;
        if (st != nullptr) {
            st->param = new (std::nothrow) qvo_iva_Ebike_param_t(*param);
            if (st->param != nullptr && param->tracking_enable != 0) {
                st->tracker = new (std::nothrow) Tracker(EbikeTrackingParam());
                st->votes = new (std::nothrow) std::vector<object_table>;
            }
        }
        // One check for all allocations above. Deleting null is harmless, so whichever of them
        // succeeded is released, and a registry created just for this call goes too.
        if (st == nullptr || st->param == nullptr ||
            (param->tracking_enable != 0 && (st->tracker == nullptr || st->votes == nullptr))) {
            if (st != nullptr) {
                delete st->param;
                delete st->tracker;
                delete st->votes;
            }
            delete st;
            delete h;
            FreeRegistryIfUnused();
            return nullptr;
        }
        h->state = st;
        // Counted once the handle is complete; iva_Ebike_deinit takes both counts back.
        ++reg->network_users;
        ++reg->handles;
        // While a network is loaded, further handles use it as it is and their own model_path has
        // no effect.
        if (reg->network == nullptr) {
            // The file name is appended to the folder: it must end within the record.
            if (memchr(st->param->model_path, '\0', sizeof(st->param->model_path)) == nullptr)
                puts("\"Ebike model_path is not NUL-terminated within 256 bytes\"");
            else
                reg->network = detector_network_init(kEbikeMember, st->param->model_path);
        }
    }
    puts("qvo_iva_Ebike_init success");
    return h;
}

// Runs the shared network on one frame, then filters, tracks, votes and applies the regions.
// Returns 0 also when nothing was found, and -1 on failure.
int iva_Ebike_detect(qvo_iva_Ebike_struct *h, const qvo_iva_Ebike_input_t *input,
                     std::vector<qvo_iva_Ebike_node_t> *out) {
    if (h == nullptr) {
        puts("\"iva_Ebike_handle is NULL, please init first\"");
        return -1;
    }
    detector_registry_t *reg = g_ebike_registry;
    if (reg == nullptr) {
        puts("\"handle is NULL, please init first\"");
        return -1;
    }
    if (reg->network == nullptr) {
        puts("\"Ebike_detect network is NULL, please init first\"");
        return -1;
    }
    if (input == nullptr || out == nullptr || h->state == nullptr || h->state->param == nullptr) {
        puts("\"Ebike detect input or result is NULL\"");
        return -1;
    }
    // Swapping with an empty vector releases the storage as well. From here on a failing call
    // leaves the result empty, while the refusals above leave it untouched.
    std::vector<qvo_iva_Ebike_node_t>().swap(*out);
    const qvo_iva_Ebike_param_t &p = *h->state->param;
    const cv::Mat &frame = input->frame;
    cv::Mat image;
    float s = 1.0f;
    // Done before the network lock is taken, so preparing an image does not hold up another
    // handle's run. The scale s is handed on to detector_append_boxes.
    if (!detector_network_image(kEbikeMember, input->image, input->scale, frame, &image, &s))
        return -1;
    // Held until the function returns: the boxes lie in the shared network record and the next run
    // clears them.
    std::lock_guard<std::mutex> network(reg->network_lock);
    // Read again under the lock, because a deinit may have released the network since the check
    // above.
    detector_network_t *net = reg->network;
    if (net == nullptr) {
        puts("Ebike detect network is NULL");
        return -1;
    }
    if (detector_network_process(kEbikeMember, net, &image, {p.score_thresh, p.nms_thresh}) != 0) {
        puts("Ebike detect network process failed");
        return -1;
    }
    std::vector<qvo_iva_detector_node_t> boxes;
    detector_append_boxes(kEbikeMember, net, s, frame, &boxes);
    std::vector<qvo_iva_Ebike_node_t> nodes = ebike_filter_boxes(p, frame.cols, frame.rows, boxes);
    if (p.tracking_enable != 0 && h->state->tracker != nullptr && h->state->votes != nullptr) {
        // dets runs parallel to nodes: entry k of one belongs to entry k of the other, which the
        // copy back after the update relies on.
        std::vector<Detection> dets;
        dets.reserve(nodes.size());
        for (const qvo_iva_Ebike_node_t &n : nodes) {
            // The label is not passed on, so the tracker does not see the class; ebike_class_vote
            // settles it afterwards.
            Detection d(n.score, 1, 0.0f);
            d.tlwh << static_cast<float>(n.box.x), static_cast<float>(n.box.y), static_cast<float>(n.box.width),
                static_cast<float>(n.box.height);
            d.feature(0) = 0.0f;
            dets.push_back(d);
        }
        // Runs for frames without boxes too, so the tracker also learns of frames in which nothing
        // was detected. Each update is preceded by one predict.
        h->state->tracker->predict();
        h->state->tracker->update(dets);
        // A track that is not confirmed yet gets -1, and ebike_class_vote skips it, so voting
        // starts with the confirmed frames.
        for (size_t k = 0; k < nodes.size(); ++k)
            nodes[k].track_id = dets[k].track_state > 1 ? dets[k].track_id : -1;
        ebike_class_vote(h->state->votes, &nodes);
    }
    // Regions come last, so a box outside them still feeds its track and its vote and can enter a
    // region with its class already decided.
    for (const qvo_iva_Ebike_node_t &n : nodes)
        if (InRegions(frame, n.box, p.regions))
            out->push_back(n);
    return 0;
}

// Changes the settings that can differ from frame to frame. The tracking mode stays, because the
// tracker and vote table are created at init, and so does the model path, because the network is
// loaded by then.
int iva_Ebike_param_set(qvo_iva_Ebike_struct *h, const qvo_iva_Ebike_param_t *param) {
    if (h == nullptr || param == nullptr) {
        puts("\"iva_Ebike_handle is NULL\"");
        return -1;
    }
    std::lock_guard<std::mutex> family(g_ebike_lock);
    if (h->state == nullptr || h->state->param == nullptr)
        return -1;
    qvo_iva_Ebike_param_t &p = *h->state->param;
    if (param->tracking_enable != p.tracking_enable)
        printf("Cannot change the tracking mode, will keep the same\n");
    printf("Cannot change the model path, will keep the same\n");
    p.score_thresh = param->score_thresh;
    p.nms_thresh = param->nms_thresh;
    p.regions = param->regions;
    p.class0_enable = param->class0_enable;
    p.class1_enable = param->class1_enable;
    p.class2_enable = param->class2_enable;
    p.area_ratio_thresh = param->area_ratio_thresh;
    p.border_filter_enable = param->border_filter_enable;
    return 0;
}

// Copies the whole record, including the model path and the tracking mode that iva_Ebike_param_set
// refuses to change.
int iva_Ebike_param_get(qvo_iva_Ebike_struct *h, qvo_iva_Ebike_param_t *param) {
    if (h == nullptr || param == nullptr) {
        puts("\"iva_Ebike_handle is NULL\"");
        return -1;
    }
    std::lock_guard<std::mutex> family(g_ebike_lock);
    if (h->state == nullptr || h->state->param == nullptr)
        return -1;
    *param = *h->state->param;
    return 0;
}

// Ends the life of the handle; it must not be used or passed in again. The last user also releases
// the shared network and, through FreeRegistryIfUnused, the registry.
int iva_Ebike_deinit(qvo_iva_Ebike_struct *h) {
    if (h == nullptr) {
        puts("\"iva_Ebike_handle is NULL\"");
        return -1;
    }
    std::lock_guard<std::mutex> family(g_ebike_lock);
    detector_registry_t *reg = g_ebike_registry;
    if (reg != nullptr) {
        --reg->handles;
        --reg->network_users;
    }
    if (h->state != nullptr) {
        delete h->state->param;
        delete h->state->tracker;
        delete h->state->votes;
        delete h->state;
        puts("Ebike_detect_network deinit success!");
    }
    delete h;
    if (reg != nullptr && reg->network_users <= 0) {
        if (reg->network != nullptr) {
            // Waits for a detect that is still running on the network. The lock lives in the
            // registry, so its scope has to end before FreeRegistryIfUnused may delete that
            // registry.
            std::lock_guard<std::mutex> network(reg->network_lock);
            detector_network_deinit(kEbikeMember, reg->network);
            reg->network = nullptr;
        }
        reg->network_users = 0;
    }
    FreeRegistryIfUnused();
    return 0;
}

extern "C" {

qvo_iva_Ebike_struct *qvo_iva_Ebike_init(const qvo_iva_Ebike_param_t *param) {
    return iva_Ebike_init(param);
}
int qvo_iva_Ebike_detect(qvo_iva_Ebike_struct *handle, const qvo_iva_Ebike_input_t *input,
                         std::vector<qvo_iva_Ebike_node_t> *out) {
    return iva_Ebike_detect(handle, input, out);
}
// Empties the caller's vector and releases its storage; the handle is not involved.
int qvo_iva_Ebike_clear(std::vector<qvo_iva_Ebike_node_t> *out) {
    if (out == nullptr)
        return -1;
    std::vector<qvo_iva_Ebike_node_t>().swap(*out);
    return 0;
}
int qvo_iva_Ebike_deinit(qvo_iva_Ebike_struct *handle) {
    return iva_Ebike_deinit(handle);
}
int qvo_iva_Ebike_param_set(qvo_iva_Ebike_struct *handle, const qvo_iva_Ebike_param_t *param) {
    return iva_Ebike_param_set(handle, param);
}
int qvo_iva_Ebike_param_get(qvo_iva_Ebike_struct *handle, qvo_iva_Ebike_param_t *param) {
    return iva_Ebike_param_get(handle, param);
}

}  // extern "C"
