// Media service: the fixed tables and the answer builders.
#include "onvif_cfg.h"
#include "onvif_internal.h"
#include "onvif_media.h"

#include "ipc_cfg.h"
#include "ipc_cfg_video.h"
#include "ipc_comm.h"
#include "net_if.h"

#include "soapH.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <new>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

namespace {

// Fills the answer structures of both media services from the shared configuration and the
// camera's current parameters. A builder gets an index and a profile: a negative profile selects
// the global record at the index, any other the copy in that profile, whose use count is refreshed
// first. The pairs for the two services differ in the profile table and the count they use and
// mostly share the code that fills the answer. Nested objects and texts are allocated in the soap
// context and live as long as it keeps them. If a parameter read fails, the builder logs it and
// still succeeds with the fields it has. The local address is looked up once per thread and kept
// until ONVIF_ForgetLocalAddress.
struct Size {
    int w, h;
};

// The position is the number stored in a stream's u32Resolution, so row 5 means 1920 by 1080.
// Inserting or moving a row would change the meaning of settings already stored.
const Size kResolution[] = {{352, 288},   {640, 360},   {720, 480},   {704, 576},   {1280, 720},
                            {1920, 1080}, {2048, 1536}, {2560, 1440}, {2592, 1944}, {3840, 2160}};

// Matched by name, so the order is free here, unlike in the size table above.
const struct {
    const char *pszType;
    Size size;
} kSensor[] = {{"IMX327", {1920, 1080}},  {"IMX307", {1920, 1080}}, {"IMX290", {1920, 1080}},
               {"GC4653", {2560, 1440}},  {"IMX335", {2592, 1944}}, {"IMX415", {3840, 2160}},
               {"SC301IOT", {2048, 1536}}};

// The copy belongs to the soap context, so the answer does not depend on configuration memory that
// may change later.
char *Text(struct soap *soap, const char *pszText) {
    return soap_strdup(soap, pszText);
}

template <class T>
T *New(struct soap *soap) {
    T *p = static_cast<T *>(soap_malloc(soap, sizeof(T)));
    // The parentheses after T give each field its default, so optional members not set later stay
    // null and gSOAP leaves them out.
    return p != nullptr ? new (p) T() : nullptr;
}

char *Timeout(struct soap *soap, int s32Seconds) {
    char buf[24];
    // This is the XML Schema duration form: 60 seconds become "PT60S". The longest int still fits
    // in the buffer.
    snprintf(buf, sizeof buf, "PT%dS", s32Seconds);
    return Text(soap, buf);
}

// First octet of the configured group over the last three of the camera's
// address on this connection.
struct tt__MulticastConfiguration *Multicast(struct soap *soap, const char *pszGroup, unsigned u32Port) {
    char local[64] = "";
    // A failed lookup is logged but does not stop the answer, which is still built with whatever
    // local holds.
    if (ONVIF_LocalAddress(soap, local, sizeof local) != 0)
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, "Multicast", "get ipaddr failed\n");
    unsigned group = IPC_COMM_StrToIp(pszGroup);
    unsigned own = IPC_COMM_StrToIp(local);
    char addr[16] = "";
    // Group 0xEF010203 and own address 0x0A141E28 combine to 0xEF141E28. Cameras set to the same
    // group therefore get different ones as long as the last three octets of their addresses
    // differ. The 16 bytes hold the longest dotted form with its terminator.
    IPC_COMM_IpToStr((group & 0xff000000u) | (own & 0x00ffffffu), addr, sizeof addr);
    auto *m = New<tt__MulticastConfiguration>(soap);
    m->Address = New<tt__IPAddress>(soap);
    m->Address->Type = tt__IPType__IPv4;
    m->Address->IPv4Address = Text(soap, addr);
    m->Port = static_cast<int>(u32Port);
    m->TTL = 32;
    m->AutoStart = false;
    return m;
}

