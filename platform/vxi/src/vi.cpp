/*
 * MIPI receivers and video input. Each keeps what it is set to and refuses a
 * step out of order: VXI_EN_NOTREADY (receiver device not open, clock off,
 * device or pipe not up), VXI_EN_NOT_CONFIG (attributes missing), VXI_EN_EXIST
 * (done already), VXI_EN_NOT_PERM (still running).
 */
#include <cstring>

#include "vxi_core.h"
#include "vxi_sim.h"

namespace vxi {
namespace {

// State of one receiver family. The arrays are indexed by the id that RxCall has checked, and
// sensor ids share the bound VXI_MIPI_RX_MAX with the MIPI ids.
struct Rx {
    // A count, not a flag: after two MipiDevInit calls, the first MipiDevExit leaves the device
    // open and the second closes it.
    int open = 0;
    // -1 until a mode is set; HsMode stores only 0 or 1.
    int hsMode = -1;
    // The reset flags start false, so a new receiver counts as released and must go through
    // ResetMipi before it takes attributes.
    bool mipiClk[VXI_MIPI_RX_MAX] = {}, mipiReset[VXI_MIPI_RX_MAX] = {}, attrSet[VXI_MIPI_RX_MAX] = {};
    bool snsClk[VXI_MIPI_RX_MAX] = {}, snsReset[VXI_MIPI_RX_MAX] = {};
    VXI_MIPI_ATTR_S attr[VXI_MIPI_RX_MAX] = {};
};

// attrSet outlives a disable, while bound does not, so a device can be enabled again without new
// attributes but has to be bound again.
struct ViDev {
    bool attrSet = false, enabled = false, bound = false;
    VXI_VI_DEV_ATTR_S attr{};
};
// Create and destroy both replace the whole struct, so channel settings and the frame counter last
// no longer than the pipe.
struct ViPipe {
    bool created = false, started = false;
    VXI_VI_PIPE_ATTR_S attr{};
    bool chnAttr[VXI_VI_MAX_CHN] = {}, chnEnabled[VXI_VI_MAX_CHN] = {};
    VXI_VI_CHN_ATTR_S chn[VXI_VI_MAX_CHN] = {};
    // Number of frames handed out since the pipe was created. Stopping and restarting the pipe
    // does not set it back.
    uint32_t seq = 0;
};

struct ViState {
    Rx rx[2]; /* 0: VXI_MIPI_RX_, 1: VXI_MIPI_RX2_ */
    ViDev dev[VXI_VI_MAX_DEV];
    ViPipe pipe[VXI_VI_MAX_PIPE];
    bool performance = false;
};

// Built on first use and never deleted, so it stays valid while static objects are torn down at
// exit. The reference is unguarded: hold Lock() for as long as you read or write through it.
ViState &V() {
    static ViState *s = new ViState;
    return *s;
}

// Builds the exported name for the trace, for example Name(1, "ResetMipi") gives
// "VXI_MIPI_RX2_ResetMipi". The op text has to match the suffix used in VXI_RX_OPS.
std::string Name(int fam, const char *op) {
    return std::string(fam ? "VXI_MIPI_RX2_" : "VXI_MIPI_RX_") + op;
}

/* One receiver call: open device and a valid id required; then the step. */
template <typename Fn>
int32_t RxCall(int fam, const char *op, uint32_t id, Fn step, const std::string &more = "") {
    // A local string that lives until the return, because both trace macros are given its c_str().
    std::string n = Name(fam, op);
    VXI_ENTER(n.c_str(), "%u%s", id, more.c_str());
    // Held while step runs, so the checks and the change they permit cannot be split by another
    // thread.
    std::lock_guard<std::recursive_mutex> g(Lock());
    Rx &rx = V().rx[fam];
    // Tested before the id, so a bad id on a closed device reports VXI_EN_NOTREADY.
    if (!rx.open)
        VXI_RETURN(n.c_str(), Err(VXI_ID_MIPI, VXI_EN_NOTREADY));
    // The steps index the arrays of Rx with this id and do not check it again. As the type is
    // unsigned, a negative value from a caller turns into a large one and is refused here too.
    if (id >= VXI_MIPI_RX_MAX)
        VXI_RETURN(n.c_str(), Err(VXI_ID_MIPI, VXI_EN_INVALID_DEVID));
    VXI_RETURN(n.c_str(), step(rx));
}

int32_t DevInit(int fam) {
    std::string n = Name(fam, "MipiDevInit");
    VXI_ENTER(n.c_str());
    std::lock_guard<std::recursive_mutex> g(Lock());
    V().rx[fam].open++;
    VXI_RETURN(n.c_str(), 0);
}
// Lowers the open count and changes nothing else: clocks, resets and attributes keep their values
// and are still there after the next MipiDevInit.
int32_t DevExit(int fam) {
    std::string n = Name(fam, "MipiDevExit");
    VXI_ENTER(n.c_str());
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!V().rx[fam].open)
        VXI_RETURN(n.c_str(), Err(VXI_ID_MIPI, VXI_EN_NOTREADY));
    V().rx[fam].open--;
    VXI_RETURN(n.c_str(), 0);
}
int32_t HsMode(int fam, uint32_t mode) {
    std::string n = Name(fam, "SetMipiHsMode");
    VXI_ENTER(n.c_str(), "%u", mode);
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!V().rx[fam].open)
        VXI_RETURN(n.c_str(), Err(VXI_ID_MIPI, VXI_EN_NOTREADY));
    if (mode > 1)
        VXI_RETURN(n.c_str(), Err(VXI_ID_MIPI, VXI_EN_ILLEGAL_PARAM));
    V().rx[fam].hsMode = static_cast<int>(mode);
    VXI_RETURN(n.c_str(), 0);
}
// A typed zero for the lambdas: when a lambda has several returns, its deduced return type must be
// the same in each, so this has to match what Err gives.
const int32_t kOk = 0;
// The null test cannot wait for RxCall, since the id and the trace text are read from c to make
// that call. A null pointer is therefore reported even when the device is closed.
int32_t SnsClk(int fam, const VXI_SNS_CLK_S *c) {
    std::string n = Name(fam, "EnableSensorClock");
    if (!c) {
        VXI_ENTER(n.c_str(), "null");
        VXI_RETURN(n.c_str(), Err(VXI_ID_MIPI, VXI_EN_NULL_PTR));
    }
    return RxCall(
        fam, "EnableSensorClock", c->u32SnsId,
        [&](Rx &rx) {
            // Accepts 1 to 100000000 Hz. The rate is checked and traced, but only the fact that
            // the clock is on is kept.
            if (c->u32ClockHz == 0 || c->u32ClockHz > 100000000)
                return Err(VXI_ID_MIPI, VXI_EN_ILLEGAL_PARAM);
            rx.snsClk[c->u32SnsId] = true;
            return kOk;
        },
        " " + std::to_string(c->u32ClockHz));
}
// Stores the attributes of one receiver. The working order is MipiDevInit, EnableMipiClock,
// ResetMipi, SetMipiAttr, UnrstMipi; as in SnsClk, null is handled before a is read for the call.
int32_t MipiAttr(int fam, const VXI_MIPI_ATTR_S *a) {
    std::string n = Name(fam, "SetMipiAttr");
    if (!a) {
        VXI_ENTER(n.c_str(), "null");
        VXI_RETURN(n.c_str(), Err(VXI_ID_MIPI, VXI_EN_NULL_PTR));
    }
    return RxCall(
        fam, "SetMipiAttr", a->u32MipiId,
        [&](Rx &rx) {
            uint32_t id = a->u32MipiId;
            if (!rx.mipiClk[id])
                return Err(VXI_ID_MIPI, VXI_EN_NOTREADY);
            if (!rx.mipiReset[id])
                return Err(VXI_ID_MIPI, VXI_EN_NOT_PERM);  // only while held in reset
            // Sizes and data rate must be non-zero and the lane count 1, 2 or 4, so 3 lanes are
            // refused. A refused call leaves the earlier attributes in place.
            if (a->u32Width == 0 || a->u32Height == 0 || a->u32DataRate == 0 ||
                (a->u32LaneNum != 1 && a->u32LaneNum != 2 && a->u32LaneNum != 4))
                return Err(VXI_ID_MIPI, VXI_EN_ILLEGAL_PARAM);
            rx.attr[id] = *a;
            // UnrstMipi looks at this flag, and DisableMipiClock clears it.
            rx.attrSet[id] = true;
            return kOk;
        },
        " " + std::to_string(a->u32Width) + " " + std::to_string(a->u32Height) + " " +
            std::to_string(a->u32DataRate) + " " + std::to_string(a->u32LaneNum));
}

