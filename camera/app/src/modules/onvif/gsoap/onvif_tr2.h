/* Media2 service (ver20): media2 profiles over the configurations of the
 * media service, their configuration lists, the ver20 encoder configuration
 * with its options, the encoder instances and the stream address. Types carry
 * the ver20 media schema's elements (and onvif.xsd's for the tt types) in
 * their order; no audio, analytics, OSD or mask parts. Requests are read
 * leniently: a missing element leaves its field empty and the handler decides. */

//gsoap ns1 service name: Media2
//gsoap ns1 service style: document
//gsoap ns1 service encoding: literal
//gsoap ns1 service namespace: http://www.onvif.org/ver20/media/wsdl
//gsoap ns1 schema elementForm: qualified
//gsoap ns1 schema attributeForm: unqualified

/* onvif.xsd's second-generation encoder records. */
struct tt__VideoResolution2 {
    int Width 1;
    int Height 1;
};

struct tt__VideoRateControl2 {
    float FrameRateLimit 1;
    int BitrateLimit 1;
    @bool *ConstantBitRate 0;
};

struct tt__VideoEncoder2Configuration {
    char *Name 1;
    int UseCount 1;
    char *Encoding 1;
    struct tt__VideoResolution2 *Resolution 1;
    struct tt__VideoRateControl2 *RateControl 0;
    struct tt__MulticastConfiguration *Multicast 0;
    float Quality 1;
    @char *token 1;
    @int *GovLength 0;
    @char *Profile 0;
    @bool *GuaranteedFrameRate 0;
};

struct tt__VideoEncoder2ConfigurationOptions {
    char *Encoding 1;
    struct tt__FloatRange *QualityRange 1;
    $int __sizeResolutionsAvailable 1;
    struct tt__VideoResolution2 *ResolutionsAvailable;
    struct tt__IntRange *BitrateRange 1;
    @char *GovLengthRange 0;
    @char *FrameRatesSupported 0;
    @char *ProfilesSupported 0;
    @bool *ConstantBitRateSupported 0;
    @int *GuaranteedInstances 0;
};

/* The ver20 media schema's own types. */
struct ns1__ConfigurationRef {
    char *Type 0;
    char *Token 0;
};

struct ns1__ConfigurationSet {
    struct tt__VideoSourceConfiguration *VideoSource 0;
    struct tt__VideoEncoder2Configuration *VideoEncoder 0;
    struct tt__PTZConfiguration *PTZ 0;
    struct tt__MetadataConfiguration *Metadata 0;
};

struct ns1__MediaProfile {
    char *Name 1;
    struct ns1__ConfigurationSet *Configurations 0;
    @char *token 1;
    @bool *fixed 0;
};

struct ns1__EncoderInstance {
    char *Encoding 1;
    int Number 1;
};

struct ns1__EncoderInstanceInfo {
    $int __sizeCodec 0;
    struct ns1__EncoderInstance *Codec;
    int Total 1;
};

struct ns1__ProfileCapabilities {
    @int *MaximumNumberOfProfiles 0;
    @char *ConfigurationsSupported 0;
};

struct ns1__StreamingCapabilities {
    @bool *RTSPStreaming 0;
    @bool *RTPMulticast 0;
    @bool *RTP_USCORERTSP_USCORETCP 0;
    @bool *NonAggregateControl 0;
    @char *RTSPWebSocketUri 0;
    @bool *AutoStartMulticast 0;
};

struct ns1__Capabilities2 {
    struct ns1__ProfileCapabilities *ProfileCapabilities 1;
    struct ns1__StreamingCapabilities *StreamingCapabilities 1;
    @bool *SnapshotUri 0;
    @bool *Rotation 0;
    @bool *VideoSourceMode 0;
    @bool *OSD 0;
    @bool *TemporaryOSDText 0;
    @bool *Mask 0;
    @bool *SourceMask 0;
};

/* Requests and answers. */
struct _ns1__GetServiceCapabilities { };
struct _ns1__GetServiceCapabilitiesResponse { struct ns1__Capabilities2 *Capabilities 1; };

struct _ns1__CreateProfile { char *Name 0; $int __sizeConfiguration 0; struct ns1__ConfigurationRef *Configuration; };
struct _ns1__CreateProfileResponse { char *Token 1; };
struct _ns1__GetProfiles { char *Token 0; $int __sizeType 0; char **Type; };
struct _ns1__GetProfilesResponse { $int __sizeProfiles 0; struct ns1__MediaProfile *Profiles; };
struct _ns1__AddConfiguration { char *ProfileToken 0; char *Name 0; $int __sizeConfiguration 0; struct ns1__ConfigurationRef *Configuration; };
struct _ns1__AddConfigurationResponse { };
struct _ns1__RemoveConfiguration { char *ProfileToken 0; $int __sizeConfiguration 0; struct ns1__ConfigurationRef *Configuration; };
struct _ns1__RemoveConfigurationResponse { };
struct _ns1__DeleteProfile { char *Token 0; };
struct _ns1__DeleteProfileResponse { };

