// The fourteen exported entry points of the face family.
#include <cstdio>
#include <vector>

#include "face_geometry.h"
#include "face_attr.h"
#include "face_pipeline.h"
#include "face_recog.h"
#include "qvo_iva_face.h"

namespace {

// Swapping with an empty temporary gives the vector's storage back, whereas clear() would keep its
// capacity.
void ClearNodes(std::vector<qvo_iva_face_node_t> *nodes) {
    std::vector<qvo_iva_face_node_t>().swap(*nodes);
}

// What a result never carries: landmark confidences, the aligned crop, the
// movement's magnitude.
void Tidy(std::vector<qvo_iva_face_node_t> *nodes) {
    // The movement is cut down to its sign: -37 becomes -1, 12 becomes 1 and 0 stays 0. A second
    // pass over the same nodes changes nothing.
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

// Returns 0 whatever the handle was; the release reports no status.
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

// The list is emptied before detection, so after a failure it holds no faces from an earlier
// frame. Tidy runs on success alone.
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
    // Stands in for both images when input is null, so the detector receives empty images and no
    // null pointer is followed. Being static, it is built once.
    static const cv::Mat kNone;
    if (iva_face_detect_live_v2(handle, input != nullptr ? input->img : kNone,
                                input != nullptr ? input->ir_img : kNone, nodes) != 0) {
        puts("qvo_iva_face_detect failed");
        return -1;
    }
    Tidy(nodes);
    return 0;
}

// Null is accepted and counts as success.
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
    if (input == nullptr || nodes == nullptr) {
        puts("input rgb frame is empty, please check!");
        return -1;
    }
    ClearNodes(nodes);
    // A failure returns before Tidy, so whatever the list holds then is not a finished result.
    if (iva_face_compute_v2(handle, input->img, nodes, 0.4f) != 0)
        return -1;
    Tidy(nodes);
    return 0;
}

int qvo_iva_face_recog_set_gallery(qvo_iva_face_struct *handle, const void *records, int count,
                                   int signed_flag) {
    return iva_face_recog_set_gallery(handle, records, count, signed_flag);
}

// Converts through a qvo_iva_face_feature_t and then writes that out as bytes, so record needs
// room for a whole written feature. If the conversion fails, record is left untouched.
int qvo_iva_feat_short2uint8(qvo_iva_face_struct *handle, const int16_t *feature, uint8_t *record) {
    if (feature == nullptr || record == nullptr)
        return -1;
    qvo_iva_face_feature_t f;
    if (iva_feat_short2uint8(handle, feature, &f) != 0)
        return -1;
    qvo_iva_face_feature_write(&f, record);
    return 0;
}

int qvo_iva_face_similarity_u8(const uint8_t *probe, const uint8_t *records, int count, float *out) {
    if (probe == nullptr || records == nullptr) {
        puts("face_id1 and face_id2 can't be NULL\n");
        return -1;
    }
    if (count < 0)
        return -1;
    // An empty gallery is valid and needs no output array: count 0 with a null out returns 0,
    // while count 3 with a null out returns -1. records must be non-null in both cases.
    if (count > 0 && out == nullptr)
        return -1;
    iva_face_similarity_bytes(probe, records, count, out);
    return 0;
}

// Returns the pointer it was given; with a null out nothing is computed and null comes back.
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
    if (input == nullptr || nodes == nullptr) {
        puts("input rgb frame is empty, please check!");
        return -1;
    }
    // Unlike the detect and compute calls, this one does not empty the list first: registration
    // gets the nodes as the caller left them, and Tidy then covers old and new entries alike.
    if (iva_face_register_by_camera(handle, input->img, nodes) != 0)
        return -1;
    Tidy(nodes);
    return 0;
}

// A null handle is refused here with -1; otherwise the result of the reset is passed on unchanged.
int qvo_iva_face_register_by_camera_reset(qvo_iva_face_struct *handle) {
    if (handle == nullptr) {
        puts("iva_face_handle is NULL");
        return -1;
    }
    return iva_face_register_by_camera_reset(handle);
}

}  // extern "C"