// Defines the exported calls of one family, with P pasted in front of each name. Stopping the MIPI
// clock drops attrSet, so after a clock restart SetMipiAttr must run again, with the receiver in
// reset, before UnrstMipi succeeds. UnrstSensor likewise needs the sensor clock on, whereas the
// two reset calls need only an open device and a valid id.
#define VXI_RX_OPS(P, fam)                                            \
    extern "C" int32_t P##MipiDevInit(void) {                         \
        return DevInit(fam);                                          \
    }                                                                 \
    extern "C" int32_t P##MipiDevExit(void) {                         \
        return DevExit(fam);                                          \
    }                                                                 \
    extern "C" int32_t P##SetMipiHsMode(uint32_t m) {                 \
        return HsMode(fam, m);                                        \
    }                                                                 \
    extern "C" int32_t P##EnableMipiClock(uint32_t id) {              \
        return RxCall(fam, "EnableMipiClock", id, [&](Rx &rx) {       \
            rx.mipiClk[id] = true;                                    \
            return kOk;                                               \
        });                                                           \
    }                                                                 \
    extern "C" int32_t P##DisableMipiClock(uint32_t id) {             \
        return RxCall(fam, "DisableMipiClock", id, [&](Rx &rx) {      \
            rx.mipiClk[id] = false;                                   \
            rx.attrSet[id] = false;                                   \
            return kOk;                                               \
        });                                                           \
    }                                                                 \
    extern "C" int32_t P##ResetMipi(uint32_t id) {                    \
        return RxCall(fam, "ResetMipi", id, [&](Rx &rx) {             \
            rx.mipiReset[id] = true;                                  \
            return kOk;                                               \
        });                                                           \
    }                                                                 \
    extern "C" int32_t P##UnrstMipi(uint32_t id) {                    \
        return RxCall(fam, "UnrstMipi", id, [&](Rx &rx) {             \
            if (!rx.attrSet[id])                                      \
                return Err(VXI_ID_MIPI, VXI_EN_NOT_CONFIG);           \
            rx.mipiReset[id] = false;                                 \
            return kOk;                                               \
        });                                                           \
    }                                                                 \
    extern "C" int32_t P##EnableSensorClock(const VXI_SNS_CLK_S *c) { \
        return SnsClk(fam, c);                                        \
    }                                                                 \
    extern "C" int32_t P##DisableSensorClock(uint32_t id) {           \
        return RxCall(fam, "DisableSensorClock", id, [&](Rx &rx) {    \
            rx.snsClk[id] = false;                                    \
            return kOk;                                               \
        });                                                           \
    }                                                                 \
    extern "C" int32_t P##ResetSensor(uint32_t id) {                  \
        return RxCall(fam, "ResetSensor", id, [&](Rx &rx) {           \
            rx.snsReset[id] = true;                                   \
            return kOk;                                               \
        });                                                           \
    }                                                                 \
    extern "C" int32_t P##UnrstSensor(uint32_t id) {                  \
        return RxCall(fam, "UnrstSensor", id, [&](Rx &rx) {           \
            if (!rx.snsClk[id])                                       \
                return Err(VXI_ID_MIPI, VXI_EN_NOTREADY);             \
            rx.snsReset[id] = false;                                  \
            return kOk;                                               \
        });                                                           \
    }                                                                 \
    extern "C" int32_t P##SetMipiAttr(const VXI_MIPI_ATTR_S *a) {     \
        return MipiAttr(fam, a);                                      \
    }

}  // namespace

