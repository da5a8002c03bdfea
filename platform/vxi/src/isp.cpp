/*
 * ISP pipes and channels, the 3A libraries, the ISP algorithm calls and the
 * sensors registered by the sensor objects. Pipes are state machines that keep
 * what they are set to; a call out of order fails with VXI_EN_NOTREADY (an
 * earlier step missing), VXI_EN_EXIST (done already) or VXI_EN_NOT_CONFIG.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "vxi_core.h"
#include "vxi_sensor.h"

namespace vxi {
namespace {

// State of one pipe, guarded by Lock(). Bring-up goes sensor and 3A registration, VXI_ISP_MemInit,
// VXI_ISP_Init, VXI_ISP_SetPubAttr, then VXI_ISP_Run. A default-built Pipe is the reset state, so
// a new field needs an initialiser that means "not set".
struct Pipe {
    // Name given by the sensor object; empty means no sensor, and IspChnRunning tests for that.
    std::string sensor;
    int32_t bus = -1;
    bool standby = false;
    int32_t slaveMode = -1;
    // One flag for each library kind, set and cleared through Reg3A; VXI_ISP_MemInit wants all
    // three.
    bool ae = false, awb = false, alg = false;
    // Each step presumes the ones before: init is set only with memInit, pubSet only with init,
    // running and started only with pubSet. VXI_ISP_Exit clears the five together, which keeps
    // that true.
    bool memInit = false, init = false, pubSet = false, running = false, started = false;
    VXI_ISP_PUB_ATTR_S pub{};
    VXI_ISP_CSC_ATTR_S csc{1, 128, 128, 128, 128, 128, 0}; /* neutral */
    VXI_ISP_EXPOSURE_ATTR_S exp{};
    VXI_ISP_WB_ATTR_S wb{};
    VXI_ISP_HLC_ATTR_S hlc{};
    // Whole frames per second, from the public attributes or from KMP_ISP_ALGConfigFramerate,
    // whichever came last.
    uint32_t fps = 0;
    uint32_t calib = 1;
};

// State of one channel, separate from its pipe's: VXI_ISP_Exit leaves channels alone, and only
// ResetIsp brings them back to these defaults.
struct IspChn {
    bool attrSet = false, enabled = false;
    VXI_ISP_CHN_ATTR_S attr{};
    VXI_ISP_CROP_S crop{};
    VXI_ISP_FPS_S fps{30, 30};
    uint32_t rot = 0;
};

struct IspState {
    Pipe pipe[VXI_ISP_MAX_PIPE];
    IspChn chn[VXI_ISP_MAX_CHN];
    // One condition for all pipes, so it is always notified with notify_all and each waiter checks
    // its own pipe. The "any" kind is needed because Lock() is a recursive mutex, which
    // std::condition_variable doesn't accept.
    std::condition_variable_any exitCv;
};

// Created on first use and never destroyed, so a thread still waiting in VXI_ISP_Run while the
// process exits keeps a live condition variable.
IspState &I() {
    static IspState *s = new IspState;
    return *s;
}

// Range check only; whether the pipe is far enough along is for each call to test under the lock.
// Zero means the index may be used on the array.
int32_t PipeErr(int32_t p) {
    return p < 0 || p >= VXI_ISP_MAX_PIPE ? Err(VXI_ID_ISP, VXI_EN_INVALID_DEVID) : 0;
}
// The index is checked before the system state, so a bad channel gives VXI_EN_INVALID_CHNID even
// when the system isn't up.
int32_t ChnErr(int32_t c) {
    if (c < 0 || c >= VXI_ISP_MAX_CHN)
        return Err(VXI_ID_ISP, VXI_EN_INVALID_CHNID);
    return SysReady() ? 0 : Err(VXI_ID_ISP, VXI_EN_NOTREADY);
}

/* Get and set of a picture setting record of an initialised pipe. */
template <typename T>
int32_t GetRec(const char *name, int32_t p, T *out, T Pipe::*field) {
    // The member pointer picks the record, so one body serves all four settings and they can't
    // differ in checks or error codes.
    VXI_ENTER(name, "%d", p);
    if (int32_t e = PipeErr(p))
        VXI_RETURN(name, e);
    if (!out)
        VXI_RETURN(name, Err(VXI_ID_ISP, VXI_EN_NULL_PTR));
    std::lock_guard<std::recursive_mutex> g(Lock());
    // Readable from VXI_ISP_Init until VXI_ISP_Exit. The exit doesn't clear the records, so a pipe
    // initialised again returns what was set earlier.
    if (!I().pipe[p].init)
        VXI_RETURN(name, Err(VXI_ID_ISP, VXI_EN_NOTREADY));
    *out = I().pipe[p].*field;
    VXI_RETURN(name, 0);
}
// The call record carries the values the picture depends on, so a caller's
// setting can be followed to the ISP; other records give only the pipe.
std::string Values(const VXI_ISP_EXPOSURE_ATTR_S &a) {
    // Five numbers of up to ten digits with a space before each take 55 characters, so the text
    // always fits.
    char b[96];
    std::snprintf(b, sizeof(b), " %u %u %u %u %u", a.enOpType, a.enExpTimeOpType, a.u32ExpTime, a.u32DGain,
                  a.enAeMode);
    return b;
}
std::string Values(const VXI_ISP_CSC_ATTR_S &a) {
    // Six numbers need at most 66 characters plus the terminator.
    char b[96];
    std::snprintf(b, sizeof(b), " %u %u %u %u %u %u", a.bEnable, a.u32Luma, a.u32Contr, a.u32Sharp, a.u32Satu,
                  a.u32Hue);
    return b;
}
// Any other record adds no text. The plain overloads above win for their own types; one added
// below SetRec could be missed there, and this empty version used without a warning.
template <typename T>
std::string Values(const T &) {
    return {};
}

