// Video input: receiver, VI device, pipe and channel of each sensor input,
// and the creation of the pipe's ISP. A failed start undoes what it did.
#include "ipc_video_vi.h"

#include <cstring>

#include "ipc_dbg_log.h"
#include "ipc_video_comm.h"
#include "ipc_video_isp.h"
#include "ipc_video_tof.h"
#include "vxi_isp.h"
#include "vxi_vi.h"

namespace {

// The state shared by the functions below. vi[s] is one input's settings, and most helpers take
// the index s and read the entry themselves, so it must be filled before they are called. snsNum
// is the sensor count that selects single or dual settings. It is set by IPC_VI_Init and is not
// recounted when an input stops.
struct ViState {
    // Set once every enabled input has started and cleared by IPC_VI_UnInit. After a failed
    // IPC_VI_Init it is still false, so the call can be repeated.
    bool init = false;
    int snsNum = 0;
    IPC_VI_ATTR_S vi[IPC_VI_MAX_NUM] = {};
};

ViState g_vi;

// Picture size, sensor clock and receiver rate of a sensor type.
struct SnsParam {
    unsigned int w, h, clock;
};

// Indexed directly by s32SnsType, so the rows must stay in the order of the sensor type values,
// and a new type needs its row at the matching position. Type IPC_SENSOR_IMX415, for example, must
// land on the 3840x2160 row.
const SnsParam kSns[] = {
    {1920, 1080, 37125000}, {2592, 1944, 37125000}, {2560, 1440, 24000000},
    {3840, 2160, 24000000}, {2048, 1536, 24000000}, {328, 744, 18900000},
};

// Guards the kSns lookups: a type outside this range would index past the table. StartMipi,
// StartDev and CreateIsp check it before they derive any attributes. The range test relies on the
// supported types being consecutive values.
bool Supported(const IPC_VI_ATTR_S &a) {
    return a.s32SnsType >= IPC_SENSOR_IMX307 && a.s32SnsType <= IPC_SENSOR_TOF;
}

// Data rate handed to the receiver in StartMipi, chosen by type, lanes, WDR and frame rate. An
// IMX335 on 4 lanes at 30 fps gets 960000000, while 2 lanes or 60 fps raises it to 1188000000.
unsigned int DataRate(const IPC_VI_ATTR_S &a) {
    switch (a.s32SnsType) {
        case IPC_SENSOR_IMX307:
            // The condition groups as (two lanes and WDR), so an IMX307 with WDR on 4 lanes still
            // gets 445000000.
            return a.u32LaneNum == 2 && a.s32Wdr ? 891000000 : 445000000;
        case IPC_SENSOR_IMX335:
            return a.u32LaneNum == 2 || a.u32Fps == 60 ? 1188000000 : 960000000;
        case IPC_SENSOR_GC4653:
            return 648000000;
        case IPC_SENSOR_IMX415:
            return 720000000;
        case IPC_SENSOR_SC301IOT:
            return a.s32Wdr ? 1080000000 : 540000000;
        default:
            return 378000000;
    }
}

// Starts from defaults that depend on the sensor count n, then lets the sensor type override them.
// An IMX307 with n = 2 keeps a1 = 5 and a2 = 1440 and gets a4 = 43, whereas an IMX335 with n = 2
// has a2 put back to 64.
VXI_VI_DEV_ATTR_S DevAttr(const IPC_VI_ATTR_S &a, int n) {
    const SnsParam &p = kSns[a.s32SnsType];
    unsigned int a1 = n < 2 ? 0 : 5, a2 = n < 2 ? 64 : 1440, a4 = 44, a7 = 0;
    switch (a.s32SnsType) {
        case IPC_SENSOR_IMX307:
            a4 = 43;
            a7 = a.s32Wdr ? 4 : 0;
            break;
        case IPC_SENSOR_IMX335:
            a7 = a.s32Wdr ? 4 : 0;
            // The comma joins both assignments into one statement, so both depend on the condition
            // although there are no braces.
            if (n >= 2)
                a4 = 43, a2 = 64;
            break;
        case IPC_SENSOR_GC4653:
            if (n >= 2)
                a4 = 43, a2 = 64;
            break;
        case IPC_SENSOR_IMX415:
            // Replaces the count-based a1 for this type, so it is 4 with one sensor as well as
            // with two.
            a1 = 4, a4 = 43;
            a7 = a.s32Wdr ? 4 : 0;
            break;
        case IPC_SENSOR_SC301IOT:
            a7 = a.s32Wdr ? 4 : 0;
            break;
        default:  // the depth sensor
            a1 = 0, a7 = 0;
            break;
    }
    return {5, a1, a2, 64, a4, p.w, p.h, a7, p.h, {8, 8, 12, 0}};
}

// Pixel format and bit width go together: 19 with 2 by default, 18 with 1 for the cases listed in
// narrow. An IMX335 without WDR at 30 fps keeps 19 and 2, and turning on WDR or 60 fps switches it
// to 18 and 1.
VXI_VI_PIPE_ATTR_S PipeAttr(const IPC_VI_ATTR_S &a, int n) {
    const SnsParam &p = kSns[a.s32SnsType];
    VXI_VI_PIPE_ATTR_S attr = {0, 0, p.w, p.h, 19, 2};
    bool narrow = (a.s32SnsType == IPC_SENSOR_IMX335 && (a.s32Wdr || a.u32Fps == 60)) ||
                  (a.s32SnsType == IPC_SENSOR_GC4653 && n >= 2) || a.s32SnsType == IPC_SENSOR_IMX415 ||
                  a.s32SnsType == IPC_SENSOR_SC301IOT;
    if (narrow)
        attr.enPixFmt = 18, attr.enBitWidth = 1;
    // The depth type matches none of the narrow cases, so it keeps format 19 and changes just the
    // raw flag and the bit width.
    if (a.s32SnsType == IPC_SENSOR_TOF)
        attr.bRaw = 1, attr.enBitWidth = 0;
    return attr;
}

// Public ISP attributes, used by CreateIsp both for the sensor mode and for the ISP itself. Frame
// rate and WDR are taken from the input's entry at this moment, so a later change of the entry
// does not reach an attribute set already built.
VXI_ISP_PUB_ATTR_S PubAttr(const IPC_VI_ATTR_S &a, int n) {
    const SnsParam &p = kSns[a.s32SnsType];
    VXI_ISP_PUB_ATTR_S attr = {0, 0, p.w, p.h, p.w, p.h, static_cast<float>(a.u32Fps), 4, 0, 0, {0, 0, 0}};
    switch (a.s32SnsType) {
        case IPC_SENSOR_IMX307:
            if (a.s32Wdr)
                attr.enBayer = 0, attr.enWdrMode = 4;
            // Here the sensor mode follows the lane count, unlike the IMX335 and GC4653 cases,
            // which follow the number of sensors.
            if (a.u32LaneNum == 2)
                attr.u8SnsMode = 0xfe;
            break;
        case IPC_SENSOR_IMX335:
            if (a.s32Wdr)
                attr.enWdrMode = 3;
            if (n >= 2)
                attr.enBayer = 0, attr.u8SnsMode = 0xfe;
            break;
        case IPC_SENSOR_GC4653:
            // Default for a single sensor; with two sensors the next statement replaces it, so the
            // order of the two matters.
            attr.enBayer = 5;
            if (n >= 2)
                attr.enBayer = 1, attr.u8SnsMode = 0xfe;
            break;
        case IPC_SENSOR_IMX415:
            attr.enBayer = 2, attr.u8SnsMode = 0xff;
            break;
        case IPC_SENSOR_SC301IOT:
            attr.enBayer = 7;
            if (a.s32Wdr)
                attr.enWdrMode = 3;
            break;
        default:
            attr.enBayer = 7;
            break;
    }
    return attr;
}

// The receiver family of an input: the image-sensor receivers or the depth
// sensor's, with the name prefix used in messages.
struct Rx {
    // Prefix including its trailing underscore, so that name and step joined give the full
    // function name in a message, such as VXI_MIPI_RX_ResetMipi.
    const char *name;
    int32_t (*devInit)();
    int32_t (*devExit)();
    int32_t (*hsMode)(uint32_t);
    int32_t (*enMipiClk)(uint32_t);
    int32_t (*disMipiClk)(uint32_t);
    int32_t (*resetMipi)(uint32_t);
    int32_t (*unrstMipi)(uint32_t);
    int32_t (*enSnsClk)(const VXI_SNS_CLK_S *);
    int32_t (*disSnsClk)(uint32_t);
    int32_t (*resetSns)(uint32_t);
    int32_t (*unrstSns)(uint32_t);
    int32_t (*setAttr)(const VXI_MIPI_ATTR_S *);
};

// Builds one table from a prefix: the prefix becomes the name string and is pasted in front of
// each function name. The entries are matched to the fields of Rx by position. Many of those
// fields share one signature, so two swapped entries would still compile and call the wrong step.
#define IPC_VI_RX(P)                                                                                   \
    {                                                                                                  \
#P, P##MipiDevInit, P##MipiDevExit, P##SetMipiHsMode, P##EnableMipiClock, P##DisableMipiClock, \
            P##ResetMipi, P##UnrstMipi, P##EnableSensorClock, P##DisableSensorClock, P##ResetSensor,   \
            P##UnrstSensor, P##SetMipiAttr                                                             \
    }
const Rx kRx = IPC_VI_RX(VXI_MIPI_RX_);
const Rx kRx2 = IPC_VI_RX(VXI_MIPI_RX2_);
#undef IPC_VI_RX

// The choice follows the s32Tof flag, not the sensor type, so IPC_VI_Init sets both together for
// the depth input. It returns a reference to the table itself because RxStep recognises the depth
// family by address; a copy would lose the special messages.
const Rx &RxOf(const IPC_VI_ATTR_S &a) {
    return a.s32Tof ? kRx2 : kRx;
}

// One receiver step: logs "<family><op> <id> failed with <code>!" (or the
// depth receiver's own texts for its un-reset steps) on failure.
bool RxStep(const Rx &rx, const char *op, int id, int32_t ret) {
    if (ret == 0)
        return true;
    if (id < 0)
        IPC_LOG_ERR(VIDEO, "%s%s failed with %#x!\n", rx.name, op, ret);
    else if (&rx == &kRx2 && strcmp(op, "UnrstMipi") == 0)
        IPC_LOG_ERR(VIDEO, "VXI_MIPI_RX2_unrest Mipi %d failed with %#x!\n", id, ret);
    else if (&rx == &kRx2 && strcmp(op, "UnrstSensor") == 0)
        IPC_LOG_ERR(VIDEO, "VXI_MIPI_RX2_unrest Sensor %d failed with %#x!\n", id, ret);
    else
        IPC_LOG_ERR(VIDEO, "%s%s %d failed with %#x!\n", rx.name, op, id, ret);
    return false;
}

// Brings up receiver and sensor between a device init and exit. Clocks are enabled and both sides
// put in reset before the attributes are set. The receiver then leaves reset ahead of the sensor,
// so it is configured and listening before the sensor can send.
int StartMipi(int s) {
    const IPC_VI_ATTR_S &a = g_vi.vi[s];
    if (!Supported(a)) {
        IPC_LOG_ERR(VIDEO, "not support sns type (%d)\n", a.s32SnsType);
        IPC_LOG_ERR(VIDEO, "vi combo attr init failed\n");
        return -1;
    }
    const Rx &rx = RxOf(a);
    const SnsParam &p = kSns[a.s32SnsType];
    uint32_t mipi = static_cast<uint32_t>(a.s32MipiId), sns = static_cast<uint32_t>(a.s32SnsId);
    VXI_SNS_CLK_S clk = {sns, p.clock};
    VXI_MIPI_ATTR_S attr = {mipi, {0, 0, 0, 0}, p.w, p.h, DataRate(a), a.u32LaneNum};
    // The && chain fixes the order of the calls. The high-speed mode is 1 with more than one
    // counted sensor and 0 otherwise; a depth setup counts as one, since IPC_VI_Init sets snsNum
    // to 1.
    bool ok = RxStep(rx, "MipiDevInit", -1, rx.devInit()) &&
              RxStep(rx, "SetMipiHsMode", -1, rx.hsMode(g_vi.snsNum > 1 ? 1 : 0)) &&
              RxStep(rx, "EnableMipiClock", a.s32MipiId, rx.enMipiClk(mipi)) &&
              RxStep(rx, "ResetMipi", a.s32MipiId, rx.resetMipi(mipi)) &&
              RxStep(rx, "EnableSensorClock", a.s32SnsId, rx.enSnsClk(&clk)) &&
              RxStep(rx, "ResetSensor", a.s32SnsId, rx.resetSns(sns)) &&
              RxStep(rx, "SetMipiAttr", a.s32MipiId, rx.setAttr(&attr)) &&
              RxStep(rx, "UnrstMipi", a.s32MipiId, rx.unrstMipi(mipi)) &&
              RxStep(rx, "UnrstSensor", a.s32SnsId, rx.unrstSns(sns)) &&
              RxStep(rx, "MipiDevExit", -1, rx.devExit());
    if (!ok)
        return -1;
    IPC_LOG_PRI(VIDEO, a.s32Tof ? "VI (%d) start mipi2 success\n" : "VI (%d) start mipi success\n", s);
    return 0;
}

// Takes the sensor down before the receiver, and puts each of them in reset before its clock is
// cut.
int StopMipi(int s) {
    const IPC_VI_ATTR_S &a = g_vi.vi[s];
    const Rx &rx = RxOf(a);
    uint32_t mipi = static_cast<uint32_t>(a.s32MipiId), sns = static_cast<uint32_t>(a.s32SnsId);
    bool ok = RxStep(rx, "MipiDevInit", -1, rx.devInit()) &&
              RxStep(rx, "ResetSensor", a.s32SnsId, rx.resetSns(sns)) &&
              RxStep(rx, "DisableSensorClock", a.s32SnsId, rx.disSnsClk(sns)) &&
              RxStep(rx, "ResetMipi", a.s32MipiId, rx.resetMipi(mipi)) &&
              RxStep(rx, "DisableMipiClock", a.s32MipiId, rx.disMipiClk(mipi)) &&
              RxStep(rx, "MipiDevExit", -1, rx.devExit());
    if (!ok)
        return -1;
    // Counterpart of the IPC_TOF_Init call that IPC_VI_StartVi makes right after StartMipi.
    if (a.s32Tof)
        IPC_TOF_UnInit();
    IPC_LOG_PRI(VIDEO, "VI (%d) stop mipi success\n", s);
    return 0;
}

// The type check has to precede DevAttr, which indexes kSns. Attributes are set before the device
// is enabled, and CreateVi relies on a failure here leaving no enabled device to stop.
int StartDev(int s) {
    const IPC_VI_ATTR_S &a = g_vi.vi[s];
    if (!Supported(a)) {
        IPC_LOG_ERR(VIDEO, "not support sns type (%d)\n", a.s32SnsType);
        IPC_LOG_ERR(VIDEO, "vi dev attr init failed\n");
        return -1;
    }
    VXI_VI_DEV_ATTR_S attr = DevAttr(a, g_vi.snsNum);
    int32_t ret = VXI_VI_SetDevAttr(a.s32ViDev, &attr);
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "VXI_VI_SetDevAttr %d failed with %#x!\n", a.s32ViDev, ret);
        return -1;
    }
    ret = VXI_VI_EnableDev(a.s32ViDev);
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "VXI_VI_EnableDev %d failed with %#x!\n", a.s32ViDev, ret);
        return -1;
    }
    IPC_LOG_PRI(VIDEO, "VI (%d) start dev success\n", s);
    return 0;
}

