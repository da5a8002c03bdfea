// Tracker settings as the person family sets them by default, for the tests
// and the benchmark.
#ifndef QVO_TRACKER_PERSON_PARAMS_H
#define QVO_TRACKER_PERSON_PARAMS_H

#include "tracker.h"

inline tracking_param_t PersonParams(int feature_dim, bool reid) {
    tracking_param_t p;
    p.feature_dim = feature_dim;
    p.max_age = 100;
    p.n_init = 5;
    p.nn_budget = 50;
    p.max_cosine_distance = 0.3f;
    p.max_iou_distance = 0.7f;
    p.max_gap_num = 3.0f;
    p.max_iou_age = 10;
    p.track_flag = 1;
    p.reid_enable = reid;
    return p;
}

#endif
