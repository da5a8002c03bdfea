// Guided registration by camera: the person turns the head and one face is
// kept per pose window (frontal, up, down, left, right, four diagonals).
#include <cmath>
#include <cstdio>

#include "face_pipeline.h"
#include "face_recog.h"
#include "qvo_iva_nn.h"

// Enrols at most one face per call by matching the pose of the first face found against windows
// not yet taken. init fills the window table and clears the done flags through reset; run then
// marks windows one by one until all are taken, and only a reset opens them again. The camera
// entry checks its handles and takes the frame lock before run takes the object's own mutex.
int cls_face_hvq_register_v2::init() {
    const float y0 = static_cast<float>(get_param_env("FACE_REG_YAW_THRESH0", 15));
    const float y1 = static_cast<float>(get_param_env("FACE_REG_YAW_THRESH1", 10));
    const float p0 = static_cast<float>(get_param_env("FACE_REG_PITCH_THRESH0", 15));
    const float p1 = static_cast<float>(get_param_env("FACE_REG_PITCH_THRESH1", 10));
    const float r1 = static_cast<float>(get_param_env("FACE_REG_ROLL_THRESH1", 10));
    const float d0 = static_cast<float>(get_param_env("FACE_REG_DITHER_THRESH0", 5));
    const float d1 = static_cast<float>(get_param_env("FACE_REG_DITHER_THRESH1", 5));
    // A row holds the centres for pose[0], pose[1] and pose[2], then one half-width for all three.
    // With the defaults, {-y1, -p1, r1, d1} takes pose[0] between -15 and -5. The row number is
    // what register_window reports, so the order matters.
    const float windows[kRegisterWindows][4] = {
        {0, 0, 0, d0},  {0, -p0, 0, d0},   {-y1, -p1, r1, d1}, {-y0, 0, 0, d0},    {-y1, p1, r1, d1},
        {0, p0, 0, d0}, {y1, p1, -r1, d0}, {y0, 0, 0, d1},     {y1, -p1, -r1, d1},
    };
    {
        // The block must close before reset() locks the same mutex, because a std::mutex cannot be
        // locked twice by one thread.
        std::lock_guard<std::mutex> lock(mutex);
        for (int k = 0; k < kRegisterWindows; ++k)
            for (int j = 0; j < 4; ++j)
                reg_win[k][j] = windows[k][j];
    }
    return reset();
}

int cls_face_hvq_register_v2::reset() {
    std::lock_guard<std::mutex> lock(mutex);
    puts("start reset");
    for (int32_t &d : reg_done)
        d = 0;
    puts("end reset");
    return 0;
}

// Needs the mutex held by the caller. Bounds are exclusive, and where windows overlap the lowest
// free index wins.
int cls_face_hvq_register_v2::find_window(const float pose[3]) const {
    for (int k = 0; k < kRegisterWindows; ++k) {
        const float *w = reg_win[k];
        if (reg_done[k] == 0 && std::fabs(pose[0] - w[0]) < w[3] && std::fabs(pose[1] - w[1]) < w[3] &&
            std::fabs(pose[2] - w[2]) < w[3])
            return k;
    }
    return -1;
}

int cls_face_hvq_register_v2::run(qvo_iva_face_struct *face, const cv::Mat &frame,
                                  std::vector<qvo_iva_face_node_t> *faces) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<qvo_iva_face_node_t>().swap(*faces);
    // Only a face whose feature was computed may be enrolled.
    if (iva_face_compute_locked(face, frame, faces, 0.7f) != 0)
        std::vector<qvo_iva_face_node_t>().swap(*faces);
    if (faces->empty())
        return 0;
    qvo_iva_face_node_t &node = faces->front();
    node.register_window = -1;
    const int found = find_window(node.pose);
    if (found >= 0) {
        reg_done[found] = 1;
        node.register_window = found;
    }
    bool all = true;
    for (int32_t d : reg_done)
        all = all && d == 1;
    node.register_done = all ? 1 : 0;
    // Once all windows are taken nothing matches, so register_done = 1 reaches the caller only
    // with the face that fills the last one.
    if (found < 0)
        std::vector<qvo_iva_face_node_t>().swap(*faces);
    return 0;
}

int iva_face_register_by_camera(qvo_iva_face_struct *face, const cv::Mat &frame,
                                std::vector<qvo_iva_face_node_t> *faces) {
    face_net_slot *pose = face_registry_slot(FACE_SLOT_POSE);
    if (face == nullptr || face->ctx_fd == nullptr || face_registry_slot(FACE_SLOT_DETECT) == nullptr) {
        puts("\"iva_face_handle is NULL, please init first\"");
        return -1;
    }
    if (pose == nullptr || pose->net == nullptr) {
        puts("\"face pose is NULL, please init face pose first\"");
        return -1;
    }
    if (faces == nullptr)
        return -1;
    std::lock_guard<std::mutex> frame_lock(face->ctx_fd->frame_lock);
    if (face->track_ctx == nullptr)
        return -1;
    return face->track_ctx->reg.run(face, frame, faces);
}

int iva_face_register_by_camera_reset(qvo_iva_face_struct *face) {
    if (face == nullptr || face->track_ctx == nullptr)
        return -1;
    return face->track_ctx->reg.reset();
}
