/*
 * Video configuration records (group 5, "video.json"), owned by the video
 * module. Two sensors and four streams: streams 2k and 2k + 1 are the main
 * and sub stream of sensor k. The channel of a get or set picks the stream
 * for IPC_CFG_VIDEO_STREAM and the sensor for the other per-sensor records;
 * any channel outside them means 0.
 */
#ifndef IPC_CFG_VIDEO_H
#define IPC_CFG_VIDEO_H

#include "ipc_cfg_param.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IPC_CFG_SNS_NUM 2
#define IPC_CFG_STREAM_NUM 4
#define IPC_CFG_OSD_TEXT_NUM 4
#define IPC_CFG_OSD_TEXT_LEN 128
#define IPC_CFG_MASK_AREA_NUM 4
#define IPC_CFG_SNS_TYPE_LEN 16

/* Sub-ids of the video group. */
typedef enum {
    IPC_CFG_VIDEO_ALL = 0,    /* IPC_CFG_VIDEO_S, get only */
    IPC_CFG_VIDEO_VIN = 1,    /* per sensor */
    IPC_CFG_VIDEO_STREAM = 2, /* per stream */
    IPC_CFG_VIDEO_CAPTURE = 3,
    IPC_CFG_VIDEO_OSD = 4,   /* per sensor */
    IPC_CFG_VIDEO_MASK = 5,  /* per sensor */
    IPC_CFG_VIDEO_IMAGE = 6, /* per sensor */
    IPC_CFG_VIDEO_VOUT = 7,
    IPC_CFG_VIDEO_PICINPIC = 8,
} IPC_CFG_VIDEO_SUBID_E;

/* Video input of one sensor. */
typedef struct {
    char szSnsType[IPC_CFG_SNS_TYPE_LEN]; /* corrected by sensor detection */
    unsigned int u32FpsMode;              /* 0 10, 1 15, 2 20, 3 25, 4 30, 5 50, 6 60 fps */
    unsigned int u32InputLane;            /* 0 four lanes, 1 two lanes */
    int s32BusId;
} IPC_CFG_VIN_S;

/* One encoder stream; bit rates in kbit/s. */
typedef struct {
    int s32Channel;             /* the sensor the stream belongs to */
    unsigned int u32Resolution; /* IPC_VIDEO_RES_E index */
    unsigned int u32Encodec;    /* 0 H.264, 1 H.265, 2 MJPEG */
    unsigned int u32Framerate;
    unsigned int u32Profile;
    unsigned int u32Gop;
    unsigned int u32GopMode; /* 0 normal P, 1 dual P, 2 smart P */
    unsigned int u32RcMode;  /* 0 CBR, 1 VBR, 2 AVBR, 3 QVBR, 4 CVBR, 5 QP map, 6 fixed QP */
    unsigned int u32Bitrate;
    unsigned int u32MaxBitrate;
    unsigned int u32MinBitrate;
    unsigned int u32IQp;
    unsigned int u32PQp;
    unsigned int u32BQp;
    unsigned int u32QMap; /* 0 mean QP, 1 min QP, 2 max QP */
    unsigned int u32Quality;
} IPC_CFG_STREAM_S;

/* JPEG snapshot. */
typedef struct {
    unsigned int u32Quality;
} IPC_CFG_CAPTURE_S;

/* On-screen display of one sensor; points in a 704 x 576 picture. */
typedef struct {
    unsigned int u32Color;      /* 0xRRGGBB */
    unsigned short u16FontSize; /* 0 small, 1 mid, 2 large */
    unsigned short u16Reverse;
    unsigned int u32TimeEnable;
    unsigned int u32TimeFormat; /* 0 24-hour, 1 12-hour */
    IPC_CFG_POINT_S stTimePoint;
    unsigned int u32BrFrEnable; /* bit rate and frame rate line */
    unsigned int u32ChnEnable;  /* channel name */
    IPC_CFG_POINT_S stChnPoint;
    unsigned int u32TextEnable; /* bit i: free text i */
    char aszTextStr[IPC_CFG_OSD_TEXT_NUM][IPC_CFG_OSD_TEXT_LEN];
    IPC_CFG_POINT_S astTextPoint[IPC_CFG_OSD_TEXT_NUM];
} IPC_CFG_OSD_S;

/* Privacy masks of one sensor, in a 4096 x 4096 picture. */
typedef struct {
    IPC_CFG_MASK_AREA_S astPrivacyMask[IPC_CFG_MASK_AREA_NUM];
} IPC_CFG_MASK_S;

/* Picture settings of one sensor. */
typedef struct {
    unsigned char u8Flip;
    unsigned char u8Mirror;
    unsigned char u8ExpMode; /* 0 auto, 1 outdoor, 2 indoor, 3 manual */
    unsigned char u8WbMode;  /* 0 auto, 1 manual */
    unsigned int u32MExpTime;
    unsigned int u32MExpDGain;
    unsigned char u8MWbRGain;
    unsigned char u8MWbBGain;
    unsigned char u83DDenoise;
    unsigned char u8Brightness;
    unsigned char u8Saturation;
    unsigned char u8Contrast;
    unsigned char u8Sharpen;
    unsigned char u8Hue;
    unsigned char u8WDR;
    unsigned char u8LDC; /* 0 off, 1 on, 2 user level */
    unsigned char u8LDCLevel;
    unsigned char u8HLC;
    unsigned char u8HLCLevel;
    unsigned char u8AntiFlicker; /* 0 off, 1 50 Hz, 2 60 Hz, 3 auto */
    unsigned char u8Rotate;      /* 0 none, 1 90, 2 180, 3 270 degrees */
    unsigned char u8FullColor;
    unsigned int u32Ircut;      /* 0 day, 1 night, 2 auto, 3 by time */
    unsigned int u32DayToNight; /* second of the day, used when u32Ircut is 3 */
    unsigned int u32NightToDay;
} IPC_CFG_IMAGE_S;

/* Local video output. */
typedef struct {
    int s32PpuGrp;
    unsigned short u16DispWidth;
    unsigned short u16DispHeight;
    unsigned short u16ImageWidth;
    unsigned short u16ImageHeight;
    unsigned int u32IntfType; /* 0 HDMI, 1 CVBS, 2 LCD */
    unsigned int u32FrameRate;
    unsigned char u8PicInPicLayer; /* 0 sensor 0 behind, 1 sensor 1 behind */
    IPC_CFG_RECT_S stPicInPicSize;
} IPC_CFG_VOUT_S;

/* Encoded picture-in-picture (dual sensor). */
typedef struct {
    unsigned char u8Layer;
    IPC_CFG_RECT_S stSize;
} IPC_CFG_PICINPIC_S;

/* The whole group (sub-id 0, get only). */
typedef struct {
    int s32SnsNum; /* sensors set in the capability's SnsEnable bits 0 and 1 */
    IPC_CFG_PICINPIC_S stPicInPic;
    IPC_CFG_VIN_S astVin[IPC_CFG_SNS_NUM];
    IPC_CFG_STREAM_S astStream[IPC_CFG_STREAM_NUM];
    IPC_CFG_OSD_S astOsd[IPC_CFG_SNS_NUM];
    IPC_CFG_MASK_S astMask[IPC_CFG_SNS_NUM];
    IPC_CFG_IMAGE_S astImage[IPC_CFG_SNS_NUM];
    IPC_CFG_CAPTURE_S stCapture;
    IPC_CFG_VOUT_S stVout;
} IPC_CFG_VIDEO_S;

#ifdef __cplusplus
}
#endif

#endif