// A failure is logged and not returned, so a teardown in progress carries on with its remaining
// steps.
void StopDev(int s) {
    int32_t ret = VXI_VI_DisableDev(g_vi.vi[s].s32ViDev);
    if (ret != 0)
        IPC_LOG_ERR(VIDEO, "VXI_VI_DisableDev %d failed with %#x!\n", g_vi.vi[s].s32ViDev, ret);
    else
        IPC_LOG_PRI(VIDEO, "VI (%d) stop dev success\n", s);
}

void StopPipe(int s) {
    VXI_VI_StopPipe(g_vi.vi[s].s32ViPipe);
    VXI_VI_DestroyPipe(g_vi.vi[s].s32ViPipe);
    IPC_LOG_PRI(VIDEO, "VI (%d) stop pipe success\n", s);
}

// Despite its name it unwinds all that CreateVi built: channel, pipe and device, in reverse order
// of creation. It returns 0 in every case.
int StopChn(int s) {
    const IPC_VI_ATTR_S &a = g_vi.vi[s];
    // CreateVi enables the channel just for the depth input, so only that one has to be disabled
    // here.
    if (a.s32Tof)
        VXI_VI_DisableChn(a.s32ViPipe, a.s32ViChn);
    IPC_LOG_PRI(VIDEO, "VI (%d) stop chn success\n", s);
    StopPipe(s);
    StopDev(s);
    return 0;
}

