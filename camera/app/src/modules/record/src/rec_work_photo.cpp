// Photos: one JPEG snapshot into the card's photo folder. In a file of its
// own, so that a test can link its own in place.
#include <unistd.h>

#include <cstdlib>

#include "rec_clock.h"
#include "rec_log.h"
#include "rec_work_internal.h"

using namespace recwork;

extern "C" int REC_WORK_Capture(int s32Sensor) {
    if (!CardReady() || s32Sensor < 0 || s32Sensor >= g_work.stDesc.u8ChnNum)
        return -1;
    std::lock_guard<std::mutex> lock(g_work.photoMu);
    REC_LIST_REQ_S &req = g_work.stPhotoReq;
    Context &ctx = g_work.photo;
    req = REC_LIST_REQ_S{};
    req.u32Chn = static_cast<uint32_t>(s32Sensor);
    req.u32Type = 2;
    req.u32TimeLen = 1;
    req.u32StartTime = static_cast<uint32_t>(REC_CLOCK_Now());
    ctx = Context{};
    if (REC_FILE_WriteOpen(REC_LIST_PHOTO, &ctx, &req) != 0) {
        REC_LOG_ERR("open fd %d error\n", ctx.fd);
        return -1;
    }
    REC_LOG_PRI("snap photo name: %s\n", req.szName);
    int rc = -1;
    uint8_t *buf = static_cast<uint8_t *>(malloc(REC_WORK_PHOTO_MAX));
    int32_t size = 0;
    if (buf == nullptr) {
        REC_LOG_ERR("malloc error\n");
    } else {
        if (g_work.stOps.funcCapturePic != nullptr)
            g_work.stOps.funcCapturePic(s32Sensor, buf, &size);
        if (size < 1 || size > REC_WORK_PHOTO_MAX) {
            REC_LOG_ERR("capture photo size(%d) error\n", size);
        } else {
            ctx.pu8Data = buf;
            ctx.stFrame.u32Len = static_cast<uint32_t>(size);
            if (REC_FILE_Write(REC_LIST_PHOTO, &ctx) <= 0)
                REC_LOG_ERR("capture write data error\n");
            else
                rc = 0;
        }
    }
    req.u32Size = REC_FILE_Close(REC_LIST_PHOTO, &ctx);
    if (rc == 0)
        rc = REC_LIST_Add(REC_LIST_PHOTO, &req);
    else
        unlink(ctx.szPath);  // no picture: no file that no index item names
    free(buf);
    ctx.pu8Data = nullptr;
    return rc;
}
