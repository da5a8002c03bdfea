/* Imaging service (ver20): picture settings of a video source, their ranges
 * and the focus move options. Element order as the imaging WSDL and
 * onvif.xsd have them; backlight compensation, focus, iris and exposure
 * priority are not served and are left out (gSOAP skips unknown elements).
 * Modes are plain texts so that a mode outside the schema's enumeration
 * reaches the handler, which refuses it as invalid settings rather than the
 * parser refusing the whole envelope. */

//gsoap timg service name: Imaging
//gsoap timg service style: document
//gsoap timg service encoding: literal
//gsoap timg service namespace: http://www.onvif.org/ver20/imaging/wsdl
//gsoap timg schema elementForm: qualified
//gsoap timg schema attributeForm: unqualified

/* ---- settings (tt:ImagingSettings20) ---- */
struct tt__Exposure20 {
    char *Mode 1; /* AUTO or MANUAL */
    float *ExposureTime 0;
    float *Gain 0;
};

struct tt__WideDynamicRange20 {
    char *Mode 1; /* OFF or ON */
    float *Level 0;
};

struct tt__WhiteBalance20 {
    char *Mode 1; /* AUTO or MANUAL */
    float *CrGain 0;
    float *CbGain 0;
};

struct tt__ImagingSettings20 {
    float *Brightness 0;
    float *ColorSaturation 0;
    float *Contrast 0;
    struct tt__Exposure20 *Exposure 0;
    char *IrCutFilter 0; /* ON, OFF or AUTO */
    float *Sharpness 0;
    struct tt__WideDynamicRange20 *WideDynamicRange 0;
    struct tt__WhiteBalance20 *WhiteBalance 0;
};

/* ---- options (tt:ImagingOptions20) ---- */
struct tt__ExposureOptions20 {
    $int __sizeMode 1;
    char **Mode 1;
    struct tt__FloatRange *ExposureTime 0;
    struct tt__FloatRange *Gain 0;
};

struct tt__WideDynamicRangeOptions20 {
    $int __sizeMode 1;
    char **Mode 1;
};

struct tt__WhiteBalanceOptions20 {
    $int __sizeMode 1;
    char **Mode 1;
    struct tt__FloatRange *YrGain 0;
    struct tt__FloatRange *YbGain 0;
};

struct tt__ImagingOptions20 {
    struct tt__FloatRange *Brightness 0;
    struct tt__FloatRange *ColorSaturation 0;
    struct tt__FloatRange *Contrast 0;
    struct tt__ExposureOptions20 *Exposure 0;
    $int __sizeIrCutFilterModes 0;
    char **IrCutFilterModes 0;
    struct tt__FloatRange *Sharpness 0;
    struct tt__WideDynamicRangeOptions20 *WideDynamicRange 0;
    struct tt__WhiteBalanceOptions20 *WhiteBalance 0;
};

/* ---- move options (tt:MoveOptions20): continuous only ---- */
struct tt__ContinuousFocusOptions {
    struct tt__FloatRange *Speed 1;
};

struct tt__MoveOptions20 {
    struct tt__ContinuousFocusOptions *Continuous 0;
};

/* ---- operations ---- */
struct timg__Capabilities {
    @xsd__boolean *ImageStabilization 0;
    @xsd__boolean *Presets 0;
};
struct _timg__GetServiceCapabilities {
};
struct _timg__GetServiceCapabilitiesResponse {
    struct timg__Capabilities *Capabilities 1;
};

struct _timg__GetImagingSettings {
    char *VideoSourceToken 1;
};
struct _timg__GetImagingSettingsResponse {
    struct tt__ImagingSettings20 *ImagingSettings 1;
};

struct _timg__SetImagingSettings {
    char *VideoSourceToken 1;
    struct tt__ImagingSettings20 *ImagingSettings 1;
    xsd__boolean *ForcePersistence 0;
};
struct _timg__SetImagingSettingsResponse {
};

struct _timg__GetOptions {
    char *VideoSourceToken 1;
};
struct _timg__GetOptionsResponse {
    struct tt__ImagingOptions20 *ImagingOptions 1;
};

struct _timg__GetMoveOptions {
    char *VideoSourceToken 1;
};
struct _timg__GetMoveOptionsResponse {
    struct tt__MoveOptions20 *MoveOptions 1;
};

//gsoap timg service method-action: GetServiceCapabilities http://www.onvif.org/ver20/imaging/wsdl/GetServiceCapabilities
int __timg__GetServiceCapabilities(struct _timg__GetServiceCapabilities *timg__GetServiceCapabilities, struct _timg__GetServiceCapabilitiesResponse &timg__GetServiceCapabilitiesResponse);
//gsoap timg service method-action: GetImagingSettings http://www.onvif.org/ver20/imaging/wsdl/GetImagingSettings
int __timg__GetImagingSettings(struct _timg__GetImagingSettings *timg__GetImagingSettings, struct _timg__GetImagingSettingsResponse &timg__GetImagingSettingsResponse);
//gsoap timg service method-action: SetImagingSettings http://www.onvif.org/ver20/imaging/wsdl/SetImagingSettings
int __timg__SetImagingSettings(struct _timg__SetImagingSettings *timg__SetImagingSettings, struct _timg__SetImagingSettingsResponse &timg__SetImagingSettingsResponse);
//gsoap timg service method-action: GetOptions http://www.onvif.org/ver20/imaging/wsdl/GetOptions
int __timg__GetOptions(struct _timg__GetOptions *timg__GetOptions, struct _timg__GetOptionsResponse &timg__GetOptionsResponse);
//gsoap timg service method-action: GetMoveOptions http://www.onvif.org/ver20/imaging/wsdl/GetMoveOptions
int __timg__GetMoveOptions(struct _timg__GetMoveOptions *timg__GetMoveOptions, struct _timg__GetMoveOptionsResponse &timg__GetMoveOptionsResponse);