// Any pipe number may be passed: the range tests come first in the && chain, so one out of range
// gives false without touching the array.
bool ViPipeStarted(int p) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    return p >= 0 && p < VXI_VI_MAX_PIPE && V().pipe[p].started;
}

// Returns both receiver families, all devices and all pipes to their initial values, open counts
// included. Pool blocks already handed out by VXI_VI_GetChnFrame are not released here.
void ResetVi() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    V() = ViState{};
}

}  // namespace vxi

using namespace vxi;

// The family number selects both the Rx entry and the prefix in Name, so 0 must stay with
// VXI_MIPI_RX_ and 1 with VXI_MIPI_RX2_. The expansion needs the using directive above to find
// DevInit, RxCall and the other helpers.
VXI_RX_OPS(VXI_MIPI_RX_, 0)
VXI_RX_OPS(VXI_MIPI_RX2_, 1)

static int32_t DevErr(int32_t d) {
    // Gives 0 for a valid number, which lets callers write "if (int32_t e = DevErr(d))". It reads
    // no shared state, so it may run before the lock is taken.
    return d < 0 || d >= VXI_VI_MAX_DEV ? Err(VXI_ID_VI, VXI_EN_INVALID_DEVID) : 0;
}
static int32_t PipeErr(int32_t p) {
    return p < 0 || p >= VXI_VI_MAX_PIPE ? Err(VXI_ID_VI, VXI_EN_INVALID_DEVID) : 0;
}

