// Video encoding: encoder channels, their stream threads and the per-second
// statistics.
#include "ipc_video_venc.h"

#include "ipc_cfg.h"
#include "ipc_cfg_option.h"
#include "ipc_dbg_log.h"
#include "ipc_mbuffer.h"
#include "ipc_video_ppu.h"
#include "ipc_video_snap.h"
#include "ipc_video_vo.h"
#include "vxi_sys.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <sys/prctl.h>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Runs the video encoder channels and moves their output into the frame buffers that readers use.
// IPC_VENC_Init opens a buffer and a channel for each stream it enables and starts a thread that
// polls the channel, joins parameter sets to their key picture and writes the frames. A further
// thread turns the running counters into per-second figures. All state sits in g_venc; a stream's
// mutex guards the pause and resume handshake, which must finish before a channel is destroyed.
// Even streams are main encoders, and odd ones are scaled from the stream just before them.
constexpr int kMainPpuChn = 2;
// Longest time a start or stop waits for the stream thread to answer; both carry on when it runs
// out.
constexpr auto kHandshakeWait = std::chrono::seconds(3);
constexpr auto kPollPause = std::chrono::milliseconds(10);
constexpr auto kErrorPause = std::chrono::seconds(1);

// Values of u32Encodec in the stream record. Frame headers carry the value plus one.
enum { kCodecH264 = 0, kCodecH265 = 1, kCodecMjpeg = 2 };
// Values of u32RcMode, so the order matters. kRcAvbr and kRcQpmap have no case in
// IPC_VENC_ChnAttrInit and are refused there.
enum { kRcCbr = 0, kRcVbr, kRcAvbr, kRcQvbr, kRcCvbr, kRcQpmap, kRcFixqp };

struct Stream {
    // Set when the stream is configured, and stays set while it is stopped.
    std::atomic<bool> enabled{false};
    // True while the encoder channel exists; a stop clears it and the next start creates the
    // channel again.
    std::atomic<bool> created{false};
    int ppuGrp = 0;
    int ppuChn = kMainPpuChn;
    int index = 0;
    int vencChn = 0;

    // The four counters of IPC_VENC_GetBitInfo.
    std::shared_mutex statMu;
    // The stream thread adds to the cur pair; the statistics thread copies it to the last pair and
    // zeroes it.
    uint16_t curFrames = 0, lastFrames = 0;
    uint32_t curBytes = 0, lastBytes = 0;

    // Pause and resume of the stream thread; every flag below lives under mu,
    // so a wake-up is never lost between a test and a wait.
    std::mutex mu;
    std::condition_variable resumeCv, ackCv;
    // Clearing this asks the thread to end, whereas clearing getActive just parks it.
    bool threadStarted = false;
    bool getActive = false;
    bool paused = false; /* the thread is out of its reading loop */
    // Kept across stop and start, so joinable() tells whether there is a parked thread to wake or
    // a new one to create.
    std::thread thread;

    // The record in force. A sub stream also reads its main stream's copy for the source rate.
    IPC_CFG_STREAM_S applied{};
    bool derived = false; /* a sub stream, scaled from its main encoder */
    // Parameter sets and SEI waiting for their key picture; the buffer is reused from one key
    // frame to the next.
    std::vector<uint8_t> assembly;
    MBUFFER_READER_S *writer = nullptr;

    // What the stream thread puts in each frame header; set with the applied
    // record, read by the thread and the overlay's queries.
    std::atomic<uint32_t> picSize{0}; /* width << 16 | height, 0 when unknown */
    std::atomic<uint32_t> encodec{0};
    std::atomic<uint32_t> fps{0};
};

struct VencState {
    bool init = false;
    Stream streams[IPC_VENC_STREAM_NUM];
    int tof = 0;
    int stitch = 0;
    bool pip = false;

    std::thread bitInfo;
    std::mutex bitMu;
    std::condition_variable bitCv;
    // Guarded by bitMu once the thread runs, so that a stop request cannot slip in between its
    // test and its wait.
    bool bitRun = false;
};

VencState g_venc;

bool BadStream(int k) {
    if (k < 0 || k >= IPC_VENC_STREAM_NUM) {
        IPC_LOG_ERR(VIDEO, "stream id (%d) is error\n", k);
        return true;
    }
    return false;
}

bool IsMain(const Stream &st) {
    return !st.derived;
}

// Tells whether pictures reach the encoder through a system bind to the PPU. CreateChn binds and
// DestroyStream unbinds on this answer, so it must not change while a channel exists.
bool Bound(const Stream &st) {
    return IsMain(st) && !g_venc.pip;
}

// Source and target rate: a sub stream takes its main stream's pictures.
void StreamRates(int k, const IPC_CFG_STREAM_S &rec, unsigned int *src, unsigned int *dst) {
    // With the main stream at 25, a sub stream asking for 15 gets source 25 and target 15; one
    // asking for 30 is held at 25, since it cannot exceed what it is fed.
    const Stream &st = g_venc.streams[k];
    if (!st.derived) {
        *src = *dst = rec.u32Framerate;
        return;
    }
    *src = g_venc.streams[k - 1].applied.u32Framerate;
    *dst = std::min(*src, rec.u32Framerate);
}

