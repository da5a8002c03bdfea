// Best-shot upload: per track the best accepted face with a JPEG of its
// frame and of its crop, handed to the caller after ten seconds or at the
// track's end; or, in the immediate mode, a flag on the first accepted face.
// Acceptance loosens as the track ages.
#include <algorithm>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "face_best_shot.h"
#include "face_pipeline.h"
#include "qvo_iva_nn.h"

namespace {

// A tunable given in thousandths.
float Thousandths(const char *name, int default_value) {
    return static_cast<float>(get_param_env(name, default_value) / 1000.0);
}

// The crop inside the frame after rounding; empty when nothing is left.
cv::Rect CropRect(const cv::Rect2f &box, const cv::Mat &frame) {
    const cv::Rect rounded(cvRound(box.x), cvRound(box.y), cvRound(box.width), cvRound(box.height));
    if (rounded.width <= 0 || rounded.height <= 0)
        return cv::Rect();
    return rounded & cv::Rect(0, 0, frame.cols, frame.rows);
}

}  // namespace

void cls_face_hvq_upload_v2::init(qvo_iva_face_param_t record) {
    param = record;
    jpeg_encmode = get_param_env("FACE_UPLOAD_JPEG_ENCMODE", 1);
    const int quality = get_param_env("FACE_UPLOAD_JPEG_QUALITY", 95);
    const int format = get_param_env("FACE_UPLOAD_JPEG_FORMAT", 2);
    jpeg.init(jpeg_encmode, quality, format);
    background_max = get_param_env("FACE_BACKGROUND_MAX_NUM", 6);
    filter_en = get_param_env("FACE_FILTER_EN", 0);
    max_age = get_param_env("FACE_MAX_AGE", 100);
}

void cls_face_hvq_upload_v2::create_buff(qvo_iva_face_struct *, const qvo_iva_face_node_t &node) {
    face_upload_node_t buf;
    buf.track_id = node.track_id;
    buf.create_ns = get_perf_count();
    bufs.push_back(std::move(buf));
}

void cls_face_hvq_upload_v2::check_upload_condition(qvo_iva_face_struct *, const cv::Mat &frame,
                                                    face_upload_node_t &buf, qvo_iva_face_node_t &node) {
    const float facedet[2] = {Thousandths("FACE_UPLOAD_FACEDET_SCORE_THRESH0", 700),
                              Thousandths("FACE_UPLOAD_FACEDET_SCORE_THRESH1", 500)};
    const float face_strict[2] = {
        Thousandths("FACE_UPLOAD_FACE_SCORE_THRESH0", static_cast<int>(param.upload_score_thresh0 * 1000)),
        Thousandths("FACE_UPLOAD_FACE_SCORE_THRESH1", static_cast<int>(param.upload_score_thresh1 * 1000))};
    const float face_only[2] = {Thousandths("FACE_UPLOAD_FACE_SCORE_THRESH2", 600),
                                Thousandths("FACE_UPLOAD_FACE_SCORE_THRESH3", 100)};
    const float eye[2] = {Thousandths("FACE_UPLOAD_EYE_SCORE_THRESH0", 900),
                          Thousandths("FACE_UPLOAD_EYE_SCORE_THRESH1", 800)};
    // Read for the log line they print when set; they decide nothing.
    Thousandths("FACE_UPLOAD_EYE_DIST_THRESH",
                static_cast<int>(param.detect_param.detect_ignore_eye_distance));
    Thousandths("FACE_UPLOAD_FACE_SIZE_THRESH", static_cast<int>(param.detect_param.detect_ignore_face_size));
    const int i = node.attrib.mask > 0 ? 1 : 0;

    const int64_t t = (get_perf_count() - buf.create_ns) / 1000000;
    float fs = 1.0f, fe = 1.0f;
    if (t >= 10000) {
        fs = 0.25f;
        fe = 0.8333333f;
    } else if (t >= 1000) {
        fs = 0.5f;
        fe = 0.90909094f;
    }
    const float eye_min = fe * eye[i];
    const bool strict = node.point_conf[0] > eye_min && node.point_conf[1] > eye_min &&
                        node.quality >= fs * face_strict[i] && node.move_dir > 0 && node.det_rect.y >= 1.0f &&
                        node.score > facedet[i];
    const bool quality_only = node.quality >= face_only[i];
    if (!strict && !quality_only) {
        if (mode == 0)
            buf.elapsed_ms = static_cast<float>(t);
        return;
    }
    if (mode == 1) {
        buf.uploaded = 1;
        node.upload_flag = 1;
        return;
    }
    if (node.quality > buf.best_score) {
        // A capture needs pixels: an empty frame or a box wholly outside it
        // keeps the previous best rather than handing over empty images.
        const cv::Rect crop_rect = frame.empty() ? cv::Rect() : CropRect(node.crop_rect, frame);
        if (!crop_rect.empty()) {
            buf.best = node;
            buf.best_score = node.quality;
            cv::Mat pixels = frame;  // the encoder takes a mutable header, never writes
            if (cur_frame_jpeg.empty())
                cur_frame_jpeg = jpeg.compress(pixels);
            buf.frame_jpeg = cur_frame_jpeg;
            cv::Mat crop = frame(crop_rect).clone();
            if (filter_en == 1) {
                cv::add(crop, cv::Scalar::all(10), crop);
                cv::Mat filtered;
                cv::medianBlur(crop, filtered, 3);
                crop = filtered;
            }
            buf.face_jpeg = jpeg.compress(crop);
        }
    }
    if (mode == 0)
        buf.elapsed_ms = static_cast<float>(t);
}

void cls_face_hvq_upload_v2::run(qvo_iva_face_struct *face, const cv::Mat &frame,
                                 std::vector<qvo_iva_face_node_t> *faces) {
    if (faces == nullptr)
        return;
    if (face != nullptr && face->ctx_fd != nullptr)
        param = face->ctx_fd->param;
    mode = param.upload_mode;
    if (mode < 0)
        return;
    for (face_upload_node_t &b : bufs)
        ++b.lost_cnt;
    cur_frame_jpeg.clear();

    for (qvo_iva_face_node_t &node : *faces) {
        if (node.track_id == -1)
            continue;
        auto it = std::find_if(bufs.begin(), bufs.end(),
                               [&](const face_upload_node_t &b) { return b.track_id == node.track_id; });
        if (it == bufs.end()) {
            create_buff(face, node);
            check_upload_condition(face, frame, bufs.back(), node);
            continue;
        }
        if (!it->uploaded)
            check_upload_condition(face, frame, *it, node);
        it->lost_cnt = 0;
    }

    // The buffer gives its best face and JPEGs to the record: once uploaded
    // it is never checked again, only kept until its track ends.
    auto hand_over = [faces](face_upload_node_t &b) {
        b.best.frame_jpeg = std::move(b.frame_jpeg);
        b.best.face_jpeg = std::move(b.face_jpeg);
        b.best.upload_flag = 2;
        b.uploaded = 1;
        faces->push_back(std::move(b.best));
        b.best = qvo_iva_face_node_t();
        b.frame_jpeg.clear();
        b.face_jpeg.clear();
    };
    const int32_t limit = max_age + 1;
    for (auto it = bufs.begin(); it != bufs.end();) {
        const bool pending = it->best_score >= 0 && !it->uploaded;
        if (it->lost_cnt > limit) {
            if (pending)
                hand_over(*it);
            it = bufs.erase(it);
            continue;
        }
        if (pending && it->elapsed_ms > 10000)
            hand_over(*it);
        ++it;
    }
}
