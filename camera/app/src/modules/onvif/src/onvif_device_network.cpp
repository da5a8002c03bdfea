// Device service: network settings (host name, DNS, NTP, interfaces,
// protocols, default gateway). Most operations act on the interface that
// carries the connection; only Ethernet settings change over ONVIF, so a
// request that came over Wi-Fi reads but does not change. Every check of a
// request runs before its store, so a refused request changes nothing.
#include "ipc_board.h"
#include "ipc_cfg.h"
#include "net_if.h"
#include "onvif_cfg.h"
#include "onvif_internal.h"
#include "onvif_server.h"
#include "soapH.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

extern SOAP_NMAC struct Namespace namespaces[];

namespace {

// Text fields of the records: what fits beside the terminator.
constexpr size_t kIpLen = 15;
constexpr size_t kServerLen = 63;
constexpr size_t kSearchDomainLen = 15;
constexpr size_t kHostNameLen = 19;

// The DNS search domain: answered by GetDNS, replaced by SetDNS, never
// stored (a restart starts again from "ipc"). Only the service thread
// touches it.
char g_szSearchDomain[kSearchDomainLen + 1] = "ipc";

enum Via { kViaNone, kViaEth, kViaWlan0, kViaWlan1 };

// src cut to at most max characters into dst (which holds max + 1).
void CopyText(char *dst, const char *src, size_t max) {
    size_t n = src != nullptr ? strnlen(src, max) : 0;
    memcpy(dst, src != nullptr ? src : "", n);
    dst[n] = '\0';
}

// An IPv4 address in the sense of these operations: dotted and of class A-D.
bool IsIpv4Address(const char *text) {
    int c = IPC_CFG_CheckIpAddr(text);
    return c >= 1 && c <= 4;
}

// The interface whose address is the connection's local address; local
// gets that address. wlan1 is looked at only where an operation knows it.
int FindVia(struct soap *soap, const char *func, bool withWlan1, char *local, Via *via) {
    char addr[64] = {0};
    if (get_sock_ip(soap->socket, addr, nullptr) != 0) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, func, "get ipaddr failed\n");
        return -1;
    }
    CopyText(local, addr, kIpLen);
    struct {
        const char *ifname;
        Via via;
    } const ifs[] = {{NET_ETH_IFNAME, kViaEth}, {NET_STA_IFNAME, kViaWlan0}, {NET_AP_IFNAME, kViaWlan1}};
    *via = kViaNone;
    for (const auto &i : ifs) {
        if (i.via == kViaWlan1 && !withWlan1)
            break;
        char ip[NET_IP_TEXT_LEN] = {0};
        if (get_ip_addr(i.ifname, ip) == 0 && ip[0] != '\0' && strcmp(ip, local) == 0) {
            *via = i.via;
            break;
        }
    }
    return 0;
}

bool GetEth(const char *func, IPC_CFG_ETH_S *eth) {
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_ETH, eth) != 0) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, func, "get param failed\n");
        return false;
    }
    return true;
}

int StoreEth(struct soap *soap, IPC_CFG_ETH_S *eth) {
    if (ONVIF_SetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_ETH, eth) != 0)
        return ONVIF_StoreFault(soap);
    return SOAP_OK;
}

int InvalidIpv4(struct soap *soap) {
    return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidIPv4Address",
                            "The suggested IPv4 address is invalid.");
}

int Ipv6NotSupported(struct soap *soap) {
    return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:NotSupported", "ter:InvalidIPv6Address",
                            "It does not support IPV6.");
}

// The answer of an interface change leaves while network management moves
// the interface: the address this connection came to is gone and the
// client's acknowledgements to it are dropped, and for a moment there is no
// route at all. A transparent socket may still send from the old address and
// retransmits what is unacknowledged, but only its first segment ever goes
// again: so the answer declares only what it uses and fits one segment, and
// no part of it waits for an acknowledgement.
struct Namespace g_answerNamespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", nullptr, nullptr},
    {"SOAP-ENC", nullptr, nullptr, nullptr},
    {"xsi", nullptr, nullptr, nullptr},
    {"xsd", nullptr, nullptr, nullptr},
    {"tds", "http://www.onvif.org/ver10/device/wsdl", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr}};

