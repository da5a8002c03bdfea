// ISP control: sensor objects and 3A libraries per pipe, the ISP loop
// threads, the picture settings and the six ISP output channels.
#include "ipc_video_isp.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ipc_dbg_log.h"
#include "ipc_video_comm.h"
#include "ipc_video_vi.h"
#include "vxi_isp.h"

namespace {

// Two tables carry the state. g_pipe notes which registrations and which loop thread a pipe holds,
// and IPC_ISP_Exit reads those notes to take the pipe down. g_isp describes the output channels:
// IPC_ISP_ChnInit fills it from the configuration and starts them, and the other channel calls
// work from it. Picture settings are kept in neither table; they pass through Update, which edits
// the driver's own record. No lock guards the tables, so callers must not overlap their calls.
constexpr int kPipeNum = VXI_ISP_MAX_PIPE;

// What a pipe holds, so that IPC_ISP_Exit undoes exactly that.
struct PipeState {
    pthread_t thread{};
    // A pthread_t has no portable value for "no thread", so a flag says whether the handle may be
    // joined.
    bool hasThread = false;
    int snsType = -1; /* registered sensor, -1 none */
    bool ae = false, awb = false, alg = false;
};

PipeState g_pipe[kPipeNum];

struct IspChn {
    // enabled comes from the configuration, started from the driver. A channel may be enabled yet
    // stopped; the size and rates stored in that state are used by the next IPC_ISP_ChnStart.
    bool enabled = false, started = false;
    unsigned int width = 0, height = 0, format = 0, srcFps = 0, dstFps = 0;
};

struct ChnTable {
    bool init = false;
    IPC_VIDEO_SIZE_S sns[IPC_VI_MAX_NUM] = {};
    // Sensor s owns channels 3 * s to 3 * s + 2, and i / 3 leads back: channel 4 belongs to sensor
    // 1. IPC_ISP_CHN_NUM must therefore equal 3 * IPC_VI_MAX_NUM, or one of the two arrays is
    // indexed past its end.
    IspChn chn[IPC_ISP_CHN_NUM];
};

ChnTable g_isp;

bool BadPipe(int pipe) {
    return pipe < 0 || pipe >= kPipeNum;
}

const VXI_SNS_OBJ_S *SnsObj(int type) {
    switch (type) {
        case IPC_SENSOR_IMX307:
            // The object depends on the number of sensors, and unregistering looks it up again, so
            // that number must not change between registering and unregistering.
            return IPC_VI_GetSnsNum() < 2 ? &stSnsImx307Obj : &stSnsImx290Obj;
        case IPC_SENSOR_IMX335:
            return &stSnsImx335Obj;
        case IPC_SENSOR_GC4653:
            return &stSnsGc4653Obj;
        case IPC_SENSOR_IMX415:
            return &stSnsImx415Obj;
        case IPC_SENSOR_SC301IOT:
            return &stSnsSc301iotObj;
        case IPC_SENSOR_TOF:
            return &stSnsOpn8018Obj;
        default:
            IPC_LOG_ERR(VIDEO, "sensor %d not exist!\n", type);
            return nullptr;
    }
}

VXI_ALG_LIB_S Lib(const char *fmt, int pipe) {
    VXI_ALG_LIB_S lib{};
    // Id and name both carry the pipe: "cvx_ae_lib%d" on pipe 1 becomes "cvx_ae_lib1". The sensor
    // registration and the library registration must use the same format, or they would name
    // different libraries.
    lib.s32Id = pipe;
    snprintf(lib.acLibName, sizeof(lib.acLibName), fmt, pipe);
    return lib;
}

using LibCall = int32_t (*)(int32_t, const VXI_ALG_LIB_S *);

// One 3A library (un)registration, remembered in the pipe's flag.
int LibStep(int pipe, LibCall call, const char *name, bool PipeState::*flag, bool on, const char *fail) {
    if (BadPipe(pipe))
        return -1;
    VXI_ALG_LIB_S lib = Lib(name, pipe);
    int32_t ret = call(pipe, &lib);
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, fail, ret);
        return -1;
    }
    // Reached only on success. A failed registration leaves the flag false, so nothing is undone
    // for it; a failed unregistration leaves it true, so the next IPC_ISP_Exit tries again.
    g_pipe[pipe].*flag = on;
    return 0;
}

