// Read side of the MP4 file adapter over the replay demuxer.
#include "rec_mp4_read.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "mp4demux/mp4_demux.h"
#include "rec_mp4_es.h"

// Opens a recording through the demuxer and returns one sample per call, turning four-character
// codes into REC_MP4_RCODEC_* numbers and microseconds into milliseconds. REC_MP4_ReadOpen creates
// the handle that the read, duration, seek and close calls take. The handle owns both the demuxer
// context and the file descriptor, and its video codec decides whether a read has to look after
// the JPEG start marker. Nothing here locks, so calls on one handle must be serialised by the
// caller.
struct REC_MP4_READER {
    DemuxContext *pstDemux;
    int fd;
    int s32VideoCodec;
};

namespace {

int VideoCode(uint32_t fourcc) {
    if (fourcc == MP4_FOURCC('h', 'e', 'v', 'c'))
        return REC_MP4_RCODEC_H265;
    if (fourcc == MP4_FOURCC('m', 'j', 'p', 'a'))
        return REC_MP4_RCODEC_MJPEG;
    // Every other code, 0 included, is reported as H.264, so this result alone does not prove that
    // the file has a video track.
    return REC_MP4_RCODEC_H264;
}

// The writer names µ-law "ulaw"; older recordings say "mlaw".
int AudioCode(uint32_t fourcc) {
    // REC_MP4_ReadOpen zeroes the audio description first, so a code that Open leaves unset
    // arrives here as 0 and means no audio.
    if (fourcc == 0)
        return 0;
    if (fourcc == MP4_FOURCC('m', 'l', 'a', 'w') || fourcc == MP4_FOURCC('u', 'l', 'a', 'w'))
        return REC_MP4_RCODEC_MULAW;
    if (fourcc == MP4_FOURCC('m', 'p', '4', 'a'))
        return REC_MP4_RCODEC_AAC;
    if (fourcc == MP4_FOURCC('s', 'a', 'w', 'b'))
        return REC_MP4_RCODEC_AMRWB;
    return REC_MP4_RCODEC_OTHER_AUDIO;
}

constexpr uint8_t kSoi[2] = {0xFF, 0xD8};

}  // namespace

extern "C" REC_MP4_READER *REC_MP4_ReadOpen(const char *pszPath, REC_MP4_READ_VIDEO_S *pstVideo,
                                            REC_MP4_READ_AUDIO_S *pstAudio) {
    if (pszPath == nullptr)
        return nullptr;
    int fd = open(pszPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("open %s failed with errno: %d\n", pszPath, errno);
        return nullptr;
    }
    Mp4DemuxVideoInfo v{};
    Mp4DemuxAudioInfo a{};
    DemuxContext *ctx = nullptr;
    if (Open(&ctx, fd, &v, &a) != 0 || ctx == nullptr) {
        close(fd);
        return nullptr;
    }
    // From here on a failure has to release the context as well as the descriptor. The handle
    // comes from calloc, so REC_MP4_ReadClose must use free.
    auto *r = static_cast<REC_MP4_READER *>(calloc(1, sizeof(REC_MP4_READER)));
    if (r == nullptr) {
        Close(ctx);
        close(fd);
        return nullptr;
    }
    r->pstDemux = ctx;
    r->fd = fd;
    r->s32VideoCodec = VideoCode(v.codec);
    int audio = AudioCode(a.codec);
    printf("-- video: enc %d, w_h(%d, %d), fps %d --\n", r->s32VideoCodec, static_cast<int>(v.width),
           static_cast<int>(v.height), static_cast<int>(v.frame_rate));
    printf("-- audio: enc %d, chs %d, bps %d, fps %d, frmLen %d --\n", audio, static_cast<int>(a.channels),
           static_cast<int>(a.bits_per_sample), static_cast<int>(a.sample_rate),
           static_cast<int>(a.frame_length));
    if (pstVideo != nullptr) {
        pstVideo->s32Codec = r->s32VideoCodec;
        pstVideo->u32Width = v.width;
        pstVideo->u32Height = v.height;
        pstVideo->u32FrameRate = v.frame_rate;
    }
    if (pstAudio != nullptr) {
        pstAudio->s32Codec = audio;
        pstAudio->u32Channels = a.channels;
        pstAudio->u32BitsPerSample = a.bits_per_sample;
        pstAudio->u32SampleRate = a.sample_rate;
        pstAudio->u32FrameLength = a.frame_length;
    }
    return r;
}

