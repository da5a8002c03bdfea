// Audio input: the capture device (16 kHz, 16-bit, mono), its voice
// enhancement, and frames for the live audio stream and for dumps.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ipc_audio.h"
#include "ipc_audio_log.h"
#include "ipc_dbg_log.h"
#include "ipc_board.h"
#include "vxi_audio.h"

namespace {

constexpr int kDev = 0;
constexpr int kChn = 0;
constexpr int kFrameWaitMs = 1000;

// started is atomic because the frame and lookup functions read it without mu. vqeOn is touched
// only with mu held.
struct AiState {
    std::mutex mu; /* start, stop and enhancement against each other */
    std::atomic<bool> started{false};
    bool vqeOn = false;
    unsigned int ptNumPerFrm = 1024;
} g_ai;

unsigned int Hex(int32_t rc) {
    return static_cast<unsigned int>(rc);
}

// Builds the enhancement record by byte offset: VXI_AI_VQE_WORD turns each offset into an index of
// the word array. Words not set here stay 0.
VXI_AI_VQE_CONFIG_S VqeRecord() {
    VXI_AI_VQE_CONFIG_S v{};
    auto set = [&](unsigned off, uint32_t value) { v.au32Word[VXI_AI_VQE_WORD(off)] = value; };
    set(4, 1);
    set(12, 1);
    set(32, 16000);
    set(36, 256);
    set(40, 2);
    set(44, 1);
    set(48, 1);
    set(52, 1);
    const float gain = 3.0f;
    // The word must hold the bit pattern of the float. Assigning 3.0f to the integer word would
    // store the number 3 instead.
    memcpy(&v.au32Word[VXI_AI_VQE_WORD(56)], &gain, sizeof gain);
    set(60, 20);
    set(80, 1);
    set(92, 16000 / 5);
    set(100, 1);
    set(104, 128);
    set(108, 5);
    set(116, 1);
    set(120, 2);
    set(124, 1);
    set(152, 1);
    set(156, 1);
    return v;
}
// The offsets above fit this layout only, so a change of the record's size stops the build.
static_assert(sizeof(VXI_AI_VQE_CONFIG_S) == 232, "enhancement record is 232 bytes");

// The caller holds mu. The attributes are set before the enhancement is enabled, and vqeOn becomes
// true only when both calls succeed, so a failed attempt can be repeated.
int EnableVqeLocked() {
    if (g_ai.vqeOn) {
        AUDIO_LOG(WARN, "IPC_AI_EnableVqe", "vqe already start\n");
        return 0;
    }
    if (!g_ai.started) {
        AUDIO_LOG(ERROR, "IPC_AI_EnableVqe", "ai not start\n");
        return -1;
    }
    VXI_AI_VQE_CONFIG_S v = VqeRecord();
    int32_t rc = VXI_AI_SetVqeAttr(kDev, kChn, &v);
    if (rc != 0) {
        AUDIO_LOG(ERROR, "IPC_AI_EnableVqe", "VXI_AI_SetVqeAttr failed with %#x\n", Hex(rc));
        return -1;
    }
    rc = VXI_AI_EnableVqe(kDev, kChn);
    if (rc != 0) {
        AUDIO_LOG(ERROR, "IPC_AI_EnableVqe", "VXI_AI_EnableVqe failed with %#x\n", Hex(rc));
        return -1;
    }
    g_ai.vqeOn = true;
    AUDIO_LOG(PRINT, "IPC_AI_EnableVqe", "vqe enable success\n");
    return 0;
}

int DisableVqeLocked() {
    if (!g_ai.vqeOn) {
        AUDIO_LOG(WARN, "IPC_AI_DisableVqe", "vqe not start\n");
        return 0;
    }
    if (!g_ai.started) {
        AUDIO_LOG(ERROR, "IPC_AI_DisableVqe", "ai not start\n");
        return -1;
    }
    int32_t rc = VXI_AI_DisableVqe(kDev, kChn);
    if (rc != 0)
        AUDIO_LOG(ERROR, "IPC_AI_DisableVqe", "VXI_AI_DisableVqe failed with %#x\n", Hex(rc));
    // Cleared even when the library call failed, so a stop of the input goes on and a later enable
    // is not refused as already running.
    g_ai.vqeOn = false;
    AUDIO_LOG(PRINT, "IPC_AI_DisableVqe", "vqe disbale success\n");
    return 0;
}

// A null path means the file is not wanted and gives null without a log line. A failure gives null
// too, but is logged. Mode "w" empties an existing file.
FILE *OpenDump(const char *path, const char *failure) {
    if (path == nullptr)
        return nullptr;
    char host[512];
    const char *at = IPC_ROOT_Path(path, host, sizeof host);  // null when too long
    FILE *f = at ? fopen(at, "w") : nullptr;
    if (f == nullptr)
        AUDIO_LOG(ERROR, "IPC_AI_DumpFrame", "%s", failure);
    return f;
}

}  // namespace

