// iva_run head|ebike: the head and e-bike families on each frame, one JSON
// line of nodes per frame; tracking on by default.
#include <cstring>
#include <string>
#include <vector>

#include "iva_run.h"
#include "qvo_iva_ebike.h"
#include "qvo_iva_head.h"
#include "qvo_iva_image.h"

namespace ivarun {

namespace {

// One of two overloads that Fill chooses between by the type of the parameter record. A recognised
// name returns the parser's verdict directly, so a bad value is refused just like an unknown name.
bool SetField(qvo_iva_head_param_t &p, const std::string &name, const std::string &value) {
    if (name == "score_thresh")
        return ParseFloat(value, &p.score_thresh);
    if (name == "detect_enable")
        return ParseInt(value, &p.detect_enable);
    if (name == "tracking_enable")
        return ParseInt(value, &p.tracking_enable);
    if (name == "detect_mode")
        return ParseInt(value, &p.detect_mode);
    if (name == "model_path")
        return ParsePath(p.model_path, value);
    return false;
}

// "region=x,y;x,y;..." adds one polygon.
bool SetField(qvo_iva_Ebike_param_t &p, const std::string &name, const std::string &value) {
    if (name == "score_thresh")
        return ParseFloat(value, &p.score_thresh);
    if (name == "nms_thresh")
        return ParseFloat(value, &p.nms_thresh);
    if (name == "tracking_enable")
        return ParseInt(value, &p.tracking_enable);
    if (name == "class0_enable")
        return ParseInt(value, &p.class0_enable);
    if (name == "class1_enable")
        return ParseInt(value, &p.class1_enable);
    if (name == "class2_enable")
        return ParseInt(value, &p.class2_enable);
    if (name == "area_ratio_thresh")
        return ParseFloat(value, &p.area_ratio_thresh);
    if (name == "border_filter_enable")
        return ParseInt(value, &p.border_filter_enable);
    if (name == "model_path")
        return ParsePath(p.model_path, value);
    // Unlike the other fields, a repeated region adds up instead of replacing the previous one.
    // "region=0,0;100,0;100,50" appends one polygon of three points.
    if (name == "region") {
        std::vector<cv::Point2d> polygon;
        // Parsed into a local first, so a malformed list leaves the record's regions untouched.
        if (!ParsePoints(value, &polygon))
            return false;
        p.regions.push_back(polygon);
        return true;
    }
    return false;
}

// Common setup for both families. It needs a Param with a 256-byte model_path, as ParsePath takes
// the array by reference, and a matching SetField. For a record type from outside this namespace
// that overload must be declared above this template, or the call will not find it.
template <class Param>
bool Fill(const Options &options, Param &param) {
    // Comes before the --set loop so that an explicit model_path setting overrides the directory
    // from --models.
    if (!ParsePath(param.model_path, options.models)) {
        fprintf(stderr, "iva_run: model directory too long\n");
        return false;
    }
    // Stops at the first bad setting. Earlier ones are already stored in param, so the caller must
    // give up on false, as both runs do.
    for (const auto &s : options.sets) {
        if (!SetField(param, s.first, s.second)) {
            fprintf(stderr, "iva_run: bad --set %s=%s\n", s.first.c_str(), s.second.c_str());
            return false;
        }
    }
    return true;
}

// Six significant digits without trailing zeros: 0.45f prints as 0.45, where std::to_string would
// give 0.450000. The result needs at most 12 characters.
std::string Score(float score) {
    char text[32];
    snprintf(text, sizeof(text), "%.6g", score);
    return text;
}

// Expects nodes to be joined with commas already. With frame 0, result 0 and no nodes the line is
// {"frame":0,"result":0,"nodes":[]}.
std::string Line(int frame, int result, const std::string &nodes) {
    return "{\"frame\":" + std::to_string(frame) + ",\"result\":" + std::to_string(result) + ",\"nodes\":[" + nodes +
           "]}\n";
}

}  // namespace

// Sets defaults, lets Fill override them, then runs one handle over all inputs. Returns 2 for bad
// options or unreadable input and 1 when init gives null; in neither early case is there a handle
// to release.
int RunHead(const Options &options) {
    qvo_iva_head_param_t param{};
    param.score_thresh = 0.5f;
    param.detect_enable = 1;
    param.tracking_enable = 1;
    // Must follow the defaults above; filling first would let them overwrite what the user set.
    if (!Fill(options, param))
        return 2;
    qvo_iva_head_struct *handle = qvo_iva_head_init(&param);
    if (handle == nullptr)
        return 1;
    int n = 0;
    bool read = ForEachFrame(options, [&](const cv::Mat &frame) {
        // A fresh, initialized record per frame, so no scale or resized image carries over from
        // the previous one. Without --net both stay as initialized.
        qvo_iva_head_input_t input{};
        input.frame = frame;
        if (options.net_width > 0)
            input.scale = qvo_resize(frame, input.image, options.net_width, options.net_height, 1, 1, 127);
        std::vector<qvo_iva_head_node_t> nodes;
        const int result = qvo_iva_head_detect(handle, &input, &nodes);
        std::string text;
        // The separator is empty for the first node and a comma for the rest, so the text fits
        // between the brackets of Line as it is.
        for (size_t i = 0; i < nodes.size(); ++i)
            text += (i ? "," : "") + std::string("{\"score\":") + Score(nodes[i].score) + ",\"box\":" +
                    JsonRect(nodes[i].box) + ",\"track_id\":" + std::to_string(nodes[i].track_id) +
                    ",\"shoulder_box\":" + JsonRect(nodes[i].shoulder_box) + "}";
        // Library output waiting in stdout is written first, then the JSON line, which is flushed
        // too, so finished lines survive if a later frame ends the process.
        fflush(stdout);
        fputs(Line(n++, result, text).c_str(), options.out);
        fflush(options.out);
        // Comes after text is complete, as the boxes and scores are read from these nodes.
        qvo_iva_head_clear(&nodes);
    });
    // The handle outlives the whole loop, so track ids can refer to the same tracker from frame to
    // frame; it is released even if reading stopped early.
    qvo_iva_head_deinit(handle);
    return read ? 0 : 2;
}

// Same course as RunHead with the e-bike calls. All three classes are on at the start, so --set
// class1_enable=0 is the way to drop one. Regions start out empty unless --set region adds some.
int RunEbike(const Options &options) {
    qvo_iva_Ebike_param_t param{};
    param.score_thresh = 0.5f;
    param.nms_thresh = 0.45f;
    param.tracking_enable = 1;
    param.class0_enable = param.class1_enable = param.class2_enable = 1;
    if (!Fill(options, param))
        return 2;
    qvo_iva_Ebike_struct *handle = qvo_iva_Ebike_init(&param);
    if (handle == nullptr)
        return 1;
    int n = 0;
    bool read = ForEachFrame(options, [&](const cv::Mat &frame) {
        qvo_iva_Ebike_input_t input{};
        input.frame = frame;
        if (options.net_width > 0)
            input.scale = qvo_resize(frame, input.image, options.net_width, options.net_height, 1, 1, 127);
        std::vector<qvo_iva_Ebike_node_t> nodes;
        const int result = qvo_iva_Ebike_detect(handle, &input, &nodes);
        std::string text;
        // Each node carries its label besides score, box and track id, since several classes can
        // be enabled in one run.
        for (size_t i = 0; i < nodes.size(); ++i)
            text += (i ? "," : "") + std::string("{\"label\":") + std::to_string(nodes[i].label) + ",\"score\":" +
                    Score(nodes[i].score) + ",\"box\":" + JsonRect(nodes[i].box) +
                    ",\"track_id\":" + std::to_string(nodes[i].track_id) + "}";
        fflush(stdout);
        fputs(Line(n++, result, text).c_str(), options.out);
        fflush(options.out);
        qvo_iva_Ebike_clear(&nodes);
    });
    qvo_iva_Ebike_deinit(handle);
    // Only unreadable input changes the outcome here; per-frame results are left to the "result"
    // key.
    return read ? 0 : 2;
}

}  // namespace ivarun
