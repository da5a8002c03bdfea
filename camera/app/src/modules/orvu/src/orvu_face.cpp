// Face detection and recognition: faces tracked in a ten-entry table, one
// picture per track rewritten at each improvement, one face result per
// track, boxes on OSD box slot 4 and optional event recordings. The gallery
// mutex and the handle it guards outlive init and deinit, so that the web
// interface's enrolment (which uses the handle) never meets a freed one.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "ipc_dbg_log.h"
#include "ipc_video.h"
#include "ipc_video_osd.h"
#include "orvu_base.h"
#include "orvu_car_iva.h"
#include "orvu_cardb.h"
#include "orvu_face_iva.h"
#include "orvu_facedb.h"
#include "orvu_framebuf.h"
#include "rec_work.h"

namespace {

// Turns frames into tracked faces, pictures, results and boxes. ORVU_FACE_Detect converts the
// frame, runs the face family, lets Expire close old tracks and passes each face to Track, which
// picks an entry and has Fill and SavePicture update it. A recognised track gets its result when
// its picture is written, an unrecognised one when it expires. g_mu covers the tracks and images,
// g_gallery the handle; a method that needs both takes g_mu first. Compute and RecogLibAdd take
// only g_gallery, so they wait for the network call but not for the rest of a pass.
constexpr int kTracks = 10;
// Counted from u64Time, which only Fill moves, so it is the time since the entry last changed and
// not since the face was last seen.
constexpr uint64_t kExpireMs = 5000;
constexpr int kRecChn = 0, kRecType = 4, kRecSeconds = 10;
constexpr const char *kResultDir = "/data/face_result";
constexpr int kPadSize = 250;

// szPath stays the same for the life of a track, so a better picture overwrites the earlier one.
// stRecord counts only while bHasRecord is true.
struct ORVU_FACE_TRACK_S {
    int32_t s32TrackId = -1;
    uint32_t u32Recognized = 0;
    uint8_t u8ResultAdded = 0;
    float f32BestScore = 0;
    uint64_t u64Time = 0; /* 0: free entry */
    char szPath[64] = {};
    ORVU_FACEDB_ITEM_S stRecord{};
    bool bHasRecord = false;
};

struct FaceState {
    bool init = false;
    int32_t s32Shown = 0;
    uint32_t u32PicCount = 0;
    ORVU_FACE_TRACK_S astTrack[kTracks];
    ORVU_IMAGE_S stWork{};
    ORVU_IMAGE_S stInput{};
};

// The worker's pass, and init and deinit from a reconfiguration or a stop.
std::mutex g_mu;
FaceState g_face;
// Detection against gallery replacement and enrolment; guards the handle.
std::mutex g_gallery;
void *g_handle = nullptr;

// The monotonic clock does not jump when the wall clock is set, which would expire tracks early or
// late. 12 s and 345678901 ns give 12345.
uint64_t MonoMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}
uint64_t (*g_now)(void) = MonoMs;

void InputSize(uint8_t method, uint32_t *w, uint32_t *h) {
    switch (method) {
        case 1:
            *w = 768, *h = 448;
            break;
        case 2:
            *w = 1024, *h = 576;
            break;
        default:
            *w = 512, *h = 288;
    }
}

void StoreResult(ORVU_FACE_TRACK_S &t) {
    FACE_RESULT_Add(t.bHasRecord ? &t.stRecord : nullptr, t.szPath);
}

void Fill(ORVU_FACE_TRACK_S &t, const OrvuFaceNode &f, uint64_t now) {
    t.u64Time = now;
    t.f32BestScore = f.score;
    t.u32Recognized = f.u8Recognized;
    // A recognised face whose index the database cannot deliver has no record, though
    // u32Recognized stays set.
    t.bHasRecord = f.u8Recognized && ORVU_FACEDB_GetItem(f.s32Index, &t.stRecord) == 0;
    if (!t.bHasRecord)
        memset(&t.stRecord, 0, sizeof(t.stRecord));
}

