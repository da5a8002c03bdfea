// Face detection, recognition and still-picture features through
// libqvo_iva_cv's face family.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "../src/orvu_face_iva.h"
#include "../src/orvu_face_pad.h"
#include "../src/orvu_store.h"
#include "ipc_dbg_log.h"
#include "qvo_iva_face.h"

// Runs the face library on live frames and on still pictures, and turns its nodes into plain
// records that carry a serialized feature. ORVU_FACE_IvaDetect, ORVU_FACE_IvaCompute and
// ORVU_FACE_IvaSetGallery all take a handle from ORVU_FACE_IvaInit, while ORVU_FACE_IvaWritePadded
// only fits and saves a picture. Mats built here borrow the caller's pixels, which must stay valid
// during the call. This check stops the build if the library's feature size and the record's
// buffer ever differ, since the gallery is handed over as raw feature bytes.
static_assert(QVO_IVA_FACE_FEATURE_BYTES == ORVU_FACE_FEATURE_LEN, "face feature record");

namespace {

cv::Mat Wrap(const ORVU_IMAGE_S &img) {
    const VXI_VIDEO_FRAME_S &f = img.stFrame;
    return cv::Mat(int(f.u32Height), int(f.u32Width), CV_8UC3, ORVU_ImageData(&img), f.u32Stride[0]);
}

OrvuFaceNode Node(const qvo_iva_face_node_t &n) {
    OrvuFaceNode o{};
    o.x = n.face_rect.x;
    o.y = n.face_rect.y;
    o.w = n.face_rect.width;
    o.h = n.face_rect.height;
    o.cx = n.crop_rect.x;
    o.cy = n.crop_rect.y;
    o.cw = n.crop_rect.width;
    o.ch = n.crop_rect.height;
    o.score = n.score;
    o.s32TrackId = n.track_id;
    o.u8Recognized = n.recognized;
    o.s32Index = n.match_index;
    // The stored form (the family does not export its writer): the values,
    // then the three words little-endian.
    memcpy(o.au8Feature, n.feature.values, QVO_IVA_FACE_FEATURE_DIM);
    // The words sit at fixed offsets behind 512 value bytes; the last one ends at 524, the length
    // of a database feature. Changing this layout would make features that are already stored
    // unreadable.
    orvu_store::PutLe32(o.au8Feature + 512, uint32_t(n.feature.norm2));
    orvu_store::PutLe32(o.au8Feature + 516, uint32_t(n.feature.zp_sum));
    orvu_store::PutLe32(o.au8Feature + 520, uint32_t(n.feature.zero_point));
    return o;
}

float Percent(unsigned v) {
    return float(v) / 100.0f;
}

}  // namespace

