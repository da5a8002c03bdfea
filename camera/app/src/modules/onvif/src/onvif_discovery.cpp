// WS-Discovery (2005/04 over SOAP/UDP): thread "OnvifDiscovery" answers
// Probes that reach 239.255.255.250:3702, thread "OnvifHelloBye" sends the
// Hello and Bye announcements, and the handlers of the discovery messages.
#include "onvif_discovery.h"
#include "onvif_cfg.h"
#include "onvif_internal.h"
#include "onvif_server.h"

#include "ipc_cfg.h"
#include "ipc_random.h"
#include "net_if.h"
#include "soapH.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>

namespace {

constexpr int kDiscoveryPort = 3702;
constexpr const char *kGroup = "239.255.255.250";
// The soap.udp scheme makes gSOAP send a datagram. Group and port are repeated here as text and
// must agree with kGroup and kDiscoveryPort, which the receiving socket uses.
constexpr const char *kGroupEndpoint = "soap.udp://239.255.255.250:3702/";
constexpr const char *kDiscoveryTo = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
constexpr const char *kActionHello = "http://schemas.xmlsoap.org/ws/2005/04/discovery/Hello";
constexpr const char *kActionBye = "http://schemas.xmlsoap.org/ws/2005/04/discovery/Bye";
constexpr const char *kActionMatches = "http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches";
constexpr const char *kAnonymous = "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";
// Messages point at this constant without copying it, which works because it outlives every soap
// context.
constexpr const char *kDeviceType = "tdn:NetworkVideoTransmitter";
constexpr unsigned kMetadataVersion = 10;
// A Probe's scope list matches only with fewer than 20 items of fewer than
// 100 characters each.
constexpr int kProbeScopeItems = 20;
constexpr size_t kProbeScopeLen = 100;
// Includes the terminator, so ScopeText yields at most 511 characters.
constexpr size_t kScopeTextLen = 512;

// Atomic because it may be set on one thread while another is sending an announcement.
std::atomic<void (*)(int)> g_sentHook{nullptr};

// One datagram is one message: reads after the first see its end, so a
// fragment of XML never runs on into the next sender's datagram.
thread_local bool t_datagramTaken = false;
// The receive function that the context had before ONVIF_ServeDatagram put RecvOneDatagram in its
// place.
thread_local size_t (*t_recvDatagram)(struct soap *, char *, size_t) = nullptr;

// A return of 0 tells gSOAP that the input has ended. The flag is raised before the read, so a
// read that fails or times out is not tried again within the same message.
size_t RecvOneDatagram(struct soap *soap, char *buf, size_t len) {
    if (t_datagramTaken)
        return 0;
    t_datagramTaken = true;
    return t_recvDatagram(soap, buf, len);
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The announced interface: its IPv4 text (maybe empty) and MAC address.
struct Interface {
    char ip[NET_IP_TEXT_LEN] = "";
    // Stands when no interface is found; Identity then ends in 112233445566.
    unsigned char mac[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
};

// Hello and Bye: eth0 when it exists, else wlan0 (with wlan1's address when
// wlan0 has none).
Interface AnnouncedInterface() {
    Interface i;
    // Existence alone selects eth0 here; link state is not asked, unlike in AnsweringInterface.
    if (check_netcard(NET_ETH_IFNAME) != -1) {
        get_ip_addr(NET_ETH_IFNAME, i.ip);
        get_mac_addr(NET_ETH_IFNAME, i.mac);
    } else if (check_netcard(NET_STA_IFNAME) != -1) {
        get_mac_addr(NET_STA_IFNAME, i.mac);
        if (get_ip_addr(NET_STA_IFNAME, i.ip) != 0 || i.ip[0] == '\0')
            get_ip_addr(NET_AP_IFNAME, i.ip);
    }
    return i;
}

// Probe answers: eth0 with link and address, else wlan0, else wlan1; false
// when none has an address.
bool AnsweringInterface(Interface *pi) {
    char ip[NET_IP_TEXT_LEN] = "";
    const char *name = nullptr;
    if (get_link_status(NET_ETH_IFNAME) > 0 && get_ip_addr(NET_ETH_IFNAME, ip) == 0 && ip[0] != '\0')
        name = NET_ETH_IFNAME;
    else if (get_ip_addr(NET_STA_IFNAME, ip) == 0)
        name = NET_STA_IFNAME;
    else if (get_ip_addr(NET_AP_IFNAME, ip) == 0)
        name = NET_AP_IFNAME;
    // Also catches a lookup that reported success but left the text empty. The caller's structure
    // is written only after this test, so it is unchanged when the result is false.
    if (name == nullptr || ip[0] == '\0')
        return false;
    snprintf(pi->ip, sizeof pi->ip, "%s", ip);
    get_mac_addr(name, pi->mac);
    return true;
}

// A fixed prefix plus the MAC address as the last twelve digits. The same interface therefore
// gives the same identity after a restart, and clients can match Hello, Bye and ProbeMatches to
// one device. The text has 45 characters and fits the buffer.
char *Identity(struct soap *soap, const Interface &i) {
    char buf[64];
    snprintf(buf, sizeof buf, "urn:uuid:72CF19BA-5524-4BA7-9B85-%02X%02X%02X%02X%02X%02X", i.mac[0], i.mac[1],
             i.mac[2], i.mac[3], i.mac[4], i.mac[5]);
    return soap_strdup(soap, buf);
}

// The longest dotted IPv4 text with a five-digit port gives 49 characters, within the 64 of the
// buffer.
char *ServiceAddress(struct soap *soap, const Interface &i, int port) {
    char buf[64];
    snprintf(buf, sizeof buf, "http://%s:%d/onvif/device_service", i.ip, port);
    return soap_strdup(soap, buf);
}

// A fresh "urn:uuid:" message id (version 4) from the kernel's random source.
char *MessageId(struct soap *soap) {
    unsigned char b[16] = {0};
    ipc::RandomBytes(b, sizeof b);
    // Sets the version and variant bits of a random UUID and keeps the other bits: 0xAB in byte 6
    // becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    char buf[48];
    snprintf(buf, sizeof buf,
             "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
             b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return soap_strdup(soap, buf);
}

// The camera's scopes, each followed by a blank; a list longer than the
// field is cut after its last whole scope.
char *ScopeText(struct soap *soap) {
    char scopes[ONVIF_SCOPE_NUM][ONVIF_SCOPE_LEN];
    int n = ONVIF_CopyScopes(scopes);
    std::string text;
    for (int k = 0; k < n; k++) {
        size_t len = strnlen(scopes[k], ONVIF_SCOPE_LEN);
        // The 1 is for the blank. With 500 characters collected, a scope of 10 gives 511 and fits;
        // one of 11 gives 512 and ends the list. Shorter scopes further on are not tried.
        if (text.size() + len + 1 > kScopeTextLen - 1)
            break;
        text.append(scopes[k], len);
        text += ' ';
    }
    return soap_strdup(soap, text.c_str());
}

// The port from the stored settings, which Probe answers use; announcements take the port from
// g_onvifServer. Callers must check *pbOk, since a failed read returns 0.
int ProtocolPort(bool *pbOk) {
    IPC_CFG_PROTOCOL_S p;
    *pbOk = IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, &p) == 0;
    return *pbOk ? p.u16OnvifPort : 0;
}

// Every item of the Probe's scope text is one of the camera's scopes.
bool ScopesMatch(const char *pszText) {
    // A Probe without scopes asks for any device.
    if (pszText == nullptr || pszText[0] == '\0')
        return true;
    // A leading blank is a mismatch, whereas one trailing blank is accepted because the loop steps
    // over a single blank after each item.
    if (pszText[0] == ' ')
        return false;
    char scopes[ONVIF_SCOPE_NUM][ONVIF_SCOPE_LEN];
    int n = ONVIF_CopyScopes(scopes);
    const char *p = pszText;
    // For "a b" the first turn takes "a" with length 1 and steps over the blank, the second takes
    // "b", and the end of the text stops the loop. The first item not found ends the search with
    // false.
    for (int items = 0; *p != '\0'; items++) {
        const char *end = strchr(p, ' ');
        size_t len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
        if (len == 0)
            break;  // two blanks in a row end the list
        // items counts from 0: the nineteenth item has 18 + 1 = 19 and passes, the twentieth
        // reaches 20 and is refused.
        if (items + 1 >= kProbeScopeItems || len >= kProbeScopeLen)
            return false;
        bool found = false;
        // Compares whole texts of equal length, so an item that is just the beginning of a camera
        // scope does not match. The search ends at the first empty entry.
        for (int k = 0; k < n && scopes[k][0] != '\0' && !found; k++)
            found = strnlen(scopes[k], ONVIF_SCOPE_LEN) == len && strncmp(scopes[k], p, len) == 0;
        if (!found)
            return false;
        p += len;
        if (*p == ' ')
            p++;
    }
    return true;
}

// Reply header: the request's header blocks are not echoed.
struct SOAP_ENV__Header *NewHeader(struct soap *soap, const char *pszAction, const char *pszTo) {
    // Action and To are stored as pointers, so they must outlive the send; callers pass constants.
    // The id is new for each header, and RelatesTo is left for the caller to add.
    struct SOAP_ENV__Header *h = soap_new_SOAP_ENV__Header(soap);
    h->wsa__MessageID = MessageId(soap);
    h->wsa__To = const_cast<char *>(pszTo);
    h->wsa__Action = const_cast<char *>(pszAction);
    return h;
}

// One-way messages: HTTP 202 over TCP, nothing over UDP.
int NoAnswer(struct soap *soap) {
    if (soap->omode & SOAP_IO_UDP)
        return SOAP_OK;
    return soap_send_empty_response(soap, SOAP_OK);
}

int InvArgs(struct soap *soap, const char *pszReason) {
    return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvArgs", "ter:InvArgs", pszReason);
}

// Asked at each Probe and each Hello, so a mode change takes effect without restarting the
// threads.
int Discoverable() { return ONVIF_GetDiscoveryMode() == 0; }

// Declared ahead because ONVIF_HelloBye, outside the unnamed namespace, calls it before its
// definition.
void SendAnnouncement(int s32Type, const Interface &i);

}  // namespace

// Looks the interface up anew for each message, so an address that changed since the last one is
// picked up.
void ONVIF_HelloBye(int s32Type) { SendAnnouncement(s32Type, AnnouncedInterface()); }

namespace {

// Type 1 sends a Bye, any other value a Hello. Each message gets its own context, separate from
// the receiving one; if none can be created, the message is dropped.
void SendAnnouncement(int s32Type, const Interface &i) {
    bool bye = s32Type == 1;
    struct soap *soap = ONVIF_NewContext(true);
    if (soap == nullptr)
        return;
    // Seconds, in gSOAP's convention for positive values; they keep a stuck network from holding
    // the announcing thread for long.
    soap->send_timeout = 2;
    soap->recv_timeout = 2;
    ONVIF_AnnounceNamespaces(soap);
    ONVIF_LOG(IPC_DBG_LOG_LEVEL_DEBUG, "ONVIF_HelloBye", bye ? "bye bye\n" : "hello world\n");
    soap->header = NewHeader(soap, bye ? kActionBye : kActionHello, kDiscoveryTo);
    struct wsdd__ScopesType *scopes = soap_new_wsdd__ScopesType(soap);
    scopes->__item = ScopeText(soap);
    int r;
    if (bye) {
        struct wsdd__ByeType msg;
        soap_default_wsdd__ByeType(soap, &msg);
        msg.wsa__EndpointReference.Address = Identity(soap, i);
        msg.Types = const_cast<char *>(kDeviceType);
        msg.Scopes = scopes;
        // The port the server currently holds, not the stored setting.
        msg.XAddrs = ServiceAddress(soap, i, g_onvifServer.s32Port.load());
        // The version is optional in a Bye and therefore a pointer, while a Hello carries it as a
        // plain value.
        msg.MetadataVersion = static_cast<unsigned int *>(soap_malloc(soap, sizeof(unsigned int)));
        *msg.MetadataVersion = kMetadataVersion;
        r = soap_send___wsdd__Bye(soap, kGroupEndpoint, kActionBye, &msg);
    } else {
        struct wsdd__HelloType msg;
        soap_default_wsdd__HelloType(soap, &msg);
        msg.wsa__EndpointReference.Address = Identity(soap, i);
        msg.Types = const_cast<char *>(kDeviceType);
        msg.Scopes = scopes;
        msg.XAddrs = ServiceAddress(soap, i, g_onvifServer.s32Port.load());
        msg.MetadataVersion = kMetadataVersion;
        r = soap_send___wsdd__Hello(soap, kGroupEndpoint, kActionHello, &msg);
    }
    // The hook runs after a successful send only. It is loaded once into a local, so a change to
    // null between test and call does no harm.
    if (r != SOAP_OK)
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, "ONVIF_HelloBye", bye ? "send bye failed\n" : "send hello failed\n");
    else if (void (*hook)(int) = g_sentHook.load())
        hook(s32Type);
    // The message structures sit on the stack, but their strings belong to this context, so it
    // must live until the send is over.
    ONVIF_FreeContext(soap);
}

}  // namespace

// Just counts the request; the OnvifHelloBye thread sends it. The count stops at 0xffff, because
// wrapping to 0 would lose all pending requests.
void ONVIF_RequestHello() {
    std::lock_guard<std::mutex> lock(g_onvifServer.counterMutex);
    if (g_onvifServer.u16PendingHello < 0xffff)
        g_onvifServer.u16PendingHello++;
}

// Counts like ONVIF_RequestHello, with a counter of its own, so Hellos and Byes do not keep their
// relative order.
void ONVIF_RequestBye() {
    std::lock_guard<std::mutex> lock(g_onvifServer.counterMutex);
    if (g_onvifServer.u16PendingBye < 0xffff)
        g_onvifServer.u16PendingBye++;
}

// Passing null turns the hook off.
void ONVIF_SetAnnounceHook(void (*pfnHook)(int)) { g_sentHook = pfnHook; }

int ONVIF_ServeDatagram(struct soap *soap) {
    // The wrapper is installed once per context. Without this test the second call would save
    // RecvOneDatagram as its own target, and no datagram would be read any more.
    if (soap->frecv != RecvOneDatagram) {
        t_recvDatagram = soap->frecv;
        soap->frecv = RecvOneDatagram;
    }
    // Must be reset before each message, or the first read would already report the end of input.
    t_datagramTaken = false;
    ONVIF_DiscoveryNamespaces(soap);
    // Nothing goes back for what is not a whole SOAP message; of the
    // handlers' results only their faults are answers.
    if (soap_begin_recv(soap) || soap_envelope_begin_in(soap) || soap_recv_header(soap) ||
        soap_body_begin_in(soap))
        return soap->error;
    int r = soap_serve_request(soap);
    // Other errors, such as an unknown operation, stay unanswered. The request's header is cleared
    // first so that the fault does not carry it back.
    if (r == SOAP_FAULT) {
        ONVIF_ClearRequestHeader(soap);
        soap_send_fault(soap);
    }
    return r;
}

void ONVIF_DiscoveryProc() {
    prctl(PR_SET_NAME, "OnvifDiscovery");
    ONVIF_SERVER_S &s = g_onvifServer;
    struct soap *soap = ONVIF_NewContext(true);
    // This path leaves the ready flag unset, and OnvifHelloBye waits for that flag before its
    // first message.
    if (soap == nullptr || !soap_valid_socket(soap_bind(soap, nullptr, kDiscoveryPort, 100))) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, "ONVIF_DiscoveryProc", "discovery socket bind failed\n");
        ONVIF_FreeContext(soap);
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_WARN, "ONVIF_DiscoveryProc", "discovery thread exit\n");
        return;
    }
    // Keeps programs started by the process from inheriting the socket and holding the discovery
    // port.
    ONVIF_CloseOnExec(soap->master);
    struct ip_mreq mreq;
    memset(&mreq, 0, sizeof mreq);
    inet_pton(AF_INET, kGroup, &mreq.imr_multiaddr);
    // Leaves the choice of interface for the group to the kernel.
    mreq.imr_interface.s_addr = htonl(INADDR_ANY);
    // Joining can fail while no network is up, so it is retried about every two seconds. The wait
    // is cut into steps of 100 ms so that a stop request is noticed quickly.
    while (s.bDiscoveryRun.load() && setsockopt(soap->master, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
        for (int waited = 0; waited < 2000 && s.bDiscoveryRun.load(); waited += 100)
            SleepMs(100);
    }
    // Turns off local copies of multicasts sent from this socket. A failure is logged and the
    // thread carries on.
    unsigned char loop = 0;
    if (setsockopt(soap->master, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0)
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, "ONVIF_DiscoveryProc", "discovery setsockopt loop failed\n");
    // Set after the join, so that the first Hello goes out when Probes can already be received.
    s.s32DiscoveryReady = 1;
    while (s.bDiscoveryRun.load()) {
        // One second bounds each wait for a datagram, and with it the delay until the run flag is
        // read again.
        soap->recv_timeout = 1;
        ONVIF_ServeDatagram(soap);
        // Frees what the last message allocated, or memory would grow with each datagram. gSOAP
        // wants the objects destroyed before the remaining data is released.
        soap_destroy(soap);
        soap_end(soap);
    }
    ONVIF_FreeContext(soap);
    ONVIF_LOG(IPC_DBG_LOG_LEVEL_WARN, "ONVIF_DiscoveryProc", "discovery thread exit\n");
}

