// The fire family: the detector shape with its own record, regions of
// interest and a confirmation over three frames. The handle has no lock of
// its own; the family lock guards every handle's record.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "detector_family.h"
#include "qvo_iva_detector.h"
#include "qvo_iva_util.h"

// Both pointers are owned by the handle. Between calls the history holds two entries at most,
// since the third frame of a cycle clears it.
struct qvo_iva_fire_struct {
    qvo_iva_fire_param_t *param;
    std::vector<int> *history;  // fire seen on the frames of the current cycle
};

namespace {

// Guards the registry, its counts and the handles' settings. Deinit takes the network lock while
// holding this one, so the opposite order must not occur.
std::mutex g_fire_lock;
std::atomic<detector_registry_t *> g_fire_registry{nullptr};  // read by detect without the lock

// The caller must hold g_fire_lock. A registry with a handle or a loaded network is left alone.
void FreeRegistryIfUnused() {
    detector_registry_t *reg = g_fire_registry;
    if (reg != nullptr && reg->handles <= 0 && reg->network == nullptr) {
        g_fire_registry = nullptr;
        delete reg;
    }
}

// Unlike the e-bike family, lround takes halves away from zero: 2.5 becomes 3 here and 2 there. An
// empty list accepts each box, and otherwise one touched polygon is enough.
bool InRegions(const cv::Mat &frame, const cv::Rect2d &box, const std::vector<std::vector<cv::Point2d>> &regions) {
    if (regions.empty())
        return true;
    const cv::Rect r(static_cast<int>(std::lround(box.x)), static_cast<int>(std::lround(box.y)),
                     static_cast<int>(std::lround(box.width)), static_cast<int>(std::lround(box.height)));
    bool hit = false;
    for (const auto &polygon : regions)
        hit = qvo_iva_util_rect_and_irregular_polygon_intersection(frame, r, polygon) != 0 || hit;
    return hit;
}

}  // namespace

