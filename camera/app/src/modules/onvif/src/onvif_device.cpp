// Device service: the first-contact operations (services, capabilities, WSDL
// address, device information, date and time) and the factory default with
// the maintenance operations the camera refuses.
#include "onvif_device.h"

#include "ipc_board.h"
#include "ipc_cfg.h"
#include "net_if.h"
#include "onvif_cfg.h"
#include "onvif_internal.h"
#include "onvif_server.h"
#include "soapH.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <string>

namespace {

// Each capability text ends with CR LF; every prefix is declared by the envelope.
const char kDeviceCaps[] =
    "<tds:Capabilities>"
    "<tds:Network IPFilter=\"false\" ZeroConfiguration=\"false\" IPVersion6=\"false\" DynDNS=\"false\" "
    "Dot11Configuration=\"false\" Dot1XConfigurations=\"0\" HostnameFromDHCP=\"false\" NTP=\"1\" "
    "DHCPv6=\"false\"></tds:Network>"
    "<tds:Security TLS1.0=\"false\" TLS1.1=\"false\" TLS1.2=\"false\" OnboardKeyGeneration=\"false\" "
    "AccessPolicyConfig=\"false\" DefaultAccessPolicy=\"false\" Dot1X=\"false\" RemoteUserHandling=\"false\" "
    "X.509Token=\"false\" SAMLToken=\"false\" KerberosToken=\"false\" UsernameToken=\"true\" "
    "HttpDigest=\"true\" "
    "RELToken=\"false\" MaxUsers=\"16\" MaxUserNameLength=\"15\" MaxPasswordLength=\"15\"></tds:Security>"
    "<tds:System DiscoveryResolve=\"false\" DiscoveryBye=\"true\" RemoteDiscovery=\"false\" "
    "SystemBackup=\"false\" "
    "SystemLogging=\"false\" FirmwareUpgrade=\"true\" HttpFirmwareUpgrade=\"false\" "
    "HttpSystemBackup=\"false\" "
    "HttpSystemLogging=\"false\" HttpSupportInformation=\"false\" "
    "StorageConfiguration=\"false\"></tds:System>"
    "</tds:Capabilities>\r\n";
// ONVIF_GetCapabilities' counterpart in __tds__GetCapabilities states the subscription policy,
// pull point and pausable flags again as typed fields, so a change here belongs there too.
const char kEventsCaps[] =
    "<tev:Capabilities WSSubscriptionPolicySupport=\"true\" WSPullPointSupport=\"true\" "
    "WSPausableSubscriptionManagerInterfaceSupport=\"false\" PersistentNotificationStorage=\"false\" "
    "MaxNotificationProducers=\"5\" MaxPullPoints=\"5\"></tev:Capabilities>\r\n";
const char kImagingCaps[] =
    "<timg:Capabilities ImageStabilization=\"false\" Presets=\"false\"></timg:Capabilities>\r\n";
// The three RTP transport flags are repeated in the Media branch of __tds__GetCapabilities and
// have to be kept in step with it.
const char kMediaCaps[] =
    "<trt:Capabilities SnapshotUri=\"false\" Rotation=\"false\" VideoSourceMode=\"false\" OSD=\"false\" "
    "TemporaryOSDText=\"false\" EXICompression=\"false\">"
    "<trt:ProfileCapabilities MaximumNumberOfProfiles=\"4\"></trt:ProfileCapabilities>"
    "<trt:StreamingCapabilities RTPMulticast=\"true\" RTP_TCP=\"true\" RTP_RTSP_TCP=\"true\" "
    "NonAggregateControl=\"false\" NoRTSPStreaming=\"false\"></trt:StreamingCapabilities>"
    "</trt:Capabilities>\r\n";
const char kPtzCaps[] =
    "<tptz:Capabilities tt:EFlip=\"false\" tt:Reverse=\"false\" GetCompatibleConfigurations=\"true\" "
    "MoveStatus=\"true\" StatusPosition=\"true\"></tptz:Capabilities>\r\n";
// The supported configurations name no audio, in line with the ver20 profiles, which are built
// without audio blocks.
const char kMedia2Caps[] =
    "<ns3:Capabilities SnapshotUri=\"true\" Rotation=\"false\" VideoSourceMode=\"false\" OSD=\"false\" "
    "TemporaryOSDText=\"false\" Mask=\"false\" SourceMask=\"false\">"
    "<ns3:ProfileCapabilities MaximumNumberOfProfiles=\"3\" "
    "ConfigurationsSupported=\"VideoSource VideoEncoder Metadata PTZ\"></ns3:ProfileCapabilities>"
    "<ns3:StreamingCapabilities RTSPStreaming=\"true\" RTPMulticast=\"true\" RTP_RTSP_TCP=\"true\" "
    "NonAggregateControl=\"false\" AutoStartMulticast=\"false\"></ns3:StreamingCapabilities>"
    "</ns3:Capabilities>\r\n";

// The capability texts are copied into buffers of these sizes on the camera.
static_assert(sizeof kDeviceCaps <= 2048 && sizeof kEventsCaps <= 512 && sizeof kImagingCaps <= 128 &&
                  sizeof kMediaCaps <= 512 && sizeof kPtzCaps <= 256 && sizeof kMedia2Caps <= 512,
              "capability text too long");

// One service of the answer. The strings are static and are handed out by pointer, so they outlive
// every request and the soap context never frees them.
struct ServiceRow {
    const char *pszNamespace;
    const char *pszPath;
    const char *pszCaps;
};

// Row order matters: the first five rows are addressed through the enum below. Media2 has no
// enumerator and is reached only by the loop in __tds__GetServices.
const ServiceRow kServiceRows[] = {
    {"http://www.onvif.org/ver10/device/wsdl", "/onvif/device_service", kDeviceCaps},
    {"http://www.onvif.org/ver10/events/wsdl", "/onvif/events", kEventsCaps},
    {"http://www.onvif.org/ver20/imaging/wsdl", "/onvif/imaging", kImagingCaps},
    {"http://www.onvif.org/ver10/media/wsdl", "/onvif/media", kMediaCaps},
    {"http://www.onvif.org/ver20/ptz/wsdl", "/onvif/ptz", kPtzCaps},
    {"http://www.onvif.org/ver20/media/wsdl", "/onvif/Media2", kMedia2Caps},
};
// Indexes into kServiceRows. A row inserted before the last of these shifts the addresses in
// __tds__GetCapabilities unless the enumerator is inserted at the same place.
enum { kDevice, kEvents, kImaging, kMedia, kPtz };

constexpr size_t kAddrLen = 64;  // service addresses: at most 63 characters

// gSOAP represents optional values as pointers and leaves out a null one, so false has to be a
// real object to be sent. The memory belongs to the soap context and goes with soap_end; nobody
// deletes it.
bool *Bool(struct soap *soap, bool b) {
    bool *p = static_cast<bool *>(soap_malloc(soap, sizeof(bool)));
    *p = b;
    return p;
}

int *Int(struct soap *soap, int v) {
    int *p = static_cast<int *>(soap_malloc(soap, sizeof(int)));
    *p = v;
    return p;
}

// max counts the terminator, so 32 yields at most 31 characters, and it must be at least 1.
// strnlen never looks past max - 1 bytes, so a full field without a terminator is fine as input.
// The copy belongs to the soap context.
char *Text(struct soap *soap, const char *pszText, size_t max) {
    size_t n = strnlen(pszText, max - 1);
    char *p = static_cast<char *>(soap_malloc(soap, n + 1));
    memcpy(p, pszText, n);
    p[n] = '\0';
    return p;
}

// base + path, cut to 63 characters.
char *ServiceAddr(struct soap *soap, const char *pszBase, int row) {
    // With a dotted IPv4 host the base has at most 7 + 15 + 1 + 5 = 28 characters; the longest
    // path, the device service's, adds 21 and gives 49, well inside the limit. row is not checked
    // and must be a valid index.
    std::string a = std::string(pszBase) + kServiceRows[row].pszPath;
    return Text(soap, a.c_str(), kAddrLen);
}

// Takes the version from the stored image, which ONVIF_BuildConfig sets to 22 and 6. Each call
// makes a new object owned by the soap context.
tt__OnvifVersion *Version(struct soap *soap) {
    tt__OnvifVersion *v = soap_new_tt__OnvifVersion(soap);
    v->Major = g_stOnvifCfg.u8VersionMajor;
    v->Minor = g_stOnvifCfg.u8VersionMinor;
    return v;
}

// Undoes the offsets of struct tm: tm_year 124 becomes 2024 and tm_mon 0 becomes 1.
// __tds__SetSystemDateAndTime applies them the other way round.
void ToDateTime(struct soap *soap, const struct tm &t, tt__DateTime *d) {
    d->Time = soap_new_tt__Time(soap);
    d->Time->Hour = t.tm_hour;
    d->Time->Minute = t.tm_min;
    d->Time->Second = t.tm_sec;
    d->Date = soap_new_tt__Date(soap);
    d->Date->Year = t.tm_year + 1900;
    d->Date->Month = t.tm_mon + 1;
    d->Date->Day = t.tm_mday;
}

// Hands back the result of ONVIF_BuildFault, so an operation can return this call directly.
int InvalidTimeZone(struct soap *soap) {
    return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidTimeZone",
                            "An invalid time zone was specified.");
}

}  // namespace