// Encoded picture of a record: rotated with the stream's picture, doubled when stitched.
int EncodedSize(int k, const IPC_CFG_STREAM_S &rec, unsigned int *w, unsigned int *h) {
    if (IPC_VIDEO_GetResolution(rec.u32Resolution, w, h) != 0)
        return -1;
    const Stream &st = g_venc.streams[k];
    // The rotation is read at the time of the call, so the same record can give another size after
    // the picture has been turned.
    int rot = IPC_PPU_GetChnRotate(st.ppuGrp, st.ppuChn);
    if (rot == 1 || rot == 3)
        std::swap(*w, *h);
    // Doubling comes after the swap because stitching applies to the turned picture. 1920 by 1080
    // with rotation 1 and stitch 1 becomes 1080 by 1920, then 2160 by 1920; the other order would
    // give 1080 by 3840.
    if (g_venc.stitch == 1)
        *w *= 2;
    else if (g_venc.stitch == 2)
        *h *= 2;
    return 0;
}

// Republishes size, rate and codec for the stream thread and the queries. Call it after applied
// and derived are set, as both feed the results; an unknown resolution is published as size 0.
void NoteApplied(int k) {
    Stream &st = g_venc.streams[k];
    unsigned int w = 0, h = 0, src = 0, dst = 0;
    st.picSize = EncodedSize(k, st.applied, &w, &h) == 0 ? (w << 16 | h) : 0;
    StreamRates(k, st.applied, &src, &dst);
    st.fps = dst;
    st.encodec = st.applied.u32Encodec;
}

// Waits up to d or until the stream is asked to stop; false when asked.
bool PauseUnlessStopped(Stream &st, std::chrono::milliseconds d) {
    // The flags are tested under the mutex, so a stop cuts even the one-second error pause short.
    // A plain timeout returns true.
    std::unique_lock<std::mutex> g(st.mu);
    st.resumeCv.wait_for(g, d, [&] { return !st.getActive || !st.threadStarted; });
    return st.getActive && st.threadStarted;
}

bool Reading(Stream &st) {
    std::lock_guard<std::mutex> g(st.mu);
    return st.threadStarted && st.getActive;
}

// Fills the frame header from the published values and hands the data to the stream's writer.
void WriteFrame(Stream &st, const uint8_t *data, uint32_t len, uint8_t kind, uint64_t pts) {
    MBUFFER_FRAME_HEAD_S head;
    memset(&head, 0, sizeof(head));
    head.u32FrameType = MBUFFER_FRAME_TYPE_VIDEO;
    head.u32PicSize = st.picSize;
    head.u8FrameKind = kind;
    head.u8FrameRate = static_cast<uint8_t>(st.fps);
    head.u8VideoCodec = static_cast<uint8_t>(st.encodec + 1);
    head.u32PayloadLen = len;
    head.u64Pts = pts;
    // A failed write returns before the counters, so the statistics show just what reached the
    // buffer.
    if (IPC_MBUFFER_WriteFrame(st.writer, data, static_cast<int>(len), &head) < 0)
        return;
    std::unique_lock<std::shared_mutex> g(st.statMu);
    st.curBytes += len;
    st.curFrames++;
}

// Running out of memory drops all that was collected, so no partial key frame is written. Catching
// the exception here also keeps it from ending the process through the stream thread.
bool Append(Stream &st, const uint8_t *data, uint32_t len) {
    try {
        st.assembly.insert(st.assembly.end(), data, data + len);
        return true;
    } catch (const std::bad_alloc &) {
        IPC_LOG_ERR(VIDEO, "data buff malloc error\n");
        st.assembly.clear();
        return false;
    }
}

// Parameter sets and SEI wait for the picture they belong to, so that a key
// frame in the buffer can be decoded on its own.
bool HeldNal(uint32_t codec, uint32_t type) {
    if (codec == kCodecH264)
        return type == VXI_H264E_NALU_SEI || type == VXI_H264E_NALU_SPS || type == VXI_H264E_NALU_PPS;
    // Any codec other than H.264 is taken as H.265, which holds because SaveStream handles MJPEG
    // before asking.
    return type == VXI_H265E_NALU_SEI || type == VXI_H265E_NALU_VPS || type == VXI_H265E_NALU_SPS ||
           type == VXI_H265E_NALU_PPS;
}

bool KeyNal(uint32_t codec, uint32_t type) {
    if (codec == kCodecH264)
        return type == VXI_H264E_NALU_IDRSLICE || type == VXI_H264E_NALU_ISLICE;
    return type == VXI_H265E_NALU_IDRSLICE || type == VXI_H265E_NALU_ISLICE;
}

