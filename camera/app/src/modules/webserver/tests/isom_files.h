// Files made by ffmpeg for the reader and whole-file writer tests (2 s of
// testsrc and sine; H.264 or H.265 with AAC; plain, fast start, fragmented),
// ffprobe's view of their packets, and isom-tool.
#pragma once

#include "fmp4_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace isomtest {

struct FileCase {
    const char *name;
    const char *video;  // ffmpeg video encoder options
    const char *mux;    // ffmpeg muxer options
};

// Key frames every 12 frames, so that seeking has a choice.
#define ISOM_H264 "-c:v libx264 -g 12 -keyint_min 12 -pix_fmt yuv420p"
#define ISOM_H265 "-c:v libx265 -x265-params log-level=none:keyint=12:min-keyint=12 -pix_fmt yuv420p"

const FileCase kFiles[] = {
    {"h264", ISOM_H264, ""},
    {"h264_faststart", ISOM_H264, "-movflags +faststart"},
    {"h264_frag", ISOM_H264, "-movflags frag_keyframe+empty_moov"},
    {"h265", ISOM_H265, ""},
    {"h265_faststart", ISOM_H265, "-movflags +faststart"},
    {"h265_frag", ISOM_H265, "-movflags frag_keyframe+empty_moov"},
};

inline void PrintTo(const FileCase &c, std::ostream *os) {
    *os << c.name;
}

inline std::string Tool() {
    return ipctest::BinaryDir() + "/camera/app/src/modules/webserver/isom-tool";
}

// One sample as isom-tool lists it; times in ms.
struct Sample {
    int64_t dts, pts;
    size_t bytes;
    int key;
    bool operator==(const Sample &o) const {
        return dts == o.dts && pts == o.pts && bytes == o.bytes && key == o.key;
    }
};
inline std::ostream &operator<<(std::ostream &os, const Sample &s) {
    return os << "{dts " << s.dts << " pts " << s.pts << " bytes " << s.bytes << " key " << s.key << "}";
}

// Ticks to ms, towards zero.
inline int64_t Ms(int64_t v, int64_t num, int64_t den) {
    return v * 1000 * num / den;
}

// Per track (ID = stream index + 1): ffprobe's packets, editing ignored.
inline std::map<int, std::vector<Sample>> ProbePackets(const std::string &path) {
    std::map<int, std::pair<int64_t, int64_t>> base;
    std::istringstream streams(fmp4test::RunCapture(
        "ffprobe -v error -show_entries stream=index,time_base -of csv=p=0 '" + path + "'"));
    std::string line;
    while (std::getline(streams, line)) {
        int index = 0;
        long long num = 0, den = 1;
        if (sscanf(line.c_str(), "%d,%lld/%lld", &index, &num, &den) == 3)
            base[index] = {num, den};
    }
    std::map<int, std::vector<Sample>> out;
    std::istringstream packets(
        fmp4test::RunCapture("ffprobe -v error -ignore_editlist 1 -show_entries "
                             "packet=stream_index,pts,dts,size,flags -of csv=p=0 '" +
                             path + "'"));
    while (std::getline(packets, line)) {
        int index = 0;
        long long pts = 0, dts = 0;
        size_t size = 0;
        char flags[8] = {0};
        if (sscanf(line.c_str(), "%d,%lld,%lld,%zu,%7s", &index, &pts, &dts, &size, flags) != 5)
            continue;
        auto tb = base[index];
        out[index + 1].push_back(
            Sample{Ms(dts, tb.first, tb.second), Ms(pts, tb.first, tb.second), size, flags[0] == 'K'});
    }
    return out;
}

// Per track: what `isom-tool list` prints.
inline std::map<int, std::vector<Sample>> ToolList(const std::string &path, int *status) {
    std::map<int, std::vector<Sample>> out;
    std::istringstream lines(fmp4test::RunCapture(Tool() + " list '" + path + "'", status));
    std::string line;
    while (std::getline(lines, line)) {
        int track = 0, key = 0;
        long long dts = 0, pts = 0;
        size_t bytes = 0;
        if (sscanf(line.c_str(), "%d %lld %lld %zu %d", &track, &dts, &pts, &bytes, &key) == 5)
            out[track].push_back(Sample{dts, pts, bytes, key});
    }
    return out;
}

// Makes the files once per test program: starting ffmpeg is the slow part.
class Files {
public:
    static const std::string &Path(const FileCase &c) {
        static ipctest::TempRoot root;
        static std::map<std::string, std::string> made;
        auto it = made.find(c.name);
        if (it != made.end())
            return it->second;
        std::string path = root.path() + "/" + c.name + ".mp4";
        int status = 0;
        std::string log = fmp4test::RunCapture(
            std::string("ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i testsrc=size=320x240:rate=25 "
                        "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 ") +
                c.video + " -c:a aac " + c.mux + " '" + path + "' 2>&1",
            &status);
        EXPECT_EQ(status, 0) << log;
        return made[c.name] = path;
    }
};

}  // namespace isomtest
