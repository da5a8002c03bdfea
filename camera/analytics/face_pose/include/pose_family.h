// The pose family's handle layer: the handle and the process-wide registry
// (both a pose_nn_struct), init, parameter change, release and detection.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "pose_decoders.h"
#include "pose_fall.h"
#include "qvo_iva_pose.h"
#include "reid_network.h"

class Tracker;

struct pose_nn_struct {
    mvm_pose_network_t *mvm_net = nullptr;
    int32_t mvm_users = 0;
    mvs_pose_network_t *mvs_net = nullptr;
    int32_t mvs_users = 0;
    reid_network_t *reid_net = nullptr;
    int32_t reid_users = 0;
    simple_pose_network_t *simple_net = nullptr;
    int32_t simple_users = 0;
    Tracker *tracker = nullptr;       // registry: the one tracker of all handles
    qvo_iva_pose_param_t param;       // current record
    qvo_iva_pose_param_t init_param;  // record given to init, never changed
    std::mutex lock;                  // handle lock: param, fall state, previous nodes
    int32_t mode_num = 0;             // registry: network uses over all handles
    int32_t input_width = 0;
    int32_t input_height = 0;
    PoseFallDetector fall_detector;
    FPSCounter fps;
    std::vector<qvo_iva_pose_node_t> last_nodes;
};

pose_nn_struct *iva_pose_init(const qvo_iva_pose_param_t *param);
int iva_pose_param_get(pose_nn_struct *handle, qvo_iva_pose_param_t *param);
int iva_pose_param_set(pose_nn_struct *handle, const qvo_iva_pose_param_t *param);
int iva_pose_deinit(pose_nn_struct *handle);
int iva_pose_detect(pose_nn_struct *handle, const qvo_iva_pose_input_t *input,
                    std::vector<qvo_iva_pose_node_t> *nodes);
int perform_pose_detection(pose_nn_struct *handle, cv::Mat &image, POSE_HVQ::PoseDetections &result);
int iva_pose_falldown(pose_nn_struct *handle, const cv::Mat &frame, std::vector<qvo_iva_pose_node_t> &nodes);

// For tests: the registry (null when none) and its lock.
pose_nn_struct *pose_registry();
std::mutex &pose_registry_mutex();
