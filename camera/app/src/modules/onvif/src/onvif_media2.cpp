// Media2 service (ver20): its own table of profiles over the configurations
// of the media service, counted in UseCount2; configuration lists, the
// configuration reads and the sets that change nothing. Handlers run one at a
// time on the service thread.
#include "onvif_cfg.h"
#include "onvif_internal.h"
#include "onvif_media.h"
#include "onvif_profile_model.h"
#include "onvif_server.h"

#include "soapH.h"

#include <new>
#include <stdio.h>
#include <string.h>

namespace {

using onvifmodel::Holds;

// Answers media2 requests from one table of profiles in the shared configuration, where slots 0 to
// s32Profile2Num - 1 are packed and each holds its own copies of global configurations. A request
// names a profile or configuration by token, and the handlers turn that token into a slot or index
// before anything else. Changes run from HandleList through IndexOf into
// ONVIF_UpdateProfile2Config, which edits memory only, so the handler must call ONVIF_SaveCfg
// afterwards. Reads go either through BuildProfile, which answers a profile's copies, or through
// Tokens and Answer, which answer the global records. A video encoder may be held only beside a
// video source, which fixes the order of additions and removals.
ONVIF_CFG_S &Cfg() {
    return g_stOnvifCfg;
}

template <class T>
T *New(struct soap *soap, int n = 1) {
    // Context memory, freed by soap_end without destructors.
    T *p = static_cast<T *>(soap_malloc(soap, sizeof(T) * static_cast<size_t>(n < 1 ? 1 : n)));
    // Only n elements are constructed, although room for one is reserved when n is 0, so an empty
    // list still gets a pointer while its element stays raw memory. T() zeroes plain types, so
    // New<bool> starts as false and New<int> as 0.
    for (int i = 0; p != nullptr && i < n; i++)
        new (&p[i]) T();
    return p;
}

// gSOAP models an optional element as a pointer and leaves it out when null, so an explicit false
// needs an object of its own.
bool *Bool(struct soap *soap, bool v) {
    bool *p = New<bool>(soap);
    *p = v;
    return p;
}

using onvifmodel::Field;
using onvifmodel::Store;

// Clients may send an element with no text; it counts here the same as one left out.
bool Given(const char *pszText) {
    return pszText != nullptr && pszText[0] != '\0';
}

// The fault's return value goes straight back from the handler, which ends the request with it.
int NoProfile(struct soap *soap) {
    return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoProfile",
                            "The requested profile token ProfileToken does not exist.");
}
int NoConfig(struct soap *soap, const char *pszReason) {
    return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoConfig", pszReason);
}
// Reported as a Receiver fault, unlike the unknown tokens above: the request is well formed but
// the profile's present contents rule it out.
int Conflict(struct soap *soap, const char *pszReason) {
    return ONVIF_BuildFault(soap, "SOAP-ENV:Receiver", "ter:Action", "ter:ConfigurationConflict", pszReason);
}
const char kAddConflict[] =
    "Other configurations of the media profile conflicts with the one to add and adding it "
    "would cause a conflicting media profile.";
const char kRemoveConflict[] =
    "Other configurations of the media profile are dependant on the "
    "VideoSourceConfiguration and removing it would cause a conflicting media profile.";
const char kNoConfigRead[] = "The requested configuration indicated with ConfigurationToken does not exist.";
const char kNoSetConfig[] = "The configuration does not exist.";

// The kind table: its position is the kind number.
const char *const kKind[ONVIF_KIND_NUM] = {"VideoSource", "VideoEncoder", "AudioSource", "AudioEncoder",
                                           "PTZ",         "Metadata",     "All"};

// The match is exact and case sensitive, and null gives -1. "All" gets a number although it names
// no single configuration, so callers handle it apart: HandleList skips it and GetProfiles widens
// it to every kind.
int KindOf(const char *pszType) {
    for (int i = 0; pszType != nullptr && i < ONVIF_KIND_NUM; i++)
        if (strcmp(pszType, kKind[i]) == 0)
            return i;
    return -1;
}

