// The thrown-object family: a Gaussian-mixture background on the vision
// engine, small foreground boxes linked into trajectories by an optimal
// assignment, and each trajectory judged once it stops growing.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#include <opencv2/imgproc.hpp>

#include "iva_cve.h"
#include "iva_image_ops.h"
#include "qvo_iva_nn.h"
#include "qvo_iva_throw.h"
#include "throw_trajectory.h"

namespace {

// Finds thrown objects in a stream of 960x540 frames. The first frame only seeds the background
// model; each later one gives a foreground mask whose boxes are filtered, matched to open
// trajectories by squared distance, and appended or used to open new ones. UpdatePass then ages
// the trajectories, hands the boxes of accepted ones to the output and drops the rejected. This
// state lives in the context behind the handle, and one mutex shared by all handles is held during
// init, parameter access, detection and deinit. The qvo_ entry points for these forward to the
// iva_ functions.
std::mutex g_throw_mutex;

constexpr int kW = 960, kH = 540;
constexpr float kDiagonal2 = 960.0f * 960.0f + 540.0f * 540.0f;  // 1213200
constexpr float kArea = 960.0f * 540.0f;                         // 518400

const char *kNullHandle = "\"iva_throw_handle is NULL\"";
const char *kSizeError = "frame size error! please resize to 960x540\n";

// Swapping with an empty temporary also gives back the storage, which clear() would keep
// allocated.
void ClearNodes(qvo_iva_throw_output_t *output) {
    std::vector<qvo_iva_throw_node_t>().swap(output->throw_nodes);
}

// One call stands for one elapsed frame: update() runs once on each trajectory. Verdict 1 emits
// its boxes, 0 keeps it open, and a negative one drops it by leaving it out of the new list.
void UpdatePass(std::vector<LineProp> &lines, qvo_iva_throw_output_t *output) {
    std::vector<LineProp> open;
    open.reserve(lines.size());
    for (LineProp &line : lines) {
        const int32_t verdict = line.update();
        if (verdict == 1)
            output->throw_nodes.push_back({line.rects});
        else if (verdict == 0)
            open.push_back(std::move(line));
    }
    // Longest first, because Match offers the leading columns to the solver first when
    // trajectories outnumber candidates. Equal lengths keep their order.
    std::stable_sort(open.begin(), open.end(), check_line_prop);
    lines.swap(open);
}

// Gives each candidate to at most one trajectory and each trajectory at most one candidate. A
// candidate without a partner cheaper than the threshold opens a trajectory of its own, so no
// candidate is lost here.
void Match(throw_detect_ctx_t &ctx, const std::vector<cv::Rect_<int>> &candidates, int64_t timestamp,
           int32_t threshold) {
    std::vector<LineProp> &lines = ctx.throw_td_lines;
    const int32_t min_points = ctx.throw_td_param->min_points;
    // With no trajectory there is nothing to assign, and the return keeps a matrix without columns
    // away from the solver.
    if (lines.empty()) {
        for (const cv::Rect_<int> &c : candidates)
            lines.emplace_back(kW, kH, std::vector<cv::Rect_<int>>{c}, timestamp, min_points);
        return;
    }
    const size_t rows = candidates.size(), cols = lines.size();
    // One row per candidate and one column per trajectory, in squared pixels.
    std::vector<std::vector<double>> dist(rows, std::vector<double>(cols));
    for (size_t i = 0; i < rows; ++i)
        for (size_t j = 0; j < cols; ++j)
            dist[i][j] = lines[j].get_dist(candidates[i].x, candidates[i].y, timestamp);
    std::vector<int> assignment;
    if (rows >= cols) {
        ctx.throw_td_hungarian->Solve(dist, assignment);
    } else {
        // The longest trajectories first; one more column while some
        // candidate is left on a cost that does not match.
        for (size_t k = rows; k <= cols; ++k) {
            // With 2 candidates and 5 trajectories the solver sees 2x2, then 2x3, up to 2x5, and
            // stops at the first width where both candidates cost less than the threshold. If no
            // width manages that, the assignment of the full width stands and the loop below sorts
            // out the misfits.
            std::vector<std::vector<double>> part(rows);
            for (size_t i = 0; i < rows; ++i)
                part[i].assign(dist[i].begin(), dist[i].begin() + std::ptrdiff_t(k));
            ctx.throw_td_hungarian->Solve(part, assignment);
            bool all_below = true;
            for (size_t i = 0; i < rows; ++i)
                all_below = all_below && assignment[i] >= 0 &&
                            static_cast<int64_t>(dist[i][size_t(assignment[i])]) < threshold;
            if (all_below)
                break;
        }
    }
    // cols was taken before this loop and new trajectories go to the end, so the column numbers
    // stay right while the list grows.
    for (size_t i = 0; i < rows; ++i) {
        const int col = i < assignment.size() ? assignment[i] : -1;
        if (col >= 0 && size_t(col) < cols && static_cast<int64_t>(dist[i][size_t(col)]) < threshold)
            lines[size_t(col)].add_point(candidates[i], timestamp);
        else
            lines.emplace_back(kW, kH, std::vector<cv::Rect_<int>>{candidates[i]}, timestamp, min_points);
    }
}

}  // namespace

