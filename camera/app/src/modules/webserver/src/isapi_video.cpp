// "VideoInfo": the encoder options a stream offers and the settings of one
// stream and its sensor's frame-rate mode. The store's video refresh
// re-creates or adjusts the running streams.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ipc_cfg.h"
#include "ipc_cfg_video.h"
#include "ipc_dbg_log.h"
#include "ipc_isapi.h"
#include "ipc_video_comm.h"
#include "isapi_ops.h"

namespace {

// Answers the VideoInfo operations of the web interface: app_webs_videoinfo_trans picks a handler
// by the operation text and, for /GWVideoConfig, by the HTTP method. Each handler loads the XML
// body, copies what it needs into locals and frees the tree. No state is kept here between
// requests; the settings live in the configuration store, in a VIN record per sensor and a stream
// record per stream. Reading prints both records. Setting lays the body over both and stores the
// VIN record first, because its frame-rate mode caps the stream's rate.
const int kListLen = 2048;
// The position in this table is the stored u32FpsMode, for reading and for setting alike: "25FPS"
// is mode 3. Reordering entries would change the meaning of stored records.
const char *const kFpsText[] = {"10FPS", "15FPS", "20FPS", "25FPS", "30FPS", "50FPS", "60FPS"};
const int kFpsModes = sizeof kFpsText / sizeof kFpsText[0];

// Sensor and stream of a body; false (and the error answer) for a pair the
// records do not hold, since the store would take them as sensor or stream 0.
bool ReadTarget(Webs *wp, mxml_node_t *top, long *sensor, long *stream) {
    // ISAPI_GetLong leaves its output alone when the element is missing, so callers must preset
    // both numbers; with their 0, an absent Channel means sensor 0.
    ISAPI_GetLong(top, "Channel", sensor);
    ISAPI_GetLong(top, "StreamType", stream);
    if (*sensor >= 0 && *sensor < IPC_CFG_SNS_NUM && *stream >= 0 && *stream < IPC_CFG_STREAM_NUM)
        return true;
    IPC_LOG_ERR(WEBS, "video param error\n");
    websError(wp, 200, "%s", "video param error,please check it");
    return false;
}

void app_webs_videoinfo_encodeoptions(Webs *wp) {
    mxml_node_t *tree = ISAPI_LoadBody(wp);
    mxml_node_t *top = ISAPI_Find(tree, "GetVideoEncodeOptions");
    long channel = 0, stream = 0;
    ISAPI_GetLong(top, "Channel", &channel);
    ISAPI_GetLong(top, "StreamType", &stream);
    mxmlDelete(tree);

    char fps[kListLen] = "", sizes[kListLen] = "";
    size_t used = 0;
    int min = 2, max = 2, fpsCount = 0, sizeCount = 0;  // without a schema: one entry
    if (ISAPI_OptionRange(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_VIN, "FpsMode", &min, &max) == 0) {
        IPC_LOG_DBG(WEBS, "VI_OPTION_RESOLUTION max :[%d]\n", max);
        IPC_LOG_DBG(WEBS, "VI_OPTION_RESOLUTION min :[%d]\n", min);
        IPC_LOG_DBG(WEBS, "ViFpscount :[%d]\n", max - min + 1);
    }
    // Tags are numbered from 1 by position, not by mode: with a range of 2 to 4, standard_1
    // describes mode 2. A failed append breaks out before fpsCount goes up, so Standardcount
    // covers only the entries that were added.
    for (int mode = min; mode <= max; mode++, fpsCount++)
        if (!ISAPI_Append(fps, sizeof fps, &used, "<standard_%d><standardfps>%u</standardfps></standard_%d>",
                          fpsCount + 1, IPC_VIDEO_GetFrameRate(static_cast<unsigned int>(mode)), fpsCount + 1))
            break;
    // The first query may have changed the range, and sizes is a separate buffer, so both the
    // fallback and the write offset start afresh.
    min = max = 2;
    used = 0;
    if (ISAPI_OptionRange(static_cast<int>(stream), IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, "Resolution", &min,
                          &max) == 0) {
        IPC_LOG_DBG(WEBS, "STREAM_OPTION_RESOLUTION max :[%d]\n", max);
        IPC_LOG_DBG(WEBS, "STREAM_OPTION_RESOLUTION min :[%d]\n", min);
        IPC_LOG_DBG(WEBS, "ResolutionsCount :[%d]\n", max - min + 1);
    }
    for (int code = min; code <= max; code++, sizeCount++) {
        unsigned int w = 0, h = 0;
        IPC_VIDEO_GetResolution(static_cast<unsigned int>(code), &w, &h);
        // A 1920x1080 entry takes 167 characters, two more from the tenth on, so the 2048 bytes
        // hold twelve. Longer entries or wider ranges need a larger kListLen.
        if (!ISAPI_Append(sizes, sizeof sizes, &used,
                          "<ResolutionsAvailable_%d><Width>%u</Width><Height>%u</Height><N_FrameRateRange>30"
                          "</N_FrameRateRange><P_FrameRateRange>25</P_FrameRateRange></ResolutionsAvailable_%d>",
                          sizeCount + 1, w, h, sizeCount + 1))
            break;
    }
    // Sends the status and ends the headers, so nothing after this can turn the answer into an
    // error.
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "<DeviceInfo>\n<Vifpsoption>%s<Standardcount>%d</Standardcount></Vifpsoption>\n", fps, fpsCount);
    websWrite(wp,
              "<Channel>%ld</Channel><StreamType>%ld</StreamType><QualityRange><Min>1</Min><Max>5</Max>"
              "</QualityRange><QualityControlType>CBR/VBR</QualityControlType>\n",
              channel, stream);
    for (const char *codec : {"H264", "H265"})
        websWrite(wp,
                  "<%sOption><EncodeType>%s</EncodeType>%s<ResolutionsCount>%d</ResolutionsCount>"
                  "<EncodingIntervalRange><Min>0</Min><Max>2</Max></EncodingIntervalRange><ConstantBitRateRange>"
                  "<Min>36</Min><Max>10240</Max></ConstantBitRateRange><GovLengthRange><Min>1</Min><Max>150</Max>"
                  "</GovLengthRange></%sOption>\n",
                  codec, codec, sizes, sizeCount, codec);
    websWrite(wp, "</DeviceInfo>");
    websDone(wp);
}

