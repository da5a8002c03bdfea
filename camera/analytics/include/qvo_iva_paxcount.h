/*
 * libqvo_iva_cv: passenger counting. The caller tracks people and hands in
 * one box per track and call, in frame fractions (x and widths over the frame
 * width, y and heights over its height); the family reports the ids that
 * crossed the counting line, or entered or left the counting region, in that
 * call. It runs no network and no tracker.
 */
#ifndef QVO_IVA_PAXCOUNT_H
#define QVO_IVA_PAXCOUNT_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

// No defaults: the caller sets all four fields.
struct qvo_iva_paxcount_param_t {
    std::vector<cv::Point_<float>> points;  // two: a line, first to second; more: a region
    int32_t direction;                      // line only: 0 onto the positive side is "in", else swapped
    float pos_ratio;                        // reference height for crossings onto the positive side
    float neg_ratio;                        // the same for the negative side (fractions of the box height)
};

struct qvo_iva_paxcount_node_input_t {
    int32_t id;  // track id; -1: ignore the entry
    float x, y, w, h;
};

struct qvo_iva_paxcount_output_t {
    std::vector<int32_t> in_ids;   // counted in during this call, in decision order
    std::vector<int32_t> out_ids;  // counted out
};

struct paxcount_ctx_t;
struct qvo_iva_paxcount_struct {
    paxcount_ctx_t *ctx_paxcount;
};

extern "C" {
qvo_iva_paxcount_struct *qvo_iva_paxcount_init(const qvo_iva_paxcount_param_t *param);
int qvo_iva_paxcount_param_get(qvo_iva_paxcount_struct *handle, qvo_iva_paxcount_param_t *param);
int qvo_iva_paxcount_param_set(qvo_iva_paxcount_struct *handle, const qvo_iva_paxcount_param_t *param);
int qvo_iva_paxcount_deinit(qvo_iva_paxcount_struct *handle);
int qvo_iva_paxcount_detect(qvo_iva_paxcount_struct *handle,
                            std::vector<qvo_iva_paxcount_node_input_t> *nodes,
                            qvo_iva_paxcount_output_t *output);
int qvo_iva_paxcount_clear(qvo_iva_paxcount_output_t *output);

// The layer behind them: checks the handle and holds the family mutex.
qvo_iva_paxcount_struct *iva_paxcount_init(const qvo_iva_paxcount_param_t *param);
int iva_paxcount_param_get(qvo_iva_paxcount_struct *handle, qvo_iva_paxcount_param_t *param);
int iva_paxcount_param_set(qvo_iva_paxcount_struct *handle, const qvo_iva_paxcount_param_t *param);
int iva_paxcount_deinit(qvo_iva_paxcount_struct *handle);
int iva_paxcount_detect(qvo_iva_paxcount_struct *handle, std::vector<qvo_iva_paxcount_node_input_t> *nodes,
                        std::vector<int32_t> *in_ids, std::vector<int32_t> *out_ids);
}

#endif