// Brings up the device, then its channel, then the enhancement if the record asks for it. A failed
// enhancement does not fail the start. If already started it returns 0 without looking at the
// record, so u32VqeEnable then has no effect here.
extern "C" int IPC_AI_Init(const IPC_CFG_AUDIO_S *pstCfg) {
    std::lock_guard<std::mutex> g(g_ai.mu);
    if (g_ai.started)
        return 0;
    g_ai.ptNumPerFrm = 1024;
    // At 16000 samples a second, a frame of 1024 samples is 64 ms of sound, or 2048 bytes in
    // 16-bit mono.
    VXI_AIO_ATTR_S attr = {16000, 1, 4, 0, 1, 5, g_ai.ptNumPerFrm, 1, 0, 0};
    int32_t rc = VXI_AI_SetPubAttr(kDev, &attr);
    if (rc != 0) {
        IPC_LOG_ERR(AUDIO, "VXI_AI_SetPubAttr failed with %#x !\n", Hex(rc));
        return -1;
    }
    rc = VXI_AI_Enable(kDev);
    if (rc != 0) {
        IPC_LOG_ERR(AUDIO, "VXI_AI_Enable failed with %#x !\n", Hex(rc));
        return -1;
    }
    rc = VXI_AI_EnableChn(kDev, kChn);
    if (rc != 0) {
        // The device is already enabled at this point and must not stay on without its channel.
        VXI_AI_Disable(kDev);
        IPC_LOG_ERR(AUDIO, "VXI_AI_EnableChn failed with %#x !\n", Hex(rc));
        return -1;
    }
    // Must come before EnableVqeLocked, which refuses to work while started is false.
    g_ai.started = true;
    IPC_LOG_PRI(AUDIO, "audio ai start success\n");
    if (pstCfg && pstCfg->u32VqeEnable)
        EnableVqeLocked();
    return 0;
}

extern "C" int IPC_AI_Deinit(void) {
    std::lock_guard<std::mutex> g(g_ai.mu);
    if (!g_ai.started)
        return 0;
    // Done while started is still true, since DisableVqeLocked checks it, and before the channel
    // it acts on is disabled.
    if (g_ai.vqeOn)
        DisableVqeLocked();
    int32_t rc = VXI_AI_DisableChn(kDev, kChn);
    if (rc != 0)
        IPC_LOG_ERR(AUDIO, "VXI_AI_DisableChn failed with %#x !\n", Hex(rc));
    rc = VXI_AI_Disable(kDev);
    if (rc != 0)
        IPC_LOG_ERR(AUDIO, "VXI_AI_Disable failed with %#x !\n", Hex(rc));
    g_ai.started = false;
    return 0;
}

extern "C" int IPC_AI_GetDev(void) {
    if (!g_ai.started) {
        IPC_LOG_ERR(AUDIO, "audio ai not run\n");
        // The same number as kDev, so callers cannot tell a stopped input from the result; only
        // the log shows it.
        return 0;
    }
    return kDev;
}

