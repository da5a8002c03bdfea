/* Interface queries of the network interface layer (IPv4), used by the RTSP,
 * ONVIF and web front ends, and the layer's shell runner.
 * Address texts are dotted, at most 15 characters: give buffers of
 * NET_IP_TEXT_LEN bytes. */
#ifndef NET_IF_H
#define NET_IF_H

#ifdef __cplusplus
extern "C" {
#endif

#define NET_IP_TEXT_LEN 16

#define NET_ETH_IFNAME "eth0"
#define NET_STA_IFNAME "wlan0"
#define NET_AP_IFNAME "wlan1"

/* -1 missing, -2 present but down, 0 up. */
int check_netcard(const char *ifname);
/* 1 link, 0 no link, -1 error. */
int get_link_status(const char *ifname);
/* 6 bytes out; 0 or -1. */
int get_mac_addr(const char *ifname, unsigned char *mac);
int get_ip_addr(const char *ifname, char *ip);
/* 0, -1, or -5 when the ioctl fails. */
int get_net_mask(const char *ifname, char *mask);
/* From "/proc/net/route": 0, -1 none, -2 unreadable line. */
int get_default_gateway(const char *ifname, char *gateway);
/* The interface's name servers; with dhcp set, those its DHCP client learned
 * when it wrote them. Outputs are left alone when nothing fills them. 0 or -1. */
int get_dns_server(const char *ifname, int dhcp, char *dns1, char *dns2);
/* Local and peer address of a connected socket; 0 or -1. */
int get_sock_ip(int sock, char *local, char *peer);

/* Runs a shell command line through the board's runner; the exit status, or
 * -1 without a command or when it could not be started. A line ending in "&"
 * returns at once. Only for fixed command lines: values from outside go
 * through argument lists (IPC_RUN_Exec). */
int net_exec_cmd(const char *cmd);

/* ---- shared by the layer's files ---- */

/* The file of a kernel table ("/proc/net/route", "/proc/sys/..."): the
 * simulated one under the root when the board simulates interface calls. */
const char *net_proc_path(const char *procPath, char *buf, int len);
/* 1 when the board has "/sbin/dhcpcd" (else the DHCP client is udhcpc). */
int net_has_dhcpcd(void);
/* Kills the DHCP client (dhcpcd or udhcpc) serving ifname, found with ps. */
void net_kill_dhcp_client(const char *ifname);
/* 1 when the board file exists. */
int net_board_file_exists(const char *boardPath);
/* Sleeps; the layer's waits are long (seconds), tests may shorten them. */
void net_sleep_ms(unsigned int ms);
/* For tests: every wait of the layer is divided by divisor (1 = as is). */
void NET_SetWaitDivisor(unsigned int divisor);
unsigned int net_wait_divisor(void);

#ifdef __cplusplus
}
#endif

#endif
