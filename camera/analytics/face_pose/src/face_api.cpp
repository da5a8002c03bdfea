// The fourteen exported entry points of the face family.
#include <cstdio>
#include <vector>

#include "face_geometry.h"
#include "face_pipeline.h"
#include "qvo_iva_face.h"

namespace {

void ClearNodes(std::vector<qvo_iva_face_node_t> *nodes) {
    std::vector<qvo_iva_face_node_t>().swap(*nodes);
}

// What a result never carries: landmark confidences, the aligned crop, the
// movement's magnitude.
void Tidy(std::vector<qvo_iva_face_node_t> *nodes) {
    for (qvo_iva_face_node_t &n : *nodes) {
        n.point_conf[0] = n.point_conf[1] = 0.0f;
        n.face_img.release();
        n.move_dir = n.move_dir > 0 ? 1 : (n.move_dir < 0 ? -1 : 0);
    }
}

}  // namespace

extern "C" {

qvo_iva_face_struct *qvo_iva_face_init(const qvo_iva_face_param_t *param) {
    return iva_face_init_v2(param);
}

int qvo_iva_face_deinit(qvo_iva_face_struct *handle) {
    iva_face_deinit_v2(handle);
    return 0;
}

int qvo_iva_face_param_get(qvo_iva_face_struct *handle, qvo_iva_face_param_t *param) {
    return iva_face_param_get(handle, param);
}

int qvo_iva_face_param_set(qvo_iva_face_struct *handle, const qvo_iva_face_param_t *param) {
    return iva_face_param_set(handle, param);
}

int qvo_iva_face_detect(qvo_iva_face_struct *handle, const qvo_iva_face_input_t *input,
                        std::vector<qvo_iva_face_node_t> *nodes) {
    if (handle == nullptr || nodes == nullptr) {
        puts("iva_face_handle is null");
        return -1;
    }
    ClearNodes(nodes);
    if (iva_face_detect_v2(handle, input, nodes) != 0) {
        puts("qvo_iva_face_detect failed");
        return -1;
    }
    Tidy(nodes);
    return 0;
}

int qvo_iva_face_detect_live(qvo_iva_face_struct *handle, const qvo_iva_face_input_t *input,
                             std::vector<qvo_iva_face_node_t> *nodes) {
    if (handle == nullptr || nodes == nullptr) {
        puts("iva_face_handle is null");
        return -1;
    }
    ClearNodes(nodes);
    (void)input;
    // The RGB+IR liveness variant needs the stereo network, which this
    // library does not hold yet.
    puts("face liveness detection is not available");
    puts("qvo_iva_face_detect failed");
    return -1;
}

int qvo_iva_face_clear(std::vector<qvo_iva_face_node_t> *nodes) {
    if (nodes != nullptr)
        ClearNodes(nodes);
    return 0;
}

int qvo_iva_face_compute(qvo_iva_face_struct *handle, const qvo_iva_face_input_t *input,
                         std::vector<qvo_iva_face_node_t> *nodes) {
    if (handle == nullptr) {
        puts("iva_face_handle is NULL");
        return -1;
    }
    (void)input;
    if (nodes != nullptr)
        ClearNodes(nodes);
    // Still-image features need the feature networks, not held yet.
    puts("face feature computation is not available");
    return -1;
}

int qvo_iva_face_recog_set_gallery(qvo_iva_face_struct *handle, const void *records, int count,
                                   int signed_flag) {
    if (handle == nullptr || handle->track_ctx == nullptr)
        return -1;
    if (count < 0 || (count > 0 && records == nullptr))
        return -1;
    face_track_ctx *t = handle->track_ctx;
    std::lock_guard<std::mutex> lock(t->lock);
    const auto *bytes = static_cast<const uint8_t *>(records);
    t->gallery.assign(bytes, bytes + static_cast<size_t>(count) * QVO_IVA_FACE_FEATURE_BYTES);
    t->gallery_signed = signed_flag;
    return 0;
}

int qvo_iva_feat_short2uint8(qvo_iva_face_struct *handle, const int16_t *feature, uint8_t *record) {
    (void)handle;
    if (feature == nullptr || record == nullptr)
        return -1;
    // The zero point is the recognition network's, not loaded yet.
    puts("face recognition network is not loaded");
    return -1;
}

int qvo_iva_face_similarity_u8(const uint8_t *probe, const uint8_t *records, int count, float *out) {
    if (probe == nullptr || records == nullptr) {
        puts("face_id1 and face_id2 can't be NULL\n");
        return -1;
    }
    if (count <= 0)
        return 0;
    (void)out;
    puts("face similarity is not available");
    return -1;
}

cv::Point2f *qvo_iva_gen_forehead_landmark(cv::Point2f *out, const std::vector<cv::Point2f> &landmarks) {
    if (out != nullptr)
        gen_forehead_point(out, landmarks);
    return out;
}

int qvo_iva_face_register_by_camera(qvo_iva_face_struct *handle, const qvo_iva_face_input_t *input,
                                    std::vector<qvo_iva_face_node_t> *nodes) {
    if (handle == nullptr) {
        puts("iva_face_handle is NULL");
        return -1;
    }
    (void)input;
    if (nodes != nullptr)
        ClearNodes(nodes);
    puts("face registration by camera is not available");
    return -1;
}

int qvo_iva_face_register_by_camera_reset(qvo_iva_face_struct *handle) {
    if (handle == nullptr) {
        puts("iva_face_handle is NULL");
        return -1;
    }
    return 0;
}

}  // extern "C"
