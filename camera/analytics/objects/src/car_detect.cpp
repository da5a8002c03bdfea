// The car family's frame: detection, plate reading, the filters for cars
// without a plate, pseudo plates, tracking on the plate codes, direction,
// best-shot selection and the car-model vote.
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "car_logic.h"
#include "ipc_board.h"
#include "qvo_iva_image.h"
#include "qvo_iva_nn.h"

using car_logic::car_node_t;

// Turns one frame into a list of cars. The network's boxes are scaled back to frame pixels,
// trimmed and cropped, plates are read, and cars without one are filtered or given made-up codes
// from this counter; then tracking, direction, selection and the model vote follow, each building
// on what earlier steps left in the nodes. A handle's context mutex covers its whole frame, and
// the registry's detect mutex is held from the network run to the return, so handles take turns,
// also on the counters they share here.
int g_car_pseudo_plate = 100;

namespace {

// Counts TrackCars calls over all handles; it serves only to name the debug pictures.
int debug_frame = 0;

// Truncation towards zero that a value outside int cannot make undefined.
int Trunc(double v) {
    // Only a NaN differs from itself. It has to be caught first, because the range tests below are
    // false for it and it would reach the cast.
    if (!(v == v))
        return 0;
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(v);
}

// The region of `frame` at `r` rounded to whole pixels, clipped to the frame.
cv::Mat Region(const cv::Mat &frame, const cv::Rect2d &r) {
    const cv::Rect whole(0, 0, frame.cols, frame.rows);
    const cv::Rect rounded(Trunc(std::nearbyint(r.x)), Trunc(std::nearbyint(r.y)),
                           Trunc(std::nearbyint(r.width)), Trunc(std::nearbyint(r.height)));
    // Taking a region that reaches outside a Mat throws, hence the intersection: at frame width
    // 1920, a box at x 1900 with width 50 is cut to 20. A box wholly outside gives an empty Mat.
    const cv::Rect inside = rounded & whole;
    return inside.area() > 0 ? frame(inside) : cv::Mat();
}

// "CAR_TRACK_LOG_EN" 2: a picture of the car or of its plate region.
void WriteDebugPicture(const char *kind, const cv::Mat &frame, const cv::Rect2d &r, int id, int index,
                       float score) {
    const cv::Mat region = Region(frame, r);
    // An empty region writes no file, and the conversion below needs three channels.
    if (region.empty() || region.channels() != 3)
        return;
    static const char kDir[] = "/mnt/data/output/";
    char name[200], path[4096];
    snprintf(name, sizeof(name), "%s%s_id_%d_%d_%d_score_%.5f.jpg", kDir, kind, id, debug_frame, index,
             score);
    if (IPC_ROOT_MakeDirs(kDir, 0755) != 0 || IPC_ROOT_Path(name, path, sizeof(path)) == nullptr)
        return;
    cv::Mat rgb;
    cv::cvtColor(region, rgb, cv::COLOR_BGR2RGB);
    cv::imwrite(path, rgb);
}

// Hands the cars to the tracker with their plate codes as features and copies the ids back.
// Detections and cars are paired by position, so neither list may be reordered in between.
void TrackCars(qvo_iva_car_struct *handle, std::vector<car_node_t> &cars, const cv::Mat &frame) {
    car_track_ctx_t *tc = handle->ctx_car_track;
    std::lock_guard<std::mutex> tl(tc->mutex);
    ++debug_frame;
    const int log = get_param_env("CAR_TRACK_LOG_EN", 0);
    // The cars' boxes are not weighed by overlap: every detection goes in
    // unoccluded, whatever the switch says.
    get_param_env("CAR_MAX_IOU_EN", 0);
    std::vector<Detection> dets;
    dets.reserve(cars.size());
    for (const car_node_t &n : cars) {
        // The feature length must match feature_dim in CarTrackingParam.
        Detection d(n.score, 2 * car_logic::kPlateChars, 0.0f);
        d.tlwh << static_cast<float>(n.rect.x), static_cast<float>(n.rect.y),
            static_cast<float>(n.rect.width), static_cast<float>(n.rect.height);
        for (int k = 0; k < car_logic::kPlateChars; ++k)
            d.feature(k) = static_cast<float>(n.plate.chars[k]);
        dets.push_back(d);
    }
    // Predict moves the tracks on to this frame before update matches them. Both run for an empty
    // list too, so the tracker also learns of frames without cars.
    tc->tracker->predict();
    tc->tracker->update(dets);
    // Update writes state and id into dets. A car whose track state is not above 1 gets -1 instead
    // of its id.
    for (size_t i = 0; i < cars.size(); ++i)
        cars[i].track_id = dets[i].track_state > 1 ? dets[i].track_id : -1;
    if (log == 2) {
        for (size_t i = 0; i < cars.size(); ++i) {
            const car_node_t &n = cars[i];
            WriteDebugPicture("car", frame, n.rect, n.track_id, static_cast<int>(i), n.score);
            WriteDebugPicture("LP", frame, n.plate.region, n.track_id, static_cast<int>(i), n.plate.score);
        }
    }
    // By reference, as the tracker's own tracks are meant: emptying the path each frame keeps it
    // from growing for as long as a track lives.
    for (Track &t : tc->tracker->tracks) {
        t.trajectory.clear();
        if (get_param_env("LP_LOG_EN", 0) != 0) {
            const DETECTBOX b = t.to_tlwh();
            printf("id = %d, rect = %f, %f, %f, %f, %d\n", t.track_id, b(0), b(1), b(2), b(3), t.age);
        }
    }
}

// The bounds and width filters for cars without a read plate; the kept ones
// get a pseudo plate so that the tracker's code metric tells them apart.
void FilterPlateless(std::vector<car_node_t> &cars, int W, int H) {
    // The default lower limit follows the frame: a height of 1080 gives 980.
    const int max_y = get_param_env("CAR_BOUNDING_MAX_Y", H - 100);
    const int max_x = get_param_env("CAR_BOUNDING_MAX_X", W);
    const int min_y = get_param_env("CAR_BOUNDING_MIN_Y", 200);
    const int min_x = get_param_env("CAR_BOUNDING_MIN_X", 0);
    const int min_w = get_param_env("CAR_MIN_WIDTH", 100);
    // There is no step in the loop header, because erase already returns the next element.
    for (auto it = cars.begin(); it != cars.end();) {
        // A car with a read plate is kept whatever its size and place.
        if (it->has_plate != 0) {
            ++it;
            continue;
        }
        const int x1 = Trunc(it->rect.x), x2 = Trunc(x1 + it->rect.width);
        const int y1 = Trunc(it->rect.y), y2 = Trunc(y1 + it->rect.height);
        // Apart from the width, the tests look at the right and bottom edges only. With the
        // defaults on a 1920 x 1080 frame, a box from y 600 with height 400 ends at 1000, beyond
        // 980, and goes; one ending at y 190 is above 200 and goes too. A width of 100 stays, 99
        // does not.
        if (static_cast<long>(x2) - x1 < min_w || x2 > max_x || y2 > max_y || x2 < min_x || y2 < min_y) {
            it = cars.erase(it);
            continue;
        }
        // has_plate stays 0, so later steps can still tell made-up codes from a read plate.
        it->plate.score = 0.0f;
        for (int k = 0; k < car_logic::kPlateChars; ++k) {
            it->plate.chars[k] = g_car_pseudo_plate;
            // The counter runs on from car to car and frame to frame: after a code of 100 comes
            // 101, and the next car continues where this one stopped. The modulo keeps it below
            // 256, and a value at or below kUnusedChar restarts at 100.
            g_car_pseudo_plate = (g_car_pseudo_plate + 1) % 256;
            if (g_car_pseudo_plate <= car_logic::kUnusedChar)
                g_car_pseudo_plate = 100;
        }
        ++it;
    }
}

}  // namespace

