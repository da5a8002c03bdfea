// Ethernet: applies the wired settings to eth0 and keeps its routes in order
// in the thread "EthProc" (network route, default gateway, multicast route).
#include "net_eth.h"
#include "net_log.h"
#include "net_wait.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

// Keeps eth0 configured from a caller's settings and its routes in step with them. NET_ETH_Init
// and NET_ETH_SetParam both go through Apply, which works on the caller's thread and either hands
// the interface to DHCP or sets a static address, mask and name servers. Routes are left to the
// thread running Proc: ApplyStatic, or LearnDhcp once a lease is seen, stores the values in g_eth
// and raises routeRefresh, and the next pass rebuilds the routes from them. NET_ETH_Deinit ends
// that thread before it stops the client.
const char *const kIf = NET_ETH_IFNAME;
const char *const kMcastDst = "224.0.0.0";
const char *const kMcastMask = "240.0.0.0";

// Shared by the callers' threads and EthProc: the atomics cross between them freely, the three
// strings need valueMutex. initialised is a plain bool, so NET_ETH_Init and NET_ETH_Deinit must
// not run at the same time.
struct EthState {
    bool initialised = false;
    std::atomic<bool> running{false};
    std::atomic<bool> dhcpMode{false};
    std::atomic<bool> dhcpLearned{false};
    std::atomic<bool> routeRefresh{false};
    // DHCP mode has been applied, even if no link was there and StartDhcp did not run; keeps a
    // repeated DHCP setting from launching a second client.
    std::atomic<bool> dhcpActive{false};
    int ttl = 0;
    // Applied (static) or learned (DHCP) values; valueMutex keeps each read whole.
    std::mutex valueMutex;
    std::string addr, mask, gateway;
    // Called from EthProc on every pass with the current state, not only on changes; set before
    // the thread starts.
    void (*linkCb)(int) = nullptr;
    std::thread thread;
    NetStopWait wait;
    std::mutex mutex;  // serialises NET_ETH_SetParam
};

EthState g_eth;

// The bound lets a field that fills its array without a terminator be read without running past
// it.
std::string Field(const char *text) {
    return std::string(text, strnlen(text, NET_IP_TEXT_LEN - 1));
}

