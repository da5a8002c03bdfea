// The width table of the web API, shared by the analytics size and the
// stream settings; the first match wins.
#include "isapi_ops.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ipc_cfg.h"
#include "ipc_cfg_option.h"

namespace {

const struct {
    long s64Width;
    int s32Code;
} kWidths[] = {
    {1920, 5}, {1280, 4}, {2560, 7}, {2592, 8}, {3840, 9}, {352, 0}, {640, 1}, {704, 3}, {720, 2}, {2048, 6},
};

}  // namespace

// Failure is -1 because 0 is a real code: 352 gives 0, 1920 gives 5, and an unlisted width such as
// 800 gives -1.
extern "C" int ISAPI_WidthToResolution(long s64Width) {
    for (const auto &w : kWidths)
        if (w.s64Width == s64Width)
            return w.s32Code;
    return -1;
}

// Writes both limits only on success, so after -1 the caller's values are unchanged. Fractions are
// cut toward zero: 0.5 becomes 0.
extern "C" int ISAPI_OptionRange(int s32Chn, int s32ParamId, int s32SubId, const char *pszName, int *ps32Min,
                                 int *ps32Max) {
    IPC_CFG_OPTION_S *options = nullptr;
    if (IPC_CFG_GetOptions(s32Chn, s32ParamId, s32SubId, &options) != 0 || options == nullptr)
        return -1;
    const IPC_CFG_OPTION_S *item = IPC_CFG_FindOption(options, pszName);
    if (item == nullptr)
        return -1;
    *ps32Min = static_cast<int>(item->dMin);
    *ps32Max = static_cast<int>(item->dMax);
    return 0;
}

extern "C" bool ISAPI_Append(char *pszText, size_t len, size_t *pUsed, const char *pszFmt, ...) {
    // Also keeps the unsigned subtraction below from wrapping round to a huge size.
    if (*pUsed >= len)
        return false;
    va_list ap;
    va_start(ap, pszFmt);
    int n = vsnprintf(pszText + *pUsed, len - *pUsed, pszFmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, without the terminator. With 4 bytes left, 3
    // characters fit, but 4 are taken back and *pUsed stays as it was.
    if (n < 0 || static_cast<size_t>(n) >= len - *pUsed) {
        pszText[*pUsed] = '\0';  // never half an entry
        return false;
    }
    *pUsed += static_cast<size_t>(n);
    return true;
}

// Looks at the operation name alone, never at the method; a handler that serves two methods can
// split them with ISAPI_GetOrSet.
extern "C" int ISAPI_Dispatch(Webs *wp, const char *pszCmd, const ISAPI_OPERATION_S *pstOps, size_t n,
                              const char *pszFunc) {
    char szOp[ISAPI_CMD_LEN];
    if (ISAPI_Operation(wp, pszCmd, szOp) != 0)
        return -1;
    for (size_t i = 0; i < n; i++) {
        if (strcmp(szOp, pstOps[i].pszName) == 0) {
            pstOps[i].pfnRun(wp);
            return 0;
        }
    }
    return ISAPI_NoneOperate(wp, pszFunc);
}

// Any method other than POST or PUT calls neither function.
extern "C" void ISAPI_GetOrSet(Webs *wp, void (*pfnGet)(Webs *), void (*pfnSet)(Webs *)) {
    if (strcmp(wp->method, "POST") == 0)
        pfnGet(wp);
    else if (strcmp(wp->method, "PUT") == 0)
        pfnSet(wp);
}