// The configuration of the kind the token names, or -1 (also for the audio
// kinds, which a media2 profile cannot hold).
int IndexOf(int s32Kind, const char *pszToken) {
    switch (s32Kind) {
        case ONVIF_KIND_VIDEO_SOURCE:
            return ONVIF_FindVideoSourceCfg(pszToken);
        case ONVIF_KIND_VIDEO_ENCODER:
            return ONVIF_FindVideoEncoderCfg(pszToken);
        case ONVIF_KIND_PTZ:
            return ONVIF_FindPTZCfg(pszToken);
        case ONVIF_KIND_METADATA:
            return ONVIF_FindMetadataCfg(pszToken);
        // Audio kinds pass KindOf but end here, so an audio item in a list is logged as an index
        // error and skipped rather than refused.
        default:
            return -1;
    }
}

// Handles a configuration list item by item in request order: items of an
// unknown kind or naming nothing are logged and skipped. With bStop the first
// refused kind operation ends the list (earlier items stay applied): -1.
int HandleList(const char *pszOp, int s32Slot, int n, const ns1__ConfigurationRef *pstItems, int s32Mode,
               bool bStop) {
    // A null array counts as an empty list whatever n says, and an empty list succeeds.
    for (int i = 0; pstItems != nullptr && i < n; i++) {
        int kind = KindOf(pstItems[i].Type);
        if (kind < 0 || kind == ONVIF_KIND_ALL) {
            ONVIF_LOG(IPC_DBG_LOG_LEVEL_WARN, pszOp, "config type error\n");
            continue;
        }
        // For an addition the index picks the global record to copy. For a removal it only proves
        // that the token names something.
        int index = IndexOf(kind, pstItems[i].Token);
        if (index < 0) {
            ONVIF_LOG(IPC_DBG_LOG_LEVEL_WARN, pszOp, "config index error\n");
            continue;
        }
        // A refusal matters only with bStop. For an empty profile given VideoEncoder and then
        // VideoSource, the encoder is refused first: AddConfiguration stops there with nothing
        // added, while CreateProfile goes on and ends with the source alone.
        if (ONVIF_UpdateProfile2Config(s32Slot, kind, index, s32Mode) != 0 && bStop)
            return -1;
    }
    return 0;
}

template <class C>
void AddCopy(C &copy, C &global) {
    // Both services use the same record types, so the member pointer decides whose count moves;
    // this one leaves s32UseCount, the media service's count, out of it.
    onvifmodel::AddCopy(copy, global, &C::s32UseCount2);
}

// Removal of a kind other than the video source: a copy naming nothing is
// refused, nothing held succeeds.
template <class C>
int RemoveHeld(C &copy, C *pstGlobals, int (*pfnFind)(const char *)) {
    // With nothing held there is no count to lower, so removing twice does no harm and
    // DeleteProfile can ask for every kind blindly.
    if (!Holds(copy))
        return 0;
    // The copy is traced back to its global record by token, because that record carries the count
    // to be lowered.
    int i = pfnFind(copy.szToken);
    if (i < 0)
        return -1;
    // For PTZ and metadata pstGlobals points at a single record, not an array, so the lookup must
    // give 0 for them.
    onvifmodel::RemoveCopy(copy, pstGlobals[i], &C::s32UseCount2);
    return 0;
}

}  // namespace

// ---- the kind operation ----

int ONVIF_RemoveVideoSource2Config(int s32Profile) {
    // The slot is used unchecked; ONVIF_UpdateProfile2Config tests its range before coming here,
    // and another caller must do the same.
    ONVIF_PROFILE2_S &p = Cfg().astProfile2[s32Profile];
    // The encoder depends on the source, so it has to go first. Without this refusal a profile
    // could keep an encoder with no source, a state the addition below does not let arise.
    if (Holds(p.stVideoEncoderCfg))
        return -1;
    return RemoveHeld(p.stVideoSourceCfg, Cfg().astVideoSourceCfg, ONVIF_FindVideoSourceCfg);
}

