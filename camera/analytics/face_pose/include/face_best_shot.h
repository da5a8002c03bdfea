// The stages that decide which face of a track reaches the caller: miss
// protection (a track that never shows a high-quality face still yields its
// best one), the movement value of each track's box, and the best-shot
// upload with its frame and face JPEGs.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <opencv2/core.hpp>

#include "qvo_iva_face.h"
#include "qvo_jpeg.h"

// Per waiting track its best few faces, handed back one at a time with
// quality 1.0 once enough frames have passed since the last hand-back.
class FaceMissProtect {
public:
    FaceMissProtect();
    FaceMissProtect(unsigned max_candidates, unsigned max_tracks);
    ~FaceMissProtect();

    // One frame's faces; the faces handed back are appended to `out`.
    void protection(std::vector<qvo_iva_face_node_t> &faces, std::vector<qvo_iva_face_node_t> &out);
    // Inserts a copy of `face` into `list` (highest quality first) from
    // position `depth` on, in front of any equal quality, and trims the list.
    void candidate_check_insert(std::vector<qvo_iva_face_node_t> &list, size_t depth,
                                const qvo_iva_face_node_t &face);

    std::mutex mutex;
    int32_t thrsh_hq = 80;      // tenths of quality
    int32_t thrsh_ignore = 10;  // tenths of quality
    int32_t frame_delay = 200;
    uint32_t max_candidates = 4;
    uint32_t max_tracks = 2000;
    std::set<int32_t> done_tracks;
    uint32_t frame_cnt = 0;
    std::map<int32_t, std::vector<qvo_iva_face_node_t>> candidates;
};

struct face_move_node_t {
    int32_t track_id = -1;
    int32_t lost_cnt = 0;
    float boxes[10][4] = {};  // x, y, width, height
    int32_t box_pos = 0;
    int32_t move_cnt = 0;
};

// Whether the bottom edge of each track's box has lately moved down (up to
// +move_limit) or up (down to -move_limit) the image.
class cls_face_hvq_move_v2 {
public:
    cls_face_hvq_move_v2() = default;
    ~cls_face_hvq_move_v2() = default;

    void init();
    void create_buff(qvo_iva_face_struct *face, const qvo_iva_face_node_t &node);
    void run(qvo_iva_face_struct *face, std::vector<qvo_iva_face_node_t> *faces);

    float move_thresh = 0.1f;
    int32_t look_back = 3;
    int32_t move_limit = 5;
    std::vector<face_move_node_t> bufs;
    int32_t max_age = 100;  // the tracker's, read at init
};

struct face_upload_node_t {
    int32_t track_id = -1;
    int32_t lost_cnt = 0;
    int64_t create_ns = 0;
    float elapsed_ms = -1.0f;
    int32_t uploaded = 0;
    qvo_iva_face_node_t best;
    float best_score = -1.0f;
    std::vector<uint8_t> frame_jpeg;
    std::vector<uint8_t> face_jpeg;
};

// Chooses per track the face handed to the caller: the first accepted live
// face (mode 1), or the best accepted one with its JPEGs, appended after ten
// seconds (mode 0) or when the track ends (modes 0 and 2 and above).
class cls_face_hvq_upload_v2 {
public:
    cls_face_hvq_upload_v2() = default;
    ~cls_face_hvq_upload_v2() = default;

    void init(qvo_iva_face_param_t param);
    void create_buff(qvo_iva_face_struct *face, const qvo_iva_face_node_t &node);
    void check_upload_condition(qvo_iva_face_struct *face, const cv::Mat &frame, face_upload_node_t &buf,
                                qvo_iva_face_node_t &node);
    // `face` supplies the current parameter record (its ctx_fd).
    void run(qvo_iva_face_struct *face, const cv::Mat &frame, std::vector<qvo_iva_face_node_t> *faces);

    std::vector<face_upload_node_t> bufs;
    int32_t mode = -1;
    std::vector<uint8_t> cur_frame_jpeg;
    cls_qvo_jpeg jpeg;
    int32_t jpeg_encmode = 1;
    int32_t background_max = 6;
    int32_t filter_en = 0;
    qvo_iva_face_param_t param;  // the current record, copied at every frame
    int32_t max_age = 100;       // the tracker's, read at init
};
