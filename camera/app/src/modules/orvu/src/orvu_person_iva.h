// The person and passenger-count families behind a narrow seam, so that the
// detector compiles where the families (which need OpenCV) are not built.
#pragma once

#include <cstdint>
#include <vector>

#include "ipc_cfg_param.h"
#include "orvu_framebuf.h"

struct OrvuPersonBox {
    int32_t s32MoveState; /* 1 moving, other values not */
    int32_t s32TrackId;
    double x, y, w, h; /* work-image pixels */
};

struct OrvuPaxNode {
    int32_t s32Id;
    float x, y, w, h; /* fractions of the work image */
};

// A person handle for these settings, or null.
void *ORVU_PERSON_IvaInit(const IPC_CFG_HUMAN_S *pstCfg);
void ORVU_PERSON_IvaDeinit(void *pHandle);
// The persons of one frame (input image 512 x 288 and work image): 0, or -1
// when the family failed (the list is then empty).
int ORVU_PERSON_IvaDetect(void *pHandle, const ORVU_IMAGE_S *pstInput, const ORVU_IMAGE_S *pstWork,
                          float f32Scale, std::vector<OrvuPersonBox> *pvecBoxes);

// A passenger-count handle for the line (x0, y0, x1, y1 as frame fractions), or null.
void *ORVU_PERSON_PaxInit(const float af32Line[4]);
void ORVU_PERSON_PaxDeinit(void *pHandle);
// Counts one frame's tracks: 0 with the ids counted in and out, or -1.
int ORVU_PERSON_PaxDetect(void *pHandle, const std::vector<OrvuPaxNode> &vecNodes, uint32_t *pu32In,
                          uint32_t *pu32Out);
