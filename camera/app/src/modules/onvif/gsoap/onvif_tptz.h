/* PTZ service (ver20): configuration, options, node, status, moves and
 * presets. Types carry onvif.xsd's elements in its order; request fields the
 * handlers check for are optional here so that their absence reaches the
 * handler, which answers the operation's own fault. */

//gsoap tptz service name: PTZ
//gsoap tptz service style: document
//gsoap tptz service encoding: literal
//gsoap tptz service namespace: http://www.onvif.org/ver20/ptz/wsdl
//gsoap tptz schema elementForm: qualified
//gsoap tptz schema attributeForm: unqualified

enum tt__MoveStatus { tt__MoveStatus__IDLE, tt__MoveStatus__MOVING, tt__MoveStatus__UNKNOWN };

struct tt__DurationRange {
    char *Min 1;
    char *Max 1;
};

struct tt__PTZSpaces {
    $int __sizeAbsolutePanTiltPositionSpace;
    struct tt__Space2DDescription *AbsolutePanTiltPositionSpace 0;
    $int __sizeAbsoluteZoomPositionSpace;
    struct tt__Space1DDescription *AbsoluteZoomPositionSpace 0;
    $int __sizeRelativePanTiltTranslationSpace;
    struct tt__Space2DDescription *RelativePanTiltTranslationSpace 0;
    $int __sizeRelativeZoomTranslationSpace;
    struct tt__Space1DDescription *RelativeZoomTranslationSpace 0;
    $int __sizeContinuousPanTiltVelocitySpace;
    struct tt__Space2DDescription *ContinuousPanTiltVelocitySpace 0;
    $int __sizeContinuousZoomVelocitySpace;
    struct tt__Space1DDescription *ContinuousZoomVelocitySpace 0;
    $int __sizePanTiltSpeedSpace;
    struct tt__Space1DDescription *PanTiltSpeedSpace 0;
    $int __sizeZoomSpeedSpace;
    struct tt__Space1DDescription *ZoomSpeedSpace 0;
};

struct tt__PTZConfigurationOptions {
    struct tt__PTZSpaces *Spaces 1;
    struct tt__DurationRange *PTZTimeout 1;
};

struct tt__PTZNode {
    char *Name 0;
    struct tt__PTZSpaces *SupportedPTZSpaces 1;
    int MaximumNumberOfPresets 1;
    bool HomeSupported 1;
    @char *token 1;
    @bool *FixedHomePosition 0;
};

struct tt__PTZVector {
    struct tt__Vector2D *PanTilt 0;
    struct tt__Vector1D *Zoom 0;
};

struct tt__PTZMoveStatus {
    enum tt__MoveStatus *PanTilt 0;
    enum tt__MoveStatus *Zoom 0;
};

struct tt__PTZStatus {
    struct tt__PTZVector *Position 0;
    struct tt__PTZMoveStatus *MoveStatus 0;
    char *Error 0;
    time_t UtcTime 1;
};

struct tt__PTZPreset {
    char *Name 0;
    struct tt__PTZVector *PTZPosition 0;
    @char *token 0;
};

struct tptz__Capabilities {
    @bool *EFlip 0;
    @bool *Reverse 0;
    @bool *GetCompatibleConfigurations 0;
    @bool *MoveStatus 0;
    @bool *StatusPosition 0;
};

