/* Media service (ver10): sources, media profiles and their configurations.
 * Types carry onvif.xsd's elements in its order; no MPEG4 and no analytics
 * parts. Tokens and names are plain texts, durations "PT%dS" texts. */

//gsoap trt service name: Media
//gsoap trt service style: document
//gsoap trt service encoding: literal
//gsoap trt service namespace: http://www.onvif.org/ver10/media/wsdl
//gsoap trt schema elementForm: qualified
//gsoap trt schema attributeForm: unqualified

/* Schema order: the value's index is the wire order of onvif.xsd. */
enum tt__VideoEncoding { tt__VideoEncoding__JPEG, tt__VideoEncoding__MPEG4, tt__VideoEncoding__H264 };
// The wire text is the part after the last double underscore, so G711, G726 and AAC travel as
// words while C code sees 0, 1 and 2. Inserting an enumerator shifts the later integers but not
// their texts, which breaks code that stores or maps the numbers.
enum tt__AudioEncoding { tt__AudioEncoding__G711, tt__AudioEncoding__G726, tt__AudioEncoding__AAC };
// In C these run Baseline 0, Main 1, Extended 2, High 3. A lookup table indexed by this enum needs
// an entry for Extended too, or High reads the wrong slot.
enum tt__H264Profile { tt__H264Profile__Baseline, tt__H264Profile__Main, tt__H264Profile__Extended, tt__H264Profile__High };
enum tt__IPType { tt__IPType__IPv4, tt__IPType__IPv6 };

// The number after a member is gSOAP's minimum occurrence, not a value: 1 makes it required, 0
// optional. The at sign makes it an XML attribute, so a full HD area is one tag with x="0" y="0"
// width="1920" height="1080" and no child elements.
struct tt__IntRectangle {
    @int x 1;
    @int y 1;
    @int width 1;
    @int height 1;
};

// Unlike the rectangle above, both members are child elements, so their order here is also their
// order in the message.
struct tt__VideoResolution {
    int Width 1;
    int Height 1;
};

// EncodingInterval divides the frame rate: a limit of 30 with an interval of 2 gives 15 encoded
// frames per second, and an interval of 1 encodes every frame. BitrateLimit is in kbit/s.
struct tt__VideoRateControl {
    int FrameRateLimit 1;
    int EncodingInterval 1;
    int BitrateLimit 1;
};

struct tt__H264Configuration {
    // Counted in frames, not in seconds: a length of 50 at 25 frames per second puts an I-frame in
    // the stream every 2 seconds.
    int GovLength 1;
    enum tt__H264Profile H264Profile 1;
};

// Type tells the reader which address to look at. Both addresses are optional here, so the types
// do not enforce the match: code that sets tt__IPType__IPv4 has to fill IPv4Address itself and can
// leave the other one null.
struct tt__IPAddress {
    enum tt__IPType Type 1;
    char *IPv4Address 0;
    char *IPv6Address 0;
};

// The encoder and metadata configurations require this block, so it has to be filled even where no
// multicast is in use. Address is a pointer to a struct of its own and must be set as well.
struct tt__MulticastConfiguration {
    struct tt__IPAddress *Address 1;
    int Port 1;
    int TTL 1;
    bool AutoStart 1;
};

struct tt__VideoSource {
    float Framerate 1;
    struct tt__VideoResolution *Resolution 1;
    // Attributes are written inside the start tag, so a token declared last still comes before the
    // child elements on the wire. Its place in the struct does not affect the element order.
    @char *token 1;
};

struct tt__AudioSource {
    int Channels 1;
    @char *token 1;
};

// The link to the source is the text in SourceToken, matched against the token of a
// tt__VideoSource, and not a pointer. The configuration's own token is a separate name, the one
// that requests pass as ConfigurationToken.
struct tt__VideoSourceConfiguration {
    char *Name 1;
    // Counts the references to this configuration, so adding it to a profile or removing it from
    // one can change the number that a later read reports.
    int UseCount 1;
    char *SourceToken 1;
    // Required although it is a pointer: whoever fills the answer must point it at a rectangle,
    // since a null pointer has no bounds to send.
    struct tt__IntRectangle *Bounds 1;
    @char *token 1;
};

// Same pattern as the video source configuration, without Bounds: SourceToken names a
// tt__AudioSource.
struct tt__AudioSourceConfiguration {
    char *Name 1;
    int UseCount 1;
    char *SourceToken 1;
    @char *token 1;
};

