// iva_run upcolor: each input image is one upper-body crop, scaled to the
// model's 8192 pixels (64 x 128, or --net WxH) and classified.
#include <cstring>
#include <string>

#include "iva_run.h"
#include "qvo_iva_image.h"
#include "qvo_iva_upcolor.h"

namespace ivarun {

int RunUpcolor(const Options &options) {
    // Refused rather than ignored, so a setting meant for another command does not pass unnoticed.
    if (!options.sets.empty()) {
        fprintf(stderr, "iva_run: upcolor has no fields to set\n");
        return 2;
    }
    // The width alone decides for both sides, so a given size is never mixed with a default one.
    const int w = options.net_width > 0 ? options.net_width : 64;
    const int h = options.net_width > 0 ? options.net_height : 128;
    qvo_iva_upcolor_struct *handle = qvo_iva_upcolor_init(QVO_IVA_UPCOLOR_TYPE, options.models.c_str());
    if (handle == nullptr)
        return 1;
    int n = 0;
    bool read = ForEachFrame(options, [&](const cv::Mat &frame) {
        cv::Mat crop;
        qvo_resize(frame, crop, w, h, 0, 1, 127);
        // The detector fills this record through an int pointer, so its layout must stay what the
        // detector writes.
        qvo_iva_upcolor_result_t r{-1, 0};
        int result = qvo_iva_upcolor_detect(handle, &crop, reinterpret_cast<int *>(&r));
        fflush(stdout);
        std::string line =
            "{\"frame\":" + std::to_string(n++) + ",\"result\":" + std::to_string(result) + ",\"nodes\":[";
        // A failed frame still gets its line, with an empty nodes list, so lines and frames stay
        // in step.
        if (result == 0) {
            char prob[32];
            snprintf(prob, sizeof(prob), "%.6g", r.prob);
            line += "{\"class\":" + std::to_string(r.class_index) + ",\"prob\":" + prob + "}";
        }
        line += "]}\n";
        fputs(line.c_str(), options.out);
        fflush(options.out);
    });
    // The handle is released with the same type constant it was created with.
    qvo_iva_upcolor_deinit(handle, QVO_IVA_UPCOLOR_TYPE);
    return read ? 0 : 2;
}

}  // namespace ivarun
