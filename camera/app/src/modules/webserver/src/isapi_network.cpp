// "Network": wired settings shown with the live values of eth0, the service
// ports, and the Wi-Fi scan, connection settings and state. Changes go
// through the store, whose network refresh applies them.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ipc_cfg.h"
#include "ipc_dbg_log.h"
#include "ipc_isapi.h"
#include "isapi_ops.h"
#include "net_if.h"
#include "net_wifi.h"

namespace {

// The store supplies only the DHCP switch and the RTSP setting here. The addresses, mask, gateway,
// DNS servers and MAC are asked of the interface itself, so they can differ from what
// app_webs_networkinfo_set last stored, for example while a DHCP lease is in use.
void app_webs_networkinfo_get(Webs *wp) {
    IPC_CFG_ETH_S eth = {};
    IPC_CFG_PROTOCOL_S proto = {};
    IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_ETH, &eth);
    IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, &proto);
    // All texts start empty, so a lookup that writes nothing gives an empty element instead of
    // stack garbage.
    char ip[NET_IP_TEXT_LEN] = "", mask[NET_IP_TEXT_LEN] = "", gw[NET_IP_TEXT_LEN] = "";
    char dns1[NET_IP_TEXT_LEN] = "", dns2[NET_IP_TEXT_LEN] = "";
    unsigned char mac[6] = {0};
    get_ip_addr(NET_ETH_IFNAME, ip);
    get_net_mask(NET_ETH_IFNAME, mask);
    get_default_gateway(NET_ETH_IFNAME, gw);
    // The DHCP switch is an input of this lookup, so the eth record has to be loaded before it.
    get_dns_server(NET_ETH_IFNAME, eth.s32Dhcp, dns1, dns2);
    get_mac_addr(NET_ETH_IFNAME, mac);
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "<NetworkConfig><NetLink>\n<DHCP>%d</DHCP>\n", eth.s32Dhcp);
    // The store keeps a mode number, the document a plain switch: a stored 2 is answered as 1.
    websWrite(wp, "<RtspAuthentication>%d</RtspAuthentication>\n", proto.u16RtspAuth != 0 ? 1 : 0);
    websWrite(wp,
              "<Ipv4>\n<IpAddr>%s</IpAddr>\n<SubnetMask>%s</SubnetMask>\n<Gateway>%s</Gateway>\n"
              "<DNS1>%s</DNS1>\n<DNS2>%s</DNS2>\n</Ipv4>\n",
              ip, mask, gw, dns1, dns2);
    websWrite(wp, "<MACAddress>%02X:%02X:%02X:%02X:%02X:%02X</MACAddress>\n</NetLink></NetworkConfig>", mac[0],
              mac[1], mac[2], mac[3], mac[4], mac[5]);
    websDone(wp);
}

// An address element into a 16-byte field (15 characters).
void GetAddr(mxml_node_t *top, const char *pszName, char *pszField) {
    if (ISAPI_GetText(top, pszName, pszField, NET_IP_TEXT_LEN) == 0)
        IPC_LOG_DBG(WEBS, "%s:%s\n", pszName, pszField);
}

