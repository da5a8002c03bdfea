// The debug log, silenced for the fuzz targets.
#pragma once

#include "ipc_dbg_log.h"

extern "C" void IPC_DBG_LOG_Print(int, unsigned int, const char *, int, const char *, ...) {}