// Network address of addr/mask as text; empty when either is not an address.
std::string Segment(const std::string &addr, const std::string &mask) {
    struct in_addr a, m;
    if (inet_pton(AF_INET, addr.c_str(), &a) != 1 || inet_pton(AF_INET, mask.c_str(), &m) != 1)
        return "";
    a.s_addr &= m.s_addr;
    char text[NET_IP_TEXT_LEN];
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Takes the old address off first, then launches the client in the background, so the caller does
// not wait for a lease; Proc picks that up later through LearnDhcp.
void StartDhcp() {
    char cmd[128];
    snprintf(cmd, sizeof cmd, "ifconfig %s 0.0.0.0", kIf);
    net_exec_cmd(cmd);
    if (net_has_dhcpcd()) {
        snprintf(cmd, sizeof cmd, "dhcpcd -h buildroot %s &", kIf);
    } else {
        snprintf(cmd, sizeof cmd, "udhcpc -i %s &", kIf);
    }
    net_exec_cmd(cmd);
    // A new lease is learned afresh.
    g_eth.dhcpLearned = false;
    NET_LOG_AS(NET_LOG_LEVEL_PRI, "NET_ETH_StartDhcp", "%s run dhcp client\n", kIf);
}

// Stops the scripts and the client before touching the address, since a running client could
// replace the static values. A step that fails is logged and the rest still go ahead. Runs with
// g_eth.mutex held.
void ApplyStatic(const NET_ETH_CFG_S *cfg) {
    const char *scripts[] = {"/etc/init.d/S29netplug", "/etc/init.d/S41dhcpcd"};
    for (const char *script : scripts) {
        if (!net_board_file_exists(script))
            continue;
        std::string cmd = std::string(script) + " stop";
        net_exec_cmd(cmd.c_str());
    }
    net_kill_dhcp_client(kIf);
    char cmd[64];
    snprintf(cmd, sizeof cmd, "ifconfig %s up", kIf);
    net_exec_cmd(cmd);
    if (g_eth.dhcpActive) {
        NET_ETH_StopDhcp();
        g_eth.dhcpActive = false;
    }

    const std::string addr = Field(cfg->szIpAddr), mask = Field(cfg->szSubMask), gw = Field(cfg->szGateway);
    std::string curAddr, curMask;
    {
        // Only the copy is made under the lock, so EthProc is not held up during the ioctls below.
        std::lock_guard<std::mutex> lock(g_eth.valueMutex);
        curAddr = g_eth.addr;
        curMask = g_eth.mask;
    }
    bool addrSet = false;
    if (addr != curAddr) {
        if (set_ip_addr(kIf, addr.c_str()) != 0) {
            NET_LOG_ERR("%s set ipv4 error\n", kIf);
        } else {
            addrSet = true;
            curAddr = addr;
        }
    }
    // A new address brings the kernel's class mask with it: set the mask again.
    if (mask != curMask || addrSet) {
        if (set_net_mask(kIf, mask.c_str()) != 0) {
            NET_LOG_ERR("%s set submask error\n", kIf);
        } else {
            curMask = mask;
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_eth.valueMutex);
        g_eth.addr = curAddr;
        g_eth.mask = curMask;
        g_eth.gateway = gw;
    }
    if (set_dns_server(kIf, Field(cfg->szDns1).c_str(), Field(cfg->szDns2).c_str()) != 0) {
        NET_LOG_ERR("%s set dns error\n", kIf);
    }
    // Raised last, so that the rebuild it triggers reads the values stored above.
    g_eth.routeRefresh = true;
}

void Apply(const NET_ETH_CFG_S *cfg) {
    std::lock_guard<std::mutex> lock(g_eth.mutex);
    if (get_ipv4_ttl() != cfg->s32Ttl) {
        set_ipv4_ttl(cfg->s32Ttl);
        g_eth.ttl = cfg->s32Ttl;
    }
    g_eth.dhcpMode = cfg->u32Dhcp != 0;
    if (cfg->u32Dhcp != 0) {
        if (!g_eth.dhcpActive && get_link_status(kIf) == 1)
            StartDhcp();
        // Also without a link: the board's plug scripts take over then.
        g_eth.dhcpActive = true;
    } else {
        ApplyStatic(cfg);
    }
}

// Deletes by what the interface carries now but adds by what g_eth holds, as the two can differ
// after a change of settings. A failed step is only logged: a route that was not there to delete
// must not keep the new ones from being added.
void RebuildRoutes() {
    if (del_seg_route(kIf, kMcastDst, kMcastMask) != 0) {
        NET_LOG_AS(NET_LOG_LEVEL_ERR, "NET_ETH_DelRoute", "Eth del multi route route %s mask %s err(%d) %s\n",
                   kMcastDst, kMcastMask, errno, strerror(errno));
    }
    if (del_default_route(kIf) != 0) {
        NET_LOG_AS(NET_LOG_LEVEL_ERR, "NET_ETH_DelRoute", "Eth del default gateway err(%d) %s\n", errno,
                   strerror(errno));
    }
    char ip[NET_IP_TEXT_LEN] = {0}, mask[NET_IP_TEXT_LEN] = {0};
    if (get_ip_addr(kIf, ip) != 0) {
        NET_LOG_AS(NET_LOG_LEVEL_ERR, "NET_ETH_DelRoute", "get ipaddr failed\n");
    } else if (get_net_mask(kIf, mask) != 0) {
        NET_LOG_AS(NET_LOG_LEVEL_ERR, "NET_ETH_DelRoute", "get submask failed\n");
    } else {
        std::string seg = Segment(ip, mask);
        NET_LOG_AS(NET_LOG_LEVEL_DBG, "NET_ETH_DelRoute", "Eth del netseg route (%s) mask (%s)\n",
                   seg.c_str(), mask);
        if (del_seg_route(kIf, seg.c_str(), mask) != 0) {
            NET_LOG_AS(NET_LOG_LEVEL_ERR, "NET_ETH_DelRoute",
                       "Eth del netseg route (%s) mask (%s) err(%d) %s\n", seg.c_str(), mask, errno,
                       strerror(errno));
        }
    }

    g_eth.wait.Sleep(100);

    std::string addr, netmask, gateway;
    {
        std::lock_guard<std::mutex> lock(g_eth.valueMutex);
        addr = g_eth.addr;
        netmask = g_eth.mask;
        gateway = g_eth.gateway;
    }
    // Empty when the stored values are not addresses; add_seg_route then refuses it without an
    // ioctl.
    std::string seg = Segment(addr, netmask);
    NET_LOG_AS(NET_LOG_LEVEL_DBG, "NET_ETH_AddRoute", "Eth add netseg route (%s) mask (%s)\n", seg.c_str(),
               netmask.c_str());
    if (add_seg_route(kIf, seg.c_str(), netmask.c_str()) != 0) {
        NET_LOG_AS(NET_LOG_LEVEL_ERR, "NET_ETH_AddRoute", "Eth add netseg route (%s) mask (%s) err(%d) %s\n",
                   seg.c_str(), netmask.c_str(), errno, strerror(errno));
    }
    // Must follow the network route: the kernel refuses a gateway it has no route to.
    if (set_default_route(kIf, gateway.c_str()) != 0) {
        NET_LOG_AS(NET_LOG_LEVEL_ERR, "NET_ETH_AddRoute", "Eth add default gateway %s err(%d) %s\n",
                   gateway.c_str(), errno, strerror(errno));
    }
    if (add_seg_route(kIf, kMcastDst, kMcastMask) != 0) {
        NET_LOG_AS(NET_LOG_LEVEL_ERR, "NET_ETH_AddRoute", "Eth add multi route %s mask %s err(%d) %s\n",
                   kMcastDst, kMcastMask, errno, strerror(errno));
    }
}

void Notify(int state) {
    if (g_eth.linkCb != nullptr)
        g_eth.linkCb(state);
}

// Learns the address, netmask and gateway the DHCP client obtained; false
// when one could not be read yet.
bool LearnDhcp(const char *ip) {
    char mask[NET_IP_TEXT_LEN] = {0}, gw[NET_IP_TEXT_LEN] = {0};
    {
        // The address is stored at once, mask and gateway only when both could be read. Until then
        // dhcpLearned stays false, so Proc tries again and no route rebuild is requested.
        std::lock_guard<std::mutex> lock(g_eth.valueMutex);
        g_eth.addr = ip;
    }
    if (get_net_mask(kIf, mask) != 0) {
        NET_LOG_ERR("get ipv4 sub mask error\n");
        return false;
    }
    if (get_default_gateway(kIf, gw) != 0) {
        NET_LOG_ERR("get ipv4 gateway error\n");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(g_eth.valueMutex);
        g_eth.mask = mask;
        g_eth.gateway = gw;
    }
    g_eth.dhcpLearned = true;
    g_eth.routeRefresh = true;
    return true;
}

// One pass rebuilds the routes if asked, reports the link and, in DHCP mode, looks for a lease. A
// lease learned in this pass gets its routes in the next one.
void Proc() {
    pthread_setname_np(pthread_self(), "EthProc");
    while (g_eth.running) {
        // Taken before the rebuild: a request made during it asks for another.
        if (g_eth.routeRefresh.exchange(false)) {
            RebuildRoutes();
        }
        int link = get_link_status(kIf);
        char ip[NET_IP_TEXT_LEN] = {0};
        if (link == 1 && get_ip_addr(kIf, ip) == 0 && ip[0] != '\0') {
            Notify(NET_ETH_LINK_UP);
            // A lease without a gateway would fail this on every pass: the
            // next try waits for the next pass, as everything else does.
            if (g_eth.dhcpMode && !g_eth.dhcpLearned && strcmp(ip, "0.0.0.0") != 0)
                LearnDhcp(ip);
        } else {
            // A link query that failed (-1) is reported as down, like a missing cable.
            Notify(link == 1 ? NET_ETH_LINK_NO_ADDR : NET_ETH_LINK_DOWN);
        }
        g_eth.wait.Sleep(1000);
    }
}

}  // namespace