// Loads both records, lays the body's values over them and stores both whole. Without the load, a
// body that names only the DHCP switch would write zeros and empty addresses over the other
// settings.
void app_webs_networkinfo_set(Webs *wp) {
    IPC_CFG_ETH_S eth = {};
    IPC_CFG_PROTOCOL_S proto = {};
    IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_ETH, &eth);
    IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, &proto);
    mxml_node_t *tree = ISAPI_LoadBody(wp);
    mxml_node_t *link = ISAPI_Find(tree, "netlink");
    if (ISAPI_GetNum(link, "dhcp", &eth.s32Dhcp) == 0)
        IPC_LOG_DBG(WEBS, "dhcp enable:%d\n", eth.s32Dhcp);
    long auth = 0;
    if (ISAPI_GetLong(link, "rtspauthentication", &auth) == 0) {
        // Only 1 switches authentication on: 1 is stored as 2, while 0 or any other number is
        // stored as 0.
        proto.u16RtspAuth = auth == 1 ? 2 : 0;  // 2: digest
        IPC_LOG_DBG(WEBS, "rtspauthentication enable:%ld\n", auth);
    }
    mxml_node_t *v4 = ISAPI_Find(link, "ipv4");
    GetAddr(v4, "ipaddr", eth.szIpAddr);
    GetAddr(v4, "subnetmask", eth.szSubMask);
    GetAddr(v4, "gateway", eth.szGateway);
    GetAddr(v4, "dns1", eth.szDns1);
    GetAddr(v4, "dns2", eth.szDns2);
    // link and v4 point into this tree, so it can go only after the last lookup; the values are in
    // eth and proto by now.
    mxmlDelete(tree);
    // Both writes run whatever the first one returns, so one record can be stored while the other
    // fails. The answer reports the protocol error first and the address error only when the
    // protocol write succeeded.
    int rc = IPC_CFG_SetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, &proto);
    int rcEth = IPC_CFG_SetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_ETH, &eth);
    ISAPI_StatusDocForResult(wp, rc != 0 ? rc : rcEth, "/ISAPI/Network/NetworkConfig");
}

void app_webs_netserverinfo_get(Webs *wp) {
    // The record is static and outlives the request. Clearing it first keeps a failed load from
    // answering with the ports of an earlier call.
    static IPC_CFG_NETWORK_S net;
    memset(&net, 0, sizeof net);
    IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_ALL, &net);
    const IPC_CFG_PROTOCOL_S &p = net.stProtocol;
    const struct {
        const char *pszName;
        int s32Port;
    } blocks[] = {
        {"HttpPort", p.u16HttpPort}, {"HttpsPort", p.u16HttpsPort}, {"OnvifPort", p.u16OnvifPort},
        {"RtspPort", p.u16RtspPort},
    };
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "<ExtServer>\n");
    // ServerType is the position in the table above: 1 HTTP, 2 HTTPS, 3 ONVIF, 4 RTSP. Reordering
    // the rows changes the numbers that clients see.
    int type = 1;
    for (const auto &b : blocks)
        websWrite(wp, "<%s>\n<ServerType>%d</ServerType>\n<Enabled>1</Enabled>\n<Port>%d</Port>\n</%s>\n", b.pszName,
                  type++, b.s32Port, b.pszName);
    websWrite(wp, "</ExtServer>");
    websDone(wp);
}

// Takes the ports as a unit: all those given are stored together, or none if one is out of range.
// A port that the body leaves out keeps its loaded value.
void app_webs_netserverinfo_set(Webs *wp) {
    static IPC_CFG_NETWORK_S net;
    memset(&net, 0, sizeof net);
    IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_ALL, &net);
    IPC_CFG_PROTOCOL_S &p = net.stProtocol;
    // Each row points at a field inside net, so an assignment through pu16Port changes p, which is
    // the record stored at the end.
    const struct {
        const char *pszName;
        unsigned short *pu16Port;
    } ports[] = {
        {"HttpPort", &p.u16HttpPort}, {"HttpsPort", &p.u16HttpsPort}, {"OnvifPort", &p.u16OnvifPort},
        {"RtspPort", &p.u16RtspPort},
    };
    mxml_node_t *tree = ISAPI_LoadBody(wp);
    mxml_node_t *ext = ISAPI_Find(tree, "ExtServer");
    int rc = 0;
    for (const auto &e : ports) {
        // Read as a long so that the range test sees the number as sent. Cut to 16 bits first,
        // 70000 would pass as port 4464.
        long port = 0;
        if (ISAPI_GetLong(ISAPI_Find(ext, e.pszName), "port", &port) != 0)
            continue;
        IPC_LOG_DBG(WEBS, "%s:%ld\n", e.pszName, port);
        // The loop goes on after a bad port, and later good ones still change the local copy, but
        // rc stays -1 and the store is not reached. 0 passes this test.
        if (port < 0 || port > 65535)
            rc = -1;  // no 16-bit port: nothing is stored
        else
            *e.pu16Port = static_cast<unsigned short>(port);
    }
    mxmlDelete(tree);
    // Although the whole network record was loaded, only its protocol part is written back.
    if (rc == 0)
        rc = IPC_CFG_SetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, &p);
    ISAPI_StatusDocForResult(wp, rc, "/ISAPI/Network/ExtServerParam");
}