// Binding, pipe and channel; on failure everything of the device is undone.
int CreateVi(int s) {
    const IPC_VI_ATTR_S &a = g_vi.vi[s];
    if (StartDev(s) != 0) {
        IPC_LOG_ERR(VIDEO, "IPC_VI_StartDev %d failed !\n", s);
        IPC_LOG_ERR(VIDEO, "IPC_VI_CreateVi (%d) failed!\n", s);
        return -1;
    }
    // Stays false until the pipe is running, and goes back to false if the channel fails. The
    // single check near the end then decides whether the device is stopped again.
    bool ok = false;
    VXI_VI_DEV_BIND_PIPE_S bind = {2, 0, 1};
    int32_t ret = VXI_VI_SetDevBindPipe(a.s32ViDev, &bind);
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "VXI_VI_SetDevBindPipe %d failed with %#x!\n", a.s32ViDev, ret);
        IPC_LOG_ERR(VIDEO, "IPC_VI_BindPipeDev %d failed !\n", s);
    } else {
        IPC_LOG_PRI(VIDEO, "VI (%d) bind pipe dev success\n", s);
        VXI_VI_PIPE_ATTR_S pipe = PipeAttr(a, g_vi.snsNum);
        ret = VXI_VI_CreatePipe(a.s32ViPipe, &pipe);
        if (ret != 0) {
            IPC_LOG_ERR(VIDEO, "VXI_VI_CreatePipe %d failed with %#x!\n", a.s32ViPipe, ret);
        } else if ((ret = VXI_VI_StartPipe(a.s32ViPipe)) != 0) {
            // The pipe exists but is not running, so it is destroyed right here; the common
            // failure path below stops only the device.
            VXI_VI_DestroyPipe(a.s32ViPipe);
            IPC_LOG_ERR(VIDEO, "VXI_VI_StartPipe %d failed with %#x!\n", a.s32ViPipe, ret);
        } else {
            ok = true;
        }
        if (!ok)
            IPC_LOG_ERR(VIDEO, "IPC_VI_StartPipe %d failed !\n", s);
    }
    if (ok) {
        IPC_LOG_PRI(VIDEO, "VI (%d) start pipe success\n", s);
        const SnsParam &p = kSns[a.s32SnsType];
        VXI_VI_CHN_ATTR_S chn = {p.w, p.h, IPC_PIXEL_FORMAT_YUV_SP420, 0};
        ret = VXI_VI_SetChnAttr(a.s32ViPipe, a.s32ViChn, &chn);
        if (ret != 0)
            IPC_LOG_ERR(VIDEO, "VXI_VI_SetChnAttr vipipe %d vichn %d failed with %#x!\n", a.s32ViPipe,
                        a.s32ViChn, ret);
        else if (a.s32Tof && (ret = VXI_VI_EnableChn(a.s32ViPipe, a.s32ViChn)) != 0)
            IPC_LOG_ERR(VIDEO, "VXI_VI_EnableChn vipipe %d vichn %d failed with %#x!\n", a.s32ViPipe,
                        a.s32ViChn, ret);
        // ret holds the result of setting the channel attributes or, for the depth input, of
        // enabling the channel. Either failure leaves a running pipe, which must be stopped and
        // destroyed before the device.
        if (ret != 0) {
            IPC_LOG_ERR(VIDEO, "IPC_VI_StartChn %d failed !\n", s);
            StopPipe(s);
            ok = false;
        }
    }
    if (!ok) {
        StopDev(s);
        IPC_LOG_ERR(VIDEO, "IPC_VI_CreateVi (%d) failed!\n", s);
        return -1;
    }
    IPC_LOG_PRI(VIDEO, "VI (%d) start chn success\n", s);
    // Looks at input 0 whichever input is being created. IPC_VI_UnInit tests the same condition to
    // switch the mode off, so the two must be changed together. A failure here is logged and does
    // not fail the creation.
    if (g_vi.snsNum == 2 || g_vi.vi[0].s32SnsType == IPC_SENSOR_IMX415) {
        if (VXI_VI_EnablePerformance(0) != 0)
            IPC_LOG_ERR(VIDEO, "VXI_VI_EnablePerformance failed\n");
    }
    IPC_LOG_PRI(VIDEO, "VI (%d) create success\n", s);
    return 0;
}

