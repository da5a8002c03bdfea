// Media2 service (ver20): the encoder change with H.265, the configuration
// options, the encoder instances and the stream address, and the audio and
// snapshot operations the camera does not offer. Stream changes go through
// the configuration store as the media service's do, with its checks.
#include "onvif_cfg.h"
#include "onvif_internal.h"
#include "onvif_media.h"
#include "onvif_media_settings.h"
#include "onvif_server.h"

#include "ipc_cfg.h"

#include "soapH.h"

#include <cmath>
#include <new>
#include <stdio.h>
#include <string.h>

namespace {

// Changes and describes the video encoders and gives out stream addresses. An encoder change loads
// the stored stream record, overlays the fields the request carries after testing each against the
// stream's limits, and hands the result to ONVIF_StoreStream. The encoder options answer comes
// from the same limits, so ranges offered and ranges accepted stay in step. Codecs are numbered 0
// for H264, 1 for H265 and 2 for JPEG throughout, and several tables depend on that order.
// Profiles and encoder records are only read here, from the shared configuration that the other
// media2 handlers maintain.
template <class T>
T *New(struct soap *soap, int n = 1) {
    // Context memory, freed by soap_end without destructors.
    T *p = static_cast<T *>(soap_malloc(soap, sizeof(T) * static_cast<size_t>(n < 1 ? 1 : n)));
    // Nothing is constructed for n at 0, although the pointer is valid. Plain types start at zero,
    // which the options answer below uses for its false and 0 fields.
    for (int i = 0; p != nullptr && i < n; i++)
        new (&p[i]) T();
    return p;
}

// The reason text varies by operation while the fault codes stay the same.
int NoConfig(struct soap *soap, const char *pszReason) {
    return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoConfig", pszReason);
}

// A float of the request as the whole number it stands for; false for NaN,
// infinities and values outside the unsigned range.
bool Whole(float f, unsigned *pu32Out) {
    // Converting a float outside the target's range is undefined in C++, so the range is tested
    // before the cast. The bound is 2 to the 32nd, which a float holds exactly, whereas 4294967295
    // would round up to it. Fractions are cut: 29.97 becomes 29, while -0.5 is refused.
    if (!std::isfinite(f) || f < 0 || f >= 4294967296.0f)
        return false;
    *pu32Out = static_cast<unsigned>(f);
    return true;
}

// Limits are kept as doubles but the schema wants integers; a fraction is cut towards zero.
int Lo(const IPC_CFG_OPTION_S *o) {
    return static_cast<int>(o->dMin);
}
int Hi(const IPC_CFG_OPTION_S *o) {
    return static_cast<int>(o->dMax);
}

// The schema types these fields as lists written as text with spaces between, so limits 1 and 60
// become "1 60". Two ints need at most 24 bytes with the terminator.
char *Pair(struct soap *soap, int a, int b) {
    char buf[32];
    snprintf(buf, sizeof buf, "%d %d", a, b);
    return soap_strdup(soap, buf);
}

}  // namespace

