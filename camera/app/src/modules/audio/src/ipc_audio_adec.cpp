// Audio decoder: the decoder channel bound to the output, fed with the
// coded files the play thread reads.
#include <mutex>

#include "ipc_audio.h"
#include "ipc_audio_codec.h"
#include "ipc_audio_log.h"
#include "ipc_dbg_log.h"
#include "vxi_audio.h"
#include "vxi_sys.h"

namespace {

constexpr int kChn = 0;
constexpr unsigned int kPtNumPerFrm = 1024;

// mu guards every field. decoderHandle is -1 while this module holds no registration of its own,
// which includes the case where the library reports the decoder as already registered.
struct AdecState {
    std::mutex mu;
    bool inited = false;
    unsigned int type = 0;
    int decoderHandle = -1;
    VXI_AUDIO_G726_ATTR_S g726{};
} g_adec;

unsigned int Hex(int32_t rc) {
    return static_cast<unsigned int>(rc);
}

VXI_CHN_S AdecEnd() {
    return {VXI_ID_ADEC, 0, kChn};
}
// The output's device and channel are asked for on each call, so the output has to be set up
// before the decoder is bound to it.
VXI_CHN_S AoEnd() {
    return {VXI_ID_AO, IPC_AO_GetDev(), IPC_AO_GetChn()};
}

void UnregisterDecoder() {
    if (g_adec.decoderHandle < 0)
        return;
    int32_t rc = VXI_ADEC_UnRegisterDecoder(g_adec.decoderHandle);
    if (rc != 0)
        AUDIO_LOG(ERROR, "IPC_ADEC_Destroy", "VXI_ADEC_UnRegisterDecoder failed with %#x !\n", Hex(rc));
    g_adec.decoderHandle = -1;
}

}  // namespace

// Builds the chain in order: register the AAC decoder if needed, create the channel, bind it to
// the output. Each failure undoes the steps before it. A second call returns 0 and keeps the
// running format, so changing the format takes IPC_ADEC_Deinit first.
extern "C" int IPC_ADEC_Init(unsigned int u32Format) {
    std::lock_guard<std::mutex> g(g_adec.mu);
    if (g_adec.inited) {
        IPC_LOG_WRN(AUDIO, "audio adec already init\n");
        return 0;
    }
    g_adec.type = IPC_AUDIO_GetDecType(u32Format);
    if (g_adec.type == VXI_AUDIO_TYPE_AAC) {
#ifndef IPC_AUDIO_HAVE_AAC
        IPC_LOG_ERR(AUDIO, "aac decoder not available on this target\n");
        return -1;
#else
        int handle = -1;
        int32_t rc = VXI_ADEC_RegisterDecoder(&handle, &g_stAudioAacDecoder);
        // The handle stays -1 here, so UnregisterDecoder leaves the existing registration alone.
        if (rc == VXI_ERR_AUDIO_EXIST) {
            IPC_LOG_WRN(AUDIO, "Decoder already Register\n");
        } else if (rc != 0) {
            IPC_LOG_ERR(AUDIO, "VXI_ADEC_RegisterDecoder failed with %#x !\n", Hex(rc));
            return -1;
        } else {
            g_adec.decoderHandle = handle;
        }
#endif
    }
    VXI_ADEC_CHN_ATTR_S attr = {g_adec.type, kPtNumPerFrm, 1, 30, nullptr};
    if (g_adec.type == VXI_AUDIO_TYPE_G726) {
        g_adec.g726 = {{0, 0, 2, 0}};
        // The attributes live in g_adec, not on the stack, so the pointer remains valid after this
        // function returns.
        attr.pValue = &g_adec.g726;
    }
    int32_t rc = VXI_ADEC_CreateChn(kChn, &attr);
    if (rc != 0) {
        IPC_LOG_ERR(AUDIO, "VXI_AO_SetAdecAttr failed with %#x\n", Hex(rc));
        UnregisterDecoder();
        return -1;
    }
    VXI_CHN_S src = AdecEnd(), dst = AoEnd();
    rc = VXI_SYS_Bind(&src, &dst);
    if (rc != 0) {
        IPC_LOG_ERR(AUDIO, "adec bind ao failed with %#x\n", Hex(rc));
        VXI_ADEC_DestroyChn(kChn);
        UnregisterDecoder();
        return -1;
    }
    g_adec.inited = true;
    IPC_LOG_PRI(AUDIO, "audio adec init success\n");
    return 0;
}

extern "C" int IPC_ADEC_Deinit(void) {
    std::lock_guard<std::mutex> g(g_adec.mu);
    if (!g_adec.inited)
        return 0;
    VXI_CHN_S src = AdecEnd(), dst = AoEnd();
    // Unbinding comes before destroying the channel, and the decoder is unregistered only once no
    // channel uses it. A failing step is logged and the rest still runs, so the state always ends
    // as not inited.
    int32_t rc = VXI_SYS_UnBind(&src, &dst);
    if (rc != 0)
        IPC_LOG_ERR(AUDIO, "adec unbind ao failed with %#x\n", Hex(rc));
    rc = VXI_ADEC_DestroyChn(kChn);
    if (rc != 0)
        IPC_LOG_ERR(AUDIO, "VXI_ADEC_DestroyChn failed with %#x !\n", Hex(rc));
    UnregisterDecoder();
    g_adec.inited = false;
    IPC_LOG_PRI(AUDIO, "audio adec deinit success\n");
    return 0;
}

// Only hands over coded data; the decoded sound reaches the output through the binding. The lock
// is held during the call, so IPC_ADEC_Deinit cannot destroy the channel under it. A library error
// code is returned as it is, so callers should test for nonzero, not just for -1.
extern "C" int IPC_ADEC_SendStream(const unsigned char *pu8Data, int s32Len) {
    std::lock_guard<std::mutex> g(g_adec.mu);
    if (!g_adec.inited) {
        IPC_LOG_ERR(AUDIO, "audio adec not init\n");
        return -1;
    }
    if (pu8Data == nullptr || s32Len <= 0) {
        IPC_LOG_ERR(AUDIO, "data is error\n");
        return -1;
    }
    VXI_AUDIO_STREAM_S st{};
    st.pStream = const_cast<unsigned char *>(pu8Data);
    st.u32Len = static_cast<uint32_t>(s32Len);
    return VXI_ADEC_SendStream(kChn, &st, 1);
}
