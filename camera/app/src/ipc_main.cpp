// Start-up, run loop and shut-down of ipcamd.
#include "ipc_main.h"

#include "ipc_audio.h"
#include "ipc_auto_reboot.h"
#include "ipc_cfg.h"
#include "ipc_comm.h"
#include "ipc_dbg_log.h"
#include "ipc_dev_info.h"
#include "ipc_gpio.h"
#include "ipc_network.h"
#include "ipc_ntp.h"
#include "ipc_orvu.h"
#include "ipc_prompt.h"
#include "ipc_protocol.h"
#include "ipc_record.h"
#include "rec_disk.h"
#include "ipc_system.h"
#include "ipc_video.h"
#include "smtd.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

// Removed, in this order, by a reboot-and-wipe: the configuration last, so a
// power cut mid-wipe still boots with the user's settings gone only at the end.
const char *const kWipeTrees[] = {"/data/facedb", "/data/face_result", "/data/cardb", "/data/car_result",
                                  "/opt/config"};

void InstallSignals() {
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa = {};
    sa.sa_handler = IPC_SYSTEM_SigHandler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGQUIT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// The voice prompts of the reset key and the Wi-Fi set-up: WAV files of
// 16-bit PCM at 8 kHz.
int PlayPrompt(const char *path) {
    IPC_AO_PLAY_S play;
    memset(&play, 0, sizeof play);
    play.u32Mode = IPC_AO_PLAY_MODE_FILE;
    play.u32Format = IPC_AO_FORMAT_PCM;
    play.u32SampleRate = 0;
    play.u32Reserved0 = 1;
    play.u32Reserved1 = 1;
    strncpy(play.szFilePath, path, sizeof play.szFilePath - 1);
    return IPC_AO_Play(&play);
}

}  // namespace

extern "C" int IPC_SYSTEM_Main(void) {
    IPC_SYSTEM_ResetFlags();
    InstallSignals();
    // Core links neither audio, video nor recording: their calls are handed in.
    IPC_PROMPT_SetPlayer(PlayPrompt);
    IPC_NETWORK_HOOKS_S hooks = {IPC_VIDEO_Capture, REC_DISK_GetStatus, REC_DISK_GetMountDir};
    IPC_NETWORK_SetHooks(&hooks);

    // No result is tested: a module that fails logs its own error.
    IPC_DBG_LOG_Init();
    IPC_CFG_Init();
    IPC_GPIO_Init();
    IPC_VIDEO_Init();
    IPC_AUDIO_Init();
    IPC_NETWORK_Init();
    IPC_NTP_Init();
    IPC_RECORD_Init();
    IPC_PROTOCOL_Init();
    IPC_AUTO_REBOOT_Init();
    IPC_ORVU_Init();
    IPC_DEV_INFO_Init();
    FactoryTestStart();

    // Short slices: a stop asked for by a signal is seen at once.
    while (IPC_SYSTEM_IsRunning()) {
        usleep(50 * 1000);
    }

    // The reboot command goes first; the modules then stop while the system goes down.
    int reboot = 0, wipe = 0;
    IPC_SYSTEM_TakeRequests(&reboot, &wipe);
    if (reboot) {
        IPC_COMM_ExecCmd("reboot");
    }

    IPC_ORVU_Deinit();
    IPC_AUTO_REBOOT_Deinit();
    IPC_NTP_Deinit();
    IPC_PROTOCOL_Deinit();
    IPC_RECORD_Deinit();
    IPC_NETWORK_Deinit();
    IPC_DEV_INFO_Deinit();
    IPC_AUDIO_Deinit();
    IPC_VIDEO_UnInit();
    IPC_GPIO_Deinit();
    IPC_CFG_UnInit();
    IPC_DBG_LOG_UnInit();

    if (wipe) {
        for (const char *tree : kWipeTrees) {
            IPC_COMM_RemoveDir(tree);
        }
    }
    IPC_COMM_ExecCmd("sync");
    return 0;
}
