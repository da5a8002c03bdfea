/* Device management service: services, capabilities, device information,
 * date and time, factory default, scopes, discovery mode and users. Element
 * order and namespaces as the device WSDL and the ONVIF schema have them;
 * elements a client may send that the camera does not read are left out
 * (gSOAP skips unknown elements). */

//gsoap tds service name: Device
//gsoap tds service style: document
//gsoap tds service encoding: literal

typedef bool xsd__boolean;

// The part after the last double underscore is the text in the XML, so tt__CapabilityCategory__PTZ
// is read and written as PTZ. Renaming an enumerator changes the protocol.
enum tt__CapabilityCategory {
    tt__CapabilityCategory__All,
    tt__CapabilityCategory__Analytics,
    tt__CapabilityCategory__Device,
    tt__CapabilityCategory__Events,
    tt__CapabilityCategory__Imaging,
    tt__CapabilityCategory__Media,
    tt__CapabilityCategory__PTZ
};
// Shared by the answer to GetSystemDateAndTime and the request of SetSystemDateAndTime, so both
// directions use the same two words.
enum tt__SetDateTimeType { tt__SetDateTimeType__Manual, tt__SetDateTimeType__NTP };
enum tt__FactoryDefaultType { tt__FactoryDefaultType__Hard, tt__FactoryDefaultType__Soft };
enum tt__ScopeDefinition { tt__ScopeDefinition__Fixed, tt__ScopeDefinition__Configurable };
enum tt__DiscoveryMode { tt__DiscoveryMode__Discoverable, tt__DiscoveryMode__NonDiscoverable };
// Enumerators count from 0, so a zero-initialised tt__User carries Administrator until UserLevel
// is set. Anonymous and Extended parse like the others; whether a user may have them is for the
// handler to decide.
enum tt__UserLevel {
    tt__UserLevel__Administrator,
    tt__UserLevel__Operator,
    tt__UserLevel__User,
    tt__UserLevel__Anonymous,
    tt__UserLevel__Extended
};

// Two separate integers, not a decimal fraction: version 2.6 is Major 2 and Minor 6. The 1 after a
// field is its minimum occurrence, 0 marks it optional.
struct tt__OnvifVersion {
    int Major 1;
    int Minor 1;
};

/* ---- GetServices ---- */
struct tds__Service {
    char *Namespace 1;
    char *XAddr 1;
    // Literal XML is written as it stands, without escaping, so the text must be well formed and
    // use only prefixes bound in the namespace table. A null pointer leaves the element out.
    _XML Capabilities 0; /* the service's capability element as literal XML */
    struct tt__OnvifVersion *Version 1;
};
// The leading underscore makes this a schema element rather than a named type, which is how
// document/literal messages are declared. The request and response structs below follow the same
// form.
struct _tds__GetServices {
    xsd__boolean IncludeCapability 1;
};
struct _tds__GetServicesResponse {
    // A __size field and the pointer right after it form one repeated element, so the two must
    // stay adjacent and in this order. A count of 2 writes two Service elements from the array.
    int __sizeService;
    struct tds__Service *Service 1;
};

