// Any bytes as one HTTP request to the ONVIF service: gSOAP reads them from
// memory, serves them with the program's dispatch and gate (authentication
// on, two users in a store of its own) and the answer is dropped. Nothing may
// crash, leak or read out of bounds.
#include "fuzz_input.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    onviffuzz::InitStore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (struct soap *soap = onviffuzz::Context(false, data, size)) {
        soap_serve(soap);
        ONVIF_FreeContext(soap);
    }
    return 0;
}
