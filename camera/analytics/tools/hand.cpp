// iva_run hand: qvo_iva_hand_* on each frame.
#include <cstring>
#include <string>

#include "iva_run.h"
#include "qvo_iva_hand.h"
#include "qvo_iva_image.h"

namespace ivarun {

namespace {

// Looks the name up among the integer fields, then tries the two float thresholds. False means an
// unknown name or an unreadable value; the caller reports both alike. The model directory is not
// settable here and comes from --models alone.
bool SetField(qvo_iva_hand_param_t &p, const std::string &name, const std::string &value) {
    struct IntField {
        const char *name;
        // A pointer to member is enough, as all these fields lie directly in the parameter record.
        // The table therefore holds no address of a particular record and can be static.
        int32_t qvo_iva_hand_param_t::*field;
    };
    static const IntField ints[] = {
        {"detect_enable", &qvo_iva_hand_param_t::detect_enable},
        {"class_enable", &qvo_iva_hand_param_t::class_enable},
        {"landmark_enable", &qvo_iva_hand_param_t::landmark_enable},
        {"detect_mode", &qvo_iva_hand_param_t::detect_mode},
        {"class_mode", &qvo_iva_hand_param_t::class_mode},
        {"tracking_enable", &qvo_iva_hand_param_t::tracking_enable},
        {"detect_size_thresh", &qvo_iva_hand_param_t::detect_size_thresh},
    };
    for (const IntField &f : ints)
        if (name == f.name)
            return ParseInt(value, &(p.*f.field));
    if (name == "detect_score_thresh")
        return ParseFloat(value, &p.detect_score_thresh);
    if (name == "class_score_thresh")
        return ParseFloat(value, &p.class_score_thresh);
    return false;
}

}  // namespace

// Fills the parameters, creates one handle for the whole run and prints a JSON line per frame.
// Returns 1 if init gives null, 2 for bad options or unreadable input; a failed detection shows
// only in the "result" of its line.
int RunHand(const Options &options) {
    // Detection alone at the 512 x 288 size until --set says otherwise.
    qvo_iva_hand_param_t param{};
    param.detect_enable = 1;
    param.detect_score_thresh = 0.5f;
    if (options.models.size() >= sizeof(param.model_dir)) {
        fprintf(stderr, "iva_run: model directory too long\n");
        return 2;
    }
    snprintf(param.model_dir, sizeof(param.model_dir), "%s", options.models.c_str());
    // Runs after the defaults above, so any of them can be overridden; of two settings for one
    // field the later wins.
    for (const auto &s : options.sets) {
        if (!SetField(param, s.first, s.second)) {
            fprintf(stderr, "iva_run: bad --set %s=%s\n", s.first.c_str(), s.second.c_str());
            return 2;
        }
    }
    hand_nn_struct *handle = qvo_iva_hand_init(&param);
    if (handle == nullptr)
        return 1;
    int n = 0;
    bool read = ForEachFrame(options, [&](const cv::Mat &frame) {
        qvo_iva_hand_input_t input;
        // Set explicitly because the record is declared without an initializer; the 0 stays in
        // place when --net is not given.
        input.scale = 0;
        input.frame = frame;
        if (options.net_width > 0)
            input.scale =
                qvo_resize(frame, input.net_image, options.net_width, options.net_height, 1, 1, 127);
        std::vector<qvo_iva_hand_result_t> nodes;
        int result = qvo_iva_hand_detect(handle, &input, &nodes);
        // Pushes out what the library printed to stdout before the result line is written.
        fflush(stdout);
        std::string line =
            "{\"frame\":" + std::to_string(n++) + ",\"result\":" + std::to_string(result) + ",\"nodes\":[";
        for (size_t i = 0; i < nodes.size(); ++i) {
            const qvo_iva_hand_result_t &d = nodes[i];
            // Room for the longest case: 23 characters of keys and two numbers of at most 12
            // characters each, 47 in all plus the terminating zero.
            char scores[64];
            snprintf(scores, sizeof(scores), "\"score\":%.6g,\"class_score\":%.6g", d.score, d.class_score);
            // The std::string around the brace is needed: the separator is a plain character
            // pointer, and two of those cannot be joined with a plus. The comma precedes every
            // node but the first.
            line += (i ? "," : "") + std::string("{") + scores +
                    ",\"class\":" + std::to_string(d.class_index) +
                    ",\"direction\":" + std::to_string(d.direction) +
                    ",\"track_id\":" + std::to_string(d.track_id) +
                    ",\"box\":" + JsonRect(cv::Rect2d(d.x, d.y, d.width, d.height)) + "}";
        }
        line += "]}\n";
        fputs(line.c_str(), options.out);
        fflush(options.out);
        // Called once per frame, after the last read of the nodes.
        qvo_iva_hand_clear(&nodes);
    });
    qvo_iva_hand_deinit(handle);
    return read ? 0 : 2;
}

}  // namespace ivarun
