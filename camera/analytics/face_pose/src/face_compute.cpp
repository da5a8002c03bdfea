// The feature of the most confident face of a still image (an enrolment
// photograph). The picture may be far larger or smaller than the detector
// input and the face may fill it, so up to three coarser scales are tried.
#include <cmath>
#include <cstdio>

#include "face_detect.h"
#include "face_geometry.h"
#include "face_networks.h"
#include "face_pipeline.h"
#include "face_recog.h"
#include "qvo_iva_image.h"

namespace {

// Indices into the dense landmark set, in the order the points are passed to align_face_112. The
// largest is 88, within the minimum of 106 keypoints TryScale demands.
const int kBetterLandmarks[5] = {34, 88, 86, 52, 61};

// Picks the first divisor for shrinking the picture to the detector input. A 1920 x 1080 picture
// on a 768 x 448 input gives max(2.5, 2.41) = 2.5. Pictures that are not square are never
// enlarged.
float BaseScale(const cv::Mat &image, int det_w, int det_h) {
    const float u = std::max(static_cast<float>(image.cols) / det_w, static_cast<float>(image.rows) / det_h);
    if (image.cols != image.rows)
        return std::max(u, 1.0f);
    // Square pictures step up to the next of 1, 2 or 3, which leaves a margin around the face.
    // 1000 x 1000 on 768 x 448 gives 2.23, so the scale is 3 and the picture is shrunk to 333 x
    // 333. From 3 upwards the ratio is used as it is.
    if (u < 1.0f)
        return 1.0f;
    if (u < 2.0f)
        return 2.0f;
    if (u < 3.0f)
        return 3.0f;
    return u;
}

bool Loaded(face_slot_e s) {
    face_net_slot *slot = face_registry_slot(s);
    return slot != nullptr && slot->net != nullptr;
}

// kNext asks for the next coarser scale, kStop ends the search without a result, and kFound ends
// it with the feature stored in the first node.
enum class Attempt { kFound, kNext, kStop };

// One scale: detection, the chosen face's checks, its crop, quality and
// feature.
Attempt TryScale(qvo_iva_face_struct *handle, face_detect_network_t *det, const cv::Mat &image, float s,
                 float floor, std::vector<qvo_iva_face_node_t> *nodes) {
    const qvo_iva_face_param_t &p = handle->ctx_fd->param;
    // The picture goes into the top-left corner of a black canvas of the detector's size. With no
    // offset to undo, the scale alone maps detections back to the picture.
    cv::Mat canvas = cv::Mat::zeros(det->input_h, det->input_w, CV_8UC3);
    cv::Mat resized;
    // Truncation keeps the shrunk picture from exceeding the canvas. A very elongated picture may
    // reach zero in one dimension, which skips the scale.
    const int w = static_cast<int>(image.cols / s), h = static_cast<int>(image.rows / s);
    if (w < 1 || h < 1 || qvo_resize(image, resized, w, h, 0, 1, 127) < 0)
        return Attempt::kNext;
    try {
        // Taking a region that reaches beyond the canvas makes OpenCV throw, which is treated as a
        // scale that does not fit.
        resized.copyTo(canvas(cv::Rect(0, 0, resized.cols, resized.rows)));
    } catch (const cv::Exception &) {
        return Attempt::kNext;
    }
    // Changes the shared detector record, which is covered by the detector lock
    // iva_face_compute_locked holds.
    det->score_thresh = 0.5f;
    if (face_detect_network_process(det, canvas) != 0)
        return Attempt::kNext;
    printf("face detected = %d\n\n", det->face_num);
    if (det->face_num <= 0) {
        puts("NO face detected");
        return Attempt::kNext;
    }
    // Gets the original picture and the scale, so the nodes can be expressed in picture
    // coordinates. From here on only the first node is worked on.
    iva_face_info_get_base_face(det, image, nodes, s);
    if (nodes->empty()) {
        puts("NO valid face detected");
        return Attempt::kNext;
    }
    if (nodes->size() > 1)
        printf("the face num of img is %d, we only process the highest detect score face\n", det->face_num);
    qvo_iva_face_node_t &face = nodes->front();
    const float size = static_cast<float>(p.recog_param.recog_face_size_thresh);
    if (face.face_rect.width < size || face.face_rect.height < size) {
        printf("The face size must be over %f, but the face size WxH=%f x %f is not qualified\n",
               static_cast<double>(size), static_cast<double>(face.face_rect.width),
               static_cast<double>(face.face_rect.height));
        return Attempt::kNext;
    }
    cv::Mat &frame = const_cast<cv::Mat &>(image);  // the stages read it only
    std::vector<cv::Point_<float>> points;
    // The dense landmarks need both a loaded model and the parameter set to 1; otherwise the
    // detector's own five points are used. Once this path is chosen, a landmark failure moves on
    // to the next scale and does not fall back to those points.
    if (Loaded(FACE_SLOT_LANDMARK) && p.recog_param.recog_use_better_lm == 1) {
        std::vector<cv::Point_<float>> keypoints;
        if (iva_face_landmark_keypoints_detect_v2(handle, frame, face, keypoints) == -1 ||
            keypoints.size() <= 105) {
            printf("The face landmark error\n");
            return Attempt::kNext;
        }
        // The local vector is empty after the move, so the loop reads the points from the face.
        face.keypoints = std::move(keypoints);
        for (int k : kBetterLandmarks)
            points.push_back(face.keypoints[k]);
    } else {
        for (int k = 0; k < 5; ++k)
            points.emplace_back(face.points.x[k], face.points.y[k]);
    }
    cv::Mat crop(kFaceAlignSize, kFaceAlignSize, CV_8UC3);
    // The crop is cut from the original picture, not from the shrunken canvas, so it keeps the
    // full resolution. A failure here ends the search.
    if (align_face_112(image, points, crop) != 0)
        return Attempt::kStop;
    // The blur score is informative: its return value is ignored and it does not reject the face.
    if (Loaded(FACE_SLOT_BLUR) && p.fblur_enable == 1)
        iva_face_blur_detect(handle, frame, face);
    {
        face_net_slot &reid = *face_registry_slot(FACE_SLOT_REID);
        // The enclosing braces end this lock before iva_face_recognition_only_v2 is called.
        // std::mutex is not recursive, so a second lock from the same thread must not happen.
        std::lock_guard<std::mutex> lock(reid.lock);
        auto *net = static_cast<face_reidv2_network_t *>(reid.net);
        std::vector<cv::Mat> batch = {crop};
        if (net == nullptr || face_reidv2_network_process(net, batch) != 0) {
            printf("reid_network_process failed\n");
            // A failed run counts as quality 0, which any positive floor turns into another
            // attempt below.
            face.quality = 0.0f;
        } else {
            face.quality = net->face_score[0];
        }
    }
    if (face.quality < floor) {
        printf("face score %f is too small, must > %f\n\n", static_cast<double>(face.quality),
               static_cast<double>(floor));
        return Attempt::kNext;
    }
    // Pose is estimated after the quality test, so rejected faces do not cost a pose run.
    if (p.fpose_enable == 1 && Loaded(FACE_SLOT_POSE))
        iva_face_pose_detect(handle, frame, face);
    // The feature routine may take the re-identification lock itself.
    qvo_iva_face_feature_t feature;
    if (iva_face_recognition_only_v2(handle, crop, &feature, 0) != 0)
        return Attempt::kNext;
    // Copied into the node only after the routine succeeded.
    face.feature = feature;
    return Attempt::kFound;
}

}  // namespace

