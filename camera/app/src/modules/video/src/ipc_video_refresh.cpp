// Refresh callbacks of the video group: each applies a new record in place
// or stops and re-creates what it changes, before the store keeps it.
#include "ipc_video_refresh.h"

#include "ipc_cfg.h"
#include "ipc_cfg_option.h"
#include "ipc_dbg_log.h"
#include "ipc_video_cfg.h"
#include "ipc_video_ircut.h"
#include "ipc_video_isp.h"
#include "ipc_video_mask.h"
#include "ipc_video_osd.h"
#include "ipc_video_ppu.h"
#include "ipc_video_venc.h"
#include "ipc_video_vi.h"
#include "ipc_video_vo.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr int kMainPpuChn = 2;
// Third outcome beside 0 and -1: ReadCurrent and IPC_VIDEO_RefreshStream return it when the
// proposed record equals the stored one byte for byte. The refresh then ends before any stage of
// the pipeline is touched.
constexpr int kUnchanged = -2;

// Each sensor has three consecutive ISP channels, 3 * s to 3 * s + 2, and the last one carries the
// main stream's size and rate: sensor 0 gives 2, sensor 1 gives 5.
int MainIspChn(int s) {
    return 3 * s + 2;
}

// Reads the stored record of (chn, group 5, sub); -1 with readMsg when that
// fails, -2 with sameMsg when it equals the proposed one, else 0.
template <typename T>
int ReadCurrent(int chn, int sub, const void *proposed, T *cur, const char *readMsg, const char *sameMsg) {
    // T has to be the record type that sub selects, because the store fills cur and the comparison
    // runs over sizeof(T) bytes. Padding bytes take part too, so a difference there counts as a
    // change.
    if (IPC_CFG_GetParam(chn, IPC_CFG_PARAM_VIDEO, sub, cur) != 0) {
        IPC_LOG_ERR(VIDEO, "%s", readMsg);
        return -1;
    }
    if (memcmp(cur, proposed, sizeof(T)) == 0) {
        IPC_LOG_WRN(VIDEO, "%s", sameMsg);
        return kUnchanged;
    }
    return 0;
}

int ReadCapability(IPC_CFG_CAPABILITY_S *cap, const char *msg) {
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, cap) != 0) {
        IPC_LOG_ERR(VIDEO, "%s", msg);
        return -1;
    }
    return 0;
}

// The table is indexed by the rate mode, so its order is fixed: mode 4 gives "30", mode 6 gives
// "60". A mode of 7 or more is past the end and falls back to "30".
const char *FramerateDefault(unsigned int fpsMode) {
    static const char *const kDefaults[] = {"10", "15", "20", "25", "30", "50", "60"};
    return fpsMode < sizeof(kDefaults) / sizeof(kDefaults[0]) ? kDefaults[fpsMode] : "30";
}

// Sensor s owns encoder streams 2 * s (main) and 2 * s + 1 (sub), so sensor 1 has 2 and 3. The sub
// stream stops before the main one, the reverse of the start order.
void StopSensorStreams(int s) {
    IPC_VENC_StopStream(2 * s + 1);
    IPC_VENC_StopStream(2 * s);
}

// 0, or -1 when either stream did not start.
int StartSensorStreams(int s) {
    // The first result is kept rather than returned at once, so the sub stream is started even
    // when the main one fails.
    int rc = IPC_VENC_StartStream(2 * s);
    return IPC_VENC_StartStream(2 * s + 1) != 0 || rc != 0 ? -1 : 0;
}

// The post-processing channel and the ISP channel get the same rate. Callers set the encoder's own
// rate separately through IPC_VENC_SetStreamAttr.
void SetMainFps(int s, unsigned int fps) {
    IPC_PPU_SetFrameRate(s, kMainPpuChn, fps);
    IPC_ISP_ChnSetFps(MainIspChn(s), fps);
}

