// Liveness from a colour and an infrared frame of the same scene: every
// infrared face the stereo network accepts marks the colour face it
// resembles most as live; a face that no accepted infrared face matches is
// not live, and its recognition is withdrawn, so that a photograph held up to
// the colour camera is never taken for the person.
#include <cmath>
#include <cstdio>
#include <mutex>
#include <sstream>

#include <opencv2/imgproc.hpp>

#include "face_attr.h"
#include "face_networks.h"
#include "face_pipeline.h"
#include "face_recog.h"
#include "qvo_iva_nn.h"

namespace {

// Detects faces in the infrared frame first and then in the colour frame, scores the infrared
// crops for liveness, and compares the features of accepted ones with those of the colour faces.
// The caller's list receives the colour faces with their live flag, or the infrared faces marked
// not live when the colour frame has none. Results are appended at the end, so an error return
// leaves the list as it was. The detection and stereo networks and both handle contexts must be
// set up beforehand, and param_lock is held from the checks to the return.
bool HasPixels(const cv::Mat &m) {
    return m.data != nullptr && m.total() > 0;
}

// The face box limited to a frame of width x height.
cv::Rect2f LimitTo(cv::Rect2f r, int width, int height) {
    r.x = std::min(r.x, static_cast<float>(width));
    r.y = std::min(r.y, static_cast<float>(height));
    // Cuts the right edge to the last pixel: x = 600 and width 100 in a frame 640 wide become
    // width 39, ending at 639.
    if (r.x + r.width >= static_cast<float>(width))
        r.width = static_cast<float>(width) - r.x - 1;
    if (r.y + r.height >= static_cast<float>(height))
        r.height = static_cast<float>(height) - r.y - 1;
    return r;
}

// The infrared pass: tracking off and a fixed confidence, whatever the
// handle's settings, which hold again afterwards.
int InfraredPass(qvo_iva_face_struct *handle, const cv::Mat &ir_img,
                 std::vector<qvo_iva_face_node_t> *nodes) {
    face_ctx *ctx = handle->ctx_fd;
    int tracking;
    float thresh;
    {
        // The lock covers the saving and changing of the settings and is released at the end of
        // this block, before detection starts.
        std::lock_guard<std::mutex> frame_lock(ctx->frame_lock);
        tracking = ctx->param.tracking_enable;
        thresh = ctx->param.detect_param.detect_score_thresh;
        ctx->param.tracking_enable = 0;
        ctx->param.detect_param.detect_score_thresh = 0.45f;
    }
    qvo_iva_face_input_t in;
    in.img = ir_img;
    const int rc = iva_face_detect_v2(handle, &in, nodes);
    // Reached whether detection succeeded or not, so the saved settings return before the caller
    // looks at rc.
    std::lock_guard<std::mutex> frame_lock(ctx->frame_lock);
    ctx->param.tracking_enable = tracking;
    ctx->param.detect_param.detect_score_thresh = thresh;
    return rc;
}

}  // namespace