int (*g_chainedClose)(struct soap *) = nullptr;
int (*g_chainedCloseSocket)(struct soap *, SOAP_SOCKET) = nullptr;

// The context serves the next connection with every namespace again.
void RestoreContext(struct soap *soap) {
    soap_set_namespaces(soap, namespaces);
    soap->fclose = g_chainedClose;
    soap->fclosesocket = g_chainedCloseSocket;
}

int CloseAfterAnswer(struct soap *soap) {
    RestoreContext(soap);
    return soap->fclose != nullptr ? soap->fclose(soap) : SOAP_OK;
}

int CloseSocketAfterAnswer(struct soap *soap, SOAP_SOCKET s) {
    RestoreContext(soap);
    return soap->fclosesocket != nullptr ? soap->fclosesocket(soap, s) : SOAP_OK;
}

void KeepAnswerDeliverable(struct soap *soap) {
    int one = 1;
    if (setsockopt(soap->socket, SOL_IP, IP_TRANSPARENT, &one, sizeof one) != 0)
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_WARN, "__tds__SetNetworkInterfaces", "keep answer address failed\n");
    setsockopt(soap->socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (soap->fclose != CloseAfterAnswer) {
        g_chainedClose = soap->fclose;
        g_chainedCloseSocket = soap->fclosesocket;
        soap->fclose = CloseAfterAnswer;
        soap->fclosesocket = CloseSocketAfterAnswer;
    }
    soap_set_namespaces(soap, g_answerNamespaces);
}

tt__IPAddress *Ipv4Entry(struct soap *soap, const char *addr) {
    tt__IPAddress *a = soap_new_tt__IPAddress(soap);
    a->Type = tt__IPType__IPv4;
    a->IPv4Address = soap_strdup(soap, addr);
    return a;
}

}  // namespace

int __tds__GetHostname(struct soap *soap, struct _tds__GetHostname *,
                       struct _tds__GetHostnameResponse &resp) {
    // At most 20 bytes with the terminator; a longer name fails and answers "IPC".
    char name[21] = {0};
    if (gethostname(name, sizeof name - 1) != 0)
        name[0] = '\0';
    tt__HostnameInformation *h = resp.HostnameInformation = soap_new_tt__HostnameInformation(soap);
    h->FromDHCP = false;
    h->Name = soap_strdup(soap, name[0] != '\0' ? name : "IPC");
    return SOAP_OK;
}

int __tds__SetHostname(struct soap *, struct _tds__SetHostname *req, struct _tds__SetHostnameResponse &) {
    const char *name = req != nullptr && req->Name != nullptr ? req->Name : "";
    IPC_BOARD_SetHostName(name, strnlen(name, kHostNameLen));
    return SOAP_OK;
}

int __tds__GetDNS(struct soap *soap, struct _tds__GetDNS *, struct _tds__GetDNSResponse &resp) {
    static const char kFunc[] = "__tds__GetDNS";
    IPC_CFG_ETH_S eth;
    if (!GetEth(kFunc, &eth))
        return SOAP_FAULT;
    char local[NET_IP_TEXT_LEN];
    Via via;
    if (FindVia(soap, kFunc, false, local, &via) != 0)
        return SOAP_FAULT;
    char dns1[NET_IP_TEXT_LEN] = {0}, dns2[NET_IP_TEXT_LEN] = {0};
    bool fromDhcp = true;
    if (via == kViaEth) {
        get_dns_server(NET_ETH_IFNAME, eth.s32Dhcp == 1, dns1, dns2);
        fromDhcp = eth.s32Dhcp == 1;
    } else if (via == kViaWlan0) {
        get_dns_server(NET_STA_IFNAME, 1, dns1, dns2);
    } else {
        CopyText(dns1, "8.8.8.8", kIpLen);
    }
    dns1[kIpLen] = '\0';
    tt__DNSInformation *d = resp.DNSInformation = soap_new_tt__DNSInformation(soap);
    d->FromDHCP = fromDhcp;
    d->__sizeSearchDomain = 1;
    d->SearchDomain = static_cast<char **>(soap_malloc(soap, sizeof(char *)));
    d->SearchDomain[0] = soap_strdup(soap, g_szSearchDomain);
    if (fromDhcp) {
        d->__sizeDNSFromDHCP = 1;
        d->DNSFromDHCP = Ipv4Entry(soap, dns1);
    } else {
        d->__sizeDNSManual = 1;
        d->DNSManual = Ipv4Entry(soap, dns1);
    }
    return SOAP_OK;
}

