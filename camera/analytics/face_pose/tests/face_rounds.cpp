// Rounds of the face family through the shared library, for the checks made
// from outside the process (which files it opens, what it leaves behind):
//   qvo_face_rounds MODEL_DIR ROUNDS HANDLES FRAMES [track|attr|live]
// Each round inits HANDLES handles (tracking on), runs FRAMES detects on
// a 1280 x 720 frame with each and deinits them all. Exits 0 when every call
// succeeded and the NN SDK stand-in holds nothing afterwards. attr: with the
// attribute, mask and nose networks and landmarks; live: with the stereo
// network, the liveness call on the frame as both colour and infrared.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qvo_iva_face.h"
#include "vontuk_standin.h"

int main(int argc, char **argv) {
    const std::string mode = argc == 6 ? argv[5] : "track";
    if ((argc != 5 && argc != 6) || (mode != "track" && mode != "attr" && mode != "live")) {
        fprintf(stderr, "usage: qvo_face_rounds MODEL_DIR ROUNDS HANDLES FRAMES [track|attr|live]\n");
        return 2;
    }
    qvo_iva_face_param_t param;
    snprintf(param.model_path, sizeof(param.model_path), "%s", argv[1]);
    if (mode == "attr")
        param.fatt_enable = param.fmask_det_enable = param.fnose_det_enable = param.landmark_enable = 1;
    param.fstereo_enable = mode == "live";
    const int rounds = atoi(argv[2]), handles = atoi(argv[3]), frames = atoi(argv[4]);
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(90, 90, 90));
    int failed = 0;
    size_t nodes_seen = 0;
    for (int r = 0; r < rounds; ++r) {
        std::vector<qvo_iva_face_struct *> open;
        for (int h = 0; h < handles; ++h) {
            qvo_iva_face_struct *p = qvo_iva_face_init(&param);
            if (p == nullptr)
                ++failed;
            else
                open.push_back(p);
        }
        for (int f = 0; f < frames; ++f)
            for (qvo_iva_face_struct *p : open) {
                qvo_iva_face_input_t in;
                in.img = frame;
                in.ir_img = frame;
                std::vector<qvo_iva_face_node_t> nodes;
                const int rc = mode == "live" ? qvo_iva_face_detect_live(p, &in, &nodes)
                                              : qvo_iva_face_detect(p, &in, &nodes);
                if (rc != 0)
                    ++failed;
                nodes_seen += nodes.size();
                qvo_iva_face_clear(&nodes);
            }
        for (qvo_iva_face_struct *p : open)
            qvo_iva_face_deinit(p);
    }
    const int live =
        vontuk_standin_live_buffers() + vontuk_standin_live_tensor_infos() + vontuk_standin_live_modules();
    printf("rounds %d, failed calls %d, nodes %zu, live SDK objects %d\n", rounds, failed, nodes_seen, live);
    return failed == 0 && live == 0 ? 0 : 1;
}
