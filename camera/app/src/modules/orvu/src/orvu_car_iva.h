// The car family behind a narrow seam, so that the detector compiles where the
// family (which needs OpenCV) is not built.
#pragma once

#include <cstdint>
#include <vector>

#include "ipc_cfg_param.h"
#include "orvu_framebuf.h"

struct OrvuRect {
    double x, y, w, h; /* work-image pixels */
};

struct OrvuCarNode {
    int32_t s32TrackId;
    int32_t s32HasPlate; /* 1: a plate was read */
    OrvuRect stBox;
    OrvuRect stPlateBox;
    OrvuRect stPlateRegion; /* the enlarged plate box that plate pictures show */
    int32_t as32Chars[10];  /* class indices; 99 and above: none */
};

// A car handle for these settings, or null.
void *ORVU_CAR_IvaInit(const IPC_CFG_CAR_S *pstCfg);
void ORVU_CAR_IvaDeinit(void *pHandle);
// One frame (input image 512 x 288 and work image): the cars of the frame
// and those whose plate result is ready. 0, or the family's failure code
// (the lists are then empty).
int ORVU_CAR_IvaDetect(void *pHandle, const ORVU_IMAGE_S *pstInput, const ORVU_IMAGE_S *pstWork,
                       float f32Scale, std::vector<OrvuCarNode> *pvecCars,
                       std::vector<OrvuCarNode> *pvecReady);
// Writes a JPEG of the work image (RGB) in BGR order: the rectangle
// (truncated to whole pixels and clipped to the image), or the whole image
// for null. 0, or -1 when the rectangle is empty or the file was not written.
int ORVU_CAR_WritePicture(const ORVU_IMAGE_S *pstWork, const OrvuRect *pstRect, const char *pszPath);
