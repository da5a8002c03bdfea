// Privileged calls: real on the camera and inside the daemon's own namespaces,
// simulated (recorded under the root) on a host.
#include "ipc_board.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <mutex>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Passes privileged calls to the kernel or, when they are simulated, keeps their effect in files
// under the root, so that later calls read back what earlier ones set. Interface requests store
// one small file for each interface and key, and fall back to defaults where none exists. Setting
// an address or netmask also rewrites that interface's network route, in the same table that the
// route requests change. Two locks are kept apart: this one orders lines in the call log, and
// g_routeMutex covers a whole change of the table.
std::mutex g_recordMutex;

// For eth0 and the key "addr" this is /var/board/net/eth0.addr under the root.
std::string NetStatePath(const char *ifname, const char *key) {
    return ipc::RootPath(std::string("/var/board/net/") + ifname + "." + key);
}

bool SaveValue(const char *ifname, const char *key, const std::string &value) {
    IPC_ROOT_MakeDirs("/var/board/net", 0755);
    std::ofstream f(NetStatePath(ifname, key), std::ios::trunc);
    f << value << '\n';
    return static_cast<bool>(f);
}

// False when the file is missing or empty, which callers take as "never set" and answer with a
// default or an error.
bool LoadValue(const char *ifname, const char *key, std::string *value) {
    std::ifstream f(NetStatePath(ifname, key));
    return static_cast<bool>(std::getline(f, *value));
}

// Reads the bytes as an IPv4 address without looking at the family, so a zeroed structure prints
// as 0.0.0.0.
std::string AddrText(const struct sockaddr *sa) {
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    const auto *in = reinterpret_cast<const struct sockaddr_in *>(sa);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return text;
}

// Clearing the whole structure keeps the caller's old port and padding bytes out of the answer;
// both address types are 16 bytes long.
void SetAddr(struct sockaddr *sa, const std::string &text) {
    auto *in = reinterpret_cast<struct sockaddr_in *>(sa);
    memset(in, 0, sizeof *in);
    in->sin_family = AF_INET;
    inet_pton(AF_INET, text.c_str(), &in->sin_addr);
}

// The simulated board has the camera's interfaces; a test may list others in
// ROOT/var/board/net/interfaces (names separated by white space), which the
// interface stand-ins (ifconfig) read too.
bool KnownInterface(const char *name) {
    std::ifstream f(ipc::RootPath("/var/board/net/interfaces"));
    // The built-in names count only while the file is missing. Once it exists it is the full list,
    // and a name it leaves out is unknown, even eth0.
    if (!f) {
        return strcmp(name, "eth0") == 0 || strcmp(name, "wlan0") == 0 || strcmp(name, "wlan1") == 0 ||
               strcmp(name, "lo") == 0;
    }
    std::string word;
    while (f >> word) {
        if (word == name)
            return true;
    }
    return false;
}

// Stays in network order, as do all addresses in the routing table, so they can be compared and
// masked without conversion.
in_addr_t AddrOf(const struct sockaddr *sa) {
    return reinterpret_cast<const struct sockaddr_in *>(sa)->sin_addr.s_addr;
}

// ---- the simulated routing table, kept where the kernel shows it ----

struct SimRouteEntry {
    std::string dev;
    in_addr_t dst = 0, gateway = 0, mask = 0;
    unsigned flags = 0;
};

const char *const kRouteTable = "/proc/net/route";
// The table is read, changed and written whole: one change at a time.
std::mutex g_routeMutex;

// A missing table is an empty one. Callers hold g_routeMutex from here until the table has been
// saved.
std::vector<SimRouteEntry> LoadRoutes() {
    std::vector<SimRouteEntry> routes;
    std::ifstream f(ipc::RootPath(kRouteTable));
    std::string line;
    std::getline(f, line);  // title
    while (std::getline(f, line)) {
        // Room for the 16 characters that %16s may store, plus the closing NUL.
        char dev[IFNAMSIZ + 1];
        unsigned long dst, gw, mask;
        unsigned flags;
        int refcnt, use, metric;
        // A line counts only when all eight fields up to the mask were read. The three counters
        // are read just to reach the mask and are dropped.
        if (sscanf(line.c_str(), "%16s %lx %lx %x %d %d %d %lx", dev, &dst, &gw, &flags, &refcnt, &use,
                   &metric, &mask) != 8)
            continue;
        routes.push_back({dev, static_cast<in_addr_t>(dst), static_cast<in_addr_t>(gw),
                          static_cast<in_addr_t>(mask), flags});
    }
    return routes;
}

