// The pose family's handle layer: the process-wide registry of the shared
// networks and tracker, handle init and release, the init-bounded parameter
// rules, and the steps of one detection.
#include <cstdio>
#include <cstring>

#include "pose_family.h"
#include "pose_regions.h"
#include "qvo_iva_image.h"
#include "qvo_iva_nn.h"
#include "tracker.h"

namespace {

// Shares one set of networks and one tracker between pose handles by counting users. The registry
// has the same type as a handle and lives behind a global pointer: iva_pose_init creates it on
// demand and raises the counts, and iva_pose_deinit lowers them and frees what has reached zero.
// iva_pose_detect picks the network input (fixed crop, dynamic crop, the caller's image or the
// resized frame), runs the network of the handle's mode, converts the result to nodes and then
// runs tracking and fall detection. The registry mutex is taken before a handle's own lock, and
// that order must be kept.
std::mutex g_pose_mutex;
pose_nn_struct *g_pose_nn_handle = nullptr;

const char *kInitFail = "\"pose_handle init fail\"";
const char *kModeFail = "\"pose mode init detect failed\"";
const char *kNullHandle = "\"iva_pose_handle is NULL\"";

void PrintParams(const qvo_iva_pose_param_t &p) {
    puts("******pose parameters******");
    printf("detect_enable: %d\n", p.detect_enable);
    printf("tracking_enable: %d\n", p.tracking_enable);
    printf("fall_det_enable: %d\n", p.fall_det_enable);
    printf("detect_mode: %d\n", p.detect_mode);
    printf("detect_score_thresh: %f\n", p.detect_score_thresh);
    printf("detect_size_thresh: %d\n", p.detect_size_thresh);
    puts("******pose parameters******");
}

// The folder text is used only when it ends within its field.
bool PathUsable(const qvo_iva_pose_param_t &p) {
    if (memchr(p.model_path, '\0', sizeof(p.model_path)) != nullptr)
        return true;
    puts("pose model_path has no terminating NUL within 256 bytes, no network is loaded");
    return false;
}

// Called only when InitReid builds a tracker, so the lookups below are made at that moment and not
// for each frame.
tracking_param_t PoseTrackingParam() {
    tracking_param_t p;
    p.feature_dim = kReidFeatureLength;
    p.max_age = get_param_env("POSE_MAX_AGE", 100);
    p.n_init = get_param_env("POSE_N_INIT", 10);
    p.nn_budget = get_param_env("POSE_NN_BUDGET", 50);
    p.uid_min_hits = 20;
    p.uid_lost_age = 10;
    p.max_cosine_distance = tracking_param_hundredths("POSE_MAX_COSINE_DISTANCE", 40);
    p.max_iou_distance = tracking_param_hundredths("POSE_MAX_IOU_DISTANCE", 70);
    p.max_gap_num = tracking_param_hundredths("POSE_MAX_GAP_NUM", 100);
    p.max_iou_age = get_param_env("POSE_MAX_IOU_AGE", 10);
    p.track_flag = 1;
    p.uid_enable = 0;
    p.reid_weight_enable = 0;
    p.nnxeuc = get_param_env("POSE_NN_MUL_EUCLIDEAN_EN", 1);
    p.max_cosine_distance_ignore_pos = 0;
    p.log_en = get_param_env("POSE_LOG_EN", 0);
    p.reid_enable = true;
    p.fine_track = 0;
    p.max_iou_distance2 = p.max_iou_distance3 = p.max_iou_distance4 = -1.0f;
    p.score_thr2 = p.score_thr3 = -1.0f;
    p.kf_dt = 1.0f;
    p.kf_r_scale = 1.0f;
    return p;
}

// Releases the networks nobody uses any more (release step 3).
void ReleaseUnused(pose_nn_struct *reg) {
    // A null pointer together with a zero count is the state in which InitMode and InitReid load a
    // network again. The pointer is tested because a failed init arrives here with an empty slot.
    // The tracker is not touched; it goes when InitReid replaces it or when the registry is
    // deleted.
    if (reg->mvm_users <= 0) {
        if (reg->mvm_net != nullptr)
            mvm_pose_network_deinit(reg->mvm_net);
        reg->mvm_net = nullptr;
        reg->mvm_users = 0;
    }
    if (reg->mvs_users <= 0) {
        if (reg->mvs_net != nullptr)
            mvs_pose_network_deinit(reg->mvs_net);
        reg->mvs_net = nullptr;
        reg->mvs_users = 0;
    }
    if (reg->simple_users <= 0) {
        if (reg->simple_net != nullptr)
            simple_pose_network_deinit(reg->simple_net);
        reg->simple_net = nullptr;
        reg->simple_users = 0;
    }
    if (reg->reid_users <= 0) {
        if (reg->reid_net != nullptr)
            reid_network_deinit(reg->reid_net);
        reg->reid_net = nullptr;
        reg->reid_users = 0;
    }
}

// Null marks an unsupported mode, which is how iva_pose_init rejects it. The pointer leads into
// the registry, so it must not be used after the registry is deleted.
int32_t *ModeUsers(pose_nn_struct *reg, int mode) {
    switch (mode) {
        case 0:
            return &reg->mvm_users;
        case 1:
            return &reg->mvs_users;
        case 2:
            return &reg->simple_users;
        default:
            return nullptr;
    }
}

// Init step 4: the mode's network, created when its slot is empty.
bool InitMode(pose_nn_struct *reg, pose_nn_struct *h) {
    const qvo_iva_pose_param_t &ip = h->init_param;
    int32_t *users = ModeUsers(reg, ip.detect_mode);
    if (users == nullptr)
        return false;
    (*users)++;
    // mode_num is the sum of the references to all networks, so a handle that also needs
    // re-identification adds two. Both counts go up before loading and are taken back together on
    // failure.
    reg->mode_num++;
    bool ok = true;
    switch (ip.detect_mode) {
        case 0:
            h->input_width = 512;
            h->input_height = 288;
            // The path matters only to the handle that triggers the load. A later handle of the
            // same mode shares the loaded network, and its own model_path is neither checked nor
            // used.
            if (reg->mvm_net == nullptr && PathUsable(ip))
                reg->mvm_net = mvm_pose_network_init(ip.model_path);
            ok = reg->mvm_net != nullptr;
            break;
        case 1:
            h->input_width = 192;
            h->input_height = 192;
            if (reg->mvs_net == nullptr && PathUsable(ip))
                reg->mvs_net = mvs_pose_network_init(ip.model_path);
            ok = reg->mvs_net != nullptr;
            break;
        // Only mode 2 gets here, because ModeUsers has already returned null for other values.
        default:
            if (reg->simple_net == nullptr && PathUsable(ip))
                reg->simple_net = simple_pose_network_init(ip.model_path, 1);
            ok = reg->simple_net != nullptr;
            // This mode takes its input size from the loaded network, so the size can be read only
            // after loading has succeeded. iva_pose_detect scales to these two values.
            if (ok) {
                h->input_width = reg->simple_net->in_width;
                h->input_height = reg->simple_net->in_height;
            }
            break;
    }
    if (!ok) {
        puts("pose detect mode init failed");
        (*users)--;
        reg->mode_num--;
        puts("pose detect deinit success!");
    }
    return ok;
}

// Init step 5: the re-identification network and the tracker.
bool InitReid(pose_nn_struct *reg, const qvo_iva_pose_param_t &ip) {
    // A handle holds one reference even when tracking and fall detection are both on;
    // iva_pose_deinit gives back one under the same condition.
    reg->reid_users++;
    reg->mode_num++;
    // A network already in place also means that its tracker exists, so the tracker and its
    // current tracks stay shared with the new handle.
    if (reg->reid_net != nullptr)
        return true;
    if (PathUsable(ip))
        reg->reid_net = reid_network_init(ip.model_path);
    if (reg->reid_net == nullptr) {
        printf("pose reid init failed \n");
        // Only the counts raised in this function are undone; those from InitMode are left to
        // iva_pose_init.
        reg->reid_users--;
        reg->mode_num--;
        puts("pose reid deinit success!");
        return false;
    }
    // A tracker left from an earlier network (released with its last user
    // while other handles kept the registry) holds tracks of that one.
    delete reg->tracker;
    reg->tracker = new Tracker(PoseTrackingParam());
    return true;
}

}  // namespace