// Fits a picture into the top left of a black width x height canvas and returns the divisor used,
// by which canvas coordinates are multiplied to get back to the source. The divisor is never below
// 1, so small pictures are not enlarged. A 500 x 300 source on a 250 x 250 canvas gives 2, hence
// 250 x 150 pixels with 100 black rows below.
float ORVU_FACE_ResizePad(const cv::Mat &src, int width, int height, cv::Mat &dst) {
    float s = std::max(float(src.cols) / float(width), float(src.rows) / float(height));
    // Square sources use whole divisors up to 3: 400 x 400 into 250 x 250 needs 1.6, takes 2 and
    // fills 200 x 200. Larger ratios stay as they are.
    if (src.cols == src.rows) {
        if (s < 1)
            s = 1;
        else if (s < 2)
            s = 2;
        else if (s < 3)
            s = 3;
    } else if (s < 1) {
        s = 1;
    }
    dst = cv::Mat::zeros(height, width, CV_8UC3);
    const int w = std::min(width, int(float(src.cols) / s));
    const int h = std::min(height, int(float(src.rows) / s));
    // Truncation can leave no rows or columns: 1000 x 1 into 250 x 250 has divisor 4 and height 0.
    // The canvas then stays black, as a resize to an empty size would throw.
    if (w > 0 && h > 0 && !src.empty()) {
        // This view already has the size and type of the result, so the resize writes straight
        // into the canvas instead of allocating a new buffer.
        cv::Mat part = dst(cv::Rect(0, 0, w, h));
        cv::resize(src, part, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    }
    return s;
}

void *ORVU_FACE_IvaInit(const IPC_CFG_FACE_S *c) {
    qvo_iva_face_param_t p;
    p.recog_enable = c->u8RecogEnable;
    p.recog_param.recog_mode = c->u8RecogMode;
    p.recog_param.recog_use_better_lm = c->u8RecogUseBetterLm;
    // The thresholds are configured in hundredths, so 35 becomes 0.35; face sizes and the eye
    // distance further down are passed on unscaled.
    p.recog_param.recog_nomask_score_thresh = Percent(c->u8RecogNoMaskScoreThresh);
    p.recog_param.recog_mask_score_thresh = Percent(c->u8RecogMaskScoreThresh);
    p.recog_param.recog_nomask_similar_thresh = Percent(c->u8RecogNoMaskSimilarThresh);
    p.recog_param.recog_mask_similar_thresh = Percent(c->u8RecogMaskSimilarThresh);
    p.recog_param.recog_matched_numlimit = c->s32RecogMatchedNumlimit;
    p.recog_param.recog_face_size_thresh = int32_t(c->u32RecogFaceMinThresh);
    p.fdetect_enable = c->u8DetectEnable;
    p.detect_param.fd_method = c->u8DetectMethod;
    p.detect_param.detect_score_thresh = Percent(c->u8DetectScoreThresh);
    p.detect_param.detect_ignore_face_size = float(c->u32DetectIgnoreFaceSize);
    p.detect_param.detect_ignore_eye_distance = float(c->u32DetectIgnoreEyeDistance);
    p.detect_param.reserved = 0;
    p.fatt_enable = c->u8FattEnable;
    p.fmask_det_enable = c->u8MaskEnable;
    p.fnose_det_enable = c->u8NoseEnable;
    p.fatt_update_steps = c->u8UpdateSteps;
    p.fatt_smooth_enable = c->u8ResultSmooth;
    p.landmark_enable = c->u8LandmarkEnable;
    p.tracking_enable = 1;
    p.fstereo_enable = 0;
    p.fpose_enable = c->u8PoseEnable;
    p.fblur_enable = c->u8BlurEnable;
    p.fblur_grid_max = 1;
    p.upload_score_thresh0 = 0.01f;
    p.upload_score_thresh1 = 0.0f;
    p.upload_mode = -1;
    p.focal_length = 1062.0f;
    memset(p.model_path, 0, sizeof(p.model_path));
    snprintf(p.model_path, sizeof(p.model_path), "%s", "/etc/qvo_nndata/");
    return qvo_iva_face_init(&p);
}

void ORVU_FACE_IvaDeinit(void *handle) {
    if (handle != nullptr)
        qvo_iva_face_deinit(static_cast<qvo_iva_face_struct *>(handle));
}

// The list is emptied first and filled only on success, so after a failure it holds no faces from
// the previous pass. The library's return value is passed on unchanged.
int ORVU_FACE_IvaDetect(void *handle, const ORVU_IMAGE_S *input, const ORVU_IMAGE_S *work, float scale,
                        std::vector<OrvuFaceNode> *faces) {
    faces->clear();
    qvo_iva_face_input_t in;
    in.det_img = Wrap(*input);
    in.det_scale = scale;
    in.img = Wrap(*work);
    std::vector<qvo_iva_face_node_t> nodes;
    int ret = qvo_iva_face_detect(static_cast<qvo_iva_face_struct *>(handle), &in, &nodes);
    if (ret == 0)
        for (const qvo_iva_face_node_t &n : nodes)
            faces->push_back(Node(n));
    qvo_iva_face_clear(&nodes);
    return ret;
}

int ORVU_FACE_IvaCompute(void *handle, const uint8_t *rgb, int w, int h, std::vector<OrvuFaceNode> *faces) {
    faces->clear();
    qvo_iva_face_input_t in;
    // No stride is given, so the rows must be packed at w * 3 bytes. The cast is there only
    // because Mat has no constructor for const data.
    in.img = cv::Mat(h, w, CV_8UC3, const_cast<uint8_t *>(rgb));
    // A still picture has no separate detection image: det_img stays empty and the scale is
    // negative, where a live pass supplies both.
    in.det_scale = -1.0f;
    std::vector<qvo_iva_face_node_t> nodes;
    int ret = qvo_iva_face_compute(static_cast<qvo_iva_face_struct *>(handle), &in, &nodes);
    if (ret == 0)
        for (const qvo_iva_face_node_t &n : nodes)
            faces->push_back(Node(n));
    qvo_iva_face_clear(&nodes);
    return ret;
}

int ORVU_FACE_IvaSetGallery(void *handle, const uint8_t *features, int count) {
    return qvo_iva_face_recog_set_gallery(static_cast<qvo_iva_face_struct *>(handle), features, count, 0);
}

int ORVU_FACE_IvaWritePadded(const uint8_t *rgb, int w, int h, int outW, int outH, const char *path) {
    cv::Mat src(h, w, CV_8UC3, const_cast<uint8_t *>(rgb));
    cv::Mat pad;
    ORVU_FACE_ResizePad(src, outW, outH, pad);
    cv::Mat bgr;
    // The encoder expects blue first, while the pictures here are RGB; without the swap red and
    // blue would trade places in the file.
    cv::cvtColor(pad, bgr, cv::COLOR_RGB2BGR);
    std::vector<uchar> jpeg;
    try {
        if (!cv::imencode(".jpg", bgr, jpeg) || jpeg.empty())
            return -1;
    } catch (const cv::Exception &) {
        return -1;
    }
    return ORVU_SaveJpeg(jpeg.data(), uint32_t(jpeg.size()), path);
}