void ONVIF_HelloByeProc() {
    prctl(PR_SET_NAME, "OnvifHelloBye");
    ONVIF_SERVER_S &s = g_onvifServer;
    // A Hello may prompt clients to probe at once, so nothing is sent until the discovery socket
    // is ready. Clearing the run flag also ends the wait.
    while (s.bHelloByeRun.load() && s.s32DiscoveryReady.load() == 0)
        SleepMs(100);
    if (s.bHelloByeRun.load() && Discoverable()) {
        // The interface is looked up once, so the burst keeps its pace.
        Interface i = AnnouncedInterface();
        // UDP may lose a datagram, so the first Hello goes out three times, with 20 ms before the
        // second and the third.
        for (int n = 0; n < 3; n++) {
            if (n > 0)
                SleepMs(20);
            SendAnnouncement(0, i);
        }
    }
    while (s.bHelloByeRun.load()) {
        SleepMs(100);
        // One turn sends at most one Hello and one Bye; three pending Hellos take three turns. The
        // mutex is held while sending, so ONVIF_RequestHello and ONVIF_RequestBye wait for that
        // time.
        std::lock_guard<std::mutex> lock(s.counterMutex);
        if (s.u16PendingHello != 0) {
            // A Hello is dropped while the camera is non-discoverable, yet still counted down, so
            // it does not come out later. A Bye must go out even then, since the mode has already
            // changed when it is requested.
            if (Discoverable())
                ONVIF_HelloBye(0);
            s.u16PendingHello--;
        }
        if (s.u16PendingBye != 0) {
            ONVIF_HelloBye(1);
            s.u16PendingBye--;
        }
    }
    ONVIF_LOG(IPC_DBG_LOG_LEVEL_WARN, "ONVIF_HelloByeProc", "hellobye thread exit\n");
}

