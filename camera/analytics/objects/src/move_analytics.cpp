// The motion family: frame differences on the vision engine, contours of the
// mask, at most five boxes, regions and the three-frame confirmation.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include <opencv2/imgproc.hpp>

#include "iva_cve.h"
#include "iva_image_ops.h"
#include "iva_util.h"
#include "move_detect.h"
#include "qvo_iva_image.h"
#include "qvo_iva_move.h"

// Finds moving areas by comparing successive grey frames on the vision engine and reports them as
// boxes in the caller's coordinates. A frame is resized if needed, turned grey inside an engine
// image, and differenced into a mask. Contours of the mask become boxes, which are merged down to
// five, scaled back, tested against the regions and optionally confirmed over three frames. The
// context carries the engine state, the image slot, the first-frame flag and the confirmation
// history from call to call, so frames must be fed in order. The qvo_ entry points forward to the
// iva_ ones, apart from the clear call.
struct move_detect_ctx_t {
    std::unique_ptr<IVA_CVE_ALU_INFO_T> move_md_sub;
    std::unique_ptr<IVA_CVE_THRESH_INFO_T> move_md_thresh;
    std::unique_ptr<IVA_CVE_ERODE_DILATE_INFO_T> move_md_erode;
    std::unique_ptr<int32_t> move_md_bg_num;
    std::unique_ptr<uint8_t> move_md_first;
    std::unique_ptr<qvo_iva_move_param_t> move_md_param;
    std::vector<int32_t> move_md_history;
};

namespace {

// Shared by all handles, so calls on different handles also wait for each other. It lives outside
// the handle, which lets deinit delete the handle while still holding the lock.
std::mutex g_move_mutex;

// Serves both as the limit that triggers merging and as the number of clusters merged into.
constexpr int kMaxBoxes = 5;
// Larger working images than any the camera uses: refused before the engine
// is asked for buffers whose sizes would overflow.
constexpr int kMaxSide = 8192;

const char *kNullHandle = "\"iva_move_handle is NULL\"";

bool IsEmpty(const cv::Mat &m) {
    return m.data == nullptr || m.total() == 0;
}

// Works in rounds of three calls. The first two just record whether there was motion and report
// nothing; the third keeps its own boxes if all three had motion, then starts a new round. Motion
// in frames 1 to 4 is thus reported at frame 3, while frame 4 opens the next round.
void Confirm(std::vector<int32_t> &history, std::vector<qvo_iva_move_node_t> &nodes) {
    if (history.size() <= 1) {
        history.push_back(nodes.empty() ? 0 : 1);
        nodes.clear();
        return;
    }
    if (nodes.empty() || history[0] != 1 || history[1] != 1)
        nodes.clear();
    history.clear();
}

}  // namespace

std::vector<cv::Rect> iva_move_contour_boxes(const cv::Mat &mask, const qvo_iva_move_param_t &p) {
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    // Both ratios are relative to the whole working image, computed in double so the product of
    // the sides cannot overflow.
    const double area = static_cast<double>(p.width) * p.height;
    std::vector<cv::Rect> boxes;
    for (const auto &c : contours) {
        // Uses the area enclosed by the contour, not that of its bounding box. In a 640x360 image
        // of 230400 pixels, a contour of 2304 has ratio 0.01 and passes a minimum of 0.005; a
        // ratio equal to the minimum also passes.
        if (p.area_filter_en != 0 && !(p.min_area_ratio <= static_cast<float>(cv::contourArea(c) / area)))
            continue;
        boxes.push_back(cv::boundingRect(c));
    }
    // An all-or-nothing test on the boxes that survived the area filter. Box areas are simply
    // added, so overlapping boxes count twice.
    if (p.total_filter_en != 0 && !boxes.empty()) {
        float total = 0;
        for (const cv::Rect &b : boxes)
            total += static_cast<float>(static_cast<double>(b.width) * b.height / area);
        if (total < p.min_total_ratio)
            boxes.clear();
    }
    return boxes;
}

