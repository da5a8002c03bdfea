// The person family: handles over the shared detection and re-identification
// networks, tracking, and the move and stay checks.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "carperson_detect.h"
#include "iva_util.h"
#include "person_clock.h"
#include "qvo_iva_image.h"
#include "qvo_iva_nn.h"
#include "qvo_iva_person.h"
#include "reid_network.h"
#include "tracker.h"

// Runs person detection and optional tracking on a frame, then marks which tracked persons moved
// or stayed. Init and deinit count the users of two networks shared by all handles, while settings
// and track history belong to each handle. In iva_person_detect, data flows from network boxes to
// clipped detections, then to appearance features, the tracker and finally output nodes. The move
// and stay checks work on those nodes and remember tracks by id. A handle must be initialised
// before any other call and must not be used after deinit.
struct person_detect_ctx_t {
    qvo_iva_person_param *person_init_param;
    qvo_iva_person_param *person_set_param;
    std::mutex mutex;
};

// Holds the box from the first sight of a track, which is never replaced, so movement is measured
// from the starting place and not from the previous frame.
struct person_move_buffer_t {
    int32_t moved_count, x, y, width, height;
};

struct person_track_ctx_t {
    // 5000 is also the size at which iva_person_stay_detect starts evicting, so the table need not
    // rehash while it fills.
    explicit person_track_ctx_t(const tracking_param_t &p) : tracker(p) { stay_map.reserve(5000); }
    Tracker tracker;
    std::unordered_map<int, time_t> stay_map;
    // Ids in order of first sight. An unordered map cannot tell which entry is oldest, so this
    // queue picks what to evict; the two must gain and lose ids together.
    std::deque<int> stay_order;
    std::map<int, person_move_buffer_t> move_map;
    // Plays the same part for move_map, whose own order is by id and not by age.
    std::deque<int> move_order;
    std::mutex mutex;
};

namespace {

// Shared by all handles, made by the first init and deleted when users falls to zero. The counts
// change under person_registry_mutex, while detect_mutex and reid_mutex serialise the use of each
// network. A handle with both detection and tracking on adds two to users, one for each network.
struct person_registry_t {
    person_detect_network_t *detect_net = nullptr;
    int detect_users = 0;
    std::mutex detect_mutex;
    reid_network_t *reid_net = nullptr;
    int reid_users = 0;
    std::mutex reid_mutex;
    int users = 0;
};

std::mutex person_registry_mutex;
person_registry_t *person_registry = nullptr;

// Atomic, so the time source can be swapped while other threads ask for the time.
std::atomic<person_clock_fn> g_clock{nullptr};

const char *kNullHandle = "\"iva_person_handle is NULL\"";
const char *kNullHandleInit = "\"iva_person_handle is NULL, please init first\"";
const char *kNoTrack = "\"iva_person_handle ctx_person_track is NULL, please init first\"";
const char *kNoDetectCtx = "\"iva_person_handle->ctx_person_detect is NULL, please init first\"";
const char *kNoSetParam = "\"iva_person_handle->ctx_person_detect->person_set_param is NULL, please init first\"";

tracking_param_t PersonTrackingParam() {
    tracking_param_t p;
    // Must equal the length used for each Detection in iva_person_detect, since those features are
    // handed to this tracker.
    p.feature_dim = kReidFeatureLength;
    p.max_age = get_param_env("PERSON_MAX_AGE", 100);
    p.n_init = get_param_env("PERSON_N_INIT", 5);
    p.nn_budget = get_param_env("PERSON_NN_BUDGET", 50);
    p.uid_min_hits = 20;
    p.uid_lost_age = 10;
    p.max_cosine_distance = tracking_param_hundredths("PERSON_MAX_COSINE_DISTANCE", 30);
    p.max_iou_distance = tracking_param_hundredths("PERSON_MAX_IOU_DISTANCE", 70);
    p.max_gap_num = tracking_param_hundredths("PERSON_MAX_GAP_NUM", 300);
    p.max_iou_age = get_param_env("PERSON_MAX_IOU_AGE", 10);
    p.track_flag = 1;
    p.uid_enable = 0;
    p.reid_weight_enable = 0;
    p.nnxeuc = get_param_env("PERSON_NNXEUC", 0);
    p.max_cosine_distance_ignore_pos = 0;
    p.log_en = get_param_env("PERSON_LOG_EN", 0);
    p.reid_enable = get_param_env("PERSON_REID_ENABLE", 1) != 0;
    p.fine_track = 0;
    p.max_iou_distance2 = p.max_iou_distance3 = p.max_iou_distance4 = -1.0f;
    p.score_thr2 = p.score_thr3 = -1.0f;
    p.kf_dt = 1.0f;
    p.kf_r_scale = 1.0f;
    return p;
}

// The seven switch and threshold words of the record.
void CopyWords(qvo_iva_person_param &to, const qvo_iva_person_param &from) {
    to.person_detect_enable = from.person_detect_enable;
    to.person_tracking_enable = from.person_tracking_enable;
    to.person_moving_enable = from.person_moving_enable;
    to.person_stay_detect_enable = from.person_stay_detect_enable;
    to.person_stay_sconds = from.person_stay_sconds;
    to.reserved = from.reserved;
    to.person_score_thresh = from.person_score_thresh;
}

}  // namespace

