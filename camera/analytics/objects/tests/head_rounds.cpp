// Frames of the head and e-bike families through the shared library, both
// tracking, for the leak check run from outside the process:
//   qvo_head_rounds MODEL_DIR FRAMES
// Exits 0 when every call succeeded and the NN SDK stand-in holds nothing
// afterwards.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "qvo_iva_ebike.h"
#include "qvo_iva_head.h"
#include "vontuk_standin.h"

// Feeds one constant grey frame, round after round, to a head detector and an e-bike detector that
// stay open for the whole run, so that anything a call leaves behind adds up. Each round detects,
// counts and clears the nodes of both families. The live SDK objects are counted once the handles
// are released, and the printed totals let a caller check the nodes as well as the exit status: 1
// for a failed call or a live object, 2 for a wrong argument count.
int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: qvo_head_rounds MODEL_DIR FRAMES\n");
        return 2;
    }
    const int frames = atoi(argv[2]);
    qvo_iva_head_param_t hp{};
    hp.score_thresh = 0.5f;
    hp.detect_enable = 1;
    hp.tracking_enable = 1;
    snprintf(hp.model_path, sizeof(hp.model_path), "%s", argv[1]);
    qvo_iva_Ebike_param_t ep{};
    ep.score_thresh = 0.5f;
    ep.nms_thresh = 0.45f;
    ep.tracking_enable = 1;
    ep.class0_enable = ep.class1_enable = ep.class2_enable = 1;
    snprintf(ep.model_path, sizeof(ep.model_path), "%s", argv[1]);
    int failed = 0;
    size_t heads = 0, tracked = 0, ebikes = 0;
    qvo_iva_head_struct *head = qvo_iva_head_init(&hp);
    qvo_iva_Ebike_struct *ebike = qvo_iva_Ebike_init(&ep);
    // The loop below runs only while failed is 0, so neither detect call is reached with a null
    // handle.
    if (head == nullptr || ebike == nullptr)
        ++failed;
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(90, 90, 90));
    for (int f = 0; f < frames && failed == 0; ++f) {
        qvo_iva_head_input_t hin{};
        hin.frame = frame;
        std::vector<qvo_iva_head_node_t> hn;
        if (qvo_iva_head_detect(head, &hin, &hn) != 0)
            ++failed;
        heads += hn.size();
        // A negative track_id marks a head without a track, which counts in heads but not here.
        for (const auto &n : hn)
            tracked += n.track_id >= 0 ? 1 : 0;
        qvo_iva_head_clear(&hn);
        qvo_iva_Ebike_input_t ein{};
        ein.frame = frame;
        std::vector<qvo_iva_Ebike_node_t> en;
        if (qvo_iva_Ebike_detect(ebike, &ein, &en) != 0)
            ++failed;
        ebikes += en.size();
        qvo_iva_Ebike_clear(&en);
    }
    if ((head != nullptr && qvo_iva_head_deinit(head) != 0) || (ebike != nullptr && qvo_iva_Ebike_deinit(ebike) != 0))
        ++failed;
    // Read after both deinit calls, since an open handle may still hold SDK objects.
    const int live = vontuk_standin_live_buffers() + vontuk_standin_live_tensor_infos() +
                     vontuk_standin_live_modules();
    printf("frames %d, failed calls %d, heads %zu, tracked %zu, ebikes %zu, live SDK objects %d\n", frames, failed,
           heads, tracked, ebikes, live);
    return failed == 0 && live == 0 ? 0 : 1;
}
