// iva_run face: qvo_iva_face_* on each frame, every field of each node.
// --gallery installs stored feature records after init; --compute takes
// each input as a still image and prints the chosen face with its feature;
// --live takes the inputs in pairs, a colour frame and its infrared frame.
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "iva_run.h"
#include "qvo_iva_face.h"
#include "qvo_iva_image.h"

namespace ivarun {

namespace {

using P = qvo_iva_face_param_t;

// Ties a --set name to a function that returns the address of that field inside a given record. A
// function is used because fields such as recog_param.recog_mode sit in a nested record, which a
// plain pointer to member cannot reach.
struct IntField {
    const char *name;
    int32_t *(*at)(P &);
};
// Float counterpart of IntField. The two stay separate because SetField picks the parser by table:
// ParseInt for one, ParseFloat for the other.
struct FloatField {
    const char *name;
    float *(*at)(P &);
};

// The lambda captures nothing, so it converts to the plain function pointer in the table. Its
// return type comes from the field itself, so a float field listed in kInts fails to compile
// instead of being written through the wrong type.
#define FACE_FIELD(path, name)             \
    {                                      \
        name, [](P &p) { return &p.path; } \
    }
// SetField compares against the bare name, so entries from the nested records are listed without
// their prefix. A field absent from both tables, other than model_path, is refused as a bad --set.
const IntField kInts[] = {
    FACE_FIELD(recog_enable, "recog_enable"),
    FACE_FIELD(recog_param.recog_mode, "recog_mode"),
    FACE_FIELD(recog_param.recog_use_better_lm, "recog_use_better_lm"),
    FACE_FIELD(recog_param.recog_matched_numlimit, "recog_matched_numlimit"),
    FACE_FIELD(recog_param.recog_face_size_thresh, "recog_face_size_thresh"),
    FACE_FIELD(fdetect_enable, "fdetect_enable"),
    FACE_FIELD(detect_param.fd_method, "fd_method"),
    FACE_FIELD(detect_param.reserved, "reserved"),
    FACE_FIELD(fatt_enable, "fatt_enable"),
    FACE_FIELD(fmask_det_enable, "fmask_det_enable"),
    FACE_FIELD(fnose_det_enable, "fnose_det_enable"),
    FACE_FIELD(fatt_update_steps, "fatt_update_steps"),
    FACE_FIELD(fatt_smooth_enable, "fatt_smooth_enable"),
    FACE_FIELD(landmark_enable, "landmark_enable"),
    FACE_FIELD(tracking_enable, "tracking_enable"),
    FACE_FIELD(fstereo_enable, "fstereo_enable"),
    FACE_FIELD(fpose_enable, "fpose_enable"),
    FACE_FIELD(fblur_enable, "fblur_enable"),
    FACE_FIELD(fblur_grid_max, "fblur_grid_max"),
    FACE_FIELD(upload_mode, "upload_mode"),
};
const FloatField kFloats[] = {
    FACE_FIELD(recog_param.recog_nomask_score_thresh, "recog_nomask_score_thresh"),
    FACE_FIELD(recog_param.recog_mask_score_thresh, "recog_mask_score_thresh"),
    FACE_FIELD(recog_param.recog_nomask_similar_thresh, "recog_nomask_similar_thresh"),
    FACE_FIELD(recog_param.recog_mask_similar_thresh, "recog_mask_similar_thresh"),
    FACE_FIELD(detect_param.detect_score_thresh, "detect_score_thresh"),
    FACE_FIELD(detect_param.detect_ignore_face_size, "detect_ignore_face_size"),
    FACE_FIELD(detect_param.detect_ignore_eye_distance, "detect_ignore_eye_distance"),
    FACE_FIELD(upload_score_thresh0, "upload_score_thresh0"),
    FACE_FIELD(upload_score_thresh1, "upload_score_thresh1"),
    FACE_FIELD(focal_length, "focal_length"),
};
#undef FACE_FIELD

// Fields by their own name; those of the sub-records also as
// "recog_param.NAME" and "detect_param.NAME".
bool SetField(P &p, std::string name, const std::string &value) {
    // The name is taken by value because it is trimmed here: "recog_param.recog_mode" becomes
    // "recog_mode" before the lookup. A name shorter than the prefix compares unequal and stays as
    // it is.
    for (const char *prefix : {"recog_param.", "detect_param."})
        if (name.compare(0, strlen(prefix), prefix) == 0)
            name = name.substr(strlen(prefix));
    // The first matching name decides the result, so a known field with an unreadable value
    // returns false at once and does not fall through to the later lookups.
    for (const IntField &f : kInts)
        if (name == f.name)
            return ParseInt(value, f.at(p));
    for (const FloatField &f : kFloats)
        if (name == f.name)
            return ParseFloat(value, f.at(p));
    if (name == "model_path") {
        // A length equal to the array size is refused too, since the terminating zero needs the
        // last byte. Without the check snprintf would cut the path silently.
        if (value.size() >= sizeof(p.model_path))
            return false;
        snprintf(p.model_path, sizeof(p.model_path), "%s", value.c_str());
        return true;
    }
    return false;
}

// Ten significant digits print every 32-bit integer exactly, as the largest has ten. A float shows
// its widened value, so 0.1f comes out as 0.1000000015. The longest result is far below 40
// characters.
std::string Num(double v) {
    char buf[40];
    snprintf(buf, sizeof(buf), "%.10g", v);
    return buf;
}

// The caller must pass an n no larger than the array, as only a pointer arrives here. An n of 0
// gives "[]".
template <class T>
std::string Array(const T *v, int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i)
        s += (i ? ", " : "") + Num(v[i]);
    return s + "]";
}

// Builds one JSON object for a node. Keypoints and the JPEG buffers appear only as element counts,
// face_img as [cols, rows], and the feature as its dimension and header values; the feature bytes
// themselves are printed by Hex, and only with --compute.
std::string NodeJson(const qvo_iva_face_node_t &n) {
    const qvo_iva_face_attrib_t &a = n.attrib;
    std::string s =
        "{\"face_rect\":" + JsonRect(n.face_rect) + ",\"score\":" + Num(n.score) +
        ",\"det_rect\":" + JsonRect(n.det_rect) + ",\"points\":{\"x\":" + Array(n.points.x, 5) +
        ",\"y\":" + Array(n.points.y, 5) + "},\"eye_distance\":" + Num(n.eye_distance) +
        ",\"point_conf\":" + Array(n.point_conf, 2) + ",\"move_dir\":" + Num(n.move_dir) +
        ",\"pose\":" + Array(n.pose, 3) + ",\"crop_rect\":" + JsonRect(n.crop_rect) +
        ",\"quality\":" + Num(n.quality) + ",\"blur\":" + Num(n.blur) + ",\"track_id\":" + Num(n.track_id) +
        ",\"keypoints\":" + Num(static_cast<double>(n.keypoints.size())) +
        ",\"frame_jpeg\":" + Num(static_cast<double>(n.frame_jpeg.size())) +
        ",\"face_jpeg\":" + Num(static_cast<double>(n.face_jpeg.size())) +
        ",\"upload_flag\":" + Num(n.upload_flag) + ",\"timestamp\":" + Array(n.timestamp, 2) +
        ",\"live\":" + Num(n.live) + ",\"recognized\":" + Num(n.recognized) +
        ",\"match_index\":" + Num(n.match_index) + ",\"similarity\":" + Num(n.similarity) +
        ",\"face_img\":[" + Num(n.face_img.cols) + ", " + Num(n.face_img.rows) + "]" +
        ",\"feature\":{\"values\":" + Num(QVO_IVA_FACE_FEATURE_DIM) + ",\"norm2\":" + Num(n.feature.norm2) +
        ",\"zp_sum\":" + Num(n.feature.zp_sum) + ",\"zero_point\":" + Num(n.feature.zero_point) +
        "},\"distance\":" + Num(n.distance) + ",\"register_window\":" + Num(n.register_window) +
        ",\"register_done\":" + Num(n.register_done) + ",\"attrib\":{\"gender\":" + Num(a.gender) +
        ",\"age\":" + Num(a.age) + ",\"glass\":" + Num(a.glass) + ",\"mask\":" + Num(a.mask) +
        ",\"hat\":" + Num(a.hat) + ",\"nose\":" + Num(a.nose) + "}}";
    return s;
}

// Writes the record byte by byte in memory order, two lower-case digits each. Decoded back to
// binary, the text has the size of one record that ReadGallery accepts.
std::string Hex(const qvo_iva_face_feature_t &f) {
    // The stored byte order on every target the camera runs on.
    uint8_t bytes[QVO_IVA_FACE_FEATURE_BYTES];
    memcpy(bytes, &f, sizeof(bytes));
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * sizeof(bytes));
    for (uint8_t b : bytes) {
        // High half first: byte 0xa7 gives 10 and 7, hence "a7". The bytes are unsigned, so the
        // shift stays within 0 to 15 and the index within the digit table.
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

// Records back to back, as the camera's face database holds them.
bool ReadGallery(const std::string &path, std::vector<uint8_t> *records) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    records->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad() && records->size() % QVO_IVA_FACE_FEATURE_BYTES == 0;
}

}  // namespace