// The stream numbering of the protocol record.
struct tt__MulticastConfiguration *StreamMulticast(struct soap *soap, const IPC_CFG_PROTOCOL_S &p,
                                                   int s32Stream, unsigned u32Offset) {
    // Streams 0 and 1 are main and sub of the first set, 2 and 3 those of the second; any other
    // number is treated as stream 0. Callers pass offset 0 for video, 2 for audio and 4 for
    // metadata, so a base port of 6000 gives 6000, 6002 and 6004. The odd ports between stay free,
    // where RTP by convention puts RTCP.
    switch (s32Stream) {
        case 1:
            return Multicast(soap, p.szSubMultIP0, p.u32SubMultPort0 + u32Offset);
        case 2:
            return Multicast(soap, p.szMainMultIP1, p.u32MainMultPort1 + u32Offset);
        case 3:
            return Multicast(soap, p.szSubMultIP1, p.u32SubMultPort1 + u32Offset);
        default:
            return Multicast(soap, p.szMainMultIP0, p.u32MainMultPort0 + u32Offset);
    }
}

// Reads the one network record, index 0, whichever stream is asked for. On false the callers leave
// Multicast null.
bool Protocol(IPC_CFG_PROTOCOL_S *p) {
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, p) != 0) {
        IPC_LOG_ERR(ONVIF, "get param failed\n");
        return false;
    }
    return true;
}

// The last lookup of this service thread, valid for its current request.
thread_local struct {
    bool bValid;
    // Kept for failures as well: a failed lookup is not tried again until the cache is dropped.
    int s32Result;
    char szAddr[64];
} t_local;

}  // namespace

// The camera's own end of the connection: one getsockname, without the
// peer lookup and debug lines of get_sock_ip on every request.
int ONVIF_LocalAddress(struct soap *soap, char *pszAddr, size_t len) {
    // Repeated calls in one request, such as one for every encoder in a profile list, cost a
    // single system call. The cache does not compare sockets, so ONVIF_ForgetLocalAddress must run
    // before the thread turns to another connection, or it would hand out the old address.
    if (!t_local.bValid) {
        t_local.szAddr[0] = '\0';
        struct sockaddr_in a {};
        socklen_t n = sizeof a;
        // The steps short-circuit: the family is tested only after getsockname filled the address,
        // and the text is made only for IPv4. Any step that fails gives -1.
        t_local.s32Result =
            getsockname(soap->socket, reinterpret_cast<struct sockaddr *>(&a), &n) == 0 &&
                    a.sin_family == AF_INET &&
                    inet_ntop(AF_INET, &a.sin_addr, t_local.szAddr, sizeof t_local.szAddr) != nullptr
                ? 0
                : -1;
        // Clears the text again, so a caller that ignores the result finds an empty string and not
        // a half-written one.
        if (t_local.s32Result != 0) {
            t_local.szAddr[0] = '\0';
            IPC_LOG_ERR(ONVIF, "get sock name error\n");
        }
        t_local.bValid = true;
    }
    // Runs for failures too, so the output is always terminated if len is above 0; a short buffer
    // cuts the text.
    snprintf(pszAddr, len, "%s", t_local.szAddr);
    return t_local.s32Result;
}

// The cache is per thread, so this drops only the calling thread's entry.
void ONVIF_ForgetLocalAddress() {
    t_local.bValid = false;
}

void ONVIF_ResolutionSize(unsigned int u32Index, int *ps32Width, int *ps32Height) {
    // A number past the table gives 1920 by 1080, so callers always get a usable size and need no
    // error path.
    Size s = u32Index < sizeof kResolution / sizeof kResolution[0] ? kResolution[u32Index] : Size{1920, 1080};
    *ps32Width = s.w;
    *ps32Height = s.h;
}