template <typename T>
int32_t SetRec(const char *name, int32_t p, const T *in, T Pipe::*field) {
    // The values are read only when the pointer is set, and before the checks, so a refused call
    // is recorded with them as well.
    VXI_ENTER(name, "%d%s", p, in ? Values(*in).c_str() : "");
    if (int32_t e = PipeErr(p))
        VXI_RETURN(name, e);
    if (!in)
        VXI_RETURN(name, Err(VXI_ID_ISP, VXI_EN_NULL_PTR));
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!I().pipe[p].init)
        VXI_RETURN(name, Err(VXI_ID_ISP, VXI_EN_NOTREADY));
    // The record is copied whole with no check of its values. A caller that wants to change one
    // field has to read the record first, or it overwrites the others.
    I().pipe[p].*field = *in;
    VXI_RETURN(name, 0);
}

// Registers (on) or unregisters one library kind, chosen by the member pointer. A pipe index out
// of range is reported under the ISP's id, the other failures under the 3A id.
int32_t Reg3A(const char *name, int32_t p, const VXI_ALG_LIB_S *lib, bool Pipe::*flag, bool on) {
    VXI_ENTER(name, "%d %s", p, lib ? lib->acLibName : "");
    if (int32_t e = PipeErr(p))
        VXI_RETURN(name, e);
    if (!lib)
        VXI_RETURN(name, Err(VXI_ID_3A, VXI_EN_NULL_PTR));
    // The library's id has to be the pipe number, and its name must not be empty.
    if (lib->s32Id != p || lib->acLibName[0] == '\0')
        VXI_RETURN(name, Err(VXI_ID_3A, VXI_EN_ILLEGAL_PARAM));
    std::lock_guard<std::recursive_mutex> g(Lock());
    Pipe &pp = I().pipe[p];
    // Already in the wanted state: a second registration gives VXI_EN_EXIST, and unregistering
    // what isn't there VXI_EN_UNEXIST.
    if (pp.*flag == on)
        VXI_RETURN(name, Err(VXI_ID_3A, on ? VXI_EN_EXIST : VXI_EN_UNEXIST));
    // An initialised pipe holds on to its libraries: VXI_ISP_Exit has to come before they can be
    // unregistered.
    if (!on && pp.init)
        VXI_RETURN(name, Err(VXI_ID_3A, VXI_EN_NOT_PERM));
    pp.*flag = on;
    VXI_RETURN(name, 0);
}

}  // namespace

// Whether a channel delivers pictures now, and at what rate. fps may be null and is written only
// when the answer is true.
bool IspChnRunning(int chn, uint32_t *fps) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (chn < 0 || chn >= VXI_ISP_MAX_CHN || !I().chn[chn].enabled)
        return false;
    // A pipe with a sensor delivers while the sensor, the input and the ISP
    // loop run; channels used without any sensor (the library's own tools)
    // show the scene as they are.
    const int p = chn / (VXI_ISP_MAX_CHN / VXI_ISP_MAX_PIPE);
    const Pipe &pp = I().pipe[p];
    // running is true only while a thread is inside VXI_ISP_Run, so a pipe set up but never run
    // delivers nothing. Standby stops delivery without touching the pipe's steps, and a restart
    // resumes it.
    if (!pp.sensor.empty() && (!pp.running || pp.standby || !ViPipeStarted(p)))
        return false;
    if (fps)
        *fps = I().chn[chn].fps.u32DstFrameRate ? I().chn[chn].fps.u32DstFrameRate : 30;
    return true;
}

// Collects what shapes a channel's picture: the rotation belongs to the channel, the other
// settings to its pipe, so channels of one pipe share them. A channel out of range gets a default
// Look, not an error.
Look IspChnLook(int chn) {
    Look l;
    if (chn < 0 || chn >= VXI_ISP_MAX_CHN)
        return l;
    // Channels are split evenly over the pipes in order. If there were 4 channels to a pipe,
    // channel 5 would belong to 5 / 4 = pipe 1. IspChnRunning uses the same division, and the two
    // must agree.
    const Pipe &pp = I().pipe[chn / (VXI_ISP_MAX_CHN / VXI_ISP_MAX_PIPE)];
    l.rot = I().chn[chn].rot;
    l.csc = pp.csc;
    l.exp = pp.exp;
    l.wb = pp.wb;
    return l;
}

