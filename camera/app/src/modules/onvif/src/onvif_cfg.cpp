// ONVIF state image: layout checks, load, rebuild from the defaults, save,
// and the token lookups.
#include "onvif_cfg.h"
#include "onvif_internal.h"

#include "ipc_board.h"
#include "ipc_cfg.h"
#include "ipc_cfg_video.h"
#include "ipc_comm.h"
#include "ipc_dbg_log.h"

#include <mutex>
#include <stdarg.h>
#include <string>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

// The file is the record's bytes; the camera and the host are little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the image file is little-endian");
static_assert(sizeof(float) == 4, "the image holds 32-bit floats");
// The size and offset asserts from here on pin the record layout, because ONVIF_SaveCfg writes the
// struct as raw bytes and ONVIF_LoadCfg copies them straight back. A moved field stops the build;
// without that, a stored file of the same length would load with values in the wrong members.
static_assert(sizeof(ONVIF_VIDEO_SOURCE_CFG_S) == 76, "");
static_assert(offsetof(ONVIF_VIDEO_SOURCE_CFG_S, szName) == 16, "");
static_assert(offsetof(ONVIF_VIDEO_SOURCE_CFG_S, szToken) == 36, "");
static_assert(offsetof(ONVIF_VIDEO_SOURCE_CFG_S, szSourceToken) == 56, "");
static_assert(sizeof(ONVIF_VIDEO_ENCODER_CFG_S) == 64, "");
static_assert(offsetof(ONVIF_VIDEO_ENCODER_CFG_S, s32StreamIndex) == 8, "");
static_assert(offsetof(ONVIF_VIDEO_ENCODER_CFG_S, s32UseCount2) == 16, "");
static_assert(offsetof(ONVIF_VIDEO_ENCODER_CFG_S, szName) == 20, "");
static_assert(offsetof(ONVIF_VIDEO_ENCODER_CFG_S, szToken) == 40, "");
static_assert(offsetof(ONVIF_VIDEO_ENCODER_CFG_S, s32SessionTimeout) == 60, "");
static_assert(sizeof(ONVIF_AUDIO_ENCODER_CFG_S) == 60, "");
static_assert(offsetof(ONVIF_AUDIO_ENCODER_CFG_S, szName) == 16, "");
static_assert(offsetof(ONVIF_AUDIO_ENCODER_CFG_S, szToken) == 36, "");
static_assert(offsetof(ONVIF_AUDIO_ENCODER_CFG_S, s32SessionTimeout) == 56, "");
static_assert(sizeof(ONVIF_METADATA_CFG_S) == 52, "");
static_assert(offsetof(ONVIF_METADATA_CFG_S, szName) == 8, "");
static_assert(offsetof(ONVIF_METADATA_CFG_S, szToken) == 28, "");
static_assert(offsetof(ONVIF_METADATA_CFG_S, s32SessionTimeout) == 48, "");
// This block is embedded in the image itself and in each record of both profile tables, so growth
// here shifts the offsets asserted for all three containing types.
static_assert(sizeof(ONVIF_PTZ_CFG_S) == 5488, "");
static_assert(offsetof(ONVIF_PTZ_CFG_S, szName) == 8, "");
static_assert(offsetof(ONVIF_PTZ_CFG_S, szToken) == 28, "");
static_assert(offsetof(ONVIF_PTZ_CFG_S, szNodeName) == 48, "");
static_assert(offsetof(ONVIF_PTZ_CFG_S, szNodeToken) == 68, "");
static_assert(offsetof(ONVIF_PTZ_CFG_S, szPanTiltPositionSpace) == 88, "");
static_assert(offsetof(ONVIF_PTZ_CFG_S, szZoomPositionSpace) == 216, "");
static_assert(offsetof(ONVIF_PTZ_CFG_S, szPanTiltTranslationSpace) == 344, "");
static_assert(offsetof(ONVIF_PTZ_CFG_S, szZoomTranslationSpace) == 472, "");
static_assert(offsetof(ONVIF_PTZ_CFG_S, szPanTiltVelocitySpace) == 600, "");
static_assert(offsetof(ONVIF_PTZ_CFG_S, szZoomVelocitySpace) == 728, "");
static_assert(offsetof(ONVIF_PTZ_CFG_S, s32DefaultTimeout) == 856, "");
static_assert(offsetof(ONVIF_PTZ_CFG_S, fPanTiltSpeedX) == 860, "");
static_assert(offsetof(ONVIF_PTZ_CFG_S, fPanTiltSpeedY) == 864, "");
static_assert(offsetof(ONVIF_PTZ_CFG_S, szPanTiltSpeedSpace) == 868, "");
static_assert(offsetof(ONVIF_PTZ_CFG_S, fZoomSpeedX) == 996, "");
static_assert(offsetof(ONVIF_PTZ_CFG_S, szZoomSpeedSpace) == 1000, "");
static_assert(offsetof(ONVIF_PTZ_CFG_S, fPanTiltXMax) == 1128, "");
static_assert(offsetof(ONVIF_PTZ_CFG_S, fPanTiltXMin) == 1132, "");
static_assert(offsetof(ONVIF_PTZ_CFG_S, fPanTiltYMax) == 1136, "");
static_assert(offsetof(ONVIF_PTZ_CFG_S, fPanTiltYMin) == 1140, "");
static_assert(offsetof(ONVIF_PTZ_CFG_S, szPanTiltLimitSpace) == 1144, "");
static_assert(offsetof(ONVIF_PTZ_CFG_S, fZoomXMax) == 1272, "");
static_assert(offsetof(ONVIF_PTZ_CFG_S, fZoomXMin) == 1276, "");
static_assert(offsetof(ONVIF_PTZ_CFG_S, szZoomLimitSpace) == 1280, "");
static_assert(offsetof(ONVIF_PTZ_CFG_S, aszPresetToken) == 1408, "");
static_assert(sizeof(ONVIF_PROFILE_S) == 6116, "");
static_assert(offsetof(ONVIF_PROFILE_S, szToken) == 20, "");
static_assert(offsetof(ONVIF_PROFILE_S, au8Reserved) == 40, "");
static_assert(offsetof(ONVIF_PROFILE_S, s32Fixed) == 296, "");
static_assert(offsetof(ONVIF_PROFILE_S, stVideoSourceCfg) == 300, "");
static_assert(offsetof(ONVIF_PROFILE_S, stVideoEncoderCfg) == 376, "");
static_assert(offsetof(ONVIF_PROFILE_S, stAudioSourceCfg) == 440, "");
static_assert(offsetof(ONVIF_PROFILE_S, stAudioEncoderCfg) == 516, "");
static_assert(offsetof(ONVIF_PROFILE_S, stPTZCfg) == 576, "");
static_assert(offsetof(ONVIF_PROFILE_S, stMetadataCfg) == 6064, "");
// The same parts as ONVIF_PROFILE_S without the two audio blocks: 6116 - 76 - 60 = 5980. That is
// why PTZ sits at 440 here and at 576 there.
static_assert(sizeof(ONVIF_PROFILE2_S) == 5980, "");
static_assert(offsetof(ONVIF_PROFILE2_S, s32Fixed) == 296, "");
static_assert(offsetof(ONVIF_PROFILE2_S, stVideoSourceCfg) == 300, "");
static_assert(offsetof(ONVIF_PROFILE2_S, stVideoEncoderCfg) == 376, "");
static_assert(offsetof(ONVIF_PROFILE2_S, stPTZCfg) == 440, "");
static_assert(offsetof(ONVIF_PROFILE2_S, stMetadataCfg) == 5928, "");
// The tables account for the total: astProfile takes 4 * 6116 bytes from 8788 up to 33252, then
// comes the second count, and astProfile2 takes 4 * 5980 bytes from 33256 up to 57176.
static_assert(sizeof(ONVIF_CFG_S) == 57176, "");
static_assert(offsetof(ONVIF_CFG_S, u8VersionMajor) == 4, "");
static_assert(offsetof(ONVIF_CFG_S, u8VersionMinor) == 5, "");
static_assert(offsetof(ONVIF_CFG_S, s32ScopeNum) == 8, "");
static_assert(offsetof(ONVIF_CFG_S, as32ScopeDef) == 12, "");
static_assert(offsetof(ONVIF_CFG_S, aszScopeItem) == 92, "");
static_assert(offsetof(ONVIF_CFG_S, s32DiscoveryMode) == 2652, "");
static_assert(offsetof(ONVIF_CFG_S, s32ProtocolNum) == 2656, "");
static_assert(offsetof(ONVIF_CFG_S, as32ProtocolName) == 2660, "");
static_assert(offsetof(ONVIF_CFG_S, as32ProtocolEnabled) == 2676, "");
// Start of the range that ONVIF_BuildDefMedia clears; it ends just before s32ProfileNum at 8784. A
// field added between the two is wiped with the media defaults, one added outside is not.
static_assert(offsetof(ONVIF_CFG_S, s32VideoSourceNum) == 2692, "");
static_assert(offsetof(ONVIF_CFG_S, s32VideoEncoderNum) == 2696, "");
static_assert(offsetof(ONVIF_CFG_S, astVideoSourceCfg) == 2700, "");
static_assert(offsetof(ONVIF_CFG_S, astVideoEncoderCfg) == 2852, "");
static_assert(offsetof(ONVIF_CFG_S, stAudioSourceCfg) == 3108, "");
static_assert(offsetof(ONVIF_CFG_S, stAudioEncoderCfg) == 3184, "");
static_assert(offsetof(ONVIF_CFG_S, stPTZCfg) == 3244, "");
static_assert(offsetof(ONVIF_CFG_S, stMetadataCfg) == 8732, "");
static_assert(offsetof(ONVIF_CFG_S, s32ProfileNum) == 8784, "");
static_assert(offsetof(ONVIF_CFG_S, astProfile) == 8788, "");
static_assert(offsetof(ONVIF_CFG_S, s32Profile2Num) == 33252, "");
static_assert(offsetof(ONVIF_CFG_S, astProfile2) == 33256, "");