// Compares each car's top edge with the place where its track id was first remembered: more than
// 10 pixels lower gives 1, more than 10 higher gives 0, and anything between leaves direction as
// it was. Image y grows downwards, so 1 means moving down the picture.
int iva_car_direction_detect(qvo_iva_car_struct *handle, std::vector<car_node_t> *cars) {
    if (!iva_car_handle_live(handle)) {
        puts("\"iva_car_handle is NULL, please init first\"");
        return -1;
    }
    car_track_ctx_t *tc = handle->ctx_car_track;
    if (tc == nullptr) {
        puts("\"iva_car_handle ctx_car_track is NULL, please init first\"");
        return -1;
    }
    if (tc->direction_queue == nullptr) {
        puts("\"iva_car_handle ctx_car_track direction_queue is NULL, please init first\"");
        return -1;
    }
    if (tc->direction_map == nullptr) {
        puts("\"iva_car_handle ctx_car_track direction_map is NULL, please init first\"");
        return -1;
    }
    // No list means nothing to do, which is a success and not an error.
    if (cars == nullptr)
        return 0;
    // TrackCars locks the same mutex, which is not recursive, so this may be called only after
    // TrackCars has returned.
    std::lock_guard<std::mutex> tl(tc->mutex);
    std::map<int, cv::Rect2d> &seen = *tc->direction_map;
    std::deque<int> &order = *tc->direction_queue;
    for (car_node_t &n : *cars) {
        auto at = seen.find(n.track_id);
        if (at != seen.end()) {
            const int d = Trunc(n.rect.y - at->second.y);
            if (d > 10)
                n.direction = 1;
            else if (d < -10)
                n.direction = 0;
            // The remembered place is not moved, so slow motion adds up: from y 200 in steps of 3
            // pixels, the fourth step reaches 212, a difference of 12, and sets 1.
            continue;
        }
        // At 200 remembered ids the 100 oldest are dropped, which bounds the memory. A dropped id
        // that is still in view starts again from its current place.
        if (seen.size() > 199) {
            for (int k = 0; k < 100 && !order.empty(); ++k) {
                seen.erase(order.front());
                order.pop_front();
            }
        }
        // Map and queue must hold the same ids: the queue supplies the age order by which the map
        // is trimmed.
        seen.emplace(n.track_id, n.rect);
        order.push_back(n.track_id);
    }
    return 0;
}