// Sorts the packs of one read. An SPS of 20 bytes, a PPS of 8 and an IDR slice of 5000 leave as
// one frame of 5028 bytes, while other slices and JPEG pictures are written pack by pack.
void SaveStream(Stream &st, const VXI_VENC_STREAM_S &s) {
    uint32_t codec = st.encodec;
    for (uint32_t i = 0; i < s.u32PackCount; i++) {
        const VXI_VENC_PACK_S &p = s.pstPack[i];
        // The first pack without payload ends the loop, and any packs after it are not looked at.
        // The test also keeps the subtraction below from wrapping.
        if (p.u32Len == 0 || p.u32Offset >= p.u32Len || !p.pu8Addr)
            break;
        const uint8_t *data = p.pu8Addr + p.u32Offset;
        // The payload starts at the offset: a length of 1000 with offset 64 leaves 936 bytes.
        uint32_t len = p.u32Len - p.u32Offset;
        if (codec == kCodecMjpeg) {
            WriteFrame(st, data, len, MBUFFER_VIDEO_KIND_JPEG, p.u64PTS);
        } else if (KeyNal(codec, p.u32DataType)) {
            if (Append(st, data, len))
                WriteFrame(st, st.assembly.data(), static_cast<uint32_t>(st.assembly.size()),
                           MBUFFER_VIDEO_KIND_IDR, p.u64PTS);
            // Cleared whether or not the append worked, so the next key frame starts from nothing.
            st.assembly.clear();
        } else if (HeldNal(codec, p.u32DataType)) {
            Append(st, data, len);
        } else {
            WriteFrame(st, data, len, MBUFFER_VIDEO_KIND_OTHER, p.u64PTS);
            // Sets held ahead of an ordinary picture are dropped here, so they cannot be glued to
            // a later key frame.
            st.assembly.clear();
        }
    }
}

// Body of a stream thread: read until told to stop, report the pause, then sleep until resumed or
// ended. The channel may be destroyed and created again while the thread is parked.
void GetStreamProc(Stream *pst) {
    Stream &st = *pst;
    char name[16];
    snprintf(name, sizeof(name), "GetStream%d", st.vencChn);
    prctl(PR_SET_NAME, name, 0, 0, 0);
    std::vector<VXI_VENC_PACK_S> packs;
    const int32_t empty = VXI_ERR_CODE(VXI_ID_VENC, VXI_EN_BUF_EMPTY);
    for (;;) {
        {
            std::lock_guard<std::mutex> g(st.mu);
            // This is the answer IPC_VENC_StartStream waits for when it wakes a parked thread.
            st.paused = false;
        }
        st.ackCv.notify_all();
        while (Reading(st)) {
            // Allocated on first use and then kept; a failure is retried after a short pause
            // instead of ending the thread.
            if (packs.empty()) {
                try {
                    packs.resize(IPC_VENC_PACK_NUM);
                } catch (const std::bad_alloc &) {
                    std::this_thread::sleep_for(kPollPause);
                    continue;
                }
            }
            VXI_VENC_STREAM_S s;
            // The array is reused, so old lengths and addresses are wiped before each read. A pack
            // that was not filled then has length 0, which stops SaveStream.
            memset(packs.data(), 0, packs.size() * sizeof(VXI_VENC_PACK_S));
            s.pstPack = packs.data();
            s.u32PackCount = IPC_VENC_PACK_NUM;
            s.u32Seq = 0;
            int32_t r = VXI_VENC_GetStream(st.vencChn, &s, 0);
            if (r == empty) {  // nothing encoded yet: not an error
                PauseUnlessStopped(st, kPollPause);
                continue;
            }
            if (r != 0) {
                IPC_LOG_ERR(VIDEO, "VXI_VENC_GetStream failed with %#x!\n", r);
                PauseUnlessStopped(st, kErrorPause);
                continue;
            }
            // SaveStream reads the packs' own memory, so it must finish before the packs are
            // released. The release follows even when a frame could not be written.
            SaveStream(st, s);
            r = VXI_VENC_ReleaseStream(st.vencChn, &s);
            if (r != 0) {
                IPC_LOG_ERR(VIDEO, "VXI_VENC_ReleaseStream failed!\n");
                PauseUnlessStopped(st, kErrorPause);
            } else {
                PauseUnlessStopped(st, kPollPause);
            }
        }
        // From here the mutex is held until the wait gives it up, so a start request falls either
        // before the tests below or after the thread is asleep, and is not lost.
        std::unique_lock<std::mutex> g(st.mu);
        st.assembly.clear();  // held parameter sets belong to the channel that is going
        // Once this is seen, the stopping side may destroy the channel, because the thread makes
        // no more encoder calls until it is resumed.
        st.paused = true;
        st.ackCv.notify_all();
        IPC_LOG_PRI(VIDEO, "Stream (%d) stop get frame\n", st.index);
        if (!st.threadStarted)
            break;
        // A new start may have come in before the lock was taken; the thread then goes back to
        // reading without sleeping.
        if (st.getActive)
            continue;
        st.resumeCv.wait(g, [&] { return st.getActive || !st.threadStarted; });
        if (!st.threadStarted)
            break;
    }
    st.assembly.shrink_to_fit();
}

// Once a second, moves the running counters of active streams into the reported pair. It holds
// bitMu while taking a stream's locks, so no code may take bitMu while holding one of those.
void BitInfoProc() {
    prctl(PR_SET_NAME, "VencBitInfo", 0, 0, 0);
    std::unique_lock<std::mutex> g(g_venc.bitMu);
    while (g_venc.bitRun) {
        g_venc.bitCv.wait_for(g, std::chrono::seconds(1), [] { return !g_venc.bitRun; });
        if (!g_venc.bitRun)
            break;
        for (Stream &st : g_venc.streams) {
            if (!st.enabled)
                continue;
            bool active;
            {
                std::lock_guard<std::mutex> s(st.mu);
                active = st.getActive;
            }
            // A paused stream keeps reporting its last full second.
            if (!active)
                continue;
            // Copy and reset share one exclusive lock, so a frame is counted in exactly one period
            // and its bytes stay with it.
            std::unique_lock<std::shared_mutex> w(st.statMu);
            st.lastFrames = st.curFrames;
            st.lastBytes = st.curBytes;
            st.curFrames = 0;
            st.curBytes = 0;
        }
    }
}