extern "C" int IPC_AI_GetChn(void) {
    if (!g_ai.started) {
        IPC_LOG_ERR(AUDIO, "audio ai not run\n");
        return 0;
    }
    return kChn;
}

extern "C" int IPC_AI_EnableVqe(void) {
    std::lock_guard<std::mutex> g(g_ai.mu);
    return EnableVqeLocked();
}

extern "C" int IPC_AI_DisableVqe(void) {
    std::lock_guard<std::mutex> g(g_ai.mu);
    return DisableVqeLocked();
}

extern "C" int IPC_AI_GetFrame(unsigned char *pu8Buf, int s32Size) {
    if (!g_ai.started)
        return -1;
    if (pu8Buf == nullptr || s32Size <= 0)
        return 0;
    VXI_AUDIO_FRAME_S frame{};
    VXI_AEC_FRAME_S aec{};
    int32_t rc = VXI_AI_GetFrame(kDev, kChn, &frame, &aec, kFrameWaitMs);
    // A time-out and any other error both read as "no frame", and there is nothing to release.
    if (rc != 0)
        return 0;
    int len = 0;
    // A frame that does not fit is dropped whole, not cut: 2048 bytes into a buffer of 1024 give
    // 0. It is still released below.
    if (frame.pVirAddr[0] && frame.u32Len <= static_cast<uint32_t>(s32Size)) {
        memcpy(pu8Buf, frame.pVirAddr[0], frame.u32Len);
        len = static_cast<int>(frame.u32Len);
    }
    rc = VXI_AI_ReleaseFrame(kDev, kChn, &frame, &aec);
    if (rc != 0)
        IPC_LOG_ERR(AUDIO, "VXI_AI_ReleaseFrame failed with %#x\n", Hex(rc));
    return len;
}

// Fetches frames one by one and gives each back after writing. A file that cannot be opened does
// not stop the dump or change the result, which is 0 once the input is started.
extern "C" int IPC_AI_DumpFrame(int s32Count, const char *pszPcmPath, const char *pszRefPath) {
    if (!g_ai.started) {
        IPC_LOG_ERR(AUDIO, "audio ai not run\n");
        return -1;
    }
    FILE *pcm = OpenDump(pszPcmPath, "dump audio pcm failed with open file error\n");
    FILE *ref = OpenDump(pszRefPath, "dump audio ref pcm failed with open file error\n");
    IPC_LOG_PRI(AUDIO, "audio dump data start\n");
    for (int i = 0; i < s32Count; i++) {
        VXI_AUDIO_FRAME_S frame{};
        VXI_AEC_FRAME_S aec{};
        int32_t rc = VXI_AI_GetFrame(kDev, kChn, &frame, &aec, kFrameWaitMs);
        if (rc != 0) {
            IPC_LOG_ERR(AUDIO, "VXI_AI_GetFrame failed with %#x\n", Hex(rc));
            // A failed fetch still uses up one of the s32Count turns, so the files may hold fewer
            // frames. With no input at all, a count of 10 takes about 10 seconds.
            continue;
        }
        if (pcm && frame.pVirAddr[0])
            fwrite(frame.pVirAddr[0], 1, frame.u32Len, pcm);
        // Frames without a valid reference add nothing to this file, so it can be shorter than the
        // PCM file and the two need not line up by position.
        if (ref && aec.bValid && aec.stRefFrame.pVirAddr[0])
            fwrite(aec.stRefFrame.pVirAddr[0], 1, aec.stRefFrame.u32Len, ref);
        rc = VXI_AI_ReleaseFrame(kDev, kChn, &frame, &aec);
        if (rc != 0)
            IPC_LOG_ERR(AUDIO, "VXI_AI_ReleaseFrame failed with %#x\n", Hex(rc));
    }
    if (pcm)
        fclose(pcm);
    if (ref)
        fclose(ref);
    IPC_LOG_PRI(AUDIO, "audio dump data end\n");
    return 0;
}
