// Imaging service (ver20): the picture record of a video source's sensor
// (group 5, sub-id 6, channel = the source's slot) as ONVIF imaging settings,
// its option schema as their ranges. The store's refresh of the record hands
// a change to the ISP; a refusal there is the client's answer too.
#include "onvif_cfg.h"
#include "onvif_internal.h"
#include "onvif_server.h"

#include "ipc_cfg.h"
#include "ipc_cfg_option.h"
#include "ipc_cfg_video.h"

#include "soapH.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <string.h>

namespace {

const char kGetSettings[] = "__timg__GetImagingSettings";
const char kSetSettings[] = "__timg__SetImagingSettings";
const char kGetOptions[] = "__timg__GetOptions";

template <class T>
T *New(struct soap *soap) {
    // Context memory, released by soap_end without destructors.
    void *p = soap_malloc(soap, sizeof(T));
    return p != nullptr ? new (p) T() : nullptr;
}

float *Float(struct soap *soap, double v) {
    float *p = New<float>(soap);
    if (p != nullptr)
        *p = static_cast<float>(v);
    return p;
}

bool *Bool(struct soap *soap, bool v) {
    bool *p = New<bool>(soap);
    if (p != nullptr)
        *p = v;
    return p;
}

// The mode texts are constants; gSOAP only reads them.
char *Text(const char *psz) { return const_cast<char *>(psz); }

// A list of mode texts in context memory.
template <size_t N>
char **Modes(struct soap *soap, const char *const (&modes)[N], int *pSize) {
    char **p = static_cast<char **>(soap_malloc(soap, sizeof(char *) * N));
    *pSize = p != nullptr ? static_cast<int>(N) : 0;
    for (size_t i = 0; p != nullptr && i < N; i++)
        p[i] = Text(modes[i]);
    return p;
}

int NoSource(struct soap *soap) {
    return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoSource",
                            "The requested VideoSource does not exist.");
}

int SettingsInvalid(struct soap *soap) {
    return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:SettingsInvalid",
                            "The requested settings are incorrect.");
}

// The slot of the video source named by pszToken, which is also its sensor
// and the channel of its picture record; -1 when there is none.
int Source(const char *pszToken) {
    int slot = ONVIF_FindVideoSource(pszToken);
    return slot >= 0 && slot < IPC_CFG_SNS_NUM ? slot : -1;
}

IPC_CFG_OPTION_S *Schema(int s32Chn, const char *pszFunc) {
    IPC_CFG_OPTION_S *table = nullptr;
    if (IPC_CFG_GetOptions(s32Chn, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE, &table) != 0 || table == nullptr) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, pszFunc, "get param options failed\n");
        return nullptr;
    }
    return table;
}

// A client's value as an unsigned whole number: negative values are 0, a
// value that is not finite or does not fit 32 bits is refused (its integer
// conversion would be undefined).
bool Whole(float f, uint32_t *pu32) {
    if (!std::isfinite(f) || f >= 4294967296.0f)
        return false;
    *pu32 = f <= 0.0f ? 0u : static_cast<uint32_t>(f);
    return true;
}

// An 8-bit field keeps the low 8 bits of the value.
bool Byte(const float *pf, unsigned char *pu8) {
    if (pf == nullptr)
        return true;
    uint32_t v = 0;
    if (!Whole(*pf, &v))
        return false;
    *pu8 = static_cast<unsigned char>(v & 0xFFu);
    return true;
}

bool Word(const float *pf, unsigned int *pu32) {
    if (pf == nullptr)
        return true;
    uint32_t v = 0;
    if (!Whole(*pf, &v))
        return false;
    *pu32 = v;
    return true;
}

// A schema limit as the record's unsigned type would hold it.
uint32_t Limit(double d) {
    if (!(d > 0.0))
        return 0;
    return d >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(d);
}

// Whether v lies within the schema row's limits; with bByte the limits are
// cut to 8 bits as the field is.
bool InRange(IPC_CFG_OPTION_S *table, const char *pszName, uint32_t v, bool bByte) {
    const IPC_CFG_OPTION_S *row = IPC_CFG_FindOption(table, pszName);
    if (row == nullptr)
        return false;
    uint32_t lo = Limit(row->dMin), hi = Limit(row->dMax);
    if (bByte) {
        lo &= 0xFFu;
        hi &= 0xFFu;
    }
    return v >= lo && v <= hi;
}

// Index of psz in modes, -1 when it is none of them (or absent).
template <size_t N>
int Mode(const char *psz, const char *const (&modes)[N]) {
    for (size_t i = 0; psz != nullptr && i < N; i++)
        if (strcmp(psz, modes[i]) == 0)
            return static_cast<int>(i);
    return -1;
}

