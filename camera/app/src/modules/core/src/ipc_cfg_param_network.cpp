// Records and option tables of the network group (group 3): Ethernet,
// Wi-Fi station, server ports and SNTP, all in "network.json".
#include "ipc_cfg_group.h"

// Build setting: the time server of a fresh camera.
#ifndef IPC_CFG_NTP_SERVER
#define IPC_CFG_NTP_SERVER "pool.ntp.org"
#endif

// Holds the live network settings in one object that everything below points into. The option
// items carry the addresses of its fields, the records carry the address and size of its
// sub-structures, and the group descriptor hands it over as one block. A value parsed through any
// item therefore lands here, and a field whose type changes needs its item's data type changed
// with it, because the item keeps only an untyped address.
IPC_CFG_NETWORK_S g_stCfgNetwork;

namespace {

// WifiIp has no item: it comes from the QR-code set-up and is never stored.
IPC_CFG_OPTION_S g_astCfgWifiOpt[] = {
    {"Ssid", g_stCfgNetwork.stWifi.szSsid, IPC_CFG_DATA_TYPE_STRING, IPC_CFG_RW, "", 0, 32, ""},
    {"Psk", g_stCfgNetwork.stWifi.szPsk, IPC_CFG_DATA_TYPE_STRING, IPC_CFG_RW, "", 0, 32, ""},
    {},
};

// The option tables of Eth, Protocol and NTP are defined further down; only their addresses are
// taken here, so the order of definition does not matter. Each entry pairs a sub-structure with
// its own size and table, and the three must describe the same type.
const IPC_CFG_RECORD_DESC_S kNetworkRecords[] = {
    {IPC_CFG_NETWORK_ETH,
     "Eth",
     "get Eth error\n",
     1,
     &g_stCfgNetwork.stEth,
     sizeof(IPC_CFG_ETH_S),
     {g_astCfgEthOpt},
     true},
    {IPC_CFG_NETWORK_WIFI,
     "Wifi",
     "get Wifi error\n",
     1,
     &g_stCfgNetwork.stWifi,
     sizeof(IPC_CFG_WIFI_S),
     {g_astCfgWifiOpt},
     true},
    {IPC_CFG_NETWORK_PROTOCOL,
     "Protocol",
     "get Protocol error\n",
     1,
     &g_stCfgNetwork.stProtocol,
     sizeof(IPC_CFG_PROTOCOL_S),
     {g_astCfgProtocolOpt},
     false},
    {IPC_CFG_NETWORK_NTP,
     "NTP",
     "get NTP error\n",
     1,
     &g_stCfgNetwork.stNtp,
     sizeof(IPC_CFG_NTP_S),
     {g_astCfgNtpOpt},
     false},
};

}  // namespace

IPC_CFG_OPTION_S g_astCfgEthOpt[] = {
    {"Dhcp", &g_stCfgNetwork.stEth.s32Dhcp, IPC_CFG_DATA_TYPE_S32, IPC_CFG_RW, "1", 0, 1,
     "0:disable, 1:enable"},
    {"Ttl", &g_stCfgNetwork.stEth.s32Ttl, IPC_CFG_DATA_TYPE_S32, IPC_CFG_RW, "64", 1, 255, ""},
    {"IpAddr", g_stCfgNetwork.stEth.szIpAddr, IPC_CFG_DATA_TYPE_STRING, IPC_CFG_RW, "192.168.0.66", 7, 16,
     ""},
    {"SubMask", g_stCfgNetwork.stEth.szSubMask, IPC_CFG_DATA_TYPE_STRING, IPC_CFG_RW, "255.255.255.0", 7, 16,
     ""},
    {"Gateway", g_stCfgNetwork.stEth.szGateway, IPC_CFG_DATA_TYPE_STRING, IPC_CFG_RW, "192.168.0.1", 7, 16,
     ""},
    {"Dns1", g_stCfgNetwork.stEth.szDns1, IPC_CFG_DATA_TYPE_STRING, IPC_CFG_RW, "192.168.0.1", 7, 16, ""},
    // "4Dns2", not "Dns2": the key stored files carry.
    {"4Dns2", g_stCfgNetwork.stEth.szDns2, IPC_CFG_DATA_TYPE_STRING, IPC_CFG_RW, "8.8.8.8", 7, 16, ""},
    {},
};

