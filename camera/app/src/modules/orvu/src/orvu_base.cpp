// Algorithm table and workers. Each worker only tries its entry's lock, so a
// reconfiguration (which holds it, and may join the worker) never waits
// longer than one detection pass.
#include "orvu_base.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ipc_dbg_log.h"
#include "ipc_video.h"
#include "ipc_video_osd.h"
#include "orvu_framebuf.h"

namespace {

// Runs each registered detector in a thread of its own and lets its settings change while it runs.
// ORVU_BASE_Init fills one entry per kAlgs row and starts those whose record is enabled; Process
// then feeds new frames to the detector together with the entry's stored record. ORVU_BASE_SetCfg
// takes the entry's lock and hands the new record to a Set function, which stores it and starts,
// stops or reloads the detector. Init has to come first, because Start, Stop and SetCfg turn away
// entries that are not registered.
ORVU_BASE_ALG_S g_astAlg[ORVU_ALG_NUM];
bool g_bInit = false;

struct AlgDesc {
    int index;
    int osdSlot;
    ORVU_ALG_INIT_FN init;
    ORVU_ALG_DEINIT_FN deinit;
    ORVU_ALG_DETECT_FN detect;
};

// Init copies each row into the entry named by its index. A new row also needs its own case in the
// switches of ORVU_BASE_Init and ORVU_BASE_SetCfg, since both treat an index they do not list as
// carrying the stMove record.
const AlgDesc kAlgs[] = {
    {ORVU_ALG_FACE, ORVU_OSD_SLOT_FACE, ORVU_FACE_Init, ORVU_FACE_UnloadModel, ORVU_FACE_Detect},
    {ORVU_ALG_PERSON, ORVU_OSD_SLOT_PERSON, ORVU_PERSON_Init, ORVU_PERSON_Deinit, ORVU_PERSON_Detect},
    {ORVU_ALG_CAR, ORVU_OSD_SLOT_CAR, ORVU_CAR_Init, ORVU_CAR_Deinit, ORVU_CAR_Detect},
    {ORVU_ALG_MOVE, ORVU_OSD_SLOT_MOVE, ORVU_MD_Init, ORVU_MD_Deinit, ORVU_MD_Detect},
};

bool ValidIndex(int i) {
    return i >= 0 && i < ORVU_ALG_NUM;
}

void SleepMs(unsigned ms) {
    usleep(ms * 1000);
}

// Makes one pass per new frame: lock, fetch, detect, release, unlock, then sleep. The sleeps after
// the unlock leave a gap in which ORVU_BASE_SetCfg, waiting on the same lock, can get in.
void *Process(void *arg) {
    const int index = *static_cast<int32_t *>(arg);
    ORVU_BASE_ALG_S &a = g_astAlg[index];
    char name[16];
    snprintf(name, sizeof(name), "OrvuAlg%d", index);
    pthread_setname_np(pthread_self(), name);
    IPC_LOG_DBG(ORVU, "orvu alg %d process start\n", index);
    while (__atomic_load_n(&a.u8Running, __ATOMIC_ACQUIRE)) {
        // A blocking lock would deadlock here: SetCfg holds the lock while Stop joins this thread,
        // and this thread would wait for the lock without looking at u8Running again.
        if (pthread_mutex_trylock(&a.lock) != 0) {
            IPC_LOG_DBG(ORVU, "trylock fail\n");
            SleepMs(5);
            continue;
        }
        ORVU_FRAME_SLOT_S *slot = ORVU_FrameBufferGet();
        if (slot == nullptr) {
            IPC_LOG_ERR(ORVU, "orvu alg %d get frame failed\n", index);
            pthread_mutex_unlock(&a.lock);
            ORVU_BASE_ClearOsd(a.s32OsdSlot);
            SleepMs(200);
            continue;
        }
        if (slot->stFrame.u64PTS == a.u64LastTime) {
            SleepMs(5);
            ORVU_FrameBufferRelease(slot);
            pthread_mutex_unlock(&a.lock);
            SleepMs(2);
            continue;
        }
        // Noted before detection, so a frame on which the detector fails is not tried again.
        a.u64LastTime = slot->stFrame.u64PTS;
        // Bytes 0: a format the module cannot read; the detector is not
        // handed what it would misread.
        int ret = slot->u32Bytes != 0 ? a.pfnDetect(&a.unCfg, &slot->stFrame) : -1;
        ORVU_FrameBufferRelease(slot);
        pthread_mutex_unlock(&a.lock);
        if (ret == 0) {
            SleepMs(2);
        } else {
            ORVU_BASE_ClearOsd(a.s32OsdSlot);
            SleepMs(200);
        }
    }
    ORVU_BASE_ClearOsd(a.s32OsdSlot);
    printf("orvu base aglo %d quit\n", index);
    fflush(stdout);
    return nullptr;
}

// Stores a record into the entry (caller holds the entry's lock).
void Store(ORVU_BASE_ALG_S &a, const void *cfg, size_t size) {
    memcpy(&a.unCfg, cfg, size);
}

#define DIFF(f) (o.f != n.f)

void SetFace(ORVU_BASE_ALG_S &a, const IPC_CFG_FACE_S &n) {
    const IPC_CFG_FACE_S o = a.unCfg.stFace;
    ORVU_BASE_ClearOsd(a.s32OsdSlot);
    if (!n.u8DetectEnable) {
        ORVU_BASE_Stop(a.s32Index);
        Store(a, &n, sizeof(n));
        return;
    }
    if (!o.u8DetectEnable) {
        Store(a, &n, sizeof(n));
        ORVU_BASE_Start(a.s32Index);
        return;
    }
    // A change here drops the handle, and the next ORVU_FACE_Detect creates one from the new
    // record. If u8DetectScoreThresh goes from 50 to 60, this deinit runs, Store keeps 60 and
    // pfnInit restarts the stores; a change of u8DrawRect alone triggers none of the three tests
    // and keeps handle and tracks.
    if (DIFF(u8RecogEnable) || DIFF(u8FattEnable) || DIFF(u8LandmarkEnable) || DIFF(u8MaskEnable) ||
        DIFF(u8NoseEnable) || DIFF(u8PoseEnable) || DIFF(u8BlurEnable) || DIFF(u8DetectScoreThresh) ||
        DIFF(u32DetectIgnoreFaceSize) || DIFF(u32DetectIgnoreEyeDistance))
        a.pfnDeinit();
    // These count only if recognition was already on; turning it on or off is caught above. A
    // second deinit in the same call finds the detector uninitialised and just returns.
    if (o.u8RecogEnable &&
        (DIFF(u8RecogMode) || DIFF(u8RecogUseBetterLm) || DIFF(u8RecogMaskScoreThresh) ||
         DIFF(u8RecogNoMaskScoreThresh) || DIFF(u8RecogMaskSimilarThresh) ||
         DIFF(u8RecogNoMaskSimilarThresh) || DIFF(s32RecogMatchedNumlimit) || DIFF(u32RecogFaceMinThresh)))
        a.pfnDeinit();
    if (o.u8FattEnable && (DIFF(u8UpdateSteps) || DIFF(u8ResultSmooth)))
        a.pfnDeinit();
    Store(a, &n, sizeof(n));
    a.pfnInit();
}

void SetPerson(ORVU_BASE_ALG_S &a, const IPC_CFG_HUMAN_S &n) {
    const IPC_CFG_HUMAN_S o = a.unCfg.stHuman;
    ORVU_BASE_ClearOsd(a.s32OsdSlot);
    if (!n.u8PassFlow)
        IPC_OSD_SetPassengerFlow(0, 0, 0, 0);
    if (!n.u8Enable) {
        ORVU_BASE_Stop(a.s32Index);
        Store(a, &n, sizeof(n));
        return;
    }
    if (!o.u8Enable) {
        Store(a, &n, sizeof(n));
        ORVU_BASE_Start(a.s32Index);
        return;
    }
    if (DIFF(u8PassFlow))
        a.pfnDeinit();
    Store(a, &n, sizeof(n));
    a.pfnInit();
}

void SetCar(ORVU_BASE_ALG_S &a, const IPC_CFG_CAR_S &n) {
    // Has to be a copy: o.u8Enable is read after Store has overwritten the entry's record.
    const IPC_CFG_CAR_S o = a.unCfg.stCar;
    ORVU_BASE_ClearOsd(a.s32OsdSlot);
    if (n.u8Enable) {
        // A running car detector is not reloaded: u8Recognition, u8ShotMode, u8LinkRec and
        // u8DrawRect are read from the stored record on each pass and so apply from the next one.
        Store(a, &n, sizeof(n));
        if (!o.u8Enable)
            ORVU_BASE_Start(a.s32Index);
        return;
    }
    ORVU_BASE_Stop(a.s32Index);
    Store(a, &n, sizeof(n));
}

void SetMove(ORVU_BASE_ALG_S &a, const IPC_CFG_MOVE_S &n) {
    const IPC_CFG_MOVE_S o = a.unCfg.stMove;
    ORVU_BASE_ClearOsd(a.s32OsdSlot);
    if (!n.u8Enable) {
        ORVU_BASE_Stop(a.s32Index);
        Store(a, &n, sizeof(n));
        return;
    }
    if (!o.u8Enable) {
        Store(a, &n, sizeof(n));
        ORVU_BASE_Start(a.s32Index);
        return;
    }
    if (DIFF(u8Thresh) || DIFF(u32KernelSize))
        a.pfnDeinit();
    Store(a, &n, sizeof(n));
    a.pfnInit();
}

#undef DIFF

}  // namespace

