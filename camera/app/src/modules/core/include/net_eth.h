/* Ethernet side of the network interface layer: eth0's DHCP or static
 * address, netmask, gateway and name servers, its routes (kept by the thread
 * "EthProc"), and the system's default IPv4 TTL. */
#ifndef NET_ETH_H
#define NET_ETH_H

#include "net_if.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Field order of IPC_CFG_ETH_S. */
typedef struct {
    unsigned int u32Dhcp;
    int s32Ttl;
    char szIpAddr[NET_IP_TEXT_LEN];
    char szSubMask[NET_IP_TEXT_LEN];
    char szGateway[NET_IP_TEXT_LEN];
    char szDns1[NET_IP_TEXT_LEN];
    char szDns2[NET_IP_TEXT_LEN];
} NET_ETH_CFG_S;

#define NET_ETH_LINK_DOWN 0
#define NET_ETH_LINK_UP 1
#define NET_ETH_LINK_NO_ADDR 2

typedef struct {
    void (*pfnLinkStatus)(int state); /* may be NULL */
} NET_ETH_CB_S;

int NET_ETH_Init(const NET_ETH_CFG_S *pstCfg, const NET_ETH_CB_S *pstCb);
int NET_ETH_Deinit(void);
int NET_ETH_SetParam(const NET_ETH_CFG_S *pstCfg);
void NET_ETH_StopDhcp(void);

/* ---- interfaces and routes (IPv4) ---- */

/* 0; -1 arguments or socket; -2 bad text; -3 ioctl. */
int set_ip_addr(const char *ifname, const char *ip);
int set_net_mask(const char *ifname, const char *mask);
int add_seg_route(const char *ifname, const char *dst, const char *mask);
int del_seg_route(const char *ifname, const char *dst, const char *mask);
/* 0 also when the interface has no default gateway. */
int del_default_route(const char *ifname);
int set_default_route(const char *ifname, const char *gateway);

/* ---- name servers and TTL ---- */

#define NET_DNS_FILE "/etc/resolv.conf"
#define NET_DHCPCD_DNS_FMT "/run/dhcpcd/resolv.conf/%s.dhcp"

/* Rewrites "/etc/resolv.conf" with ifname's name servers (the first is
 * required, both must be dotted IPv4 addresses) and keeps those of wlan0. */
int set_dns_server(const char *ifname, const char *dns1, const char *dns2);
/* The system's default TTL, 0 when unreadable. */
int get_ipv4_ttl(void);
/* 0, or -1 for a TTL outside 1 to 255 or on failure. */
int set_ipv4_ttl(int ttl);

#ifdef __cplusplus
}
#endif

#endif
