// Recording files as the recorder writes them: MP4 files in "video" and
// "event", JPEG files in "photo".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ipc_board.h"
#include "rec_clock.h"
#include "rec_disk.h"
#include "rec_log.h"
#include "rec_work_internal.h"

namespace {

// Indexed by list number, so the order has to follow the REC_LIST_ constants.
constexpr const char *kFolders[REC_LIST_NUM] = {"video", "event", "photo"};

// Record-module video codes to the writer's (the same numbers today, kept
// apart so that either side may change).
int VideoCode(uint32_t codec) {
    switch (codec) {
        case REC_WORK_VCODEC_H264:
            return REC_MP4_VCODEC_H264;
        case REC_WORK_VCODEC_H265:
            return REC_MP4_VCODEC_H265;
        default:
            return REC_MP4_VCODEC_MJPEG;
    }
}

}  // namespace

// Needs start time, channel and type set in req, and leaves the file name there for the later list
// entry. On success ctx holds a descriptor for a photo or a writer for a recording, which
// REC_FILE_Close releases.
int REC_FILE_WriteOpen(uint32_t u32List, recwork::Context *ctx, REC_LIST_REQ_S *req) {
    if (u32List >= REC_LIST_NUM || ctx == nullptr || req == nullptr)
        return -1;
    time_t start = static_cast<time_t>(req->u32StartTime);
    struct tm tm;
    localtime_r(&start, &tm);
    // Channel 0, type 1 and position 42 give a name ending in "-00-01-42.mp4". ParseName in the
    // record lists reads these parts back, so both formats must change together.
    snprintf(req->szName, sizeof req->szName, "%04d%02d%02d-%02d%02d%02d-%02d-%02d-%u.%s", tm.tm_year + 1900,
             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, req->u32Chn, req->u32Type,
             REC_LIST_GetNewPos(u32List), u32List == REC_LIST_PHOTO ? "jpg" : "mp4");
    char mount[REC_DISK_MOUNT_DIR_LEN] = "";
    REC_DISK_GetMountDir(mount);
    char board[512], path[512];
    snprintf(board, sizeof board, "%s/%s/%s", mount, kFolders[u32List], req->szName);
    // Without a mapped path the board path itself is used.
    const char *p = IPC_ROOT_Path(board, path, sizeof path) != nullptr ? path : board;
    if (u32List == REC_LIST_PHOTO) {
        int fd = open(p, O_RDWR | O_CREAT | O_CLOEXEC, 0777);
        if (fd < 0)
            return -1;
        ctx->fd = fd;
        snprintf(ctx->szPath, sizeof ctx->szPath, "%s", p);
        return 0;
    }
    REC_LOG_PRI("rec file: %s\n", board);
    // Kept for REC_FILE_Close, which looks up the file's length by it.
    snprintf(ctx->szPath, sizeof ctx->szPath, "%s", p);
    ctx->pWriter = REC_MP4_Open(p);
    return ctx->pWriter != nullptr ? 0 : -1;
}

// Writes the frame described by ctx->stFrame with its bytes in ctx->pu8Data. A photo gives the
// count of bytes written, a recording the writer's own result.
int64_t REC_FILE_Write(uint32_t u32List, recwork::Context *ctx) {
    if (ctx == nullptr || ctx->pu8Data == nullptr)
        return -1;
    const REC_WORK_FRAME_S &f = ctx->stFrame;
    if (u32List == REC_LIST_PHOTO) {
        if (ctx->fd < 0)
            return -1;
        size_t done = 0;
        while (done < f.u32Len) {
            ssize_t n = write(ctx->fd, ctx->pu8Data + done, f.u32Len - done);
            if (n < 0 && errno == EINTR)
                continue;
            // A photo cut short reports what got through; -1 is left for a write that stored
            // nothing.
            if (n <= 0)
                return done > 0 ? static_cast<int64_t>(done) : -1;
            done += static_cast<size_t>(n);
        }
        return static_cast<int64_t>(done);
    }
    if (ctx->pWriter == nullptr)
        return -1;
    int kind;
    if (f.u32Kind == REC_WORK_KIND_AUDIO) {
        // The track is added with the first audio frame, because its parameters come from that
        // frame. If adding fails, the flag stays clear and the next audio frame tries again.
        if (!ctx->bAudioAdded) {
            int code = REC_MP4_AudioCodeOfRecord(static_cast<int>(f.u32Codec));
            REC_MP4_AUDIO_INFO_S ai{};
            ai.s32Codec = code > 0 ? code : REC_MP4_ACODEC_ALAW;
            // For audio frames the height field carries the channel count and the width field the
            // bits per sample.
            ai.u32Channels = f.u16Height;
            ai.u32BitsPerSample = f.u16Width;
            ai.u32SampleRate = f.u32Rate;
            ai.u32FrameLength = f.u32Len;
            if (REC_MP4_AddAudio(ctx->pWriter, &ai) != 0)
                return -1;
            ctx->bAudioAdded = true;
        }
        kind = REC_MP4_FRAME_AUDIO;
    } else {
        if (!ctx->bVideoAdded) {
            REC_MP4_VIDEO_INFO_S vi{};
            vi.s32Codec = VideoCode(f.u32Codec);
            vi.u32Width = f.u16Width;
            vi.u32Height = f.u16Height;
            vi.u32FrameRate = f.u32Rate;
            // The first video frame doubles as the track's extra data and is still written as a
            // frame below.
            vi.pu8Extra = ctx->pu8Data;
            vi.u32ExtraLen = f.u32Len;
            if (REC_MP4_AddVideo(ctx->pWriter, &vi) != 0)
                return -1;
            ctx->bVideoAdded = true;
        }
        // Only REC_WORK_KIND_OTHER is a plain video frame; the remaining non-audio kinds count as
        // key frames.
        kind = f.u32Kind == REC_WORK_KIND_OTHER ? REC_MP4_FRAME_VIDEO : REC_MP4_FRAME_VIDEO_KEY;
    }
    // The time is divided by 1000 here and multiplied back in REC_FILE_Read, so 40999 is stored as
    // 40 and read as 40000.
    return REC_MP4_Write(ctx->pWriter, ctx->pu8Data, f.u32Len, static_cast<int64_t>(f.u64Pts / 1000), kind);
}

uint32_t REC_FILE_Close(uint32_t u32List, recwork::Context *ctx) {
    if (ctx == nullptr)
        return 0;
    if (u32List == REC_LIST_PHOTO) {
        if (ctx->fd >= 0)
            close(ctx->fd);
        // Marks the descriptor as gone, so that a second close or a late write does not touch a
        // reused number.
        ctx->fd = -1;
        return 0;
    }
    uint32_t size = REC_MP4_Close(ctx->pWriter);
    ctx->pWriter = nullptr;
    // The writer gives 0 for a file too short to have been preallocated; an
    // item of size 0 reads as a file cut off by a power loss, which the next
    // load of the index drops. Such a file is as long as it is on the card.
    struct stat st;
    if (size == 0 && stat(ctx->szPath, &st) == 0)
        size = static_cast<uint32_t>(std::min<off_t>(st.st_size, UINT32_MAX));
    return size;
}
