// Person detection and passenger counting through libqvo_iva_cv's person and
// passenger-count families.
#include <cstdio>

#include <opencv2/core.hpp>

#include "../src/orvu_person_iva.h"
#include "qvo_iva_paxcount.h"
#include "qvo_iva_person.h"

namespace {

// Wraps two separate library objects, a person detector that works on images and a passenger
// counter that works only on boxes with ids. Each has its own handle, made and released by its own
// pair of functions, and the two must not be mixed, since a handle is an untyped pointer. The
// caller carries boxes from one to the other; nothing here links them.
cv::Mat Wrap(const ORVU_IMAGE_S &img) {
    const VXI_VIDEO_FRAME_S &f = img.stFrame;
    return cv::Mat(int(f.u32Height), int(f.u32Width), CV_8UC3, ORVU_ImageData(&img), f.u32Stride[0]);
}

}  // namespace

void *ORVU_PERSON_IvaInit(const IPC_CFG_HUMAN_S *cfg) {
    qvo_iva_person_param p;
    p.person_detect_enable = cfg->u8Enable;
    p.person_tracking_enable = cfg->u8Tracking;
    p.person_moving_enable = 1;
    p.person_stay_detect_enable = cfg->u8StayDetect;
    p.person_stay_sconds = cfg->u8StayTime;
    p.reserved = 100;
    p.person_score_thresh = 0.35f;
    std::fill(std::begin(p.model_dir), std::end(p.model_dir), '\0');
    snprintf(p.model_dir, sizeof(p.model_dir), "%s", "/etc/qvo_nndata/");
    p.region_points.clear();
    return qvo_iva_person_init(&p);
}

void ORVU_PERSON_IvaDeinit(void *handle) {
    if (handle != nullptr)
        qvo_iva_person_deinit(static_cast<qvo_iva_person_struct *>(handle));
}

// Any library error becomes -1. An empty list alone does not tell an empty scene from a failed
// pass, so callers need the return value.
int ORVU_PERSON_IvaDetect(void *handle, const ORVU_IMAGE_S *input, const ORVU_IMAGE_S *work, float scale,
                          std::vector<OrvuPersonBox> *boxes) {
    boxes->clear();
    qvo_iva_person_input_t in;
    in.scale = scale;
    in.net_image = Wrap(*input);
    in.frame = Wrap(*work);
    std::vector<qvo_iva_person_node_t> nodes;
    int ret = qvo_iva_person_detect(static_cast<qvo_iva_person_struct *>(handle), &in, &nodes);
    if (ret == 0)
        for (const qvo_iva_person_node_t &n : nodes)
            boxes->push_back({n.move_state, n.track_id, n.box.x, n.box.y, n.box.width, n.box.height});
    // Must follow the copy loop, and also runs when the detection failed.
    qvo_iva_person_clear(&nodes);
    return ret == 0 ? 0 : -1;
}

// The four numbers are the two end points of the counting line, as x, y, x, y.
void *ORVU_PERSON_PaxInit(const float line[4]) {
    qvo_iva_paxcount_param_t p;
    p.points = {{line[0], line[1]}, {line[2], line[3]}};
    p.direction = 0;
    p.pos_ratio = 0.2f;
    p.neg_ratio = 0.2f;
    return qvo_iva_paxcount_init(&p);
}

void ORVU_PERSON_PaxDeinit(void *handle) {
    if (handle != nullptr)
        qvo_iva_paxcount_deinit(static_cast<qvo_iva_paxcount_struct *>(handle));
}

// The two counts are the ids the library lists for this call, not a running total kept here. Both
// are written on failure as well, as 0, so a caller that adds them up gains nothing from a failed
// pass.
int ORVU_PERSON_PaxDetect(void *handle, const std::vector<OrvuPaxNode> &nodes, uint32_t *in, uint32_t *out) {
    std::vector<qvo_iva_paxcount_node_input_t> list;
    list.reserve(nodes.size());
    for (const OrvuPaxNode &n : nodes)
        list.push_back({n.s32Id, n.x, n.y, n.w, n.h});
    qvo_iva_paxcount_output_t result;
    int ret = qvo_iva_paxcount_detect(static_cast<qvo_iva_paxcount_struct *>(handle), &list, &result);
    *in = ret == 0 ? uint32_t(result.in_ids.size()) : 0;
    *out = ret == 0 ? uint32_t(result.out_ids.size()) : 0;
    qvo_iva_paxcount_clear(&result);
    return ret == 0 ? 0 : -1;
}
