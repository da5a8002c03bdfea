// The face pipeline: one registry of shared networks with use counts, handle
// init and deinit, the init-only parameter rules, and the per-frame stages in
// their fixed order.
#include "face_pipeline.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "face_attr.h"
#include "face_detect.h"
#include "face_geometry.h"
#include "face_networks.h"
#include "qvo_iva_nn.h"

namespace {

// Held for the whole of init and deinit, so loading a network, counting its use and freeing it
// can't interleave between handles. The helpers below run with it already held and must not lock
// it again.
std::mutex g_mutex_face;
// Made by an init that finds it null and deleted by ReleaseUnused once the total use count is down
// to 0.
face_registry_t *g_iva_face_hvq_handle = nullptr;

// A network of one slot: how it is made and released, and what a failure
// prints.
struct SlotNetwork {
    face_slot_e slot;
    const char *name;
    const char *net_failed;
    // Null for the three attribute networks: init prints the mode lines of that group itself.
    const char *mode_failed;
    // The network travels as void * and release casts it back, so both functions of a row must
    // deal with the same network type.
    void *(*create)(const qvo_iva_face_param_t &param);
    void (*release)(void *net);
};

void *CreateLandmark(const qvo_iva_face_param_t &p) {
    return face_landmark_network_init(p.model_path);
}
void *CreateReid(const qvo_iva_face_param_t &p) {
    return face_reidv2_network_init(p.model_path);
}
void *CreateRecog(const qvo_iva_face_param_t &p) {
    return face_recogv2_network_init(p.model_path, p.recog_param.recog_mode);
}
void *CreatePose(const qvo_iva_face_param_t &p) {
    return face_pose_network_init(p.model_path);
}
// The grid limit is taken from the record of the init that loads the network. An init that finds
// the network loaded doesn't come here, so its own fblur_grid_max isn't applied by this function.
void *CreateBlur(const qvo_iva_face_param_t &p) {
    face_blurv2_network_t *net = face_blurv2_network_init(p.model_path);
    if (net != nullptr)
        net->max_tiles_x = net->max_tiles_y = p.fblur_grid_max;
    return net;
}
void *CreateStereo(const qvo_iva_face_param_t &p) {
    return face_stereo_network_init(p.model_path);
}
void *CreateAttr(const qvo_iva_face_param_t &p) {
    return face_attv2_network_init(p.model_path);
}
void *CreateNose(const qvo_iva_face_param_t &p) {
    return face_nosedet_network_init(p.model_path);
}
void *CreateMask(const qvo_iva_face_param_t &p) {
    return face_maskdet_network_init(p.model_path);
}
void ReleaseStereo(void *net) {
    face_stereo_network_deinit(static_cast<face_stereo_network_t *>(net));
}
void ReleaseAttr(void *net) {
    face_attv2_network_deinit(static_cast<face_attv2_network_t *>(net));
}
void ReleaseNose(void *net) {
    face_nosedet_network_deinit(static_cast<face_nosedet_network_t *>(net));
}
void ReleaseMask(void *net) {
    face_maskdet_network_deinit(static_cast<face_maskdet_network_t *>(net));
}
void ReleaseLandmark(void *net) {
    face_landmark_network_deinit(static_cast<face_landmark_network_t *>(net));
}
void ReleaseReid(void *net) {
    face_reidv2_network_deinit(static_cast<face_reidv2_network_t *>(net));
}
void ReleaseRecog(void *net) {
    face_recogv2_network_deinit(static_cast<face_recogv2_network_t *>(net));
}
void ReleasePose(void *net) {
    face_pose_network_deinit(static_cast<face_pose_network_t *>(net));
}
void ReleaseBlur(void *net) {
    face_blurv2_network_deinit(static_cast<face_blurv2_network_t *>(net));
}

// Rows are found by slot, so their order is free. The detector has no row, because its creation
// takes a method number and also sets the registry's input size; init and ReleaseUnused handle it
// by name.
const SlotNetwork kNetworks[] = {
    {FACE_SLOT_STEREO, "stereo", "\"stereo net init failed\"", "QVO_IVA_FACE_MODE_STEREO mode init failed",
     CreateStereo, ReleaseStereo},
    {FACE_SLOT_LANDMARK, "face landmark", "\"face landmark net init failed\"",
     "face landmark mode init failed", CreateLandmark, ReleaseLandmark},
    {FACE_SLOT_REID, "face reid v2", "\"face reid v2 net init failed\"", "face reid v2 mode init failed",
     CreateReid, ReleaseReid},
    {FACE_SLOT_RECOG, "face recogv2", "\"face recogv2 net init failed\"", "face recognition v2 init failed",
     CreateRecog, ReleaseRecog},
    {FACE_SLOT_ATTR, "face attv2", "\"face attv2 net init failed\"", nullptr, CreateAttr, ReleaseAttr},
    {FACE_SLOT_NOSE, "face nosedet", "\"face nosedet net init failed\"", nullptr, CreateNose, ReleaseNose},
    {FACE_SLOT_MASK, "face maskdet", "\"face maskdet net init failed\"", nullptr, CreateMask, ReleaseMask},
    {FACE_SLOT_POSE, "pose", "\"pose net init failed\"", "face pose mode init failed", CreatePose,
     ReleasePose},
    {FACE_SLOT_BLUR, "blur", "\"blur net init failed\"", "face blur mode init failed", CreateBlur,
     ReleaseBlur},
};

// Falls back to the first row for a slot without one, which would pair a detector with the stereo
// functions. Callers must therefore branch off FACE_SLOT_DETECT before asking.
const SlotNetwork &NetworkOf(face_slot_e slot) {
    for (const SlotNetwork &n : kNetworks)
        if (n.slot == slot)
            return n;
    return kNetworks[0];
}

// Groups of slots that init takes one use of together.
enum Group {
    // One bit per group, so that a single unsigned can record what an init has taken so far and
    // GiveBack can undo just that.
    kGroupDetect = 1 << 0,
    kGroupAttr = 1 << 1,
    kGroupReid = 1 << 2,
    kGroupLandmark = 1 << 3,
    kGroupRecog = 1 << 4,
    kGroupStereo = 1 << 5,
    kGroupPose = 1 << 6,
    kGroupBlur = 1 << 7,
};

// Only the first count entries of slots are meaningful; the rest are filler.
struct GroupSlots {
    Group group;
    face_slot_e slots[3];
    int count;
};
// The attribute group counts all three of its slots even if only one switch is on. Their counts
// thus rise and fall together.
const GroupSlots kGroups[] = {
    {kGroupDetect, {FACE_SLOT_DETECT}, 1}, {kGroupAttr, {FACE_SLOT_ATTR, FACE_SLOT_NOSE, FACE_SLOT_MASK}, 3},
    {kGroupReid, {FACE_SLOT_REID}, 1},     {kGroupLandmark, {FACE_SLOT_LANDMARK}, 1},
    {kGroupRecog, {FACE_SLOT_RECOG}, 1},   {kGroupStereo, {FACE_SLOT_STEREO}, 1},
    {kGroupPose, {FACE_SLOT_POSE}, 1},     {kGroupBlur, {FACE_SLOT_BLUR}, 1},
};

bool AttrAny(const qvo_iva_face_param_t &p) {
    return p.fatt_enable || p.fmask_det_enable || p.fnose_det_enable;
}

// The groups an init with this record takes a use of.
unsigned GroupsOf(const qvo_iva_face_param_t &p) {
    // These conditions must stay equal to the ones around TakeUse in iva_face_init_v2. Deinit
    // works out from here what to give back, so a difference would leave a network loaded for good
    // or free it under another handle. Detection with tracking gives 1 | 4 = 5.
    unsigned g = 0;
    if (p.fdetect_enable)
        g |= kGroupDetect;
    if (AttrAny(p))
        g |= kGroupAttr;
    if (p.tracking_enable)
        g |= kGroupReid;
    // Attributes bring in the landmark network too, even with landmark_enable off.
    if (p.landmark_enable || p.fatt_enable)
        g |= kGroupLandmark;
    if (p.recog_enable && p.recog_param.recog_mode >= 0)
        g |= kGroupRecog;
    if (p.fstereo_enable)
        g |= kGroupStereo;
    if (p.fpose_enable)
        g |= kGroupPose;
    if (p.fblur_enable)
        g |= kGroupBlur;
    return g;
}

// Adds one to every slot of the group but only one to total, which counts groups and not networks.
// The attribute group raises three slot counts and total by 1.
void TakeUse(face_registry_t *r, Group group, unsigned *taken) {
    for (const GroupSlots &g : kGroups)
        if (g.group == group)
            for (int i = 0; i < g.count; ++i)
                ++r->slots[g.slots[i]].count;
    ++r->total;
    *taken |= group;
}

// Mirror of TakeUse. It only lowers the counts; the networks stay loaded until ReleaseUnused runs.
void GiveBack(face_registry_t *r, unsigned groups) {
    for (const GroupSlots &g : kGroups) {
        if (!(groups & g.group))
            continue;
        for (int i = 0; i < g.count; ++i)
            --r->slots[g.slots[i]].count;
        --r->total;
    }
}

// Destroys the networks nobody uses any more; frees the registry when no
// handle holds a use. Under g_mutex_face.
void ReleaseUnused() {
    face_registry_t *r = g_iva_face_hvq_handle;
    if (r == nullptr)
        return;
    static const face_slot_e kOrder[] = {
        FACE_SLOT_ATTR, FACE_SLOT_NOSE,  FACE_SLOT_MASK,   FACE_SLOT_DETECT, FACE_SLOT_LANDMARK,
        FACE_SLOT_REID, FACE_SLOT_RECOG, FACE_SLOT_STEREO, FACE_SLOT_POSE,   FACE_SLOT_BLUR};
    for (face_slot_e s : kOrder) {
        face_net_slot &slot = r->slots[s];
        if (slot.count > 0)
            continue;
        // A network can be loaded with a count of 0 when an init failed between loading it and
        // taking its use. This is where it gets freed.
        if (slot.net != nullptr) {
            if (s == FACE_SLOT_DETECT) {
                face_detect_network_deinit(static_cast<face_detect_network_t *>(slot.net));
            } else {
                const SlotNetwork &n = NetworkOf(s);
                if (n.release != nullptr)
                    n.release(slot.net);
            }
            slot.net = nullptr;
        }
        slot.count = 0;
        // The input size belongs to the loaded detector, so it goes with it; the next detector
        // loaded sets its own.
        if (s == FACE_SLOT_DETECT)
            r->detect_width = r->detect_height = 0;
    }
    // A live handle holds at least the detector group, so a total of 0 means that no handle is
    // left.
    if (r->total <= 0) {
        delete r;
        g_iva_face_hvq_handle = nullptr;
    }
}

// Frees only what the handle owns, never the shared networks. Deleting a null pointer does
// nothing, so this also serves a handle that a failed init left half built.
void DestroyHandle(qvo_iva_face_struct *h) {
    delete h->ctx_fd;
    delete h->track_ctx;
    delete h->att_classifier;
    h->att_classifier = nullptr;
    delete h;
}

// A slot's network for this init: shared when loaded, else created. False
// (after the two failure lines) when its creation failed.
bool LoadNetwork(face_registry_t *r, face_slot_e s, const qvo_iva_face_param_t &p) {
    // Loads without counting. The caller has to follow success with TakeUse, or the next
    // ReleaseUnused destroys the network.
    face_net_slot &slot = r->slots[s];
    if (slot.net != nullptr)
        return true;
    const SlotNetwork &n = NetworkOf(s);
    slot.net = n.create(p);
    if (slot.net != nullptr)
        return true;
    puts(n.net_failed);
    if (n.mode_failed != nullptr)
        puts(n.mode_failed);
    return false;
}

qvo_iva_face_struct *FailInit(qvo_iva_face_struct *h, unsigned taken) {
    // What this init took goes back, so that other handles see no change.
    if (g_iva_face_hvq_handle != nullptr)
        GiveBack(g_iva_face_hvq_handle, taken);
    ReleaseUnused();
    DestroyHandle(h);
    return nullptr;
}

// Turns a difference of two counts into the printed milliseconds: 2500000 becomes 2.5.
double Ms(int64_t from, int64_t to) {
    return static_cast<double>(to - from) * 1e-6;
}

}  // namespace

