// Shared pieces of the detector families' handle layers: the per-family
// registry of the one network, the network image and the conversion of
// network boxes into frame boxes.
#pragma once

#include <mutex>
#include <vector>

#include <opencv2/core.hpp>

#include "detector_network.h"
#include "qvo_iva_detector.h"

// One per family and process, behind the family lock.
struct detector_registry_t {
    detector_network_t *network = nullptr;
    int network_users = 0;
    std::mutex network_lock;  // one run of the network at a time
    int handles = 0;
};

// The network image and its scale: the caller's prepared image, or the frame
// resized into the member's input. False (with a message) when neither is usable.
bool detector_network_image(const DetectorMember &m, const cv::Mat &image, float scale, const cv::Mat &frame,
                            cv::Mat *net_image, float *s);

// Appends the network's boxes, scaled by s and clipped to the frame, to out;
// drops empty ones. Prints one line per kept box when the member's box log
// switch is on.
void detector_append_boxes(const DetectorMember &m, const detector_network_t *net, float s, const cv::Mat &frame,
                           std::vector<qvo_iva_detector_node_t> *out);
