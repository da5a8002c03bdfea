// Builds without the analytics library's families (no OpenCV for the
// target): the motion handle cannot be created, so the detector fails
// every pass and its worker backs off.
#include "../src/orvu_md_iva.h"
#include "ipc_dbg_log.h"

void *ORVU_MD_IvaInit(const IPC_CFG_MOVE_S *, float) {
    IPC_LOG_ERR(ORVU, "qvo_iva_move_init failed\n");
    return nullptr;
}

void ORVU_MD_IvaDeinit(void *) {}

int ORVU_MD_IvaDetect(void *, const ORVU_IMAGE_S *, const ORVU_IMAGE_S *, float, OrvuMdRect *, int) {
    return -1;
}