// Returns 0 once the settings were handed to Apply, even if one of them could not be set; those
// failures appear only in the log. An interface that exists but is down (-2) is accepted.
extern "C" int NET_ETH_SetParam(const NET_ETH_CFG_S *pstCfg) {
    if (pstCfg == nullptr) {
        NET_LOG_ERR("pstCfg is null\n");
        return -1;
    }
    if (check_netcard(kIf) == -1) {
        NET_LOG_ERR("%s is not exist\n", kIf);
        return -1;
    }
    Apply(pstCfg);
    return 0;
}

// A second call returns 0 and ignores its settings; NET_ETH_SetParam is the way to change them.
// Without the card it also returns 0, but starts nothing and leaves initialised false, so a later
// call tries again.
extern "C" int NET_ETH_Init(const NET_ETH_CFG_S *pstCfg, const NET_ETH_CB_S *pstCb) {
    if (pstCfg == nullptr || pstCb == nullptr) {
        NET_LOG_ERR("pstCfg or pstCb is null\n");
        return -1;
    }
    if (g_eth.initialised)
        return 0;
    int card = check_netcard(kIf);
    if (card == -1) {
        NET_LOG_ERR("%s is not exist\n", kIf);
        return 0;
    }
    // Present but down: a down interface reports no link, and Apply starts the DHCP client only
    // with one.
    if (card == -2) {
        char cmd[64];
        snprintf(cmd, sizeof cmd, "ifconfig %s up", kIf);
        net_exec_cmd(cmd);
    }
    g_eth.linkCb = pstCb->pfnLinkStatus;
    {
        std::lock_guard<std::mutex> lock(g_eth.valueMutex);
        g_eth.addr.clear();
        g_eth.mask.clear();
        g_eth.gateway.clear();
    }
    g_eth.dhcpLearned = false;
    // Reset before Apply, which may raise it: clearing it afterwards would lose the first route
    // rebuild.
    g_eth.routeRefresh = false;
    g_eth.dhcpActive = false;
    g_eth.ttl = 0;
    Apply(pstCfg);
    g_eth.wait.Arm();
    g_eth.running = true;
    try {
        g_eth.thread = std::thread(Proc);
    } catch (const std::system_error &e) {
        g_eth.running = false;
        NET_LOG_ERR("create eth task error with %s\n", e.what());
    }
    g_eth.initialised = true;
    NET_LOG_PRI("eth init success\n");
    return 0;
}

// Leaves the interface's address and routes as they are; only the thread and an active DHCP client
// are ended.
extern "C" int NET_ETH_Deinit(void) {
    if (!g_eth.initialised)
        return 0;
    // Cleared before the wait is stopped, so that the thread finds it false when its sleep
    // returns.
    g_eth.running = false;
    g_eth.wait.Stop();
    if (g_eth.thread.joinable())
        g_eth.thread.join();
    if (g_eth.dhcpActive) {
        NET_ETH_StopDhcp();
        g_eth.dhcpActive = false;
        g_eth.dhcpLearned = false;
    }
    g_eth.initialised = false;
    return 0;
}

// Only kills the client process. dhcpActive is left to the caller, which clears it after this
// call.
extern "C" void NET_ETH_StopDhcp(void) {
    net_kill_dhcp_client(kIf);
}