void SavePicture(const IPC_CFG_FACE_S &cfg, ORVU_FACE_TRACK_S &t, const OrvuFaceNode &f) {
    const OrvuRect crop = {double(f.cx), double(f.cy), double(f.cw), double(f.ch)};
    const OrvuRect *rect = cfg.u8ShotMode == 1 ? nullptr : &crop;
    if (ORVU_CAR_WritePicture(&g_face.stWork, rect, t.szPath) != 0) {
        // u8ResultAdded is left alone after a failed write, so the result falls to a later
        // improvement or to Expire.
        IPC_LOG_ERR(ORVU, "save face picture %s failed\n", t.szPath);
        return;
    }
    if (f.u8Recognized && !t.u8ResultAdded) {
        t.u8ResultAdded = 1;
        StoreResult(t);
    }
}

void Expire(uint64_t now) {
    for (ORVU_FACE_TRACK_S &t : g_face.astTrack) {
        // At exactly 5000 ms an entry is still kept: filled at 1000, it survives 6000 and goes at
        // 6001. The subtraction is unsigned, so now must not lie before u64Time.
        if (t.u64Time == 0 || now - t.u64Time <= kExpireMs)
            continue;
        if (!t.u8ResultAdded)
            StoreResult(t);
        t = ORVU_FACE_TRACK_S{};
    }
}

ORVU_FACE_TRACK_S &NewEntry() {
    ORVU_FACE_TRACK_S *pick = nullptr;
    for (ORVU_FACE_TRACK_S &t : g_face.astTrack)
        if (t.u64Time == 0)
            return t;
    // With no free entry, the one whose last update is oldest is given up.
    for (ORVU_FACE_TRACK_S &t : g_face.astTrack)
        if (pick == nullptr || t.u64Time < pick->u64Time)
            pick = &t;
    return *pick;
}

// One face of the walk: its entry updated or taken, and its picture.
const ORVU_FACE_TRACK_S &Track(const IPC_CFG_FACE_S &cfg, const OrvuFaceNode &f, uint64_t now) {
    for (ORVU_FACE_TRACK_S &t : g_face.astTrack) {
        if (t.u64Time == 0 || t.s32TrackId != f.s32TrackId)
            continue;
        // Only a higher score or a changed recognition is worth a new picture. Against a best
        // score of 0.80 unrecognised, 0.75 recognised is taken and becomes the new best score,
        // while another 0.80 unrecognised is not.
        if (!(f.score > t.f32BestScore) && f.u8Recognized == t.u32Recognized)
            return t;
        // Fill comes first, because SavePicture may store the result with the record that Fill
        // fetched.
        Fill(t, f, now);
        SavePicture(cfg, t, f);
        return t;
    }
    ORVU_FACE_TRACK_S &t = NewEntry();
    t = ORVU_FACE_TRACK_S{};
    t.s32TrackId = f.s32TrackId;
    Fill(t, f, now);
    srand(unsigned(time(nullptr)));
    snprintf(t.szPath, sizeof(t.szPath), "%s/Face_%u_%d.jpg", kResultDir, g_face.u32PicCount, rand());
    IPC_LOG_DBG(ORVU, "save jpg path: %s\n", t.szPath);
    g_face.u32PicCount++;
    SavePicture(cfg, t, f);
    return t;
}

// The gallery from the database; the caller holds g_gallery.
void InstallGalleryLocked() {
    if (g_handle == nullptr)
        return;
    uint8_t *features = nullptr;
    const int n = ORVU_FACEDB_Export(&features);
    // An empty database installs an empty gallery, so that a deleted person
    // is no longer matched.
    IPC_LOG_DBG(ORVU, "face_count:%d\n", n);
    ORVU_FACE_IvaSetGallery(g_handle, features, n > 0 ? n : 0);
    free(features);
}

}  // namespace

