// The face family behind a narrow seam, so that the detector and the face
// database compile where the family (which needs OpenCV) is not built.
#pragma once

#include <cstdint>
#include <vector>

#include "ipc_cfg_param.h"
#include "orvu_framebuf.h"

#define ORVU_FACE_FEATURE_LEN 524

struct OrvuFaceNode {
    float x, y, w, h;     /* face box, work-image pixels */
    float cx, cy, cw, ch; /* crop rectangle that face pictures show */
    float score;
    int32_t s32TrackId;
    uint8_t u8Recognized;
    int32_t s32Index; /* position in the installed gallery */
    uint8_t au8Feature[ORVU_FACE_FEATURE_LEN];
};

// A face handle for these settings, or null.
void *ORVU_FACE_IvaInit(const IPC_CFG_FACE_S *pstCfg);
void ORVU_FACE_IvaDeinit(void *pHandle);
// One frame (input image at the network size, and the work image): the
// faces found. 0, or the family's failure code (the list is then empty).
int ORVU_FACE_IvaDetect(void *pHandle, const ORVU_IMAGE_S *pstInput, const ORVU_IMAGE_S *pstWork,
                        float f32Scale, std::vector<OrvuFaceNode> *pvecFaces);
// The faces of one still RGB picture. 0 or the family's failure code.
int ORVU_FACE_IvaCompute(void *pHandle, const uint8_t *pu8Rgb, int s32Width, int s32Height,
                         std::vector<OrvuFaceNode> *pvecFaces);
// Installs count features back to back as the gallery; 0 or -1.
int ORVU_FACE_IvaSetGallery(void *pHandle, const uint8_t *pu8Features, int s32Count);
// Writes the RGB picture scaled and padded into a width x height JPEG (BGR
// order, the root prefix applied). 0 or -1.
int ORVU_FACE_IvaWritePadded(const uint8_t *pu8Rgb, int s32Width, int s32Height, int s32OutW, int s32OutH,
                             const char *pszPath);