void ONVIF_SensorSize(const char *pszSnsType, int *ps32Width, int *ps32Height) {
    // The starting value stands for a null or unknown sensor name. The names are compared in full,
    // so a variant with a suffix counts as unknown.
    Size s{1920, 1080};
    for (const auto &k : kSensor)
        if (pszSnsType != nullptr && strcmp(pszSnsType, k.pszType) == 0)
            s = k.size;
    *ps32Width = s.w;
    *ps32Height = s.h;
}

int ONVIF_FpsModeRate(unsigned int u32FpsMode) {
    // Mode 3 gives 25 frames; a mode of 7 or more gives 30.
    static const int kRate[] = {10, 15, 20, 25, 30, 50, 60};
    return u32FpsMode < 7 ? kRate[u32FpsMode] : 30;
}

namespace {

// The record an answer is built from: the global one of index *ps32Index
// (no copy), or a profile's copy whose count is first refreshed from the
// global record the copy names (pfnFind by pszKey, *ps32Index set to it);
// nullptr when the copy names none. count selects the media or media2 count.
template <class C>
C *Pick(C *pstGlobals, C *pstCopy, const char *pszKey, int (*pfnFind)(const char *), int C::*count,
        int *ps32Index) {
    // The index is used as it comes, so the caller must keep it inside the array; it matters only
    // in this case.
    if (pstCopy == nullptr)
        return &pstGlobals[*ps32Index];
    // The index handed in is ignored for a copy. The one found goes back to the caller, who needs
    // it to read the stream or sensor parameters of the right channel.
    int i = pfnFind(pszKey);
    if (i < 0)
        return nullptr;
    *ps32Index = i;
    // A copy's count dates from when it was made and goes stale as other profiles add or remove
    // the same configuration. The refresh writes into the shared configuration during a read;
    // nothing here saves it.
    pstCopy->*count = pstGlobals[i].*count;
    return pstCopy;
}

ONVIF_VIDEO_SOURCE_CFG_S *VideoSourceOf(ONVIF_VIDEO_SOURCE_CFG_S *copy, int ONVIF_VIDEO_SOURCE_CFG_S::*count,
                                        int *ps32Index) {
    // The key is the token of the source, not of the configuration, and the lookup goes with it.
    // The null test has to stand in the argument, because the key is evaluated before Pick can
    // look at the copy.
    return Pick(g_stOnvifCfg.astVideoSourceCfg, copy, copy != nullptr ? copy->szSourceToken : nullptr,
                ONVIF_FindVideoSource, count, ps32Index);
}

ONVIF_VIDEO_ENCODER_CFG_S *VideoEncoderOf(ONVIF_VIDEO_ENCODER_CFG_S *copy,
                                          int ONVIF_VIDEO_ENCODER_CFG_S::*count, int *ps32Index) {
    // Unlike the video source, the encoder is found by its own configuration token.
    return Pick(g_stOnvifCfg.astVideoEncoderCfg, copy, copy != nullptr ? copy->szToken : nullptr,
                ONVIF_FindVideoEncoderCfg, count, ps32Index);
}

// The count comes in separately because the record has one for each service, and this function
// serves both.
void FillVideoSource(struct soap *soap, const ONVIF_VIDEO_SOURCE_CFG_S &c, int s32UseCount, int s32Index,
                     struct tt__VideoSourceConfiguration *pstOut) {
    pstOut->Name = Text(soap, c.szName);
    pstOut->UseCount = s32UseCount;
    pstOut->token = Text(soap, c.szToken);
    pstOut->SourceToken = Text(soap, c.szSourceToken);
    pstOut->Bounds = New<tt__IntRectangle>(soap);
    // Zeroed first, so after a failed read the sensor name is empty, matches no row, and the
    // bounds fall back to 1920 by 1080.
    IPC_CFG_VIN_S vin{};
    if (IPC_CFG_GetParam(s32Index, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_VIN, &vin) != 0)
        IPC_LOG_ERR(ONVIF, "get param error\n");
    ONVIF_SensorSize(vin.szSnsType, &pstOut->Bounds->width, &pstOut->Bounds->height);
}

}  // namespace

