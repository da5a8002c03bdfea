// Duration of a recording, for the record lists' repair of their items.
// Only this operation lives here, so that a test can link its own in place.
#include "rec_file.h"

#include "rec_log.h"
#include "rec_mp4_read.h"

extern "C" int REC_FILE_GetInfo(const char *pszPath, uint32_t *pu32Duration) {
    if (pu32Duration == nullptr)
        return -1;
    *pu32Duration = 0;
    REC_MP4_READ_VIDEO_S v{};
    REC_MP4_READER *r = pszPath != nullptr ? REC_MP4_ReadOpen(pszPath, &v, nullptr) : nullptr;
    if (r == nullptr) {
        REC_LOG_ERR("open mp4 file %s error\n", pszPath != nullptr ? pszPath : "");
        return -1;
    }
    uint64_t size = 0;
    int rc = -1;
    if (v.u32Width > 0 && v.u32Height > 0 && v.u32FrameRate > 0 &&
        REC_MP4_GetDuration(r, &size, pu32Duration) == 0)
        rc = 0;
    else
        REC_LOG_ERR("rec file %s error\n", pszPath);
    REC_MP4_ReadClose(r);
    return rc;
}
