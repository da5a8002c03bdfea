// Media service (ver10): changes of the stream and audio settings, the
// configuration options offered, the guaranteed encoder count and the
// synchronization point. Settings change only through the configuration store,
// whose refresh callbacks apply them; the state image is never changed here.
// Every check runs before the first store, and a record the store refuses is
// reported to the client.
#include "onvif_cfg.h"
#include "onvif_internal.h"
#include "onvif_media.h"
#include "onvif_media_settings.h"
#include "onvif_server.h"

#include "ipc_cfg.h"
#include "ipc_cfg_option.h"
#include "ipc_cfg_video.h"

#include "soapH.h"

#include <cmath>
#include <new>
#include <stdio.h>
#include <string.h>

namespace {

constexpr int kResolutionNum = kOnvifResolutionNum;

// Each element is value-initialised, so pointers start null and numbers zero, and a response field
// that is never set stays absent. A count below 1 still gets room for one element but constructs
// none, so an empty list has a pointer nobody may read through; its size field must be 0.
template <class T>
T *New(struct soap *soap, int n = 1) {
    // Context memory, freed by soap_end without destructors.
    T *p = static_cast<T *>(soap_malloc(soap, sizeof(T) * static_cast<size_t>(n < 1 ? 1 : n)));
    for (int i = 0; p != nullptr && i < n; i++)
        new (&p[i]) T();
    return p;
}

tt__IntRange *Range(struct soap *soap, int lo, int hi) {
    auto *r = New<tt__IntRange>(soap);
    r->Min = lo;
    r->Max = hi;
    return r;
}

// The fault helpers return what ONVIF_BuildFault returns, so a handler ends the request by
// returning their result. The default text serves the option requests; SetSynchronizationPoint
// passes its own wording.
int NoProfile(struct soap *soap,
              const char *pszReason = "The requested profile token ProfileToken does not exist.") {
    return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoProfile", pszReason);
}
int NoConfig(struct soap *soap, const char *pszReason) {
    return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoConfig", pszReason);
}
int CannotSet(struct soap *soap) {
    return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:ConfigModify",
                            "The configuration parameters are not possible to set.");
}
const char kNoSetConfig[] = "The configuration does not exist.";
const char kNoOptionsConfig[] = "The requested configuration does not exist.";

// A missing token and an empty one count as the same thing: the client named nothing.
bool Given(const char *pszToken) {
    return pszToken != nullptr && pszToken[0] != '\0';
}

int OptionTokens(struct soap *soap, const char *pszProfile, const char *pszConfig,
                 int (*pfnFind)(const char *), int *ps32Index) {
    return ONVIF_OptionTokens(soap, pszProfile, pszConfig, ONVIF_FindProfile, pfnFind, ps32Index);
}

// The schema's rows the checks use; all present or the schema is unreadable.
struct Limits {
    // Six places, enough for the longest row list used with it, kStreamRows. Unused places stay
    // null, so read only the indexes whose names were passed to ReadLimits.
    const IPC_CFG_OPTION_S *items[6] = {};
};

// Looks up one parameter's option table and puts the row called names[i] into items[i], so the
// order of the names decides what each index means. The count n must not exceed 6. After a false
// return the items may be partly filled and must not be used.
bool ReadLimits(int s32Chn, int s32ParamId, int s32SubId, const char *const *names, size_t n, Limits *out) {
    IPC_CFG_OPTION_S *table = nullptr;
    if (IPC_CFG_GetOptions(s32Chn, s32ParamId, s32SubId, &table) != 0 || table == nullptr)
        return false;
    for (size_t i = 0; i < n; i++)
        if ((out->items[i] = IPC_CFG_FindOption(table, names[i])) == nullptr)
            return false;
    return true;
}

// Both ends belong to the range. A NaN fails both comparisons and is therefore outside every
// range.
bool Within(const IPC_CFG_OPTION_S *o, double v) {
    return v >= o->dMin && v <= o->dMax;
}
// Lo and Hi cut a bound toward zero when they turn it into an int, so 2.9 becomes 2. They suit
// rows whose bounds are whole numbers.
int Lo(const IPC_CFG_OPTION_S *o) {
    return static_cast<int>(o->dMin);
}
int Hi(const IPC_CFG_OPTION_S *o) {
    return static_cast<int>(o->dMax);
}