// Takes no lock. iva_pose_deinit may delete the registry under the mutex, so the pointer can be
// relied on only while the caller holds pose_registry_mutex().
pose_nn_struct *pose_registry() {
    return g_pose_nn_handle;
}

// The same mutex that init, detect and deinit hold. It is not recursive, so code running inside
// iva_pose_detect must not lock it again.
std::mutex &pose_registry_mutex() {
    return g_pose_mutex;
}

// On success the caller owns the handle and ends its life with iva_pose_deinit. Each failure
// returns null with the counts as they were before the call.
pose_nn_struct *iva_pose_init(const qvo_iva_pose_param_t *param) {
    std::lock_guard<std::mutex> lock(g_pose_mutex);
    if (param == nullptr) {
        puts(kInitFail);
        return nullptr;
    }
    if (param->detect_enable == 0) {
        puts("The pose mode set error");
        return nullptr;
    }
    if (g_pose_nn_handle == nullptr)
        g_pose_nn_handle = new pose_nn_struct;
    pose_nn_struct *reg = g_pose_nn_handle;
    auto *h = new pose_nn_struct;
    h->param = *param;
    // param can change later through iva_pose_param_set, while init_param stays as it is here. It
    // records which references this handle took, so deinit can return exactly those.
    h->init_param = *param;
    h->fps.last_time = pose_now_ns();
    PrintParams(h->param);
    const qvo_iva_pose_param_t &ip = h->init_param;
    if (ModeUsers(reg, ip.detect_mode) == nullptr || !InitMode(reg, h)) {
        puts(kModeFail);
        puts(kInitFail);
        // Frees nothing that another handle still counts. The registry itself stays, even with no
        // users, and the next init picks it up.
        ReleaseUnused(reg);
        delete h;
        return nullptr;
    }
    if ((ip.tracking_enable != 0 || ip.fall_det_enable != 0) && !InitReid(reg, ip)) {
        puts("\"pose reid mode init detect failed\"");
        puts(kInitFail);
        (*ModeUsers(reg, ip.detect_mode))--;
        // InitReid has already taken back its own counts, so only the detection reference from
        // InitMode is left to undo. If this handle was its sole user, ReleaseUnused then frees the
        // network loaded a moment ago.
        reg->mode_num--;
        ReleaseUnused(reg);
        delete h;
        return nullptr;
    }
    return h;
}