// The one live copy of the state, also read directly by the device service for its version. Code
// that must see an index and its record unchanged together holds ONVIF_LockImage across both
// steps.
ONVIF_CFG_S g_stOnvifCfg;

namespace {

// Serves as the file length, as the value of u32Length and as the number of bytes written, so the
// three agree by construction.
constexpr unsigned kImageLen = sizeof(ONVIF_CFG_S);
constexpr const char *kScopeRoot = "onvif://www.onvif.org/";
constexpr const char *kPtzSpace = "http://www.onvif.org/ver10/tptz/";

// Not recursive: a thread that holds it through ONVIF_LockImage must release it before calling
// ONVIF_SaveCfg, ONVIF_CopyScopes or the discovery mode functions, which lock it themselves.
std::mutex g_imageMutex;
// Set only after a load or a rebuild has succeeded, so a failed ONVIF_CfgInit can be called again.
bool g_initialised = false;

// Declared apart from the definition because GCC takes the format attribute only on a declaration.
// It lets the compiler check the arguments against the format string.
template <size_t N>
void SetText(char (&field)[N], const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// N is deduced from the array, so the bound follows the field's real size. A longer text is cut to
// N - 1 characters and still terminated; bytes after the terminator keep their old content. It
// takes arrays only, since a plain pointer has no N.
template <size_t N>
void SetText(char (&field)[N], const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(field, N, fmt, ap);
    va_end(ap);
}

// Counts the set bits among the lowest ones and ignores those above: 0b1011 gives 3 with bits = 4,
// but 2 with bits = 2.
int BitCount(unsigned v, int bits) {
    int n = 0;
    for (int i = 0; i < bits; i++)
        n += (v >> i) & 1;
    return n;
}

// An empty string stands for a path that could not be built. Callers test for it before they open,
// replace or unlink.
std::string CfgPath() {
    char buf[512];
    return IPC_ROOT_Path(ONVIF_CFG_FILE, buf, sizeof buf) != nullptr ? buf : std::string();
}

// memchr stops at N, so a field filled to its last byte is reported as unterminated without
// reading into its neighbour, which strlen would do.
template <size_t N>
bool Terminated(const char (&field)[N]) {
    return memchr(field, '\0', N) != nullptr;
}

bool Terminated(const ONVIF_VIDEO_SOURCE_CFG_S &c) {
    return Terminated(c.szName) && Terminated(c.szToken) && Terminated(c.szSourceToken);
}
bool Terminated(const ONVIF_VIDEO_ENCODER_CFG_S &c) { return Terminated(c.szName) && Terminated(c.szToken); }
bool Terminated(const ONVIF_AUDIO_ENCODER_CFG_S &c) { return Terminated(c.szName) && Terminated(c.szToken); }
bool Terminated(const ONVIF_METADATA_CFG_S &c) { return Terminated(c.szName) && Terminated(c.szToken); }
// The preset tokens are an array of texts and are walked one by one; the first unterminated one
// settles the answer before the single fields are looked at.
bool Terminated(const ONVIF_PTZ_CFG_S &c) {
    for (const auto &p : c.aszPresetToken)
        if (!Terminated(p))
            return false;
    return Terminated(c.szName) && Terminated(c.szToken) && Terminated(c.szNodeName) && Terminated(c.szNodeToken) &&
           Terminated(c.szPanTiltPositionSpace) && Terminated(c.szZoomPositionSpace) &&
           Terminated(c.szPanTiltTranslationSpace) && Terminated(c.szZoomTranslationSpace) &&
           Terminated(c.szPanTiltVelocitySpace) && Terminated(c.szZoomVelocitySpace) &&
           Terminated(c.szPanTiltSpeedSpace) && Terminated(c.szZoomSpeedSpace) && Terminated(c.szPanTiltLimitSpace) &&
           Terminated(c.szZoomLimitSpace);
}
// Covers what both profile types have in common; Plausible adds the audio blocks for astProfile.
// The Terminated overloads must stay above this template: they live in the unnamed namespace,
// where argument-dependent lookup on the global struct types would not find later ones.
template <class P>
bool TerminatedProfile(const P &p) {
    return Terminated(p.szName) && Terminated(p.szToken) && Terminated(p.stVideoSourceCfg) &&
           Terminated(p.stVideoEncoderCfg) && Terminated(p.stPTZCfg) && Terminated(p.stMetadataCfg);
}

// A file written by this program: counts within their tables and every text
// terminated, so that no lookup or answer reads past a field.
bool Plausible(const ONVIF_CFG_S &c) {
    // A count equal to its table size is a full table and passes; a negative one is refused. The
    // video source and encoder counts are not tested here because ONVIF_LoadCfg compares them with
    // the capability bits, which allow at most 2 and 4.
    if (c.s32ScopeNum < 0 || c.s32ScopeNum > ONVIF_SCOPE_NUM || c.s32ProfileNum < 0 ||
        c.s32ProfileNum > ONVIF_PROFILE_NUM || c.s32Profile2Num < 0 || c.s32Profile2Num > ONVIF_PROFILE_NUM ||
        c.s32ProtocolNum < 0 || c.s32ProtocolNum > ONVIF_PROTOCOL_NUM)
        return false;
    // This loop and those after it check whole tables, not just the entries in use. Unused slots
    // pass because ONVIF_CfgInit zeroes the image before it is built, and a zeroed text is
    // terminated.
    for (const auto &s : c.aszScopeItem)
        if (!Terminated(s))
            return false;
    for (const auto &v : c.astVideoSourceCfg)
        if (!Terminated(v))
            return false;
    for (const auto &v : c.astVideoEncoderCfg)
        if (!Terminated(v))
            return false;
    for (const auto &p : c.astProfile)
        if (!TerminatedProfile(p) || !Terminated(p.stAudioSourceCfg) || !Terminated(p.stAudioEncoderCfg))
            return false;
    for (const auto &p : c.astProfile2)
        if (!TerminatedProfile(p))
            return false;
    return Terminated(c.stAudioSourceCfg) && Terminated(c.stAudioEncoderCfg) && Terminated(c.stPTZCfg) &&
           Terminated(c.stMetadataCfg);
}

// Writes into a block the caller has cleared. The use counts are not set here; they start from
// that zero and grow as the profiles are built.
void BuildDefPTZ(ONVIF_PTZ_CFG_S *p) {
    SetText(p->szName, "PTZ_Cfg_Name");
    SetText(p->szToken, "PTZ_Cfg_Toekn");
    SetText(p->szNodeName, "PTZ_Node_Name");
    SetText(p->szNodeToken, "PTZ_Node_Token");
    // The longest of these addresses, the pan/tilt translation space, has 69 characters and fits
    // the 128 bytes each space field has.
    SetText(p->szPanTiltPositionSpace, "%sPanTiltSpaces/PositionGenericSpace", kPtzSpace);
    SetText(p->szZoomPositionSpace, "%sZoomSpaces/PositionGenericSpace", kPtzSpace);
    SetText(p->szPanTiltTranslationSpace, "%sPanTiltSpaces/TranslationGenericSpace", kPtzSpace);
    SetText(p->szZoomTranslationSpace, "%sZoomSpaces/TranslationGenericSpace", kPtzSpace);
    SetText(p->szPanTiltVelocitySpace, "%sPanTiltSpaces/VelocityGenericSpace", kPtzSpace);
    SetText(p->szZoomVelocitySpace, "%sZoomSpaces/VelocityGenericSpace", kPtzSpace);
    p->s32DefaultTimeout = 50;
    p->fPanTiltSpeedX = 0.5f;
    p->fPanTiltSpeedY = 0.5f;
    SetText(p->szPanTiltSpeedSpace, "%sPanTiltSpaces/GenericSpeedSpace", kPtzSpace);
    p->fZoomSpeedX = 0.5f;
    SetText(p->szZoomSpeedSpace, "%sZoomSpaces/ZoomGenericSpeedSpace", kPtzSpace);
    p->fPanTiltXMax = 1.0f;
    p->fPanTiltXMin = -1.0f;
    p->fPanTiltYMax = 1.0f;
    p->fPanTiltYMin = -1.0f;
    // The limits reuse the position spaces, so this copy must come after szPanTiltPositionSpace
    // has been filled. Passing the text through "%s" keeps it from being read as a format.
    SetText(p->szPanTiltLimitSpace, "%s", p->szPanTiltPositionSpace);
    p->fZoomXMax = 1.0f;
    p->fZoomXMin = -1.0f;
    SetText(p->szZoomLimitSpace, "%s", p->szZoomPositionSpace);
    // The number in the token is the slot index, so the token in slot 3 is "Preset3".
    for (int i = 0; i < ONVIF_PRESET_NUM; i++)
        SetText(p->aszPresetToken[i], "Preset%d", i);
}

// Media (ver10) profiles, one per enabled stream in stream order.
void ONVIF_BuildProfileS() {
    // Static keeps the record off the stack, which means that one thread at a time may run this
    // function.
    static IPC_CFG_VIDEO_S video;
    // On failure the count and table stay as they were. During ONVIF_CfgInit that means zero
    // profiles, and ONVIF_FindProfile then answers -1.
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, 0, &video) != 0) {
        IPC_LOG_ERR(ONVIF, "get param error\n");
        return;
    }
    ONVIF_CFG_S &c = g_stOnvifCfg;
    // ONVIF_BuildDefMedia must have run: it derives this count and the s32Used flags from the same
    // four capability bits, so the loop below fills exactly that many records.
    c.s32ProfileNum = c.s32VideoEncoderNum;
    int e = 0;
    // i walks the streams and e the profiles, and they part at the first disabled stream. With
    // u8StreamEnable = 0b0101, stream 0 becomes "Stream_0" / "Profile_0" and stream 2 becomes
    // "Stream_2" / "Profile_1".
    for (int i = 0; i < 4 && e < ONVIF_PROFILE_NUM; i++) {
        if (!c.astVideoEncoderCfg[i].s32Used)
            continue;
        ONVIF_PROFILE_S &p = c.astProfile[e];
        // Any channel other than 1 falls to 0, which keeps the index inside the two-entry source
        // table.
        int ch = video.astStream[i].s32Channel == 1 ? 1 : 0;
        SetText(p.szName, "Stream_%d", i);
        SetText(p.szToken, "Profile_%d", e);
        p.s32Fixed = 1;
        // The shared record is counted up first and then copied, so each profile holds a snapshot.
        // With two streams on channel 0, the first copy shows a use count of 1, the second 2, and
        // the shared record ends at 2. The other blocks follow the same pattern.
        c.astVideoSourceCfg[ch].s32UseCount++;
        p.stVideoSourceCfg = c.astVideoSourceCfg[ch];
        c.astVideoEncoderCfg[i].s32UseCount++;
        p.stVideoEncoderCfg = c.astVideoEncoderCfg[i];
        c.stAudioSourceCfg.s32UseCount++;
        p.stAudioSourceCfg = c.stAudioSourceCfg;
        c.stAudioEncoderCfg.s32UseCount++;
        p.stAudioEncoderCfg = c.stAudioEncoderCfg;
        c.stPTZCfg.s32UseCount++;
        p.stPTZCfg = c.stPTZCfg;
        c.stMetadataCfg.s32UseCount++;
        p.stMetadataCfg = c.stMetadataCfg;
        e++;
    }
}

