// qvo_scene_rounds FRAMES: the motion and passenger-count families through
// the shared library for FRAMES frames each, for leak and error checks from
// outside (valgrind). Prints one summary line.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "iva_cve.h"
#include "qvo_iva_move.h"
#include "qvo_iva_paxcount.h"
#include "vxi_sys.h"

namespace {

// Drives a motion handle and a passenger-count handle through init, repeated detect, parameter
// changes, param_get and deinit, on scenes computed from the frame number so that runs repeat.
// main sets up the buffer pool and the engine before both rounds and shuts the engine down after
// they have released their handles. A call that returns nonzero, or a failed init, adds one to a
// failure count, and the two counts decide the exit status.
int MoveRounds(int frames, size_t *boxes) {
    qvo_iva_move_param_t p{512, 288, 40, 4, 0, 0.003f, 0, 0.05f, {{{0, 0}, {0, 288}, {400, 288}, {400, 0}}},
                           0};
    qvo_iva_move_struct *h = qvo_iva_move_init(&p);
    if (h == nullptr)
        return 1;
    int failed = 0;
    const cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(70, 80, 90));
    for (int f = 0; f < frames; ++f) {
        // Every hundredth frame changes the record; the pattern cycles through
        // the opening sizes, the confirmation and the filters.
        if (f % 100 == 50) {
            // At frames 50, 150 and 250 morph_type becomes 1, 2 and 3, confirm_en 0, 1 and 0, and
            // the two filters 0, 0 and 1.
            p.morph_type = 1 + (f / 100) % 8;
            p.confirm_en = (f / 100) % 2;
            p.area_filter_en = p.total_filter_en = (f / 200) % 2;
            failed += qvo_iva_move_param_set(h, &p) != 0;
        }
        cv::Mat img(288, 512, CV_8UC3, cv::Scalar(40, 40, 40));
        // One to nine boxes of at most 20 by 18 pixels; the modulos keep them inside 512 by 288,
        // with right edges up to 499.
        for (int b = 0; b < 1 + f % 9; ++b)
            cv::rectangle(img, cv::Rect((f * 7 + b * 53) % 480, (b * 31) % 260, 12 + b, 10 + b),
                          cv::Scalar(220, 200, 210), cv::FILLED);
        qvo_iva_move_input_t in{f % 3 ? img : cv::Mat(), frame, 2.5f};
        if (f % 3 == 0)
            in.img_orig = img;
        qvo_iva_move_output_t out;
        failed += qvo_iva_move_detect(h, &in, &out) != 0;
        *boxes += out.move_nodes.size();
        qvo_iva_move_clear(&out);
    }
    qvo_iva_move_param_t got;
    failed += qvo_iva_move_param_get(h, &got) != 0;
    failed += qvo_iva_move_deinit(h) != 0;
    return failed;
}

int PaxcountRounds(int frames, size_t *counted) {
    qvo_iva_paxcount_param_t line{{{0.0f, 0.5f}, {1.0f, 0.5f}}, 0, 0.2f, 0.2f};
    qvo_iva_paxcount_param_t region{{{0.2f, 0.3f}, {0.8f, 0.3f}, {0.8f, 0.9f}, {0.2f, 0.9f}}, 0, 0.2f, 0.2f};
    qvo_iva_paxcount_struct *h = qvo_iva_paxcount_init(&line);
    if (h == nullptr)
        return 1;
    int failed = 0;
    for (int f = 0; f < frames; ++f) {
        // The handle starts with line; frame 125 switches it to region and frame 375 back to line.
        if (f % 250 == 125)
            failed += qvo_iva_paxcount_param_set(h, (f / 250) % 2 ? &line : &region) != 0;
        // Tracks of 60 frames walking down and up, new ids all the time.
        std::vector<qvo_iva_paxcount_node_input_t> nodes;
        for (int t = 0; t < 8; ++t) {
            // Frames 0 to 59 use block 0 and frame 60 starts at id 8. Even t move down and odd t
            // up, so both directions pass y = 0.5 within 60 frames.
            const int id = (f / 60) * 8 + t, age = f % 60;
            const float y = (t % 2 ? 0.9f - age * 0.015f : age * 0.015f);
            nodes.push_back({t == 7 ? -1 : id, 0.1f * t, y, 0.08f, 0.2f});
        }
        qvo_iva_paxcount_output_t out;
        failed += qvo_iva_paxcount_detect(h, &nodes, &out) != 0;
        *counted += out.in_ids.size() + out.out_ids.size();
        qvo_iva_paxcount_clear(&out);
    }
    qvo_iva_paxcount_param_t got;
    failed += qvo_iva_paxcount_param_get(h, &got) != 0;
    failed += qvo_iva_paxcount_deinit(h) != 0;
    return failed;
}

}  // namespace

int main(int argc, char **argv) {
    const int frames = argc > 1 ? atoi(argv[1]) : 1000;
    VXI_VBP_CONFIG_S c{};
    c.u32MaxPoolCnt = 1;
    c.astCommPool[0] = {4096, 1, 1, {0, 0, 0, 0}};
    // The chain stops at the first failure; the pool must be configured before it is initialized.
    if (VXI_VBP_SetConfig(&c) != 0 || VXI_VBP_Init() != 0 || IVA_CVE_COMM_CheckCveSysInit() != 0)
        return 1;
    size_t boxes = 0, counted = 0;
    const int move_failed = MoveRounds(frames, &boxes);
    const int pax_failed = PaxcountRounds(frames, &counted);
    IVA_CVE_COMM_CveMpiExit();
    printf("frames %d, move failed calls %d, boxes %zu, paxcount failed calls %d, counted %zu\n", frames,
           move_failed, boxes, pax_failed, counted);
    // The valgrind test sets --error-exitcode=3, so status 1 means a failed setup or call and 3 an
    // error valgrind found.
    return move_failed + pax_failed == 0 ? 0 : 1;
}