// Returns 0 even when some values were overridden; iva_pose_param_get shows what is really in
// force.
int iva_pose_param_set(pose_nn_struct *handle, const qvo_iva_pose_param_t *param) {
    if (handle == nullptr || param == nullptr) {
        puts(kNullHandle);
        return -1;
    }
    std::lock_guard<std::mutex> lock(handle->lock);
    qvo_iva_pose_param_t &p = handle->param;
    const qvo_iva_pose_param_t &ip = handle->init_param;
    // The whole set is replaced first and corrected afterwards, so thresholds and crop settings
    // take effect without further checks. The handle lock is held throughout, so a frame never
    // sees the uncorrected values.
    p = *param;
    if (ip.detect_enable == 0 && p.detect_enable != 0) {
        printf(
            " Can't enable detect_enable if initialize is detect_enable=0,                         will keep "
            "old\n");
        p.detect_enable = 0;
    }
    // The handle holds a reference only to the network of its initial mode, and its input size was
    // set for that network, so another mode could find an empty slot or get an image of the wrong
    // size.
    if (p.detect_mode != ip.detect_mode) {
        printf(" Can't change detect_mode, will keep old\n");
        p.detect_mode = ip.detect_mode;
    }
    // A feature that was on at init may be switched off and on again. Each flag is judged by its
    // own initial value: a handle started with fall detection alone cannot gain tracking, although
    // the re-identification network is loaded.
    if (ip.tracking_enable == 0 && p.tracking_enable != 0) {
        printf(
            " Can't enable tracking_enable if initialize is tracking_enable=0,                         will "
            "keep old\n");
        p.tracking_enable = 0;
    }
    if (ip.fall_det_enable == 0 && p.fall_det_enable != 0) {
        printf(
            " Can't enable fall_det_enable if initialize is fall_det_enable=0,                         will "
            "keep old\n");
        p.fall_det_enable = 0;
    }
    PrintParams(p);
    return 0;
}

int iva_pose_param_get(pose_nn_struct *handle, qvo_iva_pose_param_t *param) {
    if (handle == nullptr || param == nullptr) {
        puts(kNullHandle);
        return -1;
    }
    // Copying under the lock keeps the caller from getting a mix of old and new values while
    // another thread sets parameters.
    std::lock_guard<std::mutex> lock(handle->lock);
    *param = handle->param;
    return 0;
}