// Null without a registry or for a slot out of range. The pointer leads into the registry itself,
// so it must not be kept beyond the registry's life.
face_net_slot *face_registry_slot(face_slot_e slot) {
    face_registry_t *r = g_iva_face_hvq_handle;
    return r == nullptr || slot < 0 || slot >= FACE_SLOT_COUNT ? nullptr : &r->slots[slot];
}

tracking_param_t face_tracking_param() {
    tracking_param_t t;
    t.feature_dim = kFaceReidFeatureDim;
    // Same setting and default as in cls_face_hvq_move_v2::init, which ages the movement buffers;
    // a new default belongs in both places.
    t.max_age = get_param_env("FACE_MAX_AGE", 100);
    t.n_init = get_param_env("FACE_N_INIT", 2);
    t.nn_budget = get_param_env("FACE_NN_BUDGET", 25);
    t.uid_min_hits = 20;
    t.uid_lost_age = 10;
    t.max_cosine_distance = tracking_param_hundredths("FACE_MAX_COSINE_DISTANCE", 70);
    t.max_iou_distance = tracking_param_hundredths("FACE_MAX_IOU_DISTANCE", 85);
    t.max_gap_num = tracking_param_hundredths("FACE_MAX_GAP_NUM", 200);
    t.max_iou_age = get_param_env("FACE_MAX_IOU_AGE", 10);
    t.track_flag = 2;
    t.uid_enable = 0;
    t.reid_weight_enable = 0;
    t.nnxeuc = get_param_env("FACE_NNXEUC", 1);
    t.max_cosine_distance_ignore_pos = tracking_param_hundredths("FACE_MAX_COSINE_DISTANCE_IGNORE_POS", 20);
    t.log_en = get_param_env("FACE_TRACK_LOG_EN", 0);
    t.reid_enable = get_param_env("FACE_REID_ENABLE", 1) != 0;
    t.fine_track = 0;
    t.max_iou_distance2 = t.max_iou_distance3 = t.max_iou_distance4 = t.score_thr2 = -1.0f;
    t.score_thr3 = -1.0f;
    t.kf_dt = t.kf_r_scale = 1.0f;
    return t;
}

