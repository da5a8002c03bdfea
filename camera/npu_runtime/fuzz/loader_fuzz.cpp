// libFuzzer target: arbitrary bytes as a compiled model. A model that is not
// well-formed is refused; none may crash or read outside the given bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An exact-size copy, so that AddressSanitizer sees any read past the end.
    std::vector<uint8_t> bytes(data, data + size);
    orvu::runtime::Context context;
    context.load_model(ORVU_MODEL_TYPE_LOADABLE, bytes.data(), bytes.size());
    context.release();
    return 0;
}
