/* Device network settings of the device management service: host name, DNS,
 * NTP, network interfaces, protocols and the default gateway. Element order
 * as the device WSDL and the ONVIF schema have them; tt__IPAddress comes from
 * the media header. Elements the camera neither reads nor answers are left
 * out (gSOAP skips them). */

enum tt__NetworkHostType { tt__NetworkHostType__IPv4, tt__NetworkHostType__IPv6, tt__NetworkHostType__DNS };
enum tt__NetworkProtocolType {
    tt__NetworkProtocolType__HTTP,
    tt__NetworkProtocolType__HTTPS,
    tt__NetworkProtocolType__RTSP
};

struct tt__HostnameInformation {
    xsd__boolean FromDHCP 1;
    char *Name 0;
};

struct tt__DNSInformation {
    xsd__boolean FromDHCP 1;
    int __sizeSearchDomain;
    char **SearchDomain 0;
    int __sizeDNSFromDHCP;
    struct tt__IPAddress *DNSFromDHCP 0;
    int __sizeDNSManual;
    struct tt__IPAddress *DNSManual 0;
};

struct tt__NetworkHost {
    enum tt__NetworkHostType Type 1;
    char *IPv4Address 0;
    char *IPv6Address 0;
    char *DNSname 0;
};

struct tt__NTPInformation {
    xsd__boolean FromDHCP 1;
    int __sizeNTPFromDHCP;
    struct tt__NetworkHost *NTPFromDHCP 0;
    int __sizeNTPManual;
    struct tt__NetworkHost *NTPManual 0;
};

struct tt__NetworkInterfaceInfo {
    char *Name 0;
    char *HwAddress 1;
    int *MTU 0;
};

/* Address is optional here although the schema requires it: a Manual entry
 * without one still switches the interface to fixed settings. */
struct tt__PrefixedIPv4Address {
    char *Address 0;
    int PrefixLength 1;
};

struct tt__IPv4Configuration {
    int __sizeManual;
    struct tt__PrefixedIPv4Address *Manual 0;
    struct tt__PrefixedIPv4Address *LinkLocal 0;
    struct tt__PrefixedIPv4Address *FromDHCP 0;
    xsd__boolean DHCP 1;
};

struct tt__IPv4NetworkInterface {
    xsd__boolean Enabled 1;
    struct tt__IPv4Configuration *Config 1;
};

struct tt__NetworkInterface {
    @char *token 1;
    xsd__boolean Enabled 1;
    struct tt__NetworkInterfaceInfo *Info 0;
    struct tt__IPv4NetworkInterface *IPv4 0;
};

struct tt__IPv4NetworkInterfaceSetConfiguration {
    xsd__boolean *Enabled 0;
    int __sizeManual;
    struct tt__PrefixedIPv4Address *Manual 0;
    xsd__boolean *DHCP 0;
};

/* Link is only looked for (the camera refuses link settings), so it is kept
 * as literal XML. */
struct tt__NetworkInterfaceSetConfiguration {
    xsd__boolean *Enabled 0;
    _XML Link 0;
    int *MTU 0;
    struct tt__IPv4NetworkInterfaceSetConfiguration *IPv4 0;
};

struct tt__NetworkProtocol {
    enum tt__NetworkProtocolType Name 1;
    xsd__boolean Enabled 1;
    int __sizePort;
    int *Port 1;
};

struct tt__NetworkGateway {
    int __sizeIPv4Address;
    char **IPv4Address 0;
    int __sizeIPv6Address;
    char **IPv6Address 0;
};

/* ---- host name ---- */
struct _tds__GetHostname {
};
struct _tds__GetHostnameResponse {
    struct tt__HostnameInformation *HostnameInformation 1;
};
struct _tds__SetHostname {
    char *Name 1;
};
struct _tds__SetHostnameResponse {
};

/* ---- DNS ---- */
struct _tds__GetDNS {
};
struct _tds__GetDNSResponse {
    struct tt__DNSInformation *DNSInformation 1;
};
struct _tds__SetDNS {
    xsd__boolean FromDHCP 1;
    int __sizeSearchDomain;
    char **SearchDomain 0;
    int __sizeDNSManual;
    struct tt__IPAddress *DNSManual 0;
};
struct _tds__SetDNSResponse {
};

/* ---- NTP ---- */
struct _tds__GetNTP {
};
struct _tds__GetNTPResponse {
    struct tt__NTPInformation *NTPInformation 1;
};
struct _tds__SetNTP {
    xsd__boolean FromDHCP 1;
    int __sizeNTPManual;
    struct tt__NetworkHost *NTPManual 0;
};
struct _tds__SetNTPResponse {
};

/* ---- network interfaces ---- */
struct _tds__GetNetworkInterfaces {
};
struct _tds__GetNetworkInterfacesResponse {
    int __sizeNetworkInterfaces;
    struct tt__NetworkInterface *NetworkInterfaces 1;
};
/* Some clients (libonvif among them) qualify the two parts with tt instead
 * of tds: either form is read. */
