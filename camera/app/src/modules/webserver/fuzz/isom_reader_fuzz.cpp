// Any bytes as an MP4 file for the reader: opening, the track descriptions,
// a seek and reading every sample must neither crash, read out of bounds nor
// allocate more than the input can hold.
#include "fmp4/isom-reader.h"

#include <cstring>
#include <vector>

namespace {

struct Input {
    const uint8_t *data;
    size_t size;
    uint64_t pos;
};

int Read(void *p, void *out, uint64_t n) {
    Input *in = static_cast<Input *>(p);
    // The position is tested first because Seek accepts offsets past the end: with size 10 and pos
    // 12 the unsigned subtraction would wrap to a huge remainder. A request that exceeds the rest
    // fails whole, without a partial copy or a moved position.
    if (in->pos > in->size || n > in->size - in->pos)
        return -5;
    memcpy(out, in->data + in->pos, n);
    in->pos += n;
    return 0;
}
int Seek(void *p, int64_t offset) {
    if (offset < 0)
        return -22;
    static_cast<Input *>(p)->pos = static_cast<uint64_t>(offset);
    return 0;
}
int64_t Tell(void *p) {
    return static_cast<int64_t>(static_cast<Input *>(p)->pos);
}

void OnVideo(void *, uint32_t, uint8_t, int, int, const void *extra, size_t bytes) {
    if (bytes > 0)
        (void)*static_cast<const volatile uint8_t *>(extra);
}
// Touches the last byte that the reader claims to pass. The volatile access keeps the compiler
// from dropping the load, so a length beyond the real data shows up under a memory checker.
void OnAudio(void *, uint32_t, uint8_t, int, int, int, const void *extra, size_t bytes) {
    if (bytes > 0)
        (void)static_cast<const volatile uint8_t *>(extra)[bytes - 1];
}
void OnSubtitle(void *, uint32_t, uint8_t, const void *extra, size_t bytes) {
    if (bytes > 0)
        (void)static_cast<const volatile uint8_t *>(extra)[bytes - 1];
}
void OnRead(void *, uint32_t, const void *, size_t, int64_t, int64_t, int) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size, 0};
    // The second slot is the write function, which stays empty because the input is only read.
    const isom_io io = {Read, nullptr, Seek, Tell};
    isom_reader_t *reader = isom_index_build(&io, &in);
    if (reader == nullptr)
        return 0;
    isom_reader_trackinfo_t info = {OnVideo, OnAudio, OnSubtitle};
    isom_reader_track_info(reader, &info, nullptr);
    (void)isom_reader_duration(reader);
    std::vector<uint8_t> buffer(4096);
    // The first pass reads from the start, the second from the seek position set at the end of the
    // first. The call limit bounds a pass even if the reader keeps returning samples.
    for (int pass = 0; pass < 2; pass++) {
        for (int i = 0; i < 100000; i++) {
            int r = isom_reader_read(reader, buffer.data(), buffer.size(), OnRead, nullptr);
            // Grows the buffer fourfold, from 4096 to 1048576 bytes in four steps. At that size
            // the same result falls through and ends the pass, which caps the memory used here.
            if (r == ISOM_READER_ESMALL && buffer.size() < (1u << 20)) {
                buffer.resize(buffer.size() * 4);
                continue;
            }
            if (r != 1)
                break;
        }
        // Then again from a time taken from the input.
        int64_t t = size > 0 ? static_cast<int64_t>(data[size - 1]) * 40 : 0;
        // The last input byte gives a time from 0 to 10200, in steps of 40.
        isom_stss_seek(reader, &t);
    }
    isom_reader_free(reader);
    return 0;
}