// The pipe's ISP: sensor object, 3A libraries, memory, mode, init, public
// attributes and the ISP loop. The depth sensor only gets its bus and a restart.
int CreateIsp(int s) {
    const IPC_VI_ATTR_S &a = g_vi.vi[s];
    int pipe = a.s32ViPipe;
    if (!Supported(a)) {
        IPC_LOG_ERR(VIDEO, "not support sns type (%d)\n", a.s32SnsType);
        IPC_LOG_ERR(VIDEO, "vi isp pub attr init failed\n");
        return -1;
    }
    // Done for both kinds of sensor and before anything is registered, so a failure returns
    // without IPC_ISP_Exit.
    if (IPC_ISP_SetSnsBus(pipe, a.s32SnsType, a.s32BusId) != 0) {
        IPC_LOG_ERR(VIDEO, "register sensor %d bus id %d failed\n", s, a.s32BusId);
        return -1;
    }
    // The depth input leaves here, so no 3A libraries are registered for its pipe and no ISP loop
    // is run by this function. IPC_VI_StartIsp skips the frame rate for it as well.
    if (a.s32Tof) {
        if (IPC_ISP_RestartSns(pipe, a.s32SnsType) == 0)
            return 0;
        IPC_ISP_Exit(pipe);
        return -1;
    }
    VXI_ISP_PUB_ATTR_S pub = PubAttr(a, g_vi.snsNum);
    int32_t ret = 0;
    bool ok = false;
    // Each condition performs one step and the chain ends at the first that fails, so the order of
    // the branches is the order of bring-up. The comma expression sets the sensor mode after the
    // memory init and just before VXI_ISP_Init; its own result is dropped and only that of
    // VXI_ISP_Init is tested.
    if (IPC_ISP_SnsRegisterCallback(pipe, a.s32SnsType) != 0)
        IPC_LOG_ERR(VIDEO, "register sensor %d to ISP %d failed\n", a.s32SnsType, pipe);
    else if (IPC_ISP_AelibCallback(pipe) != 0)
        IPC_LOG_ERR(VIDEO, "IPC_ISP_AelibCallback %d failed\n", pipe);
    else if (IPC_ISP_AwblibCallback(pipe) != 0)
        IPC_LOG_ERR(VIDEO, "IPC_ISP_AwblibCallback %d failed\n", pipe);
    else if (IPC_ISP_AlglibCallback(pipe) != 0)
        IPC_LOG_ERR(VIDEO, "IPC_ISP_AlglibCallback %d failed\n", pipe);
    else if ((ret = VXI_ISP_MemInit(pipe)) != 0)
        IPC_LOG_ERR(VIDEO, "Init Ext memory %d failed with %#x!\n", pipe, ret);
    else if ((VXI_ISP_SensorSetMode(pipe, &pub), ret = VXI_ISP_Init(pipe)) != 0)
        IPC_LOG_ERR(VIDEO, "ISP Init %d failed with %#x!\n", pipe, ret);
    else if ((ret = VXI_ISP_SetPubAttr(pipe, &pub)) != 0)
        IPC_LOG_ERR(VIDEO, "SetPubAttr %d failed with %#x!\n", pipe, ret);
    else if ((ret = IPC_ISP_Run(pipe)) != 0)
        IPC_LOG_ERR(VIDEO, "ISP Run %d failed with %#x!\n", pipe, ret);
    else
        ok = true;
    // One cleanup for whichever step failed. The channel, pipe and device are left to the caller,
    // which runs StopChn.
    if (!ok) {
        IPC_ISP_Exit(pipe);
        return -1;
    }
    IPC_LOG_PRI(VIDEO, "VI (%d) start isp success\n", s);
    return 0;
}