// Stream schema rows, in this order.
enum { kRes, kFps, kProfile, kGop, kBitrate, kQuality };
// The order must match the enum above, because ReadLimits fills by position: kGop is 3 and "Gop"
// stands at index 3. Moving one without the other would check values against the wrong row without
// any error.
const char *const kStreamRows[] = {"Resolution", "Framerate", "Profile", "Gop", "Bitrate", "Quality"};
// Read by a separate ReadLimits call, since the six stream rows already fill a Limits.
const char *const kEncodecRow[] = {"Encodec"};
// Audio schema rows.
enum { kBitWidth, kSampleRate };
const char *const kAudioRows[] = {"BitWidth", "SampleRate"};

// The position in these tables is what the audio record stores, not the rate itself: 16 is stored
// as 1, and 32000 as 2. Reordering the rows would change the meaning of records already stored.
const int kAudioBitrate[] = {8, 16, 24};
const int kAudioRate[] = {8000, 16000, 32000, 48000};

// The protocol record's multicast address of stream k.
char *StreamGroup(IPC_CFG_PROTOCOL_S *p, int k) {
    switch (k) {
        case 1:
            return p->szSubMultIP0;
        case 2:
            return p->szMainMultIP1;
        case 3:
            return p->szSubMultIP1;
        default:
            return p->szMainMultIP0;
    }
}

// The IPv4 multicast address of a request's multicast element; nullptr when
// it carries none (an IPv6 address is not stored). *pbBad for a text that is
// not a multicast group in dotted form.
const char *RequestGroup(const tt__MulticastConfiguration *m, bool *pbBad) {
    *pbBad = false;
    if (m == nullptr || m->Address == nullptr || m->Address->Type != tt__IPType__IPv4 ||
        m->Address->IPv4Address == nullptr)
        return nullptr;
    const char *a = m->Address->IPv4Address;
    // 4: a first part of 224 to 239.
    *pbBad = strlen(a) > 15 || IPC_CFG_CheckIpAddr(a) != 4;
    return a;
}

}  // namespace

// ---- shared with the media2 service ----

int ONVIF_CannotSet(struct soap *soap) {
    return CannotSet(soap);
}

bool ONVIF_Within(const IPC_CFG_OPTION_S *pstRow, double dValue) {
    return Within(pstRow, dValue);
}

// Fills one row pointer for each name, in the order of kRows, which the callers' row indexes have
// to follow. It returns false as soon as one row is missing, and the output may then be partly
// filled.
bool ONVIF_ReadStreamLimits(int s32Stream, ONVIF_STREAM_LIMITS_S *pstOut) {
    static const char *const kRows[ONVIF_ROW_NUM] = {"Resolution", "Framerate", "Profile", "Gop",
                                                     "Bitrate",    "Quality",   "Encodec"};
    IPC_CFG_OPTION_S *table = nullptr;
    if (IPC_CFG_GetOptions(s32Stream, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &table) != 0 ||
        table == nullptr)
        return false;
    for (int i = 0; i < ONVIF_ROW_NUM; i++)
        if ((pstOut->apstRow[i] = IPC_CFG_FindOption(table, kRows[i])) == nullptr)
            return false;
    return true;
}

// Needs an exact match of both width and height and returns the first row that has it, or -1 when
// there is none. The row number is the value the stream record keeps as its resolution.
int ONVIF_ResolutionIndex(int s32Width, int s32Height) {
    for (int i = 0; i < kOnvifResolutionNum; i++) {
        int w = 0, h = 0;
        ONVIF_ResolutionSize(static_cast<unsigned>(i), &w, &h);
        if (w == s32Width && h == s32Height)
            return i;
    }
    return -1;
}

// The profile is checked before the configuration, so a request with both tokens wrong is answered
// with NoProfile. With no configuration token the index is 0, the first configuration. After a
// fault the index may be negative, so callers must test the return value first. The profile lookup
// is a parameter so that another service can pass its own.
int ONVIF_OptionTokens(struct soap *soap, const char *pszProfile, const char *pszConfig,
                       int (*pfnFindProfile)(const char *), int (*pfnFind)(const char *), int *ps32Index) {
    if (Given(pszProfile) && pfnFindProfile(pszProfile) < 0)
        return NoProfile(soap);
    *ps32Index = 0;
    if (Given(pszConfig)) {
        *ps32Index = pfnFind(pszConfig);
        if (*ps32Index < 0)
            return NoConfig(soap, kNoOptionsConfig);
    }
    return SOAP_OK;
}

