/*
 * Cuts whole elementary streams held in memory into the frames a recorder is fed, and reads the
 * picture size from a frame. A caller loads a file with ReadAll, passes the bytes to the splitter
 * for its codec and gives a video frame to FrameSize. The splitters copy, so their results don't
 * depend on the input staying alive. FrameSize walks JPEG segments itself and hands an H.264 or
 * H.265 sequence parameter set to a parser that reads its fields strictly in order, because each
 * field's position depends on those before it. Nothing is shared between calls.
 */
#include "rec_tool_frames.h"

#include <algorithm>
#include <cstdio>

#include "ipc_bit_reader.h"
#include "rec_mp4.h"

namespace rectool {

namespace {

// Picture size from the first frame: H.264 / H.265 SPS or the JPEG frame header.
bool H264Size(const uint8_t *nal, size_t n, uint32_t *w, uint32_t *h) {
    // The escape bytes inside the NAL unit must go first, or every field after one would be read
    // from the wrong bit.
    std::vector<uint8_t> buf(n);
    buf.resize(IPC_ANNEXB_Unescape(nal, n, buf.data()));
    IPC_BIT_READER_S br;
    IPC_BIT_READER_Init(&br, buf.data(), buf.size());
    // Passes the one-byte NAL header. The 16 bits skipped after the profile are the constraint
    // flags and the level; the value read next is the set's id.
    IPC_BIT_READER_Skip(&br, 8);
    unsigned profile = IPC_BIT_READER_Read(&br, 8);
    IPC_BIT_READER_Skip(&br, 16);
    IPC_BIT_READER_ReadUe(&br);
    // Profiles outside the list don't carry the chroma format, and 4:2:0 is implied for them.
    unsigned chroma = 1;
    static const unsigned kHigh[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    if (std::find(std::begin(kHigh), std::end(kHigh), profile) != std::end(kHigh)) {
        chroma = IPC_BIT_READER_ReadUe(&br);
        if (chroma == 3)
            IPC_BIT_READER_Skip(&br, 1);
        // Both bit depths and the transform bypass flag: unused here, but they have to be consumed
        // to reach the scaling lists.
        IPC_BIT_READER_ReadUe(&br);
        IPC_BIT_READER_ReadUe(&br);
        IPC_BIT_READER_Skip(&br, 1);
        if (IPC_BIT_READER_Read(&br, 1)) {
            // Eight lists, or twelve for 4:4:4. Each has a flag of its own, and a list that is
            // absent takes no further bits.
            for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i) {
                if (!IPC_BIT_READER_Read(&br, 1))
                    continue;
                int size = i < 6 ? 16 : 64, last = 8, next = 8;
                // The list's length in bits is known only by decoding it: once next becomes 0 no
                // more deltas are stored. From last = 8, a delta of -8 gives 0 and ends the list,
                // while -16 gives 248 and goes on.
                for (int j = 0; j < size && next != 0; ++j) {
                    next = (last + IPC_BIT_READER_ReadSe(&br) + 256) % 256;
                    last = next == 0 ? last : next;
                }
            }
        }
    }
    IPC_BIT_READER_ReadUe(&br);
    // The order count type decides which fields follow: one value for type 0, a run of offsets for
    // type 1, none otherwise.
    unsigned pocType = IPC_BIT_READER_ReadUe(&br);
    if (pocType == 0) {
        IPC_BIT_READER_ReadUe(&br);
    } else if (pocType == 1) {
        IPC_BIT_READER_Skip(&br, 1);
        IPC_BIT_READER_ReadSe(&br);
        IPC_BIT_READER_ReadSe(&br);
        unsigned cycle = IPC_BIT_READER_ReadUe(&br);
        // The cap bounds the loop when a damaged stream yields a huge count.
        for (unsigned i = 0; i < cycle && i < 256; ++i)
            IPC_BIT_READER_ReadSe(&br);
    }
    IPC_BIT_READER_ReadUe(&br);
    IPC_BIT_READER_Skip(&br, 1);
    // Sizes are stored less one, in macroblocks of 16 pixels: stored 119 and 67 give 120 and 68,
    // that is 1920 by 1088 when frameMbsOnly is 1. When it is 0 the height counts field rows and
    // is doubled below.
    uint32_t mbW = IPC_BIT_READER_ReadUe(&br) + 1, mapH = IPC_BIT_READER_ReadUe(&br) + 1;
    unsigned frameMbsOnly = IPC_BIT_READER_Read(&br, 1);
    if (!frameMbsOnly)
        IPC_BIT_READER_Skip(&br, 1);
    IPC_BIT_READER_Skip(&br, 1);
    uint32_t cl = 0, cr = 0, ct = 0, cb = 0;
    if (IPC_BIT_READER_Read(&br, 1)) {
        cl = IPC_BIT_READER_ReadUe(&br);
        cr = IPC_BIT_READER_ReadUe(&br);
        ct = IPC_BIT_READER_ReadUe(&br);
        cb = IPC_BIT_READER_ReadUe(&br);
    }
    // One check covers all the reads above, so *w and *h are set only when the data lasted to the
    // cropping fields.
    if (br.s32Overrun)
        return false;
    // Cropping is stored in chroma units. For 4:2:0 frames cy is 2, so a bottom crop of 4 takes 8
    // lines off 1088 and leaves 1080.
    uint32_t cx = chroma == 0 || chroma == 3 ? 1 : 2, cy = (chroma == 1 ? 2 : 1) * (2 - frameMbsOnly);
    *w = mbW * 16 - cx * (cl + cr);
    *h = mapH * 16 * (2 - frameMbsOnly) - cy * (ct + cb);
    return true;
}

// Same approach as H264Size, with the size stored directly in pixels. What has to be stepped over
// here is the profile and level block, whose length varies with the number of sub-layers.
bool H265Size(const uint8_t *nal, size_t n, uint32_t *w, uint32_t *h) {
    std::vector<uint8_t> buf(n);
    buf.resize(IPC_ANNEXB_Unescape(nal, n, buf.data()));
    IPC_BIT_READER_S br;
    IPC_BIT_READER_Init(&br, buf.data(), buf.size());
    // The two-byte NAL header and a four-bit id.
    IPC_BIT_READER_Skip(&br, 20);
    unsigned maxSub = IPC_BIT_READER_Read(&br, 3);
    IPC_BIT_READER_Skip(&br, 1 + 96);
    // maxSub comes from three bits, so it is at most 7 and eight entries are enough.
    unsigned prof[8] = {}, lev[8] = {};
    for (unsigned i = 0; i < maxSub; ++i) {
        prof[i] = IPC_BIT_READER_Read(&br, 1);
        lev[i] = IPC_BIT_READER_Read(&br, 1);
    }
    // With any sub-layer present the flag pairs are padded to eight: for maxSub = 2, twelve more
    // bits are skipped.
    if (maxSub > 0)
        IPC_BIT_READER_Skip(&br, 2 * (8 - maxSub));
    // Only after all the flags come the sub-layer blocks, 88 bits for a profile and 8 for a level,
    // each present only if its flag was set. That is why the flags are kept in arrays.
    for (unsigned i = 0; i < maxSub; ++i)
        IPC_BIT_READER_Skip(&br, (prof[i] ? 88 : 0) + (lev[i] ? 8 : 0));
    IPC_BIT_READER_ReadUe(&br);
    unsigned chroma = IPC_BIT_READER_ReadUe(&br);
    if (chroma == 3)
        IPC_BIT_READER_Skip(&br, 1);
    uint32_t pw = IPC_BIT_READER_ReadUe(&br), ph = IPC_BIT_READER_ReadUe(&br);
    uint32_t cl = 0, cr = 0, ct = 0, cb = 0;
    if (IPC_BIT_READER_Read(&br, 1)) {
        cl = IPC_BIT_READER_ReadUe(&br);
        cr = IPC_BIT_READER_ReadUe(&br);
        ct = IPC_BIT_READER_ReadUe(&br);
        cb = IPC_BIT_READER_ReadUe(&br);
    }
    if (br.s32Overrun)
        return false;
    uint32_t cx = chroma == 1 || chroma == 2 ? 2 : 1, cy = chroma == 1 ? 2 : 1;
    *w = pw - cx * (cl + cr);
    *h = ph - cy * (ct + cb);
    return true;
}

}  // namespace

// Appends to *out without clearing it. False means that the file could not be opened.
bool ReadAll(const char *path, Bytes *out) {
    FILE *f = fopen(path, "rb");
    if (f == nullptr)
        return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        out->insert(out->end(), buf, buf + n);
    fclose(f);
    return true;
}

// Access units with every NAL unit behind a four-byte start code, as the
// camera's encoder hands them over.
std::vector<Frame> SplitAnnexB(const Bytes &in, IPC_ANNEXB_CODEC_E codec) {
    std::vector<Frame> frames;
    size_t pos = 0;
    while (pos < in.size()) {
        // The length of the next access unit; 0 ends the split, which also keeps the loop from
        // standing still.
        size_t n = IPC_ANNEXB_AccessUnitBytes(codec, in.data() + pos, in.size() - pos);
        if (n == 0)
            break;
        Frame f{{}, false};
        IPC_ANNEXB_READER_S rd;
        if (IPC_ANNEXB_Init(&rd, in.data() + pos, n) == 0) {
            const uint8_t *nal;
            size_t len;
            while (IPC_ANNEXB_Next(&rd, &nal, &len)) {
                static const uint8_t sc[4] = {0, 0, 0, 1};
                f.data.insert(f.data.end(), sc, sc + 4);
                f.data.insert(f.data.end(), nal, nal + len);
                int t = codec == IPC_ANNEXB_H264 ? IPC_H264_NalType(nal) : IPC_H265_NalType(nal);
                // One NAL unit of a random access type marks the whole unit as key: IDR for H.264,
                // types 16 to 23 for H.265.
                if (codec == IPC_ANNEXB_H264 ? t == IPC_H264_NAL_IDR : (t >= 16 && t <= 23))
                    f.key = true;
            }
        }
        if (!f.data.empty())
            frames.push_back(std::move(f));
        pos += n;
    }
    return frames;
}

// A picture starts at FF D8 FF and runs up to the next start, or to the end of the input for the
// last one. Bytes before the first start are dropped, and every picture counts as key.
std::vector<Frame> SplitJpeg(const Bytes &in) {
    std::vector<Frame> frames;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < in.size(); ++i)
        if (in[i] == 0xFF && in[i + 1] == 0xD8 && in[i + 2] == 0xFF)
            starts.push_back(i);
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] : in.size();
        frames.push_back(
            {Bytes(in.begin() + static_cast<long>(starts[k]), in.begin() + static_cast<long>(end)), true});
    }
    return frames;
}

