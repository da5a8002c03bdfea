/*
 * The face feature record: 524 bytes, little-endian, as the camera stores it
 * per enrolled face in its face database and hands it back as the gallery.
 * Plain C and free of the image library, so that the camera build checks its
 * layout too.
 */
#ifndef QVO_IVA_FACE_FEATURE_H
#define QVO_IVA_FACE_FEATURE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVO_IVA_FACE_FEATURE_DIM 512
#define QVO_IVA_FACE_FEATURE_BYTES 524

typedef struct {
    uint8_t values[QVO_IVA_FACE_FEATURE_DIM]; /* quantised feature */
    int32_t norm2;                            /* sum of (value - zero_point)^2 */
    int32_t zp_sum;                           /* zero_point x sum of the values */
    int32_t zero_point;                       /* records compare only with equal zero points */
} qvo_iva_face_feature_t;

/* Record from / to its stored bytes (explicit little-endian words). */
void qvo_iva_face_feature_read(const uint8_t *bytes, qvo_iva_face_feature_t *out);
void qvo_iva_face_feature_write(const qvo_iva_face_feature_t *in, uint8_t *bytes);

#ifdef __cplusplus
}
#endif

#endif
