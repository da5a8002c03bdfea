// The hand family: handles over the shared detector and classifier, the
// margin and size filters, tracking on box overlap, gesture classes and the
// swipe directions from each track's recent centres.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "hand_logic.h"
#include "qvo_iva_image.h"
#include "qvo_iva_nn.h"
#include "tracker.h"

// Defined in this file, where tracker.h is included, so that Tracker is a complete type when the
// tracker member is built and destroyed.
hand_nn_struct::hand_nn_struct() = default;
hand_nn_struct::~hand_nn_struct() = default;

namespace {

// Guards the pointer below, its user counts and the loading and release of its networks;
// iva_hand_init and iva_hand_deinit take it.
std::mutex hand_registry_mutex;
// One shared object of the same type as the handles, but used for the two networks, their mutexes
// and the counts. It is created by the first init and deleted when its users count falls to zero.
// Trackers, parameters and swipe histories belong to the single handles instead.
hand_nn_struct *hand_registry = nullptr;

// Atomic because hand_set_clock may replace it while another thread is reading the time.
std::atomic<hand_clock_fn> g_clock{nullptr};

const char *kNullHandle = "\"iva_hand_handle is NULL\"";
const char *kNoRegistry = "\"handle is NULL, please init first\"";
const char *kNoNetwork = "\"network handle is NULL, please init first\"";

int64_t Now() {
    // Loaded once into a local, so the pointer tested is the pointer called even if the clock is
    // replaced in between.
    hand_clock_fn f = g_clock.load();
    if (f != nullptr)
        return f();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void PrintParam(const qvo_iva_hand_param_t &p) {
    puts("******hand parameters******");
    printf("detect_enable: %d\n", p.detect_enable);
    printf("class_enable: %d\n", p.class_enable);
    printf("landmark_enable: %d\n", p.landmark_enable);
    printf("detect_mode: %d\n", p.detect_mode);
    printf("class_mode: %d\n", p.class_mode);
    printf("detect_score_thresh: %f\n", p.detect_score_thresh);
    printf("class_score_thresh: %f\n", p.class_score_thresh);
    printf("detect_size_thresh: %d\n", p.detect_size_thresh);
    puts("******hand parameters******");
}

// Settings for the tracker of one handle, built when InitLocked creates it. The entries read
// through get_param_env and tracking_param_hundredths can be tuned from outside; the others are
// fixed here. The detections passed in later carry a score and a box, and the reid switches are
// off to match.
tracking_param_t HandTrackingParam() {
    tracking_param_t p;
    p.feature_dim = 1;
    p.max_age = get_param_env("HAND_MAX_AGE", 100);
    p.n_init = get_param_env("HAND_N_INIT", 3);
    p.nn_budget = get_param_env("HAND_NN_BUDGET", 100);
    p.uid_min_hits = 20;
    p.uid_lost_age = 10;
    p.max_cosine_distance = tracking_param_hundredths("HAND_MAX_COSINE_DISTANCE", 30);
    p.max_iou_distance = tracking_param_hundredths("HAND_MAX_IOU_DISTANCE", 70);
    p.max_gap_num = tracking_param_hundredths("HAND_MAX_GAP_NUM", 300);
    p.max_iou_age = get_param_env("HAND_MAX_IOU_AGE", 100);
    p.track_flag = 6;
    p.uid_enable = 0;
    p.reid_weight_enable = 0;
    p.nnxeuc = 0;
    p.max_cosine_distance_ignore_pos = tracking_param_hundredths("HAND_MAX_COSINE_DISTANCE_IGNORE_POS", 2);
    p.log_en = get_param_env("HAND_LOG_EN", 0);
    p.reid_enable = false;
    p.fine_track = 0;
    p.max_iou_distance2 = p.max_iou_distance3 = p.max_iou_distance4 = -1.0f;
    p.score_thr2 = p.score_thr3 = -1.0f;
    p.kf_dt = 1.0f;
    p.kf_r_scale = 1.0f;
    return p;
}

// The box grown by a tenth of its size on each side, within the frame.
cv::Rect2f Enlarged(const cv::Rect2f &b, int cols, int rows) {
    // The corners are cut to whole pixels before the margin is taken, and the margin is cut too. A
    // box from x 100 to 150 has a margin of 5 and becomes 95 to 155. One from 2 to 52 stops at the
    // left edge and becomes 0 to 57, so the margin can differ between sides.
    const int y1 = static_cast<int>(b.y), y2 = static_cast<int>(b.y + b.height);
    const int dy = static_cast<int>((y2 - y1) * 0.1);
    const int top = std::max(0, y1 - dy), bottom = std::min(rows, y2 + dy);
    const int x1 = static_cast<int>(b.x), x2 = static_cast<int>(b.x + b.width);
    const int dx = static_cast<int>((x2 - x1) * 0.1);
    const int left = std::max(0, x1 - dx), right = std::min(cols, x2 + dx);
    return cv::Rect2f(static_cast<float>(left), static_cast<float>(top), static_cast<float>(right - left),
                      static_cast<float>(bottom - top));
}

// Rounds to the nearest pixel, with halves going away from zero, unlike the plain casts in
// Enlarged, which cut towards zero.
int Round(float v) {
    return static_cast<int>(std::lround(v));
}

// The swipe of a track from its last entry and the one kSpan before it.
int32_t SwipeOf(const hand_nn_struct &h, const std::vector<HandSwipeTracker::HandTrack> &hist) {
    // At least kSpan + 1 entries are needed; with exactly that many, the earlier one is entry 0.
    // The check also keeps the unsigned subtraction below from wrapping round.
    if (hist.size() <= HandSwipeTracker::kSpan)
        return 0;
    const HandSwipeTracker::HandTrack &L = hist.back(), &E = hist[hist.size() - 1 - HandSwipeTracker::kSpan];
    const double dt = static_cast<double>(L.time_ns - E.time_ns) / 1e9;
    // Entries of one instant (or a clock set back) give no speed.
    if (!(dt > 0) || L.width <= 0 || L.height <= 0)
        return 0;
    // Speed is in box widths (below, box heights) per second, so a gesture counts the same near
    // the camera and far from it. A centre that moves 120 pixels in 0.5 s with a box 100 wide
    // gives 120 / 100 / 0.5 = 2.4.
    const double vx = (L.cx - E.cx) / static_cast<double>(L.width) / dt;
    const double vy = (L.cy - E.cy) / static_cast<double>(L.height) / dt;
    // The class of the newest entry alone decides; with any other class a fast movement still
    // gives 0.
    const bool open = L.class_index == 3;
    // The stronger axis must also pass its own threshold. Codes are 1 for left, 2 for right, 3 for
    // up and 4 for down, as image y grows downwards. With both thresholds at 1, vx 2.4 and vy -0.5
    // give 2. Equal speeds on both axes match neither test and give 0.
    if (std::fabs(vx) > h.swipe_x_thresh && std::fabs(vx) > std::fabs(vy))
        return open ? (vx > 0 ? 2 : 1) : 0;
    if (std::fabs(vy) > h.swipe_y_thresh && std::fabs(vx) < std::fabs(vy))
        return open ? (vy > 0 ? 4 : 3) : 0;
    return 0;
}

}  // namespace

// Replaces the time source for the swipe entries of all handles; the function must return
// nanoseconds. A null pointer brings back the system clock.
void hand_set_clock(hand_clock_fn clock) {
    g_clock.store(clock);
}

// Counts one more user of the shared detector and loads it if it is not there yet. It takes no
// lock itself: InitLocked calls it with hand_registry_mutex held.
int iva_hand_detect_init(hand_nn_struct *handle, const char *model_dir, int size) {
    if (handle == nullptr || hand_registry == nullptr) {
        puts(kNullHandle);
        return -1;
    }
    hand_nn_struct *reg = hand_registry;
    ++reg->detect_users;
    ++reg->users;
    // A network already loaded is shared as it is, and size has no effect then. If the first
    // handle loaded 512, a later one asking for 1024 also runs on 512.
    if (reg->detect_net != nullptr)
        return 0;
    reg->detect_net = QVO_hand_detect_network_init(model_dir, size);
    if (reg->detect_net == nullptr) {
        puts("hand detect mode init failed");
        // Both counts are taken back here, and the caller leaves took_detect unset, so
        // iva_hand_deinit does not subtract them a second time.
        --reg->detect_users;
        --reg->users;
        puts("hand detect deinit success!");
        return -1;
    }
    return 0;
}

namespace {

// Steps 1 to 5 of init under the registry lock; false when the handle must
// be released.
bool InitLocked(hand_nn_struct *h, const qvo_iva_hand_param_t &param) {
    hand_nn_struct *reg = hand_registry;
    if (param.detect_enable) {
        // Stays -1 for a detect_mode other than 0 or 1, which makes the init fail just as a failed
        // load does.
        int rc = -1;
        if (param.detect_mode == 0)
            rc = iva_hand_detect_init(h, param.model_dir, 512);
        else if (param.detect_mode == 1)
            rc = iva_hand_detect_init(h, param.model_dir, 1024);
        if (rc != 0) {
            puts("\"IVA_HAND_MODE_RECOGNITION: hand mode init detect failed\"");
            return false;
        }
        // Records that this handle holds one detector count. If the classifier fails further down,
        // iva_hand_deinit uses the flag to give that count back.
        h->took_detect = true;
    }
    bool classRan = false;
    // A class_mode other than 0 loads no classifier and is not an error by itself; classRan stays
    // false and matters for the tracking check below.
    if (param.class_enable && param.class_mode == 0) {
        classRan = true;
        ++reg->class_users;
        ++reg->users;
        if (reg->class_net == nullptr)
            reg->class_net = QVO_hand_class_qvo_network_init(param.model_dir);
        if (reg->class_net == nullptr) {
            puts("hand class mode init failed");
            --reg->class_users;
            --reg->users;
            puts("hand class deinit success!");
            puts("\"IVA_HAND_MODE_RECOGNITION: hand mode init class failed\"");
            return false;
        }
        h->took_class = true;
    }
    // The tracker is private to the handle, so track ids of two handles are unrelated. Tracking
    // with neither network is refused: detection off, class_mode 1 and tracking on ends the init
    // here.
    if (param.tracking_enable) {
        h->tracker.reset(new Tracker(HandTrackingParam()));
        if (!param.detect_enable && !classRan)
            return false;
    }
    return true;
}

}  // namespace

// Gives back what the handle took, frees shared networks nobody uses any more and deletes the
// handle. iva_hand_init calls it too for a handle whose init stopped halfway, so it must cope with
// each partly built state.
int iva_hand_deinit(hand_nn_struct *handle) {
    if (handle == nullptr) {
        puts("\"Please check the validity of the parameters for iva_hand_deinit\"");
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(hand_registry_mutex);
        hand_nn_struct *reg = hand_registry;
        if (reg != nullptr) {
            // Only the counts this handle took: a part-failed init gave
            // back the rest, and the classifier of class_mode 1 was never
            // taken.
            if (handle->took_detect) {
                // The users count is the sum of the two network counts, so they must move
                // together. With two detecting handles both stand at 2; the first deinit leaves 1
                // and 1 and keeps the network, the second reaches 0 and 0 and frees it.
                --reg->users;
                --reg->detect_users;
                puts("hand detect deinit success!");
            }
            if (handle->took_class) {
                --reg->users;
                --reg->class_users;
                puts("hand class deinit success!");
            }
            if (reg->detect_users <= 0) {
                if (reg->detect_net != nullptr) {
                    printf("detect_set_up_num %d \n", reg->detect_users);
                    QVO_hand_detect_network_deinit(reg->detect_net);
                    // Cleared so that a later iva_hand_detect_init loads the model again instead
                    // of sharing a freed one, since the registry may live on for the classifier.
                    reg->detect_net = nullptr;
                }
                reg->detect_users = 0;
            }
            if (reg->class_users <= 0) {
                if (reg->class_net != nullptr) {
                    printf("class_set_up_num %d \n", reg->class_users);
                    QVO_hand_class_qvo_network_deinit(reg->class_net);
                    reg->class_net = nullptr;
                }
                reg->class_users = 0;
            }
            printf("mode_num %d \n", reg->users);
            // Also true after a failed first init that took no counts, so an unused registry does
            // not stay behind.
            if (reg->users <= 0) {
                delete reg;
                hand_registry = nullptr;
            }
        }
    }
    handle->swipe_history.clear();
    handle->tracker.reset();
    delete handle;
    return 0;
}

// Creates a handle, joining or loading the shared networks. The caller owns the result and ends it
// with iva_hand_deinit; null means that nothing was kept.
hand_nn_struct *iva_hand_init(qvo_iva_hand_param_t *param) {
    if (param == nullptr) {
        puts(kNullHandle);
        return nullptr;
    }
    hand_nn_struct *h = nullptr;
    {
        std::lock_guard<std::mutex> lock(hand_registry_mutex);
        PrintParam(*param);
        // Refused before anything is allocated, so there is nothing to release on this return.
        if (param->detect_enable == 0 && param->class_enable == 0) {
            puts("The hand mode set error");
            return nullptr;
        }
        if (hand_registry == nullptr)
            hand_registry = new hand_nn_struct;
        h = new hand_nn_struct;
        h->param = *param;
        // Kept unchanged as the record of what was loaded; iva_hand_param_set compares later
        // requests with it.
        h->init_param = *param;
        if (InitLocked(h, *param))
            return h;
    }
    puts("HAND_DETECT_MODE init failed");
    // Called after the block above has released hand_registry_mutex. The deinit locks the same
    // mutex, which is not recursive, so calling it inside the block would hang.
    iva_hand_deinit(h);
    return nullptr;
}

// Switches detection and classification on and off for a running handle. It loads no network, so a
// request is measured against the parameters of the init.
int iva_hand_param_set(hand_nn_struct *handle, qvo_iva_hand_param_t *param) {
    if (handle == nullptr || param == nullptr) {
        puts(kNullHandle);
        return -1;
    }
    std::lock_guard<std::mutex> lock(handle->handle_mutex);
    qvo_iva_hand_param_t &p = handle->param;
    const qvo_iva_hand_param_t &init = handle->init_param;
    p.detect_enable = param->detect_enable;
    // A stage that was off at init may have no network, so a request to turn it on is put back to
    // 0. A stage that was on at init can go from 1 to 0 and back to 1 freely.
    if (init.detect_enable == 0 && param->detect_enable == 1) {
        printf(
            " Can't enable detect_enable if initialize is detect_enable=0,                         will keep "
            "old\n");
        p.detect_enable = init.detect_enable;
    }
    p.class_enable = param->class_enable;
    if (init.class_enable == 0 && param->class_enable == 1) {
        printf(
            " Can't enable class_enable if initialize is class_enable=0,                         will keep "
            "old\n");
        p.class_enable = init.class_enable;
    }
    if (param->detect_mode != init.detect_mode)
        printf(" Can't change detect_mode, will keep old\n");
    // The modes chose the models at init, so both return to their first values; a different
    // detect_mode is reported, a different class_mode is dropped silently.
    p.detect_mode = init.detect_mode;
    p.class_mode = init.class_mode;
    PrintParam(p);
    return 0;
}

int iva_hand_param_get(hand_nn_struct *handle, qvo_iva_hand_param_t *param) {
    if (handle == nullptr || param == nullptr) {
        puts(kNullHandle);
        return -1;
    }
    std::lock_guard<std::mutex> lock(handle->handle_mutex);
    *param = handle->param;
    return 0;
}

// Runs one tracker step on the boxes of a frame and writes the ids back into the results.
int iva_hand_tracking_process(hand_nn_struct *handle, hand_results_t *results) {
    if (handle == nullptr || results == nullptr) {
        puts(kNullHandle);
        return -1;
    }
    // Built in the order of results, because the ids are copied back by index below.
    std::vector<Detection> dets;
    dets.reserve(results->size());
    for (const qvo_iva_hand_result_t &r : *results) {
        Detection d(r.score, 1, 0);
        d.tlwh << r.x, r.y, r.width, r.height;
        dets.push_back(d);
    }
    // A handle made without tracking succeeds here and its results keep the ids they came with.
    if (handle->tracker == nullptr)
        return 0;
    // The tracks are first moved forward to this frame and then matched with the new boxes, so
    // predict has to come before update. Both also run when no hand was found, which lets the
    // tracker see the empty frame.
    handle->tracker->predict();
    handle->tracker->update(dets);
    // A detection whose track_state is 1 or lower keeps track_id -1, and iva_hand_class_process
    // then leaves it out of the swipe history.
    for (size_t i = 0; i < results->size(); ++i)
        if (dets[i].track_state > 1)
            (*results)[i].track_id = dets[i].track_id;
    return 0;
}

// Runs the shared detector on image, filters the boxes, which come back in frame pixels, appends
// them to results and tracks them if asked.
int iva_hand_detect_process(hand_nn_struct *handle, cv::Mat *frame, cv::Mat *image, hand_results_t *results,
                            float scale) {
    hand_nn_struct *reg = hand_registry;
    if (handle == nullptr || reg == nullptr || frame == nullptr || results == nullptr) {
        puts(kNullHandle);
        return -1;
    }
    // The network is shared by all handles. The lock must cover the threshold written into it
    // below as well as the run, or one handle could detect with the threshold of another. It is
    // held until the return, so tracking runs under it too.
    std::lock_guard<std::mutex> lock(reg->detect_mutex);
    hand_detect_network_t *net = reg->detect_net;
    if (net == nullptr) {
        puts(kNoNetwork);
        return -1;
    }
    const qvo_iva_hand_param_t &p = handle->param;
    net->conf_threshold = p.detect_score_thresh;
    std::vector<hand_node_t> nodes;
    if (QVO_hand_detect_network_process(net, image, frame, 1, scale, &nodes) != 0) {
        puts("\"IVA_HAND_DETECT, check status failed \"");
        return -1;
    }
    for (const hand_node_t &n : nodes) {
        const cv::Rect2f b = Enlarged(n.box, frame->cols, frame->rows);
        // The size test uses the shorter side after the enlargement. A raw box of 50 x 80 well
        // inside the frame becomes 60 x 96, so it passes a threshold of 55.
        if (std::min(b.width, b.height) < static_cast<float>(p.detect_size_thresh) ||
            n.score < p.detect_score_thresh)
            continue;
        qvo_iva_hand_result_t r;
        r.x = b.x;
        r.y = b.y;
        r.width = b.width;
        r.height = b.height;
        r.score = n.score;
        r.class_score = 0;
        r.direction = n.direction;
        // The value -1 stands for no class and no track until the later steps fill them in.
        r.class_index = -1;
        r.track_id = -1;
        results->push_back(r);
    }
    if (p.tracking_enable && iva_hand_tracking_process(handle, results) != 0) {
        puts("\"IVA_HAND_DETECT, tracking failed \"");
        return -1;
    }
    return 0;
}

// Classifies one crop. The index is -1 when no class reaches the threshold, and that is a success;
// a return of -1 means that the classifier did not run properly.
int iva_hand_class_2(hand_nn_struct *handle, cv::Mat *crop, int *class_index, float *class_score) {
    if (handle == nullptr || class_index == nullptr || class_score == nullptr) {
        puts(kNullHandle);
        return -1;
    }
    hand_nn_struct *reg = hand_registry;
    if (reg == nullptr) {
        puts(kNoRegistry);
        return -1;
    }
    if (reg->class_net == nullptr) {
        puts(kNoNetwork);
        return -1;
    }
    // Held until the best score and class have been read, since they are stored in the shared
    // network and the next run overwrites them.
    std::lock_guard<std::mutex> lock(reg->class_mutex);
    if (crop == nullptr || crop->data == nullptr || crop->total() == 0) {
        printf("the input image for iva_hand_class is empty !\n");
        return -1;
    }
    *class_index = -1;
    cv::Mat scaled;
    qvo_resize(*crop, scaled, kHandClassSide, kHandClassSide, 0, 1, 127);
    hand_class_network_t *net = reg->class_net;
    if (QVO_hand_class_qvo_network_process(net, &scaled) != 0) {
        puts("\"IVA_HAND_CLASS, check status failed\"");
        return -1;
    }
    *class_score = net->best_score;
    *class_index = net->best_class;
    // A weak result loses its class but keeps its score: with a threshold of 0.5, a best score of
    // 0.4 returns index -1 and score 0.4.
    if (net->best_score < handle->param.class_score_thresh)
        *class_index = -1;
    return 0;
}

// Works in two passes: all hands are classified first, then the swipes are worked out, because a
// history entry stores the fresh class. One failed crop ends the call before any history is
// touched.
int iva_hand_class_process(hand_nn_struct *handle, cv::Mat *frame, hand_results_t *results) {
    if (handle == nullptr || frame == nullptr || results == nullptr) {
        puts(kNullHandle);
        return -1;
    }
    if (results->empty())
        return 0;
    const cv::Rect bounds(0, 0, frame->cols, frame->rows);
    for (qvo_iva_hand_result_t &r : *results) {
        // The box comes from the frame; rounding may reach one pixel past it.
        const cv::Rect box = cv::Rect(Round(r.x), Round(r.y), Round(r.width), Round(r.height)) & bounds;
        // Stays empty when the box has no area inside the frame; iva_hand_class_2 refuses an empty
        // crop and the whole call fails.
        cv::Mat crop;
        if (box.area() > 0)
            (*frame)(box).copyTo(crop);
        if (iva_hand_class_2(handle, &crop, &r.class_index, &r.class_score) != 0) {
            puts("\"Error: run hand class network failed!\"");
            return -1;
        }
    }
    // Read once, so all hands of a frame carry the same time and the speeds do not depend on how
    // many hands came before.
    const int64_t now = Now();
    for (qvo_iva_hand_result_t &r : *results) {
        // Replaces the direction that came from the detector; hands without a track end with 0.
        r.direction = 0;
        if (r.track_id < 0)
            continue;
        // The first sight of an id creates an empty history, and SwipeOf returns 0 until it has
        // grown long enough.
        std::vector<HandSwipeTracker::HandTrack> &hist = handle->swipe_history[r.track_id];
        hist.push_back({r.track_id, Round(r.x + r.width / 2), Round(r.y + r.height / 2), Round(r.x),
                        Round(r.y), Round(r.width), Round(r.height), r.class_index, now});
        // One entry is added per call, so dropping the oldest one is enough to keep the length at
        // kHistory or below.
        if (hist.size() > HandSwipeTracker::kHistory)
            hist.erase(hist.begin());
        r.direction = SwipeOf(*handle, hist);
    }
    return 0;
}

// Runs a whole frame: checks, choice of the network image, detection with tracking, then gestures
// and swipes.
int iva_hand_detect(hand_nn_struct *handle, qvo_iva_hand_input_t *input, hand_results_t *out) {
    if (handle == nullptr) {
        puts(kNullHandle);
        return -1;
    }
    hand_nn_struct *reg = hand_registry;
    if (reg == nullptr) {
        puts(kNoRegistry);
        return -1;
    }
    if (reg->detect_net == nullptr) {
        puts(kNoNetwork);
        return -1;
    }
    if (input == nullptr || out == nullptr || input->frame.data == nullptr || input->frame.total() == 0) {
        printf("the input image for iva_hand_detect is empty !\n");
        return -1;
    }
    cv::Mat *frame = &input->frame;
    const int iw = reg->detect_net->input_width, ih = reg->detect_net->input_height;
    cv::Mat resized, *image;
    float scale;
    // The caller may pass an image already prepared for the network, together with its scale,
    // which saves the resize. It must match the input size exactly; a wrong size is an error and
    // does not fall back to resizing.
    if (input->net_image.data != nullptr && input->net_image.total() > 0 && input->scale > 0) {
        if (input->net_image.cols != iw || input->net_image.rows != ih) {
            printf(
                "hand detect input size is mismatch, the needed input image size is %dx%d, but given "
                "%dx%d\n\n",
                iw, ih, input->net_image.cols, input->net_image.rows);
            return -1;
        }
        image = &input->net_image;
        // The decoder multiplies network pixels by this to get frame pixels, so for a frame of
        // 1920 x 1080 and an input of 512 x 288 it is 3.75.
        scale = input->scale;
    } else {
        scale = qvo_resize(*frame, resized, iw, ih, 1, 1, 127);
        image = &resized;
    }
    hand_results_t results;
    const qvo_iva_hand_param_t p = handle->param;
    // With detection off, results stays empty and the class step below returns at once with
    // success.
    if (p.detect_enable && iva_hand_detect_process(handle, frame, image, &results, scale) != 0) {
        puts("\"Error: hand detect failed!\"");
        return -1;
    }
    if (p.class_enable && iva_hand_class_process(handle, frame, &results) != 0) {
        puts("\"Error: hand class failed!\"");
        return -1;
    }
    // Reached on success alone: after a failure out still holds what the caller had in it, and
    // after a success the old contents are gone.
    out->swap(results);
    return 0;
}

extern "C" {

// The exported functions from here on carry unmangled names and pass straight on to the functions
// above, so checks and messages belong there.
hand_nn_struct *qvo_iva_hand_init(qvo_iva_hand_param_t *param) {
    return iva_hand_init(param);
}

int qvo_iva_hand_deinit(hand_nn_struct *handle) {
    return iva_hand_deinit(handle);
}

int qvo_iva_hand_param_set(hand_nn_struct *handle, qvo_iva_hand_param_t *param) {
    return iva_hand_param_set(handle, param);
}

int qvo_iva_hand_param_get(hand_nn_struct *handle, qvo_iva_hand_param_t *param) {
    return iva_hand_param_get(handle, param);
}

int qvo_iva_hand_detect(hand_nn_struct *handle, qvo_iva_hand_input_t *input,
                        std::vector<qvo_iva_hand_result_t> *out) {
    return iva_hand_detect(handle, input, out);
}

void qvo_iva_hand_clear(std::vector<qvo_iva_hand_result_t> *out) {
    // Swapping with an empty vector gives the memory back, while clear() would keep the capacity.
    if (out != nullptr)
        std::vector<qvo_iva_hand_result_t>().swap(*out);
}

}  // extern "C"
