// The upper-body colour family: handles over one shared network.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "qvo_iva_upcolor.h"
#include "upcolor_network.h"

// Finds the upper-body colour class of an image with one network shared by all handles. The first
// init that succeeds loads it; later ones only raise users and return a new cell for the same
// record, so their model directory has no effect. Detect runs the network and reports the most
// probable class with its probability. The deinit of the last user frees network and record. One
// mutex covers the count, the shared pointer and whole detections, so runs on the network do not
// overlap.
struct upcolor_shared_t {
    int users;
    upcolor_network_t *net;
};

// A handle is a cell naming the shared record.
struct qvo_iva_upcolor_struct {
    upcolor_shared_t *shared;
};

std::mutex g_upcolor_mutex;
upcolor_shared_t *iva_upcolor_network_handle = nullptr;

qvo_iva_upcolor_struct *iva_upcolor_init(int mode, const char *model_dir) {
    std::lock_guard<std::mutex> lock(g_upcolor_mutex);
    if ((mode & QVO_IVA_UPCOLOR_TYPE) == 0) {
        puts("The upcolor mode set error");
        return nullptr;
    }
    if (iva_upcolor_network_handle == nullptr)
        iva_upcolor_network_handle = new upcolor_shared_t{0, nullptr};
    upcolor_shared_t *shared = iva_upcolor_network_handle;
    // After a failed load the record stays with users at 0, and the next init finds it here and
    // tries again.
    if (shared->net == nullptr) {
        shared->net = upcolor_recog_network_init(model_dir);
        if (shared->net == nullptr) {
            printf("upcolor_reg_network init failed \n");
            return nullptr;
        }
    }
    // Counted only once the network exists, so a failed init leaves no user behind.
    ++shared->users;
    return new qvo_iva_upcolor_struct{shared};
}

int iva_upcolor_deinit(qvo_iva_upcolor_struct *handle, int mode) {
    std::lock_guard<std::mutex> lock(g_upcolor_mutex);
    if (handle == nullptr) {
        printf("Please check the validity of the parameters for iva_upcolor_deinit \n");
        return -1;
    }
    // A refused mode leaves the handle and the count untouched, so the caller still has to release
    // the handle.
    if ((mode & QVO_IVA_UPCOLOR_TYPE) == 0) {
        puts("The mode set error");
        return -1;
    }
    upcolor_shared_t *shared = handle->shared;
    // The comparison sees the count before the decrement: 2 leaves one user, 1 frees the network.
    if (shared != nullptr && shared->users-- <= 1) {
        if (shared->net != nullptr)
            upcolor_recog_network_deinit(shared->net);
        delete shared;
        // Without this reset the next init would pick up the deleted record.
        if (iva_upcolor_network_handle == shared)
            iva_upcolor_network_handle = nullptr;
    }
    delete handle;
    return 0;
}

int iva_upcolor_detect(qvo_iva_upcolor_struct *handle, cv::Mat *image, int *out) {
    std::lock_guard<std::mutex> lock(g_upcolor_mutex);
    if (handle == nullptr || out == nullptr) {
        printf("Please check the validity of the                     parameters for iva_upcolor_detect \n");
        return -1;
    }
    if (handle->shared == nullptr || handle->shared->net == nullptr) {
        puts(
            "No initialization detected, please call                     iva_upcolor_init with "
            "QVO_IVA_UPCOLOR_TYPE first");
        return -1;
    }
    if (image == nullptr || image->data == nullptr || image->total() == 0) {
        printf("the input image for iva_upcolor_detect is empty !\n");
        return -1;
    }
    upcolor_network_t *net = handle->shared->net;
    const int status = upcolor_recog_network_process(net, image);
    if (status != 0) {
        printf("error at iva_upcolor_detect, error = %d \n\n", status);
        return -1;
    }
    // The logits belong to the shared network and the next run may replace them, so they are
    // evaluated while the lock is still held.
    double probs[kUpcolorClasses];
    upcolor_softmax(net->logits, probs);
    int32_t index;
    float best;
    upcolor_argmax(probs, &index, &best);
    out[0] = index;
    // out needs room for two ints. The second receives the bits of the float, not a rounded
    // number: 1.0f arrives as 1065353216 and has to be copied back into a float.
    memcpy(&out[1], &best, sizeof(best));
    return 0;
}

extern "C" {

// A null directory selects the built-in default here; iva_upcolor_init passes on whatever it is
// given.
qvo_iva_upcolor_struct *qvo_iva_upcolor_init(int mode, const char *model_dir) {
    return iva_upcolor_init(mode, model_dir != nullptr ? model_dir : "/etc/qvo_nndata/");
}

int qvo_iva_upcolor_detect(qvo_iva_upcolor_struct *handle, cv::Mat *image, int *out) {
    return iva_upcolor_detect(handle, image, out);
}

int qvo_iva_upcolor_deinit(qvo_iva_upcolor_struct *handle, int mode) {
    return iva_upcolor_deinit(handle, mode);
}

}  // extern "C"