int iva_face_detect_live_v2(qvo_iva_face_struct *handle, const cv::Mat &img, const cv::Mat &ir_img,
                            std::vector<qvo_iva_face_node_t> *nodes) {
    if (handle == nullptr) {
        puts("\"iva_face_handle is NULL\"");
        return -1;
    }
    face_net_slot *det = face_registry_slot(FACE_SLOT_DETECT);
    if (det == nullptr) {
        puts("\"handle is NULL, please init first\"");
        return -1;
    }
    if (det->net == nullptr) {
        puts("\"face detect network handle is NULL, please init first\"");
        return -1;
    }
    face_net_slot *stereo = face_registry_slot(FACE_SLOT_STEREO);
    if (stereo == nullptr || stereo->net == nullptr) {
        puts("\"face stereo network handle is NULL, please init first\"");
        return -1;
    }
    if (handle->ctx_fd == nullptr) {
        puts("\"iva_face_handle fact detect context is NULL, please init first\"");
        return -1;
    }
    // Needed although the infrared pass turns tracking off, because the colour pass runs with the
    // handle's own tracking setting.
    if (handle->track_ctx == nullptr) {
        puts("\"iva_face_handle face tracking context is NULL, please init first\"");
        return -1;
    }
    if (nodes == nullptr || !HasPixels(img) || !HasPixels(ir_img)) {
        printf("the input image for iva_face_detect_live is empty !\n");
        return -1;
    }
    // Held for the whole call. Without it, a second live call on the same handle could save the
    // temporary infrared settings as if they were the real ones and put them back later.
    std::lock_guard<std::mutex> param_lock(handle->ctx_fd->param_lock);
    const bool debug = get_param_env("FACE_STEREO_DEBUG", 0) != 0;

    std::vector<qvo_iva_face_node_t> ir_faces, rgb_faces;
    // Runs first, so a frame without infrared faces ends the call before the colour pass is paid
    // for.
    int rc = InfraredPass(handle, ir_img, &ir_faces);
    if (rc != 0) {
        puts("error at iva_face_detect for ir");
        return rc;
    }
    // Success with nothing appended: the colour frame is not examined in this case.
    if (ir_faces.empty()) {
        puts("there is no face in ir_img, return");
        return 0;
    }
    qvo_iva_face_input_t in;
    in.img = img;
    rc = iva_face_detect_v2(handle, &in, &rgb_faces);
    if (rc != 0) {
        puts("error at iva_face_detect for rgb");
        return rc;
    }
    if (rgb_faces.empty()) {
        puts("there is no face in rgb_img, return ");
        for (qvo_iva_face_node_t &n : ir_faces) {
            // The infrared box is cut to the size of the colour frame, since the caller receives
            // it in place of a colour face.
            n.face_rect = LimitTo(n.face_rect, img.cols, img.rows);
            n.live = 0;
            nodes->push_back(std::move(n));
        }
        return 0;
    }
    // Not live is the starting state; a match further down is the one thing that changes it.
    for (qvo_iva_face_node_t &n : rgb_faces)
        n.live = 0;
    if (debug)
        printf("RGB/IR face num: %d ,%d\n", static_cast<int>(rgb_faces.size()),
               static_cast<int>(ir_faces.size()));

    // A second header over the same pixels; nothing is copied.
    cv::Mat ir_frame = ir_img;
    const cv::Rect whole(0, 0, ir_img.cols, ir_img.rows);
    for (size_t i = 0; i < ir_faces.size(); ++i) {
        qvo_iva_face_node_t &ir = ir_faces[i];
        const cv::Rect2f &r = ir.face_rect;
        // A box reaching past the frame is cut to it; one wholly outside
        // leaves an empty crop, which the liveness call refuses.
        const cv::Rect box =
            cv::Rect(static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(r.y)),
                     static_cast<int>(std::lround(r.width)), static_cast<int>(std::lround(r.height))) &
            whole;
        // A view into the infrared frame, or an empty image when nothing of the box lies inside
        // it.
        cv::Mat crop = box.area() > 0 ? ir_img(box) : cv::Mat();
        float live[2] = {0.0f, 0.0f};
        const int st = iva_stereo_process(handle, crop, live);
        if (debug && !crop.empty()) {
            cv::Mat rgb;
            cv::cvtColor(crop, rgb, cv::COLOR_BGR2RGB);
            std::ostringstream name;
            name << "/mnt/output/faceir_" << i << "_" << live[1] << ".jpg";
            face_debug_jpeg(rgb, "/mnt/output/", name.str());
            printf("ir_face_num/IR0/IR1,%d, %f, %f\n", static_cast<int>(i), static_cast<double>(live[0]),
                   static_cast<double>(live[1]));
        }
        // One failed liveness run ends the whole call, and the flags set so far are lost with the
        // local list.
        if (st != 0) {
            puts("\"iva_stereo_process failed\"");
            return -1;
        }
        // The second of the two scores decides. Below 0.2 the infrared face is skipped and cannot
        // mark a colour face; the remaining ones are still examined.
        if (static_cast<double>(live[1]) < 0.2) {
            puts("iva_stereo_run result is spoof");
            continue;
        }
        qvo_iva_face_feature_t feature = {};
        // The feature is taken from the whole infrared frame and the face node, not from the crop
        // used for liveness.
        if (iva_face_recognize_v2(handle, ir_frame, ir, 0, &feature, 1) != 0) {
            puts("\"ir iva_face_recognize_v2 failed\"");
            return -1;
        }
        // Starts below 0, so the first colour face with a similarity above -1 becomes the
        // candidate. The strict comparison below keeps the earlier face on a tie.
        float best = -1.0f;
        int best_at = -1;
        for (size_t k = 0; k < rgb_faces.size(); ++k) {
            float sim = 0.0f;
            iva_face_similarity_u8_v2(&feature, &rgb_faces[k].feature, 1, &sim);
            if (debug)
                printf("ir_face_num/rgb_face_num/sim: %d, %d, %f\n", static_cast<int>(i), static_cast<int>(k),
                       static_cast<double>(sim));
            if (sim > best) {
                best = sim;
                best_at = static_cast<int>(k);
            }
        }
        // The best match must also exceed 0.3. Similarities of 0.25, 0.62 and 0.41 mark the second
        // colour face; 0.25 alone would mark none. Two infrared faces may pick the same colour
        // face, which then simply stays live.
        if (best > 0.3f && best_at >= 0)
            rgb_faces[static_cast<size_t>(best_at)].live = 1;
    }
    for (qvo_iva_face_node_t &n : rgb_faces) {
        // A recognition result stands only together with liveness; any other combination,
        // including a recognized value other than 1, becomes 0.
        n.recognized = n.recognized == 1 && n.live == 1 ? 1 : 0;
        // Added behind whatever the caller's list already holds, so a caller that reuses the list
        // has to clear it.
        nodes->push_back(std::move(n));
    }
    return 0;
}
