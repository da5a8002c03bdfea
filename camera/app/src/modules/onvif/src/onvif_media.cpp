// Media service (ver10): sources, media profiles, adding and removing their
// configurations, and the configuration reads. Handlers run one at a time on
// the service thread; every check runs before the first change.
#include "onvif_cfg.h"
#include "onvif_internal.h"
#include "onvif_media.h"
#include "onvif_profile_model.h"
#include "onvif_server.h"

#include "ipc_cfg.h"
#include "ipc_cfg_video.h"

#include "soapH.h"

#include <new>
#include <random>
#include <stdio.h>
#include <string.h>
#include <time.h>

namespace {

// Each handler reads and writes this one global structure through here, so a change to a profile
// is visible to the next request at once and reaches the store only when the handler calls
// ONVIF_SaveCfg.
ONVIF_CFG_S &Cfg() { return g_stOnvifCfg; }

// Elements are value-initialised one by one because soap_malloc hands back raw memory: optional
// pointers in the answer must start out null, or the serialiser would follow garbage. Use it only
// for types whose destructor may be skipped.
template <class T>
T *NewArray(struct soap *soap, int n) {
    // Context memory, freed by soap_end without destructors.
    if (n < 1)
        n = 1;
    // A count of 0 still allocates one element, so an empty list has a real pointer beside its
    // size of 0, and it is the size that tells the serialiser how many items to write.
    T *p = static_cast<T *>(soap_malloc(soap, sizeof(T) * n));
    for (int i = 0; p != nullptr && i < n; i++)
        new (&p[i]) T();
    return p;
}

// Optional schema booleans are pointers in the gSOAP structures: null leaves the attribute or
// element out, while a pointer to false states false explicitly.
bool *Bool(struct soap *soap, bool v) {
    bool *p = NewArray<bool>(soap, 1);
    *p = v;
    return p;
}

using onvifmodel::Field;
using onvifmodel::Store;

// The fault helpers return what ONVIF_BuildFault gives, so a handler can hand that straight back
// as its own result. Sender faults blame the request's arguments.
int NoProfile(struct soap *soap) {
    return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoProfile",
                            "The requested profile token ProfileToken does not exist.");
}
int NoConfig(struct soap *soap, const char *pszReason) {
    return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoConfig", pszReason);
}
// A Receiver fault, unlike the two token faults above: the tokens are valid, but the present state
// of the profile does not permit the operation.
int Conflict(struct soap *soap, const char *pszReason) {
    return ONVIF_BuildFault(soap, "SOAP-ENV:Receiver", "ter:Action", "ter:ConfigurationConflict", pszReason);
}
int NoAudio(struct soap *soap) {
    return ONVIF_BuildFault(soap, "SOAP-ENV:Receiver", "ter:ActionNotSupported", "ter:AudioNotSupported",
                            "The device does not support audio.");
}
// Shared by the reads of one configuration through ByToken, which is why the text names no kind of
// configuration.
const char kNoConfigRead[] = "The requested configuration indicated with ConfigurationToken does not exist.";

// Audio support is decided by the used flag of the single global audio configurations, not by what
// a profile holds. Source and encoder have separate flags, and handlers test the one of their own
// kind.
bool AudioSource() { return Cfg().stAudioSourceCfg.s32Used != 0; }
bool AudioEncoder() { return Cfg().stAudioEncoderCfg.s32Used != 0; }

using onvifmodel::Holds;
using onvifmodel::RemoveCopy;

// Builds the whole profile in context memory, so the result lives until soap_end and needs no
// free. Sections the profile does not hold stay null and are left out of the answer. s32Slot must
// be below s32ProfileNum; it is not checked here.
struct tt__Profile *BuildProfile(struct soap *soap, int s32Slot) {
    ONVIF_PROFILE_S &p = Cfg().astProfile[s32Slot];
    auto *out = NewArray<tt__Profile>(soap, 1);
    out->Name = Field(soap, p.szName);
    out->token = Field(soap, p.szToken);
    out->fixed = Bool(soap, p.s32Fixed != 0);
    // In the ONVIF_Build calls the last index picks the origin of the data: a slot number means
    // the copy inside that profile, -1 means the global configuration named by the index before
    // it.
    if (Holds(p.stVideoSourceCfg)) {
        out->VideoSourceConfiguration = NewArray<tt__VideoSourceConfiguration>(soap, 1);
        ONVIF_BuildVideoSourceConfig(soap, 0, s32Slot, out->VideoSourceConfiguration);
    }
    if (Holds(p.stVideoEncoderCfg)) {
        out->VideoEncoderConfiguration = NewArray<tt__VideoEncoderConfiguration>(soap, 1);
        ONVIF_BuildVideoEncoderConfig(soap, 0, s32Slot, out->VideoEncoderConfiguration);
    }
    if (AudioSource() && Holds(p.stAudioSourceCfg)) {
        out->AudioSourceConfiguration = NewArray<tt__AudioSourceConfiguration>(soap, 1);
        ONVIF_BuildAudioSourceConfig(soap, 0, s32Slot, out->AudioSourceConfiguration);
    }
    if (AudioSource() && Holds(p.stAudioEncoderCfg)) {
        out->AudioEncoderConfiguration = NewArray<tt__AudioEncoderConfiguration>(soap, 1);
        ONVIF_BuildAudioEncoderConfig(soap, 0, s32Slot, out->AudioEncoderConfiguration);
    }
    if (Holds(p.stPTZCfg)) {
        out->PTZConfiguration = NewArray<tt__PTZConfiguration>(soap, 1);
        // A PTZ configuration that cannot be built is dropped from the answer, so the other parts
        // of the profile still reach the client.
        if (ONVIF_BuildPTZConfig(soap, 0, s32Slot, out->PTZConfiguration) != SOAP_OK)
            out->PTZConfiguration = nullptr;
    }
    if (Holds(p.stMetadataCfg)) {
        out->MetadataConfiguration = NewArray<tt__MetadataConfiguration>(soap, 1);
        ONVIF_BuildMetadataConfig(soap, 0, s32Slot, out->MetadataConfiguration);
    }
    return out;
}

