/* Shared pieces of the MP4 writer and reader: media blocks, elementary-stream
 * formats, the byte stream over a recording, the elementary-stream output of
 * the demuxer and a fraction reducer. No global state. */
#ifndef REC_MP4_ES_H
#define REC_MP4_ES_H

#include <stddef.h>
#include <stdint.h>

/* Four-character code: the four bytes in file order in one word. */
#define MP4_FOURCC(a, b, c, d)                                                                   \
    ((uint32_t)(uint8_t)(a) << 24 | (uint32_t)(uint8_t)(b) << 16 | (uint32_t)(uint8_t)(c) << 8 | \
     (uint32_t)(uint8_t)(d))

/* ---- media block: a 64-byte header and the payload in one allocation ---- */
#define MEDIA_BLOCK_FLAG_KEY 2
#define MEDIA_BLOCK_FLAG_NONKEY 4
#define MEDIA_BLOCK_HEADER_SIZE 64

typedef struct MediaBlock {
    union {
        struct {
            struct MediaBlock *p_next; /* always null here */
            uint8_t *p_buffer;         /* first byte of the data */
            uint8_t *p_start;          /* the allocated data area */
            uint32_t i_buffer;         /* bytes of data */
            uint32_t i_size;           /* size of the data area */
            uint32_t i_flags;
            uint32_t i_nb_samples;
            int64_t i_pts, i_dts, i_length; /* microseconds, 0 = unset */
        };
        uint8_t raw[MEDIA_BLOCK_HEADER_SIZE];
    };
} MediaBlock;

MediaBlock *MediaBlockNew(size_t n);
void MediaBlockInit(MediaBlock *pBlock, uint8_t *pBuffer, uint32_t size);
/* The release operation: every block is one heap allocation. */
void MediaBlockRelease(MediaBlock *pBlock);
MediaBlock *MediaBlockRealloc(MediaBlock *pBlock, int prebody, size_t body);
/* Total bytes written, or -1. */
int64_t MediaBlockWriteAll(int fd, MediaBlock *pBlock);
int64_t FileSeekAbs(int fd, int64_t offset);

/* ---- elementary-stream format ---- */
enum { ES_CAT_UNKNOWN = 0, ES_CAT_VIDEO = 1, ES_CAT_AUDIO = 2, ES_CAT_SPU = 3 };

typedef struct {
    char *psz_language;
    char *psz_description;
} EsExtraLanguage;

typedef struct {
    uint32_t i_format;
    uint32_t i_rate;
    uint32_t i_physical_channels, i_original_channels;
    uint32_t i_bytes_per_frame, i_frame_length;
    uint32_t i_bitspersample;
    uint32_t i_blockalign;
    uint8_t i_channels;
} EsAudioFormat;

typedef struct {
    int i_colors;
    uint8_t palette[256][4];
} EsPalette; /* 1028 bytes */

typedef struct {
    uint32_t i_chroma;
    uint32_t i_width, i_height;
    uint32_t i_visible_width, i_visible_height;
    uint32_t i_bits_per_pixel;
    uint32_t i_sar_num, i_sar_den;
    uint32_t i_frame_rate, i_frame_rate_base;
    int orientation;
    EsPalette *p_palette;
} EsVideoFormat;

typedef struct {
    char *psz_encoding;
    int i_x_origin, i_y_origin;
    struct {
        int b_palette;
        uint32_t palette[16];
    } spu;
    void *p_style; /* must stay null */
} EsSubsFormat;

typedef struct {
    int i_cat;
    uint32_t i_codec, i_original_fourcc;
    int i_id, i_group, i_priority;
    char *psz_language, *psz_description;
    unsigned i_extra_languages;
    EsExtraLanguage *p_extra_languages;
    EsAudioFormat audio;
    EsVideoFormat video;
    EsSubsFormat subs;
    unsigned i_bitrate;
    int i_profile, i_level;
    int b_packetized;
    int i_extra;
    void *p_extra;
} EsFormat;

static_assert(sizeof(EsPalette) == 1028, "video palette");

void EsFormatInit(EsFormat *pFmt, int cat, uint32_t codec);
int EsFormatCopy(EsFormat *pDst, const EsFormat *pSrc);
void EsFormatClean(EsFormat *pFmt);