// The size from the channel's attributes, enabled or not. Both pointers must be valid, and they
// are left untouched when it returns false.
bool IspChnSize(int chn, uint32_t *w, uint32_t *h) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (chn < 0 || chn >= VXI_ISP_MAX_CHN || !I().chn[chn].attrSet)
        return false;
    *w = I().chn[chn].attr.u32Width;
    *h = I().chn[chn].attr.u32Height;
    return true;
}

void ResetIsp() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    IspState &s = I();
    // Assigned in place, so the reference that a waiting VXI_ISP_Run holds to its pipe stays valid
    // and sees running go false. Sensors and 3A libraries are forgotten too and have to be
    // registered again.
    for (auto &p : s.pipe)
        p = Pipe{};
    for (auto &c : s.chn)
        c = IspChn{};
    // Without this, threads in VXI_ISP_Run would sleep on although their pipes have been reset.
    s.exitCv.notify_all();
}

}  // namespace vxi

using namespace vxi;

/* ---- sensors (through the sensor objects) ---- */

extern "C" int32_t VxiSimSensorRegister(const char *name, int32_t p, const VXI_ALG_LIB_S *ae,
                                        const VXI_ALG_LIB_S *awb, const VXI_ALG_LIB_S *alg) {
    VXI_ENTER("sensor_register_callback", "%s %d", name, p);
    if (int32_t e = PipeErr(p))
        VXI_RETURN("sensor_register_callback", e);
    // The three libraries only have to be given; they are registered by their own calls, which set
    // the flags that VXI_ISP_MemInit tests.
    if (!ae || !awb || !alg)
        VXI_RETURN("sensor_register_callback", Err(VXI_ID_ISP, VXI_EN_NULL_PTR));
    std::lock_guard<std::recursive_mutex> g(Lock());
    Pipe &pp = I().pipe[p];
    // One sensor per pipe: even the same name is refused until it has been unregistered.
    if (!pp.sensor.empty())
        VXI_RETURN("sensor_register_callback", Err(VXI_ID_ISP, VXI_EN_EXIST));
    // The name is copied, so the caller's string need not outlive the call.
    pp.sensor = name;
    VXI_RETURN("sensor_register_callback", 0);
}

extern "C" int32_t VxiSimSensorUnRegister(const char *name, int32_t p) {
    VXI_ENTER("sensor_unregister_callback", "%s %d", name, p);
    if (int32_t e = PipeErr(p))
        VXI_RETURN("sensor_unregister_callback", e);
    std::lock_guard<std::recursive_mutex> g(Lock());
    Pipe &pp = I().pipe[p];
    // Only the sensor that registered may leave. A pipe with no sensor has an empty name and so
    // fails here as well.
    if (pp.sensor != name)
        VXI_RETURN("sensor_unregister_callback", Err(VXI_ID_ISP, VXI_EN_UNEXIST));
    pp.sensor.clear();
    VXI_RETURN("sensor_unregister_callback", 0);
}

extern "C" int32_t VxiSimSensorSetBus(const char *name, int32_t p, int32_t bus) {
    VXI_ENTER("sensor_set_bus_info", "%s %d %d", name, p, bus);
    if (int32_t e = PipeErr(p))
        VXI_RETURN("sensor_set_bus_info", e);
    // Negative numbers are refused, which leaves -1 to mean that no bus has been set.
    if (bus < 0)
        VXI_RETURN("sensor_set_bus_info", Err(VXI_ID_ISP, VXI_EN_ILLEGAL_PARAM));
    std::lock_guard<std::recursive_mutex> g(Lock());
    I().pipe[p].bus = bus;
    VXI_RETURN("sensor_set_bus_info", 0);
}

extern "C" int32_t VxiSimSensorStandby(const char *name, int32_t p) {
    VXI_ENTER("sensor_standby", "%s %d", name, p);
    if (int32_t e = PipeErr(p))
        VXI_RETURN("sensor_standby", e);
    std::lock_guard<std::recursive_mutex> g(Lock());
    // Takes effect at the next IspChnRunning call; the pipe's loop itself keeps running.
    I().pipe[p].standby = true;
    VXI_RETURN("sensor_standby", 0);
}

extern "C" int32_t VxiSimSensorRestart(const char *name, int32_t p) {
    VXI_ENTER("sensor_restart", "%s %d", name, p);
    if (int32_t e = PipeErr(p))
        VXI_RETURN("sensor_restart", e);
    std::lock_guard<std::recursive_mutex> g(Lock());
    I().pipe[p].standby = false;
    VXI_RETURN("sensor_restart", 0);
}