void app_webs_wifiscan(Webs *wp) {
    static NET_WIFI_SCAN_S scan;
    memset(&scan, 0, sizeof scan);
    if (NET_WIFI_Scan(&scan) != 0) {
        IPC_LOG_ERR(WEBS, "Wifi scan failed");
        // The failure travels with status 200, so a client has to tell it from a result by the
        // body.
        websError(wp, 200, "%s", "Wifi scan failed\n");
        return;
    }
    // Bounds the loop to the array, and totalnum gives this bounded count, so it matches the
    // number of scan elements that follow.
    unsigned int count = scan.u32Count < NET_WIFI_SCAN_MAX ? scan.u32Count : NET_WIFI_SCAN_MAX;
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "<WifiScanResult>\n<totalnum>%u</totalnum>\n", count);
    for (unsigned int i = 0; i < count; i++) {
        // Escaping can turn one character into six, as with a double quote, so six times the field
        // size holds even a name made only of such characters.
        char ssid[sizeof scan.astAp[i].szSsid * 6];
        ISAPI_XmlEscape(scan.astAp[i].szSsid, ssid, sizeof ssid);
        websWrite(wp, "<scan_%u>\n<Sig>%d</Sig>\n<Ssid>%s</Ssid>\n</scan_%u>\n", i, scan.astAp[i].s32Signal, ssid,
                  i);
    }
    websWrite(wp, "</WifiScanResult>");
    websDone(wp);
}

// Stores the network name and password over the loaded Wi-Fi record; it does not wait for a
// connection. The outcome is asked for separately, through the two wlancheck operations.
void app_webs_wificonnect(Webs *wp) {
    IPC_CFG_WIFI_S wifi = {};
    IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_WIFI, &wifi);
    mxml_node_t *tree = ISAPI_LoadBody(wp);
    mxml_node_t *top = ISAPI_Find(tree, "wificonfig");
    char text[64];
    // These three are read for the log alone; text is overwritten each round and nothing from it
    // reaches the stored record.
    for (const char *name : {"wifimode", "name", "encryp"})
        if (ISAPI_GetText(top, name, text, sizeof text) == 0)
            IPC_LOG_DBG(WEBS, "%s :%s\n", name, text);
    if (ISAPI_GetText(top, "ssid", wifi.szSsid, sizeof wifi.szSsid) == 0)
        IPC_LOG_DBG(WEBS, "ssid :%s\n", wifi.szSsid);
    // Unlike the other elements, the password is logged only as received, never with its value.
    if (ISAPI_GetText(top, "pwd", wifi.szPsk, sizeof wifi.szPsk) == 0)
        IPC_LOG_DBG(WEBS, "password received\n");
    mxmlDelete(tree);
    int rc = IPC_CFG_SetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_WIFI, &wifi);
    // Clears the local copy of the password before rc is tested, so that the failure path and the
    // success path are both covered.
    memset(&wifi, 0, sizeof wifi);
    if (rc != 0) {
        IPC_LOG_ERR(WEBS, "Wifi scan failed");
        websError(wp, 200, "%s", "Wifi scan failed\n");
        return;
    }
    websSetStatus(wp, 200);  // this one answer has no declaration
    // The length of -1 means that the body size is not announced. The order is fixed: status,
    // standard headers, own header, end of headers, then the body.
    websWriteHeaders(wp, -1, nullptr);
    websWriteHeader(wp, "Content-Type", "%s", "application/xml");
    websWriteEndHeaders(wp);
    websWrite(wp,
              "<ResponseStatus><RequestURL>/ISAPI/Network/WifiConnect</RequestURL><StatusCode>1</StatusCode>"
              "<StatusString>OK</StatusString><SessionId>R00001</SessionId></ResponseStatus>");
    websDone(wp);
}

