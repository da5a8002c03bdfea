// Records and option tables of the video group (group 5, "video.json").
//
// The per-sensor and per-stream records have one table per instance, made
// at start from one written table (whose items address instance 0) and the
// few defaults and limits that differ between instances.
#include "ipc_cfg_group.h"
#include "ipc_cfg_option.h"

#include <cmath>
#include <cstdio>

// Every item and record below refers to this object by address. The per-sensor and per-stream
// parts are plain arrays, which lets the table of one instance be turned into that of another by
// adding a multiple of the element size.
IPC_CFG_VIDEO_S g_stCfgVideo;

// The extra place in each row holds the empty entry that ends the table. These arrays start out
// zeroed and are filled during start-up by the initialiser of kTablesMade, so an initialiser in
// another source file must not rely on their content.
IPC_CFG_OPTION_S g_astCfgVinOpt[IPC_CFG_SNS_NUM][IPC_CFG_VIN_OPT_NUM + 1];
// Streams 0 and 1 are the main and sub stream of sensor 0, streams 2 and 3 those of sensor 1.
IPC_CFG_OPTION_S g_astCfgStreamOpt[IPC_CFG_STREAM_NUM][IPC_CFG_STREAM_OPT_NUM + 1];
IPC_CFG_OPTION_S g_astCfgOsdOpt[IPC_CFG_SNS_NUM][IPC_CFG_OSD_OPT_NUM + 1];
IPC_CFG_OPTION_S g_astCfgImageOpt[IPC_CFG_SNS_NUM][IPC_CFG_IMAGE_OPT_NUM + 1];

