// The head pose network: 62 face-model parameters from a 120 x 120 RGB crop,
// of which the first 12, de-normalised, are a 3 x 4 projection matrix whose
// decomposition gives the three angles.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "face_net_common.h"
#include "face_networks.h"
#include "face_pipeline.h"
#include "nn_vontuk_api.h"
#include "object_network.h"
#include "qvo_iva_image.h"

namespace {

constexpr int kSize = 120;
constexpr int kParams = 62;

// Row-major 3 x 4 order, so entries 3, 7 and 11 are the translation column, hence their much
// larger size. A raw output of 0 gives back the mean itself.
const float kMean[12] = {0.00034926363f,  2.5279013e-07f, -6.8751979e-07f, 60.167957f,
                         -6.2955132e-07f, 0.00057572004f, -5.0853912e-05f, 74.278198f,
                         5.4009172e-07f,  6.5741384e-05f, 0.00034420125f,  -66.671577f};
// Must stay free of zeros, because face_pose_network_raw_of divides by these values.
const float kStd[12] = {0.00017632153f, 6.7379435e-05f, 0.00044708489f, 26.550232f,
                        0.0001231377f,  4.4930217e-05f, 7.9236706e-05f, 6.982563f,
                        0.00043504441f, 0.0001231489f,  0.00017400002f, 20.80304f};

// Common exit for a failed init: it frees whatever was built and returns null for the caller to
// pass on. A line of 0 leaves out the CHECK PTR message, and a null net is accepted because deinit
// tests for it.
face_pose_network_t *FailInit(face_pose_network_t *net, int line) {
    if (line > 0)
        printf("%s CHECK PTR %d\n", "face_pose_network_init", line);
    face_pose_network_deinit(net);
    puts("face pose network create fail");
    return nullptr;
}

}  // namespace

face_pose_network_t *face_pose_network_init(const char *model_dir) {
    if (model_dir == nullptr)
        return FailInit(nullptr, __LINE__);
    // Zeroed memory keeps nn null until a model is opened, and deinit relies on that to tell
    // whether there is a network to release.
    auto *net = static_cast<face_pose_network_t *>(calloc(1, sizeof(face_pose_network_t)));
    if (net == nullptr)
        return FailInit(net, __LINE__);
    net->own_input = 1;
    facenet::OpenedModel m;
    const bool opened = facenet::OpenModel(std::string(model_dir) + "face_pose_v1p0.nb", &net->platform, &m,
                                           "face_pose_network_init");
    // Copied before opened is tested, so that FailInit can release whatever a failed open left in
    // m.
    net->nn = m.nn;
    net->own_input = m.own_input;
    if (!opened)
        return FailInit(net, 0);
    net->input.size = kSize * kSize * 3;
    // The process call refuses a net without this mark. The checks below may still fail, but then
    // the whole struct is freed and nobody sees it.
    net->created = 1;
    // 62 floats are read from output 0; on type 2 the description tells the type.
    if (!facenet::InputHolds(m.in, kSize * kSize * 3, "face_pose_network_init") ||
        !facenet::OutputHolds(m.out, 0, kParams, "face_pose_network_init") ||
        (net->platform.hw_type >= 2 && m.out->info[0].data_format != NN_TENSOR_FLOAT32))
        return FailInit(net, __LINE__);
    net->input.input_type = m.input_type;
    net->output_req.format = 0;
    net->output_req.order = 0;
    net->mem.data = m.input_data;
    TimerInit(net->perf, "face_pose", "FACEPOSE_PERF_EN", "FACEPOSE_PERF_STEP");
    net->profile_en = get_param_env("FACEPOSE_PROFILE_EN", 0);
    puts("face pose network create success");
    return net;
}

