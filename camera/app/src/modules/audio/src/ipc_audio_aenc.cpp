// Audio encoder: the encoder channel bound to the input, and the thread
// "AencStream" that writes every encoded frame, behind its frame header,
// into every media frame buffer that exists when the encoder starts.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "ipc_audio.h"
#include "ipc_audio_codec.h"
#include "ipc_audio_log.h"
#include "ipc_dbg_log.h"
#include "ipc_mbuffer.h"
#include "vxi_audio.h"
#include "vxi_sys.h"

namespace {

constexpr int kChn = 0;
// The stream wait is bounded so that a stop is seen even when the input
// delivers nothing; a time-out is not a failure.
constexpr int kStreamWaitMs = 500;

// The stream thread reads these fields without taking mu. That works because IPC_AENC_Init fills
// them before the thread starts and IPC_AENC_Deinit changes them only after the join. run is the
// one field changed while the thread is alive, hence atomic.
struct AencState {
    std::mutex mu; /* start and stop against each other */
    bool inited = false;
    std::atomic<bool> run{false};
    bool resmpOn = false;
    unsigned int payloadType = 19;
    unsigned int sampleRate = 16000;
    unsigned int bitWidth = 1;
    unsigned int channels = 1;
    unsigned int ptNumPerFrm = 1024;
    int encoderHandle = -1;
    std::thread thread;
    MBUFFER_READER_S *writers[IPC_MBUFFER_MAX_NUM] = {};
    VXI_AENC_AAC_ATTR_S aac{};
    VXI_AUDIO_G726_ATTR_S g726{};
} g_aenc;

unsigned int Hex(int32_t rc) {
    return static_cast<unsigned int>(rc);
}

VXI_CHN_S AiEnd() {
    return {VXI_ID_AI, IPC_AI_GetDev(), IPC_AI_GetChn()};
}
VXI_CHN_S AencEnd() {
    return {VXI_ID_AENC, 0, kChn};
}

// Turns the bit width code into the number of bits the frame header carries. IPC_AENC_Init sets
// code 1, which gives 16.
uint8_t HeaderBits(unsigned int code) {
    switch (code) {
        case 1:
            return 16;
        case 2:
            return 24;
        case 3:
            return 32;
        default:
            return 8;
    }
}

uint8_t HeaderCodec(unsigned int payloadType) {
    switch (payloadType) {
        case 20:
            return MBUFFER_AUDIO_CODEC_G711U;
        case 37:
            return MBUFFER_AUDIO_CODEC_AAC;
        default:
            return MBUFFER_AUDIO_CODEC_G711A;
    }
}

// Call only when the stream thread is not running, since WriteStream walks the same array without
// a lock. Slots that were never opened are null and are skipped.
void CloseWriters() {
    for (MBUFFER_READER_S *&w : g_aenc.writers) {
        if (w)
            IPC_MBUFFER_CloseWrite(w);
        w = nullptr;
    }
}

// Needs the input still started, because the device and channel come from it. Does nothing when
// resampling was not turned on, so error paths can call it at any stage.
void DisableResmp() {
    if (!g_aenc.resmpOn)
        return;
    int32_t rc = VXI_AI_DisableReSmp(IPC_AI_GetDev(), IPC_AI_GetChn());
    if (rc != 0)
        AUDIO_LOG(ERROR, "IPC_AENC_Destroy", "VXI_AI_DisableReSmp failed with %#x !\n", Hex(rc));
    g_aenc.resmpOn = false;
}

// Does nothing while the handle is -1, either because the format is not AAC or because the encoder
// was already registered by someone else.
void UnregisterEncoder() {
    if (g_aenc.encoderHandle < 0)
        return;
    int32_t rc = VXI_AENC_UnRegisterEncoder(g_aenc.encoderHandle);
    if (rc != 0)
        AUDIO_LOG(ERROR, "IPC_AENC_Destroy", "VXI_AI_UnRegisterEncoder failed with %#x !\n", Hex(rc));
    g_aenc.encoderHandle = -1;
}

// Runs on the stream thread. One header is built per encoded frame and the same header and payload
// go to each open writer.
void WriteStream(const VXI_AUDIO_STREAM_S &st) {
    MBUFFER_FRAME_HEAD_S head{};
    head.u32FrameType = MBUFFER_FRAME_TYPE_AUDIO;
    head.u32SampleRate = g_aenc.sampleRate;
    head.u8BitWidth = HeaderBits(g_aenc.bitWidth);
    head.u8AudioCodec = HeaderCodec(g_aenc.payloadType);
    head.u8Channels = static_cast<uint8_t>(g_aenc.channels);
    head.u32PayloadLen = st.u32Len;
    head.u64Pts = st.u64TimeStamp;
    // A frame without a time stamp gets the current one, so that readers do not see a presentation
    // time of 0.
    if (head.u64Pts == 0)
        VXI_SYS_GetCurPTS(&head.u64Pts);
    for (MBUFFER_READER_S *w : g_aenc.writers)
        if (w)
            IPC_MBUFFER_WriteFrame(w, st.pStream, static_cast<int>(st.u32Len), &head);
}

void GetStreamLoop() {
    pthread_setname_np(pthread_self(), "AencStream");
    while (g_aenc.run) {
        VXI_AUDIO_STREAM_S st{};
        int32_t rc = VXI_AENC_GetStream(kChn, &st, kStreamWaitMs);
        // This is the time-out code: going back to the loop condition means a stop is noticed
        // within about 500 ms.
        if (rc == VXI_ERR_CODE(VXI_ID_AENC, VXI_EN_BUF_EMPTY))
            continue;
        if (rc != 0) {
            AUDIO_LOG(ERROR, "IPC_AENC_GetStream", "VXI_AENC_GetStream failed with %#x !\n", Hex(rc));
            // Keeps a lasting error from spinning the thread and flooding the log. It also means a
            // stop can take about a second longer.
            sleep(1);
            continue;
        }
        if (st.pStream && st.u32Len > 0)
            WriteStream(st);
        // Every frame that was fetched is given back, an empty one too. After a failed fetch there
        // is nothing to release, so those branches skip this.
        rc = VXI_AENC_ReleaseStream(kChn, &st);
        if (rc != 0) {
            AUDIO_LOG(ERROR, "IPC_AENC_GetStream", "VXI_AI_ReleaseFrame failed with %#x !\n", Hex(rc));
            sleep(1);
        }
    }
}

// Fills the channel attributes for the payload type; false when it has none.
bool ChannelAttr(VXI_AENC_CHN_ATTR_S &attr) {
    // The type 0 is a placeholder that each accepted case overwrites. pValue stays null for G711A
    // and G711U; G726 and AAC point it at records in g_aenc, which outlive this call.
    attr = {0, g_aenc.ptNumPerFrm, g_aenc.bitWidth, 30, nullptr};
    switch (g_aenc.payloadType) {
        case 19:
            attr.enType = VXI_AUDIO_TYPE_G711A;
            AUDIO_LOG(PRINT, "IPC_AENC_Create", "Audio aenc type is G711A\n");
            return true;
        case 20:
            attr.enType = VXI_AUDIO_TYPE_G711U;
            AUDIO_LOG(PRINT, "IPC_AENC_Create", "Audio aenc type is G711U\n");
            return true;
        case 21:
            attr.enType = VXI_AUDIO_TYPE_G726;
            g_aenc.g726 = {{g_aenc.sampleRate, g_aenc.channels > 1 ? 1u : 0u, 2, 0}};
            attr.pValue = &g_aenc.g726;
            AUDIO_LOG(PRINT, "IPC_AENC_Create", "Audio aenc type is G726\n");
            return true;
        case 37:
            attr.enType = VXI_AUDIO_TYPE_AAC;
            // An AAC-LC frame holds 1024 samples per channel. IPC_AENC_Init forces this value for
            // AAC, so the check guards against a later change there.
            if (g_aenc.ptNumPerFrm != 1024) {
                AUDIO_LOG(ERROR, "IPC_AENC_Create", "AAC pt num per frm error\n");
                return false;
            }
            g_aenc.aac = {2, 64000, g_aenc.sampleRate, g_aenc.bitWidth, g_aenc.channels > 1 ? 1u : 0u, 2};
            attr.pValue = &g_aenc.aac;
            AUDIO_LOG(PRINT, "IPC_AENC_Create", "Audio aenc type is AAC\n");
            return true;
        default:
            AUDIO_LOG(ERROR, "IPC_AENC_Create", "Audio aenc not support type\n");
            return false;
    }
}

// Undoes only resampling and registration; a caller that has already created or bound the channel
// must undo that first. The code in rc is just logged, and the result is -1 for any rc.
int Fail(int32_t rc) {
    DisableResmp();
    UnregisterEncoder();
    AUDIO_LOG(ERROR, "IPC_AENC_Create", "aenc create failed with %#x !\n", Hex(rc));
    return -1;
}

}  // namespace