extern "C" void ORVU_FACE_SetClock(uint64_t (*pfnNowMs)(void)) {
    // Null brings back the monotonic clock. No lock is taken, so switch clocks only while no
    // worker runs.
    g_now = pfnNowMs != nullptr ? pfnNowMs : MonoMs;
}

extern "C" int ORVU_FACE_Init(void) {
    std::lock_guard<std::mutex> l(g_mu);
    if (!g_face.init) {
        g_face = FaceState{};
        ORVU_FACEDB_Start();
        FACE_RESULT_Start();
        g_face.u32PicCount = FACE_RESULT_GetNextId();
        g_face.init = true;
    }
    return 0;
}

extern "C" int ORVU_FACE_UnloadModel(void) {
    std::lock_guard<std::mutex> l(g_mu);
    if (!g_face.init)
        return 0;
    ORVU_FACEDB_Stop();
    FACE_RESULT_Stop();
    {
        // Waits for an enrolment that is using the handle; afterwards ORVU_FACE_Compute finds null
        // and returns -1.
        std::lock_guard<std::mutex> g(g_gallery);
        ORVU_FACE_IvaDeinit(g_handle);
        g_handle = nullptr;
    }
    IPC_LOG_DBG(ORVU, "orvu face iva uninit success\n");
    ORVU_FreeImages(&g_face.stWork, &g_face.stInput);
    g_face.init = false;
    return 0;
}

// With no handle yet this does nothing, and the first pass installs the gallery together with the
// handle.
extern "C" void ORVU_FACE_RecogLibAdd(void) {
    std::lock_guard<std::mutex> g(g_gallery);
    InstallGalleryLocked();
}

extern "C" int ORVU_FACE_Detect(const void *pCfg, const VXI_VIDEO_FRAME_S *pstFrame) {
    if (pCfg == nullptr || pstFrame == nullptr) {
        IPC_LOG_ERR(ORVU, "image is null\n");
        return -1;
    }
    const auto &cfg = *static_cast<const IPC_CFG_FACE_S *>(pCfg);
    std::lock_guard<std::mutex> l(g_mu);
    if (!g_face.init)
        return -1;
    // The handle changes only while both mutexes are held, so g_mu alone is enough to read it
    // here.
    if (g_handle == nullptr) {
        void *h = ORVU_FACE_IvaInit(&cfg);
        if (h == nullptr) {
            IPC_LOG_ERR(ORVU, "qvo_iva_face_init failed\n");
            IPC_LOG_ERR(ORVU, "face iva init failed\n");
            return -1;
        }
        IPC_LOG_DBG(ORVU, "face iva init: detect %u method %u recog %u mode %u\n", cfg.u8DetectEnable,
                    cfg.u8DetectMethod, cfg.u8RecogEnable, cfg.u8RecogMode);
        // Publishing the handle and installing its gallery under one lock keeps other users of
        // g_gallery from meeting a handle whose gallery is still to come.
        std::lock_guard<std::mutex> g(g_gallery);
        g_handle = h;
        InstallGalleryLocked();
    }
    uint32_t inW, inH;
    InputSize(cfg.u8DetectMethod, &inW, &inH);
    g_face.stInput.stFrame.u32Width = inW;
    g_face.stInput.stFrame.u32Height = inH;
    g_face.stInput.stFrame.enPixelFormat = IPC_PIXEL_FORMAT_RGB_888;
    if (g_face.stInput.bOwn)
        g_face.stInput.stFrame.u32Stride[0] = inW * 3;
    if (ORVU_ConvertImg(pstFrame, &g_face.stWork, &g_face.stInput) != 0) {
        IPC_LOG_ERR(ORVU, "ORVU_ConvertImg failed\n");
        return -1;
    }
    const VXI_VIDEO_FRAME_S &work = g_face.stWork.stFrame;
    // The larger of the two ratios: 1920 x 1080 against 768 x 448 gives 2.5 and 2.41, so 2.5 is
    // used.
    const float scale = std::max(float(work.u32Width) / float(inW), float(work.u32Height) / float(inH));
    std::vector<OrvuFaceNode> faces;
    int ret;
    {
        std::lock_guard<std::mutex> g(g_gallery);
        ret = ORVU_FACE_IvaDetect(g_handle, &g_face.stInput, &g_face.stWork, scale, &faces);
    }
    if (ret != 0) {
        IPC_LOG_ERR(ORVU, "face detect network process failue: %d\n", ret);
        return -1;
    }

    const uint64_t now = g_now();
    // Runs before the tracking, so that entries freed here can take new faces, and on frames
    // without faces too, so that the last tracks still end.
    Expire(now);
    IPC_OSD_BOX_INFO_S box;
    memset(&box, 0, sizeof(box));
    int n = 0;
    for (const OrvuFaceNode &f : faces) {
        if (n >= IPC_OSD_BOX_MAX)
            break;
        if (f.s32TrackId < 0)
            continue;
        // Use t within this turn only, as a later face of the same pass may take over its entry.
        const ORVU_FACE_TRACK_S &t = Track(cfg, f, now);
        box.au32Color[n] = 255;  // red, green, blue
        box.au32AttrA[n] = 0;
        box.au32AttrB[n] = 0;
        box.af32Left[n] = f.x;
        box.af32Top[n] = f.y;
        box.af32Right[n] = f.x + f.w;
        box.af32Bottom[n] = f.y + f.h;
        if (t.bHasRecord && cfg.u8DrawName == 1)
            snprintf(box.aszLabel[n], IPC_OSD_LABEL_LEN, "%s", t.stRecord.szName);
        n++;
    }
    box.s32Count = n;
    box.u16Width = uint16_t(pstFrame->u32Width);
    box.u16Height = uint16_t(pstFrame->u32Height);
    if (n > 0) {
        if (cfg.u8LinkRec)
            REC_WORK_CtrlEvent(kRecChn, kRecType, kRecSeconds);
        if (cfg.u8DrawRect)
            IPC_VIDEO_SetBoxInfo(ORVU_OSD_SLOT_FACE, &box);
        g_face.s32Shown = 1;
    } else if (g_face.s32Shown) {
        IPC_VIDEO_SetBoxInfo(ORVU_OSD_SLOT_FACE, &box);
        g_face.s32Shown = 0;
    }
    return 0;
}

