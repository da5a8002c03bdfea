// Name servers: read per interface from "/etc/resolv.conf" (or the file the
// DHCP client wrote), and written for eth0 with wlan0's kept.
//
// Lines this layer writes carry the interface as a comment,
// "nameserver 192.168.1.1 # eth0", so that each interface's name servers can
// be told apart in the one file.
#include "ipc_board.h"
#include "net_eth.h"
#include "net_if.h"
#include "net_log.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const int kMaxLines = 10;

struct NameServerLine {
    std::string addr;
    std::string iface;  // from the comment; empty for a plain line
};

// The name-server lines of a file, at most kMaxLines; false when unreadable.
bool ReadNameServers(const std::string &boardPath, std::vector<NameServerLine> *out) {
    std::ifstream f(ipc::RootPath(boardPath));
    if (!f)
        return false;
    std::string line;
    while (static_cast<int>(out->size()) < kMaxLines && std::getline(f, line)) {
        if (line.find("nameserver") == std::string::npos)
            continue;
        std::istringstream words(line);
        std::string key, hash;
        NameServerLine ns;
        if (!(words >> key >> ns.addr) || key != "nameserver")
            continue;
        if (words >> hash && hash == "#")
            words >> ns.iface;
        // Our buffers hold 15 characters: longer is not an IPv4 address.
        if (ns.addr.size() >= NET_IP_TEXT_LEN)
            continue;
        out->push_back(ns);
    }
    return true;
}

void CopyText(char *dst, const std::string &src) {
    snprintf(dst, NET_IP_TEXT_LEN, "%s", src.c_str());
}

bool IsIpv4(const char *text) {
    struct in_addr a;
    return text != nullptr && inet_pton(AF_INET, text, &a) == 1;
}

std::string DhcpcdFile(const char *ifname) {
    char path[128];
    snprintf(path, sizeof path, NET_DHCPCD_DNS_FMT, ifname);
    return path;
}

}  // namespace

extern "C" int get_dns_server(const char *ifname, int dhcp, char *dns1, char *dns2) {
    if (ifname == nullptr || dns1 == nullptr || dns2 == nullptr)
        return -1;
    std::string file = NET_DNS_FILE;
    if (dhcp && net_board_file_exists(DhcpcdFile(ifname).c_str()))
        file = DhcpcdFile(ifname);
    std::vector<NameServerLine> lines;
    if (!ReadNameServers(file, &lines)) {
        NET_LOG_ERR("open %s err\n", file.c_str());
        return -1;
    }
    std::vector<std::string> plain;
    int found = 0;
    for (const auto &ns : lines) {
        if (ns.iface.empty()) {
            plain.push_back(ns.addr);
        } else if (ns.iface == ifname) {
            CopyText(found == 0 ? dns1 : dns2, ns.addr);
            if (++found == 2)
                break;
        }
    }
    if (found == 0) {
        if (plain.size() > 0)
            CopyText(dns1, plain[0]);
        if (plain.size() > 1)
            CopyText(dns2, plain[1]);
    }
    return 0;
}

extern "C" int set_dns_server(const char *ifname, const char *dns1, const char *dns2) {
    // The values come from the web: only addresses may reach the file, so that
    // none can add a line of its own.
    if (ifname == nullptr || !IsIpv4(dns1) || (dns2 != nullptr && *dns2 != '\0' && !IsIpv4(dns2))) {
        NET_LOG_ERR("param input err");
        return -1;
    }
    std::vector<NameServerLine> kept;
    const std::string wlanFile = DhcpcdFile(NET_STA_IFNAME);
    if (net_board_file_exists(wlanFile.c_str())) {
        if (!ReadNameServers(wlanFile, &kept))
            NET_LOG_ERR("open %s err", wlanFile.c_str());
    } else {
        std::vector<NameServerLine> lines;
        if (!ReadNameServers(NET_DNS_FILE, &lines))
            NET_LOG_ERR("open DNS_FILE err");
        for (const auto &ns : lines) {
            if (ns.iface == NET_STA_IFNAME)
                kept.push_back(ns);
        }
    }
    const std::string path = ipc::RootPath(NET_DNS_FILE);
    FILE *f = fopen(path.c_str(), "w+e");
    if (f == nullptr) {
        NET_LOG_ERR("open %s err\n", NET_DNS_FILE);
        return -1;
    }
    fprintf(f, "nameserver %s # %s\n", dns1, ifname);
    if (dns2 != nullptr && *dns2 != '\0')
        fprintf(f, "nameserver %s # %s\n", dns2, ifname);
    for (const auto &ns : kept) {
        if (IsIpv4(ns.addr.c_str()))
            fprintf(f, "nameserver %s\n", ns.addr.c_str());
    }
    int rc = fclose(f);
    return rc == 0 ? 0 : -1;
}