void *IspProc(void *arg) {
    // The pipe number travels inside the pointer itself, so the thread does not depend on memory
    // of its creator.
    int pipe = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    IPC_LOG_PRI(VIDEO, "ISP Dev %d running!\n", pipe);
    // The thread lives as long as this call. A failure shows up in the log alone, because
    // IPC_ISP_Run has already returned by its own path.
    int32_t ret = VXI_ISP_Run(pipe);
    if (ret != 0)
        IPC_LOG_ERR(VIDEO, "VXI_ISP_Run failed with %#x!\n", ret);
    return nullptr;
}

// A picture-setting record of the sensor's pipe: read, changed by edit,
// written back only when it differs.
template <typename T>
int Update(int s, int32_t (*get)(int32_t, T *), int32_t (*set)(int32_t, const T *), const char *getFail,
           const char *setFail, void (*edit)(T &, const IPC_CFG_IMAGE_S *), const IPC_CFG_IMAGE_S *image) {
    int pipe = IPC_VI_GetPipe(s);
    T cur{}, want{};
    int32_t ret = get(pipe, &cur);
    if (ret != 0) {
        // Both failure formats get the pipe and then the code, so they need a %d followed by a
        // %#x.
        IPC_LOG_ERR(VIDEO, getFail, pipe, ret);
        return -1;
    }
    // Editing a copy of the driver's record keeps the fields that edit does not touch at their
    // current values.
    want = cur;
    edit(want, image);
    // Equal records skip the set call and leave ret at 0, so applying the same settings twice
    // costs one read.
    if (memcmp(&want, &cur, sizeof(T)) != 0 && (ret = set(pipe, &want)) != 0) {
        IPC_LOG_ERR(VIDEO, setFail, pipe, ret);
        return -1;
    }
    return 0;
}

void EditCsc(VXI_ISP_CSC_ATTR_S &c, const IPC_CFG_IMAGE_S *im) {
    c.bEnable = 1;
    c.u32Luma = im->u8Brightness;
    c.u32Contr = im->u8Contrast;
    c.u32Sharp = im->u8Sharpen;
    c.u32Satu = im->u8Saturation;
    c.u32Hue = im->u8Hue;
}

void EditExp(VXI_ISP_EXPOSURE_ATTR_S &e, const IPC_CFG_IMAGE_S *im) {
    // Mode 3 is manual: time and gain come from the configuration, while the AE mode and
    // anti-flicker keep the driver's values. The other modes work the opposite way and leave the
    // last manual time and gain in the record.
    if (im->u8ExpMode == 3) {
        e.enOpType = e.enExpTimeOpType = 1;
        e.u32ExpTime = im->u32MExpTime;
        e.u32DGain = im->u32MExpDGain;
    } else {
        e.enOpType = e.enExpTimeOpType = 0;
        e.enAeMode = im->u8ExpMode;
        e.u32AntiFlicker = im->u8AntiFlicker;
    }
    static const uint32_t kHlc[4][2] = {{16, 128}, {16, 256}, {64, 256}, {1024, 65535}};
    // The level picks a minimum and maximum, for example 64 and 256 for level 2. The test also
    // guards the table index: level 4 or higher leaves the limits as they were.
    if (im->u8HLCLevel < 4) {
        e.u32HlcMin = kHlc[im->u8HLCLevel][0];
        e.u32HlcMax = kHlc[im->u8HLCLevel][1];
    }
}

void EditWb(VXI_ISP_WB_ATTR_S &w, const IPC_CFG_IMAGE_S *im) {
    w.enOpType = im->u8WbMode ? 1 : 0;
    // In automatic mode the gains stay as read, so a change of the configured gains alone causes
    // no write.
    if (im->u8WbMode) {
        w.u32RGain = im->u8MWbRGain;
        w.u32BGain = im->u8MWbBGain;
    }
}

bool BadChn(int i) {
    if (i >= 0 && i < IPC_ISP_CHN_NUM)
        return false;
    IPC_LOG_ERR(VIDEO, "isp id (%d) is error\n", i);
    return true;
}

bool InUse(const IPC_CFG_CAPABILITY_S *cap, int s) {
    // Bit s enables sensor s, but a TOF sensor in place 1 gets no output channels: u8SnsEnable 3
    // with u8TOFSns set leaves sensor 0 alone.
    return ((cap->u8SnsEnable >> s) & 1) && !(s == 1 && cap->u8TOFSns);
}

}  // namespace