// The input must already be started, as resampling and the bind both act on its channel. The steps
// are resampling, AAC registration, channel, bind, writers, thread, and each failure unwinds what
// came before. When already running it returns 0 and ignores the new record, so a new format needs
// IPC_AENC_Deinit first.
extern "C" int IPC_AENC_Init(const IPC_CFG_AUDIO_S *pstCfg) {
    std::lock_guard<std::mutex> g(g_aenc.mu);
    if (g_aenc.inited) {
        IPC_LOG_WRN(AUDIO, "audio aenc already init\n");
        return 0;
    }
    if (pstCfg == nullptr)
        return -1;
    g_aenc.run = false;
    g_aenc.resmpOn = false;
    g_aenc.encoderHandle = -1;
    g_aenc.channels = pstCfg->u32Channel;
    g_aenc.sampleRate = IPC_AUDIO_GetSamplerate(pstCfg->u32SampleRate);
    g_aenc.bitWidth = 1;
    g_aenc.payloadType = IPC_AUDIO_GetPayloadType(pstCfg->u32Encodec);
    // For example rate index 1 with two channels gives 1024 * 2 = 2048. AAC replaces the result
    // further down.
    g_aenc.ptNumPerFrm = IPC_AUDIO_GetPtNumPerFrm(pstCfg->u32SampleRate) * pstCfg->u32Channel;

    // Capture runs at 16000, so only other rates need resampling: index 0 asks for 8000, index 1
    // skips this block.
    if (g_aenc.sampleRate != 16000) {
        int32_t rc = VXI_AI_EnableReSmp(IPC_AI_GetDev(), IPC_AI_GetChn(), g_aenc.sampleRate);
        if (rc != 0) {
            IPC_LOG_ERR(AUDIO, "VXI_AI_EnableReSmp (%d, %d) failed errCode:%x\n", IPC_AI_GetDev(),
                        IPC_AI_GetChn(), Hex(rc));
            // Nothing has been set up yet, so there is nothing to undo.
            return -1;
        }
        g_aenc.resmpOn = true;
        IPC_LOG_PRI(AUDIO, "enable ai resmp success\n");
    }
    if (g_aenc.payloadType == 37) {
#ifndef IPC_AUDIO_HAVE_AAC
        DisableResmp();
        IPC_LOG_ERR(AUDIO, "aac encoder not available on this target\n");
        return -1;
#else
        // Replaces the table value, which would be 4096 at 48000, with the frame size AAC needs.
        g_aenc.ptNumPerFrm = 1024;
        int handle = -1;
        int32_t rc = VXI_AENC_RegisterEncoder(&handle, &g_stAudioAacEncoder);
        if (rc == VXI_ERR_AUDIO_EXIST) {
            IPC_LOG_WRN(AUDIO, "Encoder already Register\n");
        } else if (rc != 0) {
            DisableResmp();
            IPC_LOG_ERR(AUDIO, "VXI_AENC_RegisterEncoder failed with %#x !\n", Hex(rc));
            return -1;
        } else {
            g_aenc.encoderHandle = handle;
        }
#endif
    }
    VXI_AENC_CHN_ATTR_S attr{};
    if (!ChannelAttr(attr))
        return Fail(-1);
    int32_t rc = VXI_AENC_CreateChn(kChn, &attr);
    if (rc != 0) {
        IPC_LOG_ERR(AUDIO, "VXI_AI_SetAencAttr failed with %#x !\n", Hex(rc));
        return Fail(rc);
    }
    VXI_CHN_S src = AiEnd(), dst = AencEnd();
    rc = VXI_SYS_Bind(&src, &dst);
    if (rc != 0) {
        IPC_LOG_ERR(AUDIO, "IPC_AENC_BindAi failed with %#x !\n", Hex(rc));
        VXI_AENC_DestroyChn(kChn);
        return Fail(rc);
    }
    // The buffers that exist need not be the first ones (a second sensor's
    // streams alone use 2 and 3): look at every slot until all are found.
    const int count = IPC_MBUFFER_GetCount();
    // With buffers in slots 2 and 3, count is 2: slots 0 and 1 fail and are logged, 2 and 3 open,
    // and the loop ends. Buffers created later get no audio until the encoder is started again.
    // With none at all the thread still runs and drains the encoder.
    for (int i = 0, opened = 0; i < IPC_MBUFFER_MAX_NUM && opened < count; i++) {
        g_aenc.writers[i] = IPC_MBUFFER_OpenWrite(i);
        if (g_aenc.writers[i] == nullptr)
            IPC_LOG_ERR(AUDIO, "audio add mediabuf (%d) write error\n", i);
        else
            opened++;
    }
    // Set before the thread exists; otherwise its loop could see false and end at once.
    g_aenc.run = true;
    try {
        g_aenc.thread = std::thread(GetStreamLoop);
    } catch (const std::exception &) {
        // std::thread throws when the system cannot create a thread. The writers, the bind and the
        // channel are undone here, Fail does the rest.
        g_aenc.run = false;
        IPC_LOG_ERR(AUDIO, "create aenc thread error\n");
        CloseWriters();
        VXI_SYS_UnBind(&src, &dst);
        VXI_AENC_DestroyChn(kChn);
        return Fail(-1);
    }
    g_aenc.inited = true;
    IPC_LOG_PRI(AUDIO, "Create aenc success\n");
    IPC_LOG_PRI(AUDIO, "audio aenc start success\n");
    return 0;
}

