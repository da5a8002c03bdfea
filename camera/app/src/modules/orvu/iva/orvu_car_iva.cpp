// Car and plate recognition through libqvo_iva_cv's car family, and the
// plate pictures cut from the work image.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "../src/orvu_car_iva.h"
#include "ipc_dbg_log.h"
#include "qvo_iva_car.h"

namespace {

// Connects the car detector's plain structs to the library's OpenCV types. Wrap lends an image's
// memory to a Mat without copying, so the image must outlive the call, and Node copies each result
// out before the library's output is cleared. The handle from ORVU_CAR_IvaInit goes into each
// detection and ends in ORVU_CAR_IvaDeinit. ORVU_CAR_WritePicture needs no handle: it crops the
// work image, reorders the colours, encodes and saves.
cv::Mat Wrap(const ORVU_IMAGE_S &img) {
    const VXI_VIDEO_FRAME_S &f = img.stFrame;
    return cv::Mat(int(f.u32Height), int(f.u32Width), CV_8UC3, ORVU_ImageData(&img), f.u32Stride[0]);
}

OrvuRect Rect(const cv::Rect2d &r) {
    return {r.x, r.y, r.width, r.height};
}

OrvuCarNode Node(const car_node_t &n) {
    OrvuCarNode o{};
    o.s32TrackId = n.track_id;
    o.s32HasPlate = n.has_plate;
    o.stBox = Rect(n.box);
    o.stPlateBox = Rect(n.plate_box);
    o.stPlateRegion = Rect(n.plate_region);
    std::copy(std::begin(n.plate_chars), std::end(n.plate_chars), o.as32Chars);
    return o;
}

// Whole pixels, towards zero; NaN and the infinities give none.
double Whole(double v) {
    return std::isfinite(v) ? std::trunc(v) : 0.0;
}

// Clamps while the value is still a double, because casting one outside the int range is
// undefined. std::clamp would let a NaN through, so callers pass values through Whole first.
int Clip(double v, int hi) {
    return int(std::clamp(v, 0.0, double(hi)));
}

}  // namespace

void *ORVU_CAR_IvaInit(const IPC_CFG_CAR_S *cfg) {
    qvo_iva_car_param_t p;
    p.car_detect_enable = cfg->u8Enable;
    p.license_plate_detect_enable = cfg->u8Enable;
    p.license_plate_recog_enable = cfg->u8Enable;
    p.car_tracking_enable = 1;
    p.license_plate_color_recog_enable = 0;
    p.car_direction_enable = cfg->u8Direction;
    p.carmodel_mode = -1;
    p.opt_mode = 2;
    p.car_score_thresh = 0.35f;
    std::fill(std::begin(p.model_path), std::end(p.model_path), '\0');
    snprintf(p.model_path, sizeof(p.model_path), "%s", "/etc/qvo_nndata/");
    return qvo_iva_car_init(&p);
}

void ORVU_CAR_IvaDeinit(void *handle) {
    if (handle != nullptr)
        qvo_iva_car_deinit(static_cast<qvo_iva_car_struct *>(handle));
}

int ORVU_CAR_IvaDetect(void *handle, const ORVU_IMAGE_S *input, const ORVU_IMAGE_S *work, float scale,
                       std::vector<OrvuCarNode> *cars, std::vector<OrvuCarNode> *ready) {
    cars->clear();
    ready->clear();
    auto *h = static_cast<qvo_iva_car_struct *>(handle);
    qvo_iva_car_input_t in;
    in.scale = scale;
    in.image = Wrap(*input);
    in.frame = Wrap(*work);
    qvo_iva_car_output_t out;
    int ret = qvo_iva_car_detect(h, &in, &out);
    if (ret == 0) {
        for (const car_node_t &n : out.cars)
            cars->push_back(Node(n));
        for (const car_node_t &n : out.selected)
            ready->push_back(Node(n));
    }
    // Runs after a failed detection too, and only once the nodes have been copied out.
    qvo_iva_car_clear(h, &out);
    return ret;
}

int ORVU_CAR_WritePicture(const ORVU_IMAGE_S *work, const OrvuRect *rect, const char *path) {
    cv::Mat img = Wrap(*work);
    if (img.empty())
        return -1;
    if (rect != nullptr) {
        // Each of x, y, width and height truncated, as a whole-pixel box, then clipped.
        const double x = Whole(rect->x), y = Whole(rect->y), w = Whole(rect->w), h = Whole(rect->h);
        // Start and size are truncated separately: x 10.9 with width 20.9 spans 10 to 30, not 31.
        // A box that starts at -5 with width 20 keeps only 0 to 15.
        const int x0 = Clip(x, img.cols), y0 = Clip(y, img.rows);
        const int x1 = Clip(x + w, img.cols), y1 = Clip(y + h, img.rows);
        if (x1 <= x0 || y1 <= y0)
            return -1;
        // The crop is a view that keeps the work image's stride, so its rows are not contiguous
        // and the loop below fetches a pointer for each row.
        img = img(cv::Rect(x0, y0, x1 - x0, y1 - y0));
    }
    // Swapped by hand: a picture is small, and OpenCV's conversion would hand
    // it to its thread pool.
    cv::Mat bgr(img.rows, img.cols, CV_8UC3);
    for (int y = 0; y < img.rows; y++) {
        const uint8_t *s = img.ptr<uint8_t>(y);
        uint8_t *d = bgr.ptr<uint8_t>(y);
        for (int x = 0; x < img.cols * 3; x += 3) {
            d[x] = s[x + 2];
            d[x + 1] = s[x + 1];
            d[x + 2] = s[x];
        }
    }
    std::vector<uchar> jpeg;
    try {
        if (!cv::imencode(".jpg", bgr, jpeg) || jpeg.empty())
            return -1;
    } catch (const cv::Exception &e) {
        IPC_LOG_ERR(ORVU, "write picture %s failed: %s\n", path, e.what());
        return -1;
    }
    return ORVU_SaveJpeg(jpeg.data(), uint32_t(jpeg.size()), path);
}
