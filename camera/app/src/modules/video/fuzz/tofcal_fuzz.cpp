// Calibration loader and all decoders over arbitrary bytes: as they come,
// and with both checksums made to hold so that the decoders run too.
#include "tofcal_gen.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Exact-size copies: a read past the end is an ASan error.
    std::vector<uint8_t> im(data, data + size);
    tofcalgen::Decoded d;
    tofcalgen::decode_all(im.data(), im.size(), d);
    if (im.size() >= ipc::tofcal::kHeaderSize) {
        tofcalgen::reseal(im);
        tofcalgen::decode_all(im.data(), im.size(), d);
    }
    return 0;
}