extern "C" int32_t VxiSimSensorSlaveMode(const char *name, int32_t slave, int32_t mode) {
    VXI_ENTER("sensor_set_slave_mode", "%s %d %d", name, slave, mode);
    if (int32_t e = PipeErr(slave))
        VXI_RETURN("sensor_set_slave_mode", e);
    std::lock_guard<std::recursive_mutex> g(Lock());
    I().pipe[slave].slaveMode = mode;
    VXI_RETURN("sensor_set_slave_mode", 0);
}

/* ---- 3A ---- */

extern "C" int32_t VXI_AE_Register(int32_t p, const VXI_ALG_LIB_S *l) {
    return Reg3A("VXI_AE_Register", p, l, &Pipe::ae, true);
}
extern "C" int32_t VXI_AE_UnRegister(int32_t p, const VXI_ALG_LIB_S *l) {
    return Reg3A("VXI_AE_UnRegister", p, l, &Pipe::ae, false);
}
extern "C" int32_t VXI_AWB_Register(int32_t p, const VXI_ALG_LIB_S *l) {
    return Reg3A("VXI_AWB_Register", p, l, &Pipe::awb, true);
}
extern "C" int32_t VXI_AWB_UnRegister(int32_t p, const VXI_ALG_LIB_S *l) {
    return Reg3A("VXI_AWB_UnRegister", p, l, &Pipe::awb, false);
}
extern "C" int32_t VXI_ALG_Register(int32_t p, const VXI_ALG_LIB_S *l) {
    return Reg3A("VXI_ALG_Register", p, l, &Pipe::alg, true);
}
extern "C" int32_t VXI_ALG_UnRegister(int32_t p, const VXI_ALG_LIB_S *l) {
    return Reg3A("VXI_ALG_UnRegister", p, l, &Pipe::alg, false);
}

/* ---- pipes ---- */

extern "C" int32_t VXI_ISP_MemInit(int32_t p) {
    VXI_ENTER("VXI_ISP_MemInit", "%d", p);
    if (int32_t e = PipeErr(p))
        VXI_RETURN("VXI_ISP_MemInit", e);
    std::lock_guard<std::recursive_mutex> g(Lock());
    Pipe &pp = I().pipe[p];
    // The sensor and all three libraries must be in place first. This is tested before memInit, so
    // a missing registration is reported as VXI_EN_NOTREADY even on a repeated call.
    if (!SysReady() || pp.sensor.empty() || !pp.ae || !pp.awb || !pp.alg)
        VXI_RETURN("VXI_ISP_MemInit", Err(VXI_ID_ISP, VXI_EN_NOTREADY));
    if (pp.memInit)
        VXI_RETURN("VXI_ISP_MemInit", Err(VXI_ID_ISP, VXI_EN_EXIST));
    pp.memInit = true;
    VXI_RETURN("VXI_ISP_MemInit", 0);
}

extern "C" int32_t VXI_ISP_SensorSetMode(int32_t p, const VXI_ISP_PUB_ATTR_S *a) {
    VXI_ENTER("VXI_ISP_SensorSetMode", "%d", p);
    if (int32_t e = PipeErr(p))
        VXI_RETURN("VXI_ISP_SensorSetMode", e);
    if (!a)
        VXI_RETURN("VXI_ISP_SensorSetMode", Err(VXI_ID_ISP, VXI_EN_NULL_PTR));
    std::lock_guard<std::recursive_mutex> g(Lock());
    // Needs only VXI_ISP_MemInit, so it may be called before VXI_ISP_Init.
    if (!I().pipe[p].memInit)
        VXI_RETURN("VXI_ISP_SensorSetMode", Err(VXI_ID_ISP, VXI_EN_NOTREADY));
    VXI_RETURN("VXI_ISP_SensorSetMode", 0);
}

extern "C" int32_t VXI_ISP_Init(int32_t p) {
    VXI_ENTER("VXI_ISP_Init", "%d", p);
    if (int32_t e = PipeErr(p))
        VXI_RETURN("VXI_ISP_Init", e);
    std::lock_guard<std::recursive_mutex> g(Lock());
    Pipe &pp = I().pipe[p];
    if (!pp.memInit)
        VXI_RETURN("VXI_ISP_Init", Err(VXI_ID_ISP, VXI_EN_NOTREADY));
    // A repeated init is refused and changes nothing; VXI_ISP_Exit has to come between two of
    // them.
    if (pp.init)
        VXI_RETURN("VXI_ISP_Init", Err(VXI_ID_ISP, VXI_EN_EXIST));
    pp.init = true;
    VXI_RETURN("VXI_ISP_Init", 0);
}