namespace {

// Two places: the one mask item and the empty entry that ends the table.
IPC_CFG_OPTION_S g_astCfgMaskOpt[IPC_CFG_SNS_NUM][2];

// A constant reference to a writable object: it shortens the tables, and as the object has static
// storage, addresses taken through it are still constant expressions.
constexpr IPC_CFG_VIDEO_S &v = g_stCfgVideo;

#define ON_OFF "0:disable, 1:enable"
#define TRUE_FALSE "0:false, 1:true"

// Instance 0 of each per-instance record.
const IPC_CFG_OPTION_S kVinOpt[] = {
    {"SnsType", v.astVin[0].szSnsType, IPC_CFG_DATA_TYPE_STRING, IPC_CFG_RO, "IMX307", 1, 16, ""},
    {"FpsMode", &v.astVin[0].u32FpsMode, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "4", 0, 4,
     "0:10FPS, 1:15FPS, 2:20FPS, 3:25FPS, 4:30FPS, 5:50FPS, 6:60FPS"},
    {"InputLane", &v.astVin[0].u32InputLane, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RO, "0", 0, 1,
     "0:4Lane, 1:2Lane"},
    {"BusId", &v.astVin[0].s32BusId, IPC_CFG_DATA_TYPE_S32, IPC_CFG_RO, "2", 1, 2, ""},
    {},
};

// The values are those of stream 0, a main stream; MakeInstances later replaces what differs for
// streams 1 to 3. Channel has equal limits, so only the stream's own channel number passes.
// Encodec stops at 1, which leaves out the MJPEG its hint names. The default Gop of 30 at 30
// frames per second means one key frame per second.
const IPC_CFG_OPTION_S kStreamOpt[] = {
    {"Channel", &v.astStream[0].s32Channel, IPC_CFG_DATA_TYPE_S32, IPC_CFG_RO, "0", 0, 0, ""},
    {"Resolution", &v.astStream[0].u32Resolution, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "5", 4, 5,
     "0:CIF, 1:360P, 2:480P, 3:D1, 4:720P, 5:1080P, 6:3M, 7:4M, 8:5M, 9:4K"},
    {"Encodec", &v.astStream[0].u32Encodec, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "0", 0, 1,
     "0:H264, 1:H265, 2:MJPEG"},
    {"Framerate", &v.astStream[0].u32Framerate, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "30", 1, 30, ""},
    {"Profile", &v.astStream[0].u32Profile, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "1", 0, 3,
     "H.264:0-baseline, 1-MP, 2-HP 3-SVC-T; H.265:0-MP, 1-Main; Jpege/MJpege:0-baseline"},
    {"Gop", &v.astStream[0].u32Gop, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "30", 1, 300, ""},
    {"GopMode", &v.astStream[0].u32GopMode, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "0", 0, 2,
     "0:NORMALP, 1:DUALP, 2:SMARTP"},
    {"RcMode", &v.astStream[0].u32RcMode, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "1", 0, 6,
     "0:CBR, 1:VBR, 2:AVBR, 3:QVBR, 4:CVBR, 5:QPMAP, 6:FIXQP"},
    {"Bitrate", &v.astStream[0].u32Bitrate, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "4096", 256, 10240, ""},
    {"MaxBitrate", &v.astStream[0].u32MaxBitrate, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "4096", 256, 10240, ""},
    {"MinBitrate", &v.astStream[0].u32MinBitrate, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "1024", 256, 10240, ""},
    {"IQp", &v.astStream[0].u32IQp, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "25", 0, 51, ""},
    {"PQp", &v.astStream[0].u32PQp, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "30", 0, 51, ""},
    {"BQp", &v.astStream[0].u32BQp, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "32", 0, 51, ""},
    {"QMap", &v.astStream[0].u32QMap, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "0", 0, 2,
     "0:MEANQP, 1:MINQP, 2:MAXQP"},
    {"Quality", &v.astStream[0].u32Quality, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "60", 20, 100, ""},
    {},
};

// Color is a 24-bit value, 16777215 being 0xFFFFFF. For "TextStr" the two limits have another
// sense than elsewhere: the first is the number of strings, the second the length of each. The "0"
// defaults of the points are placeholders, as VideoExtraDefaults sets the channel and text
// positions.
const IPC_CFG_OPTION_S kOsdOpt[] = {
    {"Color", &v.astOsd[0].u32Color, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "16777215", 0, 16777215, ""},
    {"FontSize", &v.astOsd[0].u16FontSize, IPC_CFG_DATA_TYPE_U16, IPC_CFG_RW, "1", 0, 2,
     "0:small, 1:mid, 2:large"},
    {"Reverse", &v.astOsd[0].u16Reverse, IPC_CFG_DATA_TYPE_U16, IPC_CFG_RW, "0", 0, 1, ""},
    {"TimeEnable", &v.astOsd[0].u32TimeEnable, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "1", 0, 1, ""},
    {"TimeFormat", &v.astOsd[0].u32TimeFormat, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "0", 0, 1,
     "0:24Hour, 1:12Hour"},
    {"TimePoint", &v.astOsd[0].stTimePoint, IPC_CFG_DATA_TYPE_POINT, IPC_CFG_RW, "0", 0, 1, ""},
    {"BrFrEnable", &v.astOsd[0].u32BrFrEnable, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "1", 0, 1, ""},
    {"ChnEnable", &v.astOsd[0].u32ChnEnable, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "1", 0, 1, ""},
    {"ChnPoint", &v.astOsd[0].stChnPoint, IPC_CFG_DATA_TYPE_POINT, IPC_CFG_RW, "0", 0, 1, ""},
    {"TextEnable", &v.astOsd[0].u32TextEnable, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "0", 0, 255,
     "Bit0:Text0, Bit1:Text1, ..."},
    {"TextStr", v.astOsd[0].aszTextStr, IPC_CFG_DATA_TYPE_ARRSTR, IPC_CFG_RW, "", IPC_CFG_OSD_TEXT_NUM,
     IPC_CFG_OSD_TEXT_LEN, ""},
    // The min of 1 means nothing for an element array: max is the count.
    {"TextPoint", v.astOsd[0].astTextPoint, IPC_CFG_DATA_TYPE_POINT, IPC_CFG_RW, "0", 1, IPC_CFG_OSD_TEXT_NUM,
     ""},
    {},
};

// The maximum is the number of areas in the array, not a bound on a value.
const IPC_CFG_OPTION_S kMaskOpt[] = {
    {"PrivacyMask", v.astMask[0].astPrivacyMask, IPC_CFG_DATA_TYPE_MASK, IPC_CFG_RW, "0", 0,
     IPC_CFG_MASK_AREA_NUM, "PrivacyMask"},
    {},
};

// DayToNight and NightToDay are seconds since midnight: 68400 is 19:00 and 25200 is 07:00. The
// picture controls default to 128, the middle of their 0 to 255 range. LDCLevel matters only while
// LDC is 2, as its hint says.
const IPC_CFG_OPTION_S kImageOpt[] = {
    {"Flip", &v.astImage[0].u8Flip, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 1, TRUE_FALSE},
    {"Mirror", &v.astImage[0].u8Mirror, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 1, TRUE_FALSE},
    {"ExpMode", &v.astImage[0].u8ExpMode, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 3,
     "0:Auto, 1:outdoor, 2:indoor, 3:Manual"},
    {"MExpTime", &v.astImage[0].u32MExpTime, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "16384", 0, 65536, ""},
    {"MExpDGain", &v.astImage[0].u32MExpDGain, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "1024", 1024, 262144, ""},
    {"WbMode", &v.astImage[0].u8WbMode, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 1, "0:Auto, 1:Manual"},
    {"MWbRGain", &v.astImage[0].u8MWbRGain, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "128", 0, 255, ""},
    {"MWbBGain", &v.astImage[0].u8MWbBGain, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "128", 0, 255, ""},
    {"3DDenoise", &v.astImage[0].u83DDenoise, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 1,
     "0:false, 1-5:level"},
    {"Brightness", &v.astImage[0].u8Brightness, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "128", 0, 255, ""},
    {"Saturation", &v.astImage[0].u8Saturation, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "128", 0, 255, ""},
    {"Contrast", &v.astImage[0].u8Contrast, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "128", 0, 255, ""},
    {"Sharpen", &v.astImage[0].u8Sharpen, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "128", 0, 255, ""},
    {"Hue", &v.astImage[0].u8Hue, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "128", 0, 255, ""},
    {"WDR", &v.astImage[0].u8WDR, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 1, ON_OFF},
    {"LDC", &v.astImage[0].u8LDC, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 2, "0:disable, 1:enable, 2:user"},
    {"LDCLevel", &v.astImage[0].u8LDCLevel, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "5", 0, 9, "only Ldc =2 work"},
    {"HLC", &v.astImage[0].u8HLC, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 1, ON_OFF},
    {"HLCLevel", &v.astImage[0].u8HLCLevel, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 3,
     "0:disable, 1:low, 2:middle, 3:high"},
    {"AntiFlicker", &v.astImage[0].u8AntiFlicker, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "3", 0, 3,
     "0:disable, 1:50hz, 2:60hz, 3:auto"},
    {"Rotate", &v.astImage[0].u8Rotate, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 3,
     "0:disable, 1:90\u00b0, 2:180\u00b0, 3:270\u00b0"},
    {"FullColor", &v.astImage[0].u8FullColor, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 1, ON_OFF},
    {"Ircut", &v.astImage[0].u32Ircut, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "2", 0, 3,
     "0:day, 1:night, 2:auto, 3:time"},
    {"DayToNight", &v.astImage[0].u32DayToNight, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "68400", 0, 86399, ""},
    {"NightToDay", &v.astImage[0].u32NightToDay, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "25200", 0, 86399, ""},
    {},
};

#undef ON_OFF
#undef TRUE_FALSE

// What an instance holds apart from instance 0: a default (NULL keeps it)
// and limits (NaN keeps them).
struct InstanceValue {
    // Index of the table row to change; it must be below the count given to MakeInstances.
    unsigned int u32Inst;
    // Must be spelled exactly like an item of the written table, as the found item is written to
    // directly.
    const char *pszName;
    // Text, like every default in the tables; it is copied into the item, so the pointer is not
    // kept.
    const char *pszDefault;
    double dMin;
    double dMax;
};

// Copies the written table once per instance, moves each value address to that instance, then
// applies the listed differences. N is deduced from both the source and the destination, so a
// destination row of another length does not compile. The stride must be the size of one array
// element in the video structure, or the addresses fall into the wrong fields.
template <size_t N>
void MakeInstances(const IPC_CFG_OPTION_S (&tmpl)[N], IPC_CFG_OPTION_S (*dst)[N], unsigned int count,
                   size_t stride, std::initializer_list<InstanceValue> values) {
    for (unsigned int i = 0; i < count; ++i) {
        for (size_t k = 0; k < N; ++k) {
            // The terminating entry is copied too, as N includes it.
            dst[i][k] = tmpl[k];
            // The terminator has no address and must keep none. For the others the step is plain
            // arithmetic: the Bitrate item of stream 0 plus 2 * sizeof(IPC_CFG_STREAM_S) is the
            // Bitrate of stream 2. Instance 0 is moved by 0 and keeps the written addresses.
            if (tmpl[k].pValue != nullptr)
                dst[i][k].pValue = static_cast<char *>(tmpl[k].pValue) + i * stride;
        }
    }
    // Has to follow the copying, which would otherwise replace these values with those of instance
    // 0.
    for (const InstanceValue &iv : values) {
        IPC_CFG_OPTION_S *it = IPC_CFG_FindOption(dst[iv.u32Inst], iv.pszName);
        if (iv.pszDefault != nullptr)
            snprintf(it->szDefault, sizeof it->szDefault, "%s", iv.pszDefault);
        // NaN is unequal even to itself, so a comparison with kKeep would not detect it; isnan is
        // needed.
        if (!std::isnan(iv.dMin))
            it->dMin = iv.dMin;
        if (!std::isnan(iv.dMax))
            it->dMax = iv.dMax;
    }
}

// NaN marks "keep" because any ordinary number, 0 included, can be a real limit.
constexpr double kKeep = NAN;

// The variable exists only for its initialiser, which fills the tables during start-up; nothing
// reads it, hence the attribute. It must stay below the written tables and the arrays it fills.
[[maybe_unused]] const bool kTablesMade = [] {
    // The item counts come from constants that also size the public tables. An item added to a
    // written table without raising its constant stops here with a readable message.
    static_assert(sizeof kVinOpt / sizeof kVinOpt[0] == IPC_CFG_VIN_OPT_NUM + 1, "VIn items");
    static_assert(sizeof kStreamOpt / sizeof kStreamOpt[0] == IPC_CFG_STREAM_OPT_NUM + 1, "stream items");
    static_assert(sizeof kOsdOpt / sizeof kOsdOpt[0] == IPC_CFG_OSD_OPT_NUM + 1, "OSD items");
    static_assert(sizeof kImageOpt / sizeof kImageOpt[0] == IPC_CFG_IMAGE_OPT_NUM + 1, "image items");
    // Sensor 1 defaults to 2 lanes on bus 3. The written table allows bus 1 to 2, so the maximum
    // has to rise to 3 along with the default, while the minimum stays 1.
    MakeInstances(kVinOpt, g_astCfgVinOpt, IPC_CFG_SNS_NUM, sizeof(IPC_CFG_VIN_S),
                  {{1, "InputLane", "1", kKeep, kKeep}, {1, "BusId", "3", kKeep, 3}});
    // Streams 1 and 3 are sub streams: their resolution is limited to 1 to 3 (360P to D1) instead
    // of 4 to 5, with half the default bitrates of a main stream. Streams 2 and 3 belong to
    // channel 1, so both limits move to 1 with the default; left at 0, they would exclude it.
    // Stream 2 keeps the main stream's resolution and bitrates and differs only in channel and
    // rate control.
    MakeInstances(kStreamOpt, g_astCfgStreamOpt, IPC_CFG_STREAM_NUM, sizeof(IPC_CFG_STREAM_S),
                  {
                      {1, "Resolution", "1", 1, 3},
                      {1, "Bitrate", "2048", kKeep, kKeep},
                      {1, "MaxBitrate", "2048", kKeep, kKeep},
                      {1, "MinBitrate", "512", kKeep, kKeep},
                      {2, "Channel", "1", 1, 1},
                      {2, "RcMode", "0", kKeep, kKeep},
                      {3, "Channel", "1", 1, 1},
                      {3, "Resolution", "3", 1, 3},
                      {3, "RcMode", "0", kKeep, kKeep},
                      {3, "Bitrate", "2048", kKeep, kKeep},
                      {3, "MaxBitrate", "2048", kKeep, kKeep},
                      {3, "MinBitrate", "512", kKeep, kKeep},
                  });
    // No listed differences: both sensors share defaults and limits, and only the addresses move.
    // The same holds for the masks.
    MakeInstances(kOsdOpt, g_astCfgOsdOpt, IPC_CFG_SNS_NUM, sizeof(IPC_CFG_OSD_S), {});
    MakeInstances(kMaskOpt, g_astCfgMaskOpt, IPC_CFG_SNS_NUM, sizeof(IPC_CFG_MASK_S), {});
    // Sensor 1 starts in fixed day mode (0), where sensor 0 starts in automatic (2).
    MakeInstances(kImageOpt, g_astCfgImageOpt, IPC_CFG_SNS_NUM, sizeof(IPC_CFG_IMAGE_S),
                  {{1, "Ircut", "0", kKeep, kKeep}});
    // The value itself has no meaning; it only gives the constant something to hold.
    return true;
}();

// Step 1 of a load: the count comes from the capability, not the file.
void CountSensors() {
    unsigned sns = g_stCfgCapability.u8SnsEnable;
    // Adds up the two lowest bits: a mask of 3 gives 2, while 1 and 2 both give 1. The result is
    // therefore a count and does not tell which sensor is enabled.
    g_stCfgVideo.s32SnsNum = static_cast<int>((sns & 0x1u) + ((sns >> 1) & 0x1u));
}

// Supplies the positions and sizes that the tables' single "0" default cannot express. It must run
// after the table defaults, which would otherwise reset them.
void VideoExtraDefaults() {
    // One vertical position per text line, 60 apart. A larger IPC_CFG_OSD_TEXT_NUM would still
    // compile, with the added lines at 0.
    static const int kTextY[IPC_CFG_OSD_TEXT_NUM] = {220, 280, 340, 400};
    for (IPC_CFG_OSD_S &osd : g_stCfgVideo.astOsd) {
        osd.stChnPoint = {0, 550};
        for (int i = 0; i < IPC_CFG_OSD_TEXT_NUM; ++i)
            osd.astTextPoint[i] = {0, kTextY[i]};
    }
    // The 256 is a quarter of the default display width of 1024 in the Vout table.
    g_stCfgVideo.stVout.stPicInPicSize = {0, 0, 256, 152};
    g_stCfgVideo.stPicInPic.stSize = {0, 0, 640, 360};
}

// File order.
const IPC_CFG_RECORD_DESC_S kVideoRecords[] = {
    {IPC_CFG_VIDEO_VIN,
     "VIn",
     "get video-in error\n",
     IPC_CFG_SNS_NUM,
     v.astVin,
     sizeof(IPC_CFG_VIN_S),
     {g_astCfgVinOpt[0], g_astCfgVinOpt[1]},
     false,
     "check vin param error\n"},
    {IPC_CFG_VIDEO_STREAM,
     "Stream",
     "get venc-stream error\n",
     IPC_CFG_STREAM_NUM,
     v.astStream,
     sizeof(IPC_CFG_STREAM_S),
     {g_astCfgStreamOpt[0], g_astCfgStreamOpt[1], g_astCfgStreamOpt[2], g_astCfgStreamOpt[3]},
     false,
     "check stream param error\n"},
    {IPC_CFG_VIDEO_CAPTURE,
     "Capture",
     "get venc-snap error\n",
     1,
     &v.stCapture,
     sizeof(IPC_CFG_CAPTURE_S),
     {g_astCfgCaptureOpt},
     false,
     "check capture param error\n"},
    {IPC_CFG_VIDEO_OSD,
     "OSD",
     "get OSD error\n",
     IPC_CFG_SNS_NUM,
     v.astOsd,
     sizeof(IPC_CFG_OSD_S),
     {g_astCfgOsdOpt[0], g_astCfgOsdOpt[1]},
     false,
     "check osd param error\n"},
    {IPC_CFG_VIDEO_MASK,
     "Mask",
     "get mask error\n",
     IPC_CFG_SNS_NUM,
     v.astMask,
     sizeof(IPC_CFG_MASK_S),
     {g_astCfgMaskOpt[0], g_astCfgMaskOpt[1]},
     false,
     "check mask param error\n"},
    {IPC_CFG_VIDEO_IMAGE,
     "Image",
     "get image error\n",
     IPC_CFG_SNS_NUM,
     v.astImage,
     sizeof(IPC_CFG_IMAGE_S),
     {g_astCfgImageOpt[0], g_astCfgImageOpt[1]},
     false,
     "check image param error\n"},
    {IPC_CFG_VIDEO_VOUT,
     "Vout",
     "get video-out error\n",
     1,
     &v.stVout,
     sizeof(IPC_CFG_VOUT_S),
     {g_astCfgVoutOpt},
     false,
     "check vout param error\n"},
    {IPC_CFG_VIDEO_PICINPIC,
     "PicinPic",
     "get video-picinpic error\n",
     1,
     &v.stPicInPic,
     sizeof(IPC_CFG_PICINPIC_S),
     {g_astCfgPicInPicOpt},
     false,
     "check pic in pic param error\n"},
};

// The image check reads the main streams and the sensor types; the output
// checks come first as they stand alone.
const unsigned int kVideoLoadOrder[] = {0, 6, 7, 1, 2, 3, 4, 5};
// Compares the lengths only. The numbers in the order are positions in kVideoRecords, not record
// ids, so inserting or moving a record means renumbering them by hand; a repeated position would
// still pass this check.
static_assert(sizeof kVideoLoadOrder / sizeof kVideoLoadOrder[0] ==
                  sizeof kVideoRecords / sizeof kVideoRecords[0],
              "every record once");

}  // namespace

