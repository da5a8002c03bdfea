// Shared by the video tests: NAL types of a frame, ffprobe's and djpeg's view
// of a file, and the process's threads.
#pragma once

#include "ipc_annexb.h"
#include "ipc_video_tof.h"
#include "test_support.h"
#include "video_dump.h"
#include "vxi_sim.h"

#include <dirent.h>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace videotest {

inline std::vector<int> NalTypes(const std::vector<uint8_t> &frame, bool h265) {
    std::vector<int> types;
    IPC_ANNEXB_READER_S rd;
    if (IPC_ANNEXB_Init(&rd, frame.data(), frame.size()) != 0)
        return types;
    const uint8_t *nal;
    size_t len;
    while (IPC_ANNEXB_Next(&rd, &nal, &len))
        types.push_back(h265 ? IPC_H265_NalType(nal) : IPC_H264_NalType(nal));
    return types;
}

inline std::string Run(const std::string &cmd) {
    return ipctest::Shell(cmd);
}

// key=value lines of ffprobe about the first video stream of a file, with
// every frame decoded (nb_read_frames).
inline std::map<std::string, std::string> Probe(const std::string &path, const std::string &format = "") {
    std::string cmd =
        "ffprobe -v error " + (format.empty() ? "" : "-f " + format + " ") +
        "-count_frames -select_streams v:0 -show_entries "
        "stream=codec_name,width,height,r_frame_rate,nb_read_frames,profile -of default=nw=1 '" +
        path + "' 2>&1";
    std::map<std::string, std::string> kv;
    std::string out = Run(cmd);
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos)
            end = out.size();
        std::string line = out.substr(pos, end - pos);
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            kv[line.substr(0, eq)] = line.substr(eq + 1);
        else if (!line.empty())
            kv["error"] += line;
        pos = end + 1;
    }
    return kv;
}

// The picture type of each decoded frame ("I", "P", ...), in order.
inline std::string PictTypes(const std::string &path) {
    std::string out = Run("ffprobe -v error -select_streams v:0 -show_entries frame=pict_type -of csv=p=0 '" +
                          path + "' 2>/dev/null");
    std::string types;
    for (char c : out)
        if (c != '\n' && c != ',')
            types += c;
    return types;
}

// "W H" of a JPEG file as djpeg decodes it, or the error.
inline std::string DjpegSize(const std::string &path) {
    std::string out = Run("djpeg -pnm '" + path + "' 2>&1 | head -c 64");
    unsigned w = 0, h = 0;
    if (sscanf(out.c_str(), "P6 %u %u", &w, &h) == 2 || sscanf(out.c_str(), "P5 %u %u", &w, &h) == 2)
        return std::to_string(w) + " " + std::to_string(h);
    return "djpeg: " + out.substr(0, 60);
}

// A thread already joined is listed until the kernel has released it; once
// it has given up the address space its statm shows zeros. The join can
// return a moment before that, so a test that a thread is gone still polls.
inline bool LiveTask(const char *tid) {
    FILE *f = fopen((std::string("/proc/self/task/") + tid + "/statm").c_str(), "r");
    if (!f)
        return false;
    unsigned long size = 0;
    const bool live = fscanf(f, "%lu", &size) == 1 && size != 0;
    fclose(f);
    return live;
}

inline int ThreadCount() {
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    if (!d)
        return -1;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.' && LiveTask(e->d_name))
            n++;
    closedir(d);
    return n;
}

// Names of the process's threads.
inline std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    DIR *d = opendir("/proc/self/task");
    if (!d)
        return names;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.' || !LiveTask(e->d_name))
            continue;
        FILE *f = fopen((std::string("/proc/self/task/") + e->d_name + "/comm").c_str(), "r");
        if (!f)
            continue;
        char buf[32] = {};
        if (fgets(buf, sizeof(buf), f)) {
            std::string s(buf);
            if (!s.empty() && s.back() == '\n')
                s.pop_back();
            names.push_back(s);
        }
        fclose(f);
    }
    closedir(d);
    return names;
}

