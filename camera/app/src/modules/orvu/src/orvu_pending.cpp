// The face entry until its detector is built: registered,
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
}