// True means the index is unusable, and the message is already logged, so callers just return
// their error value.
bool BadId(int s) {
    if (s >= 0 && s < IPC_VI_MAX_NUM)
        return false;
    IPC_LOG_ERR(VIDEO, "vi id (%d) is error\n", s);
    return true;
}

// Quiet lookup for the getters: an index out of range and a disabled input both give nullptr, and
// each getter turns that into its own default.
const IPC_VI_ATTR_S *Enabled(int s) {
    return s >= 0 && s < IPC_VI_MAX_NUM && g_vi.vi[s].s32Enable ? &g_vi.vi[s] : nullptr;
}

}  // namespace

extern "C" int IPC_VI_Init(const IPC_CFG_CAPABILITY_S *cap, const IPC_CFG_VIDEO_S *video) {
    if (cap == nullptr || video == nullptr) {
        IPC_LOG_ERR(VIDEO, "pstVideoCfg null\n");
        return -1;
    }
    // A repeated call counts as success but ignores the new configuration; IPC_VI_UnInit has to
    // come first for it to take effect.
    if (g_vi.init) {
        IPC_LOG_ERR(VIDEO, "vi already init\n");
        return 0;
    }
    // Clears the start flags and settings of an earlier run, so that no entry is taken for running
    // in the start loop below.
    g_vi = ViState{};
    for (int s = 0; s < IPC_VI_MAX_NUM; s++) {
        IPC_VI_ATTR_S &a = g_vi.vi[s];
        const IPC_CFG_VIN_S &vin = video->astVin[s];
        // One byte longer than the configured field and zeroed, so the name is terminated even
        // when it fills the field completely.
        char name[sizeof(vin.szSnsType) + 1] = {};
        memcpy(name, vin.szSnsType, sizeof(vin.szSnsType));
        // Bit s of the mask enables input s: a mask of 2 enables input 1 and leaves input 0 off.
        a.s32Enable = (cap->u8SnsEnable >> s) & 1;
        a.s32SnsType = a.s32Enable ? IPC_VIDEO_GetSnsType(name) : IPC_SENSOR_UNKNOWN;
        a.s32SnsId = s;
        a.s32BusId = vin.s32BusId;
        a.s32MipiId = s;
        a.u32Fps = IPC_VIDEO_GetFrameRate(vin.u32FpsMode);
        // The setting is a mode, not a lane count: 1 gives 2 lanes, and any other value gives 4.
        a.u32LaneNum = vin.u32InputLane == 1 ? 2 : 4;
        a.s32ViDev = s;
        a.s32Wdr = video->astImage[s].u8WDR;
        a.s32ViPipe = s;
        a.s32ViChn = s;
    }
    g_vi.snsNum = video->s32SnsNum;
    // Turns entry 1 into the depth input, overriding what the loop stored. s32Enable is left
    // alone, so bit 1 of the mask still decides whether it starts. Receiver, device, pipe and
    // channel become 0, 2, 1 and 0, while the sensor id stays 1. With snsNum at 1, input 0 gets
    // its single-sensor settings.
    if (cap->u8TOFSns) {
        g_vi.snsNum = 1;
        IPC_VI_ATTR_S &t = g_vi.vi[1];
        t.s32SnsType = IPC_SENSOR_TOF;
        t.s32BusId = 2;
        t.s32MipiId = 0;
        t.u32LaneNum = 2;
        t.s32ViDev = 2;
        t.s32Wdr = 0;
        t.s32ViPipe = 1;
        t.s32Tof = 1;
        t.s32ViChn = 0;
    }
    // A disabled input returns 0 and so does not stop the loop. The input that fails has run its
    // own cleanup in IPC_VI_StartVi, which is why the rollback begins at s - 1; IPC_VI_StopVi
    // skips entries that are not started.
    for (int s = 0; s < IPC_VI_MAX_NUM; s++) {
        if (IPC_VI_StartVi(s) != 0) {
            IPC_LOG_ERR(VIDEO, "start vi %d failed\n", s);
            // Nothing stays running behind a failed start.
            for (int k = s - 1; k >= 0; k--)
                IPC_VI_StopVi(k);
            return -1;
        }
    }
    g_vi.init = true;
    IPC_LOG_PRI(VIDEO, "VI init success\n");
    return 0;
}

