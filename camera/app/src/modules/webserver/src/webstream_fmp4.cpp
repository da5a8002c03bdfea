// Live-view adapter: Annex-B access units of a media frame buffer become
// length-prefixed samples of one video track, written by the fragment writer
// into a memory buffer that the session sends as one message per flush.
//
// Between the reader's copy of a frame and the socket the payload is copied
// once, by the conversion, into a sample buffer of the writer. When the
// fragment goes out, its boxes (a few hundred bytes) are put in the room the
// writer keeps in front of that buffer, and the message leaves from there.
#include "webstream_fmp4.h"

#include "fmp4/avc-annexb.h"
#include "fmp4/frag-writer.h"
#include "fmp4/hevc-annexb.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(webstream_fmp4) == 24, "adapter handle layout");
static_assert(sizeof(fmp4_membuf) == 28, "output buffer layout");
#endif

namespace {

constexpr uint8_t kObjectH264 = 0x21;
constexpr uint8_t kObjectH265 = 0x23;
constexpr uint8_t kObjectJpeg = 0x6C;
constexpr size_t kRecordSize = 65536;
// Room for a fragment's boxes in front of its payload, the first fragment's
// ftyp and moov included; boxes that need more take the copy.
constexpr size_t kBoxRoom = 2048;

// Where the output's own bytes start: behind the head, whatever start shows.
uint8_t *Home(const fmp4_membuf *b) {
    return b->pu8End + 1 - b->u32Capacity;
}

size_t HeadOf(const fmp4_membuf *b) {
    return static_cast<size_t>(Home(b) - b->pu8Alloc);
}

bool InPlace(const fmp4_membuf *b) {
    return b->pu8Start != Home(b);
}

// Keeps the bytes written so far and the head; the buffer never shrinks.
bool Grow(fmp4_membuf *b, uint64_t need) {
    uint64_t cap = b->u32Capacity;
    while (cap < need)
        cap *= 2;
    if (cap > WEBSTREAM_FMP4_BUF_MAX)
        return false;
    size_t head = HeadOf(b);
    size_t used = static_cast<size_t>(b->pu8Cursor - b->pu8Start);
    auto *p = static_cast<uint8_t *>(realloc(b->pu8Alloc, head + cap));
    if (p == nullptr)
        return false;
    b->pu8Alloc = p;
    b->pu8Start = p + head;
    b->pu8Cursor = b->pu8Start + used;
    b->pu8End = b->pu8Start + cap - 1;
    b->u32Capacity = static_cast<uint32_t>(cap);
    return true;
}

// A fragment still in the writer's sample buffer moves into the output's own
// memory: before more bytes join it, or before the writer may reuse that
// buffer because the caller wrote again without a flush.
bool Settle(fmp4_membuf *b) {
    if (!InPlace(b))
        return true;
    const uint8_t *from = b->pu8Start;
    const size_t used = static_cast<size_t>(b->pu8Cursor - b->pu8Start);
    b->pu8Start = b->pu8Cursor = Home(b);
    if (used > b->u32Capacity && !Grow(b, used))
        return false;
    memcpy(b->pu8Start, from, used);
    b->pu8Cursor = b->pu8Start + used;
    return true;
}

// The writer's I/O. The payload write of the sample converted in place finds
// the fragment's boxes at the start of the output: they move in front of the
// payload, and the output points there until the flush.
int AdapterWrite(void *pHandle, const void *pData, uint64_t u64Len) {
    auto *h = static_cast<webstream_fmp4 *>(pHandle);
    fmp4_membuf *b = h->pstOut;
    if (pData != nullptr && pData == h->pu8Conv && u64Len == h->u32ConvSize && !InPlace(b)) {
        // The writer keeps the head and kBoxRoom in front of the payload.
        const size_t boxes = static_cast<size_t>(b->pu8Cursor - b->pu8Start);
        if (boxes <= kBoxRoom) {
            uint8_t *at = h->pu8Conv - boxes;
            memcpy(at, b->pu8Start, boxes);
            b->pu8Start = at;
            b->pu8Cursor = h->pu8Conv + u64Len;
            h->pu8Conv = nullptr;
            h->u32ConvSize = 0;
            return 0;
        }
    }
    return fmp4_membuf_write(b, pData, u64Len);
}

int AdapterSeek(void *pHandle, int64_t s64Offset) {
    return fmp4_membuf_seek(static_cast<webstream_fmp4 *>(pHandle)->pstOut, s64Offset);
}

int64_t AdapterTell(void *pHandle) {
    return fmp4_membuf_tell(static_cast<webstream_fmp4 *>(pHandle)->pstOut);
}

// Queues the converted sample and remembers where its payload lies.
int Commit(webstream_fmp4 *h, uint8_t *conv, int n, int64_t pts, int64_t dts, bool key) {
    int rc = frag_writer_commit(h->pstWriter, h->s32VideoTrack, static_cast<size_t>(n), pts, dts, key ? 1 : 0);
    h->pu8Conv = rc == 0 && n > 0 ? conv : nullptr;
    h->u32ConvSize = rc == 0 && n > 0 ? static_cast<uint32_t>(n) : 0;
    return rc;
}

// The conversion writes straight into the writer's buffer for the next
// sample: between the frame buffer's bytes and the fragment the payload is
// copied once, by the conversion. A three-byte start code becomes a
// four-byte length: one byte more per NAL unit.
uint8_t *SampleBuffer(webstream_fmp4 *h, int s32Len, size_t *room) {
    *room = static_cast<size_t>(s32Len) + static_cast<size_t>(s32Len) / 3 + 16;
    uint8_t *p = frag_writer_sample_buffer(h->pstWriter, *room);
    if (p == nullptr)
        printf("realloc failed\n");
    return p;
}

// A fresh record per access unit: every field but the parameter-set store,
// which is read only through the entries the conversion fills.
void ResetRecord(avc_t *avc) {
    memset(avc, 0, offsetof(avc_t, data));
}

int WriteH264(webstream_fmp4 *h, const void *pData, int s32Len, int w, int ht, int64_t t, bool key) {
    size_t room;
    uint8_t *conv = SampleBuffer(h, s32Len, &room);
    if (conv == nullptr)
        return -1;
    std::unique_ptr<avc_t> avc(new avc_t);
    ResetRecord(avc.get());
    int n = h264_stream(avc.get(), pData, static_cast<size_t>(s32Len), conv, room);
    if (n < 0)
        n = 0;
    if (h->s32VideoTrack < 0) {
        int spsLen = avc->nb_sps > 0 ? avc->sps[0].bytes : 0;
        if (avc->chroma_format_idc == 0 || avc->nb_sps == 0 || spsLen < 4) {
            printf("video wait for key frame [idc:%d, nb_sps:%d, sps:%d]\n", avc->chroma_format_idc, avc->nb_sps,
                   spsLen);
            return 0;
        }
        printf("add h264 video track width:%d height:%d\n", w, ht);
        std::unique_ptr<uint8_t[]> extra(new uint8_t[kRecordSize]);
        int m = avc_decoder_configuration_record_save(avc.get(), extra.get(), kRecordSize);
        if (m <= 0) {
            printf("extra data size error\n");
            return -1;
        }
        int track = frag_writer_add_video(h->pstWriter, kObjectH264, w, ht, extra.get(), static_cast<size_t>(m));
        if (track < 0)
            return 0;
        h->s32VideoTrack = track;
    }
    return Commit(h, conv, n, t, t, key);
}

int WriteH265(webstream_fmp4 *h, const void *pData, int s32Len, int w, int ht, int64_t t, bool key) {
    size_t room;
    uint8_t *conv = SampleBuffer(h, s32Len, &room);
    if (conv == nullptr)
        return -1;
    auto hevc = std::make_unique<hevc_t>();
    int n = hevc_stream(hevc.get(), pData, static_cast<size_t>(s32Len), conv, room);
    if (n < 0)
        n = 0;
    if (h->s32VideoTrack < 0) {
        if (hevc->numOfArrays == 0)
            return -1;
        printf("add h265 video track width:%d height:%d\n", w, ht);
        std::unique_ptr<uint8_t[]> extra(new uint8_t[kRecordSize]);
        int m = hevc_decoder_configuration_record_save(hevc.get(), extra.get(), kRecordSize);
        if (m <= 0) {
            printf("extra data size error\n");
            return -1;
        }
        int track = frag_writer_add_video(h->pstWriter, kObjectH265, w, ht, extra.get(), static_cast<size_t>(m));
        if (track < 0)
            return 0;
        h->s32VideoTrack = track;
    }
    // The time of an H.265 sample is cut to 32 bits, as the camera's players expect.
    int64_t t32 = static_cast<int64_t>(static_cast<uint32_t>(t));
    return Commit(h, conv, n, t32, t32, key);
}

const isom_io kAdapterIo = {
    nullptr,
    AdapterWrite,
    AdapterSeek,
    AdapterTell,
};

}  // namespace