// New main-stream size: the ISP channel and the post-processing channels
// follow it, the masks are placed again. 0 or -1.
int ResizeMain(int s, const IPC_CFG_STREAM_S &rec, bool fpsChanged) {
    // Zeroed so that a failed read, which is logged and not fatal here, leads to LDC and rotation
    // values of 0 below instead of stack contents.
    IPC_CFG_IMAGE_S img;
    memset(&img, 0, sizeof(img));
    if (IPC_CFG_GetParam(s, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE, &img) != 0)
        IPC_LOG_ERR(VIDEO, "Get image config failed!\n");
    // Dewarp is cleared while the channel changes size and comes back from the image record once
    // the channel runs again.
    IPC_PPU_SetDewarpAttr(s, 0, 0, 0);
    IPC_ISP_ChnStop(MainIspChn(s));
    IPC_ISP_ChnSetSize(MainIspChn(s), rec.u32Resolution);
    if (fpsChanged)
        SetMainFps(s, rec.u32Framerate);
    IPC_MASK_Stop(s);
    // A failure here returns with dewarp cleared and the masks stopped. IPC_VIDEO_RefreshStream
    // then runs the same steps with the old record, and that second pass puts both back.
    if (IPC_ISP_ChnStart(MainIspChn(s)) != 0) {
        IPC_LOG_ERR(VIDEO, "Isp chn (%d, %d) start failed!\n", s, 2);
        return -1;
    }
    IPC_PPU_SetDewarpAttr(s, img.u8LDC, img.u8LDCLevel, img.u8Rotate);
    IPC_MASK_Start(s);
    return 0;
}

// Applies rec to stream r of sensor s with both streams and the OSD
// stopped, and starts them again. 0, or -1 when any step failed.
int RecreateStreams(int s, int r, const IPC_CFG_STREAM_S &rec, bool mainRes, bool mainFps) {
    // A failure is remembered but does not end the sequence: streams and OSD are still started, so
    // the caller can stop them all again and retry with another record.
    int rc = 0;
    if (mainRes)
        rc = ResizeMain(s, rec, mainFps);
    else if (mainFps)
        SetMainFps(s, rec.u32Framerate);
    // The last argument is 1 here, where the streams are stopped, while the in-place updates in
    // IPC_VIDEO_RefreshStream pass 0.
    IPC_VENC_SetStreamAttr(r, &rec, 1);
    if (StartSensorStreams(s) != 0)
        rc = -1;
    if (IPC_OSD_Start(s) != 0)
        rc = -1;
    return rc;
}

}  // namespace

// Applies a new sensor rate mode, the one field of this record that has an effect here. The ISP
// channels are restarted around the change, then the frame rate options of the streams fed by this
// sensor are brought in line.
extern "C" int IPC_VIDEO_RefreshVin(int s32Chn, const void *pParam) {
    if (!pParam) {
        IPC_LOG_ERR(VIDEO, "refresh vin failed with config is null\n");
        return -1;
    }
    const IPC_CFG_VIN_S &vin = *static_cast<const IPC_CFG_VIN_S *>(pParam);
    IPC_CFG_VIN_S cur;
    int rc = ReadCurrent(s32Chn, IPC_CFG_VIDEO_VIN, pParam, &cur, "Get vin config failed!\n",
                         "vin config not change\n");
    if (rc != 0)
        return rc;
    IPC_CFG_CAPABILITY_S cap;
    if (ReadCapability(&cap, "Get capability config failed!\n") != 0)
        return -1;
    if (vin.u32FpsMode == cur.u32FpsMode)
        return 0;  // the other fields are read-only
    int s = s32Chn;
    unsigned int fps = IPC_VIDEO_GetFrameRate(vin.u32FpsMode);
    // The enable mask has one bit per sensor: a value of 3 enables sensors 0 and 1, a value of 1
    // just sensor 0. The range test comes first so that the shift stays within bounds.
    if (s < 0 || s >= IPC_CFG_SNS_NUM || !(cap.u8SnsEnable & (1u << s))) {
        IPC_LOG_WRN(VIDEO, "sensor %d not enable\n", s);
        return -1;
    }
    // The whole video group is read because the loop at the end needs to know which sensor each
    // stream belongs to.
    IPC_CFG_VIDEO_S video;
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_ALL, &video) != 0) {
        IPC_LOG_ERR(VIDEO, "Get video config failed!\n");
        return -1;
    }
    // All three ISP channels of the sensor stand still while its input rate changes. Each gets the
    // new rate before it starts again.
    for (int c = 3 * s; c < 3 * s + 3; c++)
        IPC_ISP_ChnStop(c);
    if (IPC_VI_SetInputFps(s, fps) != 0) {
        IPC_LOG_ERR(VIDEO, "Set video fps failed!\n");
        return -1;
    }
    for (int c = 3 * s; c < 3 * s + 3; c++) {
        IPC_ISP_ChnSetFps(c, fps);
        IPC_ISP_ChnStart(c);
    }
    IPC_LOG_PRI(VIDEO, "set sensor fps to %d ok\n", fps);
    // Streams that are disabled or belong to another sensor keep their limits.
    for (int k = 0; k < IPC_VENC_STREAM_NUM; k++) {
        if (!(cap.u8StreamEnable & (1u << k)) || video.astStream[k].s32Channel != s)
            continue;
        IPC_CFG_OPTION_S *table = nullptr;
        IPC_CFG_OPTION_S *item = nullptr;
        if (IPC_CFG_GetOptions(k, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &table) != 0 || !table ||
            !(item = IPC_CFG_FindOption(table, "Framerate"))) {
            IPC_LOG_ERR(VIDEO, "get stream%d option fail\n", k);
            return -1;
        }
        // The write goes through the table pointer the configuration module handed out, so the
        // stream's upper limit and default follow the sensor. For mode 4 the default text becomes
        // "30".
        item->dMax = fps;
        snprintf(item->szDefault, sizeof(item->szDefault), "%s", FramerateDefault(vin.u32FpsMode));
    }
    return 0;
}

