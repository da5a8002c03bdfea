// The 106-point landmark network and the dense landmarks of one face: a
// square crop scaled so that the longer box side spans 128 of the model's
// 192 pixels, the points mapped back into frame coordinates.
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

// Finds 106 landmarks of a face by cutting a padded square around its box, resizing it to 192 x
// 192, running the network and mapping the points back to the frame. The crop function hands its
// centre and scale to the caller, which needs the same values to undo the mapping. The network
// lives in a registry slot that must be filled before detection, and the slot's lock guards the
// run because the struct holds the input and output buffers. Init and deinit own the network, its
// platform record and the optional profiling.
constexpr int kSize = 192;
// 106 points times two coordinates, stored as x, y pairs.
constexpr int kValues = 212;

// Common failure exit of init: closes and frees what has been set up so far and returns null. It
// works at any stage, null included, because the struct is zeroed on allocation and deinit tests
// what it releases.
face_landmark_network_t *FailInit(face_landmark_network_t *net, int line) {
    if (line > 0)
        printf("%s CHECK PTR %d\n", "face_landmark_network_init", line);
    face_landmark_network_deinit(net);
    puts("face landmark network init fail");
    return nullptr;
}

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
int Round(double v) {
    return static_cast<int>(std::lround(v));
}

}  // namespace

face_landmark_network_t *face_landmark_network_init(const char *model_dir) {
    if (model_dir == nullptr)
        return FailInit(nullptr, __LINE__);
    auto *net = static_cast<face_landmark_network_t *>(calloc(1, sizeof(face_landmark_network_t)));
    if (net == nullptr)
        return FailInit(net, __LINE__);
    net->own_input = 1;
    // The platform record is a separate allocation owned by the network struct and freed with it
    // in deinit.
    net->platform = static_cast<cvx_platform_info_t *>(calloc(1, sizeof(cvx_platform_info_t)));
    if (net->platform == nullptr)
        return FailInit(net, __LINE__);
    facenet::OpenedModel m;
    // Plain concatenation, so model_dir must end with a separator.
    const bool opened = facenet::OpenModel(std::string(model_dir) + "face_landmark_5.16.nb", net->platform,
                                           &m, "face_landmark_network_init");
    // Stored before the result is tested, so that FailInit can close a network left open by a
    // failed start.
    net->nn = m.nn;
    net->own_input = m.own_input;
    if (!opened)
        return FailInit(net, 0);
    net->nn_module = m.module;
    // The points are read as 212 bytes of output 0.
    if (!facenet::InputHolds(m.in, kSize * kSize * 3, "face_landmark_network_init") ||
        !facenet::OutputHolds(m.out, 0, kValues, "face_landmark_network_init") ||
        nn_tensor_element_bytes(m.out->info[0].data_format) != 1)
        return FailInit(net, __LINE__);
    memset(&net->profile, 0, sizeof(net->profile));
    // Profiling is switched on here and off in deinit, both depending on the same environment
    // variable, so its value should not change while the network exists.
    if (get_param_env("NETWORK_PROFILE_EN", 0) != 0)
        vontuk_func.util_enableProfile(net->nn_module, &net->profile);
    // Set once the tensors are checked and profiling is settled. Process refuses to run without
    // it, and deinit reads it before touching the profile.
    net->created = 1;
    net->input.size = kSize * kSize * 3;
    net->out_scale = m.out->info[0].scale;
    net->out_zp = m.out->info[0].zp;
    net->input.input_type = m.input_type;
    net->output_req.format = m.format;
    net->output_req.order = 2;
    net->mem.data = m.input_data;
    TimerInit(net->perf, "facelandmark", "FACELM_PERFORMANCE_EN", "FACELM_PERFORMANCE_STEP");
    puts("face landmark network create init");
    return net;
}