// Turns a percentage of the frame diagonal into squared pixels, so that distances can be compared
// without a root: 1 gives 0.0001 * 1213200 = 121.32, cut to 121, which is 11 pixels.
int32_t iva_throw_pdist2(int32_t percent) {
    const float p = static_cast<float>(percent) / 100.0f;
    return iva_throw_trunc(p * p * kDiagonal2);
}

// Turns millionths of the frame area into pixels: 4000 gives 0.004 * 518400 = 2073.6, cut to 2073.
int32_t iva_throw_area(int32_t ppm) {
    return iva_throw_trunc(static_cast<float>(ppm) / 1e6f * kArea);
}

// Keeps the boxes of outer contours whose area lies strictly between the limits, unless the
// top-left corner is too near that of a box already kept. The contour met first wins, whatever its
// size. With min_dist2 121, an offset of (8, 7) gives 113 and is dropped, while (11, 0) gives 121
// and stays.
std::vector<cv::Rect_<int>> iva_throw_candidates(const cv::Mat &mask, int32_t min_area, int32_t max_area,
                                                 int32_t min_dist2) {
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    std::vector<cv::Rect_<int>> kept;
    for (const auto &c : contours) {
        const cv::Rect r = cv::boundingRect(c);
        // This is the area of the bounding box, not of the contour inside it.
        const int64_t a = int64_t(r.width) * r.height;
        if (!(min_area < a && a < max_area))
            continue;
        bool near = false;
        for (const cv::Rect_<int> &k : kept) {
            const int64_t dx = r.x - k.x, dy = r.y - k.y;
            near = near || dx * dx + dy * dy < min_dist2;
        }
        if (!near)
            kept.push_back(r);
    }
    return kept;
}

qvo_iva_throw_struct *iva_throw_init(const qvo_iva_throw_param_t *param) {
    std::lock_guard<std::mutex> lock(g_throw_mutex);
    auto ctx = std::make_unique<throw_detect_ctx_t>();
    ctx->throw_td_hungarian = std::make_unique<HungarianAlgorithm>();
    ctx->throw_td_gmm = std::make_unique<IVA_CVE_GMM_INFO_T>();
    // Only this size is accepted, since the area and distance conversions are built on constants
    // for 960x540. The unique_ptr still owns the context here, so the return frees it.
    if (param == nullptr || param->width != kW || param->height != kH) {
        printf("%s", kSizeError);
        puts("Throw Detect init failed");
        return nullptr;
    }
    // 0 stands for no earlier timestamp, and detect then skips the catch-up. It is first replaced
    // on the second frame, because the seeding frame returns early.
    ctx->throw_td_lastt = std::make_unique<int64_t>(0);
    ctx->throw_td_first = std::make_unique<uint8_t>(1);
    ctx->throw_td_param = std::make_unique<qvo_iva_throw_param_t>(*param);
    ctx->throw_td_ed = std::make_unique<IVA_CVE_ERODE_DILATE_INFO_T>();
    auto *handle = new qvo_iva_throw_struct;
    // From here the raw handle owns the context, and iva_throw_deinit has to delete both.
    handle->ctx_detect = ctx.release();
    puts("qvo_iva_throw_init success");
    return handle;
}

