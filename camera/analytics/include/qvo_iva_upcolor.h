/*
 * libqvo_iva_cv: upper-body colour. One upper-body crop, already at the
 * model's input size (8192 pixels, 8-bit BGR, continuous), is classified
 * into one of seven colour classes 0 to 6; what each index means is fixed by
 * the model file. All handles of the process share one network.
 */
#ifndef QVO_IVA_UPCOLOR_H
#define QVO_IVA_UPCOLOR_H

#include <cstdint>

#include <opencv2/core.hpp>

#define QVO_IVA_UPCOLOR_TYPE 1  // mode bit 0: the colour recogniser

// The two 32-bit words detect writes at `out`; callers may pass the address
// of this record.
struct qvo_iva_upcolor_result_t {
    int32_t class_index;  // 0 to 6
    float prob;           // softmax probability of that class
};
static_assert(sizeof(qvo_iva_upcolor_result_t) == 8, "two words");

struct qvo_iva_upcolor_struct;  // opaque handle

extern "C" {
// model_dir ends in "/"; NULL: "/etc/qvo_nndata/".
qvo_iva_upcolor_struct *qvo_iva_upcolor_init(int mode, const char *model_dir);
// out[0] = class index, out[1] = the probability's float bits. 0 or -1.
int qvo_iva_upcolor_detect(qvo_iva_upcolor_struct *handle, cv::Mat *image, int *out);
int qvo_iva_upcolor_deinit(qvo_iva_upcolor_struct *handle, int mode);
}

#endif