// WsPort stops at 65525 so that the port after it still fits 16 bits; the default 81 puts audio on
// 82, which no other default here uses. The multicast ports are 32-bit fields, since 65536 would
// wrap to 0 in 16 bits. Each of the four multicast streams has its own default address and port.
IPC_CFG_OPTION_S g_astCfgProtocolOpt[] = {
    {"HttpPort", &g_stCfgNetwork.stProtocol.u16HttpPort, IPC_CFG_DATA_TYPE_U16, IPC_CFG_RW, "80", 10, 65535,
     ""},
    {"HttpsPort", &g_stCfgNetwork.stProtocol.u16HttpsPort, IPC_CFG_DATA_TYPE_U16, IPC_CFG_RW, "443", 10,
     65535, ""},
    // The audio WebSocket listens on WsPort + 1.
    {"WsPort", &g_stCfgNetwork.stProtocol.u16WsPort, IPC_CFG_DATA_TYPE_U16, IPC_CFG_RW, "81", 10, 65525, ""},
    {"RtspPort", &g_stCfgNetwork.stProtocol.u16RtspPort, IPC_CFG_DATA_TYPE_U16, IPC_CFG_RW, "554", 10, 65535,
     ""},
    {"OnvifPort", &g_stCfgNetwork.stProtocol.u16OnvifPort, IPC_CFG_DATA_TYPE_U16, IPC_CFG_RW, "8005", 10,
     65535, ""},
    {"RtspKeepalive", &g_stCfgNetwork.stProtocol.u16RtspKeepalive, IPC_CFG_DATA_TYPE_U16, IPC_CFG_RW, "60", 0,
     65535, "0:disable, >1:time"},
    {"RtspAuth", &g_stCfgNetwork.stProtocol.u16RtspAuth, IPC_CFG_DATA_TYPE_U16, IPC_CFG_RW, "0", 0, 2,
     "0:none, 1:base, 2:digest"},
    {"OnvifAuth", &g_stCfgNetwork.stProtocol.u16OnvifAuth, IPC_CFG_DATA_TYPE_U16, IPC_CFG_RW, "1", 0, 1,
     "0:disable, 1:enable"},
    // The table allows 65536; the set check stops at 65535.
    {"MainMultPort0", &g_stCfgNetwork.stProtocol.u32MainMultPort0, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "12340",
     10, 65536, ""},
    {"SubMultPort0", &g_stCfgNetwork.stProtocol.u32SubMultPort0, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "22340",
     10, 65536, ""},
    {"MainMultPort1", &g_stCfgNetwork.stProtocol.u32MainMultPort1, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "32340",
     10, 65536, ""},
    {"SubMultPort1", &g_stCfgNetwork.stProtocol.u32SubMultPort1, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "42340",
     10, 65536, ""},
    {"MainMultIP0", g_stCfgNetwork.stProtocol.szMainMultIP0, IPC_CFG_DATA_TYPE_STRING, IPC_CFG_RW,
     "234.0.0.0", 7, 16, ""},
    {"SubMultIP0", g_stCfgNetwork.stProtocol.szSubMultIP0, IPC_CFG_DATA_TYPE_STRING, IPC_CFG_RW, "235.0.0.0",
     7, 16, ""},
    {"MainMultIP1", g_stCfgNetwork.stProtocol.szMainMultIP1, IPC_CFG_DATA_TYPE_STRING, IPC_CFG_RW,
     "236.0.0.0", 7, 16, ""},
    {"SubMultIP1", g_stCfgNetwork.stProtocol.szSubMultIP1, IPC_CFG_DATA_TYPE_STRING, IPC_CFG_RW, "237.0.0.0",
     7, 16, ""},
    {},
};

// Timezone is an offset in seconds, signed for zones west of UTC: 28800 is 8 hours east, and the
// limits are 12 hours west and 14 hours east. Server takes its default from the build setting, so
// an override must be a string literal of 1 to 64 characters.
IPC_CFG_OPTION_S g_astCfgNtpOpt[] = {
    {"Timezone", &g_stCfgNetwork.stNtp.s32Timezone, IPC_CFG_DATA_TYPE_S32, IPC_CFG_RW, "28800", -43200, 50400,
     ""},
    {"Enable", &g_stCfgNetwork.stNtp.u32Enable, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "1", 0, 1,
     "0:disable, 1:enable"},
    {"Server", g_stCfgNetwork.stNtp.szServer, IPC_CFG_DATA_TYPE_STRING, IPC_CFG_RW, IPC_CFG_NTP_SERVER, 1, 64,
     ""},
    {"RefTime", &g_stCfgNetwork.stNtp.u32RefTime, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "1", 1, 24, ""},
    {},
};

// network.json holds the Wi-Fi key: private to the daemon.
const IPC_CFG_GROUP_DESC_S g_stCfgNetworkGroup = [] {
    IPC_CFG_GROUP_DESC_S g;
    g.s32ParamId = IPC_CFG_PARAM_NETWORK;
    g.pszFile = "network.json";
    // The leading zero makes this octal: read and write for the owner, nothing for others. Written
    // as decimal 600 it would be octal 1130, a quite different mode.
    g.u32FileMode = 0600;
    g.pstRecords = kNetworkRecords;
    g.u32RecordNum = sizeof kNetworkRecords / sizeof kNetworkRecords[0];
    // The whole block also covers what no option item reaches, such as the Wi-Fi address.
    g.pWhole = &g_stCfgNetwork;
    g.szWhole = sizeof g_stCfgNetwork;
    // Four records share this group, so the sub-id has to pick one of them.
    g.bIgnoreSubId = false;
    g.bHasRefresh = true;
    // The range is given by its two ends; a record id added beyond NTP needs the upper end moved
    // too.
    g.s32SlotFirst = IPC_CFG_NETWORK_ETH;
    g.s32SlotLast = IPC_CFG_NETWORK_NTP;
    // The three messages are format strings with one %d for the refused id, so an edited text must
    // keep exactly one integer conversion.
    g.pszGetUnsupportedMsg = "network not support id(%d)\n";
    g.pszOptUnsupportedMsg = "network get options not support id(%d)\n";
    g.pszSetUnsupportedMsg = "network not support id(%d)\n";
    g.pfnCheck = IPC_CFG_CheckNetworkCfg;
    return g;
}();