// Builds the scheme, host and port part that ServiceAddr extends. The host is obtained through the
// request's context and the port from the protocol settings. pszFunc only labels the log lines. On
// -1 pszBase has not been written, so callers must leave without using it.
int ONVIF_ServiceBase(struct soap *soap, const char *pszFunc, char *pszBase, size_t len) {
    IPC_CFG_PROTOCOL_S proto;
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, &proto) != 0) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, pszFunc, "get param failed\n");
        return -1;
    }
    char local[64] = {0};
    if (ONVIF_LocalAddress(soap, local, sizeof local) != 0) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, pszFunc, "get ipaddr failed\n");
        return -1;
    }
    // Bounded by len: a longer base is cut and still terminated.
    snprintf(pszBase, len, "http://%s:%d", local, proto.u16OnvifPort);
    return 0;
}

// Accepts a zone name followed by an offset and reports only whether the text has that form; the
// hour is read as a check and then dropped. "CST-08:00:00" passes, while "UTC" alone fails because
// no offset follows.
bool ONVIF_ParseTimeZone(const char *pszTz) {
    if (pszTz == nullptr)
        return false;
    char tz[64];
    // Works on a copy of at most 63 characters; the rest of a longer text is not examined.
    size_t n = strnlen(pszTz, sizeof tz - 1);
    // Upper case lets the scan sets below list A-Z only. The cast to unsigned char is needed
    // because toupper is undefined for negative char values.
    for (size_t i = 0; i < n; i++)
        tz[i] = static_cast<char>(toupper(static_cast<unsigned char>(pszTz[i])));
    tz[n] = '\0';
    // The name part keeps to a 32-byte field: one character more than it
    // holds is read only to refuse the text.
    char name[33] = {0}, offset[8] = {0};
    // The first form is for names in angle brackets, such as "<CST>8". For "CST-08:00:00" the
    // second one puts "CST" in name and the first seven characters, "-08:00:", in offset. The
    // widths 32 and 7 leave one byte for the terminator in each buffer.
    int got = tz[0] == '<' ? sscanf(tz, "%32[<A-Z->]%7[0-9]", name, offset)
                           : sscanf(tz, "%32[A-Z]%7[0-9:-]", name, offset);
    // got is 2 only if name and offset both matched at least one character.
    if (got != 2 || strlen(name) > 31)
        return false;
    int hour = 0;
    // A minus must be followed by a number, so "CST-" and "CST-:" are refused.
    if (offset[0] == '-')
        return sscanf(offset, "-%02d", &hour) == 1;
    // Without a minus the offset has to start with a digit, which refuses a leading colon as in
    // "CST:8".
    return isdigit(static_cast<unsigned char>(offset[0])) && sscanf(offset, "%02d", &hour) == 1;
}