/* The schema's GetConfiguration request, one element per operation. */
struct _ns1__GetVideoSourceConfigurations { char *ConfigurationToken 0; char *ProfileToken 0; };
struct _ns1__GetVideoSourceConfigurationsResponse { $int __sizeConfigurations 0; struct tt__VideoSourceConfiguration *Configurations; };
struct _ns1__GetVideoEncoderConfigurations { char *ConfigurationToken 0; char *ProfileToken 0; };
struct _ns1__GetVideoEncoderConfigurationsResponse { $int __sizeConfigurations 0; struct tt__VideoEncoder2Configuration *Configurations; };
struct _ns1__GetMetadataConfigurations { char *ConfigurationToken 0; char *ProfileToken 0; };
struct _ns1__GetMetadataConfigurationsResponse { $int __sizeConfigurations 0; struct tt__MetadataConfiguration *Configurations; };
struct _ns1__GetVideoSourceConfigurationOptions { char *ConfigurationToken 0; char *ProfileToken 0; };
struct _ns1__GetVideoSourceConfigurationOptionsResponse { struct tt__VideoSourceConfigurationOptions *Options 1; };
struct _ns1__GetVideoEncoderConfigurationOptions { char *ConfigurationToken 0; char *ProfileToken 0; };
struct _ns1__GetVideoEncoderConfigurationOptionsResponse { $int __sizeOptions 0; struct tt__VideoEncoder2ConfigurationOptions *Options; };
struct _ns1__GetMetadataConfigurationOptions { char *ConfigurationToken 0; char *ProfileToken 0; };
struct _ns1__GetMetadataConfigurationOptionsResponse { struct tt__MetadataConfigurationOptions *Options 0; };

struct _ns1__SetVideoSourceConfiguration { struct tt__VideoSourceConfiguration *Configuration 0; };
struct _ns1__SetVideoSourceConfigurationResponse { };
struct _ns1__SetVideoEncoderConfiguration { struct tt__VideoEncoder2Configuration *Configuration 0; };
struct _ns1__SetVideoEncoderConfigurationResponse { };
struct _ns1__SetMetadataConfiguration { struct tt__MetadataConfiguration *Configuration 0; };
struct _ns1__SetMetadataConfigurationResponse { };

struct _ns1__GetVideoEncoderInstances { char *ConfigurationToken 0; };
struct _ns1__GetVideoEncoderInstancesResponse { struct ns1__EncoderInstanceInfo *Info 1; };
struct _ns1__GetStreamUri { char *Protocol 0; char *ProfileToken 0; };
struct _ns1__GetStreamUriResponse { char *Uri 1; };

/* Operations the camera does not offer: their request bodies are not read. */
struct _ns1__GetSnapshotUri { char *ProfileToken 0; };
struct _ns1__GetSnapshotUriResponse { char *Uri 1; };
struct _ns1__GetAudioSourceConfigurations { };
struct _ns1__GetAudioSourceConfigurationsResponse { };
struct _ns1__GetAudioEncoderConfigurations { };
struct _ns1__GetAudioEncoderConfigurationsResponse { };
struct _ns1__SetAudioSourceConfiguration { };
struct _ns1__SetAudioSourceConfigurationResponse { };
struct _ns1__SetAudioEncoderConfiguration { };
struct _ns1__SetAudioEncoderConfigurationResponse { };
struct _ns1__GetAudioSourceConfigurationOptions { };
struct _ns1__GetAudioSourceConfigurationOptionsResponse { };
struct _ns1__GetAudioEncoderConfigurationOptions { };
struct _ns1__GetAudioEncoderConfigurationOptionsResponse { };

