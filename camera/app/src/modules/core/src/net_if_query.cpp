// Interface queries: existence, link, hardware and IPv4 addresses, default
// gateway and socket addresses.
#include "ipc_board.h"
#include "net_if.h"
#include "net_log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Answers questions about an interface by running ifconfig, through socket ioctls and from the
// kernel's route table. Queries that take a name check it first, so that it fits an ifreq with its
// terminator, and each one asks afresh, since nothing is cached. The hardware address, IPv4
// address and mask go through IfreqIoctl, while the link query builds its own request around a
// second structure. Results land in the caller's buffers, which need NET_IP_TEXT_LEN bytes for
// address text, and failures are negative.
bool ValidIfName(const char *ifname) {
    return ifname != nullptr && *ifname != '\0' && strlen(ifname) < IFNAMSIZ;
}

// An ifreq ioctl on a fresh datagram socket; -2 when no socket.
int IfreqIoctl(const char *ifname, unsigned long request, struct ifreq *ifr) {
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return -2;
    memset(ifr, 0, sizeof *ifr);
    snprintf(ifr->ifr_name, sizeof ifr->ifr_name, "%s", ifname);
    int rc = IPC_BOARD_NetIoctl(sock, request, ifr);
    // close() may change errno, and callers print the ioctl's error after this returns.
    int saved = errno;
    close(sock);
    errno = saved;
    return rc == 0 ? 0 : -1;
}

// Expects an IPv4 address; the family is not checked.
void AddrToText(const struct sockaddr *sa, char *out) {
    const auto *in = reinterpret_cast<const struct sockaddr_in *>(sa);
    inet_ntop(AF_INET, &in->sin_addr, out, NET_IP_TEXT_LEN);
}

bool Contains(const std::string &s, const char *word) {
    return s.find(word) != std::string::npos;
}

}  // namespace

// Tells three cases apart: 0 when the interface is up, -2 when it exists but is down, -1 when it
// is missing or ifconfig could not be run. The first run, with the name, settles existence; the
// second, without it, settles whether it is up.
extern "C" int check_netcard(const char *ifname) {
    if (!ValidIfName(ifname))
        return -1;
    int status = 0;
    std::string out = ipc::RunOutput({"ifconfig", ifname}, &status);
    if (status < 0) {
        NET_LOG_ERR("popen err");
        return -1;
    }
    std::istringstream lines(out);
    std::string line;
    // No output at all also counts as a missing interface.
    if (out.empty())
        return -1;
    while (std::getline(lines, line)) {
        if (Contains(line, "error") && Contains(line, "Device") && Contains(line, "not") &&
            Contains(line, "found"))
            return -1;
    }
    // Plain ifconfig lists only the interfaces that are up; each block starts
    // with the interface's name at the start of a line.
    out = ipc::RunOutput({"ifconfig"}, &status);
    if (status < 0) {
        NET_LOG_ERR("popen err");
        return -1;
    }
    std::istringstream all(out);
    const size_t n = strlen(ifname);
    while (std::getline(all, line)) {
        // The character after the name must end it, so that "eth0" is not found in a line for
        // "eth01". The size test comes first and covers a line that is only the name.
        if (line.compare(0, n, ifname) == 0 &&
            (line.size() == n || line[n] == ' ' || line[n] == ':' || line[n] == '\t'))
            return 0;
    }
    return -2;
}

// Returns 1 with a link, 0 without and -1 when it could not be asked, so callers must compare with
// 1 rather than test for non-zero.
extern "C" int get_link_status(const char *ifname) {
    if (!ValidIfName(ifname))
        return -1;
    struct ethtool_value edata;
    memset(&edata, 0, sizeof edata);
    edata.cmd = ETHTOOL_GLINK;
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        NET_LOG_ERR("socket error: %s\n", strerror(errno));
        return -1;
    }
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifname);
    // The kernel reads the command from edata and writes its answer back there, so edata must
    // outlive the ioctl.
    ifr.ifr_data = reinterpret_cast<char *>(&edata);
    int rc = IPC_BOARD_NetIoctl(sock, SIOCETHTOOL, &ifr);
    close(sock);
    if (rc != 0) {
        NET_LOG_ERR("ETHTOOL_GLINK failed");
        return -1;
    }
    return edata.data ? 1 : 0;
}

extern "C" int get_mac_addr(const char *ifname, unsigned char *mac) {
    if (!ValidIfName(ifname) || mac == nullptr) {
        NET_LOG_ERR("param input error");
        return -1;
    }
    struct ifreq ifr;
    int rc = IfreqIoctl(ifname, SIOCGIFHWADDR, &ifr);
    if (rc == -2) {
        NET_LOG_ERR("create socket fail");
        return -1;
    }
    if (rc != 0) {
        NET_LOG_ERR("ioctl SIOCGIFHWADDR error\n");
        return -1;
    }
    // An Ethernet address is 6 raw bytes, not text; mac must have room for them.
    memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    return 0;
}