// Takes one of two paths. Changes of rate and similar values go to the running encoder; a change
// of codec, profile, rate control mode or resolution stops both streams of the sensor and builds
// them again. If that fails, the running record is applied once more and -1 is returned.
extern "C" int IPC_VIDEO_RefreshStream(int s32Chn, const void *pParam) {
    if (!pParam) {
        IPC_LOG_ERR(VIDEO, "refresh stream failed with config is null\n");
        return -1;
    }
    const IPC_CFG_STREAM_S &rec = *static_cast<const IPC_CFG_STREAM_S *>(pParam);
    int r = s32Chn;
    IPC_CFG_STREAM_S cur;
    // ReadCurrent is not used here because the capability test below needs the stored record and
    // has to come before the comparison: an unsupported channel gives -1 even for an identical
    // record.
    if (IPC_CFG_GetParam(r, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &cur) != 0) {
        IPC_LOG_ERR(VIDEO, "Get stream config failed!\n");
        return -1;
    }
    IPC_CFG_CAPABILITY_S cap;
    if (ReadCapability(&cap, "Get capability config failed!\n") != 0)
        return -1;
    if (cap.u8TOFSns && cur.s32Channel >= 1) {
        IPC_LOG_ERR(VIDEO, "Tof sensor not support!\n");
        return -1;
    }
    if (memcmp(&cur, &rec, sizeof(cur)) == 0) {
        IPC_LOG_WRN(VIDEO, "stream config not change\n");
        return kUnchanged;
    }
    // The sensor comes from the stored record, not from the proposed one, so the stop and start
    // calls below reach the streams that are running now.
    int s = cur.s32Channel;
    // Stream 2 of sensor 1 is a main stream (2 == 2 * 1), stream 3 is not. Size and rate changes
    // reach the ISP and post-processing only for a main stream.
    bool main = r == 2 * s;
    bool resChanged = rec.u32Resolution != cur.u32Resolution;
    bool mainRes = resChanged && main;
    bool mainFps = rec.u32Framerate != cur.u32Framerate && main;

    // These four values cannot change on this path; anything else that differs is handed to the
    // running encoder without stopping it.
    if (rec.u32Encodec == cur.u32Encodec && rec.u32Profile == cur.u32Profile &&
        rec.u32RcMode == cur.u32RcMode && !resChanged) {
        if (mainFps)
            SetMainFps(s, rec.u32Framerate);
        if (IPC_VENC_SetStreamAttr(r, &rec, 0) != 0) {
            IPC_LOG_ERR(VIDEO, "set stream (%d) attr failed!\n", r);
            return -1;
        }
        // Past this point the main stream already runs with its new record. There is nothing more
        // to do unless its rate changed and the next stream is enabled.
        if (!mainFps || !(cap.u8StreamEnable & (1u << (r + 1))))
            return 0;
        // The sub stream is scaled from this one: it follows the new rate.
        IPC_CFG_STREAM_S sub;
        if (IPC_CFG_GetParam(r + 1, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &sub) != 0) {
            IPC_LOG_ERR(VIDEO, "Get substream config failed!\n");
            return 0;
        }
        // Just the rate is replaced; the rest of the sub stream's stored record goes to the
        // encoder as it was.
        sub.u32Framerate = rec.u32Framerate;
        if (IPC_VENC_SetStreamAttr(r + 1, &sub, 0) != 0) {
            IPC_LOG_ERR(VIDEO, "set substream (%d) attr failed!\n", r);
            return -1;
        }
        return 0;
    }

    // A record the encoder cannot take is refused before anything stops.
    VXI_VENC_CHN_ATTR_S probe;
    if (IPC_VENC_ChnAttrInit(r, &rec, &probe) != 0) {
        IPC_LOG_ERR(VIDEO, "set stream (%d) attr failed!\n", r);
        return -1;
    }
    // The OSD goes first and then both streams, even if just one of them changes. RecreateStreams
    // brings them back in the opposite order.
    IPC_OSD_Stop(s);
    StopSensorStreams(s);
    if (RecreateStreams(s, r, rec, mainRes, mainFps) == 0)
        return 0;
    // The record that was running comes back, so the stream stays up and
    // the store keeps what it shows.
    IPC_LOG_ERR(VIDEO, "stream (%d) re-creation failed, back to the running record\n", r);
    // The failed pass may have left some streams or the OSD running, so everything is stopped
    // again. The same two flags are passed with cur, which returns exactly the size and rate that
    // the first pass changed.
    IPC_OSD_Stop(s);
    StopSensorStreams(s);
    if (RecreateStreams(s, r, cur, mainRes, mainFps) != 0)
        IPC_LOG_ERR(VIDEO, "stream (%d) restore failed!\n", r);
    // The result stays -1 even when the old record was restored, because the proposed one is not
    // in effect.
    return -1;
}