// Takes over the minimum area, minimum points and frame rate; a different width or height only
// prints a message and the call still succeeds. Area and rate count from the next detect on, but
// min_points reaches only trajectories opened later, because a LineProp copies it when it is made.
int iva_throw_param_set(qvo_iva_throw_struct *handle, const qvo_iva_throw_param_t *param) {
    if (handle == nullptr) {
        puts(kNullHandle);
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_throw_mutex);
    throw_detect_ctx_t *ctx = handle->ctx_detect;
    if (ctx == nullptr || param == nullptr)
        return -1;
    qvo_iva_throw_param_t &p = *ctx->throw_td_param;
    if (param->width != p.width || param->height != p.height)
        printf("Cannot change the initial width & height, will keep the same\n");
    p.min_area_ppm = param->min_area_ppm;
    p.min_points = param->min_points;
    p.fps = param->fps;
    return 0;
}

int iva_throw_param_get(qvo_iva_throw_struct *handle, qvo_iva_throw_param_t *param) {
    if (handle == nullptr) {
        puts(kNullHandle);
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_throw_mutex);
    throw_detect_ctx_t *ctx = handle->ctx_detect;
    if (ctx == nullptr || param == nullptr)
        return -1;
    *param = *ctx->throw_td_param;
    return 0;
}

int iva_throw_detect(qvo_iva_throw_struct *handle, qvo_iva_throw_input_t *input,
                     qvo_iva_throw_output_t *output) {
    if (handle == nullptr) {
        puts("\"iva_throw_handle is NULL, please init first\"");
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_throw_mutex);
    throw_detect_ctx_t *ctx = handle->ctx_detect;
    // Emptied before the other arguments are checked, so that a -1 further down does not leave the
    // nodes of an earlier frame in the output.
    if (output != nullptr)
        ClearNodes(output);
    if (ctx == nullptr || input == nullptr || output == nullptr)
        return -1;
    const cv::Mat &img = input->img;
    if (img.dims != 2 || img.rows != kH || img.cols != kW) {
        printf("%s", kSizeError);
        return -1;
    }
    // These limits are asked for on each call, whereas a LineProp takes its own settings once, in
    // its constructor.
    const int32_t max_area = iva_throw_area(get_param_env("THROW_MAX_AREA", 4000));
    const int32_t min_dist2 = iva_throw_pdist2(get_param_env("THROW_MIN_PDIST", 1));
    // At the default of 10 this is 0.01 * 1213200 = 12132. LineProp derives max_dist2 from the
    // same setting, so a pair that get_dist refuses costs 12132 and fails the strict less-than in
    // Match.
    const int32_t match_dist2 = iva_throw_pdist2(get_param_env("THROW_MAX_PDIST", 10));
    cv::Mat grey;
    if (img.type() == CV_8UC1) {
        // The assignment shares the caller's pixels; only a colour frame is converted, into a
        // buffer kept in the context.
        grey = img;
    } else if (img.type() == CV_8UC3) {
        iva_rgb_to_grey(img, ctx->throw_td_grey);
        grey = ctx->throw_td_grey;
    } else {
        printf("input image type error, need 8UC1 or 8UC3\n");
        return -1;
    }

    // The flag is cleared only after a successful GmmInit, so a failed one is tried again with the
    // next frame. Deinit reads the same flag to know whether there is a model to release.
    if (*ctx->throw_td_first != 0) {
        const int ret = IVA_CVE_GmmInit(ctx->throw_td_gmm.get(), 0, 0, kW, kH, grey, ctx->throw_td_ed.get());
        if (ret != 0) {
            printf("[%s][%d]: ", "iva_throw_detect", 556);
            printf("[ERROR][%x] IVA_CVE_GmmInit failed!\n", ret);
            return -1;
        }
        *ctx->throw_td_first = 0;
        return 0;
    }
    if (IVA_CVE_GmmProc(ctx->throw_td_gmm.get(), kW, kH, grey, ctx->throw_td_ed.get()) != 0) {
        puts("Hardware GMM error! Please check.");
        return -1;
    }
    // A view of the engine's result image: used up before the next engine call.
    const cv::Mat mask = get_cve_gmm_result(ctx->throw_td_gmm.get(), kW, kH);
    const qvo_iva_throw_param_t &p = *ctx->throw_td_param;
    const std::vector<cv::Rect_<int>> candidates =
        iva_throw_candidates(mask, iva_throw_area(p.min_area_ppm), max_area, min_dist2);

    // Frames the caller skipped age every trajectory by one update each. A
    // timestamp that went backwards ages nothing; a long gap needs no more
    // updates than it takes to judge every open trajectory.
    int64_t &lastt = *ctx->throw_td_lastt;
    if (lastt != 0) {
        // Microseconds since the last frame times the frame rate. At 25 fps a gap of 40000 gives
        // 1, less 0.5 is 0.5, so no extra pass runs; 120000 gives 3, then 2.5, so two extra passes
        // run and the one at the end of the call makes the third.
        float n = static_cast<float>(input->timestamp - lastt) / 1e6f / (1.0f / static_cast<float>(p.fps));
        if (n > 0.5f)
            n -= 0.5f;
        // The cap keeps the conversion to an integer in range; a value below 1, negative or not a
        // number gives no pass.
        const int64_t k = n >= 1.0f ? static_cast<int64_t>(std::min(n, 1e9f)) : 0;
        // The catch-up has to come before Match, so that the gap in get_dist and the frame numbers
        // stored by add_point include the skipped frames.
        for (int64_t i = 0; i < k && !ctx->throw_td_lines.empty(); ++i)
            UpdatePass(ctx->throw_td_lines, output);
    }
    lastt = input->timestamp;

    // With more boxes than this the matching is left out for the frame, and the open trajectories
    // merely age.
    const int32_t shake = get_param_env("THROW_SHAKE_THRESH", 10);
    if (!candidates.empty() && static_cast<int64_t>(candidates.size()) <= shake)
        Match(*ctx, candidates, input->timestamp, match_dist2);
    UpdatePass(ctx->throw_td_lines, output);
    return 0;
}