int ONVIF_BuildVideoSourceConfig(struct soap *soap, int s32Index, int s32Profile,
                                 struct tt__VideoSourceConfiguration *pstOut) {
    auto count = &ONVIF_VIDEO_SOURCE_CFG_S::s32UseCount;
    ONVIF_VIDEO_SOURCE_CFG_S *c = VideoSourceOf(
        s32Profile >= 0 ? &g_stOnvifCfg.astProfile[s32Profile].stVideoSourceCfg : nullptr, count, &s32Index);
    // With nothing found the output stays as the caller made it and the result is still success.
    // s32Index has been updated by then, so the sensor is read from the channel of the copy's
    // source.
    if (c != nullptr)
        FillVideoSource(soap, *c, c->*count, s32Index, pstOut);
    return SOAP_OK;
}

int ONVIF_BuildVideoSource2Config(struct soap *soap, int s32Index, int s32Profile,
                                  struct tt__VideoSourceConfiguration *pstOut) {
    // The twin for media2: astProfile2 and s32UseCount2 belong together, and mixing in the other
    // service's table or count would report wrong usage.
    auto count = &ONVIF_VIDEO_SOURCE_CFG_S::s32UseCount2;
    ONVIF_VIDEO_SOURCE_CFG_S *c = VideoSourceOf(
        s32Profile >= 0 ? &g_stOnvifCfg.astProfile2[s32Profile].stVideoSourceCfg : nullptr, count, &s32Index);
    if (c != nullptr)
        FillVideoSource(soap, *c, c->*count, s32Index, pstOut);
    return SOAP_OK;
}

// Combines the record, for name and token, with the live stream parameters, for everything the
// encoder really runs with. The order sets how much a client still gets when a later read fails.
int ONVIF_BuildVideoEncoderConfig(struct soap *soap, int s32Index, int s32Profile,
                                  struct tt__VideoEncoderConfiguration *pstOut) {
    ONVIF_VIDEO_ENCODER_CFG_S *c =
        VideoEncoderOf(s32Profile >= 0 ? &g_stOnvifCfg.astProfile[s32Profile].stVideoEncoderCfg : nullptr,
                       &ONVIF_VIDEO_ENCODER_CFG_S::s32UseCount, &s32Index);
    if (c == nullptr)
        return SOAP_OK;
    pstOut->Name = Text(soap, c->szName);
    pstOut->UseCount = c->s32UseCount;
    pstOut->token = Text(soap, c->szToken);
    pstOut->SessionTimeout = Timeout(soap, c->s32SessionTimeout);
    // Set before the read, so it also holds when that fails. The enumeration of this older schema
    // has no H.265 value, so every codec but JPEG is described as H264.
    pstOut->Encoding = tt__VideoEncoding__H264;
    pstOut->Resolution = New<tt__VideoResolution>(soap);
    IPC_CFG_STREAM_S st{};
    // On failure the answer goes out with an empty resolution and without rate control, instead of
    // spoiling a whole profile list.
    if (IPC_CFG_GetParam(s32Index, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &st) != 0) {
        IPC_LOG_ERR(ONVIF, "get param error\n");
        return SOAP_OK;
    }
    ONVIF_ResolutionSize(st.u32Resolution, &pstOut->Resolution->Width, &pstOut->Resolution->Height);
    pstOut->RateControl = New<tt__VideoRateControl>(soap);
    pstOut->RateControl->FrameRateLimit = static_cast<int>(st.u32Framerate);
    pstOut->RateControl->EncodingInterval = 1;
    pstOut->RateControl->BitrateLimit = static_cast<int>(st.u32Bitrate);
    // JPEG has a quality but no group length or profile, so just one of the two branches applies;
    // Quality keeps its default for the others.
    if (st.u32Encodec == 2) {
        pstOut->Encoding = tt__VideoEncoding__JPEG;
        pstOut->Quality = static_cast<float>(st.u32Quality);
    } else {
        pstOut->H264 = New<tt__H264Configuration>(soap);
        pstOut->H264->GovLength = static_cast<int>(st.u32Gop);
        // 0 is Baseline and 1 Main; any other number is shown as High.
        pstOut->H264->H264Profile = st.u32Profile == 0   ? tt__H264Profile__Baseline
                                    : st.u32Profile == 1 ? tt__H264Profile__Main
                                                         : tt__H264Profile__High;
    }
    IPC_CFG_PROTOCOL_S p{};
    if (!Protocol(&p))
        return SOAP_OK;
    // The encoder's index is also its stream number, which picks the multicast group and port.
    pstOut->Multicast = StreamMulticast(soap, p, s32Index, 0);
    return SOAP_OK;
}

