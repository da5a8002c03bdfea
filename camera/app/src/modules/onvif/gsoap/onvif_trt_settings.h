/* Media service (ver10): changing the configurations, their options, the
 * guaranteed encoder count and the synchronization point. Elements in
 * onvif.xsd's order; no MPEG4 parts. Requests are read leniently: a missing
 * element leaves its field at zero and the handler decides. */

struct tt__IntRange {
    // The number after a member is gSOAP's minimum occurrence, not an initial value: 1 marks the
    // element as mandatory, 0 as optional. Changing it alters the generated parser and serializer,
    // while the member's default stays the same.
    int Min 1;
    int Max 1;
};

// X and Y bound the position of the rectangle, width and height its size. Each range is a pointer
// of its own, so whoever fills an answer has to supply four tt__IntRange objects, not one block.
struct tt__IntRectangleRange {
    struct tt__IntRange *XRange 1;
    struct tt__IntRange *YRange 1;
    struct tt__IntRange *WidthRange 1;
    struct tt__IntRange *HeightRange 1;
};

struct tt__IntItems {
    // A $int member whose name starts with __size tells gSOAP that the pointer right after it is
    // an array of that many repeated elements; the count itself is not sent. Keep the pair
    // adjacent and in this order. With a count of 3, three Items elements are written; with 0,
    // none.
    $int __sizeItems 0;
    int *Items;
};

struct tt__VideoSourceConfigurationOptions {
    struct tt__IntRectangleRange *BoundsRange 1;
    // For an array the occurrence number stands on the count, so this 1 asks for at least one
    // token. The entries are separate strings, hence the pointer to pointers.
    $int __sizeVideoSourceTokensAvailable 1;
    char **VideoSourceTokensAvailable;
};

// Lacks the GOV length and profile list of the H.264 options, because JPEG frames are coded
// independently of each other.
struct tt__JpegOptions {
    $int __sizeResolutionsAvailable 1;
    // Points to the structures themselves, laid out one after the other, not to an array of
    // pointers: a count of 3 means three tt__VideoResolution objects in one block.
    struct tt__VideoResolution *ResolutionsAvailable;
    struct tt__IntRange *FrameRateRange 1;
    struct tt__IntRange *EncodingIntervalRange 1;
};

struct tt__H264Options {
    $int __sizeResolutionsAvailable 1;
    struct tt__VideoResolution *ResolutionsAvailable;
    // Distance between I-frames. Members are serialized in declaration order, so moving this one
    // would also move its element in the answer.
    struct tt__IntRange *GovLengthRange 1;
    struct tt__IntRange *FrameRateRange 1;
    struct tt__IntRange *EncodingIntervalRange 1;
    $int __sizeH264ProfilesSupported 1;
    // A block of enum values that gSOAP writes as the names of the enum's constants, one element
    // per entry.
    enum tt__H264Profile *H264ProfilesSupported;
};

struct tt__VideoEncoderConfigurationOptions {
    struct tt__IntRange *QualityRange 1;
    // A null codec pointer leaves that codec's element out of the answer, so JPEG and H264 can be
    // offered separately or together.
    struct tt__JpegOptions *JPEG 0;
    struct tt__H264Options *H264 0;
};

struct tt__AudioSourceConfigurationOptions {
    $int __sizeInputTokensAvailable 1;
    char **InputTokensAvailable;
};

// One entry describes one encoding, with the bit rates and sample rates that go with it; two
// encodings take two entries. Both lists hold discrete values, unlike the minimum and maximum
// pairs of the video options.
struct tt__AudioEncoderConfigurationOption {
    enum tt__AudioEncoding Encoding 1;
    struct tt__IntItems *BitrateList 1;
    struct tt__IntItems *SampleRateList 1;
};

struct tt__AudioEncoderConfigurationOptions {
    // The 0 allows an answer without entries, where the resolution and token lists above ask for
    // at least one.
    $int __sizeOptions 0;
    struct tt__AudioEncoderConfigurationOption *Options;
};

/* The camera offers no metadata filters: answered without an Options element. */
struct tt__MetadataConfigurationOptions { };

