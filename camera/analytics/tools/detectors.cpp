// iva_run cigarette|catdog|mouse|phone|fire: the single-class detector
// families on each frame, one JSON line of nodes per frame.
#include <cstring>
#include <string>
#include <vector>

#include "iva_run.h"
#include "qvo_iva_detector.h"
#include "qvo_iva_image.h"

namespace ivarun {

namespace {

// Fill calls SetField without knowing the family; overload resolution on the parameter type picks
// this version or the fire one at compile time.
bool SetField(qvo_iva_detector_param &p, const std::string &name, const std::string &value) {
    if (name == "detect_enable")
        return ParseInt(value, &p.detect_enable);
    if (name == "score_thresh")
        return ParseFloat(value, &p.score_thresh);
    if (name == "model_path")
        return ParsePath(p.model_path, value);
    return false;
}

// "region=x,y;x,y;..." adds one polygon.
bool SetField(qvo_iva_fire_param_t &p, const std::string &name, const std::string &value) {
    if (name == "score_thresh")
        return ParseFloat(value, &p.score_thresh);
    if (name == "nms_thresh")
        return ParseFloat(value, &p.nms_thresh);
    if (name == "confirm_enable")
        return ParseInt(value, &p.confirm_enable);
    if (name == "model_path")
        return ParsePath(p.model_path, value);
    if (name == "region") {
        std::vector<cv::Point2d> polygon;
        // Parsing goes into a local polygon, so a malformed value leaves the regions untouched.
        // Repeating --set region adds further polygons instead of replacing the first.
        if (!ParsePoints(value, &polygon))
            return false;
        p.regions.push_back(polygon);
        return true;
    }
    return false;
}

// Works for node types that have score, label and box, which lets the fire family share it with
// the other detectors.
template <class Node>
std::string NodesLine(int frame, int result, const std::vector<Node> &nodes) {
    std::string line = "{\"frame\":" + std::to_string(frame) + ",\"result\":" + std::to_string(result) + ",\"nodes\":[";
    for (size_t i = 0; i < nodes.size(); ++i) {
        char score[32];
        // Six significant digits hide the float's rounding, so 0.1f prints as 0.1.
        snprintf(score, sizeof(score), "%.6g", nodes[i].score);
        // The explicit std::string is needed: the separator and the label text are both plain
        // character pointers, which cannot be added.
        line += (i ? "," : "") + std::string("{\"label\":") + std::to_string(nodes[i].label) + ",\"score\":" + score +
                ",\"box\":" + JsonRect(nodes[i].box) + "}";
    }
    return line + "]}\n";
}

// Callers set their defaults first, then Fill writes the model directory and applies the --set
// pairs in order, so a pair overrides both and a later pair overrides an earlier one. It prints
// the reason itself before returning false, and callers just exit with 2.
template <class Param>
bool Fill(const Options &options, Param &param) {
    if (!ParsePath(param.model_path, options.models)) {
        fprintf(stderr, "iva_run: model directory too long\n");
        return false;
    }
    for (const auto &s : options.sets) {
        if (!SetField(param, s.first, s.second)) {
            fprintf(stderr, "iva_run: bad --set %s=%s\n", s.first.c_str(), s.second.c_str());
            return false;
        }
    }
    return true;
}

// The families of one shape, one run.
template <class Handle, class Param, class Node, Handle *(*Init)(const Param *),
          int (*Detect)(Handle *, const qvo_iva_object_input_t *, std::vector<Node> *),
          int (*Clear)(std::vector<Node> *), int (*Deinit)(Handle *)>
int RunDetector(const Options &options) {
    // The library's four functions come in as template arguments, so mixing the handle or node
    // types of two families fails to compile. Detection starts enabled at a threshold of 0.5
    // unless a --set pair says otherwise.
    Param param{};
    param.detect_enable = 1;
    param.score_thresh = 0.5f;
    if (!Fill(options, param))
        return 2;
    Handle *handle = Init(&param);
    if (handle == nullptr)
        return 1;
    int n = 0;
    bool read = ForEachFrame(options, [&](const cv::Mat &frame) {
        qvo_iva_object_input_t input{};
        input.frame = frame;
        // The resized copy and its scale are filled in only when a network size was given; the
        // original frame is passed in both cases.
        if (options.net_width > 0)
            input.scale = qvo_resize(frame, input.image, options.net_width, options.net_height, 1, 1, 127);
        std::vector<Node> nodes;
        int result = Detect(handle, &input, &nodes);
        fflush(stdout);
        // A line is written even when Detect fails, so the counter stays in step with the frames
        // and the error shows in the result field.
        fputs(NodesLine(n++, result, nodes).c_str(), options.out);
        fflush(options.out);
        // Comes after the line is written, because NodesLine still reads the nodes.
        Clear(&nodes);
    });
    Deinit(handle);
    // A detection error leaves the exit code at 0; only a false return from ForEachFrame gives 2
    // at this point.
    return read ? 0 : 2;
}

}  // namespace

// The wrappers differ only in the types and functions they name; defaults, options and output come
// from RunDetector.
int RunCigarette(const Options &o) {
    return RunDetector<qvo_iva_cigarette_struct, qvo_iva_cigarette_param, qvo_iva_cigarette_node_t,
                       qvo_iva_cigarette_init, qvo_iva_cigarette_detect, qvo_iva_cigarette_clear,
                       qvo_iva_cigarette_deinit>(o);
}
int RunCatdog(const Options &o) {
    return RunDetector<qvo_iva_catdog_struct, qvo_iva_catdog_param, qvo_iva_catdog_node_t, qvo_iva_catdog_init,
                       qvo_iva_catdog_detect, qvo_iva_catdog_clear, qvo_iva_catdog_deinit>(o);
}
int RunMouse(const Options &o) {
    return RunDetector<qvo_iva_mouse_struct, qvo_iva_mouse_param, qvo_iva_mouse_node_t, qvo_iva_mouse_init,
                       qvo_iva_mouse_detect, qvo_iva_mouse_clear, qvo_iva_mouse_deinit>(o);
}
int RunPhone(const Options &o) {
    return RunDetector<qvo_iva_phone_struct, qvo_iva_phone_param, qvo_iva_phone_node_t, qvo_iva_phone_init,
                       qvo_iva_phone_detect, qvo_iva_phone_clear, qvo_iva_phone_deinit>(o);
}

// Fire repeats the loop of RunDetector because its interface has another shape: its own input
// type, a second threshold for overlap suppression, and settings for confirmation and regions.
int RunFire(const Options &options) {
    qvo_iva_fire_param_t param{};
    param.score_thresh = 0.5f;
    // Set before Fill so that --set nms_thresh can replace it.
    param.nms_thresh = 0.45f;
    if (!Fill(options, param))
        return 2;
    qvo_iva_fire_struct *handle = qvo_iva_fire_init(&param);
    if (handle == nullptr)
        return 1;
    int n = 0;
    bool read = ForEachFrame(options, [&](const cv::Mat &frame) {
        qvo_iva_fire_input_t input{};
        input.frame = frame;
        if (options.net_width > 0)
            input.scale = qvo_resize(frame, input.image, options.net_width, options.net_height, 1, 1, 127);
        std::vector<qvo_iva_fire_node_t> nodes;
        int result = qvo_iva_fire_detect(handle, &input, &nodes);
        fflush(stdout);
        fputs(NodesLine(n++, result, nodes).c_str(), options.out);
        fflush(options.out);
        // The vector is local to the callback, so nodes from one frame cannot reach the next; the
        // clear runs once the line has been written.
        qvo_iva_fire_clear(&nodes);
    });
    // Runs whether or not the frames were read to the end, and only after the last callback that
    // uses the handle.
    qvo_iva_fire_deinit(handle);
    return read ? 0 : 2;
}

}  // namespace ivarun
