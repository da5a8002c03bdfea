// Bilinear scaling of 8-bit interleaved images (1 to 4 channels): the
// vectorised resize behind qvo_resize's mode 1.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills the whole destination; reads and writes nothing outside the two
// buffers. Pixel centres are aligned (the cv::resize INTER_LINEAR mapping),
// weights in 11-bit fixed point, rounded once at the end.
void qvo_resize_bilinear_u8(const uint8_t *src, int src_width, int src_height, size_t src_stride,
                            uint8_t *dst, int dst_width, int dst_height, size_t dst_stride, int channels);
