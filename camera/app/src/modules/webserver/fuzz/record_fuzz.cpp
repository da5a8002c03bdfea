// Any bytes as an H.264 or H.265 access unit and as a stored configuration
// record: conversion, record load and save, and the fragment writer over the
// result must neither crash nor read out of bounds.
#include "fmp4/avc-annexb.h"
#include "fmp4/frag-writer.h"
#include "fmp4/hevc-annexb.h"
#include "fmp4/isom-object.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Output file in memory for the fragment writer, which goes back to patch sizes. The vector never
// shrinks, and pos may lie anywhere from 0 to its end.
struct Sink {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
};

int Write(void *p, const void *data, uint64_t n) {
    Sink *s = static_cast<Sink *>(p);
    // Grows only when the write passes the end. Patching 4 bytes at position 4 of 100 overwrites
    // them and leaves the length at 100.
    if (s->pos + n > s->bytes.size())
        s->bytes.resize(s->pos + n);
    memcpy(s->bytes.data() + s->pos, data, n);
    s->pos += n;
    return 0;
}
// Refuses offsets beyond the end, so a later write cannot leave a gap; the end itself is allowed
// for appending.
int Seek(void *p, int64_t off) {
    Sink *s = static_cast<Sink *>(p);
    if (off < 0 || static_cast<uint64_t>(off) > s->bytes.size())
        return -1;
    s->pos = static_cast<size_t>(off);
    return 0;
}
int64_t Tell(void *p) {
    return static_cast<int64_t>(static_cast<Sink *>(p)->pos);
}

void Mux(uint8_t object, const uint8_t *record, int record_bytes, const uint8_t *sample, int sample_bytes) {
    // Covers both failure values: the H.264 save returns -1, the H.265 save 0.
    if (record_bytes <= 0)
        return;
    Sink sink;
    isom_io io{nullptr, Write, Seek, Tell};
    frag_writer_t *w = frag_writer_create(&io, &sink, FRAG_WRITER_SEGMENT);
    int track = frag_writer_add_video(w, object, 64, 64, record, static_cast<size_t>(record_bytes));
    if (track >= 0) {
        size_t n = sample_bytes > 0 ? static_cast<size_t>(sample_bytes) : 0;
        // The first sample is only queued, the second, 40 ms later, pushes it out as a fragment,
        // and the save writes the second. Without the save that last sample would be dropped.
        frag_writer_write(w, track, sample, n, 1000, 1000, 1);
        frag_writer_write(w, track, sample, n, 1040, 1040, 0);
        frag_writer_save_segment(w);
    }
    frag_writer_destroy(w);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Output can outgrow the input, since a three-byte start code becomes a four-byte length. A
    // hundred one-byte units take 400 bytes in and 500 out, more than the 464 here, so the
    // converter's check for a full output is reached too.
    std::vector<uint8_t> out(size + 64);
    std::vector<uint8_t> record(65536);

    // Allocated once and used in place, because the record holds pointers into its own data array.
    // The parentheses zero it before the converter runs.
    std::unique_ptr<avc_t> avc(new avc_t());
    int n = h264_stream(avc.get(), data, size, out.data(), out.size());
    Mux(ISOM_OBJECT_H264, record.data(),
        avc_decoder_configuration_record_save(avc.get(), record.data(), record.size()), out.data(), n);

    std::unique_ptr<hevc_t> hevc(new hevc_t());
    n = hevc_stream(hevc.get(), data, size, out.data(), out.size());
    Mux(ISOM_OBJECT_HEVC, record.data(),
        hevc_decoder_configuration_record_save(hevc.get(), record.data(), record.size()), out.data(), n);

    // Here the raw input is taken as a stored record, independent of the conversion above. Only a
    // load that consumed bytes goes on to be saved and written out as start-code units, and the
    // second call overwrites the first one's output.
    std::unique_ptr<avc_t> loaded(new avc_t());
    if (avc_decoder_configuration_record_load(data, size, loaded.get()) > 0) {
        avc_decoder_configuration_record_save(loaded.get(), record.data(), record.size());
        avc_to_nalu(loaded.get(), record.data(), record.size());
    }
    std::unique_ptr<hevc_t> hloaded(new hevc_t());
    if (hevc_decoder_configuration_record_load(data, size, hloaded.get()) > 0) {
        hevc_decoder_configuration_record_save(hloaded.get(), record.data(), record.size());
        hevc_to_nalu(hloaded.get(), record.data(), record.size());
    }
    return 0;
}
