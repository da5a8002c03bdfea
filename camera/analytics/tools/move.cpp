// iva_run move: qvo_iva_move_* on each frame, the frame letterboxed to the
// working size by the family.
#include <string>

#include "iva_cve.h"
#include "iva_run.h"
#include "qvo_iva_image.h"
#include "qvo_iva_move.h"
#include "vxi_sys.h"

namespace ivarun {

namespace {

// "x,y;x,y;..." one polygon; polygons separated by "|".
bool ParseRegions(const std::string &text, std::vector<std::vector<cv::Point2d>> *regions) {
    // Clearing first makes a repeated regions setting replace the earlier one. When a polygon does
    // not parse, the list keeps those read before it.
    regions->clear();
    size_t start = 0;
    // An empty text skips the loop and succeeds with no polygons. For "0,0;1,0;1,1|2,2;3,2;3,3"
    // the bar is at 11, so the pieces are substr(0, 11) and substr(12) to the end. The <= lets a
    // text ending in a bar hand its empty last piece to ParsePoints.
    while (start <= text.size() && !text.empty()) {
        size_t bar = text.find('|', start);
        std::vector<cv::Point2d> polygon;
        if (!ParsePoints(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start),
                         &polygon))
            return false;
        regions->push_back(polygon);
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    return true;
}

// Integer fields go through a table of member pointers, so a new one needs just a row. False means
// an unknown name or a value that does not parse; RunMove then returns 2.
bool SetField(qvo_iva_move_param_t &p, const std::string &name, const std::string &value) {
    struct IntField {
        const char *name;
        int32_t qvo_iva_move_param_t::*field;
    };
    static const IntField ints[] = {
        {"width", &qvo_iva_move_param_t::width},
        {"height", &qvo_iva_move_param_t::height},
        {"thresh", &qvo_iva_move_param_t::thresh},
        {"morph_type", &qvo_iva_move_param_t::morph_type},
        {"area_filter_en", &qvo_iva_move_param_t::area_filter_en},
        {"total_filter_en", &qvo_iva_move_param_t::total_filter_en},
        {"confirm_en", &qvo_iva_move_param_t::confirm_en},
    };
    for (const IntField &f : ints)
        if (name == f.name)
            return ParseInt(value, &(p.*f.field));
    if (name == "min_area_ratio")
        return ParseFloat(value, &p.min_area_ratio);
    if (name == "min_total_ratio")
        return ParseFloat(value, &p.min_total_ratio);
    if (name == "regions")
        return ParseRegions(value, &p.regions);
    return false;
}

}  // namespace

// Outside the unnamed namespace because RunThrow calls it too. The pool configuration must be set
// before VXI_VBP_Init, and the || skips that call when setting it fails.
bool StartEngine() {
    VXI_VBP_CONFIG_S c{};
    c.u32MaxPoolCnt = 1;
    c.astCommPool[0] = {4096, 1, 1, {0, 0, 0, 0}};
    if (VXI_VBP_SetConfig(&c) != 0 || VXI_VBP_Init() != 0) {
        fprintf(stderr, "iva_run: the media system does not start\n");
        return false;
    }
    return IVA_CVE_COMM_CheckCveSysInit() == 0;
}

int RunMove(const Options &options) {
    // The camera application's record.
    qvo_iva_move_param_t param{512, 288, 40, 4, 0, 0.003f, 0, 0.05f, {}, 0};
    for (const auto &s : options.sets) {
        if (!SetField(param, s.first, s.second)) {
            fprintf(stderr, "iva_run: bad --set %s=%s\n", s.first.c_str(), s.second.c_str());
            return 2;
        }
    }
    if (!StartEngine())
        return 1;
    qvo_iva_move_struct *handle = qvo_iva_move_init(&param);
    if (handle == nullptr) {
        IVA_CVE_COMM_CveMpiExit();
        return 1;
    }
    int n = 0;
    bool read = ForEachFrame(options, [&](const cv::Mat &frame) {
        qvo_iva_move_input_t input{cv::Mat(), frame, 1.0f};
        // Without a net size img stays empty and ratio stays 1.
        if (options.net_width > 0)
            input.ratio = qvo_resize(frame, input.img, options.net_width, options.net_height, 1, 1, 127);
        qvo_iva_move_output_t out;
        int result = qvo_iva_move_detect(handle, &input, &out);
        // Anything the detector left in the stdout buffer goes out before this frame's result
        // line, which keeps the two in order.
        fflush(stdout);
        std::string line = "{\"frame\":" + std::to_string(n++) + ",\"result\":" + std::to_string(result) +
                           ",\"move_nodes\":[";
        for (size_t i = 0; i < out.move_nodes.size(); ++i) {
            const qvo_iva_move_node_t &b = out.move_nodes[i];
            line += (i ? "," : "") + JsonRect(cv::Rect2d(b.x, b.y, b.w, b.h));
        }
        line += "]}\n";
        fputs(line.c_str(), options.out);
        fflush(options.out);
        qvo_iva_move_clear(&out);
    });
    // Taken down in the reverse of the set-up: the handle first, then the engine it was created
    // on.
    qvo_iva_move_deinit(handle);
    IVA_CVE_COMM_CveMpiExit();
    return read ? 0 : 2;
}

}  // namespace ivarun
