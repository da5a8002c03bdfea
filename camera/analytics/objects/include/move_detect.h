/*
 * Motion detection internals: the k-means clustering that merges boxes and
 * the steps of a detect call that tests drive one by one.
 */
#ifndef MOVE_DETECT_H
#define MOVE_DETECT_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "qvo_iva_move.h"

class KMeans {
public:
    KMeans(int dim, int k);
    ~KMeans() = default;
    // samples: n x dim values, row by row; labels: n entries.
    void Cluster(const double *samples, int n, int *labels);
    void Init(const double *samples, int n);
    // Distance to the nearest centre; the lowest index wins a tie.
    double GetLabel(const double *sample, int *label) const;
    static double CalcDistance(const double *a, const double *b, int dim);

    int32_t dim;
    int32_t k;
    std::vector<std::vector<double>> centers;
    int32_t max_iter = 100;
    double epsilon = 0.001;
};

// Bounding rectangles of the outer contours of a motion mask, with the area
// and total filters of the record.
std::vector<cv::Rect> iva_move_contour_boxes(const cv::Mat &mask, const qvo_iva_move_param_t &param);
// More than five boxes: one box per non-empty cluster of their centres.
void iva_move_merge_boxes(std::vector<cv::Rect> &boxes);

#endif
