// The tracking stage: every face of a frame aligned to 112 x 112, one
// re-identification call over all of them, and the multi-object tracker fed
// with the faces of sufficient quality. Only confirmed tracks give ids.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "face_networks.h"
#include "face_pipeline.h"
#include "ipc_board.h"
#include "qvo_iva_nn.h"
#include "qvo_jpeg.h"

namespace {

// Aligns the faces of a frame, runs them as one batch through the re-identification network,
// writes mask, feature and quality into the nodes and passes the good ones to the tracker. Its
// track ids are then copied back to the nodes. The context lock covers the whole pass, and the
// network's slot lock is added from the batch call on. The rest is debug output: JPEG dumps and
// timing totals shared by the process.
std::atomic<int> g_dump_counter{0};
std::mutex g_track_time_mutex;
double g_track_seconds = 0.0;

// Nanoseconds to milliseconds: a difference of 2500000 gives 2.5.
double Ms(int64_t from, int64_t to) {
    return static_cast<double>(to - from) * 1e-6;
}

// The atomic counter keeps names distinct between threads. It starts again with the process, so a
// later run can overwrite a file of the same name.
void DumpAligned(cv::Mat &face, int track_id, int index, float quality) {
    const int counter = ++g_dump_counter;
    char name[160];
    snprintf(name, sizeof(name), "/data/output/face_aligned_id_%d_%d_%d_score_%.5f.jpg", track_id, counter,
             index, static_cast<double>(quality));
    face_debug_jpeg(face, "/data/output/", name);
}

}  // namespace