extern "C" int32_t VXI_ISP_SetPubAttr(int32_t p, const VXI_ISP_PUB_ATTR_S *a) {
    VXI_ENTER("VXI_ISP_SetPubAttr", "%d %u %u", p, a ? a->u32Width : 0, a ? a->u32Height : 0);
    if (int32_t e = PipeErr(p))
        VXI_RETURN("VXI_ISP_SetPubAttr", e);
    if (!a)
        VXI_RETURN("VXI_ISP_SetPubAttr", Err(VXI_ID_ISP, VXI_EN_NULL_PTR));
    // Written as a negated "greater than" so that a NaN rate, for which every comparison is false,
    // is refused too.
    if (a->u32Width == 0 || a->u32Height == 0 || !(a->f32FrameRate > 0.0f) || a->f32FrameRate > 120.0f)
        VXI_RETURN("VXI_ISP_SetPubAttr", Err(VXI_ID_ISP, VXI_EN_ILLEGAL_PARAM));
    std::lock_guard<std::recursive_mutex> g(Lock());
    Pipe &pp = I().pipe[p];
    // May be repeated on an initialised pipe, even while it runs; the new values replace the old
    // and set the rate again.
    if (!pp.init)
        VXI_RETURN("VXI_ISP_SetPubAttr", Err(VXI_ID_ISP, VXI_EN_NOTREADY));
    pp.pub = *a;
    pp.pubSet = true;
    // Rounded to the nearest whole rate: 29.97 gives 30 and 12.5 gives 13. This overrides a rate
    // set earlier through KMP_ISP_ALGConfigFramerate.
    pp.fps = static_cast<uint32_t>(a->f32FrameRate + 0.5f);
    VXI_RETURN("VXI_ISP_SetPubAttr", 0);
}

extern "C" int32_t VXI_ISP_GetPubAttr(int32_t p, VXI_ISP_PUB_ATTR_S *a) {
    VXI_ENTER("VXI_ISP_GetPubAttr", "%d", p);
    if (int32_t e = PipeErr(p))
        VXI_RETURN("VXI_ISP_GetPubAttr", e);
    if (!a)
        VXI_RETURN("VXI_ISP_GetPubAttr", Err(VXI_ID_ISP, VXI_EN_NULL_PTR));
    std::lock_guard<std::recursive_mutex> g(Lock());
    // Tests pubSet, not init: an initialised pipe still has no attributes to give until they are
    // set, and that has its own error code.
    if (!I().pipe[p].pubSet)
        VXI_RETURN("VXI_ISP_GetPubAttr", Err(VXI_ID_ISP, VXI_EN_NOT_CONFIG));
    *a = I().pipe[p].pub;
    VXI_RETURN("VXI_ISP_GetPubAttr", 0);
}

// Blocks the calling thread until the pipe is taken down, so it needs a thread of its own. The
// errors return at once.
extern "C" int32_t VXI_ISP_Run(int32_t p) {
    VXI_ENTER("VXI_ISP_Run", "%d", p);
    if (int32_t e = PipeErr(p))
        VXI_RETURN("VXI_ISP_Run", e);
    // A unique_lock, because the wait has to release the mutex while it sleeps. It releases one
    // level only: a caller already holding Lock() would keep it locked, and VXI_ISP_Exit on
    // another thread could never get in.
    std::unique_lock<std::recursive_mutex> g(Lock());
    Pipe &pp = I().pipe[p];
    if (!pp.init)
        VXI_RETURN("VXI_ISP_Run", Err(VXI_ID_ISP, VXI_EN_NOTREADY));
    if (!pp.pubSet)
        VXI_RETURN("VXI_ISP_Run", Err(VXI_ID_ISP, VXI_EN_NOT_CONFIG));
    // One loop per pipe; a second thread is turned away instead of waiting beside the first.
    if (pp.running)
        VXI_RETURN("VXI_ISP_Run", Err(VXI_ID_ISP, VXI_EN_EXIST));
    // Set before the wait, under the lock, so the condition below starts false and others see the
    // pipe as running once the wait lets the lock go.
    pp.running = true;
    // The loop of the pipe: returns when VXI_ISP_Exit takes the pipe down.
    I().exitCv.wait(g, [&] { return !pp.running; });
    VXI_RETURN("VXI_ISP_Run", 0);
}

extern "C" int32_t VXI_ISP_Exit(int32_t p) {
    VXI_ENTER("VXI_ISP_Exit", "%d", p);
    if (int32_t e = PipeErr(p))
        VXI_RETURN("VXI_ISP_Exit", e);
    std::lock_guard<std::recursive_mutex> g(Lock());
    Pipe &pp = I().pipe[p];
    // Works from VXI_ISP_MemInit on, so a bring-up that failed halfway can be undone without
    // having reached VXI_ISP_Run.
    if (!pp.memInit)
        VXI_RETURN("VXI_ISP_Exit", Err(VXI_ID_ISP, VXI_EN_NOTREADY));
    // Back to the state before VXI_ISP_MemInit. The sensor, the libraries, the picture settings
    // and the frame rate stay, so the pipe can be brought up again without registering anew.
    pp.memInit = pp.init = pp.pubSet = pp.running = pp.started = false;
    // Wakes the loops of all pipes; those whose running flag is still set go back to sleep.
    I().exitCv.notify_all();
    VXI_RETURN("VXI_ISP_Exit", 0);
}