// Media2 (ver20) profiles: the same streams, no audio.
void ONVIF_BuildProfileT() {
    static IPC_CFG_VIDEO_S video;
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, 0, &video) != 0) {
        IPC_LOG_ERR(ONVIF, "get param error\n");
        return;
    }
    ONVIF_CFG_S &c = g_stOnvifCfg;
    // Rests on the same encoder count as the media profiles, so both tables hold the same streams
    // at the same indexes.
    c.s32Profile2Num = c.s32VideoEncoderNum;
    int e = 0;
    for (int i = 0; i < 4 && e < ONVIF_PROFILE_NUM; i++) {
        if (!c.astVideoEncoderCfg[i].s32Used)
            continue;
        ONVIF_PROFILE2_S &p = c.astProfile2[e];
        int ch = video.astStream[i].s32Channel == 1 ? 1 : 0;
        SetText(p.szName, "Stream_%d", i);
        // The token repeats the one in astProfile on purpose of lookup by table: ONVIF_FindProfile
        // and ONVIF_FindProfile2 each search their own, and "Profile_1" gives index 1 in both when
        // two streams are enabled.
        SetText(p.szToken, "Profile_%d", e);
        p.s32Fixed = 1;
        // The ver20 profiles count in s32UseCount2. Since this pass runs second, the copies made
        // here also carry the finished s32UseCount of the first pass.
        c.astVideoSourceCfg[ch].s32UseCount2++;
        p.stVideoSourceCfg = c.astVideoSourceCfg[ch];
        c.astVideoEncoderCfg[i].s32UseCount2++;
        p.stVideoEncoderCfg = c.astVideoEncoderCfg[i];
        c.stPTZCfg.s32UseCount2++;
        p.stPTZCfg = c.stPTZCfg;
        c.stMetadataCfg.s32UseCount2++;
        p.stMetadataCfg = c.stMetadataCfg;
        e++;
    }
}

