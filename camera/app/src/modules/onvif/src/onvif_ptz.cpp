// PTZ service (ver20) of a camera without motor: one configuration and one
// node in the state image, moves checked and answered without moving, a fixed
// home position, and presets kept in a table of the configuration store.
#include "onvif_ptz.h"

#include "onvif_cfg.h"
#include "onvif_internal.h"
#include "onvif_media.h"
#include "onvif_server.h"

#include "ipc_cfg.h"

#include "soapH.h"

#include <climits>
#include <cmath>
#include <new>
#include <string.h>
#include <time.h>

namespace {

// Group and id of the preset table in the configuration store. StoreGet and StoreSet must name the
// same pair, or a saved preset would not be found again.
constexpr int kPresetGroup = IPC_CFG_PARAM_NONE;
constexpr int kPresetSubId = 1;
// The longest preset name SetPreset accepts; one byte is left for the ending zero.
constexpr size_t kPresetNameMax = ONVIF_PRESET_LEN - 1;

// Both return 0 on success, which is what the preset operations test for in any store that is put
// in their place.
int StoreGet(ONVIF_PTZ_PRESET_TABLE_S *t) { return IPC_CFG_GetParam(0, kPresetGroup, kPresetSubId, t); }
int StoreSet(ONVIF_PTZ_PRESET_TABLE_S *t) { return ONVIF_SetParam(0, kPresetGroup, kPresetSubId, t); }

const ONVIF_PRESET_STORE_S kConfigStore = {StoreGet, StoreSet};
// The preset operations call through this pointer without a null check; ONVIF_SetPresetStore keeps
// it from becoming null.
const ONVIF_PRESET_STORE_S *g_presetStore = &kConfigStore;

// A reference into the shared state image, not a copy: what SetConfiguration writes through it
// shows in the next answer, before anything is saved.
ONVIF_PTZ_CFG_S &Ptz() { return g_stOnvifCfg.stPTZCfg; }

// Builds one answer object that lives as long as the soap context's memory, so the caller must not
// delete it. Null when the memory runs out.
template <class T>
T *New(struct soap *soap) {
    // Context memory, freed by soap_end without destructors.
    T *p = static_cast<T *>(soap_malloc(soap, sizeof(T)));
    // soap_malloc gives raw bytes; T() initialises them, so that optional members a caller does
    // not fill are absent from the answer instead of being stray pointers.
    return p != nullptr ? new (p) T() : nullptr;
}

// For optional elements, which gSOAP holds as pointers: null leaves the element out, so even a
// false has to be allocated to be sent.
template <class T>
T *Value(struct soap *soap, T v) {
    T *p = New<T>(soap);
    if (p != nullptr)
        *p = v;
    return p;
}

// Copies a literal, because gSOAP's text members are plain char pointers into context memory.
char *Text(struct soap *soap, const char *pszText) { return soap_strdup(soap, pszText); }

// The tables' fields are fixed arrays: answered up to their first zero or
// their size, whichever comes first.
template <size_t N>
char *Field(struct soap *soap, const char (&field)[N]) {
    // Bounded by N, since a completely filled field has no ending zero: 20 used bytes in a 20-byte
    // field give n = 20 and an allocation of 21.
    size_t n = strnlen(field, N);
    char *out = static_cast<char *>(soap_malloc(soap, n + 1));
    if (out != nullptr) {
        memcpy(out, field, n);
        out[n] = '\0';
    }
    return out;
}

// Compares a field that may lack its ending zero with a request's text. A null text never matches,
// but an empty text equals an empty field.
template <size_t N>
bool Equal(const char (&field)[N], const char *pszText) {
    // Counting up to N + 1 tells a longer text from one that just fills the field: with N = 4,
    // "abcde" counts 5 against 4 for "abcd", although the first four characters agree.
    return pszText != nullptr && strnlen(pszText, N + 1) == strnlen(field, N) && strncmp(field, pszText, N) == 0;
}

// Shared by the argument faults below, which differ only in the last subcode and the reason. The
// result is handed straight back as the operation's return value.
int Fault(struct soap *soap, const char *pszSubSub, const char *pszReason) {
    return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", pszSubSub, pszReason);
}
int NoProfile(struct soap *soap) {
    return Fault(soap, "ter:NoProfile", "The requested profile token ProfileToken does not exist.");
}
int NoPTZProfile(struct soap *soap) {
    return Fault(soap, "ter:NoPTZProfile", "The requested profile token does not reference a PTZ configuration.");
}
int NoConfig(struct soap *soap) { return Fault(soap, "ter:NoConfig", "The requested configuration does not exist."); }
int NoNode(struct soap *soap) { return Fault(soap, "ter:NoEntity", "No such PTZ node on the device."); }
// Also the answer of SetPreset when the request has neither a token nor a name.
int NoToken(struct soap *soap) { return Fault(soap, "ter:NoToken", "The requested preset token does not exist."); }

// The media profile slot of a PTZ request, or -1 with the fault built.
int PtzProfile(struct soap *soap, const char *pszToken) {
    // The slot indexes astProfile here and in the callers, so it must be inside the table before
    // it is returned.
    int slot = ONVIF_FindProfile(pszToken);
    if (slot < 0 || slot >= ONVIF_PROFILE_NUM) {
        NoProfile(soap);
        return -1;
    }
    // A profile holds a PTZ configuration when the token of its own copy is not empty; the global
    // record is not looked at.
    if (g_stOnvifCfg.astProfile[slot].stPTZCfg.szToken[0] == '\0') {
        NoPTZProfile(soap);
        return -1;
    }
    // Callers only test for a negative value and return SOAP_FAULT; the fault's details are
    // already in the context by then.
    return slot;
}

// Every range of the options and the node: -1 to 1.
tt__FloatRange *Unit(struct soap *soap) {
    auto *r = New<tt__FloatRange>(soap);
    r->Min = -1.0f;
    r->Max = 1.0f;
    return r;
}
// N is deduced from the configuration's URI field, so that Field can bound its read by the real
// array size.
template <size_t N>
tt__Space2DDescription *Space2D(struct soap *soap, const char (&uri)[N]) {
    auto *s = New<tt__Space2DDescription>(soap);
    s->URI = Field(soap, uri);
    s->XRange = Unit(soap);
    s->YRange = Unit(soap);
    return s;
}
template <size_t N>
tt__Space1DDescription *Space1D(struct soap *soap, const char (&uri)[N]) {
    auto *s = New<tt__Space1DDescription>(soap);
    s->URI = Field(soap, uri);
    s->XRange = Unit(soap);
    return s;
}

// The spaces shared by the node and the configuration options, one for each kind. Their URIs come
// from the global configuration, not from a profile's copy.
tt__PTZSpaces *Spaces(struct soap *soap) {
    const ONVIF_PTZ_CFG_S &c = Ptz();
    auto *s = New<tt__PTZSpaces>(soap);
    // Each size belongs to the pointer set right after it: gSOAP writes as many elements as the
    // size says. A second space of a kind needs a longer array as well as a larger size.
    s->__sizeAbsolutePanTiltPositionSpace = 1;
    s->AbsolutePanTiltPositionSpace = Space2D(soap, c.szPanTiltPositionSpace);
    s->__sizeAbsoluteZoomPositionSpace = 1;
    s->AbsoluteZoomPositionSpace = Space1D(soap, c.szZoomPositionSpace);
    s->__sizeRelativePanTiltTranslationSpace = 1;
    s->RelativePanTiltTranslationSpace = Space2D(soap, c.szPanTiltTranslationSpace);
    s->__sizeRelativeZoomTranslationSpace = 1;
    s->RelativeZoomTranslationSpace = Space1D(soap, c.szZoomTranslationSpace);
    s->__sizeContinuousPanTiltVelocitySpace = 1;
    s->ContinuousPanTiltVelocitySpace = Space2D(soap, c.szPanTiltVelocitySpace);
    s->__sizeContinuousZoomVelocitySpace = 1;
    s->ContinuousZoomVelocitySpace = Space1D(soap, c.szZoomVelocitySpace);
    s->__sizePanTiltSpeedSpace = 1;
    // Speeds have a single range, so pan/tilt uses the one-dimensional description here, unlike
    // its position, translation and velocity spaces.
    s->PanTiltSpeedSpace = Space1D(soap, c.szPanTiltSpeedSpace);
    s->__sizeZoomSpeedSpace = 1;
    s->ZoomSpeedSpace = Space1D(soap, c.szZoomSpeedSpace);
    return s;
}

// Describes the single node for both GetNodes and GetNode, built afresh from the global
// configuration for each answer.
tt__PTZNode *Node(struct soap *soap) {
    const ONVIF_PTZ_CFG_S &c = Ptz();
    auto *n = New<tt__PTZNode>(soap);
    n->token = Field(soap, c.szNodeToken);
    n->Name = Field(soap, c.szNodeName);
    n->SupportedPTZSpaces = Spaces(soap);
    // The same constant bounds the preset loops, so the announced maximum is the number SetPreset
    // can really store.
    n->MaximumNumberOfPresets = ONVIF_PRESET_NUM;
    n->HomeSupported = true;
    n->FixedHomePosition = Value(soap, false);
    return n;
}

// "PT<seconds>S" with digits only, within an int; anything else is refused.
bool Seconds(const char *pszDuration, int *ps32Seconds) {
    // A null text is refused as well. On refusal *ps32Seconds is left untouched, so the caller
    // must go by the return value.
    if (pszDuration == nullptr || strncmp(pszDuration, "PT", 2) != 0)
        return false;
    const char *p = pszDuration + 2;
    long long v = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; p++, digits++) {
        // Checked after each digit, so v is at most INT_MAX before the next multiplication and the
        // long long cannot overflow, however many digits follow.
        v = v * 10 + (*p - '0');
        if (v > INT_MAX)
            return false;
    }
    // "PT60S" gives 60, while "PTS" and "PT1M" are refused. p[1] is read only after p[0] proved to
    // be 'S', so the test stays within the text.
    if (digits == 0 || p[0] != 'S' || p[1] != '\0')
        return false;
    *ps32Seconds = static_cast<int>(v);
    return true;
}