extern "C" {

// Returns a handle even when the model could not be loaded; detect then answers -1, and a later
// init tries the load again.
qvo_iva_fire_struct *qvo_iva_fire_init(const qvo_iva_fire_param_t *param) {
    if (param == nullptr) {
        puts("\"fire param is NULL\"");
        return nullptr;
    }
    qvo_iva_fire_struct *h = nullptr;
    {
        std::lock_guard<std::mutex> family(g_fire_lock);
        if (g_fire_registry == nullptr)
            g_fire_registry = new detector_registry_t;
        detector_registry_t *reg = g_fire_registry;
        h = new (std::nothrow) qvo_iva_fire_struct{nullptr, nullptr};
        if (h != nullptr) {
            h->param = new (std::nothrow) qvo_iva_fire_param_t(*param);
            h->history = new (std::nothrow) std::vector<int>;
        }
        // Handles any mix of failed allocations: the members start as null, so deleting them works
        // whether or not they were filled.
        if (h == nullptr || h->param == nullptr || h->history == nullptr) {
            if (h != nullptr) {
                delete h->param;
                delete h->history;
            }
            delete h;
            FreeRegistryIfUnused();
            return nullptr;
        }
        // Raised after the handle is complete, so the failure path above has no counts to take
        // back.
        ++reg->network_users;
        ++reg->handles;
        // The first successful load serves all handles; the model_path of later ones is not used
        // while that network exists.
        if (reg->network == nullptr) {
            if (memchr(h->param->model_path, '\0', sizeof(h->param->model_path)) == nullptr)
                puts("\"fire model_path is not NUL-terminated within 256 bytes\"");
            else
                reg->network = detector_network_init(kFireMember, h->param->model_path);
        }
    }
    puts("qvo_iva_fire_init success");
    return h;
}

// Returns 0 also when nothing is reported, which includes frames held back by the confirmation,
// and -1 on failure.
int qvo_iva_fire_detect(qvo_iva_fire_struct *h, const qvo_iva_fire_input_t *input,
                        std::vector<qvo_iva_fire_node_t> *out) {
    if (h == nullptr) {
        puts("\"iva_fire_handle is NULL, please init first\"");
        return -1;
    }
    detector_registry_t *reg = g_fire_registry;
    if (reg == nullptr) {
        puts("\"handle is NULL, please init first\"");
        return -1;
    }
    if (reg->network == nullptr) {
        puts("\"fire_detect network is NULL, please init first\"");
        return -1;
    }
    if (input == nullptr || out == nullptr || h->param == nullptr || h->history == nullptr) {
        puts("\"fire detect input or result is NULL\"");
        return -1;
    }
    std::vector<qvo_iva_fire_node_t>().swap(*out);
    detector_detect_param_t param;
    std::vector<std::vector<cv::Point2d>> regions;
    int confirm;
    {
        // Takes a copy of the settings, so a param_set during the run does not affect this frame.
        // The lock is released before the network lock is requested, which keeps to the order
        // deinit uses.
        std::lock_guard<std::mutex> family(g_fire_lock);
        param = {h->param->score_thresh, h->param->nms_thresh};
        regions = h->param->regions;
        confirm = h->param->confirm_enable;
    }
    cv::Mat image;
    float s = 1.0f;
    if (!detector_network_image(kFireMember, input->image, input->scale, input->frame, &image, &s))
        return -1;
    // Held to the end, which covers the boxes in the shared record and also the history: two
    // detects on one handle cannot mix their entries.
    std::lock_guard<std::mutex> network(reg->network_lock);
    detector_network_t *net = reg->network;
    // Checked again because a deinit may have released the network before the lock was obtained.
    if (net == nullptr) {
        puts("fire detect network is NULL");
        return -1;
    }
    // A failed run returns before the history is touched, so it does not count as a frame of the
    // cycle.
    if (detector_network_process(kFireMember, net, &image, param) != 0) {
        puts("fire detect network process failed");
        return -1;
    }
    std::vector<qvo_iva_detector_node_t> boxes;
    detector_append_boxes(kFireMember, net, s, input->frame, &boxes);
    // Confirmation: two frames record whether fire was seen anywhere, the
    // third reports only when all three saw it.
    if (confirm != 0) {
        std::vector<int> &history = *h->history;
        // The cycles do not overlap, so a report can come on every third frame at most. Frames
        // seen as 0, 1, 1 report nothing, and if 1, 1, 1 follows, the report comes on the sixth
        // frame. With confirmation switched off the history is left as it stands.
        if (history.size() < 2) {
            // Notes just whether there was a box: neither position nor label is compared between
            // frames, and boxes outside the regions count too.
            history.push_back(boxes.empty() ? 0 : 1);
            boxes.clear();
        } else {
            if (boxes.empty() || history[0] != 1 || history[1] != 1)
                boxes.clear();
            // Starts a new cycle whatever the outcome was.
            history.clear();
        }
    }
    // What passes is the third frame's own boxes, now limited to the regions.
    for (const qvo_iva_detector_node_t &b : boxes)
        if (InRegions(input->frame, b.box, regions))
            out->push_back(qvo_iva_fire_node_t{b});
    return 0;
}

int qvo_iva_fire_clear(std::vector<qvo_iva_fire_node_t> *out) {
    if (out == nullptr)
        return -1;
    std::vector<qvo_iva_fire_node_t>().swap(*out);
    return 0;
}

// The new values take effect with the next detect that copies them. The confirmation history is
// not reset, so a cycle under way continues.
int qvo_iva_fire_param_set(qvo_iva_fire_struct *h, const qvo_iva_fire_param_t *param) {
    if (h == nullptr || param == nullptr) {
        puts("\"iva_fire_handle is NULL\"");
        return -1;
    }
    std::lock_guard<std::mutex> family(g_fire_lock);
    if (h->param == nullptr)
        return -1;
    puts("Cannot change the model path, will keep the same");
    h->param->score_thresh = param->score_thresh;
    h->param->nms_thresh = param->nms_thresh;
    h->param->regions = param->regions;
    h->param->confirm_enable = param->confirm_enable;
    return 0;
}

// Copied field by field, so a field added to the record needs a line here and, if it may change
// later, one in qvo_iva_fire_param_set.
int qvo_iva_fire_param_get(qvo_iva_fire_struct *h, qvo_iva_fire_param_t *param) {
    if (h == nullptr || param == nullptr) {
        puts("\"iva_fire_handle is NULL\"");
        return -1;
    }
    std::lock_guard<std::mutex> family(g_fire_lock);
    if (h->param == nullptr)
        return -1;
    param->score_thresh = h->param->score_thresh;
    param->nms_thresh = h->param->nms_thresh;
    param->regions = h->param->regions;
    memcpy(param->model_path, h->param->model_path, sizeof(param->model_path));
    param->confirm_enable = h->param->confirm_enable;
    return 0;
}

// The handle is gone after this call and must not be passed in again or be in use by a detect.
int qvo_iva_fire_deinit(qvo_iva_fire_struct *h) {
    if (h == nullptr) {
        puts("\"iva_fire_handle is NULL\"");
        return -1;
    }
    std::lock_guard<std::mutex> family(g_fire_lock);
    detector_registry_t *reg = g_fire_registry;
    if (reg != nullptr) {
        --reg->network_users;
        --reg->handles;
    }
    delete h->param;
    delete h->history;
    delete h;
    puts("fire_detect_network deinit success!");
    // The last user releases the network. Taking its lock first lets a running detect finish, and
    // the inner scope gives the lock back before the registry that contains it may be deleted.
    if (reg != nullptr && reg->network_users <= 0) {
        if (reg->network != nullptr) {
            std::lock_guard<std::mutex> network(reg->network_lock);
            detector_network_deinit(kFireMember, reg->network);
            reg->network = nullptr;
        }
        reg->network_users = 0;
    }
    FreeRegistryIfUnused();
    return 0;
}

}  // extern "C"
