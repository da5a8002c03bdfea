// CPU seconds (user + system) per recorded megabit of REC_MP4_Write, and of
// the whole recorder ("NormalRec" over a memory frame source, saving, index
// adds and sets, a cut every pack time, on a simulated card), against
// `ffmpeg -c copy` of the same frames from a NUT file into an MP4 file, in the
// same folder and the same run: ffmpeg-made H.264 1080p at 4 and 10 Mbit/s
// (a 20 s clip repeated to 10 minutes) with 16 kHz mono AAC, best of N runs.
//   record_bench [--dir DIR] [--runs N] [--minutes M]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <chrono>
#include <thread>

#include "child_cpu.h"
#include "rec_disk.h"
#include "rec_list.h"
#include "rec_log.h"
#include "rec_mp4.h"
#include "rec_tool_frames.h"
#include "rec_tool_source.h"
#include "rec_work.h"

namespace {

using benchcpu::RusageCpu;

bool Sh(const std::string &cmd) {
    // system returns the wait status, which is 0 only when the shell ran and the command exited
    // with 0.
    return system(cmd.c_str()) == 0;
}

// CPU of one child process running cmd through /bin/sh.
bool ChildCpu(const std::string &cmd, double *cpu) {
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        // Reached only if execl fails. _exit leaves the stdio buffers copied by fork unflushed, so
        // table rows aren't printed twice.
        _exit(127);
    }
    return benchcpu::WaitChildCpu(pid, cpu);
}

// One clip's frames, replayed by index modulo the list size; megabits covers the whole repeated
// run, not one clip.
struct Input {
    std::vector<rectool::Frame> video;
    std::vector<rectool::Bytes> audio;
    double megabits = 0;
};

// Our writer on the frames, timestamps as the recorder hands them over.
double OursCpu(const Input &in, const std::string &out, double seconds) {
    struct rusage before {
    }, after{};
    // RUSAGE_SELF covers every thread of this process, but not its children.
    getrusage(RUSAGE_SELF, &before);
    REC_MP4_WRITER *w = REC_MP4_Open(out.c_str());
    if (w == nullptr)
        return -1;
    // The first frame's bytes are passed as the codec data, so in.video must not be empty.
    REC_MP4_VIDEO_INFO_S vi{
        REC_MP4_VCODEC_H264,    1920, 1080, 25, static_cast<uint32_t>(in.video[0].data.size()),
        in.video[0].data.data()};
    REC_MP4_AddVideo(w, &vi);
    REC_MP4_AUDIO_INFO_S ai{REC_MP4_ACODEC_AAC, 1, 16, 16000, 1024};
    REC_MP4_AddAudio(w, &ai);
    size_t v = 0, a = 0;
    const double end = seconds * 1000;
    for (;;) {
        // Milliseconds: 40 per frame at 25 fps, and 64 per AAC frame, since 1024 samples at 16 kHz
        // last 64 ms.
        double tv = static_cast<double>(v) * 40, ta = static_cast<double>(a) * 64;
        if (tv >= end && ta >= end)
            break;
        // The earlier timestamp goes first and a tie goes to video: video 0, audio 0, video 40,
        // audio 64, video 80. Once one track reaches the end its time is the larger one, so only
        // the other is still written and neither runs past the end.
        if (tv <= ta) {
            const auto &f = in.video[v % in.video.size()];
            REC_MP4_Write(w, f.data.data(), static_cast<uint32_t>(f.data.size()), static_cast<int64_t>(tv),
                          f.key ? REC_MP4_FRAME_VIDEO_KEY : REC_MP4_FRAME_VIDEO);
            ++v;
        } else {
            const auto &f = in.audio[a % in.audio.size()];
            REC_MP4_Write(w, f.data(), static_cast<uint32_t>(f.size()), static_cast<int64_t>(ta),
                          REC_MP4_FRAME_AUDIO);
            ++a;
        }
    }
    // Closing comes before the second reading, so the cost of finishing the file is counted.
    REC_MP4_Close(w);
    getrusage(RUSAGE_SELF, &after);
    return RusageCpu(after) - RusageCpu(before);
}