namespace {

// Converts the 212 output bytes to real values and appends them as 106 points. The platform
// decides how a byte is read: 240 counts as 240 on hw_type 0 and 1 but as -16 on hw_type 2, before
// the zero point is subtracted and the scale applied. The points are added to the vector, so the
// caller has to empty it first.
int postprocess(face_landmark_network_t *net, __nnout *outputs, int hw_type,
                std::vector<cv::Point_<float>> &points) {
    const auto *bytes = static_cast<const uint8_t *>(outputs[0].buf);
    if (hw_type == 0 || hw_type == 1) {
        for (int i = 0; i < kValues; ++i)
            net->values[i] = static_cast<float>(bytes[i] - net->out_zp) * net->out_scale;
    } else if (hw_type == 2) {
        for (int i = 0; i < kValues; ++i)
            net->values[i] = static_cast<float>(static_cast<int8_t>(bytes[i]) - net->out_zp) * net->out_scale;
    } else {
        printf("hw_type %d fail\n\n", hw_type);
        return -1;
    }
    for (int k = 0; k < kValues / 2; ++k)
        points.emplace_back(net->values[2 * k], net->values[2 * k + 1]);
    return 0;
}

}  // namespace

int face_landmark_network_process(face_landmark_network_t *net, cv::Mat &image,
                                  std::vector<cv::Point_<float>> &points) {
    // Emptied before the checks, so a refused image or a failed run does not leave the points of
    // an earlier face behind.
    points.clear();
    // The image must fill one unbroken block, so a view into a larger picture is refused here even
    // at the right size.
    if (net == nullptr || net->created != 1 || image.cols != kSize || image.rows != kSize ||
        image.type() != CV_8UC3 || !image.isContinuous()) {
        puts("face_landmark_network_process: the image must be 192x192, 8-bit BGR");
        return -1;
    }
    TimerStamp(net->perf);
    qvo_image_preprocess(image, net->input, net->mem, net->platform, net->nn->in_info);
    TimerStamp(net->perf);
    const int status = vontuk_func.module_input_set(net->nn_module, &net->input);
    if (status != 0) {
        printf("%s CHECK STATUS %d\n", "face_landmark_network_process", __LINE__);
        // Drops the stamps of the failed run, since TimerEnd is not reached.
        net->perf.stamp_count = 0;
        return -1;
    }
    show_profile(net->nn_module, get_param_env("NETWORK_PROFILE_EN", 0));
    TimerStamp(net->perf);
    __nnout *outs = vontuk_func.module_output_get(net->nn_module, net->output_req);
    if (outs == nullptr || outs[0].buf == nullptr) {
        printf("%s CHECK STATUS %d\n", "face_landmark_network_process", __LINE__);
        net->perf.stamp_count = 0;
        return -1;
    }
    TimerStamp(net->perf);
    postprocess(net, outs, net->platform->hw_type, points);
    TimerEnd(net->perf);
    return 0;
}

void face_landmark_network_deinit(face_landmark_network_t *net) {
    if (net == nullptr) {
        puts("The face landmark network pointer is NULL");
        return;
    }
    // Has to come before the network is closed, because it works on the module handle. A struct
    // that failed during init has created at 0 and skips it.
    if (net->created && get_param_env("NETWORK_PROFILE_EN", 0) != 0)
        vontuk_func.util_disableProfile(net->nn_module, &net->profile);
    if (net->nn != nullptr)
        deinit_vontuk_network(net->nn, net->own_input);
    // The platform pointer may still be null after a failed init, which free accepts.
    free(net->platform);
    free(net);
    puts("The face landmark network deinit successful\n");
}