extern "C" int IPC_AENC_Deinit(void) {
    std::lock_guard<std::mutex> g(g_aenc.mu);
    if (!g_aenc.inited) {
        IPC_LOG_WRN(AUDIO, "audio aenc not init\n");
        return 0;
    }
    g_aenc.run = false;
    // The thread must be gone before the channel is destroyed and the writers are closed, as it
    // uses both. It never takes mu, so joining under the lock cannot deadlock.
    if (g_aenc.thread.joinable())
        g_aenc.thread.join();
    VXI_CHN_S src = AiEnd(), dst = AencEnd();
    int32_t rc = VXI_SYS_UnBind(&src, &dst);
    if (rc != 0)
        IPC_LOG_ERR(AUDIO, "IPC_AENC_UnBindAi failed with %#x !\n", Hex(rc));
    rc = VXI_AENC_DestroyChn(kChn);
    if (rc != 0)
        IPC_LOG_ERR(AUDIO, "VXI_AI_DisableAenc failed with %#x !\n", Hex(rc));
    CloseWriters();
    IPC_LOG_PRI(AUDIO, "audio aenc destroy success\n");
    // Follows the destruction of the channel that used the encoder. Resampling goes last, after
    // the input is no longer bound.
    UnregisterEncoder();
    DisableResmp();
    g_aenc.inited = false;
    return 0;
}