// Does nothing harmful for a stream whose thread was never created, which lets Teardown use it
// after a partial setup.
void EndStreamThread(Stream &st) {
    {
        std::lock_guard<std::mutex> g(st.mu);
        st.threadStarted = false;
        st.getActive = false;
    }
    st.resumeCv.notify_all();
    // Joined after the mutex is released, since the thread needs that mutex to see the flags and
    // leave.
    if (st.thread.joinable())
        st.thread.join();
}

// Everything IPC_VENC_Init may have set up, in reverse.
void Teardown() {
    IPC_VENC_StopPicInPic();
    for (int k = 0; k < IPC_VENC_STREAM_NUM; k++) {
        Stream &st = g_venc.streams[k];
        if (!st.enabled)
            continue;
        IPC_VENC_StopStream(k);
        // The thread has to be gone before its writer is closed, because WriteFrame uses the
        // writer without a lock.
        EndStreamThread(st);
        if (st.writer) {
            IPC_MBUFFER_CloseWrite(st.writer);
            st.writer = nullptr;
        }
        IPC_MBUFFER_UnInit(k);
        st.enabled = false;
    }
    IPC_VENC_DestroySnap();
    {
        std::lock_guard<std::mutex> g(g_venc.bitMu);
        g_venc.bitRun = false;
    }
    g_venc.bitCv.notify_all();
    if (g_venc.bitInfo.joinable())
        g_venc.bitInfo.join();
}

// Fields are reset one at a time because a Stream holds mutexes and atomics and cannot be assigned
// as a whole. No thread may be using it at this point.
void ClearStream(Stream &st, int k) {
    st.enabled = false;
    st.created = false;
    st.ppuGrp = 0;
    st.ppuChn = kMainPpuChn;
    st.index = st.vencChn = k;
    st.curFrames = st.lastFrames = 0;
    st.curBytes = st.lastBytes = 0;
    st.threadStarted = st.getActive = st.paused = false;
    memset(&st.applied, 0, sizeof(st.applied));
    st.derived = false;
    st.assembly.clear();
    st.writer = nullptr;
    st.picSize = 0;
    st.encodec = 0;
    st.fps = 0;
}

// Bytes of stream k's buffer: the largest picture its Resolution option allows.
int BufferSize(int k, int *bytes) {
    IPC_CFG_OPTION_S *table = nullptr;
    IPC_CFG_OPTION_S *res = nullptr;
    if (IPC_CFG_GetOptions(k, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &table) != 0 || !table ||
        !(res = IPC_CFG_FindOption(table, "Resolution"))) {
        IPC_LOG_ERR(VIDEO, "cfg get options failed!\n");
        return -1;
    }
    unsigned int w = 0, h = 0;
    // A negative maximum is refused before the cast, which would turn it into a huge resolution
    // number.
    if (res->dMax < 0 || IPC_VIDEO_GetResolution(static_cast<unsigned int>(res->dMax), &w, &h) != 0) {
        IPC_LOG_ERR(VIDEO, "IPC_VIDEO_GetResolution failed!\n");
        return -1;
    }
    *bytes = static_cast<int>(w * h * 3 / 2 * (g_venc.stitch ? 2 : 1));
    return 0;
}

int SetUpStream(int k, const IPC_CFG_STREAM_S &rec) {
    Stream &st = g_venc.streams[k];
    // Set before anything can fail, because Teardown passes over streams that are not enabled and
    // would leave this one's resources behind.
    st.enabled = true;
    st.ppuGrp = rec.s32Channel;
    st.ppuChn = kMainPpuChn;
    st.index = st.vencChn = k;
    st.applied = rec;
    // Stream 1 scales from 0 and stream 3 from 2, so k - 1 is a valid index for any derived
    // stream. This must be known before NoteApplied works out the rate.
    st.derived = (k % 2) == 1;
    NoteApplied(k);
    int bytes = 0;
    if (BufferSize(k, &bytes) != 0)
        return -1;
    if (IPC_MBUFFER_Init(k, bytes) != 0) {
        IPC_LOG_ERR(VIDEO, "stream id (%d) mediabuf init error\n", k);
        return -1;
    }
    // Opened before the start below, since the new thread may write its first frame at once.
    st.writer = IPC_MBUFFER_OpenWrite(k);
    if (!st.writer) {
        IPC_MBUFFER_UnInit(k);
        IPC_LOG_ERR(VIDEO, "stream id (%d) add mediabuf write error\n", k);
        return -1;
    }
    if (IPC_VENC_StartStream(k) != 0) {
        IPC_LOG_ERR(VIDEO, "venc (%d) start failed\n", k);
        return -1;
    }
    return 0;
}