extern "C" int IPC_ISP_SetSnsBus(int pipe, int type, int bus) {
    const VXI_SNS_OBJ_S *obj = SnsObj(type);
    if (obj == nullptr || BadPipe(pipe))
        return -1;
    if (obj->pfnSetBusInfo == nullptr) {
        IPC_LOG_ERR(VIDEO, "not support set sensor bus info!\n");
        return -1;
    }
    int32_t ret = obj->pfnSetBusInfo(pipe, bus);
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "set sensor bus info failed with %#x!\n", ret);
        // Driver codes are passed on as they are, while refused arguments give -1, so callers
        // should test for non-zero and not for -1.
        return ret;
    }
    IPC_LOG_PRI(VIDEO, "Set sns bus id [%d] success\n", bus);
    return 0;
}

extern "C" int IPC_ISP_SnsRegisterCallback(int pipe, int type) {
    const VXI_SNS_OBJ_S *obj = SnsObj(type);
    if (obj == nullptr || BadPipe(pipe))
        return -1;
    VXI_ALG_LIB_S ae = Lib("cvx_ae_lib%d", pipe), awb = Lib("cvx_awb_lib%d", pipe),
                  alg = Lib("cvx_alg_lib%d", pipe);
    if (obj->pfnRegisterCallback == nullptr) {
        IPC_LOG_ERR(VIDEO, "sensor_register_callback failed with NULL!\n");
    } else {
        int32_t ret = obj->pfnRegisterCallback(pipe, &ae, &awb, &alg);
        if (ret != 0) {
            IPC_LOG_ERR(VIDEO, "sensor_register_callback failed with %#x!\n", ret);
            return ret;
        }
    }
    // Noted after the driver has accepted the callbacks, so a refused registration is not undone
    // later by IPC_ISP_Exit.
    g_pipe[pipe].snsType = type;
    return 0;
}

extern "C" int IPC_ISP_SnsUnRegisterCallback(int pipe) {
    if (BadPipe(pipe) || g_pipe[pipe].snsType < 0)
        return 0;
    const VXI_SNS_OBJ_S *obj = SnsObj(g_pipe[pipe].snsType);
    // Cleared before the driver is asked: the registration is given up even if the call below
    // fails, and a repeated call returns 0 at once.
    g_pipe[pipe].snsType = -1;
    if (obj == nullptr || obj->pfnUnRegisterCallback == nullptr) {
        IPC_LOG_ERR(VIDEO, "sensor_unregister_callback failed with NULL!\n");
        return 0;
    }
    VXI_ALG_LIB_S ae = Lib("cvx_ae_lib%d", pipe), awb = Lib("cvx_awb_lib%d", pipe),
                  alg = Lib("cvx_alg_lib%d", pipe);
    int32_t ret = obj->pfnUnRegisterCallback(pipe, &ae, &awb, &alg);
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "sensor_unregister_callback failed with %#x!\n", ret);
        return ret;
    }
    return 0;
}

// A register function and its unregister counterpart must share the library name and the flag;
// otherwise IPC_ISP_Exit would skip a library that is still registered.
extern "C" int IPC_ISP_AelibCallback(int pipe) {
    return LibStep(pipe, VXI_AE_Register, "cvx_ae_lib%d", &PipeState::ae, true,
                   "aelib register call back failed with %#x!\n");
}
extern "C" int IPC_ISP_AwblibCallback(int pipe) {
    return LibStep(pipe, VXI_AWB_Register, "cvx_awb_lib%d", &PipeState::awb, true,
                   "awblib register call back failed with %#x!\n");
}
extern "C" int IPC_ISP_AlglibCallback(int pipe) {
    return LibStep(pipe, VXI_ALG_Register, "cvx_alg_lib%d", &PipeState::alg, true,
                   "alglib register call back failed with %#x!\n");
}
extern "C" int IPC_ISP_AelibUnCallback(int pipe) {
    return LibStep(pipe, VXI_AE_UnRegister, "cvx_ae_lib%d", &PipeState::ae, false,
                   "aelib unregister call back failed with %#x!\n");
}
extern "C" int IPC_ISP_AwblibUnCallback(int pipe) {
    return LibStep(pipe, VXI_AWB_UnRegister, "cvx_awb_lib%d", &PipeState::awb, false,
                   "awblib unregister call back failed with %#x!\n");
}
extern "C" int IPC_ISP_AlglibUnCallback(int pipe) {
    return LibStep(pipe, VXI_ALG_UnRegister, "cvx_alg_lib%d", &PipeState::alg, false,
                   "alglib unregister call back failed with %#x!\n");
}