extern "C" int32_t VXI_VI_SetDevAttr(int32_t d, const VXI_VI_DEV_ATTR_S *a) {
    // The trace comes before the null check, so a null pointer is logged with size 0 0.
    VXI_ENTER("VXI_VI_SetDevAttr", "%d %u %u", d, a ? a->u32Width : 0, a ? a->u32Height : 0);
    if (int32_t e = DevErr(d))
        VXI_RETURN("VXI_VI_SetDevAttr", e);
    if (!a)
        VXI_RETURN("VXI_VI_SetDevAttr", Err(VXI_ID_VI, VXI_EN_NULL_PTR));
    if (a->u32Width == 0 || a->u32Height == 0)
        VXI_RETURN("VXI_VI_SetDevAttr", Err(VXI_ID_VI, VXI_EN_ILLEGAL_PARAM));
    std::lock_guard<std::recursive_mutex> g(Lock());
    ViDev &dev = V().dev[d];
    // Attributes are fixed while the device is enabled; disable it first to change them.
    if (dev.enabled)
        VXI_RETURN("VXI_VI_SetDevAttr", Err(VXI_ID_VI, VXI_EN_NOT_PERM));
    dev.attr = *a;
    dev.attrSet = true;
    VXI_RETURN("VXI_VI_SetDevAttr", 0);
}

// Answers for a disabled device too, as long as attributes were set at some time since the last
// ResetVi.
extern "C" int32_t VXI_VI_GetDevAttr(int32_t d, VXI_VI_DEV_ATTR_S *a) {
    VXI_ENTER("VXI_VI_GetDevAttr", "%d", d);
    if (int32_t e = DevErr(d))
        VXI_RETURN("VXI_VI_GetDevAttr", e);
    if (!a)
        VXI_RETURN("VXI_VI_GetDevAttr", Err(VXI_ID_VI, VXI_EN_NULL_PTR));
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!V().dev[d].attrSet)
        VXI_RETURN("VXI_VI_GetDevAttr", Err(VXI_ID_VI, VXI_EN_NOT_CONFIG));
    *a = V().dev[d].attr;
    VXI_RETURN("VXI_VI_GetDevAttr", 0);
}

extern "C" int32_t VXI_VI_EnableDev(int32_t d) {
    VXI_ENTER("VXI_VI_EnableDev", "%d", d);
    if (int32_t e = DevErr(d))
        VXI_RETURN("VXI_VI_EnableDev", e);
    std::lock_guard<std::recursive_mutex> g(Lock());
    ViDev &dev = V().dev[d];
    // This test comes first, so a device that also lacks attributes reports VXI_EN_NOTREADY until
    // the system is up.
    if (!SysReady())
        VXI_RETURN("VXI_VI_EnableDev", Err(VXI_ID_VI, VXI_EN_NOTREADY));
    if (!dev.attrSet)
        VXI_RETURN("VXI_VI_EnableDev", Err(VXI_ID_VI, VXI_EN_NOT_CONFIG));
    if (dev.enabled)
        VXI_RETURN("VXI_VI_EnableDev", Err(VXI_ID_VI, VXI_EN_EXIST));
    dev.enabled = true;
    VXI_RETURN("VXI_VI_EnableDev", 0);
}

extern "C" int32_t VXI_VI_DisableDev(int32_t d) {
    VXI_ENTER("VXI_VI_DisableDev", "%d", d);
    if (int32_t e = DevErr(d))
        VXI_RETURN("VXI_VI_DisableDev", e);
    std::lock_guard<std::recursive_mutex> g(Lock());
    ViDev &dev = V().dev[d];
    if (!dev.enabled)
        VXI_RETURN("VXI_VI_DisableDev", Err(VXI_ID_VI, VXI_EN_UNEXIST));
    // The binding goes with the enable, so VXI_VI_SetDevBindPipe has to be called again after the
    // next enable.
    dev.enabled = dev.bound = false;
    VXI_RETURN("VXI_VI_DisableDev", 0);
}

