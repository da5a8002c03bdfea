// The MP4 writer on arbitrary first frames: byte 0 picks H.264 (even) or
// H.265 (odd); the rest is the first frame for the decoder configuration
// records, then split into a few frames (each behind a one-byte length) that
// go through REC_MP4_Write into a temporary file, which is then closed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "rec_mp4.h"
#include "rec_mp4_mux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const bool hevc = data[0] & 1;
    const uint8_t *frame = data + 1;
    const size_t n = size - 1;
    std::vector<uint8_t> copy(frame, frame + n);  // exact size: overreads are caught

    Mp4Track t{};
    EsFormatInit(&t.fmt, ES_CAT_VIDEO,
                 hevc ? MP4_FOURCC('h', 'e', 'v', 'c') : MP4_FOURCC('h', '2', '6', '4'));
    t.fmt.i_extra = static_cast<int>(n);
    t.fmt.p_extra = copy.empty() ? nullptr : copy.data();
    Mp4BoxFree(hevc ? Mp4MuxHvcC(&t) : Mp4MuxAvcC(&t));

    static const std::string path = "/tmp/mp4_mux_fuzz_" + std::to_string(getpid()) + ".mp4";
    REC_MP4_WRITER *w = REC_MP4_Open(path.c_str());
    if (w == nullptr)
        return 0;
    REC_MP4_VIDEO_INFO_S vi{hevc ? REC_MP4_VCODEC_H265 : REC_MP4_VCODEC_H264,
                            320,
                            240,
                            25,
                            static_cast<uint32_t>(n),
                            copy.empty() ? nullptr : copy.data()};
    REC_MP4_AddVideo(w, &vi);
    REC_MP4_AUDIO_INFO_S ai{REC_MP4_ACODEC_AAC, 1, 16, 16000, 1024};
    REC_MP4_AddAudio(w, &ai);
    size_t pos = 0;
    int64_t ms = 0;
    for (int k = 0; k < 8 && pos < n; ++k) {
        size_t len = frame[pos++];
        if (len > n - pos)
            len = n - pos;
        std::vector<uint8_t> f(frame + pos, frame + pos + len);
        REC_MP4_Write(w, f.empty() ? nullptr : f.data(), static_cast<uint32_t>(len), ms, 1 + k % 3);
        pos += len;
        ms += 40;
    }
    REC_MP4_Close(w);
    unlink(path.c_str());
    return 0;
}