// The snapshot channel goes on the first encoder channel no stream uses.
int FirstFreeChn() {
    int c = 0;
    while (c < IPC_VENC_STREAM_NUM && g_venc.streams[c].enabled)
        c++;
    return c;
}

// Creates the channel, starts reception and then binds the source; a failed step undoes the ones
// before it, so after -1 no channel is left.
int CreateChn(Stream &st) {
    VXI_VENC_CHN_ATTR_S attr;
    if (IPC_VENC_ChnAttrInit(st.index, &st.applied, &attr) != 0) {
        IPC_LOG_ERR(VIDEO, "stream (%d) venc attr init failed\n", st.index);
        return -1;
    }
    int32_t r = VXI_VENC_CreateChn(st.vencChn, &attr);
    if (r != 0) {
        IPC_LOG_ERR(VIDEO, "VXI_VENC_CreateChn [%d] failed with %#x!\n", st.vencChn, r);
        return -1;
    }
    VXI_VENC_RECV_PIC_PARAM_S recv = {-1};
    r = VXI_VENC_StartRecvFrame(st.vencChn, &recv);
    if (r != 0) {
        IPC_LOG_ERR(VIDEO, "VXI_VENC_StartRecvFrame failed with%#x! \n", r);
        VXI_VENC_DestroyChn(st.vencChn);
        return -1;
    }
    // Bound last, so pictures start to arrive at a channel that is already receiving.
    if (Bound(st)) {
        IPC_LOG_PRI(VIDEO, "venc(%d) bind ppugrp(%d) ppuchn(%d)\n", st.vencChn, st.ppuGrp, st.ppuChn);
        VXI_CHN_S src = {VXI_ID_PPU, st.ppuGrp, st.ppuChn};
        VXI_CHN_S dst = {VXI_ID_VENC, 0, st.vencChn};
        if (VXI_SYS_Bind(&src, &dst) != 0) {
            IPC_LOG_ERR(VIDEO, "VXI_SYS_Bind(PPU[%d-%d]-VENC[%d]) failed!\n", st.ppuGrp, st.ppuChn,
                        st.vencChn);
            IPC_LOG_ERR(VIDEO, "Venc [%d] stream bind isp failed!\n", st.vencChn);
            VXI_VENC_StopRecvFrame(st.vencChn);
            VXI_VENC_DestroyChn(st.vencChn);
            return -1;
        }
    } else if (st.derived) {
        IPC_LOG_PRI(VIDEO, "venc(%d) down scaler main stream\n", st.vencChn);
    }
    return 0;
}

}  // namespace