// The global configurations of one kind: count, then build.
template <class T, class B>
int List(struct soap *soap, int n, bool (*used)(int), B build, int *pSize, T **ppOut) {
    // Two passes are needed because the array has to be sized before it is filled. The filter must
    // give the same answers in both, or the second pass would write past the end. With flags 1, 0,
    // 1, 1 the count is 3 and slots 0, 2 and 3 land in elements 0, 1 and 2.
    int count = 0;
    for (int i = 0; i < n; i++)
        count += used(i) ? 1 : 0;
    *ppOut = NewArray<T>(soap, count);
    *pSize = 0;
    for (int i = 0; i < n; i++)
        if (used(i))
            build(soap, i, -1, &(*ppOut)[(*pSize)++]);
    // Results of the single builds are not looked at, and an empty list is a normal answer, not a
    // fault.
    return SOAP_OK;
}

// These filters index the arrays directly, so the count given to List must not exceed the array's
// length.
bool VideoSourceUsed(int i) { return Cfg().astVideoSourceCfg[i].s32Used != 0; }
bool VideoEncoderUsed(int i) { return Cfg().astVideoEncoderCfg[i].s32Used != 0; }
// Filter for kinds with a single global configuration, which is always listed. It shares its name
// with the template below; where List expects a bool (*)(int), the compiler picks this one by its
// type.
bool One(int) { return true; }

// One global configuration or the profile's own copy.
template <class T, class B>
int One(struct soap *soap, int s32Slot, bool bHolds, B build, int *pSize, T **ppOut) {
    *ppOut = NewArray<T>(soap, 1);
    *pSize = 1;
    // With bHolds true the slot is passed and the profile's copy is built; otherwise -1 is passed
    // and global entry 0 is built. The fallback therefore suits only kinds that have one global
    // configuration; the video handlers call this with true.
    return build(soap, 0, bHolds ? s32Slot : -1, *ppOut);
}

}  // namespace

// The module's own generator: the process-wide one other modules draw from
// is never reseeded.
char *onvifmodel::Field(struct soap *soap, const char *pszText) {
    // Reads at most ONVIF_NAME_LEN - 1 bytes, so a stored field that lacks its terminator cannot
    // run into the next member. pszText must not be null; a failed allocation gives null, which
    // leaves the element out.
    size_t n = strnlen(pszText, ONVIF_NAME_LEN - 1);
    char *out = static_cast<char *>(soap_malloc(soap, n + 1));
    if (out != nullptr) {
        memcpy(out, pszText, n);
        out[n] = '\0';
    }
    return out;
}

// The array reference fixes the destination size at compile time, so a plain pointer cannot be
// passed by mistake. Longer text is cut to ONVIF_NAME_LEN - 1 bytes and always terminated. Bytes
// after the terminator keep their old content, and pszText must not be null.
void onvifmodel::Store(char (&field)[ONVIF_NAME_LEN], const char *pszText) {
    size_t n = strnlen(pszText, ONVIF_NAME_LEN - 1);
    memcpy(field, pszText, n);
    field[n] = '\0';
}

// Gives 0 to 9999999, so at most seven digits are added to a drawn name. The generator is seeded
// from the clock in whole seconds, so calls within the same second return the same number.
unsigned onvifmodel::DrawNumber() {
    std::minstd_rand gen(static_cast<unsigned>(time(nullptr)));
    return static_cast<unsigned>(gen() % 10000000u);
}

// ---- removals ----

int ONVIF_RemoveVideoSourceConfig(int s32Profile) {
    // Refused with -1 while the profile holds a video encoder, since an encoder is only accepted
    // on top of a source. Returns 0 when there was nothing to remove. The caller saves, which lets
    // DeleteProfile chain several removals before one save.
    ONVIF_PROFILE_S &p = Cfg().astProfile[s32Profile];
    if (Holds(p.stVideoEncoderCfg))
        return -1;
    if (!Holds(p.stVideoSourceCfg))
        return 0;
    // The global entry is looked up by the token in the profile's copy, because its use count has
    // to change together with the copy. Without a match nothing is changed and -1 is returned.
    int i = ONVIF_FindVideoSourceCfg(p.stVideoSourceCfg.szToken);
    if (i < 0)
        return -1;
    // The member pointer tells the shared helper which counter of the global configuration this
    // removal concerns.
    RemoveCopy(p.stVideoSourceCfg, Cfg().astVideoSourceCfg[i], &ONVIF_VIDEO_SOURCE_CFG_S::s32UseCount);
    return 0;
}