// No other kind depends on the encoder, so there is no conflict to test. As with the source, the
// caller vouches for the slot.
int ONVIF_RemoveVideoEncoder2Config(int s32Profile) {
    return RemoveHeld(Cfg().astProfile2[s32Profile].stVideoEncoderCfg, Cfg().astVideoEncoderCfg,
                      ONVIF_FindVideoEncoderCfg);
}

// Adds or removes one kind in one profile and returns 0, or -1 when refused. It writes nothing to
// storage, which lets the handlers apply a whole list and save once.
int ONVIF_UpdateProfile2Config(int s32Profile, int s32Kind, int s32Index, int s32Mode) {
    // The bound is the size of the table, not the number of profiles in use, because CreateProfile
    // fills its slot before raising the count.
    if (s32Profile < 0 || s32Profile >= ONVIF_PROFILE_NUM)
        return -1;
    ONVIF_PROFILE2_S &p = Cfg().astProfile2[s32Profile];
    // s32Index plays no part in a removal: a profile has room for one copy of each kind, so the
    // kind alone finds it.
    if (s32Mode == ONVIF_UPDATE_REMOVE) {
        switch (s32Kind) {
            case ONVIF_KIND_VIDEO_SOURCE:
                return ONVIF_RemoveVideoSource2Config(s32Profile);
            case ONVIF_KIND_VIDEO_ENCODER:
                return ONVIF_RemoveVideoEncoder2Config(s32Profile);
            case ONVIF_KIND_PTZ:
                return RemoveHeld(p.stPTZCfg, &Cfg().stPTZCfg, ONVIF_FindPTZCfg);
            case ONVIF_KIND_METADATA:
                return RemoveHeld(p.stMetadataCfg, &Cfg().stMetadataCfg, ONVIF_FindMetadataCfg);
            default:
                return -1;
        }
    }
    // Any mode other than ONVIF_UPDATE_REMOVE is taken as an addition.
    switch (s32Kind) {
        case ONVIF_KIND_VIDEO_SOURCE:
            // The bounds 2 here and 4 for the encoders are the array sizes that the list handlers
            // below also rely on.
            if (s32Index < 0 || s32Index >= 2)
                return -1;
            AddCopy(p.stVideoSourceCfg, Cfg().astVideoSourceCfg[s32Index]);
            return 0;
        case ONVIF_KIND_VIDEO_ENCODER:
            // An encoder is accepted only once the profile holds a source, so a request must list
            // VideoSource before VideoEncoder.
            if (s32Index < 0 || s32Index >= 4 || !Holds(p.stVideoSourceCfg))
                return -1;
            AddCopy(p.stVideoEncoderCfg, Cfg().astVideoEncoderCfg[s32Index]);
            return 0;
        // PTZ and metadata have one global record each, so the index is not looked at.
        case ONVIF_KIND_PTZ:
            AddCopy(p.stPTZCfg, Cfg().stPTZCfg);
            return 0;
        case ONVIF_KIND_METADATA:
            AddCopy(p.stMetadataCfg, Cfg().stMetadataCfg);
            return 0;
        // The audio kinds and "All" are refused here as well, for callers that do not come through
        // HandleList.
        default:
            return -1;
    }
}

// ---- capabilities ----

SOAP_FMAC5 int SOAP_FMAC6 __ns1__GetServiceCapabilities(struct soap *soap,
                                                        struct _ns1__GetServiceCapabilities *,
                                                        struct _ns1__GetServiceCapabilitiesResponse &r) {
    auto *c = New<ns1__Capabilities2>(soap);
    c->ProfileCapabilities = New<ns1__ProfileCapabilities>(soap);
    c->ProfileCapabilities->MaximumNumberOfProfiles = New<int>(soap);
    *c->ProfileCapabilities->MaximumNumberOfProfiles = ONVIF_PROFILE_NUM;
    // Names the four kinds that IndexOf can resolve; a kind added there belongs in this text too.
    c->ProfileCapabilities->ConfigurationsSupported =
        soap_strdup(soap, "VideoSource VideoEncoder Metadata PTZ");
    auto *s = c->StreamingCapabilities = New<ns1__StreamingCapabilities>(soap);
    s->RTSPStreaming = Bool(soap, true);
    s->RTPMulticast = Bool(soap, true);
    s->RTP_USCORERTSP_USCORETCP = Bool(soap, true);
    s->NonAggregateControl = Bool(soap, false);
    s->AutoStartMulticast = Bool(soap, false);
    // One false serves seven fields, which holds as long as they are only read for the answer. To
    // turn one of them on, give it a Bool of its own, since writing through the pointer would turn
    // on all seven.
    bool *no = Bool(soap, false);
    c->SnapshotUri = c->Rotation = c->VideoSourceMode = c->OSD = c->TemporaryOSDText = c->Mask =
        c->SourceMask = no;
    r.Capabilities = c;
    return SOAP_OK;
}