struct tt__VideoEncoderConfiguration {
    char *Name 1;
    int UseCount 1;
    // MPEG4 stays a possible value of this enum although the struct has no member for its
    // settings, so a switch over Encoding still has to deal with it.
    enum tt__VideoEncoding Encoding 1;
    struct tt__VideoResolution *Resolution 1;
    float Quality 1;
    // A null pointer leaves the element out of the message, which differs from sending zeros. Code
    // that reads a configuration must test RateControl and H264 before following them; H264 has a
    // meaning only when Encoding is H264, so a JPEG configuration leaves it null.
    struct tt__VideoRateControl *RateControl 0;
    struct tt__H264Configuration *H264 0;
    struct tt__MulticastConfiguration *Multicast 1;
    // Carried as plain text, so gSOAP neither converts it nor checks that it is a duration: 60
    // seconds has to be formatted as "PT60S" before it is stored here.
    char *SessionTimeout 1;
    @char *token 1;
};

struct tt__AudioEncoderConfiguration {
    char *Name 1;
    int UseCount 1;
    enum tt__AudioEncoding Encoding 1;
    // Bitrate is in kbit/s and SampleRate in kHz. G711 at 8000 samples of 8 bits per second is
    // therefore 64 and 8, not 64000 and 8000.
    int Bitrate 1;
    int SampleRate 1;
    struct tt__MulticastConfiguration *Multicast 1;
    char *SessionTimeout 1;
    @char *token 1;
};

// x is pan and y is tilt when used in tt__PTZSpeed. The optional space is a URI that says how the
// numbers are to be read; when it is null, the default space applies.
struct tt__Vector2D {
    @float x 1;
    @float y 1;
    @char *space 0;
};

struct tt__Vector1D {
    @float x 1;
    @char *space 0;
};

// Both axes are optional, so a speed can cover pan and tilt alone, zoom alone, or both. Test each
// pointer before reading its values.
struct tt__PTZSpeed {
    struct tt__Vector2D *PanTilt 0;
    struct tt__Vector1D *Zoom 0;
};

// Min and Max are child elements here, while the vectors above hold their numbers as attributes.
// The two forms are not interchangeable on the wire.
struct tt__FloatRange {
    float Min 1;
    float Max 1;
};

// Ties a coordinate space to its allowed values. The URI decides what the ranges mean: in a
// normalised position space, -1 to 1 on both axes covers the full travel and not an angle in
// degrees.
struct tt__Space2DDescription {
    char *URI 1;
    struct tt__FloatRange *XRange 1;
    struct tt__FloatRange *YRange 1;
};

// Zoom has one axis, so there is no YRange; its limits sit in XRange.
struct tt__Space1DDescription {
    char *URI 1;
    struct tt__FloatRange *XRange 1;
};

// Looks redundant with its single member, but it gives the Range element its own level: a pan
// minimum is nested as PanTiltLimits, Range, XRange, Min. Flattening it would change the message.
struct tt__PanTiltLimits {
    struct tt__Space2DDescription *Range 1;
};

struct tt__ZoomLimits {
    struct tt__Space1DDescription *Range 1;
};

struct tt__PTZConfiguration {
    char *Name 1;
    int UseCount 1;
    // Names the PTZ node that carries out the movement, again by token text and not by pointer.
    char *NodeToken 1;
    // "Pant" is the spelling of the element in onvif.xsd. gSOAP takes the element name from the
    // member name, so changing it to "Pan" would send an element that clients do not know.
    char *DefaultAbsolutePantTiltPositionSpace 0;
    // This and the following spaces are URIs, one for each kind of movement and axis group. They
    // apply when a move request names no space itself; a null one is left out of the answer.
    char *DefaultAbsoluteZoomPositionSpace 0;
    char *DefaultRelativePanTiltTranslationSpace 0;
    char *DefaultRelativeZoomTranslationSpace 0;
    char *DefaultContinuousPanTiltVelocitySpace 0;
    char *DefaultContinuousZoomVelocitySpace 0;
    struct tt__PTZSpeed *DefaultPTZSpeed 0;
    // A duration text like SessionTimeout, but optional: "PT5S" stands for 5 seconds, and null
    // sends no default at all.
    char *DefaultPTZTimeout 0;
    struct tt__PanTiltLimits *PanTiltLimits 0;
    struct tt__ZoomLimits *ZoomLimits 0;
    @char *token 1;
};

