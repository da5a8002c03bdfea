// Set-up shared by the RTSP fuzz targets: the module's own code throughout,
// the store on a scratch root (its default users) and logging off.
#pragma once

#include "ipc_cfg.h"
#include "ipc_dbg_log.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char dir[] = "/tmp/rtspfuzzXXXXXX";
    if (mkdtemp(dir) == nullptr)
        abort();
    setenv("IPCAM_ROOT", dir, 1);
    for (int pass = 0; pass < 2; ++pass) {  // the store's start sets the levels again
        for (int m = 0; m < IPC_DBG_LOG_MODULE_BUTT; ++m)
            IPC_DBG_LOG_SetLevel(m, 0, 0);
        if (pass == 0 && IPC_CFG_Init() != 0)
            abort();
    }
    return 0;
}