int __tds__SetDNS(struct soap *soap, struct _tds__SetDNS *req, struct _tds__SetDNSResponse &) {
    static const char kFunc[] = "__tds__SetDNS";
    IPC_CFG_ETH_S eth;
    if (!GetEth(kFunc, &eth))
        return SOAP_FAULT;
    char local[NET_IP_TEXT_LEN];
    Via via;
    if (FindVia(soap, kFunc, true, local, &via) != 0)
        return SOAP_FAULT;
    if (req == nullptr)
        return SOAP_OK;
    // Taken whatever follows: the search domain is not an interface setting.
    if (req->__sizeSearchDomain > 0 && req->SearchDomain != nullptr && req->SearchDomain[0] != nullptr)
        CopyText(g_szSearchDomain, req->SearchDomain[0], kSearchDomainLen);
    if (via == kViaWlan0 || via == kViaWlan1)
        return SOAP_OK;
    if (req->FromDHCP) {
        if (eth.s32Dhcp == 1)
            return SOAP_OK;
        eth.s32Dhcp = 1;
        return StoreEth(soap, &eth);
    }
    if (req->__sizeDNSManual <= 0 || req->DNSManual == nullptr)
        return SOAP_OK;
    const tt__IPAddress &a = req->DNSManual[0];
    if (a.Type == tt__IPType__IPv6)
        return Ipv6NotSupported(soap);
    if (IPC_CFG_CheckIpAddr(a.IPv4Address) == -1)
        return InvalidIpv4(soap);
    CopyText(eth.szDns1, a.IPv4Address, kIpLen);
    // A manual name server puts the whole Ethernet interface on fixed settings.
    eth.s32Dhcp = 0;
    return StoreEth(soap, &eth);
}

int __tds__GetNTP(struct soap *soap, struct _tds__GetNTP *, struct _tds__GetNTPResponse &resp) {
    IPC_CFG_NTP_S ntp;
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_NTP, &ntp) != 0) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, "__tds__GetNTP", "get param failed\n");
        return SOAP_FAULT;
    }
    char server[sizeof ntp.szServer];
    CopyText(server, ntp.szServer, sizeof server - 1);
    tt__NTPInformation *n = resp.NTPInformation = soap_new_tt__NTPInformation(soap);
    n->FromDHCP = false;
    n->__sizeNTPManual = 1;
    tt__NetworkHost *h = n->NTPManual = soap_new_tt__NetworkHost(soap);
    if (IsIpv4Address(server)) {
        h->Type = tt__NetworkHostType__IPv4;
        h->IPv4Address = soap_strdup(soap, server);
    } else {
        h->Type = tt__NetworkHostType__DNS;
        h->DNSname = soap_strdup(soap, server);
    }
    return SOAP_OK;
}

int __tds__SetNTP(struct soap *soap, struct _tds__SetNTP *req, struct _tds__SetNTPResponse &) {
    IPC_CFG_NTP_S ntp;
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_NTP, &ntp) != 0) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, "__tds__SetNTP", "get param failed\n");
        return SOAP_FAULT;
    }
    if (req == nullptr || req->FromDHCP || req->__sizeNTPManual <= 0 || req->NTPManual == nullptr)
        return SOAP_OK;
    const tt__NetworkHost &h = req->NTPManual[0];
    const char *text = nullptr;
    size_t max = 0;
    if (h.Type == tt__NetworkHostType__IPv4) {
        if (!IsIpv4Address(h.IPv4Address))
            return InvalidIpv4(soap);
        text = h.IPv4Address;
        max = kIpLen;
    } else if (h.Type == tt__NetworkHostType__DNS) {
        // An empty name would leave the camera without a time server.
        if (h.DNSname == nullptr || h.DNSname[0] == '\0' || IsIpv4Address(h.DNSname))
            return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidDnsName",
                                    "The suggested NTP server name is invalid.");
        text = h.DNSname;
        max = kServerLen;
    } else {
        return Ipv6NotSupported(soap);
    }
    memset(ntp.szServer, 0, sizeof ntp.szServer);
    CopyText(ntp.szServer, text, max);
    if (ONVIF_SetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_NTP, &ntp) != 0)
        return ONVIF_StoreFault(soap);
    return SOAP_OK;
}