// Has no source token and no encoding settings, yet Multicast and SessionTimeout are required, so
// both must be filled here just as for an encoder.
struct tt__MetadataConfiguration {
    char *Name 1;
    int UseCount 1;
    struct tt__MulticastConfiguration *Multicast 1;
    char *SessionTimeout 1;
    @char *token 1;
};

// A profile gathers at most one configuration of each kind. A null pointer means that kind is not
// assigned and its element is left out, so a profile holding only Name and token is valid, as
// after creation. The members follow the schema's element sequence and must not be sorted by media
// type.
struct tt__Profile {
    char *Name 1;
    struct tt__VideoSourceConfiguration *VideoSourceConfiguration 0;
    struct tt__AudioSourceConfiguration *AudioSourceConfiguration 0;
    struct tt__VideoEncoderConfiguration *VideoEncoderConfiguration 0;
    struct tt__AudioEncoderConfiguration *AudioEncoderConfiguration 0;
    struct tt__PTZConfiguration *PTZConfiguration 0;
    struct tt__MetadataConfiguration *MetadataConfiguration 0;
    @char *token 1;
    // A pointer gives three states: null sends no attribute, and otherwise true or false is sent.
    // A true value marks a profile that clients cannot delete.
    @bool *fixed 0;
};

struct trt__ProfileCapabilities {
    // An optional attribute, so the limit is stored elsewhere and pointed to. Null means that no
    // limit is stated, which is not the same as a limit of 0.
    @int *MaximumNumberOfProfiles 0;
};

struct trt__StreamingCapabilities {
    @bool *RTPMulticast 0;
    // _USCORE stands for a real underscore, because gSOAP turns a plain one into a dash. This
    // attribute is RTP_TCP on the wire and the next one RTP_RTSP_TCP; writing RTP_TCP here would
    // send RTP-TCP.
    @bool *RTP_USCORETCP 0;
    @bool *RTP_USCORERTSP_USCORETCP 0;
    @bool *NonAggregateControl 0;
    @bool *NoRTSPStreaming 0;
};

// The two nested structs are required and need an object even when none of their attributes is
// set. The flags are pointers, so "not stated" (null) stays distinct from "not supported" (false).
struct trt__Capabilities {
    struct trt__ProfileCapabilities *ProfileCapabilities 1;
    struct trt__StreamingCapabilities *StreamingCapabilities 1;
    @bool *SnapshotUri 0;
    @bool *Rotation 0;
    @bool *VideoSourceMode 0;
    @bool *OSD 0;
    @bool *TemporaryOSDText 0;
    @bool *EXICompression 0;
};

/* Requests and answers. */
struct _trt__GetServiceCapabilities { };
// The leading underscore makes the struct a message element of its own instead of a type. The
// service functions below receive the request as a pointer and fill the response through a
// reference; their int result tells gSOAP whether to send that response or a fault.
struct _trt__GetServiceCapabilitiesResponse { struct trt__Capabilities *Capabilities 1; };
struct _trt__GetVideoSources { };
// The size member counts the structs behind the pointer that directly follows it, and the pair
// must stay together. It is not sent itself: a size of 2 writes two VideoSources elements side by
// side, and 0 writes none, which is a valid answer. The array is serialized after the service
// function has returned, so it must not live on that function's stack.
struct _trt__GetVideoSourcesResponse { $int __sizeVideoSources; struct tt__VideoSource *VideoSources 0; };
struct _trt__GetAudioSources { };
struct _trt__GetAudioSourcesResponse { $int __sizeAudioSources; struct tt__AudioSource *AudioSources 0; };

// Token is optional: when it is null, the device has to choose one. The answer carries the whole
// profile, so the client learns the token from there.
struct _trt__CreateProfile { char *Name 1; char *Token 0; };
struct _trt__CreateProfileResponse { struct tt__Profile *Profile 1; };
struct _trt__GetProfile { char *ProfileToken 1; };
struct _trt__GetProfileResponse { struct tt__Profile *Profile 1; };
struct _trt__GetProfiles { };
// One contiguous array of profile structs, not an array of pointers. Each entry still points to
// its own configurations, and these must stay valid until the answer has been written.
struct _trt__GetProfilesResponse { $int __sizeProfiles; struct tt__Profile *Profiles 0; };
struct _trt__DeleteProfile { char *ProfileToken 1; };
// Empty because success has nothing to report. A failed delete, for example of an unknown token,
// is told by a fault and not by a field here.
struct _trt__DeleteProfileResponse { };