// Turns a stream record into encoder attributes. The stream's own state counts as well: its
// rotation, the stitch mode and whether it is a sub stream. After -1 the attributes may be half
// filled and must not be used.
extern "C" int IPC_VENC_ChnAttrInit(int k, const IPC_CFG_STREAM_S *rec, VXI_VENC_CHN_ATTR_S *attr) {
    if (!rec || !attr || BadStream(k))
        return -1;
    // Fields that a codec or rate mode does not set stay zero because of this.
    memset(attr, 0, sizeof(*attr));
    if (rec->u32Encodec > kCodecMjpeg) {
        IPC_LOG_ERR(VIDEO, "cann't support this enType (%d) in this version!\n", rec->u32Encodec);
        return -1;
    }
    unsigned int w = 0, h = 0;
    if (EncodedSize(k, *rec, &w, &h) != 0) {
        IPC_LOG_ERR(VIDEO, "stream %d parse resolution failed\n", k);
        return -1;
    }
    const Stream &st = g_venc.streams[k];
    attr->enType = IPC_VIDEO_GetPayloadType(rec->u32Encodec);
    attr->u32MaxPicWidth = attr->u32PicWidth = w;
    attr->u32MaxPicHeight = attr->u32PicHeight = h;
    attr->u32Profile = rec->u32Profile;
    // A sub stream names its main stream's channel as its source.
    if (st.derived) {
        attr->bScaleFromChn = 1;
        attr->u32SrcChn = static_cast<uint32_t>(g_venc.streams[k - 1].vencChn);
    }
    // MJPEG needs just a quality factor, so rate control and GOP settings are skipped.
    if (rec->u32Encodec == kCodecMjpeg) {
        attr->u32Qfactor = rec->u32Quality;
        return 0;
    }
    bool h265 = rec->u32Encodec == kCodecH265;
    unsigned int src = 0, dst = 0;
    StreamRates(k, *rec, &src, &dst);
    switch (rec->u32RcMode) {
        case kRcCbr:
        case kRcVbr: {
            // The two modes share a layout but not their limits. CBR takes u32Bitrate and leaves
            // QP free from 0 to 51; VBR takes u32MaxBitrate and keeps QP at 30 or above, so easy
            // scenes use fewer bits. A record value of 4096 becomes 4096000.
            bool cbr = rec->u32RcMode == kRcCbr;
            attr->enRcMode = cbr ? (h265 ? VXI_VENC_RC_H265CBR : VXI_VENC_RC_H264CBR)
                                 : (h265 ? VXI_VENC_RC_H265VBR : VXI_VENC_RC_H264VBR);
            VXI_VENC_RC_BR_S &br = attr->unRc.stBr;
            br.u32Gop = rec->u32Gop;
            br.u32StatTime = 1;
            br.u32SrcFrameRate = src;
            br.u32DstFrameRate = dst;
            br.u32BitRate = (cbr ? rec->u32Bitrate : rec->u32MaxBitrate) * 1000;
            br.u8MinIQp = cbr ? 0 : 30;
            br.u8MaxIQp = 51;
            br.u8MinQp = cbr ? 0 : 30;
            br.u8MaxQp = 51;
            br.u16MaxReEncodeTimes = 10;
            break;
        }
        case kRcQvbr: {
            attr->enRcMode = h265 ? VXI_VENC_RC_H265QVBR : VXI_VENC_RC_H264QVBR;
            VXI_VENC_RC_BR_S &br = attr->unRc.stBr;
            br.u32Gop = rec->u32Gop;
            br.u32StatTime = 1;
            br.u32SrcFrameRate = src;
            br.u32DstFrameRate = dst;
            // Based on u32Bitrate, not the maximum; the QP limits keep their zeros.
            br.u32BitRate = rec->u32Bitrate * 1000;
            break;
        }
        case kRcCvbr: {
            attr->enRcMode = h265 ? VXI_VENC_RC_H265CVBR : VXI_VENC_RC_H264CVBR;
            VXI_VENC_RC_CVBR_S &cv = attr->unRc.stCvbr;
            cv.u32Gop = rec->u32Gop;
            cv.u32StatTime = 1;
            cv.u32SrcFrameRate = src;
            cv.u32DstFrameRate = dst;
            cv.u32MaxBitRate = rec->u32MaxBitrate * 1000;
            cv.u32ShortTermStatTime = 1;
            cv.u32LongTermStatTime = 1;
            // The short and long term share one ceiling, and only the long term has a floor.
            cv.u32LongTermMaxBitrate = rec->u32MaxBitrate * 1000;
            cv.u32LongTermMinBitrate = rec->u32MinBitrate * 1000;
            break;
        }
        // Fixed QP sets no bit rate; the three QP values come straight from the record.
        case kRcFixqp: {
            attr->enRcMode = h265 ? VXI_VENC_RC_H265FIXQP : VXI_VENC_RC_H264FIXQP;
            VXI_VENC_RC_FIXQP_S &q = attr->unRc.stFixQp;
            q.u32Gop = rec->u32Gop;
            q.u32SrcFrameRate = src;
            q.u32DstFrameRate = dst;
            q.u32IQp = rec->u32IQp;
            q.u32PQp = rec->u32PQp;
            q.u32BQp = rec->u32BQp;
            break;
        }
        default:
            IPC_LOG_ERR(VIDEO, "enRcMode(%d) not support\n", rec->u32RcMode);
            return -1;
    }
    if (rec->u32GopMode == 0) {
        attr->enGopMode = 0;
        attr->s32IPQpDelta = 2;
    } else {
        IPC_LOG_ERR(VIDEO, "not support the gop mode !\n");
    }
    return 0;
}

// A second call without IPC_VENC_UnInit changes nothing and returns 0. After a failure init stays
// false, so the call can be repeated.
extern "C" int IPC_VENC_Init(const IPC_CFG_CAPABILITY_S *cap, const IPC_CFG_VIDEO_S *video) {
    if (!cap || !video) {
        IPC_LOG_ERR(VIDEO, "pstVideoCfg null\n");
        return -1;
    }
    if (g_venc.init) {
        IPC_LOG_WRN(VIDEO, "Venc is initialized !\n");
        return 0;
    }
    // Done before the statistics thread starts, as that thread walks all the streams.
    for (int k = 0; k < IPC_VENC_STREAM_NUM; k++)
        ClearStream(g_venc.streams[k], k);
    g_venc.tof = g_venc.stitch = 0;
    g_venc.pip = false;

    // Must be true before the thread starts, or its loop would end at once.
    g_venc.bitRun = true;
    try {
        g_venc.bitInfo = std::thread(BitInfoProc);
    } catch (const std::system_error &) {
        g_venc.bitRun = false;
        IPC_LOG_ERR(VIDEO, "create bit info task failed\n");
        return -1;
    }
    // These come before any stream is set up, because picture size, buffer size and binding depend
    // on them.
    g_venc.tof = cap->u8TOFSns;
    g_venc.stitch = cap->u8Stitch;
    if (cap->u8VencPicInPic) {
        g_venc.pip = true;
        IPC_VENC_SetPicInPic(video->stPicInPic.u8Layer, &video->stPicInPic.stSize);
    }

    int started = 0;
    for (int k = 0; k < IPC_VENC_STREAM_NUM; k++) {
        // Bit k of the mask enables stream k, and ToF or picture-in-picture leaves just the first
        // two. A mask of 0x0F with ToF therefore starts streams 0 and 1. Going upwards also
        // creates a main channel before the sub channel that scales from it.
        if (!(cap->u8StreamEnable & (1u << k)) || (k >= 2 && (g_venc.tof || g_venc.pip)))
            continue;
        if (SetUpStream(k, video->astStream[k]) != 0) {
            Teardown();
            return -1;
        }
        started++;
    }

    IPC_VENC_SnapPrepare(FirstFreeChn(), video->stCapture.u32Quality);
    // Snapshots are optional: a failure is logged and the streams keep running.
    if (IPC_VENC_CreateSnap() != 0)
        IPC_LOG_ERR(VIDEO, "jpeg snap create failed\n");

    if (g_venc.pip && IPC_VENC_StartPicInPic(g_venc.tof, g_venc.stitch) != 0) {
        Teardown();
        return -1;
    }
    g_venc.init = true;
    IPC_LOG_PRI(VIDEO, "VENC init success\n");
    return 0;
}