struct _tds__SetNetworkInterfaces {
    char *InterfaceToken 0;
    struct tt__NetworkInterfaceSetConfiguration *NetworkInterface 0;
    char *tt__InterfaceToken 0;
    struct tt__NetworkInterfaceSetConfiguration *tt__NetworkInterface 0;
};
struct _tds__SetNetworkInterfacesResponse {
    xsd__boolean RebootNeeded 1;
};

/* ---- network protocols ---- */
struct _tds__GetNetworkProtocols {
};
struct _tds__GetNetworkProtocolsResponse {
    int __sizeNetworkProtocols;
    struct tt__NetworkProtocol *NetworkProtocols 0;
};
struct _tds__SetNetworkProtocols {
    int __sizeNetworkProtocols;
    struct tt__NetworkProtocol *NetworkProtocols 1;
};
struct _tds__SetNetworkProtocolsResponse {
};

/* ---- default gateway ---- */
struct _tds__GetNetworkDefaultGateway {
};
struct _tds__GetNetworkDefaultGatewayResponse {
    struct tt__NetworkGateway *NetworkGateway 1;
};
struct _tds__SetNetworkDefaultGateway {
    int __sizeIPv4Address;
    char **IPv4Address 0;
    int __sizeIPv6Address;
    char **IPv6Address 0;
};
struct _tds__SetNetworkDefaultGatewayResponse {
};

//gsoap tds service method-action: GetHostname http://www.onvif.org/ver10/device/wsdl/GetHostname
int __tds__GetHostname(struct _tds__GetHostname *tds__GetHostname, struct _tds__GetHostnameResponse &tds__GetHostnameResponse);
//gsoap tds service method-action: SetHostname http://www.onvif.org/ver10/device/wsdl/SetHostname
int __tds__SetHostname(struct _tds__SetHostname *tds__SetHostname, struct _tds__SetHostnameResponse &tds__SetHostnameResponse);
//gsoap tds service method-action: GetDNS http://www.onvif.org/ver10/device/wsdl/GetDNS
int __tds__GetDNS(struct _tds__GetDNS *tds__GetDNS, struct _tds__GetDNSResponse &tds__GetDNSResponse);
//gsoap tds service method-action: SetDNS http://www.onvif.org/ver10/device/wsdl/SetDNS
int __tds__SetDNS(struct _tds__SetDNS *tds__SetDNS, struct _tds__SetDNSResponse &tds__SetDNSResponse);
//gsoap tds service method-action: GetNTP http://www.onvif.org/ver10/device/wsdl/GetNTP
int __tds__GetNTP(struct _tds__GetNTP *tds__GetNTP, struct _tds__GetNTPResponse &tds__GetNTPResponse);
//gsoap tds service method-action: SetNTP http://www.onvif.org/ver10/device/wsdl/SetNTP
int __tds__SetNTP(struct _tds__SetNTP *tds__SetNTP, struct _tds__SetNTPResponse &tds__SetNTPResponse);
//gsoap tds service method-action: GetNetworkInterfaces http://www.onvif.org/ver10/device/wsdl/GetNetworkInterfaces
int __tds__GetNetworkInterfaces(struct _tds__GetNetworkInterfaces *tds__GetNetworkInterfaces, struct _tds__GetNetworkInterfacesResponse &tds__GetNetworkInterfacesResponse);
//gsoap tds service method-action: SetNetworkInterfaces http://www.onvif.org/ver10/device/wsdl/SetNetworkInterfaces
int __tds__SetNetworkInterfaces(struct _tds__SetNetworkInterfaces *tds__SetNetworkInterfaces, struct _tds__SetNetworkInterfacesResponse &tds__SetNetworkInterfacesResponse);
//gsoap tds service method-action: GetNetworkProtocols http://www.onvif.org/ver10/device/wsdl/GetNetworkProtocols
int __tds__GetNetworkProtocols(struct _tds__GetNetworkProtocols *tds__GetNetworkProtocols, struct _tds__GetNetworkProtocolsResponse &tds__GetNetworkProtocolsResponse);
//gsoap tds service method-action: SetNetworkProtocols http://www.onvif.org/ver10/device/wsdl/SetNetworkProtocols
int __tds__SetNetworkProtocols(struct _tds__SetNetworkProtocols *tds__SetNetworkProtocols, struct _tds__SetNetworkProtocolsResponse &tds__SetNetworkProtocolsResponse);
//gsoap tds service method-action: GetNetworkDefaultGateway http://www.onvif.org/ver10/device/wsdl/GetNetworkDefaultGateway
int __tds__GetNetworkDefaultGateway(struct _tds__GetNetworkDefaultGateway *tds__GetNetworkDefaultGateway, struct _tds__GetNetworkDefaultGatewayResponse &tds__GetNetworkDefaultGatewayResponse);
//gsoap tds service method-action: SetNetworkDefaultGateway http://www.onvif.org/ver10/device/wsdl/SetNetworkDefaultGateway
int __tds__SetNetworkDefaultGateway(struct _tds__SetNetworkDefaultGateway *tds__SetNetworkDefaultGateway, struct _tds__SetNetworkDefaultGatewayResponse &tds__SetNetworkDefaultGatewayResponse);