extern "C" int32_t VXI_VI_SetDevBindPipe(int32_t d, const VXI_VI_DEV_BIND_PIPE_S *b) {
    VXI_ENTER("VXI_VI_SetDevBindPipe", "%d", d);
    if (int32_t e = DevErr(d))
        VXI_RETURN("VXI_VI_SetDevBindPipe", e);
    if (!b)
        VXI_RETURN("VXI_VI_SetDevBindPipe", Err(VXI_ID_VI, VXI_EN_NULL_PTR));
    std::lock_guard<std::recursive_mutex> g(Lock());
    // Only an enabled device can be bound. Binding one that is already bound succeeds and leaves
    // the flag set.
    if (!V().dev[d].enabled)
        VXI_RETURN("VXI_VI_SetDevBindPipe", Err(VXI_ID_VI, VXI_EN_NOTREADY));
    V().dev[d].bound = true;
    VXI_RETURN("VXI_VI_SetDevBindPipe", 0);
}

extern "C" int32_t VXI_VI_CreatePipe(int32_t p, const VXI_VI_PIPE_ATTR_S *a) {
    VXI_ENTER("VXI_VI_CreatePipe", "%d", p);
    if (int32_t e = PipeErr(p))
        VXI_RETURN("VXI_VI_CreatePipe", e);
    if (!a)
        VXI_RETURN("VXI_VI_CreatePipe", Err(VXI_ID_VI, VXI_EN_NULL_PTR));
    std::lock_guard<std::recursive_mutex> g(Lock());
    ViPipe &pp = V().pipe[p];
    // An existing pipe is reported as such even when the system is not ready, and its state is
    // left untouched.
    if (pp.created)
        VXI_RETURN("VXI_VI_CreatePipe", Err(VXI_ID_VI, VXI_EN_EXIST));
    if (!SysReady())
        VXI_RETURN("VXI_VI_CreatePipe", Err(VXI_ID_VI, VXI_EN_NOTREADY));
    // Start from a blank pipe, so that no channel is configured or enabled and frame numbers begin
    // at 0.
    pp = ViPipe{};
    pp.attr = *a;
    pp.created = true;
    VXI_RETURN("VXI_VI_CreatePipe", 0);
}

extern "C" int32_t VXI_VI_GetPipeAttr(int32_t p, VXI_VI_PIPE_ATTR_S *a) {
    VXI_ENTER("VXI_VI_GetPipeAttr", "%d", p);
    if (int32_t e = PipeErr(p))
        VXI_RETURN("VXI_VI_GetPipeAttr", e);
    if (!a)
        VXI_RETURN("VXI_VI_GetPipeAttr", Err(VXI_ID_VI, VXI_EN_NULL_PTR));
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!V().pipe[p].created)
        VXI_RETURN("VXI_VI_GetPipeAttr", Err(VXI_ID_VI, VXI_EN_UNEXIST));
    *a = V().pipe[p].attr;
    VXI_RETURN("VXI_VI_GetPipeAttr", 0);
}