int __tds__GetNetworkInterfaces(struct soap *soap, struct _tds__GetNetworkInterfaces *,
                                struct _tds__GetNetworkInterfacesResponse &resp) {
    static const char kFunc[] = "__tds__GetNetworkInterfaces";
    IPC_CFG_ETH_S eth;
    if (!GetEth(kFunc, &eth))
        return SOAP_FAULT;
    char local[NET_IP_TEXT_LEN];
    Via via;
    if (FindVia(soap, kFunc, true, local, &via) != 0)
        return SOAP_FAULT;
    const char *name = "";
    bool dhcp = false;
    unsigned char mac[6] = {0};
    switch (via) {
    case kViaEth:
        name = NET_ETH_IFNAME;
        dhcp = eth.s32Dhcp == 1;
        break;
    case kViaWlan0:
        name = NET_STA_IFNAME;
        dhcp = true;
        break;
    case kViaWlan1:
        name = NET_AP_IFNAME;
        dhcp = true;
        break;
    case kViaNone:
        break;
    }
    if (name[0] != '\0' && get_mac_addr(name, mac) != 0)
        memset(mac, 0, sizeof mac);
    char hw[18];
    snprintf(hw, sizeof hw, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);

    tt__NetworkInterface *n = resp.NetworkInterfaces = soap_new_tt__NetworkInterface(soap);
    resp.__sizeNetworkInterfaces = 1;
    n->token = soap_strdup(soap, name);
    n->Enabled = true;
    n->Info = soap_new_tt__NetworkInterfaceInfo(soap);
    n->Info->Name = soap_strdup(soap, name);
    n->Info->HwAddress = soap_strdup(soap, hw);
    n->Info->MTU = static_cast<int *>(soap_malloc(soap, sizeof(int)));
    *n->Info->MTU = 1500;
    n->IPv4 = soap_new_tt__IPv4NetworkInterface(soap);
    n->IPv4->Enabled = true;
    tt__IPv4Configuration *c = n->IPv4->Config = soap_new_tt__IPv4Configuration(soap);
    c->DHCP = dhcp;
    // The prefix is answered as /24 whatever the mask: the interface's own
    // netmask is not part of what the camera reports here.
    tt__PrefixedIPv4Address *a = soap_new_tt__PrefixedIPv4Address(soap);
    a->Address = soap_strdup(soap, local);
    a->PrefixLength = 24;
    if (dhcp) {
        c->FromDHCP = a;
    } else {
        c->__sizeManual = 1;
        c->Manual = a;
    }
    return SOAP_OK;
}