/* Add and Remove of each kind, then the reads. */
struct _trt__AddVideoSourceConfiguration { char *ProfileToken 1; char *ConfigurationToken 1; };
struct _trt__AddVideoSourceConfigurationResponse { };
// Takes no configuration token: a profile holds at most one configuration of a kind, so the
// profile and the operation's name already identify what to detach. The configuration itself is
// not deleted.
struct _trt__RemoveVideoSourceConfiguration { char *ProfileToken 1; };
struct _trt__RemoveVideoSourceConfigurationResponse { };
// The two members have the same C type, so swapping them compiles without a warning: the profile
// comes first, then the configuration to attach. If the profile already has a video encoder
// configuration, the new one takes its place.
struct _trt__AddVideoEncoderConfiguration { char *ProfileToken 1; char *ConfigurationToken 1; };
struct _trt__AddVideoEncoderConfigurationResponse { };
struct _trt__RemoveVideoEncoderConfiguration { char *ProfileToken 1; };
struct _trt__RemoveVideoEncoderConfigurationResponse { };
struct _trt__AddAudioSourceConfiguration { char *ProfileToken 1; char *ConfigurationToken 1; };
struct _trt__AddAudioSourceConfigurationResponse { };
struct _trt__RemoveAudioSourceConfiguration { char *ProfileToken 1; };
struct _trt__RemoveAudioSourceConfigurationResponse { };
struct _trt__AddAudioEncoderConfiguration { char *ProfileToken 1; char *ConfigurationToken 1; };
struct _trt__AddAudioEncoderConfigurationResponse { };
struct _trt__RemoveAudioEncoderConfiguration { char *ProfileToken 1; };
struct _trt__RemoveAudioEncoderConfigurationResponse { };
// This service has no read operation for PTZ configurations; a client sees the attached one in the
// PTZConfiguration member of the tt__Profile it reads.
struct _trt__AddPTZConfiguration { char *ProfileToken 1; char *ConfigurationToken 1; };
struct _trt__AddPTZConfigurationResponse { };
struct _trt__RemovePTZConfiguration { char *ProfileToken 1; };
struct _trt__RemovePTZConfigurationResponse { };
struct _trt__AddMetadataConfiguration { char *ProfileToken 1; char *ConfigurationToken 1; };
struct _trt__AddMetadataConfigurationResponse { };
struct _trt__RemoveMetadataConfiguration { char *ProfileToken 1; };
struct _trt__RemoveMetadataConfigurationResponse { };

struct _trt__GetVideoSourceConfigurations { };
// The array member is named Configurations in all the list answers, but its element type differs
// with each kind, so the answer structs cannot be exchanged for one another.
struct _trt__GetVideoSourceConfigurationsResponse { $int __sizeConfigurations; struct tt__VideoSourceConfiguration *Configurations 0; };
struct _trt__GetVideoSourceConfiguration { char *ConfigurationToken 1; };
// A single required pointer, unlike the list answers: there is no empty form, so an unknown
// ConfigurationToken has to end in a fault.
struct _trt__GetVideoSourceConfigurationResponse { struct tt__VideoSourceConfiguration *Configuration 1; };
// Asks by profile instead of by configuration: the answer lists the configurations that could be
// added to that profile. It can be shorter than the full list, or empty.
struct _trt__GetCompatibleVideoSourceConfigurations { char *ProfileToken 1; };
struct _trt__GetCompatibleVideoSourceConfigurationsResponse { $int __sizeConfigurations; struct tt__VideoSourceConfiguration *Configurations 0; };
struct _trt__GetVideoEncoderConfigurations { };
struct _trt__GetVideoEncoderConfigurationsResponse { $int __sizeConfigurations; struct tt__VideoEncoderConfiguration *Configurations 0; };
struct _trt__GetVideoEncoderConfiguration { char *ConfigurationToken 1; };
struct _trt__GetVideoEncoderConfigurationResponse { struct tt__VideoEncoderConfiguration *Configuration 1; };
struct _trt__GetCompatibleVideoEncoderConfigurations { char *ProfileToken 1; };
// Has the same layout as the full list answer, but it must remain a separate struct, because the
// struct's name becomes the name of the answer element.
struct _trt__GetCompatibleVideoEncoderConfigurationsResponse { $int __sizeConfigurations; struct tt__VideoEncoderConfiguration *Configurations 0; };
struct _trt__GetAudioSourceConfigurations { };
struct _trt__GetAudioSourceConfigurationsResponse { $int __sizeConfigurations; struct tt__AudioSourceConfiguration *Configurations 0; };
struct _trt__GetAudioSourceConfiguration { char *ConfigurationToken 1; };
struct _trt__GetAudioSourceConfigurationResponse { struct tt__AudioSourceConfiguration *Configuration 1; };
struct _trt__GetCompatibleAudioSourceConfigurations { char *ProfileToken 1; };
struct _trt__GetCompatibleAudioSourceConfigurationsResponse { $int __sizeConfigurations; struct tt__AudioSourceConfiguration *Configurations 0; };
struct _trt__GetAudioEncoderConfigurations { };
struct _trt__GetAudioEncoderConfigurationsResponse { $int __sizeConfigurations; struct tt__AudioEncoderConfiguration *Configurations 0; };
struct _trt__GetAudioEncoderConfiguration { char *ConfigurationToken 1; };
struct _trt__GetAudioEncoderConfigurationResponse { struct tt__AudioEncoderConfiguration *Configuration 1; };
struct _trt__GetCompatibleAudioEncoderConfigurations { char *ProfileToken 1; };
struct _trt__GetCompatibleAudioEncoderConfigurationsResponse { $int __sizeConfigurations; struct tt__AudioEncoderConfiguration *Configurations 0; };
struct _trt__GetMetadataConfigurations { };
struct _trt__GetMetadataConfigurationsResponse { $int __sizeConfigurations; struct tt__MetadataConfiguration *Configurations 0; };
struct _trt__GetMetadataConfiguration { char *ConfigurationToken 1; };
struct _trt__GetMetadataConfigurationResponse { struct tt__MetadataConfiguration *Configuration 1; };
// The compatible reads cover sources, encoders and metadata, and each takes only the profile's
// token.
struct _trt__GetCompatibleMetadataConfigurations { char *ProfileToken 1; };
struct _trt__GetCompatibleMetadataConfigurationsResponse { $int __sizeConfigurations; struct tt__MetadataConfiguration *Configurations 0; };