/* Requests and answers. */
struct _tptz__GetServiceCapabilities { };
struct _tptz__GetServiceCapabilitiesResponse { struct tptz__Capabilities *Capabilities 1; };
struct _tptz__GetConfigurations { };
struct _tptz__GetConfigurationsResponse { $int __sizePTZConfiguration; struct tt__PTZConfiguration *PTZConfiguration 0; };
struct _tptz__GetConfiguration { char *PTZConfigurationToken 0; };
struct _tptz__GetConfigurationResponse { struct tt__PTZConfiguration *PTZConfiguration 1; };
struct _tptz__GetCompatibleConfigurations { char *ProfileToken 0; };
struct _tptz__GetCompatibleConfigurationsResponse { $int __sizePTZConfiguration; struct tt__PTZConfiguration *PTZConfiguration 0; };
struct _tptz__SetConfiguration { struct tt__PTZConfiguration *PTZConfiguration 0; bool *ForcePersistence 0; };
struct _tptz__SetConfigurationResponse { };
struct _tptz__GetConfigurationOptions { char *ConfigurationToken 0; };
struct _tptz__GetConfigurationOptionsResponse { struct tt__PTZConfigurationOptions *PTZConfigurationOptions 1; };
struct _tptz__GetNodes { };
struct _tptz__GetNodesResponse { $int __sizePTZNode; struct tt__PTZNode *PTZNode 0; };
struct _tptz__GetNode { char *NodeToken 0; };
struct _tptz__GetNodeResponse { struct tt__PTZNode *PTZNode 1; };
struct _tptz__GetStatus { char *ProfileToken 0; };
struct _tptz__GetStatusResponse { struct tt__PTZStatus *PTZStatus 1; };
struct _tptz__GotoHomePosition { char *ProfileToken 0; struct tt__PTZSpeed *Speed 0; };
struct _tptz__GotoHomePositionResponse { };
struct _tptz__SetHomePosition { char *ProfileToken 0; };
struct _tptz__SetHomePositionResponse { };
struct _tptz__ContinuousMove { char *ProfileToken 0; struct tt__PTZSpeed *Velocity 0; char *Timeout 0; };
struct _tptz__ContinuousMoveResponse { };
struct _tptz__RelativeMove { char *ProfileToken 0; struct tt__PTZVector *Translation 0; struct tt__PTZSpeed *Speed 0; };
struct _tptz__RelativeMoveResponse { };
struct _tptz__AbsoluteMove { char *ProfileToken 0; struct tt__PTZVector *Position 0; struct tt__PTZSpeed *Speed 0; };
struct _tptz__AbsoluteMoveResponse { };
struct _tptz__Stop { char *ProfileToken 0; bool *PanTilt 0; bool *Zoom 0; };
struct _tptz__StopResponse { };
struct _tptz__GetPresets { char *ProfileToken 0; };
struct _tptz__GetPresetsResponse { $int __sizePreset; struct tt__PTZPreset *Preset 0; };
struct _tptz__SetPreset { char *ProfileToken 0; char *PresetName 0; char *PresetToken 0; };
struct _tptz__SetPresetResponse { char *PresetToken 1; };
struct _tptz__RemovePreset { char *ProfileToken 0; char *PresetToken 0; };
struct _tptz__RemovePresetResponse { };
struct _tptz__GotoPreset { char *ProfileToken 0; char *PresetToken 0; struct tt__PTZSpeed *Speed 0; };
struct _tptz__GotoPresetResponse { };