extern "C" int fmp4_membuf_write(void *pBuf, const void *pData, uint64_t u64Len) {
    auto *b = static_cast<fmp4_membuf *>(pBuf);
    if (b == nullptr || pData == nullptr || !Settle(b))
        return -1;
    uint64_t used = static_cast<uint64_t>(b->pu8Cursor - b->pu8Start);
    if (used + u64Len > b->u32Capacity && !Grow(b, used + u64Len))
        return -1;
    memcpy(b->pu8Cursor, pData, static_cast<size_t>(u64Len));
    b->pu8Cursor += u64Len;
    return 0;
}

extern "C" int fmp4_membuf_seek(void *pBuf, int64_t s64Offset) {
    auto *b = static_cast<fmp4_membuf *>(pBuf);
    if (b == nullptr || b->pu8Start == nullptr || !Settle(b) || s64Offset < 0 || s64Offset > b->u32Capacity)
        return -1;
    b->pu8Cursor = b->pu8Start + s64Offset;
    return 0;
}

extern "C" int64_t fmp4_membuf_tell(void *pBuf) {
    auto *b = static_cast<fmp4_membuf *>(pBuf);
    if (b == nullptr || b->pu8Start == nullptr)
        return -1;
    return b->pu8Cursor - b->pu8Start;
}