int __tds__SetNetworkInterfaces(struct soap *soap, struct _tds__SetNetworkInterfaces *req,
                                struct _tds__SetNetworkInterfacesResponse &resp) {
    resp.RebootNeeded = false;
    const char *token = nullptr;
    const tt__NetworkInterfaceSetConfiguration *cfg = nullptr;
    if (req != nullptr) {
        token = req->InterfaceToken != nullptr ? req->InterfaceToken : req->tt__InterfaceToken;
        cfg = req->NetworkInterface != nullptr ? req->NetworkInterface : req->tt__NetworkInterface;
    }
    if (token == nullptr || strcmp(token, NET_ETH_IFNAME) != 0)
        return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidNetworkInterface",
                                "The supplied network interface token does not exist.");
    if (cfg != nullptr && cfg->Link != nullptr)
        return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidInterfaceType",
                                "The suggested network interface type is not supported.");
    IPC_CFG_ETH_S eth;
    if (!GetEth("__tds__SetNetworkInterfaces", &eth))
        return SOAP_FAULT;
    // IPv4 without Enabled is handled as with it: clients commonly leave the
    // optional flag out when they only change the address or DHCP.
    const tt__IPv4NetworkInterfaceSetConfiguration *v4 = cfg != nullptr ? cfg->IPv4 : nullptr;
    if (v4 == nullptr)
        return SOAP_OK;
    bool changed = false;
    if (v4->DHCP != nullptr && *v4->DHCP) {
        if (eth.s32Dhcp == 1)
            return SOAP_OK;
        eth.s32Dhcp = 1;
        changed = true;
    } else if (v4->__sizeManual > 0 && v4->Manual != nullptr) {
        const char *addr = v4->Manual[0].Address;
        if (addr != nullptr) {
            if (!IsIpv4Address(addr))
                return InvalidIpv4(soap);
            char text[kIpLen + 1];
            CopyText(text, addr, kIpLen);
            if (strcmp(text, eth.szIpAddr) != 0) {
                memset(eth.szIpAddr, 0, sizeof eth.szIpAddr);
                CopyText(eth.szIpAddr, text, kIpLen);
                changed = true;
            }
        }
        // The prefix is not used: SubMask stays.
        if (eth.s32Dhcp != 0) {
            eth.s32Dhcp = 0;
            changed = true;
        }
    }
    if (!changed)
        return SOAP_OK;
    KeepAnswerDeliverable(soap);
    // The Bye goes before the store.
    ONVIF_RequestBye();
    if (StoreEth(soap, &eth) != SOAP_OK) {
        // Nothing moved: the fault declares what it names, and the camera is
        // announced again where it still is.
        soap_set_namespaces(soap, namespaces);
        ONVIF_RequestHello();
        return SOAP_FAULT;
    }
    resp.RebootNeeded = true;
    return SOAP_OK;
}

int __tds__GetNetworkProtocols(struct soap *soap, struct _tds__GetNetworkProtocols *,
                               struct _tds__GetNetworkProtocolsResponse &resp) {
    IPC_CFG_PROTOCOL_S proto;
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, &proto) != 0) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, "__tds__GetNetworkProtocols", "get param failed\n");
        return SOAP_FAULT;
    }
    int num = g_stOnvifCfg.s32ProtocolNum;
    if (num < 0 || num > ONVIF_PROTOCOL_NUM)
        num = 0;
    resp.__sizeNetworkProtocols = num;
    resp.NetworkProtocols = num > 0 ? soap_new_tt__NetworkProtocol(soap, num) : nullptr;
    for (int i = 0; i < num; i++) {
        tt__NetworkProtocol &p = resp.NetworkProtocols[i];
        // The image's codes are those of the schema's enumeration (0 HTTP, 1 HTTPS, 2 RTSP).
        switch (g_stOnvifCfg.as32ProtocolName[i]) {
        case 1:
            p.Name = tt__NetworkProtocolType__HTTPS;
            break;
        case 2:
            p.Name = tt__NetworkProtocolType__RTSP;
            break;
        default:
            p.Name = tt__NetworkProtocolType__HTTP;
            break;
        }
        p.Enabled = g_stOnvifCfg.as32ProtocolEnabled[i] != 0;
        p.__sizePort = 1;
        p.Port = static_cast<int *>(soap_malloc(soap, sizeof(int)));
        // The first entry is the web server's, the second RTSP's.
        p.Port[0] = i == 0 ? proto.u16HttpPort : i == 1 ? proto.u16RtspPort : 0;
    }
    return SOAP_OK;
}