int iva_throw_deinit(qvo_iva_throw_struct *handle) {
    if (handle == nullptr) {
        puts(kNullHandle);
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_throw_mutex);
    if (throw_detect_ctx_t *ctx = handle->ctx_detect) {
        // The engine holds a model only after the first frame.
        if (*ctx->throw_td_first == 0)
            IVA_CVE_GmmUninit(ctx->throw_td_gmm.get());
        // Has to follow the engine's uninit, which still works on the model record owned by the
        // context.
        delete ctx;
        puts("throw_detect_algorithm deinit success!");
    }
    delete handle;
    return 0;
}

qvo_iva_throw_struct *qvo_iva_throw_init(const qvo_iva_throw_param_t *param) {
    return iva_throw_init(param);
}

int qvo_iva_throw_param_set(qvo_iva_throw_struct *handle, const qvo_iva_throw_param_t *param) {
    return iva_throw_param_set(handle, param);
}

int qvo_iva_throw_param_get(qvo_iva_throw_struct *handle, qvo_iva_throw_param_t *param) {
    return iva_throw_param_get(handle, param);
}

int qvo_iva_throw_detect(qvo_iva_throw_struct *handle, qvo_iva_throw_input_t *input,
                         qvo_iva_throw_output_t *output) {
    return iva_throw_detect(handle, input, output);
}

int qvo_iva_throw_deinit(qvo_iva_throw_struct *handle) {
    return iva_throw_deinit(handle);
}

// Takes no lock, as it touches only the caller's output; null is accepted and also returns 0.
int qvo_iva_throw_clear(qvo_iva_throw_output_t *output) {
    if (output != nullptr)
        ClearNodes(output);
    return 0;
}