/* ---- byte stream over an open recording ---- */
typedef struct Mp4ByteStream Mp4ByteStream;
struct Mp4ByteStream {
    int fd; /* not closed by the stream */
    int64_t (*pf_read)(Mp4ByteStream *, void *, size_t);
    int64_t (*pf_peek)(Mp4ByteStream *, const uint8_t **, size_t);
    int (*pf_control)(Mp4ByteStream *, int, void *);
    void (*pf_destroy)(Mp4ByteStream *);
    uint64_t *p_pos; /* position state */
    uint64_t i_size;
    uint8_t peek[64];
};

enum {
    STREAM_CAN_SEEK = 0,
    STREAM_CAN_FASTSEEK = 1,
    STREAM_CAN_PAUSE = 2,
    STREAM_CAN_CONTROL_PACE = 3,
    STREAM_SET_POSITION = 4, /* uint64_t * */
    STREAM_GET_POSITION = 5, /* uint64_t * */
    STREAM_GET_SIZE = 6,     /* uint64_t * */
    STREAM_GET_PTS_DELAY = 257,
    STREAM_GET_TITLE_INFO = 258,
    STREAM_GET_TITLE = 259,
    STREAM_GET_SEEKPOINT = 260,
    STREAM_GET_META = 261,
    STREAM_GET_CONTENT_TYPE = 262,
    STREAM_GET_SIGNAL = 263,
    STREAM_SET_PAUSE_STATE = 512,
    STREAM_SET_TITLE = 513,
    STREAM_SET_SEEKPOINT = 514,
    STREAM_SET_PRIVATE_ID_STATE = 4096,
    STREAM_SET_PRIVATE_ID_CA = 4097,
    STREAM_GET_PRIVATE_ID_STATE = 4098,
};

Mp4ByteStream *StreamOpenFd(int fd);
int64_t __Read(Mp4ByteStream *s, void *pBuf, size_t n);
int64_t __Peek(Mp4ByteStream *s, const uint8_t **ppPeek, size_t n);
int __Control(Mp4ByteStream *s, int query, void *pArg);
int StreamControl(Mp4ByteStream *s, int query, void *pArg);
MediaBlock *StreamReadBlock(Mp4ByteStream *s, int64_t n);
void StreamDestroy(Mp4ByteStream *s);

/* ---- elementary-stream output of the demuxer ---- */
typedef struct {
    int *p_cat;
    uint32_t *p_flags;
    int64_t *p_timestamp;
    uint32_t *p_length; /* the caller's capacity on entry */
    uint8_t *p_data;
} EsOutSink;

typedef struct {
    EsFormat fmt;
    int b_selected;
} EsOutStream;

typedef struct EsOutput EsOutput;
struct EsOutput {
    EsOutStream *(*pf_add)(EsOutput *, const EsFormat *);
    int (*pf_send)(EsOutput *, EsOutStream *, MediaBlock *);
    void (*pf_del)(EsOutput *, EsOutStream *);
    int (*pf_control)(EsOutput *, int, ...);
    void (*pf_destroy)(EsOutput *);
    EsOutSink *p_sys;
};

enum {
    ES_OUT_SET_ES = 0,
    ES_OUT_SET_ES_STATE = 3, /* int */
    ES_OUT_GET_ES_STATE = 4, /* int * */
    ES_OUT_SET_PCR = 6,
    ES_OUT_SET_NEXT_DISPLAY_TIME = 10, /* int64_t */
};

EsOutput *EsOutputNew(void);
EsOutStream *EsOutputAdd(EsOutput *out, const EsFormat *pFmt);
int EsOutputSend(EsOutput *out, EsOutStream *es, MediaBlock *pBlock);
void EsOutputDel(EsOutput *out, EsOutStream *es);
int EsOutControl(EsOutput *out, int query, ...);
void EsOutputDestroy(EsOutput *out);

/* 1 when num/den fits within max (0: 2^32 - 1) exactly, else the closest
 * continued-fraction convergent that fits and 0. */
int ReduceFraction(unsigned *pNum, unsigned *pDen, uint64_t num, uint64_t den, uint64_t max);

#endif
