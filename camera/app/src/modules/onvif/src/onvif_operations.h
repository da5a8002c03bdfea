// The operations the dispatch knows, by the qualified name of the body's
// first element. Each service adds its rows to src/onvif_operations.cpp.
#pragma once

#include <cstddef>

struct soap;

typedef int (*ONVIF_SERVE_FN)(struct soap *soap);

typedef struct {
    const char *pszElement;
    ONVIF_SERVE_FN pfnServe;  // gSOAP's generated serve routine of the operation
} ONVIF_OPERATION_S;

// The discovery messages and faults, served without authentication.
const ONVIF_OPERATION_S *ONVIF_DiscoveryOperations(size_t *pNum);
// Every other operation, served after the gate.
const ONVIF_OPERATION_S *ONVIF_ServiceOperations(size_t *pNum);
