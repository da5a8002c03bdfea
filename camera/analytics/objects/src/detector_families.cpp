// Handle layer and exports of the cigarette, catdog, mouse and phone
// families: one body, the family as a traits record.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "detector_family.h"
#include "qvo_iva_detector.h"
#include "qvo_iva_image.h"
#include "qvo_iva_nn.h"

// Picks what the network will see. A supplied image is used as it is with the caller's scale;
// otherwise the frame is resized to the member's input size. On success *s is the factor that
// detector_append_boxes multiplies network pixels by to get frame pixels.
bool detector_network_image(const DetectorMember &m, const cv::Mat &image, float scale, const cv::Mat &frame,
                            cv::Mat *net_image, float *s) {
    if (image.data != nullptr && image.total() != 0) {
        *net_image = image;
        *s = scale;
        return true;
    }
    if (frame.empty() || frame.type() != CV_8UC3) {
        printf("%s detect needs an 8-bit BGR frame\n", m.family);
        return false;
    }
    *s = qvo_resize(frame, *net_image, m.width, m.height, 1, 1, 127);
    // A scale that is not positive counts as a failed resize, since boxes could not be mapped back
    // with it.
    return *s > 0;
}

// Maps the network's boxes to the frame and appends those that keep a positive size. The frame's
// dimensions are needed even when the caller supplied a ready network image: with an empty frame W
// and H are 0 and each box is dropped.
void detector_append_boxes(const DetectorMember &m, const detector_network_t *net, float s, const cv::Mat &frame,
                           std::vector<qvo_iva_detector_node_t> *out) {
    const double W = frame.cols, H = frame.rows;
    for (int i = 0; i < net->count && i < kDetectorMaxBoxes; ++i) {
        const detector_result_box_ &b = net->boxes[i];
        const float px = b.x1 * s, py = b.y1 * s;
        double x = px > 0 ? px : 0, y = py > 0 ? py : 0;
        // In float: saturated corners of a hostile model would overflow int.
        double w = (static_cast<float>(b.x2) - static_cast<float>(b.x1)) * s;
        double h = (static_cast<float>(b.y2) - static_cast<float>(b.y1)) * s;
        // Keeps the right edge inside the frame: with W = 1920, x = 1900 and w = 50, the width
        // becomes 19. A box starting at or beyond the last column ends with no width and is
        // skipped below.
        if (x + w >= W)
            w = W - x - 1;
        if (y + h >= H)
            h = H - y - 1;
        // Written as a negated test so that a NaN size is skipped as well.
        if (!(w > 0 && h > 0))
            continue;
        if (get_param_env(m.box_log_env, 0) != 0)
            printf("%s det %d %d %d %d %d %f \n", m.family, i, b.x1, b.y1, b.x2, b.y2, b.score);
        out->push_back({b.class_id, b.score, cv::Rect2d(x, y, w, h)});
    }
}

namespace {

// `initial` keeps the parameters given at init and is not edited later; param_set changes
// `current`. Deinit relies on the first to know whether this handle was counted in the registry.
template <class Param>
struct DetectorState {
    Param *initial;
    Param *current;
    std::mutex lock;  // detect, param_set and param_get of this handle
};

}  // namespace

// The handles are the states themselves.
#define DETECTOR_HANDLE(F)                                                                                       \
    struct qvo_iva_##F##_struct : DetectorState<qvo_iva_##F##_param> {};
// A separate struct per family lets the compiler refuse a handle of one family passed to the
// functions of another.
DETECTOR_HANDLE(cigarette)
DETECTOR_HANDLE(catdog)
DETECTOR_HANDLE(mouse)
DETECTOR_HANDLE(phone)
#undef DETECTOR_HANDLE

namespace {

// Holds one family's shared state: a registry with a single network used by all its enabled
// handles. Locks are taken in the order family then network in Init and Deinit, and handle then
// network in Detect; keep that order to avoid deadlock.
template <class Handle, class Param, class Node>
class Family {
public:
    // Keeps a reference, so the member record has to outlive this object.
    explicit Family(const DetectorMember &m) : m_(m) {}

