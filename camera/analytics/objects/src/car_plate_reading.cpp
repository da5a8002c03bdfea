// Plate reading of the cars of a frame: the plate search in the lower part of
// each car, alignment, recognition, and the first confidently read plate
// attached to the car.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "car_logic.h"
#include "ipc_board.h"
#include "qvo_iva_image.h"
#include "qvo_iva_nn.h"

using car_logic::car_node_t;
using car_logic::plate_detect_res_t;

namespace {

const char *kNullHandle = "\"iva_car_handle is NULL\"";
const char *kDebugDir = "/mnt/data/output/";

// Truncation towards zero that a broken model value cannot make undefined.
int Trunc(double v) {
    // Only NaN differs from itself.
    if (!(v == v))
        return 0;
    // Casting a double outside the range of int is undefined, so both ends are cut off before the
    // cast.
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(v);
}

float Clamp(float v, int hi) {
    if (!(v > 0.0f))  // negative, or not a number
        return 0.0f;
    return v > static_cast<float>(hi) ? static_cast<float>(hi) : v;
}

// Debug statistics of CAR_DET_LOG_EN 1, shared by all handles.
struct DebugStats {
    // Guards all fields below, since several handles may read plates at the same time.
    std::mutex mutex;
    bool started = false;
    double avg[4] = {0, 0, 0, 0};  // ns: picture, plate detection, recognition, whole car
    long plates = 0, cars = 0;
    int pictures = 0;
};
DebugStats debug_stats;

using Clock = std::chrono::steady_clock;
double Ns(Clock::time_point a, Clock::time_point b) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
}

// The detector input as "LPdetin_<n>_<car>_<score>.jpg" under the debug
// folder; folder 0755, file 0644 whatever the umask.
void WriteDetectorInput(const cv::Mat &input, int picture, int index, float score) {
    char name[160], path[4096];
    struct stat st;
    if (IPC_ROOT_Path(kDebugDir, path, sizeof(path)) == nullptr)
        return;
    if (stat(path, &st) != 0) {
        if (IPC_ROOT_MakeDirs(kDebugDir, 0755) != 0)
            return;
        // Runs only for a folder made here; one that already exists keeps its mode.
        chmod(path, 0755);  // mkdir left the umask's bits out
    }
    snprintf(name, sizeof(name), "%sLPdetin_%d_%d_%.4f.jpg", kDebugDir, picture, index, score);
    if (IPC_ROOT_Path(name, path, sizeof(path)) == nullptr)
        return;
    std::vector<uchar> jpeg;
    if (input.empty() || !cv::imencode(".jpg", input, jpeg))
        return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // The mode given to open is reduced by the umask and ignored for an existing file, so it is
    // set again on the descriptor.
    fchmod(fd, 0644);
    size_t done = 0;
    // write may take fewer bytes than asked, so the rest is offered again until all are out or a
    // call fails.
    while (done < jpeg.size()) {
        const ssize_t w = write(fd, jpeg.data() + done, jpeg.size() - done);
        if (w <= 0)
            break;
        done += static_cast<size_t>(w);
    }
    close(fd);
}

void PrintPlate(int index, const plate_detect_res_t &p, const car_plate_detect_regconition_res_t &r) {
    printf("LP_det x0,y0,W,H,%d %d %d %d %d %f %f\n", index, static_cast<int>(p.box.x),
           static_cast<int>(p.box.y), static_cast<int>(p.box.width), static_cast<int>(p.box.height),
           r.det_score, p.score);
    for (int32_t c : r.plate_string)
        printf("%d ", c);
    printf("\neach score: ");
    for (float s : r.char_scores)
        printf("%f ", s);
    printf("\nlandmark: ");
    for (const auto &c : r.corners)
        printf("(%d, %d) ", c[0], c[1]);
    printf("\nLP recog res: %s\n", p.plate_name.c_str());
}

}  // namespace