// ---- profiles ----

SOAP_FMAC5 int SOAP_FMAC6 __ns1__CreateProfile(struct soap *soap, struct _ns1__CreateProfile *q,
                                               struct _ns1__CreateProfileResponse &r) {
    // The new profile goes behind the last one, and because the table is packed the count is also
    // the first free slot. A full table is refused before anything is touched.
    int slot = Cfg().s32Profile2Num;
    if (slot < 0 || slot >= ONVIF_PROFILE_NUM)
        return ONVIF_BuildFault(
            soap, "SOAP-ENV:Receiver", "ter:Action", "ter:MaxNVTProfiles",
            "The maximum number of supported profiles supported by the device has been reached.");
    ONVIF_PROFILE2_S &p = Cfg().astProfile2[slot];
    // The slot is wiped so that nothing an earlier profile left there can show through as a held
    // copy or a fixed flag.
    memset(&p, 0, sizeof p);
    char drawn[32];
    // Slot number and drawn number are joined without a separator: slot 2 and 4711 give
    // "Profile24711". The longest result has 28 characters, so 32 bytes are enough.
    snprintf(drawn, sizeof drawn, "Profile%d%u", slot, onvifmodel::DrawNumber());
    Store(p.szName, Given(q->Name) ? q->Name : drawn);
    // The token is always the camera's own.
    snprintf(drawn, sizeof drawn, "Profile%d%u", slot, onvifmodel::DrawNumber());
    // A second draw makes the token, so a name chosen by the client never turns into one. The slot
    // digit is only a seed: DeleteProfile shifts slots while tokens stay, so it must not be read
    // back as a position.
    Store(p.szToken, drawn);
    // An encoder listed before its video source is skipped.
    HandleList("CreateProfile", slot, q->__sizeConfiguration, q->Configuration, ONVIF_UPDATE_ADD, false);
    // Counted only after the record is complete, and whatever items were skipped, so creation
    // succeeds even when no configuration could be added.
    Cfg().s32Profile2Num = slot + 1;
    ONVIF_SaveCfg();
    r.Token = Field(soap, p.szToken);
    return SOAP_OK;
}

namespace {

// Builds one profile from its own copies, with only the kinds that are both selected and held. The
// slot must be valid; GetProfiles ensures this.
ns1__MediaProfile BuildProfile(struct soap *soap, int s32Slot, const bool (&abKind)[ONVIF_KIND_NUM]) {
    ONVIF_PROFILE2_S &p = Cfg().astProfile2[s32Slot];
    ns1__MediaProfile out{};
    out.Name = Field(soap, p.szName);
    out.token = Field(soap, p.szToken);
    out.fixed = Bool(soap, p.s32Fixed != 0);
    // The set is present even if it stays empty, so a client sees a profile without configurations
    // rather than no set.
    auto *set = out.Configurations = New<ns1__ConfigurationSet>(soap);
    if (abKind[ONVIF_KIND_VIDEO_SOURCE] && Holds(p.stVideoSourceCfg)) {
        set->VideoSource = New<tt__VideoSourceConfiguration>(soap);
        // The index 0 is a placeholder: with a slot given, the builder finds the real index from
        // the tokens in the copy.
        ONVIF_BuildVideoSource2Config(soap, 0, s32Slot, set->VideoSource);
    }
    if (abKind[ONVIF_KIND_VIDEO_ENCODER] && Holds(p.stVideoEncoderCfg)) {
        set->VideoEncoder = New<tt__VideoEncoder2Configuration>(soap);
        ONVIF_BuildVideoEncoder2Config(soap, 0, s32Slot, set->VideoEncoder);
    }
    if (abKind[ONVIF_KIND_PTZ] && Holds(p.stPTZCfg)) {
        set->PTZ = New<tt__PTZConfiguration>(soap);
        // Among the four builders only this one reports a copy that names nothing. The element is
        // then dropped, so one stale copy does not cost the client the whole list.
        if (ONVIF_BuildPTZ2Config(soap, 0, s32Slot, set->PTZ) != SOAP_OK)
            set->PTZ = nullptr;
    }
    if (abKind[ONVIF_KIND_METADATA] && Holds(p.stMetadataCfg)) {
        set->Metadata = New<tt__MetadataConfiguration>(soap);
        ONVIF_BuildMetadata2Config(soap, 0, s32Slot, set->Metadata);
    }
    return out;
}

}  // namespace