// The index serves both as the store's channel and as the position in astVideoSourceCfg, so it has
// to come from a successful lookup. The output pointer is set only on success.
int ONVIF_VideoSourceOptions(struct soap *soap, const char *pszOp, int s32Index, bool bExactGC4653,
                             struct tt__VideoSourceConfigurationOptions **ppOut) {
    IPC_CFG_VIN_S vin{};
    if (IPC_CFG_GetParam(s32Index, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_VIN, &vin) != 0) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, pszOp, "get param error\n");
        return SOAP_FAULT;
    }
    int w = 0, h = 0;
    ONVIF_SensorSize(vin.szSnsType, &w, &h);
    auto *o = New<tt__VideoSourceConfigurationOptions>(soap);
    o->BoundsRange = New<tt__IntRectangleRange>(soap);
    // The ranges for X and Y run from 0 to 0: the window cannot be moved from the top left corner.
    o->BoundsRange->XRange = Range(soap, 0, 0);
    o->BoundsRange->YRange = Range(soap, 0, 0);
    // This sensor may also be read out at the smaller full-HD window.
    bool wide = !bExactGC4653 && strcmp(vin.szSnsType, "GC4653") == 0;
    // For a GC4653, unless the caller asks for the exact size, the width runs from 1920 and the
    // height from 1080 up to the sensor's own size. Any other sensor gets equal ends, which offers
    // just one size.
    o->BoundsRange->WidthRange = Range(soap, wide ? 1920 : w, w);
    o->BoundsRange->HeightRange = Range(soap, wide ? 1080 : h, h);
    o->__sizeVideoSourceTokensAvailable = 1;
    o->VideoSourceTokensAvailable = New<char *>(soap);
    // The token is copied into context memory, so the response does not point into the shared
    // configuration state.
    o->VideoSourceTokensAvailable[0] =
        soap_strdup(soap, g_stOnvifCfg.astVideoSourceCfg[s32Index].szSourceToken);
    *ppOut = o;
    return SOAP_OK;
}

// Last step of a stream change. The stream record is stored as it is given, so the caller must
// have checked its values before; only the multicast address is checked here.
int ONVIF_StoreStream(struct soap *soap, const char *pszOp, int s32Stream, IPC_CFG_STREAM_S *pstStream,
                      const struct tt__MulticastConfiguration *pstMulticast) {
    bool bad = false;
    const char *group = RequestGroup(pstMulticast, &bad);
    if (bad)
        return CannotSet(soap);
    IPC_CFG_PROTOCOL_S proto{};
    // The protocol record is read before anything is stored, so a failed read leaves both records
    // as they were. It is read whole because it is written back whole, which keeps its other
    // fields. Without an IPv4 group in the request it is not touched.
    if (group != nullptr &&
        IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, &proto) != 0) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, pszOp, "get param failed\n");
        return SOAP_FAULT;
    }
    // The stream record goes first; if it is refused, the protocol record is not written.
    if (ONVIF_SetParam(s32Stream, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, pstStream) != 0)
        return ONVIF_StoreFault(soap);
    if (group != nullptr) {
        char *field = StreamGroup(&proto, s32Stream);
        // An address equal to the stored one is not written again, which spares a store and the
        // refresh that follows it.
        if (strcmp(field, group) != 0) {
            snprintf(field, sizeof proto.szMainMultIP0, "%s", group);
            if (ONVIF_SetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, &proto) != 0)
                return ONVIF_StoreFault(soap);
        }
    }
    return SOAP_OK;
}

// ---- media (ver10) ----