IPC_CFG_OPTION_S g_astCfgCaptureOpt[] = {
    {"Quality", &g_stCfgVideo.stCapture.u32Quality, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "80", 20, 100, ""},
    {},
};

// The display geometry and interface are read-only; PpuGrp and the two picture-in-picture items
// can be set. The maximum of 1 on "PicInPicSize" is an element count, a single rectangle, and its
// "0" default gives way to the one in VideoExtraDefaults.
IPC_CFG_OPTION_S g_astCfgVoutOpt[] = {
    {"PpuGrp", &g_stCfgVideo.stVout.s32PpuGrp, IPC_CFG_DATA_TYPE_S32, IPC_CFG_RW, "0", 0, 1, ""},
    {"DispWidth", &g_stCfgVideo.stVout.u16DispWidth, IPC_CFG_DATA_TYPE_U16, IPC_CFG_RO, "1024", 0, 1024, ""},
    {"DispHeight", &g_stCfgVideo.stVout.u16DispHeight, IPC_CFG_DATA_TYPE_U16, IPC_CFG_RO, "600", 0, 600, ""},
    {"ImageWidth", &g_stCfgVideo.stVout.u16ImageWidth, IPC_CFG_DATA_TYPE_U16, IPC_CFG_RO, "1024", 0, 1024,
     "must less than DispWidth"},
    {"ImageHeight", &g_stCfgVideo.stVout.u16ImageHeight, IPC_CFG_DATA_TYPE_U16, IPC_CFG_RO, "600", 0, 600,
     "must less than DispHeight"},
    {"IntfType", &g_stCfgVideo.stVout.u32IntfType, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RO, "2", 0, 2,
     "0:hdmi, 1:cvbs, 2:lcd"},
    {"FrameRate", &g_stCfgVideo.stVout.u32FrameRate, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RO, "30", 1, 30, ""},
    {"PicInPicSize", &g_stCfgVideo.stVout.stPicInPicSize, IPC_CFG_DATA_TYPE_RECT, IPC_CFG_RW, "0", 0, 1,
     "Need Dual Sensor."},
    {"PicInPicLayer", &g_stCfgVideo.stVout.u8PicInPicLayer, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 1,
     "Need Dual Sensor.0-cam0 background 1-cam1 background"},
    {},
};