void app_webs_videoinfo_videoparam(Webs *wp) {
    mxml_node_t *tree = ISAPI_LoadBody(wp);
    long sensor = 0, stream = 0;
    bool ok = ReadTarget(wp, ISAPI_Find(tree, "VideoParam"), &sensor, &stream);
    mxmlDelete(tree);
    if (!ok)
        return;
    // Zeroed first: a field the store does not fill reads as 0, which is shown as 10FPS, H264 or
    // CBR.
    IPC_CFG_STREAM_S st = {};
    IPC_CFG_VIN_S vin = {};
    IPC_CFG_GetParam(static_cast<int>(stream), IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &st);
    IPC_CFG_GetParam(static_cast<int>(sensor), IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_VIN, &vin);
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "<VideoParam>");
    // Guards the table index. A mode of 7 or more drops Channel and StreamType along with System.
    if (vin.u32FpsMode < static_cast<unsigned int>(kFpsModes))
        websWrite(wp, "<System>%s</System><Channel>%ld</Channel><StreamType>%ld</StreamType>\n",
                  kFpsText[vin.u32FpsMode], sensor, stream);
    if (st.u32Encodec == 0)
        websWrite(wp, "<VideoCodecType>H264</VideoCodecType>\n");
    else if (st.u32Encodec == 1)
        websWrite(wp, "<VideoCodecType>H265</VideoCodecType>\n");
    unsigned int w = 0, h = 0;
    IPC_VIDEO_GetResolution(st.u32Resolution, &w, &h);
    websWrite(wp, "<VideoResolutionWidth>%u</VideoResolutionWidth><VideoResolutionHeight>%u</VideoResolutionHeight>\n",
              w, h);
    unsigned int rate = 0;
    // ConstantBitRate carries the rate of the mode in force: the maximum for VBR, the fixed rate
    // for CBR. For another mode there is no rate to choose, so the document is closed early.
    if (st.u32RcMode == 1) {
        websWrite(wp, "<VideoQualityControlType>VBR</VideoQualityControlType>\n");
        rate = st.u32MaxBitrate;
    } else if (st.u32RcMode == 0) {
        websWrite(wp, "<VideoQualityControlType>CBR</VideoQualityControlType>\n");
        rate = st.u32Bitrate;
    } else {
        websWrite(wp, "</VideoParam>");
        websDone(wp);
        return;
    }
    websWrite(wp,
              "<ConstantBitRate>%u</ConstantBitRate><FixedQuality>%d</FixedQuality><MaxFrameRate>%u</MaxFrameRate>"
              "<SnapShotImageType>JPEG</SnapShotImageType><GovLength>%u</GovLength></VideoParam>",
              rate, 5, st.u32Framerate, st.u32Gop);
    websDone(wp);
}

