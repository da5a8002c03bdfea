// tof-calib: writes time-of-flight calibration flash images and dumps what
// the loader decodes from one.
//
//   tof-calib gen --layout base|opn8018|opn8001 [--model NAME] [--tag T] [--size WxH]
//                 [--seed N] [--bad-pixels N] [--max-exposure N] IMAGE [DIR]
//   tof-calib dump IMAGE DIR
//   tof-calib depth IMAGE RAW DIR [--background RAW] [--roi x0,y0,x1,y1] [--regs ID,T8,T9]
//   tof-calib exposure IMAGE T [--regs ID,T8,T9]
//
// depth and exposure load IMAGE into the ToF engine with register callbacks
// that record every write and answer the driver chip's registers 0, 8 and 9
// from --regs (default 18,70,70).
#include "ipc_video_swisp.h"
#include "tofcal_gen.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Returns 2 so that callers can write `return usage()`; a command that was understood but failed
// returns 1 instead.
int usage() {
    std::fprintf(stderr,
                 "usage: tof-calib gen --layout base|opn8018|opn8001 [--model NAME] [--tag T] [--size WxH]\n"
                 "                     [--seed N] [--bad-pixels N] [--max-exposure N] IMAGE [DIR]\n"
                 "       tof-calib dump IMAGE DIR\n"
                 "       tof-calib depth IMAGE RAW DIR [--background RAW] [--roi x0,y0,x1,y1] [--regs ID,T8,T9]\n"
                 "       tof-calib exposure IMAGE T [--regs ID,T8,T9]\n");
    return 2;
}