SOAP_FMAC5 int SOAP_FMAC6
__trt__SetVideoSourceConfiguration(struct soap *soap, struct _trt__SetVideoSourceConfiguration *q,
                                   struct _trt__SetVideoSourceConfigurationResponse &) {
    // A successful answer means that the token names a known configuration. No value from the
    // request is stored, and the same holds for the audio source and metadata requests below.
    if (q->Configuration == nullptr || ONVIF_FindVideoSourceCfg(q->Configuration->token) < 0)
        return NoConfig(soap, kNoSetConfig);
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6
__trt__SetAudioSourceConfiguration(struct soap *soap, struct _trt__SetAudioSourceConfiguration *q,
                                   struct _trt__SetAudioSourceConfigurationResponse &) {
    if (q->Configuration == nullptr || ONVIF_FindAudioSourceCfg(q->Configuration->token) < 0)
        return NoConfig(soap, kNoSetConfig);
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__SetMetadataConfiguration(struct soap *soap,
                                                          struct _trt__SetMetadataConfiguration *q,
                                                          struct _trt__SetMetadataConfigurationResponse &) {
    if (q->Configuration == nullptr || ONVIF_FindMetadataCfg(q->Configuration->token) < 0)
        return NoConfig(soap, kNoSetConfig);
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6
__trt__SetVideoEncoderConfiguration(struct soap *soap, struct _trt__SetVideoEncoderConfiguration *q,
                                    struct _trt__SetVideoEncoderConfigurationResponse &) {
    const char *op = "SetVideoEncoderConfiguration";
    const tt__VideoEncoderConfiguration *c = q->Configuration;
    // A request without a configuration is given index -1, so it ends in the same fault as an
    // unknown token.
    int k = c != nullptr ? ONVIF_FindVideoEncoderCfg(c->token) : -1;
    if (k < 0)
        return NoConfig(soap, kNoSetConfig);
    // Work starts from the stored record and changes only a local copy. Elements the request
    // leaves out therefore keep their stored values, and a refusal at any later check leaves the
    // store unchanged.
    IPC_CFG_STREAM_S st{};
    if (IPC_CFG_GetParam(k, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &st) != 0) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, op, "get param failed\n");
        return SOAP_FAULT;
    }
    Limits lim;
    if (!ReadLimits(k, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, kStreamRows, 6, &lim)) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, op, "get param options failed\n");
        return SOAP_FAULT;
    }
    if (c->Resolution != nullptr) {
        int found = ONVIF_ResolutionIndex(c->Resolution->Width, c->Resolution->Height);
        // Both tests are needed: the size must be a row of the table, and this stream's schema
        // must allow that row. A smaller stream can refuse a size that another one takes.
        if (found < 0 || !Within(lim.items[kRes], found))
            return CannotSet(soap);
        st.u32Resolution = static_cast<unsigned>(found);
    }
    if (c->RateControl != nullptr) {
        const tt__VideoRateControl *rc = c->RateControl;
        // The interval must be 1, the single value that the options request offers. Bitrate and
        // frame rate are both checked before either is copied.
        if (rc->EncodingInterval != 1 || !Within(lim.items[kBitrate], rc->BitrateLimit) ||
            !Within(lim.items[kFps], rc->FrameRateLimit))
            return CannotSet(soap);
        st.u32Bitrate = static_cast<unsigned>(rc->BitrateLimit);
        st.u32Framerate = static_cast<unsigned>(rc->FrameRateLimit);
    }
    if (c->Encoding == tt__VideoEncoding__JPEG) {
        // The quality as an unsigned whole number: NaN, negative or huge
        // values have none.
        float quality = c->Quality;
        // The limit is 2 to the power 32. Converting a float outside the range of unsigned is
        // undefined in C++, so this test must stay ahead of the cast. A value like -0.5 is refused
        // too, although cutting it would give 0.
        if (!std::isfinite(quality) || quality < 0 || quality >= 4294967296.0f)
            return CannotSet(soap);
        // The fraction is dropped before the range check, so 80.7 is checked and stored as 80.
        unsigned whole = static_cast<unsigned>(quality);
        if (!Within(lim.items[kQuality], whole))
            return CannotSet(soap);
        // The stored codec numbers are 2 for JPEG and 0 for H264. The options request relies on
        // the same 2 when it decides whether to offer JPEG.
        st.u32Encodec = 2;
        st.u32Quality = whole;
    } else if (c->Encoding == tt__VideoEncoding__H264) {
        st.u32Encodec = 0;
    } else {
        return CannotSet(soap);
    }
    // This block is handled whenever the request carries it, whatever the encoding, so a bad GOP
    // length also makes a JPEG request fail.
    if (c->H264 != nullptr) {
        if (!Within(lim.items[kGop], c->H264->GovLength))
            return CannotSet(soap);
        // The store's numbering: 2 is High; Extended keeps its schema number.
        unsigned profile =
            c->H264->H264Profile == tt__H264Profile__High ? 2u : static_cast<unsigned>(c->H264->H264Profile);
        if (!Within(lim.items[kProfile], profile))
            return CannotSet(soap);
        st.u32Gop = static_cast<unsigned>(c->H264->GovLength);
        st.u32Profile = profile;
    }
    return ONVIF_StoreStream(soap, op, k, &st, c->Multicast);
}