// The image from the file; false when it must be rebuilt.
bool ONVIF_LoadCfg() {
    std::string path = CfgPath();
    // The "e" opens the file close-on-exec. An empty path takes the same branch as a file that is
    // absent.
    FILE *f = path.empty() ? nullptr : fopen(path.c_str(), "rbe");
    if (f == nullptr) {
        IPC_LOG_ERR(ONVIF, "open onvif cfg file failed\n");
        return false;
    }
    // One byte more than the image: a longer file is not ours either.
    static unsigned char buf[kImageLen + 1];
    // The buffer holds 57177 bytes, so a longer file yields n = 57177 and a short one less than
    // 57176. Both miss the equality test below.
    size_t n = fread(buf, 1, sizeof buf, f);
    fclose(f);
    if (n != kImageLen) {
        IPC_LOG_ERR(ONVIF, "read onvif config length(%d) error\n", static_cast<int>(n));
        return false;
    }
    // The bytes reach the global image before they are checked, so after a false return its
    // content is meaningless and the caller has to clear it.
    memcpy(&g_stOnvifCfg, buf, kImageLen);
    if (g_stOnvifCfg.u32Length != kImageLen || !Plausible(g_stOnvifCfg)) {
        IPC_LOG_ERR(ONVIF, "onvif config length changed\n");
        return false;
    }
    IPC_CFG_CAPABILITY_S cap;
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap) != 0) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, "ONVIF_LoadCfg", "get param error\n");
        return false;
    }
    // A well-formed file still has to match the camera it runs on. If it was saved with two
    // streams and u8StreamEnable is now 0b0111, 2 differs from 3 and the image is rebuilt.
    return g_stOnvifCfg.s32VideoSourceNum == BitCount(cap.u8SnsEnable, 2) &&
           g_stOnvifCfg.s32VideoEncoderNum == BitCount(cap.u8StreamEnable, 4);
}