const char *const kAutoManual[] = {"AUTO", "MANUAL"};
const char *const kOffOn[] = {"OFF", "ON"};
const char *const kIrCut[] = {"ON", "OFF", "AUTO"};

// The given settings over the record, each changed field checked against
// the schema. false leaves *pstImage partly changed: the caller drops it.
bool Apply(const tt__ImagingSettings20 &s, IPC_CFG_OPTION_S *table, IPC_CFG_IMAGE_S *pstImage) {
    IPC_CFG_IMAGE_S &im = *pstImage;
    if (!Byte(s.Brightness, &im.u8Brightness) || !Byte(s.ColorSaturation, &im.u8Saturation) ||
        !Byte(s.Contrast, &im.u8Contrast))
        return false;
    if (!InRange(table, "Brightness", im.u8Brightness, true) || !InRange(table, "Saturation", im.u8Saturation, true) ||
        !InRange(table, "Contrast", im.u8Contrast, true))
        return false;
    if (const tt__Exposure20 *e = s.Exposure) {
        int mode = Mode(e->Mode, kAutoManual);
        if (mode < 0)
            return false;
        im.u8ExpMode = mode == 0 ? 0 : 2;
        if (!Word(e->ExposureTime, &im.u32MExpTime) || !Word(e->Gain, &im.u32MExpDGain))
            return false;
        if (!InRange(table, "MExpTime", im.u32MExpTime, false) || !InRange(table, "MExpDGain", im.u32MExpDGain, false))
            return false;
    }
    if (s.IrCutFilter != nullptr) {
        static const unsigned kIrcutValue[] = {1, 0, 2};  // ON night, OFF day, AUTO
        int mode = Mode(s.IrCutFilter, kIrCut);
        if (mode < 0)
            return false;
        im.u32Ircut = kIrcutValue[mode];
    }
    if (s.Sharpness != nullptr) {
        if (!Byte(s.Sharpness, &im.u8Sharpen) || !InRange(table, "Sharpen", im.u8Sharpen, true))
            return false;
    }
    if (const tt__WideDynamicRange20 *w = s.WideDynamicRange) {
        int mode = Mode(w->Mode, kOffOn);
        if (mode < 0)
            return false;
        im.u8WDR = static_cast<unsigned char>(mode);
    }
    if (const tt__WhiteBalance20 *wb = s.WhiteBalance) {
        int mode = Mode(wb->Mode, kAutoManual);
        if (mode < 0)
            return false;
        im.u8WbMode = static_cast<unsigned char>(mode);
        if (!Byte(wb->CbGain, &im.u8MWbBGain) || !Byte(wb->CrGain, &im.u8MWbRGain))
            return false;
        if (!InRange(table, "MWbBGain", im.u8MWbBGain, true) || !InRange(table, "MWbRGain", im.u8MWbRGain, true))
            return false;
    }
    return true;
}

tt__FloatRange *Range(struct soap *soap, IPC_CFG_OPTION_S *table, const char *pszName) {
    const IPC_CFG_OPTION_S *row = IPC_CFG_FindOption(table, pszName);
    tt__FloatRange *r = New<tt__FloatRange>(soap);
    if (r != nullptr && row != nullptr) {
        r->Min = static_cast<float>(row->dMin);
        r->Max = static_cast<float>(row->dMax);
    }
    return r;
}

}  // namespace