extern "C" void IPC_VENC_UnInit(void) {
    if (!g_venc.init) {
        IPC_LOG_WRN(VIDEO, "Venc is not init !\n");
        return;
    }
    Teardown();
    g_venc.init = false;
    IPC_LOG_PRI(VIDEO, "VENC uninit success\n");
}

// Creates the channel if there is none, then wakes the parked thread or starts a new one. A
// disabled stream is not an error and returns 0.
extern "C" int IPC_VENC_StartStream(int k) {
    if (BadStream(k))
        return -1;
    Stream &st = g_venc.streams[k];
    if (!st.enabled) {
        IPC_LOG_WRN(VIDEO, "stream (%d) not enable\n", k);
        return 0;
    }
    if (st.created) {
        IPC_LOG_WRN(VIDEO, "stream (%d) already create\n", k);
    } else {
        if (CreateChn(st) != 0) {
            IPC_LOG_ERR(VIDEO, "Create stream %d failed\n", k);
            return -1;
        }
        // Published again because the rotation may have changed since the record was stored.
        NoteApplied(k);
        st.created = true;
        IPC_LOG_PRI(VIDEO, "Create stream (%d) success\n", k);
    }
    std::unique_lock<std::mutex> g(st.mu);
    st.getActive = true;
    if (st.thread.joinable()) {
        st.resumeCv.notify_all();
        // Gives the thread time to leave its pause; the result is not tested, so the start
        // succeeds even when the wait runs out.
        st.ackCv.wait_for(g, kHandshakeWait, [&] { return !st.paused; });
    } else {
        st.threadStarted = true;
        st.paused = false;
        try {
            // The new thread blocks on the mutex held here until the unlock below, so it sees the
            // flags fully set. If creation fails, the channel stays and a later call tries just
            // the thread again.
            st.thread = std::thread(GetStreamProc, &st);
        } catch (const std::system_error &) {
            st.threadStarted = st.getActive = false;
            IPC_LOG_ERR(VIDEO, "create stream (%d) task failed\n", k);
            return -1;
        }
    }
    g.unlock();
    IPC_LOG_PRI(VIDEO, "Start get stream (%d) success\n", k);
    IPC_LOG_PRI(VIDEO, "VENVC start stream id(%d) success\n", k);
    return 0;
}

// Parks the thread first and destroys the channel second, so that no read is under way on a
// channel that goes away. The thread itself survives for the next start; EndStreamThread ends it.
extern "C" int IPC_VENC_StopStream(int k) {
    if (BadStream(k))
        return -1;
    Stream &st = g_venc.streams[k];
    if (!st.enabled) {
        IPC_LOG_WRN(VIDEO, "stream (%d) not enable\n", k);
        return 0;
    }
    if (st.created) {
        if (st.thread.joinable()) {
            std::unique_lock<std::mutex> g(st.mu);
            st.getActive = false;
            st.resumeCv.notify_all();
            // Returns at once when the thread is already parked, as on a repeated stop.
            if (!st.ackCv.wait_for(g, kHandshakeWait, [&] { return st.paused; }))
                IPC_LOG_ERR(VIDEO, "stream (%d) stop not acknowledged\n", k);
        }
        IPC_LOG_PRI(VIDEO, "Stop get stream (%d) success\n", k);
    } else {
        IPC_LOG_WRN(VIDEO, "stream %d not create\n", k);
    }
    IPC_VENC_DestroyStream(k);
    IPC_LOG_PRI(VIDEO, "VENC stop stream id(%d) success\n", k);
    return 0;
}

// Takes the channel down in the reverse order of CreateChn. The stream thread must be parked
// before this is called, which IPC_VENC_StopStream sees to.
extern "C" int IPC_VENC_DestroyStream(int k) {
    if (BadStream(k))
        return -1;
    Stream &st = g_venc.streams[k];
    if (!st.created) {
        IPC_LOG_WRN(VIDEO, "stream (%d) not create\n", k);
        return 0;
    }
    if (Bound(st)) {
        VXI_CHN_S src = {VXI_ID_PPU, st.ppuGrp, st.ppuChn};
        VXI_CHN_S dst = {VXI_ID_VENC, 0, st.vencChn};
        int32_t r = VXI_SYS_UnBind(&src, &dst);
        if (r != 0) {
            IPC_LOG_ERR(VIDEO, "VXI_SYS_UnBind(PPU-VENC) failed!\n");
            IPC_LOG_ERR(VIDEO, "IPC_VENC_UnBindPpu vechn[%d] failed with %#x!\n", st.vencChn, r);
            // created stays true here and on a failed destroy, so the call can be made again.
            return -1;
        }
    }
    int32_t r = VXI_VENC_StopRecvFrame(st.vencChn);
    // A failed stop is just logged; the destroy is still tried and decides the result.
    if (r != 0)
        IPC_LOG_ERR(VIDEO, "VXI_VENC_StopRecvFrame vechn[%d] failed with %#x!\n", st.vencChn, r);
    r = VXI_VENC_DestroyChn(st.vencChn);
    if (r != 0) {
        IPC_LOG_ERR(VIDEO, "VXI_VENC_DestroyChn vechn[%d] failed with %#x!\n", st.vencChn, r);
        return -1;
    }
    st.created = false;
    IPC_LOG_PRI(VIDEO, "Destory stream (%d) success\n", k);
    return 0;
}

