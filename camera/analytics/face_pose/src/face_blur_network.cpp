// The blur network: a face scored tile by tile (up to max_tiles_x x
// max_tiles_y tiles of 128 x 128), the mean tile score divided by 100.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "face_net_common.h"
#include "face_networks.h"
#include "face_pipeline.h"
#include "nn_vontuk_api.h"
#include "object_network.h"
#include "qvo_iva_image.h"

namespace {

// Edge of a tile in pixels, and also the network's input width and height.
constexpr int kSize = 128;

// Common exit for a failed init: releases whatever the record holds so far and returns null. A
// line of 0 leaves out the location message. `net` may be null, as deinit accepts that.
face_blurv2_network_t *FailInit(face_blurv2_network_t *net, int line) {
    if (line > 0)
        printf("%s CHECK PTR %d\n", "face_blurv2_network_init", line);
    face_blurv2_network_deinit(net);
    puts("face blurv2 network create fail");
    return nullptr;
}

}  // namespace

face_blurv2_network_t *face_blurv2_network_init(const char *model_dir) {
    if (model_dir == nullptr)
        return FailInit(nullptr, __LINE__);
    // The zeroed memory lets deinit work on a half-built record, where nn is still null. The
    // record must be released with free, not delete.
    auto *net = static_cast<face_blurv2_network_t *>(calloc(1, sizeof(face_blurv2_network_t)));
    if (net == nullptr)
        return FailInit(net, __LINE__);
    net->own_input = 1;
    facenet::OpenedModel m;
    // The file name is appended without a separator, so model_dir has to end with one.
    const bool opened = facenet::OpenModel(std::string(model_dir) + "faceblur_v3p0.nb", &net->platform, &m,
                                           "face_blurv2_network_init");
    // Stored before `opened` is tested, so that FailInit can release a network that was opened
    // before a later step failed.
    net->nn = m.nn;
    net->own_input = m.own_input;
    if (!opened)
        return FailInit(net, 0);
    net->nn_module = m.module;
    net->input_info = m.in;
    net->output_info = m.out;
    net->input.size = kSize * kSize * 3;
    // The input must take 128 * 128 * 3 = 49152 values and output 0 at least one. On hardware type
    // 2 and up the output must also be float32, because process copies the score out of the buffer
    // as a raw float.
    if (!facenet::InputHolds(m.in, kSize * kSize * 3, "face_blurv2_network_init") ||
        !facenet::OutputHolds(m.out, 0, 1, "face_blurv2_network_init") ||
        (net->platform.hw_type >= 2 && m.out->info[0].data_format != NN_TENSOR_FLOAT32))
        return FailInit(net, __LINE__);
    net->input.input_type = m.input_type;
    net->mem.data = m.input_data;
    net->output_req.format = 0;
    net->output_req.order = 0;
    // Set once the checks have passed; process refuses a record without it.
    net->created = 1;
    // One tile by default, which for a face larger than 128 pixels is a centred 128 x 128 cut-out.
    // Raising these limits makes process run the network once per tile.
    net->max_tiles_x = net->max_tiles_y = 1;
    TimerInit(net->perf, "face_blurv2", "FACEBLUR_PERF_EN", "FACEBLUR_PERF_STEP");
    net->profile_en = get_param_env("FACEBLUR_PROFILE_EN", 0);
    puts("face blurv2 network create success");
    return net;
}

// Lays out a grid of up to max_x by max_y square tiles over a face. For cols = 300 and max_x = 3,
// two tiles fit, the gap is (300 - 256) / 3 = 14 and the tiles start at 14 and 156.
std::vector<cv::Rect> face_blur_tiles(int cols, int rows, int max_x, int max_y, bool *none) {
    // 0.0078125 is 1/128, so this counts whole tiles. A face narrower than one tile still gets
    // one; the limit is applied last and therefore wins, even when it is 0.
    const int nx = std::min(std::max(static_cast<int>(cols * 0.0078125), 1), max_x);
    const int ny = std::min(std::max(static_cast<int>(rows * 0.0078125), 1), max_y);
    // The spare pixels are shared among the gaps before, between and after the tiles. The clamp to
    // 0 covers faces smaller than a tile.
    const int gx = std::max((cols - kSize * nx) / (nx + 1), 0),
              gy = std::max((rows - kSize * ny) / (ny + 1), 0);
    const int sx = gx + kSize, sy = gy + kSize;
    std::vector<cv::Rect> tiles;
    *none = ny < 1;
    if (*none)
        return tiles;
    for (int j = 0; j < ny; ++j) {
        // The far edge is fixed first and the near edge follows from it, so a tile stays inside
        // the image and shrinks if the image is too small.
        const int bottom = std::min((j + 1) * sy, rows), top = std::max(bottom - kSize, 0);
        for (int i = 0; i < nx; ++i) {
            const int right = std::min((i + 1) * sx, cols), left = std::max(right - kSize, 0);
            cv::Rect t(left, top, right - left, bottom - top);
            // A tile cut short on one side is reduced to its centred square, so the resize does
            // not distort it. A 128 x 100 tile becomes 100 x 100, shifted right by 14.
            const int m = std::min(t.width, t.height);
            tiles.emplace_back(t.x + (t.width - m) / 2, t.y + (t.height - m) / 2, m, m);
        }
    }
    return tiles;
}

