// The ToF software depth pipeline against its numpy reference on the same
// calibration and raw frame, in the same run: sw_isp_split_raw,
// sw_isp_process_3 and sw_isp_get_depth per 320 x 240 frame on one thread,
// and the numpy steps timed by the reference itself (interpreter start-up
// and file reading left out), both in CPU time. Prints both, the ratio ours / numpy and the
// share of a 33 ms frame interval.
//
//   tof_depth_bench [FRAMES [ours]]   (default 200; numpy runs FRAMES / 10;
//                                     "ours" leaves numpy out, for profiling)
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ipc_video_swisp.h"
#include "tofcal_gen.h"

namespace {

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

}  // namespace

int main(int argc, char **argv) {
    int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    char tmp[] = "/tmp/tof_depth_bench_XXXXXX";
    if (!mkdtemp(tmp))
        return 1;
    const std::string dir = tmp;

    tofcalgen::Options o;
    o.seed = 3;
    o.max_exposure = 60000;
    std::vector<uint8_t> image;
    tofcalgen::Decoded d;
    std::string err;
    if (!tofcalgen::encode(tofcalgen::random_fields(o), image, d, err) ||
        !tofcalgen::write_dump(d, dir + "/cal", err)) {
        std::fprintf(stderr, "tof_depth_bench: %s\n", err.c_str());
        return 1;
    }
    {
        std::ofstream f(dir + "/c.bin", std::ios::binary);
        f.write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
    }
    const std::string ref = std::string("/usr/bin/python3 ") + TOFDEPTH_REF;
    if (std::system((ref + " raw 3 " + dir + "/raw.bin --offsets " + dir + "/cal").c_str()) != 0)
        return 1;
    std::string raw = slurp(dir + "/raw.bin");
    if (raw.size() != SW_ISP_RAW_BYTES ||
        sw_isp_load_calib(nullptr, nullptr, nullptr, image.data(), image.size()))
        return 1;

    std::vector<uint16_t> a(SW_ISP_PIXELS), b(SW_ISP_PIXELS), c(SW_ISP_PIXELS), amp(SW_ISP_PIXELS),
        aint(SW_ISP_PIXELS), depth(SW_ISP_PIXELS), flags(SW_ISP_PIXELS);
    const uint8_t *rp = reinterpret_cast<const uint8_t *>(raw.data());
    auto frame = [&] {
        sw_isp_split_raw(rp, a.data(), b.data(), c.data());
        sw_isp_process_3(a.data(), b.data(), c.data(), amp.data(), aint.data());
        sw_isp_get_depth(amp.data(), depth.data(), flags.data());
    };
    frame();
    // Thread CPU time, best of five batches: the machine is shared, and the
    // lowest time is the one least disturbed.
    auto cpu = [] {
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
    };
    double ours = 1e9;
    for (int batch = 0; batch < 5; batch++) {
        double t0 = cpu();
        for (int i = 0; i < frames / 5; i++)
            frame();
        ours = std::min(ours, (cpu() - t0) / (frames / 5));
    }

    if (argc > 2 && std::string(argv[2]) == "ours") {
        std::printf("ours  (split + process_3 + get_depth): %8.3f ms a frame\n", ours * 1e3);
        std::system(("rm -rf " + dir).c_str());
        return 0;
    }
    double numpy = 0;
    std::string cmd = ref + " depth " + dir + "/cal " + dir + "/c.bin " + dir + "/raw.bin " + dir +
                      " --repeat " + std::to_string(std::max(3, frames / 10)) + " > " + dir + "/numpy.txt";
    if (std::system(cmd.c_str()) != 0 ||
        std::sscanf(slurp(dir + "/numpy.txt").c_str(), "seconds-per-frame %lf", &numpy) != 1 || numpy <= 0) {
        std::fprintf(stderr, "tof_depth_bench: the numpy reference did not run\n");
        return 1;
    }
    std::system(("rm -rf " + dir).c_str());

    std::printf("ours  (split + process_3 + get_depth): %8.3f ms a frame\n", ours * 1e3);
    std::printf("numpy (the same steps):                %8.3f ms a frame\n", numpy * 1e3);
    std::printf("ratio ours / numpy: %.3f (target <= 0.2)\n", ours / numpy);
    std::printf("share of a 33 ms frame: %.3f (target <= 0.1)\n", ours / 0.033);
    return 0;
}
