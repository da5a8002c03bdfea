// Gallery installations racing the frames of one recognising handle, through
// the shared library, for helgrind:
//   qvo_face_recog_rounds MODEL_DIR GALLERY FRAMES
// The main thread runs FRAMES detects on a 1280 x 720 frame; a second thread
// installs the records of GALLERY (whole, its first record, none) over and
// over until the frames are done. The summary goes to standard error; exits
// 0 when every call succeeded and the NN SDK stand-in holds nothing after.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "qvo_iva_face.h"
#include "vontuk_standin.h"

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: qvo_face_recog_rounds MODEL_DIR GALLERY FRAMES\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<uint8_t> gallery((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
    const int records = static_cast<int>(gallery.size() / QVO_IVA_FACE_FEATURE_BYTES);
    if (records < 1) {
        fprintf(stderr, "qvo_face_recog_rounds: %s holds no record\n", argv[2]);
        return 2;
    }
    qvo_iva_face_param_t param;
    param.recog_enable = 1;
    snprintf(param.model_path, sizeof(param.model_path), "%s", argv[1]);
    const int frames = atoi(argv[3]);
    qvo_iva_face_struct *h = qvo_iva_face_init(&param);
    if (h == nullptr)
        return 1;
    std::atomic<bool> done{false};
    std::atomic<int> failed{0};
    int installs = 0;
    std::thread installer([&] {
        const int counts[] = {records, 1, 0};
        while (!done.load()) {
            if (qvo_iva_face_recog_set_gallery(h, gallery.data(), counts[installs % 3], 0) != 0)
                ++failed;
            ++installs;
            std::this_thread::yield();
        }
    });
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(90, 90, 90));
    int recognized = 0;
    for (int f = 0; f < frames; ++f) {
        qvo_iva_face_input_t input;
        input.img = frame;
        std::vector<qvo_iva_face_node_t> nodes;
        if (qvo_iva_face_detect(h, &input, &nodes) != 0)
            ++failed;
        for (const qvo_iva_face_node_t &n : nodes)
            recognized += n.recognized;
        qvo_iva_face_clear(&nodes);
    }
    done = true;
    installer.join();
    qvo_iva_face_deinit(h);
    const int live =
        vontuk_standin_live_buffers() + vontuk_standin_live_tensor_infos() + vontuk_standin_live_modules();
    fprintf(stderr, "frames %d, failed calls %d, galleries %s, recognized %s, live SDK objects %d\n", frames,
            failed.load(), installs > 0 ? "some" : "none", recognized > 0 ? "some" : "none", live);
    return failed == 0 && live == 0 ? 0 : 1;
}
