// The operations table through which the MP4 module reads and writes: the
// caller decides where the bytes go (memory, file, socket).
#ifndef FMP4_ISOM_IO_H
#define FMP4_ISOM_IO_H

#include <cstdint>

struct isom_io {
    // Each returns 0, or a negative error; tell returns the position or a negative error.
    int (*read)(void *param, void *data, uint64_t bytes);
    int (*write)(void *param, const void *data, uint64_t bytes);
    int (*seek)(void *param, int64_t offset);  // absolute position
    int64_t (*tell)(void *param);
};

#endif