// Linear search over indexes 0 to n - 1 with a callback that supplies each token. A callback
// returns nullptr to hide an unused slot. The first match wins, and a null, empty or unknown token
// gives -1.
template <class F>
int Find(const char *pszToken, int n, F tokenOf) {
    if (pszToken == nullptr)
        return -1;
    for (int i = 0; i < n; i++) {
        const char *t = tokenOf(i);
        if (t != nullptr && t[0] != '\0' && strcmp(t, pszToken) == 0)
            return i;
    }
    return -1;
}

}  // namespace

// Fills the shared source, encoder, audio, PTZ and metadata records. Both parameter sets are
// fetched before anything is touched, so -1 leaves the image unchanged. The profiles hold copies
// of these records and are not refreshed here; ONVIF_BuildConfig does that.
extern "C" int ONVIF_BuildDefMedia(void) {
    static IPC_CFG_VIDEO_S video;
    IPC_CFG_CAPABILITY_S cap;
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, 0, &video) != 0 ||
        IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap) != 0) {
        IPC_LOG_ERR(ONVIF, "get param error\n");
        return -1;
    }
    ONVIF_CFG_S &c = g_stOnvifCfg;
    // Clears 8784 - 2692 = 6092 bytes: everything from the source count up to the profile count.
    // The scopes, protocols and discovery mode before it survive. The use counts must be zero
    // here, since the profile builders only add to them.
    memset(&c.s32VideoSourceNum, 0, offsetof(ONVIF_CFG_S, s32ProfileNum) - offsetof(ONVIF_CFG_S, s32VideoSourceNum));
    // Both slots get names and tokens even if the sensor is disabled; s32Used = 0 is what keeps a
    // slot out of the lookups.
    for (int k = 0; k < 2; k++) {
        ONVIF_VIDEO_SOURCE_CFG_S &v = c.astVideoSourceCfg[k];
        v.s32Used = (cap.u8SnsEnable >> k) & 1;
        v.s32Channel = k;
        SetText(v.szName, "VS_Cfg_Name_%d", k);
        SetText(v.szToken, "VS_Cfg_Token_%d", k);
        // ONVIF_FindVideoSource matches this token, while ONVIF_FindVideoSourceCfg matches szToken
        // above.
        SetText(v.szSourceToken, "VS_Token_%d", k);
    }
    c.s32VideoSourceNum = BitCount(cap.u8SnsEnable, 2);
    for (int i = 0; i < 4; i++) {
        ONVIF_VIDEO_ENCODER_CFG_S &v = c.astVideoEncoderCfg[i];
        v.s32Used = (cap.u8StreamEnable >> i) & 1;
        v.s32Channel = video.astStream[i].s32Channel;
        // Slot and stream number are the same, so gaps between enabled streams stay as unused
        // slots and later streams do not move up.
        v.s32StreamIndex = i;
        SetText(v.szName, "VE_Cfg_Name_%d", i);
        SetText(v.szToken, "VE_Cfg_Token_%d", i);
        v.s32SessionTimeout = 30;
    }
    c.s32VideoEncoderNum = BitCount(cap.u8StreamEnable, 4);
    c.stAudioSourceCfg.s32Used = 1;
    SetText(c.stAudioSourceCfg.szName, "AS_Cfg_Name");
    SetText(c.stAudioSourceCfg.szToken, "AS_Cfg_Token");
    SetText(c.stAudioSourceCfg.szSourceToken, "AS_Token");
    c.stAudioEncoderCfg.s32Used = 1;
    SetText(c.stAudioEncoderCfg.szName, "AE_Cfg_Name");
    SetText(c.stAudioEncoderCfg.szToken, "AE_Cfg_Token");
    c.stAudioEncoderCfg.s32SessionTimeout = 30;
    BuildDefPTZ(&c.stPTZCfg);
    SetText(c.stMetadataCfg.szName, "MD_Cfg_Name");
    SetText(c.stMetadataCfg.szToken, "MD_Cfg_Token");
    c.stMetadataCfg.s32SessionTimeout = 30;
    return 0;
}

