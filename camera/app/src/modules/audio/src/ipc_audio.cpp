// Audio module: start-up and shut-down, the lookup tables, and the refresh
// of the audio record (6, 0).
#include "ipc_audio.h"

#include <cstring>

#include "ipc_audio_codec.h"
#include "ipc_cfg.h"
#include "ipc_dbg_log.h"
#include "vxi_audio.h"

namespace {

const unsigned int kSampleRate[] = {8000, 16000, 32000, 48000};
// At indexes 0 to 2 a frame lasts 64 ms (512 / 8000, 1024 / 16000, 2048 / 32000), at index 3 about
// 85 ms (4096 / 48000). The index is the sample-rate index, so this table and kSampleRate must
// keep the same order.
const unsigned int kPtNumPerFrm[] = {512, 1024, 2048, 4096};
// Indexed by Encodec value. ChannelAttr in the encoder switches on these numbers: 19 is G711A, 20
// G711U, 37 AAC and 21 G726, so a new entry here needs a case there.
const unsigned int kPayloadType[] = {19, 20, 37, 21};
const unsigned int kDecType[] = {VXI_AUDIO_TYPE_G711A, VXI_AUDIO_TYPE_G711U, VXI_AUDIO_TYPE_AAC,
                                 VXI_AUDIO_TYPE_G726};
const unsigned int kBitWidth[] = {0, 1, 2, 3};

// The resampler is registered for the life of the module.
int g_s32ResamplerHandle = -1;

// Covers just the fields that call for a new encoder. A change of u32VqeEnable is left out because
// IPC_AUDIO_Refresh applies it to the running input.
bool FormatChanged(const IPC_CFG_AUDIO_S &a, const IPC_CFG_AUDIO_S &b) {
    return a.u32Encodec != b.u32Encodec || a.u32Channel != b.u32Channel ||
           a.u32SampleRate != b.u32SampleRate || a.u32BitWidth != b.u32BitWidth;
}

// The encoder (and with restartInput the input) again under rec. 0 or -1.
int Recreate(const IPC_CFG_AUDIO_S &rec, bool restartInput) {
    // The encoder goes down before the input, since its teardown unbinds from the input channel
    // and may turn off resampling there. Nothing is rolled back here on failure; IPC_AUDIO_Refresh
    // does that by calling again with the old record.
    IPC_AENC_Deinit();
    if (restartInput) {
        IPC_AI_Deinit();
        if (IPC_AI_Init(&rec) != 0) {
            IPC_LOG_ERR(AUDIO, "ai start failed\n");
            return -1;
        }
    }
    if (IPC_AENC_Init(&rec) != 0) {
        IPC_LOG_ERR(AUDIO, "aenc start failed\n");
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" unsigned int IPC_AUDIO_GetSamplerate(unsigned int u32Index) {
    if (u32Index >= 4) {
        IPC_LOG_ERR(AUDIO, "not support enSampleRate %d\n", u32Index);
        return 8000;
    }
    return kSampleRate[u32Index];
}

extern "C" unsigned int IPC_AUDIO_GetPtNumPerFrm(unsigned int u32Index) {
    if (u32Index >= 4) {
        IPC_LOG_ERR(AUDIO, "not support enSampleRate %d\n", u32Index);
        // The fallback is the entry of index 1, not of index 0.
        return 1024;
    }
    return kPtNumPerFrm[u32Index];
}

extern "C" unsigned int IPC_AUDIO_GetPayloadType(unsigned int u32Encodec) {
    if (u32Encodec >= 4) {
        IPC_LOG_ERR(AUDIO, "not support enCodecType %d\n", u32Encodec);
        return 19;
    }
    return kPayloadType[u32Encodec];
}

extern "C" unsigned int IPC_AUDIO_GetDecType(unsigned int u32Format) {
    // Index 4, the PCM play format, and anything above it give 4 without a log line, unlike the
    // other lookups.
    return u32Format < 4 ? kDecType[u32Format] : 4;
}

extern "C" unsigned int IPC_AUDIO_GetBitWidth(unsigned int u32Index) {
    if (u32Index >= 4) {
        IPC_LOG_ERR(AUDIO, "not support enBitwidth %d\n", u32Index);
        return 0;
    }
    return kBitWidth[u32Index];
}

// Compares the stored record with the one handed in, so the store must still hold the old record
// when this runs. pParam must point to a whole IPC_CFG_AUDIO_S.
extern "C" int IPC_AUDIO_Refresh(int s32Chn, const void *pParam) {
    if (pParam == nullptr) {
        IPC_LOG_ERR(AUDIO, "refresh failed with config is null\n");
        return -1;
    }
    IPC_CFG_AUDIO_S now{};
    if (IPC_CFG_GetParam(s32Chn, IPC_CFG_PARAM_AUDIO, 0, &now) != 0) {
        IPC_LOG_ERR(AUDIO, "get config failed!\n");
        return -1;
    }
    IPC_CFG_AUDIO_S next;
    memcpy(&next, pParam, sizeof next);
    if (memcmp(&now, &next, sizeof now) == 0) {
        IPC_LOG_WRN(AUDIO, "audio config not change\n");
        return -2;
    }
    if (now.u32WorkMode) {
        if (next.u32WorkMode == 0) {
            IPC_AENC_Deinit();
            IPC_AI_Deinit();
            return 0;
        }
        // AAC frames need the input restarted.
        const bool input = now.u32Encodec != 2 && next.u32Encodec == 2;
        // Going from Encodec 0 to 2 at the same rate makes both FormatChanged and input true, so
        // input and encoder restart. Going from 2 to 0 restarts the encoder alone.
        if (FormatChanged(now, next) && Recreate(next, input) != 0) {
            // The running record comes back: the store keeps it, so audio must match.
            if (Recreate(now, input) != 0)
                IPC_LOG_ERR(AUDIO, "audio restore failed\n");
            return -1;
        }
        // When Recreate has restarted the input, IPC_AI_Init has already applied the new setting;
        // the call here then finds nothing to do and just logs a warning.
        if (next.u32VqeEnable != now.u32VqeEnable) {
            if (next.u32VqeEnable)
                IPC_AI_EnableVqe();
            else
                IPC_AI_DisableVqe();
        }
        return 0;
    }
    if (next.u32WorkMode == 0)
        return 0;
    if (IPC_AI_Init(&next) != 0) {
        IPC_LOG_ERR(AUDIO, "ai start failed\n");
        return -1;
    }
    // The input must be running first, because the encoder binds to its channel. If the encoder
    // fails, the input is stopped again so that the module stays off as before.
    if (IPC_AENC_Init(&next) != 0) {
        IPC_AI_Deinit();
        IPC_LOG_ERR(AUDIO, "aenc start failed\n");
        return -1;
    }
    return 0;
}

extern "C" int IPC_AUDIO_Init(void) {
    IPC_CFG_AUDIO_S cfg{};
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_AUDIO, 0, &cfg) != 0) {
        IPC_LOG_ERR(AUDIO, "get audio config failed!\n");
        return -1;
    }
    // Registered before the input and encoder start, as IPC_AENC_Init turns on resampling for
    // rates other than 16000.
    int32_t rc = VXI_AUDIO_RegisterResampler(&g_s32ResamplerHandle, &g_stAudioSpxResampler);
    if (rc != 0) {
        g_s32ResamplerHandle = -1;
        IPC_LOG_ERR(AUDIO, "VXI_AUDIO_RegisterResampler failed with %#x\n", static_cast<unsigned>(rc));
        return -1;
    }
    // A failed output is only logged, so capture can still work without a speaker.
    if (IPC_AO_Init(&cfg) != 0)
        IPC_LOG_ERR(AUDIO, "ao init failed\n");
    if (cfg.u32WorkMode) {
        if (IPC_AI_Init(&cfg) != 0) {
            IPC_LOG_ERR(AUDIO, "ai init failed\n");
            return -1;
        }
        if (IPC_AENC_Init(&cfg) != 0) {
            IPC_AI_Deinit();
            IPC_LOG_ERR(AUDIO, "aenc init failed\n");
            return -1;
        }
    } else {
        IPC_LOG_PRI(AUDIO, "audio is disable\n");
    }
    IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_AUDIO, 0, IPC_AUDIO_Refresh);
    IPC_LOG_PRI(AUDIO, "Audio module init success\n");
    return 0;
}

extern "C" int IPC_AUDIO_Deinit(void) {
    // Reverse of the data path: the encoder lets go of the input before the input stops. Parts
    // that never started return early on their own flags, so this also works after a partial
    // start.
    IPC_AENC_Deinit();
    IPC_AI_Deinit();
    IPC_AO_Deinit();
    if (g_s32ResamplerHandle >= 0) {
        int32_t rc = VXI_AUDIO_UnRegisterResampler(g_s32ResamplerHandle);
        if (rc != 0)
            IPC_LOG_ERR(AUDIO, "VXI_AUDIO_UnRegisterResampler failed with %#x\n", static_cast<unsigned>(rc));
        g_s32ResamplerHandle = -1;
    }
    return 0;
}