// Differs from the older form in that the codec is a text, so H.265 can be named, and group length
// and profile sit directly in the configuration, where they are filled for every codec.
int ONVIF_BuildVideoEncoder2Config(struct soap *soap, int s32Index, int s32Profile,
                                   struct tt__VideoEncoder2Configuration *pstOut) {
    ONVIF_VIDEO_ENCODER_CFG_S *c =
        VideoEncoderOf(s32Profile >= 0 ? &g_stOnvifCfg.astProfile2[s32Profile].stVideoEncoderCfg : nullptr,
                       &ONVIF_VIDEO_ENCODER_CFG_S::s32UseCount2, &s32Index);
    if (c == nullptr)
        return SOAP_OK;
    pstOut->Name = Text(soap, c->szName);
    pstOut->UseCount = c->s32UseCount2;
    pstOut->token = Text(soap, c->szToken);
    pstOut->Resolution = New<tt__VideoResolution2>(soap);
    IPC_CFG_STREAM_S st{};
    if (IPC_CFG_GetParam(s32Index, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &st) != 0) {
        IPC_LOG_ERR(ONVIF, "get param error\n");
        return SOAP_OK;
    }
    // Another Encodec leaves Encoding empty.
    pstOut->Encoding = Text(soap, ONVIF_EncodingName(st.u32Encodec));
    ONVIF_ResolutionSize(st.u32Resolution, &pstOut->Resolution->Width, &pstOut->Resolution->Height);
    // 0 marks that quality has no meaning for H264 and H265; only a JPEG stream shows its stored
    // value.
    pstOut->Quality = st.u32Encodec == 2 ? static_cast<float>(st.u32Quality) : 0.0f;
    pstOut->RateControl = New<tt__VideoRateControl2>(soap);
    pstOut->RateControl->FrameRateLimit = static_cast<float>(st.u32Framerate);
    pstOut->RateControl->BitrateLimit = static_cast<int>(st.u32Bitrate);
    // Left false by New, so the stream is reported as not running at a constant bit rate.
    pstOut->RateControl->ConstantBitRate = New<bool>(soap);
    // Optional in the schema and so a pointer; it needs an object of its own before the value can
    // be written.
    pstOut->GovLength = New<int>(soap);
    *pstOut->GovLength = static_cast<int>(st.u32Gop);
    pstOut->Profile = Text(soap, ONVIF_H264ProfileName(st.u32Profile));
    pstOut->GuaranteedFrameRate = New<bool>(soap);
    IPC_CFG_PROTOCOL_S p{};
    if (!Protocol(&p))
        return SOAP_OK;
    // Same group and port as the older service reports, since both describe the same stream.
    pstOut->Multicast = StreamMulticast(soap, p, s32Index, 0);
    return SOAP_OK;
}

// The reverse of the table that SetVideoEncoderConfiguration searches, so both must keep one
// order. The result is a constant and never null: empty text for 3 and above.
const char *ONVIF_EncodingName(unsigned int u32Encodec) {
    static const char *const kName[] = {"H264", "H265", "JPEG"};
    return u32Encodec < 3 ? kName[u32Encodec] : "";
}

