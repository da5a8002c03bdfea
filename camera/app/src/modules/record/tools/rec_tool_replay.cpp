// rec-tool fixture: one recording onto the mounted card, named and indexed
// as the recorder names and indexes it. rec-tool replay: the replay part's
// frames of a file or a time range, video to standard output.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "ipc_board.h"
#include "rec_disk.h"
#include "rec_list.h"
#include "rec_log.h"
#include "rec_replay.h"
#include "rec_tool.h"

namespace {

// Takes the whole text or nothing: trailing characters make it fail, and *out is then left
// untouched.
bool LocalTime(const char *text, uint32_t *out) {
    struct tm tm {};
    const char *end = strptime(text, "%Y-%m-%d %H:%M:%S", &tm);
    if (end == nullptr || *end != '\0')
        return false;
    // Lets mktime work out whether summer time applies on that date; the 0 left by the initialiser
    // would claim that it doesn't.
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    if (t < 0)
        return false;
    *out = static_cast<uint32_t>(t);
    return true;
}

// The reverse of LocalTime, in the same format and time zone.
std::string TimeText(uint32_t t) {
    time_t tt = static_cast<time_t>(t);
    struct tm tm;
    localtime_r(&tt, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

int FixtureUsage() {
    fprintf(stderr,
            "usage: rec-tool fixture --start \"YYYY-MM-DD hh:mm:ss\" [--chn C] [--folder video|event --type "
            "T] %s\n",
            rectool::kWriteOptionsUsage);
    return 2;
}

}  // namespace

// Adds a list entry, writes the file under the entry's name and then completes the entry with size
// and duration. Returns 0 on success, 2 for bad arguments and 1 for other failures.
int RecToolFixture(int argc, char **argv) {
    rectool::WriteOptions o;
    uint32_t start = 0, chn = 0, list = REC_LIST_VIDEO;
    long type = -1;
    bool haveStart = false;
    for (int i = 0; i < argc; ++i) {
        if (rectool::ParseWriteOption(argc, argv, &i, &o))
            continue;
        std::string a = argv[i];
        if (i + 1 >= argc)
            return FixtureUsage();
        const char *v = argv[++i];
        // A time that can't be read leaves haveStart false, which ends in the usage text after the
        // loop.
        if (a == "--start")
            haveStart = LocalTime(v, &start);
        else if (a == "--chn")
            chn = static_cast<uint32_t>(atoi(v));
        else if (a == "--folder" && (strcmp(v, "video") == 0 || strcmp(v, "event") == 0))
            list = strcmp(v, "video") == 0 ? REC_LIST_VIDEO : REC_LIST_EVENT;
        else if (a == "--type")
            type = atol(v);
        else
            return FixtureUsage();
    }
    if (!haveStart || !rectool::RootSet())
        return FixtureUsage();
    // With no type given, ordinary recordings get 0 and event recordings 1.
    if (type < 0)
        type = list == REC_LIST_VIDEO ? 0 : 1;
    // StopLists is called even though the start failed, so whatever was brought up is taken down
    // again.
    if (!rectool::StartLists()) {
        rectool::StopLists();
        return 1;
    }
    // Size and duration stay 0 for now, as they are known only once the file is closed.
    REC_LIST_REQ_S req{};
    req.u32Chn = chn;
    req.u32Type = static_cast<uint32_t>(type);
    req.u32StartTime = start;
    time_t tt = static_cast<time_t>(start);
    struct tm tm;
    localtime_r(&tt, &tm);
    // Local time, channel, type and the list's next position make up the name: channel 0, type 1
    // and position 7 at noon on 1 May 2024 give "20240501-120000-00-01-7.mp4". The name has to
    // match the fields of req, since both describe the same recording.
    snprintf(req.szName, sizeof req.szName, "%04d%02d%02d-%02d%02d%02d-%02d-%02d-%u.mp4", tm.tm_year + 1900,
             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(chn),
             static_cast<int>(type), REC_LIST_GetNewPos(list));
    char mount[REC_DISK_MOUNT_DIR_LEN] = "", board[512], path[1024];
    REC_DISK_GetMountDir(mount);
    snprintf(board, sizeof board, "%s/%s/%s", mount, list == REC_LIST_VIDEO ? "video" : "event", req.szName);
    int rc = 1;
    // The board path is first mapped to one below the root in use. The file is written only once
    // the list has accepted the entry.
    if (IPC_ROOT_Path(board, path, sizeof path) != nullptr && REC_LIST_Add(list, &req) == 0) {
        rectool::WriteResult res;
        rc = rectool::WriteRecording(o, path, &res);
        if (rc == 0) {
            req.u32Size = res.closeSize;
            // Whole seconds between the first and the last frame, rounded down: 0 to 9960 ms gives
            // 9. A single frame, or none, gives 0.
            req.u32TimeLen =
                res.lastMs > res.firstMs ? static_cast<uint32_t>((res.lastMs - res.firstMs) / 1000) : 0;
            rc = REC_LIST_Set(list, &req) == 0 ? 0 : 1;
            printf("fixture %s size %u duration %u\n", req.szName, req.u32Size, req.u32TimeLen);
        }
    }
    rectool::StopLists();
    // Code 2 from WriteRecording means unusable options. The usage text waits until the lists are
    // stopped.
    if (rc == 2)
        return FixtureUsage();
    return rc;
}

namespace {

// Guards g_last, which the log hook writes and RecToolReplay reads.
std::mutex g_lastMu;
std::string g_last;

// Nothing else of the record module speaks while a replay runs.
void KeepReplayMessage(int, const char *, const char *msg) {
    // Each message replaces the one before, so only the last is left to print at the end.
    std::lock_guard<std::mutex> lock(g_lastMu);
    g_last = msg;
}

// write may take only part of the data, for instance on a pipe, so the rest is offered again until
// all is out. False on an error or when nothing is taken.
bool WriteAll(int fd, const uint8_t *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

int ReplayUsage() {
    fprintf(stderr,
            "usage: rec-tool replay (--chn C --start \"YYYY-MM-DD hh:mm:ss\" --stop \"...\" | --name NAME) "
            "[--kind K] [--seek S] [--audio-out FILE] [--frames]\n");
    return 2;
}

}  // namespace

// Opens a replay slot by name or by time range, then pulls frames until the slot has no more:
// video to the saved standard output, audio to its file if asked for, and reports to standard
// error. Returns 0 once a slot was opened, 2 for bad arguments and 1 for a failed start.
int RecToolReplay(int argc, char **argv) {
    REC_REPLAY_REQ_S req{};
    req.u32Mode = REC_REPLAY_MODE_TIME;
    bool haveStart = false, haveStop = false, haveName = false, frames = false, seek = false;
    int seekSec = 0;
    const char *audioOut = nullptr;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        // The one option without a value, so it is handled before the check that a value follows.
        if (a == "--frames") {
            frames = true;
            continue;
        }
        if (i + 1 >= argc)
            return ReplayUsage();
        const char *v = argv[++i];
        if (a == "--chn") {
            req.stTime.u32Chn = static_cast<uint32_t>(atoi(v));
        } else if (a == "--start") {
            haveStart = LocalTime(v, &req.stTime.u32Start);
        } else if (a == "--stop") {
            haveStop = LocalTime(v, &req.stTime.u32Stop);
        } else if (a == "--name" && strlen(v) < sizeof req.szName) {
            haveName = true;
            req.u32Mode = REC_REPLAY_MODE_NAME;
            snprintf(req.szName, sizeof req.szName, "%s", v);
        } else if (a == "--kind") {
            req.s32Kind = atoi(v);
        } else if (a == "--seek") {
            seek = true;
            seekSec = atoi(v);
        } else if (a == "--audio-out") {
            audioOut = v;
        } else {
            return ReplayUsage();
        }
    }
    // A name rules out both times; without a name both are needed.
    if (haveName ? haveStart || haveStop : !haveStart || !haveStop)
        return ReplayUsage();
    if (!rectool::RootSet())
        return 2;
    // Standard output carries the frames: everything printed goes to
    // standard error instead.
    fflush(stdout);
    // The duplicate has to be made first: once descriptor 2 is copied over 1, the original output
    // can be reached only through videoFd.
    int videoFd = dup(1);
    if (videoFd < 0 || dup2(2, 1) < 0)
        return 1;
    FILE *audio = audioOut != nullptr ? fopen(audioOut, "wb") : nullptr;
    if (audioOut != nullptr && audio == nullptr) {
        perror(audioOut);
        return 1;
    }
    // Set before the lists start, so that messages from then on go to the hook.
    REC_LOG_SetHook(KeepReplayMessage);
    if (!rectool::StartLists()) {
        rectool::StopLists();
        return 1;
    }
    REC_REPLAY_Init();
    REC_REPLAY_INFO_S info{};
    int slot = REC_REPLAY_Open(&req, &info);
    int rc = 1;
    if (slot >= 0) {
        rc = 0;
        if (req.u32Mode == REC_REPLAY_MODE_TIME)
            fprintf(stderr, "range %s %s\n", TimeText(req.stTime.u32Start).c_str(),
                    TimeText(req.stTime.u32Stop).c_str());
        fprintf(stderr, "video codec %d size %ux%u rate %d audio codec %d channels %d bits %d rate %d\n",
                info.s32VideoCodec, info.u16Width, info.u16Height, info.s32FrameRate, info.s32AudioCodec,
                info.s32AudioChn, info.s32BitWidth, info.s32SampleRate);
        // Done before the first GetData, so the frames begin at the new position.
        if (seek)
            fprintf(stderr, "seek %d\n", REC_REPLAY_Seek(slot, seekSec));
        // One buffer of 1 MiB serves all frames; its size is passed along with each call.
        std::vector<uint8_t> buf(0x100000);
        unsigned long video = 0, sound = 0;
        for (;;) {
            REC_FRAME_INFO_S f{};
            if (REC_REPLAY_GetData(slot, buf.data(), static_cast<uint32_t>(buf.size()), &f) != 0)
                break;
            if (f.u32Len == 0)
                break;  // a slot that holds no file
            if (frames)
                fprintf(stderr, "frame %u %u %llu\n", f.u32Type, f.u32Len,
                        static_cast<unsigned long long>(f.u64Pts));
            // Anything that is not audio counts as video and goes to the output.
            if (f.u32Type == REC_FRAME_AUDIO) {
                ++sound;
                if (audio != nullptr)
                    fwrite(buf.data(), 1, f.u32Len, audio);
            } else {
                ++video;
                // Stops as soon as the reader of the output is gone or refuses data.
                if (!WriteAll(videoFd, buf.data(), f.u32Len))
                    break;
            }
        }
        // The counts cover the frames taken from the slot, audio included when no audio file was
        // asked for.
        fprintf(stderr, "frames %lu audio %lu\n", video, sound);
    }
    {
        // Printed after the last frame, so this is the newest message of the run, empty if there
        // was none.
        std::lock_guard<std::mutex> lock(g_lastMu);
        fprintf(stderr, "%s", g_last.c_str());
    }
    REC_REPLAY_Close(slot >= 0 ? slot : 0);
    REC_REPLAY_Deinit();
    rectool::StopLists();
    // The hook is removed last, after replay and lists are down, so their closing messages still
    // go to it and not to the output.
    REC_LOG_SetHook(nullptr);
    if (audio != nullptr)
        fclose(audio);
    close(videoFd);
    return rc;
}