// Returns -1 without a registry or for a bad slot, and then leaves *loaded untouched. A count of 0
// is a valid answer for a slot nobody uses.
int face_registry_slot_count(int slot, bool *loaded) {
    std::lock_guard<std::mutex> lock(g_mutex_face);
    if (g_iva_face_hvq_handle == nullptr || slot < 0 || slot >= FACE_SLOT_COUNT)
        return -1;
    if (loaded != nullptr)
        *loaded = g_iva_face_hvq_handle->slots[slot].net != nullptr;
    return g_iva_face_hvq_handle->slots[slot].count;
}

// Builds a handle step by step: each network is loaded or shared, then counted. On any failure it
// returns null through FailInit, which undoes the steps done so far. The mutex is held throughout,
// so other inits wait while models load.
qvo_iva_face_struct *iva_face_init_v2(const qvo_iva_face_param_t *param) {
    std::lock_guard<std::mutex> lock(g_mutex_face);
    if (param == nullptr) {
        puts("\"iva_face_param is NULL\"");
        return nullptr;
    }
    // Made before the record is checked. If this init then fails and no other handle lives,
    // ReleaseUnused deletes it again because total is still 0.
    if (g_iva_face_hvq_handle == nullptr)
        g_iva_face_hvq_handle = new face_registry_t;
    face_registry_t *r = g_iva_face_hvq_handle;
    auto *h = new qvo_iva_face_struct;
    // Gets a group's bit only after its uses were counted, so FailInit never lowers a count that
    // this init didn't raise.
    unsigned taken = 0;
    if (!param->fdetect_enable) {
        puts("fdetect_enable must be true, return NULL");
        return FailInit(h, taken);
    }
    puts("START face detect init\n");
    h->ctx_fd = new face_ctx;
    h->ctx_fd->init_param = *param;
    // A caller's unterminated path stays inside its field.
    h->ctx_fd->init_param.model_path[sizeof(param->model_path) - 1] = '\0';
    // Two copies with different roles: init_param stays as given here and decides what deinit
    // gives back, while param is what frames read and iva_face_param_set replaces.
    h->ctx_fd->param = h->ctx_fd->init_param;
    const qvo_iva_face_param_t &p = h->ctx_fd->init_param;

    // Detector: shared when loaded, at the loaded model's input size.
    face_net_slot &det = r->slots[FACE_SLOT_DETECT];
    // The method is checked and used only when a detector has to be loaded. A later init shares
    // the loaded one whatever its own fd_method says.
    if (det.net == nullptr) {
        const int method = p.detect_param.fd_method;
        if (method < 0 || method > 2) {
            puts(
                "face detect net init failed \n                 Unknown face detect method, not belong to "
                "QVO_IVA_CENTER_FACE or QVO_IVA_CENTER_FACE_1024\n");
            puts("QVO_IVA_FACE_MODE_DETECT_ONLY mode init failed");
            return FailInit(h, taken);
        }
        det.net = face_detect_network_init(method, p.model_path);
        if (det.net == nullptr) {
            puts("\"face detect init failed\"");
            puts("QVO_IVA_FACE_MODE_DETECT_ONLY mode init failed");
            return FailInit(h, taken);
        }
        // Kept in the registry because the frame path resizes to this size, or checks a ready-made
        // image against it.
        face_detect_mode_size(method, &r->detect_width, &r->detect_height);
    }
    // Counted only now that a detector surely exists; the failures above leave with nothing taken.
    TakeUse(r, kGroupDetect, &taken);

    if (AttrAny(p)) {
        h->att_classifier = new FaceAttV2Classifer();
        h->att_classifier->init_face_handle(h, p.fatt_update_steps);
        const bool any_loaded =
            r->slots[FACE_SLOT_ATTR].net || r->slots[FACE_SLOT_NOSE].net || r->slots[FACE_SLOT_MASK].net;
        if (!any_loaded) {
            const struct {
                face_slot_e slot;
                int on;
            } wanted[] = {{FACE_SLOT_ATTR, p.fatt_enable},
                          {FACE_SLOT_NOSE, p.fnose_det_enable},
                          {FACE_SLOT_MASK, p.fmask_det_enable}};
            // If the second or third network fails, the ones loaded just before still have a count
            // of 0, since the group is counted after the loop. FailInit then frees them along with
            // the rest.
            for (const auto &w : wanted) {
                if (w.on && !LoadNetwork(r, w.slot, p)) {
                    puts("face attribute  v2 mode init failed");
                    puts("face nosedet mode init failed");
                    puts("face maskdet mode init failed");
                    return FailInit(h, taken);
                }
            }
        }
        TakeUse(r, kGroupAttr, &taken);
    }

    if (p.tracking_enable) {
        // The tracking state belongs to this handle, while the network loaded below is shared. It
        // is stored in the handle at once, so that DestroyHandle frees it if loading fails.
        h->track_ctx = new face_track_ctx;
        h->track_ctx->tracker = std::make_unique<Tracker>(face_tracking_param());
        h->track_ctx->log_level = get_param_env("FACE_TRACK_LOG_EN", 0);
        h->track_ctx->move.init();
        h->track_ctx->upload.init(p);
        if (!LoadNetwork(r, FACE_SLOT_REID, p))
            return FailInit(h, taken);
        TakeUse(r, kGroupReid, &taken);
    }
    if (p.landmark_enable || p.fatt_enable) {
        if (!LoadNetwork(r, FACE_SLOT_LANDMARK, p))
            return FailInit(h, taken);
        TakeUse(r, kGroupLandmark, &taken);
    }
    if (p.recog_enable && p.recog_param.recog_mode >= 0) {
        if (!LoadNetwork(r, FACE_SLOT_RECOG, p))
            return FailInit(h, taken);
        TakeUse(r, kGroupRecog, &taken);
    }
    // A recog_mode of -1 with tracking on also sets up the recognition state, but loads no network
    // and takes no use; only modes from 0 up do that.
    const bool recog_configured = p.recog_enable && (p.recog_param.recog_mode >= 0 ||
                                                     (p.recog_param.recog_mode == -1 && p.tracking_enable));
    if (recog_configured && h->track_ctx != nullptr)
        h->track_ctx->recog.init(p.recog_param);
    else
        puts("MUST enable face tracking if you want to enable face recog");
    if (h->track_ctx != nullptr)
        h->track_ctx->reg.init();
    const struct {
        int on;
        face_slot_e slot;
        Group group;
    } tail[] = {{p.fstereo_enable, FACE_SLOT_STEREO, kGroupStereo},
                {p.fpose_enable, FACE_SLOT_POSE, kGroupPose},
                {p.fblur_enable, FACE_SLOT_BLUR, kGroupBlur}};
    // Each use is taken inside the loop. If pose fails after stereo succeeded, the stereo bit is
    // already in taken and its use goes back.
    for (const auto &t : tail) {
        if (!t.on)
            continue;
        if (!LoadNetwork(r, t.slot, p))
            return FailInit(h, taken);
        TakeUse(r, t.group, &taken);
    }
    return h;
}

