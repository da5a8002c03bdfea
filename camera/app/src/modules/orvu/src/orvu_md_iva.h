// The motion family behind a narrow seam, so that the detector compiles
// where the family (which needs OpenCV) is not built.
#pragma once

#include <cstdint>

#include "ipc_cfg_param.h"
#include "orvu_framebuf.h"

struct OrvuMdRect {
    int32_t x, y, w, h;
};

// A family handle for the configured region at that work scale, or null
// ("qvo_iva_move_init failed" logged).
void *ORVU_MD_IvaInit(const IPC_CFG_MOVE_S *pstCfg, float f32Scale);
void ORVU_MD_IvaDeinit(void *pHandle);
// Moving areas of the input image (512 x 288) and the work image: -1 on a
// failed detection, else the number found, of which up to max are written.
int ORVU_MD_IvaDetect(void *pHandle, const ORVU_IMAGE_S *pstInput, const ORVU_IMAGE_S *pstWork,
                      float f32Scale, OrvuMdRect *pstRects, int s32Max);