// A value of the request, stored only when it is a number.
void Set(float *pfField, float fValue) {
    // NaN and infinity leave the old value in place without a fault.
    if (std::isfinite(fValue))
        *pfField = fValue;
}

// The preset table, or a fault without detail when it cannot be read.
bool ReadPresets(const char *pszFunc, ONVIF_PTZ_PRESET_TABLE_S *t) {
    // Clears the caller's table first, so that its entries count as unused unless the store fills
    // them.
    memset(t, 0, sizeof *t);
    if (g_presetStore->pfnGet(t) != 0) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, pszFunc, "get param failed\n");
        return false;
    }
    return true;
}

// The used entry whose token is pszToken, or -1.
int FindPreset(const ONVIF_PTZ_PRESET_TABLE_S &t, int s32Slot, const char *pszToken) {
    // Tokens and used flags live apart: the profile's copy holds the tokens, the store holds flags
    // and names, and the index j joins them. The store has one table for all profiles. s32Slot
    // must come from PtzProfile, as it is not checked again.
    const ONVIF_PTZ_CFG_S &c = g_stOnvifCfg.astProfile[s32Slot].stPTZCfg;
    // The flag is tested first, because a token stands in the profile's copy even where the entry
    // is free.
    for (int j = 0; j < ONVIF_PRESET_NUM; j++)
        if (t.astPreset[j].s16Used == 1 && Equal(c.aszPresetToken[j], pszToken))
            return j;
    return -1;
}

}  // namespace