// Leaves five or fewer boxes untouched. Larger sets are grouped by the position of their centres,
// and each group is replaced by the rectangle enclosing its members.
void iva_move_merge_boxes(std::vector<cv::Rect> &boxes) {
    if (boxes.size() <= static_cast<size_t>(kMaxBoxes))
        return;
    const int n = static_cast<int>(boxes.size());
    std::vector<double> centres;
    centres.reserve(size_t(n) * 2);
    for (const cv::Rect &b : boxes) {
        centres.push_back(b.x + b.width / 2.0);
        centres.push_back(b.y + b.height / 2.0);
    }
    std::vector<int> labels(n);
    KMeans(2, kMaxBoxes).Cluster(centres.data(), n, labels.data());
    std::vector<cv::Rect> merged;
    for (int c = 0; c < kMaxBoxes; ++c) {
        // The zeros are placeholders. The first member sets the bounds outright, since taking a
        // minimum with 0 would stretch the box to the image origin. Boxes (10,10,20,20) and
        // (40,15,10,30) give corners 10,10 and 50,45, hence (10,10,40,35).
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        bool any = false;
        for (int i = 0; i < n; ++i) {
            if (labels[i] != c)
                continue;
            const cv::Rect &b = boxes[i];
            x1 = any ? std::min(x1, b.x) : b.x;
            y1 = any ? std::min(y1, b.y) : b.y;
            x2 = any ? std::max(x2, b.x + b.width) : b.x + b.width;
            y2 = any ? std::max(y2, b.y + b.height) : b.y + b.height;
            any = true;
        }
        // A cluster may end up without members, so the result can have fewer than five boxes.
        if (any)
            merged.emplace_back(x1, y1, x2 - x1, y2 - y1);
    }
    boxes.swap(merged);
}

qvo_iva_move_struct *iva_move_init(const qvo_iva_move_param_t *param) {
    std::lock_guard<std::mutex> lock(g_move_mutex);
    if (param == nullptr || param->width <= 0 || param->height <= 0 || param->width > kMaxSide ||
        param->height > kMaxSide) {
        puts("Move Detect init failed");
        return nullptr;
    }
    auto ctx = std::make_unique<move_detect_ctx_t>();
    ctx->move_md_sub = std::make_unique<IVA_CVE_ALU_INFO_T>();
    ctx->move_md_thresh = std::make_unique<IVA_CVE_THRESH_INFO_T>();
    ctx->move_md_erode = std::make_unique<IVA_CVE_ERODE_DILATE_INFO_T>();
    // If the engine refuses, the context and its engine records are freed by their owning pointers
    // on return.
    int ret = IVA_CVE_MoveInit(ctx->move_md_sub.get(), ctx->move_md_thresh.get(), ctx->move_md_erode.get(),
                               static_cast<uint32_t>(param->width), static_cast<uint32_t>(param->height),
                               param->thresh, param->morph_type);
    if (ret != 0) {
        printf("[%s][%d]: ", "iva_move_detect_init", 164);
        printf("[ERROR][%x] IVA_Hardware_MoveInit failed!\n", ret);
        puts("Move Detect init failed");
        return nullptr;
    }
    // Slots alternate between 1 and 2, and the first flag suppresses the result of the opening
    // frame.
    ctx->move_md_bg_num = std::make_unique<int32_t>(1);
    ctx->move_md_first = std::make_unique<uint8_t>(1);
    ctx->move_md_param = std::make_unique<qvo_iva_move_param_t>(*param);
    auto *handle = new qvo_iva_move_struct;
    // Ownership passes to the handle as a raw pointer, so iva_move_deinit must be called to free
    // it.
    handle->ctx_detect = ctx.release();
    puts("qvo_iva_move_init success");
    return handle;
}