inline bool WriteAll(const std::string &path, const std::vector<uint8_t> &data) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

// The picture the display shows, as RGB, once it shows one: written as PNG to
// png and read back by ffmpeg, its size from ffprobe. Empty (w, h 0) when the
// display shows nothing for half a minute or the PNG does not read back.
inline std::vector<unsigned char> DisplayRgb(const std::string &png, unsigned *w, unsigned *h) {
    *w = *h = 0;
    bool shown = false;
    for (int i = 0; i < 600 && !shown; i++) {
        shown = VXI_SIM_VoSnapshot(png.c_str()) == 0;
        if (!shown)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!shown)
        return {};
    std::string size = Run("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + png + "'");
    if (sscanf(size.c_str(), "%u,%u", w, h) != 2)
        return {};
    std::string raw = Run("ffmpeg -v error -i '" + png + "' -f rawvideo -pix_fmt rgb24 -");
    if (raw.size() != size_t(*w) * *h * 3) {
        *w = *h = 0;
        return {};
    }
    return {raw.begin(), raw.end()};
}

// The depth sensor's stand-in scene: depth rising across the columns, an
// invalid square of columns 140-179, rows 100-139.
inline uint16_t TofSceneDepth(int x, int y) {
    bool square = x >= 140 && x < 180 && y >= 100 && y < 140;
    return square ? IPC_TOF_INVALID_DEPTH : static_cast<uint16_t>(x * 8191 / 319);
}

// What a viewer sees of that scene in an RGB picture whose depth picture
// sits at (ox, oy): blue at the left edge, green in the middle, red at the
// right edge, dark red in the square. Each region's mean within tol of the
// colour table's mean over the scene there; "" when all are, else what
// differs. The edges keep clear of the last columns, which an encoder blends
// with what lies beside the picture.
inline std::string DepthSceneColoursDiffer(const std::vector<unsigned char> &px, unsigned w, int ox, int oy,
                                           int tol) {
    struct Region {
        const char *name;
        int x0, y0, x1, y1;
    } regions[] = {
        {"blue at the left edge", 2, 0, 6, 240},
        {"green in the middle", 156, 0, 164, 90},
        {"red at the right edge", 312, 0, 318, 240},
        {"dark red in the square", 144, 104, 176, 136},
    };
    std::string out;
    for (const Region &r : regions) {
        long got[3] = {}, want[3] = {}, n = 0;
        for (int y = r.y0; y < r.y1; y++)
            for (int x = r.x0; x < r.x1; x++, n++) {
                uint8_t c[3];
                IPC_TOF_DepthColor(TofSceneDepth(x, y), c);
                for (int i = 0; i < 3; i++) {
                    got[i] += px[(size_t(oy + y) * w + ox + x) * 3 + i];
                    want[i] += c[i];
                }
            }
        for (int i = 0; i < 3; i++)
            if (std::abs(got[i] / n - want[i] / n) > tol)
                out += std::string(r.name) + ": channel " + std::to_string(i) + " is " +
                       std::to_string(got[i] / n) + ", not " + std::to_string(want[i] / n) + "\n";
    }
    return out;
}

// Share of the pixels sampled every 8th column and row of a rectangle that
// are within tol of a colour.
inline double ShareNear(const std::vector<unsigned char> &px, unsigned w, int x0, int y0, int x1, int y1,
                        const int rgb[3], int tol) {
    int near = 0, n = 0;
    for (int y = y0; y < y1; y += 8)
        for (int x = x0; x < x1; x += 8, n++) {
            const unsigned char *p = &px[(size_t(y) * w + x) * 3];
            near += std::abs(p[0] - rgb[0]) <= tol && std::abs(p[1] - rgb[1]) <= tol &&
                    std::abs(p[2] - rgb[2]) <= tol;
        }
    return n ? double(near) / n : 0;
}

}  // namespace videotest