extern "C" int IPC_ISP_Run(int pipe) {
    if (BadPipe(pipe))
        return -1;
    pthread_t t;
    // pthread_create returns the error number and does not set errno, hence strerror(ret). A 0
    // from this function means that the thread was created, not that the ISP loop succeeded.
    int ret = pthread_create(&t, nullptr, IspProc, reinterpret_cast<void *>(static_cast<intptr_t>(pipe)));
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "create isp running thread failed!, error: %d, %s\r\n", ret, strerror(ret));
        return ret;
    }
    // Linux allows 16 bytes for a thread name with its terminator; "ISP0_RUN" needs 9.
    char name[16];
    snprintf(name, sizeof(name), "ISP%d_RUN", pipe);
    pthread_setname_np(t, name);
    g_pipe[pipe].thread = t;
    // There is room for one handle per pipe. Go through IPC_ISP_Exit before running a pipe again,
    // or the first thread can no longer be joined.
    g_pipe[pipe].hasThread = true;
    return 0;
}

extern "C" int IPC_ISP_Exit(int pipe) {
    if (BadPipe(pipe))
        return 0;
    PipeState &p = g_pipe[pipe];
    if (p.hasThread) {
        // Must come before the join: IspProc returns when VXI_ISP_Run does, so joining first would
        // wait for a loop that has not been told to stop.
        VXI_ISP_Exit(pipe);
        pthread_join(p.thread, nullptr);
        // Keeps a second IPC_ISP_Exit from joining the same thread again, which is undefined.
        p.hasThread = false;
    } else if (p.snsType >= 0 && p.ae && p.awb && p.alg) {
        // A creation that failed before its loop ran may have initialised the
        // pipe; the libraries only come off a pipe that is down.
        VXI_ISP_Exit(pipe);
    }
    // Only what this pipe registered: a creation that failed half-way leaves
    // nothing behind, so the next start can register again.
    if (p.awb)
        IPC_ISP_AwblibUnCallback(pipe);
    if (p.ae)
        IPC_ISP_AelibUnCallback(pipe);
    if (p.alg)
        IPC_ISP_AlglibUnCallback(pipe);
    // Called without a test because it returns 0 when no sensor is noted. The results of these
    // steps are ignored, so one failure does not keep the remaining ones from running.
    IPC_ISP_SnsUnRegisterCallback(pipe);
    return 0;
}

extern "C" int IPC_ISP_RestartSns(int pipe, int type) {
    const VXI_SNS_OBJ_S *obj = SnsObj(type);
    if (obj == nullptr || BadPipe(pipe))
        return -1;
    // A TOF sensor on pipe 1 gets its slave-mode setting before the restart; other combinations go
    // straight to the restart.
    if (type == IPC_SENSOR_TOF && pipe == 1 && obj->pfnSetSlaveMode != nullptr)
        obj->pfnSetSlaveMode(1, 0);
    // An object without this hook has nothing to do, which counts as success. IPC_ISP_StandbySns
    // follows the same rule.
    if (obj->pfnRestart == nullptr)
        return 0;
    int32_t ret = obj->pfnRestart(pipe);
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "sensor restart failed with %#x!\n", ret);
        return -1;
    }
    return 0;
}

extern "C" int IPC_ISP_StandbySns(int pipe, int type) {
    const VXI_SNS_OBJ_S *obj = SnsObj(type);
    if (obj == nullptr || BadPipe(pipe))
        return -1;
    if (obj->pfnStandby == nullptr)
        return 0;
    int32_t ret = obj->pfnStandby(pipe);
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "sensor standby failed with %#x!\n", ret);
        return -1;
    }
    return 0;
}

extern "C" int IPC_ISP_SetCSCAttr(int s, const IPC_CFG_IMAGE_S *image) {
    if (image == nullptr)
        return -1;
    if (Update<VXI_ISP_CSC_ATTR_S>(s, VXI_ISP_GetCSCAttr, VXI_ISP_SetCSCAttr,
                                   "VXI_ISP_GetCSCAttr (%d) failed with %#x\n",
                                   "VXI_ISP_SetCSCAttr (%d) failed with %#x\n", EditCsc, image) != 0)
        return -1;
    IPC_LOG_PRI(VIDEO, "Isp set csc attr success\n");
    return 0;
}

