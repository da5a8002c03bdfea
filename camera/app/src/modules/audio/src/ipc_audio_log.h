// Logging of the audio module's helpers under the operation they serve, so a
// failure reads as the operation's own.
#pragma once

#include "ipc_dbg_log.h"

#define AUDIO_LOG(level, fn, fmt, ...) \
    IPC_DBG_LOG_Print(IPC_DBG_LOG_MODULE_AUDIO, IPC_DBG_LOG_LEVEL_##level, fn, __LINE__, fmt, ##__VA_ARGS__)