    // Creates a handle, and for detect_enable == 1 also counts it as a user of the network,
    // loading the model if none is loaded yet. Later enabled handles share that network, so their
    // own model_path is not used while it exists.
    Handle *Init(const Param *param) {
        if (param == nullptr) {
            printf("\"%s param is NULL\"\n", m_.family);
            return nullptr;
        }
        Handle *h = nullptr;
        {
            // Held through the model load, so two threads cannot both find the network missing and
            // load it twice, and no Deinit can release it in between.
            std::lock_guard<std::mutex> family(lock_);
            if (registry_ == nullptr)
                registry_ = new detector_registry_t;
            detector_registry_t *reg = registry_;
            h = new (std::nothrow) Handle;
            if (h == nullptr || ParamInit(h, *param) != 0) {
                // ParamInit has already freed its copies. The registry may have been created just
                // above for this handle, so it is dropped again if nobody else uses it.
                delete h;
                FreeRegistryIfUnused();
                return nullptr;
            }
            if (h->initial->detect_enable == 1) {
                // Counted before the load. If no network results, the handle is still returned,
                // Detect refuses it, and the next enabled init tries the load again.
                ++reg->network_users;
                ++reg->handles;
                if (reg->network == nullptr) {
                    // Set-up appends the file name to the folder: it must end within the record.
                    if (memchr(h->initial->model_path, '\0', sizeof(h->initial->model_path)) == nullptr)
                        printf("\"%s model_path is not NUL-terminated within 256 bytes\"\n", m_.family);
                    else
                        reg->network = detector_network_init(m_, h->initial->model_path);
                }
            }
        }
        printf("qvo_iva_%s_init success\n", m_.family);
        return h;
    }

    // Makes two independent copies. On failure the handle's pointers are left as they were, so the
    // caller must discard the handle, as Init does.
    int ParamInit(Handle *h, const Param &param) {
        h->initial = new (std::nothrow) Param(param);
        h->current = new (std::nothrow) Param(param);
        if (h->initial == nullptr || h->current == nullptr) {
            delete h->initial;
            delete h->current;
            return -1;
        }
        return 0;
    }

    // Appends to out.
    int Detect(Handle *h, const qvo_iva_object_input_t *input, std::vector<qvo_iva_detector_node_t> *out) {
        if (h == nullptr) {
            printf("\"iva_%s_handle is NULL, please init first\"\n", m_.family);
            return -1;
        }
        detector_registry_t *reg = registry_;
        if (reg == nullptr) {
            printf("\"handle is NULL, please init first\"\n");
            return -1;
        }
        if (reg->network == nullptr) {
            printf("\"%s_detect network is NULL, please init first\"\n", m_.family);
            return -1;
        }
        if (input == nullptr || out == nullptr) {
            printf("\"%s detect input or result is NULL\"\n", m_.family);
            return -1;
        }
        // Guards current->score_thresh against a param_set at the same moment, and makes detect
        // calls on one handle run one after another.
        std::lock_guard<std::mutex> handle(h->lock);
        cv::Mat image;
        float s = 1.0f;
        if (!detector_network_image(m_, input->image, input->scale, input->frame, &image, &s))
            return -1;
        // The second value is the suppression threshold, fixed here; callers can set the score
        // threshold alone.
        const detector_detect_param_t param = {h->current->score_thresh, 0.45f};
        // Held until the boxes are copied out, because boxes and count live in the shared network
        // and another handle's frame would overwrite them.
        std::lock_guard<std::mutex> network(reg->network_lock);
        detector_network_t *net = reg->network;
        // Tested again under the lock, since Deinit clears the pointer while holding it and may
        // have done so after the first test.
        if (net == nullptr) {
            printf("%s detect network is NULL\n", m_.family);
            return -1;
        }
        if (detector_network_process(m_, net, &image, param) != 0) {
            printf("%s detect network process failed\n", m_.family);
            return -1;
        }
        detector_append_boxes(m_, net, s, input->frame, out);
        return 0;
    }

    // Replaces the caller's vector on success, leaves it on failure.
    int ExportedDetect(Handle *h, const qvo_iva_object_input_t *input, std::vector<Node> *out) {
        std::vector<qvo_iva_detector_node_t> fresh;
        // A null `out` is passed on as null so that Detect refuses it; the swap below is therefore
        // reached with a real vector.
        if (Detect(h, input, out != nullptr ? &fresh : nullptr) != 0) {
            printf("qvo_iva_%s_detect process failed\n", m_.family);
            return -1;
        }
        std::vector<Node> nodes;
        nodes.reserve(fresh.size());
        for (const qvo_iva_detector_node_t &n : fresh)
            nodes.push_back(Node{n});
        out->swap(nodes);
        return 0;
    }

    // Copies just these two fields. The model path stays as given at init, and a new detect_enable
    // does not alter the registry counts.
    int ParamSet(Handle *h, const Param *param) {
        if (h == nullptr || param == nullptr) {
            printf("\"iva_%s_handle is NULL\"\n", m_.family);
            return -1;
        }
        std::lock_guard<std::mutex> handle(h->lock);
        h->current->detect_enable = param->detect_enable;
        h->current->score_thresh = param->score_thresh;
        return 0;
    }

