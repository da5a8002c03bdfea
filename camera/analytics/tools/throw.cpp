// iva_run throw: qvo_iva_throw_* on each frame as it is (the family takes
// only 960 x 540), timestamped from its index and the record's fps.
#include <string>

#include "iva_cve.h"
#include "iva_run.h"
#include "qvo_iva_throw.h"

namespace ivarun {

namespace {

// All settable fields are integers, so the table alone decides; a name outside it is refused.
bool SetField(qvo_iva_throw_param_t &p, const std::string &name, const std::string &value) {
    struct IntField {
        const char *name;
        int32_t qvo_iva_throw_param_t::*field;
    };
    static const IntField ints[] = {
        {"width", &qvo_iva_throw_param_t::width},
        {"height", &qvo_iva_throw_param_t::height},
        {"min_area_ppm", &qvo_iva_throw_param_t::min_area_ppm},
        {"min_points", &qvo_iva_throw_param_t::min_points},
        {"fps", &qvo_iva_throw_param_t::fps},
    };
    for (const IntField &f : ints)
        if (name == f.name)
            return ParseInt(value, &(p.*f.field));
    return false;
}

}  // namespace

int RunThrow(const Options &options) {
    qvo_iva_throw_param_t param{960, 540, 100, 5, 25};
    for (const auto &s : options.sets) {
        if (!SetField(param, s.first, s.second)) {
            fprintf(stderr, "iva_run: bad --set %s=%s\n", s.first.c_str(), s.second.c_str());
            return 2;
        }
    }
    // Tested after the settings are applied, so --set fps=0 ends here, before the engine starts
    // and before the division in the frame loop.
    if (param.fps <= 0) {  // the timestamps come from it
        fprintf(stderr, "iva_run: fps must be above 0\n");
        return 2;
    }
    if (!StartEngine())
        return 1;
    qvo_iva_throw_struct *handle = qvo_iva_throw_init(&param);
    // The engine is already running here, so this early return has to shut it down itself.
    if (handle == nullptr) {
        IVA_CVE_COMM_CveMpiExit();
        return 1;
    }
    int64_t n = 0;
    bool read = ForEachFrame(options, [&](const cv::Mat &frame) {
        // Timestamps are in microseconds: at 25 fps frame 1 gives 40000. Multiplying before
        // dividing keeps rounding from adding up: at 30 fps frame 30 gives 1000000, not 30 * 33333
        // = 999990. The 64-bit n matters, as a 32-bit product would overflow at frame 2148.
        qvo_iva_throw_input_t input{frame, n * 1000000 / param.fps};
        qvo_iva_throw_output_t out;
        int result = qvo_iva_throw_detect(handle, &input, &out);
        fflush(stdout);
        std::string line = "{\"frame\":" + std::to_string(n++) + ",\"result\":" + std::to_string(result) +
                           ",\"throw_nodes\":[";
        for (size_t i = 0; i < out.throw_nodes.size(); ++i) {
            // Each node becomes an object holding its own list of rectangles, hence the nested
            // loop with separate comma handling.
            line += std::string(i ? "," : "") + "{\"rects\":[";
            const std::vector<cv::Rect_<int>> &rects = out.throw_nodes[i].rects;
            // The integer rectangles are widened to Rect2d, the type the other runners also hand
            // to JsonRect.
            for (size_t k = 0; k < rects.size(); ++k)
                line += (k ? "," : "") + JsonRect(cv::Rect2d(rects[k]));
            line += "]}";
        }
        line += "]}\n";
        fputs(line.c_str(), options.out);
        fflush(options.out);
        qvo_iva_throw_clear(&out);
    });
    qvo_iva_throw_deinit(handle);
    IVA_CVE_COMM_CveMpiExit();
    return read ? 0 : 2;
}

}  // namespace ivarun