// Parameters and gallery are prepared before init, then each frame goes through one library call
// and out as one JSON line. Returns 1 when init or the gallery call fails and 2 for bad options or
// unreadable input. A non-zero result for a single frame is only reported in its line and does not
// change the return value.
int RunFace(const Options &options) {
    qvo_iva_face_param_t param;  // the camera's values
    if (options.models.size() >= sizeof(param.model_path)) {
        fprintf(stderr, "iva_run: model directory too long\n");
        return 2;
    }
    snprintf(param.model_path, sizeof(param.model_path), "%s", options.models.c_str());
    // Applied in command-line order after the model directory, so a repeated field keeps its last
    // value and --set model_path replaces --models.
    for (const auto &s : options.sets) {
        if (!SetField(param, s.first, s.second)) {
            fprintf(stderr, "iva_run: bad --set %s=%s\n", s.first.c_str(), s.second.c_str());
            return 2;
        }
    }
    std::vector<uint8_t> gallery;
    // Read before init, so that a bad file ends the run while there is no handle to release yet.
    if (!options.gallery.empty() && !ReadGallery(options.gallery, &gallery)) {
        fprintf(stderr, "iva_run: %s is no gallery of %d-byte feature records\n", options.gallery.c_str(),
                QVO_IVA_FACE_FEATURE_BYTES);
        return 2;
    }
    qvo_iva_face_struct *handle = qvo_iva_face_init(&param);
    if (handle == nullptr)
        return 1;
    if (!options.gallery.empty()) {
        const int count = static_cast<int>(gallery.size() / QVO_IVA_FACE_FEATURE_BYTES);
        if (qvo_iva_face_recog_set_gallery(handle, gallery.data(), count, 0) != 0) {
            fprintf(stderr, "iva_run: the gallery was refused\n");
            // From init onwards every early return has to release the handle itself; nothing does
            // it automatically.
            qvo_iva_face_deinit(handle);
            return 1;
        }
    }
    if (options.live && options.compute) {
        fprintf(stderr, "iva_run: --live and --compute exclude each other\n");
        qvo_iva_face_deinit(handle);
        return 2;
    }
    // Counts processed results, not frames read. With --live four inputs make two pairs, numbered
    // 0 and 1.
    int n = 0;
    cv::Mat colour;  // of a pair whose infrared frame is still to come
    bool read = ForEachFrame(options, [&](const cv::Mat &frame) {
        // An empty colour means a new pair begins: this frame is kept, no line is printed, and the
        // next call supplies the infrared half.
        if (options.live && colour.empty()) {
            // A clone is needed because ForEachFrame reads each video frame into the same cv::Mat,
            // and the next read may overwrite the pixels of a plain copy.
            colour = frame.clone();
            return;
        }
        qvo_iva_face_input_t input;
        input.img = options.live ? colour : frame;
        if (options.live)
            input.ir_img = frame;
        // Without --net the width is 0 and det_img and det_scale keep the values the input record
        // starts with.
        if (options.net_width > 0)
            input.det_scale =
                qvo_resize(frame, input.det_img, options.net_width, options.net_height, 1, 1, 127);
        std::vector<qvo_iva_face_node_t> nodes;
        int result = options.compute ? qvo_iva_face_compute(handle, &input, &nodes)
                     : options.live  ? qvo_iva_face_detect_live(handle, &input, &nodes)
                                     : qvo_iva_face_detect(handle, &input, &nodes);
        // Emptying it makes the next frame start a new pair. It must come after the detection
        // call, which is chosen and fed from this pair. Outside --live it is already empty and
        // nothing happens.
        colour.release();
        // Text the library left in the stdout buffer goes out before the JSON line, which keeps
        // the order when both end up in the same place.
        fflush(stdout);
        std::string line =
            "{\"frame\":" + std::to_string(n++) + ",\"result\":" + std::to_string(result) + ",\"nodes\":[";
        for (size_t i = 0; i < nodes.size(); ++i)
            line += (i ? "," : "") + NodeJson(nodes[i]);
        line += "]";
        // The checks guard nodes[0], which does not exist when no face was found. The key is then
        // left out of the line altogether.
        if (options.compute && result == 0 && !nodes.empty())
            line += ",\"feature_hex\":\"" + Hex(nodes[0].feature) + "\"";
        line += "}\n";
        fputs(line.c_str(), options.out);
        fflush(options.out);
        // Has to stay last, after NodeJson and Hex have read the nodes.
        qvo_iva_face_clear(&nodes);
    });
    qvo_iva_face_deinit(handle);
    // Reported only if reading went well, since ForEachFrame has already printed its own message
    // otherwise. Lines of the complete pairs are written by then, yet the run still returns 2.
    if (read && !colour.empty()) {
        fprintf(stderr, "iva_run: --live needs the inputs in pairs; the last has no infrared frame\n");
        return 2;
    }
    return read ? 0 : 2;
}

}  // namespace ivarun