/* Requests and answers. */
struct _trt__SetVideoSourceConfiguration { struct tt__VideoSourceConfiguration *Configuration 1; bool ForcePersistence 1; };
// Empty on purpose: the bare response element tells the client that the change was accepted. A
// refusal travels as a SOAP fault, so no status member is needed here.
struct _trt__SetVideoSourceConfigurationResponse { };
// Configuration is null when the client omits it, so a handler has to test it before reading
// through it. ForcePersistence is a plain bool: an omitted one reads as false and cannot be told
// from a false that was sent.
struct _trt__SetVideoEncoderConfiguration { struct tt__VideoEncoderConfiguration *Configuration 1; bool ForcePersistence 1; };
struct _trt__SetVideoEncoderConfigurationResponse { };
struct _trt__SetAudioSourceConfiguration { struct tt__AudioSourceConfiguration *Configuration 1; bool ForcePersistence 1; };
struct _trt__SetAudioSourceConfigurationResponse { };
struct _trt__SetAudioEncoderConfiguration { struct tt__AudioEncoderConfiguration *Configuration 1; bool ForcePersistence 1; };
struct _trt__SetAudioEncoderConfigurationResponse { };
struct _trt__SetMetadataConfiguration { struct tt__MetadataConfiguration *Configuration 1; bool ForcePersistence 1; };
struct _trt__SetMetadataConfigurationResponse { };

// Both tokens are optional, so a request may carry neither, one or both. Being pointers, they let
// the handler tell an omitted token (null) from one that was sent.
struct _trt__GetVideoSourceConfigurationOptions { char *ConfigurationToken 0; char *ProfileToken 0; };
// The answer holds a pointer, so the options and the arrays below them must stay valid until the
// response has been serialized, which happens after the handler returns.
struct _trt__GetVideoSourceConfigurationOptionsResponse { struct tt__VideoSourceConfigurationOptions *Options 1; };
struct _trt__GetVideoEncoderConfigurationOptions { char *ConfigurationToken 0; char *ProfileToken 0; };
struct _trt__GetVideoEncoderConfigurationOptionsResponse { struct tt__VideoEncoderConfigurationOptions *Options 1; };
struct _trt__GetAudioSourceConfigurationOptions { char *ConfigurationToken 0; char *ProfileToken 0; };
struct _trt__GetAudioSourceConfigurationOptionsResponse { struct tt__AudioSourceConfigurationOptions *Options 1; };
struct _trt__GetAudioEncoderConfigurationOptions { char *ConfigurationToken 0; char *ProfileToken 0; };
struct _trt__GetAudioEncoderConfigurationOptionsResponse { struct tt__AudioEncoderConfigurationOptions *Options 1; };
struct _trt__GetMetadataConfigurationOptions { char *ConfigurationToken 0; char *ProfileToken 0; };
struct _trt__GetMetadataConfigurationOptionsResponse { struct tt__MetadataConfigurationOptions *Options 0; };

// Mandatory here, unlike the token in the options requests: the count is asked for one given video
// source configuration.
struct _trt__GetGuaranteedNumberOfVideoEncoderInstances { char *ConfigurationToken 1; };
// A plain int has no absent state, so a handler that leaves it unset reports 0 instances.
struct _trt__GetGuaranteedNumberOfVideoEncoderInstancesResponse { int TotalNumber 1; };
// Asks for a fresh I-frame on the streams of one profile, so that a decoder can start or recover
// without waiting for the next regular one.
struct _trt__SetSynchronizationPoint { char *ProfileToken 1; };
struct _trt__SetSynchronizationPointResponse { };

