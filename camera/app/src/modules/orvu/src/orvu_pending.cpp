// Face and car entries until their detectors are built: registered,
// idempotent init and deinit, and a detect that fails every pass so that an
// enabled entry backs off.
#include "orvu_base.h"

extern "C" {
int ORVU_FACE_Init(void) {
    return 0;
}
int ORVU_FACE_UnloadModel(void) {
    return 0;
}
int ORVU_FACE_Detect(const void *, const VXI_VIDEO_FRAME_S *) {
    return -1;
}
int ORVU_CAR_Init(void) {
    return 0;
}
int ORVU_CAR_Deinit(void) {
    return 0;
}
int ORVU_CAR_Detect(const void *, const VXI_VIDEO_FRAME_S *) {
    return -1;
}
}