// Number 3 and above give "Extended", a name the set operation does not accept back.
const char *ONVIF_H264ProfileName(unsigned int u32Profile) {
    static const char *const kName[] = {"Baseline", "Main", "High"};
    return u32Profile < 3 ? kName[u32Profile] : "Extended";
}

int ONVIF_BuildAudioSourceConfig(struct soap *soap, int, int s32Profile,
                                 struct tt__AudioSourceConfiguration *pstOut) {
    ONVIF_AUDIO_SOURCE_CFG_S *c;
    // Only the older service's profiles hold audio, so one count and one table are enough and the
    // selection is written out here instead of going through Pick.
    if (s32Profile >= 0) {
        c = &g_stOnvifCfg.astProfile[s32Profile].stAudioSourceCfg;
        // The lookup only proves that the source still exists. There is one audio record, so its
        // index has no use.
        if (ONVIF_FindAudioSource(c->szSourceToken) < 0)
            return SOAP_OK;
        c->s32UseCount = g_stOnvifCfg.stAudioSourceCfg.s32UseCount;
    } else {
        c = &g_stOnvifCfg.stAudioSourceCfg;
    }
    pstOut->Name = Text(soap, c->szName);
    pstOut->UseCount = c->s32UseCount;
    pstOut->token = Text(soap, c->szToken);
    pstOut->SourceToken = Text(soap, c->szSourceToken);
    return SOAP_OK;
}

int ONVIF_BuildAudioEncoderConfig(struct soap *soap, int, int s32Profile,
                                  struct tt__AudioEncoderConfiguration *pstOut) {
    ONVIF_AUDIO_ENCODER_CFG_S *c;
    if (s32Profile >= 0) {
        c = &g_stOnvifCfg.astProfile[s32Profile].stAudioEncoderCfg;
        // Found by configuration token here, while the audio source above goes by source token. A
        // stale copy leaves the output untouched.
        if (ONVIF_FindAudioEncoderCfg(c->szToken) < 0)
            return SOAP_OK;
        c->s32UseCount = g_stOnvifCfg.stAudioEncoderCfg.s32UseCount;
    } else {
        c = &g_stOnvifCfg.stAudioEncoderCfg;
    }
    pstOut->Name = Text(soap, c->szName);
    pstOut->UseCount = c->s32UseCount;
    pstOut->token = Text(soap, c->szToken);
    pstOut->SessionTimeout = Timeout(soap, c->s32SessionTimeout);
    IPC_CFG_AUDIO_S a{};
    // One audio parameter set serves the camera, hence index 0. If it cannot be read, the name,
    // token and timeout filled so far are still answered.
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_AUDIO, 0, &a) != 0) {
        IPC_LOG_ERR(ONVIF, "get param error\n");
        return SOAP_OK;
    }
    // Both tables turn stored codes into the schema's units: code 1 gives 16 for the bit rate and
    // 16000 for the sample rate. Codes past the end give 16 and 8000.
    static const int kBitrate[] = {8, 16, 24};
    static const int kRate[] = {8000, 16000, 32000, 48000};
    // Code 2 is AAC, and every other code is reported as G711.
    pstOut->Encoding = a.u32Encodec == 2 ? tt__AudioEncoding__AAC : tt__AudioEncoding__G711;
    pstOut->Bitrate = a.u32BitWidth < 3 ? kBitrate[a.u32BitWidth] : 16;
    pstOut->SampleRate = a.u32SampleRate < 4 ? kRate[a.u32SampleRate] : 8000;
    IPC_CFG_PROTOCOL_S p{};
    if (!Protocol(&p))
        return SOAP_OK;
    // Audio is tied to stream 0 and placed two ports above its video.
    pstOut->Multicast = StreamMulticast(soap, p, 0, 2);
    return SOAP_OK;
}

