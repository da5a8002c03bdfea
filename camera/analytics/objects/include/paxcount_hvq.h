/*
 * Passenger counting: one box history per track and the line and region
 * rules that decide when a track is counted in or out.
 */
#ifndef PAXCOUNT_HVQ_H
#define PAXCOUNT_HVQ_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "qvo_iva_paxcount.h"

constexpr int kPaxcountRing = 100;

struct paxcount_box_t {
    float x, y, w, h;
};

struct paxcount_node_t {
    int32_t id;
    int32_t unseen;                       // calls since last handed in
    paxcount_box_t boxes[kPaxcountRing];  // a slot with w below 1e-6 is empty
    int32_t index;                        // slot of the newest box
    int32_t in_flag;
    int32_t out_flag;
    int32_t up_count;  // region rule: judged updates with the centre above start_y
    int32_t start_y;
};

class cls_paxcount_hvq {
public:
    cls_paxcount_hvq() { nodes.clear(); }
    void init();
    int run(const qvo_iva_paxcount_param_t &param, const std::vector<qvo_iva_paxcount_node_input_t> &input,
            std::vector<int32_t> &in_ids, std::vector<int32_t> &out_ids);
    void create_buff(const qvo_iva_paxcount_node_input_t &node);
    void judge_line(const qvo_iva_paxcount_param_t &param, paxcount_node_t &node,
                    std::vector<int32_t> &in_ids, std::vector<int32_t> &out_ids);
    void judge_area(const qvo_iva_paxcount_param_t &param, paxcount_node_t &node,
                    std::vector<int32_t> &in_ids, std::vector<int32_t> &out_ids);

    int32_t line_lookback = 0;
    int32_t area_lookback = 0;
    int32_t area_up_limit = 0;
    std::vector<paxcount_node_t> nodes;  // in order of creation
};

// Even-odd test with a ray to the right; horizontal edges are skipped.
int point_in_polygon(const cv::Point_<float> &p, const std::vector<cv::Point_<float>> &polygon);
// Appends centre, left middle, right middle, top middle, bottom middle.
void iva_generate_points(const cv::Rect_<float> &box, std::vector<cv::Point_<float>> &points);
// Degrees between two vectors; 0, with a message, when their lengths differ.
float vectorAngleDot(const std::vector<float> &a, const std::vector<float> &b);
bool compareByY(const cv::Point_<float> &a, const cv::Point_<float> &b);

#endif