// Appends to cars without clearing it. Each -1 is returned before either list is touched, and a
// frame without cars is a 0 with nothing added.
int iva_car_detect(qvo_iva_car_struct *handle, qvo_iva_car_input_t *input, std::vector<car_node_t> *cars,
                   std::vector<car_node_t> *selected) {
    if (!iva_car_handle_live(handle)) {
        puts("\"iva_car_handle is NULL\"");
        return -1;
    }
    car_detect_ctx_t *ctx = handle->ctx_car_detect;
    if (ctx == nullptr || ctx->car_det_param == nullptr) {
        puts("\"iva_car_handle->ctx_car_detect is NULL,please init first\"");
        return -1;
    }
    if (input == nullptr || cars == nullptr || selected == nullptr) {
        puts("iva_car_detect input or result is NULL");
        return -1;
    }
    // iva_car_param_set takes this mutex too, so threshold and switches cannot change in the
    // middle of a frame.
    std::lock_guard<std::mutex> lock(ctx->mutex);
    cv::Mat &frame = input->frame;
    if (frame.empty() || frame.type() != CV_8UC3) {
        puts("iva_car_detect: the frame must be 8-bit BGR");
        return -1;
    }
    const int W = frame.cols, H = frame.rows;
    cv::Mat image;
    float s;
    // A caller may bring the network input ready made, with its scale; the frame is still needed
    // for crops and limits. Otherwise the input is made from the frame here.
    if (input->image.data != nullptr && input->image.total() != 0) {
        if (input->image.cols != kCarPersonInputWidth || input->image.rows != kCarPersonInputHeight ||
            input->image.type() != CV_8UC3) {
            printf("iva_car_detect: the image must be %dx%d, 8-bit BGR\n", kCarPersonInputWidth,
                   kCarPersonInputHeight);
            return -1;
        }
        // The scale multiplies every box coordinate, so zero, a negative value, infinity or NaN
        // would spoil them all.
        if (!std::isfinite(input->scale) || !(input->scale > 0.0f)) {
            puts("iva_car_detect: the scale must be above 0");
            return -1;
        }
        image = input->image;
        s = input->scale;
    } else {
        s = qvo_resize(frame, image, kCarPersonInputWidth, kCarPersonInputHeight, 1, 1, 127);
        // Written as a negation so that a NaN is refused as well.
        if (!(s > 0.0f)) {
            puts("iva_car_detect: the frame cannot be resized");
            return -1;
        }
    }
    car_registry_t *reg = g_iva_car_nn_handle;
    // Held to the end of the call: the boxes read below belong to the shared network, and another
    // handle's run would replace them.
    std::lock_guard<std::mutex> dl(reg->detect_mutex);
    if (reg->detect_net == nullptr || car_detect_network_process(reg->detect_net, &image,
                                                                 {ctx->car_det_param->conf_threshold,
                                                                  ctx->car_det_param->nms_threshold}) != 0) {
        puts("car plt detect network process failed");
        return -1;
    }
    const car_det_param_t &dp = *ctx->car_det_param;
    const bool own_copy = ctx->car_init_param->opt_mode == 1;
    std::vector<car_node_t> found;
    const car_detect_network_t *net = reg->detect_net;
    for (unsigned i = 0; i < net->count; ++i) {
        const car_detect_result_box_ &b = net->boxes[i];
        // The scale is frame pixels per input pixel: at 3, an input x of 100 becomes 300. The
        // tests below turn negative values and NaN into 0.
        float x = static_cast<float>(b.x1) * s, y = static_cast<float>(b.y1) * s;
        x = x > 0.0f ? x : 0.0f;
        y = y > 0.0f ? y : 0.0f;
        const int xi = Trunc(x), yi = Trunc(y);
        double w = static_cast<float>(static_cast<long>(b.x2) - b.x1) * s;
        double h = static_cast<float>(static_cast<long>(b.y2) - b.y1) * s;
        // Trimmed to end one pixel before the edge, since the crop below would throw outside the
        // frame: at width 1920, x 1900 and w 50 leave 19. A box that starts at or beyond the edge
        // gets a negative size and is skipped.
        if (x + w >= W)
            w = W - static_cast<double>(x) - 1;
        if (y + h >= H)
            h = H - static_cast<double>(y) - 1;
        if (w < 0 || h < 0)
            continue;
        // The region is stored as fractions of the frame, and a box must lie inside it, with 10
        // pixels of slack on each side. With roi_x0 at 0.25 and width 1920 the limit is 480: a box
        // starting at 470 passes, one at 469 does not.
        const int rx0 = Trunc(W * dp.roi_x0), ry0 = Trunc(H * dp.roi_y0);
        const int rx1 = Trunc(W * dp.roi_x1), ry1 = Trunc(H * dp.roi_y1);
        const int ex = Trunc(xi + w), ey = Trunc(yi + h);
        if (rx0 > xi + 10 || ry0 > yi + 10 || rx1 < ex - 10 || ry1 < ey - 10) {
            if (get_param_env("CAR_DET_LOG_EN", 0) != 0)
                printf(
                    "car rect not in roi,start_x = %d,start_y = %d,end_x = %d,end_y = %d,region_start_x = "
                    "%d,region_start_y = %d,region_end_x = %d,region_end_y = %d\n",
                    xi, yi, ex, ey, rx0, ry0, rx1, ry1);
            continue;
        }
        car_node_t n;
        n.score = b.score;
        n.rect = cv::Rect2d(x, y, w, h);
        const cv::Mat crop = frame(cv::Rect(xi, yi, Trunc(w), Trunc(h)));
        // A plain crop shares its pixels with the caller's frame and changes with them, while a
        // clone keeps its own.
        n.image = own_copy ? crop.clone() : crop;
        found.push_back(n);
    }
    // Plates come before the filter, which goes by has_plate, and the filter before tracking,
    // which needs codes for every car.
    iva_car_read_plates(handle, &found, &frame);
    FilterPlateless(found, W, H);
    const qvo_iva_car_param_t &cp = *ctx->car_param;
    // iva_car_param_set can switch tracking on for a handle whose init made no tracking context.
    // The frame is then still delivered, without ids, direction or selection.
    if (cp.car_tracking_enable != 0 && handle->ctx_car_track == nullptr)
        puts("\"iva_car_handle ctx_car_track is NULL, please init first\"");
    if (cp.car_tracking_enable != 0 && handle->ctx_car_track != nullptr) {
        // Tracking goes first because direction and selection depend on the track ids it sets.
        TrackCars(handle, found, frame);
        if (cp.car_direction_enable != 0)
            iva_car_direction_detect(handle, &found);
        if (cp.opt_mode == 1)
            iva_car_internal_selection_v1(handle, &found, selected);
        else if (cp.opt_mode == 2)
            iva_car_internal_selection_v2(handle, &found, selected);
        if (cp.carmodel_mode >= 0)
            handle->ctx_car_track->carmodel_voter.run(frame, found);
    }
    // Copied only now, so that what the steps above wrote into the nodes reaches the caller.
    cars->insert(cars->end(), found.begin(), found.end());
    return 0;
}