extern "C" int32_t VXI_ISP_Start(int32_t p) {
    VXI_ENTER("VXI_ISP_Start", "%d", p);
    if (int32_t e = PipeErr(p))
        VXI_RETURN("VXI_ISP_Start", e);
    std::lock_guard<std::recursive_mutex> g(Lock());
    Pipe &pp = I().pipe[p];
    // Missing attributes are reported as VXI_EN_NOTREADY here, where VXI_ISP_Run says
    // VXI_EN_NOT_CONFIG.
    if (!pp.init || !pp.pubSet)
        VXI_RETURN("VXI_ISP_Start", Err(VXI_ID_ISP, VXI_EN_NOTREADY));
    pp.started = true;
    VXI_RETURN("VXI_ISP_Start", 0);
}

extern "C" int32_t VXI_ISP_GetCSCAttr(int32_t p, VXI_ISP_CSC_ATTR_S *a) {
    // The four pairs below differ only in the member they name. Before the first set, a get
    // returns the default from Pipe, which for this record is the neutral one.
    return GetRec("VXI_ISP_GetCSCAttr", p, a, &Pipe::csc);
}
extern "C" int32_t VXI_ISP_SetCSCAttr(int32_t p, const VXI_ISP_CSC_ATTR_S *a) {
    return SetRec("VXI_ISP_SetCSCAttr", p, a, &Pipe::csc);
}
extern "C" int32_t VXI_ISP_GetExposureAttr(int32_t p, VXI_ISP_EXPOSURE_ATTR_S *a) {
    return GetRec("VXI_ISP_GetExposureAttr", p, a, &Pipe::exp);
}
extern "C" int32_t VXI_ISP_SetExposureAttr(int32_t p, const VXI_ISP_EXPOSURE_ATTR_S *a) {
    return SetRec("VXI_ISP_SetExposureAttr", p, a, &Pipe::exp);
}
extern "C" int32_t VXI_ISP_GetWBAttr(int32_t p, VXI_ISP_WB_ATTR_S *a) {
    return GetRec("VXI_ISP_GetWBAttr", p, a, &Pipe::wb);
}
extern "C" int32_t VXI_ISP_SetWBAttr(int32_t p, const VXI_ISP_WB_ATTR_S *a) {
    return SetRec("VXI_ISP_SetWBAttr", p, a, &Pipe::wb);
}
extern "C" int32_t VXI_ISP_GetIspHlcAttr(int32_t p, VXI_ISP_HLC_ATTR_S *a) {
    return GetRec("VXI_ISP_GetIspHlcAttr", p, a, &Pipe::hlc);
}
extern "C" int32_t VXI_ISP_SetIspHlcAttr(int32_t p, const VXI_ISP_HLC_ATTR_S *a) {
    return SetRec("VXI_ISP_SetIspHlcAttr", p, a, &Pipe::hlc);
}

/* ---- algorithm calls ---- */

extern "C" int32_t KMP_ISP_ALGGetFramerate(int32_t p, uint32_t *fps) {
    VXI_ENTER("KMP_ISP_ALGGetFramerate", "%d", p);
    if (int32_t e = PipeErr(p))
        VXI_RETURN("KMP_ISP_ALGGetFramerate", e);
    if (!fps)
        VXI_RETURN("KMP_ISP_ALGGetFramerate", Err(VXI_ID_ISP, VXI_EN_NULL_PTR));
    std::lock_guard<std::recursive_mutex> g(Lock());
    // The rate is first known with the public attributes, so asking earlier fails instead of
    // returning the initial 0.
    if (!I().pipe[p].pubSet)
        VXI_RETURN("KMP_ISP_ALGGetFramerate", Err(VXI_ID_ISP, VXI_EN_NOTREADY));
    *fps = I().pipe[p].fps;
    VXI_RETURN("KMP_ISP_ALGGetFramerate", 0);
}

extern "C" int32_t KMP_ISP_ALGConfigFramerate(int32_t p, uint32_t fps) {
    VXI_ENTER("KMP_ISP_ALGConfigFramerate", "%d %u", p, fps);
    if (int32_t e = PipeErr(p))
        VXI_RETURN("KMP_ISP_ALGConfigFramerate", e);
    // The same upper limit as in VXI_ISP_SetPubAttr, here on whole numbers.
    if (fps == 0 || fps > 120)
        VXI_RETURN("KMP_ISP_ALGConfigFramerate", Err(VXI_ID_ISP, VXI_EN_ILLEGAL_PARAM));
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!I().pipe[p].pubSet)
        VXI_RETURN("KMP_ISP_ALGConfigFramerate", Err(VXI_ID_ISP, VXI_EN_NOTREADY));
    // Changes only the working rate: VXI_ISP_GetPubAttr still returns the rate last set with the
    // attributes.
    I().pipe[p].fps = fps;
    VXI_RETURN("KMP_ISP_ALGConfigFramerate", 0);
}

