// qvo_throw_rounds FRAMES: the thrown-object family through the shared
// library for FRAMES frames of repeated throws, for leak and error checks
// from outside (valgrind). Prints one summary line.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

#include "iva_cve.h"
#include "qvo_iva_throw.h"
#include "vxi_sys.h"

int main(int argc, char **argv) {
    const int frames = argc > 1 ? atoi(argv[1]) : 1000;
    VXI_VBP_CONFIG_S c{};
    c.u32MaxPoolCnt = 1;
    c.astCommPool[0] = {4096, 1, 1, {0, 0, 0, 0}};
    if (VXI_VBP_SetConfig(&c) != 0 || VXI_VBP_Init() != 0 || IVA_CVE_COMM_CheckCveSysInit() != 0)
        return 1;
    qvo_iva_throw_param_t p{960, 540, 100, 5, 25};
    qvo_iva_throw_struct *h = qvo_iva_throw_init(&p);
    if (h == nullptr)
        return 1;
    int failed = 0, refused = 0;
    size_t nodes = 0, boxes = 0;
    const cv::Mat wrong(720, 1280, CV_8UC3, cv::Scalar::all(40));
    for (int f = 0; f < frames; ++f) {
        if (f % 200 == 100) {
            p.min_points = 4 + (f / 200) % 3;
            failed += qvo_iva_throw_param_set(h, &p) != 0;
        }
        // Three throws of 50 frames each, started 20 frames apart, on a
        // background with some texture; every 97th frame is the wrong size.
        cv::Mat img(540, 960, f % 2 ? CV_8UC3 : CV_8UC1, cv::Scalar::all(50));
        for (int x = 0; x < 960; x += 120)
            cv::line(img, cv::Point(x, 0), cv::Point(x, 539), cv::Scalar::all(70), 3);
        for (int t = 0; t < 3; ++t) {
            const int age = (f + 20 * t) % 80;
            if (f < 5 || age >= 50)
                continue;
            const int x = 150 + 250 * t + 3 * age, y = int(100 + 0.25 * (age - 10) * (age - 10));
            cv::rectangle(img, cv::Rect(x, y, 18, 18), cv::Scalar::all(230), cv::FILLED);
        }
        qvo_iva_throw_input_t in{f % 97 == 50 ? wrong : img, 1000000 + int64_t(f) * 40000};
        qvo_iva_throw_output_t out;
        const int r = qvo_iva_throw_detect(h, &in, &out);
        if (f % 97 == 50)
            refused += r == -1;
        else
            failed += r != 0;
        nodes += out.throw_nodes.size();
        for (const qvo_iva_throw_node_t &n : out.throw_nodes)
            boxes += n.rects.size();
        qvo_iva_throw_clear(&out);
    }
    qvo_iva_throw_param_t got;
    failed += qvo_iva_throw_param_get(h, &got) != 0;
    failed += qvo_iva_throw_deinit(h) != 0;
    IVA_CVE_COMM_CveMpiExit();
    printf("frames %d, failed calls %d, refused frames %d, nodes %zu, boxes %zu\n", frames, failed, refused,
           nodes, boxes);
    return failed == 0 ? 0 : 1;
}
