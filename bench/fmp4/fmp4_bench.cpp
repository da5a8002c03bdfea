// Muxes one 10,000-frame H.264 stream into fragments in memory, the way the
// live view does (one fragment per frame, output emptied after each frame),
// and times ffmpeg fragmenting the same stream (-c copy, frag_keyframe +
// empty_moov, to /dev/null) in the same run. Prints both and their ratio, and
// the live-view adapter (webstream_fmp4) on the same frames against ffmpeg.
//
//   fmp4_bench [stream.264]   (made with ffmpeg's libx264 when absent)
#include "fmp4_stream_mux.h"
#include "webstream_fmp4.h"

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

// Best of `rounds` runs.
bool TimeFfmpeg(const std::string &input, FfmpegTime *t, int rounds) {
    std::string cmd =
        "ffmpeg -nostdin -hide_banner -nostats -loglevel info -benchmark -f h264 -framerate 25 -i '" + input +
        "' -c copy -f mp4 -movflags frag_keyframe+empty_moov -y /dev/null 2>&1";
    for (int i = 0; i < rounds; i++) {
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

// An IDR slice among the access unit's NAL units (three- or four-byte start codes).
bool HasIdr(const fmp4test::AccessUnit &au) {
    for (size_t i = 0; i + 3 < au.bytes; i++)
        if (au.data[i] == 0 && au.data[i + 1] == 0 && au.data[i + 2] == 1 && (au.data[i + 3] & 0x1F) == 5)
            return true;
    return false;
}

int Discard(void *, void *, int) {
    return 0;
}

// The live-view adapter on the same frames: frame header and Annex-B
// payload in, one flushed message per frame out. Best of `rounds`.
double TimeAdapter(const std::vector<fmp4test::AccessUnit> &units, int rounds) {
    std::vector<MBUFFER_FRAME_HEAD_S> heads(units.size());
    for (size_t i = 0; i < units.size(); i++) {
        MBUFFER_FRAME_HEAD_S h{};
        h.u32FrameType = MBUFFER_FRAME_TYPE_VIDEO;
        h.u32PicSize = static_cast<uint32_t>(kWidth) << 16 | kHeight;
        h.u8FrameKind = HasIdr(units[i]) ? MBUFFER_VIDEO_KIND_IDR : MBUFFER_VIDEO_KIND_IDR + 1;
        h.u8VideoCodec = MBUFFER_VIDEO_CODEC_H264;
        h.u64Pts = 40000 * static_cast<uint64_t>(i);
        heads[i] = h;
    }
    double best = 1e9;
    for (int round = 0; round < rounds; round++) {
        webstream_fmp4 *a = webstream_fmp4_open(16, Discard);
        if (a == nullptr)
            return -1;
        Clock::time_point t0 = Clock::now();
        for (size_t i = 0; i < units.size(); i++)
            if (webstream_fmp4_write(a, units[i].data, static_cast<int>(units[i].bytes), &heads[i]) >= 0)
                webstream_fmp4_flush(a, nullptr);
        best = std::min(best, Seconds(Clock::now() - t0));
        webstream_fmp4_close(a);
    }
    return best;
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

    // Our rounds go in batches between ffmpeg's runs, so that a burst of
    // load on a shared machine cannot cover all of one side's rounds.
    double ours = 1e9;
    uint64_t out_bytes = 0;
    FfmpegTime ffmpeg;
    double adapter = 1e9;
    for (int batch = 0; batch < kRounds; batch++) {
        adapter = std::min(adapter, TimeAdapter(units, 2));
        if (!TimeFfmpeg(stream, &ffmpeg, 1)) {
            fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
        for (int round = 0; round < kMuxRounds / kRounds; round++) {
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
    }
    printf("fmp4 writer (in memory, one fragment per frame): %.4f s, %.0f frames/s, %llu bytes out\n", ours,
           static_cast<double>(units.size()) / ours, static_cast<unsigned long long>(out_bytes));
    printf(
        "ffmpeg -c copy -f mp4 -movflags frag_keyframe+empty_moov to /dev/null: %.4f s wall, %.4f s rtime\n",
        ffmpeg.wall, ffmpeg.loop);
    printf("ratio ffmpeg / fmp4 writer: %.1fx whole process, %.1fx muxing loop (best of %d and %d rounds)\n",
           ffmpeg.wall / ours, ffmpeg.loop / ours, kRounds, kMuxRounds);
    // The adapter logs its track creation on standard output like the live view.
    printf(
        "live-view adapter (webstream_fmp4, frame header to flushed message): %.4f s, ratio ffmpeg / adapter "
        "%.1fx muxing loop\n",
        adapter, ffmpeg.loop / adapter);
    return 0;
}
