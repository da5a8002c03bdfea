// Who may call what: ONVIF Core's default access policy over every operation
// the services serve. Reads are open to every level but Anonymous; media,
// imaging and PTZ changes need Operator; user management and device changes
// need Administrator, as does any operation missing here.
#include "onvif_internal.h"

#include "soapH.h"

namespace {

// The values are the user level numbers themselves, and a smaller number means more rights. That
// lets a plain comparison decide: level 1 passes a kUser row because 1 <= 2, while level 2 fails a
// kOperator row because 2 > 1. Renumbering them would break the match with the levels stored for
// the users.
enum Need { kUser = 2, kOperator = 1, kAdmin = 0 };

struct Access {
    // Prefix and local name as in the server's own namespace table. gSOAP compares the namespace
    // behind the prefix, so a client may use a different prefix for the same service. If a prefix
    // here no longer matches that table, its rows stop matching and levels 1 and 2 lose those
    // operations.
    const char *pszOperation;
    Need enNeed;
};

// The prefix matters as much as the name: SetSynchronizationPoint needs kUser under tev but
// kOperator under trt and ns1. No row uses kAdmin, because level 0 is let through before the table
// is searched. A new operation needs a row here before operators or users can call it. Order has
// no effect as long as an operation is listed once.
const Access kAccess[] = {
    // device
    {"tds:GetCapabilities", kUser},
    {"tds:GetDeviceInformation", kUser},
    {"tds:GetDiscoveryMode", kUser},
    {"tds:GetDNS", kUser},
    {"tds:GetHostname", kUser},
    {"tds:GetNetworkDefaultGateway", kUser},
    {"tds:GetNetworkInterfaces", kUser},
    {"tds:GetNetworkProtocols", kUser},
    {"tds:GetNTP", kUser},
    {"tds:GetScopes", kUser},
    {"tds:GetServiceCapabilities", kUser},
    {"tds:GetServices", kUser},
    {"tds:GetSystemDateAndTime", kUser},
    {"tds:GetWsdlUrl", kUser},
    // discovery proxy
    {"tdn:Hello", kUser},
    {"tdn:Bye", kUser},
    {"tdn:Probe", kUser},
    // events
    {"tev:GetServiceCapabilities", kUser},
    {"tev:GetEventProperties", kUser},
    {"tev:CreatePullPointSubscription", kUser},
    {"tev:PullMessages", kUser},
    {"tev:SetSynchronizationPoint", kUser},
    {"wsnt:CreatePullPoint", kUser},
    {"wsnt:DestroyPullPoint", kUser},
    {"wsnt:GetMessages", kUser},
    {"wsnt:Notify", kUser},
    {"wsnt:Renew", kUser},
    {"wsnt:Unsubscribe", kUser},
    // imaging
    {"timg:GetServiceCapabilities", kUser},
    {"timg:GetImagingSettings", kUser},
    {"timg:GetMoveOptions", kUser},
    {"timg:GetOptions", kUser},
    {"timg:GetStatus", kUser},
    {"timg:SetImagingSettings", kOperator},
    {"timg:Move", kOperator},
    {"timg:Stop", kOperator},
    // PTZ
    {"tptz:GetServiceCapabilities", kUser},
    {"tptz:GetCompatibleConfigurations", kUser},
    {"tptz:GetConfiguration", kUser},
    {"tptz:GetConfigurationOptions", kUser},
    {"tptz:GetConfigurations", kUser},
    {"tptz:GetNode", kUser},
    {"tptz:GetNodes", kUser},
    {"tptz:GetPresets", kUser},
    {"tptz:GetStatus", kUser},
    {"tptz:AbsoluteMove", kOperator},
    {"tptz:ContinuousMove", kOperator},
    {"tptz:RelativeMove", kOperator},
    {"tptz:Stop", kOperator},
    {"tptz:GotoHomePosition", kOperator},
    {"tptz:GotoPreset", kOperator},
    {"tptz:RemovePreset", kOperator},
    {"tptz:SetConfiguration", kOperator},
    {"tptz:SetHomePosition", kOperator},
    {"tptz:SetPreset", kOperator},
    // media
    {"trt:GetServiceCapabilities", kUser},
    {"trt:GetAudioEncoderConfiguration", kUser},
    {"trt:GetAudioEncoderConfigurationOptions", kUser},
    {"trt:GetAudioEncoderConfigurations", kUser},
    {"trt:GetAudioSourceConfiguration", kUser},
    {"trt:GetAudioSourceConfigurationOptions", kUser},
    {"trt:GetAudioSourceConfigurations", kUser},
    {"trt:GetAudioSources", kUser},
    {"trt:GetCompatibleAudioEncoderConfigurations", kUser},
    {"trt:GetCompatibleAudioSourceConfigurations", kUser},
    {"trt:GetCompatibleMetadataConfigurations", kUser},
    {"trt:GetCompatibleVideoEncoderConfigurations", kUser},
    {"trt:GetCompatibleVideoSourceConfigurations", kUser},
    {"trt:GetGuaranteedNumberOfVideoEncoderInstances", kUser},
    {"trt:GetMetadataConfiguration", kUser},
    {"trt:GetMetadataConfigurationOptions", kUser},
    {"trt:GetMetadataConfigurations", kUser},
    {"trt:GetProfile", kUser},
    {"trt:GetProfiles", kUser},
    {"trt:GetSnapshotUri", kUser},
    {"trt:GetStreamUri", kUser},
    {"trt:GetVideoEncoderConfiguration", kUser},
    {"trt:GetVideoEncoderConfigurationOptions", kUser},
    {"trt:GetVideoEncoderConfigurations", kUser},
    {"trt:GetVideoSourceConfiguration", kUser},
    {"trt:GetVideoSourceConfigurationOptions", kUser},
    {"trt:GetVideoSourceConfigurations", kUser},
    {"trt:GetVideoSources", kUser},
    {"trt:AddAudioEncoderConfiguration", kOperator},
    {"trt:AddAudioSourceConfiguration", kOperator},
    {"trt:AddMetadataConfiguration", kOperator},
    {"trt:AddPTZConfiguration", kOperator},
    {"trt:AddVideoEncoderConfiguration", kOperator},
    {"trt:AddVideoSourceConfiguration", kOperator},
    {"trt:CreateProfile", kOperator},
    {"trt:DeleteProfile", kOperator},
    {"trt:RemoveAudioEncoderConfiguration", kOperator},
    {"trt:RemoveAudioSourceConfiguration", kOperator},
    {"trt:RemoveMetadataConfiguration", kOperator},
    {"trt:RemovePTZConfiguration", kOperator},
    {"trt:RemoveVideoEncoderConfiguration", kOperator},
    {"trt:RemoveVideoSourceConfiguration", kOperator},
    {"trt:SetAudioEncoderConfiguration", kOperator},
    {"trt:SetAudioSourceConfiguration", kOperator},
    {"trt:SetMetadataConfiguration", kOperator},
    {"trt:SetSynchronizationPoint", kOperator},
    {"trt:SetVideoEncoderConfiguration", kOperator},
    {"trt:SetVideoSourceConfiguration", kOperator},
    // media2
    {"ns1:GetServiceCapabilities", kUser},
    {"ns1:GetAudioEncoderConfigurationOptions", kUser},
    {"ns1:GetAudioEncoderConfigurations", kUser},
    {"ns1:GetAudioSourceConfigurationOptions", kUser},
    {"ns1:GetAudioSourceConfigurations", kUser},
    {"ns1:GetMetadataConfigurationOptions", kUser},
    {"ns1:GetMetadataConfigurations", kUser},
    {"ns1:GetProfiles", kUser},
    {"ns1:GetSnapshotUri", kUser},
    {"ns1:GetStreamUri", kUser},
    {"ns1:GetVideoEncoderConfigurationOptions", kUser},
    {"ns1:GetVideoEncoderConfigurations", kUser},
    {"ns1:GetVideoEncoderInstances", kUser},
    {"ns1:GetVideoSourceConfigurationOptions", kUser},
    {"ns1:GetVideoSourceConfigurations", kUser},
    {"ns1:AddConfiguration", kOperator},
    {"ns1:CreateProfile", kOperator},
    {"ns1:DeleteProfile", kOperator},
    {"ns1:RemoveConfiguration", kOperator},
    {"ns1:SetAudioEncoderConfiguration", kOperator},
    {"ns1:SetAudioSourceConfiguration", kOperator},
    {"ns1:SetMetadataConfiguration", kOperator},
    {"ns1:SetSynchronizationPoint", kOperator},
    {"ns1:SetVideoEncoderConfiguration", kOperator},
    {"ns1:SetVideoSourceConfiguration", kOperator},
    // Everything else of the device service (GetUsers, user management,
    // scopes, discovery mode, network, time, reboot, factory default, backup,
    // firmware) needs Administrator: not listed.
};

}  // namespace

