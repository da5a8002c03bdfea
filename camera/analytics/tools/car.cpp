// iva_run car: qvo_iva_car_* on each frame, from the camera's record.
#include <cstring>
#include <string>

#include "iva_run.h"
#include "qvo_iva_car.h"
#include "qvo_iva_image.h"

namespace ivarun {

namespace {

// Applies one --set pair to the record and returns false for an unknown name or a value that does
// not parse, which RunCar turns into exit code 2.
bool SetField(qvo_iva_car_param_t &p, const std::string &name, const std::string &value) {
    struct IntField {
        const char *name;
        // A pointer to member lets one loop serve the integer settings; a new one needs only
        // another row in the table.
        int32_t qvo_iva_car_param_t::*field;
    };
    static const IntField ints[] = {
        {"car_detect_enable", &qvo_iva_car_param_t::car_detect_enable},
        {"license_plate_detect_enable", &qvo_iva_car_param_t::license_plate_detect_enable},
        {"license_plate_recog_enable", &qvo_iva_car_param_t::license_plate_recog_enable},
        {"car_tracking_enable", &qvo_iva_car_param_t::car_tracking_enable},
        {"license_plate_color_recog_enable", &qvo_iva_car_param_t::license_plate_color_recog_enable},
        {"car_direction_enable", &qvo_iva_car_param_t::car_direction_enable},
        {"carmodel_mode", &qvo_iva_car_param_t::carmodel_mode},
        {"opt_mode", &qvo_iva_car_param_t::opt_mode},
    };
    for (const IntField &f : ints)
        if (name == f.name)
            return ParseInt(value, &(p.*f.field));
    if (name == "car_score_thresh")
        return ParseFloat(value, &p.car_score_thresh);
    if (name == "model_path") {
        // The comparison is >= because the terminator needs a byte: an array of N holds N - 1
        // characters. Without it snprintf would silently cut the path.
        if (value.size() >= sizeof(p.model_path))
            return false;
        snprintf(p.model_path, sizeof(p.model_path), "%s", value.c_str());
        return true;
    }
    return false;
}

std::string Num(double v) {
    char buf[40];
    // Ten significant digits show a float's rounding: 0.35f prints as 0.349999994. The longest
    // result fits well within 40 bytes.
    snprintf(buf, sizeof(buf), "%.10g", v);
    return buf;
}

std::string Node(const car_node_t &n) {
    std::string chars = "[";
    // The ten entries are written whether or not the node has a plate, so the array's length is
    // constant for readers.
    for (int k = 0; k < 10; ++k)
        chars += (k ? ", " : "") + std::to_string(n.plate_chars[k]);
    chars += "]";
    return "{\"track_id\":" + std::to_string(n.track_id) + ",\"has_plate\":" + std::to_string(n.has_plate) +
           ",\"direction\":" + std::to_string(n.direction) + ",\"score\":" + Num(n.score) +
           ",\"box\":" + JsonRect(n.box) + ",\"plate_box\":" + JsonRect(n.plate_box) +
           ",\"plate_region\":" + JsonRect(n.plate_region) + ",\"plate_chars\":" + chars +
           ",\"plate_score\":" + Num(n.plate_score) + ",\"plate_color\":" + std::to_string(n.plate_color) +
           ",\"plate_text\":" + JsonText(n.plate_text) + ",\"car_model\":" + JsonText(n.car_model) + "}";
}

std::string Nodes(const std::vector<car_node_t> &nodes) {
    std::string out = "[";
    for (size_t i = 0; i < nodes.size(); ++i)
        out += (i ? "," : "") + Node(nodes[i]);
    return out + "]";
}

}  // namespace

int RunCar(const Options &options) {
    // The record's defaults are the camera's: detection, plates and reading
    // on, tracking, no colour or direction, no car model, first-good-plate
    // selection, 0.35.
    qvo_iva_car_param_t param;
    if (options.models.size() >= sizeof(param.model_path)) {
        fprintf(stderr, "iva_run: model directory too long\n");
        return 2;
    }
    // Written before the --set pairs are applied, so a model_path given there replaces the models
    // directory.
    snprintf(param.model_path, sizeof(param.model_path), "%s", options.models.c_str());
    for (const auto &s : options.sets) {
        if (!SetField(param, s.first, s.second)) {
            fprintf(stderr, "iva_run: bad --set %s=%s\n", s.first.c_str(), s.second.c_str());
            return 2;
        }
    }
    qvo_iva_car_struct *handle = qvo_iva_car_init(&param);
    // Exit codes: 1 when the library refuses to start, 2 for bad options or when ForEachFrame
    // returns false, 0 otherwise. A failed detection does not change the code; it appears only as
    // that frame's result.
    if (handle == nullptr)
        return 1;
    int n = 0;
    // One output record serves the whole run, so the clear that ends each callback keeps one
    // frame's cars out of the next.
    qvo_iva_car_output_t out;
    bool read = ForEachFrame(options, [&](const cv::Mat &frame) {
        qvo_iva_car_input_t input;
        input.frame = frame;
        // Without a network size only the full frame is handed over, and image and scale keep the
        // values the input was constructed with.
        if (options.net_width > 0)
            input.scale = qvo_resize(frame, input.image, options.net_width, options.net_height, 1, 1, 127);
        const int result = qvo_iva_car_detect(handle, &input, &out);
        // The library may print to stdout while detecting. Flushing here puts those messages
        // before this frame's line when both streams end up in the same place.
        fflush(stdout);
        const std::string line = "{\"frame\":" + std::to_string(n++) +
                                 ",\"result\":" + std::to_string(result) + ",\"cars\":" + Nodes(out.cars) +
                                 ",\"selected\":" + Nodes(out.selected) + "}\n";
        fputs(line.c_str(), options.out);
        fflush(options.out);
        // The record is cleared every frame, as the camera does.
        qvo_iva_car_clear(handle, &out);
    });
    // Reached even when reading stopped early, so the handle is released on each path after a
    // successful init.
    qvo_iva_car_deinit(handle);
    return read ? 0 : 2;
}

}  // namespace ivarun