extern "C" int IPC_VI_UnInit(void) {
    if (!g_vi.init) {
        IPC_LOG_ERR(VIDEO, "vi not init\n");
        return 0;
    }
    for (int s = 0; s < IPC_VI_MAX_NUM; s++) {
        // Must come before the enable flag is cleared, because IPC_VI_StopVi returns at once for a
        // disabled input. Clearing the flag afterwards makes the getters fall back to their
        // defaults.
        IPC_VI_StopVi(s);
        g_vi.vi[s].s32Enable = 0;
    }
    // Still valid at this point: stopping the inputs changes neither snsNum nor the sensor type of
    // entry 0.
    if (g_vi.snsNum == 2 || g_vi.vi[0].s32SnsType == IPC_SENSOR_IMX415)
        VXI_VI_DisablePerformance(0);
    g_vi.init = false;
    IPC_LOG_PRI(VIDEO, "VI uninit success\n");
    return 0;
}

// Start order is receiver, depth module if present, VI device with pipe and channel, then ISP.
// Starting a disabled or already running input is a warning and returns 0. s32Start is set at the
// very end, so it marks an input that came up completely.
extern "C" int IPC_VI_StartVi(int s) {
    if (BadId(s))
        return -1;
    IPC_VI_ATTR_S &a = g_vi.vi[s];
    if (!a.s32Enable) {
        IPC_LOG_WRN(VIDEO, "vi (%d) not enable\n", s);
        return 0;
    }
    if (a.s32Start) {
        IPC_LOG_WRN(VIDEO, "vi (%d) already start\n", s);
        return 0;
    }
    if (StartMipi(s) != 0) {
        IPC_LOG_ERR(VIDEO, "IPC_VI_StartMipi (%d) failed!\n", s);
        return -1;
    }
    int ret = 0;
    // The else-if chain stops at the first failure. CreateVi cleans up after itself, so StopChn is
    // needed only when CreateIsp fails on top of a finished CreateVi; the receiver is stopped in
    // all three cases.
    if (a.s32Tof && IPC_TOF_Init(4, 1, 320, 240) != 0) {
        IPC_LOG_ERR(VIDEO, "IPC_TOF_Init failed!\n");
        ret = -1;
    } else if (CreateVi(s) != 0) {
        ret = -1;
    } else if (CreateIsp(s) != 0) {
        IPC_LOG_ERR(VIDEO, "IPC_VI_CreateIsp (%d) failed!\n", s);
        StopChn(s);
        ret = -1;
    }
    if (ret != 0) {
        StopMipi(s);
        return -1;
    }
    a.s32Start = 1;
    IPC_LOG_PRI(VIDEO, "VI (%d) start success\n", s);
    return 0;
}