// Does the work of iva_face_compute_v2 for a caller that already holds frame_lock. The handle, its
// ctx_fd and `nodes` must be valid, as they are not checked here.
int iva_face_compute_locked(qvo_iva_face_struct *handle, const cv::Mat &image,
                            std::vector<qvo_iva_face_node_t> *nodes, float quality_floor) {
    face_net_slot *slot = face_registry_slot(FACE_SLOT_DETECT);
    if (slot == nullptr || slot->net == nullptr) {
        puts("face detect network do not set up");
        return -1;
    }
    if (image.empty() || image.type() != CV_8UC3) {
        puts("input rgb frame is empty, please check!");
        return -1;
    }
    const auto *det0 = static_cast<const face_detect_network_t *>(slot->net);
    const float v = BaseScale(image, det0->input_w, det0->input_h);
    int result = -1;
    {
        // Held over the three attempts, because the detections and the threshold live in the
        // shared detector record. The stage locks are taken inside it, so the order is frame,
        // detector, then stage; reversing it elsewhere could deadlock.
        std::lock_guard<std::mutex> det_lock(slot->lock);
        auto *det = static_cast<face_detect_network_t *>(slot->net);
        for (int k = 0; k < 3; ++k) {
            // The scale doubles with each attempt: a base of 1.5 gives 1.5, 3 and 6. A face that
            // fills the picture thus gets smaller on the canvas.
            const float s = static_cast<float>(std::pow(2.0, k) * v);
            const Attempt a = TryScale(handle, det, image, s, quality_floor, nodes);
            if (a == Attempt::kFound)
                result = 0;
            if (a != Attempt::kNext)
                break;
        }
        // Runs after failures too, so `nodes` may hold a rejected face while the result is -1.
        // Callers must go by the return value.
        if (nodes->size() > 1)
            nodes->resize(1);
    }
    return result;
}

// Public entry: checks the pointers iva_face_compute_locked relies on, then takes frame_lock and
// delegates. Code already holding that lock has to call the locked variant directly.
int iva_face_compute_v2(qvo_iva_face_struct *handle, const cv::Mat &image,
                        std::vector<qvo_iva_face_node_t> *nodes, float quality_floor) {
    if (handle == nullptr) {
        puts("\"iva_face_handle is NULL, please init first\"");
        return -1;
    }
    face_net_slot *slot = face_registry_slot(FACE_SLOT_DETECT);
    if (slot == nullptr || slot->net == nullptr) {
        puts("\"network handle is NULL, please init first\"");
        return -1;
    }
    if (handle->ctx_fd == nullptr) {
        puts("\"iva_face_handle context is NULL, please init first\"");
        return -1;
    }
    if (nodes == nullptr)
        return -1;
    std::lock_guard<std::mutex> frame_lock(handle->ctx_fd->frame_lock);
    return iva_face_compute_locked(handle, image, nodes, quality_floor);
}