// The order matters: the uses are worked out from the handle's own record, then given back, then
// idle networks are freed, and only then is the handle deleted. The handle must not be in use by a
// frame at this point.
int iva_face_deinit_v2(qvo_iva_face_struct *handle) {
    std::lock_guard<std::mutex> lock(g_mutex_face);
    if (handle == nullptr) {
        puts("\"iva_face_handle is NULL\"");
        return -1;
    }
    // Uses init_param because iva_face_param_set may since have switched stages off in param.
    // Counting by param would then give back fewer uses than init took.
    if (handle->ctx_fd != nullptr && g_iva_face_hvq_handle != nullptr)
        GiveBack(g_iva_face_hvq_handle, GroupsOf(handle->ctx_fd->init_param));
    ReleaseUnused();
    DestroyHandle(handle);
    return 0;
}

namespace {

int CheckContext(qvo_iva_face_struct *handle) {
    if (handle == nullptr) {
        puts("\"iva_face_handle is NULL\"");
        return -1;
    }
    if (handle->ctx_fd == nullptr) {
        puts("\"iva_face_handle->ctx_fd is NULL, please init at first\"");
        return -1;
    }
    return 0;
}

}  // namespace

// Replaces the settings of a live handle. Fields that are fixed at init are put back with a
// message instead of an error, so the call still returns 0 and iva_face_param_get shows what is
// really in force.
int iva_face_param_set(qvo_iva_face_struct *handle, const qvo_iva_face_param_t *param) {
    if (CheckContext(handle) != 0 || param == nullptr)
        return -1;
    face_ctx *ctx = handle->ctx_fd;
    std::lock_guard<std::mutex> param_lock(ctx->param_lock);
    // Waits for a running frame to end, so a frame never sees settings change halfway. Both
    // parameter calls take the two locks in this order; swapping it in one of them could deadlock.
    std::lock_guard<std::mutex> frame_lock(ctx->frame_lock);
    // Works on a copy, so the caller's record isn't altered by the corrections below.
    qvo_iva_face_param_t p = *param;
    p.model_path[sizeof(p.model_path) - 1] = '\0';
    const qvo_iva_face_param_t &init = ctx->init_param;
    if (p.detect_param.fd_method != init.detect_param.fd_method) {
        p.detect_param.fd_method = init.detect_param.fd_method;
        puts(" Can't change detect_param.fd_method, will keep old\n");
    }
    if (p.recog_param.recog_mode != init.recog_param.recog_mode) {
        p.recog_param.recog_mode = init.recog_param.recog_mode;
        puts(" Can't change recog_param.recog_mode, will keep old\n");
    }
    if (p.recog_param.recog_use_better_lm != init.recog_param.recog_use_better_lm) {
        p.recog_param.recog_use_better_lm = init.recog_param.recog_use_better_lm;
        puts(" Can't change recog_param.recog_use_better_lm, will keep old\n");
    }
    // Pointers to members let one loop apply the same rule to each switch. A new stage switch
    // needs a row here, or it could be turned on without the set-up that init does for it.
    const struct {
        int32_t qvo_iva_face_param_t::*field;
        const char *message;  // null: restored silently
    } switches[] = {
        {&qvo_iva_face_param_t::recog_enable,
         " Can't enable recog_enable if initialize is recog_enable=0, will keep old\n"},
        {&qvo_iva_face_param_t::fdetect_enable,
         " Can't enable fdetect_enable if initialize is fdetect_enable=0, will keep old\n"},
        {&qvo_iva_face_param_t::fatt_enable,
         " Can't enable fatt_enable if initialize is fatt_enable=0, will keep old\n"},
        {&qvo_iva_face_param_t::landmark_enable,
         " Can't enable landmark_enable if initialize is landmark_enable=0, will keep old\n"},
        {&qvo_iva_face_param_t::tracking_enable,
         " Can't enable tracking_enable if initialize is tracking_enable=0, will keep old\n"},
        {&qvo_iva_face_param_t::fstereo_enable,
         " Can't enable fstereo_enable if initialize is fstereo_enable=0, will keep old\n"},
        {&qvo_iva_face_param_t::fpose_enable,
         " Can't enable fpose_enable if initialize is fpose_enable=0, will keep old\n"},
        {&qvo_iva_face_param_t::fblur_enable,
         " Can't enable fblur_enable if initialize is fblur_enable=0, will keep old\n"},
        {&qvo_iva_face_param_t::fmask_det_enable, nullptr},
        {&qvo_iva_face_param_t::fnose_det_enable, nullptr},
    };
    for (const auto &s : switches) {
        // Only turning on what init left off is refused. A switch that was 1 at init may go to 0
        // and back to 1, since its networks remain counted; one that was 0 is set back to 0.
        if (init.*s.field == 0 && p.*s.field != 0) {
            p.*s.field = 0;
            if (s.message != nullptr)
                puts(s.message);
        }
    }
    ctx->param = p;
    return 0;
}

