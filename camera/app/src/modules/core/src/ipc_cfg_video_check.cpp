// Checks of the video records (group 5), for sets and for "video.json" at
// load. The channel is the record's instance: the stream for sub-id 2, the
// sensor for the other per-sensor records.
//
// Rotation by 90 or 270 degrees is not possible for the 360P, 1080P and 5M
// main streams: the image check refuses it for such a stream, and a stream
// set to such a resolution clears a stored rotation of its sensor.
#include "ipc_cfg_group.h"
#include "ipc_cfg_option.h"

#include "ipc_dbg_log.h"

#include <cstring>

namespace {

// OSD positions are given in a 704 x 576 picture, privacy masks in a
// 4096 x 4096 one.
constexpr int kOsdWidth = 704;
constexpr int kOsdHeight = 576;
constexpr unsigned kMaskSpace = 4096;
constexpr unsigned kPicInPicMaxWidth = 1920;
constexpr unsigned kPicInPicMaxHeight = 1080;

// The argument is the code stored in a stream's Resolution option, not a pixel size. CheckStream
// and CheckImage both ask here, so a code added to this list changes the two sides together.
bool NoQuarterTurn(unsigned int resolution) {
    return resolution == 1 || resolution == 5 || resolution == 8;
}

// Codes 1 and 3 are the turns that swap width and height. Code 0 is what CheckStream writes to
// clear a rotation.
bool IsQuarterTurn(unsigned int rotate) {
    return rotate == 1 || rotate == 3;
}

// Both edges count as inside: in the 704 wide OSD picture x = 704 passes, while 705 and -1 are
// refused.
bool PointIn(const IPC_CFG_POINT_S &p, int width, int height) {
    return p.s32X >= 0 && p.s32X <= width && p.s32Y >= 0 && p.s32Y <= height;
}

int CheckVin(int sns, const IPC_CFG_VIN_S *p) {
    return IPC_CFG_CheckRanges(g_astCfgVinOpt[sns], &g_stCfgVideo.astVin[sns], p, {"FpsMode", "InputLane"});
}

// Returns 0 or -1 and leaves the record as it is, but an accepted main stream can change the
// stored image record of its sensor.
int CheckStream(int stream, const IPC_CFG_STREAM_S *p) {
    IPC_CFG_OPTION_S *opt = g_astCfgStreamOpt[stream];
    const IPC_CFG_STREAM_S *live = &g_stCfgVideo.astStream[stream];
    if (IPC_CFG_CheckRange(opt, live, p, "Resolution") != 0 ||
        IPC_CFG_CheckRanges(opt, live, p, {"Encodec", "Framerate"}) != 0) {
        return -1;
    }
    // The highest profile depends on the codec, so Encodec has to pass its range check first.
    // Profile 2, for instance, passes with Encodec 0 and is refused with Encodec 1.
    switch (p->u32Encodec) {
        case 0:  // H.264
            if (p->u32Profile > 3)
                return -1;
            break;
        case 1:  // H.265
            if (p->u32Profile > 1)
                return -1;
            break;
        case 2:  // MJPEG
            if (p->u32Profile != 0)
                return -1;
            break;
        default:
            break;
    }
    // This is the last check that can refuse the record. A new check belongs above the rotation
    // change, or a refused record could still clear a rotation.
    if (IPC_CFG_CheckRanges(opt, live, p,
                            {"Gop", "GopMode", "RcMode", "Bitrate", "MaxBitrate", "MinBitrate", "IQp", "PQp",
                             "BQp", "QMap", "Quality"}) != 0) {
        return -1;
    }
    // Only an accepted record changes the stored rotation of its sensor:
    // the main stream (2 x Channel, so Channel is 0 or 1).
    if (stream == 2LL * p->s32Channel && NoQuarterTurn(p->u32Resolution)) {
        // Stream 2 with Channel 1 gets here, stream 1 with Channel 0 does not. The product is
        // taken in 64 bits, so a huge Channel cannot overflow into a match, and a match keeps this
        // index within the sensors.
        int sns = p->s32Channel;
        // The lock call gets true here because the lambda writes to the store; the lambdas that
        // only read pass false.
        IPC_CFG_WithStoreLock(true, [sns] {
            unsigned char &rotate = g_stCfgVideo.astImage[sns].u8Rotate;
            if (IsQuarterTurn(rotate))
                rotate = 0;
        });
    }
    return 0;
}

// The time and channel positions are checked even when their display is switched off, unlike the
// text positions below.
int CheckOsd(int sns, const IPC_CFG_OSD_S *p) {
    IPC_CFG_OPTION_S *opt = g_astCfgOsdOpt[sns];
    const IPC_CFG_OSD_S *live = &g_stCfgVideo.astOsd[sns];
    if (IPC_CFG_CheckRanges(opt, live, p, {"Color", "FontSize", "Reverse"}) != 0 ||
        !IPC_CFG_IsBool(p->u32TimeEnable) || IPC_CFG_CheckRange(opt, live, p, "TimeFormat") != 0 ||
        !PointIn(p->stTimePoint, kOsdWidth, kOsdHeight) ||
        !IPC_CFG_AreBool({p->u32BrFrEnable, p->u32ChnEnable}) ||
        !PointIn(p->stChnPoint, kOsdWidth, kOsdHeight) ||
        IPC_CFG_CheckRange(opt, live, p, "TextEnable") != 0) {
        return -1;
    }
    // Only texts whose bit is set need a valid position. With TextEnable 5, entries 0 and 2 are
    // checked and entry 1 may hold anything.
    for (int i = 0; i < IPC_CFG_OSD_TEXT_NUM; ++i) {
        if ((p->u32TextEnable & (1u << i)) != 0 && !PointIn(p->astTextPoint[i], kOsdWidth, kOsdHeight))
            return -1;
    }
    return 0;
}

int CheckMask(const IPC_CFG_MASK_S *p) {
    for (const IPC_CFG_MASK_AREA_S &m : p->astPrivacyMask) {
        // The size is compared with the space left rather than by adding it to the position: X =
        // 4000 leaves a width of at most 96. The position must be tested first, since for X above
        // 4096 the unsigned subtraction would wrap to a huge limit.
        if (!IPC_CFG_IsBool(m.u8Enable) || m.u16X > kMaskSpace || m.u16Y > kMaskSpace ||
            m.u16Width > kMaskSpace - m.u16X || m.u16Height > kMaskSpace - m.u16Y) {
            return -1;
        }
        // An area without width or height is refused only when it is enabled, so blank entries of
        // unused areas pass.
        if (m.u8Enable == 1 && (m.u16Width == 0 || m.u16Height == 0))
            return -1;
    }
    return 0;
}

// May clear WDR in the record: the GC4653 has none.
int CheckImage(int sns, IPC_CFG_IMAGE_S *p) {
    IPC_CFG_OPTION_S *opt = g_astCfgImageOpt[sns];
    const IPC_CFG_IMAGE_S *live = &g_stCfgVideo.astImage[sns];
    if (IPC_CFG_CheckRanges(
            opt, live, p,
            {"Flip", "Mirror", "ExpMode", "WbMode", "MExpTime", "MExpDGain", "MWbRGain", "MWbBGain",
             "3DDenoise", "Brightness", "Saturation", "Contrast", "Sharpen", "Hue", "WDR"}) != 0) {
        return -1;
    }
    // The stored values that the later checks depend on are copied out in one go under the lock,
    // so they belong together and the checks themselves run without it.
    bool gc4653 = false;
    unsigned int nnSize = 0;
    unsigned int mainRes = 0;
    IPC_CFG_WithStoreLock(false, [&] {
        const char *type = g_stCfgVideo.astVin[sns].szSnsType;
        gc4653 = strncmp(type, "GC4653", IPC_CFG_SNS_TYPE_LEN) == 0;
        nnSize = g_stCfgCapability.u32NNSize;
        mainRes = g_stCfgVideo.astStream[2 * sns].u32Resolution;
    });
    // This comes after the range check, so a WDR value out of range is refused rather than quietly
    // set to 0. The caller's record is changed here even if a later check refuses it.
    if (gc4653 && p->u8WDR != 0)
        p->u8WDR = 0;
    if (IPC_CFG_CheckRanges(opt, live, p, {"LDC", "LDCLevel", "HLC", "HLCLevel", "Rotate"}) != 0)
        return -1;
    // A quarter turn is refused for either of two stored reasons: the size code of the NN
    // capability, or the resolution of the sensor's main stream, which is stream 2 x sns.
    // CheckStream keeps the second rule from the other side.
    if (IsQuarterTurn(p->u8Rotate) && (nnSize == 5 || nnSize == 8 || NoQuarterTurn(mainRes)))
        return -1;
    // Equal thresholds for the two directions are refused, as there would be no gap between
    // switching to night and switching back to day.
    if (!IPC_CFG_IsBool(p->u8FullColor) ||
        IPC_CFG_CheckRanges(opt, live, p, {"Ircut", "DayToNight", "NightToDay"}) != 0 ||
        p->u32DayToNight == p->u32NightToDay) {
        return -1;
    }
    return IPC_CFG_CheckRange(opt, live, p, "AntiFlicker");
}

// The sizes must nest: picture-in-picture within the image, image within the display. A 1280 x 720
// image on a 1920 x 1080 display passes, but then a picture-in-picture 1300 wide is refused.
int CheckVout(const IPC_CFG_VOUT_S *p) {
    IPC_CFG_OPTION_S *opt = g_astCfgVoutOpt;
    const IPC_CFG_VOUT_S *live = &g_stCfgVideo.stVout;
    if (IPC_CFG_CheckRange(opt, live, p, "PpuGrp") != 0)
        return -1;
    // Post-processing group 1 belongs to the second sensor.
    unsigned char sns = 0;
    IPC_CFG_WithStoreLock(false, [&] { sns = g_stCfgCapability.u8SnsEnable; });
    if (p->s32PpuGrp == 1 && sns == 1)
        return -1;
    if (IPC_CFG_CheckRanges(opt, live, p, {"DispWidth", "DispHeight", "ImageWidth", "ImageHeight"}) != 0 ||
        p->u16ImageWidth > p->u16DispWidth || p->u16ImageHeight > p->u16DispHeight ||
        IPC_CFG_CheckRange(opt, live, p, "FrameRate") != 0 || p->stPicInPicSize.u16Width > p->u16ImageWidth ||
        p->stPicInPicSize.u16Height > p->u16ImageHeight) {
        return -1;
    }
    return IPC_CFG_CheckRange(opt, live, p, "PicInPicLayer");
}

// Width and height each have a fixed upper limit, independent of the output's image size that
// CheckVout compares with. A size of 0 passes.
int CheckPicInPic(const IPC_CFG_PICINPIC_S *p) {
    if (IPC_CFG_CheckRange(g_astCfgPicInPicOpt, &g_stCfgVideo.stPicInPic, p, "Layer") != 0)
        return -1;
    return (p->stSize.u16Width <= kPicInPicMaxWidth && p->stSize.u16Height <= kPicInPicMaxHeight) ? 0 : -1;
}

}  // namespace