SOAP_FMAC5 int SOAP_FMAC6 __wsdd__Probe(struct soap *soap, struct wsdd__ProbeType *probe) {
    const char *scopeText = probe != nullptr && probe->Scopes != nullptr ? probe->Scopes->__item : nullptr;
    const char *matchBy = probe != nullptr && probe->Scopes != nullptr ? probe->Scopes->MatchBy : nullptr;
    if (probe != nullptr && probe->Scopes != nullptr)
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_DEBUG, "__wsdd__Probe", "scopes item(%.200s) match(%.100s)\n",
                  scopeText ? scopeText : "", matchBy ? matchBy : "");
    // Returning SOAP_OK without sending leaves the Probe unanswered, so the camera stays silent.
    if (!Discoverable()) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_WARN, "__wsdd__Probe", "device is nonDiscoveryable\n");
        return SOAP_OK;
    }
    const struct SOAP_ENV__Header *req = soap->header;
    // The id may arrive under either of two WS-Addressing namespaces; the wsa one is preferred. It
    // has to be read before the request header is cleared below.
    const char *relatesTo = req != nullptr ? (req->wsa__MessageID ? req->wsa__MessageID : req->wsa5__MessageID) : nullptr;
    ONVIF_ClearRequestHeader(soap);
    if (matchBy != nullptr && strstr(matchBy, "InvalidMatchRule") != nullptr)
        return InvArgs(soap, "MatchingRuleNotSupported");
    // Evaluated here but acted on last: a failed settings read or a missing address is reported
    // ahead of a scope mismatch.
    bool matched = ScopesMatch(scopeText);
    bool ok;
    int port = ProtocolPort(&ok);
    if (!ok) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, "__wsdd__Probe", "get param failed\n");
        return SOAP_FAULT;
    }
    Interface i;
    if (!AnsweringInterface(&i)) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, "__wsdd__Probe", "not work netcard\n");
        return SOAP_FAULT;
    }
    if (!matched)
        return InvArgs(soap, nullptr);

    struct wsdd__ProbeMatchesType matches;
    soap_default_wsdd__ProbeMatchesType(soap, &matches);
    // Allocated from the context together with its strings, so the discovery loop releases it
    // after the answer has been sent.
    struct wsdd__ProbeMatchType *m = soap_new_wsdd__ProbeMatchType(soap);
    soap_default_wsdd__ProbeMatchType(soap, m);
    m->XAddrs = ServiceAddress(soap, i, port);
    m->Types = probe->Types != nullptr && probe->Types[0] != '\0' ? soap_strdup(soap, probe->Types)
                                                                   : const_cast<char *>(kDeviceType);
    m->wsa__EndpointReference.Address = Identity(soap, i);
    m->Scopes = soap_new_wsdd__ScopesType(soap);
    m->Scopes->__item = ScopeText(soap);
    m->MetadataVersion = kMetadataVersion;
    matches.__sizeProbeMatch = 1;
    matches.ProbeMatch = m;
    // Receivers drop a MessageID they have seen: each answer has its own, so
    // a client that probes again still sees the camera.
    soap->header = NewHeader(soap, kActionMatches, kAnonymous);
    // Lets the client tie this answer to its Probe. A Probe without an id is answered without the
    // element.
    if (relatesTo != nullptr) {
        soap->header->wsa__RelatesTo = soap_new_wsa__Relationship(soap);
        soap->header->wsa__RelatesTo->__item = soap_strdup(soap, relatesTo);
    }
    // To the Probe's sender, on the discovery socket.
    ONVIF_AnnounceNamespaces(soap);
    // A failed send is returned as a fault, which ONVIF_ServeDatagram then tries to send in its
    // place.
    if (soap_send___wsdd__ProbeMatches(soap, nullptr, kActionMatches, &matches) != SOAP_OK)
        return SOAP_FAULT;
    return SOAP_OK;
}