extern "C" int IPC_VIDEO_RefreshSnap(int s32Chn, const void *pParam) {
    if (!pParam) {
        IPC_LOG_ERR(VIDEO, "refresh snap failed with config is null\n");
        return -1;
    }
    IPC_CFG_CAPTURE_S cur;
    int rc = ReadCurrent(s32Chn, IPC_CFG_VIDEO_CAPTURE, pParam, &cur, "Get snap config failed!\n",
                         "snap config not change\n");
    if (rc != 0)
        return rc;
    // This call returns 0 when no snapshot channel exists, so the refresh succeeds in that case as
    // well.
    if (IPC_VENC_SetSnapAttr(static_cast<const IPC_CFG_CAPTURE_S *>(pParam)) != 0) {
        IPC_LOG_ERR(VIDEO, "set snap attr failed!\n");
        return -1;
    }
    return 0;
}

extern "C" int IPC_VIDEO_RefreshOsd(int s32Chn, const void *pParam) {
    if (!pParam) {
        IPC_LOG_ERR(VIDEO, "refresh osd failed with config is null\n");
        return -1;
    }
    IPC_CFG_OSD_S cur;
    int rc = ReadCurrent(s32Chn, IPC_CFG_VIDEO_OSD, pParam, &cur, "Get osd config failed!\n",
                         "osd config not change\n");
    if (rc != 0)
        return rc;
    // The OSD module works out the change itself, and its result is passed on unchanged as the
    // result of the refresh.
    return IPC_OSD_SetCfg(s32Chn, static_cast<const IPC_CFG_OSD_S *>(pParam));
}

