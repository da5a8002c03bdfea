// The car family's handles: their contexts, the registry of the four shared
// networks, and init, deinit and the parameter calls of the logic layer.
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "car_logic.h"
#include "qvo_iva_nn.h"

// Makes and releases car handles and lets them share one set of networks through a registry that
// counts uses. Init creates the registry when there is none, counts one use per feature switched
// on and loads a network that is still missing; deinit gives the same uses back, frees a network
// when its own count reaches zero and the registry when the total does. Each handle keeps two
// parameter copies: the one from init stays fixed and decides what deinit undoes, the other takes
// the changes of the parameter calls and steers the frames.
car_registry_t *g_iva_car_nn_handle = nullptr;
// Held through the whole of init and deinit, so that creating, counting, loading and deleting
// cannot interleave between two handles. It is taken before live_mutex and the context and network
// mutexes; keep that order to avoid a deadlock.
std::mutex car_registry_mutex;

namespace {

// The inner quotes are part of the printed text. The parameter calls also print it when only param
// is null.
const char *kNullHandle = "\"iva_car_handle is NULL\"";

// Handles made by init and not yet released. A pointer that is not among them
// (null, released, or another family's) is never read as a car handle.
std::mutex live_mutex;
std::set<const qvo_iva_car_struct *> live_handles;

// Built once for each handle that tracks, so a changed tunable reaches trackers made later, not
// one that is already running.
tracking_param_t CarTrackingParam() {
    tracking_param_t p;
    // Must equal the feature length TrackCars gives its detections, which write codes to the first
    // kPlateChars entries only.
    p.feature_dim = 2 * car_logic::kPlateChars;  // the plate codes, then zeros
    p.max_age = get_param_env("CAR_MAX_AGE", 20);
    p.n_init = get_param_env("CAR_N_INIT", 1);
    p.nn_budget = get_param_env("CAR_NN_BUDGET", 50);
    p.uid_min_hits = 20;
    p.uid_lost_age = 10;
    p.max_cosine_distance = tracking_param_hundredths("CAR_MAX_COSINE_DISTANCE", 200);
    p.max_iou_distance = tracking_param_hundredths("CAR_MAX_IOU_DISTANCE", 80);
    p.max_gap_num = tracking_param_hundredths("CAR_MAX_GAP_NUM", 100);
    p.max_iou_age = get_param_env("CAR_MAX_IOU_AGE", 15);
    p.track_flag = 3;  // the code-sequence metric
    p.uid_enable = 0;
    p.reid_weight_enable = 0;
    p.nnxeuc = 0;
    p.max_cosine_distance_ignore_pos = 0;
    p.log_en = get_param_env("CAR_LOG_EN", 0);
    p.reid_enable = true;
    p.fine_track = 0;
    p.max_iou_distance2 = p.max_iou_distance3 = p.max_iou_distance4 = -1.0f;
    p.score_thr2 = p.score_thr3 = -1.0f;
    p.kf_dt = 1.0f;
    p.kf_r_scale = 1.0f;
    return p;
}

// Both switches must be 1: detection without recognition counts no use and makes no plate context.
// Init and deinit apply this same test to the same fixed copy, which keeps plate_users balanced.
bool PlateReading(const qvo_iva_car_param_t &p) {
    return p.license_plate_detect_enable == 1 && p.license_plate_recog_enable == 1;
}

}  // namespace