int ONVIF_RemoveAudioSourceConfig(int s32Profile) {
    // Same rule as for video: the audio encoder has to go first. Here the lookup only confirms
    // that the token is still known, as there is a single global audio source and no index to use.
    ONVIF_PROFILE_S &p = Cfg().astProfile[s32Profile];
    if (Holds(p.stAudioEncoderCfg))
        return -1;
    if (!Holds(p.stAudioSourceCfg))
        return 0;
    if (ONVIF_FindAudioSourceCfg(p.stAudioSourceCfg.szToken) < 0)
        return -1;
    RemoveCopy(p.stAudioSourceCfg, Cfg().stAudioSourceCfg, &ONVIF_AUDIO_SOURCE_CFG_S::s32UseCount);
    return 0;
}

int ONVIF_RemoveVideoEncoderConfig(int s32Profile) {
    ONVIF_PROFILE_S &p = Cfg().astProfile[s32Profile];
    // Both an empty profile and a token without a global entry end up as -1 here and are treated
    // as nothing to do. No other part depends on an encoder, so this removal never reports a
    // conflict.
    int i = Holds(p.stVideoEncoderCfg) ? ONVIF_FindVideoEncoderCfg(p.stVideoEncoderCfg.szToken) : -1;
    if (i < 0)
        return 0;
    RemoveCopy(p.stVideoEncoderCfg, Cfg().astVideoEncoderCfg[i], &ONVIF_VIDEO_ENCODER_CFG_S::s32UseCount);
    return 0;
}

int ONVIF_RemoveAudioEncoderConfig(int s32Profile) {
    ONVIF_PROFILE_S &p = Cfg().astProfile[s32Profile];
    if (!Holds(p.stAudioEncoderCfg) || ONVIF_FindAudioEncoderCfg(p.stAudioEncoderCfg.szToken) < 0)
        return 0;
    RemoveCopy(p.stAudioEncoderCfg, Cfg().stAudioEncoderCfg, &ONVIF_AUDIO_ENCODER_CFG_S::s32UseCount);
    return 0;
}

int ONVIF_RemovePTZConfig(int s32Profile) {
    // PTZ and metadata stand alone in a profile, so their removals return 0 in every case and have
    // no order to respect.
    ONVIF_PROFILE_S &p = Cfg().astProfile[s32Profile];
    if (!Holds(p.stPTZCfg) || ONVIF_FindPTZCfg(p.stPTZCfg.szToken) < 0)
        return 0;
    RemoveCopy(p.stPTZCfg, Cfg().stPTZCfg, &ONVIF_PTZ_CFG_S::s32UseCount);
    return 0;
}

int ONVIF_RemoveMetadataConfig(int s32Profile) {
    ONVIF_PROFILE_S &p = Cfg().astProfile[s32Profile];
    if (!Holds(p.stMetadataCfg) || ONVIF_FindMetadataCfg(p.stMetadataCfg.szToken) < 0)
        return 0;
    RemoveCopy(p.stMetadataCfg, Cfg().stMetadataCfg, &ONVIF_METADATA_CFG_S::s32UseCount);
    return 0;
}

// ---- capabilities and sources ----