extern "C" int IPC_VIDEO_RefreshMask(int s32Chn, const void *pParam) {
    if (!pParam) {
        IPC_LOG_ERR(VIDEO, "refresh mask failed with config is null\n");
        return -1;
    }
    IPC_CFG_MASK_S cur;
    int rc = ReadCurrent(s32Chn, IPC_CFG_VIDEO_MASK, pParam, &cur, "Get mask config failed!\n",
                         "mask config not change\n");
    if (rc != 0)
        return rc;
    return IPC_MASK_SetCfg(s32Chn, static_cast<const IPC_CFG_MASK_S *>(pParam));
}

namespace {

// Stops the ISP channels and the input of sensor s, sets wdr and starts it again. 0 or -1.
int RestartVi(int s, int wdr) {
    // The caller has to stop the sensor's three ISP channels beforehand; this function handles the
    // input alone. The WDR mode is set between stop and start, while no input is running.
    IPC_VI_StopVi(s);
    IPC_VI_SetWdr(s, wdr);
    return IPC_VI_StartVi(s);
}

// Counterpart of the channel stop loop in IPC_VIDEO_RefreshImage, used after a successful restart
// and after a rollback alike. The channels start before the sensor's ISP.
void StartSensorIsp(int s) {
    for (int c = 3 * s; c < 3 * s + 3; c++)
        IPC_ISP_ChnStart(c);
    IPC_VI_StartIsp(s);
}

}  // namespace

// Compares the new record with the stored one field group by field group and calls just the
// setters concerned, apart from white balance, which is set on each change. WDR comes first
// because it restarts the input, and rotation comes late because it may stop the streams.
extern "C" int IPC_VIDEO_RefreshImage(int s32Chn, const void *pParam) {
    if (!pParam) {
        IPC_LOG_ERR(VIDEO, "refresh image failed with config is null\n");
        return -1;
    }
    const IPC_CFG_IMAGE_S &nw = *static_cast<const IPC_CFG_IMAGE_S *>(pParam);
    IPC_CFG_IMAGE_S old;
    int rc = ReadCurrent(s32Chn, IPC_CFG_VIDEO_IMAGE, pParam, &old, "Get image config failed!\n",
                         "image config not change\n");
    if (rc != 0)
        return rc;
    int s = s32Chn;
    if (nw.u8WDR != old.u8WDR) {
        for (int c = 3 * s; c < 3 * s + 3; c++)
            IPC_ISP_ChnStop(c);
        // When the input does not start in the new mode, the old mode is set, input and ISP are
        // started again, and none of the other new values is applied.
        if (RestartVi(s, nw.u8WDR) != 0) {
            IPC_LOG_ERR(VIDEO, "image start vi error\n");
            IPC_VI_SetWdr(s, old.u8WDR);
            IPC_VI_StartVi(s);
            StartSensorIsp(s);
            return -1;
        }
        StartSensorIsp(s);
        // The restarted ISP first gets the old record's values. The comparisons below are made
        // against that same record, so they then add exactly what the new one changes.
        IPC_ISP_SetMirrorAndFlip(s, old.u8Mirror, old.u8Flip);
        IPC_ISP_SetCSCAttr(s, &old);
        IPC_ISP_SetWBAttr(s, &old);
        // The old exposure settings are put back just when WDR is now off, matching the condition
        // on the exposure update further down.
        if (nw.u8WDR == 0)
            IPC_ISP_SetExpAttr(s, &old);
        // A negative status means there is no usable IR-cut state, and the calibration is then
        // left as it is.
        int st = IPC_IRCUT_GetStatus(s);
        if (st >= 0)
            IPC_IRCUT_ReloadCalib(s, st);
    }
    if (nw.u8HLCLevel != old.u8HLCLevel)
        IPC_ISP_SetExpAttr(s, &nw);
    if (nw.u8Brightness != old.u8Brightness || nw.u8Saturation != old.u8Saturation ||
        nw.u8Contrast != old.u8Contrast || nw.u8Sharpen != old.u8Sharpen || nw.u8Hue != old.u8Hue) {
        if (IPC_ISP_SetCSCAttr(s, &nw) != 0) {
            IPC_LOG_ERR(VIDEO, "image set csc attr error\n");
            return -1;
        }
    }
    if (nw.u8Flip != old.u8Flip || nw.u8Mirror != old.u8Mirror)
        IPC_ISP_SetMirrorAndFlip(s, nw.u8Mirror, nw.u8Flip);
    // Exposure mode, manual time and anti-flicker are applied with WDR off. With WDR on, a change
    // in them has no effect in this call.
    if (nw.u8WDR == 0 && (nw.u8ExpMode != old.u8ExpMode || nw.u32MExpTime != old.u32MExpTime ||
                          nw.u8AntiFlicker != old.u8AntiFlicker))
        IPC_ISP_SetExpAttr(s, &nw);
    IPC_ISP_SetWBAttr(s, &nw);
    if (nw.u8Rotate != old.u8Rotate) {
        // Bit 0 tells whether the picture lies on its side. Going from 0 to 1 gives 1 and swaps;
        // going from 1 to 3 gives 2, whose bit 0 is clear, so the streams keep running.
        bool swap = ((nw.u8Rotate ^ old.u8Rotate) & 1u) != 0;  // width and height change places
        // A swap changes the picture size under the encoder, so OSD, streams and masks are down
        // while the rotation is set. They return in reverse order: masks, streams, OSD.
        if (swap) {
            IPC_OSD_Stop(s);
            StopSensorStreams(s);
            IPC_MASK_Stop(s);
        }
        // LDC values travel in the same call, which is why the branch for an LDC change is needed
        // just when the rotation stays the same.
        IPC_PPU_SetDewarpAttr(s, nw.u8LDC, nw.u8LDCLevel, nw.u8Rotate);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (swap) {
            IPC_MASK_Start(s);
            StartSensorStreams(s);
            IPC_OSD_Start(s);
        }
    } else if (nw.u8LDC != old.u8LDC || nw.u8LDCLevel != old.u8LDCLevel) {
        IPC_PPU_SetDewarpAttr(s, nw.u8LDC, nw.u8LDCLevel, nw.u8Rotate);
    }
    if (nw.u8FullColor != old.u8FullColor || nw.u32Ircut != old.u32Ircut ||
        nw.u32DayToNight != old.u32DayToNight || nw.u32NightToDay != old.u32NightToDay)
        IPC_IRCUT_SetCfg(s, &nw);
    return 0;
}