extern "C" int get_ip_addr(const char *ifname, char *ip) {
    if (!ValidIfName(ifname) || ip == nullptr) {
        NET_LOG_ERR("param input error");
        return -1;
    }
    struct ifreq ifr;
    int rc = IfreqIoctl(ifname, SIOCGIFADDR, &ifr);
    if (rc == -2) {
        NET_LOG_ERR("socket error");
        return -1;
    }
    if (rc != 0) {
        NET_LOG_ERR("ioctl SIOCGIFADDR error: %s\n", strerror(errno));
        return -1;
    }
    AddrToText(&ifr.ifr_addr, ip);
    return 0;
}

extern "C" int get_net_mask(const char *ifname, char *mask) {
    if (!ValidIfName(ifname) || mask == nullptr) {
        NET_LOG_ERR("param input error");
        return -1;
    }
    struct ifreq ifr;
    int rc = IfreqIoctl(ifname, SIOCGIFNETMASK, &ifr);
    if (rc == -2) {
        NET_LOG_ERR("socket error: %s\n", strerror(errno));
        return -1;
    }
    if (rc != 0) {
        NET_LOG_ERR("ioctl SIOCGIFNETMASK error\n");
        // Differs from the -1 of bad arguments or no socket: here the interface gave no mask.
        return -5;
    }
    AddrToText(&ifr.ifr_netmask, mask);
    return 0;
}

// Takes the first default route of the interface that is up. Returns 0 when found, -1 when there
// is none or the table cannot be opened, and -2 at a line that does not parse; gateway is written
// only on 0.
extern "C" int get_default_gateway(const char *ifname, char *gateway) {
    if (!ValidIfName(ifname) || gateway == nullptr)
        return -1;
    char path[512];
    FILE *f = nullptr;
    if (net_proc_path("/proc/net/route", path, sizeof path) != nullptr)
        f = fopen(path, "re");
    if (f == nullptr) {
        NET_LOG_ERR("open /proc/net/route err");
        return -1;
    }
    char line[256];
    int result = -1;
    if (fgets(line, sizeof line, f) != nullptr) {  // title line
        while (fgets(line, sizeof line, f) != nullptr) {
            // Room for the 16 characters that %16s may store, plus the terminator.
            char dev[IFNAMSIZ + 1];
            unsigned long dst, gw, mask;
            unsigned flags;
            int refcnt, use, metric;
            if (sscanf(line, "%16s %lx %lx %x %d %d %d %lx", dev, &dst, &gw, &flags, &refcnt, &use, &metric,
                       &mask) != 8) {
                result = -2;
                break;
            }
            // The table holds addresses in network byte order, as in memory.
            if ((flags & RTF_UP) && strcmp(dev, ifname) == 0 && dst == 0) {
                struct in_addr addr;
                addr.s_addr = static_cast<in_addr_t>(gw);
                inet_ntop(AF_INET, &addr, gateway, NET_IP_TEXT_LEN);
                result = 0;
                break;
            }
        }
    }
    fclose(f);
    return result;
}

// Asks for the peer first, so a socket that is not connected fails before the local address is
// read. Either output may be null; peer may already be filled when the local query fails.
extern "C" int get_sock_ip(int sock, char *local, char *peer) {
    struct sockaddr_in addr;
    socklen_t len = sizeof addr;
    memset(&addr, 0, sizeof addr);
    if (getpeername(sock, reinterpret_cast<struct sockaddr *>(&addr), &len) != 0) {
        NET_LOG_ERR("get peer name error");
        return -1;
    }
    // Points into addr, which the second query reuses, so the same pointer later shows the local
    // address.
    const auto *b = reinterpret_cast<const unsigned char *>(&addr.sin_addr.s_addr);
    NET_LOG_DBG("Remote IP:%d.%d.%d.%d\n", b[0], b[1], b[2], b[3]);
    if (peer != nullptr)
        AddrToText(reinterpret_cast<struct sockaddr *>(&addr), peer);
    // getpeername() may have changed len, so it is set again for the next call.
    len = sizeof addr;
    memset(&addr, 0, sizeof addr);
    if (getsockname(sock, reinterpret_cast<struct sockaddr *>(&addr), &len) != 0) {
        NET_LOG_ERR("get sock name error");
        return -1;
    }
    NET_LOG_DBG("Host IP:%d.%d.%d.%d\n", b[0], b[1], b[2], b[3]);
    if (local != nullptr)
        AddrToText(reinterpret_cast<struct sockaddr *>(&addr), local);
    return 0;
}