int iva_move_param_set(qvo_iva_move_struct *handle, const qvo_iva_move_param_t *param) {
    if (handle == nullptr) {
        puts(kNullHandle);
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_move_mutex);
    move_detect_ctx_t *ctx = handle->ctx_detect;
    if (ctx == nullptr || param == nullptr)
        return -1;
    qvo_iva_move_param_t &p = *ctx->move_md_param;
    // A different size is reported but does not fail the call: the old size stays and the
    // remaining settings are still applied.
    if (param->width != p.width || param->height != p.height)
        printf("Cannot change the initial width & height, will keep the same\n");
    p.thresh = param->thresh;
    p.morph_type = param->morph_type;
    // Threshold and morphology also live in the engine records and have to be pushed there. The
    // other settings are read from the stored copy on the next detect.
    set_cve_move_param(ctx->move_md_thresh.get(), ctx->move_md_erode.get(), p.thresh, p.morph_type);
    p.area_filter_en = param->area_filter_en;
    p.min_area_ratio = param->min_area_ratio;
    p.total_filter_en = param->total_filter_en;
    p.min_total_ratio = param->min_total_ratio;
    p.regions = param->regions;
    p.confirm_en = param->confirm_en;
    return 0;
}

int iva_move_param_get(qvo_iva_move_struct *handle, qvo_iva_move_param_t *param) {
    if (handle == nullptr) {
        puts(kNullHandle);
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_move_mutex);
    move_detect_ctx_t *ctx = handle->ctx_detect;
    if (ctx == nullptr || param == nullptr)
        return -1;
    *param = *ctx->move_md_param;
    return 0;
}

// A return of 0 with no nodes is a normal result, for a still scene, the first frame or an
// unfinished confirmation round. Errors return -1.
int iva_move_detect(qvo_iva_move_struct *handle, qvo_iva_move_input_t *input, qvo_iva_move_output_t *output) {
    if (handle == nullptr) {
        puts("\"iva_move_handle is NULL, please init first\"");
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_move_mutex);
    move_detect_ctx_t *ctx = handle->ctx_detect;
    if (ctx == nullptr || input == nullptr || output == nullptr)
        return -1;
    // Swapping with an empty vector also releases its storage, and doing it early means later
    // failures leave no old nodes behind.
    std::vector<qvo_iva_move_node_t>().swap(output->move_nodes);
    const qvo_iva_move_param_t &p = *ctx->move_md_param;

    cv::Mat work;
    float scale;
    // A ready-made working image takes priority and brings its own ratio; otherwise the original
    // is resized and the resize yields the ratio. With neither, -1 makes the check below refuse
    // the call.
    if (!IsEmpty(input->img)) {
        work = input->img;
        scale = input->ratio;
    } else {
        scale = IsEmpty(input->img_orig) ? -1.0f
                                         : qvo_resize(input->img_orig, work, p.width, p.height, 1, 1, 127);
    }
    // The engine reads exactly width x height grey bytes: anything but an
    // 8-bit three-channel image of that size is refused before it.
    if (scale < 0 || work.cols != p.width || work.rows != p.height || work.type() != CV_8UC3) {
        printf("Error: Image size is not equal to initial size!\n");
        return -1;
    }
    const uint32_t w = static_cast<uint32_t>(p.width), h = static_cast<uint32_t>(p.height);
    int32_t &slot = *ctx->move_md_bg_num;
    // The grey image is made straight in the engine image that takes this
    // frame, which then needs no copy; every pixel is written.
    cv::Mat grey = get_cve_move_input(ctx->move_md_sub.get(), w, h, slot);
    iva_rgb_to_grey(work, grey);
    if (IVA_CVE_MoveProc(ctx->move_md_sub.get(), ctx->move_md_thresh.get(), ctx->move_md_erode.get(), w, h,
                         grey, slot) != 0) {
        printf("Hardware MOVE error! Please check\n");
        return -1;
    }
    // A view of the engine's result image: read before the next engine call.
    cv::Mat mask = get_cve_move_result(ctx->move_md_sub.get(), w, h, slot);
    // Flipped only after the engine succeeded and the mask was fetched with the old value. The
    // next frame then goes into the other slot and leaves this one in place to be compared with;
    // after an engine error the same slot is reused.
    slot = slot == 1 ? 2 : 1;
    // Larger sizes are opened here with OpenCV, directly in the mask: a morph_type of 7 uses a 7x7
    // square and removes specks it does not fit into. Up to 5, the engine's mask is used as it
    // came.
    if (p.morph_type > 5) {
        const cv::Mat element =
            cv::getStructuringElement(cv::MORPH_RECT, cv::Size(p.morph_type, p.morph_type));
        cv::morphologyEx(mask, mask, cv::MORPH_OPEN, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                         cv::morphologyDefaultBorderValue());
    }
    // The first frame has no predecessor to differ from. Returning here also keeps it out of the
    // confirmation history.
    if (*ctx->move_md_first != 0) {
        *ctx->move_md_first = 0;
        return 0;
    }

    std::vector<cv::Rect> boxes = iva_move_contour_boxes(mask, p);
    iva_move_merge_boxes(boxes);
    for (const cv::Rect &b : boxes) {
        // Converts from working to original coordinates, truncating towards zero: at a ratio of
        // 1.5, x = 33 becomes 49.
        const cv::Rect scaled(static_cast<int>(b.x * scale), static_cast<int>(b.y * scale),
                              static_cast<int>(b.width * scale), static_cast<int>(b.height * scale));
        // With no regions configured all boxes are kept. Otherwise touching one region is enough
        // and the loop stops there.
        bool keep = p.regions.empty();
        for (size_t r = 0; !keep && r < p.regions.size(); ++r)
            keep =
                iva_util_rect_and_irregular_polygon_intersection(input->img_orig, scaled, p.regions[r]) != 0;
        if (keep)
            output->move_nodes.push_back({scaled.x, scaled.y, scaled.width, scaled.height});
    }
    // Runs after the region test, so motion outside the regions counts as no motion in the
    // history.
    if (p.confirm_en != 0)
        Confirm(ctx->move_md_history, output->move_nodes);
    return 0;
}