//gsoap tptz service method-action: GetServiceCapabilities http://www.onvif.org/ver20/ptz/wsdl/GetServiceCapabilities
int __tptz__GetServiceCapabilities(struct _tptz__GetServiceCapabilities *tptz__GetServiceCapabilities, struct _tptz__GetServiceCapabilitiesResponse &tptz__GetServiceCapabilitiesResponse);
//gsoap tptz service method-action: GetConfigurations http://www.onvif.org/ver20/ptz/wsdl/GetConfigurations
int __tptz__GetConfigurations(struct _tptz__GetConfigurations *tptz__GetConfigurations, struct _tptz__GetConfigurationsResponse &tptz__GetConfigurationsResponse);
//gsoap tptz service method-action: GetConfiguration http://www.onvif.org/ver20/ptz/wsdl/GetConfiguration
int __tptz__GetConfiguration(struct _tptz__GetConfiguration *tptz__GetConfiguration, struct _tptz__GetConfigurationResponse &tptz__GetConfigurationResponse);
//gsoap tptz service method-action: GetCompatibleConfigurations http://www.onvif.org/ver20/ptz/wsdl/GetCompatibleConfigurations
int __tptz__GetCompatibleConfigurations(struct _tptz__GetCompatibleConfigurations *tptz__GetCompatibleConfigurations, struct _tptz__GetCompatibleConfigurationsResponse &tptz__GetCompatibleConfigurationsResponse);
//gsoap tptz service method-action: SetConfiguration http://www.onvif.org/ver20/ptz/wsdl/SetConfiguration
int __tptz__SetConfiguration(struct _tptz__SetConfiguration *tptz__SetConfiguration, struct _tptz__SetConfigurationResponse &tptz__SetConfigurationResponse);
//gsoap tptz service method-action: GetConfigurationOptions http://www.onvif.org/ver20/ptz/wsdl/GetConfigurationOptions
int __tptz__GetConfigurationOptions(struct _tptz__GetConfigurationOptions *tptz__GetConfigurationOptions, struct _tptz__GetConfigurationOptionsResponse &tptz__GetConfigurationOptionsResponse);
//gsoap tptz service method-action: GetNodes http://www.onvif.org/ver20/ptz/wsdl/GetNodes
int __tptz__GetNodes(struct _tptz__GetNodes *tptz__GetNodes, struct _tptz__GetNodesResponse &tptz__GetNodesResponse);
//gsoap tptz service method-action: GetNode http://www.onvif.org/ver20/ptz/wsdl/GetNode
int __tptz__GetNode(struct _tptz__GetNode *tptz__GetNode, struct _tptz__GetNodeResponse &tptz__GetNodeResponse);
//gsoap tptz service method-action: GetStatus http://www.onvif.org/ver20/ptz/wsdl/GetStatus
int __tptz__GetStatus(struct _tptz__GetStatus *tptz__GetStatus, struct _tptz__GetStatusResponse &tptz__GetStatusResponse);
//gsoap tptz service method-action: GotoHomePosition http://www.onvif.org/ver20/ptz/wsdl/GotoHomePosition
int __tptz__GotoHomePosition(struct _tptz__GotoHomePosition *tptz__GotoHomePosition, struct _tptz__GotoHomePositionResponse &tptz__GotoHomePositionResponse);
//gsoap tptz service method-action: SetHomePosition http://www.onvif.org/ver20/ptz/wsdl/SetHomePosition
int __tptz__SetHomePosition(struct _tptz__SetHomePosition *tptz__SetHomePosition, struct _tptz__SetHomePositionResponse &tptz__SetHomePositionResponse);
//gsoap tptz service method-action: ContinuousMove http://www.onvif.org/ver20/ptz/wsdl/ContinuousMove
int __tptz__ContinuousMove(struct _tptz__ContinuousMove *tptz__ContinuousMove, struct _tptz__ContinuousMoveResponse &tptz__ContinuousMoveResponse);
//gsoap tptz service method-action: RelativeMove http://www.onvif.org/ver20/ptz/wsdl/RelativeMove
int __tptz__RelativeMove(struct _tptz__RelativeMove *tptz__RelativeMove, struct _tptz__RelativeMoveResponse &tptz__RelativeMoveResponse);
//gsoap tptz service method-action: AbsoluteMove http://www.onvif.org/ver20/ptz/wsdl/AbsoluteMove
int __tptz__AbsoluteMove(struct _tptz__AbsoluteMove *tptz__AbsoluteMove, struct _tptz__AbsoluteMoveResponse &tptz__AbsoluteMoveResponse);
//gsoap tptz service method-action: Stop http://www.onvif.org/ver20/ptz/wsdl/Stop
int __tptz__Stop(struct _tptz__Stop *tptz__Stop, struct _tptz__StopResponse &tptz__StopResponse);
//gsoap tptz service method-action: GetPresets http://www.onvif.org/ver20/ptz/wsdl/GetPresets
int __tptz__GetPresets(struct _tptz__GetPresets *tptz__GetPresets, struct _tptz__GetPresetsResponse &tptz__GetPresetsResponse);
//gsoap tptz service method-action: SetPreset http://www.onvif.org/ver20/ptz/wsdl/SetPreset
int __tptz__SetPreset(struct _tptz__SetPreset *tptz__SetPreset, struct _tptz__SetPresetResponse &tptz__SetPresetResponse);
//gsoap tptz service method-action: RemovePreset http://www.onvif.org/ver20/ptz/wsdl/RemovePreset
int __tptz__RemovePreset(struct _tptz__RemovePreset *tptz__RemovePreset, struct _tptz__RemovePresetResponse &tptz__RemovePresetResponse);
//gsoap tptz service method-action: GotoPreset http://www.onvif.org/ver20/ptz/wsdl/GotoPreset
int __tptz__GotoPreset(struct _tptz__GotoPreset *tptz__GotoPreset, struct _tptz__GotoPresetResponse &tptz__GotoPresetResponse);