/* ---- GetServiceCapabilities ---- */
struct tds__NetworkCapabilities {
    // The @ makes each field an XML attribute. All are optional pointers, so there are three
    // states: null leaves the attribute out, while a pointer to false states that the feature is
    // missing.
    @xsd__boolean *IPFilter 0;
    @xsd__boolean *ZeroConfiguration 0;
    @xsd__boolean *IPVersion6 0;
    @xsd__boolean *DynDNS 0;
    @xsd__boolean *Dot11Configuration 0;
    // A number, not a flag, as is NTP below; the attributes around them are booleans.
    @int *Dot1XConfigurations 0;
    @xsd__boolean *HostnameFromDHCP 0;
    @int *NTP 0;
    @xsd__boolean *DHCPv6 0;
};
struct tds__SecurityCapabilities {
    // _x002e stands for a dot, which a C name cannot hold: this attribute is TLS1.0 on the wire,
    // and X_x002e509Token below is X.509Token.
    @xsd__boolean *TLS1_x002e0 0;
    @xsd__boolean *TLS1_x002e1 0;
    @xsd__boolean *TLS1_x002e2 0;
    @xsd__boolean *OnboardKeyGeneration 0;
    @xsd__boolean *AccessPolicyConfig 0;
    @xsd__boolean *DefaultAccessPolicy 0;
    @xsd__boolean *Dot1X 0;
    @xsd__boolean *RemoteUserHandling 0;
    @xsd__boolean *X_x002e509Token 0;
    @xsd__boolean *SAMLToken 0;
    @xsd__boolean *KerberosToken 0;
    @xsd__boolean *UsernameToken 0;
    @xsd__boolean *HttpDigest 0;
    @xsd__boolean *RELToken 0;
    // The last three are integer limits instead of flags. They have to agree with what the user
    // operations really accept, since clients may size their input by them.
    @int *MaxUsers 0;
    @int *MaxUserNameLength 0;
    @int *MaxPasswordLength 0;
};
// The attribute form for GetServiceCapabilities. tt__SystemCapabilities below reports overlapping
// facts as elements for GetCapabilities, so a change in what the camera supports concerns both.
struct tds__SystemCapabilities {
    @xsd__boolean *DiscoveryResolve 0;
    @xsd__boolean *DiscoveryBye 0;
    @xsd__boolean *RemoteDiscovery 0;
    @xsd__boolean *SystemBackup 0;
    @xsd__boolean *SystemLogging 0;
    @xsd__boolean *FirmwareUpgrade 0;
    @xsd__boolean *HttpFirmwareUpgrade 0;
    @xsd__boolean *HttpSystemBackup 0;
    @xsd__boolean *HttpSystemLogging 0;
    @xsd__boolean *HttpSupportInformation 0;
    @xsd__boolean *StorageConfiguration 0;
};
// The three groups are required while every attribute inside them is optional, so a group with
// nothing to report still appears as an element without attributes.
struct tds__DeviceServiceCapabilities {
    struct tds__NetworkCapabilities *Network 1;
    struct tds__SecurityCapabilities *Security 1;
    struct tds__SystemCapabilities *System 1;
};
// No parameters, but the struct is still needed: the operation takes it as its argument and its
// name gives the request element.
struct _tds__GetServiceCapabilities {
};
struct _tds__GetServiceCapabilitiesResponse {
    struct tds__DeviceServiceCapabilities *Capabilities 1;
};

