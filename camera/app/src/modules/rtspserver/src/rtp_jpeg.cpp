// JPEG (RFC 2435): baseline frames with their two 8-bit quantization tables
// sent in-band (Q 255). Frames wider or higher than 2040 carry the SOF0
// segment in an RTP header extension so that the receiver learns the size.
#include "ipc_dbg_log.h"
#include "rtp_packetiser.h"

#include <string.h>

// Cuts one baseline JPEG frame into RTP packets. The marker segments are walked once to collect
// the size, the tables and the start of the scan; the scan bytes then go out piece by piece, each
// behind its own JPEG header. The scan is referred to inside the caller's frame, not copied, so
// the frame must stay unchanged until a batching track has handed its packets over in BatchEnd.
#define JPEG_MAX_DIM 2040
#define JPEG_SOF_MAX 64

namespace {

struct JpegAttr {
    uint8_t sof[JPEG_SOF_MAX];
    int sofLen = 0;
    uint8_t tables[2][64];
    int numTables = 0;
    int width = 0;
    int height = 0;
    const uint8_t *scan = nullptr;
    int scanLen = 0;
};

int Get16(const uint8_t *p) {
    return (p[0] << 8) | p[1];
}

// 0 with the attributes, -1 when the frame cannot be sent.
int GetJpegAttr(const uint8_t *f, int len, JpegAttr *a) {
    int i = 0;
    while (i + 1 < len) {
        if (f[i] != 0xFF) {
            i++;
            continue;
        }
        uint8_t m = f[i + 1];
        // Fill bytes may precede a marker, so step by one and let the last 0xFF pair with the
        // code.
        if (m == 0xFF) {
            i++;
            continue;
        }
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            i += 2;
            continue;
        }
        if (m == 0xD9) {
            return -1;  // EOI before any scan
        }
        if (i + 4 > len) {
            return -1;
        }
        int seg = Get16(f + i + 2);  // length field, itself included
        // A length under 2 would not cover its own field and would make dlen negative.
        if (seg < 2 || i + 2 + seg > len) {
            return -1;
        }
        const uint8_t *d = f + i + 4;
        int dlen = seg - 2;
        if (m == 0xC0) {
            // The copy keeps the two marker bytes: three components give seg 17 and 19 bytes. Five
            // data bytes are the least that hold precision, height and width.
            if (2 + seg > JPEG_SOF_MAX - 1 || dlen < 5) {
                IPC_LOG_ERR(RTSP, "jpeg sof0 length %d too long\n", seg);
                return -1;
            }
            memcpy(a->sof, f + i, static_cast<size_t>(2 + seg));
            a->sofLen = 2 + seg;
            a->height = Get16(d + 1);
            a->width = Get16(d + 3);
        } else if (m == 0xDB) {
            // One segment with both tables, or one segment per table.
            for (int k = 0; k + 65 <= dlen && a->numTables < 2; k += 65) {
                if ((d[k] >> 4) != 0) {
                    return -1;  // 16-bit tables are not carried
                }
                memcpy(a->tables[a->numTables++], d + k + 1, 64);
            }
        } else if (m == 0xDA) {
            a->scan = f + i + 2 + seg;
            a->scanLen = len - (i + 2 + seg);
            // Progressive frames have no SOF0, so sofLen is still 0 here and they are refused.
            return a->sofLen > 0 && a->numTables == 2 && a->scanLen > 0 ? 0 : -1;
        }
        i += 2 + seg;
    }
    return -1;
}

// The header counts in units of 8 pixels: 1920 gives 240, and 2040 gives 255, the most a byte
// holds.
uint8_t Dim8(int v) {
    return static_cast<uint8_t>(v > JPEG_MAX_DIM ? 0 : v / 8);
}

}  // namespace

extern "C" int RTP_SendJpeg(RTP_TRACK_S *pstTrack, const uint8_t *pu8Frame, int s32Len, uint32_t u32Ts) {
    JpegAttr a;
    if (GetJpegAttr(pu8Frame, s32Len, &a) != 0) {
        IPC_LOG_DBG(RTSP, "jpeg frame of %d bytes not sent\n", s32Len);
        // Skipping a frame counts as success, so RTP_SendVideo returns 1 for it.
        return 0;
    }
    bool ext = a.width > JPEG_MAX_DIM || a.height > JPEG_MAX_DIM;
    int extWords = (a.sofLen + 3) / 4;
    uint8_t pkt[RTP_MAX_PACKET];
    int room = RTP_HeadRoom(pstTrack);
    int offset = 0;
    while (offset < a.scanLen) {
        uint8_t *p = pkt + room;
        if (ext) {
            p[0] = 0xFF;
            p[1] = offset == 0 ? 0xD8 : 0xFF;
            p[2] = static_cast<uint8_t>(extWords >> 8);
            p[3] = static_cast<uint8_t>(extWords);
            // Zeroes pad the segment to whole words: 19 bytes take 5 words, leaving one spare.
            memset(p + 4, 0, static_cast<size_t>(extWords * 4));
            memcpy(p + 4, a.sof, static_cast<size_t>(a.sofLen));
            p += 4 + extWords * 4;
        }
        p[0] = 0;  // type-specific
        p[1] = static_cast<uint8_t>(offset >> 16);
        p[2] = static_cast<uint8_t>(offset >> 8);
        p[3] = static_cast<uint8_t>(offset);
        p[4] = 1;  // type: 4:2:0
        p[5] = 255;
        p[6] = Dim8(a.width);
        p[7] = Dim8(a.height);
        p += 8;
        if (offset == 0) {
            p[0] = 0;  // MBZ
            p[1] = 0;  // precision: 8-bit tables
            p[2] = 0;
            p[3] = 128;
            memcpy(p + 4, a.tables[0], 64);
            memcpy(p + 68, a.tables[1], 64);
            p += 132;
        }
        int used = static_cast<int>(p - pkt);
        int n = a.scanLen - offset;
        if (n > RTP_MAX_PACKET - used) {
            n = RTP_MAX_PACKET - used;
        }
        const uint8_t *body = a.scan + offset;
        // Advanced before the header is written, so that the marker bit falls on the packet that
        // ends the scan.
        offset += n;
        RTP_PutHeader(pstTrack, pkt, offset == a.scanLen, RTP_PT_JPEG, u32Ts, ext);
        if (RTP_SendPacketBody(pstTrack, pkt, used, body, n) != 0) {
            return -1;
        }
    }
    return 0;
}
