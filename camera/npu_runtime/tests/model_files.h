// Paths and bytes of the test models that flatc compiled from tests/models.
#ifndef ORVU_TEST_MODEL_FILES_H
#define ORVU_TEST_MODEL_FILES_H

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orvu.h"

namespace orvu_test {

// Finds a test model by its stem, reads it whole, and wraps either a path or bytes in the
// arguments for loading a model.
inline std::string model_path(const std::string &stem) {
    return std::string(ORVU_TEST_MODEL_DIR) + "/" + stem + ".bin";
}

// A file that cannot be opened gives an empty vector, not an error.
inline std::vector<uint8_t> model_bytes(const std::string &stem) {
    std::ifstream in(model_path(stem), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// args.data points into path, so the string must outlive the arguments; a temporary would dangle.
inline ORVU_INPUT_ARGS file_args(const std::string &path) {
    ORVU_INPUT_ARGS args{};
    args.source = ORVU_MODEL_SOURCE_FILE;
    args.data = path.c_str();
    return args;
}

// Borrows the bytes as well: the vector must stay alive and unchanged in size while the arguments
// are in use.
inline ORVU_INPUT_ARGS memory_args(const std::vector<uint8_t> &bytes) {
    ORVU_INPUT_ARGS args{};
    args.source = ORVU_MODEL_SOURCE_MEMORY;
    args.data = bytes.data();
    args.size = (int32_t)bytes.size();
    return args;
}

}  // namespace orvu_test

#endif  // ORVU_TEST_MODEL_FILES_H