extern "C" void ORVU_BASE_ClearOsd(int s32Slot) {
    IPC_OSD_BOX_INFO_S box;
    memset(&box, 0, sizeof(box));
    IPC_VIDEO_SetBoxInfo(s32Slot, &box);
}

// A second call returns 0 and ignores the new settings. An algorithm that fails to start is logged
// and does not hold up the others, so 0 does not mean that all are running.
extern "C" int ORVU_BASE_Init(const IPC_CFG_ORVU_S *pstCfg) {
    if (pstCfg == nullptr)
        return -1;
    if (g_bInit)
        return 0;
    for (int i = 0; i < ORVU_ALG_NUM; i++)
        g_astAlg[i].s32Index = i;
    for (const AlgDesc &d : kAlgs) {
        ORVU_BASE_ALG_S &a = g_astAlg[d.index];
        a.pfnInit = d.init;
        a.pfnDeinit = d.deinit;
        a.pfnDetect = d.detect;
        a.s32OsdSlot = d.osdSlot;
        pthread_mutex_init(&a.lock, nullptr);
        a.u8Registered = 1;
        memset(&a.unCfg, 0, sizeof(a.unCfg));
        // The record goes in before the start because no lock is held here and the worker may read
        // it at once.
        switch (d.index) {
            case ORVU_ALG_FACE:
                Store(a, &pstCfg->stFace, sizeof(pstCfg->stFace));
                break;
            case ORVU_ALG_PERSON:
                Store(a, &pstCfg->stHuman, sizeof(pstCfg->stHuman));
                break;
            case ORVU_ALG_CAR:
                Store(a, &pstCfg->stCar, sizeof(pstCfg->stCar));
                break;
            default:
                Store(a, &pstCfg->stMove, sizeof(pstCfg->stMove));
                break;
        }
        // The enable flag is the first byte of every record.
        if (reinterpret_cast<const uint8_t *>(&a.unCfg)[0] != 0 && ORVU_BASE_Start(d.index) != 0)
            IPC_LOG_ERR(ORVU, "orvu start alg(%d) failed\n", d.index);
    }
    g_bInit = true;
    IPC_LOG_DBG(ORVU, "orvu base init success\n");
    return 0;
}