// Fills only the codes and their scores; det_score and corners stay as the caller set them.
// Returns -1 when the network is absent or its run fails, otherwise the result of
// car_plate_decode_scores.
int iva_plate_recognize(qvo_iva_car_struct *handle, cv::Mat *plate, car_plate_detect_regconition_res_t *out) {
    if (!iva_car_handle_live(handle) || out == nullptr) {
        puts(kNullHandle);
        return -1;
    }
    // Emptied before the network is checked, so a failed run leaves no codes of an earlier plate.
    // iva_car_read_plates depends on this, as it ignores the return value.
    out->plate_string.clear();
    out->char_scores.clear();
    car_registry_t *reg = g_iva_car_nn_handle;
    if (plate == nullptr || reg == nullptr || reg->plate_recog_net == nullptr) {
        puts("plate recognition network process failed");
        return -1;
    }
    // The scores are decoded before the next run can replace them.
    std::lock_guard<std::mutex> lock(reg->plate_recog_mutex);
    car_plate_recog_network_t *net = reg->plate_recog_net;
    if (car_plate_recog_network_process(net, *plate) != 0 || net->output == nullptr ||
        net->output_count < kPlateRecogOutputs) {
        puts("plate recognition network process failed");
        return -1;
    }
    return car_plate_decode_scores(net->output, out->plate_string, out->char_scores);
}

