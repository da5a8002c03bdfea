// The head family: the shared detection and re-identification networks,
// heads in frame pixels with their head-and-shoulder boxes, and tracking
// fed with the appearance of the head-and-shoulder crop.
//
// Lock order: family lock (init, deinit only); handle lock; detection
// network lock (released before tracking); tracking lock; re-identification
// network lock.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "head_detect.h"
#include "ipc_board.h"
#include "qvo_iva_head.h"
#include "qvo_iva_image.h"
#include "qvo_iva_nn.h"
#include "qvo_jpeg.h"
#include "tracker.h"

namespace {

// Turns a frame into head boxes, wider head-and-shoulder boxes and, with tracking on, track ids.
// The networks sit in one registry shared by the handles, while settings and tracker belong to the
// handle. A frame goes through the detection network, its boxes are scaled back and clipped, then
// the crops go through re-identification into the tracker, whose ids are copied back. Init must
// come first and creates the registry; the deinit of the last handle frees it. The user counts
// change under the family lock, and users is the sum of detect_users and reid_users.
struct head_registry_t {
    head_detect_network_t *detect = nullptr;
    int detect_users = 0;
    std::mutex detect_lock;
    head_reid_network_t *reid = nullptr;
    int reid_users = 0;
    std::mutex reid_lock;
    int users = 0;
};

// Tracks belong to one handle, so two cameras sharing the networks never mix their ids.
struct head_track_ctx_t {
    explicit head_track_ctx_t(const tracking_param_t &p) : tracker(p) {}
    Tracker tracker;
    std::mutex lock;
};

// The settings given at init are kept beside the current ones because param_set must know which
// features the handle was built with.
struct head_detect_ctx_t {
    qvo_iva_head_param_t initial;
    qvo_iva_head_param_t current;
};

std::mutex g_family_lock;
std::atomic<head_registry_t *> g_registry{nullptr};  // read by detect without the family lock
std::atomic<int> g_dump_counter{0};

// Runs when a tracking handle is created; the tracker then keeps these values, and param_set does
// not touch them. feature_dim must stay equal to the length given to every Detection in
// iva_head_detect.
tracking_param_t HeadTrackingParam() {
    tracking_param_t p;
    p.feature_dim = kHeadReidFeatureLength;
    p.max_age = get_param_env("HEAD_MAX_AGE", 10);
    p.n_init = get_param_env("HEAD_N_INIT", 1);
    p.nn_budget = get_param_env("HEAD_NN_BUDGET", 100);
    p.uid_min_hits = 20;
    p.uid_lost_age = 10;
    p.max_cosine_distance = tracking_param_hundredths("HEAD_MAX_COSINE_DISTANCE", 30);
    p.max_iou_distance = tracking_param_hundredths("HEAD_MAX_IOU_DISTANCE", 70);
    p.max_gap_num = tracking_param_hundredths("HEAD_MAX_GAP_NUM", 300);
    p.max_iou_age = get_param_env("HEAD_MAX_IOU_AGE", 10);
    p.track_flag = 4;
    p.uid_enable = 0;
    p.reid_weight_enable = 0;
    p.nnxeuc = get_param_env("HEAD_NNXEUC", 0);
    p.max_cosine_distance_ignore_pos = tracking_param_hundredths("HEAD_MAX_COSINE_DISTANCE_IGNORE_POS", 2);
    p.log_en = get_param_env("HEAD_LOG_EN", 0);
    p.reid_enable = get_param_env("HEAD_REID_ENABLE", 0) != 0;
    p.fine_track = get_param_env("HEAD_FINE_TRACK", 0);
    p.max_iou_distance2 = tracking_param_hundredths("HEAD_MAX_IOU_DISTANCE2", 90);
    p.max_iou_distance3 = tracking_param_hundredths("HEAD_MAX_IOU_DISTANCE3", 70);
    p.max_iou_distance4 = tracking_param_hundredths("HEAD_MAX_IOU_DISTANCE4", 70);
    p.score_thr2 = tracking_param_hundredths("HEAD_SCORE_THR2", 60);
    p.score_thr3 = tracking_param_hundredths("HEAD_SCORE_THR3", 70);
    p.kf_dt = tracking_param_hundredths("HEAD_KF_DT", 100);
    p.kf_r_scale = tracking_param_hundredths("HEAD_KF_R_SCALE", 200);
    return p;
}

// Intersection of two boxes over the area of the first; 0 when they do not touch.
double CoveredShare(const cv::Rect2d &of, const cv::Rect2d &by) {
    // For a 150 x 150 box whose right half lies under another box, w is 75 and h is 150, so the
    // result is 11250 / 22500 = 0.5. Swapping the arguments changes the divisor and so the result.
    const double w = std::min(of.x + of.width, by.x + by.width) - std::max(of.x, by.x);
    const double h = std::min(of.y + of.height, by.y + by.height) - std::max(of.y, by.y);
    const double area = of.width * of.height;
    // Written as a negated test so that a NaN side also gives 0; it keeps a zero area out of the
    // division too.
    if (!(w > 0 && h > 0 && area > 0))
        return 0;
    return w * h / area;
}

// The head-and-shoulder crop of a tracked head, for debugging. A failed
// write is no fault of the frame: the file is simply missing.
void DumpCrop(const cv::Mat &crop, int track_id, int index, float score) {
    // Counted atomically across handles, which hold different locks, so two dumps never share a
    // number. It rises before the directory check, so failed dumps leave gaps.
    const int counter = ++g_dump_counter;
    if (IPC_ROOT_MakeDirs("/data/output/", 0755) != 0)
        return;
    char name[160];
    snprintf(name, sizeof(name), "/data/output/head_id_%d_%d_%d_score_%.5f.jpg", track_id, counter, index,
             static_cast<double>(score));
    cls_qvo_jpeg jpeg;
    jpeg.init(0, 95, 0);
    // The crop is a view into the frame with the frame's row step; the clone gives the encoder a
    // packed image of its own.
    cv::Mat copy = crop.clone();
    const std::vector<unsigned char> bytes = jpeg.compress(copy);
    if (bytes.empty())
        return;
    const std::string path = ipc::RootPath(name);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    size_t done = 0;
    // write may accept fewer bytes than asked, so the loop resumes at the first unwritten byte and
    // gives up on an error or when nothing was taken.
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

// Called with the family lock held, after the counts were lowered or when init gave up early. The
// networks go before the registry because the registry holds their pointers and mutexes.
void ReleaseUnused(head_registry_t *reg) {
    if (reg->detect_users <= 0) {
        if (reg->detect != nullptr) {
            // Waits for a frame that is inside the network. The guard must end with this block:
            // the mutex is part of the registry that may be deleted below.
            std::lock_guard<std::mutex> l(reg->detect_lock);
            head_detect_network_deinit(reg->detect);
            reg->detect = nullptr;
        }
        reg->detect_users = 0;
    }
    if (reg->reid_users <= 0) {
        if (reg->reid != nullptr) {
            std::lock_guard<std::mutex> l(reg->reid_lock);
            head_reid_network_deinit(reg->reid);
            reg->reid = nullptr;
        }
        reg->reid_users = 0;
    }
    // A tracking handle counts twice here, once for each network, so zero is reached only when
    // neither network has a user left.
    if (reg->users <= 0) {
        g_registry = nullptr;
        delete reg;
    }
}

}  // namespace

struct qvo_iva_head_struct {
    head_detect_ctx_t *ctx_detect = nullptr;
    head_track_ctx_t *ctx_track = nullptr;
    std::mutex lock;  // detect, param_set and param_get of this handle
};

// Returns null for a null param, for detect_enable other than 1 and when memory for the handle
// runs out. A network that fails to load does not fail init: the handle comes back, and detection
// or tracking reports the lack later.
qvo_iva_head_struct *iva_head_init(const qvo_iva_head_param_t *param) {
    if (param == nullptr) {
        puts("\"head param is NULL\"");
        return nullptr;
    }
    std::lock_guard<std::mutex> family(g_family_lock);
    if (g_registry == nullptr)
        g_registry = new head_registry_t;
    head_registry_t *reg = g_registry;
    if (param->detect_enable != 1) {
        puts("detect_enable must be set to 1, return NULL");
        // A registry created just above for this call would otherwise stay behind without a user.
        if (reg->users <= 0)
            ReleaseUnused(reg);
        return nullptr;
    }
    auto *h = new (std::nothrow) qvo_iva_head_struct;
    auto *ctx = new (std::nothrow) head_detect_ctx_t{*param, *param};
    if (h == nullptr || ctx == nullptr) {
        delete h;
        delete ctx;
        if (reg->users <= 0)
            ReleaseUnused(reg);
        return nullptr;
    }
    h->ctx_detect = ctx;
    // Counted before loading and kept even if loading fails, since deinit lowers these counts for
    // any handle that has ctx_detect.
    ++reg->detect_users;
    ++reg->users;
    // The file name is appended to the folder: it must end within the record.
    const bool path_ok = memchr(ctx->initial.model_path, '\0', sizeof(ctx->initial.model_path)) != nullptr;
    if (!path_ok)
        puts("\"head model_path is not NUL-terminated within 256 bytes\"");
    // Loaded by the first handle that needs it; later handles share it, whatever model_path and
    // detect_mode they pass. After a failed load the pointer is still null, so the next init tries
    // again.
    if (reg->detect == nullptr && path_ok)
        reg->detect = head_detect_network_init(ctx->initial.model_path, ctx->initial.detect_mode, 200);
    if (ctx->initial.tracking_enable == 1) {
        ++reg->reid_users;
        ++reg->users;
        if (reg->reid == nullptr && path_ok)
            reg->reid = head_reid_network_init(ctx->initial.model_path);
        // The counts are taken back here because deinit lowers them only when ctx_track exists.
        // The handle still detects, with track_id left at -1.
        if (reg->reid == nullptr) {
            puts("head reid init failed ");
            --reg->reid_users;
            --reg->users;
        } else {
            h->ctx_track = new (std::nothrow) head_track_ctx_t(HeadTrackingParam());
            // The network just loaded may now have no user; it stays for a later tracking handle
            // or until the next deinit releases it.
            if (h->ctx_track == nullptr) {
                --reg->reid_users;
                --reg->users;
            }
        }
    }
    return h;
}

// Does not take the handle's own lock, so the caller must have ended every other call on this
// handle. The counts are lowered first and ReleaseUnused then decides what can go.
int iva_head_deinit(qvo_iva_head_struct *h) {
    if (h == nullptr) {
        puts("\"iva_head_handle is NULL\"");
        return -1;
    }
    std::lock_guard<std::mutex> family(g_family_lock);
    head_registry_t *reg = g_registry;
    if (h->ctx_detect != nullptr) {
        if (reg != nullptr) {
            --reg->detect_users;
            --reg->users;
        }
        delete h->ctx_detect;
        h->ctx_detect = nullptr;
        puts("head_detect_network deinit success!");
    }
    if (h->ctx_track != nullptr) {
        delete h->ctx_track;
        h->ctx_track = nullptr;
        if (reg != nullptr) {
            --reg->reid_users;
            --reg->users;
        }
    }
    delete h;
    if (reg != nullptr)
        ReleaseUnused(reg);
    return 0;
}

int iva_head_param_set(qvo_iva_head_struct *h, const qvo_iva_head_param_t *param) {
    if (h == nullptr || param == nullptr) {
        puts("\"iva_head_handle is NULL\"");
        return -1;
    }
    if (h->ctx_detect == nullptr) {
        puts("\"iva_head_handle->ctx_detect is NULL, please init at first\"");
        return -1;
    }
    std::lock_guard<std::mutex> handle(h->lock);
    head_detect_ctx_t *ctx = h->ctx_detect;
    // The new settings are stored whole and then corrected: a feature absent at init has no
    // network user or tracker behind it, so it is switched back to 0 and the call still succeeds.
    // Switching tracking off and on again works if init had it on.
    ctx->current = *param;
    if (param->detect_enable == 1 && ctx->initial.detect_enable == 0) {
        printf(" Can't enable detect_enable if initialize is detect_enable=0, will keep old\n");
        ctx->current.detect_enable = 0;
    }
    if (param->tracking_enable == 1 && ctx->initial.tracking_enable == 0) {
        printf(" Can't enable tracking_enable if initialize is tracking_enable=0, will keep old\n");
        ctx->current.tracking_enable = 0;
    }
    return 0;
}

int iva_head_param_get(qvo_iva_head_struct *h, qvo_iva_head_param_t *param) {
    if (h == nullptr || param == nullptr) {
        puts("\"iva_head_handle is NULL\"");
        return -1;
    }
    if (h->ctx_detect == nullptr) {
        puts("\"iva_head_handle->ctx_detect is NULL, please init at first\"");
        return -1;
    }
    std::lock_guard<std::mutex> handle(h->lock);
    *param = h->ctx_detect->current;
    return 0;
}

// Appends the heads of one frame to out. They are collected in a local vector first, so a call
// that fails leaves out untouched. Without tracking, or when it is not available, track_id is -1.
int iva_head_detect(qvo_iva_head_struct *h, const qvo_iva_head_input_t *input, std::vector<qvo_iva_head_node_t> *out) {
    if (h == nullptr) {
        puts("\"iva_head_handle is NULL, please init first\"");
        return -1;
    }
    head_registry_t *reg = g_registry;
    if (reg == nullptr) {
        puts("\"handle is NULL, please init first\"");
        return -1;
    }
    if (reg->detect == nullptr) {
        puts("\"head_detect network is NULL, please init first\"");
        return -1;
    }
    if (input == nullptr || out == nullptr || h->ctx_detect == nullptr) {
        puts("\"head detect input or result is NULL\"");
        return -1;
    }
    // Keeps param_set from changing the settings halfway through a frame; it also means one frame
    // at a time per handle.
    std::lock_guard<std::mutex> handle(h->lock);
    const qvo_iva_head_param_t &cur = h->ctx_detect->current;
    const cv::Mat &frame = input->frame;
    if (frame.empty() || frame.type() != CV_8UC3) {
        puts("head detect needs an 8-bit BGR frame");
        return -1;
    }
    const double W = frame.cols, H = frame.rows;
    std::vector<qvo_iva_head_node_t> nodes;
    {
        // Held until the boxes are copied out, because net->boxes is shared by the handles and the
        // next frame overwrites it. The block ends before tracking so another camera can use the
        // network meanwhile.
        std::unique_lock<std::mutex> network(reg->detect_lock);
        head_detect_network_t *net = reg->detect;
        // Tested again under the lock, since a deinit may have cleared the pointer after the first
        // test.
        if (net == nullptr) {
            puts("\"head_detect network is NULL, please init first\"");
            return -1;
        }
        if (cur.detect_enable == 0) {
            puts("do nothing because deetect_enable = false");
            return 0;
        }
        cv::Mat image;
        float s;
        // s is frame pixels per network pixel: with s = 3 a network x of 100 becomes 300. A caller
        // that already has an image for the network passes it with its scale and saves the resize;
        // without a positive scale the frame is resized here.
        if (input->image.data != nullptr && input->image.total() != 0 && input->scale > 0) {
            image = input->image;
            s = input->scale;
        } else {
            s = qvo_resize(frame, image, net->width, net->height, 1, 1, 127);
            if (!(s > 0))
                return -1;
        }
        head_detect_param_t param;
        param.score_thresh = cur.score_thresh;
        // The variable holds hundredths, so the default 65 means an overlap of 0.65. The size
        // limits below are in network pixels, not frame pixels.
        param.nms_thresh = static_cast<float>(get_param_env("HEAD_BOX_NMS", 65) / 100.0);
        param.min_height = get_param_env("HEAD_MIN_HEIGHT", 10);
        param.min_width = get_param_env("HEAD_MIN_WIDTH", 10);
        param.max_height = get_param_env("HEAD_MAX_HEIGHT", 200);
        param.max_width = get_param_env("HEAD_MAX_WIDTH", 200);
        if (head_detect_network_process(net, &image, param) != 0) {
            puts("head detect network process failed");
            return -1;
        }
        for (int i = 0; i < net->count && i < net->capacity; ++i) {
            const head_detect_result_box_ &b = net->boxes[i];
            const float px = b.x1 * s, py = b.y1 * s;
            const double x = px > 0 ? px : 0, y = py > 0 ? py : 0;
            double w = (b.x2 - b.x1) * s, h = (b.y2 - b.y1) * s;
            // Keeps the right edge on the last column: with W = 1920, x = 1900 and w = 40 the
            // width becomes 19 and the edge 1919. The same is done for the bottom edge, and a box
            // left without width or height is dropped below.
            if (x + w >= W)
                w = W - x - 1;
            if (y + h >= H)
                h = H - y - 1;
            if (!(w > 0 && h > 0))
                continue;
            if (get_param_env("HEAD_LOG_EN", 0) != 0)
                printf("head det %d %d %d %d %d %.4f \n", i, static_cast<int>(b.x1), static_cast<int>(b.y1),
                       static_cast<int>(b.x2), static_cast<int>(b.y2), static_cast<double>(b.score));
            // The crop adds a third of the head width on both sides and reaches 5/3 of its height
            // down from the same top. A head at x = 300, 90 wide and 90 high, gives sx = 270, sw =
            // 150 and sh = 150.
            double sx = x - w / 3;
            if (sx < 0)
                sx = 0;
            // Measured from the clipped left edge so the right edge does not move: x = 10 and w =
            // 90 give sx = 0 and sw = 130, not 150.
            double sw = x + 4 * w / 3 - sx;
            if (sx + sw >= W)
                sw = W - sx - 1;
            double sh = 5 * h / 3;
            if (y + sh >= H)
                sh = H - y - 1;
            nodes.push_back({b.score, cv::Rect2d(x, y, w, h), -1, cv::Rect2d(sx, y, sw, sh)});
        }
    }
    // A missing tracker or network is only logged here: the boxes are still returned, without ids.
    if (cur.tracking_enable == 1 && !nodes.empty()) {
        if (h->ctx_track == nullptr) {
            puts("\"iva_head_handle ctx_track is NULL, please init first\"");
        } else if (reg->reid == nullptr) {
            puts("\"head reid network is NULL, please init tracking first\"");
        } else {
            std::lock_guard<std::mutex> track(h->ctx_track->lock);
            // Held over the whole loop because the network leaves its result in
            // reg->reid->feature, which the next crop of any handle overwrites.
            std::lock_guard<std::mutex> reid(reg->reid_lock);
            const int overlap_factor = get_param_env("HEAD_MAX_IOU_EN", 0);
            const int dump = get_param_env("HEAD_LOG_EN", 0);
            std::vector<Detection> dets;
            // Maps a node to its place in dets, or -1 if its crop failed. dets and crops grow
            // together, so one index serves both.
            std::vector<int> index(nodes.size(), -1);
            std::vector<cv::Rect> crops;
            for (size_t i = 0; i < nodes.size(); ++i) {
                const cv::Rect2d &sb = nodes[i].shoulder_box;
                cv::Rect r(static_cast<int>(std::lround(sb.x)), static_cast<int>(std::lround(sb.y)),
                           static_cast<int>(std::lround(sb.width)), static_cast<int>(std::lround(sb.height)));
                // Rounding can push the rectangle a pixel past the frame, and OpenCV throws on a
                // region outside the image. The area test below must come before frame(r) for the
                // same reason.
                r &= cv::Rect(0, 0, frame.cols, frame.rows);
                cv::Mat scaled;
                if (r.area() <= 0 || qvo_resize(frame(r), scaled, kHeadReidSide, kHeadReidSide, 0, 1, 127) < 0 ||
                    head_reid_network_process(reg->reid, &scaled) != 0) {
                    puts("reid_network_process failed");
                    continue;
                }
                // The largest part of this crop hidden by one other head, not the sum over heads.
                // It is computed only when the factor is set, as it compares each head with all
                // the others.
                double share = 0;
                if (overlap_factor != 0)
                    for (size_t j = 0; j < nodes.size(); ++j)
                        if (j != i)
                            share = std::max(share, CoveredShare(sb, nodes[j].box));
                Detection det(nodes[i].score, kHeadReidFeatureLength, static_cast<float>(overlap_factor * share));
                det.tlwh << static_cast<float>(sb.x), static_cast<float>(sb.y), static_cast<float>(sb.width),
                    static_cast<float>(sb.height);
                for (int k = 0; k < kHeadReidFeatureLength; ++k)
                    det.feature(k) = reg->reid->feature[k];
                index[i] = static_cast<int>(dets.size());
                dets.push_back(det);
                crops.push_back(r);
            }
            // predict comes before update so that tracks are moved to the current frame before
            // detections are matched to them.
            h->ctx_track->tracker.predict();
            h->ctx_track->tracker.update(dets);
            for (size_t i = 0; i < nodes.size(); ++i) {
                const int k = index[i];
                if (k < 0)
                    continue;
                // update leaves state and id in the detections; an id is passed on only for states
                // above 1.
                nodes[i].track_id = dets[k].track_state > 1 ? dets[k].track_id : -1;
                if (dump == 2)
                    DumpCrop(frame(crops[k]), nodes[i].track_id, static_cast<int>(i), nodes[i].score);
            }
        }
    }
    out->insert(out->end(), nodes.begin(), nodes.end());
    return 0;
}

extern "C" {

qvo_iva_head_struct *qvo_iva_head_init(const qvo_iva_head_param_t *param) {
    return iva_head_init(param);
}
int qvo_iva_head_deinit(qvo_iva_head_struct *handle) {
    return iva_head_deinit(handle);
}
int qvo_iva_head_param_set(qvo_iva_head_struct *handle, const qvo_iva_head_param_t *param) {
    return iva_head_param_set(handle, param);
}
int qvo_iva_head_param_get(qvo_iva_head_struct *handle, qvo_iva_head_param_t *param) {
    return iva_head_param_get(handle, param);
}
int qvo_iva_head_detect(qvo_iva_head_struct *handle, const qvo_iva_head_input_t *input,
                        std::vector<qvo_iva_head_node_t> *out) {
    if (iva_head_detect(handle, input, out) != 0) {
        puts("qvo_iva_head_detect process failed");
        return -1;
    }
    return 0;
}
// Swapping with an empty vector also gives back the storage, which clear() would keep. Detection
// appends, so a caller reusing its vector must empty it between frames.
int qvo_iva_head_clear(std::vector<qvo_iva_head_node_t> *out) {
    if (out == nullptr)
        return -1;
    std::vector<qvo_iva_head_node_t>().swap(*out);
    return 0;
}

}  // extern "C"