bool SaveRoutes(const std::vector<SimRouteEntry> &routes) {
    IPC_ROOT_MakeDirs("/proc/net", 0755);
    std::string path = ipc::RootPath(kRouteTable);
    // Written beside the table and then renamed over it, so a reader sees the old table or the new
    // one, never half of one. The process id keeps two processes from writing the same temporary
    // file.
    std::string tmp = path + "." + std::to_string(getpid());
    FILE *f = fopen(tmp.c_str(), "we");
    if (f == nullptr)
        return false;
    fprintf(f, "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n");
    // The kernel prints the addresses as they lie in memory, in network order.
    for (const auto &r : routes) {
        fprintf(f, "%s\t%08X\t%08X\t%04X\t0\t0\t0\t%08X\t0\t0\t0\n", r.dev.c_str(),
                static_cast<unsigned>(r.dst), static_cast<unsigned>(r.gateway), r.flags,
                static_cast<unsigned>(r.mask));
    }
    // Buffered text may reach the disk only here, so a failed close must keep the incomplete file
    // from replacing the table.
    if (fclose(f) != 0)
        return false;
    return rename(tmp.c_str(), path.c_str()) == 0;
}

// The gateway is left out on purpose; callers for whom it matters compare it themselves.
bool SameRoute(const SimRouteEntry &a, const SimRouteEntry &b) {
    return a.dev == b.dev && a.dst == b.dst && a.mask == b.mask;
}

// The kernel's own route to an interface's network, replaced as its address
// or netmask changes.
void ReplacePrefixRoute(const char *dev, in_addr_t oldAddr, in_addr_t oldMask, in_addr_t addr,
                        in_addr_t mask) {
    // Held from load to save, otherwise a route added by another thread in between would be lost.
    std::lock_guard<std::mutex> lock(g_routeMutex);
    auto routes = LoadRoutes();
    SimRouteEntry old{dev, oldAddr & oldMask, 0, oldMask, RTF_UP};
    for (auto it = routes.begin(); it != routes.end(); ++it) {
        // Only a direct route is taken out; one to the same network through a gateway was added by
        // a caller and stays.
        if (SameRoute(*it, old) && it->gateway == 0) {
            routes.erase(it);
            break;
        }
    }
    if (addr != 0) {
        SimRouteEntry now{dev, addr & mask, 0, mask, RTF_UP};
        bool present = false;
        for (const auto &r : routes)
            present = present || SameRoute(r, now);
        // The route may already have been added by a route request; a second copy would survive a
        // later delete, which removes one entry.
        if (!present)
            routes.push_back(now);
    }
    SaveRoutes(routes);
}

// The class mask the kernel gives an address set without one.
in_addr_t ClassMask(in_addr_t addr) {
    uint32_t a = ntohl(addr);
    uint32_t m = (a >> 31) == 0 ? 0xFF000000u : (a >> 30) == 2 ? 0xFFFF0000u : 0xFFFFFF00u;
    return htonl(m);
}

// Returns 0 both for a value never saved and for text that is no address; the route code reads 0
// as "no address".
in_addr_t LoadAddr(const char *ifname, const char *key) {
    std::string v;
    struct in_addr a;
    if (!LoadValue(ifname, key, &v) || inet_pton(AF_INET, v.c_str(), &a) != 1)
        return 0;
    return a.s_addr;
}