SOAP_FMAC5 int SOAP_FMAC6 __ns1__GetProfiles(struct soap *soap, struct _ns1__GetProfiles *q,
                                             struct _ns1__GetProfilesResponse &r) {
    // No list selects every kind, "All" too; texts the table lacks select nothing.
    bool kinds[ONVIF_KIND_NUM] = {};
    bool all = q->__sizeType <= 0 || q->Type == nullptr;
    for (int i = 0; !all && i < q->__sizeType; i++) {
        // "All" ends the loop at once through its condition. An unknown text gives -1 and must not
        // be used as an index.
        int k = KindOf(q->Type[i]);
        if (k == ONVIF_KIND_ALL)
            all = true;
        else if (k >= 0)
            kinds[k] = true;
    }
    if (all)
        for (bool &k : kinds)
            k = true;
    // first and n bound a half-open range. Three profiles and no token give 0 to 3, so three
    // answers; a token found in slot 2 gives 2 to 3, so one.
    int first = 0, n = Cfg().s32Profile2Num;
    if (Given(q->Token)) {
        first = ONVIF_FindProfile2(q->Token);
        if (first < 0)
            return NoProfile(soap);
        n = first + 1;
    }
    r.__sizeProfiles = n - first;
    r.Profiles = New<ns1__MediaProfile>(soap, r.__sizeProfiles);
    for (int i = first; i < n; i++)
        r.Profiles[i - first] = BuildProfile(soap, i, kinds);
    return SOAP_OK;
}

// The whole list is applied before the name is changed and the table saved, so a refused item
// keeps the old name and skips the save.
SOAP_FMAC5 int SOAP_FMAC6 __ns1__AddConfiguration(struct soap *soap, struct _ns1__AddConfiguration *q,
                                                  struct _ns1__AddConfigurationResponse &) {
    int slot = ONVIF_FindProfile2(q->ProfileToken);
    if (slot < 0)
        return NoProfile(soap);
    // A refused item leaves the earlier ones in memory, unsaved.
    if (HandleList("AddConfiguration", slot, q->__sizeConfiguration, q->Configuration, ONVIF_UPDATE_ADD,
                   true) != 0)
        return Conflict(soap, kAddConflict);
    // An empty name leaves the present one alone, so a client can add configurations without
    // renaming.
    if (Given(q->Name))
        Store(Cfg().astProfile2[slot].szName, q->Name);
    ONVIF_SaveCfg();
    return SOAP_OK;
}

