// Big-endian output through the writer's I/O table. A failure is kept in the
// writer state and writing goes on: the caller learns of it when it saves.
#include "fmp4/isom-box.h"

#include <cstring>
#include <new>

// Turns integers into big-endian bytes and sends them to the I/O callbacks or, between
// isom_buffer_begin and isom_buffer_end, collects them in mov->wbuf. While collecting, wbase is
// the stream position of the first collected byte and wlen the number of bytes held, so their sum
// is the write position. Box writers pair isom_begin_box, which leaves room for the size, with
// isom_write_size, which seeks back to fill it in. Of several errors the latest is kept, and a
// later success does not clear it.
static inline void keep(mov_t *mov, int r) {
    if (r != 0)
        mov->error = r;
}

void isom_write(mov_t *mov, const void *data, uint64_t bytes) {
    if (bytes == 0)
        return;
    if (mov->buffered) {
        // The size of wbuf is its capacity here; just the first wlen bytes are data.
        const size_t end = mov->wlen + static_cast<size_t>(bytes);
        if (end <= mov->wbuf.size()) {
            memcpy(mov->wbuf.data() + mov->wlen, data, static_cast<size_t>(bytes));
            mov->wlen = end;
            return;
        }
        try {
            // Growing to twice the need keeps resizes rare: 600 bytes needed gives 1200. The
            // resize throws before wlen is touched, so after a failure the buffer still holds
            // exactly what was collected.
            mov->wbuf.resize(end < 512 ? 512 : 2 * end);
            memcpy(mov->wbuf.data() + mov->wlen, data, static_cast<size_t>(bytes));
            mov->wlen = end;
            return;
        } catch (const std::bad_alloc &) {
            // Out of memory: what is collected goes out, the rest directly.
            isom_buffer_end(mov);
        }
    }
    // Reached when nothing is being collected, or after growing failed and isom_buffer_end has
    // already sent the earlier bytes, which keeps the order.
    keep(mov, mov->io.write(mov->param, data, bytes));
}

// Hands the collected bytes to the I/O in one write.
static void flush(mov_t *mov) {
    if (mov->wlen > 0)
        keep(mov, mov->io.write(mov->param, mov->wbuf.data(), mov->wlen));
    // The position moves on even if the write failed, so offsets taken later stay consistent with
    // each other.
    mov->wbase += mov->wlen;
    mov->wlen = 0;
}

// A second begin changes nothing, so bytes already collected are not lost.
void isom_buffer_begin(mov_t *mov) {
    if (mov->buffered)
        return;
    // The position must be asked for before buffered is set; afterwards isom_tell would answer
    // from wbase itself.
    mov->wbase = isom_tell(mov);
    mov->wlen = 0;
    mov->buffered = true;
}

void isom_buffer_end(mov_t *mov) {
    if (!mov->buffered)
        return;
    flush(mov);
    mov->buffered = false;
}

// The big-endian fields: straight into the collected bytes when they fit.
template <size_t N>
static inline void put(mov_t *mov, const uint8_t (&b)[N]) {
    // When the bytes do not fit, isom_write takes over and grows the buffer.
    if (mov->buffered && mov->wlen + N <= mov->wbuf.size()) {
        memcpy(mov->wbuf.data() + mov->wlen, b, N);
        mov->wlen += N;
        return;
    }
    isom_write(mov, b, N);
}

void isom_w8(mov_t *mov, uint8_t v) {
    const uint8_t b[1] = {v};
    put(mov, b);
}

void isom_wb16(mov_t *mov, uint16_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    put(mov, b);
}

void isom_wb24(mov_t *mov, uint32_t v) {
    const uint8_t b[3] = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    put(mov, b);
}

void isom_wb32(mov_t *mov, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    put(mov, b);
}

void isom_wb64(mov_t *mov, uint64_t v) {
    isom_wb32(mov, static_cast<uint32_t>(v >> 32));
    isom_wb32(mov, static_cast<uint32_t>(v));
}

// Goes out in pieces of at most 64 bytes: 150 becomes 64, 64 and 22.
void isom_wzero(mov_t *mov, size_t bytes) {
    static const uint8_t zeros[64] = {0};
    while (bytes > 0) {
        size_t n = bytes < sizeof zeros ? bytes : sizeof zeros;
        isom_write(mov, zeros, n);
        bytes -= n;
    }
}

void isom_wtag(mov_t *mov, uint32_t tag) {
    isom_wb32(mov, tag);
}

void isom_wfullbox(mov_t *mov, uint8_t version, uint32_t flags) {
    isom_w8(mov, version);
    isom_wb24(mov, flags);
}

uint64_t isom_tell(mov_t *mov) {
    if (mov->buffered)
        return mov->wbase + mov->wlen;
    // A negative position is an error code: it is kept and 0 is returned in its place.
    int64_t pos = mov->io.tell(mov->param);
    if (pos < 0) {
        keep(mov, static_cast<int>(pos));
        return 0;
    }
    return static_cast<uint64_t>(pos);
}

void isom_seek(mov_t *mov, uint64_t offset) {
    // The I/O sees every seek: what was collected before it goes out first.
    if (mov->buffered) {
        // The flush has to come before wbase changes, as it still advances wbase for the old
        // position.
        flush(mov);
        mov->wbase = offset;
    }
    keep(mov, mov->io.seek(mov->param, static_cast<int64_t>(offset)));
}

// Returns where the box starts, for isom_write_size. The 8 bytes written here belong to the size
// the caller passes there.
uint64_t isom_begin_box(mov_t *mov, uint32_t type) {
    uint64_t offset = isom_tell(mov);
    isom_wb32(mov, 0);
    isom_wtag(mov, type);
    return offset;
}

size_t isom_write_each_track(mov_t *mov, size_t (*write)(mov_t *mov)) {
    // The previous track is put back at the end, so a caller in the middle of its own track is not
    // disturbed.
    mov_track_t *current = mov->track;
    size_t size = 0;
    for (mov_track_t &t : mov->tracks) {
        mov->track = &t;
        size += write(mov);
    }
    mov->track = current;
    return size;
}

// Patches the size at the start of the box and returns to the end, so writing can go on behind it.
// When collecting, the first seek sends out everything held so far and the second sends just the
// four size bytes.
size_t isom_write_size(mov_t *mov, uint64_t offset, size_t size) {
    uint64_t here = isom_tell(mov);
    isom_seek(mov, offset);
    isom_wb32(mov, static_cast<uint32_t>(size));
    isom_seek(mov, here);
    return size;
}
