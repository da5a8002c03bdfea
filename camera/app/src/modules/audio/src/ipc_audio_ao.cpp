// Audio output: the playback device (16 kHz, 16-bit, mono, other rates
// through the library's resampling), its start on the first play and its
// restart when a play asks for another rate or format, and the play of
// files on the thread "AudioPlayFile" and of talk-back PCM blocks.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc_audio.h"
#include "ipc_board.h"
#include "ipc_cfg.h"
#include "ipc_audio_log.h"
#include "ipc_dbg_log.h"
#include "vxi_audio.h"

namespace {

// Plays files and PCM blocks through one device and channel, with all shared state in g_ao. A play
// first takes the single play token, then, under mu, starts the device or restarts it for its rate
// and format. A file's path is handed to one long-lived thread, which gives the token back when
// the file is done; a PCM block is sent in the caller's own thread. PCM files go straight to the
// device, other files through the decoder that StartLocked opens. IPC_AO_Init has to come first,
// and IPC_AO_Deinit joins the thread before it stops the device.
constexpr int kDev = 0;
constexpr int kChn = 0;
constexpr int kSendWaitMs = 1000;
constexpr size_t kWavHeader = 44;
constexpr size_t kAdtsHeader = 7;
constexpr size_t kCodedBlock = 1024;

// Two locks split this state: mu covers starting and stopping the device and decoder, condMu
// covers the hand-over of a path to the play thread. Neither is taken while the other is held, so
// they have no lock order to keep.
struct AoState {
    std::mutex mu; /* device start and stop */
    std::atomic<bool> inited{false};
    bool started = false;
    bool adecStarted = false;
    uint8_t volume = 31;
    bool resmpOn = false;
    unsigned int format = IPC_AO_FORMAT_PCM;
    unsigned int sampleRate = 16000;
    unsigned int ptNumPerFrm = 1024;
    // One play at a time; taken by the caller of a file play and given back
    // by the play thread when the file is done.
    std::atomic<bool> playing{false};
    // Cleared to end the play thread. The play loops read it between blocks without a lock, hence
    // the atomic.
    std::atomic<bool> run{false};
    std::atomic<bool> busy{false};
    std::thread thread;
    std::mutex condMu;
    std::condition_variable cond;
    // True while path holds a file the thread has not picked up yet; it also tells a real wake-up
    // from a spurious one.
    bool pending = false;
    char path[IPC_AUDIO_PATH_LEN] = {};
} g_ao;

// The log formats use %#x, which takes an unsigned value, so -1 prints as 0xffffffff.
unsigned int Hex(int32_t rc) {
    return static_cast<unsigned int>(rc);
}

// Fails at once instead of waiting when a play is under way. An atomic flag serves here because a
// file's token is released by another thread than the one that took it, which a std::mutex does
// not permit.
bool TryTakePlay() {
    bool expected = false;
    return g_ao.playing.compare_exchange_strong(expected, true);
}

void GivePlay() {
    g_ao.playing = false;
}

// The frame only borrows data, and the cast is there because the library's struct holds a
// non-const pointer. One plane is filled, since the output is mono.
int32_t SendPcm(const uint8_t *data, uint32_t len) {
    VXI_AUDIO_FRAME_S frame{};
    frame.enBitWidth = 1;
    frame.enSoundMode = 0;
    frame.pVirAddr[0] = const_cast<uint8_t *>(data);
    frame.u32Len = len;
    return VXI_AO_SendFrame(kDev, kChn, &frame, kSendWaitMs);
}

// Caller holds mu. Stopping a device that is not running counts as success, so callers need not
// check first. Parts are undone in the reverse of StartLocked's order, and the decoder and
// resampling flags are cleared as each part goes, so a repeated stop does not undo them twice.
int StopLocked() {
    if (!g_ao.inited) {
        AUDIO_LOG(ERROR, "IPC_AO_Stop", "audio ao not init\n");
        return 0;
    }
    if (!g_ao.started) {
        AUDIO_LOG(WARN, "IPC_AO_Stop", "audio ao not start\n");
        return 0;
    }
    if (g_ao.adecStarted) {
        IPC_ADEC_Deinit();
        g_ao.adecStarted = false;
    }
    if (g_ao.resmpOn) {
        int32_t rc = VXI_AO_DisableReSmp(kDev, kChn);
        if (rc != 0)
            AUDIO_LOG(ERROR, "IPC_AO_Stop", "VXI_AO_DisableReSmp failed with %#x !\n", Hex(rc));
        g_ao.resmpOn = false;
    }
    // On failure started stays true, so a later stop tries the channel again.
    int32_t rc = VXI_AO_DisableChn(kDev, kChn);
    if (rc != 0) {
        AUDIO_LOG(ERROR, "IPC_AO_Stop", "VXI_AO_DisableChn failed with %#x !\n", Hex(rc));
        return -1;
    }
    rc = VXI_AO_Disable(kDev);
    if (rc != 0)
        AUDIO_LOG(ERROR, "IPC_AO_Stop", "VXI_AO_Disable failed with %#x !\n", Hex(rc));
    g_ao.started = false;
    AUDIO_LOG(PRINT, "IPC_AO_Stop", "audio ao stop success\n");
    return 0;
}

int SetVolumeLocked(int s32Volume) {
    int32_t now = 0;
    int32_t rc = VXI_AO_GetVolume(kDev, &now);
    if (rc != 0) {
        AUDIO_LOG(ERROR, "IPC_AO_SetVolume", "VXI_AO_GetVolume failed with %#x\n", Hex(rc));
        return -1;
    }
    // Skips the write when the device already has this volume.
    if (now == s32Volume)
        return 0;
    rc = VXI_AO_SetVolume(kDev, s32Volume);
    if (rc != 0) {
        AUDIO_LOG(ERROR, "IPC_AO_SetVolume", "VXI_AO_SetVolume failed with %#x\n", Hex(rc));
        return -1;
    }
    return 0;
}

// Caller holds mu and has set format, sampleRate and ptNumPerFrm. The device itself is opened at
// 16000 whatever the play asks for; another rate only switches on resampling for the channel.
int StartLocked() {
    if (!g_ao.inited) {
        AUDIO_LOG(ERROR, "IPC_AO_Start", "audio ao not init\n");
        return -1;
    }
    if (g_ao.started) {
        AUDIO_LOG(WARN, "IPC_AO_Start", "audio ao already start\n");
        return 0;
    }
    VXI_AIO_ATTR_S attr = {16000, 1, 4, 0, 0, 5, g_ao.ptNumPerFrm, 1, 0, 0};
    int32_t rc = VXI_AO_SetPubAttr(kDev, &attr);
    if (rc != 0) {
        AUDIO_LOG(ERROR, "IPC_AO_Start", "VXI_AO_SetPubAttr failed with %#x !\n", Hex(rc));
        return -1;
    }
    rc = VXI_AO_Enable(kDev);
    if (rc != 0) {
        AUDIO_LOG(ERROR, "IPC_AO_Start", "VXI_AO_Enable failed with %#x !\n", Hex(rc));
        return -1;
    }
    rc = VXI_AO_EnableChn(kDev, kChn);
    if (rc != 0) {
        VXI_AO_Disable(kDev);
        AUDIO_LOG(ERROR, "IPC_AO_Start", "VXI_AO_EnableChn failed with %#x !\n", Hex(rc));
        return -1;
    }
    // A play at 8000, for example, gets a resampler here, while one at 16000 needs none. resmpOn
    // is set only on success, so that a stop disables only what was enabled.
    if (g_ao.sampleRate != 16000) {
        rc = VXI_AO_EnableReSmp(kDev, kChn, g_ao.sampleRate);
        if (rc != 0)
            AUDIO_LOG(ERROR, "IPC_AO_Start", "VXI_AO_EnableReSmp failed with %#x !\n", Hex(rc));
        else
            g_ao.resmpOn = true;
    }
    // The volume last stored applies from this start on.
    IPC_CFG_AUDIO_S cfg{};
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_AUDIO, 0, &cfg) == 0)
        g_ao.volume = static_cast<uint8_t>(cfg.u32OutVolume);
    SetVolumeLocked(g_ao.volume);
    g_ao.started = true;
    // PCM needs no decoder. When the decoder can't be opened, everything enabled above is taken
    // down again and started goes back to false, so the next play begins from a closed device.
    if (g_ao.format != IPC_AO_FORMAT_PCM) {
        if (IPC_ADEC_Init(g_ao.format) != 0) {
            g_ao.started = false;
            if (g_ao.resmpOn)
                VXI_AO_DisableReSmp(kDev, kChn);
            g_ao.resmpOn = false;
            VXI_AO_DisableChn(kDev, kChn);
            VXI_AO_Disable(kDev);
            AUDIO_LOG(ERROR, "IPC_AO_Start", "audio adec init failed\n");
            return -1;
        }
        g_ao.adecStarted = true;
    }
    AUDIO_LOG(PRINT, "IPC_AO_Start", "audio ao start success\n");
    return 0;
}