// Unwinds a start in reverse: sensor standby and ISP first, then channel, pipe and device, and the
// receiver last. Errors on the way are logged, yet the input is marked as stopped and 0 is
// returned, so a later IPC_VI_StartVi will try a full start.
extern "C" int IPC_VI_StopVi(int s) {
    if (BadId(s))
        return -1;
    IPC_VI_ATTR_S &a = g_vi.vi[s];
    if (!a.s32Enable) {
        IPC_LOG_WRN(VIDEO, "vi (%d) not enable\n", s);
        return 0;
    }
    if (!a.s32Start) {
        IPC_LOG_WRN(VIDEO, "vi (%d) not start\n", s);
        return 0;
    }
    IPC_ISP_StandbySns(a.s32ViPipe, a.s32SnsType);
    IPC_ISP_Exit(a.s32ViPipe);
    IPC_LOG_PRI(VIDEO, "VI (%d) stop isp success\n", s);
    if (StopChn(s) != 0)
        IPC_LOG_ERR(VIDEO, "IPC_VI_DestroyVi (%d) failed !\n", s);
    else if (StopMipi(s) != 0)
        IPC_LOG_ERR(VIDEO, "IPC_VI_StopMIPI (%d) failed !\n", s);
    else
        IPC_LOG_PRI(VIDEO, "VI (%d) stop success\n", s);
    a.s32Start = 0;
    return 0;
}

