// File and segment type boxes: both carry the writer's brand list.
#include "fmp4/isom-box.h"
#include "fmp4/isom-object.h"

// Writes both type boxes with one body whose size is worked out from the brand count beforehand,
// so nothing is patched later: two compatible brands give 16 + 4 * 2 = 24 bytes.
static size_t write_brands(mov_t *mov, uint32_t type) {
    size_t size = 16 + 4 * static_cast<size_t>(mov->ftyp.brands_count);
    isom_wb32(mov, static_cast<uint32_t>(size));
    isom_wtag(mov, type);
    isom_wb32(mov, mov->ftyp.major_brand);
    isom_wb32(mov, mov->ftyp.minor_version);
    for (int i = 0; i < mov->ftyp.brands_count; i++)
        isom_wb32(mov, mov->ftyp.compatible_brands[i]);
    return size;
}

size_t isom_write_ftyp(mov_t *mov) {
    return write_brands(mov, ISOM_TAG('f', 't', 'y', 'p'));
}

size_t isom_write_styp(mov_t *mov) {
    return write_brands(mov, ISOM_TAG('s', 't', 'y', 'p'));
}