// Expects de-normalised parameters. OpenCV returns the Euler angles as three doubles in degrees,
// even for a float matrix, hence the double pointer. The output order is minus the y rotation,
// then x, then z.
void calc_pose(const float *params, float *angles) {
    cv::Mat P(3, 4, CV_32F);
    for (int i = 0; i < 12; ++i)
        P.at<float>(i / 4, i % 4) = params[i];
    cv::Mat K, R, t, euler;
    cv::decomposeProjectionMatrix(P, K, R, t, cv::noArray(), cv::noArray(), cv::noArray(), euler);
    const double *e = euler.ptr<double>();
    angles[0] = static_cast<float>(-e[1]);
    angles[1] = static_cast<float>(e[0]);
    angles[2] = static_cast<float>(e[2]);
}

// The inverse of the de-normalisation in face_pose_network_postprocess. For example, params[3] =
// 86.718189 is one deviation above its mean, 60.167957 + 26.550232, and gives raw[3] = 1.
void face_pose_network_raw_of(const float *params, float *raw) {
    for (int i = 0; i < 12; ++i)
        raw[i] = (params[i] - kMean[i]) / kStd[i];
}

// Needs only the first 12 raw values and leaves them unchanged. The third angle changes sign here,
// so pose[2] is the opposite of what calc_pose returns for the same matrix.
void face_pose_network_postprocess(face_pose_network_t *net) {
    float q[12];
    for (int i = 0; i < 12; ++i)
        q[i] = kMean[i] + net->raw[i] * kStd[i];
    float a[3];
    calc_pose(q, a);
    net->pose[0] = a[0];
    net->pose[1] = a[1];
    net->pose[2] = -a[2];
}

int face_pose_network_process(face_pose_network_t *net, cv::Mat &crop) {
    // A view cut from a wider image has gaps between its rows, so it fails the continuity test
    // even at the right size and type.
    if (net == nullptr || net->created != 1 || crop.cols != kSize || crop.rows != kSize ||
        crop.type() != CV_8UC3 || !crop.isContinuous()) {
        puts("face_pose_network_process: the crop must be 120x120, 8-bit RGB");
        return -1;
    }
    TimerStamp(net->perf);
    qvo_image_preprocess(crop, net->input, net->mem, &net->platform, net->nn->in_info);
    const int refused = vontuk_func.module_input_set(net->nn->context, &net->input);
    show_profile(net->nn->context, net->profile_en);
    TimerStamp(net->perf);
    // The output is asked for only after the input was accepted. A refused input leaves outs null,
    // so both failures go through the one branch below.
    __nnout *outs = refused == 0 ? vontuk_func.module_output_get(net->nn->context, net->output_req) : nullptr;
    if (outs == nullptr || outs[0].buf == nullptr) {
        // raw and pose keep the last run's values.
        printf("%s CHECK STATUS %d\n", "face_pose_network_process", refused);
        // Drops the stamps of the abandoned run, so that they don't mix with those of the next
        // one.
        net->perf.stamp_count = 0;
        return -1;
    }
    TimerStamp(net->perf);
    // A plain byte copy, which relies on the size and float format checks made in init.
    memcpy(net->raw, outs[0].buf, sizeof(net->raw));
    face_pose_network_postprocess(net);
    TimerEnd(net->perf);
    return 0;
}

// Also accepts null and a half-built net from FailInit. The struct itself is freed, so the caller
// must drop its pointer.
void face_pose_network_deinit(face_pose_network_t *net) {
    if (net == nullptr) {
        puts("The face pose network pointer is NULL");
        return;
    }
    if (net->nn != nullptr)
        deinit_vontuk_network(net->nn, net->own_input);
    free(net);
}