// ONVIF_CheckAccess calls this with the level that authentication found and turns false into a
// NotAuthorized fault. The operation is taken from soap->tag, which gSOAP overwrites as it reads
// further elements, so the check has to run while the tag still names the operation, before the
// request's children are parsed.
bool ONVIF_AccessAllowed(struct soap *soap, int s32Level) {
    // Extended counts as User; Anonymous and unknown levels read nothing.
    int level = s32Level == 4 ? kUser : s32Level;
    // Has to come before the table search: a negative level such as -1 would satisfy level <=
    // enNeed for every row. Level 4 has already become 2 at this point, so 3, 5 and above are
    // refused here.
    if (level < 0 || level > kUser)
        return false;
    // This return is what gives the Administrator the unlisted operations. Without it, level 0
    // would run through the table for GetUsers, find no row and be refused.
    if (level == kAdmin)
        return true;
    // The first matching row decides, for refusal as well as for permission. For
    // trt:SetVideoEncoderConfiguration the need is 1, so level 1 gets true and level 2 gets false
    // at once, without looking at later rows.
    for (const Access &a : kAccess)
        if (soap_match_tag(soap, soap->tag, a.pszOperation) == SOAP_OK)
            return level <= a.enNeed;
    // Reached by levels 1 and 2 when no row matches, for example an operator calling GetUsers.
    // Refusing by default means that a forgotten row locks an operation down instead of opening
    // it.
    return false;
}
