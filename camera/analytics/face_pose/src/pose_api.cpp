// The six exported calls of the pose family.
#include "pose_family.h"

extern "C" {

// Exports the pose calls under C names; apart from the clear call, each hands its arguments
// unchanged to its internal counterpart and returns that result.
pose_nn_struct *qvo_iva_pose_init(const qvo_iva_pose_param_t *param) {
    return iva_pose_init(param);
}

int qvo_iva_pose_param_get(pose_nn_struct *handle, qvo_iva_pose_param_t *param) {
    return iva_pose_param_get(handle, param);
}

int qvo_iva_pose_param_set(pose_nn_struct *handle, const qvo_iva_pose_param_t *param) {
    return iva_pose_param_set(handle, param);
}

int qvo_iva_pose_deinit(pose_nn_struct *handle) {
    return iva_pose_deinit(handle);
}

int qvo_iva_pose_detect(pose_nn_struct *handle, const qvo_iva_pose_input_t *input,
                        std::vector<qvo_iva_pose_node_t> *nodes) {
    return iva_pose_detect(handle, input, nodes);
}

void qvo_iva_pose_clear(std::vector<qvo_iva_pose_node_t> *nodes) {
    // Swapping with an empty temporary releases the storage, which clear() would keep; a null
    // pointer is ignored.
    if (nodes != nullptr)
        std::vector<qvo_iva_pose_node_t>().swap(*nodes);
}
}
