// iva_run pose: qvo_iva_pose_* on each frame, from the family's presets.
#include <cstring>
#include <string>

#include "iva_run.h"
#include "qvo_iva_image.h"
#include "qvo_iva_pose.h"

namespace ivarun {

namespace {

// Looks the name up in an integer table, then a float table, then handles the crop polygon. Each
// table stores member pointers, so its fields must all have exactly the type int32_t or float.
bool SetField(qvo_iva_pose_param_t &p, const std::string &name, const std::string &value) {
    struct IntField {
        const char *name;
        int32_t qvo_iva_pose_param_t::*field;
    };
    static const IntField ints[] = {
        {"detect_enable", &qvo_iva_pose_param_t::detect_enable},
        {"tracking_enable", &qvo_iva_pose_param_t::tracking_enable},
        {"fall_det_enable", &qvo_iva_pose_param_t::fall_det_enable},
        {"detect_mode", &qvo_iva_pose_param_t::detect_mode},
        {"detect_size_thresh", &qvo_iva_pose_param_t::detect_size_thresh},
        {"fixed_crop_enable", &qvo_iva_pose_param_t::fixed_crop_enable},
        {"dynamic_crop_enable", &qvo_iva_pose_param_t::dynamic_crop_enable},
    };
    for (const IntField &f : ints)
        if (name == f.name)
            return ParseInt(value, &(p.*f.field));
    struct FloatField {
        const char *name;
        float qvo_iva_pose_param_t::*field;
    };
    static const FloatField floats[] = {
        {"fall_sensitivity", &qvo_iva_pose_param_t::fall_sensitivity},
        {"pose_score_thresh", &qvo_iva_pose_param_t::pose_score_thresh},
        {"detect_score_thresh", &qvo_iva_pose_param_t::detect_score_thresh},
    };
    for (const FloatField &f : floats)
        if (name == f.name)
            return ParseFloat(value, &(p.*f.field));
    if (name == "crop_region") {
        // Parsed into a temporary because ParsePoints yields doubles while the field takes
        // integers. The old region is cleared only after the whole text has parsed, so a bad value
        // leaves it as it was.
        std::vector<cv::Point2d> points;
        if (!ParsePoints(value, &points))
            return false;
        p.crop_region.clear();
        // The cast cuts toward zero: 10.9 becomes 10 and -0.5 becomes 0.
        for (const cv::Point2d &q : points)
            p.crop_region.emplace_back(static_cast<int>(q.x), static_cast<int>(q.y));
        return true;
    }
    return false;
}

// Six significant digits rather than the six decimals of std::to_string, so small values keep
// their precision: 0.0000012 prints as 1.2e-06, not 0.000001. The longest such text fits easily in
// 32 bytes.
std::string Num(float v) {
    char buf[32];
    snprintf(buf, sizeof(buf), "%.6g", v);
    return buf;
}

// Builds one person's JSON object. The node's keypoints array has to hold at least 18 entries: 0
// to 16 go into "keypoints" as [x,y,score] triples, and entry 17 is written apart as "head_top".
std::string NodeJson(const qvo_iva_pose_node_t &n) {
    std::string s = "{\"track_id\":" + std::to_string(n.track_id) + ",\"box\":" + JsonRect(n.box) +
                    ",\"score\":" + Num(n.score) + ",\"fall_state\":" + std::to_string(n.fall_state) +
                    ",\"torso_angle\":" + Num(n.torso_angle) + ",\"leg_angle\":" + Num(n.leg_angle) +
                    ",\"keypoints\":[";
    for (int k = 0; k < 17; ++k)
        s += (k ? ",[" : "[") + std::to_string(n.keypoints[k].x) + "," + std::to_string(n.keypoints[k].y) +
             "," + Num(n.keypoints[k].score) + "]";
    const body_keypoints &top = n.keypoints[17];
    // The first bracket closes the keypoints list; the final "]}" closes head_top and the object.
    s += "],\"head_top\":[" + std::to_string(top.x) + "," + std::to_string(top.y) + "," + Num(top.score) +
         "]}";
    return s;
}

}  // namespace

int RunPose(const Options &options) {
    qvo_iva_pose_param_t param;
    // The length is checked before the copy because snprintf would shorten a long path silently,
    // and the model would be looked for in the wrong place.
    if (options.models.size() >= sizeof(param.model_path)) {
        fprintf(stderr, "iva_run: model directory too long\n");
        return 2;
    }
    snprintf(param.model_path, sizeof(param.model_path), "%s", options.models.c_str());
    for (const auto &s : options.sets) {
        if (!SetField(param, s.first, s.second)) {
            fprintf(stderr, "iva_run: bad --set %s=%s\n", s.first.c_str(), s.second.c_str());
            return 2;
        }
    }
    // Created only after all settings are applied, since init takes the finished record.
    pose_nn_struct *handle = qvo_iva_pose_init(&param);
    if (handle == nullptr)
        return 1;
    int n = 0;
    bool read = ForEachFrame(options, [&](const cv::Mat &frame) {
        qvo_iva_pose_input_t input;
        input.frame = frame;
        // With no net size given, image stays empty and scale keeps its initial value.
        if (options.net_width > 0)
            input.scale = qvo_resize(frame, input.image, options.net_width, options.net_height, 1, 1, 127);
        std::vector<qvo_iva_pose_node_t> nodes;
        int result = qvo_iva_pose_detect(handle, &input, &nodes);
        fflush(stdout);
        std::string line =
            "{\"frame\":" + std::to_string(n++) + ",\"result\":" + std::to_string(result) + ",\"nodes\":[";
        for (size_t i = 0; i < nodes.size(); ++i)
            line += (i ? "," : "") + NodeJson(nodes[i]);
        line += "]}\n";
        fputs(line.c_str(), options.out);
        fflush(options.out);
        // The nodes are cleared after their line is written, as NodeJson reads them until then.
        qvo_iva_pose_clear(&nodes);
    });
    qvo_iva_pose_deinit(handle);
    return read ? 0 : 2;
}

}  // namespace ivarun