// An incoming fault is not answered with another one, which keeps two devices from exchanging
// faults without end.
SOAP_FMAC5 int SOAP_FMAC6 SOAP_ENV__Fault(struct soap *soap, char *, char *, char *, struct SOAP_ENV__Detail *,
                                          struct SOAP_ENV__Code *, struct SOAP_ENV__Reason *, char *, char *,
                                          struct SOAP_ENV__Detail *) {
    return NoAnswer(soap);
}

// Announcements of other devices reach the same group and are taken without any action.
SOAP_FMAC5 int SOAP_FMAC6 __wsdd__Hello(struct soap *soap, struct wsdd__HelloType *) { return NoAnswer(soap); }
SOAP_FMAC5 int SOAP_FMAC6 __wsdd__Bye(struct soap *soap, struct wsdd__ByeType *) { return NoAnswer(soap); }
SOAP_FMAC5 int SOAP_FMAC6 __wsdd__ProbeMatches(struct soap *soap, struct wsdd__ProbeMatchesType *) {
    return NoAnswer(soap);
}
// A Resolve is accepted in the same way and gets no ResolveMatches.
SOAP_FMAC5 int SOAP_FMAC6 __wsdd__Resolve(struct soap *soap, struct wsdd__ResolveType *) { return NoAnswer(soap); }
SOAP_FMAC5 int SOAP_FMAC6 __wsdd__ResolveMatches(struct soap *soap, struct wsdd__ResolveMatchesType *) {
    return NoAnswer(soap);
}

// The camera is no discovery proxy.
SOAP_FMAC5 int SOAP_FMAC6 __tdn__Hello(struct soap *, struct wsdd__HelloType, struct wsdd__ResolveType &) {
    // Unlike NoAnswer, this result is visible to the sender: over UDP, ONVIF_ServeDatagram sends a
    // fault for it.
    return SOAP_FAULT;
}
SOAP_FMAC5 int SOAP_FMAC6 __tdn__Bye(struct soap *, struct wsdd__ByeType, struct wsdd__ResolveType &) {
    return SOAP_FAULT;
}
SOAP_FMAC5 int SOAP_FMAC6 __tdn__Probe(struct soap *, struct wsdd__ProbeType, struct wsdd__ProbeMatchesType &) {
    return SOAP_FAULT;
}