extern "C" webstream_fmp4 *webstream_fmp4_open(int s32Head, webstream_send_fn pfnSend) {
    if (s32Head < 0)
        return nullptr;
    auto *h = static_cast<webstream_fmp4 *>(calloc(1, sizeof(webstream_fmp4)));
    if (h == nullptr) {
        printf("pHandle malloc error\n");
        return nullptr;
    }
    h->s32VideoTrack = -1;
    h->s32SpareTrack = -1;
    auto *b = static_cast<fmp4_membuf *>(calloc(1, sizeof(fmp4_membuf)));
    if (b == nullptr) {
        free(h);
        printf("fd malloc error!\n");
        return nullptr;
    }
    b->pu8Alloc = static_cast<uint8_t *>(calloc(1, static_cast<size_t>(s32Head) + WEBSTREAM_FMP4_BUF_SIZE));
    if (b->pu8Alloc == nullptr) {
        free(b);
        free(h);
        printf("buf malloc error!\n");
        return nullptr;
    }
    b->pu8Start = b->pu8Cursor = b->pu8Alloc + s32Head;
    b->pu8End = b->pu8Start + WEBSTREAM_FMP4_BUF_SIZE - 1;
    b->u32Capacity = WEBSTREAM_FMP4_BUF_SIZE;
    b->pfnSend = pfnSend;
    h->pstOut = b;
    h->pstWriter = frag_writer_create(&kAdapterIo, h, FRAG_WRITER_SEGMENT);
    if (h->pstWriter != nullptr &&
        frag_writer_set_headroom(h->pstWriter, static_cast<size_t>(s32Head) + kBoxRoom) != 0) {
        frag_writer_destroy(h->pstWriter);
        h->pstWriter = nullptr;
    }
    if (h->pstWriter == nullptr) {
        free(b->pu8Alloc);
        free(b);
        free(h);
        return nullptr;
    }
    return h;
}

extern "C" int webstream_fmp4_write(webstream_fmp4 *pHandle, const void *pData, int s32Len,
                                    const MBUFFER_FRAME_HEAD_S *pstHead) {
    if (pHandle == nullptr || pData == nullptr || s32Len <= 0 || pstHead == nullptr)
        return -1;
    if (pHandle->pstOut == nullptr)
        return 0;
    if (pstHead->u32FrameType != MBUFFER_FRAME_TYPE_VIDEO)
        return -1;
    // An unflushed fragment in the writer's buffer must not be overwritten by the next conversion.
    if (!Settle(pHandle->pstOut))
        return -1;
    const int64_t t = static_cast<int64_t>(pstHead->u64Pts / 1000);
    const bool key = pstHead->u8FrameKind == MBUFFER_VIDEO_KIND_IDR;
    const int w = static_cast<int>(pstHead->u32PicSize >> 16);
    const int ht = static_cast<int>(pstHead->u32PicSize & 0xFFFF);
    switch (pstHead->u8VideoCodec) {
    case MBUFFER_VIDEO_CODEC_H264:
        return WriteH264(pHandle, pData, s32Len, w, ht, t, key);
    case MBUFFER_VIDEO_CODEC_H265:
        return WriteH265(pHandle, pData, s32Len, w, ht, t, key);
    default:
        // The writer has no sample entry for JPEG: the track is refused and nothing is written.
        if (pHandle->s32VideoTrack < 0) {
            int track = frag_writer_add_video(pHandle->pstWriter, kObjectJpeg, w, ht, "null", 4);
            if (track < 0)
                return 0;
            pHandle->s32VideoTrack = track;
        }
        return frag_writer_write(pHandle->pstWriter, pHandle->s32VideoTrack, pData, static_cast<size_t>(s32Len), t,
                                 t, 0);
    }
}

extern "C" int webstream_fmp4_flush(webstream_fmp4 *pHandle, void *pArg) {
    if (pHandle == nullptr || pHandle->pstOut == nullptr)
        return -1;
    fmp4_membuf *b = pHandle->pstOut;
    b->pArg = pArg;
    int len = static_cast<int>(b->pu8Cursor - b->pu8Start);
    int rc = 0;
    if (b->pfnSend != nullptr)
        rc = b->pfnSend(pArg, b->pu8Start, len);
    b->pu8Start = b->pu8Cursor = Home(b);
    return rc;
}

extern "C" int webstream_fmp4_close(webstream_fmp4 *pHandle) {
    if (pHandle == nullptr)
        return 0;
    frag_writer_destroy(pHandle->pstWriter);
    if (pHandle->pstOut != nullptr)
        free(pHandle->pstOut->pu8Alloc);
    free(pHandle->pstOut);
    free(pHandle);
    return 0;
}
