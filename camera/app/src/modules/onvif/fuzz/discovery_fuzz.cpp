// Any bytes as one datagram on the discovery socket: read by a UDP context
// from memory and served through the dispatch as the discovery thread does;
// answers go nowhere. Nothing may crash, leak or read past the scope limits.
#include "fuzz_input.h"
#include "onvif_discovery.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    onviffuzz::InitStore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (struct soap *soap = onviffuzz::Context(true, data, size)) {
        ONVIF_ServeDatagram(soap);
        ONVIF_FreeContext(soap);
    }
    return 0;
}