// Accepts both WAV and headerless PCM. The samples are sent as they are; the rate and format in a
// WAV header are not looked at.
void PlayPcmFile(FILE *f) {
    unsigned char head[kWavHeader];
    size_t got = fread(head, 1, sizeof head, f);
    // A file that doesn't begin with RIFF is raw samples, so the bytes already read must be played
    // too, hence the rewind. With RIFF the read position stays at byte 44, where the samples are
    // taken to begin.
    if (got < 4 || memcmp(head, "RIFF", 4) != 0) {
        rewind(f);
    } else if (got < sizeof head) {
        AUDIO_LOG(ERROR, "IPC_AO_PlayFile", "wav header is cut short (%zu bytes)\n", got);
        return;
    }
    // Two bytes a sample: 1024 samples make blocks of 2048 bytes, 64 ms of sound at 16 kHz.
    const size_t block = static_cast<size_t>(g_ao.ptNumPerFrm) * 2;
    std::vector<uint8_t> buf(block);
    while (g_ao.run) {
        size_t n = fread(buf.data(), 1, block, f);
        if (n == 0)
            break;
        // The device is given whole blocks only, so the tail is filled with silence. If 500 bytes
        // are left, 1548 zero bytes follow them, and the loop ends after this block.
        if (n < block)
            memset(buf.data() + n, 0, block - n);
        int32_t rc = SendPcm(buf.data(), static_cast<uint32_t>(block));
        if (rc != 0) {
            AUDIO_LOG(ERROR, "IPC_AO_PlayFile", "VXI_AO_SendFrame len(%u) failed with %#x !\n",
                      static_cast<unsigned>(block), Hex(rc));
            break;
        }
        if (n < block)
            break;
    }
}

