// SOAP 1.2 faults of the ONVIF services.
#include "onvif_server.h"

#include "soapH.h"

extern "C" int ONVIF_BuildFault(struct soap *soap, const char *pszCode, const char *pszSubcode,
                                const char *pszSubSubcode, const char *pszReason) {
    if (soap == nullptr || pszCode == nullptr)
        return SOAP_FAULT;
    soap_fault(soap);
    struct SOAP_ENV__Fault *f = soap->fault;
    // The texts are constants: the context points at them without a copy.
    f->SOAP_ENV__Code = soap_new_SOAP_ENV__Code(soap);
    f->SOAP_ENV__Code->SOAP_ENV__Value = const_cast<char *>(pszCode);
    if (pszSubcode != nullptr) {
        SOAP_ENV__Code *sub = soap_new_SOAP_ENV__Code(soap);
        sub->SOAP_ENV__Value = const_cast<char *>(pszSubcode);
        if (pszSubSubcode != nullptr) {
            sub->SOAP_ENV__Subcode = soap_new_SOAP_ENV__Code(soap);
            sub->SOAP_ENV__Subcode->SOAP_ENV__Value = const_cast<char *>(pszSubSubcode);
        }
        f->SOAP_ENV__Code->SOAP_ENV__Subcode = sub;
    }
    if (pszReason != nullptr) {
        f->SOAP_ENV__Reason = soap_new_SOAP_ENV__Reason(soap);
        f->SOAP_ENV__Reason->SOAP_ENV__Text = const_cast<char *>(pszReason);
    }
    // soap_send_fault takes these fields over SOAP_ENV__Code when they are set.
    f->faultcode = nullptr;
    f->faultstring = nullptr;
    return SOAP_FAULT;
}

extern "C" int ONVIF_StoreFault(struct soap *soap) {
    return ONVIF_BuildFault(soap, "SOAP-ENV:Receiver", "ter:Action", nullptr, "The device could not store the change.");
}