int iva_face_param_get(qvo_iva_face_struct *handle, qvo_iva_face_param_t *param) {
    if (CheckContext(handle) != 0 || param == nullptr)
        return -1;
    face_ctx *ctx = handle->ctx_fd;
    std::lock_guard<std::mutex> param_lock(ctx->param_lock);
    std::lock_guard<std::mutex> frame_lock(ctx->frame_lock);
    *param = ctx->param;
    return 0;
}

// Runs one frame through the stages. Missing input, a wrong image size or a failed detector run
// returns -1; failures of the later stages don't change the result. nodes must not be null, as it
// is read and resized here.
int iva_face_detect_v2(qvo_iva_face_struct *handle, const qvo_iva_face_input_t *input,
                       std::vector<qvo_iva_face_node_t> *nodes) {
    if (handle == nullptr) {
        puts("\"iva_face_handle is NULL\"");
        return -1;
    }
    face_registry_t *r = g_iva_face_hvq_handle;
    if (r == nullptr) {
        puts("\"handle is NULL, please init first\"");
        return -1;
    }
    face_net_slot &det_slot = r->slots[FACE_SLOT_DETECT];
    if (det_slot.net == nullptr) {
        puts("\"network handle is NULL, please init first\"");
        return -1;
    }
    if (handle->ctx_fd == nullptr) {
        puts("\"iva_face_handle context is NULL, please init first\"");
        return -1;
    }
    face_ctx *ctx = handle->ctx_fd;
    // One frame at a time per handle, because the tracker, miss protection and movement state
    // carry over from frame to frame. Frames of different handles may overlap and meet only at the
    // shared networks.
    std::lock_guard<std::mutex> frame_lock(ctx->frame_lock);
    if (input == nullptr || input->img.data == nullptr || input->img.total() < 1) {
        puts("input rgb frame is empty, please check!");
        return -1;
    }
    // A reference is enough: iva_face_param_set needs the frame lock to write this record.
    const qvo_iva_face_param_t &p = ctx->param;
    const bool time_log = get_param_env("FACE_TIME_LOG_EN", 0) != 0;
    auto log = [time_log](const char *label, int64_t from, int64_t to) {
        if (time_log)
            std::cout << label << Ms(from, to) << " ms" << std::endl;
    };

    int64_t t0 = get_perf_count();
    cv::Mat det_img;
    float scale;
    // A caller that already has a detector-sized image passes it with its scale and saves the
    // resize. The size must match exactly. Otherwise the image is made from the full frame, and a
    // scale of 0 or less means that this failed.
    if (!input->det_img.empty()) {
        if (input->det_img.cols != r->detect_width || input->det_img.rows != r->detect_height) {
            printf(
                "face detect network input size is mismatch, the needed input image size is %dx%d, but given "
                "%dx%d\n\n",
                r->detect_width, r->detect_height, input->det_img.cols, input->det_img.rows);
            return -1;
        }
        det_img = input->det_img;
        scale = input->det_scale;
    } else {
        scale = iva_face_detect_img_get(input->img, det_img, r->detect_width, r->detect_height);
        if (scale <= 0)
            return -1;
    }
    int64_t t1 = get_perf_count();
    log("face resize time diff is: ", t0, t1);
    {
        // The detector is shared between handles, so the lock spans setting this handle's
        // threshold, the run and the reading of the results. Released earlier, another handle
        // could replace the threshold or the outputs before the faces are built.
        std::lock_guard<std::mutex> det_lock(det_slot.lock);
        auto *net = static_cast<face_detect_network_t *>(det_slot.net);
        net->score_thresh = p.detect_param.detect_score_thresh;
        t0 = get_perf_count();
        if (face_detect_network_process(net, det_img) != 0) {
            puts("face detect run graph error\n");
            return -1;
        }
        t1 = get_perf_count();
        log(" face network process time diff is: ", t0, t1);
        iva_face_info_get_base_face(net, input->img, nodes, scale);
        t0 = get_perf_count();
        log("iva_face_info_get_base_face  time diff is: ", t1, t0);
    }
    t0 = get_perf_count();
    t1 = get_perf_count();
    log("iva_face_info_rect_on_thumbnail  time diff is: ", t0, t1);
    // With tracking off the caller gets the detector's faces as they are: the size and eye
    // distance limits below aren't applied either.
    if (!p.tracking_enable)
        return 0;

    // A failed stage leaves the frame untracked; the later stages skip it.
    t0 = get_perf_count();
    iva_reid_and_tracking_process_v2(handle, input->img, nodes);
    t1 = get_perf_count();
    log("iva_reid_and_tracking_process_v2 process time diff is: ", t0, t1);

    // Closes the gaps in place and keeps the order. If the second of three faces is too small, the
    // third moves to index 1 and kept ends at 2. This comes after tracking, so small faces still
    // reach the tracker even though they aren't returned.
    size_t kept = 0;
    for (size_t i = 0; i < nodes->size(); ++i) {
        const qvo_iva_face_node_t &n = (*nodes)[i];
        // Sizes are rounded before the test: with a limit of 30 a width of 29.5 passes and 29.4
        // doesn't. The eye distance is compared unrounded.
        if (std::round(n.face_rect.width) < p.detect_param.detect_ignore_face_size ||
            std::round(n.face_rect.height) < p.detect_param.detect_ignore_face_size ||
            n.eye_distance < p.detect_param.detect_ignore_eye_distance)
            continue;
        // Skips moving a face onto itself, which could leave its vectors empty.
        if (kept != i)
            (*nodes)[kept] = std::move((*nodes)[i]);
        ++kept;
    }
    nodes->resize(kept);

    // The stages below take a non-const image. This is the caller's own frame and not a copy, so a
    // stage that writes to it changes the caller's pixels.
    cv::Mat &frame = const_cast<cv::Mat &>(input->img);
    if (AttrAny(p)) {
        t0 = get_perf_count();
        if (handle->att_classifier != nullptr)
            handle->att_classifier->classify(frame, *nodes, p.fatt_smooth_enable, p.fnose_det_enable,
                                             p.fmask_det_enable);
        // Has to follow classify, because the distance estimate takes the face's attributes as an
        // input.
        for (qvo_iva_face_node_t &n : *nodes)
            n.distance = iva_face_evaluate_distance_v3(n.points, p.focal_length, n.attrib);
        t1 = get_perf_count();
        log("face attv2 process time diff is: ", t0, t1);
    }
    // Placed after the size filter, so a face that was too small never becomes a candidate. The
    // frames it counts are only those that get here with the setting on.
    if (get_param_env("FACE_MISS_PROTECTION_EN", 0) != 0) {
        t0 = get_perf_count();
        std::vector<qvo_iva_face_node_t> kept_back;
        ctx->miss_protect.protection(*nodes, kept_back);
        // Added before the landmark, pose, blur and recognition stages, so a face handed back
        // passes through them like the others.
        for (qvo_iva_face_node_t &n : kept_back)
            nodes->push_back(std::move(n));
        t1 = get_perf_count();
        log("miss protection process time diff is: ", t0, t1);
    }
    // Landmarks, pose and blur run only with their networks loaded, on
    // tracked faces.
    t0 = get_perf_count();
    if (p.landmark_enable == 1 && r->slots[FACE_SLOT_LANDMARK].net != nullptr) {
        for (qvo_iva_face_node_t &n : *nodes) {
            // Keypoints already present are kept and not computed again. If detection fails, they
            // stay empty and the face remains in the list.
            if (n.track_id < 0 || !n.keypoints.empty())
                continue;
            std::vector<cv::Point_<float>> points;
            if (iva_face_landmark_keypoints_detect_v2(handle, frame, n, points) == 0)
                n.keypoints = std::move(points);
        }
    }
    t1 = get_perf_count();
    log("face_landmark process time diff is: ", t0, t1);
    t0 = get_perf_count();
    if (p.fpose_enable == 1 && r->slots[FACE_SLOT_POSE].net != nullptr)
        for (qvo_iva_face_node_t &n : *nodes)
            if (n.track_id >= 0)
                iva_face_pose_detect(handle, frame, n);
    if (p.fblur_enable == 1 && r->slots[FACE_SLOT_BLUR].net != nullptr)
        for (qvo_iva_face_node_t &n : *nodes)
            if (n.track_id >= 0)
                iva_face_blur_detect(handle, frame, n);
    t1 = get_perf_count();
    log("face_pose process time diff is: ", t0, t1);
    t0 = get_perf_count();
    // The context exists only if tracking was on at init, so recognition needs both this switch
    // and that.
    if (p.recog_enable == 1 && handle->track_ctx != nullptr)
        handle->track_ctx->recog.run(handle, frame, nodes);
    t1 = get_perf_count();
    log("face_recog process time diff is: ", t0, t1);
    face_track_ctx *track = handle->track_ctx;
    t0 = get_perf_count();
    // Called even when no face is left, since each run also ages the tracks that weren't seen and
    // drops the old ones.
    if (track != nullptr)
        track->move.run(handle, nodes);
    t1 = get_perf_count();
    log("face_move process time diff is: ", t0, t1);
    t0 = get_perf_count();
    // Last, so the faces it gets already carry the results of the stages before it, such as the
    // move_dir written just above.
    if (track != nullptr)
        track->upload.run(handle, input->img, nodes);
    t1 = get_perf_count();
    log("face_upload process time diff is: ", t0, t1);
    return 0;
}
