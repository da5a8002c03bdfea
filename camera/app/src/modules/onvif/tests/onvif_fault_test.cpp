// The fault builder: the four texts in a SOAP 1.2 fault, and nothing touched
// without a code.
#include "onvif_server.h"

#include "soapH.h"

#include <gtest/gtest.h>
#include <string>

// Checks the SOAP 1.2 fault that the ONVIF helpers leave in a gSOAP context. Each test makes its
// own Context, calls a helper on it, then walks the code, its nested subcodes and the reason text
// in soap->fault.
extern struct Namespace namespaces[];  // the camera's table (src/onvif_nsmap.cpp)

namespace {

struct Context {
    Context() : soap(soap_new1(SOAP_C_UTFSTRING)) { soap_set_namespaces(soap, namespaces); }
    // The order matters: soap_destroy and soap_end release what was allocated on the context, the
    // faults included, so both must run before soap_free drops the context itself.
    ~Context() {
        soap_destroy(soap);
        soap_end(soap);
        soap_free(soap);
    }
    struct soap *soap;
};

// A null code or value becomes "", so a missing level fails the comparison instead of crashing the
// test.
std::string Value(const SOAP_ENV__Code *c) { return c != nullptr && c->SOAP_ENV__Value ? c->SOAP_ENV__Value : ""; }

TEST(OnvifFault, FourTextsAndNoCopy) {
    Context c;
    static const char kReason[] = "The request requires authorization.";
    EXPECT_EQ(ONVIF_BuildFault(c.soap, "SOAP-ENV:Sender", "ter:NotAuthorized", "ter:NotAuthorized", kReason),
              SOAP_FAULT);
    ASSERT_NE(c.soap->fault, nullptr);
    const SOAP_ENV__Code *code = c.soap->fault->SOAP_ENV__Code;
    EXPECT_EQ(Value(code), "SOAP-ENV:Sender");
    ASSERT_NE(code->SOAP_ENV__Subcode, nullptr);
    EXPECT_EQ(Value(code->SOAP_ENV__Subcode), "ter:NotAuthorized");
    EXPECT_EQ(Value(code->SOAP_ENV__Subcode->SOAP_ENV__Subcode), "ter:NotAuthorized");
    // Two char pointers are compared here, not their characters: the fault must hold kReason
    // itself, so a caller's text has to outlive the fault.
    EXPECT_EQ(c.soap->fault->SOAP_ENV__Reason->SOAP_ENV__Text, kReason);
}

TEST(OnvifFault, WithoutCodeOrContextOnlyTheResult) {
    Context c;
    EXPECT_EQ(ONVIF_BuildFault(c.soap, nullptr, "ter:Action", nullptr, "x"), SOAP_FAULT);
    EXPECT_EQ(c.soap->fault, nullptr);
    EXPECT_EQ(ONVIF_BuildFault(nullptr, "SOAP-ENV:Sender", nullptr, nullptr, nullptr), SOAP_FAULT);
}

TEST(OnvifFault, StoreRefusal) {
    Context c;
    EXPECT_EQ(ONVIF_StoreFault(c.soap), SOAP_FAULT);
    // The fault is read without a null check, so this test relies on ONVIF_StoreFault having built
    // one.
    const SOAP_ENV__Code *code = c.soap->fault->SOAP_ENV__Code;
    EXPECT_EQ(Value(code), "SOAP-ENV:Receiver");
    EXPECT_EQ(Value(code->SOAP_ENV__Subcode), "ter:Action");
    EXPECT_EQ(code->SOAP_ENV__Subcode->SOAP_ENV__Subcode, nullptr);
    EXPECT_STREQ(c.soap->fault->SOAP_ENV__Reason->SOAP_ENV__Text, "The device could not store the change.");
}

}  // namespace
