/* Boxes built in memory and the decoder configuration records of the writer. */
#include <stdlib.h>
#include <string.h>

#include "ipc_annexb.h"
#include "ipc_bit_reader.h"
#include "rec_mp4_log.h"
#include "rec_mp4_mux.h"

namespace {

constexpr size_t kBoxStep = 1024;

// Makes room for n more bytes after i_buffer and reports whether they may be written. Capacity
// grows in kBoxStep units: with 1024 bytes allocated, 1020 used and n = 8, only 4 are free, so the
// block grows to 2048. Growth may move the block, so addresses taken inside the box earlier must
// not be used afterwards.
bool Reserve(Mp4Box *box, size_t n) {
    // Failure is sticky: after one lost append the later ones are refused too, so a box never
    // resumes with a hole in it.
    if (box->b_failed)
        return false;
    MediaBlock *b = box->b;
    if (b->i_size - b->i_buffer >= n)
        return true;
    size_t want = b->i_size;
    while (want - b->i_buffer < n)
        want += kBoxStep;
    if (want > UINT32_MAX - MEDIA_BLOCK_HEADER_SIZE) {
        box->b_failed = 1;
        return false;
    }
    /* The data follows the header in the same allocation: grow it in place. */
    MediaBlock *g = static_cast<MediaBlock *>(realloc(b, MEDIA_BLOCK_HEADER_SIZE + want));
    // A failed realloc leaves the old block allocated and box->b still points to it, so Mp4BoxFree
    // can release it.
    if (g == nullptr) {
        box->b_failed = 1;
        return false;
    }
    // The header moved by realloc may still hold addresses inside the old allocation, so both
    // pointers are set again.
    g->p_start = g->p_buffer = reinterpret_cast<uint8_t *>(g) + MEDIA_BLOCK_HEADER_SIZE;
    g->i_size = static_cast<uint32_t>(want);
    box->b = g;
    return true;
}

// Appends without a return value: a failed Reserve shows only in b_failed, which Mp4BoxGather
// passes on to the parent.
inline void Put(Mp4Box *box, const void *p, size_t n) {
    if (!Reserve(box, n))
        return;
    memcpy(box->b->p_buffer + box->b->i_buffer, p, n);
    box->b->i_buffer += static_cast<uint32_t>(n);
}

}  // namespace

// Starts a box with an eight-byte header: a size of zero at offset 0, patched once the content is
// complete, then the type. Returns null when either allocation fails.
Mp4Box *Mp4BoxNew(uint32_t type) {
    Mp4Box *box = static_cast<Mp4Box *>(calloc(1, sizeof(Mp4Box)));
    if (box == nullptr)
        return nullptr;
    box->b = MediaBlockNew(kBoxStep);
    if (box->b == nullptr) {
        free(box);
        return nullptr;
    }
    // MediaBlockNew reports its whole capacity as filled, while a box counts appended bytes here
    // and must start from zero.
    box->b->i_buffer = 0;
    Mp4BoxAdd32(box, 0);
    Mp4BoxAddFourcc(box, type);
    return box;
}

Mp4Box *Mp4BoxFullNew(uint32_t type, uint8_t version, uint32_t flags) {
    Mp4Box *box = Mp4BoxNew(type);
    if (box != nullptr) {
        Mp4BoxAdd8(box, version);
        Mp4BoxAdd8(box, 0);
        Mp4BoxAdd8(box, 0);
        Mp4BoxAdd8(box, static_cast<uint8_t>(flags));
    }
    return box;
}

void Mp4BoxAdd8(Mp4Box *box, uint8_t v) {
    Put(box, &v, 1);
}

void Mp4BoxAdd16(Mp4Box *box, uint16_t v) {
    // Box fields are big-endian whatever the CPU uses: 0x1234 is stored as 12 34.
    uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    Put(box, b, 2);
}

void Mp4BoxAdd64(Mp4Box *box, uint64_t v) {
    Mp4BoxAdd32(box, static_cast<uint32_t>(v >> 32));
    Mp4BoxAdd32(box, static_cast<uint32_t>(v));
}