int iva_pose_deinit(pose_nn_struct *handle) {
    // iva_pose_detect holds this lock for the whole frame, so no network is released in the middle
    // of an inference.
    std::lock_guard<std::mutex> lock(g_pose_mutex);
    pose_nn_struct *reg = g_pose_nn_handle;
    // A registry pointer has the handle type and would compile here; passing it would end in two
    // deletes of one object, so it is refused.
    if (handle == nullptr || reg == nullptr || handle == reg) {
        puts("\"pose handle is null , deinit fail\"");
        return -1;
    }
    // The initial set is read, not the current one: a feature switched off since then still has
    // its reference to give back.
    const qvo_iva_pose_param_t &ip = handle->init_param;
    int32_t *users = ModeUsers(reg, ip.detect_mode);
    if (ip.detect_enable != 0 && users != nullptr) {
        (*users)--;
        reg->mode_num--;
        puts("pose detect deinit success!");
    }
    if (ip.tracking_enable != 0 || ip.fall_det_enable != 0) {
        reg->reid_users--;
        reg->mode_num--;
        puts("pose reid deinit success!");
    }
    ReleaseUnused(reg);
    printf("mode_num %d \n", reg->mode_num);
    // Zero references mean that ReleaseUnused has just freed every network, leaving only the
    // tracker and the registry. With a single handle in mode 0 with tracking, mode_num goes 2, 1,
    // 0 and both are deleted here.
    if (reg->mode_num <= 0) {
        delete reg->tracker;
        reg->tracker = nullptr;
        delete reg;
        g_pose_nn_handle = nullptr;
    }
    delete handle;
    return 0;
}

// Takes no lock itself but reads the global registry and the handle's parameters, so the caller
// must hold both locks, as iva_pose_detect does.
int perform_pose_detection(pose_nn_struct *handle, cv::Mat &image, POSE_HVQ::PoseDetections &result) {
    pose_nn_struct *reg = g_pose_nn_handle;
    int rc = -1;
    bool missing = false;
    switch (handle->param.detect_mode) {
        case 0:
            // The registry is tested first, so the second test never goes through a null pointer.
            // missing gives an absent network its own message, apart from a failed inference; both
            // return -1.
            missing = reg == nullptr || reg->mvm_net == nullptr;
            if (!missing)
                rc = mvm_pose_network_process(reg->mvm_net, image, result);
            break;
        case 1:
            missing = reg == nullptr || reg->mvs_net == nullptr;
            if (!missing)
                rc = mvs_pose_network_process(reg->mvs_net, image, result);
            break;
        case 2:
            missing = reg == nullptr || reg->simple_net == nullptr;
            if (!missing)
                rc = simple_pose_network_process(reg->simple_net, image, &result);
            break;
        default:
            return -1;
    }
    if (missing) {
        puts("\"pose handle is null , run fail\"");
        return -1;
    }
    if (rc != 0) {
        puts("\"pose detect network inference fail\"");
        return -1;
    }
    return 0;
}