/* ---- GetCapabilities ---- */
struct tt__NetworkCapabilities {
    // The same four names open tds__NetworkCapabilities, but here they are child elements in the
    // tt namespace, not attributes. The two structs are not interchangeable.
    xsd__boolean *IPFilter 0;
    xsd__boolean *ZeroConfiguration 0;
    xsd__boolean *IPVersion6 0;
    xsd__boolean *DynDNS 0;
};
struct tt__SystemCapabilities {
    // Plain values, not pointers, so these six are written even when nobody sets them, and a
    // zeroed struct reports false for each.
    xsd__boolean DiscoveryResolve 1;
    xsd__boolean DiscoveryBye 1;
    xsd__boolean RemoteDiscovery 1;
    xsd__boolean SystemBackup 1;
    xsd__boolean SystemLogging 1;
    xsd__boolean FirmwareUpgrade 1;
    // At least one version is required here, so the count and the array both have to be filled
    // whenever System is present.
    int __sizeSupportedVersions;
    struct tt__OnvifVersion *SupportedVersions 1;
};
struct tt__DeviceCapabilities {
    char *XAddr 1;
    struct tt__NetworkCapabilities *Network 0;
    struct tt__SystemCapabilities *System 0;
};
// The flags are required and held by value: unlike the optional ones in the network group, they
// cannot be left unstated.
struct tt__EventCapabilities {
    char *XAddr 1;
    xsd__boolean WSSubscriptionPolicySupport 1;
    xsd__boolean WSPullPointSupport 1;
    xsd__boolean WSPausableSubscriptionManagerInterfaceSupport 1;
};
struct tt__ImagingCapabilities {
    char *XAddr 1;
};
struct tt__RealTimeStreamingCapabilities {
    xsd__boolean *RTPMulticast 0;
    // _USCORE stands for an underscore that belongs to the XML name, since a plain one could be
    // taken for name coding: the elements are RTP_TCP and RTP_RTSP_TCP.
    xsd__boolean *RTP_USCORETCP 0;
    xsd__boolean *RTP_USCORERTSP_USCORETCP 0;
};
struct tt__MediaCapabilities {
    char *XAddr 1;
    struct tt__RealTimeStreamingCapabilities *StreamingCapabilities 1;
};
struct tt__PTZCapabilities {
    char *XAddr 1;
};
// A null pointer drops the whole group, which is how an answer is limited to the categories asked
// for. The Analytics category can be requested but has no member here to carry an answer.
struct tt__Capabilities {
    struct tt__DeviceCapabilities *Device 0;
    struct tt__EventCapabilities *Events 0;
    struct tt__ImagingCapabilities *Imaging 0;
    struct tt__MediaCapabilities *Media 0;
    struct tt__PTZCapabilities *PTZ 0;
};
struct _tds__GetCapabilities {
    // The category is optional and repeatable, so a request may name none, one or several; with
    // none the count is 0 and the array must not be read.
    int __sizeCategory;
    enum tt__CapabilityCategory *Category 0;
};
struct _tds__GetCapabilitiesResponse {
    struct tt__Capabilities *Capabilities 1;
};

/* ---- GetWsdlUrl, GetDeviceInformation ---- */
struct _tds__GetWsdlUrl {
};
struct _tds__GetWsdlUrlResponse {
    char *WsdlUrl 1;
};
struct _tds__GetDeviceInformation {
};
// All five strings are required by the schema, so each needs a value even where the camera has
// little to say.
struct _tds__GetDeviceInformationResponse {
    char *Manufacturer 1;
    char *Model 1;
    char *FirmwareVersion 1;
    char *SerialNumber 1;
    char *HardwareId 1;
};

/* ---- date and time ---- */
struct tt__Time {
    // Plain integers without declared bounds: an Hour of 25 parses without error, so range checks
    // belong to the code that uses the time.
    int Hour 1;
    int Minute 1;
    int Second 1;
};
struct tt__Date {
    int Year 1;
    int Month 1;
    int Day 1;
};
// Both parts are pointers. gSOAP enforces the minimum of 1 only in strict mode; otherwise a
// missing Time or Date arrives as null and has to be checked before use.
struct tt__DateTime {
    struct tt__Time *Time 1;
    struct tt__Date *Date 1;
};
struct tt__TimeZone {
    // A POSIX time zone string, in which the offset counts westward: CST-8 means eight hours ahead
    // of UTC, not behind.
    char *TZ 1;
};
struct tt__SystemDateTime {
    enum tt__SetDateTimeType DateTimeType 1;
    xsd__boolean DaylightSavings 1;
    struct tt__TimeZone *TimeZone 0;
    struct tt__DateTime *UTCDateTime 0;
    // Only the answer has local time. The set request below repeats the other four fields and
    // takes the clock in UTC alone.
    struct tt__DateTime *LocalDateTime 0;
};
struct _tds__GetSystemDateAndTime {
};
struct _tds__GetSystemDateAndTimeResponse {
    struct tt__SystemDateTime *SystemDateAndTime 1;
};
struct _tds__SetSystemDateAndTime {
    enum tt__SetDateTimeType DateTimeType 1;
    xsd__boolean DaylightSavings 1;
    struct tt__TimeZone *TimeZone 0;
    // Optional, since a client that selects NTP has no time to give; null therefore does not mean
    // midnight or zero.
    struct tt__DateTime *UTCDateTime 0;
};
// An empty answer is the acknowledgement: success is the element itself, failure is a SOAP fault
// in its place.
struct _tds__SetSystemDateAndTimeResponse {
};