SOAP_FMAC5 int SOAP_FMAC6 __timg__GetServiceCapabilities(struct soap *soap, struct _timg__GetServiceCapabilities *,
                                                        struct _timg__GetServiceCapabilitiesResponse &r) {
    r.Capabilities = New<timg__Capabilities>(soap);
    if (r.Capabilities == nullptr)
        return SOAP_EOM;
    r.Capabilities->ImageStabilization = Bool(soap, false);
    r.Capabilities->Presets = Bool(soap, false);
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __timg__GetImagingSettings(struct soap *soap, struct _timg__GetImagingSettings *req,
                                                    struct _timg__GetImagingSettingsResponse &r) {
    int chn = Source(req != nullptr ? req->VideoSourceToken : nullptr);
    if (chn < 0)
        return NoSource(soap);
    IPC_CFG_IMAGE_S im{};
    if (IPC_CFG_GetParam(chn, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE, &im) != 0) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, kGetSettings, "get param failed\n");
        return SOAP_FAULT;
    }
    tt__ImagingSettings20 *s = New<tt__ImagingSettings20>(soap);
    tt__Exposure20 *e = New<tt__Exposure20>(soap);
    tt__WideDynamicRange20 *w = New<tt__WideDynamicRange20>(soap);
    tt__WhiteBalance20 *wb = New<tt__WhiteBalance20>(soap);
    if (s == nullptr || e == nullptr || w == nullptr || wb == nullptr)
        return SOAP_EOM;
    s->Brightness = Float(soap, im.u8Brightness);
    s->ColorSaturation = Float(soap, im.u8Saturation);
    s->Contrast = Float(soap, im.u8Contrast);
    // The camera answers its exposure as manual whatever its mode: the
    // time and gain given are the record's manual values.
    e->Mode = Text("MANUAL");
    e->ExposureTime = Float(soap, im.u32MExpTime);
    e->Gain = Float(soap, im.u32MExpDGain);
    s->Exposure = e;
    s->IrCutFilter = Text(im.u32Ircut == 0 ? "OFF" : im.u32Ircut == 1 ? "ON" : "AUTO");
    s->Sharpness = Float(soap, im.u8Sharpen);
    w->Mode = Text(im.u8WDR == 1 ? "ON" : "OFF");
    s->WideDynamicRange = w;
    wb->Mode = Text(im.u8WbMode == 0 ? "AUTO" : "MANUAL");
    wb->CrGain = Float(soap, im.u8MWbRGain);
    wb->CbGain = Float(soap, im.u8MWbBGain);
    s->WhiteBalance = wb;
    r.ImagingSettings = s;
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __timg__SetImagingSettings(struct soap *soap, struct _timg__SetImagingSettings *req,
                                                    struct _timg__SetImagingSettingsResponse &) {
    int chn = Source(req != nullptr ? req->VideoSourceToken : nullptr);
    if (chn < 0)
        return NoSource(soap);
    IPC_CFG_IMAGE_S im{};
    if (IPC_CFG_GetParam(chn, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE, &im) != 0) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, kSetSettings, "get param failed\n");
        return SOAP_FAULT;
    }
    IPC_CFG_OPTION_S *table = Schema(chn, kSetSettings);
    if (table == nullptr)
        return SOAP_FAULT;
    if (req->ImagingSettings == nullptr || !Apply(*req->ImagingSettings, table, &im))
        return SettingsInvalid(soap);
    // ForcePersistence is not read: every change is stored.
    if (ONVIF_SetParam(chn, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE, &im) != 0) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, kSetSettings, "set param failed\n");
        return ONVIF_StoreFault(soap);
    }
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __timg__GetOptions(struct soap *soap, struct _timg__GetOptions *req,
                                            struct _timg__GetOptionsResponse &r) {
    int chn = Source(req != nullptr ? req->VideoSourceToken : nullptr);
    if (chn < 0)
        return NoSource(soap);
    IPC_CFG_OPTION_S *table = Schema(chn, kGetOptions);
    if (table == nullptr)
        return SOAP_FAULT;
    tt__ImagingOptions20 *o = New<tt__ImagingOptions20>(soap);
    tt__ExposureOptions20 *e = New<tt__ExposureOptions20>(soap);
    tt__WideDynamicRangeOptions20 *w = New<tt__WideDynamicRangeOptions20>(soap);
    tt__WhiteBalanceOptions20 *wb = New<tt__WhiteBalanceOptions20>(soap);
    if (o == nullptr || e == nullptr || w == nullptr || wb == nullptr)
        return SOAP_EOM;
    o->Brightness = Range(soap, table, "Brightness");
    o->ColorSaturation = Range(soap, table, "Saturation");
    o->Contrast = Range(soap, table, "Contrast");
    e->Mode = Modes(soap, kAutoManual, &e->__sizeMode);
    e->ExposureTime = Range(soap, table, "MExpTime");
    e->Gain = Range(soap, table, "MExpDGain");
    o->Exposure = e;
    o->IrCutFilterModes = Modes(soap, kIrCut, &o->__sizeIrCutFilterModes);
    o->Sharpness = Range(soap, table, "Sharpen");
    w->Mode = Modes(soap, kOffOn, &w->__sizeMode);
    o->WideDynamicRange = w;
    wb->Mode = Modes(soap, kAutoManual, &wb->__sizeMode);
    wb->YrGain = Range(soap, table, "MWbRGain");
    wb->YbGain = Range(soap, table, "MWbBGain");
    o->WhiteBalance = wb;
    r.ImagingOptions = o;
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __timg__GetMoveOptions(struct soap *soap, struct _timg__GetMoveOptions *req,
                                                struct _timg__GetMoveOptionsResponse &r) {
    if (Source(req != nullptr ? req->VideoSourceToken : nullptr) < 0)
        return NoSource(soap);
    tt__MoveOptions20 *m = New<tt__MoveOptions20>(soap);
    tt__ContinuousFocusOptions *c = New<tt__ContinuousFocusOptions>(soap);
    tt__FloatRange *speed = New<tt__FloatRange>(soap);
    if (m == nullptr || c == nullptr || speed == nullptr)
        return SOAP_EOM;
    speed->Min = -1.0f;
    speed->Max = 1.0f;
    c->Speed = speed;
    m->Continuous = c;
    r.MoveOptions = m;
    return SOAP_OK;
}
