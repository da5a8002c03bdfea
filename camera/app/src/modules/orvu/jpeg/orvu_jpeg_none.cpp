// Builds without libjpeg for the target: no picture decodes, so every
// enrolment fails.
#include "ipc_dbg_log.h"
#include "orvu_facedb.h"

extern "C" int JPEG_DecodeFile(const char *, int *, int *, int *, uint8_t *) {
    return -1;
}

extern "C" uint8_t *ORVU_FACEDB_JpegLoad(const char *, int *, int *) {
    IPC_LOG_ERR(ORVU, "jpeg load failed with decode file error\n");
    return nullptr;
}
