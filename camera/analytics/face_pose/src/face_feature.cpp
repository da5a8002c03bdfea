// Byte form of the face feature record. The record crosses the library
// boundary and lands in the face database file: its layout is fixed on every
// target, the camera's 32-bit build included.
#include "qvo_iva_face_feature.h"

#include <cstring>

static_assert(sizeof(qvo_iva_face_feature_t) == QVO_IVA_FACE_FEATURE_BYTES, "feature record is 524 bytes");
static_assert(offsetof(qvo_iva_face_feature_t, norm2) == 512 &&
                  offsetof(qvo_iva_face_feature_t, zp_sum) == 516 &&
                  offsetof(qvo_iva_face_feature_t, zero_point) == 520,
              "feature record words");

namespace {

int32_t ReadLe32(const uint8_t *p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void WriteLe32(int32_t v, uint8_t *p) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(u >> (8 * i));
}

}  // namespace

extern "C" void qvo_iva_face_feature_read(const uint8_t *bytes, qvo_iva_face_feature_t *out) {
    memcpy(out->values, bytes, QVO_IVA_FACE_FEATURE_DIM);
    out->norm2 = ReadLe32(bytes + 512);
    out->zp_sum = ReadLe32(bytes + 516);
    out->zero_point = ReadLe32(bytes + 520);
}

extern "C" void qvo_iva_face_feature_write(const qvo_iva_face_feature_t *in, uint8_t *bytes) {
    memcpy(bytes, in->values, QVO_IVA_FACE_FEATURE_DIM);
    WriteLe32(in->norm2, bytes + 512);
    WriteLe32(in->zp_sum, bytes + 516);
    WriteLe32(in->zero_point, bytes + 520);
}
