// Interface addresses and routes through the interface and route ioctls.
#include "ipc_board.h"
#include "net_eth.h"
#include "net_log.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Sets an interface's address and mask, and adds or deletes its routes, each with one ioctl on a
// short-lived socket. The public functions check their arguments before any request is sent; the
// route ones then share RouteIoctl, which fills in the kernel's route entry. Replacing a default
// route is a lookup, a delete and an add, using get_default_gateway to find the old one.
bool ValidIfName(const char *ifname) {
    return ifname != nullptr && *ifname != '\0' && strlen(ifname) < IFNAMSIZ;
}

// Clears the whole address and sets the family even when the text is refused, so sa is always
// initialised; null text is refused too.
bool ParseAddr(const char *text, struct sockaddr *sa) {
    auto *in = reinterpret_cast<struct sockaddr_in *>(sa);
    memset(in, 0, sizeof *in);
    in->sin_family = AF_INET;
    return text != nullptr && inet_pton(AF_INET, text, &in->sin_addr) == 1;
}

// One route ioctl for ifname; the ioctl's result (errno kept).
int RouteIoctl(unsigned long request, const char *ifname, const char *dst, const char *mask,
               const char *gateway) {
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        NET_LOG_ERR("socket error");
        return -1;
    }
    // The results of ParseAddr are not looked at here, so callers must pass addresses that are
    // already known to parse.
    struct rtentry rt;
    memset(&rt, 0, sizeof rt);
    char dev[IFNAMSIZ];
    snprintf(dev, sizeof dev, "%s", ifname);
    // The entry holds only a pointer to the name, so dev has to live until the ioctl returns.
    rt.rt_dev = dev;
    rt.rt_flags = RTF_UP;
    ParseAddr(dst, &rt.rt_dst);
    ParseAddr(mask, &rt.rt_genmask);
    // Without a gateway the route is a direct one, for hosts on the interface's own network.
    if (gateway != nullptr) {
        ParseAddr(gateway, &rt.rt_gateway);
        rt.rt_flags |= RTF_GATEWAY;
    }
    int rc = IPC_BOARD_NetIoctl(sock, request, &rt);
    // Kept across close(), since EthProc logs errno after a failed route call.
    int saved = errno;
    close(sock);
    errno = saved;
    return rc;
}

// sa is scratch space: only whether both texts parse matters.
bool ValidRouteArgs(const char *ifname, const char *dst, const char *mask) {
    struct sockaddr sa;
    return ValidIfName(ifname) && ParseAddr(dst, &sa) && ParseAddr(mask, &sa);
}

}  // namespace

// Returns -1 for bad arguments or no socket, -2 when the text is not an address and -3 when the
// kernel refuses it.
extern "C" int set_ip_addr(const char *ifname, const char *ip) {
    if (!ValidIfName(ifname) || ip == nullptr) {
        NET_LOG_ERR("param input error");
        return -1;
    }
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        NET_LOG_ERR("socket error");
        return -1;
    }
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifname);
    auto *in = reinterpret_cast<struct sockaddr_in *>(&ifr.ifr_addr);
    in->sin_family = AF_INET;
    if (inet_aton(ip, &in->sin_addr) == 0) {
        NET_LOG_ERR("inet_aton error");
        close(sock);
        return -2;
    }
    int rc = IPC_BOARD_NetIoctl(sock, SIOCSIFADDR, &ifr);
    close(sock);
    if (rc != 0) {
        NET_LOG_ERR("ioctl SIOCSIFADDR error\n");
        return -3;
    }
    return 0;
}

// Call it after set_ip_addr, not before: setting an address replaces the mask. Unlike there, each
// failure returns -1.
extern "C" int set_net_mask(const char *ifname, const char *mask) {
    if (!ValidIfName(ifname) || mask == nullptr) {
        NET_LOG_ERR("param input error");
        return -1;
    }
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        NET_LOG_ERR("socket error");
        return -1;
    }
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifname);
    if (!ParseAddr(mask, &ifr.ifr_netmask)) {
        NET_LOG_ERR("inet_pton error");
        close(sock);
        return -1;
    }
    int rc = IPC_BOARD_NetIoctl(sock, SIOCSIFNETMASK, &ifr);
    close(sock);
    if (rc != 0) {
        NET_LOG_ERR("ioctl SIOCSIFNETMASK err\n");
        return -1;
    }
    return 0;
}

extern "C" int add_seg_route(const char *ifname, const char *dst, const char *mask) {
    if (!ValidRouteArgs(ifname, dst, mask) || RouteIoctl(SIOCADDRT, ifname, dst, mask, nullptr) != 0) {
        NET_LOG_ERR("ioctl (SIOCADDRT) error in add seg route\n");
        return -1;
    }
    return 0;
}

extern "C" int del_seg_route(const char *ifname, const char *dst, const char *mask) {
    if (!ValidRouteArgs(ifname, dst, mask) || RouteIoctl(SIOCDELRT, ifname, dst, mask, nullptr) != 0) {
        NET_LOG_ERR("ioctl (SIOCDELRT) error in del seg route\n");
        return -1;
    }
    return 0;
}

extern "C" int del_default_route(const char *ifname) {
    if (!ValidIfName(ifname))
        return -1;
    char gateway[NET_IP_TEXT_LEN];
    // When no gateway is found there is nothing to delete, which counts as success.
    if (get_default_gateway(ifname, gateway) != 0)
        return 0;
    if (RouteIoctl(SIOCDELRT, ifname, "0.0.0.0", "0.0.0.0", gateway) != 0) {
        NET_LOG_ERR("ioctl (SIOCDELRT) error in del_default_route\n");
        return -1;
    }
    return 0;
}

extern "C" int set_default_route(const char *ifname, const char *gateway) {
    struct sockaddr sa;
    // Checked before the delete, so that a bad gateway leaves the present default route in place.
    if (!ValidIfName(ifname) || !ParseAddr(gateway, &sa)) {
        NET_LOG_ERR("param input error");
        return -1;
    }
    // The result is ignored: the new route is tried even if the old one could not be removed.
    del_default_route(ifname);
    if (RouteIoctl(SIOCADDRT, ifname, "0.0.0.0", "0.0.0.0", gateway) != 0) {
        NET_LOG_ERR("ioctl (SIOCADDRT) error in set_default_route\n");
        return -1;
    }
    return 0;
}