//gsoap trt service method-action: GetServiceCapabilities http://www.onvif.org/ver10/media/wsdl/GetServiceCapabilities
int __trt__GetServiceCapabilities(struct _trt__GetServiceCapabilities *trt__GetServiceCapabilities, struct _trt__GetServiceCapabilitiesResponse &trt__GetServiceCapabilitiesResponse);
//gsoap trt service method-action: GetVideoSources http://www.onvif.org/ver10/media/wsdl/GetVideoSources
int __trt__GetVideoSources(struct _trt__GetVideoSources *trt__GetVideoSources, struct _trt__GetVideoSourcesResponse &trt__GetVideoSourcesResponse);
//gsoap trt service method-action: GetAudioSources http://www.onvif.org/ver10/media/wsdl/GetAudioSources
int __trt__GetAudioSources(struct _trt__GetAudioSources *trt__GetAudioSources, struct _trt__GetAudioSourcesResponse &trt__GetAudioSourcesResponse);
//gsoap trt service method-action: CreateProfile http://www.onvif.org/ver10/media/wsdl/CreateProfile
int __trt__CreateProfile(struct _trt__CreateProfile *trt__CreateProfile, struct _trt__CreateProfileResponse &trt__CreateProfileResponse);
//gsoap trt service method-action: GetProfile http://www.onvif.org/ver10/media/wsdl/GetProfile
int __trt__GetProfile(struct _trt__GetProfile *trt__GetProfile, struct _trt__GetProfileResponse &trt__GetProfileResponse);
//gsoap trt service method-action: GetProfiles http://www.onvif.org/ver10/media/wsdl/GetProfiles
int __trt__GetProfiles(struct _trt__GetProfiles *trt__GetProfiles, struct _trt__GetProfilesResponse &trt__GetProfilesResponse);
//gsoap trt service method-action: DeleteProfile http://www.onvif.org/ver10/media/wsdl/DeleteProfile
int __trt__DeleteProfile(struct _trt__DeleteProfile *trt__DeleteProfile, struct _trt__DeleteProfileResponse &trt__DeleteProfileResponse);
//gsoap trt service method-action: AddVideoSourceConfiguration http://www.onvif.org/ver10/media/wsdl/AddVideoSourceConfiguration
int __trt__AddVideoSourceConfiguration(struct _trt__AddVideoSourceConfiguration *trt__AddVideoSourceConfiguration, struct _trt__AddVideoSourceConfigurationResponse &trt__AddVideoSourceConfigurationResponse);
//gsoap trt service method-action: RemoveVideoSourceConfiguration http://www.onvif.org/ver10/media/wsdl/RemoveVideoSourceConfiguration
int __trt__RemoveVideoSourceConfiguration(struct _trt__RemoveVideoSourceConfiguration *trt__RemoveVideoSourceConfiguration, struct _trt__RemoveVideoSourceConfigurationResponse &trt__RemoveVideoSourceConfigurationResponse);
//gsoap trt service method-action: AddVideoEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/AddVideoEncoderConfiguration
int __trt__AddVideoEncoderConfiguration(struct _trt__AddVideoEncoderConfiguration *trt__AddVideoEncoderConfiguration, struct _trt__AddVideoEncoderConfigurationResponse &trt__AddVideoEncoderConfigurationResponse);
//gsoap trt service method-action: RemoveVideoEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/RemoveVideoEncoderConfiguration
int __trt__RemoveVideoEncoderConfiguration(struct _trt__RemoveVideoEncoderConfiguration *trt__RemoveVideoEncoderConfiguration, struct _trt__RemoveVideoEncoderConfigurationResponse &trt__RemoveVideoEncoderConfigurationResponse);
//gsoap trt service method-action: AddAudioSourceConfiguration http://www.onvif.org/ver10/media/wsdl/AddAudioSourceConfiguration
int __trt__AddAudioSourceConfiguration(struct _trt__AddAudioSourceConfiguration *trt__AddAudioSourceConfiguration, struct _trt__AddAudioSourceConfigurationResponse &trt__AddAudioSourceConfigurationResponse);
//gsoap trt service method-action: RemoveAudioSourceConfiguration http://www.onvif.org/ver10/media/wsdl/RemoveAudioSourceConfiguration
int __trt__RemoveAudioSourceConfiguration(struct _trt__RemoveAudioSourceConfiguration *trt__RemoveAudioSourceConfiguration, struct _trt__RemoveAudioSourceConfigurationResponse &trt__RemoveAudioSourceConfigurationResponse);
//gsoap trt service method-action: AddAudioEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/AddAudioEncoderConfiguration
int __trt__AddAudioEncoderConfiguration(struct _trt__AddAudioEncoderConfiguration *trt__AddAudioEncoderConfiguration, struct _trt__AddAudioEncoderConfigurationResponse &trt__AddAudioEncoderConfigurationResponse);
//gsoap trt service method-action: RemoveAudioEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/RemoveAudioEncoderConfiguration
int __trt__RemoveAudioEncoderConfiguration(struct _trt__RemoveAudioEncoderConfiguration *trt__RemoveAudioEncoderConfiguration, struct _trt__RemoveAudioEncoderConfigurationResponse &trt__RemoveAudioEncoderConfigurationResponse);
//gsoap trt service method-action: AddPTZConfiguration http://www.onvif.org/ver10/media/wsdl/AddPTZConfiguration
int __trt__AddPTZConfiguration(struct _trt__AddPTZConfiguration *trt__AddPTZConfiguration, struct _trt__AddPTZConfigurationResponse &trt__AddPTZConfigurationResponse);
//gsoap trt service method-action: RemovePTZConfiguration http://www.onvif.org/ver10/media/wsdl/RemovePTZConfiguration
int __trt__RemovePTZConfiguration(struct _trt__RemovePTZConfiguration *trt__RemovePTZConfiguration, struct _trt__RemovePTZConfigurationResponse &trt__RemovePTZConfigurationResponse);
//gsoap trt service method-action: AddMetadataConfiguration http://www.onvif.org/ver10/media/wsdl/AddMetadataConfiguration
int __trt__AddMetadataConfiguration(struct _trt__AddMetadataConfiguration *trt__AddMetadataConfiguration, struct _trt__AddMetadataConfigurationResponse &trt__AddMetadataConfigurationResponse);
//gsoap trt service method-action: RemoveMetadataConfiguration http://www.onvif.org/ver10/media/wsdl/RemoveMetadataConfiguration
int __trt__RemoveMetadataConfiguration(struct _trt__RemoveMetadataConfiguration *trt__RemoveMetadataConfiguration, struct _trt__RemoveMetadataConfigurationResponse &trt__RemoveMetadataConfigurationResponse);
//gsoap trt service method-action: GetVideoSourceConfigurations http://www.onvif.org/ver10/media/wsdl/GetVideoSourceConfigurations
int __trt__GetVideoSourceConfigurations(struct _trt__GetVideoSourceConfigurations *trt__GetVideoSourceConfigurations, struct _trt__GetVideoSourceConfigurationsResponse &trt__GetVideoSourceConfigurationsResponse);
//gsoap trt service method-action: GetVideoSourceConfiguration http://www.onvif.org/ver10/media/wsdl/GetVideoSourceConfiguration
int __trt__GetVideoSourceConfiguration(struct _trt__GetVideoSourceConfiguration *trt__GetVideoSourceConfiguration, struct _trt__GetVideoSourceConfigurationResponse &trt__GetVideoSourceConfigurationResponse);
//gsoap trt service method-action: GetCompatibleVideoSourceConfigurations http://www.onvif.org/ver10/media/wsdl/GetCompatibleVideoSourceConfigurations
int __trt__GetCompatibleVideoSourceConfigurations(struct _trt__GetCompatibleVideoSourceConfigurations *trt__GetCompatibleVideoSourceConfigurations, struct _trt__GetCompatibleVideoSourceConfigurationsResponse &trt__GetCompatibleVideoSourceConfigurationsResponse);
//gsoap trt service method-action: GetVideoEncoderConfigurations http://www.onvif.org/ver10/media/wsdl/GetVideoEncoderConfigurations
int __trt__GetVideoEncoderConfigurations(struct _trt__GetVideoEncoderConfigurations *trt__GetVideoEncoderConfigurations, struct _trt__GetVideoEncoderConfigurationsResponse &trt__GetVideoEncoderConfigurationsResponse);
//gsoap trt service method-action: GetVideoEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/GetVideoEncoderConfiguration
int __trt__GetVideoEncoderConfiguration(struct _trt__GetVideoEncoderConfiguration *trt__GetVideoEncoderConfiguration, struct _trt__GetVideoEncoderConfigurationResponse &trt__GetVideoEncoderConfigurationResponse);
//gsoap trt service method-action: GetCompatibleVideoEncoderConfigurations http://www.onvif.org/ver10/media/wsdl/GetCompatibleVideoEncoderConfigurations
int __trt__GetCompatibleVideoEncoderConfigurations(struct _trt__GetCompatibleVideoEncoderConfigurations *trt__GetCompatibleVideoEncoderConfigurations, struct _trt__GetCompatibleVideoEncoderConfigurationsResponse &trt__GetCompatibleVideoEncoderConfigurationsResponse);
//gsoap trt service method-action: GetAudioSourceConfigurations http://www.onvif.org/ver10/media/wsdl/GetAudioSourceConfigurations
int __trt__GetAudioSourceConfigurations(struct _trt__GetAudioSourceConfigurations *trt__GetAudioSourceConfigurations, struct _trt__GetAudioSourceConfigurationsResponse &trt__GetAudioSourceConfigurationsResponse);
//gsoap trt service method-action: GetAudioSourceConfiguration http://www.onvif.org/ver10/media/wsdl/GetAudioSourceConfiguration
int __trt__GetAudioSourceConfiguration(struct _trt__GetAudioSourceConfiguration *trt__GetAudioSourceConfiguration, struct _trt__GetAudioSourceConfigurationResponse &trt__GetAudioSourceConfigurationResponse);
//gsoap trt service method-action: GetCompatibleAudioSourceConfigurations http://www.onvif.org/ver10/media/wsdl/GetCompatibleAudioSourceConfigurations
int __trt__GetCompatibleAudioSourceConfigurations(struct _trt__GetCompatibleAudioSourceConfigurations *trt__GetCompatibleAudioSourceConfigurations, struct _trt__GetCompatibleAudioSourceConfigurationsResponse &trt__GetCompatibleAudioSourceConfigurationsResponse);
//gsoap trt service method-action: GetAudioEncoderConfigurations http://www.onvif.org/ver10/media/wsdl/GetAudioEncoderConfigurations
int __trt__GetAudioEncoderConfigurations(struct _trt__GetAudioEncoderConfigurations *trt__GetAudioEncoderConfigurations, struct _trt__GetAudioEncoderConfigurationsResponse &trt__GetAudioEncoderConfigurationsResponse);
//gsoap trt service method-action: GetAudioEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/GetAudioEncoderConfiguration
int __trt__GetAudioEncoderConfiguration(struct _trt__GetAudioEncoderConfiguration *trt__GetAudioEncoderConfiguration, struct _trt__GetAudioEncoderConfigurationResponse &trt__GetAudioEncoderConfigurationResponse);
//gsoap trt service method-action: GetCompatibleAudioEncoderConfigurations http://www.onvif.org/ver10/media/wsdl/GetCompatibleAudioEncoderConfigurations
int __trt__GetCompatibleAudioEncoderConfigurations(struct _trt__GetCompatibleAudioEncoderConfigurations *trt__GetCompatibleAudioEncoderConfigurations, struct _trt__GetCompatibleAudioEncoderConfigurationsResponse &trt__GetCompatibleAudioEncoderConfigurationsResponse);
//gsoap trt service method-action: GetMetadataConfigurations http://www.onvif.org/ver10/media/wsdl/GetMetadataConfigurations
int __trt__GetMetadataConfigurations(struct _trt__GetMetadataConfigurations *trt__GetMetadataConfigurations, struct _trt__GetMetadataConfigurationsResponse &trt__GetMetadataConfigurationsResponse);
//gsoap trt service method-action: GetMetadataConfiguration http://www.onvif.org/ver10/media/wsdl/GetMetadataConfiguration
int __trt__GetMetadataConfiguration(struct _trt__GetMetadataConfiguration *trt__GetMetadataConfiguration, struct _trt__GetMetadataConfigurationResponse &trt__GetMetadataConfigurationResponse);
//gsoap trt service method-action: GetCompatibleMetadataConfigurations http://www.onvif.org/ver10/media/wsdl/GetCompatibleMetadataConfigurations
int __trt__GetCompatibleMetadataConfigurations(struct _trt__GetCompatibleMetadataConfigurations *trt__GetCompatibleMetadataConfigurations, struct _trt__GetCompatibleMetadataConfigurationsResponse &trt__GetCompatibleMetadataConfigurationsResponse);