// Passing null restores the system clock.
void person_set_clock(person_clock_fn clock) {
    g_clock.store(clock);
}

time_t person_now() {
    // Loaded once into a local, so the pointer tested is the one called even if the clock is
    // changed in between.
    person_clock_fn f = g_clock.load();
    return f != nullptr ? f() : time(nullptr);
}

// Makes two separate copies. The init record stays as it was, so deinit can undo exactly what init
// did; the set record is the one iva_person_param_set changes and detection reads.
int iva_person_param_init(qvo_iva_person_struct *handle, const qvo_iva_person_param &param) {
    if (handle == nullptr) {
        puts(kNullHandle);
        return -1;
    }
    auto *ctx = new person_detect_ctx_t;
    ctx->person_init_param = new qvo_iva_person_param;
    ctx->person_set_param = new qvo_iva_person_param;
    for (qvo_iva_person_param *p : {ctx->person_init_param, ctx->person_set_param}) {
        CopyWords(*p, param);
        memcpy(p->model_dir, param.model_dir, sizeof(p->model_dir));
        p->model_dir[sizeof(p->model_dir) - 1] = '\0';  // a caller's unterminated text stays inside
        p->region_points = param.region_points;
    }
    handle->ctx_person_detect = ctx;
    return 0;
}

extern "C" {

qvo_iva_person_struct *iva_person_init(const qvo_iva_person_param *param) {
    // Held for the whole of init, model loading included, so two first callers cannot both create
    // the registry or load the same network twice.
    std::lock_guard<std::mutex> lock(person_registry_mutex);
    if (param == nullptr) {
        puts("iva_person_init param is NULL");
        return nullptr;
    }
    if (person_registry == nullptr)
        person_registry = new person_registry_t;
    person_registry_t *reg = person_registry;
    auto *handle = new qvo_iva_person_struct{nullptr, nullptr};
    iva_person_param_init(handle, *param);
    if (handle->ctx_person_detect == nullptr || handle->ctx_person_detect->person_init_param == nullptr) {
        puts("iva_person_handle->ctx_person_detect->person_init_param init failed");
        delete handle;
        return nullptr;
    }
    const qvo_iva_person_param &ip = *handle->ctx_person_detect->person_init_param;
    // Switches are compared with exactly 1, here and in deinit; another non-zero value counts as
    // off in both, which keeps the user counts balanced.
    if (ip.person_detect_enable == 1) {
        reg->detect_users++;
        reg->users++;
        // Only a missing network is loaded, so while one is in place the model_dir of a later
        // handle has no effect on detection.
        if (reg->detect_net == nullptr)
            reg->detect_net = person_detect_network_init(ip.model_dir);
    }
    // Without tracking the handle gets no tracker, and the move and stay checks will answer it
    // with -1.
    if (ip.person_tracking_enable != 1)
        return handle;
    reg->reid_users++;
    reg->users++;
    if (handle->ctx_person_track == nullptr)
        handle->ctx_person_track = new person_track_ctx_t(PersonTrackingParam());
    if (reg->reid_net == nullptr)
        reg->reid_net = reid_network_init(ip.model_dir);
    return handle;
}

int iva_person_deinit(qvo_iva_person_struct *handle) {
    if (handle == nullptr) {
        puts(kNullHandle);
        return -1;
    }
    std::lock_guard<std::mutex> lock(person_registry_mutex);
    person_registry_t *reg = person_registry;
    person_detect_ctx_t *ctx = handle->ctx_person_detect;
    if (ctx != nullptr && reg != nullptr) {
        // Reads the init record and not the set record: iva_person_param_set may have changed the
        // tracking switch since, and the counts must drop by what init added.
        if (ctx->person_init_param->person_tracking_enable == 1) {
            reg->users--;
            reg->reid_users--;
            if (handle->ctx_person_track != nullptr) {
                delete handle->ctx_person_track;
                handle->ctx_person_track = nullptr;
                puts("person tracking deinit success!");
            }
        }
        // The switches of init decide what init made; the context goes with
        // the handle in either case, so nothing stays behind.
        if (ctx->person_init_param->person_detect_enable == 1) {
            reg->users--;
            reg->detect_users--;
        }
        // Freed only after both switches have been read from it.
        delete ctx->person_init_param;
        delete ctx->person_set_param;
        delete ctx;
        handle->ctx_person_detect = nullptr;
        puts("person_detect_network deinit success!");
        // The last detecting handle takes the network with it. With two such handles, the first
        // deinit leaves the count at 1 and the network in place; the second brings it to 0 and
        // releases it. The re-identification network below is counted separately, so either can go
        // while the other stays.
        if (reg->detect_users <= 0) {
            if (reg->detect_net != nullptr)
                person_detect_network_deinit(reg->detect_net);
            reg->detect_net = nullptr;
            reg->detect_users = 0;
        }
        if (reg->reid_users <= 0) {
            if (reg->reid_net != nullptr)
                reid_network_deinit(reg->reid_net);
            reg->reid_net = nullptr;
            reg->reid_users = 0;
        }
        // Comes last because the steps above still use reg. Clearing the global pointer makes the
        // next init build a fresh registry.
        if (reg->users <= 0) {
            delete reg;
            person_registry = nullptr;
        }
    }
    // Catches a tracker that the block above did not release, such as when the handle has no
    // detection context.
    if (handle->ctx_person_track != nullptr) {
        delete handle->ctx_person_track;
        handle->ctx_person_track = nullptr;
    }
    delete handle;
    return 0;
}

// Stores the new settings after repairing a copy, so the caller's record is not altered.
// Conflicting switches produce messages but do not make the call fail. The model directory is not
// taken over, because the networks were chosen at init.
int iva_person_param_set(qvo_iva_person_struct *handle, const qvo_iva_person_param *param) {
    if (handle == nullptr || param == nullptr || handle->ctx_person_detect == nullptr) {
        puts(kNullHandle);
        return -1;
    }
    person_detect_ctx_t *ctx = handle->ctx_person_detect;
    // The same mutex is held by iva_person_detect for its whole run, so settings cannot change in
    // the middle of a frame.
    std::lock_guard<std::mutex> lock(ctx->mutex);
    qvo_iva_person_param copy = *param;
    bool checks = true;
    if (param->person_detect_enable == 0) {
        printf("The person detect function must be turned on\n");
        // Detection cannot be turned off on a live handle; a 0 is stored as 1.
        copy.person_detect_enable = 1;
        if (param->person_tracking_enable == 1)
            printf("In the case of person_params.person_tracking_enable == 1, person_params.person_detect_enable "
                   "must be 1, not 0\n");
    } else if (param->person_tracking_enable == 1) {
        // Detection and tracking are both on, which is all that the move and stay checks depend
        // on, so there is nothing to warn about.
        checks = false;
    }
    if (checks) {
        // Looks at the caller's values and not the repaired copy, so a request with detection off
        // still gets the warnings although 1 will be stored.
        const bool off = param->person_tracking_enable == 0 || param->person_detect_enable == 0;
        if (param->person_moving_enable == 1 && off)
            printf("In the case of person_params.person_moving_enable == 1, person_params.person_tracking_enable "
                   "and person_detect_enable must be 1, not 0\n");
        if (param->person_stay_detect_enable == 1 && off) {
            printf("In the case of person_params.person_stay_detect_enable == 1, "
                   "person_params.person_tracking_enable and person_detect_enable must be 1, not 0\n");
            if (param->person_stay_sconds < 0) {
                printf("person_stay_sconds must be greater than 0\n");
                copy.person_stay_sconds = 0;
            }
        }
    }
    qvo_iva_person_param &sp = *ctx->person_set_param;
    // CopyWords would overwrite this word, so the stored value is saved and put back; what the
    // caller passes in reserved is ignored.
    const int32_t reserved = sp.reserved;
    CopyWords(sp, copy);
    sp.reserved = reserved;
    sp.region_points = copy.region_points;
    return 0;
}

int iva_person_param_get(qvo_iva_person_struct *handle, qvo_iva_person_param *param) {
    if (handle == nullptr || param == nullptr || handle->ctx_person_detect == nullptr) {
        puts(kNullHandle);
        return -1;
    }
    CopyWords(*param, *handle->ctx_person_detect->person_set_param);
    // The text comes from the init record, which iva_person_param_init terminated, and both arrays
    // have the same size, so the copy fits.
    strcpy(param->model_dir, handle->ctx_person_detect->person_init_param->model_dir);
    return 0;
}

// Compares each node with the first box seen for its track id and writes 1 for moved or -1 for not
// moved. A track seen for the first time is stored and gets -1, as there is nothing yet to
// compare.
int iva_person_move_detect(qvo_iva_person_struct *handle, std::vector<qvo_iva_person_node_t> *nodes) {
    if (handle == nullptr) {
        puts(kNullHandleInit);
        return -1;
    }
    person_track_ctx_t *tc = handle->ctx_person_track;
    if (tc == nullptr) {
        puts(kNoTrack);
        return -1;
    }
    if (nodes == nullptr)
        return -1;
    // Also taken by iva_person_detect around the tracker, so that function must have released it
    // before calling here.
    std::lock_guard<std::mutex> lock(tc->mutex);
    for (qvo_iva_person_node_t &n : *nodes) {
        const int x = static_cast<int>(std::lround(n.box.x)), y = static_cast<int>(std::lround(n.box.y));
        const int w = static_cast<int>(std::lround(n.box.width)), h = static_cast<int>(std::lround(n.box.height));
        auto it = tc->move_map.find(n.track_id);
        if (it != tc->move_map.end()) {
            person_move_buffer_t &b = it->second;
            // After five sightings away from the start the track counts as moving for good and the
            // distance is no longer computed. The five need not be consecutive, since a still
            // frame does not reset the count.
            if (b.moved_count > 4) {
                n.move_state = 1;
                continue;
            }
            // Centres use integer halves of whole pixels, and the limit is a squared distance of
            // 25, that is 5 pixels. An offset of (3,4) gives 9 + 16 = 25 and counts as moved;
            // (3,3) gives 18 and does not.
            const int dx = (b.x + b.width / 2) - (x + w / 2);
            const int dy = (b.y + b.height / 2) - (y + h / 2);
            // The enclosing-to-overlap area ratio is never below 1, so it
            // never decides; the centre distance does.
            if (static_cast<float>(dx * dx + dy * dy) >= 25.0f) {
                n.move_state = 1;
                b.moved_count++;
            } else {
                n.move_state = -1;
            }
        } else {
            // Bounds the memory by dropping the oldest half: the 1001st track removes 500 and
            // leaves 501 with itself. A dropped track that shows up again starts over with a new
            // reference box and a zero count.
            if (tc->move_map.size() >= 1000) {
                for (int i = 0; i < 500 && !tc->move_order.empty(); ++i) {
                    tc->move_map.erase(tc->move_order.front());
                    tc->move_order.pop_front();
                }
            }
            tc->move_map[n.track_id] = {0, x, y, w, h};
            tc->move_order.push_back(n.track_id);
            n.move_state = -1;
        }
    }
    return 0;
}

// Remembers when each track id was first seen and sets stay_state to 1 once that lies further back
// than person_stay_sconds. The time is never refreshed, so a gap in which the person was out of
// view counts as staying.
int iva_person_stay_detect(qvo_iva_person_struct *handle, std::vector<qvo_iva_person_node_t> *nodes, cv::Mat *frame) {
    if (handle == nullptr) {
        puts(kNullHandleInit);
        return -1;
    }
    person_track_ctx_t *tc = handle->ctx_person_track;
    if (tc == nullptr) {
        puts(kNoTrack);
        return -1;
    }
    if (handle->ctx_person_detect == nullptr) {
        puts(kNoDetectCtx);
        return -1;
    }
    const qvo_iva_person_param *sp = handle->ctx_person_detect->person_set_param;
    if (sp == nullptr) {
        puts(kNoSetParam);
        return -1;
    }
    if (nodes == nullptr || frame == nullptr)
        return -1;
    // One reading serves all nodes, so persons in the same frame are judged at the same moment.
    const time_t now = person_now();
    for (qvo_iva_person_node_t &n : *nodes) {
        auto it = tc->stay_map.find(n.track_id);
        if (it != tc->stay_map.end()) {
            // Strictly greater: with a limit of 10 and a first sight at 100, time 110 still gives
            // -1 and 111 gives 1.
            if (now - it->second > sp->person_stay_sconds) {
                // No region means the whole frame qualifies. With a region, a box that does not
                // meet it keeps the stay_state it arrived with.
                if (sp->region_points.empty()) {
                    n.stay_state = 1;
                } else {
                    cv::Rect r(static_cast<int>(std::lround(n.box.x)), static_cast<int>(std::lround(n.box.y)),
                               static_cast<int>(std::lround(n.box.width)),
                               static_cast<int>(std::lround(n.box.height)));
                    if (iva_util_rect_and_irregular_polygon_intersection(*frame, r, sp->region_points) != 0)
                        n.stay_state = 1;
                }
            } else {
                n.stay_state = -1;
            }
        } else {
            // Drops the 100 oldest ids when 5000 are held, so the next one leaves 4901. An evicted
            // person who is still present starts timing again from zero.
            if (tc->stay_order.size() >= 5000) {
                for (int i = 0; i < 100 && !tc->stay_order.empty(); ++i) {
                    tc->stay_map.erase(tc->stay_order.front());
                    tc->stay_order.pop_front();
                }
            }
            tc->stay_map.emplace(n.track_id, now);
            tc->stay_order.push_back(n.track_id);
            n.stay_state = -1;
        }
    }
    return 0;
}

// Appends to detections and nodes without clearing them, so the caller should pass both empty.
// Returns 0 with nodes left empty when tracking is not available; detections are still delivered.
int iva_person_detect(qvo_iva_person_struct *handle, qvo_iva_person_input_t *input,
                      std::vector<person_detection_t> *detections, std::vector<qvo_iva_person_node_t> *nodes) {
    if (handle == nullptr) {
        puts(kNullHandleInit);
        return -1;
    }
    person_registry_t *reg = person_registry;
    if (reg == nullptr) {
        puts("\"handle is NULL, please init first\"");
        return -1;
    }
    if (reg->detect_net == nullptr) {
        puts("\"person_detect network is NULL, please init first\"");
        return -1;
    }
    person_detect_ctx_t *ctx = handle->ctx_person_detect;
    if (ctx == nullptr) {
        puts(kNoDetectCtx);
        return -1;
    }
    if (ctx->person_set_param == nullptr) {
        puts(kNoSetParam);
        return -1;
    }
    if (input == nullptr || detections == nullptr || nodes == nullptr) {
        puts("iva_person_detect input or result is NULL");
        return -1;
    }
    // Kept until return, so sp stays stable through the move and stay checks. Those do not lock
    // this mutex, which is why they can be called from here.
    std::lock_guard<std::mutex> lock(ctx->mutex);
    const qvo_iva_person_param &sp = *ctx->person_set_param;
    if (sp.person_tracking_enable == 1 && reg->reid_net == nullptr)
        puts("with_tracking set to 0");
    cv::Mat &frame = input->frame;
    if (frame.empty() || frame.type() != CV_8UC3) {
        puts("iva_person_detect: the frame must be 8-bit BGR");
        return -1;
    }
    cv::Mat netImage;
    float s;
    // A caller that has already scaled the frame can pass the result and skip the resize. Its
    // scale must then be the factor from network pixels back to frame pixels, because every box is
    // multiplied by it.
    if (input->net_image.data != nullptr && input->net_image.total() != 0) {
        netImage = input->net_image;
        s = input->scale;
    } else {
        s = qvo_resize(frame, netImage, kCarPersonInputWidth, kCarPersonInputHeight, 1, 1, 127);
    }
    if (reg->detect_net == nullptr) {
        puts(" person detect network is NULL");
        return -1;
    }
    {
        // Covers the reading of the results as well as the run: the boxes live in the shared
        // network object, and another handle's run would overwrite them.
        std::lock_guard<std::mutex> dl(reg->detect_mutex);
        person_detect_network_t *net = reg->detect_net;
        if (person_detect_network_process(net, &netImage, {sp.person_score_thresh, 0.45f}) != 0) {
            puts("person detect network process failed");
            return -1;
        }
        const int log = get_param_env("PERSON_LOG_EN", 0);
        for (unsigned i = 0; i < net->count; ++i) {
            const person_detect_result_box_ &b = net->boxes[i];
            double x = static_cast<double>(b.x1 * s), y = static_cast<double>(b.y1 * s);
            x = x > 0 ? x : 0;
            y = y > 0 ? y : 0;
            double w = static_cast<double>((b.x2 - b.x1) * s), h = static_cast<double>((b.y2 - b.y1) * s);
            // Keeps the box one pixel inside the frame edge. In a frame 1920 wide, x = 1900 and w
            // = 50 become w = 1920 - 1900 - 1 = 19.
            if (x + w >= frame.cols)
                w = frame.cols - x - 1;
            if (y + h >= frame.rows)
                h = frame.rows - y - 1;
            // Clipping can leave nothing: x = 1919.5 gives w = -0.5. Dropping such boxes here also
            // keeps the area non-zero for the occlusion division further down.
            if (!(w > 0) || !(h > 0))
                continue;
            if (log)
                printf("person det %d %d %d %d %d %f \n", i, b.x1, b.y1, b.x2, b.y2, b.score);
            // Track id -2 remains if tracking does not run; once it has run, -1 stands for a
            // detection without an accepted track.
            detections->push_back({b.score, cv::Rect2d(x, y, w, h), -2});
        }
    }
    person_track_ctx_t *tc = handle->ctx_person_track;
    // iva_person_param_set can switch tracking on for a handle whose init made no tracker, so the
    // switch alone is not enough.
    if (sp.person_tracking_enable != 1 || reg->reid_net == nullptr || tc == nullptr)
        return 0;
    {
        std::lock_guard<std::mutex> tl(tc->mutex);
        std::vector<Detection> input_dets;
        // Maps a detection to its place in input_dets, which shifts when crops are skipped. If the
        // second of three is skipped, index becomes 0, -1, 1. rects grows in step with input_dets,
        // so the tracker's detection_index fits it as well.
        std::vector<int> index(detections->size(), -1);
        std::vector<cv::Rect2d> rects;
        {
            // Held across the loop because each run leaves its feature in the shared network
            // object; it is released before the tracker starts, so other handles can go on.
            std::lock_guard<std::mutex> rl(reg->reid_mutex);
            const int occlusion_enable = get_param_env("PERSON_MAX_IOU_EN", 0);
            for (size_t i = 0; i < detections->size(); ++i) {
                const person_detection_t &d = (*detections)[i];
                // The crop needs whole pixels that lie inside the frame, or taking the sub-image
                // would throw; the box is therefore clamped again after truncation.
                int cx = std::min(std::max(static_cast<int>(d.box.x), 0), frame.cols - 1);
                int cy = std::min(std::max(static_cast<int>(d.box.y), 0), frame.rows - 1);
                int cw = static_cast<int>(d.box.width), ch = static_cast<int>(d.box.height);
                if (cx + cw >= frame.cols)
                    cw = frame.cols - cx - 1;
                if (cy + ch >= frame.rows)
                    ch = frame.rows - cy - 1;
                if (cw <= 0 || ch <= 0)  // an empty crop has nothing to identify
                    continue;
                cv::Mat crop = frame(cv::Rect(cx, cy, cw, ch)), scaled;
                qvo_resize(crop, scaled, 64, 160, 0, 1, 127);
                // A failed run skips this one person, whose index stays -1, and the rest of the
                // frame goes on.
                if (reid_network_process(reg->reid_net, &scaled) != 0) {
                    puts("reid_network_process failed");
                    continue;
                }
                // Becomes the largest share of this box covered by any single other box. A 10 by
                // 20 box overlapped by an equal one shifted 5 to the right gives 5*20 / 200 = 0.5.
                // The switch read above defaults to 0, which multiplies the value away.
                float occlusion = 0;
                for (size_t j = 0; j < detections->size(); ++j) {
                    if (j == i)
                        continue;
                    const cv::Rect2d &a = d.box, &e = (*detections)[j].box;
                    if (a.x > e.x + e.width || a.y > e.y + e.height || e.x > a.x + a.width || e.y > a.y + a.height)
                        continue;
                    const double iw = std::min(a.x + a.width, e.x + e.width) - std::max(a.x, e.x);
                    const double ih = std::min(a.y + a.height, e.y + e.height) - std::max(a.y, e.y);
                    occlusion = std::max(occlusion, static_cast<float>(iw * ih / (a.width * a.height)));
                }
                Detection det(d.score, kReidFeatureLength, occlusion * occlusion_enable);
                det.tlwh << static_cast<float>(d.box.x), static_cast<float>(d.box.y), static_cast<float>(d.box.width),
                    static_cast<float>(d.box.height);
                // Copied out at once, as the next crop's run reuses the same buffer.
                for (int k = 0; k < kReidFeatureLength; ++k)
                    det.feature(k) = reg->reid_net->feature[k];
                index[i] = static_cast<int>(input_dets.size());
                input_dets.push_back(det);
                rects.emplace_back(cx, cy, cw, ch);
            }
        }
        // Existing tracks are moved forward to this frame before being matched with its
        // detections. Both calls run even when input_dets is empty, so the tracker also learns of
        // frames without persons.
        tc->tracker.predict();
        tc->tracker.update(input_dets);
        for (size_t i = 0; i < detections->size(); ++i) {
            // Reads back the state and id that update left in input_dets; the test for k keeps
            // skipped crops from indexing with -1.
            const int k = index[i];
            (*detections)[i].track_id = k >= 0 && input_dets[k].track_state > 1 ? input_dets[k].track_id : -1;
        }
        const int log = get_param_env("PERSON_LOG_EN", 0);
        for (const Track &t : tc->tracker.tracks) {
            // Guards the lookup in rects, since a track need not belong to a detection of this
            // frame.
            const bool in_frame = t.detection_index >= 0 && t.detection_index < static_cast<int>(rects.size());
            // Reports a confirmed track only if this frame updated it, so a person who is merely
            // predicted does not appear. The node carries the clipped detection box and not the
            // tracker's smoothed one.
            if (t.is_confirmed() && t.time_since_update <= 0 && in_frame) {
                nodes->push_back({-1, -1, t.track_id, t.detection_index, rects[t.detection_index]});
                if (log) {
                    DETECTBOX b = t.to_tlwh();
                    printf("person track id = %d, track uid = %d,rect = %f, %f, %f, %f, confidence = %f\n", t.track_id,
                           t.uid, b(0), b(1), b(2), b(3), t.confidence);
                }
            } else if (log) {
                printf("person not valid track %d,%d,%d,%d\n", t.is_confirmed() ? 1 : 0, t.time_since_update,
                       t.track_id, t.hits);
            }
        }
    }
    // Stands outside the block above because the move check locks tc->mutex again, and a
    // std::mutex locked twice by one thread would hang.
    if (sp.person_moving_enable == 1)
        iva_person_move_detect(handle, nodes);
    if (sp.person_stay_detect_enable == 1)
        iva_person_stay_detect(handle, nodes, &frame);
    return 0;
}

qvo_iva_person_struct *qvo_iva_person_init(const qvo_iva_person_param *param) {
    return iva_person_init(param);
}
int qvo_iva_person_deinit(qvo_iva_person_struct *handle) {
    return iva_person_deinit(handle);
}
int qvo_iva_person_param_set(qvo_iva_person_struct *handle, const qvo_iva_person_param *param) {
    return iva_person_param_set(handle, param);
}
int qvo_iva_person_param_get(qvo_iva_person_struct *handle, qvo_iva_person_param *param) {
    return iva_person_param_get(handle, param);
}

// Works on local lists and swaps them in on success, so the caller's old nodes are replaced and
// not added to. On failure out keeps its earlier content.
int qvo_iva_person_detect(qvo_iva_person_struct *handle, qvo_iva_person_input_t *input,
                          std::vector<qvo_iva_person_node_t> *out) {
    std::vector<person_detection_t> detections;
    std::vector<qvo_iva_person_node_t> nodes;
    if (iva_person_detect(handle, input, &detections, &nodes) != 0 || out == nullptr) {
        puts("qvo_iva_person_detect process failed");
        return -1;
    }
    out->swap(nodes);
    return 0;
}

// The swap releases the storage too, and a null pointer is ignored.
void qvo_iva_person_clear(std::vector<qvo_iva_person_node_t> *out) {
    if (out != nullptr)
        std::vector<qvo_iva_person_node_t>().swap(*out);
}

}  // extern "C"