// Reads the stored records, overwrites the fields the body names and stores them again, so an
// absent element keeps its setting. Mini-XML compares names by case: the settings are looked up in
// lower case, unlike the spelling of the read answer.
void app_webs_videoinfo_videoparam_set(Webs *wp) {
    mxml_node_t *tree = ISAPI_LoadBody(wp);
    mxml_node_t *top = ISAPI_Find(tree, "VideoParam");
    // A missing body or VideoParam also ends here, as ISAPI_Find returns null for a null top.
    if (ISAPI_Find(top, "StreamType") == nullptr) {
        mxmlDelete(tree);
        return;  // not answered; the kit's request time-out ends it
    }
    long sensor = 0, stream = 0;
    if (!ReadTarget(wp, top, &sensor, &stream)) {
        mxmlDelete(tree);
        return;
    }
    IPC_LOG_DBG(WEBS, "channel :%ld \n", sensor);
    IPC_LOG_DBG(WEBS, "streamtype :%ld \n", stream);
    IPC_CFG_STREAM_S st = {};
    IPC_CFG_VIN_S vin = {};
    IPC_CFG_GetParam(static_cast<int>(stream), IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &st);
    IPC_CFG_GetParam(static_cast<int>(sensor), IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_VIN, &vin);
    // ISAPI_GetText cuts longer values to 31 characters; these are still longer than the names
    // compared below, so they match none.
    char text[32];
    long v = 0;
    if (ISAPI_GetText(top, "system", text, sizeof text) == 0) {
        // A text that is not in the table keeps the stored mode.
        for (int m = 0; m < kFpsModes; m++)
            if (strcmp(text, kFpsText[m]) == 0)
                vin.u32FpsMode = static_cast<unsigned int>(m);
        IPC_LOG_DBG(WEBS, "framerate :%u \n", vin.u32FpsMode);
    }
    if (ISAPI_GetNum(top, "maxframerate", &st.u32Framerate) == 0)
        IPC_LOG_DBG(WEBS, "maxframerate :%u \n", st.u32Framerate);
    if (ISAPI_GetText(top, "videocodectype", text, sizeof text) == 0) {
        if (strcmp(text, "H264") == 0)
            st.u32Encodec = 0;
        else if (strcmp(text, "H265") == 0)
            st.u32Encodec = 1;
        IPC_LOG_DBG(WEBS, "codetype :%s\n", text);
    }
    // The width alone selects the resolution code; a negative code means no match and keeps the
    // stored one.
    if (ISAPI_GetLong(top, "videoresolutionwidth", &v) == 0) {
        int code = ISAPI_WidthToResolution(v);
        if (code >= 0)
            st.u32Resolution = static_cast<unsigned int>(code);
        IPC_LOG_DBG(WEBS, "resolution :%ld\n", v);
    }
    // Must come before the bitrate, which goes to the field of the mode set here. A body with VBR
    // and 2048 sets u32MaxBitrate to 2048 and leaves u32Bitrate as it was; read the other way
    // round, the number would follow the old mode.
    if (ISAPI_GetText(top, "videoqualitycontroltype", text, sizeof text) == 0) {
        if (strcmp(text, "VBR") == 0)
            st.u32RcMode = 1;
        else if (strcmp(text, "CBR") == 0)
            st.u32RcMode = 0;
        IPC_LOG_DBG(WEBS, "videoqualitycontroltype :%s\n", text);
    }
    if (ISAPI_GetLong(top, "constantbitrate", &v) == 0) {
        if (st.u32RcMode == 0)
            st.u32Bitrate = static_cast<unsigned int>(v);
        else if (st.u32RcMode == 1)
            st.u32MaxBitrate = static_cast<unsigned int>(v);
        IPC_LOG_DBG(WEBS, "streaming_ratio :%ld \n", v);
    }
    // Only logged: no record field takes it, and the read answer prints a constant 5.
    if (ISAPI_GetLong(top, "fixedquality", &v) == 0)
        IPC_LOG_DBG(WEBS, "image_quality :%ld \n", v);
    if (ISAPI_GetNum(top, "govlength", &st.u32Gop) == 0)
        IPC_LOG_DBG(WEBS, "Gop :%u \n", st.u32Gop);
    mxmlDelete(tree);
    // A refused frame-rate mode leaves the stream alone as well: its rate
    // would be limited by a mode that is not in force.
    int rc = IPC_CFG_SetParam(static_cast<int>(sensor), IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_VIN, &vin);
    if (rc == 0) {
        // The cap only lowers. If the mode gives 20, a rate of 30 becomes 20 and one of 15 stays.
        // It also applies to a stored rate when the body changes just the mode.
        unsigned int modeFps = IPC_VIDEO_GetFrameRate(vin.u32FpsMode);
        if (modeFps < st.u32Framerate)
            st.u32Framerate = modeFps;
        rc = IPC_CFG_SetParam(static_cast<int>(stream), IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &st);
    }
    // rc is 0 only if both records were accepted; otherwise the HTTP status is 500.
    ISAPI_StatusDocForResult(wp, rc, "/ISAPI/VideoInfo/GWVideoConfig");
}

}  // namespace

// Returns -1 only when ISAPI_Operation finds no operation text, having already sent the error
// itself. An unknown operation is answered here and still returns 0.
extern "C" int app_webs_videoinfo_trans(Webs *wp, char *pszCmd) {
    char szOp[ISAPI_CMD_LEN];
    if (ISAPI_Operation(wp, pszCmd, szOp) != 0)
        return -1;
    if (strcmp(szOp, "/GWVideoEncodeOptions") == 0) {
        app_webs_videoinfo_encodeoptions(wp);
    } else if (strcmp(szOp, "/GWVideoConfig") == 0) {
        // POST reads the settings, since the target comes in a body, and PUT changes them.
        if (strcmp(wp->method, "POST") == 0)
            app_webs_videoinfo_videoparam(wp);
        else if (strcmp(wp->method, "PUT") == 0)
            app_webs_videoinfo_videoparam_set(wp);
    } else {
        websError(wp, 200, "%s", "none command operate");
        printf("none operate!\n");
        fflush(stdout);
    }
    return 0;
}
