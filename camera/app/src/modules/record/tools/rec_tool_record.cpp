// rec-tool record: runs the record module on IPCAM_ROOT's card with frames
// of ffmpeg-made files, switching the channels on every second as the
// schedule does, until the media's seconds are recorded or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "rec_clock.h"
#include "rec_disk.h"
#include "rec_list.h"
#include "rec_tool.h"
#include "rec_tool_source.h"
#include "rec_work.h"

namespace {

// The handler does nothing but set this flag, as little else is allowed in a signal handler. The
// loops below poll it.
volatile sig_atomic_t g_stop = 0;
void OnTerm(int) {
    g_stop = 1;
}

int RecordUsage() {
    fprintf(stderr,
            "usage: rec-tool record %s [--pack MIN] [--audio-rec 0|1] [--chn N] [--realtime [--speed X]] "
            "[--event AT:SECONDS[:TYPE]]...\n",
            rectool::kWriteOptionsUsage);
    return 2;
}

// at is in media seconds as reached by channel 0, not in wall time, so events hit the same spot at
// any speed.
struct EventAt {
    double at;
    int seconds, type;
    bool done;
};

}  // namespace

// Feeds the record module from memory and acts as its schedule. Returns 2 for bad arguments or
// when RootSet fails, 1 when the media can't be loaded, the module fails to start or the lists
// don't get ready, and otherwise 0, also after a signal.
int RecToolRecord(int argc, char **argv) {
    rectool::WriteOptions o;
    int pack = 5, audioRec = 0, chn = 1;
    bool realtime = false;
    double speed = 1;
    std::vector<EventAt> events;
    for (int i = 0; i < argc; ++i) {
        // The shared options are tried first; when one matches, ParseWriteOption has already moved
        // i past its value.
        if (rectool::ParseWriteOption(argc, argv, &i, &o))
            continue;
        std::string a = argv[i];
        if (a == "--realtime") {
            realtime = true;
        } else if (i + 1 < argc && a == "--speed") {
            speed = atof(argv[++i]);
        } else if (i + 1 < argc && a == "--pack") {
            pack = atoi(argv[++i]);
        } else if (i + 1 < argc && a == "--audio-rec") {
            audioRec = atoi(argv[++i]);
        } else if (i + 1 < argc && a == "--chn") {
            chn = atoi(argv[++i]);
        } else if (i + 1 < argc && a == "--event") {
            EventAt e{0, 10, 0, false};
            // The time and the length are required, the type may be left out: "12.5:10" asks for
            // ten seconds of type 0 once 12.5 s are reached.
            if (sscanf(argv[++i], "%lf:%d:%d", &e.at, &e.seconds, &e.type) < 2)
                return RecordUsage();
            events.push_back(e);
        } else {
            return RecordUsage();
        }
    }
    // The pack time and the channel count are narrowed to eight bits for the descriptor below, so
    // the pack time is held to 255 here.
    if (o.seconds <= 0 || speed <= 0 || pack < 1 || pack > 255 || chn < 1 || chn > REC_WORK_CHN_MAX ||
        (o.videoPath == nullptr && o.audioPath == nullptr))
        return RecordUsage();
    if (!rectool::RootSet())
        return 2;

    rectool::SourceConfig cfg;
    rectool::StreamConfig stream;
    std::string err;
    if (!rectool::LoadStream(o.videoPath, o.vcodec, o.fps, o.audioPath, o.acodec, o.rate, o.channels, &stream,
                             &err)) {
        fprintf(stderr, "rec-tool: %s\n", err.c_str());
        return 1;
    }
    // Every channel plays the same media.
    cfg.chn.assign(static_cast<size_t>(chn), stream);
    cfg.seconds = o.seconds;
    cfg.realtime = realtime;
    cfg.speed = speed;
    // Without pacing the wall clock follows the media, so that file names
    // and start times are those a camera recording in real time would give.
    // It moves with each frame taken: a clock set from this thread would lag
    // the recorder on a loaded host and misdate the files it cuts.
    const time_t start = time(nullptr);
    if (!realtime) {
        REC_CLOCK_Set(start, 0);
        // Channel 0 alone drives the clock, else channels at different positions would pull it
        // back and forth. Fractions are cut: 61.4 s reached sets start + 61.
        cfg.onRead = [start](uint32_t c, double reached) {
            if (c == 0)
                REC_CLOCK_Set(start + static_cast<time_t>(reached), 0);
        };
    }
    rectool::MemSource source(cfg);

    // Installed before the module starts, so a signal during the wait for the lists also leads to
    // the orderly stop at the end.
    signal(SIGTERM, OnTerm);
    signal(SIGINT, OnTerm);
    REC_WORK_DESC_S desc{};
    desc.u32LogLevel = 2;
    desc.u8ChnNum = static_cast<uint8_t>(chn);
    desc.u8EventNum = REC_WORK_EVENT_MAX;
    desc.u8Audio = static_cast<uint8_t>(audioRec != 0);
    desc.u8PackTime = static_cast<uint8_t>(pack);
    snprintf(desc.szStorage, sizeof desc.szStorage, "mmcblk0");
    REC_WORK_OPS_S ops = rectool::MemSource::Ops();
    if (REC_WORK_Init(&desc, &ops) != 0) {
        fprintf(stderr, "rec-tool: record init failed\n");
        return 1;
    }
    int rc = 0;
    // The wait uses the steady clock because the recorder's own clock may be standing still until
    // frames are taken.
    auto readyBy = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!g_stop && (REC_DISK_GetStatus() != REC_DISK_STATUS_READY || REC_LIST_IsReady() == 0)) {
        if (std::chrono::steady_clock::now() > readyBy) {
            printf("lists not ready\n");
            rc = 1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (rc == 0)
        printf("recording\n");
    // Due at once, so that the first pass of the loop switches the channels on without a second's
    // delay.
    auto nextOn = std::chrono::steady_clock::now();
    // The run is over only when every channel has used up its media.
    auto allEnded = [&] {
        for (int c = 0; c < chn; ++c)
            if (!source.Ended(static_cast<uint32_t>(c)))
                return false;
        return true;
    };
    while (rc == 0 && !g_stop && !allEnded()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= nextOn) {
            // Repeated each second, not just once, in the way the schedule keeps asking for
            // recording.
            for (int c = 0; c < chn; ++c)
                REC_WORK_SetRecState(c, 1);
            nextOn = now + std::chrono::seconds(1);
        }
        double reached = source.Reached(0);
        for (EventAt &e : events) {
            if (!e.done && reached >= e.at) {
                // Marked before the call, so an event that is refused is not tried again; the
                // printed value is what the module answered.
                e.done = true;
                printf("event %d: %d\n", e.type, REC_WORK_CtrlEvent(0, e.type, e.seconds));
            }
        }
        // Without pacing the media runs much faster than real time, so a shorter sleep keeps the
        // events close to their times.
        std::this_thread::sleep_for(std::chrono::milliseconds(realtime ? 20 : 2));
    }
    // The recorder is stopped while the clock still follows the media and while source still
    // exists; only then does the clock go back to normal.
    REC_WORK_Deinit();
    REC_CLOCK_Reset();
    printf("stopped at %.3f s\n", source.Reached(0));
    return rc;
}