namespace {

// Post-processing channel 3 of grp on the display. 0 or -1.
int SwitchDisplay(int grp) {
    // The new group has to deliver before the display is bound to it. If the display start fails,
    // the post-processing channel stays running and the caller stops it.
    if (IPC_PPU_Start(grp, 3) != 0) {
        IPC_LOG_ERR(VIDEO, "ppugrp(%d) ppuchn(%d) start failed\n", grp, 3);
        return -1;
    }
    // The display binds the new group from now on.
    IPC_VO_SetPpuGrp(grp);
    if (IPC_VO_StartChn() != 0) {
        IPC_LOG_ERR(VIDEO, "vo start failed\n");
        return -1;
    }
    return 0;
}

// A failed display refresh: the inset of the running record again; -1.
int RestoreVoutCfg(const IPC_CFG_VOUT_S &nw, const IPC_CFG_VOUT_S &old) {
    // The condition mirrors the one under which the refresh applied the new inset, so an untouched
    // inset is not set again. The fixed -1 lets callers return this call directly.
    if (memcmp(&nw.stPicInPicSize, &old.stPicInPicSize, sizeof old.stPicInPicSize) != 0 ||
        nw.u8PicInPicLayer != old.u8PicInPicLayer)
        IPC_VO_SetCfg(&old);
    return -1;
}

}  // namespace

