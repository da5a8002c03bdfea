// Builds without the analytics library's families (no OpenCV for the
// target): no face handle can be created, so the face detector fails every
// pass and enrolment fails.
#include "../src/orvu_face_iva.h"

void *ORVU_FACE_IvaInit(const IPC_CFG_FACE_S *) {
    return nullptr;
}

void ORVU_FACE_IvaDeinit(void *) {}

int ORVU_FACE_IvaDetect(void *, const ORVU_IMAGE_S *, const ORVU_IMAGE_S *, float,
                        std::vector<OrvuFaceNode> *faces) {
    faces->clear();
    return -1;
}

int ORVU_FACE_IvaCompute(void *, const uint8_t *, int, int, std::vector<OrvuFaceNode> *faces) {
    faces->clear();
    return -1;
}

int ORVU_FACE_IvaSetGallery(void *, const uint8_t *, int) {
    return -1;
}

int ORVU_FACE_IvaWritePadded(const uint8_t *, int, int, int, int, const char *) {
    return -1;
}