// Passes on the connection state as its bare number; app_webs_wlancheckconnect compares the same
// value with NET_WIFI_CONNECTED.
void app_webs_wlancheckip(Webs *wp) {
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "<wificheck>\n<ipresult>%d</ipresult>\n</wificheck>", NET_WIFI_GetConnect());
    websDone(wp);
}

void app_webs_wlancheckconnect(Webs *wp) {
    // "0" is the answer while there is no connection; otherwise the escaped network name replaces
    // it in the ipstatus element.
    char ssid[NET_WIFI_TEXT_LEN * 6] = "0";
    if (NET_WIFI_GetConnect() == NET_WIFI_CONNECTED) {
        IPC_CFG_WIFI_S wifi = {};
        // The name is the configured one from the store, not one read back from the radio.
        IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_WIFI, &wifi);
        ISAPI_XmlEscape(wifi.szSsid, ssid, sizeof ssid);
        // The record also holds the password, so it is cleared once the name has been copied out,
        // and not before.
        memset(&wifi, 0, sizeof wifi);
    }
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "<wificonnect>\n<ipstatus>%s</ipstatus>\n</wificonnect>", ssid);
    websDone(wp);
}

}  // namespace

extern "C" int app_webs_network_trans(Webs *wp, char *pszCmd) {
    char szOp[ISAPI_CMD_LEN];
    if (ISAPI_Operation(wp, pszCmd, szOp) != 0)
        return -1;
    const bool post = strcmp(wp->method, "POST") == 0, put = strcmp(wp->method, "PUT") == 0;
    // By convention POST reads and PUT writes. A row with the same function twice accepts either
    // method for the same action.
    const struct {
        const char *pszOp;
        void (*pfnPost)(Webs *);
        void (*pfnPut)(Webs *);
        bool bAdminPut;  // the PUT (or, where both write, either method) needs the administrator
    } ops[] = {
        {"/NetworkConfig", app_webs_networkinfo_get, app_webs_networkinfo_set, true},
        {"/ExtServerParam", app_webs_netserverinfo_get, app_webs_netserverinfo_set, true},
        {"/wifiScan", app_webs_wifiscan, app_webs_wifiscan, false},
        {"/WifiConnect", app_webs_wificonnect, app_webs_wificonnect, true},
        {"/wlancheckip", app_webs_wlancheckip, app_webs_wlancheckip, false},
        {"/wlancheckconnect", app_webs_wlancheckconnect, app_webs_wlancheckconnect, false},
    };
    for (const auto &o : ops) {
        if (strcmp(szOp, o.pszOp) != 0)
            continue;
        IPC_LOG_DBG(WEBS, "%s %s\n", o.pszOp + 1, wp->method);
        // PUT always counts as a write, POST only where both methods share a function. So POST on
        // /NetworkConfig needs no administrator, while POST on /WifiConnect does. On /wifiScan
        // this is true as well, but bAdminPut is false there and no check follows.
        const bool writes = put || (post && o.pfnPost == o.pfnPut);
        // ISAPI_RequireAdmin stands last so that it runs only for a write that needs it. Other
        // methods, such as GET, end here without a handler being run.
        if (!(post || put) || (o.bAdminPut && writes && ISAPI_RequireAdmin(wp) != 0))
            return 0;
        (post ? o.pfnPost : o.pfnPut)(wp);
        return 0;
    }
    return ISAPI_NoneOperate(wp, __FUNCTION__);
}