// Answers with one entry per row of kServiceRows. The array and the addresses live in the soap
// context, the namespaces and capability texts are the static strings themselves.
int __tds__GetServices(struct soap *soap, struct _tds__GetServices *req,
                       struct _tds__GetServicesResponse &resp) {
    char base[kAddrLen];
    if (ONVIF_ServiceBase(soap, "__tds__GetServices", base, sizeof base) != 0)
        return SOAP_FAULT;
    const size_t n = sizeof kServiceRows / sizeof kServiceRows[0];
    resp.Service = soap_new_tds__Service(soap, n);
    // gSOAP reads the array length from this member, so it has to equal the number of elements
    // allocated.
    resp.__sizeService = n;
    for (size_t i = 0; i < n; i++) {
        tds__Service &s = resp.Service[i];
        // The generated member is a plain char pointer, hence the cast; the text must not be
        // written through it.
        s.Namespace = const_cast<char *>(kServiceRows[i].pszNamespace);
        s.XAddr = ServiceAddr(soap, base, i);
        // The capability text is attached only on request. A null pointer leaves the element out
        // of the answer.
        s.Capabilities =
            req != nullptr && req->IncludeCapability ? const_cast<char *>(kServiceRows[i].pszCaps) : nullptr;
        s.Version = Version(soap);
    }
    return SOAP_OK;
}