extern "C" int REC_MP4_Read(REC_MP4_READER *pstReader, uint8_t *pu8Buf, uint32_t *pu32Len,
                            int64_t *ps64TimeMs, int *ps32Kind) {
    if (pstReader == nullptr || pu8Buf == nullptr || pu32Len == nullptr || ps64TimeMs == nullptr ||
        ps32Kind == nullptr)
        return -22;
    // MJPEG frames are stored as they came, with their own start-of-image
    // marker; the two bytes go in front only of a frame that lacks it. The
    // demuxer gets two bytes less so that the marker always fits.
    bool jpeg = pstReader->s32VideoCodec == REC_MP4_RCODEC_MJPEG;
    // With a capacity of 1000, an MJPEG read offers the demuxer 998 bytes starting at offset 2. A
    // 500-byte picture without the marker returns as 502 bytes, one that has it as 500 bytes moved
    // to offset 0.
    uint32_t cap = *pu32Len;
    if (jpeg && cap < sizeof kSoi)
        return -22;
    uint8_t *dst = jpeg ? pu8Buf + sizeof kSoi : pu8Buf;
    uint32_t len = jpeg ? cap - static_cast<uint32_t>(sizeof kSoi) : cap;
    int64_t ts = 0;
    uint32_t flags = 0;
    int cat = 0;
    int rc = Demux(pstReader->pstDemux, dst, &len, &ts, &flags, &cat);
    if (rc != 1) {
        *pu32Len = 0;
        return rc;
    }
    // A length of 0 stays 0: adding the marker would turn a sample that was passed over into a
    // two-byte frame.
    if (jpeg && len > 0) {
        if (cat == ES_CAT_VIDEO && !(len >= 2 && dst[0] == kSoi[0] && dst[1] == kSoi[1])) {
            memcpy(pu8Buf, kSoi, sizeof kSoi);
            len += static_cast<uint32_t>(sizeof kSoi);
        } else {
            // Audio of an MJPEG recording was also read at offset 2, so it moves down too. The two
            // ranges overlap, which rules out memcpy.
            memmove(pu8Buf, dst, len);
        }
    }
    *pu32Len = len;
    *ps64TimeMs = ts / 1000;
    *ps32Kind = cat != ES_CAT_VIDEO                   ? REC_MP4_READ_OTHER
                : (flags & MEDIA_BLOCK_FLAG_KEY) != 0 ? REC_MP4_READ_KEY
                                                      : REC_MP4_READ_VIDEO;
    return 1;
}

extern "C" int REC_MP4_GetDuration(REC_MP4_READER *pstReader, uint64_t *pu64FileSize,
                                   uint32_t *pu32DurationMs) {
    if (pstReader == nullptr || pu64FileSize == nullptr || pu32DurationMs == nullptr)
        return -1;
    uint32_t timescale = 0, duration = 0;
    // The timescale is the divisor below, so 0 counts as a failure. A duration of 90000 at a
    // timescale of 1000 gives 90000 ms.
    if (DemuxGetLength(pstReader->pstDemux, pu64FileSize, &timescale, &duration) != 0 || timescale == 0)
        return -1;
    // A header's duration over a small timescale can name more milliseconds
    // than 32 bits hold: such a length saturates.
    const float ms = static_cast<float>(duration) / static_cast<float>(timescale) * 1000.0f;
    *pu32DurationMs = ms >= 4294967296.0f ? UINT32_MAX : static_cast<uint32_t>(ms);
    return 0;
}

extern "C" int REC_MP4_Seek(REC_MP4_READER *pstReader, int64_t s64Ms) {
    if (pstReader == nullptr)
        return -1;
    // The demuxer counts in microseconds: 5000 ms becomes 5000000.
    return DemuxSeekTime(pstReader->pstDemux, s64Ms * 1000);
}

extern "C" void REC_MP4_ReadClose(REC_MP4_READER *pstReader) {
    if (pstReader == nullptr)
        return;
    // The context was opened on this descriptor, so it goes first and the descriptor after it.
    Close(pstReader->pstDemux);
    close(pstReader->fd);
    free(pstReader);
}