// Returns 0 once the nodes are filled and -1 otherwise. The error returns all come before the
// conversion that clears the list, so after a failure the caller's nodes are as they were.
int iva_pose_detect(pose_nn_struct *handle, const qvo_iva_pose_input_t *input,
                    std::vector<qvo_iva_pose_node_t> *nodes) {
    if (handle == nullptr || input == nullptr || nodes == nullptr)
        return -1;
    // Held until return: the networks and the tracker are shared, so frames of different handles
    // run one after another.
    std::lock_guard<std::mutex> lock(g_pose_mutex);
    pose_nn_struct *reg = g_pose_nn_handle;
    if (reg == nullptr || handle == reg)
        return -1;
    // A quick test that anything is loaded at all; perform_pose_detection checks the network of
    // this handle's mode.
    if (reg->mvm_net == nullptr && reg->mvs_net == nullptr && reg->simple_net == nullptr) {
        puts("pose network is null, please init first");
        return -1;
    }
    // After the registry lock: a parameter change waits for the frame.
    std::lock_guard<std::mutex> handle_lock(handle->lock);
    qvo_iva_pose_param_t &p = handle->param;
    cv::Mat frame = input->frame;
    if (frame.data == nullptr || frame.total() == 0)
        return -1;
    if (frame.type() != CV_8UC3) {
        puts("pose detect: the frame must be 8-bit BGR");
        return -1;
    }
    if (p.fixed_crop_enable != 0 && p.dynamic_crop_enable != 0) {
        puts(
            "Cannot use both fixed cropping and dynamic         cropping simultaneously, force use fixed "
            "cropping");
        // p refers to the handle's own parameters, so dynamic cropping stays off for later frames
        // too, until new parameters are set.
        p.dynamic_crop_enable = 0;
    }
    cv::Mat net_image;
    float scale = 1.0f;
    cv::Rect offset(0, 0, 0, 0);
    // The pads describe the caller's image; a library-made one has none.
    int pad_top = 0, pad_left = 0;
    // With fewer than three points there is no area to crop, and the whole frame is handled by the
    // last branch.
    if (p.fixed_crop_enable != 0 && p.crop_region.size() >= 3) {
        cv::Rect r = get_region_boundingbox(p.crop_region);
        // Comparing with frame.cols - r.width instead of adding x and width avoids integer
        // overflow. In a frame 1920 wide, a region 400 wide may start at 1520 at most.
        if (r.x < 0 || r.y < 0 || r.width < 0 || r.height < 0 || r.x > frame.cols - r.width ||
            r.y > frame.rows - r.height) {
            puts("pose: a invalid crop region is setted, please check!");
            return -1;
        }
        cv::Mat crop = crop_image_from_region(frame, r);
        // A box of zero width or height passes the range test above, so an empty crop has to be
        // caught here.
        if (crop.empty()) {
            puts("pose: a invalid crop region is setted, please check!");
            return -1;
        }
        scale = qvo_resize(crop, net_image, handle->input_width, handle->input_height, 1, 1, 127);
        // The network sees the crop alone; cvt_detection_to_nodes adds this corner to bring the
        // points back into the full frame.
        offset.x = r.x;
        offset.y = r.y;
    } else if (p.dynamic_crop_enable != 0) {
        pose_region_t region;
        // True on the first frame and again after a frame that produced no nodes, so the search
        // starts over from the initial region.
        if (handle->last_nodes.empty()) {
            region = dynamic_init_crop_region(frame.rows, frame.cols);
        } else {
            // The region follows the highest-scoring person of the last stored frame; on equal
            // scores the earlier node wins.
            const qvo_iva_pose_node_t *best = &handle->last_nodes[0];
            for (const qvo_iva_pose_node_t &n : handle->last_nodes)
                if (n.score > best->score)
                    best = &n;
            region = dynamic_determine_crop_region(*best, frame.rows, frame.cols);
        }
        scale = dynamic_crop_and_resize_image(frame, net_image, region, pad_left, pad_top, offset.x, offset.y,
                                              handle->input_width, handle->input_height);
    } else {
        const cv::Mat &given = input->image;
        bool use_given = false;
        if (given.data != nullptr && given.total() != 0 && input->scale > 0) {
            // The caller's image is used only if its size and type match exactly. Otherwise the
            // network input is made from the frame, not from that image, and the caller's scale
            // and pads are ignored with it.
            if (given.cols == handle->input_width && given.rows == handle->input_height &&
                given.type() == CV_8UC3) {
                use_given = true;
            } else {
                printf(
                    "pose detect input size is mismatch, the needed input image size is %dx%d, but given "
                    "%dx%d\n                            We will internally scale to the required size, which "
                    "will incur some additional time consumption.\n",
                    handle->input_width, handle->input_height, given.cols, given.rows);
            }
        }
        if (use_given) {
            net_image = given;
            scale = input->scale;
            pad_top = input->pad_top;
            pad_left = input->pad_left;
        } else {
            scale = qvo_resize(frame, net_image, handle->input_width, handle->input_height, 1, 1, 127);
        }
    }
    // The negated comparison rejects a NaN scale along with zero and negative ones.
    if (!(scale > 0) || net_image.empty())
        return -1;
    if (p.detect_enable == 0)
        return -1;
    POSE_HVQ::PoseDetections detections;
    if (perform_pose_detection(handle, net_image, detections) != 0)
        return -1;
    cvt_detection_to_nodes(detections, p.pose_score_thresh, p.detect_score_thresh, p.detect_size_thresh,
                           scale, pad_top, pad_left, offset, *nodes);
    if (p.tracking_enable != 0)
        pose_tracking_process(reg, *nodes, frame);
    if (p.fall_det_enable != 0)
        iva_pose_falldown(handle, frame, *nodes);
    FPSCounter &fps = handle->fps;
    fps.frame_count++;
    const int64_t now = pose_now_ns();
    // The rate is renewed once at least a full second has passed, so ms is 1000 or more and the
    // division is sound. 30 frames in 1200 ms give 25. Frames that failed earlier are not counted.
    if (now - fps.last_time > 999999999) {
        const int64_t ms = (now - fps.last_time) / 1000000;
        fps.fps = static_cast<float>(fps.frame_count / (static_cast<double>(ms) / 1000.0));
        fps.frame_count = 0;
        fps.last_time = now;
    }
    // Stored after tracking and fall detection, so the next crop region starts from the list the
    // caller receives.
    if (p.dynamic_crop_enable != 0)
        handle->last_nodes = *nodes;
    return 0;
}
