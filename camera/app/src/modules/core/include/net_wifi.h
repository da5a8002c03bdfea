/* Wi-Fi side of the network interface layer: a station on wlan0 run by
 * wpa_supplicant (DHCP client or static address), or an access point on wlan1
 * run by hostapd with dnsmasq, chosen by whether a network name is set;
 * access-point scans; the connection state. */
#ifndef NET_WIFI_H
#define NET_WIFI_H

#ifdef __cplusplus
extern "C" {
#endif

#define NET_WIFI_SCAN_MAX 20
#define NET_WIFI_TEXT_LEN 32 /* network name, passphrase, static address: 31 characters kept */

#define NET_WIFI_STA_CONF "/tmp/wpa_supplicant_tmp.conf"
#define NET_WIFI_AP_CONF "/tmp/hostapd_temp.conf"
#define NET_WIFI_AP_ADDR "192.168.2.1"
#define NET_WIFI_AP_PSK_DEFAULT "90671953"

#define NET_WIFI_DISCONNECTED 0
#define NET_WIFI_CONNECTED 1
#define NET_WIFI_CONNECTING 2

typedef struct {
    char szBssid[20];
    int s32Frequency; /* MHz */
    int s32Signal;    /* dBm */
    char szFlags[128];
    char szSsid[32];
} NET_WIFI_AP_S;

typedef struct {
    unsigned int u32Count;
    NET_WIFI_AP_S astAp[NET_WIFI_SCAN_MAX];
} NET_WIFI_SCAN_S;

/* Starts the thread "WifiProc": a station when pszSsid is set, else the
 * access point. 0; a second call does nothing. */
int NET_WIFI_Init(const char *pszSsid, const char *pszPsk);
int NET_WIFI_Deinit(void);
/* New credentials; an empty name returns to the access point. pszPsk and
 * pszStaticIp may be NULL. -1 without a name, without wlan0, before init, or
 * for a passphrase WPA cannot use (1 to 7 characters, or other than printable
 * ASCII), which changes nothing. */
int NET_WIFI_SetSsid(const char *pszSsid, const char *pszPsk, const char *pszStaticIp);
/* NET_WIFI_CONNECTED (1), NET_WIFI_CONNECTING or NET_WIFI_DISCONNECTED; 0 before init. */
int NET_WIFI_GetConnect(void);
/* 0 with the access points in range, -1 on failure. */
int NET_WIFI_Scan(NET_WIFI_SCAN_S *pstResult);

/* The access point's passphrase (default NET_WIFI_AP_PSK_DEFAULT): 8 to 63
 * printable ASCII characters, else -1 and nothing changes. Applies at the next
 * access-point start. */
int NET_WIFI_SetApPsk(const char *pszPsk);
/* The access point's name: "corvane-ipc-" and wlan1's MAC address in
 * lower-case hexadecimal, "corvane-ipc-test" when it cannot be read. */
void NET_WIFI_GetApName(char *pszName, int s32Len);

/* Steps of the thread; the station and access-point steps expect the Wi-Fi
 * mutex held (NET_WIFI_SetSsid, NET_WIFI_Scan and the thread take it). */
void NET_WIFI_StartSta(void);
void NET_WIFI_StopSta(void);
void NET_WIFI_StartAP(void);
void NET_WIFI_StopAP(void);
/* 0 when the supplicant reports COMPLETED, else -1. */
int NET_WIFI_CheckStatus(void);
void NET_WIFI_Proc(void);

/* The station file for a network name and passphrase (what
 * NET_WIFI_StartSta writes); -1 when the passphrase is one WPA cannot use. */
int NET_WIFI_WriteStaConf(const char *pszPath, const char *pszSsid, const char *pszPsk);

#ifdef __cplusplus
}
#endif

#endif