/* ---- factory default and the maintenance operations the camera refuses ---- */
struct _tds__SetSystemFactoryDefault {
    enum tt__FactoryDefaultType FactoryDefault 1;
};
struct _tds__SetSystemFactoryDefaultResponse {
};
// Declared without the firmware data a client sends, because nothing here reads it; unknown
// content is skipped during parsing.
struct _tds__UpgradeSystemFirmware {
};
struct _tds__UpgradeSystemFirmwareResponse {
    char *Message 0;
};
struct _tds__SystemReboot {
};
struct _tds__SystemRebootResponse {
    // Required here, whereas the Message of UpgradeSystemFirmwareResponse may be left out.
    char *Message 1;
};
struct _tds__RestoreSystem {
};
struct _tds__RestoreSystemResponse {
};
struct _tds__GetSystemBackup {
};
struct _tds__GetSystemBackupResponse {
};
struct _tds__StartFirmwareUpgrade {
};
struct _tds__StartFirmwareUpgradeResponse {
    char *UploadUri 1;
};
struct _tds__StartSystemRestore {
};
struct _tds__StartSystemRestoreResponse {
    char *UploadUri 1;
};

/* ---- scopes and discovery mode ---- */
struct tt__Scope {
    // ScopeDef comes before ScopeItem because the schema is a sequence and fields are written in
    // declaration order; swapping them would change the message.
    enum tt__ScopeDefinition ScopeDef 1;
    char *ScopeItem 1;
};
struct _tds__GetScopes {
};
struct _tds__GetScopesResponse {
    int __sizeScopes;
    struct tt__Scope *Scopes 1;
};
// Clients send bare scope strings without a ScopeDef, so the request cannot say whether an entry
// is fixed or configurable; that distinction exists only in the answer of GetScopes.
struct _tds__SetScopes {
    int __sizeScopes;
    char **Scopes 1;
};
struct _tds__SetScopesResponse {
};
struct _tds__AddScopes {
    // The element is called ScopeItem here and in RemoveScopes, but Scopes in SetScopes. The field
    // names are the wire names and cannot be unified.
    int __sizeScopeItem;
    char **ScopeItem 1;
};
struct _tds__AddScopesResponse {
};
struct _tds__RemoveScopes {
    int __sizeScopeItem;
    char **ScopeItem 1;
};
struct _tds__RemoveScopesResponse {
    // Carries a list back, unlike the empty answers of SetScopes and AddScopes. The minimum is 0,
    // so removing nothing is expressed by a count of 0.
    int __sizeScopeItem;
    char **ScopeItem 0;
};
struct _tds__GetDiscoveryMode {
};
struct _tds__GetDiscoveryModeResponse {
    enum tt__DiscoveryMode DiscoveryMode 1;
};
struct _tds__SetDiscoveryMode {
    // Held by value, so the handler sees Discoverable, the enumerator with value 0, if the element
    // is missing and parsing is not strict.
    enum tt__DiscoveryMode DiscoveryMode 1;
};
struct _tds__SetDiscoveryModeResponse {
};

/* ---- users ---- */
struct tt__User {
    char *Username 1;
    // Optional, so one struct serves both directions: an answer can leave the password out with a
    // null pointer, and a request may arrive without one, so handlers check before using it.
    char *Password 0;
    enum tt__UserLevel UserLevel 1;
};
struct _tds__GetUsers {
};
struct _tds__GetUsersResponse {
    // A count of 0 is a valid answer, as User has a minimum of 0; the requests that create or
    // change users need at least one.
    int __sizeUser;
    struct tt__User *User 0;
};
struct _tds__CreateUsers {
    // One request may carry several users, so a handler has to settle what happens when a later
    // entry is refused after earlier ones were fine.
    int __sizeUser;
    struct tt__User *User 1;
};
struct _tds__CreateUsersResponse {
};
struct _tds__DeleteUsers {
    // Deletion goes by name alone, hence an array of strings instead of tt__User entries.
    int __sizeUsername;
    char **Username 1;
};
struct _tds__DeleteUsersResponse {
};
// Same layout as CreateUsers, but the entries refer to existing accounts: Username selects the one
// to change and is not itself a new value.
struct _tds__SetUser {
    int __sizeUser;
    struct tt__User *User 1;
};
struct _tds__SetUserResponse {
};

