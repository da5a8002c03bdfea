// ipcamd: the camera daemon. No command-line arguments; runs until a signal or
// a reboot request.
#include "ipc_main.h"

int main() { return IPC_SYSTEM_Main(); }