// Works through three pixel spaces: the frame, the search area in the lower part of the car, and
// the detector's input. Found plates are scaled from input to area by s2, and moved to the frame
// by ox and oy. Each car's results end up in its node.
void iva_car_read_plates(qvo_iva_car_struct *handle, std::vector<car_node_t> *cars, cv::Mat *frame) {
    if (!iva_car_handle_live(handle) || cars == nullptr || frame == nullptr) {
        puts(kNullHandle);
        return;
    }
    car_detect_ctx_t *ctx = handle->ctx_car_detect;
    const qvo_iva_car_param_t &cp = *ctx->car_param;
    car_registry_t *reg = g_iva_car_nn_handle;
    // A percentage: 85 means a score above 0.85 is needed.
    const float t = static_cast<float>(get_param_env("MIN_LP_RECOG_SCORE_FOR_TRACK", 85) / 100.0);
    const int log = get_param_env("CAR_DET_LOG_EN", 0);
    for (size_t index = 0; index < cars->size(); ++index) {
        car_node_t &node = (*cars)[index];
        // Reset before any of the exits below, so a car that is skipped carries no plate mark,
        // score or colour from an earlier frame.
        node.plate.score = 0.0f;
        node.has_plate = 0;
        node.plate.color = car_logic::kPlateColourUnknown;
        if (cp.license_plate_detect_enable == 0 || frame->type() != CV_8UC3)
            continue;
        if (reg == nullptr || reg->plate_detect_net == nullptr) {
            // Told once per context, not for every car of every frame.
            if (!ctx->told_no_plate_net) {
                puts("plate detect network is NULL, plates are not read");
                ctx->told_no_plate_net = true;
            }
            continue;
        }
        const Clock::time_point t0 = Clock::now();
        // The car picture, clipped to the frame: a box reaching outside is
        // cut where the frame ends (worked out in double, so that no box
        // value can overflow).
        const double rx = std::nearbyint(node.rect.x), ry = std::nearbyint(node.rect.y);
        // The right and bottom edges come from the unclipped origin, so cutting the left side
        // shortens the box: x -10 with width 50 gives columns 0 to 39.
        const double rx1 = std::min(rx + std::nearbyint(node.rect.width), static_cast<double>(frame->cols));
        const double ry1 = std::min(ry + std::nearbyint(node.rect.height), static_cast<double>(frame->rows));
        const double cx = std::max(rx, 0.0), cy = std::max(ry, 0.0);
        // The negated form also refuses NaN coordinates, and less than one whole pixel in either
        // direction.
        if (!(rx1 - cx >= 1.0) || !(ry1 - cy >= 1.0))
            continue;
        const cv::Rect clipped(static_cast<int>(cx), static_cast<int>(cy), static_cast<int>(rx1 - cx),
                               static_cast<int>(ry1 - cy));
        const cv::Mat car = (*frame)(clipped).clone();
        const int c = car.cols, r = car.rows;
        // Takes the lowest rows in the proportions of the detector's input. If that were half as
        // high as wide, a car of 200 x 180 would start at row 80. A car flatter than that is
        // searched whole.
        const int y0 = std::max(0, r - c * car_logic::kPlateSearchHeight / car_logic::kPlateSearchWidth);
        const cv::Mat area = car(cv::Rect(0, y0, c, r - y0));
        cv::Mat input;
        // s2 converts input pixels back to area pixels in the steps below; zero or less means
        // there is no usable picture.
        const float s2 =
            qvo_resize(area, input, car_logic::kPlateSearchWidth, car_logic::kPlateSearchHeight, 1, 1, 127);
        if (s2 <= 0.0f)
            continue;
        const Clock::time_point t1 = Clock::now();
        std::vector<CLPInfo> found;
        {
            // Covers the run and the copy of its plates, since the next run overwrites
            // net->plates. Alignment and recognition then work on the copy without holding the
            // detector.
            std::lock_guard<std::mutex> pl(reg->plate_mutex);
            car_plate_detect_network_t *net = reg->plate_detect_net;
            if (car_plate_detect_network_process(net, input, {0.5f, 0.3f, {0, 0, 0, 0}}) != 0) {
                puts("car plt detect network process failed");
                continue;
            }
            const int count = std::min(std::max(net->plate_count, 0), net->plate_capacity);
            found.assign(net->plates, net->plates + count);
        }
        const Clock::time_point t2 = Clock::now();
        const int ws = area.cols, hs = area.rows;
        // Origin of the car picture in the frame (the clipped one when the box
        // began outside).
        const int ox = Trunc(std::max(node.rect.x, 0.0));
        // Includes y0 because the search area begins that many rows below the top of the car.
        const int oy = Trunc(std::max(node.rect.y, 0.0) + y0);
        std::vector<plate_detect_res_t> plates;
        std::vector<car_plate_detect_regconition_res_t> reads;
        for (const CLPInfo &p : found) {
            landmark corners;
            for (int n = 0; n < 4; ++n) {
                // Rotates the corner order by two, so 0, 1, 2, 3 take the detector's 2, 3, 0, 1.
                // align_LP_112x32 expects bottom-right, bottom-left, top-left, top-right.
                const int d = (n + 2) % 4;
                corners.points[n][0] = Clamp(p.landmark_x[d] * s2, ws - 1);
                corners.points[n][1] = Clamp(p.landmark_y[d] * s2, hs - 1);
            }
            const int bx1 = Trunc(s2 * p.x1), by1 = Trunc(s2 * p.y1);
            const int bx2 = Trunc(s2 * p.x2), by2 = Trunc(s2 * p.y2);
            const int px = std::max(0, bx1), py = std::max(0, by1);
            // Subtracted in double because the difference of two extreme ints may not fit an int.
            int pw = Trunc(static_cast<double>(bx2) - bx1), ph = Trunc(static_cast<double>(by2) - by1);
            // A box reaching the border is cut to end one pixel short of it: in an area 200 wide,
            // x 180 with width 30 becomes width 19.
            if (static_cast<double>(px) + pw >= ws)
                pw = ws - px - 1;
            if (static_cast<double>(py) + ph >= hs)
                ph = hs - py - 1;
            // The region adds a quarter of the width on each side and a full height above and
            // below. A plate at (40, 30) of 80 x 20 gives (20, 10) of 120 x 60, if the area is
            // large enough.
            const int ex = std::max(0, Trunc(px - 0.25 * pw));
            const int ey = std::max(0, Trunc(static_cast<double>(py) - ph));
            const int ew = ex + 1.5 * pw <= ws ? Trunc(1.5 * pw) : ws - ex;
            const int eh = ey + 3.0 * ph <= hs ? Trunc(3.0 * ph) : hs - ey;
            // Sizes turn negative when the box starts beyond the area. Skipping before either push
            // keeps plates and reads in step, as they are paired by index later.
            if (ew < 0 || eh < 0)
                continue;
            plate_detect_res_t res;
            res.box = cv::Rect2d(px + ox, py + oy, pw, ph);
            res.region = cv::Rect2d(ex + ox, ey + oy, ew, eh);
            // The corners are still in area pixels here, matching the picture passed in; the frame
            // offset is added only to the copy in read.
            res.image = align_LP_112x32(area, &corners).clone();
            plates.push_back(res);
            car_plate_detect_regconition_res_t read;
            read.det_score = p.score;
            for (int n = 0; n < 4; ++n) {
                read.corners[n][0] = Trunc(static_cast<double>(corners.points[n][0]) + ox);
                read.corners[n][1] = Trunc(static_cast<double>(corners.points[n][1]) + oy);
            }
            reads.push_back(read);
        }
        // The detector delivers plates by falling score, so the strongest is read first and the
        // first reading above t ends the search. With t 0.85, readings of 0.4, 0.9 and 0.95 keep
        // the second and never reach the third. If none passes, the node holds the last plate
        // tried, with has_plate 0.
        for (size_t u = 0; u < plates.size(); ++u) {
            plate_detect_res_t &plate = plates[u];
            car_plate_detect_regconition_res_t &read = reads[u];
            float score = 0.0f;
            // With recognition off or its network absent the score stays 0, so the car still gets
            // the plate's box and picture but no codes.
            if (cp.license_plate_recog_enable != 0) {
                if (reg->plate_recog_net == nullptr) {
                    if (!ctx->told_no_recog_net) {
                        puts("plate recognition network is NULL, plates are not read");
                        ctx->told_no_recog_net = true;
                    }
                } else {
                    iva_plate_recognize(handle, &plate.image, &read);
                    score = iva_get_plate_score(&read);
                }
            }
            plate.score = score;
            car_plate_text(read.plate_string, plate.plate_name);
            // Codes beyond the tenth stay in the text only.
            std::fill(plate.chars, plate.chars + car_logic::kPlateChars, car_logic::kUnusedChar);
            // Entries past the reading keep kUnusedChar, the mark
            // iva_license_plate_color_recognize_pipline compares chars[7] with. A reading of seven
            // codes leaves that entry unused.
            const size_t kept =
                std::min(read.plate_string.size(), static_cast<size_t>(car_logic::kPlateChars));
            std::copy(read.plate_string.begin(), read.plate_string.begin() + static_cast<long>(kept),
                      plate.chars);
            node.plate = plate;
            if (score > t) {
                node.has_plate = 1;
                break;
            }
        }
        if (log != 1)
            continue;
        const Clock::time_point t3 = Clock::now();
        // Held until the end of this car's output, so the printed lines of two handles do not mix.
        std::lock_guard<std::mutex> dl(debug_stats.mutex);
        const double stages[4] = {Ns(t0, t1), Ns(t1, t2), Ns(t2, t3), Ns(t0, t3)};
        // Running average in which a new car weighs 1/1024 and the first one sets the value: an
        // average of 10 ms followed by a car of 1034 ms moves to 11 ms.
        for (int k = 0; k < 4; ++k)
            debug_stats.avg[k] =
                debug_stats.started ? debug_stats.avg[k] * (1023.0 / 1024.0) + stages[k] / 1024.0 : stages[k];
        debug_stats.started = true;
        debug_stats.plates += static_cast<long>(plates.size());
        debug_stats.cars++;
        printf("time_avg for PRE+LPDET+LPRECOG PER CAR = %.4f %.4f %.4f %.4f(ms) \n",
               debug_stats.avg[0] / 1000000, debug_stats.avg[1] / 1000000, debug_stats.avg[2] / 1000000,
               debug_stats.avg[3] / 1000000);
        printf("plate size %ld\t%ld\n", debug_stats.plates, debug_stats.cars);
        printf("car_det x0,y0,W,H,%d %d %d %d %d %f\n", static_cast<int>(index), Trunc(node.rect.x),
               Trunc(node.rect.y), Trunc(node.rect.width), Trunc(node.rect.height), node.score);
        // Plates behind the first confident one were not recognised, so they print without codes.
        for (size_t u = 0; u < plates.size(); ++u)
            PrintPlate(static_cast<int>(index), plates[u], reads[u]);
        // The picture number is taken under the lock, so handles logging at the same time get
        // different file names.
        WriteDetectorInput(input, debug_stats.pictures++, static_cast<int>(index), node.plate.score);
    }
}