extern "C" int32_t KMP_ISP_ALGReloadCalibration(int32_t p, uint32_t set) {
    VXI_ENTER("KMP_ISP_ALGReloadCalibration", "%d %u", p, set);
    if (int32_t e = PipeErr(p))
        VXI_RETURN("KMP_ISP_ALGReloadCalibration", e);
    // Sets 0 to 3 are accepted; a pipe starts with 1, and VXI_ISP_Exit keeps the choice.
    if (set > 3)
        VXI_RETURN("KMP_ISP_ALGReloadCalibration", Err(VXI_ID_ISP, VXI_EN_ILLEGAL_PARAM));
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!I().pipe[p].init)
        VXI_RETURN("KMP_ISP_ALGReloadCalibration", Err(VXI_ID_ISP, VXI_EN_NOTREADY));
    I().pipe[p].calib = set;
    VXI_RETURN("KMP_ISP_ALGReloadCalibration", 0);
}

/* ---- channels ---- */

extern "C" int32_t VXI_ISP_SetChnAttr(int32_t c, const VXI_ISP_CHN_ATTR_S *a) {
    VXI_ENTER("VXI_ISP_SetChnAttr", "%d %u %u %u", c, a ? a->u32Width : 0, a ? a->u32Height : 0,
              a ? a->enPixelFormat : 0);
    if (int32_t e = ChnErr(c))
        VXI_RETURN("VXI_ISP_SetChnAttr", e);
    if (!a)
        VXI_RETURN("VXI_ISP_SetChnAttr", Err(VXI_ID_ISP, VXI_EN_NULL_PTR));
    if (a->u32Width == 0 || a->u32Height == 0 || a->u32Width > 8192 || a->u32Height > 8192)
        VXI_RETURN("VXI_ISP_SetChnAttr", Err(VXI_ID_ISP, VXI_EN_ILLEGAL_PARAM));
    std::lock_guard<std::recursive_mutex> g(Lock());
    IspChn &ch = I().chn[c];
    // The size can't change under a channel that is delivering: disable it, set the attributes,
    // then enable it again.
    if (ch.enabled)
        VXI_RETURN("VXI_ISP_SetChnAttr", Err(VXI_ID_ISP, VXI_EN_NOT_PERM));
    ch.attr = *a;
    // Never cleared by disabling, only by ResetIsp, so one successful call is enough for crop,
    // rate and enable from then on.
    ch.attrSet = true;
    VXI_RETURN("VXI_ISP_SetChnAttr", 0);
}

extern "C" int32_t VXI_ISP_GetChnAttr(int32_t c, VXI_ISP_CHN_ATTR_S *a) {
    VXI_ENTER("VXI_ISP_GetChnAttr", "%d", c);
    if (int32_t e = ChnErr(c))
        VXI_RETURN("VXI_ISP_GetChnAttr", e);
    if (!a)
        VXI_RETURN("VXI_ISP_GetChnAttr", Err(VXI_ID_ISP, VXI_EN_NULL_PTR));
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!I().chn[c].attrSet)
        VXI_RETURN("VXI_ISP_GetChnAttr", Err(VXI_ID_ISP, VXI_EN_NOT_CONFIG));
    *a = I().chn[c].attr;
    VXI_RETURN("VXI_ISP_GetChnAttr", 0);
}

extern "C" int32_t VXI_ISP_SetChnCrop(int32_t c, const VXI_ISP_CROP_S *a) {
    VXI_ENTER("VXI_ISP_SetChnCrop", "%d", c);
    if (int32_t e = ChnErr(c))
        VXI_RETURN("VXI_ISP_SetChnCrop", e);
    if (!a)
        VXI_RETURN("VXI_ISP_SetChnCrop", Err(VXI_ID_ISP, VXI_EN_NULL_PTR));
    std::lock_guard<std::recursive_mutex> g(Lock());
    IspChn &ch = I().chn[c];
    // The attributes come first because the crop is measured against their source size, not the
    // output size.
    if (!ch.attrSet)
        VXI_RETURN("VXI_ISP_SetChnCrop", Err(VXI_ID_ISP, VXI_EN_NOT_CONFIG));
    // With a source 1920 wide, a crop at x 640 may be 1280 wide, since 640 + 1280 = 1920; 1281 is
    // refused.
    if (a->s32X < 0 || a->s32Y < 0 || a->s32X + a->u32Width > ch.attr.u32SrcWidth ||
        a->s32Y + a->u32Height > ch.attr.u32SrcHeight)
        VXI_RETURN("VXI_ISP_SetChnCrop", Err(VXI_ID_ISP, VXI_EN_ILLEGAL_PARAM));
    ch.crop = *a;
    VXI_RETURN("VXI_ISP_SetChnCrop", 0);
}