extern "C" int IPC_ISP_SetExpAttr(int s, const IPC_CFG_IMAGE_S *image) {
    if (image == nullptr)
        return -1;
    return Update<VXI_ISP_EXPOSURE_ATTR_S>(s, VXI_ISP_GetExposureAttr, VXI_ISP_SetExposureAttr,
                                           "VXI_ISP_GetExposureAttr (%d) failed with %#x\n",
                                           "VXI_ISP_SetExposureAttr (%d) failed with %#x\n", EditExp, image);
}

extern "C" int IPC_ISP_SetWBAttr(int s, const IPC_CFG_IMAGE_S *image) {
    if (image == nullptr)
        return -1;
    return Update<VXI_ISP_WB_ATTR_S>(s, VXI_ISP_GetWBAttr, VXI_ISP_SetWBAttr,
                                     "VXI_ISP_GetWBAttr (%d) failed with %#x\n",
                                     "VXI_ISP_SetWBAttr (%d) failed with %#x\n", EditWb, image);
}

extern "C" int IPC_ISP_SetHLCAttr(int s, int enable) {
    // Update hands its edit function an image record, so the switch is packed into a zeroed one of
    // which only u8HLC is read.
    IPC_CFG_IMAGE_S on{};
    on.u8HLC = enable != 0;
    // The lambda captures nothing, which lets it convert to the plain function pointer that Update
    // takes.
    auto edit = [](VXI_ISP_HLC_ATTR_S &h, const IPC_CFG_IMAGE_S *im) { h.bEnable = im->u8HLC; };
    if (Update<VXI_ISP_HLC_ATTR_S>(s, VXI_ISP_GetIspHlcAttr, VXI_ISP_SetIspHlcAttr,
                                   "VXI_ISP_GetIspHlcAttr vipipe %d failed with %#x\n",
                                   "VXI_ISP_SetIspHlcAttr vipipe %d failed with %#x\n", edit, &on) != 0)
        return -1;
    IPC_LOG_PRI(VIDEO, "Isp set hlc attr success\n");
    return 0;
}

extern "C" int IPC_ISP_SetMirrorAndFlip(int s, int mirror, int flip) {
    if (s < 0 || s >= IPC_VI_MAX_NUM)
        return -1;
    // Bit 0 is mirror and bit 1 is flip, so both together give 3.
    uint32_t code = (mirror ? 1u : 0u) | (flip ? 2u : 0u);
    for (int i = 3 * s; i < 3 * s + 3; i++) {
        // Stopped channels are skipped and the setting is not kept in g_isp. IPC_ISP_ChnStart does
        // not apply it, so call this again after starting a channel.
        if (!g_isp.chn[i].started)
            continue;
        uint32_t cur = 0;
        int32_t ret = VXI_ISP_GetChnRot(i, &cur);
        // A failure ends the loop; channels handled before it keep the new orientation.
        if (ret != 0) {
            IPC_LOG_ERR(VIDEO, "VXI_ISP_GetChnRot Chn %d MIRROR_HORIZONTAL error with %#x\n", s, ret);
            return -1;
        }
        if (cur != code && (ret = VXI_ISP_SetChnRot(i, code)) != 0) {
            IPC_LOG_ERR(VIDEO, "VXI_ISP_SetChnRot Chn %d MIRROR_HORIZONTAL error with %#x\n", s, ret);
            return -1;
        }
    }
    return 0;
}

