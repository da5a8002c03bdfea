// The pose family through the shared library, for the checks made from
// outside the process (helgrind, memcheck):
//   qvo_pose_rounds MODEL_DIR DETECTIONS
// One tracking and fall-judging handle detects DETECTIONS frames while a
// second thread changes and reads its parameters; then a plain handle keeps
// the registry while a tracking handle is released and another one made, so
// the re-identification network and the tracker are made again. Exits 0
// when every call succeeded and the NN SDK stand-in holds nothing after.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "qvo_iva_image.h"
#include "qvo_iva_pose.h"
#include "vontuk_standin.h"

namespace {

qvo_iva_pose_param_t Param(const char *dir, int tracking) {
    qvo_iva_pose_param_t p;
    p.tracking_enable = tracking;
    p.fall_det_enable = tracking;
    snprintf(p.model_path, sizeof(p.model_path), "%s", dir);
    return p;
}

int Frames(pose_nn_struct *h, const qvo_iva_pose_input_t &in, int count, size_t *nodes_seen) {
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        std::vector<qvo_iva_pose_node_t> nodes;
        if (qvo_iva_pose_detect(h, &in, &nodes) != 0)
            ++failed;
        *nodes_seen += nodes.size();
        qvo_iva_pose_clear(&nodes);
    }
    return failed;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: qvo_pose_rounds MODEL_DIR DETECTIONS\n");
        return 2;
    }
    const int detections = atoi(argv[2]);
    qvo_iva_pose_input_t in;
    in.frame = cv::Mat(720, 1280, CV_8UC3, cv::Scalar(60, 80, 100));
    in.scale = qvo_resize(in.frame, in.image, 512, 288, 1, 1, 127);
    int failed = 0;
    size_t nodes_seen = 0;
    const qvo_iva_pose_param_t tracked = Param(argv[1], 1), plain_param = Param(argv[1], 0);
    pose_nn_struct *h = qvo_iva_pose_init(&tracked);
    if (h == nullptr)
        return 1;
    std::atomic<bool> done{false};
    std::atomic<int> changes{0};
    std::thread setter([&] {
        qvo_iva_pose_param_t p;
        while (!done.load()) {
            if (qvo_iva_pose_param_get(h, &p) != 0)
                break;
            p.pose_score_thresh = changes % 2 ? 0.2f : 0.3f;
            p.dynamic_crop_enable = changes % 3 == 0;
            p.crop_region = {{0, 0}, {1280, 0}, {640, 720}};
            p.fixed_crop_enable = changes % 5 == 0;
            if (qvo_iva_pose_param_set(h, &p) != 0)
                break;
            changes++;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    failed += Frames(h, in, detections, &nodes_seen);
    done = true;
    setter.join();
    // Give the registry a plain user, then make the tracking side again.
    pose_nn_struct *plain = qvo_iva_pose_init(&plain_param);
    if (plain == nullptr || qvo_iva_pose_deinit(h) != 0)
        ++failed;
    h = qvo_iva_pose_init(&tracked);
    if (h == nullptr)
        return 1;
    failed += Frames(h, in, 3, &nodes_seen);
    if (qvo_iva_pose_deinit(h) != 0 || qvo_iva_pose_deinit(plain) != 0)
        ++failed;
    const int live =
        vontuk_standin_live_buffers() + vontuk_standin_live_tensor_infos() + vontuk_standin_live_modules();
    // On standard error: the family's own lines go to standard output.
    fprintf(stderr, "detections %d, failed calls %d, nodes %zu, parameter changes %s, live SDK objects %d\n",
            detections, failed, nodes_seen, changes.load() > 0 ? "some" : "none", live);
    return failed == 0 && live == 0 ? 0 : 1;
}
