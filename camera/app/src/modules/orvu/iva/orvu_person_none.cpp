// Builds without the analytics library's families (no OpenCV for the
// target): no person handle can be created, so the person detector fails
// every pass and its worker backs off.
#include "../src/orvu_person_iva.h"

void *ORVU_PERSON_IvaInit(const IPC_CFG_HUMAN_S *) {
    return nullptr;
}

void ORVU_PERSON_IvaDeinit(void *) {}

int ORVU_PERSON_IvaDetect(void *, const ORVU_IMAGE_S *, const ORVU_IMAGE_S *, float,
                          std::vector<OrvuPersonBox> *boxes) {
    boxes->clear();
    return -1;
}

void *ORVU_PERSON_PaxInit(const float *) {
    return nullptr;
}

void ORVU_PERSON_PaxDeinit(void *) {}

int ORVU_PERSON_PaxDetect(void *, const std::vector<OrvuPaxNode> &, uint32_t *in, uint32_t *out) {
    *in = *out = 0;
    return -1;
}
