// rec-tool: the record module's host tool.
//   rec-tool mkfat32 PATH   formats PATH as the camera formats its card,
//                           printing every progress value as it is set
//   rec-tool card [--seconds S] [--format]
//                           runs the SD-card manager and the record lists on
//                           IPCAM_ROOT's card
//   rec-tool query --list L --chn C --begin T --end T [--count N] [--pos P]
//                  [--event E] [--oldest]
//                           one page of a record query (newest first unless
//                           --oldest; times in epoch seconds)
//   rec-tool days --list L --chn C --begin T [--days N]
//                           the day flags of N days (31) from T
//   rec-tool write [options] OUT.mp4
//                           records elementary streams with the MP4 writer
//   rec-tool tree FILE      prints the box tree of an MP4 file
//   rec-tool fixture --start T [--chn C] [--folder F --type T] [options]
//                           records one indexed recording onto the card
//   rec-tool replay ...     plays recordings through the replay part
//   rec-tool record [write options] [--pack MIN] [--audio-rec 0|1] [--chn N] [--realtime]
//                           records the inputs with the recorder onto the card
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "rec_disk.h"
#include "rec_list.h"
#include "rec_log.h"
#include "rec_mkfat32.h"
#include "rec_tool.h"

namespace {

// Runs one command per process: main passes the arguments after the command name to a function
// whose result becomes the exit status, 0 for success, 1 for failure and 2 for wrong usage. Query
// and Days parse their options, start the card manager and the lists, ask one question and stop
// both again. Card runs the same two parts itself and reports through hooks and polling. Results
// go to stdout as short lines, usage errors to stderr. The rectool helpers sit outside the unnamed
// namespace, so other source files can call them.
void PrintProgress(int percent) {
    printf("progress %d\n", percent);
    fflush(stdout);
}

// Returns the exit status for wrong usage, so that callers can return the call directly.
int Usage() {
    fprintf(
        stderr,
        "usage: rec-tool mkfat32 PATH | card [--seconds S] [--format]\n"
        "       rec-tool query --list L --chn C --begin T --end T [--count N] [--pos P] [--event E] "
        "[--oldest]\n"
        "       rec-tool days --list L --chn C --begin T [--days N]\n"
        "       rec-tool write ... OUT.mp4 | tree FILE\n"
        "       rec-tool demux FILE [--seek MS] [--video-out FILE]\n"
        "       rec-tool fixture --start \"YYYY-MM-DD hh:mm:ss\" [--chn C] [--folder video|event --type T] "
        "WRITE-OPTIONS\n"
        "       rec-tool replay (--chn C --start T --stop T | --name NAME) [--kind K] [--seek S] "
        "[--audio-out FILE] [--frames]\n"
        "       rec-tool record WRITE-OPTIONS --seconds S [--pack MIN] [--audio-rec 0|1] [--chn N] [--realtime] "
        "[--event AT:SECONDS[:TYPE]]\n");
    return 2;
}

int MkFat32(int argc, char **argv) {
    if (argc != 1)
        return Usage();
    MKFAT32_TEST_HOOKS_S hooks{};
    hooks.pfnProgress = PrintProgress;
    MkFat32_SetTestHooks(&hooks);
    int result = MkFat32_DoCheck(argv[0], 0);
    // The hooks are a local variable, so they are taken out again before this function returns.
    MkFat32_SetTestHooks(nullptr);
    printf("result %d\n", result);
    return result == 0 ? 0 : 1;
}

// Starts at a value that is no percentage, so the first report is always printed, even 0.
int g_lastProgress = INT_MIN;
void PrintNewProgress(int percent) {
    // Repeats are dropped: 0, 0, 5, 5 prints 0 and 5.
    if (percent != g_lastProgress)
        PrintProgress(percent);
    g_lastProgress = percent;
}

void PrintStatus(int status) {
    printf("status %d\n", status);
    // The mount directory and the sizes are asked for only when the card is ready; other states
    // print just the number.
    if (status == REC_DISK_STATUS_READY) {
        char dir[REC_DISK_MOUNT_DIR_LEN] = "";
        REC_DISK_GetMountDir(dir);
        printf("mount %s total %llu free %llu\n", dir,
               static_cast<unsigned long long>(REC_DISK_GetTotalSize()),
               static_cast<unsigned long long>(REC_DISK_GetFreeSize()));
    }
    fflush(stdout);
}

// The condition is tested before the clock, so one that already holds succeeds even after the
// deadline. It is a plain function pointer, so a lambda passed here cannot capture anything.
bool WaitUntil(std::chrono::steady_clock::time_point end, bool (*cond)()) {
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool g_bListsShown = false;
// "lists ready" once each time the lists become ready.
void PrintListsReady() {
    bool ready = REC_LIST_IsReady() != 0;
    if (ready && !g_bListsShown)
        printf("lists ready video:%u event:%u photo:%u\n", REC_LIST_GetCount(REC_LIST_VIDEO),
               REC_LIST_GetCount(REC_LIST_EVENT), REC_LIST_GetCount(REC_LIST_PHOTO));
    // Remembering the last state, and not just that a line was printed, allows a new line after
    // the lists were lost and came back: 0, 1, 1, 0, 1 prints twice.
    g_bListsShown = ready;
}

using rectool::RootSet;
using rectool::StartLists;
using rectool::StopLists;

bool Number(const char *text, long long *out) {
    char *end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an older error would otherwise look
    // like a bad number.
    errno = 0;
    *out = strtoll(text, &end, 10);
    // Rejects out-of-range values, text without digits and trailing characters: "12x" fails at the
    // x, while "-1" passes.
    return errno == 0 && end != text && *end == '\0';
}

int Query(int argc, char **argv) {
    // The -1 in the first four marks a required option as not given, so an explicit negative value
    // is refused in the same way. For event, -1 is a legitimate default and is passed on.
    long long list = -1, chn = -1, begin = -1, end = -1, count = 20, pos = 0, event = -1;
    bool oldest = false;
    for (int i = 0; i < argc; ++i) {
        long long *field = nullptr;
        if (strcmp(argv[i], "--oldest") == 0) {
            oldest = true;
            continue;
        }
        const char *names[] = {"--list", "--chn", "--begin", "--end", "--count", "--pos", "--event"};
        // Parallel to the names above: entry k receives the value of option k. A new option needs
        // an entry in both arrays and a higher loop bound.
        long long *fields[] = {&list, &chn, &begin, &end, &count, &pos, &event};
        for (int k = 0; k < 7; ++k)
            if (strcmp(argv[i], names[k]) == 0)
                field = fields[k];
        // The tests run left to right, so the index moves on to the value only when the option is
        // known and a value follows.
        if (field == nullptr || i + 1 >= argc || !Number(argv[++i], field))
            return Usage();
    }
    // RootSet comes last, so its message appears only when the options themselves are complete.
    if (list < 0 || chn < 0 || begin < 0 || end < 0 || !RootSet())
        return Usage();
    if (!StartLists()) {
        // A failed start leaves both parts initialised, so they are stopped on this path as well.
        StopLists();
        return 1;
    }
    REC_LIST_INQ_S req{};
    req.u32Channel = static_cast<uint32_t>(chn);
    req.u32BeginTime = static_cast<uint32_t>(begin);
    req.u32EndTime = static_cast<uint32_t>(end);
    req.u32FileType = static_cast<uint32_t>(list);
    req.s32EventType = static_cast<int32_t>(event);
    req.u32Count = static_cast<uint32_t>(count);
    req.u32ReqPos = static_cast<uint32_t>(pos);
    static REC_LIST_INQ_RESULT_S res;
    int rc = oldest ? REC_LIST_InqByOldPos(&req, &res) : REC_LIST_InqByNewPos(&req, &res);
    // Success is any value from 0 up, unlike the day query below, where only 0 counts.
    if (rc >= 0) {
        printf("total %u count %u next %u\n", res.u32Total, res.u32Num, res.u32NextPos);
        for (uint32_t i = 0; i < res.u32Num; ++i) {
            const REC_LIST_REQ_S &it = res.astItem[i];
            // The precision limits the read to the name field, so a name that fills it without a
            // terminator is not overrun.
            printf("%.*s %u %u %u %u %u\n", REC_LIST_NAME_LEN, it.szName, it.u32StartTime, it.u32TimeLen,
                   it.u32Size, it.u32Type, it.u32Chn);
        }
    }
    StopLists();
    return rc >= 0 ? 0 : 1;
}

int Days(int argc, char **argv) {
    long long list = -1, chn = -1, begin = -1, days = 31, event = -1;
    for (int i = 0; i < argc; ++i) {
        long long *field = nullptr;
        const char *names[] = {"--list", "--chn", "--begin", "--days", "--event"};
        long long *fields[] = {&list, &chn, &begin, &days, &event};
        for (int k = 0; k < 5; ++k)
            if (strcmp(argv[i], names[k]) == 0)
                field = fields[k];
        if (field == nullptr || i + 1 >= argc || !Number(argv[++i], field))
            return Usage();
    }
    if (list < 0 || chn < 0 || begin < 0 || days < 0 || !RootSet())
        return Usage();
    if (!StartLists()) {
        StopLists();
        return 1;
    }
    REC_LIST_DAY_S req{};
    req.u32Channel = static_cast<uint32_t>(chn);
    req.u32List = static_cast<uint32_t>(list);
    req.s32EventType = static_cast<int32_t>(event);
    req.u32BeginTime = static_cast<uint32_t>(begin);
    // Computed in 64 bits before narrowing: begin 1797465600 with 31 days gives 1797465600 +
    // 2678400 = 1800144000.
    req.u32EndTime = static_cast<uint32_t>(begin + days * 86400);
    int rc = REC_LIST_VideoHasDay(&req);
    if (rc == 0) {
        // Prints every flag of the array, whatever number of days was asked for; character i
        // stands for day i after the begin time.
        for (int i = 0; i < REC_LIST_DAY_NUM; ++i)
            putchar(req.au8Day[i] ? '1' : '0');
        putchar('\n');
    }
    StopLists();
    return rc == 0 ? 0 : 1;
}

int Card(int argc, char **argv) {
    double seconds = 3;
    bool format = false;
    for (int i = 0; i < argc; ++i) {
        // Without a value after it, --seconds falls through to the usage message. Fractions are
        // accepted; with --format the value is not used.
        if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = atof(argv[++i]);
        else if (strcmp(argv[i], "--format") == 0)
            format = true;
        else
            return Usage();
    }
    const char *root = getenv("IPCAM_ROOT");
    if (root == nullptr || *root == '\0') {
        fprintf(stderr, "rec-tool: IPCAM_ROOT is not set\n");
        return 2;
    }
    REC_LOG_SetLevel(REC_LOG_LEVEL_DBG);
    // The hooks go in before the card manager starts, so its first status and progress reports are
    // not missed.
    REC_DISK_SetStatusHook(PrintStatus);
    MKFAT32_TEST_HOOKS_S hooks{};
    hooks.pfnProgress = PrintNewProgress;
    MkFat32_SetTestHooks(&hooks);
    if (REC_DISK_Init("mmcblk0") != 0)
        return 1;
    REC_LIST_Init();
    int rc = 0;
    if (format) {
        // One deadline covers both waits: if the card takes 10 s to become ready, 50 s remain for
        // formatting.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool ok = WaitUntil(end, [] { return REC_DISK_GetStatus() == REC_DISK_STATUS_READY; }) &&
                  REC_DISK_Format() == 0 && WaitUntil(end, [] {
                      PrintListsReady();
                      int p = REC_DISK_GetFormatPercent();
                      // A negative percentage ends the wait early because the format failed. At
                      // 100 the card must also be ready again, so that the final state is reached
                      // before shutdown.
                      return p < 0 || (p == 100 && REC_DISK_GetStatus() == REC_DISK_STATUS_READY);
                  });
        // The wait also returns true on a failed format, so the percentage is checked once more.
        rc = ok && REC_DISK_GetFormatPercent() == 100 ? 0 : 1;
    } else {
        // The seconds are a double and do not convert to the clock's integer ticks by themselves,
        // hence the explicit cast.
        auto end = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(seconds));
        while (std::chrono::steady_clock::now() < end) {
            PrintListsReady();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // One last look, for lists that became ready after the final poll.
    PrintListsReady();
    // Stopped in the reverse order of their start: the lists before the card manager.
    REC_LIST_Deinit();
    REC_DISK_Deinit();
    MkFat32_SetTestHooks(nullptr);
    REC_DISK_SetStatusHook(nullptr);
    return rc;
}

}  // namespace

namespace rectool {

// An empty variable counts as unset.
bool RootSet() {
    const char *root = getenv("IPCAM_ROOT");
    if (root == nullptr || *root == '\0') {
        fprintf(stderr, "rec-tool: IPCAM_ROOT is not set\n");
        return false;
    }
    return true;
}

// Waits up to 10 s for the card and the lists to be ready at the same check. On failure nothing is
// undone, so the caller has to call StopLists whatever the result.
bool StartLists() {
    REC_DISK_Init("mmcblk0");
    REC_LIST_Init();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    if (!WaitUntil(end,
                   [] { return REC_LIST_IsReady() != 0 && REC_DISK_GetStatus() == REC_DISK_STATUS_READY; })) {
        printf("lists not ready\n");
        return false;
    }
    return true;
}

void StopLists() {
    REC_LIST_Deinit();
    REC_DISK_Deinit();
}

}  // namespace rectool

int main(int argc, char **argv) {
    // Must come before the first output. Line buffering makes each line appear as it is completed,
    // even when stdout is a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2)
        return Usage();
    // Each command gets its arguments from index 0, without the program and command names:
    // "mkfat32 PATH" arrives as one argument.
    if (strcmp(argv[1], "mkfat32") == 0)
        return MkFat32(argc - 2, argv + 2);
    if (strcmp(argv[1], "card") == 0)
        return Card(argc - 2, argv + 2);
    if (strcmp(argv[1], "query") == 0)
        return Query(argc - 2, argv + 2);
    if (strcmp(argv[1], "days") == 0)
        return Days(argc - 2, argv + 2);
    if (strcmp(argv[1], "write") == 0)
        return RecToolWrite(argc - 2, argv + 2);
    if (strcmp(argv[1], "tree") == 0)
        return RecToolTree(argc - 2, argv + 2);
    if (strcmp(argv[1], "demux") == 0)
        return RecToolDemux(argc - 2, argv + 2);
    if (strcmp(argv[1], "fixture") == 0)
        return RecToolFixture(argc - 2, argv + 2);
    if (strcmp(argv[1], "record") == 0)
        return RecToolRecord(argc - 2, argv + 2);
    if (strcmp(argv[1], "replay") == 0)
        return RecToolReplay(argc - 2, argv + 2);
    // Reached by a command name that matches none of the above.
    return Usage();
}