// A failed write is no fault of the frame: the file is simply missing.
void face_debug_jpeg(cv::Mat &image, const char *dir, const std::string &board_path) {
    if (IPC_ROOT_MakeDirs(dir, 0755) != 0)
        return;
    cls_qvo_jpeg jpeg;
    jpeg.init(0, 95, 0);
    const std::vector<unsigned char> bytes = jpeg.compress(image);
    if (bytes.empty())
        return;
    const std::string path = ipc::RootPath(board_path);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // write may take only part of the buffer, so the loop resumes at done; an error or a zero
    // return ends it.
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

// Returns -1 before touching a node when a handle, the network or the tracker is absent, and
// before the tracker advances when the network fails. An empty list still reaches predict and
// update, so the tracker also sees frames without faces.
int iva_reid_and_tracking_process_v2(qvo_iva_face_struct *handle, const cv::Mat &img,
                                     std::vector<qvo_iva_face_node_t> *nodes) {
    if (handle == nullptr || handle->track_ctx == nullptr || nodes == nullptr)
        return -1;
    face_track_ctx *ctx = handle->track_ctx;
    face_net_slot *slot = face_registry_slot(FACE_SLOT_REID);
    if (slot == nullptr || slot->net == nullptr || ctx->tracker == nullptr)
        return -1;
    std::lock_guard<std::mutex> track_lock(ctx->lock);
    const bool time_log = get_param_env("FACE_TIME_LOG_EN", 0) != 0;
    // Nodes past the limit are left as they came, track_id included.
    const int n = static_cast<int>(std::min<size_t>(nodes->size(), kFaceReidMaxFaces));
    std::vector<cv::Mat> batch;
    batch.reserve(n);
    for (int i = 0; i < n; ++i) {
        qvo_iva_face_node_t &node = (*nodes)[i];
        if (ctx->log_level == 1)
            printf("face det %d, %f,%f,%f,%f %f\n", i, node.det_rect.x, node.det_rect.y, node.det_rect.width,
                   node.det_rect.height, node.score);
        if (node.face_img.rows != kFaceAlignSize || node.face_img.cols != kFaceAlignSize ||
            node.face_img.type() != CV_8UC3)
            node.face_img.create(kFaceAlignSize, kFaceAlignSize, CV_8UC3);
        std::vector<cv::Point_<float>> points(5);
        for (int k = 0; k < 5; ++k)
            points[k] = cv::Point_<float>(node.points.x[k], node.points.y[k]);
        const int64_t t0 = get_perf_count();
        if (align_face_112(img, points, node.face_img) != 0)
            printf("face align error, return\n");
        if (time_log)
            std::cout << "face align time diff is: " << Ms(t0, get_perf_count()) << " ms" << std::endl;
        // One image is pushed per node, so index i means the same face in nodes, batch and the
        // network's result arrays.
        batch.push_back(node.face_img);
    }

    // Held to the end of the function: the results are read out of the network object itself,
    // where another caller's batch would replace them.
    std::lock_guard<std::mutex> reid_lock(slot->lock);
    auto *net = static_cast<face_reidv2_network_t *>(slot->net);
    if (!batch.empty()) {
        const int64_t t0 = get_perf_count();
        const int status = face_reidv2_network_process(net, batch);
        if (time_log)
            std::cout << "face reidv2 network process time diff is: " << Ms(t0, get_perf_count()) << " ms"
                      << std::endl;
        if (status != 0) {
            puts("reidv2.1_network_process failed");
            return -1;
        }
    }

    std::vector<Detection> detections;
    detections.reserve(n);
    // Maps node index to detection index, as skipped faces make the two lists differ; -1 means not
    // tracked.
    std::vector<int> position(n, -1);
    for (int i = 0; i < n; ++i) {
        qvo_iva_face_node_t &node = (*nodes)[i];
        Detection det(0.9f, kFaceReidFeatureDim, 0.0f);
        det.tlwh << node.face_rect.x, node.face_rect.y, node.face_rect.width, node.face_rect.height;
        for (int k = 0; k < kFaceReidFeatureDim; ++k)
            det.feature(k) = net->feat_f[i][k];
        const float nomask = net->face_nomask_prob[i];
        // A face counts as masked when its no-mask probability is below about 0.8: 0.75 leaves
        // 0.25 and sets 1, 0.85 leaves 0.15 and sets 0.
        node.attrib.mask = 1.0 - static_cast<double>(nomask) > 0.19999999999999996 ? 1 : 0;
        node.feature = net->feat[i];
        node.quality = net->face_score[i];
        if (ctx->log_level == 13)
            printf("face_score= %d %f, face_nomask_prob=%.3f\n\n", i, node.quality, nomask);
        // The limit is in thousandths, so the default 10 means a quality of 0.01. A face below it
        // keeps its feature and quality but gets no track id.
        const int floor = node.attrib.mask == 1 ? get_param_env("FACE_IGNORE_FACE_SCORE_THRESH1", 10)
                                                : get_param_env("FACE_IGNORE_FACE_SCORE_THRESH0", 10);
        if (floor / 1000.0 > node.quality)
            continue;
        position[i] = static_cast<int>(detections.size());
        detections.push_back(std::move(det));
    }

    const int64_t t0 = get_perf_count();
    ctx->tracker->predict();
    ctx->tracker->update(detections);
    if (time_log)
        std::cout << "face tracking predict&update time diff is: " << Ms(t0, get_perf_count()) << " ms"
                  << std::endl;
    for (int i = 0; i < n; ++i) {
        qvo_iva_face_node_t &node = (*nodes)[i];
        const int at = position[i];
        // Testing at first keeps -1 from being used as an index. A track in any state but 2 also
        // gives -1.
        node.track_id = at >= 0 && detections[at].track_state == 2 ? detections[at].track_id : -1;
        if (ctx->log_level == 2)
            DumpAligned(node.face_img, node.track_id, i, node.quality);
    }
    // t0 dates from before predict, so the total also includes the id loop and its image dumps.
    if (time_log) {
        std::lock_guard<std::mutex> lock(g_track_time_mutex);
        g_track_seconds += Ms(t0, get_perf_count()) * 1e-3;
        printf("time_track %f \n", g_track_seconds);
    }
    return 0;
}