//gsoap trt service method-action: SetVideoSourceConfiguration http://www.onvif.org/ver10/media/wsdl/SetVideoSourceConfiguration
int __trt__SetVideoSourceConfiguration(struct _trt__SetVideoSourceConfiguration *trt__SetVideoSourceConfiguration, struct _trt__SetVideoSourceConfigurationResponse &trt__SetVideoSourceConfigurationResponse);
//gsoap trt service method-action: SetVideoEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/SetVideoEncoderConfiguration
int __trt__SetVideoEncoderConfiguration(struct _trt__SetVideoEncoderConfiguration *trt__SetVideoEncoderConfiguration, struct _trt__SetVideoEncoderConfigurationResponse &trt__SetVideoEncoderConfigurationResponse);
//gsoap trt service method-action: SetAudioSourceConfiguration http://www.onvif.org/ver10/media/wsdl/SetAudioSourceConfiguration
int __trt__SetAudioSourceConfiguration(struct _trt__SetAudioSourceConfiguration *trt__SetAudioSourceConfiguration, struct _trt__SetAudioSourceConfigurationResponse &trt__SetAudioSourceConfigurationResponse);
//gsoap trt service method-action: SetAudioEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/SetAudioEncoderConfiguration
int __trt__SetAudioEncoderConfiguration(struct _trt__SetAudioEncoderConfiguration *trt__SetAudioEncoderConfiguration, struct _trt__SetAudioEncoderConfigurationResponse &trt__SetAudioEncoderConfigurationResponse);
//gsoap trt service method-action: SetMetadataConfiguration http://www.onvif.org/ver10/media/wsdl/SetMetadataConfiguration
int __trt__SetMetadataConfiguration(struct _trt__SetMetadataConfiguration *trt__SetMetadataConfiguration, struct _trt__SetMetadataConfigurationResponse &trt__SetMetadataConfigurationResponse);
//gsoap trt service method-action: GetVideoSourceConfigurationOptions http://www.onvif.org/ver10/media/wsdl/GetVideoSourceConfigurationOptions
int __trt__GetVideoSourceConfigurationOptions(struct _trt__GetVideoSourceConfigurationOptions *trt__GetVideoSourceConfigurationOptions, struct _trt__GetVideoSourceConfigurationOptionsResponse &trt__GetVideoSourceConfigurationOptionsResponse);
//gsoap trt service method-action: GetVideoEncoderConfigurationOptions http://www.onvif.org/ver10/media/wsdl/GetVideoEncoderConfigurationOptions
int __trt__GetVideoEncoderConfigurationOptions(struct _trt__GetVideoEncoderConfigurationOptions *trt__GetVideoEncoderConfigurationOptions, struct _trt__GetVideoEncoderConfigurationOptionsResponse &trt__GetVideoEncoderConfigurationOptionsResponse);
//gsoap trt service method-action: GetAudioSourceConfigurationOptions http://www.onvif.org/ver10/media/wsdl/GetAudioSourceConfigurationOptions
int __trt__GetAudioSourceConfigurationOptions(struct _trt__GetAudioSourceConfigurationOptions *trt__GetAudioSourceConfigurationOptions, struct _trt__GetAudioSourceConfigurationOptionsResponse &trt__GetAudioSourceConfigurationOptionsResponse);
//gsoap trt service method-action: GetAudioEncoderConfigurationOptions http://www.onvif.org/ver10/media/wsdl/GetAudioEncoderConfigurationOptions
int __trt__GetAudioEncoderConfigurationOptions(struct _trt__GetAudioEncoderConfigurationOptions *trt__GetAudioEncoderConfigurationOptions, struct _trt__GetAudioEncoderConfigurationOptionsResponse &trt__GetAudioEncoderConfigurationOptionsResponse);
//gsoap trt service method-action: GetMetadataConfigurationOptions http://www.onvif.org/ver10/media/wsdl/GetMetadataConfigurationOptions
int __trt__GetMetadataConfigurationOptions(struct _trt__GetMetadataConfigurationOptions *trt__GetMetadataConfigurationOptions, struct _trt__GetMetadataConfigurationOptionsResponse &trt__GetMetadataConfigurationOptionsResponse);
//gsoap trt service method-action: GetGuaranteedNumberOfVideoEncoderInstances http://www.onvif.org/ver10/media/wsdl/GetGuaranteedNumberOfVideoEncoderInstances
int __trt__GetGuaranteedNumberOfVideoEncoderInstances(struct _trt__GetGuaranteedNumberOfVideoEncoderInstances *trt__GetGuaranteedNumberOfVideoEncoderInstances, struct _trt__GetGuaranteedNumberOfVideoEncoderInstancesResponse &trt__GetGuaranteedNumberOfVideoEncoderInstancesResponse);
//gsoap trt service method-action: SetSynchronizationPoint http://www.onvif.org/ver10/media/wsdl/SetSynchronizationPoint
int __trt__SetSynchronizationPoint(struct _trt__SetSynchronizationPoint *trt__SetSynchronizationPoint, struct _trt__SetSynchronizationPointResponse &trt__SetSynchronizationPointResponse);
