// iva_run person: qvo_iva_person_* on each frame.
#include <cstring>
#include <string>

#include "iva_run.h"
#include "qvo_iva_image.h"
#include "qvo_iva_person.h"

namespace ivarun {

namespace {

// Tries the integer table first, then the fields that need their own parser. An unknown name and a
// malformed value both give false, which RunPerson reports as a bad --set.
bool SetField(qvo_iva_person_param &p, const std::string &name, const std::string &value) {
    struct IntField {
        const char *name;
        int32_t qvo_iva_person_param::*field;
    };
    static const IntField ints[] = {
        {"person_detect_enable", &qvo_iva_person_param::person_detect_enable},
        {"person_tracking_enable", &qvo_iva_person_param::person_tracking_enable},
        {"person_moving_enable", &qvo_iva_person_param::person_moving_enable},
        {"person_stay_detect_enable", &qvo_iva_person_param::person_stay_detect_enable},
        {"person_stay_sconds", &qvo_iva_person_param::person_stay_sconds},
        {"reserved", &qvo_iva_person_param::reserved},
    };
    for (const IntField &f : ints)
        if (name == f.name)
            return ParseInt(value, &(p.*f.field));
    if (name == "person_score_thresh")
        return ParseFloat(value, &p.person_score_thresh);
    if (name == "region_points")
        return ParsePoints(value, &p.region_points);
    if (name == "model_dir") {
        // A value as long as the array is refused as well, since the terminating zero needs a
        // byte; snprintf would otherwise cut the path short without an error.
        if (value.size() >= sizeof(p.model_dir))
            return false;
        snprintf(p.model_dir, sizeof(p.model_dir), "%s", value.c_str());
        return true;
    }
    return false;
}

}  // namespace

int RunPerson(const Options &options) {
    qvo_iva_person_param param;
    if (options.models.size() >= sizeof(param.model_dir)) {
        fprintf(stderr, "iva_run: model directory too long\n");
        return 2;
    }
    // Written before the --set loop, so a model_dir setting there overrides the models option.
    snprintf(param.model_dir, sizeof(param.model_dir), "%s", options.models.c_str());
    for (const auto &s : options.sets) {
        if (!SetField(param, s.first, s.second)) {
            fprintf(stderr, "iva_run: bad --set %s=%s\n", s.first.c_str(), s.second.c_str());
            return 2;
        }
    }
    qvo_iva_person_struct *handle = qvo_iva_person_init(&param);
    if (handle == nullptr)
        return 1;
    int n = 0;
    // A non-zero result does not stop the run: it is written in the frame's line and the next
    // frame follows. The counter n lives outside the lambda, so numbering starts at 0 and goes up
    // by one per call.
    bool read = ForEachFrame(options, [&](const cv::Mat &frame) {
        qvo_iva_person_input_t input;
        input.frame = frame;
        // The resized image is supplied only when a net size was given, and its scale comes from
        // the same call, so the two belong together.
        if (options.net_width > 0)
            input.scale =
                qvo_resize(frame, input.net_image, options.net_width, options.net_height, 1, 1, 127);
        std::vector<qvo_iva_person_node_t> nodes;
        int result = qvo_iva_person_detect(handle, &input, &nodes);
        fflush(stdout);
        std::string line =
            "{\"frame\":" + std::to_string(n++) + ",\"result\":" + std::to_string(result) + ",\"nodes\":[";
        for (size_t i = 0; i < nodes.size(); ++i) {
            const qvo_iva_person_node_t &d = nodes[i];
            // The std::string wrapper is needed: two plain character pointers cannot be joined
            // with +.
            line += (i ? "," : "") + std::string("{\"move_state\":") + std::to_string(d.move_state) +
                    ",\"stay_state\":" + std::to_string(d.stay_state) +
                    ",\"track_id\":" + std::to_string(d.track_id) +
                    ",\"det_index\":" + std::to_string(d.det_index) + ",\"box\":" + JsonRect(d.box) + "}";
        }
        line += "]}\n";
        fputs(line.c_str(), options.out);
        // Flushed per frame, so a reader sees each result at once and a later crash does not lose
        // it.
        fflush(options.out);
        qvo_iva_person_clear(&nodes);
    });
    qvo_iva_person_deinit(handle);
    // 2 when ForEachFrame reports failure, the same code as for a bad option; 1 is kept for a
    // failed init.
    return read ? 0 : 2;
}

}  // namespace ivarun
