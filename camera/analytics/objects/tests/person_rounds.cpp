// Rounds of the person family through the shared library, for the openat and
// leak checks run from outside the process:
//   qvo_person_rounds MODEL_DIR ROUNDS HANDLES FRAMES
// Each round inits HANDLES handles, runs FRAMES detects on each and deinits
// them all. Exits 0 when every call succeeded and the NN SDK stand-in holds
// nothing afterwards.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "qvo_iva_person.h"
#include "vontuk_standin.h"

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: qvo_person_rounds MODEL_DIR ROUNDS HANDLES FRAMES\n");
        return 2;
    }
    qvo_iva_person_param param;
    snprintf(param.model_dir, sizeof(param.model_dir), "%s", argv[1]);
    const int rounds = atoi(argv[2]), handles = atoi(argv[3]), frames = atoi(argv[4]);
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(90, 90, 90));
    int failed = 0;
    size_t nodes_seen = 0;
    for (int r = 0; r < rounds; ++r) {
        std::vector<qvo_iva_person_struct *> open;
        for (int h = 0; h < handles; ++h) {
            qvo_iva_person_struct *p = qvo_iva_person_init(&param);
            if (p == nullptr) {
                ++failed;
                continue;
            }
            open.push_back(p);
        }
        for (int f = 0; f < frames; ++f)
            for (qvo_iva_person_struct *p : open) {
                qvo_iva_person_input_t in;
                in.frame = frame;
                std::vector<qvo_iva_person_node_t> nodes;
                if (qvo_iva_person_detect(p, &in, &nodes) != 0)
                    ++failed;
                nodes_seen += nodes.size();
                qvo_iva_person_clear(&nodes);
            }
        for (qvo_iva_person_struct *p : open)
            if (qvo_iva_person_deinit(p) != 0)
                ++failed;
    }
    const int live = vontuk_standin_live_buffers() + vontuk_standin_live_tensor_infos() +
                     vontuk_standin_live_modules();
    printf("rounds %d, failed calls %d, nodes %zu, live SDK objects %d\n", rounds, failed, nodes_seen, live);
    return failed == 0 && live == 0 ? 0 : 1;
}
