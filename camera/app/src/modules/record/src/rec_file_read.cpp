// Recordings of the video and event folders opened by file name, with the
// record module's codec numbers.
#include <cstdio>
#include <cstring>

#include "ipc_board.h"
#include "rec_disk.h"
#include "rec_log.h"
#include "rec_mp4_read.h"

namespace {

// Indexed by the folder number, so FolderOk has to pass first and both accepted kinds must stay
// within these two entries.
const char *const kFolders[] = {"video", "event"};

bool FolderOk(int folder) {
    return folder == REC_REPLAY_KIND_NORMAL || folder == REC_REPLAY_KIND_EVENT;
}

// Names come from the card's index or from a request: a plain file name
// only, never a way out of the folder.
bool PlainName(const char *name) {
    // The bounded length comes first: a name with no NUL within REC_REPLAY_NAME_LEN is refused
    // before strcmp could read past it.
    size_t n = strnlen(name, REC_REPLAY_NAME_LEN);
    return n > 0 && n < REC_REPLAY_NAME_LEN && memchr(name, '/', n) == nullptr && strcmp(name, ".") != 0 &&
           strcmp(name, "..") != 0;
}

// Only the MJPEG number differs between the two sides; other codes pass through unchanged.
int RecordVideoCodec(int code) {
    return code == REC_MP4_RCODEC_MJPEG ? REC_VIDEO_CODEC_MJPEG : code;
}

// 3, 4, 5 are A-law, µ-law and AAC; AMR-WB is not replayed.
int RecordAudioCodec(int code) {
    switch (code) {
        case REC_MP4_RCODEC_OTHER_AUDIO:
            return REC_AUDIO_CODEC_G711A;
        case REC_MP4_RCODEC_MULAW:
            return REC_AUDIO_CODEC_G711U;
        case REC_MP4_RCODEC_AAC:
            return REC_AUDIO_CODEC_AAC;
        default:
            return 0;
    }
}

}  // namespace

// Checks folder and name, maps the card path through IPC_ROOT_Path and opens the file. The caller
// owns the returned reader and ends it with REC_FILE_ReadClose. pstInfo may be null.
extern "C" REC_MP4_READER *REC_FILE_ReadOpen(int s32Folder, const char *pszName, REC_REPLAY_INFO_S *pstInfo) {
    if (!FolderOk(s32Folder) || pszName == nullptr)
        return nullptr;
    if (!PlainName(pszName)) {
        REC_LOG_ERR("rec file name error\n");
        return nullptr;
    }
    char mount[REC_DISK_MOUNT_DIR_LEN] = "";
    REC_DISK_GetMountDir(mount);
    // The 16 spare bytes cover two slashes, a five-letter folder name and the NUL.
    char board[REC_DISK_MOUNT_DIR_LEN + REC_REPLAY_NAME_LEN + 16], path[1024];
    snprintf(board, sizeof board, "%s/%s/%s", mount, kFolders[s32Folder], pszName);
    if (IPC_ROOT_Path(board, path, sizeof path) == nullptr)
        return nullptr;
    REC_MP4_READ_VIDEO_S v{};
    REC_MP4_READ_AUDIO_S a{};
    REC_MP4_READER *r = REC_MP4_ReadOpen(path, &v, &a);
    if (r == nullptr)
        return nullptr;
    if (pstInfo != nullptr) {
        memset(pstInfo, 0, sizeof *pstInfo);
        pstInfo->s32VideoCodec = RecordVideoCodec(v.s32Codec);
        pstInfo->u16Width = static_cast<uint16_t>(v.u32Width);
        pstInfo->u16Height = static_cast<uint16_t>(v.u32Height);
        pstInfo->s32FrameRate = static_cast<int32_t>(v.u32FrameRate);
        pstInfo->s32AudioCodec = RecordAudioCodec(a.s32Codec);
        // Codec 0 means no audio to replay; the other audio fields then stay 0 from the memset.
        if (pstInfo->s32AudioCodec != 0) {
            pstInfo->s32AudioChn = static_cast<int32_t>(a.u32Channels);
            pstInfo->s32BitWidth = static_cast<int32_t>(a.u32BitsPerSample);
            pstInfo->s32SampleRate = static_cast<int32_t>(a.u32SampleRate);
        }
    }
    return r;
}

extern "C" int REC_FILE_Read(int s32Folder, REC_MP4_READER *pstReader, void *pBuf, uint32_t u32BufSize,
                             REC_FRAME_INFO_S *pstFrame) {
    if (!FolderOk(s32Folder))
        return 0;
    if (pstReader == nullptr || pstFrame == nullptr)
        return -1;
    // In and out: the buffer's capacity goes in, the frame's length comes back.
    uint32_t len = u32BufSize;
    int64_t ms = 0;
    int kind = 0;
    int rc = REC_MP4_Read(pstReader, static_cast<uint8_t *>(pBuf), &len, &ms, &kind);
    // Only 1 stands for a frame; other results go to the caller as they are, with pstFrame
    // untouched.
    if (rc != 1)
        return rc;
    pstFrame->u32Type = kind == REC_MP4_READ_KEY     ? REC_FRAME_KEY
                        : kind == REC_MP4_READ_VIDEO ? REC_FRAME_VIDEO
                                                     : REC_FRAME_AUDIO;
    pstFrame->u32Len = len;
    // Milliseconds become microseconds, with negative times held at 0: 40 gives 40000, -5 gives 0.
    pstFrame->u64Pts = static_cast<uint64_t>(ms < 0 ? 0 : ms) * 1000;
    return rc;
}

extern "C" int REC_FILE_Seek(REC_MP4_READER *pstReader, uint32_t u32Sec) {
    // Widened before multiplying, since 4294968 seconds in milliseconds no longer fit 32 bits.
    return REC_MP4_Seek(pstReader, static_cast<int64_t>(u32Sec) * 1000);
}

// Pass the folder number used for opening: with an invalid one the reader is not closed.
extern "C" void REC_FILE_ReadClose(int s32Folder, REC_MP4_READER *pstReader) {
    if (FolderOk(s32Folder))
        REC_MP4_ReadClose(pstReader);
}
