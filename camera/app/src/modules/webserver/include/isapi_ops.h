/* What the operation handlers of the web API share beyond ipc_isapi.h: typed
 * numbers from a body and the width table of the resolution codes ("0:CIF
 * ... 9:4K", the configuration's Resolution and NNSize). */
#ifndef ISAPI_OPS_H
#define ISAPI_OPS_H

#include "ipc_isapi.h"

/* The code of a width from the web, first match in table order; -1 for a
 * width not in the table (the caller then keeps its code). Codes map back
 * to sizes through IPC_VIDEO_GetResolution. */
extern "C" int ISAPI_WidthToResolution(long s64Width);

/* Minimum and maximum of a numeric item of a record's live option schema:
 * 0, or -1 without a schema or item (the outputs untouched). */
extern "C" int ISAPI_OptionRange(int s32Chn, int s32ParamId, int s32SubId, const char *pszName, int *ps32Min,
                                 int *ps32Max);
/* Appends a formatted entry to a fixed text at *pUsed; false, the text as it
 * was, when the whole entry does not fit. */
extern "C" bool ISAPI_Append(char *pszText, size_t len, size_t *pUsed, const char *pszFmt, ...)
    __attribute__((format(printf, 4, 5)));

/* One operation of a category: its exact text and what runs it. */
typedef struct {
    const char *pszName;
    void (*pfnRun)(Webs *wp);
} ISAPI_OPERATION_S;
/* The handler pattern over a table: the first operation equal to the
 * operation text runs (0); none: "none command operate" under pszFunc (-1). */
extern "C" int ISAPI_Dispatch(Webs *wp, const char *pszCmd, const ISAPI_OPERATION_S *pstOps, size_t n,
                              const char *pszFunc);
/* POST runs pfnGet, PUT pfnSet; other methods are not answered. */
extern "C" void ISAPI_GetOrSet(Webs *wp, void (*pfnGet)(Webs *), void (*pfnSet)(Webs *));

/* Shutter index (0..13) of a manual exposure time in microseconds; -1, with
 * a warning, for a time not in the table. */
extern "C" int app_webs_exposuretime2shutter(unsigned int u32ExpTime);

/* The element's number into a field of any integer type (as the field's
 * type takes it); 0, or -1 when missing (the field untouched). */
template <typename T>
int ISAPI_GetNum(mxml_node_t *top, const char *pszName, T *pValue) {
    long v = 0;
    if (ISAPI_GetLong(top, pszName, &v) != 0)
        return -1;
    *pValue = static_cast<T>(v);
    return 0;
}

#endif