// Order counts in the list: with both kinds held, VideoEncoder before VideoSource succeeds, while
// the reverse is refused at the first item and changes nothing.
SOAP_FMAC5 int SOAP_FMAC6 __ns1__RemoveConfiguration(struct soap *soap, struct _ns1__RemoveConfiguration *q,
                                                     struct _ns1__RemoveConfigurationResponse &) {
    int slot = ONVIF_FindProfile2(q->ProfileToken);
    if (slot < 0)
        return NoProfile(soap);
    if (HandleList("RemoveConfiguration", slot, q->__sizeConfiguration, q->Configuration, ONVIF_UPDATE_REMOVE,
                   true) != 0)
        return Conflict(soap, kRemoveConflict);
    ONVIF_SaveCfg();
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __ns1__DeleteProfile(struct soap *soap, struct _ns1__DeleteProfile *q,
                                               struct _ns1__DeleteProfileResponse &) {
    int slot = ONVIF_FindProfile2(q->Token);
    if (slot < 0)
        return NoProfile(soap);
    // Tested before any removal, so a refused deletion leaves the profile's copies and the counts
    // as they were.
    if (Cfg().astProfile2[slot].s32Fixed == 1)
        return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:Action", "ter:DeletionOfFixedProfile",
                                "The fixed Profile cannot be deleted.");
    // The encoder comes before the source because the source is refused while an encoder is held.
    // Removing lowers the counts of the global records; simply wiping the slot would leave them
    // too high. Results are ignored, as the slot goes anyway.
    for (int kind : {ONVIF_KIND_VIDEO_ENCODER, ONVIF_KIND_VIDEO_SOURCE, ONVIF_KIND_PTZ, ONVIF_KIND_METADATA})
        ONVIF_UpdateProfile2Config(slot, kind, 0, ONVIF_UPDATE_REMOVE);
    int n = Cfg().s32Profile2Num;
    // Closes the gap so the table stays packed. With four profiles and slot 1 deleted, 2 moves to
    // 1 and 3 to 2, then slot 3 is wiped and the count becomes 3. Slot numbers held across a
    // deletion are therefore stale, tokens are not.
    for (int i = slot; i + 1 < n; i++)
        Cfg().astProfile2[i] = Cfg().astProfile2[i + 1];
    // After the shift the last slot still duplicates the one before it, so it is cleared.
    memset(&Cfg().astProfile2[n - 1], 0, sizeof(ONVIF_PROFILE2_S));
    Cfg().s32Profile2Num = n - 1;
    ONVIF_SaveCfg();
    return SOAP_OK;
}

// ---- reading configurations ----

namespace {

// The profile named (tested first, when given) and the configuration named
// (when given): 0, or the fault. *ps32Slot is -1 without a profile token,
// *ps32Index -1 without a configuration token.
int Tokens(struct soap *soap, const char *pszConfig, const char *pszProfile, int (*pfnFind)(const char *),
           int *ps32Slot, int *ps32Index) {
    *ps32Slot = *ps32Index = -1;
    // An unknown profile is answered first, even if the configuration token is wrong too. With
    // both tokens valid both outputs are set, and the callers below let the configuration decide.
    if (Given(pszProfile) && (*ps32Slot = ONVIF_FindProfile2(pszProfile)) < 0)
        return NoProfile(soap);
    if (Given(pszConfig) && (*ps32Index = pfnFind(pszConfig)) < 0)
        return NoConfig(soap, kNoConfigRead);
    return SOAP_OK;
}

// The global configurations of the indexes listed, in order.
template <class T, class B>
int Answer(struct soap *soap, const int *ps32Index, int n, B build, int *pSize, T **ppOut) {
    *ppOut = New<T>(soap, n);
    *pSize = n;
    // Profile -1 makes the builder take the global record at the index, so name and count are the
    // global ones even when a profile led to it. With n at 0 the answer is an empty list, not a
    // fault.
    for (int i = 0; i < n; i++)
        build(soap, ps32Index[i], -1, &(*ppOut)[i]);
    return SOAP_OK;
}

}  // namespace

SOAP_FMAC5 int SOAP_FMAC6
__ns1__GetVideoSourceConfigurations(struct soap *soap, struct _ns1__GetVideoSourceConfigurations *q,
                                    struct _ns1__GetVideoSourceConfigurationsResponse &r) {
    int slot, index;
    if (int err =
            Tokens(soap, q->ConfigurationToken, q->ProfileToken, ONVIF_FindVideoSourceCfg, &slot, &index))
        return err;
    int list[2], n = 0;
    // Three cases in falling priority: the configuration named, the one the profile points to, or
    // every one in use.
    if (index >= 0) {
        list[n++] = index;
    } else if (slot >= 0) {
        // The profile's channel serves as index, and anything but 1 becomes 0. A freshly created
        // profile without a source has channel 0 from the wipe and so answers configuration 0.
        int ch = Cfg().astProfile2[slot].stVideoSourceCfg.s32Channel;
        list[n++] = ch == 1 ? 1 : 0;
    } else {
        // Records not in use are left out; with two records the list cannot outgrow its two
        // places.
        for (int i = 0; i < 2; i++)
            if (Cfg().astVideoSourceCfg[i].s32Used)
                list[n++] = i;
    }
    return Answer(soap, list, n, ONVIF_BuildVideoSource2Config, &r.__sizeConfigurations, &r.Configurations);
}