// Works on record 0 whatever channel is passed. The inset is applied first, then the display moves
// to another group if that is allowed; when the move fails, both are put back.
extern "C" int IPC_VIDEO_RefreshVout(int s32Chn, const void *pParam) {
    (void)s32Chn;
    if (!pParam) {
        IPC_LOG_ERR(VIDEO, "refresh vout failed with config is null\n");
        return -1;
    }
    const IPC_CFG_VOUT_S &nw = *static_cast<const IPC_CFG_VOUT_S *>(pParam);
    IPC_CFG_VOUT_S old;
    IPC_CFG_CAPABILITY_S cap;
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_VOUT, &old) != 0 ||
        IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap) != 0) {
        IPC_LOG_ERR(VIDEO, "Get vout config failed!\n");
        return -1;
    }
    const IPC_CFG_RECT_S &a = nw.stPicInPicSize, &b = old.stPicInPicSize;
    if (nw.u8PicInPicLayer != old.u8PicInPicLayer || a.s32X != b.s32X || a.s32Y != b.s32Y ||
        a.u16Width != b.u16Width || a.u16Height != b.u16Height)
        IPC_VO_SetCfg(&nw);
    // The shown group may change when sensor 0 is the sole enabled sensor or the display has no
    // picture-in-picture. Otherwise a different group in the record is passed over and 0 is
    // returned.
    if ((cap.u8SnsEnable == 1 || cap.u8VoutPicInPic == 0) && nw.s32PpuGrp != old.s32PpuGrp) {
        IPC_VO_StopChn();
        // The old group is still bound at this point, so starting the display again is enough to
        // return to it.
        if (IPC_PPU_Stop(old.s32PpuGrp, 3) != 0) {
            IPC_VO_StartChn();
            return RestoreVoutCfg(nw, old);
        }
        if (SwitchDisplay(nw.s32PpuGrp) != 0) {
            // Back to the group that was shown.
            IPC_VO_StopChn();
            // The half-started new group is stopped before the old one starts again. From 0 to 1,
            // for example, channel 3 of group 1 stops and channel 3 of group 0 returns.
            IPC_PPU_Stop(nw.s32PpuGrp, 3);
            if (SwitchDisplay(old.s32PpuGrp) != 0)
                IPC_LOG_ERR(VIDEO, "vo restore failed!\n");
            return RestoreVoutCfg(nw, old);
        }
    }
    return 0;
}

extern "C" int IPC_VIDEO_RefreshPicinPic(int s32Chn, const void *pParam) {
    if (!pParam) {
        IPC_LOG_ERR(VIDEO, "refresh PicinPic failed with config is null\n");
        return -1;
    }
    const IPC_CFG_PICINPIC_S &nw = *static_cast<const IPC_CFG_PICINPIC_S *>(pParam);
    IPC_CFG_PICINPIC_S old;
    int rc = ReadCurrent(s32Chn, IPC_CFG_VIDEO_PICINPIC, pParam, &old, "Get stream config failed!\n",
                         "stream config not change\n");
    if (rc != 0)
        return rc;
    const IPC_CFG_RECT_S &a = nw.stSize, &b = old.stSize;
    // Layer and rectangle are all that reaches the encoder. A record that differs elsewhere
    // returns 0 without a call, so it still counts as accepted.
    if (nw.u8Layer == old.u8Layer && a.s32X == b.s32X && a.s32Y == b.s32Y && a.u16Width == b.u16Width &&
        a.u16Height == b.u16Height)
        return 0;
    IPC_VENC_SetPicInPic(nw.u8Layer, &nw.stSize);
    return 0;
}

extern "C" void IPC_VIDEO_RegisterRefresh(void) {
    // The position in this table is the record id minus 1: id 1 gets the vin callback, id 8 the
    // PicinPic one. A new entry has to keep that order and raise the loop limit.
    static const IPC_CFG_REFRESH_FN kCallbacks[] = {
        IPC_VIDEO_RefreshVin,  IPC_VIDEO_RefreshStream, IPC_VIDEO_RefreshSnap, IPC_VIDEO_RefreshOsd,
        IPC_VIDEO_RefreshMask, IPC_VIDEO_RefreshImage,  IPC_VIDEO_RefreshVout, IPC_VIDEO_RefreshPicinPic,
    };
    for (int id = 1; id <= 8; id++)
        IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_VIDEO, id, kCallbacks[id - 1]);
}