extern "C" int IPC_ISP_ChnInit(const IPC_CFG_CAPABILITY_S *cap, const IPC_CFG_VIDEO_S *video) {
    if (cap == nullptr || video == nullptr) {
        IPC_LOG_ERR(VIDEO, "pstVideoCfg null\n");
        return -1;
    }
    // The call succeeds but ignores the configuration passed in; a new one needs IPC_ISP_ChnUnInit
    // first.
    if (g_isp.init) {
        IPC_LOG_ERR(VIDEO, "Isp chn is initialized !\n");
        return 0;
    }
    g_isp = ChnTable{};
    for (int s = 0; s < IPC_VI_MAX_NUM; s++) {
        if (!InUse(cap, s))
            continue;
        // One byte longer than the field and zeroed, so a name that fills the whole field still
        // ends in a terminator.
        char name[sizeof(video->astVin[s].szSnsType) + 1] = {};
        memcpy(name, video->astVin[s].szSnsType, sizeof(video->astVin[s].szSnsType));
        IPC_VIDEO_GetSnsSize(IPC_VIDEO_GetSnsType(name), &g_isp.sns[s]);
        unsigned int fps = IPC_VIDEO_GetFrameRate(video->astVin[s].u32FpsMode);
        // At most one sensor matches, and its first channel gets the size chosen by u32NNSize.
        // Equal source and target rates mean that no frames are dropped.
        if (cap->u32AlarmViDev == static_cast<unsigned int>(s)) {
            IspChn &nn = g_isp.chn[3 * s];
            nn.enabled = true;
            IPC_VIDEO_GetResolution(cap->u32NNSize, &nn.width, &nn.height);
            nn.format = IPC_PIXEL_FORMAT_YUV_SP420;
            nn.srcFps = nn.dstFps = fps;
        }
        // The third channel takes its size and rate from stream 2 * s: sensor 1 uses channel 5 and
        // stream 2. The middle channel is not enabled here.
        IspChn &main = g_isp.chn[3 * s + 2];
        const IPC_CFG_STREAM_S &stream = video->astStream[2 * s];
        main.enabled = true;
        IPC_VIDEO_GetResolution(stream.u32Resolution, &main.width, &main.height);
        main.format = IPC_PIXEL_FORMAT_YUV_SP420;
        main.srcFps = fps;
        main.dstFps = stream.u32Framerate;
    }
    // Disabled channels are visited too; IPC_ISP_ChnStart warns and returns 0 for them, so they do
    // not trigger the rollback.
    for (int i = 0; i < IPC_ISP_CHN_NUM; i++) {
        if (IPC_ISP_ChnStart(i) != 0) {
            IPC_LOG_ERR(VIDEO, "isp(%d) start failed\n", i);
            for (int k = i - 1; k >= 0; k--)  // no channel runs behind a failed start
                IPC_ISP_ChnStop(k);
            return -1;
        }
    }
    g_isp.init = true;
    IPC_LOG_PRI(VIDEO, "isp chn init success\n");
    return 0;
}

extern "C" int IPC_ISP_ChnUnInit(void) {
    if (!g_isp.init) {
        IPC_LOG_ERR(VIDEO, "isp chn is not init !\n");
        return 0;
    }
    for (int i = 0; i < IPC_ISP_CHN_NUM; i++) {
        // Stop comes before enabled is cleared, because IPC_ISP_ChnStop returns early on a
        // disabled channel and would leave it running.
        IPC_ISP_ChnStop(i);
        g_isp.chn[i].enabled = false;
    }
    g_isp.init = false;
    IPC_LOG_PRI(VIDEO, "isp chn uninit success\n");
    return 0;
}

extern "C" int IPC_ISP_ChnStart(int i) {
    if (BadChn(i))
        return -1;
    IspChn &c = g_isp.chn[i];
    if (c.started || !c.enabled) {
        IPC_LOG_WRN(VIDEO, "isp(%d) already create or not enable\n", i);
        return 0;
    }
    const IPC_VIDEO_SIZE_S &sns = g_isp.sns[i / 3];
    // Filled by position, so the values must follow the field order of the driver's structures.
    // The output size comes from the channel entry; the last two values and the crop below take
    // the full sensor picture.
    VXI_ISP_CHN_ATTR_S attr = {c.width, c.height, c.format, {0, 0, 0}, sns.u32Width, sns.u32Height};
    VXI_ISP_CROP_S crop = {0, 0, 0, sns.u32Width, sns.u32Height};
    VXI_ISP_FPS_S fps = {c.srcFps, c.dstFps};
    // Size, crop and rate are set before the channel is enabled, so it does not begin with old
    // values. A failure at any step leaves started false, and a retry runs the whole sequence
    // again.
    int32_t ret = VXI_ISP_SetChnAttr(i, &attr);
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "VXI_ISP_SetChnAttr (%d) failed with %#x\n", i, ret);
        return -1;
    }
    if ((ret = VXI_ISP_SetChnCrop(i, &crop)) != 0) {
        IPC_LOG_ERR(VIDEO, "VXI_ISP_SetChnCrop failed with %#x\n", ret);
        return -1;
    }
    if ((ret = VXI_ISP_SetChnFps(i, &fps)) != 0) {
        IPC_LOG_ERR(VIDEO, "VXI_ISP_SetChnFps failed with %#x\n", ret);
        return -1;
    }
    if ((ret = VXI_ISP_EnableChn(i)) != 0) {
        IPC_LOG_ERR(VIDEO, "VXI_ISP_EnableChn failed with %#x\n", ret);
        return -1;
    }
    c.started = true;
    IPC_LOG_PRI(VIDEO, "isp(%d) start success\n", i);
    return 0;
}