// Runs the network once per tile and leaves the averaged score in net->blur. One failing tile
// fails the call and sets blur to 0, with no partial mean. The caller must hold the slot's lock if
// the record is shared.
int face_blurv2_network_process(face_blurv2_network_t *net, const cv::Mat &face) {
    if (net == nullptr || net->created != 1 || face.empty() || face.type() != CV_8UC3)
        return -1;
    bool none = false;
    const std::vector<cv::Rect> tiles =
        face_blur_tiles(face.cols, face.rows, net->max_tiles_x, net->max_tiles_y, &none);
    // A row limit below 1 counts as success with NAN as the score, so a reader of blur has to be
    // ready for it.
    if (none) {
        net->blur = NAN;
        return 0;
    }
    float sum = 0.0f;
    int count = 0;
    for (const cv::Rect &t : tiles) {
        cv::Mat sized;
        // The width is tested before the region is cut out. The result's size is checked too,
        // because net->input.size was fixed for 128 x 128 at init.
        if (t.width <= 0 || qvo_resize(face(t), sized, kSize, kSize, 1, 1, 127) < 0 || sized.cols != kSize ||
            sized.rows != kSize) {
            net->blur = 0.0f;
            return -1;
        }
        TimerStamp(net->perf);
        qvo_image_preprocess(sized, net->input, net->mem, &net->platform, net->input_info);
        const int refused = vontuk_func.module_input_set(net->nn_module, &net->input);
        show_profile(net->nn_module, net->profile_en);
        TimerStamp(net->perf);
        // A refused input skips the fetch and takes the same failure path as a missing output, so
        // an old result is not mistaken for this tile's.
        __nnout *outs =
            refused == 0 ? vontuk_func.module_output_get(net->nn_module, net->output_req) : nullptr;
        if (outs == nullptr || outs[0].buf == nullptr) {
            printf("%s CHECK PTR %d\n", "face_blurv2_network_process", __LINE__);
            // Drops the stamps of the unfinished tile so that they do not mix with the next timing
            // round.
            net->perf.stamp_count = 0;
            net->blur = 0.0f;
            return -1;
        }
        TimerStamp(net->perf);
        float v;
        memcpy(&v, outs[0].buf, sizeof(v));
        // Holds the score of the latest tile, while blur holds the mean.
        net->tile_score = v;
        sum += v;
        ++count;
        TimerEnd(net->perf);
    }
    // Tile scores of 40 and 60 give 100 / 100 / 2 = 0.5.
    net->blur = static_cast<float>(static_cast<double>(sum) / 100.0 / count);
    return 0;
}

// Works on partly initialised records too: the network is released only if one was opened.
// own_input is passed on as OpenModel reported it.
void face_blurv2_network_deinit(face_blurv2_network_t *net) {
    if (net == nullptr)
        return;
    if (net->nn != nullptr)
        deinit_vontuk_network(net->nn, net->own_input);
    free(net);
}

// Writes the blur score of one detected face into node.blur. Only missing handles return -1; a box
// outside the frame or a failed run yields a blur of 0 with return value 0, so the return value
// alone does not show that a score was measured.
int iva_face_blur_detect(qvo_iva_face_struct *handle, cv::Mat &frame, qvo_iva_face_node_t &node) {
    if (handle == nullptr) {
        puts("\"iva_face_handle is NULL\"");
        return -1;
    }
    face_net_slot *slot = face_registry_slot(FACE_SLOT_BLUR);
    if (slot == nullptr) {
        puts("\"handle is NULL, please init first\"");
        return -1;
    }
    if (slot->net == nullptr) {
        puts("\"blur network handle is NULL, please init first\"");
        return -1;
    }
    auto round = [](float v) { return static_cast<int>(std::lround(v)); };
    // Position and size are rounded separately, then cut to the frame: x = -3.4 with width 50.2
    // rounds to -3 and 50 and is clipped to 0 and 47. Without overlap the intersection is empty,
    // which the area test below catches.
    const cv::Rect box = cv::Rect(round(node.det_rect.x), round(node.det_rect.y), round(node.det_rect.width),
                                  round(node.det_rect.height)) &
                         cv::Rect(0, 0, frame.cols, frame.rows);
    // Covers both the run and the reading of net->blur, which the next run overwrites.
    std::lock_guard<std::mutex> lock(slot->lock);
    auto *net = static_cast<face_blurv2_network_t *>(slot->net);
    if (box.area() <= 0 || face_blurv2_network_process(net, frame(box)) != 0) {
        puts("face blur_network_process failed\n");
        node.blur = 0.0f;
    } else {
        node.blur = net->blur;
    }
    return 0;
}