// Fills the header, scopes and protocols, then builds the profiles. If the system parameters
// cannot be read, it returns before u32Length is set; an image cleared beforehand then keeps
// length 0, and ONVIF_LoadCfg refuses such a file at the next start.
extern "C" void ONVIF_BuildConfig(void) {
    IPC_CFG_SYSTEM_S sys;
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_SYSTEM, 0, &sys) != 0) {
        IPC_LOG_ERR(ONVIF, "get param error\n");
        return;
    }
    ONVIF_CFG_S &c = g_stOnvifCfg;
    c.u32Length = kImageLen;
    c.u8VersionMajor = 22;
    c.u8VersionMinor = 6;
    static const char *const kPaths[] = {"Profile/Streaming", "type/video_encoder", "type/audio_encoder",
                                         "type/NetworkVideoTransmitter", "type/ptz"};
    // n ends at 8: five fixed paths in slots 0 to 4, then name, hardware and location in 5, 6 and
    // 7.
    int n = 0;
    for (const char *p : kPaths)
        SetText(c.aszScopeItem[n++], "%s%s", kScopeRoot, p);
    // The precision limits the read to the size of szDeviceName, so the name need not be
    // terminated. The finished scope is cut to the item's length.
    SetText(c.aszScopeItem[n++], "%sname/%.*s", kScopeRoot, static_cast<int>(sizeof sys.szDeviceName),
            sys.szDeviceName);
    SetText(c.aszScopeItem[n++], "%shardware/%.*s", kScopeRoot, static_cast<int>(sizeof sys.szHardVersion),
            sys.szHardVersion);
    SetText(c.aszScopeItem[n++], "%slocation/country/China", kScopeRoot);
    c.s32ScopeNum = n;
    // Slot 7 is the location scope added last above, so this index must change if the order or
    // number of scopes does. The unused slots are set to 0 as well.
    for (int i = 0; i < ONVIF_SCOPE_NUM; i++)
        c.as32ScopeDef[i] = i == 7 ? 1 : 0;
    c.s32ProtocolNum = 2;
    c.as32ProtocolName[0] = 0;
    c.as32ProtocolName[1] = 2;
    c.as32ProtocolEnabled[0] = 1;
    c.as32ProtocolEnabled[1] = 1;
    c.s32DiscoveryMode = 0;
    // Both builders read the encoder records, so ONVIF_BuildDefMedia has to come before this
    // function.
    ONVIF_BuildProfileS();
    ONVIF_BuildProfileT();
}

