// Muxes one 10,000-frame H.264 stream into fragments in memory, the way the
// live view does (one fragment per frame, output emptied after each frame),
// and times ffmpeg fragmenting the same stream (-c copy, frag_keyframe +
// empty_moov, to /dev/null) in the same run. Prints both and their ratio.
//
//   fmp4_bench [stream.264]   (made with ffmpeg's libx264 when absent)
#include "fmp4_stream_mux.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

const int kFrames = 10000;
const int kWidth = 640;
const int kHeight = 360;
const int kRounds = 5;      // ffmpeg runs
const int kMuxRounds = 20;  // ours take milliseconds: more rounds steady the best

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

bool Run(const std::string &cmd) {
    return system(cmd.c_str()) == 0;
}

std::string Encode(const std::string &path, int frames) {
    if (!Exists(path)) {
        printf("encoding %d frames of %dx%d into %s\n", frames, kWidth, kHeight, path.c_str());
        std::string cmd =
            "ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i testsrc=size=" + std::to_string(kWidth) +
            "x" + std::to_string(kHeight) + ":rate=25 -frames:v " + std::to_string(frames) +
            " -pix_fmt yuv420p -c:v libx264 -preset veryfast -bf 0 -g 50 -f h264 '" + path + "'";
        if (!Run(cmd))
            return "";
    }
    return path;
}

struct FfmpegTime {
    double wall = 1e9;  // the whole process
    double loop = 1e9;  // its own -benchmark rtime: the muxing loop, without start-up and probing
};

// Best of kRounds runs.
bool TimeFfmpeg(const std::string &input, FfmpegTime *t) {
    std::string cmd =
        "ffmpeg -nostdin -hide_banner -nostats -loglevel info -benchmark -f h264 -framerate 25 -i '" + input +
        "' -c copy -f mp4 -movflags frag_keyframe+empty_moov -y /dev/null 2>&1";
    for (int i = 0; i < kRounds; i++) {
        int status = 0;
        Clock::time_point t0 = Clock::now();
        std::string log = fmp4test::RunCapture(cmd, &status);
        double wall = Seconds(Clock::now() - t0);
        size_t at = log.find("rtime=");
        if (status != 0 || at == std::string::npos) {
            fprintf(stderr, "%s", log.c_str());
            return false;
        }
        t->wall = std::min(t->wall, wall);
        t->loop = std::min(t->loop, strtod(log.c_str() + at + 6, nullptr));
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    std::string stream = Encode(argc > 1 ? argv[1] : "fmp4_bench_10000.264", kFrames);
    if (stream.empty()) {
        fprintf(stderr, "cannot make the test stream (is ffmpeg installed?)\n");
        return 1;
    }
    std::vector<uint8_t> es = fmp4test::ReadBytes(stream);
    std::vector<fmp4test::AccessUnit> units = fmp4test::SplitAccessUnits(IPC_ANNEXB_H264, es);
    printf("stream: %zu frames, %zu bytes\n", units.size(), es.size());

    double ours = 1e9;
    uint64_t out_bytes = 0;
    for (int round = 0; round < kMuxRounds; round++) {
        fmp4test::MemIo out;
        out.bytes.reserve(1 << 20);
        Clock::time_point t0 = Clock::now();
        fmp4test::StreamMuxer mux(IPC_ANNEXB_H264, kWidth, kHeight, &out, true);
        for (size_t i = 0; i < units.size(); i++)
            mux.Frame(units[i], 40 * static_cast<int64_t>(i));
        if (mux.Save() != 0 || mux.result.written != static_cast<int>(units.size()) ||
            mux.result.failed != 0) {
            fprintf(stderr, "muxing failed\n");
            return 1;
        }
        ours = std::min(ours, Seconds(Clock::now() - t0));
        out_bytes = mux.result.output_bytes;
    }

    FfmpegTime ffmpeg;
    if (!TimeFfmpeg(stream, &ffmpeg)) {
        fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    printf("fmp4 writer (in memory, one fragment per frame): %.4f s, %.0f frames/s, %llu bytes out\n", ours,
           static_cast<double>(units.size()) / ours, static_cast<unsigned long long>(out_bytes));
    printf(
        "ffmpeg -c copy -f mp4 -movflags frag_keyframe+empty_moov to /dev/null: %.4f s wall, %.4f s rtime\n",
        ffmpeg.wall, ffmpeg.loop);
    printf("ratio ffmpeg / fmp4 writer: %.1fx whole process, %.1fx muxing loop (best of %d and %d rounds)\n",
           ffmpeg.wall / ours, ffmpeg.loop / ours, kRounds, kMuxRounds);
    return 0;
}