// Base 0 lets strtoll take decimal, 0x hex and leading-zero octal, so "010" is 8. errno has to be
// cleared first because strtoll sets it on overflow but never resets it. An empty string, trailing
// characters or a value outside lo..hi (both inclusive) give false and leave out unchanged.
bool number(const char *s, long long lo, long long hi, long long &out) {
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(s, &end, 0);
    if (errno || end == s || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Options and file names may come in any order; argv starts after the subcommand. The numbers are
// drawn and packed by tofcalgen, so this only fills in Options and writes the results.
int gen(int argc, char **argv) {
    tofcalgen::Options o;
    bool have_layout = false;
    std::vector<const char *> pos;
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        long long n = 0;
        // Has to stay ahead of the branches: they read argv[++i] or pass v to number() without
        // testing for a missing value.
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
            // The trailing %c catches extra text: "320x240" converts two items, "320x240x" three
            // and "320x" one, and only two is accepted.
            if (std::sscanf(argv[++i], "%dx%d%c", &w, &h, &tail) != 2 || w < 1 || w > 320 || h < 1 || h > 240) {
                std::fprintf(stderr, "tof-calib: --size WxH with W 1..320 and H 1..240\n");
                return 2;
            }
            o.w = w;
            o.h = h;
        } else if (a == "--seed" && number(v, 0, 0xFFFFFFFFll, n)) {
            // The index moves past the value only once number() has accepted it. A bad number
            // makes the condition false, and the option then falls through to the "--" branch and
            // the usage text.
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
    // Done after the loop because --size may follow --bad-pixels: 100 bad pixels on an 8x4 image
    // become 32. A negative count passes through and makes random_fields use its default.
    if (o.bad_pixels > o.w * o.h) o.bad_pixels = o.w * o.h;
    std::vector<uint8_t> image;
    tofcalgen::Decoded d;
    std::string err;
    if (!tofcalgen::encode(tofcalgen::random_fields(o), image, d, err)) {
        std::fprintf(stderr, "tof-calib: %s\n", err.c_str());
        return 1;
    }
    FILE *fp = std::fopen(pos[0], "wb");
    // fclose is part of the test because buffered bytes may only reach the disk, and fail, at that
    // point.
    if (!fp || std::fwrite(image.data(), 1, image.size(), fp) != image.size() || std::fclose(fp) != 0) {
        std::fprintf(stderr, "tof-calib: cannot write %s\n", pos[0]);
        return 1;
    }
    // d holds the values encode worked out from the fields, not a decode of the image, so this
    // directory can be compared with what `dump` writes for the same image.
    if (pos.size() == 2 && !tofcalgen::write_dump(d, pos[1], err)) {
        std::fprintf(stderr, "tof-calib: %s\n", err.c_str());
        return 1;
    }
    return 0;
}

// Prints its own error, so callers only need to return. An empty file is a success with an empty
// vector.
bool read_file(const char *path, std::vector<uint8_t> &out) {
    out.clear();
    FILE *fp = std::fopen(path, "rb");
    if (!fp) {
        std::fprintf(stderr, "tof-calib: cannot read %s\n", path);
        return false;
    }
    uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) out.insert(out.end(), buf, buf + n);
    // fread returns 0 at end of file and on an error alike; ferror tells them apart and must be
    // asked before the stream is closed.
    bool ok = !std::ferror(fp);
    std::fclose(fp);
    if (!ok) std::fprintf(stderr, "tof-calib: cannot read %s\n", path);
    return ok;
}

// The reason for a rejected image goes to stdout, as the outcome of the dump, while file errors go
// to stderr.
int dump(int argc, char **argv) {
    if (argc != 2) return usage();
    std::vector<uint8_t> image;
    if (!read_file(argv[0], image)) return 1;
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

// ---- Engine runs -------------------------------------------------------------

struct Write {
    unsigned addr, reg, value;
};
// Global because the register callbacks have no context argument. Entries stay in call order.
std::vector<Write> g_writes;
// Set from --regs before load_engine runs, since answer_read may be asked for these values from
// the load onwards.
unsigned g_regs[3] = {18, 70, 70};  // driver registers 0, 8, 9

int record_write(uint8_t addr, uint8_t reg, uint8_t value) {
    g_writes.push_back({addr, reg, value});
    return 0;
}

// The driver's address comes from the engine's script 1. Registers 0, 8 and 9 map to g_regs[0],
// [1] and [2] (9 - 7 = 2); any other address or register reads as 0, and the call still reports
// success.
int answer_read(uint8_t addr, uint8_t reg, uint8_t *value) {
    const sw_isp_script_t *driver = sw_isp_get_script(1);
    *value = 0;
    if (addr == driver->addr && (reg == 0 || reg == 8 || reg == 9)) *value = uint8_t(g_regs[reg == 0 ? 0 : reg - 7]);
    return 0;
}

// There is no hardware to wait for, so delays requested by the engine cost no time and leave no
// trace in g_writes.
void no_delay(uint32_t) {}

std::string writes_text() {
    std::string s;
    for (const Write &w : g_writes)
        s += std::to_string(w.addr) + " " + std::to_string(w.reg) + " " + std::to_string(w.value) + "\n";
    return s;
}

// Needs exactly n items. A missing comma must coincide with the last item: for n = 3, "1,2" fails
// at the second item and "1,2,3,4" at the third. On failure out may already hold the earlier
// items, so callers must not use it.
bool parse_list(const char *s, int n, long long lo, long long hi, long long *out) {
    std::string t(s);
    std::size_t pos = 0;
    for (int i = 0; i < n; i++) {
        std::size_t end = t.find(',', pos);
        if ((end == std::string::npos) != (i == n - 1)) return false;
        std::string item = t.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (item.empty() || !number(item.c_str(), lo, hi, out[i])) return false;
        pos = end + 1;
    }
    return true;
}

// Clears the record before the load, so that afterwards g_writes holds the register writes of this
// load and nothing older.
bool load_engine(const char *path) {
    std::vector<uint8_t> image;
    if (!read_file(path, image)) return false;
    g_writes.clear();
    if (sw_isp_load_calib(record_write, answer_read, no_delay, image.data(), image.size()) != 0) {
        std::fprintf(stderr, "tof-calib: %s: calibration load failed\n", path);
        return false;
    }
    return true;
}

// Splits each value by hand so that the file is little-endian whatever the host's byte order.
bool write_u16(const std::string &path, const std::vector<uint16_t> &v, std::string &err) {
    std::vector<uint8_t> out(v.size() * 2);
    for (std::size_t i = 0; i < v.size(); i++) out[2 * i] = uint8_t(v[i]), out[2 * i + 1] = uint8_t(v[i] >> 8);
    FILE *fp = std::fopen(path.c_str(), "wb");
    if (!fp || std::fwrite(out.data(), 1, out.size(), fp) != out.size() || std::fclose(fp) != 0) {
        err = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// The size must match exactly, and the planes get their full size before the split, because
// sw_isp_split_raw receives bare pointers and cannot grow them.
bool read_raw(const char *path, std::vector<uint16_t> (&planes)[3]) {
    std::vector<uint8_t> raw;
    if (!read_file(path, raw)) return false;
    if (raw.size() != SW_ISP_RAW_BYTES) {
        std::fprintf(stderr, "tof-calib: %s: a raw frame is %d bytes, not %zu\n", path, SW_ISP_RAW_BYTES,
                     raw.size());
        return false;
    }
    for (auto &p : planes) p.assign(SW_ISP_PIXELS, 0);
    sw_isp_split_raw(raw.data(), planes[0].data(), planes[1].data(), planes[2].data());
    return true;
}

// All arguments are parsed before the engine is touched. Then come the load, the region, the
// temperature calls, the frame processing and the depth, and writes.txt collects the register
// writes of the whole run.
int depth(int argc, char **argv) {
    std::vector<const char *> pos;
    const char *background = nullptr;
    // -1 means that no --roi was given; the parser accepts nothing below 0, so the two cannot be
    // confused.
    long long roi[4] = {-1, -1, -1, -1};
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        if (a.compare(0, 2, "--") != 0) {
            pos.push_back(argv[i]);
            continue;
        }
        if (i + 1 >= argc) return usage();
        const char *v = argv[++i];
        long long regs[3];
        // The parsing happens inside the conditions, which is why the --roi branch is empty. A
        // malformed list makes its condition false and ends in usage().
        if (a == "--background") {
            background = v;
        } else if (a == "--roi" && parse_list(v, 4, 0, 319, roi)) {
        } else if (a == "--regs" && parse_list(v, 3, 0, 255, regs)) {
            for (int k = 0; k < 3; k++) g_regs[k] = unsigned(regs[k]);
        } else {
            return usage();
        }
    }
    if (pos.size() != 3) return usage();
    if (!load_engine(pos[0])) return 1;
    // parse_list allows 0..319 for all four numbers, so a y of 250 gets this far; the tighter y
    // limit and the order of the corners are left to the engine.
    if (roi[0] >= 0 && sw_isp_set_roi(int32_t(roi[0]), int32_t(roi[1]), int32_t(roi[2]), int32_t(roi[3])) != 0) {
        std::fprintf(stderr, "tof-calib: --roi needs x0 <= x1 < 320 and y0 <= y1 < 240\n");
        return 2;
    }
    // The results are dropped; register writes made by these calls, if any, still end up in
    // writes.txt.
    sw_isp_get_temp_a();
    sw_isp_get_temp_b();
    std::vector<uint16_t> in[3], bg[3];
    if (!read_raw(pos[1], in) || (background && !read_raw(background, bg))) return 1;
    // Depth starts at 0xFFFF and the other planes at 0, so a pixel that the engine does not write
    // shows up as 0xFFFF in depth.bin.
    std::vector<uint16_t> amp(SW_ISP_PIXELS), aint(SW_ISP_PIXELS), dep(SW_ISP_PIXELS, 0xFFFF), flags(SW_ISP_PIXELS);
    if (background)
        sw_isp_process_6(bg[0].data(), bg[1].data(), bg[2].data(), in[0].data(), in[1].data(), in[2].data(),
                         amp.data(), aint.data());
    else
        sw_isp_process_3(in[0].data(), in[1].data(), in[2].data(), amp.data(), aint.data());
    sw_isp_get_depth(amp.data(), dep.data(), flags.data());

    std::string dir = pos[2], err;
    // An existing directory is accepted, so a run can be repeated into the same place.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "tof-calib: %s: %s\n", dir.c_str(), std::strerror(errno));
        return 1;
    }
    std::string writes = writes_text();
    FILE *fp = std::fopen((dir + "/writes.txt").c_str(), "w");
    bool ok = fp && std::fwrite(writes.data(), 1, writes.size(), fp) == writes.size();
    if (fp && std::fclose(fp) != 0) ok = false;
    if (!ok) err = dir + "/writes.txt: " + std::strerror(errno);
    // The chain stops at the first failure, so err names the file that failed first.
    if (!ok || !write_u16(dir + "/amplitude.bin", amp, err) || !write_u16(dir + "/intensity.bin", aint, err) ||
        !write_u16(dir + "/depth.bin", dep, err) || !write_u16(dir + "/flags.bin", flags, err)) {
        std::fprintf(stderr, "tof-calib: %s\n", err.c_str());
        return 1;
    }
    return 0;
}

int exposure(int argc, char **argv) {
    std::vector<const char *> pos;
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        long long regs[3];
        if (a.compare(0, 2, "--") != 0) {
            pos.push_back(argv[i]);
        } else if (a == "--regs" && i + 1 < argc && parse_list(argv[i + 1], 3, 0, 255, regs)) {
            for (int k = 0; k < 3; k++) g_regs[k] = unsigned(regs[k]);
            i++;
        } else {
            return usage();
        }
    }
    long long t = 0;
    if (pos.size() != 2 || !number(pos[1], 0, 0xFFFFFFFFll, t)) return usage();
    if (!load_engine(pos[0])) return 1;
    // Forgets the writes of the load, so the output lists only those caused by setting the
    // exposure.
    g_writes.clear();
    // The engine's return value is printed as part of the output and does not change the exit
    // status.
    int r = sw_isp_set_exposure(uint32_t(t));
    std::printf("%sresult %d\n", writes_text().c_str(), r);
    return 0;
}

}  // namespace

// Each command gets the arguments after its own name, so its argv[0] is already the first option
// or file.
int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "gen") == 0) return gen(argc - 2, argv + 2);
    if (argc >= 2 && std::strcmp(argv[1], "dump") == 0) return dump(argc - 2, argv + 2);
    if (argc >= 2 && std::strcmp(argv[1], "depth") == 0) return depth(argc - 2, argv + 2);
    if (argc >= 2 && std::strcmp(argv[1], "exposure") == 0) return exposure(argc - 2, argv + 2);
    return usage();
}