namespace {

// Shared by both services, which differ only in the count passed in. Everything comes from the
// record, so unlike the video builders this one has no read that can fail halfway.
void FillPTZ(struct soap *soap, const ONVIF_PTZ_CFG_S *c, int s32UseCount,
             struct tt__PTZConfiguration *pstOut) {
    pstOut->Name = Text(soap, c->szName);
    pstOut->UseCount = s32UseCount;
    pstOut->token = Text(soap, c->szToken);
    pstOut->NodeToken = Text(soap, c->szNodeToken);
    pstOut->DefaultAbsolutePantTiltPositionSpace = Text(soap, c->szPanTiltPositionSpace);
    pstOut->DefaultAbsoluteZoomPositionSpace = Text(soap, c->szZoomPositionSpace);
    pstOut->DefaultRelativePanTiltTranslationSpace = Text(soap, c->szPanTiltTranslationSpace);
    pstOut->DefaultRelativeZoomTranslationSpace = Text(soap, c->szZoomTranslationSpace);
    pstOut->DefaultContinuousPanTiltVelocitySpace = Text(soap, c->szPanTiltVelocitySpace);
    pstOut->DefaultContinuousZoomVelocitySpace = Text(soap, c->szZoomVelocitySpace);
    // Each level has to exist before its members are written, so the parent object always comes
    // first.
    pstOut->DefaultPTZSpeed = New<tt__PTZSpeed>(soap);
    pstOut->DefaultPTZSpeed->PanTilt = New<tt__Vector2D>(soap);
    pstOut->DefaultPTZSpeed->PanTilt->x = c->fPanTiltSpeedX;
    pstOut->DefaultPTZSpeed->PanTilt->y = c->fPanTiltSpeedY;
    pstOut->DefaultPTZSpeed->PanTilt->space = Text(soap, c->szPanTiltSpeedSpace);
    pstOut->DefaultPTZSpeed->Zoom = New<tt__Vector1D>(soap);
    pstOut->DefaultPTZSpeed->Zoom->x = c->fZoomSpeedX;
    pstOut->DefaultPTZSpeed->Zoom->space = Text(soap, c->szZoomSpeedSpace);
    pstOut->DefaultPTZTimeout = Timeout(soap, c->s32DefaultTimeout);
    // Wraps two limits in a range object of the soap context; the pointer stays valid after this
    // function returns.
    auto range = [&](float lo, float hi) {
        auto *r = New<tt__FloatRange>(soap);
        r->Min = lo;
        r->Max = hi;
        return r;
    };
    pstOut->PanTiltLimits = New<tt__PanTiltLimits>(soap);
    pstOut->PanTiltLimits->Range = New<tt__Space2DDescription>(soap);
    pstOut->PanTiltLimits->Range->URI = Text(soap, c->szPanTiltLimitSpace);
    pstOut->PanTiltLimits->Range->XRange = range(c->fPanTiltXMin, c->fPanTiltXMax);
    pstOut->PanTiltLimits->Range->YRange = range(c->fPanTiltYMin, c->fPanTiltYMax);
    pstOut->ZoomLimits = New<tt__ZoomLimits>(soap);
    pstOut->ZoomLimits->Range = New<tt__Space1DDescription>(soap);
    pstOut->ZoomLimits->Range->URI = Text(soap, c->szZoomLimitSpace);
    pstOut->ZoomLimits->Range->XRange = range(c->fZoomXMin, c->fZoomXMax);
}

void FillMetadata(struct soap *soap, const ONVIF_METADATA_CFG_S *c, int s32UseCount,
                  struct tt__MetadataConfiguration *pstOut) {
    pstOut->Name = Text(soap, c->szName);
    pstOut->UseCount = s32UseCount;
    pstOut->token = Text(soap, c->szToken);
    pstOut->SessionTimeout = Timeout(soap, c->s32SessionTimeout);
    IPC_CFG_PROTOCOL_S p{};
    // Metadata without a multicast block is still a valid answer, so the failure is not passed on.
    if (!Protocol(&p))
        return;
    // Offset 4 puts metadata above the video and audio ports of stream 0.
    pstOut->Multicast = StreamMulticast(soap, p, 0, 4);
}

// There is one PTZ record, so the index Pick wants starts at 0 and what it writes back is dropped.
ONVIF_PTZ_CFG_S *PTZOf(ONVIF_PTZ_CFG_S *copy, int ONVIF_PTZ_CFG_S::*count) {
    int i = 0;
    return Pick(&g_stOnvifCfg.stPTZCfg, copy, copy != nullptr ? copy->szToken : nullptr, ONVIF_FindPTZCfg,
                count, &i);
}

// Same pattern as PTZ: one record, and null only when a profile's copy names no configuration.
ONVIF_METADATA_CFG_S *MetadataOf(ONVIF_METADATA_CFG_S *copy, int ONVIF_METADATA_CFG_S::*count) {
    int i = 0;
    return Pick(&g_stOnvifCfg.stMetadataCfg, copy, copy != nullptr ? copy->szToken : nullptr,
                ONVIF_FindMetadataCfg, count, &i);
}

}  // namespace