void Mp4BoxAddFourcc(Mp4Box *box, uint32_t fourcc) {
    Mp4BoxAdd32(box, fourcc);
}

void Mp4BoxAddBytes(Mp4Box *box, const void *p, size_t n) {
    if (n > 0)
        Put(box, p, n);
}

// Counts n bytes as written and returns their address for the caller to fill. They are not
// cleared, and the address holds only until the next append, which may move the block.
uint8_t *Mp4BoxExtend(Mp4Box *box, size_t n) {
    if (!Reserve(box, n))
        return nullptr;
    uint8_t *p = box->b->p_buffer + box->b->i_buffer;
    box->b->i_buffer += static_cast<uint32_t>(n);
    return p;
}

// Overwrites four bytes already in the box without changing its length, mainly to patch the size
// at offset 0. A failed box, or a range ending past i_buffer, is left as it is.
void Mp4BoxSet32(Mp4Box *box, size_t offset, uint32_t v) {
    if (box->b_failed || offset + 4 > box->b->i_buffer)
        return;
    uint8_t *p = box->b->p_buffer + offset;
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Closes child, appends it to parent and frees it. The child is consumed on every path, so the
// caller must not touch it again. Nested boxes have to be gathered from the innermost outwards,
// because a child is copied as it stands.
void Mp4BoxGather(Mp4Box *parent, Mp4Box *child) {
    // A null child, as Mp4BoxNew returns when out of memory, marks the parent failed, so builders
    // can pass results on without checking each one.
    if (child == nullptr) {
        if (parent != nullptr)
            parent->b_failed = 1;
        return;
    }
    if (parent != nullptr) {
        if (child->b_failed) {
            parent->b_failed = 1;
        } else {
            // The size includes the header: a child with four bytes of content gets 12. It has to
            // be set before the copy below.
            Mp4BoxSet32(child, 0, child->b->i_buffer);
            Put(parent, child->b->p_buffer, child->b->i_buffer);
        }
    }
    Mp4BoxFree(child);
}

void Mp4BoxFree(Mp4Box *box) {
    if (box == nullptr)
        return;
    MediaBlockRelease(box->b);
    free(box);
}

/* ---- "avcC" ---- */

Mp4Box *Mp4MuxAvcC(const Mp4Track *track) {
    // Both point into the track's extradata rather than to copies. When several sets are present,
    // the last SPS and the last PPS are written.
    const uint8_t *sps = nullptr, *pps = nullptr;
    size_t spsLen = 0, ppsLen = 0;
    IPC_ANNEXB_READER_S rd;
    if (track->fmt.i_extra > 0 && IPC_ANNEXB_Init(&rd, track->fmt.p_extra, track->fmt.i_extra) == 0) {
        const uint8_t *nal;
        size_t len;
        while (IPC_ANNEXB_Next(&rd, &nal, &len)) {
            /* Parameter sets longer than the record's 16-bit length are not kept. */
            if (len > UINT16_MAX)
                continue;
            int type = IPC_H264_NalType(nal);
            if (type == IPC_H264_NAL_SPS) {
                sps = nal;
                spsLen = len;
            } else if (type == IPC_H264_NAL_PPS) {
                pps = nal;
                ppsLen = len;
            }
        }
    }
    Mp4Box *box = Mp4BoxNew(MP4_FOURCC('a', 'v', 'c', 'C'));
    if (box == nullptr)
        return nullptr;
    Mp4BoxAdd8(box, 1);
    // Profile, compatibility and level are the three bytes after the one-byte NAL header, hence
    // the minimum of four. Otherwise the record states 77, 64, 30: Main profile, level 3.
    if (sps != nullptr && spsLen >= 4) {
        Mp4BoxAddBytes(box, sps + 1, 3);
    } else {
        Mp4BoxAdd8(box, 77);
        Mp4BoxAdd8(box, 64);
        Mp4BoxAdd8(box, 30);
    }
    // Six reserved one bits, then the NAL length size minus one: 3 declares four-byte lengths in
    // the samples.
    Mp4BoxAdd8(box, 0xFF);
    if (sps != nullptr) {
        // Three reserved one bits and an SPS count of 1. Without an SPS, 0xE0 gives a count of 0
        // and no length or data follows.
        Mp4BoxAdd8(box, 0xE1);
        Mp4BoxAdd16(box, static_cast<uint16_t>(spsLen));
        Mp4BoxAddBytes(box, sps, spsLen);
    } else {
        Mp4BoxAdd8(box, 0xE0);
    }
    if (pps != nullptr) {
        Mp4BoxAdd8(box, 1);
        Mp4BoxAdd16(box, static_cast<uint16_t>(ppsLen));
        Mp4BoxAddBytes(box, pps, ppsLen);
    } else {
        Mp4BoxAdd8(box, 0);
    }
    Mp4BoxSet32(box, 0, box->b->i_buffer);
    return box;
}

/* ---- "hvcC" ---- */

namespace {

constexpr int kHvccMaxUnits = 16;
// Limits the stack buffers used for parsing; a longer parameter set is parsed from its first 512
// bytes only.
constexpr size_t kParseMax = 512;

// A NAL unit borrowed from the extradata, which must stay alive until the record is written.
struct HvccUnit {
    const uint8_t *p;
    size_t n;
};
// Units for one array of the record, in stream order. arrayType is the H.265 NAL unit type written
// ahead of them, such as 32 for VPS or 33 for SPS.
struct HvccClass {
    uint8_t arrayType;
    int count;
    HvccUnit unit[kHvccMaxUnits];
};

/* Skips profile_tier_level(1, maxSubLayersMinus1) of ITU-T H.265. */
void SkipProfileTierLevel(IPC_BIT_READER_S *br, unsigned maxSub) {
    // The general part: 88 bits of profile data and 8 bits of level.
    IPC_BIT_READER_Skip(br, 96);
    uint8_t profilePresent[8] = {}, levelPresent[8] = {};
    for (unsigned i = 0; i < maxSub; ++i) {
        profilePresent[i] = static_cast<uint8_t>(IPC_BIT_READER_Read(br, 1));
        levelPresent[i] = static_cast<uint8_t>(IPC_BIT_READER_Read(br, 1));
    }
    // The flag pairs are padded to eight: with maxSub = 2, four flag bits are followed by 12
    // padding bits.
    if (maxSub > 0)
        IPC_BIT_READER_Skip(br, 2 * (8 - maxSub));
    for (unsigned i = 0; i < maxSub; ++i) {
        if (profilePresent[i])
            IPC_BIT_READER_Skip(br, 88);
        if (levelPresent[i])
            IPC_BIT_READER_Skip(br, 8);
    }
}

// The defaults mean 4:2:0 at 8 bits; the depth fields hold the bit depth minus 8.
struct SpsFields {
    unsigned chroma = 1, depthLuma = 0, depthChroma = 0;
};

// Walks the SPS from its start to the bit depths. Even unused fields must be consumed in order,
// because Exp-Golomb codes vary in width and each position depends on the fields before it.
SpsFields ParseHevcSps(const uint8_t *nal, size_t n) {
    SpsFields out;
    uint8_t buf[kParseMax];
    size_t len = IPC_ANNEXB_Unescape(nal, n < kParseMax ? n : kParseMax, buf);
    IPC_BIT_READER_S br;
    IPC_BIT_READER_Init(&br, buf, len);
    // The two-byte NAL header and the four-bit VPS id.
    IPC_BIT_READER_Skip(&br, 16 + 4);
    unsigned maxSub = IPC_BIT_READER_Read(&br, 3);
    IPC_BIT_READER_Skip(&br, 1);
    // The three-bit field can read 7 while the standard allows at most 6, so it is capped before
    // it drives the loops.
    SkipProfileTierLevel(&br, maxSub > 6 ? 6 : maxSub);
    IPC_BIT_READER_ReadUe(&br);
    uint32_t chroma = IPC_BIT_READER_ReadUe(&br);
    // The separate colour plane flag is present only for 4:4:4.
    if (chroma == 3)
        IPC_BIT_READER_Skip(&br, 1);
    // Picture width and height, then the conformance window, whose four offsets follow only when
    // its flag is set.
    IPC_BIT_READER_ReadUe(&br);
    IPC_BIT_READER_ReadUe(&br);
    if (IPC_BIT_READER_Read(&br, 1))
        for (int i = 0; i < 4; ++i)
            IPC_BIT_READER_ReadUe(&br);
    uint32_t luma = IPC_BIT_READER_ReadUe(&br);
    uint32_t chromaDepth = IPC_BIT_READER_ReadUe(&br);
    /* A truncated or malformed SPS keeps the defaults. */
    if (br.s32Overrun || chroma > 3 || luma > 7 || chromaDepth > 7)
        return out;
    out.chroma = chroma;
    out.depthLuma = luma;
    out.depthChroma = chromaDepth;
    return out;
}

}  // namespace

Mp4Box *Mp4MuxHvcC(const Mp4Track *track) {
    HvccClass cls[4] = {{32, 0, {}}, {33, 0, {}}, {34, 0, {}}, {39, 0, {}}};
    uint8_t general[12] = {};
    unsigned numTemporal = 0, nested = 0;
    SpsFields sps;
    bool haveVps = false, haveSps = false;
    const uint8_t *data = static_cast<const uint8_t *>(track->fmt.p_extra);
    size_t size = track->fmt.i_extra > 0 && data != nullptr ? static_cast<size_t>(track->fmt.i_extra) : 0;
    const uint8_t *end = data + size;
    const uint8_t *sc = size > 0 ? IPC_ANNEXB_FindStartCode(data, end) : end;
    while (sc != end) {
        const uint8_t *nal = sc + 3;
        const uint8_t *next = IPC_ANNEXB_FindStartCode(nal, end);
        /* Up to the next start code, its leading zero of a four-byte code included. */
        size_t n = static_cast<size_t>(next - nal);
        int k = -1;
        // The unit type sits in bits 1 to 6, so each case is the type doubled: 0x40 is 32, a VPS.
        // The mask drops the forbidden bit; bit 0 belongs to the layer id and must be zero to
        // match.
        switch (nal[0] & 0x7F) {
            case 0x40:
                k = 0;
                break;
            case 0x42:
                k = 1;
                break;
            case 0x44:
                k = 2;
                break;
            case 0x4E:
            case 0x50:
                k = 3;
                break;
            default:
                break;
        }
        if (k == 0 && !haveVps) {
            haveVps = true;
            uint8_t buf[kParseMax];
            size_t len = IPC_ANNEXB_Unescape(nal, n < kParseMax ? n : kParseMax, buf);
            if (len >= 4) {
                // The low four bits hold the sub-layer count minus one and the nesting flag: 0x01
                // gives numTemporal = 1 and nested = 1.
                numTemporal = ((buf[3] >> 1) & 7) + 1;
                nested = buf[3] & 1;
            }
            // The general profile and level bytes start at offset 6 of the unescaped VPS, so 18
            // bytes are needed. With fewer, the record carries zeros.
            if (len >= 18)
                memcpy(general, buf + 6, 12);
        } else if (k == 1 && !haveSps && static_cast<size_t>(end - nal) > 15) {
            haveSps = true;
            sps = ParseHevcSps(nal, n);
        }
        // Units past the sixteenth of a class are dropped, which keeps the writes inside unit[].
        if (k >= 0 && cls[k].count < kHvccMaxUnits) {
            cls[k].unit[cls[k].count].p = nal;
            cls[k].unit[cls[k].count].n = n;
            cls[k].count++;
        }
        sc = next;
    }
    Mp4Box *box = Mp4BoxNew(MP4_FOURCC('h', 'v', 'c', 'C'));
    if (box == nullptr)
        return nullptr;
    int arrays = 0;
    for (const HvccClass &c : cls)
        arrays += c.count > 0;
    Mp4BoxAdd8(box, 1);
    Mp4BoxAddBytes(box, general, sizeof(general));
    Mp4BoxAdd16(box, 0xF000);
    Mp4BoxAdd8(box, 0xFC);
    Mp4BoxAdd8(box, static_cast<uint8_t>(0xFC | sps.chroma));
    Mp4BoxAdd8(box, static_cast<uint8_t>(0xF8 | sps.depthLuma));
    Mp4BoxAdd8(box, static_cast<uint8_t>(0xF8 | sps.depthChroma));
    Mp4BoxAdd16(box, 0);
    // Packs the layer count, the nesting flag and the length size minus one: one nested layer
    // gives 0x08 | 0x04 | 3 = 0x0F.
    Mp4BoxAdd8(box, static_cast<uint8_t>(((numTemporal & 7) << 3) | (nested << 2) | 3));
    Mp4BoxAdd8(box, static_cast<uint8_t>(arrays));
    static const char *const kNames[4] = {"i_vps", "i_sps", "i_pps", "i_sei"};
    size_t dataLeft = size;
    for (const HvccClass &c : cls) {
        if (c.count == 0)
            continue;
        Mp4BoxAdd8(box, c.arrayType);
        Mp4BoxAdd16(box, static_cast<uint16_t>(c.count));
        for (int i = 0; i < c.count; ++i) {
            size_t n = c.unit[i].n;
            if (n > dataLeft || n > UINT16_MAX) {
                printf("-----> %s = %d, i = %d, i_buffer = %zu, i_data_left = %zu invalid!!, continue!\n",
                       kNames[&c - cls], c.count, i, n, dataLeft);
                continue;
            }
            Mp4BoxAdd16(box, static_cast<uint16_t>(n));
            Mp4BoxAddBytes(box, c.unit[i].p, n);
            dataLeft -= n;
        }
    }
    Mp4BoxSet32(box, 0, box->b->i_buffer);
    return box;
}

/* ---- "esds" ---- */

void Mp4AacConfig(uint32_t rate, unsigned channels, uint8_t out[2]) {
    // The position in this table is the MPEG-4 sampling frequency index, so the order must not
    // change.
    static const uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                        22050, 16000, 12000, 11025, 8000,  7350};
    unsigned best = 8;
    uint32_t bestDiff = UINT32_MAX;
    for (unsigned i = 0; i < 13; ++i) {
        uint32_t d = kRates[i] > rate ? kRates[i] - rate : rate - kRates[i];
        // The strict comparison keeps the first of two equally near rates: 46050 lies midway
        // between 48000 and 44100 and takes index 3, the higher rate.
        if (d < bestDiff) {
            bestDiff = d;
            best = i;
        }
    }
    if (channels == 0 || channels > 7)
        channels = 1;
    /* object type 2 (AAC-LC): 5 bits; rate index: 4 bits; channels: 4 bits */
    uint16_t v = static_cast<uint16_t>(2u << 11 | best << 7 | channels << 3);
    // For 16000 Hz mono the index is 8, so v = 0x1000 | 0x400 | 0x08 = 0x1408 and the bytes are 14
    // 08.
    out[0] = static_cast<uint8_t>(v >> 8);
    out[1] = static_cast<uint8_t>(v);
}

Mp4Box *Mp4MuxEsds(const Mp4Track *track) {
    Mp4Box *box = Mp4BoxFullNew(MP4_FOURCC('e', 's', 'd', 's'), 0, 0);
    if (box == nullptr)
        return nullptr;
    uint8_t dsi[2];
    Mp4AacConfig(track->fmt.audio.i_rate, track->fmt.audio.i_channels, dsi);
    // The second byte of each descriptor is the length of what follows, nested descriptors
    // included: 0x11 = 13 config bytes + 4 for the DSI, and 0x19 = 3 + 19 + 3. Adding or removing
    // a byte means correcting each enclosing length.
    const uint8_t body[] = {0x03, 0x19, 0x00,   0x00,   0x00,                                      // ES
                            0x04, 0x11, 0x40,   0x15,   0x00, 0x02, 0x28, 0x00, 0x00, 0xC8, 0xE0,  // config
                            0x00, 0x00, 0xB8,   0x18,                                              //
                            0x05, 0x02, dsi[0], dsi[1],                                            // DSI
                            0x06, 0x01, 0x02};                                                     // SL
    Mp4BoxAddBytes(box, body, sizeof(body));
    Mp4BoxSet32(box, 0, box->b->i_buffer);
    return box;
}