int iva_move_deinit(qvo_iva_move_struct *handle) {
    if (handle == nullptr) {
        puts(kNullHandle);
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_move_mutex);
    if (move_detect_ctx_t *ctx = handle->ctx_detect) {
        // The engine is shut down through a record the context owns, so this must come before the
        // delete.
        IVA_CVE_MoveUninit(ctx->move_md_sub.get());
        delete ctx;
        puts("move_detect_algorithm deinit success!");
    }
    delete handle;
    return 0;
}

qvo_iva_move_struct *qvo_iva_move_init(const qvo_iva_move_param_t *param) {
    return iva_move_init(param);
}

int qvo_iva_move_param_set(qvo_iva_move_struct *handle, const qvo_iva_move_param_t *param) {
    return iva_move_param_set(handle, param);
}

int qvo_iva_move_param_get(qvo_iva_move_struct *handle, qvo_iva_move_param_t *param) {
    return iva_move_param_get(handle, param);
}

int qvo_iva_move_detect(qvo_iva_move_struct *handle, qvo_iva_move_input_t *input,
                        qvo_iva_move_output_t *output) {
    return iva_move_detect(handle, input, output);
}

int qvo_iva_move_deinit(qvo_iva_move_struct *handle) {
    return iva_move_deinit(handle);
}

// Empties the node list and gives back its memory. The output struct itself stays with the caller,
// and null is accepted as nothing to do.
int qvo_iva_move_clear(qvo_iva_move_output_t *output) {
    if (output != nullptr)
        std::vector<qvo_iva_move_node_t>().swap(output->move_nodes);
    return 0;
}