//gsoap ns1 service method-action: GetServiceCapabilities http://www.onvif.org/ver20/media/wsdl/GetServiceCapabilities
int __ns1__GetServiceCapabilities(struct _ns1__GetServiceCapabilities *ns1__GetServiceCapabilities, struct _ns1__GetServiceCapabilitiesResponse &ns1__GetServiceCapabilitiesResponse);
//gsoap ns1 service method-action: CreateProfile http://www.onvif.org/ver20/media/wsdl/CreateProfile
int __ns1__CreateProfile(struct _ns1__CreateProfile *ns1__CreateProfile, struct _ns1__CreateProfileResponse &ns1__CreateProfileResponse);
//gsoap ns1 service method-action: GetProfiles http://www.onvif.org/ver20/media/wsdl/GetProfiles
int __ns1__GetProfiles(struct _ns1__GetProfiles *ns1__GetProfiles, struct _ns1__GetProfilesResponse &ns1__GetProfilesResponse);
//gsoap ns1 service method-action: AddConfiguration http://www.onvif.org/ver20/media/wsdl/AddConfiguration
int __ns1__AddConfiguration(struct _ns1__AddConfiguration *ns1__AddConfiguration, struct _ns1__AddConfigurationResponse &ns1__AddConfigurationResponse);
//gsoap ns1 service method-action: RemoveConfiguration http://www.onvif.org/ver20/media/wsdl/RemoveConfiguration
int __ns1__RemoveConfiguration(struct _ns1__RemoveConfiguration *ns1__RemoveConfiguration, struct _ns1__RemoveConfigurationResponse &ns1__RemoveConfigurationResponse);
//gsoap ns1 service method-action: DeleteProfile http://www.onvif.org/ver20/media/wsdl/DeleteProfile
int __ns1__DeleteProfile(struct _ns1__DeleteProfile *ns1__DeleteProfile, struct _ns1__DeleteProfileResponse &ns1__DeleteProfileResponse);
//gsoap ns1 service method-action: GetVideoSourceConfigurations http://www.onvif.org/ver20/media/wsdl/GetVideoSourceConfigurations
int __ns1__GetVideoSourceConfigurations(struct _ns1__GetVideoSourceConfigurations *ns1__GetVideoSourceConfigurations, struct _ns1__GetVideoSourceConfigurationsResponse &ns1__GetVideoSourceConfigurationsResponse);
//gsoap ns1 service method-action: GetVideoEncoderConfigurations http://www.onvif.org/ver20/media/wsdl/GetVideoEncoderConfigurations
int __ns1__GetVideoEncoderConfigurations(struct _ns1__GetVideoEncoderConfigurations *ns1__GetVideoEncoderConfigurations, struct _ns1__GetVideoEncoderConfigurationsResponse &ns1__GetVideoEncoderConfigurationsResponse);
//gsoap ns1 service method-action: GetMetadataConfigurations http://www.onvif.org/ver20/media/wsdl/GetMetadataConfigurations
int __ns1__GetMetadataConfigurations(struct _ns1__GetMetadataConfigurations *ns1__GetMetadataConfigurations, struct _ns1__GetMetadataConfigurationsResponse &ns1__GetMetadataConfigurationsResponse);
//gsoap ns1 service method-action: GetVideoSourceConfigurationOptions http://www.onvif.org/ver20/media/wsdl/GetVideoSourceConfigurationOptions
int __ns1__GetVideoSourceConfigurationOptions(struct _ns1__GetVideoSourceConfigurationOptions *ns1__GetVideoSourceConfigurationOptions, struct _ns1__GetVideoSourceConfigurationOptionsResponse &ns1__GetVideoSourceConfigurationOptionsResponse);
//gsoap ns1 service method-action: GetVideoEncoderConfigurationOptions http://www.onvif.org/ver20/media/wsdl/GetVideoEncoderConfigurationOptions
int __ns1__GetVideoEncoderConfigurationOptions(struct _ns1__GetVideoEncoderConfigurationOptions *ns1__GetVideoEncoderConfigurationOptions, struct _ns1__GetVideoEncoderConfigurationOptionsResponse &ns1__GetVideoEncoderConfigurationOptionsResponse);
//gsoap ns1 service method-action: GetMetadataConfigurationOptions http://www.onvif.org/ver20/media/wsdl/GetMetadataConfigurationOptions
int __ns1__GetMetadataConfigurationOptions(struct _ns1__GetMetadataConfigurationOptions *ns1__GetMetadataConfigurationOptions, struct _ns1__GetMetadataConfigurationOptionsResponse &ns1__GetMetadataConfigurationOptionsResponse);
//gsoap ns1 service method-action: SetVideoSourceConfiguration http://www.onvif.org/ver20/media/wsdl/SetVideoSourceConfiguration
int __ns1__SetVideoSourceConfiguration(struct _ns1__SetVideoSourceConfiguration *ns1__SetVideoSourceConfiguration, struct _ns1__SetVideoSourceConfigurationResponse &ns1__SetVideoSourceConfigurationResponse);
//gsoap ns1 service method-action: SetVideoEncoderConfiguration http://www.onvif.org/ver20/media/wsdl/SetVideoEncoderConfiguration
int __ns1__SetVideoEncoderConfiguration(struct _ns1__SetVideoEncoderConfiguration *ns1__SetVideoEncoderConfiguration, struct _ns1__SetVideoEncoderConfigurationResponse &ns1__SetVideoEncoderConfigurationResponse);
//gsoap ns1 service method-action: SetMetadataConfiguration http://www.onvif.org/ver20/media/wsdl/SetMetadataConfiguration
int __ns1__SetMetadataConfiguration(struct _ns1__SetMetadataConfiguration *ns1__SetMetadataConfiguration, struct _ns1__SetMetadataConfigurationResponse &ns1__SetMetadataConfigurationResponse);
//gsoap ns1 service method-action: GetVideoEncoderInstances http://www.onvif.org/ver20/media/wsdl/GetVideoEncoderInstances
int __ns1__GetVideoEncoderInstances(struct _ns1__GetVideoEncoderInstances *ns1__GetVideoEncoderInstances, struct _ns1__GetVideoEncoderInstancesResponse &ns1__GetVideoEncoderInstancesResponse);
//gsoap ns1 service method-action: GetStreamUri http://www.onvif.org/ver20/media/wsdl/GetStreamUri
int __ns1__GetStreamUri(struct _ns1__GetStreamUri *ns1__GetStreamUri, struct _ns1__GetStreamUriResponse &ns1__GetStreamUriResponse);
//gsoap ns1 service method-action: GetSnapshotUri http://www.onvif.org/ver20/media/wsdl/GetSnapshotUri
int __ns1__GetSnapshotUri(struct _ns1__GetSnapshotUri *ns1__GetSnapshotUri, struct _ns1__GetSnapshotUriResponse &ns1__GetSnapshotUriResponse);
//gsoap ns1 service method-action: GetAudioSourceConfigurations http://www.onvif.org/ver20/media/wsdl/GetAudioSourceConfigurations
int __ns1__GetAudioSourceConfigurations(struct _ns1__GetAudioSourceConfigurations *ns1__GetAudioSourceConfigurations, struct _ns1__GetAudioSourceConfigurationsResponse &ns1__GetAudioSourceConfigurationsResponse);
//gsoap ns1 service method-action: GetAudioEncoderConfigurations http://www.onvif.org/ver20/media/wsdl/GetAudioEncoderConfigurations
int __ns1__GetAudioEncoderConfigurations(struct _ns1__GetAudioEncoderConfigurations *ns1__GetAudioEncoderConfigurations, struct _ns1__GetAudioEncoderConfigurationsResponse &ns1__GetAudioEncoderConfigurationsResponse);
//gsoap ns1 service method-action: SetAudioSourceConfiguration http://www.onvif.org/ver20/media/wsdl/SetAudioSourceConfiguration
int __ns1__SetAudioSourceConfiguration(struct _ns1__SetAudioSourceConfiguration *ns1__SetAudioSourceConfiguration, struct _ns1__SetAudioSourceConfigurationResponse &ns1__SetAudioSourceConfigurationResponse);
//gsoap ns1 service method-action: SetAudioEncoderConfiguration http://www.onvif.org/ver20/media/wsdl/SetAudioEncoderConfiguration
int __ns1__SetAudioEncoderConfiguration(struct _ns1__SetAudioEncoderConfiguration *ns1__SetAudioEncoderConfiguration, struct _ns1__SetAudioEncoderConfigurationResponse &ns1__SetAudioEncoderConfigurationResponse);
//gsoap ns1 service method-action: GetAudioSourceConfigurationOptions http://www.onvif.org/ver20/media/wsdl/GetAudioSourceConfigurationOptions
int __ns1__GetAudioSourceConfigurationOptions(struct _ns1__GetAudioSourceConfigurationOptions *ns1__GetAudioSourceConfigurationOptions, struct _ns1__GetAudioSourceConfigurationOptionsResponse &ns1__GetAudioSourceConfigurationOptionsResponse);
//gsoap ns1 service method-action: GetAudioEncoderConfigurationOptions http://www.onvif.org/ver20/media/wsdl/GetAudioEncoderConfigurationOptions
int __ns1__GetAudioEncoderConfigurationOptions(struct _ns1__GetAudioEncoderConfigurationOptions *ns1__GetAudioEncoderConfigurationOptions, struct _ns1__GetAudioEncoderConfigurationOptionsResponse &ns1__GetAudioEncoderConfigurationOptionsResponse);