// Resumes an input whose sensor IPC_VI_StopIsp put in standby; it needs a completed
// IPC_VI_StartVi. The stored frame rate is applied again after the sensor restart, and a failure
// of that is logged without failing the call.
extern "C" int IPC_VI_StartIsp(int s) {
    if (BadId(s))
        return -1;
    const IPC_VI_ATTR_S &a = g_vi.vi[s];
    if (!a.s32Start) {
        IPC_LOG_WRN(VIDEO, "vi (%d) not start\n", s);
        return 0;
    }
    int32_t ret = VXI_ISP_Start(a.s32ViPipe);
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "Start isp (%d) failed with %#x !\n", a.s32ViPipe, ret);
        return -1;
    }
    IPC_ISP_RestartSns(a.s32ViPipe, a.s32SnsType);
    if (!a.s32Tof && IPC_VI_SetInputFps(s, a.u32Fps) != 0)
        IPC_LOG_ERR(VIDEO, "IPC_VI_SetInputFps (%d) failed!\n", s);
    return 0;
}

// Puts the sensor in standby and leaves the pipe, device and receiver as they are, which makes it
// much lighter than IPC_VI_StopVi. s32Start stays set, and IPC_VI_StartIsp depends on that.
extern "C" int IPC_VI_StopIsp(int s) {
    if (BadId(s))
        return -1;
    const IPC_VI_ATTR_S &a = g_vi.vi[s];
    if (!a.s32Start)
        return 0;
    return IPC_ISP_StandbySns(a.s32ViPipe, a.s32SnsType);
}

// An index out of range is ignored and returns 0, whereas a disabled input is an error.
extern "C" int IPC_VI_SetInputFps(int s, unsigned int fps) {
    if (s < 0 || s >= IPC_VI_MAX_NUM)
        return 0;
    IPC_VI_ATTR_S &a = g_vi.vi[s];
    if (!a.s32Enable) {
        IPC_LOG_ERR(VIDEO, "vi (%d) not enable\n", s);
        return -1;
    }
    uint32_t cur = 0;
    int32_t ret = KMP_ISP_ALGGetFramerate(a.s32ViPipe, &cur);
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "KMP_ISP_ALGGetFramerate vi(%d) failed with %#x\n", s, ret);
        return -1;
    }
    // The rate is written only when it differs from the one read back, so asking for the current
    // rate touches nothing.
    if (cur != fps && (ret = KMP_ISP_ALGConfigFramerate(a.s32ViPipe, fps)) != 0) {
        IPC_LOG_ERR(VIDEO, "KMP_ISP_ALGConfigFramerate vi(%d) fps(%d) failed with %#x\n", s, fps, ret);
        return -1;
    }
    // Stored after success only, so the entry keeps the old rate when the change fails. The next
    // IPC_VI_StartVi derives its settings from this value: an IMX335 moved from 30 to 60 fps will
    // then use data rate 1188000000 and the narrow pipe format.
    a.u32Fps = fps;
    return 0;
}

// With a depth sensor this is 1 even when both entries are enabled, so it is not a count of the
// running inputs.
extern "C" int IPC_VI_GetSnsNum(void) {
    return g_vi.snsNum;
}

// 0 is also the answer for a disabled or invalid input, so it cannot be told apart from the real
// pipe 0.
extern "C" int IPC_VI_GetPipe(int s) {
    const IPC_VI_ATTR_S *a = Enabled(s);
    return a ? a->s32ViPipe : 0;
}

extern "C" int IPC_VI_GetChn(int s) {
    const IPC_VI_ATTR_S *a = Enabled(s);
    return a ? a->s32ViChn : 0;
}

// Falls back to 30 rather than 0 for an input that is disabled or out of range.
extern "C" unsigned int IPC_VI_GetInputFps(int s) {
    const IPC_VI_ATTR_S *a = Enabled(s);
    return a ? a->u32Fps : 30;
}

extern "C" int IPC_VI_GetSnsType(int s) {
    const IPC_VI_ATTR_S *a = Enabled(s);
    return a ? a->s32SnsType : IPC_SENSOR_UNKNOWN;
}

extern "C" int IPC_VI_GetWdr(int s) {
    if (BadId(s))
        return 0;
    const IPC_VI_ATTR_S *a = Enabled(s);
    return a ? a->s32Wdr : 0;
}

// Changes the stored setting only. The device, pipe, receiver and ISP attributes read it when they
// are built, so a running input has to be stopped and started again to follow it. A disabled input
// is left unchanged and still returns 0.
extern "C" int IPC_VI_SetWdr(int s, int wdr) {
    if (BadId(s))
        return -1;
    if (g_vi.vi[s].s32Enable)
        g_vi.vi[s].s32Wdr = wdr;
    return 0;
}

// Copies the entry whether or not the input is enabled, so callers must look at s32Enable
// themselves. The copy does not follow later changes.
extern "C" int IPC_VI_GetAttr(int s, IPC_VI_ATTR_S *attr) {
    if (BadId(s) || attr == nullptr)
        return -1;
    *attr = g_vi.vi[s];
    return 0;
}