// Cuts a square around the box, enlarged 1.58 times and moved down by 0.14 of the mean side. A box
// at (100, 100) of 110 x 110 gives a = 110, centre (155, 170) and half = int(173.8) / 2 = 86, so
// the square is (69, 84, 172, 172). The result is empty when half is 0, which happens for a mean
// side of 1 or less.
cv::Mat face_pose_crop(const cv::Mat &frame, const cv::Rect2f &r, cv::Rect *square) {
    const int xa = static_cast<int>(r.x), xb = static_cast<int>(r.x + r.width);
    const int ya = static_cast<int>(r.y), yb = static_cast<int>(r.y + r.height);
    const int a = (xb - xa + yb - ya) / 2;
    const int cx = static_cast<int>(xb - (xb - xa) * 0.5);
    const int cy = static_cast<int>(yb - (yb - ya) * 0.5 + a * 0.14);
    const int half = static_cast<int>(a * 1.58) / 2;
    *square = cv::Rect(cx - half, cy - half, 2 * half, 2 * half);
    if (half <= 0)
        return cv::Mat();
    // The returned crop is a view that shares the frame's pixels. A square that just touches the
    // right or bottom border already takes the padded path.
    if (cx - half >= 0 && cy - half >= 0 && cx + half < frame.cols && cy + half < frame.rows)
        return frame(*square);
    // The fallback square sits on the plain box centre.
    const double ux = r.x + static_cast<int>(r.width) / 2, uy = r.y + static_cast<int>(r.height) / 2;
    // Starts black, so whatever lies outside the frame stays black after the copy.
    cv::Mat crop(2 * half + 1, 2 * half + 1, CV_8UC3, cv::Scalar::all(0));
    const double left = ux - half > 0 ? ux - half : 0, top = uy - half > 0 ? uy - half : 0;
    const double right = std::min<double>(ux + half, frame.cols),
                 bottom = std::min<double>(uy + half, frame.rows);
    // dx and dy are the padding before the first copied pixel. With ux = 50, half = 86 and a frame
    // 640 wide, left = 0, right = 136, dx = 36 and dw = 136, so frame columns 0 to 135 land in
    // crop columns 36 to 171.
    const double dx = std::max(0.0, half - (ux - left)), dy = std::max(0.0, half - (uy - top));
    const double dw = std::min(right - ux + half - dx, crop.cols - dx - 1);
    const double dh = std::min(bottom - uy + half - dy, crop.cols - dy - 1);
    auto round = [](double v) { return static_cast<int>(std::lround(v)); };
    cv::Rect src(round(left), round(top), round(dw), round(dh));
    cv::Rect dst(round(dx), round(dy), round(dw), round(dh));
    // Rounding can push a rectangle past its image or make the two differ in size. OpenCV throws
    // on a view outside the image, so both are clipped and the smaller width and height are used.
    src &= cv::Rect(0, 0, frame.cols, frame.rows);
    dst &= cv::Rect(0, 0, crop.cols, crop.rows);
    const int w = std::min(src.width, dst.width), h = std::min(src.height, dst.height);
    if (w > 0 && h > 0)
        frame(cv::Rect(src.x, src.y, w, h)).copyTo(crop(cv::Rect(dst.x, dst.y, w, h)));
    return crop;
}

int iva_face_pose_detect(qvo_iva_face_struct *handle, cv::Mat &frame, qvo_iva_face_node_t &node) {
    if (handle == nullptr) {
        puts("\"iva_face_handle is NULL\"");
        return -1;
    }
    face_net_slot *slot = face_registry_slot(FACE_SLOT_POSE);
    if (slot == nullptr) {
        puts("\"handle is NULL, please init first\"");
        return -1;
    }
    if (slot->net == nullptr) {
        puts("\"pose network handle is NULL, please init first\"");
        return -1;
    }
    if (frame.empty() || frame.type() != CV_8UC3)
        return -1;
    cv::Rect square;
    cv::Mat crop = face_pose_crop(frame, node.det_rect, &square);
    if (crop.empty())
        return -1;
    cv::Mat sized, rgb;
    if (qvo_resize(crop, sized, kSize, kSize, 0, 1, 127) < 0)
        return -1;
    // The frame is in BGR order while the network takes RGB.
    cv::cvtColor(sized, rgb, cv::COLOR_BGR2RGB);
    // Only the network run and the copy of its result need the lock; cropping and resizing work on
    // local images.
    std::lock_guard<std::mutex> lock(slot->lock);
    auto *net = static_cast<face_pose_network_t *>(slot->net);
    face_pose_network_process(net, rgb);
    // Copied while the lock is still held, because the next run on this shared net overwrites
    // pose.
    memcpy(node.pose, net->pose, sizeof(node.pose));
    return 0;
}