SOAP_FMAC5 int SOAP_FMAC6
__trt__SetAudioEncoderConfiguration(struct soap *soap, struct _trt__SetAudioEncoderConfiguration *q,
                                    struct _trt__SetAudioEncoderConfigurationResponse &) {
    const char *op = "SetAudioEncoderConfiguration";
    const tt__AudioEncoderConfiguration *c = q->Configuration;
    if (c == nullptr || ONVIF_FindAudioEncoderCfg(c->token) < 0)
        return NoConfig(soap, kNoSetConfig);
    IPC_CFG_AUDIO_S a{};
    // There is one audio record, kept under channel 0, so the index found for the token is not
    // needed beyond the check above.
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_AUDIO, 0, &a) != 0) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, op, "get param failed\n");
        return SOAP_FAULT;
    }
    Limits lim;
    if (!ReadLimits(0, IPC_CFG_PARAM_AUDIO, 0, kAudioRows, 2, &lim)) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, op, "get param options failed\n");
        return SOAP_FAULT;
    }
    if (c->Encoding == tt__AudioEncoding__G711)
        a.u32Encodec = 0;
    else if (c->Encoding == tt__AudioEncoding__AAC)
        a.u32Encodec = 2;
    else
        return CannotSet(soap);
    // Rates the table does not know keep what is stored.
    for (unsigned i = 0; i < 3; i++)
        if (c->Bitrate == kAudioBitrate[i])
            a.u32BitWidth = i;
    // Example: a request with bitrate 24 and sample rate 16000 leaves u32BitWidth at 2 and
    // u32SampleRate at 1.
    for (unsigned i = 0; i < 4; i++)
        if (c->SampleRate == kAudioRate[i])
            a.u32SampleRate = i;
    // The schema limits are on the table positions, not on the rates. Values kept from the store
    // pass through the same check, so one outside the schema makes the request fail.
    if (!Within(lim.items[kBitWidth], a.u32BitWidth) || !Within(lim.items[kSampleRate], a.u32SampleRate))
        return CannotSet(soap);
    if (ONVIF_SetParam(0, IPC_CFG_PARAM_AUDIO, 0, &a) != 0)
        return ONVIF_StoreFault(soap);
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__GetVideoSourceConfigurationOptions(
    struct soap *soap, struct _trt__GetVideoSourceConfigurationOptions *q,
    struct _trt__GetVideoSourceConfigurationOptionsResponse &r) {
    int k = 0;
    if (int err = OptionTokens(soap, q->ProfileToken, q->ConfigurationToken, ONVIF_FindVideoSourceCfg, &k))
        return err;
    return ONVIF_VideoSourceOptions(soap, "GetVideoSourceConfigurationOptions", k, false, &r.Options);
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__GetVideoEncoderConfigurationOptions(
    struct soap *soap, struct _trt__GetVideoEncoderConfigurationOptions *q,
    struct _trt__GetVideoEncoderConfigurationOptionsResponse &r) {
    int k = 0;
    if (int err = OptionTokens(soap, q->ProfileToken, q->ConfigurationToken, ONVIF_FindVideoEncoderCfg, &k))
        return err;
    Limits lim, codec;
    // Both reads concern the stream that was asked for, or stream 0 when no configuration token is
    // given.
    if (!ReadLimits(k, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, kStreamRows, 6, &lim) ||
        !ReadLimits(k, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, kEncodecRow, 1, &codec)) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, "GetVideoEncoderConfigurationOptions",
                  "get param options failed\n");
        return SOAP_FAULT;
    }
    // The table rows the schema allows; a schema reaching past the table
    // offers only the rows there are.
    int lo = Lo(lim.items[kRes]) < 0 ? 0 : Lo(lim.items[kRes]);
    // Example: a schema of 2 to 5, with at least six rows in the table, gives n = 4, and sizes[0]
    // is row 2. If the cut leaves the lower end above the upper one, n is 0 and the lists are sent
    // empty.
    int hi = Hi(lim.items[kRes]) >= kResolutionNum ? kResolutionNum - 1 : Hi(lim.items[kRes]);
    int n = hi >= lo ? hi - lo + 1 : 0;
    auto *sizes = New<tt__VideoResolution>(soap, n);
    for (int i = 0; i < n; i++)
        ONVIF_ResolutionSize(static_cast<unsigned>(lo + i), &sizes[i].Width, &sizes[i].Height);
    auto *o = New<tt__VideoEncoderConfigurationOptions>(soap);
    o->QualityRange = Range(soap, Lo(lim.items[kQuality]), Hi(lim.items[kQuality]));
    // JPEG is offered only if the codec row reaches 2, the number the set request stores for it.
    if (codec.items[0]->dMax >= 2) {
        o->JPEG = New<tt__JpegOptions>(soap);
        o->JPEG->__sizeResolutionsAvailable = n;
        // JPEG and H264 point to the same array. This works because context memory is released as
        // a whole and neither option object owns the array.
        o->JPEG->ResolutionsAvailable = sizes;
        o->JPEG->FrameRateRange = Range(soap, Lo(lim.items[kFps]), Hi(lim.items[kFps]));
        o->JPEG->EncodingIntervalRange = Range(soap, 1, 1);
    }
    o->H264 = New<tt__H264Options>(soap);
    o->H264->__sizeResolutionsAvailable = n;
    o->H264->ResolutionsAvailable = sizes;
    o->H264->GovLengthRange = Range(soap, Lo(lim.items[kGop]), Hi(lim.items[kGop]));
    o->H264->FrameRateRange = Range(soap, Lo(lim.items[kFps]), Hi(lim.items[kFps]));
    o->H264->EncodingIntervalRange = Range(soap, 1, 1);
    o->H264->__sizeH264ProfilesSupported = 3;
    o->H264->H264ProfilesSupported = New<tt__H264Profile>(soap, 3);
    o->H264->H264ProfilesSupported[0] = tt__H264Profile__Baseline;
    o->H264->H264ProfilesSupported[1] = tt__H264Profile__Main;
    o->H264->H264ProfilesSupported[2] = tt__H264Profile__High;
    r.Options = o;
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__GetAudioSourceConfigurationOptions(
    struct soap *soap, struct _trt__GetAudioSourceConfigurationOptions *q,
    struct _trt__GetAudioSourceConfigurationOptionsResponse &r) {
    int k = 0;
    if (int err = OptionTokens(soap, q->ProfileToken, q->ConfigurationToken, ONVIF_FindAudioSourceCfg, &k))
        return err;
    auto *o = New<tt__AudioSourceConfigurationOptions>(soap);
    o->__sizeInputTokensAvailable = 1;
    o->InputTokensAvailable = New<char *>(soap);
    // Like the video source token, it is copied so that the response holds no pointer into the
    // shared state.
    o->InputTokensAvailable[0] = soap_strdup(soap, g_stOnvifCfg.stAudioSourceCfg.szSourceToken);
    r.Options = o;
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__GetAudioEncoderConfigurationOptions(
    struct soap *soap, struct _trt__GetAudioEncoderConfigurationOptions *q,
    struct _trt__GetAudioEncoderConfigurationOptionsResponse &r) {
    int k = 0;
    if (int err = OptionTokens(soap, q->ProfileToken, q->ConfigurationToken, ONVIF_FindAudioEncoderCfg, &k))
        return err;
    Limits lim;
    if (!ReadLimits(0, IPC_CFG_PARAM_AUDIO, 0, kAudioRows, 2, &lim)) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, "GetAudioEncoderConfigurationOptions",
                  "get param options failed\n");
        return SOAP_FAULT;
    }
    // The schema ranges through the tables, cut to the rows there are.
    auto items = [&](const IPC_CFG_OPTION_S *o, const int *table, int rows) {
        int lo = Lo(o) < 0 ? 0 : Lo(o);
        // Example: a schema of 0 to 5 over the three bitrate rows is cut to 0 to 2 and lists 8, 16
        // and 24. A schema of 1 to 2 over the sample rates lists 16000 and 32000. An empty range
        // gives size 0.
        int hi = Hi(o) >= rows ? rows - 1 : Hi(o);
        auto *list = New<tt__IntItems>(soap);
        list->__sizeItems = hi >= lo ? hi - lo + 1 : 0;
        list->Items = New<int>(soap, list->__sizeItems);
        for (int i = 0; i < list->__sizeItems; i++)
            list->Items[i] = table[lo + i];
        return list;
    };
    auto *o = New<tt__AudioEncoderConfigurationOptions>(soap);
    o->__sizeOptions = 2;
    o->Options = New<tt__AudioEncoderConfigurationOption>(soap, 2);
    const tt__AudioEncoding encodings[] = {tt__AudioEncoding__G711, tt__AudioEncoding__AAC};
    // Each encoding gets the same ranges, because the schema rows do not depend on the codec. The
    // two encodings are the ones the set request accepts.
    for (int i = 0; i < 2; i++) {
        o->Options[i].Encoding = encodings[i];
        o->Options[i].BitrateList = items(lim.items[kBitWidth], kAudioBitrate, 3);
        o->Options[i].SampleRateList = items(lim.items[kSampleRate], kAudioRate, 4);
    }
    r.Options = o;
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6
__trt__GetMetadataConfigurationOptions(struct soap *soap, struct _trt__GetMetadataConfigurationOptions *q,
                                       struct _trt__GetMetadataConfigurationOptionsResponse &) {
    int k = 0;
    // The response has no fields filled in; the result only tells whether the tokens are known.
    // The index is needed by the helper and then dropped.
    return OptionTokens(soap, q->ProfileToken, q->ConfigurationToken, ONVIF_FindMetadataCfg, &k);
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__GetGuaranteedNumberOfVideoEncoderInstances(
    struct soap *soap, struct _trt__GetGuaranteedNumberOfVideoEncoderInstances *q,
    struct _trt__GetGuaranteedNumberOfVideoEncoderInstancesResponse &r) {
    int source = ONVIF_FindVideoSourceCfg(q->ConfigurationToken);
    if (source < 0)
        return NoConfig(soap,
                        "The requested configuration indicated with ConfigurationToken does not exist.");
    r.TotalNumber = 0;
    // Counts the encoders that are in use and fed by the requested source: with two such entries
    // on channel 0, a request for source 0 gets 2. Unused entries are skipped even if their
    // channel matches.
    for (const ONVIF_VIDEO_ENCODER_CFG_S &e : g_stOnvifCfg.astVideoEncoderCfg)
        if (e.s32Used && e.s32Channel == source)
            r.TotalNumber++;
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__SetSynchronizationPoint(struct soap *soap,
                                                         struct _trt__SetSynchronizationPoint *q,
                                                         struct _trt__SetSynchronizationPointResponse &) {
    // The profile token is required here: unlike in the option requests, an empty one is not taken
    // as left out but goes straight to the lookup.
    if (ONVIF_FindProfile(q->ProfileToken) < 0)
        return NoProfile(soap, "The profile does not exist.");
    return SOAP_OK;
}

// A number that does not fit its type or a name outside its enumeration
// stops the binding's parse (SOAP_TYPE): that is a value the camera cannot
// take, answered as the checks above answer one.
int ONVIF_ServeSetVideoEncoderConfiguration(struct soap *soap) {
    int err = soap_serve___trt__SetVideoEncoderConfiguration(soap);
    // The fault replaces the parse error both in soap->error and in the return value, so code that
    // looks at either sees the same result. Other results, including faults from the handler
    // itself, pass through unchanged. When the parse stops, the handler has not run and nothing
    // has been stored.
    return err == SOAP_TYPE ? soap->error = CannotSet(soap) : err;
}

int ONVIF_ServeSetAudioEncoderConfiguration(struct soap *soap) {
    int err = soap_serve___trt__SetAudioEncoderConfiguration(soap);
    // Same translation as for the video encoder, for example when the bitrate is not a number that
    // fits an int.
    return err == SOAP_TYPE ? soap->error = CannotSet(soap) : err;
}