// A simulated card under root: a sparse FAT32 image inserted with sdcard-sim.
bool MakeCard(const std::string &root) {
    const std::string img = root + "/card.img";
    // The commands are chained with &&, so the first failure stops the rest and the function
    // returns false. truncate gives the image its 8G size without writing data blocks.
    return Sh("mkdir -p " + img + ".files/video " + img + ".files/event " + img +
              ".files/photo && truncate -s 8G " + img + " && /usr/sbin/mkfs.fat -F 32 " + img +
              " >/dev/null && IPCAM_ROOT=" + root + " " + SDCARD_SIM + " insert " + img);
}

// The recorder on the card: CPU from the switch-on to the stop, and the
// megabits it was handed.
double RecorderCpu(const Input &in, double seconds, double *megabits) {
    rectool::SourceConfig cfg;
    rectool::StreamConfig s;
    rectool::VideoPart p;
    // The frames are copied into the source's configuration before the first CPU reading, so this
    // copy isn't counted.
    p.frames = in.video;
    p.width = 1920;
    p.height = 1080;
    p.fps = 25;
    s.video.push_back(p);
    s.audio = in.audio;
    s.acodec = REC_WORK_ACODEC_AAC;
    s.rate = 16000;
    cfg.chn.push_back(s);
    cfg.seconds = seconds;
    rectool::MemSource source(cfg);
    REC_WORK_DESC_S d{};
    d.u8ChnNum = 1;
    d.u8EventNum = REC_WORK_EVENT_MAX;
    d.u8Audio = 1;
    d.u8PackTime = 5;
    snprintf(d.szStorage, sizeof d.szStorage, "mmcblk0");
    REC_WORK_OPS_S ops = rectool::MemSource::Ops();
    if (REC_WORK_Init(&d, &ops) != 0)
        return -1;
    // Waits up to 6000 * 10 ms = 60 s for both the disk and the list, which keeps the card's
    // start-up work out of the measured span.
    for (int i = 0; i < 6000 && (REC_DISK_GetStatus() != REC_DISK_STATUS_READY || !REC_LIST_IsReady()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    struct rusage before {
    }, after{};
    getrusage(RUSAGE_SELF, &before);
    // Recording is switched on again every 50 ms until the source runs out; the little CPU this
    // loop takes is part of the result.
    while (!source.Ended()) {
        REC_WORK_SetRecState(0, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Stopping comes before the second reading, so the work of ending the recording is included.
    // The megabits are what the source handed out, not an estimate from the bit rate.
    REC_WORK_Deinit();
    getrusage(RUSAGE_SELF, &after);
    *megabits = static_cast<double>(source.BytesOut()) * 8 / 1e6;
    return RusageCpu(after) - RusageCpu(before);
}

}  // namespace

// Exits with 2 on bad arguments, 1 if the set-up fails or a ratio is above 0.5, and 0 otherwise.
int main(int argc, char **argv) {
    std::string dir = "/tmp";
    int runs = 3;
    double minutes = 10;
    for (int i = 1; i < argc; ++i) {
        // An option given last without its value fails the i + 1 test and ends in the usage
        // message.
        if (strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            dir = argv[++i];
        else if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = atoi(argv[++i]);
        else if (strcmp(argv[i], "--minutes") == 0 && i + 1 < argc)
            minutes = atof(argv[++i]);
        else {
            fprintf(stderr, "usage: record_bench [--dir DIR] [--runs N] [--minutes M]\n");
            return 2;
        }
    }
    char tmpl[4096];
    snprintf(tmpl, sizeof(tmpl), "%s/record_bench_XXXXXX", dir.c_str());
    // mkdtemp replaces the six X in place, so it needs a writable array and not the string itself.
    if (mkdtemp(tmpl) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    const std::string work = tmpl;
    if (!MakeCard(work)) {
        fprintf(stderr, "no simulated card\n");
        return 1;
    }
    // MakeCard set the root just for its own command; from here on this process and its children
    // see it too.
    setenv("IPCAM_ROOT", work.c_str(), 1);
    const double seconds = minutes * 60;
    // Rounds up to whole 20 s clips: 600 s gives 30 and 610 s gives 31, so the repeated video is
    // never shorter than the audio.
    const int loops = static_cast<int>(seconds / 20 + 0.999);
    const std::string ff = "ffmpeg -nostdin -v error -y ";
    if (!Sh(ff + "-f lavfi -i sine=frequency=440:sample_rate=16000 -t " + std::to_string(seconds) +
            " -ac 1 -c:a aac -b:a 32k -f adts " + work + "/a.aac")) {
        fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    int rc = 0;
    printf("%-6s %-9s %14s %14s %8s\n", "Mbit/s", "ours", "ours s/Mbit", "ffmpeg s/Mbit", "ratio");
    for (int mbps : {4, 10}) {
        const std::string m = std::to_string(mbps) + "M", clip = work + "/v" + m + ".h264",
                          nut = work + "/in" + m + ".nut";
        // Without B-frames the stored order is the display order, which the steadily rising
        // timestamps in OursCpu rely on. Every clip starts with a key frame, so plain
        // concatenation gives a playable stream.
        if (!Sh(ff +
                "-f lavfi -i testsrc2=size=1920x1080:rate=25 -t 20 -vf noise=alls=8:allf=t -c:v libx264 "
                "-preset ultrafast -bf 0 -g 50 -b:v " +
                m + " -maxrate " + m + " -bufsize " + m + " -f h264 " + clip) ||
            !Sh("for i in $(seq " + std::to_string(loops) + "); do cat " + clip + "; done > " + work +
                "/long.h264") ||
            !Sh(ff + "-framerate 25 -i " + work + "/long.h264 -i " + work + "/a.aac -t " +
                std::to_string(seconds) + " -c copy -f nut " + nut)) {
            fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
        Input in;
        rectool::Bytes raw;
        rectool::ReadAll(clip.c_str(), &raw);
        in.video = rectool::SplitAnnexB(raw, IPC_ANNEXB_H264);
        raw.clear();
        rectool::ReadAll((work + "/a.aac").c_str(), &raw);
        in.audio = rectool::SplitAdts(raw);
        // Empty lists would break the modulo indexing and the use of video[0] in OursCpu.
        if (in.video.empty() || in.audio.empty()) {
            fprintf(stderr, "no frames\n");
            return 1;
        }
        // Megabits recorded: the frames the loop writes.
        double bytes = 0;
        // These two loops must keep the same steps and end as OursCpu. For 600 s they count 15000
        // video and 9375 audio frames.
        for (size_t v = 0; static_cast<double>(v) * 40 < seconds * 1000; ++v)
            bytes += static_cast<double>(in.video[v % in.video.size()].data.size());
        for (size_t a = 0; static_cast<double>(a) * 64 < seconds * 1000; ++a)
            bytes += static_cast<double>(in.audio[a % in.audio.size()].size());
        in.megabits = bytes * 8 / 1e6;
        // The NUT file already holds these frames, so the long stream only takes up disk space.
        unlink((work + "/long.h264").c_str());

        double ours = 1e30, theirs = 1e30, rec = 1e30, recMbit = 0;
        for (int r = 0; r < runs; ++r) {
            // A failed run returns -1 and is passed over, so it can't become the best.
            double c = OursCpu(in, work + "/ours.mp4", seconds);
            if (c >= 0 && c < ours)
                ours = c;
            double mb = 0;
            c = RecorderCpu(in, seconds, &mb);
            // Compared per megabit, because the amount handed over is measured anew in each
            // recorder run, while the writer and ffmpeg get a fixed amount.
            if (c >= 0 && mb > 0 && c / mb < rec) {
                rec = c / mb;
                recMbit = mb;
            }
            if (ChildCpu(ff + "-i " + nut + " -c copy -f mp4 " + work + "/ffmpeg.mp4", &c) && c < theirs)
                theirs = c;
            // Outputs are deleted after each run, so the next one starts with new files and the
            // card doesn't fill up.
            unlink((work + "/ours.mp4").c_str());
            unlink((work + "/ffmpeg.mp4").c_str());
            Sh("rm -f " + work + "/card.img.files/video/*.mp4");
        }
        // ffmpeg's best CPU time per megabit is the base for both rows.
        double t = theirs / in.megabits;
        struct Row {
            const char *what;
            double perMbit;
        } rows[] = {{"writer", ours / in.megabits}, {"recorder", rec}};
        for (const Row &row : rows) {
            double ratio = row.perMbit / t;
            printf("%-6d %-9s %14.3e %14.3e %8.3f%s\n", mbps, row.what, row.perMbit, t, ratio,
                   ratio <= 0.5 ? "" : "  (target <= 0.5)");
            // A missed target is remembered but doesn't stop the loop, so both bit rates are still
            // reported.
            if (ratio > 0.5)
                rc = 1;
        }
        printf("       recorder: %.0f Mbit recorded\n", recMbit);
    }
    Sh("rm -rf '" + work + "'");
    return rc;
}