// Replaces the store behind the preset operations; null brings back the configuration store. Only
// the pointer is kept, so the structure passed in must outlive its use.
void ONVIF_SetPresetStore(const ONVIF_PRESET_STORE_S *pstStore) {
    g_presetStore = pstStore != nullptr ? pstStore : &kConfigStore;
}

// Fixed answers that read no configuration. GetCompatibleConfigurations and MoveStatus are true
// because this service answers that operation and fills the move status in GetStatus.
SOAP_FMAC5 int SOAP_FMAC6 __tptz__GetServiceCapabilities(struct soap *soap, struct _tptz__GetServiceCapabilities *,
                                                         struct _tptz__GetServiceCapabilitiesResponse &r) {
    r.Capabilities = New<tptz__Capabilities>(soap);
    r.Capabilities->EFlip = Value(soap, false);
    r.Capabilities->Reverse = Value(soap, false);
    r.Capabilities->GetCompatibleConfigurations = Value(soap, true);
    r.Capabilities->MoveStatus = Value(soap, true);
    r.Capabilities->StatusPosition = Value(soap, false);
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __tptz__GetConfigurations(struct soap *soap, struct _tptz__GetConfigurations *,
                                                    struct _tptz__GetConfigurationsResponse &r) {
    // The list has exactly one element, so a single object serves as the array. The -1 in the
    // build call below stands for the global record instead of a profile's copy.
    r.PTZConfiguration = New<tt__PTZConfiguration>(soap);
    r.__sizePTZConfiguration = 1;
    return ONVIF_BuildPTZConfig(soap, 0, -1, r.PTZConfiguration);
}

SOAP_FMAC5 int SOAP_FMAC6 __tptz__GetConfiguration(struct soap *soap, struct _tptz__GetConfiguration *q,
                                                   struct _tptz__GetConfigurationResponse &r) {
    // The token only decides between fault and answer; with a single configuration, index 0 is
    // built whatever the lookup returned.
    if (ONVIF_FindPTZCfg(q->PTZConfigurationToken) < 0)
        return NoConfig(soap);
    r.PTZConfiguration = New<tt__PTZConfiguration>(soap);
    return ONVIF_BuildPTZConfig(soap, 0, -1, r.PTZConfiguration);
}

SOAP_FMAC5 int SOAP_FMAC6 __tptz__GetCompatibleConfigurations(struct soap *soap,
                                                              struct _tptz__GetCompatibleConfigurations *q,
                                                              struct _tptz__GetCompatibleConfigurationsResponse &r) {
    // PtzProfile is not used here: a profile without a PTZ configuration is no fault for this
    // operation, it simply gets the global one.
    int slot = ONVIF_FindProfile(q->ProfileToken);
    if (slot < 0 || slot >= ONVIF_PROFILE_NUM)
        return NoProfile(soap);
    r.PTZConfiguration = New<tt__PTZConfiguration>(soap);
    r.__sizePTZConfiguration = 1;
    // A copy that names no configuration any more answers the global one.
    if (g_stOnvifCfg.astProfile[slot].stPTZCfg.szToken[0] != '\0' &&
        ONVIF_BuildPTZConfig(soap, 0, slot, r.PTZConfiguration) == SOAP_OK)
        return SOAP_OK;
    return ONVIF_BuildPTZConfig(soap, 0, -1, r.PTZConfiguration);
}

SOAP_FMAC5 int SOAP_FMAC6 __tptz__SetConfiguration(struct soap *soap, struct _tptz__SetConfiguration *q,
                                                   struct _tptz__SetConfigurationResponse &) {
    // A partial update: an element missing from the request leaves its stored value alone.
    // Everything is written into the state image first and saved once at the end.
    const tt__PTZConfiguration *in = q->PTZConfiguration;
    if (in == nullptr || ONVIF_FindPTZCfg(in->token) < 0)
        return NoConfig(soap);
    // Profile copies keep what they hold; name, tokens and spaces stay.
    ONVIF_PTZ_CFG_S &c = Ptz();
    if (in->DefaultPTZSpeed != nullptr) {
        if (const tt__Vector2D *pt = in->DefaultPTZSpeed->PanTilt) {
            Set(&c.fPanTiltSpeedX, pt->x);
            Set(&c.fPanTiltSpeedY, pt->y);
        }
        if (const tt__Vector1D *z = in->DefaultPTZSpeed->Zoom)
            Set(&c.fZoomSpeedX, z->x);
    }
    // Each level of the request is optional, so every pointer is tested before it is followed. The
    // two axes are independent: a range for X alone leaves the Y limits as they are.
    if (in->PanTiltLimits != nullptr && in->PanTiltLimits->Range != nullptr) {
        if (const tt__FloatRange *x = in->PanTiltLimits->Range->XRange) {
            Set(&c.fPanTiltXMax, x->Max);
            Set(&c.fPanTiltXMin, x->Min);
        }
        if (const tt__FloatRange *y = in->PanTiltLimits->Range->YRange) {
            Set(&c.fPanTiltYMax, y->Max);
            Set(&c.fPanTiltYMin, y->Min);
        }
    }
    if (in->ZoomLimits != nullptr && in->ZoomLimits->Range != nullptr) {
        if (const tt__FloatRange *x = in->ZoomLimits->Range->XRange) {
            Set(&c.fZoomXMax, x->Max);
            Set(&c.fZoomXMin, x->Min);
        }
    }
    int seconds = 0;
    // A missing or refused duration keeps the old timeout and does not fail the request: "PT10S"
    // stores 10, "PT1M" changes nothing.
    if (Seconds(in->DefaultPTZTimeout, &seconds))
        c.s32DefaultTimeout = seconds;
    ONVIF_SaveCfg();
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __tptz__GetConfigurationOptions(struct soap *soap, struct _tptz__GetConfigurationOptions *q,
                                                          struct _tptz__GetConfigurationOptionsResponse &r) {
    // Checked before anything is built, so an unknown token gets only the fault.
    if (ONVIF_FindPTZCfg(q->ConfigurationToken) < 0)
        return NoConfig(soap);
    auto *o = r.PTZConfigurationOptions = New<tt__PTZConfigurationOptions>(soap);
    o->Spaces = Spaces(soap);
    // One to sixty seconds, written as the durations the schema asks for.
    o->PTZTimeout = New<tt__DurationRange>(soap);
    o->PTZTimeout->Min = Text(soap, "PT1S");
    o->PTZTimeout->Max = Text(soap, "PT60S");
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __tptz__GetNodes(struct soap *soap, struct _tptz__GetNodes *, struct _tptz__GetNodesResponse &r) {
    r.PTZNode = Node(soap);
    // Without the size the node would not be written, since the list's length is taken from here.
    r.__sizePTZNode = 1;
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __tptz__GetNode(struct soap *soap, struct _tptz__GetNode *q, struct _tptz__GetNodeResponse &r) {
    // A missing token ends here too, because Equal refuses null.
    if (!Equal(Ptz().szNodeToken, q->NodeToken))
        return NoNode(soap);
    r.PTZNode = Node(soap);
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __tptz__GetStatus(struct soap *soap, struct _tptz__GetStatus *q,
                                            struct _tptz__GetStatusResponse &r) {
    if (PtzProfile(soap, q->ProfileToken) < 0)
        return SOAP_FAULT;
    // Nothing moves: always home and idle.
    auto *s = r.PTZStatus = New<tt__PTZStatus>(soap);
    // Only the spaces are filled in; the coordinates keep the initial values New gave them, since
    // there is no position to measure.
    s->Position = New<tt__PTZVector>(soap);
    s->Position->PanTilt = New<tt__Vector2D>(soap);
    s->Position->PanTilt->space = Field(soap, Ptz().szPanTiltPositionSpace);
    s->Position->Zoom = New<tt__Vector1D>(soap);
    s->Position->Zoom->space = Field(soap, Ptz().szZoomPositionSpace);
    s->MoveStatus = New<tt__PTZMoveStatus>(soap);
    s->MoveStatus->PanTilt = Value(soap, tt__MoveStatus__IDLE);
    s->MoveStatus->Zoom = Value(soap, tt__MoveStatus__IDLE);
    // The time of this request, as no movement has a time of its own to report.
    s->UtcTime = time(nullptr);
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __tptz__GotoHomePosition(struct soap *soap, struct _tptz__GotoHomePosition *q,
                                                   struct _tptz__GotoHomePositionResponse &) {
    // With nothing to move, a profile that holds a PTZ configuration is all it takes to succeed.
    // SetHomePosition, RelativeMove, AbsoluteMove and Stop follow the same pattern.
    return PtzProfile(soap, q->ProfileToken) < 0 ? SOAP_FAULT : SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __tptz__SetHomePosition(struct soap *soap, struct _tptz__SetHomePosition *q,
                                                  struct _tptz__SetHomePositionResponse &) {
    return PtzProfile(soap, q->ProfileToken) < 0 ? SOAP_FAULT : SOAP_OK;
}

// The translation of the request is not read, so it has no influence on the answer.
SOAP_FMAC5 int SOAP_FMAC6 __tptz__RelativeMove(struct soap *soap, struct _tptz__RelativeMove *q,
                                               struct _tptz__RelativeMoveResponse &) {
    return PtzProfile(soap, q->ProfileToken) < 0 ? SOAP_FAULT : SOAP_OK;
}

// As with RelativeMove, the requested position is not read.
SOAP_FMAC5 int SOAP_FMAC6 __tptz__AbsoluteMove(struct soap *soap, struct _tptz__AbsoluteMove *q,
                                               struct _tptz__AbsoluteMoveResponse &) {
    return PtzProfile(soap, q->ProfileToken) < 0 ? SOAP_FAULT : SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __tptz__Stop(struct soap *soap, struct _tptz__Stop *q, struct _tptz__StopResponse &) {
    return PtzProfile(soap, q->ProfileToken) < 0 ? SOAP_FAULT : SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __tptz__ContinuousMove(struct soap *soap, struct _tptz__ContinuousMove *q,
                                                 struct _tptz__ContinuousMoveResponse &) {
    // Comes before the timeout test, so a bad profile is reported as such even when the request
    // carries a timeout too.
    if (PtzProfile(soap, q->ProfileToken) < 0)
        return SOAP_FAULT;
    // Any timeout is refused, whatever its value; only its presence counts.
    if (q->Timeout != nullptr)
        return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:TimeoutNotSupported",
                                "The specified timeout argument is not within the supported timeout range.");
    // A missing velocity is only logged; the request still succeeds.
    if (q->Velocity == nullptr)
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, "__tptz__ContinuousMove", "Ptz continuous move velocity is null\n");
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __tptz__GetPresets(struct soap *soap, struct _tptz__GetPresets *q,
                                             struct _tptz__GetPresetsResponse &r) {
    ONVIF_PTZ_PRESET_TABLE_S t;
    // The table is read before the profile is checked, here and in the other preset operations, so
    // an unreadable store gives the fault without detail even for an unknown profile.
    if (!ReadPresets("__tptz__GetPresets", &t))
        return SOAP_FAULT;
    int slot = PtzProfile(soap, q->ProfileToken);
    if (slot < 0)
        return SOAP_FAULT;
    // A first pass counts the used entries, so that the array can be allocated in one piece.
    int used = 0;
    for (const ONVIF_PTZ_PRESET_S &e : t.astPreset)
        used += e.s16Used == 1;
    // Room for at least one element, so that soap_malloc is never asked for 0 bytes and null can
    // only mean that memory ran out.
    r.Preset = static_cast<tt__PTZPreset *>(soap_malloc(soap, sizeof(tt__PTZPreset) * (used > 0 ? used : 1)));
    if (r.Preset == nullptr)
        return SOAP_EOM;
    const ONVIF_PTZ_CFG_S &c = g_stOnvifCfg.astProfile[slot].stPTZCfg;
    for (int j = 0; j < ONVIF_PRESET_NUM; j++) {
        if (t.astPreset[j].s16Used != 1)
            continue;
        // Packs the answer while j keeps the place in the table: used entries 0 and 3 become
        // Preset[0] and Preset[1], but take tokens 0 and 3. This relies on __sizePreset being 0 at
        // the start. The placement new is needed because the array is raw memory.
        tt__PTZPreset *p = new (&r.Preset[r.__sizePreset++]) tt__PTZPreset();
        p->Name = Field(soap, t.astPreset[j].szName);
        p->token = Field(soap, c.aszPresetToken[j]);
    }
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __tptz__SetPreset(struct soap *soap, struct _tptz__SetPreset *q,
                                            struct _tptz__SetPresetResponse &r) {
    ONVIF_PTZ_PRESET_TABLE_S t;
    if (!ReadPresets("__tptz__SetPreset", &t))
        return SOAP_FAULT;
    int slot = PtzProfile(soap, q->ProfileToken);
    if (slot < 0)
        return SOAP_FAULT;
    const ONVIF_PTZ_CFG_S &c = g_stOnvifCfg.astProfile[slot].stPTZCfg;
    // A request with a token addresses an existing preset: its name is not looked at and the store
    // is not written.
    if (q->PresetToken != nullptr) {
        // Nothing to record for a camera that cannot move: the token stays.
        int j = FindPreset(t, slot, q->PresetToken);
        if (j < 0)
            return NoToken(soap);
        r.PresetToken = Field(soap, c.aszPresetToken[j]);
        return SOAP_OK;
    }
    if (q->PresetName == nullptr)
        return NoToken(soap);
    // Takes the lowest free index, which also fixes the new token: with entries 0, 1 and 3 used,
    // the preset becomes entry 2 with token 2 of the profile's copy.
    int unused = -1;
    for (int j = 0; j < ONVIF_PRESET_NUM && unused < 0; j++)
        if (t.astPreset[j].s16Used != 1)
            unused = j;
    // Tested before the name, so a full table is reported even when the name would be refused as
    // well.
    if (unused < 0)
        return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:Action", "ter:TooManyPresets",
                                "Maximum number of Presets reached.");
    // Counting stops one past the limit: that is enough to recognise a name as too long without
    // reading all of it.
    size_t len = strnlen(q->PresetName, kPresetNameMax + 1);
    if (len == 0 || len > kPresetNameMax)
        return Fault(soap, "ter:InvalidPresetName", "The PresetName is either too long or contains invalid characters.");
    // Every used entry counts, wherever it stands in the table.
    for (const ONVIF_PTZ_PRESET_S &e : t.astPreset)
        if (e.s16Used == 1 && Equal(e.szName, q->PresetName))
            return Fault(soap, "ter:PresetExist", "The requested name already exist for another preset.");
    // The entry is cleared first, because the copy brings only the name's len bytes; the cleared
    // rest supplies the ending zero.
    ONVIF_PTZ_PRESET_S &e = t.astPreset[unused];
    memset(&e, 0, sizeof e);
    memcpy(e.szName, q->PresetName, len);
    e.s16Used = 1;
    // Up to here only the local copy has changed, so a refused write needs nothing undone.
    if (g_presetStore->pfnSet(&t) != 0)
        return ONVIF_StoreFault(soap);
    r.PresetToken = Field(soap, c.aszPresetToken[unused]);
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __tptz__RemovePreset(struct soap *soap, struct _tptz__RemovePreset *q,
                                               struct _tptz__RemovePresetResponse &) {
    ONVIF_PTZ_PRESET_TABLE_S t;
    if (!ReadPresets("__tptz__RemovePreset", &t))
        return SOAP_FAULT;
    int slot = PtzProfile(soap, q->ProfileToken);
    if (slot < 0)
        return SOAP_FAULT;
    // A missing token finds no entry either, as Equal refuses null, and ends in the same fault as
    // an unknown one.
    int j = FindPreset(t, slot, q->PresetToken);
    if (j < 0)
        return NoToken(soap);
    // Clears the entry in place without moving later ones up: the index decides the token, so
    // shifting would give the remaining presets different tokens. The gap is free for SetPreset to
    // fill.
    memset(&t.astPreset[j], 0, sizeof t.astPreset[j]);
    if (g_presetStore->pfnSet(&t) != 0)
        return ONVIF_StoreFault(soap);
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __tptz__GotoPreset(struct soap *soap, struct _tptz__GotoPreset *q,
                                             struct _tptz__GotoPresetResponse &) {
    ONVIF_PTZ_PRESET_TABLE_S t;
    if (!ReadPresets("__tptz__GotoPreset", &t))
        return SOAP_FAULT;
    int slot = PtzProfile(soap, q->ProfileToken);
    if (slot < 0)
        return SOAP_FAULT;
    // The table is needed even though nothing moves, so that an unknown or removed preset gets a
    // fault instead of success.
    return FindPreset(t, slot, q->PresetToken) < 0 ? NoToken(soap) : SOAP_OK;
}