    int ParamGet(Handle *h, Param *param) {
        if (h == nullptr || param == nullptr) {
            printf("\"iva_%s_handle is NULL\"\n", m_.family);
            return -1;
        }
        std::lock_guard<std::mutex> handle(h->lock);
        param->detect_enable = h->current->detect_enable;
        param->score_thresh = h->current->score_thresh;
        // Up to and including the NUL, never past the field.
        const char *src = h->current->model_path;
        size_t n = strnlen(src, sizeof(param->model_path));
        memcpy(param->model_path, src, n);
        // When the path fills the whole field there is no room for a terminator, so the reader
        // must bound its own read.
        if (n < sizeof(param->model_path))
            param->model_path[n] = '\0';
        return 0;
    }

    // Destroys the handle and, once no enabled handle is left, the shared network and registry.
    // The handle must not be in use by another call, as its mutex goes with it.
    int Deinit(Handle *h) {
        if (h == nullptr) {
            printf("\"iva_%s_handle is NULL\"\n", m_.family);
            return -1;
        }
        std::lock_guard<std::mutex> family(lock_);
        detector_registry_t *reg = registry_;
        // Tests the value from init, not the current one: otherwise a param_set in between would
        // leave the counts unbalanced.
        if (h->initial->detect_enable == 1 && reg != nullptr) {
            --reg->handles;
            --reg->network_users;
            printf("%s_detect_network deinit success!\n", m_.family);
        }
        delete h->initial;
        delete h->current;
        delete h;
        if (reg != nullptr && reg->network_users <= 0) {
            if (reg->network != nullptr) {
                // Waits for a running detection to finish. The guard ends with this block, before
                // FreeRegistryIfUnused can delete the registry that contains the mutex.
                std::lock_guard<std::mutex> network(reg->network_lock);
                detector_network_deinit(m_, reg->network);
                reg->network = nullptr;
            }
            reg->network_users = 0;
        }
        FreeRegistryIfUnused();
        return 0;
    }

private:
    // Call with lock_ held. The pointer is cleared before the delete, so a later read of registry_
    // finds null rather than freed memory.
    void FreeRegistryIfUnused() {
        detector_registry_t *reg = registry_;
        if (reg != nullptr && reg->handles <= 0 && reg->network == nullptr) {
            registry_ = nullptr;
            delete reg;
        }
    }

    const DetectorMember &m_;
    std::mutex lock_;  // the family lock: init and release
    // Read by detect without the family lock.
    std::atomic<detector_registry_t *> registry_{nullptr};
};

template <class Node>
int ClearNodes(std::vector<Node> *out) {
    if (out == nullptr)
        return -1;
    // Swapping with an empty temporary gives the memory back, whereas clear() would keep the
    // capacity.
    std::vector<Node>().swap(*out);
    return 0;
}

}  // namespace

// Emits a family's accessor and its C exports. The Family object is a local static, built on first
// use, so it does not depend on the start-up order of other globals.
#define DETECTOR_FAMILY(F, MEMBER)                                                                             \
    namespace {                                                                                                \
    Family<qvo_iva_##F##_struct, qvo_iva_##F##_param, qvo_iva_##F##_node_t> &F##_family() {                   \
        static Family<qvo_iva_##F##_struct, qvo_iva_##F##_param, qvo_iva_##F##_node_t> f(MEMBER);             \
        return f;                                                                                              \
    }                                                                                                          \
    }                                                                                                          \
    extern "C" {                                                                                               \
    qvo_iva_##F##_struct *qvo_iva_##F##_init(const qvo_iva_##F##_param *param) {                              \
        return F##_family().Init(param);                                                                       \
    }                                                                                                          \
    int qvo_iva_##F##_detect(qvo_iva_##F##_struct *handle, const qvo_iva_object_input_t *input,               \
                             std::vector<qvo_iva_##F##_node_t> *out) {                                         \
        return F##_family().ExportedDetect(handle, input, out);                                                \
    }                                                                                                          \
    int qvo_iva_##F##_clear(std::vector<qvo_iva_##F##_node_t> *out) { return ClearNodes(out); }               \
    int qvo_iva_##F##_deinit(qvo_iva_##F##_struct *handle) { return F##_family().Deinit(handle); }            \
    int qvo_iva_##F##_param_set(qvo_iva_##F##_struct *handle, const qvo_iva_##F##_param *param) {             \
        return F##_family().ParamSet(handle, param);                                                           \
    }                                                                                                          \
    int qvo_iva_##F##_param_get(qvo_iva_##F##_struct *handle, qvo_iva_##F##_param *param) {                   \
        return F##_family().ParamGet(handle, param);                                                           \
    }                                                                                                          \
    }
// Needs the handle struct that DETECTOR_HANDLE defined above for the same name; a new family has
// to be added in both lists.
DETECTOR_FAMILY(cigarette, kCigaretteMember)
DETECTOR_FAMILY(catdog, kCatdogMember)
DETECTOR_FAMILY(mouse, kMouseMember)
DETECTOR_FAMILY(phone, kPhoneMember)
#undef DETECTOR_FAMILY