bool FrameSize(const Bytes &f, int vcodec, uint32_t *w, uint32_t *h) {
    if (vcodec == REC_MP4_VCODEC_MJPEG) {
        // Starts behind the two-byte start marker. The bound i + 9 keeps the reads up to f[i + 8]
        // inside the frame.
        for (size_t i = 2; i + 9 < f.size();) {
            if (f[i] != 0xFF)
                return false;
            uint8_t m = f[i + 1];
            // C0 to CF are frame headers except C4, C8 and CC, which carry no picture size.
            if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
                *h = static_cast<uint32_t>(f[i + 5] << 8 | f[i + 6]);
                *w = static_cast<uint32_t>(f[i + 7] << 8 | f[i + 8]);
                return true;
            }
            // The stored length includes its own two bytes but not the marker: a length of 16
            // moves on by 18.
            i += 2 + static_cast<size_t>(f[i + 2] << 8 | f[i + 3]);
        }
        return false;
    }
    IPC_ANNEXB_READER_S rd;
    if (IPC_ANNEXB_Init(&rd, f.data(), f.size()) != 0)
        return false;
    const uint8_t *nal;
    size_t len;
    // The first matching parameter set decides the result, even when it can't be parsed.
    while (IPC_ANNEXB_Next(&rd, &nal, &len)) {
        if (vcodec == REC_MP4_VCODEC_H264 && IPC_H264_NalType(nal) == IPC_H264_NAL_SPS)
            return H264Size(nal, len, w, h);
        if (vcodec == REC_MP4_VCODEC_H265 && IPC_H265_NalType(nal) == IPC_H265_NAL_SPS)
            return H265Size(nal, len, w, h);
    }
    return false;
}

