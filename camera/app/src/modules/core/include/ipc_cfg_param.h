/*
 * Configuration records of the store, addressed by (channel, group, sub-id).
 * Field order is the record order the modules and front ends copy; the JSON
 * keys of the fields are in the option tables.
 */
#ifndef IPC_CFG_PARAM_H
#define IPC_CFG_PARAM_H

#ifdef __cplusplus
extern "C" {
#endif

/* Parameter groups (paramid). */
typedef enum {
    IPC_CFG_PARAM_SYSTEM = 0,
    IPC_CFG_PARAM_CAPABILITY = 1,
    IPC_CFG_PARAM_REBOOT = 2,
    IPC_CFG_PARAM_NETWORK = 3,
    IPC_CFG_PARAM_USERS = 4,
    IPC_CFG_PARAM_VIDEO = 5,
    IPC_CFG_PARAM_AUDIO = 6,
    IPC_CFG_PARAM_RECORD = 7,
    IPC_CFG_PARAM_NONE = 8, /* not supported: every operation fails */
    IPC_CFG_PARAM_CVA = 9,
    IPC_CFG_PARAM_ORVU = 10,
    IPC_CFG_PARAM_BUTT
} IPC_CFG_PARAM_E;

/* Sub-ids of the network group. */
typedef enum {
    IPC_CFG_NETWORK_ALL = 0, /* IPC_CFG_NETWORK_S, get only */
    IPC_CFG_NETWORK_ETH = 1,
    IPC_CFG_NETWORK_WIFI = 2,
    IPC_CFG_NETWORK_PROTOCOL = 3,
    IPC_CFG_NETWORK_NTP = 4,
} IPC_CFG_NETWORK_SUBID_E;

/* ---- element types of the array items ---- */

typedef struct {
    unsigned int u32Enable;
    unsigned int u32Start; /* second of the day */
    unsigned int u32End;
} IPC_CFG_TIME_S;

typedef struct {
    int s32X;
    int s32Y;
} IPC_CFG_POINT_S;

typedef struct {
    int s32X;
    int s32Y;
    unsigned short u16Width;
    unsigned short u16Height;
} IPC_CFG_RECT_S;

typedef struct {
    unsigned char u8Enable;
    unsigned short u16X;
    unsigned short u16Y;
    unsigned short u16Width;
    unsigned short u16Height;
} IPC_CFG_MASK_AREA_S;

#define IPC_CFG_USER_NAME_LEN 16
#define IPC_CFG_USER_PSK_LEN 16
#define IPC_CFG_USER_MAX 16

/* One user account; level 0 the highest (the first user), 1 operator,
 * 2 user, 3 anonymous, 4 extended. */
typedef struct {
    char szName[IPC_CFG_USER_NAME_LEN];
    char szPsk[IPC_CFG_USER_PSK_LEN];
    unsigned int u32Right;
    int s32Level;
} IPC_CFG_USER_S;

/* ---- group 0: system identity ("system.json") ---- */
typedef struct {
    char szDeviceName[32];
    char szManufacturer[32];
    char szSerialNumber[32];
    char szSoftVersion[64]; /* filled at every start, not stored */
    char szHardVersion[32];
    char szBuildDate[32];        /* filled at every start, not stored */
    unsigned int u32ProductData; /* production time, seconds since 1970 */
} IPC_CFG_SYSTEM_S;

/* ---- group 1: capability ("capability.json"); a stored change reboots ---- */
typedef struct {
    unsigned char u8SnsEnable;    /* bit0 sensor 0, bit1 sensor 1 */
    unsigned char u8StreamEnable; /* bit0..3: sensor 0 main, sub, sensor 1 main, sub */
    unsigned char u8VoutEnable;   /* bit0 video out, bit1 lvgl */
    unsigned char u8CvaEnable;
    unsigned int u32NNSize; /* resolution index of the analytics frames */
    unsigned int u32AlarmViDev;
    unsigned char u8VencPicInPic;
    unsigned char u8VoutPicInPic;
    unsigned char u8TOFSns;
    unsigned char u8Stitch; /* 0 off, 1 horizontal, 2 vertical */
} IPC_CFG_CAPABILITY_S;

/* ---- group 2: scheduled reboot ("auto_reboot.json") ---- */
typedef struct {
    unsigned int u32Enable;
    unsigned int u32Week;  /* 0-6 Sunday to Saturday, 7 every day */
    unsigned int u32Clock; /* second of the day */
} IPC_CFG_REBOOT_S;

/* ---- group 3: network ("network.json") ---- */
typedef struct {
    int s32Dhcp;
    int s32Ttl;
    char szIpAddr[16];
    char szSubMask[16];
    char szGateway[16];
    char szDns1[16];
    char szDns2[16]; /* key "4Dns2" */
} IPC_CFG_ETH_S;

typedef struct {
    char szWifiIp[32]; /* static station address from the QR set-up; not stored */
    char szSsid[32];
    char szPsk[32];
} IPC_CFG_WIFI_S;

typedef struct {
    unsigned short u16HttpPort;
    unsigned short u16HttpsPort;
    unsigned short u16WsPort;
    unsigned short u16RtspPort;
    unsigned short u16OnvifPort;
    unsigned short u16RtspKeepalive; /* seconds, 0 off */
    unsigned short u16RtspAuth;      /* 0 none, 1 basic, 2 digest */
    unsigned short u16OnvifAuth;
    unsigned int u32MainMultPort0;
    unsigned int u32SubMultPort0;
    unsigned int u32MainMultPort1;
    unsigned int u32SubMultPort1;
    char szMainMultIP0[16];
    char szSubMultIP0[16];
    char szMainMultIP1[16];
    char szSubMultIP1[16];
} IPC_CFG_PROTOCOL_S;

typedef struct {
    int s32Timezone; /* seconds east of UTC */
    unsigned int u32Enable;
    char szServer[64];
    unsigned int u32RefTime; /* resynchronisation period, hours */
} IPC_CFG_NTP_S;

typedef struct {
    IPC_CFG_ETH_S stEth;
    IPC_CFG_WIFI_S stWifi;
    IPC_CFG_PROTOCOL_S stProtocol;
    IPC_CFG_NTP_S stNtp;
} IPC_CFG_NETWORK_S;

/* ---- group 4: users ("users.json"); astUser[0] is the administrator ---- */
typedef struct {
    unsigned int u32UserNum; /* the administrator plus the custom users in use */
    IPC_CFG_USER_S astUser[IPC_CFG_USER_MAX];
} IPC_CFG_USERS_S;

/* ---- group 6: audio ("audio.json"), owned by the audio module ---- */
typedef struct {
    unsigned int u32WorkMode;   /* 0 off, 1 on */
    unsigned int u32Encodec;    /* 0 G.711A, 1 G.711U, 2 AAC */
    unsigned int u32Channel;    /* channel count */
    unsigned int u32SampleRate; /* 0 8K, 1 16K, 2 32K, 3 48K */
    unsigned int u32BitWidth;   /* 1 16-bit */
    unsigned int u32InVolume;
    unsigned int u32OutVolume;
    unsigned int u32VqeEnable; /* voice quality enhancement */
} IPC_CFG_AUDIO_S;

/* ---- group 7: recording ("record.json"), owned by recording ---- */
#define IPC_CFG_RECORD_TIMING_NUM 7

typedef struct {
    unsigned int u32Enable;                              /* bit0 sensor 0, bit1 sensor 1 */
    unsigned char u8AudioRec;                            /* record the audio too */
    unsigned char u8PackTime;                            /* length of one recording file */
    IPC_CFG_TIME_S astTiming[IPC_CFG_RECORD_TIMING_NUM]; /* slot i: weekday i, 0 Sunday */
} IPC_CFG_RECORD_S;

/* ---- group 9: scene checks ("cva.json"); present only when the
 * capability's CvaEnable is non-zero at start-up ---- */
typedef enum {
    IPC_CFG_CVA_ALL = 0, /* IPC_CFG_CVA_S, get only */
    IPC_CFG_CVA_COVER_MOVE = 1,
    IPC_CFG_CVA_PACKAGE_LOSS = 2,
    IPC_CFG_CVA_LIGHT_FACE = 3,
    IPC_CFG_CVA_INTRUSION = 4,
} IPC_CFG_CVA_SUBID_E;

typedef struct {
    unsigned char u8Enable;
    unsigned char u8LinkRec;
    unsigned char u8Voice;
    unsigned char u8DrawOsd;
    unsigned char u8HoldTime; /* seconds */
    signed char s8MoveThresh;
    signed char s8OccurThresh;
} IPC_CFG_COVER_MOVE_S;

typedef struct {
    unsigned char u8Enable;
    unsigned char u8LinkRec;
    unsigned char u8DrawOsd;
    int s32AllowedOccludedFrames;
    int s32CandidateAlarmFrames;
    int s32DistRectComb;
    unsigned short u16MinWidth;
    unsigned short u16MinHeight;
    unsigned short u16MaxWidth;
    unsigned short u16MaxHeight;
    int s32MeanDistComb;
    int s32AffirmConsecutiveFrame;
    int s32CompareThres;
} IPC_CFG_PACKAGE_LOSS_S;

typedef struct {
    unsigned char u8Enable;
    unsigned char u8LinkRec;
    unsigned char u8DrawRect;
    unsigned char u8Mode; /* bit0 face, bit1 person */
} IPC_CFG_LIGHT_FACE_S;

typedef struct {
    unsigned char u8Enable;
    unsigned char u8LinkRec;
    unsigned char u8Voice;
    unsigned char u8DrawOsd;
    unsigned char u8HoldTime; /* seconds */
    int s32InvThresh;
} IPC_CFG_INTRUSION_S;

typedef struct {
    IPC_CFG_COVER_MOVE_S stCoverMove;
    IPC_CFG_PACKAGE_LOSS_S stPackageLoss;
    IPC_CFG_LIGHT_FACE_S stLightFace;
    IPC_CFG_INTRUSION_S stIntrusion;
} IPC_CFG_CVA_S;

/* ---- group 10: analytics ("orvu.json"); callbacks for sub-ids 1 to 13,
 * records only for face, human, car and move ---- */
typedef enum {
    IPC_CFG_ORVU_ALL = 0, /* IPC_CFG_ORVU_S, get only */
    IPC_CFG_ORVU_FACE = 1,
    IPC_CFG_ORVU_HUMAN = 2,
    IPC_CFG_ORVU_CAR = 3,
    IPC_CFG_ORVU_PET = 4, /* 4 to 11 and 13: no record */
    IPC_CFG_ORVU_FIRE = 5,
    IPC_CFG_ORVU_CIGARETTE = 6,
    IPC_CFG_ORVU_EBIKE = 7,
    IPC_CFG_ORVU_HAND = 8,
    IPC_CFG_ORVU_MOUSE = 9,
    IPC_CFG_ORVU_HEAD = 10,
    IPC_CFG_ORVU_POSE = 11,
    IPC_CFG_ORVU_MOVE = 12,
    IPC_CFG_ORVU_THROW = 13,
} IPC_CFG_ORVU_SUBID_E;

typedef struct {
    unsigned char u8DetectEnable;
    unsigned char u8RecogEnable;
    unsigned char u8FattEnable;
    unsigned char u8LandmarkEnable;
    unsigned char u8MaskEnable;
    unsigned char u8NoseEnable;
    unsigned char u8PoseEnable;
    unsigned char u8BlurEnable;
    unsigned char u8DetectMethod; /* 0 512x288, 1 768x448 */
    unsigned char u8DetectScoreThresh;
    unsigned int u32DetectIgnoreFaceSize;    /* 0 no filter */
    unsigned int u32DetectIgnoreEyeDistance; /* 0 no filter */
    unsigned char u8RecogMode;               /* 0 light, 1 medium, 2 heavy */
    unsigned char u8RecogUseBetterLm;        /* needs the landmarks */
    unsigned char u8RecogMaskScoreThresh;
    unsigned char u8RecogNoMaskScoreThresh;
    unsigned char u8RecogMaskSimilarThresh;
    unsigned char u8RecogNoMaskSimilarThresh;
    int s32RecogMatchedNumlimit; /* -1 not limited */
    unsigned int u32RecogFaceMinThresh;
    unsigned char u8UpdateSteps;
    unsigned char u8ResultSmooth;
    unsigned char u8ShotMode; /* 0 small image, 1 large image */
    unsigned char u8LinkRec;
    unsigned char u8DrawRect;
    unsigned char u8DrawName;
} IPC_CFG_FACE_S;

typedef struct {
    unsigned char u8Enable;
    unsigned char u8Tracking;
    unsigned char u8PassFlow;   /* passenger counting; needs tracking */
    unsigned char u8StayDetect; /* needs tracking */
    unsigned char u8StayTime;   /* seconds */
    unsigned char u8LinkRec;
    unsigned char u8DrawRect;
    unsigned char u8EnableClr;    /* daily reset of the counts */
    unsigned int u32ClrClock;     /* second of the day of that reset */
    IPC_CFG_POINT_S stStartPoint; /* the counting line, 1280 x 720 space */
    IPC_CFG_POINT_S stEndPoint;
} IPC_CFG_HUMAN_S;

typedef struct {
    unsigned char u8Enable;
    unsigned char u8RemoveBlur;
    unsigned char u8Recognition;
    unsigned char u8Direction;
    unsigned char u8ShotMode; /* 0 car, 1 plate, 2 large image */
    unsigned char u8LinkRec;
    unsigned char u8DrawRect;
} IPC_CFG_CAR_S;

typedef struct {
    unsigned char u8Enable;
    unsigned char u8LinkRec;
    unsigned char u8DrawRect;
    unsigned char u8Thresh;
    unsigned int u32KernelSize;
    IPC_CFG_RECT_S stRect; /* 512 x 288 space */
} IPC_CFG_MOVE_S;

typedef struct {
    IPC_CFG_FACE_S stFace;
    IPC_CFG_HUMAN_S stHuman;
    IPC_CFG_CAR_S stCar;
    IPC_CFG_MOVE_S stMove;
} IPC_CFG_ORVU_S;

#ifdef __cplusplus
}
#endif

/* group 5 */
#include "ipc_cfg_video.h"

#endif