// Looks the address up without reading through it, so even a released pointer can be asked about.
// The answer holds for the moment of the lookup, as the lock is dropped on return.
bool iva_car_handle_live(const qvo_iva_car_struct *handle) {
    if (handle == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(live_mutex);
    return live_handles.count(handle) != 0;
}

extern "C" {

// Tests for null only, not for a live handle, because init calls it before the handle is
// registered.
int iva_car_param_init(qvo_iva_car_struct *handle, const qvo_iva_car_param_t *param) {
    if (handle == nullptr || param == nullptr) {
        puts(kNullHandle);
        return -1;
    }
    auto *ctx = new car_detect_ctx_t;
    ctx->car_init_param = new qvo_iva_car_param_t(*param);
    // A caller may have filled the whole array, so the last byte is forced to zero before the path
    // is used as a string. The second copy is made from this one and is terminated too.
    ctx->car_init_param->model_path[sizeof(ctx->car_init_param->model_path) - 1] = '\0';
    ctx->car_param = new qvo_iva_car_param_t(*ctx->car_init_param);
    handle->ctx_car_detect = ctx;
    return 0;
}

qvo_iva_car_struct *iva_car_init(const qvo_iva_car_param_t *param) {
    if (param == nullptr) {
        puts("iva_car_init param is NULL");
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(car_registry_mutex);
    if (g_iva_car_nn_handle == nullptr)
        g_iva_car_nn_handle = new car_registry_t;
    car_registry_t *reg = g_iva_car_nn_handle;
    // Contexts of features that are off stay null, and detect and deinit test for that.
    auto *handle = new qvo_iva_car_struct{nullptr, nullptr, nullptr, nullptr};
    iva_car_param_init(handle, param);
    const qvo_iva_car_param_t &ip = *handle->ctx_car_detect->car_init_param;
    if (ip.car_detect_enable == 1) {
        // users counts uses, not handles: one handle with detection, plate reading, tracking and a
        // car model adds 4. The count goes up before the load, so a failed load is still a use
        // that deinit gives back.
        reg->users++;
        reg->detect_users++;
        // iva_car_detect refuses a handle without this block, and iva_car_param_set does not
        // create it, so detection has to be on at init.
        handle->ctx_car_detect->car_det_param =
            new car_det_param_t{ip.car_score_thresh, 0.4f, 0.0f, 0.0f, 1.0f, 1.0f};
        // A load that yields null does not fail init: detect then returns -1, and the next init
        // with detection on tries again.
        if (reg->detect_net == nullptr)
            reg->detect_net = car_detect_network_init(ip.model_path);
    }
    if (PlateReading(ip)) {
        reg->users++;
        reg->plate_users++;
        auto *pc = new car_plate_ctx_t;
        pc->car_pd_param = new car_pd_param_t{100, 1, 0.8f, 24.0f, 0.95f};
        handle->ctx_car_plate_detect = pc;
        // Each network on its own: one that failed to load is tried again by
        // the next init that needs it.
        const bool missing = reg->plate_detect_net == nullptr || reg->plate_recog_net == nullptr;
        if (reg->plate_detect_net == nullptr)
            reg->plate_detect_net = car_plate_detect_network_init(
                ip.model_path, car_logic::kPlateSearchWidth, car_logic::kPlateSearchHeight, nullptr, 100);
        if (reg->plate_recog_net == nullptr)
            reg->plate_recog_net = car_plate_recog_network_init(ip.model_path);
        // Only the init that completes the pair reports it; one that finds both networks loaded
        // prints nothing here.
        if (missing && reg->plate_detect_net != nullptr && reg->plate_recog_net != nullptr)
            puts(" plate detect and recognition network setup success");
        handle->selection_buffer = new car_selection_buffer_t;
        puts("internal_selection buffer init success");
    }
    if (ip.car_tracking_enable == 1) {
        // Tracking has no shared network and so no count of its own, but its use still keeps the
        // registry alive.
        reg->users++;
        auto *tc = new car_track_ctx_t;
        tc->direction_queue = new std::deque<int>;
        tc->direction_map = new std::map<int, cv::Rect2d>;
        tc->tracker = new Tracker(CarTrackingParam());
        handle->ctx_car_track = tc;
        // The voter lives in the tracking context, so it is set up only when tracking and a model
        // mode are both on.
        if (ip.carmodel_mode >= 0)
            tc->carmodel_voter.init();
    }
    // A negative mode means no car model; 0 and above select one. The first handle to load it
    // fixes the network that later handles share.
    if (ip.carmodel_mode >= 0) {
        reg->users++;
        reg->carmodel_users++;
        if (reg->carmodel_net == nullptr) {
            std::lock_guard<std::mutex> ml(reg->carmodel_mutex);
            reg->carmodel_net = car_model_network_init(ip.model_path, ip.carmodel_mode);
        }
    }
    {
        std::lock_guard<std::mutex> ll(live_mutex);
        // Registered last, so the other calls accept the handle only once its contexts are
        // complete.
        live_handles.insert(handle);
    }
    puts("qvo_iva_car_init success");
    return handle;
}

// Undoes init feature by feature, then frees the networks nobody counts any more, then the
// registry and the handle. A null, foreign or already released handle gives -1 and changes
// nothing.
int iva_car_deinit(qvo_iva_car_struct *handle) {
    std::lock_guard<std::mutex> lock(car_registry_mutex);
    {
        std::lock_guard<std::mutex> ll(live_mutex);
        // Erasing tests and unregisters in one step, so of two threads releasing the same handle
        // only one gets past this point.
        if (handle == nullptr || live_handles.erase(handle) == 0) {
            puts(kNullHandle);
            return -1;
        }
    }
    // A handle that counted no use may outlive the registry: give its counts
    // back to an empty stand-in record.
    car_registry_t spare;
    car_registry_t *reg = g_iva_car_nn_handle != nullptr ? g_iva_car_nn_handle : &spare;
    car_detect_ctx_t *ctx = handle->ctx_car_detect;
    // Taken from the init copy, since iva_car_param_set may have flipped switches in the other one
    // and the counts would no longer match. It is a copy by value because the original is deleted
    // below while ip is still read.
    const qvo_iva_car_param_t ip = *ctx->car_init_param;
    if (PlateReading(ip)) {
        car_plate_ctx_t *pc = handle->ctx_car_plate_detect;
        if (pc != nullptr) {
            std::unique_lock<std::mutex> pl(pc->mutex);
            reg->users--;
            reg->plate_users--;
            delete pc->car_pd_param;
            pc->car_pd_param = nullptr;
            handle->ctx_car_plate_detect = nullptr;
            // The mutex is a member of pc, so it has to be unlocked before pc is destroyed.
            pl.unlock();
            delete pc;
            puts("plate_detect_network deinit success!");
        }
        if (handle->selection_buffer != nullptr) {
            delete handle->selection_buffer;
            handle->selection_buffer = nullptr;
            puts("internal_selection buffer deinit success!");
        }
    }
    if (ip.car_tracking_enable == 1) {
        reg->users--;
        if (car_track_ctx_t *tc = handle->ctx_car_track) {
            delete tc->tracker;
            delete tc->direction_queue;
            delete tc->direction_map;
            handle->ctx_car_track = nullptr;
            delete tc;
            puts("car tracking deinit success!");
        }
    }
    // The use init counted is given back even when the network failed to
    // load, or the registry would outlive its last handle.
    if (ip.carmodel_mode >= 0) {
        reg->carmodel_users--;
        reg->users--;
        if (reg->carmodel_net != nullptr) {
            // With two users the first release lowers the count to 1 and leaves the network loaded
            // for the other; the second release frees it. The success message is printed in both
            // cases.
            if (reg->carmodel_users <= 0) {
                std::lock_guard<std::mutex> ml(reg->carmodel_mutex);
                car_model_network_deinit(reg->carmodel_net);
                reg->carmodel_net = nullptr;
            }
            puts("car_model_network deinit success!");
        }
        if (reg->carmodel_users < 0)
            reg->carmodel_users = 0;
    }
    {
        std::unique_lock<std::mutex> hl(ctx->mutex);
        if (ip.car_detect_enable == 1) {
            reg->users--;
            reg->detect_users--;
        }
        delete ctx->car_det_param;
        delete ctx->car_init_param;
        delete ctx->car_param;
        handle->ctx_car_detect = nullptr;
        // As with the plate context, the lock must let go before the object holding its mutex is
        // deleted.
        hl.unlock();
        delete ctx;
        if (ip.car_detect_enable == 1)
            puts("car_detect_network deinit success!");
    }
    if (reg->detect_users <= 0) {
        std::lock_guard<std::mutex> dl(reg->detect_mutex);
        if (reg->detect_net != nullptr)
            car_detect_network_deinit(reg->detect_net);
        reg->detect_net = nullptr;
        reg->detect_users = 0;
    }
    if (reg->plate_users <= 0) {
        std::lock_guard<std::mutex> pl(reg->plate_mutex);
        if (reg->plate_detect_net != nullptr)
            car_plate_detect_network_deinit(reg->plate_detect_net);
        if (reg->plate_recog_net != nullptr)
            car_plate_recog_network_deinit(reg->plate_recog_net);
        reg->plate_detect_net = nullptr;
        reg->plate_recog_net = nullptr;
        reg->plate_users = 0;
    }
    if (reg->users <= 0 && reg != &spare) {
        delete reg;
        g_iva_car_nn_handle = nullptr;
    }
    delete handle;
    return 0;
}

// Corrects a local copy, so the caller's record stays as it was, and still returns 0 after a
// correction. Only stored switches change: no context or network is created or freed here.
int iva_car_param_set(qvo_iva_car_struct *handle, const qvo_iva_car_param_t *param) {
    if (!iva_car_handle_live(handle) || param == nullptr) {
        puts(kNullHandle);
        return -1;
    }
    car_detect_ctx_t *ctx = handle->ctx_car_detect;
    std::lock_guard<std::mutex> lock(ctx->mutex);
    // Detect reads the threshold from this block under the same mutex, so the new value applies
    // from the next frame on.
    if (ctx->car_det_param != nullptr)
        ctx->car_det_param->conf_threshold = param->car_score_thresh;
    qvo_iva_car_param_t c = *param;
    // Tracking compares plate codes, so it needs detection and both plate steps: tracking 1 with
    // recognition 0 is stored with all three at 1.
    if (c.car_tracking_enable == 1 && (c.car_detect_enable == 0 || c.license_plate_detect_enable == 0 ||
                                       c.license_plate_recog_enable == 0)) {
        fputs(
            "In the case of car_param.car_tracking_enable == 1, car_param.car_detect_enable            "
            "license_plate_detect_enable, license_plate_recog_enable must be 1, not 0\n",
            stdout);
        c.car_detect_enable = c.license_plate_detect_enable = c.license_plate_recog_enable = 1;
    }
    // Direction and best-shot selection work on track ids, and detect runs them only in its
    // tracking branch. Direction 1 with tracking 0 is therefore stored as tracking 1.
    if ((c.license_plate_color_recog_enable == 1 || c.car_direction_enable == 1 || c.opt_mode > 0) &&
        c.car_tracking_enable == 0) {
        fputs(
            "In the case of car_param.license_plate_color_recog_enable == 1,\n or             "
            "car_param.car_direction_enable == 1 or opt_mode > 0, car_param.car_tracking_enable must be 1, "
            "not 0\n",
            stdout);
        c.car_tracking_enable = 1;
    }
    // The mode was used at init to count and load the network, so it stays fixed for the life of
    // the handle.
    if (c.carmodel_mode != ctx->car_init_param->carmodel_mode) {
        fputs("can't change carmodel_mode, keep old\n", stdout);
        c.carmodel_mode = ctx->car_init_param->carmodel_mode;
    }
    // Detect acts on modes 1 and 2, and 0 selects nothing; a request for 5 is stored as 2.
    if (c.opt_mode > 2) {
        fputs(" opt_mode: 0, 1, 2\n", stdout);
        c.opt_mode = 2;
    }
    // Copied field by field so that model_path keeps its value from init.
    qvo_iva_car_param_t &sp = *ctx->car_param;
    sp.car_detect_enable = c.car_detect_enable;
    sp.license_plate_detect_enable = c.license_plate_detect_enable;
    sp.license_plate_recog_enable = c.license_plate_recog_enable;
    sp.car_tracking_enable = c.car_tracking_enable;
    sp.license_plate_color_recog_enable = c.license_plate_color_recog_enable;
    sp.car_direction_enable = c.car_direction_enable;
    sp.carmodel_mode = c.carmodel_mode;
    sp.opt_mode = c.opt_mode;
    sp.car_score_thresh = c.car_score_thresh;
    return 0;
}

int iva_car_param_get(qvo_iva_car_struct *handle, qvo_iva_car_param_t *param) {
    if (!iva_car_handle_live(handle) || param == nullptr) {
        puts(kNullHandle);
        return -1;
    }
    const car_detect_ctx_t *ctx = handle->ctx_car_detect;
    // Without a detection block the caller's threshold field is left as it was.
    if (ctx->car_det_param != nullptr)
        param->car_score_thresh = ctx->car_det_param->conf_threshold;
    const qvo_iva_car_param_t &sp = *ctx->car_param;
    param->car_detect_enable = sp.car_detect_enable;
    param->license_plate_detect_enable = sp.license_plate_detect_enable;
    param->license_plate_recog_enable = sp.license_plate_recog_enable;
    param->car_tracking_enable = sp.car_tracking_enable;
    param->license_plate_color_recog_enable = sp.license_plate_color_recog_enable;
    param->car_direction_enable = sp.car_direction_enable;
    param->opt_mode = sp.opt_mode;
    // Mode and path come from the init copy, the one that the loaded networks belong to.
    param->carmodel_mode = ctx->car_init_param->carmodel_mode;
    memcpy(param->model_path, ctx->car_init_param->model_path, sizeof(param->model_path));
    return 0;
}

// Both arrays must hold at least kPlateChars ints, as all of them are compared. A null on either
// side, or on both, counts as different.
int is_same_two_int_ptr(const int *a, const int *b) {
    if (a == nullptr || b == nullptr)
        return 0;
    return memcmp(a, b, sizeof(int) * car_logic::kPlateChars) == 0 ? 1 : 0;
}

}  // extern "C"