// One byte per sample, so 8000 Hz mono gives 160 bytes for 20 ms. The last frame may be shorter,
// and the lower limit of 1 keeps the loop moving for tiny rates.
std::vector<Bytes> SplitG711(const Bytes &in, uint32_t rate, uint32_t channels) {
    size_t step = std::max<size_t>(1, rate * channels / 50);
    std::vector<Bytes> out;
    for (size_t i = 0; i < in.size(); i += step)
        out.emplace_back(in.begin() + static_cast<long>(i),
                         in.begin() + static_cast<long>(std::min(in.size(), i + step)));
    return out;
}

std::vector<Bytes> SplitAdts(const Bytes &in) {
    std::vector<Bytes> out;
    size_t i = 0;
    while (i + 7 <= in.size() && in[i] == 0xFF && (in[i + 1] & 0xF0) == 0xF0) {
        // Thirteen bits spread over three bytes, header included: low bits 0, then 0x2E and 0x20
        // give 368 + 1 = 369. A length under 7 can't hold the header, and a frame running past the
        // input is dropped; both end the split.
        size_t len = static_cast<size_t>((in[i + 3] & 3) << 11 | in[i + 4] << 3 | in[i + 5] >> 5);
        if (len < 7 || i + len > in.size())
            break;
        out.emplace_back(in.begin() + static_cast<long>(i), in.begin() + static_cast<long>(i + len));
        i += len;
    }
    return out;
}

}  // namespace rectool