SOAP_FMAC5 int SOAP_FMAC6 __trt__GetServiceCapabilities(struct soap *soap, struct _trt__GetServiceCapabilities *,
                                                        struct _trt__GetServiceCapabilitiesResponse &r) {
    // All values are fixed at build time; nothing is read from the configuration. The profile
    // limit is the same constant that CreateProfile enforces, so the two cannot drift apart.
    auto *c = NewArray<trt__Capabilities>(soap, 1);
    c->ProfileCapabilities = NewArray<trt__ProfileCapabilities>(soap, 1);
    c->ProfileCapabilities->MaximumNumberOfProfiles = NewArray<int>(soap, 1);
    *c->ProfileCapabilities->MaximumNumberOfProfiles = ONVIF_PROFILE_NUM;
    auto *s = c->StreamingCapabilities = NewArray<trt__StreamingCapabilities>(soap, 1);
    s->RTPMulticast = Bool(soap, true);
    s->RTP_USCORETCP = Bool(soap, true);
    s->RTP_USCORERTSP_USCORETCP = Bool(soap, true);
    s->NonAggregateControl = Bool(soap, false);
    s->NoRTSPStreaming = Bool(soap, false);
    // One false value serves six attributes, which works because the answer is only read after
    // this point. Changing one of them to true needs its own Bool, or all six would change.
    bool *no = Bool(soap, false);
    c->SnapshotUri = c->Rotation = c->VideoSourceMode = c->OSD = c->TemporaryOSDText = c->EXICompression = no;
    r.Capabilities = c;
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__GetVideoSources(struct soap *soap, struct _trt__GetVideoSources *,
                                                 struct _trt__GetVideoSourcesResponse &r) {
    static IPC_CFG_VIDEO_S video;  // large; the service thread is the only user
    // The frame rate mode and sensor type come from the video parameters of the camera, while the
    // number of sources and their tokens come from the ONVIF configuration. A failed read ends the
    // request before anything is allocated.
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_ALL, &video) != 0) {
        IPC_LOG_ERR(ONVIF, "GetVideoSources: get param error\n");
        return SOAP_FAULT;
    }
    int n = Cfg().s32VideoSourceNum;
    // The stored count is used as an index limit, so it is forced into 0 to IPC_CFG_SNS_NUM first:
    // a negative value gives 0 and an empty list, a larger one gives the limit.
    n = n < 0 ? 0 : n > IPC_CFG_SNS_NUM ? IPC_CFG_SNS_NUM : n;
    r.VideoSources = NewArray<tt__VideoSource>(soap, n);
    r.__sizeVideoSources = n;
    for (int i = 0; i < n; i++) {
        tt__VideoSource &v = r.VideoSources[i];
        // This is the token of the physical source, a different field from szToken, which names
        // the configuration that refers to it.
        v.token = Field(soap, Cfg().astVideoSourceCfg[i].szSourceToken);
        v.Framerate = static_cast<float>(ONVIF_FpsModeRate(video.astVin[i].u32FpsMode));
        v.Resolution = NewArray<tt__VideoResolution>(soap, 1);
        ONVIF_SensorSize(video.astVin[i].szSnsType, &v.Resolution->Width, &v.Resolution->Height);
    }
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__GetAudioSources(struct soap *soap, struct _trt__GetAudioSources *,
                                                 struct _trt__GetAudioSourcesResponse &r) {
    IPC_CFG_AUDIO_S a{};
    // The parameter read comes before the support check, so a failed read answers with the plain
    // SOAP_FAULT even on a device without audio.
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_AUDIO, 0, &a) != 0) {
        IPC_LOG_ERR(ONVIF, "GetAudioSources: get param error\n");
        return SOAP_FAULT;
    }
    if (!AudioSource())
        return NoAudio(soap);
    r.AudioSources = NewArray<tt__AudioSource>(soap, 1);
    r.__sizeAudioSources = 1;
    r.AudioSources->token = Field(soap, Cfg().stAudioSourceCfg.szSourceToken);
    r.AudioSources->Channels = static_cast<int>(a.u32Channel);
    return SOAP_OK;
}

// ---- profiles ----