// One ADTS frame into buf; false at the end of the file or on a bad frame.
bool read_aac_frame(FILE *f, std::vector<uint8_t> &buf, size_t *len) {
    // buf grows but never shrinks between calls, so its size says nothing about the frame; callers
    // must use *len.
    if (buf.size() < kAdtsHeader)
        buf.resize(kAdtsHeader);
    if (fread(buf.data(), 1, kAdtsHeader, f) != kAdtsHeader)
        return false;
    // Checks the 12 sync bits and the two layer bits, which must be zero. The mask leaves out the
    // MPEG version bit and the CRC bit, so 0xF1 and 0xF9 both pass.
    if (buf[0] != 0xFF || (buf[1] & 0xF6) != 0xF0)
        return false;
    // The 13-bit length is spread over three bytes and includes the header. With buf[3] & 3 = 0,
    // buf[4] = 0x2E and buf[5] = 0x7F it is 46 * 8 + 3 = 371.
    size_t frameLen =
        (static_cast<size_t>(buf[3] & 3) << 11) | (static_cast<size_t>(buf[4]) << 3) | (buf[5] >> 5);
    // A shorter length would make the subtraction below wrap around to a huge size.
    if (frameLen < kAdtsHeader)
        return false;
    if (buf.size() < frameLen)
        buf.resize(frameLen);
    if (fread(buf.data() + kAdtsHeader, 1, frameLen - kAdtsHeader, f) != frameLen - kAdtsHeader) {
        AUDIO_LOG(ERROR, "read_aac_frame", "read aac frame error\n");
        return false;
    }
    *len = frameLen;
    return true;
}

// The decoder gets one whole ADTS frame a call. Clearing run ends the play between two frames.
void PlayAacFile(FILE *f) {
    std::vector<uint8_t> buf;
    size_t len = 0;
    while (g_ao.run && read_aac_frame(f, buf, &len)) {
        int rc = IPC_ADEC_SendStream(buf.data(), static_cast<int>(len));
        if (rc != 0) {
            AUDIO_LOG(ERROR, "IPC_AO_PlayFile", "IPC_ADEC_SendStream failed with %#x !\n", Hex(rc));
            break;
        }
    }
}