// Gives the content of kDeviceCaps as typed fields instead of ready-made text. The two describe
// the same service and have to be changed together.
int __tds__GetServiceCapabilities(struct soap *soap, struct _tds__GetServiceCapabilities *,
                                  struct _tds__GetServiceCapabilitiesResponse &resp) {
    tds__DeviceServiceCapabilities *c = soap_new_tds__DeviceServiceCapabilities(soap);
    tds__NetworkCapabilities *n = c->Network = soap_new_tds__NetworkCapabilities(soap);
    // All five members point to one bool, so writing through any of them later would change them
    // all.
    n->IPFilter = n->ZeroConfiguration = n->IPVersion6 = n->DynDNS = n->Dot11Configuration =
        Bool(soap, false);
    n->Dot1XConfigurations = Int(soap, 0);
    n->HostnameFromDHCP = n->DHCPv6 = Bool(soap, false);
    n->NTP = Int(soap, 1);
    tds__SecurityCapabilities *s = c->Security = soap_new_tds__SecurityCapabilities(soap);
    bool *no = Bool(soap, false), *yes = Bool(soap, true);
    // gSOAP spells a dot in an XML name as _x002e, so TLS1_x002e0 is sent as TLS1.0.
    s->TLS1_x002e0 = s->TLS1_x002e1 = s->TLS1_x002e2 = s->OnboardKeyGeneration = s->AccessPolicyConfig = no;
    s->DefaultAccessPolicy = s->Dot1X = s->RemoteUserHandling = s->X_x002e509Token = s->SAMLToken = no;
    s->KerberosToken = s->RELToken = no;
    s->UsernameToken = s->HttpDigest = yes;
    // These limits come from the configuration constants, whereas kDeviceCaps spells them out as
    // 16, 15 and 15. The lengths are one less than their constants, leaving a byte for the
    // terminator.
    s->MaxUsers = Int(soap, IPC_CFG_USER_MAX);
    s->MaxUserNameLength = Int(soap, IPC_CFG_USER_NAME_LEN - 1);
    s->MaxPasswordLength = Int(soap, IPC_CFG_USER_PSK_LEN - 1);
    tds__SystemCapabilities *y = c->System = soap_new_tds__SystemCapabilities(soap);
    y->DiscoveryResolve = y->RemoteDiscovery = y->SystemBackup = y->SystemLogging = no;
    y->HttpFirmwareUpgrade = y->HttpSystemBackup = y->HttpSystemLogging = y->HttpSupportInformation = no;
    y->StorageConfiguration = no;
    y->DiscoveryBye = y->FirmwareUpgrade = yes;
    resp.Capabilities = c;
    return SOAP_OK;
}