SOAP_FMAC5 int SOAP_FMAC6 __trt__CreateProfile(struct soap *soap, struct _trt__CreateProfile *q,
                                               struct _trt__CreateProfileResponse &r) {
    // Compared as it would be stored: a longer token must not duplicate one.
    char token[ONVIF_NAME_LEN] = "";
    // An absent or empty token skips the duplicate test, since one is drawn further down. The cut
    // matters here: two long tokens that differ only after ONVIF_NAME_LEN - 1 bytes would be
    // stored alike, and the second is refused.
    if (q->Token != nullptr)
        Store(token, q->Token);
    if (token[0] != '\0' && ONVIF_FindProfile(token) >= 0)
        return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:ProfileExists",
                                "A profile with the token ProfileToken already exists.");
    // Profiles fill slots 0 to s32ProfileNum - 1 without gaps, so the count is also the first free
    // slot. DeleteProfile keeps this true by closing the gap it makes.
    int slot = Cfg().s32ProfileNum;
    if (slot >= ONVIF_PROFILE_NUM)
        return ONVIF_BuildFault(soap, "SOAP-ENV:Receiver", "ter:Action", "ter:MaxNVTProfiles",
                                "The maximum number of supported profiles supported by the device has been reached.");
    ONVIF_PROFILE_S &p = Cfg().astProfile[slot];
    // Clearing the slot makes the new profile hold no configuration and not be fixed, whatever was
    // in that memory before.
    memset(&p, 0, sizeof p);
    auto name = [&](char (&field)[ONVIF_NAME_LEN], const char *given) {
        char drawn[32];
        // Slot 2 with the draw 1234567 gives "Profile21234567". Name and token are handled
        // separately, so a client may supply one and have the other drawn.
        snprintf(drawn, sizeof drawn, "Profile%d%u", slot, onvifmodel::DrawNumber());
        Store(field, given != nullptr && given[0] != '\0' ? given : drawn);
    };
    name(p.szName, q->Name);
    name(p.szToken, q->Token);
    // The count is raised only after the slot is filled and before the save, so that the saved
    // image includes the new profile.
    Cfg().s32ProfileNum++;
    ONVIF_SaveCfg();
    // The answer is taken from the stored fields, so a client sees its name and token as they were
    // cut and learns a drawn token, which it needs for later calls.
    r.Profile = NewArray<tt__Profile>(soap, 1);
    r.Profile->Name = Field(soap, p.szName);
    r.Profile->token = Field(soap, p.szToken);
    r.Profile->fixed = Bool(soap, false);
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__GetProfile(struct soap *soap, struct _trt__GetProfile *q,
                                            struct _trt__GetProfileResponse &r) {
    int slot = ONVIF_FindProfile(q->ProfileToken);
    if (slot < 0)
        return NoProfile(soap);
    // The slot is good only within this request: deleting a profile shifts the ones behind it, so
    // handlers look the token up again each time.
    r.Profile = BuildProfile(soap, slot);
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__GetProfiles(struct soap *soap, struct _trt__GetProfiles *,
                                             struct _trt__GetProfilesResponse &r) {
    int n = Cfg().s32ProfileNum;
    r.Profiles = NewArray<tt__Profile>(soap, n);
    r.__sizeProfiles = n;
    // A shallow copy: the pointers inside still refer to what BuildProfile allocated, which stays
    // valid because both live in the same context memory until soap_end.
    for (int i = 0; i < n; i++)
        r.Profiles[i] = *BuildProfile(soap, i);
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__DeleteProfile(struct soap *soap, struct _trt__DeleteProfile *q,
                                               struct _trt__DeleteProfileResponse &) {
    int slot = ONVIF_FindProfile(q->ProfileToken);
    if (slot < 0)
        return NoProfile(soap);
    if (Cfg().astProfile[slot].s32Fixed == 1)
        return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:Action", "ter:DeletionOfFixedProfile",
                                "The fixed Profile cannot be deleted.");
    // Encoders go before sources, because the source removals refuse while an encoder is held and
    // would leave the global use count unchanged. The removals run before the slot is overwritten,
    // as they need the tokens in the profile's copies.
    ONVIF_RemoveVideoEncoderConfig(slot);
    ONVIF_RemoveAudioEncoderConfig(slot);
    ONVIF_RemoveVideoSourceConfig(slot);
    ONVIF_RemoveAudioSourceConfig(slot);
    ONVIF_RemovePTZConfig(slot);
    ONVIF_RemoveMetadataConfig(slot);
    int n = Cfg().s32ProfileNum;
    // With four profiles and slot 1 deleted, 2 moves to 1 and 3 to 2, then slot 3 is cleared and
    // the count becomes 3. Use counts need no change for the moved profiles, since each still
    // holds the same configurations.
    for (int i = slot; i + 1 < n; i++)
        Cfg().astProfile[i] = Cfg().astProfile[i + 1];
    memset(&Cfg().astProfile[n - 1], 0, sizeof(ONVIF_PROFILE_S));
    Cfg().s32ProfileNum = n - 1;
    ONVIF_SaveCfg();
    return SOAP_OK;
}

// ---- adding configurations ----

namespace {

// Copies the configuration in, counted in the media count.
template <class C>
void AddCopy(C &copy, C &global) {
    // Names the s32UseCount member for every configuration type, so the add handlers need not
    // repeat it. Both arguments must be of one type, as the profile keeps a full copy and not a
    // reference.
    onvifmodel::AddCopy(copy, global, &C::s32UseCount);
}

}  // namespace

SOAP_FMAC5 int SOAP_FMAC6 __trt__AddVideoSourceConfiguration(struct soap *soap, struct _trt__AddVideoSourceConfiguration *q,
                                                             struct _trt__AddVideoSourceConfigurationResponse &) {
    int slot = ONVIF_FindProfile(q->ProfileToken);
    if (slot < 0)
        return NoProfile(soap);
    int i = ONVIF_FindVideoSourceCfg(q->ConfigurationToken);
    if (i < 0)
        return NoConfig(soap, "The VideoSourceConfiguration indicated by the ConfigurationToken does not exist.");
    // The profile receives a copy of the global configuration, which is what later reads of this
    // profile build from. A source has no precondition of its own, so only the two tokens are
    // checked.
    AddCopy(Cfg().astProfile[slot].stVideoSourceCfg, Cfg().astVideoSourceCfg[i]);
    ONVIF_SaveCfg();
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__AddVideoEncoderConfiguration(struct soap *soap,
                                                              struct _trt__AddVideoEncoderConfiguration *q,
                                                              struct _trt__AddVideoEncoderConfigurationResponse &) {
    int slot = ONVIF_FindProfile(q->ProfileToken);
    if (slot < 0)
        return NoProfile(soap);
    int i = ONVIF_FindVideoEncoderCfg(q->ConfigurationToken);
    if (i < 0)
        return NoConfig(soap, "The VideoEncoderConfiguration indicated by the ConfigurationToken does not exist.");
    // The encoder needs a video source in the profile first. This is the counterpart of the
    // refusal in ONVIF_RemoveVideoSourceConfig; together they keep an encoder from being added or
    // left without a source.
    if (!Holds(Cfg().astProfile[slot].stVideoSourceCfg))
        return Conflict(soap, "Other configurations of the media profile conflicts with the one to add and adding it "
                              "would cause a conflicting media profile.");
    AddCopy(Cfg().astProfile[slot].stVideoEncoderCfg, Cfg().astVideoEncoderCfg[i]);
    ONVIF_SaveCfg();
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__AddAudioSourceConfiguration(struct soap *soap, struct _trt__AddAudioSourceConfiguration *q,
                                                             struct _trt__AddAudioSourceConfigurationResponse &) {
    // Support is tested before the tokens, so a device without audio answers AudioNotSupported
    // even when the profile token is wrong as well.
    if (!AudioSource())
        return NoAudio(soap);
    int slot = ONVIF_FindProfile(q->ProfileToken);
    if (slot < 0)
        return NoProfile(soap);
    if (ONVIF_FindAudioSourceCfg(q->ConfigurationToken) < 0)
        return NoConfig(soap, "The AudioSourceConfiguration indicated by the ConfigurationToken does not exist.");
    AddCopy(Cfg().astProfile[slot].stAudioSourceCfg, Cfg().stAudioSourceCfg);
    ONVIF_SaveCfg();
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__AddAudioEncoderConfiguration(struct soap *soap,
                                                              struct _trt__AddAudioEncoderConfiguration *q,
                                                              struct _trt__AddAudioEncoderConfigurationResponse &) {
    if (!AudioEncoder())
        return NoAudio(soap);
    int slot = ONVIF_FindProfile(q->ProfileToken);
    if (slot < 0)
        return NoProfile(soap);
    // The configuration token is checked before the source is looked at, so an unknown token is a
    // fault even for a profile without an audio source.
    if (ONVIF_FindAudioEncoderCfg(q->ConfigurationToken) < 0)
        return NoConfig(soap, "The AudioEncoderConfiguration indicated by the ConfigurationToken does not exist.");
    // Without an audio source nothing is added, and no fault.
    if (Holds(Cfg().astProfile[slot].stAudioSourceCfg))
        AddCopy(Cfg().astProfile[slot].stAudioEncoderCfg, Cfg().stAudioEncoderCfg);
    ONVIF_SaveCfg();
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__AddPTZConfiguration(struct soap *soap, struct _trt__AddPTZConfiguration *q,
                                                     struct _trt__AddPTZConfigurationResponse &) {
    int slot = ONVIF_FindProfile(q->ProfileToken);
    if (slot < 0)
        return NoProfile(soap);
    if (ONVIF_FindPTZCfg(q->ConfigurationToken) < 0)
        return NoConfig(soap, "The PTZConfiguration indicated by the ConfigurationToken does not exist.");
    // Needs neither a video source nor an encoder in the profile, so it may be added in any order.
    AddCopy(Cfg().astProfile[slot].stPTZCfg, Cfg().stPTZCfg);
    ONVIF_SaveCfg();
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__AddMetadataConfiguration(struct soap *soap, struct _trt__AddMetadataConfiguration *q,
                                                          struct _trt__AddMetadataConfigurationResponse &) {
    int slot = ONVIF_FindProfile(q->ProfileToken);
    if (slot < 0)
        return NoProfile(soap);
    if (ONVIF_FindMetadataCfg(q->ConfigurationToken) < 0)
        return NoConfig(soap, "The MetadataConfiguration indicated by the ConfigurationToken does not exist.");
    AddCopy(Cfg().astProfile[slot].stMetadataCfg, Cfg().stMetadataCfg);
    ONVIF_SaveCfg();
    return SOAP_OK;
}

// ---- removing configurations ----

namespace {

// Common path of the six remove requests. A remover returns non-zero only before it has changed
// anything, so a conflict leaves both the profile and the store as they were. Removing something
// the profile does not hold succeeds.
int Remove(struct soap *soap, const char *pszProfile, int (*remove)(int), const char *pszConflict) {
    int slot = ONVIF_FindProfile(pszProfile);
    if (slot < 0)
        return NoProfile(soap);
    if (remove(slot) != 0)
        return Conflict(soap, pszConflict);
    ONVIF_SaveCfg();
    return SOAP_OK;
}

}  // namespace

SOAP_FMAC5 int SOAP_FMAC6 __trt__RemoveVideoSourceConfiguration(struct soap *soap,
                                                                struct _trt__RemoveVideoSourceConfiguration *q,
                                                                struct _trt__RemoveVideoSourceConfigurationResponse &) {
    return Remove(soap, q->ProfileToken, ONVIF_RemoveVideoSourceConfig,
                  "Other configurations of the media profile are dependant on the VideoSourceConfiguration and "
                  "removing it would cause a conflicting media profile.");
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__RemoveAudioSourceConfiguration(struct soap *soap,
                                                                struct _trt__RemoveAudioSourceConfiguration *q,
                                                                struct _trt__RemoveAudioSourceConfigurationResponse &) {
    return Remove(soap, q->ProfileToken, ONVIF_RemoveAudioSourceConfig,
                  "Other configurations of the media profile are dependant on the AudioSourceConfiguration and "
                  "removing it would cause a conflicting media profile.");
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__RemoveVideoEncoderConfiguration(struct soap *soap,
                                                                 struct _trt__RemoveVideoEncoderConfiguration *q,
                                                                 struct _trt__RemoveVideoEncoderConfigurationResponse &) {
    // The conflict text may be null because this remover returns 0 on every path; the same goes
    // for audio encoder, PTZ and metadata. If one of them gains a refusal, it needs a text here
    // too.
    return Remove(soap, q->ProfileToken, ONVIF_RemoveVideoEncoderConfig, nullptr);
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__RemoveAudioEncoderConfiguration(struct soap *soap,
                                                                 struct _trt__RemoveAudioEncoderConfiguration *q,
                                                                 struct _trt__RemoveAudioEncoderConfigurationResponse &) {
    return Remove(soap, q->ProfileToken, ONVIF_RemoveAudioEncoderConfig, nullptr);
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__RemovePTZConfiguration(struct soap *soap, struct _trt__RemovePTZConfiguration *q,
                                                        struct _trt__RemovePTZConfigurationResponse &) {
    return Remove(soap, q->ProfileToken, ONVIF_RemovePTZConfig, nullptr);
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__RemoveMetadataConfiguration(struct soap *soap,
                                                             struct _trt__RemoveMetadataConfiguration *q,
                                                             struct _trt__RemoveMetadataConfigurationResponse &) {
    return Remove(soap, q->ProfileToken, ONVIF_RemoveMetadataConfig, nullptr);
}

// ---- reading configurations ----

SOAP_FMAC5 int SOAP_FMAC6 __trt__GetVideoSourceConfigurations(struct soap *soap, struct _trt__GetVideoSourceConfigurations *,
                                                              struct _trt__GetVideoSourceConfigurationsResponse &r) {
    // Looks at global slots 0 and 1 and lists the used ones. The element type is deduced from the
    // response member, so the builder and that member must agree.
    return List(soap, 2, VideoSourceUsed, ONVIF_BuildVideoSourceConfig, &r.__sizeConfigurations, &r.Configurations);
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__GetVideoEncoderConfigurations(struct soap *soap,
                                                               struct _trt__GetVideoEncoderConfigurations *,
                                                               struct _trt__GetVideoEncoderConfigurationsResponse &r) {
    return List(soap, 4, VideoEncoderUsed, ONVIF_BuildVideoEncoderConfig, &r.__sizeConfigurations, &r.Configurations);
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__GetAudioSourceConfigurations(struct soap *soap, struct _trt__GetAudioSourceConfigurations *,
                                                              struct _trt__GetAudioSourceConfigurationsResponse &r) {
    // This check stands in for a used filter: One accepts the single entry unconditionally, so an
    // unused configuration has to be turned away here.
    if (!AudioSource())
        return NoAudio(soap);
    return List(soap, 1, One, ONVIF_BuildAudioSourceConfig, &r.__sizeConfigurations, &r.Configurations);
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__GetAudioEncoderConfigurations(struct soap *soap,
                                                               struct _trt__GetAudioEncoderConfigurations *,
                                                               struct _trt__GetAudioEncoderConfigurationsResponse &r) {
    if (!AudioEncoder())
        return NoAudio(soap);
    return List(soap, 1, One, ONVIF_BuildAudioEncoderConfig, &r.__sizeConfigurations, &r.Configurations);
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__GetMetadataConfigurations(struct soap *soap, struct _trt__GetMetadataConfigurations *,
                                                           struct _trt__GetMetadataConfigurationsResponse &r) {
    return List(soap, 1, One, ONVIF_BuildMetadataConfig, &r.__sizeConfigurations, &r.Configurations);
}

namespace {

// A configuration by its token (global; audio support is not required).
template <class T, class B>
int ByToken(struct soap *soap, int s32Index, B build, T **ppOut) {
    // The callers pass the result of a Find function directly, so a negative index means an
    // unknown token. It must be tested before the build, which uses the index to pick the global
    // entry.
    if (s32Index < 0)
        return NoConfig(soap, kNoConfigRead);
    *ppOut = NewArray<T>(soap, 1);
    // Always builds the global configuration, so the answer can differ from the copy a profile
    // holds under the same token. The builder's result becomes the result of the request.
    return build(soap, s32Index, -1, *ppOut);
}

}  // namespace

SOAP_FMAC5 int SOAP_FMAC6 __trt__GetVideoSourceConfiguration(struct soap *soap, struct _trt__GetVideoSourceConfiguration *q,
                                                             struct _trt__GetVideoSourceConfigurationResponse &r) {
    return ByToken(soap, ONVIF_FindVideoSourceCfg(q->ConfigurationToken), ONVIF_BuildVideoSourceConfig,
                   &r.Configuration);
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__GetVideoEncoderConfiguration(struct soap *soap,
                                                              struct _trt__GetVideoEncoderConfiguration *q,
                                                              struct _trt__GetVideoEncoderConfigurationResponse &r) {
    return ByToken(soap, ONVIF_FindVideoEncoderCfg(q->ConfigurationToken), ONVIF_BuildVideoEncoderConfig,
                   &r.Configuration);
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__GetAudioSourceConfiguration(struct soap *soap, struct _trt__GetAudioSourceConfiguration *q,
                                                             struct _trt__GetAudioSourceConfigurationResponse &r) {
    return ByToken(soap, ONVIF_FindAudioSourceCfg(q->ConfigurationToken), ONVIF_BuildAudioSourceConfig,
                   &r.Configuration);
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__GetAudioEncoderConfiguration(struct soap *soap,
                                                              struct _trt__GetAudioEncoderConfiguration *q,
                                                              struct _trt__GetAudioEncoderConfigurationResponse &r) {
    return ByToken(soap, ONVIF_FindAudioEncoderCfg(q->ConfigurationToken), ONVIF_BuildAudioEncoderConfig,
                   &r.Configuration);
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__GetMetadataConfiguration(struct soap *soap, struct _trt__GetMetadataConfiguration *q,
                                                          struct _trt__GetMetadataConfigurationResponse &r) {
    return ByToken(soap, ONVIF_FindMetadataCfg(q->ConfigurationToken), ONVIF_BuildMetadataConfig, &r.Configuration);
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__GetCompatibleVideoSourceConfigurations(
    struct soap *soap, struct _trt__GetCompatibleVideoSourceConfigurations *q,
    struct _trt__GetCompatibleVideoSourceConfigurationsResponse &r) {
    int slot = ONVIF_FindProfile(q->ProfileToken);
    if (slot < 0)
        return NoProfile(soap);
    // A profile that already has a video source gets just its own copy back; otherwise each used
    // global source is offered.
    if (Holds(Cfg().astProfile[slot].stVideoSourceCfg))
        return One(soap, slot, true, ONVIF_BuildVideoSourceConfig, &r.__sizeConfigurations, &r.Configurations);
    return List(soap, 2, VideoSourceUsed, ONVIF_BuildVideoSourceConfig, &r.__sizeConfigurations, &r.Configurations);
}

namespace {
// List takes a plain function pointer, which cannot carry the wanted channel, so it is passed
// through this variable. It must be set right before the List call, and it relies on requests not
// overlapping.
int g_s32CompatibleChannel = 0;
bool SameChannel(int i) {
    return VideoEncoderUsed(i) && Cfg().astVideoEncoderCfg[i].s32Channel == g_s32CompatibleChannel;
}
}  // namespace

SOAP_FMAC5 int SOAP_FMAC6 __trt__GetCompatibleVideoEncoderConfigurations(
    struct soap *soap, struct _trt__GetCompatibleVideoEncoderConfigurations *q,
    struct _trt__GetCompatibleVideoEncoderConfigurationsResponse &r) {
    int slot = ONVIF_FindProfile(q->ProfileToken);
    if (slot < 0)
        return NoProfile(soap);
    const ONVIF_PROFILE_S &p = Cfg().astProfile[slot];
    if (Holds(p.stVideoEncoderCfg))
        return One(soap, slot, true, ONVIF_BuildVideoEncoderConfig, &r.__sizeConfigurations, &r.Configurations);
    // Encoders are matched by the channel of the profile's video source: with channel 1, only used
    // encoders whose s32Channel is 1 are listed. If none matches, the answer is an empty list and
    // not a fault.
    g_s32CompatibleChannel = p.stVideoSourceCfg.s32Channel;
    return List(soap, 4, SameChannel, ONVIF_BuildVideoEncoderConfig, &r.__sizeConfigurations, &r.Configurations);
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__GetCompatibleAudioSourceConfigurations(
    struct soap *soap, struct _trt__GetCompatibleAudioSourceConfigurations *q,
    struct _trt__GetCompatibleAudioSourceConfigurationsResponse &r) {
    if (!AudioSource())
        return NoAudio(soap);
    int slot = ONVIF_FindProfile(q->ProfileToken);
    if (slot < 0)
        return NoProfile(soap);
    IPC_CFG_AUDIO_S a{};
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_AUDIO, 0, &a) != 0) {
        IPC_LOG_ERR(ONVIF, "GetCompatibleAudioSourceConfigurations: get param error\n");
        return SOAP_FAULT;
    }
    // The Holds result selects between the profile's copy and the single global configuration, so
    // exactly one entry is returned either way.
    return One(soap, slot, Holds(Cfg().astProfile[slot].stAudioSourceCfg), ONVIF_BuildAudioSourceConfig,
               &r.__sizeConfigurations, &r.Configurations);
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__GetCompatibleAudioEncoderConfigurations(
    struct soap *soap, struct _trt__GetCompatibleAudioEncoderConfigurations *q,
    struct _trt__GetCompatibleAudioEncoderConfigurationsResponse &r) {
    if (!AudioEncoder())
        return NoAudio(soap);
    int slot = ONVIF_FindProfile(q->ProfileToken);
    if (slot < 0)
        return NoProfile(soap);
    // Unlike AddAudioEncoderConfiguration, this does not look at whether the profile has an audio
    // source; the encoder is listed in both cases.
    return One(soap, slot, Holds(Cfg().astProfile[slot].stAudioEncoderCfg), ONVIF_BuildAudioEncoderConfig,
               &r.__sizeConfigurations, &r.Configurations);
}

SOAP_FMAC5 int SOAP_FMAC6 __trt__GetCompatibleMetadataConfigurations(
    struct soap *soap, struct _trt__GetCompatibleMetadataConfigurations *q,
    struct _trt__GetCompatibleMetadataConfigurationsResponse &r) {
    int slot = ONVIF_FindProfile(q->ProfileToken);
    if (slot < 0)
        return NoProfile(soap);
    // Metadata has no support flag to test, so once the profile is found the answer holds one
    // entry, its own copy or the global one.
    return One(soap, slot, Holds(Cfg().astProfile[slot].stMetadataCfg), ONVIF_BuildMetadataConfig,
               &r.__sizeConfigurations, &r.Configurations);
}