/* Stream address. A single underscore of an identifier is a dash on the wire. */
enum tt__StreamType { tt__StreamType__RTP_Unicast, tt__StreamType__RTP_Multicast };
// Numbered UDP 0, TCP 1, RTSP 2, HTTP 3 in C and sent as words. RTSP means that the media packets
// share the RTSP connection; HTTP means that this connection is itself tunnelled through HTTP.
enum tt__TransportProtocol { tt__TransportProtocol__UDP, tt__TransportProtocol__TCP, tt__TransportProtocol__RTSP,
                             tt__TransportProtocol__HTTP };

struct tt__Transport {
    enum tt__TransportProtocol Protocol 1;
};

// Both parts together describe the wanted delivery: RTP-Unicast with UDP asks for separate UDP
// packets, RTP-Unicast with RTSP for media inside the RTSP connection. Transport is a required
// pointer to a struct and not the protocol value itself.
struct tt__StreamSetup {
    enum tt__StreamType Stream 1;
    struct tt__Transport *Transport 1;
};

// The three validity members belong together and are all required. An address that stays valid
// without limit is told by both flags being false and a Timeout of "PT0S", so a zero duration
// there does not mean "already expired".
struct tt__MediaUri {
    char *Uri 1;
    bool InvalidAfterConnect 1;
    bool InvalidAfterReboot 1;
    char *Timeout 1;
};