// Creates only the sections the client asked for; the others stay null and are left out of the
// answer.
int __tds__GetCapabilities(struct soap *soap, struct _tds__GetCapabilities *req,
                           struct _tds__GetCapabilitiesResponse &resp) {
    char base[kAddrLen];
    if (ONVIF_ServiceBase(soap, "__tds__GetCapabilities", base, sizeof base) != 0)
        return SOAP_FAULT;
    // A request without a category counts as All. If several are listed, the first one decides.
    int cat = tt__CapabilityCategory__All;
    if (req != nullptr && req->__sizeCategory > 0 && req->Category != nullptr)
        cat = req->Category[0];
    // Refused before the answer is allocated. All does not end here; it simply yields no analytics
    // section.
    if (cat == tt__CapabilityCategory__Analytics)
        return ONVIF_BuildFault(soap, "SOAP-ENV:Receiver", "ter:ActionNotSupported", "ter:NoSuchService",
                                "The requested WSDL service category is not supported by the device.");
    auto addr = [&](int row) { return ServiceAddr(soap, base, row); };
    // With PTZ as category this holds for the PTZ section alone; with All it holds for each of the
    // five below.
    auto wants = [&](int c) { return cat == tt__CapabilityCategory__All || cat == c; };
    tt__Capabilities *c = resp.Capabilities = soap_new_tt__Capabilities(soap);
    if (wants(tt__CapabilityCategory__Device)) {
        tt__DeviceCapabilities *d = c->Device = soap_new_tt__DeviceCapabilities(soap);
        d->XAddr = addr(kDevice);
        d->Network = soap_new_tt__NetworkCapabilities(soap);
        d->Network->IPFilter = d->Network->ZeroConfiguration = d->Network->IPVersion6 = d->Network->DynDNS =
            Bool(soap, false);
        tt__SystemCapabilities *s = d->System = soap_new_tt__SystemCapabilities(soap);
        s->DiscoveryResolve = false;
        s->DiscoveryBye = true;
        s->RemoteDiscovery = true;
        s->SystemBackup = false;
        s->SystemLogging = false;
        s->FirmwareUpgrade = true;
        // Length of the SupportedVersions array; the single object from Version serves as an array
        // of one.
        s->__sizeSupportedVersions = 1;
        s->SupportedVersions = Version(soap);
    }
    if (wants(tt__CapabilityCategory__Events)) {
        tt__EventCapabilities *e = c->Events = soap_new_tt__EventCapabilities(soap);
        e->XAddr = addr(kEvents);
        e->WSSubscriptionPolicySupport = true;
        e->WSPullPointSupport = true;
        e->WSPausableSubscriptionManagerInterfaceSupport = false;
    }
    if (wants(tt__CapabilityCategory__Imaging)) {
        c->Imaging = soap_new_tt__ImagingCapabilities(soap);
        c->Imaging->XAddr = addr(kImaging);
    }
    if (wants(tt__CapabilityCategory__Media)) {
        tt__MediaCapabilities *m = c->Media = soap_new_tt__MediaCapabilities(soap);
        m->XAddr = addr(kMedia);
        m->StreamingCapabilities = soap_new_tt__RealTimeStreamingCapabilities(soap);
        // One shared bool for the three transports. _USCORE is gSOAP's spelling of an underscore,
        // so RTP_USCORETCP is sent as RTP_TCP.
        m->StreamingCapabilities->RTPMulticast = m->StreamingCapabilities->RTP_USCORETCP =
            m->StreamingCapabilities->RTP_USCORERTSP_USCORETCP = Bool(soap, true);
    }
    if (wants(tt__CapabilityCategory__PTZ)) {
        c->PTZ = soap_new_tt__PTZCapabilities(soap);
        c->PTZ->XAddr = addr(kPtz);
    }
    return SOAP_OK;
}

int __tds__GetWsdlUrl(struct soap *, struct _tds__GetWsdlUrl *, struct _tds__GetWsdlUrlResponse &resp) {
    // A writable static array because the response member is a plain char pointer. It is shared by
    // all requests and is not owned by the soap context.
    static char url[64] = "https://www.onvif.org/profiles/specifications/";
    resp.WsdlUrl = url;
    return SOAP_OK;
}