// Blocks are cut without regard to frames. For G.711, with one byte a sample, any cut falls
// between two samples.
void PlayCodedFile(FILE *f) {
    std::vector<uint8_t> buf(kCodedBlock);
    while (g_ao.run) {
        size_t n = fread(buf.data(), 1, buf.size(), f);
        if (n == 0)
            break;
        int rc = IPC_ADEC_SendStream(buf.data(), static_cast<int>(n));
        if (rc != 0) {
            AUDIO_LOG(ERROR, "IPC_AO_PlayFile", "IPC_ADEC_SendStream failed with %#x !\n", Hex(rc));
            break;
        }
    }
}

void PlayOne(const char *path) {
    char host[512];
    const char *at = IPC_ROOT_Path(path, host, sizeof host);  // null when too long
    FILE *f = at ? fopen(at, "rb") : nullptr;
    if (f == nullptr) {
        AUDIO_LOG(ERROR, "IPC_AO_PlayFile", "Unable to open file %s\n", path);
        return;
    }
    // format holds still during a file, because IPC_AO_Play changes it only after taking the play
    // token, which this play still has.
    try {
        switch (g_ao.format) {
            case IPC_AO_FORMAT_PCM:
                PlayPcmFile(f);
                break;
            case IPC_AO_FORMAT_AAC:
                PlayAacFile(f);
                break;
            default:
                PlayCodedFile(f);
                break;
        }
    } catch (const std::bad_alloc &) {
        AUDIO_LOG(ERROR, "IPC_AO_PlayFile", "malloc failed!\n");
    }
    fclose(f);
}

// Body of the play thread. It outlives each file and sleeps on cond until the next path or until
// run is cleared.
void IPC_AO_PlayFile() {
    pthread_setname_np(pthread_self(), "AudioPlayFile");
    for (;;) {
        char path[IPC_AUDIO_PATH_LEN];
        {
            std::unique_lock<std::mutex> l(g_ao.condMu);
            g_ao.cond.wait(l, [] { return g_ao.pending || !g_ao.run; });
            // A path that came in just before the shutdown is dropped, but its token still has to
            // go back, as no play will do it.
            if (!g_ao.run) {
                if (g_ao.pending) {
                    g_ao.pending = false;
                    GivePlay();
                }
                break;
            }
            g_ao.pending = false;
            // The path is copied out under the lock, so condMu is free while the file plays, which
            // can take long.
            memcpy(path, g_ao.path, sizeof path);
        }
        g_ao.busy = true;
        PlayOne(path);
        g_ao.busy = false;
        // Comes last: from here on another caller may take the token, restart the device and hand
        // over a new path.
        GivePlay();
    }
}

}  // namespace

// Only sets up the state; the device is opened by IPC_AO_Start or the first play. A second call
// changes nothing, and a null config gives G.711 A-law and volume 31.
extern "C" int IPC_AO_Init(const IPC_CFG_AUDIO_S *pstCfg) {
    std::lock_guard<std::mutex> g(g_ao.mu);
    if (g_ao.inited)
        return 0;
    g_ao.format = pstCfg ? pstCfg->u32Encodec : IPC_AO_FORMAT_G711A;
    g_ao.volume = static_cast<uint8_t>(pstCfg ? pstCfg->u32OutVolume : 31);
    g_ao.sampleRate = 16000;
    g_ao.ptNumPerFrm = 1024;
    g_ao.started = g_ao.adecStarted = g_ao.resmpOn = false;
    g_ao.playing = false;
    g_ao.pending = false;
    g_ao.inited = true;
    return 0;
}

extern "C" int IPC_AO_Deinit(void) {
    if (!g_ao.inited) {
        IPC_LOG_ERR(AUDIO, "audio ao not init\n");
        return 0;
    }
    {
        // run changes under condMu so that the thread can't check it, find it still true and then
        // sleep through the notify.
        std::lock_guard<std::mutex> l(g_ao.condMu);
        g_ao.run = false;
    }
    g_ao.cond.notify_all();
    // Joined before StopLocked, so the device and decoder are not closed while a file is feeding
    // them. The play loops see run between blocks, so the wait doesn't last to the file's end.
    if (g_ao.thread.joinable())
        g_ao.thread.join();
    std::lock_guard<std::mutex> g(g_ao.mu);
    StopLocked();
    g_ao.inited = false;
    g_ao.playing = false;
    IPC_LOG_PRI(AUDIO, "audio ao uninit success\n");
    return 0;
}