// A profile's PTZ copy that names no configuration is a fault (without detail).
int ONVIF_BuildPTZConfig(struct soap *soap, int, int s32Profile, struct tt__PTZConfiguration *pstOut) {
    ONVIF_PTZ_CFG_S *c = PTZOf(s32Profile >= 0 ? &g_stOnvifCfg.astProfile[s32Profile].stPTZCfg : nullptr,
                               &ONVIF_PTZ_CFG_S::s32UseCount);
    // Success here would leave an element with no token in the answer, so the caller is told and
    // can drop it.
    if (c == nullptr)
        return SOAP_FAULT;
    FillPTZ(soap, c, c->s32UseCount, pstOut);
    return SOAP_OK;
}

// BuildProfile meets the fault by removing the element, so it does not reach the client from
// there. The unnamed index keeps the parameters in line with the other builders.
int ONVIF_BuildPTZ2Config(struct soap *soap, int, int s32Profile, struct tt__PTZConfiguration *pstOut) {
    ONVIF_PTZ_CFG_S *c = PTZOf(s32Profile >= 0 ? &g_stOnvifCfg.astProfile2[s32Profile].stPTZCfg : nullptr,
                               &ONVIF_PTZ_CFG_S::s32UseCount2);
    if (c == nullptr)
        return SOAP_FAULT;
    FillPTZ(soap, c, c->s32UseCount2, pstOut);
    return SOAP_OK;
}

int ONVIF_BuildMetadataConfig(struct soap *soap, int, int s32Profile,
                              struct tt__MetadataConfiguration *pstOut) {
    ONVIF_METADATA_CFG_S *c =
        MetadataOf(s32Profile >= 0 ? &g_stOnvifCfg.astProfile[s32Profile].stMetadataCfg : nullptr,
                   &ONVIF_METADATA_CFG_S::s32UseCount);
    // Unlike PTZ, a copy that names nothing gives success and leaves the output untouched.
    if (c != nullptr)
        FillMetadata(soap, c, c->s32UseCount, pstOut);
    return SOAP_OK;
}

// Serves two paths: GetProfiles passes a slot, while GetMetadataConfigurations passes -1 through
// Answer and gets the global record. Answer calls its builders with an index, so the parameter has
// to stay although it is not read.
int ONVIF_BuildMetadata2Config(struct soap *soap, int, int s32Profile,
                               struct tt__MetadataConfiguration *pstOut) {
    ONVIF_METADATA_CFG_S *c =
        MetadataOf(s32Profile >= 0 ? &g_stOnvifCfg.astProfile2[s32Profile].stMetadataCfg : nullptr,
                   &ONVIF_METADATA_CFG_S::s32UseCount2);
    if (c != nullptr)
        FillMetadata(soap, c, c->s32UseCount2, pstOut);
    return SOAP_OK;
}
