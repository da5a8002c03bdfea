/* Network management: applies the Ethernet (3, 1) and Wi-Fi (3, 2) records to
 * the interface layer and, while no Wi-Fi credentials are known and Ethernet
 * has no link, looks for them in "wifi.conf" on the SD card (thread
 * "WifiProc") and in QR codes shown to the camera (thread "ScanQR"), with
 * voice prompts (IPC_PROMPT_Play). */
#ifndef IPC_NETWORK_H
#define IPC_NETWORK_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IPC_NETWORK_QR_ATTEMPTS 1500
#define IPC_NETWORK_QR_SNAP_FILE "/tmp/scan_qr_code.jpg"
#define IPC_NETWORK_WIFI_CONF "wifi.conf"
/* Payload buffer of scan_qr_code: 255 bytes and the terminator. */
#define IPC_NETWORK_QR_PAYLOAD_LEN 256
/* Network name, passphrase and static address: 31 characters kept. */
#define IPC_NETWORK_TEXT_LEN 32

/* What the network module calls in modules core does not link; the start-up
 * hands them in before IPC_NETWORK_Init. A missing call means: no snapshot,
 * no SD card. */
typedef int (*IPC_NETWORK_SNAP_CB)(const unsigned char *pu8Data, unsigned int u32Len, void *pUser);
typedef struct {
    /* JPEG of a sensor handed to the callback (IPC_VIDEO_Capture). */
    int (*pfnCapture)(int s32Sns, void *pUser, IPC_NETWORK_SNAP_CB pfnCallback);
    /* SD-card state, 5 ready (REC_DISK_GetStatus). */
    int (*pfnDiskStatus)(void);
    /* SD-card mount directory into 64 bytes; 0 or -1 (REC_DISK_GetMountDir). */
    int (*pfnDiskMountDir)(char *pszDir);
} IPC_NETWORK_HOOKS_S;

void IPC_NETWORK_SetHooks(const IPC_NETWORK_HOOKS_S *pstHooks);

/* 0, or -1 when a record cannot be read. */
int IPC_NETWORK_Init(void);
int IPC_NETWORK_Deinit(void);
/* Refresh callbacks of (3, 1) and (3, 2): 0 applied, -2 unchanged, -1 failed. */
int IPC_NETWORK_RefreshEth(int s32Chn, const void *pParam);
int IPC_NETWORK_RefreshWifi(int s32Chn, const void *pParam);
/* Zeroes the stored Wi-Fi record (the station gives way to the access point)
 * and re-arms the QR set-up; 0. The reset key's short press. */
int IPC_NETWORK_ClearWifi(void);
/* Waits up to 20 x 5 s for the station (while the module runs) and plays
 * "wifi_conn_ok" or "wifi_conn_fail"; 0 connected, -1 not. */
int IPC_NETWORK_ConnectPrompt(void);
/* The same wait whether or not the module runs. */
int IPC_NETWORK_WaitConnect(void);
/* Bodies of the threads "WifiProc" and "ScanQR". */
void IPC_NETWORK_ReadTfSetWifi(void);
void IPC_NETWORK_ScanQrSetWifi(void);
/* Ends the QR scanning loop. */
void IPC_NETWORK_StopScanQr(void);
/* Network LEDs 500/501: mode 0 both off, 1 500 on, other 501 on. */
void IPC_NETWORK_SetLed(int s32Mode);
/* Snapshot callback: writes the bytes to the board path pUser (mode 0666); 0
 * or -1. */
int IPC_NETWORK_SaveFile(const unsigned char *pu8Data, unsigned int u32Len, void *pUser);

/* The credentials of a "wifi.conf" text read line by line from fp (NUL
 * terminated outputs of IPC_NETWORK_TEXT_LEN bytes; missing ones empty); 0
 * when it names a network, -1 otherwise. */
int IPC_NETWORK_ReadWifiConf(FILE *fp, char *pszSsid, char *pszPsk, char *pszWifiIp);
/* The credentials of a QR payload, a JSON object with "ssid", "psk" and
 * optionally "wifiip" (outputs as above); 0 with ssid and psk, -1 otherwise
 * (logged). */
int parse_qr_data(const char *pszData, char *pszSsid, char *pszPsk, char *pszWifiIp);
/* The payload of the first QR code in a JPEG (board path) into
 * IPC_NETWORK_QR_PAYLOAD_LEN bytes, terminated; 0, or -1 when none decodes
 * or QR decoding is not built in. */
int scan_qr_code(const char *pszPath, char *pszPayload);

/* For tests: QR attempts left. */
int IPC_NETWORK_GetQrAttempts(void);

#ifdef __cplusplus
}
#endif

#endif