extern "C" int IPC_ISP_ChnStop(int i) {
    if (BadChn(i))
        return -1;
    IspChn &c = g_isp.chn[i];
    if (!c.started || !c.enabled) {
        IPC_LOG_WRN(VIDEO, "isp(%d) not create or not enable\n", i);
        return 0;
    }
    // A failure is logged, yet the channel counts as stopped and 0 is returned, so the loops that
    // stop several channels carry on and a later start configures it afresh.
    int32_t ret = VXI_ISP_DisableChn(i);
    if (ret != 0)
        IPC_LOG_ERR(VIDEO, "VXI_ISP_DisableChn (%d) failed with %#x\n", i, ret);
    c.started = false;
    IPC_LOG_PRI(VIDEO, "isp(%d) stop success\n", i);
    return 0;
}

extern "C" int IPC_ISP_ChnGetSize(int i, unsigned int *w, unsigned int *h) {
    if (BadChn(i))
        return -1;
    if (!g_isp.chn[i].enabled) {
        IPC_LOG_ERR(VIDEO, "isp chn not enable\n");
        return -1;
    }
    // Either pointer may be null if that value is not wanted. The size comes from the table and is
    // also available for a stopped channel.
    if (w)
        *w = g_isp.chn[i].width;
    if (h)
        *h = g_isp.chn[i].height;
    return 0;
}

extern "C" int IPC_ISP_ChnSetSize(int i, unsigned int res) {
    if (BadChn(i))
        return -1;
    IspChn &c = g_isp.chn[i];
    if (!c.enabled) {
        IPC_LOG_ERR(VIDEO, "isp chn not enable\n");
        return -1;
    }
    if (res >= IPC_VIDEO_RES_BUTT) {
        IPC_LOG_ERR(VIDEO, "Resolution is error\n");
        return -1;
    }
    // Changes the table alone. A running channel keeps its old size until it is stopped and
    // started, while IPC_ISP_ChnGetSize reports the new one at once.
    IPC_VIDEO_GetResolution(res, &c.width, &c.height);
    return 0;
}

extern "C" int IPC_ISP_ChnGetFps(int i) {
    if (BadChn(i))
        return -1;
    if (!g_isp.chn[i].enabled) {
        IPC_LOG_ERR(VIDEO, "isp chn not enable\n");
        return -1;
    }
    // The configured output rate, not a measured one.
    return static_cast<int>(g_isp.chn[i].dstFps);
}

extern "C" int IPC_ISP_ChnSetFps(int i, unsigned int fps) {
    if (BadChn(i))
        return -1;
    IspChn &c = g_isp.chn[i];
    // Asked for on each call, so the rate pair matches the present input; it replaces the source
    // rate that IPC_ISP_ChnInit took from the configured mode.
    unsigned int in = IPC_VI_GetInputFps(i / 3);
    if (c.started) {
        // With an input of 25, a request for 30 is refused and one for 15 sends the pair 25, 15 to
        // the driver.
        if (fps > in) {
            IPC_LOG_ERR(VIDEO, "out fps > int fps\n");
            return -1;
        }
        VXI_ISP_FPS_S rate = {in, fps};
        int32_t ret = VXI_ISP_SetChnFps(i, &rate);
        if (ret != 0) {
            IPC_LOG_ERR(VIDEO, "VXI_ISP_SetChnFps (%d) failed with %#x!\n", i, ret);
            return -1;
        }
    } else if (c.enabled) {
        IPC_LOG_WRN(VIDEO, "isp chn not create, set value\n");
    } else {
        IPC_LOG_ERR(VIDEO, "isp chn not create\n");
        return -1;
    }
    // Stored after the driver has accepted the pair, so a refused rate leaves the old one in the
    // table. For a stopped channel these values wait for the next start.
    c.srcFps = in;
    c.dstFps = fps;
    return 0;
}