// The sub-id alone decides which record type pParam is cast to, so the two must match. The memory
// must be writable, because the image check may alter it. Returns 0 for an accepted record and -1
// for a refused one or an unknown sub-id.
int IPC_CFG_CheckVideoCfg(int s32Chn, int s32SubId, void *pParam) {
    // The store hands over the instance; a direct caller may not.
    int sns = (s32Chn >= 0 && s32Chn < IPC_CFG_SNS_NUM) ? s32Chn : 0;
    switch (s32SubId) {
        case IPC_CFG_VIDEO_VIN:
            return CheckVin(sns, static_cast<IPC_CFG_VIN_S *>(pParam));
        case IPC_CFG_VIDEO_STREAM:
            // The raw channel is tested again because sns has already become 0 for numbers past
            // the sensors, and such a number can be a valid stream.
            return CheckStream((s32Chn >= 0 && s32Chn < IPC_CFG_STREAM_NUM) ? s32Chn : 0,
                               static_cast<IPC_CFG_STREAM_S *>(pParam));
        case IPC_CFG_VIDEO_CAPTURE:
            // There is one capture record for the whole device, so the channel plays no part, as
            // with the output and picture-in-picture records.
            return IPC_CFG_CheckRange(g_astCfgCaptureOpt, &g_stCfgVideo.stCapture, pParam, "Quality");
        case IPC_CFG_VIDEO_OSD:
            return CheckOsd(sns, static_cast<IPC_CFG_OSD_S *>(pParam));
        case IPC_CFG_VIDEO_MASK:
            return CheckMask(static_cast<IPC_CFG_MASK_S *>(pParam));
        case IPC_CFG_VIDEO_IMAGE:
            return CheckImage(sns, static_cast<IPC_CFG_IMAGE_S *>(pParam));
        case IPC_CFG_VIDEO_VOUT:
            return CheckVout(static_cast<IPC_CFG_VOUT_S *>(pParam));
        case IPC_CFG_VIDEO_PICINPIC:
            return CheckPicInPic(static_cast<IPC_CFG_PICINPIC_S *>(pParam));
        default:
            IPC_LOG_ERR(CONFIG, "video check config not support id(%d)\n", s32SubId);
            return -1;
    }
}