//gsoap tds service method-action: GetServices http://www.onvif.org/ver10/device/wsdl/GetServices
int __tds__GetServices(struct _tds__GetServices *tds__GetServices, struct _tds__GetServicesResponse &tds__GetServicesResponse);
//gsoap tds service method-action: GetServiceCapabilities http://www.onvif.org/ver10/device/wsdl/GetServiceCapabilities
int __tds__GetServiceCapabilities(struct _tds__GetServiceCapabilities *tds__GetServiceCapabilities, struct _tds__GetServiceCapabilitiesResponse &tds__GetServiceCapabilitiesResponse);
//gsoap tds service method-action: GetCapabilities http://www.onvif.org/ver10/device/wsdl/GetCapabilities
int __tds__GetCapabilities(struct _tds__GetCapabilities *tds__GetCapabilities, struct _tds__GetCapabilitiesResponse &tds__GetCapabilitiesResponse);
//gsoap tds service method-action: GetWsdlUrl http://www.onvif.org/ver10/device/wsdl/GetWsdlUrl
int __tds__GetWsdlUrl(struct _tds__GetWsdlUrl *tds__GetWsdlUrl, struct _tds__GetWsdlUrlResponse &tds__GetWsdlUrlResponse);
//gsoap tds service method-action: GetDeviceInformation http://www.onvif.org/ver10/device/wsdl/GetDeviceInformation
int __tds__GetDeviceInformation(struct _tds__GetDeviceInformation *tds__GetDeviceInformation, struct _tds__GetDeviceInformationResponse &tds__GetDeviceInformationResponse);
//gsoap tds service method-action: GetSystemDateAndTime http://www.onvif.org/ver10/device/wsdl/GetSystemDateAndTime
int __tds__GetSystemDateAndTime(struct _tds__GetSystemDateAndTime *tds__GetSystemDateAndTime, struct _tds__GetSystemDateAndTimeResponse &tds__GetSystemDateAndTimeResponse);
//gsoap tds service method-action: SetSystemDateAndTime http://www.onvif.org/ver10/device/wsdl/SetSystemDateAndTime
int __tds__SetSystemDateAndTime(struct _tds__SetSystemDateAndTime *tds__SetSystemDateAndTime, struct _tds__SetSystemDateAndTimeResponse &tds__SetSystemDateAndTimeResponse);
//gsoap tds service method-action: SetSystemFactoryDefault http://www.onvif.org/ver10/device/wsdl/SetSystemFactoryDefault
int __tds__SetSystemFactoryDefault(struct _tds__SetSystemFactoryDefault *tds__SetSystemFactoryDefault, struct _tds__SetSystemFactoryDefaultResponse &tds__SetSystemFactoryDefaultResponse);
//gsoap tds service method-action: UpgradeSystemFirmware http://www.onvif.org/ver10/device/wsdl/UpgradeSystemFirmware
int __tds__UpgradeSystemFirmware(struct _tds__UpgradeSystemFirmware *tds__UpgradeSystemFirmware, struct _tds__UpgradeSystemFirmwareResponse &tds__UpgradeSystemFirmwareResponse);
//gsoap tds service method-action: SystemReboot http://www.onvif.org/ver10/device/wsdl/SystemReboot
int __tds__SystemReboot(struct _tds__SystemReboot *tds__SystemReboot, struct _tds__SystemRebootResponse &tds__SystemRebootResponse);
//gsoap tds service method-action: RestoreSystem http://www.onvif.org/ver10/device/wsdl/RestoreSystem
int __tds__RestoreSystem(struct _tds__RestoreSystem *tds__RestoreSystem, struct _tds__RestoreSystemResponse &tds__RestoreSystemResponse);
//gsoap tds service method-action: GetSystemBackup http://www.onvif.org/ver10/device/wsdl/GetSystemBackup
int __tds__GetSystemBackup(struct _tds__GetSystemBackup *tds__GetSystemBackup, struct _tds__GetSystemBackupResponse &tds__GetSystemBackupResponse);
//gsoap tds service method-action: StartFirmwareUpgrade http://www.onvif.org/ver10/device/wsdl/StartFirmwareUpgrade
int __tds__StartFirmwareUpgrade(struct _tds__StartFirmwareUpgrade *tds__StartFirmwareUpgrade, struct _tds__StartFirmwareUpgradeResponse &tds__StartFirmwareUpgradeResponse);
//gsoap tds service method-action: StartSystemRestore http://www.onvif.org/ver10/device/wsdl/StartSystemRestore
int __tds__StartSystemRestore(struct _tds__StartSystemRestore *tds__StartSystemRestore, struct _tds__StartSystemRestoreResponse &tds__StartSystemRestoreResponse);
//gsoap tds service method-action: GetScopes http://www.onvif.org/ver10/device/wsdl/GetScopes
int __tds__GetScopes(struct _tds__GetScopes *tds__GetScopes, struct _tds__GetScopesResponse &tds__GetScopesResponse);
//gsoap tds service method-action: SetScopes http://www.onvif.org/ver10/device/wsdl/SetScopes
int __tds__SetScopes(struct _tds__SetScopes *tds__SetScopes, struct _tds__SetScopesResponse &tds__SetScopesResponse);
//gsoap tds service method-action: AddScopes http://www.onvif.org/ver10/device/wsdl/AddScopes
int __tds__AddScopes(struct _tds__AddScopes *tds__AddScopes, struct _tds__AddScopesResponse &tds__AddScopesResponse);
//gsoap tds service method-action: RemoveScopes http://www.onvif.org/ver10/device/wsdl/RemoveScopes
int __tds__RemoveScopes(struct _tds__RemoveScopes *tds__RemoveScopes, struct _tds__RemoveScopesResponse &tds__RemoveScopesResponse);
//gsoap tds service method-action: GetDiscoveryMode http://www.onvif.org/ver10/device/wsdl/GetDiscoveryMode
int __tds__GetDiscoveryMode(struct _tds__GetDiscoveryMode *tds__GetDiscoveryMode, struct _tds__GetDiscoveryModeResponse &tds__GetDiscoveryModeResponse);
//gsoap tds service method-action: SetDiscoveryMode http://www.onvif.org/ver10/device/wsdl/SetDiscoveryMode
int __tds__SetDiscoveryMode(struct _tds__SetDiscoveryMode *tds__SetDiscoveryMode, struct _tds__SetDiscoveryModeResponse &tds__SetDiscoveryModeResponse);
//gsoap tds service method-action: GetUsers http://www.onvif.org/ver10/device/wsdl/GetUsers
int __tds__GetUsers(struct _tds__GetUsers *tds__GetUsers, struct _tds__GetUsersResponse &tds__GetUsersResponse);
//gsoap tds service method-action: CreateUsers http://www.onvif.org/ver10/device/wsdl/CreateUsers
int __tds__CreateUsers(struct _tds__CreateUsers *tds__CreateUsers, struct _tds__CreateUsersResponse &tds__CreateUsersResponse);
//gsoap tds service method-action: DeleteUsers http://www.onvif.org/ver10/device/wsdl/DeleteUsers
int __tds__DeleteUsers(struct _tds__DeleteUsers *tds__DeleteUsers, struct _tds__DeleteUsersResponse &tds__DeleteUsersResponse);
//gsoap tds service method-action: SetUser http://www.onvif.org/ver10/device/wsdl/SetUser
int __tds__SetUser(struct _tds__SetUser *tds__SetUser, struct _tds__SetUserResponse &tds__SetUserResponse);
