// tof-calib: writes time-of-flight calibration flash images and dumps what
// the loader decodes from one.
//
//   tof-calib gen --layout base|opn8018|opn8001 [--model NAME] [--tag T] [--size WxH]
//                 [--seed N] [--bad-pixels N] [--max-exposure N] IMAGE [DIR]
//   tof-calib dump IMAGE DIR
#include "tofcal_gen.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: tof-calib gen --layout base|opn8018|opn8001 [--model NAME] [--tag T] [--size WxH]\n"
                 "                     [--seed N] [--bad-pixels N] [--max-exposure N] IMAGE [DIR]\n"
                 "       tof-calib dump IMAGE DIR\n");
    return 2;
}

bool number(const char *s, long long lo, long long hi, long long &out) {
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(s, &end, 0);
    if (errno || end == s || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}

int gen(int argc, char **argv) {
    tofcalgen::Options o;
    bool have_layout = false;
    std::vector<const char *> pos;
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        long long n = 0;
        if (a.size() > 2 && a.compare(0, 2, "--") == 0 && !v) return usage();
        if (a == "--layout") {
            std::string l = argv[++i];
            have_layout = true;
            if (l == "base") o.layout = tofcalgen::Layout::Base;
            else if (l == "opn8018") o.layout = tofcalgen::Layout::Opn8018;
            else if (l == "opn8001") o.layout = tofcalgen::Layout::Opn8001;
            else return usage();
        } else if (a == "--model") {
            o.model = argv[++i];
        } else if (a == "--tag") {
            o.tag = argv[++i];
        } else if (a == "--size") {
            int w = 0, h = 0;
            char tail = 0;
            if (std::sscanf(argv[++i], "%dx%d%c", &w, &h, &tail) != 2 || w < 1 || w > 320 || h < 1 || h > 240) {
                std::fprintf(stderr, "tof-calib: --size WxH with W 1..320 and H 1..240\n");
                return 2;
            }
            o.w = w;
            o.h = h;
        } else if (a == "--seed" && number(v, 0, 0xFFFFFFFFll, n)) {
            o.seed = uint32_t(n), i++;
        } else if (a == "--bad-pixels" && number(v, 0, 320 * 240, n)) {
            o.bad_pixels = int(n), i++;
        } else if (a == "--max-exposure" && number(v, 0, 0xFFFFFF, n)) {
            o.max_exposure = n, i++;
        } else if (a.compare(0, 2, "--") == 0) {
            return usage();
        } else {
            pos.push_back(argv[i]);
        }
    }
    if (!have_layout || pos.empty() || pos.size() > 2) return usage();
    if (o.bad_pixels > o.w * o.h) o.bad_pixels = o.w * o.h;
    std::vector<uint8_t> image;
    tofcalgen::Decoded d;
    std::string err;
    if (!tofcalgen::encode(tofcalgen::random_fields(o), image, d, err)) {
        std::fprintf(stderr, "tof-calib: %s\n", err.c_str());
        return 1;
    }
    FILE *fp = std::fopen(pos[0], "wb");
    if (!fp || std::fwrite(image.data(), 1, image.size(), fp) != image.size() || std::fclose(fp) != 0) {
        std::fprintf(stderr, "tof-calib: cannot write %s\n", pos[0]);
        return 1;
    }
    if (pos.size() == 2 && !tofcalgen::write_dump(d, pos[1], err)) {
        std::fprintf(stderr, "tof-calib: %s\n", err.c_str());
        return 1;
    }
    return 0;
}

int dump(int argc, char **argv) {
    if (argc != 2) return usage();
    std::vector<uint8_t> image;
    FILE *fp = std::fopen(argv[0], "rb");
    if (!fp) {
        std::fprintf(stderr, "tof-calib: cannot read %s\n", argv[0]);
        return 1;
    }
    uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) image.insert(image.end(), buf, buf + n);
    std::fclose(fp);
    tofcalgen::Decoded d;
    ipc::tofcal::Result r = tofcalgen::decode_all(image.data(), image.size(), d);
    if (r != ipc::tofcal::Result::Ok) {
        std::printf("%s\n", ipc::tofcal::result_text(r));
        return 1;
    }
    std::string err;
    if (!tofcalgen::write_dump(d, argv[1], err)) {
        std::fprintf(stderr, "tof-calib: %s\n", err.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "gen") == 0) return gen(argc - 2, argv + 2);
    if (argc >= 2 && std::strcmp(argv[1], "dump") == 0) return dump(argc - 2, argv + 2);
    return usage();
}