// The texts are copied into the soap context because sys is gone by the time gSOAP writes the
// answer. Each is cut to 31 characters. Model and HardwareId use the same fields as the name and
// hardware scopes in ONVIF_BuildConfig.
int __tds__GetDeviceInformation(struct soap *soap, struct _tds__GetDeviceInformation *,
                                struct _tds__GetDeviceInformationResponse &resp) {
    IPC_CFG_SYSTEM_S sys;
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_SYSTEM, 0, &sys) != 0) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, "__tds__GetDeviceInformation", "get param failed\n");
        return SOAP_FAULT;
    }
    resp.Manufacturer = Text(soap, sys.szManufacturer, 32);
    resp.Model = Text(soap, sys.szDeviceName, 32);
    resp.FirmwareVersion = Text(soap, sys.szSoftVersion, 32);
    resp.SerialNumber = Text(soap, sys.szSerialNumber, 32);
    resp.HardwareId = Text(soap, sys.szHardVersion, 32);
    return SOAP_OK;
}

int __tds__GetSystemDateAndTime(struct soap *soap, struct _tds__GetSystemDateAndTime *,
                                struct _tds__GetSystemDateAndTimeResponse &resp) {
    IPC_CFG_NTP_S ntp;
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_NTP, &ntp) != 0) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, "__tds__GetSystemDateAndTime", "get param failed\n");
        return SOAP_FAULT;
    }
    // Read once, so the UTC and local fields below describe the same instant. The _r conversions
    // write into local variables rather than the C library's shared buffer.
    time_t now = time(nullptr);
    struct tm utc, local;
    gmtime_r(&now, &utc);
    localtime_r(&now, &local);
    ONVIF_LOG(IPC_DBG_LOG_LEVEL_DEBUG, "__tds__GetSystemDateAndTime",
              "local time(%d-%d-%d %d:%d:%d) utc time(%d-%d-%d %d:%d:%d)\n", local.tm_year + 1900,
              local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, utc.tm_year + 1900,
              utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    tt__SystemDateTime *d = resp.SystemDateAndTime = soap_new_tt__SystemDateTime(soap);
    // Any u32Enable other than 1 is reported as manual.
    d->DateTimeType = ntp.u32Enable == 1 ? tt__SetDateTimeType__NTP : tt__SetDateTimeType__Manual;
    d->DaylightSavings = false;
    // POSIX sign: a zone east of UTC is written with a minus.
    long tz = ntp.s32Timezone;
    // The offset is split as a magnitude and the sign is written separately. 28800 seconds give
    // "CST-08:00:00", and -12600 gives "CST+03:30:00".
    long a = tz < 0 ? -tz : tz;
    char text[32];
    snprintf(text, sizeof text, "CST%c%02ld:%02ld:%02ld", tz >= 0 ? '-' : '+', a / 3600, a % 3600 / 60,
             a % 60);
    d->TimeZone = soap_new_tt__TimeZone(soap);
    // text is on the stack, so the context needs its own copy until the answer has been sent.
    d->TimeZone->TZ = soap_strdup(soap, text);
    d->UTCDateTime = soap_new_tt__DateTime(soap);
    ToDateTime(soap, utc, d->UTCDateTime);
    d->LocalDateTime = soap_new_tt__DateTime(soap);
    ToDateTime(soap, local, d->LocalDateTime);
    return SOAP_OK;
}