int __tds__SetNetworkProtocols(struct soap *soap, struct _tds__SetNetworkProtocols *req,
                               struct _tds__SetNetworkProtocolsResponse &) {
    IPC_CFG_PROTOCOL_S proto;
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, &proto) != 0) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, "__tds__SetNetworkProtocols", "get param failed\n");
        return SOAP_FAULT;
    }
    if (req == nullptr || req->NetworkProtocols == nullptr || req->__sizeNetworkProtocols <= 0)
        return SOAP_OK;
    for (int i = 0; i < req->__sizeNetworkProtocols; i++) {
        tt__NetworkProtocolType t = req->NetworkProtocols[i].Name;
        if (t != tt__NetworkProtocolType__HTTP && t != tt__NetworkProtocolType__RTSP)
            return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:ServiceNotSupported",
                                    "The supplied network service is not supported.");
    }
    int num = g_stOnvifCfg.s32ProtocolNum;
    if (num < 0 || num > ONVIF_PROTOCOL_NUM)
        num = 0;
    if (req->__sizeNetworkProtocols < num)
        num = req->__sizeNetworkProtocols;
    // Both checked and taken before anything changes: the flags of a refused
    // port change stay as they were.
    int enabled[2] = {g_stOnvifCfg.as32ProtocolEnabled[0], g_stOnvifCfg.as32ProtocolEnabled[1]};
    bool portChanged = false;
    for (int i = 0; i < num; i++) {
        const tt__NetworkProtocol &p = req->NetworkProtocols[i];
        bool http = p.Name == tt__NetworkProtocolType__HTTP;
        enabled[http ? 0 : 1] = p.Enabled ? 1 : 0;
        if (p.__sizePort <= 0 || p.Port == nullptr)
            continue;
        unsigned short &port = http ? proto.u16HttpPort : proto.u16RtspPort;
        if (p.Port[0] == port)
            continue;
        // A port past 16 bits would wrap into some other valid port.
        if (p.Port[0] < 0 || p.Port[0] > 65535)
            return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", nullptr,
                                    "The supplied port is invalid.");
        port = static_cast<unsigned short>(p.Port[0]);
        portChanged = true;
    }
    if (portChanged && ONVIF_SetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, &proto) != 0)
        return ONVIF_StoreFault(soap);
    // Reaches onvif.cfg with the image's next save.
    auto lock = ONVIF_LockImage();
    g_stOnvifCfg.as32ProtocolEnabled[0] = enabled[0];
    g_stOnvifCfg.as32ProtocolEnabled[1] = enabled[1];
    return SOAP_OK;
}

int __tds__GetNetworkDefaultGateway(struct soap *soap, struct _tds__GetNetworkDefaultGateway *,
                                    struct _tds__GetNetworkDefaultGatewayResponse &resp) {
    char local[NET_IP_TEXT_LEN];
    Via via;
    if (FindVia(soap, "__tds__GetNetworkDefaultGateway", true, local, &via) != 0)
        return SOAP_FAULT;
    const char *ifname = via == kViaEth     ? NET_ETH_IFNAME
                         : via == kViaWlan0 ? NET_STA_IFNAME
                         : via == kViaWlan1 ? NET_AP_IFNAME
                                            : nullptr;
    char gw[NET_IP_TEXT_LEN] = {0};
    if (ifname != nullptr && get_default_gateway(ifname, gw) != 0)
        gw[0] = '\0';
    gw[kIpLen] = '\0';
    tt__NetworkGateway *g = resp.NetworkGateway = soap_new_tt__NetworkGateway(soap);
    g->__sizeIPv4Address = 1;
    g->IPv4Address = static_cast<char **>(soap_malloc(soap, sizeof(char *)));
    g->IPv4Address[0] = soap_strdup(soap, gw);
    return SOAP_OK;
}

int __tds__SetNetworkDefaultGateway(struct soap *soap, struct _tds__SetNetworkDefaultGateway *req,
                                    struct _tds__SetNetworkDefaultGatewayResponse &) {
    static const char kFunc[] = "__tds__SetNetworkDefaultGateway";
    IPC_CFG_ETH_S eth;
    if (!GetEth(kFunc, &eth))
        return SOAP_FAULT;
    char local[NET_IP_TEXT_LEN];
    Via via;
    if (FindVia(soap, kFunc, true, local, &via) != 0)
        return SOAP_FAULT;
    if (via == kViaWlan0 || via == kViaWlan1)
        return SOAP_OK;
    if (req == nullptr || req->__sizeIPv4Address != 1 || req->IPv4Address == nullptr)
        return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidGatewayAddress",
                                "The supplied gateway address was invalid.");
    const char *gw = req->IPv4Address[0];
    if (!IsIpv4Address(gw))
        return InvalidIpv4(soap);
    char text[kIpLen + 1];
    CopyText(text, gw, kIpLen);
    if (strcmp(text, eth.szGateway) == 0)
        return SOAP_OK;
    memset(eth.szGateway, 0, sizeof eth.szGateway);
    CopyText(eth.szGateway, text, kIpLen);
    return StoreEth(soap, &eth);
}