SOAP_FMAC5 int SOAP_FMAC6
__ns1__GetVideoEncoderConfigurations(struct soap *soap, struct _ns1__GetVideoEncoderConfigurations *q,
                                     struct _ns1__GetVideoEncoderConfigurationsResponse &r) {
    int slot, index;
    if (int err =
            Tokens(soap, q->ConfigurationToken, q->ProfileToken, ONVIF_FindVideoEncoderCfg, &slot, &index))
        return err;
    int list[4], n = 0;
    if (index >= 0) {
        list[n++] = index;
    } else if (slot >= 0) {
        // The stream index kept in the copy picks the encoder. A value outside 0 to 3 falls back
        // to 0 instead of reading past the array, so 5 answers encoder 0.
        int k = Cfg().astProfile2[slot].stVideoEncoderCfg.s32StreamIndex;
        list[n++] = k >= 0 && k < 4 ? k : 0;
    } else {
        // The encoders of the sensor that the first profile's video source names.
        int ch = Cfg().astProfile2[0].stVideoSourceCfg.s32Channel;
        // Suppose encoders 0 and 1 are on channel 0 and 2 and 3 on channel 1: a first profile on
        // channel 1 then gets 2 and 3 only.
        for (int i = 0; i < 4; i++)
            if (Cfg().astVideoEncoderCfg[i].s32Used && Cfg().astVideoEncoderCfg[i].s32Channel == ch)
                list[n++] = i;
    }
    return Answer(soap, list, n, ONVIF_BuildVideoEncoder2Config, &r.__sizeConfigurations, &r.Configurations);
}

SOAP_FMAC5 int SOAP_FMAC6
__ns1__GetMetadataConfigurations(struct soap *soap, struct _ns1__GetMetadataConfigurations *q,
                                 struct _ns1__GetMetadataConfigurationsResponse &r) {
    int slot, index;
    // The tokens are checked for their faults alone. Slot and index go unused, because one
    // metadata record serves every profile.
    if (int err = Tokens(soap, q->ConfigurationToken, q->ProfileToken, ONVIF_FindMetadataCfg, &slot, &index))
        return err;
    const int one = 0;
    return Answer(soap, &one, 1, ONVIF_BuildMetadata2Config, &r.__sizeConfigurations, &r.Configurations);
}

SOAP_FMAC5 int SOAP_FMAC6
__ns1__SetVideoSourceConfiguration(struct soap *soap, struct _ns1__SetVideoSourceConfiguration *q,
                                   struct _ns1__SetVideoSourceConfigurationResponse &) {
    // The null test comes first because the token is read through the pointer. Success means only
    // that the token exists; no other field of the request is read.
    if (q->Configuration == nullptr || ONVIF_FindVideoSourceCfg(q->Configuration->token) < 0)
        return NoConfig(soap, kNoSetConfig);
    return SOAP_OK;
}

SOAP_FMAC5 int SOAP_FMAC6 __ns1__SetMetadataConfiguration(struct soap *soap,
                                                          struct _ns1__SetMetadataConfiguration *q,
                                                          struct _ns1__SetMetadataConfigurationResponse &) {
    // Same contract as the video source set: an existing token is acknowledged and nothing is
    // stored, so there is no save.
    if (q->Configuration == nullptr || ONVIF_FindMetadataCfg(q->Configuration->token) < 0)
        return NoConfig(soap, kNoSetConfig);
    return SOAP_OK;
}