// Works on a local copy of the stored stream, so fields the client left out keep their values and
// a refusal at any check leaves the store as it was. The order matters in one place: the codec
// must be settled before the quality is judged.
SOAP_FMAC5 int SOAP_FMAC6
__ns1__SetVideoEncoderConfiguration(struct soap *soap, struct _ns1__SetVideoEncoderConfiguration *q,
                                    struct _ns1__SetVideoEncoderConfigurationResponse &) {
    const char *op = "SetVideoEncoderConfiguration";
    const tt__VideoEncoder2Configuration *c = q->Configuration;
    // A request without a configuration is answered like an unknown token. The index found is also
    // the stream number for the parameter store and the limits.
    int k = c != nullptr ? ONVIF_FindVideoEncoderCfg(c->token) : -1;
    if (k < 0)
        return NoConfig(soap, "The configuration does not exist.");
    IPC_CFG_STREAM_S st{};
    if (IPC_CFG_GetParam(k, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &st) != 0) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, op, "get param failed\n");
        return SOAP_FAULT;
    }
    ONVIF_STREAM_LIMITS_S lim;
    // Limits belong to the stream, so they are read for k; a size one stream takes may be refused
    // on another.
    if (!ONVIF_ReadStreamLimits(k, &lim)) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, op, "get param options failed\n");
        return SOAP_FAULT;
    }
    const IPC_CFG_OPTION_S *const *row = lim.apstRow;
    if (c->Resolution != nullptr) {
        // Width and height must match a row of the size table exactly. The limit is then tested on
        // the row number, not on pixels, because the store keeps the row number.
        int found = ONVIF_ResolutionIndex(c->Resolution->Width, c->Resolution->Height);
        if (found < 0 || !ONVIF_Within(row[ONVIF_ROW_RESOLUTION], found))
            return ONVIF_CannotSet(soap);
        st.u32Resolution = static_cast<unsigned>(found);
    }
    if (c->RateControl != nullptr) {
        unsigned fps = 0;
        const tt__VideoRateControl2 *rc = c->RateControl;
        // Both values must pass before either is written to the copy. The rate arrives as a float
        // and is compared after cutting, so 25.5 is tested and stored as 25.
        if (!Whole(rc->FrameRateLimit, &fps) || !ONVIF_Within(row[ONVIF_ROW_FRAMERATE], fps) ||
            !ONVIF_Within(row[ONVIF_ROW_BITRATE], rc->BitrateLimit))
            return ONVIF_CannotSet(soap);
        st.u32Framerate = fps;
        st.u32Bitrate = static_cast<unsigned>(rc->BitrateLimit);
    }
    if (c->Encoding != nullptr) {
        // The position in the table is the number stored, so H265 is stored as 1. Reordering it
        // would change the codec of every stream set through here.
        static const char *const kEncoding[] = {"H264", "H265", "JPEG"};
        int e = -1;
        for (int i = 0; i < 3; i++)
            if (strcmp(c->Encoding, kEncoding[i]) == 0)
                e = i;
        if (e < 0)
            return ONVIF_CannotSet(soap);
        st.u32Encodec = static_cast<unsigned>(e);
    }
    // Quality counts only for JPEG. The test uses the codec just chosen, or the stored one when
    // the request names none, so a switch to JPEG has its quality checked in the same request. For
    // the other codecs the value is ignored.
    if (st.u32Encodec == 2) {
        unsigned quality = 0;
        if (!Whole(c->Quality, &quality) || !ONVIF_Within(row[ONVIF_ROW_QUALITY], quality))
            return ONVIF_CannotSet(soap);
        st.u32Quality = quality;
    }
    // An absent length keeps the stored one; pointers mark the optional fields, so 0 is a real
    // value that has to pass the limit.
    if (c->GovLength != nullptr) {
        if (!ONVIF_Within(row[ONVIF_ROW_GOP], *c->GovLength))
            return ONVIF_CannotSet(soap);
        st.u32Gop = static_cast<unsigned>(*c->GovLength);
    }
    if (c->Profile != nullptr) {
        // Again the position is the stored number: 0 Baseline, 1 Main, 2 High. Any other text is
        // refused rather than mapped to a near one.
        static const char *const kProfile[] = {"Baseline", "Main", "High"};
        int p = -1;
        for (int i = 0; i < 3; i++)
            if (strcmp(c->Profile, kProfile[i]) == 0)
                p = i;
        if (p < 0)
            return ONVIF_CannotSet(soap);
        st.u32Profile = static_cast<unsigned>(p);
    }
    // The first step that can change the store; all before it touched only st. Multicast is handed
    // on as received, and the result becomes the handler's.
    return ONVIF_StoreStream(soap, op, k, &st, c->Multicast);
}

SOAP_FMAC5 int SOAP_FMAC6 __ns1__GetVideoSourceConfigurationOptions(
    struct soap *soap, struct _ns1__GetVideoSourceConfigurationOptions *q,
    struct _ns1__GetVideoSourceConfigurationOptionsResponse &r) {
    int k = 0;
    // ONVIF_FindProfile2 is passed in so that the profile token is looked up in the media2 table;
    // the helper takes the lookups as parameters.
    if (int err = ONVIF_OptionTokens(soap, q->ProfileToken, q->ConfigurationToken, ONVIF_FindProfile2,
                                     ONVIF_FindVideoSourceCfg, &k))
        return err;
    return ONVIF_VideoSourceOptions(soap, "GetVideoSourceConfigurationOptions", k, true, &r.Options);
}