// Returns 1 when the picture was written, 0 when the computation succeeded without a written
// picture, and -1 on bad arguments, a missing handle or no face. Only the first face found is
// used.
extern "C" int ORVU_FACE_Compute(const uint8_t *pu8Rgb, int s32Width, int s32Height, uint8_t *pu8Feature,
                                 const char *pszPath, int s32Write) {
    if (pu8Rgb == nullptr || pu8Feature == nullptr || s32Width <= 0 || s32Height <= 0)
        return -1;
    {
        // The block ends before the picture is written, so detection does not wait for the file.
        std::lock_guard<std::mutex> g(g_gallery);
        std::vector<OrvuFaceNode> faces;
        // Without a handle (face detection has not run) there is nothing to compute with.
        const int ret =
            g_handle == nullptr ? -1 : ORVU_FACE_IvaCompute(g_handle, pu8Rgb, s32Width, s32Height, &faces);
        if (ret != 0 || faces.empty()) {
            IPC_LOG_ERR(ORVU, "qvo_iva_face_compute error with %d\n", ret);
            return -1;
        }
        if (faces[0].score >= 0.5f)
            memcpy(pu8Feature, faces[0].au8Feature, ORVU_FACE_FEATURE_LEN);
    }
    if (!s32Write)
        return 0;
    if (pszPath == nullptr ||
        ORVU_FACE_IvaWritePadded(pu8Rgb, s32Width, s32Height, kPadSize, kPadSize, pszPath) != 0) {
        IPC_LOG_ERR(ORVU, "imwrite error\n");
        return 0;
    }
    return 1;
}