extern "C" int32_t VXI_ISP_SetChnFps(int32_t c, const VXI_ISP_FPS_S *a) {
    VXI_ENTER("VXI_ISP_SetChnFps", "%d %u %u", c, a ? a->u32SrcFrameRate : 0, a ? a->u32DstFrameRate : 0);
    if (int32_t e = ChnErr(c))
        VXI_RETURN("VXI_ISP_SetChnFps", e);
    if (!a)
        VXI_RETURN("VXI_ISP_SetChnFps", Err(VXI_ID_ISP, VXI_EN_NULL_PTR));
    // The channel can only drop frames, not invent them: 30 to 15 is accepted, 15 to 30 is not.
    // With the target above 0 and not above the source, a source rate of 0 is refused as well.
    if (a->u32DstFrameRate == 0 || a->u32DstFrameRate > a->u32SrcFrameRate || a->u32SrcFrameRate > 120)
        VXI_RETURN("VXI_ISP_SetChnFps", Err(VXI_ID_ISP, VXI_EN_ILLEGAL_PARAM));
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!I().chn[c].attrSet)
        VXI_RETURN("VXI_ISP_SetChnFps", Err(VXI_ID_ISP, VXI_EN_NOT_CONFIG));
    // Allowed on an enabled channel too; IspChnRunning reports the new target rate from its next
    // call.
    I().chn[c].fps = *a;
    VXI_RETURN("VXI_ISP_SetChnFps", 0);
}

extern "C" int32_t VXI_ISP_EnableChn(int32_t c) {
    VXI_ENTER("VXI_ISP_EnableChn", "%d", c);
    if (int32_t e = ChnErr(c))
        VXI_RETURN("VXI_ISP_EnableChn", e);
    std::lock_guard<std::recursive_mutex> g(Lock());
    IspChn &ch = I().chn[c];
    // Needs the attributes but not a running pipe, so channels may be enabled before VXI_ISP_Run.
    if (!ch.attrSet)
        VXI_RETURN("VXI_ISP_EnableChn", Err(VXI_ID_ISP, VXI_EN_NOT_CONFIG));
    if (ch.enabled)
        VXI_RETURN("VXI_ISP_EnableChn", Err(VXI_ID_ISP, VXI_EN_EXIST));
    ch.enabled = true;
    VXI_RETURN("VXI_ISP_EnableChn", 0);
}

extern "C" int32_t VXI_ISP_DisableChn(int32_t c) {
    VXI_ENTER("VXI_ISP_DisableChn", "%d", c);
    if (int32_t e = ChnErr(c))
        VXI_RETURN("VXI_ISP_DisableChn", e);
    std::lock_guard<std::recursive_mutex> g(Lock());
    IspChn &ch = I().chn[c];
    if (!ch.enabled)
        VXI_RETURN("VXI_ISP_DisableChn", Err(VXI_ID_ISP, VXI_EN_UNEXIST));
    // Attributes, crop, rate and rotation are kept, so the channel can be enabled again as it was.
    ch.enabled = false;
    VXI_RETURN("VXI_ISP_DisableChn", 0);
}

extern "C" int32_t VXI_ISP_GetChnRot(int32_t c, uint32_t *rot) {
    VXI_ENTER("VXI_ISP_GetChnRot", "%d", c);
    if (int32_t e = ChnErr(c))
        VXI_RETURN("VXI_ISP_GetChnRot", e);
    if (!rot)
        VXI_RETURN("VXI_ISP_GetChnRot", Err(VXI_ID_ISP, VXI_EN_NULL_PTR));
    std::lock_guard<std::recursive_mutex> g(Lock());
    *rot = I().chn[c].rot;
    VXI_RETURN("VXI_ISP_GetChnRot", 0);
}

extern "C" int32_t VXI_ISP_SetChnRot(int32_t c, uint32_t rot) {
    VXI_ENTER("VXI_ISP_SetChnRot", "%d %u", c, rot);
    if (int32_t e = ChnErr(c))
        VXI_RETURN("VXI_ISP_SetChnRot", e);
    // Four values, 0 to 3; 0 is what a channel starts with.
    if (rot > 3)
        VXI_RETURN("VXI_ISP_SetChnRot", Err(VXI_ID_ISP, VXI_EN_ILLEGAL_PARAM));
    std::lock_guard<std::recursive_mutex> g(Lock());
    // Needs no attributes and may change while the channel is enabled: IspChnLook hands the new
    // value to whoever asks next. IspChnSize still gives the width and height as set, whatever the
    // rotation.
    I().chn[c].rot = rot;
    VXI_RETURN("VXI_ISP_SetChnRot", 0);
}
