// Request dispatch of the ONVIF server, called by gSOAP's serve loop once per
// request after the HTTP headers: the body's first element decides; the URL
// path does not matter (every service shares the one port).
#include "onvif_internal.h"
#include "onvif_operations.h"
#include "onvif_server.h"

#include "soapH.h"
#include "wsseapi.h"

namespace {

// Served at once: discovery messages and faults, Security header untouched.
const char *const kOpenElements[] = {"SOAP-ENV:Fault", "wsdd:Hello",        "wsdd:Bye",
                                     "wsdd:Probe",     "wsdd:ProbeMatches", "wsdd:Resolve",
                                     "wsdd:ResolveMatches", "SOAP-ENV:Fault1"};

// Served without authentication once the Security header is dropped.
const char *const kNoAuthElements[] = {
    "ns1:GetServiceCapabilities",  "tds:GetWsdlUrl",       "tds:GetCapabilities",
    "tds:GetServices",             "tds:GetHostname",      "tds:GetSystemDateAndTime",
    "tds:GetServiceCapabilities",  "tev:GetServiceCapabilities", "timg:GetServiceCapabilities",
    "tptz:GetServiceCapabilities", "trt:GetServiceCapabilities"};

template <size_t N>
bool Listed(struct soap *soap, const char *const (&list)[N]) {
    for (const char *tag : list)
        if (soap_match_tag(soap, soap->tag, tag) == SOAP_OK)
            return true;
    return false;
}

// The serve routine of the element: parses the request, runs the handler
// and sends the answer. nullptr when no operation has that element.
ONVIF_SERVE_FN Find(struct soap *soap, const ONVIF_OPERATION_S *pstOps, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (soap_match_tag(soap, soap->tag, pstOps[i].pszElement) == SOAP_OK)
            return pstOps[i].pfnServe;
    return nullptr;
}

}  // namespace

extern "C" int soap_serve_request(struct soap *soap) {
    ONVIF_ForgetLocalAddress();
    (void)soap_peek_element(soap);
    if (Listed(soap, kOpenElements)) {
        // The discovery handlers build their own reply header from the
        // request's; what goes back is theirs alone.
        size_t n = 0;
        const ONVIF_OPERATION_S *ops = ONVIF_DiscoveryOperations(&n);
        if (ONVIF_SERVE_FN serve = Find(soap, ops, n))
            return serve(soap);
        // An element of the list gSOAP has no binding for: nothing to answer.
        return soap_send_empty_response(soap, SOAP_OK);
    }
    if (Listed(soap, kNoAuthElements)) {
        soap_wsse_delete_Security(soap);
    } else if (ONVIF_Authentication(soap) != 0 || ONVIF_CheckAccess(soap) != 0) {
        ONVIF_ClearRequestHeader(soap);
        return SOAP_FAULT;
    }
    ONVIF_ClearRequestHeader(soap);
    size_t n = 0;
    const ONVIF_OPERATION_S *ops = ONVIF_ServiceOperations(&n);
    if (ONVIF_SERVE_FN serve = Find(soap, ops, n))
        return serve(soap);
    return soap->error = SOAP_NO_METHOD;
}
