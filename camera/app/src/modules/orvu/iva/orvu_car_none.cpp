// Builds without the analytics library's families (no OpenCV for the
// target): no car handle can be created, so the car detector fails every
// pass and its worker backs off.
#include "../src/orvu_car_iva.h"

void *ORVU_CAR_IvaInit(const IPC_CFG_CAR_S *) {
    return nullptr;
}

void ORVU_CAR_IvaDeinit(void *) {}

int ORVU_CAR_IvaDetect(void *, const ORVU_IMAGE_S *, const ORVU_IMAGE_S *, float,
                       std::vector<OrvuCarNode> *cars, std::vector<OrvuCarNode> *ready) {
    cars->clear();
    ready->clear();
    return -1;
}

int ORVU_CAR_WritePicture(const ORVU_IMAGE_S *, const OrvuRect *, const char *) {
    return -1;
}