cv::Mat face_landmark_crop(const cv::Mat &frame, const cv::Rect2f &r, float *pcx, float *pcy, float *ps) {
    // The longer box side becomes 128 model pixels, leaving 32 on either side of it. A side of 256
    // gives s = 0.5, so the crop covers about 192 / 0.5 = 384 frame pixels. A box with both sides
    // zero would divide by zero; the caller rules that out.
    const float s = 128.0f / std::max(r.width, r.height);
    const float cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    *pcx = cx;
    *pcy = cy;
    *ps = s;
    // Half the model width, 96, is taken back from the centre, and 191 is the step from the first
    // to the last model pixel. With s = 0.5 and cx = 300, x0 is 108 and x1 is 490.
    const double x0 = cx - 96.0 / s, y0 = cy - 96.0 / s, x1 = x0 + 191.0 / s, y1 = y0 + 191.0 / s;
    const cv::Rect whole(0, 0, frame.cols, frame.rows);
    if (x0 >= 0 && y0 >= 0 && x1 <= frame.cols - 1 && y1 <= frame.rows - 1) {
        // The intersection catches a rounded edge that would step past the frame. The result is a
        // view sharing the frame's pixels, so writing to it would change the frame.
        const cv::Rect box = cv::Rect(Round(x0), Round(y0), Round(x1 - x0), Round(y1 - y0)) & whole;
        return frame(box);
    }
    // The square reaches past the frame: a black canvas is made and the visible part copied in,
    // which keeps the face at the same place and scale as in the normal case.
    cv::Mat crop(static_cast<int>(y1 - y0 + 1), static_cast<int>(x1 - x0 + 1), CV_8UC3, cv::Scalar::all(0));
    const double hw = (x1 - x0) / 2, hh = (y1 - y0) / 2;
    const double left = cx - hw > 0 ? cx - hw : 0, top = cy - hh > 0 ? cy - hh : 0;
    const double right = std::min<double>(cx + hw, frame.cols),
                 bottom = std::min<double>(cy + hh, frame.rows);
    // Where the visible part starts on the canvas. With s = 0.5 and cx = 100, hw is 191 and left
    // is 0, so dx is 191 - 100 = 91 black columns.
    const double dx = std::max(0.0, std::floor(hw - (cx - left))),
                 dy = std::max(0.0, std::floor(hh - (cy - top)));
    // Width of the visible part, held inside the canvas. In the same example, with a frame 640
    // wide, right is 291 and both terms give 291, on a canvas of 383 columns.
    const double dw = std::min(std::floor(right - cx + hw - dx), crop.cols - dx - 1);
    const double dh = std::min(std::floor(bottom - cy + hh - dy), crop.rows - dy - 1);
    // Both rectangles kept inside their images: a face far outside the frame
    // copies nothing rather than reading past it.
    cv::Rect src(Round(left), Round(top), Round(dw), Round(dh));
    cv::Rect dst(Round(dx), Round(dy), Round(dw), Round(dh));
    src &= whole;
    dst &= cv::Rect(0, 0, crop.cols, crop.rows);
    // Rounding and clipping can leave the two rectangles with different sizes; the smaller one is
    // used so that source and destination agree and copyTo writes into the canvas.
    const int w = std::min(src.width, dst.width), h = std::min(src.height, dst.height);
    if (w > 0 && h > 0)
        frame(cv::Rect(src.x, src.y, w, h)).copyTo(crop(cv::Rect(dst.x, dst.y, w, h)));
    return crop;
}

int iva_face_landmark_keypoints_detect_v2(qvo_iva_face_struct *handle, cv::Mat &frame,
                                          const qvo_iva_face_node_t &node,
                                          std::vector<cv::Point_<float>> &points) {
    if (handle == nullptr) {
        puts("\"iva_face_handle is NULL\"");
        return -1;
    }
    face_net_slot *slot = face_registry_slot(FACE_SLOT_LANDMARK);
    if (slot == nullptr) {
        puts("\"handle is NULL, please init first\"");
        return -1;
    }
    if (slot->net == nullptr) {
        puts("\"network handle is NULL, please init first\"");
        return -1;
    }
    // The negated comparisons refuse zero, negative and NaN sizes, which would spoil the crop
    // scale.
    if (frame.empty() || frame.type() != CV_8UC3 || !(node.face_rect.width > 0) ||
        !(node.face_rect.height > 0))
        return -1;
    float cx, cy, s;
    cv::Mat crop = face_landmark_crop(frame, node.face_rect, &cx, &cy, &s);
    if (crop.empty())
        return -1;
    cv::Mat input;
    if (qvo_resize(crop, input, kSize, kSize, 0, 1, 127) < 0)
        return -1;
    {
        // Cropping and resizing use local images and stay outside the lock; only the run, which
        // uses the shared buffers of the network, is serialised.
        std::lock_guard<std::mutex> lock(slot->lock);
        if (face_landmark_network_process(static_cast<face_landmark_network_t *>(slot->net), input, points) !=
            0)
            return -1;
    }
    for (cv::Point_<float> &p : points) {
        // Model output runs from -1 to 1 across the crop, so (p + 1) * 96 is a position in the
        // 192-pixel input. Dividing by s and adding the crop's corner gives frame coordinates.
        // With s = 0.5 and cx = 300, an x of 0 maps to 300 - 192 + 192 = 300 and an x of 1 to 492.
        const float u = (p.x + 1) * 96, v = (p.y + 1) * 96;
        p.x = cx - 96 / s + u / s;
        p.y = cy - 96 / s + v / s;
    }
    return 0;
}
