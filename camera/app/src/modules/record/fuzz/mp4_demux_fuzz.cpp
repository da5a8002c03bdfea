// The replay demuxer on arbitrary files: Open, DemuxGetLength, Demux into a
// 1 MiB buffer until the end, a seek to the middle, a few more reads, Close;
// then the replay's read adapter on the same file with buffers down to a
// few bytes (the MJPEG marker goes in front of what the demuxer wrote).
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "mp4demux/mp4_demux.h"
#include "rec_mp4_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = "/tmp/mp4_demux_fuzz_" + std::to_string(getpid()) + ".mp4";
    static std::vector<uint8_t> buf(1 << 20);
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    FILE *in = fopen(path.c_str(), "rb");
    if (in == nullptr)
        return 0;
    DemuxContext *ctx = nullptr;
    if (Open(&ctx, fileno(in), nullptr, nullptr) == 0) {
        uint64_t fileSize = 0;
        uint32_t timescale = 0, duration = 0;
        DemuxGetLength(ctx, &fileSize, &timescale, &duration);
        auto read = [&](int calls) {
            for (int i = 0; i < calls; i++) {
                uint32_t len = static_cast<uint32_t>(buf.size()), flags = 0;
                int64_t ts = 0;
                int cat = 0;
                if (Demux(ctx, buf.data(), &len, &ts, &flags, &cat) == 0)
                    break;
            }
        };
        read(100000);
        if (timescale != 0)
            DemuxSeekTime(ctx, static_cast<int64_t>(duration) * 500000 / timescale);
        read(5);
        Close(ctx);
    }
    fclose(in);
    REC_MP4_READ_VIDEO_S v;
    REC_MP4_READ_AUDIO_S a;
    if (REC_MP4_READER *r = REC_MP4_ReadOpen(path.c_str(), &v, &a)) {
        static const uint32_t kCaps[] = {0, 1, 2, 3, 64, 1 << 20};
        for (int i = 0; i < 100000; i++) {
            uint32_t len = kCaps[i % 6];
            int64_t ms = 0;
            int kind = 0;
            if (REC_MP4_Read(r, buf.data(), &len, &ms, &kind) <= 0 && i % 6 > 1)
                break;
        }
        uint64_t fileSize = 0;
        uint32_t ms = 0;
        if (REC_MP4_GetDuration(r, &fileSize, &ms) == 0)
            REC_MP4_Seek(r, ms / 2);
        REC_MP4_ReadClose(r);
    }
    return 0;
}