extern "C" void ORVU_BASE_Deinit(void) {
    if (!g_bInit)
        return;
    for (int i = 0; i < ORVU_ALG_NUM; i++) {
        ORVU_BASE_ALG_S &a = g_astAlg[i];
        if (!a.u8Registered)
            continue;
        // Joins the worker first, as the mutex may be destroyed only once no thread uses it; no
        // SetCfg call may be under way either.
        ORVU_BASE_Stop(i);
        a.u8Registered = 0;
        pthread_mutex_destroy(&a.lock);
    }
    g_bInit = false;
    IPC_LOG_DBG(ORVU, "orvu base uninit success\n");
}

extern "C" int ORVU_BASE_Start(int s32Index) {
    if (!ValidIndex(s32Index) || !g_astAlg[s32Index].u8Registered) {
        IPC_LOG_ERR(ORVU, "orvu alg (%d) not enable\n", s32Index);
        return 0;
    }
    ORVU_BASE_ALG_S &a = g_astAlg[s32Index];
    if (a.u8Started) {
        IPC_LOG_ERR(ORVU, "orvu alg (%d) already start\n", s32Index);
        return 0;
    }
    a.pfnInit();
    // Raised before pthread_create, otherwise the new worker could read 0 and leave its loop at
    // once.
    __atomic_store_n(&a.u8Running, 1, __ATOMIC_RELEASE);
    // Makes a restarted worker take the current frame even if the previous worker had already seen
    // it.
    a.u64LastTime = 0;
    if (pthread_create(&a.thread, nullptr, Process, &a.s32Index) != 0) {
        __atomic_store_n(&a.u8Running, 0, __ATOMIC_RELEASE);
        memset(&a.thread, 0, sizeof(a.thread));
        IPC_LOG_ERR(ORVU, "create orvu alg (%d) detect task error\n", s32Index);
        return -1;
    }
    a.u8Started = 1;
    return 0;
}