// Holds the lock through the write, so the file never mixes states from before and after a
// discovery mode change. The caller must not hold the image lock.
extern "C" int ONVIF_SaveCfg(void) {
    std::lock_guard<std::mutex> lock(g_imageMutex);
    std::string path = CfgPath();
    char dir[512];
    // The directory is created before the file is replaced. The result is not looked at here; the
    // return value depends on the ReplaceResult alone.
    if (IPC_ROOT_Path(IPC_CFG_DIR, dir, sizeof dir) != nullptr)
        IPC_ROOT_MakeDirs(IPC_CFG_DIR, 0755);
    ipc::ReplaceResult r = path.empty() ? ipc::ReplaceResult::OpenFailed
                                        : ipc::ReplaceFile(path, reinterpret_cast<const char *>(&g_stOnvifCfg),
                                                           kImageLen, 0644);
    if (r == ipc::ReplaceResult::OpenFailed) {
        IPC_LOG_ERR(ONVIF, "open onvif config file failed\n");
        return -1;
    }
    if (r != ipc::ReplaceResult::Ok) {
        IPC_LOG_ERR(ONVIF, "write onvif config length(%d) error\n", 0);
        return -1;
    }
    return 0;
}

// Loads the stored image or, failing that, builds and saves the defaults. Calling it again once it
// has succeeded only logs a warning and returns 0.
extern "C" int ONVIF_CfgInit(void) {
    if (g_initialised) {
        IPC_LOG_WRN(ONVIF, "onvif cfg already init\n");
        return 0;
    }
    memset(&g_stOnvifCfg, 0, sizeof g_stOnvifCfg);
    if (ONVIF_LoadCfg()) {
        g_initialised = true;
        return 0;
    }
    // The refused file goes before the rebuild starts, so it is not left behind if the rebuild
    // fails.
    std::string path = CfgPath();
    if (!path.empty())
        unlink(path.c_str());
    // The second clearing matters: ONVIF_LoadCfg may have copied refused bytes in, and
    // ONVIF_BuildDefMedia clears only the media part, so old scopes or profile records would
    // remain.
    memset(&g_stOnvifCfg, 0, sizeof g_stOnvifCfg);
    if (ONVIF_BuildDefMedia() != 0) {
        IPC_LOG_ERR(ONVIF, "onvif build default media error\n");
        return -1;
    }
    ONVIF_BuildConfig();
    // A failed save does not fail the start: the image in memory is complete, and the next start
    // builds it again if no usable file is found.
    ONVIF_SaveCfg();
    g_initialised = true;
    return 0;
}