SOAP_FMAC5 int SOAP_FMAC6 __ns1__GetVideoEncoderConfigurationOptions(
    struct soap *soap, struct _ns1__GetVideoEncoderConfigurationOptions *q,
    struct _ns1__GetVideoEncoderConfigurationOptionsResponse &r) {
    // k receives the encoder the tokens lead to, and it selects the stream whose limits are
    // described.
    int k = 0;
    if (int err = ONVIF_OptionTokens(soap, q->ProfileToken, q->ConfigurationToken, ONVIF_FindProfile2,
                                     ONVIF_FindVideoEncoderCfg, &k))
        return err;
    ONVIF_STREAM_LIMITS_S lim;
    if (!ONVIF_ReadStreamLimits(k, &lim)) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, "GetVideoEncoderConfigurationOptions",
                  "get param options failed\n");
        return SOAP_FAULT;
    }
    const IPC_CFG_OPTION_S *const *row = lim.apstRow;
    // The table rows the schema allows, cut to the rows there are.
    int lo = Lo(row[ONVIF_ROW_RESOLUTION]) < 0 ? 0 : Lo(row[ONVIF_ROW_RESOLUTION]);
    // Cuts the upper limit to the last row. With ten rows and limits 0 to 12, hi becomes 9 and ten
    // sizes are offered.
    int hi = Hi(row[ONVIF_ROW_RESOLUTION]) >= kOnvifResolutionNum ? kOnvifResolutionNum - 1
                                                                  : Hi(row[ONVIF_ROW_RESOLUTION]);
    // When the limits lie wholly past the table, lo 11 and hi 9 for example, the count is 0 and
    // not negative.
    int sizes = hi >= lo ? hi - lo + 1 : 0;
    // Built once and shared by all entries below, since the sizes do not depend on the codec; a
    // change through one entry would show in all.
    auto *res = New<tt__VideoResolution2>(soap, sizes);
    for (int i = 0; i < sizes; i++)
        ONVIF_ResolutionSize(static_cast<unsigned>(lo + i), &res[i].Width, &res[i].Height);
    // Rows follow the codec numbers, so the loop index doubles as the codec. Main and Baseline are
    // the only profiles offered for H265.
    struct {
        const char *pszEncoding, *pszProfiles;
    } const kEntry[] = {{"H264", "Baseline Main High"}, {"H265", "Baseline Main"}, {"JPEG", "Baseline"}};
    // JPEG is number 2, so it is offered only when the codec limit reaches that far; a maximum of
    // 1 gives two entries, H264 and H265.
    int n = row[ONVIF_ROW_ENCODEC]->dMax >= 2 ? 3 : 2;
    r.__sizeOptions = n;
    r.Options = New<tt__VideoEncoder2ConfigurationOptions>(soap, n);
    for (int i = 0; i < n; i++) {
        tt__VideoEncoder2ConfigurationOptions &o = r.Options[i];
        bool jpeg = i == 2;
        o.Encoding = soap_strdup(soap, kEntry[i].pszEncoding);
        o.QualityRange = New<tt__FloatRange>(soap);
        // Only JPEG has a quality the set operation reads. The others show the fixed range 1 to 1,
        // which tells a client there is nothing to choose.
        o.QualityRange->Min = jpeg ? static_cast<float>(row[ONVIF_ROW_QUALITY]->dMin) : 1.0f;
        o.QualityRange->Max = jpeg ? static_cast<float>(row[ONVIF_ROW_QUALITY]->dMax) : 1.0f;
        o.__sizeResolutionsAvailable = sizes;
        o.ResolutionsAvailable = res;
        o.BitrateRange = New<tt__IntRange>(soap);
        o.BitrateRange->Min = Lo(row[ONVIF_ROW_BITRATE]);
        o.BitrateRange->Max = Hi(row[ONVIF_ROW_BITRATE]);
        o.GovLengthRange = Pair(soap, Lo(row[ONVIF_ROW_GOP]), Hi(row[ONVIF_ROW_GOP]));
        o.FrameRatesSupported = Pair(soap, Lo(row[ONVIF_ROW_FRAMERATE]), Hi(row[ONVIF_ROW_FRAMERATE]));
        o.ProfilesSupported = soap_strdup(soap, kEntry[i].pszProfiles);
        // New leaves this false, and the instance count below 0; neither is filled further.
        o.ConstantBitRateSupported = New<bool>(soap);
        o.GuaranteedInstances = New<int>(soap);
    }
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6
__ns1__GetMetadataConfigurationOptions(struct soap *soap, struct _ns1__GetMetadataConfigurationOptions *q,
                                       struct _ns1__GetMetadataConfigurationOptionsResponse &) {
    int k = 0;
    // The token check is the whole answer: a bad token gives its fault, a good one an empty
    // response, and k is not used.
    return ONVIF_OptionTokens(soap, q->ProfileToken, q->ConfigurationToken, ONVIF_FindProfile2,
                              ONVIF_FindMetadataCfg, &k);
}

