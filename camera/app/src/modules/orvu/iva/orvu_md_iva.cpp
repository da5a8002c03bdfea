// Motion detection through libqvo_iva_cv's motion family.
#include <opencv2/core.hpp>

#include "../src/orvu_md_iva.h"
#include "ipc_dbg_log.h"
#include "qvo_iva_move.h"

namespace {

// Passes the network image and the full-size work frame to the motion library and returns its
// boxes as plain rectangles. Threshold, kernel size and region are given only when the handle is
// created, so a change to them needs a new handle.
cv::Mat Wrap(const ORVU_IMAGE_S &img) {
    const VXI_VIDEO_FRAME_S &f = img.stFrame;
    return cv::Mat(int(f.u32Height), int(f.u32Width), CV_8UC3, ORVU_ImageData(&img), f.u32Stride[0]);
}

}  // namespace

void *ORVU_MD_IvaInit(const IPC_CFG_MOVE_S *cfg, float scale) {
    qvo_iva_move_param_t p;
    p.width = 512;
    p.height = 288;
    p.thresh = cfg->u8Thresh;
    p.morph_type = int32_t(cfg->u32KernelSize);
    p.area_filter_en = 0;
    p.min_area_ratio = 0.003f;
    p.total_filter_en = 0;
    p.min_total_ratio = 0.05f;
    p.confirm_en = 0;
    // The family tests the region against full-frame boxes: the rectangle,
    // given in 512 x 288, goes in at the work scale.
    const double x = cfg->stRect.s32X, y = cfg->stRect.s32Y;
    const double w = cfg->stRect.u16Width, h = cfg->stRect.u16Height;
    // Corners go round the rectangle from the top left, down first. At scale 3.75 a 200 x 100
    // region at (100, 50) spans 375 to 1125 across and 187.5 to 562.5 down.
    std::vector<cv::Point_<double>> poly = {{x, y}, {x, y + h}, {x + w, y + h}, {x + w, y}};
    for (auto &pt : poly)
        pt *= double(scale);
    p.regions.push_back(poly);
    qvo_iva_move_struct *h2 = qvo_iva_move_init(&p);
    if (h2 == nullptr)
        IPC_LOG_ERR(ORVU, "qvo_iva_move_init failed\n");
    return h2;
}

void ORVU_MD_IvaDeinit(void *handle) {
    if (handle != nullptr)
        qvo_iva_move_deinit(static_cast<qvo_iva_move_struct *>(handle));
}

// Returns the number of boxes found, which may exceed max, though at most max are written: 40
// found with max 16 fills 16 and returns 40. Callers must bound their loop by both. No motion
// gives 0, a failure -1.
int ORVU_MD_IvaDetect(void *handle, const ORVU_IMAGE_S *input, const ORVU_IMAGE_S *work, float scale,
                      OrvuMdRect *rects, int max) {
    qvo_iva_move_input_t in;
    in.img = Wrap(*input);
    in.img_orig = Wrap(*work);
    in.ratio = scale;
    qvo_iva_move_output_t out;
    if (qvo_iva_move_detect(static_cast<qvo_iva_move_struct *>(handle), &in, &out) != 0) {
        qvo_iva_move_clear(&out);
        return -1;
    }
    int n = int(out.move_nodes.size());
    for (int i = 0; i < n && i < max; i++) {
        const qvo_iva_move_node_t &m = out.move_nodes[size_t(i)];
        rects[i] = {m.x, m.y, m.w, m.h};
    }
    qvo_iva_move_clear(&out);
    return n;
}
