/* Answer builders of the media service, shared with the PTZ and media2
 * services. Each fills one answer element from the global configuration of
 * index s32Index (s32Profile < 0) or from the copy held by media profile
 * slot s32Profile, whose UseCount is first refreshed from the global record.
 * Memory comes from the context; 0, or SOAP_FAULT (PTZ copy naming nothing). */
#ifndef ONVIF_MEDIA_H
#define ONVIF_MEDIA_H

struct soap;
struct tt__VideoSourceConfiguration;
struct tt__VideoEncoderConfiguration;
struct tt__AudioSourceConfiguration;
struct tt__AudioEncoderConfiguration;
struct tt__PTZConfiguration;
struct tt__MetadataConfiguration;
struct tt__VideoEncoder2Configuration;

int ONVIF_BuildVideoSourceConfig(struct soap *soap, int s32Index, int s32Profile, struct tt__VideoSourceConfiguration *pstOut);
int ONVIF_BuildVideoEncoderConfig(struct soap *soap, int s32Index, int s32Profile, struct tt__VideoEncoderConfiguration *pstOut);
int ONVIF_BuildAudioSourceConfig(struct soap *soap, int s32Index, int s32Profile, struct tt__AudioSourceConfiguration *pstOut);
int ONVIF_BuildAudioEncoderConfig(struct soap *soap, int s32Index, int s32Profile, struct tt__AudioEncoderConfiguration *pstOut);
int ONVIF_BuildPTZConfig(struct soap *soap, int s32Index, int s32Profile, struct tt__PTZConfiguration *pstOut);
int ONVIF_BuildMetadataConfig(struct soap *soap, int s32Index, int s32Profile, struct tt__MetadataConfiguration *pstOut);

/* The media2 builders: the same answers from the global configuration or from
 * the copy held by media2 profile slot s32Profile, with UseCount2 reported as
 * the use count; the encoder in its ver20 form. */
int ONVIF_BuildVideoSource2Config(struct soap *soap, int s32Index, int s32Profile,
                                  struct tt__VideoSourceConfiguration *pstOut);
int ONVIF_BuildVideoEncoder2Config(struct soap *soap, int s32Index, int s32Profile,
                                   struct tt__VideoEncoder2Configuration *pstOut);
int ONVIF_BuildPTZ2Config(struct soap *soap, int s32Index, int s32Profile,
                          struct tt__PTZConfiguration *pstOut);
int ONVIF_BuildMetadata2Config(struct soap *soap, int s32Index, int s32Profile,
                               struct tt__MetadataConfiguration *pstOut);

/* Removal of one kind from media profile slot s32Profile: 0, or -1 when the
 * removal would leave a conflicting profile. */
int ONVIF_RemoveVideoSourceConfig(int s32Profile);
int ONVIF_RemoveVideoEncoderConfig(int s32Profile);
int ONVIF_RemoveAudioSourceConfig(int s32Profile);
int ONVIF_RemoveAudioEncoderConfig(int s32Profile);
int ONVIF_RemovePTZConfig(int s32Profile);
int ONVIF_RemoveMetadataConfig(int s32Profile);

/* The fixed tables. */
void ONVIF_ResolutionSize(unsigned int u32Index, int *ps32Width, int *ps32Height);
void ONVIF_SensorSize(const char *pszSnsType, int *ps32Width, int *ps32Height);
int ONVIF_FpsModeRate(unsigned int u32FpsMode);
/* Encodec 0 "H264", 1 "H265", 2 "JPEG", another ""; Profile 0 "Baseline",
 * 1 "Main", 2 "High", another "Extended". */
const char *ONVIF_EncodingName(unsigned int u32Encodec);
const char *ONVIF_H264ProfileName(unsigned int u32Profile);

/* Media2 configuration kinds, by their position in the kind table. */
enum {
    ONVIF_KIND_VIDEO_SOURCE,
    ONVIF_KIND_VIDEO_ENCODER,
    ONVIF_KIND_AUDIO_SOURCE,
    ONVIF_KIND_AUDIO_ENCODER,
    ONVIF_KIND_PTZ,
    ONVIF_KIND_METADATA,
    ONVIF_KIND_ALL,
    ONVIF_KIND_NUM
};
enum { ONVIF_UPDATE_ADD, ONVIF_UPDATE_REMOVE };

/* Adds configuration s32Index of kind s32Kind to media2 profile slot
 * s32Profile, or removes the profile's copy of that kind (s32Index unused):
 * 0, or -1 when refused (a conflict, an unsupported kind, a copy naming
 * nothing). */
int ONVIF_UpdateProfile2Config(int s32Profile, int s32Kind, int s32Index, int s32Mode);
int ONVIF_RemoveVideoSource2Config(int s32Profile);
int ONVIF_RemoveVideoEncoder2Config(int s32Profile);

#endif