SOAP_FMAC5 int SOAP_FMAC6 __ns1__GetVideoEncoderInstances(struct soap *soap,
                                                          struct _ns1__GetVideoEncoderInstances *q,
                                                          struct _ns1__GetVideoEncoderInstancesResponse &r) {
    int source = ONVIF_FindVideoSourceCfg(q->ConfigurationToken);
    if (source < 0)
        return NoConfig(soap, "The requested configuration does not exist.");
    auto *info = r.Info = New<ns1__EncoderInstanceInfo>(soap);
    info->__sizeCodec = 3;
    info->Codec = New<ns1__EncoderInstance>(soap, 3);
    // Each codec is listed with one instance. Names come from ONVIF_EncodingName, so the loop
    // counter has to stay a codec number.
    for (unsigned i = 0; i < 3; i++) {
        info->Codec[i].Encoding = soap_strdup(soap, ONVIF_EncodingName(i));
        info->Codec[i].Number = 1;
    }
    // Encoders belong to a source through the channel they share. Total starts at 0 from New and
    // rises by one for each encoder in use there, so two of them give 2.
    int channel = g_stOnvifCfg.astVideoSourceCfg[source].s32Channel;
    for (const ONVIF_VIDEO_ENCODER_CFG_S &e : g_stOnvifCfg.astVideoEncoderCfg)
        if (e.s32Used && e.s32Channel == channel)
            info->Total++;
    return SOAP_OK;
}

// Joins three sources: the encoder copy of the profile gives the stream, the network record gives
// the port, and the connection itself gives the host.
SOAP_FMAC5 int SOAP_FMAC6 __ns1__GetStreamUri(struct soap *soap, struct _ns1__GetStreamUri *q,
                                              struct _ns1__GetStreamUriResponse &r) {
    int slot = ONVIF_FindProfile2(q->ProfileToken);
    if (slot < 0)
        return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoProfile",
                                "The requested profile token ProfileToken does not exist.");
    IPC_CFG_PROTOCOL_S proto{};
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, &proto) != 0) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, "GetStreamUri", "get param failed\n");
        return SOAP_FAULT;
    }
    char local[64] = "";
    // The host is the camera's address on this very connection, so the client gets one it has
    // already reached, even on a camera with several interfaces.
    if (ONVIF_LocalAddress(soap, local, sizeof local) != 0) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, "GetStreamUri", "get ipaddr failed\n");
        return SOAP_FAULT;
    }
    const ONVIF_VIDEO_ENCODER_CFG_S &ve = g_stOnvifCfg.astProfile2[slot].stVideoEncoderCfg;
    // An empty token means the profile holds no encoder, and stream 0 is given instead of a fault.
    int stream = ve.szToken[0] != '\0' ? ve.s32StreamIndex : 0;
    // An absent protocol becomes empty text so that strcmp never sees null; it then falls through
    // to the plain RTSP form.
    const char *protocol = q->Protocol != nullptr ? q->Protocol : "";
    // Each form takes host, port and stream in the same order, which the single snprintf below
    // needs. Stream 1 ends in "/stream1", or in "/stream1m" for RtspMulticast. An unknown protocol
    // gets the plain form, and the RTSP port is used in every case.
    const char *form = strcmp(protocol, "RtspOverHttp") == 0    ? "http://%s:%d/stream%d"
                       : strcmp(protocol, "RtspMulticast") == 0 ? "rtsp://%s:%d/stream%dm"
                                                                : "rtsp://%s:%d/stream%d";
    // The host has at most 63 characters, so even the longest form with full-size numbers fits.
    char uri[128];
    snprintf(uri, sizeof uri, form, local, proto.u16RtspPort, stream);
    r.Uri = soap_strdup(soap, uri);
    return SOAP_OK;
}

