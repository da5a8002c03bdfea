/* ONVIF state image: every piece of ONVIF state the configuration store does
 * not hold, in one fixed record kept in memory while the server runs and
 * saved whole to "/opt/config/onvif.cfg" (57176 bytes, the record's bytes on
 * the little-endian camera). */
#ifndef ONVIF_CFG_H
#define ONVIF_CFG_H

#include <stddef.h>

#define ONVIF_CFG_FILE "/opt/config/onvif.cfg"
#define ONVIF_SCOPE_NUM 20
#define ONVIF_SCOPE_LEN 128
#define ONVIF_PROTOCOL_NUM 4
#define ONVIF_PROFILE_NUM 4
#define ONVIF_NAME_LEN 20
#define ONVIF_SPACE_LEN 128
#define ONVIF_PRESET_NUM 255
#define ONVIF_PRESET_LEN 16

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int s32Used;
    int s32Channel;
    int s32UseCount;
    int s32UseCount2;
    char szName[ONVIF_NAME_LEN];
    char szToken[ONVIF_NAME_LEN];
    char szSourceToken[ONVIF_NAME_LEN];
} ONVIF_VIDEO_SOURCE_CFG_S, ONVIF_AUDIO_SOURCE_CFG_S;

typedef struct {
    int s32Used;
    int s32Channel;
    int s32StreamIndex;
    int s32UseCount;
    int s32UseCount2;
    char szName[ONVIF_NAME_LEN];
    char szToken[ONVIF_NAME_LEN];
    int s32SessionTimeout;
} ONVIF_VIDEO_ENCODER_CFG_S;

typedef struct {
    int s32Used;
    int s32Channel;
    int s32UseCount;
    int s32UseCount2;
    char szName[ONVIF_NAME_LEN];
    char szToken[ONVIF_NAME_LEN];
    int s32SessionTimeout;
} ONVIF_AUDIO_ENCODER_CFG_S;

typedef struct {
    int s32UseCount;
    int s32UseCount2;
    char szName[ONVIF_NAME_LEN];
    char szToken[ONVIF_NAME_LEN];
    int s32SessionTimeout;
} ONVIF_METADATA_CFG_S;

/* The one PTZ configuration with its node; limit pairs maximum first. */
typedef struct {
    int s32UseCount;
    int s32UseCount2;
    char szName[ONVIF_NAME_LEN];
    char szToken[ONVIF_NAME_LEN];
    char szNodeName[ONVIF_NAME_LEN];
    char szNodeToken[ONVIF_NAME_LEN];
    char szPanTiltPositionSpace[ONVIF_SPACE_LEN];
    char szZoomPositionSpace[ONVIF_SPACE_LEN];
    char szPanTiltTranslationSpace[ONVIF_SPACE_LEN];
    char szZoomTranslationSpace[ONVIF_SPACE_LEN];
    char szPanTiltVelocitySpace[ONVIF_SPACE_LEN];
    char szZoomVelocitySpace[ONVIF_SPACE_LEN];
    int s32DefaultTimeout;
    float fPanTiltSpeedX;
    float fPanTiltSpeedY;
    char szPanTiltSpeedSpace[ONVIF_SPACE_LEN];
    float fZoomSpeedX;
    char szZoomSpeedSpace[ONVIF_SPACE_LEN];
    float fPanTiltXMax;
    float fPanTiltXMin;
    float fPanTiltYMax;
    float fPanTiltYMin;
    char szPanTiltLimitSpace[ONVIF_SPACE_LEN];
    float fZoomXMax;
    float fZoomXMin;
    char szZoomLimitSpace[ONVIF_SPACE_LEN];
    char aszPresetToken[ONVIF_PRESET_NUM][ONVIF_PRESET_LEN];
} ONVIF_PTZ_CFG_S;