std::string AddrText(in_addr_t addr) {
    struct in_addr a;
    a.s_addr = addr;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

int SimIfreq(unsigned long request, struct ifreq *ifr) {
    // An interface name may fill all 16 bytes without a NUL; the extra zero byte ends it.
    char name[IFNAMSIZ + 1] = {0};
    memcpy(name, ifr->ifr_name, IFNAMSIZ);
    if (!KnownInterface(name)) {
        errno = ENODEV;
        return -1;
    }
    std::string v;
    switch (request) {
        case SIOCSIFADDR: {
            IPC_BOARD_Record("ioctl SIOCSIFADDR %s %s", name, AddrText(&ifr->ifr_addr).c_str());
            // The old values must be read before the new ones are saved, since they are what finds
            // the route to be replaced.
            in_addr_t oldAddr = LoadAddr(name, "addr"), oldMask = LoadAddr(name, "netmask");
            // A new address always resets the netmask to its class mask, so a caller wanting
            // another netmask has to set it after the address.
            in_addr_t addr = AddrOf(&ifr->ifr_addr), mask = ClassMask(addr);
            if (!SaveValue(name, "addr", AddrText(addr)) || !SaveValue(name, "netmask", AddrText(mask)))
                return -1;
            ReplacePrefixRoute(name, oldAddr, oldMask, addr, mask);
            return 0;
        }
        case SIOCSIFNETMASK: {
            IPC_BOARD_Record("ioctl SIOCSIFNETMASK %s %s", name, AddrText(&ifr->ifr_netmask).c_str());
            in_addr_t addr = LoadAddr(name, "addr"), oldMask = LoadAddr(name, "netmask");
            if (!SaveValue(name, "netmask", AddrText(&ifr->ifr_netmask)))
                return -1;
            ReplacePrefixRoute(name, addr, oldMask, addr, AddrOf(&ifr->ifr_netmask));
            return 0;
        }
        case SIOCETHTOOL: {
            // ifr_data points to the caller's own structure, and the answer is written there. Only
            // the link query is simulated.
            auto *cmd = reinterpret_cast<struct ethtool_value *>(ifr->ifr_data);
            if (cmd == nullptr || cmd->cmd != ETHTOOL_GLINK) {
                errno = EOPNOTSUPP;
                return -1;
            }
            // A cable: linked while the interface is up, unless a test pulled
            // it (ROOT/var/board/net/<if>.link holding 0).
            short flags = LoadValue(name, "flags", &v) ? static_cast<short>(atoi(v.c_str()))
                                                       : static_cast<short>(IFF_UP | IFF_RUNNING);
            // No link file means the cable is in; only the exact text 0 pulls it.
            bool plugged = !(LoadValue(name, "link", &v) && v == "0");
            cmd->data = (flags & IFF_UP) && plugged ? 1 : 0;
            return 0;
        }
        case SIOCSIFBRDADDR:
            IPC_BOARD_Record("ioctl SIOCSIFBRDADDR %s %s", name, AddrText(&ifr->ifr_broadaddr).c_str());
            return SaveValue(name, "broadaddr", AddrText(&ifr->ifr_broadaddr)) ? 0 : -1;
        case SIOCSIFHWADDR: {
            char mac[32];
            const auto *d = reinterpret_cast<const unsigned char *>(ifr->ifr_hwaddr.sa_data);
            snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", d[0], d[1], d[2], d[3], d[4], d[5]);
            IPC_BOARD_Record("ioctl SIOCSIFHWADDR %s %s", name, mac);
            return SaveValue(name, "hwaddr", mac) ? 0 : -1;
        }
        case SIOCSIFFLAGS:
            IPC_BOARD_Record("ioctl SIOCSIFFLAGS %s %#x", name, static_cast<unsigned>(ifr->ifr_flags));
            // Kept as a decimal number, which atoi turns back into flags: up and running, 0x1 and
            // 0x40, is stored as 65.
            return SaveValue(name, "flags", std::to_string(ifr->ifr_flags)) ? 0 : -1;
        case SIOCSIFMTU:
            IPC_BOARD_Record("ioctl SIOCSIFMTU %s %d", name, ifr->ifr_mtu);
            return SaveValue(name, "mtu", std::to_string(ifr->ifr_mtu)) ? 0 : -1;
        case SIOCGIFADDR:
        case SIOCGIFNETMASK:
        case SIOCGIFBRDADDR: {
            const char *key = request == SIOCGIFADDR      ? "addr"
                              : request == SIOCGIFNETMASK ? "netmask"
                                                          : "broadaddr";
            if (!LoadValue(name, key, &v)) {
                // An interface without a saved value answers as one that has no address. Loopback
                // gets its usual values instead, as nothing needs to have set them.
                if (strcmp(name, "lo") != 0) {
                    errno = EADDRNOTAVAIL;
                    return -1;
                }
                v = request == SIOCGIFNETMASK ? "255.0.0.0" : "127.0.0.1";
            }
            // The broadcast address shares its storage with ifr_addr in the request's union, so
            // this one call serves both.
            SetAddr(request == SIOCGIFNETMASK ? &ifr->ifr_netmask : &ifr->ifr_addr, v);
            return 0;
        }
        case SIOCGIFHWADDR: {
            // The 0x02 in the first byte marks an address as locally administered. This value is
            // what loopback reports, and also an interface whose saved text does not parse.
            unsigned char mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
            if (LoadValue(name, "hwaddr", &v)) {
                // sscanf stores whole unsigned values for %x, so they are collected here and
                // narrowed to bytes only when all six were read.
                unsigned m[6];
                if (sscanf(v.c_str(), "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) == 6) {
                    for (int i = 0; i < 6; ++i)
                        mac[i] = static_cast<unsigned char>(m[i]);
                }
            } else if (strcmp(name, "lo") != 0) {
                // A stable locally administered address per interface.
                mac[1] = 0x1c;
                mac[2] = 0x27;
                // First and last letter of the name tell the interfaces apart: eth0 gets
                // 02:1c:27:00:65:30 and wlan1 gets 02:1c:27:00:77:31.
                mac[4] = static_cast<unsigned char>(name[0]);
                mac[5] = static_cast<unsigned char>(name[strlen(name) - 1]);
            }
            memset(&ifr->ifr_hwaddr, 0, sizeof ifr->ifr_hwaddr);
            ifr->ifr_hwaddr.sa_family = 1;  // ARPHRD_ETHER
            memcpy(ifr->ifr_hwaddr.sa_data, mac, 6);
            return 0;
        }
        case SIOCGIFFLAGS:
            ifr->ifr_flags = LoadValue(name, "flags", &v) ? static_cast<short>(atoi(v.c_str()))
                                                          : static_cast<short>(IFF_UP | IFF_RUNNING);
            return 0;
        case SIOCGIFMTU:
            ifr->ifr_mtu = LoadValue(name, "mtu", &v) ? atoi(v.c_str()) : 1500;
            return 0;
        case SIOCGIFINDEX:
            // Fixed numbers, the same in each run: lo is 1, eth0 is 2, wlan0 is 3 and wlan1 is 4.
            ifr->ifr_ifindex =
                strcmp(name, "lo") == 0 ? 1 : 2 + (name[0] == 'w') + (name[strlen(name) - 1] == '1');
            return 0;
        default:
            // Other requests succeed with the caller's structure unchanged; the log line is their
            // only trace.
            IPC_BOARD_Record("ioctl %#lx %s", request, name);
            return 0;
    }
}

// Routes change the simulated table as the kernel's would: adding one that is
// there fails with EEXIST, deleting one that is not with ESRCH.
int SimRoute(unsigned long request, struct rtentry *rt) {
    // Recorded before the checks, so the log also shows route requests that then fail.
    IPC_BOARD_Record("ioctl %s dst %s gw %s mask %s dev %s", request == SIOCADDRT ? "SIOCADDRT" : "SIOCDELRT",
                     AddrText(&rt->rt_dst).c_str(), AddrText(&rt->rt_gateway).c_str(),
                     AddrText(&rt->rt_genmask).c_str(), rt->rt_dev ? rt->rt_dev : "-");
    // Without a device there is no interface to file the route under; the request counts as done
    // and the table stays as it is.
    if (rt->rt_dev == nullptr)
        return 0;
    if (!KnownInterface(rt->rt_dev)) {
        errno = ENODEV;
        return -1;
    }
    SimRouteEntry entry{rt->rt_dev, AddrOf(&rt->rt_dst), 0, AddrOf(&rt->rt_genmask),
                        static_cast<unsigned>(rt->rt_flags) & (RTF_UP | RTF_GATEWAY | RTF_HOST)};
    // The gateway field is used only when its flag is set; otherwise the entry keeps 0, the mark
    // of a direct route.
    if (rt->rt_flags & RTF_GATEWAY)
        entry.gateway = AddrOf(&rt->rt_gateway);
    std::lock_guard<std::mutex> lock(g_routeMutex);
    auto routes = LoadRoutes();
    auto found = routes.end();
    for (auto it = routes.begin(); it != routes.end(); ++it) {
        // Adding treats the same device, network and mask as a duplicate whatever the gateway, so
        // a second default route on eth0 fails. Deleting compares the gateway too when one is
        // given; without one, the first match goes.
        if (SameRoute(*it, entry) &&
            (request == SIOCADDRT || !(rt->rt_flags & RTF_GATEWAY) || it->gateway == entry.gateway)) {
            found = it;
            break;
        }
    }
    if (request == SIOCADDRT) {
        if (found != routes.end()) {
            errno = EEXIST;
            return -1;
        }
        routes.push_back(entry);
    } else {
        if (found == routes.end()) {
            errno = ESRCH;
            return -1;
        }
        routes.erase(found);
    }
    return SaveRoutes(routes) ? 0 : -1;
}

}  // namespace

extern "C" int IPC_BOARD_IsHost(void) {
#ifdef IPCAM_HOST_BUILD
    return 1;
#else
    // A camera build run with a root prefix (development on a board) also keeps
    // its programs to the stand-ins.
    const char *root = getenv("IPCAM_ROOT");
    // An empty variable counts as unset, so the board is then used directly.
    return root != nullptr && *root != '\0';
#endif
}

extern "C" int IPC_BOARD_IsSimulated(void) {
    if (!IPC_BOARD_IsHost())
        return 0;
    const char *ns = getenv("IPCAM_NETNS");
    // Only the exact value 1 makes the calls real on a host; an unset variable or other text
    // leaves them simulated.
    return !(ns != nullptr && strcmp(ns, "1") == 0);
}

extern "C" void IPC_BOARD_Record(const char *fmt, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    // Formatted before the lock is taken. Text beyond 1023 characters is cut, and the line end is
    // added afterwards, so a cut entry still ends its line.
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    // Keeps the folder creation and the write of one thread from mixing with another's.
    std::lock_guard<std::mutex> lock(g_recordMutex);
    IPC_ROOT_MakeDirs("/var/board", 0755);
    std::string path = ipc::RootPath("/var/board/calls.log");
    FILE *f = fopen(path.c_str(), "ae");
    if (f == nullptr)
        return;
    fprintf(f, "%s\n", line);
    fclose(f);
}

extern "C" int IPC_BOARD_NetIoctl(int fd, unsigned long request, void *arg) {
    if (!IPC_BOARD_IsSimulated())
        return ioctl(fd, request, arg);
    if (arg == nullptr) {
        errno = EFAULT;
        return -1;
    }
    // The request decides what arg points to: a route entry for these two and an interface request
    // for the others. A wrong split would read the wrong structure.
    if (request == SIOCADDRT || request == SIOCDELRT)
        return SimRoute(request, static_cast<struct rtentry *>(arg));
    return SimIfreq(request, static_cast<struct ifreq *>(arg));
}

extern "C" int IPC_BOARD_SetTimeOfDay(const struct timeval *tv) {
    if (tv == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // Asks for the host and not for simulation: namespaces made for the daemon do not give it a
    // system clock of its own, so setting it there would change the host's.
    if (IPC_BOARD_IsHost()) {
        IPC_BOARD_Record("settimeofday %lld.%06ld", static_cast<long long>(tv->tv_sec),
                         static_cast<long>(tv->tv_usec));
        IPC_ROOT_MakeDirs("/var/board", 0755);
        std::ofstream f(ipc::RootPath("/var/board/clock"), std::ios::trunc);
        // The clock file holds whole seconds only; the microseconds appear just in the log line.
        f << tv->tv_sec << '\n';
        return 0;
    }
    return settimeofday(tv, nullptr);
}

extern "C" int IPC_BOARD_SetHostName(const char *name, size_t len) {
    if (name == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (IPC_BOARD_IsSimulated()) {
        // The length is passed along because the name need not end in a NUL, as with sethostname
        // itself.
        IPC_BOARD_Record("sethostname %.*s", static_cast<int>(len), name);
        return 0;
    }
    return sethostname(name, len);
}