// StreamSetup comes before ProfileToken, the reverse of the Add requests, where the profile's
// token is first. This is the order on the wire.
struct _trt__GetStreamUri { struct tt__StreamSetup *StreamSetup 1; char *ProfileToken 1; };
struct _trt__GetStreamUriResponse { struct tt__MediaUri *MediaUri 1; };
// No stream setup here: a snapshot is fetched as a single image over HTTP, so there is no
// transport to choose. The answer reuses tt__MediaUri, so its validity members have to be filled
// here too.
struct _trt__GetSnapshotUri { char *ProfileToken 1; };
struct _trt__GetSnapshotUriResponse { struct tt__MediaUri *MediaUri 1; };

//gsoap trt service method-action: GetStreamUri http://www.onvif.org/ver10/media/wsdl/GetStreamUri
int __trt__GetStreamUri(struct _trt__GetStreamUri *trt__GetStreamUri, struct _trt__GetStreamUriResponse &trt__GetStreamUriResponse);
//gsoap trt service method-action: GetSnapshotUri http://www.onvif.org/ver10/media/wsdl/GetSnapshotUri
int __trt__GetSnapshotUri(struct _trt__GetSnapshotUri *trt__GetSnapshotUri, struct _trt__GetSnapshotUriResponse &trt__GetSnapshotUriResponse);