// ---- not offered: a fault without detail ----

SOAP_FMAC5 int SOAP_FMAC6 __ns1__GetSnapshotUri(struct soap *, struct _ns1__GetSnapshotUri *,
                                                struct _ns1__GetSnapshotUriResponse &) {
    // Agrees with GetServiceCapabilities, which reports SnapshotUri as false.
    return SOAP_FAULT;
}

// The audio handlers exist because the dispatcher gSOAP generates calls each operation by name,
// and the program would not link without them. The capabilities list no audio kind, so clients
// have no reason to call them.
SOAP_FMAC5 int SOAP_FMAC6
__ns1__GetAudioSourceConfigurations(struct soap *, struct _ns1__GetAudioSourceConfigurations *,
                                    struct _ns1__GetAudioSourceConfigurationsResponse &) {
    return SOAP_FAULT;
}

SOAP_FMAC5 int SOAP_FMAC6
__ns1__GetAudioEncoderConfigurations(struct soap *, struct _ns1__GetAudioEncoderConfigurations *,
                                     struct _ns1__GetAudioEncoderConfigurationsResponse &) {
    return SOAP_FAULT;
}

SOAP_FMAC5 int SOAP_FMAC6
__ns1__SetAudioSourceConfiguration(struct soap *, struct _ns1__SetAudioSourceConfiguration *,
                                   struct _ns1__SetAudioSourceConfigurationResponse &) {
    return SOAP_FAULT;
}

SOAP_FMAC5 int SOAP_FMAC6
__ns1__SetAudioEncoderConfiguration(struct soap *, struct _ns1__SetAudioEncoderConfiguration *,
                                    struct _ns1__SetAudioEncoderConfigurationResponse &) {
    return SOAP_FAULT;
}

SOAP_FMAC5 int SOAP_FMAC6
__ns1__GetAudioSourceConfigurationOptions(struct soap *, struct _ns1__GetAudioSourceConfigurationOptions *,
                                          struct _ns1__GetAudioSourceConfigurationOptionsResponse &) {
    return SOAP_FAULT;
}

SOAP_FMAC5 int SOAP_FMAC6
__ns1__GetAudioEncoderConfigurationOptions(struct soap *, struct _ns1__GetAudioEncoderConfigurationOptions *,
                                           struct _ns1__GetAudioEncoderConfigurationOptionsResponse &) {
    return SOAP_FAULT;
}

// A number that does not fit its type stops the binding's parse
// (SOAP_TYPE): a value the camera cannot take, answered as the checks answer one.
int ONVIF_ServeSetVideoEncoder2Configuration(struct soap *soap) {
    // The generated function parses the request, runs the handler above and sends the answer. A
    // GovLength of 99999999999 fails in the parse, before the handler is reached, so the handler's
    // own checks could not answer it.
    int err = soap_serve___ns1__SetVideoEncoderConfiguration(soap);
    // Only SOAP_TYPE is replaced; other errors pass through. The assignment also puts the new
    // fault into soap->error, so the context and the returned value agree.
    return err == SOAP_TYPE ? soap->error = ONVIF_CannotSet(soap) : err;
}