// Changes a stream's record, on the live channel unless storeOnly is set. A stored record takes
// effect when the channel is next created, but the published size, rate and codec change at once.
extern "C" int IPC_VENC_SetStreamAttr(int k, const IPC_CFG_STREAM_S *rec, int storeOnly) {
    if (!rec || BadStream(k))
        return -1;
    Stream &st = g_venc.streams[k];
    if (!st.enabled) {
        IPC_LOG_ERR(VIDEO, "stream (%d) not enable\n", k);
        return -1;
    }
    IPC_CFG_STREAM_S old = st.applied;
    st.applied = *rec;
    if (storeOnly) {
        NoteApplied(k);
        return 0;
    }
    VXI_VENC_CHN_ATTR_S attr;
    if (IPC_VENC_ChnAttrInit(k, &st.applied, &attr) != 0) {
        IPC_LOG_ERR(VIDEO, "chn attr parse failed\n");
        st.applied = old;  // the channel still runs the old record
        return -1;
    }
    int32_t r = VXI_VENC_SetChnAttr(st.vencChn, &attr);
    if (r != 0) {
        IPC_LOG_ERR(VIDEO, "Set chn %d attr error with %#x\n", st.vencChn, r);
        st.applied = old;
        return -1;
    }
    // Published after the channel has accepted the attributes, so a refused change leaves the
    // frame headers as they were.
    NoteApplied(k);
    IPC_LOG_PRI(VIDEO, "set stream (%d) chn attr success\n", k);
    return 0;
}

extern "C" int IPC_VENC_ReqIFrame(int k) {
    if (BadStream(k))
        return -1;
    const Stream &st = g_venc.streams[k];
    // Asks for the channel, not for a running thread, so the request also goes through while
    // reading is paused.
    if (!st.created) {
        IPC_LOG_ERR(VIDEO, "Venc %d not create\n", k);
        return -1;
    }
    int32_t r = VXI_VENC_RequestIDR(st.vencChn, 0);
    if (r != 0) {
        IPC_LOG_ERR(VIDEO, "VXI_VENC_RequestIDR vencChn(%d) failed with %#x\n", st.vencChn, r);
        return -1;
    }
    return 0;
}

namespace {

// Uses the channel number directly as the stream index, which holds because ClearStream and
// SetUpStream give both the same value.
const Stream *StreamOfChn(int chn) {
    if (chn < 0 || chn >= IPC_VENC_STREAM_NUM || !g_venc.streams[chn].enabled)
        return nullptr;
    return &g_venc.streams[chn];
}

}  // namespace

extern "C" int IPC_VENC_GetResolution(int chn, unsigned int *w, unsigned int *h) {
    const Stream *st = StreamOfChn(chn);
    if (!st || !w || !h)
        return -1;
    // Loaded once, so width and height come from the same update. Zero means that the last
    // resolution could not be resolved.
    uint32_t size = st->picSize;
    if (size == 0) {
        IPC_LOG_ERR(VIDEO, "IPC_VIDEO_GetResolution failed!\n");
        return -1;
    }
    *w = size >> 16;
    *h = size & 0xffff;
    return 0;
}

extern "C" int IPC_VENC_GetBitInfo(int k, unsigned int *fps, unsigned int *kbps) {
    if (BadStream(k) || !fps || !kbps)
        return -1;
    Stream &st = g_venc.streams[k];
    // A shared lock lets several readers in at a time, and frames and bytes still come from the
    // same period. Dividing bytes by 128 equals times 8 over 1024: 512000 bytes give 4000.
    std::shared_lock<std::shared_mutex> g(st.statMu);
    *fps = st.lastFrames;
    *kbps = st.lastBytes / 128;
    return 0;
}

extern "C" int IPC_VENC_GetCodecByChn(int chn) {
    const Stream *st = StreamOfChn(chn);
    // An unknown or disabled channel gives 0, which is also the value for H.264, so callers who
    // need the difference must check the channel some other way.
    return st ? static_cast<int>(st->encodec.load()) : 0;
}

extern "C" int IPC_VENC_GetCreatedByChn(int chn) {
    const Stream *st = StreamOfChn(chn);
    return st && st->created ? 1 : 0;
}

extern "C" int IPC_VENC_GetActiveByChn(int chn) {
    if (chn < 0 || chn >= IPC_VENC_STREAM_NUM || !g_venc.streams[chn].enabled)
        return 0;
    Stream &st = g_venc.streams[chn];
    // The two flags are plain bools guarded by the stream's mutex, so even this query has to lock.
    std::lock_guard<std::mutex> g(st.mu);
    return st.threadStarted && st.getActive ? 1 : 0;
}