// Has its own size and layer, separate from the pair in Vout. Size is again one rectangle, set to
// 640 by 360 by VideoExtraDefaults.
IPC_CFG_OPTION_S g_astCfgPicInPicOpt[] = {
    {"Size", &g_stCfgVideo.stPicInPic.stSize, IPC_CFG_DATA_TYPE_RECT, IPC_CFG_RW, "0", 0, 1,
     "Need Dual Sensor."},
    {"Layer", &g_stCfgVideo.stPicInPic.u8Layer, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 1,
     "Need Dual Sensor.0-cam0 background 1-cam1 background"},
    {},
};

// Owned by the video module, which registers sub-ids 1 to 8; a set it has
// no callback for is stored as it stands.
const IPC_CFG_GROUP_DESC_S g_stCfgVideoGroup = [] {
    IPC_CFG_GROUP_DESC_S g;
    g.s32ParamId = IPC_CFG_PARAM_VIDEO;
    g.pszFile = "video.json";
    g.pstRecords = kVideoRecords;
    g.u32RecordNum = sizeof kVideoRecords / sizeof kVideoRecords[0];
    // Entries count from 0 in kVideoRecords, and u32RecordNum applies to this list as well, which
    // is why the two lengths are tied together above.
    g.pu32LoadOrder = kVideoLoadOrder;
    // The whole block includes the sensor count, which has no option item and so appears in no
    // record's table.
    g.pWhole = &g_stCfgVideo;
    g.szWhole = sizeof g_stCfgVideo;
    g.bIgnoreSubId = false;
    g.bHasRefresh = true;
    // Both ends must follow the ids if a record is added before VIN or after PICINPIC.
    g.s32SlotFirst = IPC_CFG_VIDEO_VIN;
    g.s32SlotLast = IPC_CFG_VIDEO_PICINPIC;
    // Zero lets a set without a registered callback count as a success, unlike the recording
    // group, where a missing callback leaves the settings unchanged.
    g.s32NoCallbackResult = 0;
    // Differs from the -1 that a refused check returns in the recording group, so the two cases
    // can be told apart.
    g.s32NoSlotResult = -2;
    // As in the network group, each message takes the refused id through a single %d.
    g.pszGetUnsupportedMsg = "video get config not support id(%d)\n";
    g.pszOptUnsupportedMsg = "video get options not support id(%d)\n";
    g.pszSetUnsupportedMsg = "video set config  not support id(%d)\n";
    g.pfnCheck = IPC_CFG_CheckVideoCfg;
    // Reads the capability structure, so the capability group has to be loaded before this one;
    // otherwise the count reflects whatever the structure held until then.
    g.pfnPreLoad = CountSensors;
    // Sets the text positions and the two picture-in-picture rectangles for both sensors, whether
    // or not the second one is enabled.
    g.pfnExtraDefaults = VideoExtraDefaults;
    return g;
}();