/* A profile holds copies of its configurations; an empty copy is all zero. */
typedef struct {
    char szName[ONVIF_NAME_LEN];
    char szToken[ONVIF_NAME_LEN];
    char au8Reserved[256];
    int s32Fixed;
    ONVIF_VIDEO_SOURCE_CFG_S stVideoSourceCfg;
    ONVIF_VIDEO_ENCODER_CFG_S stVideoEncoderCfg;
    ONVIF_AUDIO_SOURCE_CFG_S stAudioSourceCfg;
    ONVIF_AUDIO_ENCODER_CFG_S stAudioEncoderCfg;
    ONVIF_PTZ_CFG_S stPTZCfg;
    ONVIF_METADATA_CFG_S stMetadataCfg;
} ONVIF_PROFILE_S;

typedef struct {
    char szName[ONVIF_NAME_LEN];
    char szToken[ONVIF_NAME_LEN];
    char au8Reserved[256];
    int s32Fixed;
    ONVIF_VIDEO_SOURCE_CFG_S stVideoSourceCfg;
    ONVIF_VIDEO_ENCODER_CFG_S stVideoEncoderCfg;
    ONVIF_PTZ_CFG_S stPTZCfg;
    ONVIF_METADATA_CFG_S stMetadataCfg;
} ONVIF_PROFILE2_S;

typedef struct {
    unsigned int u32Length;
    unsigned char u8VersionMajor;
    unsigned char u8VersionMinor;
    unsigned char au8Reserved[2];
    int s32ScopeNum;
    int as32ScopeDef[ONVIF_SCOPE_NUM]; /* 0 Fixed, 1 Configurable */
    char aszScopeItem[ONVIF_SCOPE_NUM][ONVIF_SCOPE_LEN];
    int s32DiscoveryMode; /* 0 Discoverable, 1 NonDiscoverable */
    int s32ProtocolNum;
    int as32ProtocolName[ONVIF_PROTOCOL_NUM]; /* 0 HTTP, 1 HTTPS, 2 RTSP */
    int as32ProtocolEnabled[ONVIF_PROTOCOL_NUM];
    int s32VideoSourceNum;
    int s32VideoEncoderNum;
    ONVIF_VIDEO_SOURCE_CFG_S astVideoSourceCfg[2];
    ONVIF_VIDEO_ENCODER_CFG_S astVideoEncoderCfg[4];
    ONVIF_AUDIO_SOURCE_CFG_S stAudioSourceCfg;
    ONVIF_AUDIO_ENCODER_CFG_S stAudioEncoderCfg;
    ONVIF_PTZ_CFG_S stPTZCfg;
    ONVIF_METADATA_CFG_S stMetadataCfg;
    int s32ProfileNum;
    ONVIF_PROFILE_S astProfile[ONVIF_PROFILE_NUM];
    int s32Profile2Num;
    ONVIF_PROFILE2_S astProfile2[ONVIF_PROFILE_NUM];
} ONVIF_CFG_S;

/* The image; changed in place by the service thread, saved with ONVIF_SaveCfg. */
extern ONVIF_CFG_S g_stOnvifCfg;

int ONVIF_CfgInit(void);
int ONVIF_CfgUnInit(void);
int ONVIF_SaveCfg(void);
int ONVIF_BuildDefMedia(void);
void ONVIF_BuildConfig(void);

/* The scope list under the image mutex (for the discovery threads); returns
 * the count copied. */
int ONVIF_CopyScopes(char aszScopes[ONVIF_SCOPE_NUM][ONVIF_SCOPE_LEN]);

/* DiscoveryMode under the image mutex: the discovery threads read it while
 * the service thread may change it. */
int ONVIF_GetDiscoveryMode(void);
void ONVIF_SetDiscoveryMode(int s32Mode);

/* Token lookups: index or 0 for a match, -1 otherwise (also for NULL). */
int ONVIF_FindProfile(const char *pszToken);
int ONVIF_FindProfile2(const char *pszToken);
int ONVIF_FindVideoSource(const char *pszToken);
int ONVIF_FindVideoSourceCfg(const char *pszToken);
int ONVIF_FindVideoEncoderCfg(const char *pszToken);
int ONVIF_FindAudioSource(const char *pszToken);
int ONVIF_FindAudioSourceCfg(const char *pszToken);
int ONVIF_FindAudioEncoderCfg(const char *pszToken);
int ONVIF_FindPTZCfg(const char *pszToken);
int ONVIF_FindMetadataCfg(const char *pszToken);

#ifdef __cplusplus
}
#endif

#endif