extern "C" void ORVU_BASE_Stop(int s32Index) {
    if (!ValidIndex(s32Index) || !g_astAlg[s32Index].u8Registered) {
        IPC_LOG_ERR(ORVU, "orvu alg (%d) not enable\n", s32Index);
        return;
    }
    ORVU_BASE_ALG_S &a = g_astAlg[s32Index];
    if (!a.u8Started) {
        IPC_LOG_ERR(ORVU, "orvu alg (%d) not start\n", s32Index);
        return;
    }
    if (__atomic_load_n(&a.u8Running, __ATOMIC_ACQUIRE)) {
        __atomic_store_n(&a.u8Running, 0, __ATOMIC_RELEASE);
        // Flag first, then join: the worker sees it after its current pass or sleep. When SetCfg
        // is the caller, the worker cannot take the lock and polls every 5 ms until it reads 0.
        pthread_join(a.thread, nullptr);
    }
    // Only after the join, when the worker can no longer be using the detector.
    a.pfnDeinit();
    a.u8Started = 0;
}

extern "C" int ORVU_BASE_SetCfg(int s32Index, const void *pCfg) {
    if (pCfg == nullptr)
        return -1;
    if (!ValidIndex(s32Index) || !g_astAlg[s32Index].u8Registered) {
        IPC_LOG_ERR(ORVU, "orvu alg (%d) not enable\n", s32Index);
        return -1;
    }
    ORVU_BASE_ALG_S &a = g_astAlg[s32Index];
    // Waits for a pass in progress, then keeps the worker out until the record and the detector
    // agree again. pCfg must point at the record type that belongs to s32Index, as the casts below
    // check nothing.
    pthread_mutex_lock(&a.lock);
    switch (s32Index) {
        case ORVU_ALG_FACE:
            SetFace(a, *static_cast<const IPC_CFG_FACE_S *>(pCfg));
            break;
        case ORVU_ALG_PERSON:
            SetPerson(a, *static_cast<const IPC_CFG_HUMAN_S *>(pCfg));
            break;
        case ORVU_ALG_CAR:
            SetCar(a, *static_cast<const IPC_CFG_CAR_S *>(pCfg));
            break;
        default:
            SetMove(a, *static_cast<const IPC_CFG_MOVE_S *>(pCfg));
            break;
    }
    pthread_mutex_unlock(&a.lock);
    return 0;
}

extern "C" int ORVU_BASE_IsStarted(int s32Index) {
    return ValidIndex(s32Index) && g_astAlg[s32Index].u8Started;
}