// Writes the image out so that changes made only in memory, such as the discovery mode, reach the
// file. The image itself is not cleared.
extern "C" int ONVIF_CfgUnInit(void) {
    if (!g_initialised) {
        IPC_LOG_WRN(ONVIF, "onvif cfg not init\n");
        return 0;
    }
    ONVIF_SaveCfg();
    g_initialised = false;
    return 0;
}

// Copies the whole table, used or not, so the caller's array needs all ONVIF_SCOPE_NUM rows. The
// return value says how many are in use; a count outside the table is answered as 0.
extern "C" int ONVIF_CopyScopes(char aszScopes[ONVIF_SCOPE_NUM][ONVIF_SCOPE_LEN]) {
    std::lock_guard<std::mutex> lock(g_imageMutex);
    int n = g_stOnvifCfg.s32ScopeNum;
    if (n < 0 || n > ONVIF_SCOPE_NUM)
        n = 0;
    memcpy(aszScopes, g_stOnvifCfg.aszScopeItem, sizeof g_stOnvifCfg.aszScopeItem);
    return n;
}

extern "C" int ONVIF_GetDiscoveryMode(void) {
    std::lock_guard<std::mutex> lock(g_imageMutex);
    return g_stOnvifCfg.s32DiscoveryMode;
}

// Changes memory only; the file follows with the next ONVIF_SaveCfg, which has to be called after
// this returns because it takes the same lock.
extern "C" void ONVIF_SetDiscoveryMode(int s32Mode) {
    std::lock_guard<std::mutex> lock(g_imageMutex);
    g_stOnvifCfg.s32DiscoveryMode = s32Mode;
}

// Searches only the first s32ProfileNum records, which the builder fills without gaps. It takes no
// lock itself.
extern "C" int ONVIF_FindProfile(const char *pszToken) {
    return Find(pszToken, g_stOnvifCfg.s32ProfileNum, [](int i) { return g_stOnvifCfg.astProfile[i].szToken; });
}

extern "C" int ONVIF_FindProfile2(const char *pszToken) {
    return Find(pszToken, g_stOnvifCfg.s32Profile2Num, [](int i) { return g_stOnvifCfg.astProfile2[i].szToken; });
}

// Searches both slots rather than s32VideoSourceNum of them: with only the second sensor enabled
// the count is 1, yet the record sits in slot 1.
extern "C" int ONVIF_FindVideoSource(const char *pszToken) {
    return Find(pszToken, 2, [](int i) -> const char * {
        const ONVIF_VIDEO_SOURCE_CFG_S &v = g_stOnvifCfg.astVideoSourceCfg[i];
        return v.s32Used ? v.szSourceToken : nullptr;
    });
}

extern "C" int ONVIF_FindVideoSourceCfg(const char *pszToken) {
    return Find(pszToken, 2, [](int i) -> const char * {
        const ONVIF_VIDEO_SOURCE_CFG_S &v = g_stOnvifCfg.astVideoSourceCfg[i];
        return v.s32Used ? v.szToken : nullptr;
    });
}

// The result is the stream index, as slots and streams match. All four slots are searched because
// enabled streams may have gaps between them.
extern "C" int ONVIF_FindVideoEncoderCfg(const char *pszToken) {
    return Find(pszToken, 4, [](int i) -> const char * {
        const ONVIF_VIDEO_ENCODER_CFG_S &v = g_stOnvifCfg.astVideoEncoderCfg[i];
        return v.s32Used ? v.szToken : nullptr;
    });
}

// There is a single audio source, so the answer is 0 for a match and -1 otherwise. The lookups
// below for the other single records work alike.
extern "C" int ONVIF_FindAudioSource(const char *pszToken) {
    return Find(pszToken, 1, [](int) { return g_stOnvifCfg.stAudioSourceCfg.szSourceToken; });
}

extern "C" int ONVIF_FindAudioSourceCfg(const char *pszToken) {
    return Find(pszToken, 1, [](int) { return g_stOnvifCfg.stAudioSourceCfg.szToken; });
}

extern "C" int ONVIF_FindAudioEncoderCfg(const char *pszToken) {
    return Find(pszToken, 1, [](int) { return g_stOnvifCfg.stAudioEncoderCfg.szToken; });
}

extern "C" int ONVIF_FindPTZCfg(const char *pszToken) {
    return Find(pszToken, 1, [](int) { return g_stOnvifCfg.stPTZCfg.szToken; });
}

extern "C" int ONVIF_FindMetadataCfg(const char *pszToken) {
    return Find(pszToken, 1, [](int) { return g_stOnvifCfg.stMetadataCfg.szToken; });
}

// Returns the mutex already locked; it is released when the returned object is destroyed. The
// result must be kept in a named variable, as a discarded one unlocks at once.
std::unique_lock<std::mutex> ONVIF_LockImage() { return std::unique_lock<std::mutex>(g_imageMutex); }
