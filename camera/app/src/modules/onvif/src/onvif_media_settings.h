// Stream settings and options shared by the media and media2 services: the
// stream schema's rows, the token checks of the option operations and the
// storing of a changed stream record with its multicast address.
#pragma once

#include "ipc_cfg_option.h"
#include "ipc_cfg_video.h"

struct soap;
struct tt__MulticastConfiguration;
struct tt__VideoSourceConfigurationOptions;

// The stream schema's rows the checks and options use, in this order.
enum {
    ONVIF_ROW_RESOLUTION,
    ONVIF_ROW_FRAMERATE,
    ONVIF_ROW_PROFILE,
    ONVIF_ROW_GOP,
    ONVIF_ROW_BITRATE,
    ONVIF_ROW_QUALITY,
    ONVIF_ROW_ENCODEC,
    ONVIF_ROW_NUM
};

struct ONVIF_STREAM_LIMITS_S {
    const IPC_CFG_OPTION_S *apstRow[ONVIF_ROW_NUM] = {};
};

// The schema of stream k; false when it or one of its rows is missing.
bool ONVIF_ReadStreamLimits(int s32Stream, ONVIF_STREAM_LIMITS_S *pstOut);
bool ONVIF_Within(const IPC_CFG_OPTION_S *pstRow, double dValue);
// The resolution table's row of exactly this size, or -1.
int ONVIF_ResolutionIndex(int s32Width, int s32Height);
constexpr int kOnvifResolutionNum = 10;

int ONVIF_CannotSet(struct soap *soap);

// The token checks of the option operations, profile first (pfnFindProfile
// of the service's own table); only tokens that are given and not empty are
// looked at. *ps32Index is the configuration named, else 0. 0, or the fault.
int ONVIF_OptionTokens(struct soap *soap, const char *pszProfile, const char *pszConfig,
                       int (*pfnFindProfile)(const char *), int (*pfnFind)(const char *), int *ps32Index);

// The video source options of configuration k; bExactGC4653 answers that
// sensor's full size alone. 0, or SOAP_FAULT (record unreadable, logged).
int ONVIF_VideoSourceOptions(struct soap *soap, const char *pszOp, int s32Index, bool bExactGC4653,
                             struct tt__VideoSourceConfigurationOptions **ppOut);

// The last steps of an encoder change, after its checks: an IPv4 multicast
// group of the request (a text that is no group: the cannot-set fault) goes
// into the protocol record; the stream record is stored first, so that when
// the store refuses it the group stays as it was too. 0, or the fault.
int ONVIF_StoreStream(struct soap *soap, const char *pszOp, int s32Stream, IPC_CFG_STREAM_S *pstStream,
                      const struct tt__MulticastConfiguration *pstMulticast);
