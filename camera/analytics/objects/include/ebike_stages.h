// The per-frame stages of the e-bike family after the network: the filters
// and the second suppression in frame pixels, and the class vote of tracks.
#pragma once

#include <vector>

#include "qvo_iva_detector.h"
#include "qvo_iva_ebike.h"

// One vote entry per track seen.
struct object_table {
    int track_id;
    int label;  // decided class, -1 while undecided
    std::vector<int> history;
};

// The network's boxes in frame pixels (W x H) to records: area and border
// filters, suppression across classes (best score first), class switches.
std::vector<qvo_iva_Ebike_node_t> ebike_filter_boxes(const qvo_iva_Ebike_param_t &param, int width, int height,
                                                     const std::vector<qvo_iva_detector_node_t> &boxes);

// Records on confirmed tracks (track_id not -1) vote for their track's class:
// an undecided track reports -1 until its third label decides; a decided
// one lends its label. The table drops its 50 oldest entries at 200.
void ebike_class_vote(std::vector<object_table> *table, std::vector<qvo_iva_Ebike_node_t> *nodes);