extern "C" int IPC_AO_Start(void) {
    std::lock_guard<std::mutex> g(g_ao.mu);
    return StartLocked();
}

extern "C" int IPC_AO_Stop(void) {
    std::lock_guard<std::mutex> g(g_ao.mu);
    return StopLocked();
}

extern "C" int IPC_AO_SetVolume(int s32Volume) {
    std::lock_guard<std::mutex> g(g_ao.mu);
    return SetVolumeLocked(s32Volume);
}

// Takes no lock, so code running with mu held can call it.
extern "C" int IPC_AO_GetDev(void) {
    if (!g_ao.inited) {
        IPC_LOG_ERR(AUDIO, "audio ao not init\n");
        return -1;
    }
    return kDev;
}

extern "C" int IPC_AO_GetChn(void) {
    if (!g_ao.inited) {
        IPC_LOG_ERR(AUDIO, "audio ao not init\n");
        return -1;
    }
    return kChn;
}

// For a file, 0 means that it was handed to the thread; an open or decode error shows up only in
// the log. A call made during another play is refused with -1.
extern "C" int IPC_AO_Play(const IPC_AO_PLAY_S *pstPlay) {
    if (pstPlay == nullptr)
        return -1;
    if (!g_ao.inited) {
        IPC_LOG_ERR(AUDIO, "audio aoadec not init\n");
        return -1;
    }
    if (!TryTakePlay()) {
        IPC_LOG_ERR(AUDIO, "trylock fail\n");
        return -1;
    }
    {
        std::lock_guard<std::mutex> g(g_ao.mu);
        const unsigned int rate = IPC_AUDIO_GetSamplerate(pstPlay->u32SampleRate);
        // Going from PCM to AAC at the same rate also restarts, since the decoder is opened for
        // one format in StartLocked.
        if (g_ao.started && (g_ao.sampleRate != rate || g_ao.format != pstPlay->u32Format))
            StopLocked();
        g_ao.format = pstPlay->u32Format;
        g_ao.sampleRate = rate;
        g_ao.ptNumPerFrm = 1024;
        if (!g_ao.started && StartLocked() != 0) {
            IPC_LOG_ERR(AUDIO, "start ao failed\n");
            // Each way out must give the token back or pass it to the thread, or all later plays
            // would be refused.
            GivePlay();
            return -1;
        }
    }
    if (pstPlay->u32Mode == IPC_AO_PLAY_MODE_FILE) {
        std::unique_lock<std::mutex> l(g_ao.condMu);
        memcpy(g_ao.path, pstPlay->szFilePath, sizeof g_ao.path);
        g_ao.path[sizeof g_ao.path - 1] = '\0';
        // The thread from an earlier file is still there and only needs waking. Unlocking before
        // the notify spares it from waking straight into a held lock.
        if (g_ao.thread.joinable()) {
            g_ao.pending = true;
            l.unlock();
            g_ao.cond.notify_one();
            return 0;
        }
        // Set before the thread exists, as it would otherwise find run false and leave at once.
        // The new thread can't look at pending until this function releases condMu.
        g_ao.run = true;
        g_ao.busy = true;
        g_ao.pending = true;
        try {
            g_ao.thread = std::thread(IPC_AO_PlayFile);
        } catch (const std::exception &) {
            g_ao.run = g_ao.busy = false;
            g_ao.pending = false;
            IPC_LOG_ERR(AUDIO, "create ao play file task error\n");
            GivePlay();
            return -1;
        }
        return 0;
    }
    int ret = 0;
    if (pstPlay->pPcmData != nullptr && pstPlay->s32PcmLen > 0) {
        // Sent in the caller's thread with the token held, so a file play asked for meanwhile is
        // refused.
        int32_t rc = SendPcm(pstPlay->pPcmData, static_cast<uint32_t>(pstPlay->s32PcmLen));
        if (rc != 0)
            IPC_LOG_ERR(AUDIO, "VXI_AO_SendFrame failed with %#x\n", Hex(rc));
    } else {
        IPC_LOG_ERR(AUDIO, "audio data is null\n");
        ret = -1;
    }
    GivePlay();
    return ret;
}
