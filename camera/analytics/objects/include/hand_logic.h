// The hand family's handle, its registry of shared networks, and the logic
// layer under the qvo_iva_hand_* exports.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "hand_network.h"
#include "qvo_iva_hand.h"

class Tracker;

namespace HandSwipeTracker {
struct HandTrack {
    int32_t track_id, cx, cy, x, y, width, height;  // frame pixels, rounded
    int32_t class_index;
    int64_t time_ns;  // system clock
};
constexpr size_t kHistory = 10;  // entries kept per track id
constexpr size_t kSpan = 5;      // the velocity compares entries this far apart
}  // namespace HandSwipeTracker

struct hand_nn_struct {
    // Network part (the only part the registry uses).
    hand_detect_network_t *detect_net = nullptr;
    int detect_users = 0;
    std::mutex detect_mutex;
    hand_class_network_t *class_net = nullptr;
    int class_users = 0;
    std::mutex class_mutex;
    int users = 0;

    qvo_iva_hand_param_t param{};
    qvo_iva_hand_param_t init_param{};
    std::mutex handle_mutex;
    std::unique_ptr<Tracker> tracker;
    std::unordered_map<int, std::vector<HandSwipeTracker::HandTrack>> swipe_history;
    double swipe_x_thresh = 0.8;
    double swipe_y_thresh = 0.6;
    // The registry counts this handle took at init.
    bool took_detect = false, took_class = false;
    int frame_width = 1920;
    int frame_height = 1080;

    hand_nn_struct();
    ~hand_nn_struct();
};

using hand_results_t = std::vector<qvo_iva_hand_result_t>;

hand_nn_struct *iva_hand_init(qvo_iva_hand_param_t *param);
int iva_hand_deinit(hand_nn_struct *handle);
int iva_hand_param_set(hand_nn_struct *handle, qvo_iva_hand_param_t *param);
int iva_hand_param_get(hand_nn_struct *handle, qvo_iva_hand_param_t *param);
int iva_hand_detect(hand_nn_struct *handle, qvo_iva_hand_input_t *input, hand_results_t *out);
int iva_hand_detect_init(hand_nn_struct *handle, const char *model_dir, int size);
int iva_hand_detect_process(hand_nn_struct *handle, cv::Mat *frame, cv::Mat *image, hand_results_t *results,
                            float scale);
int iva_hand_class_process(hand_nn_struct *handle, cv::Mat *frame, hand_results_t *results);
int iva_hand_class_2(hand_nn_struct *handle, cv::Mat *crop, int *class_index, float *class_score);
int iva_hand_tracking_process(hand_nn_struct *handle, hand_results_t *results);

// The clock of the swipe histories (nanoseconds), replaceable by tests;
// nullptr restores the system clock.
using hand_clock_fn = int64_t (*)();
void hand_set_clock(hand_clock_fn clock);
