// rec-tool demux: plays a recording through the replay demuxer, one line per
// frame handed over: category, flags, length, timestamp.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "mp4demux/mp4_demux.h"
#include "mp4demux/mp4_demux_internal.h"
#include "rec_tool.h"

namespace {

// Spells the code with its top byte first, so 0x61766331 gives "avc1". A byte outside 32 to 126
// becomes a dot, which keeps the output line printable: a codec of 0 shows as "....".
void Fourcc(uint32_t c, char out[5]) {
    for (int i = 0; i < 4; i++) {
        char ch = static_cast<char>(c >> (24 - 8 * i));
        out[i] = ch >= 32 && ch < 127 ? ch : '.';
    }
    out[4] = 0;
}

// Big-endian, as the length and count fields of the configuration records are: bytes 0x01 0x02
// give 258.
uint16_t Be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// One length-prefixed parameter set at pos, written with a start code.
bool PutSet(const uint8_t *x, size_t n, size_t *pos, std::vector<uint8_t> *out) {
    // *pos must not be past n, or the unsigned subtraction wraps. The first test makes sure that
    // both length bytes exist before Be16 reads them, and the second that the whole set follows,
    // so *pos stays within n after a success.
    if (n - *pos < 2 || n - *pos - 2 < Be16(x + *pos))
        return false;
    size_t len = Be16(x + *pos);
    static const uint8_t kStart[] = {0, 0, 0, 1};
    // The two length bytes are replaced by the start code, not kept behind it.
    out->insert(out->end(), kStart, kStart + 4);
    out->insert(out->end(), x + *pos + 2, x + *pos + 2 + len);
    *pos += 2 + len;
    return true;
}

// The parameter sets of an "avcC" or "hvcC" in Annex-B form: files from
// elsewhere carry them only there, not in the frames.
std::vector<uint8_t> ParameterSets(const EsFormat &f) {
    std::vector<uint8_t> out;
    const uint8_t *x = static_cast<const uint8_t *>(f.p_extra);
    // A negative size would turn into a huge size_t; as 0 it fails both length tests below and the
    // result is empty.
    size_t n = f.i_extra > 0 ? static_cast<size_t>(f.i_extra) : 0, pos;
    if (f.i_codec == MP4_FOURCC('a', 'v', 'c', '1') && n >= 6) {
        pos = 6;
        // The low five bits of byte 5 count the sequence parameter sets: 0xE1 means one. A set cut
        // short ends the walk, and the sets gathered so far are still returned.
        for (unsigned i = 0, c = x[5] & 0x1F; i < c; i++)
            if (!PutSet(x, n, &pos, &out))
                return out;
        if (pos >= n)
            return out;
        // The picture parameter sets have a count byte of their own, which is why pos is checked
        // against n first.
        for (unsigned i = 0, c = x[pos++]; i < c; i++)
            if (!PutSet(x, n, &pos, &out))
                return out;
    } else if (f.i_codec == MP4_FOURCC('h', 'e', 'v', 'c') && n >= 23) {
        pos = 23;
        // Byte 22 counts the arrays. Each begins with a type byte and a two-byte count, hence the
        // three bytes that must be left and the count read at pos + 1.
        for (unsigned a = 0, arrays = x[22]; a < arrays && n - pos >= 3; a++) {
            unsigned c = Be16(x + pos + 1);
            pos += 3;
            for (unsigned i = 0; i < c; i++)
                if (!PutSet(x, n, &pos, &out))
                    return out;
        }
    }
    return out;
}

}  // namespace

// Returns 2 for bad arguments, 1 when the file can't be opened or played, otherwise 0. A failure
// to create the video output is only reported; the frame lines are still printed.
int RecToolDemux(int argc, char **argv) {
    const char *path = nullptr, *videoOut = nullptr;
    long long seekMs = -1;
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "--seek") == 0 && i + 1 < argc)
            seekMs = atoll(argv[++i]);
        else if (strcmp(argv[i], "--video-out") == 0 && i + 1 < argc)
            videoOut = argv[++i];
        else if (path == nullptr)
            path = argv[i];
        else
            path = nullptr, i = argc;
    }
    // Also reached with a second file name: the loop above then clears path and ends itself.
    if (path == nullptr) {
        fprintf(stderr, "usage: rec-tool demux FILE [--seek MS] [--video-out FILE]\n");
        return 2;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        perror(path);
        return 1;
    }
    Mp4DemuxVideoInfo vi{};
    Mp4DemuxAudioInfo ai{};
    DemuxContext *ctx = nullptr;
    if (Open(&ctx, fd, &vi, &ai) != 0) {
        close(fd);
        fprintf(stderr, "%s: not a playable recording\n", path);
        return 1;
    }
    char n[5];
    Fourcc(vi.codec, n);
    printf("video %s %u %u %u\n", n, vi.width, vi.height, vi.frame_rate);
    Fourcc(ai.codec, n);
    printf("audio %s %u %u %u %u\n", n, ai.channels, ai.bits_per_sample, ai.sample_rate, ai.frame_length);
    FILE *vout = videoOut != nullptr ? fopen(videoOut, "wb") : nullptr;
    if (videoOut != nullptr && vout == nullptr)
        perror(videoOut);
    // The sets go out before any frame, since a decoder needs them first. Only the first usable
    // video track counts.
    for (uint32_t i = 0; vout != nullptr && i < ctx->i_tracks; i++)
        if (ctx->track[i].b_ok && ctx->track[i].fmt.i_cat == ES_CAT_VIDEO) {
            std::vector<uint8_t> sets = ParameterSets(ctx->track[i].fmt);
            fwrite(sets.data(), 1, sets.size(), vout);
            break;
        }
    // Milliseconds on the command line, a thousand times finer for the demuxer: 1500 becomes
    // 1500000. Without the option seekMs stays -1 and playing starts where Open left it.
    if (seekMs >= 0)
        DemuxSeekTime(ctx, seekMs * 1000);
    std::vector<uint8_t> buf(1 << 20);
    for (;;) {
        // len carries the buffer's capacity in and the frame's length out, so it has to be set
        // again on each round.
        uint32_t len = static_cast<uint32_t>(buf.size()), flags = 0;
        int64_t ts = 0;
        int cat = 0;
        if (Demux(ctx, buf.data(), &len, &ts, &flags, &cat) == 0)
            break;
        // An empty result is not the end; only a return of 0 from Demux is.
        if (len == 0)
            continue;
        printf("%d %u %u %lld\n", cat, flags, len, static_cast<long long>(ts));
        // Category 1 is what goes to the video file; other categories are just listed.
        if (vout != nullptr && cat == 1)
            fwrite(buf.data(), 1, len, vout);
    }
    if (vout != nullptr)
        fclose(vout);
    Close(ctx);
    close(fd);
    return 0;
}
