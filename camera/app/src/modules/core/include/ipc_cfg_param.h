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

#ifdef __cplusplus
}
#endif

#endif
