// Control logic of the face family (face_pipeline.cpp): the process-wide
// registry of shared networks, handle creation and release, parameter rules
// and the per-frame pipeline behind the exported qvo_iva_face_* calls.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "face_best_shot.h"
#include "face_recog.h"
#include "qvo_iva_face.h"
#include "tracker.h"

// The ten network slots, in registry order.
enum face_slot_e {
    FACE_SLOT_DETECT = 0,
    FACE_SLOT_STEREO,
    FACE_SLOT_LANDMARK,
    FACE_SLOT_REID,
    FACE_SLOT_RECOG,
    FACE_SLOT_ATTR,
    FACE_SLOT_NOSE,
    FACE_SLOT_MASK,
    FACE_SLOT_POSE,
    FACE_SLOT_BLUR,
    FACE_SLOT_COUNT
};

struct face_net_slot {
    void *net = nullptr;
    int count = 0;
    std::mutex lock;
};

struct face_registry_t {
    face_net_slot slots[FACE_SLOT_COUNT];
    int detect_width = 0, detect_height = 0;  // of the loaded detector
    int total = 0;
};

struct face_ctx {
    FaceMissProtect miss_protect;
    qvo_iva_face_param_t init_param;  // never changes after init
    qvo_iva_face_param_t param;       // read by every stage
    std::mutex frame_lock;
    std::mutex param_lock;
};

struct face_track_ctx {
    std::mutex lock;
    int log_level = 0;
    std::unique_ptr<Tracker> tracker;
    cls_face_hvq_move_v2 move;
    cls_face_hvq_upload_v2 upload;
    cls_face_hvq_recog_v2 recog;
    cls_face_hvq_register_v2 reg;
};

qvo_iva_face_struct *iva_face_init_v2(const qvo_iva_face_param_t *param);
int iva_face_deinit_v2(qvo_iva_face_struct *handle);
int iva_face_param_set(qvo_iva_face_struct *handle, const qvo_iva_face_param_t *param);
int iva_face_param_get(qvo_iva_face_struct *handle, qvo_iva_face_param_t *param);
int iva_face_detect_v2(qvo_iva_face_struct *handle, const qvo_iva_face_input_t *input,
                       std::vector<qvo_iva_face_node_t> *nodes);

// The registry's slot of a network; null while no registry exists.
face_net_slot *face_registry_slot(face_slot_e slot);
// The tracker settings of the FACE_ tunables.
tracking_param_t face_tracking_param();

// For tests: use count of a slot and whether it holds a network; -1 when no
// registry exists.
int face_registry_slot_count(int slot, bool *loaded);