// Handles the zone check first, then NTP mode, then a manual time. Every refusal comes before the
// clock is touched.
int __tds__SetSystemDateAndTime(struct soap *soap, struct _tds__SetSystemDateAndTime *req,
                                struct _tds__SetSystemDateAndTimeResponse &) {
    IPC_CFG_NTP_S ntp;
    // The whole record is read first because the whole record is stored again below with only
    // u32Enable changed; its s32Timezone is needed for the conversion too.
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_NTP, &ntp) != 0) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, "__tds__SetSystemDateAndTime", "get param failed\n");
        return SOAP_FAULT;
    }
    if (req == nullptr)
        return SOAP_OK;
    // The time zone is checked, never stored: the camera's zone is Timezone.
    if (req->TimeZone != nullptr && !ONVIF_ParseTimeZone(req->TimeZone->TZ))
        return InvalidTimeZone(soap);
    // A UTCDateTime sent along with NTP mode is not looked at.
    if (req->DateTimeType == tt__SetDateTimeType__NTP) {
        ntp.u32Enable = 1;
        if (ONVIF_SetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_NTP, &ntp) != 0)
            return ONVIF_StoreFault(soap);
        return SOAP_OK;
    }
    const tt__DateTime *u = req->UTCDateTime;
    if (u == nullptr)
        return SOAP_OK;
    // The null tests come first, since the range tests read through both pointers. Second 60 is
    // refused. A day up to 31 is let through for any month, and mktime carries the excess over, so
    // 31 April becomes 1 May.
    if (u->Time == nullptr || u->Date == nullptr || u->Time->Hour < 0 || u->Time->Hour > 23 ||
        u->Time->Minute < 0 || u->Time->Minute > 59 || u->Time->Second < 0 || u->Time->Second > 59 ||
        u->Date->Day < 1 || u->Date->Day > 31 || u->Date->Month < 1 || u->Date->Month > 12 ||
        u->Date->Year < 0)
        return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidDateTime",
                                "An invalid date or time was specified.");
    // Worked through for s32Timezone = 28800: the client sends 12:00 UTC, mktime takes it as 12:00
    // local, which is 04:00 UTC, and adding the 28800 seconds gives 12:00 UTC again.
    struct tm t = {};
    t.tm_year = u->Date->Year - 1900;
    t.tm_mon = u->Date->Month - 1;
    t.tm_mday = u->Date->Day;
    t.tm_hour = u->Time->Hour;
    t.tm_min = u->Time->Minute;
    t.tm_sec = u->Time->Second;
    // Tells mktime that the fields are standard time, so it does not have to work out whether
    // daylight saving applies.
    t.tm_isdst = 0;
    // The fields are UTC; mktime reads them as local time, which the zone's
    // offset turns back into UTC (the process's zone is Timezone).
    struct timeval tv = {mktime(&t) + ntp.s32Timezone, 0};
    // Stored first: a refused record leaves the clock as it was.
    ntp.u32Enable = 0;
    if (ONVIF_SetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_NTP, &ntp) != 0)
        return ONVIF_StoreFault(soap);
    // Reached only when the record was stored, so the clock is not set while the configuration
    // still says NTP.
    IPC_BOARD_SetTimeOfDay(&tv);
    return SOAP_OK;
}

// Hard and soft differ in the first argument to IPC_CFG_RestoreParam. A missing request restores
// nothing, yet the Bye is requested and the answer is still OK.
int __tds__SetSystemFactoryDefault(struct soap *, struct _tds__SetSystemFactoryDefault *req,
                                   struct _tds__SetSystemFactoryDefaultResponse &) {
    if (req != nullptr && req->FactoryDefault == tt__FactoryDefaultType__Hard)
        IPC_CFG_RestoreParam(1, 1);
    else if (req != nullptr && req->FactoryDefault == tt__FactoryDefaultType__Soft)
        IPC_CFG_RestoreParam(0, 1);
    ONVIF_RequestBye();
    return SOAP_OK;
}

// Firmware, reboot, backup and restore are not offered over ONVIF.
int __tds__UpgradeSystemFirmware(struct soap *, struct _tds__UpgradeSystemFirmware *,
                                 struct _tds__UpgradeSystemFirmwareResponse &) {
    // This refusal and those below return the bare code without building a detailed fault. The
    // functions must exist even so, because the gSOAP dispatcher refers to each operation by name
    // and would not link without them.
    return SOAP_FAULT;
}
int __tds__SystemReboot(struct soap *, struct _tds__SystemReboot *, struct _tds__SystemRebootResponse &) {
    return SOAP_FAULT;
}
int __tds__RestoreSystem(struct soap *, struct _tds__RestoreSystem *, struct _tds__RestoreSystemResponse &) {
    return SOAP_FAULT;
}
// The response is left unfilled; with SOAP_FAULT gSOAP sends a fault in place of it.
int __tds__GetSystemBackup(struct soap *, struct _tds__GetSystemBackup *,
                           struct _tds__GetSystemBackupResponse &) {
    return SOAP_FAULT;
}
int __tds__StartFirmwareUpgrade(struct soap *, struct _tds__StartFirmwareUpgrade *,
                                struct _tds__StartFirmwareUpgradeResponse &) {
    return SOAP_FAULT;
}
int __tds__StartSystemRestore(struct soap *, struct _tds__StartSystemRestore *,
                              struct _tds__StartSystemRestoreResponse &) {
    return SOAP_FAULT;
}