// Defines an exported call that moves a pipe from one state to another. cond, err and body are
// pasted in where pp names the pipe and the lock is held; err is evaluated only after cond has
// failed, so it can pick a code from the pipe's state.
#define VI_PIPE_STEP(fn, cond, err, body)                \
    extern "C" int32_t fn(int32_t p) {                   \
        VXI_ENTER(#fn, "%d", p);                         \
        if (int32_t e = PipeErr(p))                      \
            VXI_RETURN(#fn, e);                          \
        std::lock_guard<std::recursive_mutex> g(Lock()); \
        ViPipe &pp = V().pipe[p];                        \
        if (!(cond))                                     \
            VXI_RETURN(#fn, Err(VXI_ID_VI, err));        \
        body;                                            \
        VXI_RETURN(#fn, 0);                              \
    }

// Starting fails with VXI_EN_UNEXIST before creation and VXI_EN_EXIST when already running.
// Stopping a pipe that was never created gives VXI_EN_NOTREADY, since started is false there as
// well. A running pipe must be stopped before it is destroyed, but its channels need not be
// disabled: the blank ViPipe clears them.
VI_PIPE_STEP(VXI_VI_StartPipe, pp.created && !pp.started, pp.created ? VXI_EN_EXIST : VXI_EN_UNEXIST,
             pp.started = true)
VI_PIPE_STEP(VXI_VI_StopPipe, pp.started, VXI_EN_NOTREADY, pp.started = false)
VI_PIPE_STEP(VXI_VI_DestroyPipe, pp.created && !pp.started, pp.created ? VXI_EN_NOT_PERM : VXI_EN_UNEXIST,
             pp = ViPipe{})

static int32_t ChnCheck(int32_t p, int32_t c) {
    // Checks pipe, then channel, then existence, so both indexes are valid before the array is
    // read. Unlike PipeErr this reads shared state, so callers take the lock first.
    if (int32_t e = PipeErr(p))
        return e;
    if (c < 0 || c >= VXI_VI_MAX_CHN)
        return Err(VXI_ID_VI, VXI_EN_INVALID_CHNID);
    return V().pipe[p].created ? 0 : Err(VXI_ID_VI, VXI_EN_UNEXIST);
}

extern "C" int32_t VXI_VI_SetChnAttr(int32_t p, int32_t c, const VXI_VI_CHN_ATTR_S *a) {
    VXI_ENTER("VXI_VI_SetChnAttr", "%d %d", p, c);
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (int32_t e = ChnCheck(p, c))
        VXI_RETURN("VXI_VI_SetChnAttr", e);
    // Comes after ChnCheck, so a null pointer for a pipe that does not exist gives VXI_EN_UNEXIST.
    if (!a)
        VXI_RETURN("VXI_VI_SetChnAttr", Err(VXI_ID_VI, VXI_EN_NULL_PTR));
    ViPipe &pp = V().pipe[p];
    // Keeps the size that VXI_VI_GetChnFrame works from unchanged while the channel is enabled.
    if (pp.chnEnabled[c])
        VXI_RETURN("VXI_VI_SetChnAttr", Err(VXI_ID_VI, VXI_EN_NOT_PERM));
    pp.chn[c] = *a;
    pp.chnAttr[c] = true;
    VXI_RETURN("VXI_VI_SetChnAttr", 0);
}

extern "C" int32_t VXI_VI_EnableChn(int32_t p, int32_t c) {
    VXI_ENTER("VXI_VI_EnableChn", "%d %d", p, c);
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (int32_t e = ChnCheck(p, c))
        VXI_RETURN("VXI_VI_EnableChn", e);
    ViPipe &pp = V().pipe[p];
    // Attributes are all that is needed here; the pipe may still be stopped, as VXI_VI_GetChnFrame
    // tests for both.
    if (!pp.chnAttr[c])
        VXI_RETURN("VXI_VI_EnableChn", Err(VXI_ID_VI, VXI_EN_NOT_CONFIG));
    if (pp.chnEnabled[c])
        VXI_RETURN("VXI_VI_EnableChn", Err(VXI_ID_VI, VXI_EN_EXIST));
    pp.chnEnabled[c] = true;
    VXI_RETURN("VXI_VI_EnableChn", 0);
}

extern "C" int32_t VXI_VI_DisableChn(int32_t p, int32_t c) {
    VXI_ENTER("VXI_VI_DisableChn", "%d %d", p, c);
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (int32_t e = ChnCheck(p, c))
        VXI_RETURN("VXI_VI_DisableChn", e);
    ViPipe &pp = V().pipe[p];
    if (!pp.chnEnabled[c])
        VXI_RETURN("VXI_VI_DisableChn", Err(VXI_ID_VI, VXI_EN_UNEXIST));
    // The attributes stay, so the channel can be enabled again without setting them anew.
    pp.chnEnabled[c] = false;
    VXI_RETURN("VXI_VI_DisableChn", 0);
}

// There is one flag for all devices: d is only range-checked, and disabling through one device
// also ends what was enabled through another.
extern "C" int32_t VXI_VI_EnablePerformance(int32_t d) {
    VXI_ENTER("VXI_VI_EnablePerformance", "%d", d);
    if (int32_t e = DevErr(d))
        VXI_RETURN("VXI_VI_EnablePerformance", e);
    std::lock_guard<std::recursive_mutex> g(Lock());
    V().performance = true;
    VXI_RETURN("VXI_VI_EnablePerformance", 0);
}

extern "C" int32_t VXI_VI_DisablePerformance(int32_t d) {
    VXI_ENTER("VXI_VI_DisablePerformance", "%d", d);
    if (int32_t e = DevErr(d))
        VXI_RETURN("VXI_VI_DisablePerformance", e);
    std::lock_guard<std::recursive_mutex> g(Lock());
    V().performance = false;
    VXI_RETURN("VXI_VI_DisablePerformance", 0);
}

// Returns a byte count, not an error code. 1920 x 1080 in RAW_16 takes 4147200 bytes and gives
// 4149248; other formats count 12 bits a pixel, so 3110400 gives 3112960.
extern "C" uint32_t VXI_VI_GetRawBufferSizeEx(uint32_t w, uint32_t h, uint32_t fmt, uint32_t compress) {
    Enter("VXI_VI_GetRawBufferSizeEx", "%u %u %u %u", w, h, fmt, compress);
    uint32_t bytes = fmt == VXI_PIXEL_FORMAT_RAW_16 ? w * h * 2 : w * h * 3 / 2;
    // Rounds up to a multiple of 4096; a size that is already a multiple stays as it is.
    bytes = (bytes + 4095) & ~4095u;
    Leave("VXI_VI_GetRawBufferSizeEx", static_cast<int32_t>(bytes));
    return bytes;
}

namespace {

// The channel size by which VXI_VI_GetChnFrame recognises the depth input. Its lines are 328 * 3 /
// 2 + 4 = 496 bytes long.
constexpr uint32_t kTofLineWidth = 328, kTofLines = 744;

// Packs two 12-bit samples into three bytes: the high eight bits of the even and the odd one, then
// a byte with the even low nibble below the odd. For x = 5 and v = 0xABC the group starts at byte
// 6, p[1] becomes 0xAB and the upper half of p[2] becomes 0xC. v must not exceed 0xFFF, or its top
// bits are lost.
void PutSample(uint8_t *row, uint32_t x, uint32_t v) {
    uint8_t *p = row + (x / 2) * 3;
    if (x & 1) {
        p[1] = static_cast<uint8_t>(v >> 4);
        // The third byte is shared, so the neighbour's nibble is kept and the pair can be written
        // in either order.
        p[2] = static_cast<uint8_t>((p[2] & 0x0F) | ((v & 0xF) << 4));
    } else {
        p[0] = static_cast<uint8_t>(v >> 4);
        p[2] = static_cast<uint8_t>((p[2] & 0xF0) | (v & 0xF));
    }
}

// The fixed depth scene (see vxi_sim.h) after 12 lines and 6 bytes.
void TofScene(uint8_t *frame, uint32_t line) {
    // Blanks the top lines, the margins and whatever the scene does not cover, since the block may
    // hold an older picture.
    memset(frame, 0, size_t(line) * kTofLines);
    // With 496-byte lines the scene starts at byte 12 * 496 + 6 = 5958. Six bytes are four whole
    // samples, so the packing stays aligned.
    uint8_t *base = frame + 12 * line + 6;
    // Each depth row k takes three successive lines of the frame.
    for (uint32_t k = 0; k < VXI_SIM_TOF_H; k++)
        for (uint32_t x = 0; x < VXI_SIM_TOF_W; x++) {
            // A ramp along the row: x = 0 gives 0, x = 100 gives 2567 and x = 319 gives 8191, the
            // largest 13-bit value.
            uint32_t d = x * 8191 / 319;
            // A 40 by 40 patch, columns 140 to 179 and rows 100 to 139, gets the dark amplitude;
            // its depth follows the ramp like the rest.
            bool dark = x >= 140 && x < 180 && k >= 100 && k < 140;
            uint32_t amp = dark ? VXI_SIM_TOF_DARK_AMP : VXI_SIM_TOF_AMP;
            // The 13-bit depth does not fit one sample, so its upper 12 bits go in the first line
            // and its lowest bit in bit 11 of the second, above the amplitude. The third line is
            // the complement of the first, so the two add up to 4095. Depth 2567 gives 1283, 0x800
            // | amp and 2812.
            PutSample(base + size_t(3 * k) * line, x, d >> 1);
            PutSample(base + size_t(3 * k + 1) * line, x, ((d & 1) << 11) | amp);
            PutSample(base + size_t(3 * k + 2) * line, x, 4095 - (d >> 1));
        }
}

}  // namespace

extern "C" int32_t VXI_VI_GetChnFrame(int32_t p, int32_t c, VXI_VIDEO_FRAME_S *f, int32_t ms) {
    VXI_ENTER("VXI_VI_GetChnFrame", "%d %d %d", p, c, ms);
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (int32_t e = ChnCheck(p, c))
        VXI_RETURN("VXI_VI_GetChnFrame", e);
    if (!f)
        VXI_RETURN("VXI_VI_GetChnFrame", Err(VXI_ID_VI, VXI_EN_NULL_PTR));
    ViPipe &pp = V().pipe[p];
    // Both are needed, and they can be done in either order: the pipe running and this channel
    // enabled.
    if (!pp.started || !pp.chnEnabled[c])
        VXI_RETURN("VXI_VI_GetChnFrame", Err(VXI_ID_VI, VXI_EN_NOTREADY));
    uint32_t w = pp.chn[c].u32Width, h = pp.chn[c].u32Height;
    // The block goes to the caller, who gives it back through VXI_VI_ReleaseChnFrame. Two bytes a
    // pixel leave room for the packed lines: the depth input gets 488064 bytes and TofScene fills
    // 496 * 744 = 369024, which is why it needs no bounds test.
    Block *b = TakePoolBlock(w * h * 2);
    if (!b)
        VXI_RETURN("VXI_VI_GetChnFrame", Err(VXI_ID_VI, VXI_EN_NOBUF));
    // A raw picture of 12-bit packed lines behind 12 blank lines, changing
    // with time; the depth sensor's input shows its fixed depth scene.
    uint32_t line = w * 3 / 2 + 4;
    // Read once, so that the moving pattern and the frame's time stamp belong to the same moment.
    uint64_t t = NowUs();
    // Only channel 0 of pipe 1 at exactly this size shows the depth scene. Elsewhere each byte is
    // the low eight bits of x + y + t / 40000, so the pattern moves one step each time t grows by
    // 40000, and writing stops at the last line that fits whole in the block.
    if (p == 1 && c == 0 && w == kTofLineWidth && h == kTofLines)
        TofScene(b->virt, line);
    else
        for (uint32_t y = 12; y < h && (y + 1) * line <= b->size; y++)
            for (uint32_t x = 0; x < line; x++)
                b->virt[y * line + x] = static_cast<uint8_t>((x + y + t / 40000) & 0xFF);
    // Fields not filled in below reach the caller as zero, whatever the struct held before.
    memset(f, 0, sizeof(*f));
    f->u32Width = w;
    f->u32Height = h;
    f->enPixelFormat = VXI_PIXEL_FORMAT_RAW_16;
    // Stride in bytes, not pixels: a width of 1920 gives 2884.
    f->u32Stride[0] = line;
    // Callers must keep this address unchanged, because the release finds the block by it.
    f->u64PhyAddr[0] = b->phys;
    f->s32PoolId = b->pool;
    f->u64PTS = t;
    // The first frame is number 0. The channels of a pipe share the counter, and a call that fails
    // does not advance it.
    f->u32TimeRef = pp.seq++;
    VXI_RETURN("VXI_VI_GetChnFrame", 0);
}

extern "C" int32_t VXI_VI_ReleaseChnFrame(int32_t p, int32_t c, const VXI_VIDEO_FRAME_S *f) {
    VXI_ENTER("VXI_VI_ReleaseChnFrame", "%d %d", p, c);
    std::lock_guard<std::recursive_mutex> g(Lock());
    // Frames can still be released after the pipe is stopped or the channel disabled, but not once
    // the pipe is destroyed, so release them before that.
    if (int32_t e = ChnCheck(p, c))
        VXI_RETURN("VXI_VI_ReleaseChnFrame", e);
    if (!f)
        VXI_RETURN("VXI_VI_ReleaseChnFrame", Err(VXI_ID_VI, VXI_EN_NULL_PTR));
    Block *b = FindBlock(f->u64PhyAddr[0]);
    // The address must lead to a block that belongs to a pool and is still referenced. A repeated
    // release is refused once the count has reached zero.
    if (!b || b->pool < 0 || b->refs <= 0)
        VXI_RETURN("VXI_VI_ReleaseChnFrame", Err(VXI_ID_VI, VXI_EN_ILLEGAL_PARAM));
    // Drops one reference only; other holders of the same block keep theirs.
    UnrefBlock(b);
    VXI_RETURN("VXI_VI_ReleaseChnFrame", 0);
}
