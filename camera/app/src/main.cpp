// ipcamd: the camera daemon. No command-line arguments; runs until a signal or
// a reboot request.
#include "ipc_main.h"

#include <errno.h>
#include <printf.h>

// A library pulled in by the image codecs (libquadmath) registers printf
// hooks from its constructor. Once any hook is registered, glibc formats
// every printf call of the process on its slow positional path, which is
// where the SOAP writer and the logs spend much of their time. Nothing in
// the daemon formats with such hooks, so it takes none: the library's
// constructor sees the refusal and registers nothing.
extern "C" {
int register_printf_type(printf_va_arg_function *) {
    errno = ENOSYS;
    return -1;
}
int register_printf_modifier(const wchar_t *) {
    errno = ENOSYS;
    return -1;
}
int register_printf_specifier(int, printf_function *, printf_arginfo_size_function *) {
    errno = ENOSYS;
    return -1;
}
}

int main() { return IPC_SYSTEM_Main(); }
