// Fixture model generator: writes a model container for the NN SDK stand-in.
//
//   vontuk_mkmodel OUT.nb --input [Nx]CxHxW[:int8|uint8] ...
//                         --output [Nx]CxHxW[:TYPE[:SCALE[:ZP]]]=v,v,.../v,v,... ...
//
// N is a batch: N items of C x H x W, N reported as the first dimension.
// TYPE is the element type on hardware type 2 (int8, uint8, float16, float32,
// int16, uint16); hardware types 0 and 1 store uint8 with the same scale and
// the zero point moved into 0..255. Values are logical (real) numbers,
// channel-major; frames separated by '/' make a per-run sequence. "=@PATH"
// reads the same list from a file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "vontuk_model.h"

namespace {

bool ParseFormat(const std::string &name, uint32_t *format) {
    static const struct {
        const char *name;
        uint32_t format;
    } kFormats[] = {{"float32", NN_TENSOR_FLOAT32}, {"float16", NN_TENSOR_FLOAT16},
                    {"uint8", NN_TENSOR_UINT8},     {"int8", NN_TENSOR_INT8},
                    {"uint16", NN_TENSOR_UINT16},   {"int16", NN_TENSOR_INT16}};
    for (const auto &f : kFormats) {
        if (name == f.name) {
            *format = f.format;
            return true;
        }
    }
    return false;
}

std::vector<std::string> Split(const std::string &text, char sep) {
    std::vector<std::string> parts;
    std::stringstream ss(text);
    std::string part;
    while (std::getline(ss, part, sep))
        parts.push_back(part);
    return parts;
}

bool ParseSpec(const std::string &text, vontuk::TensorSpec *spec) {
    std::vector<std::string> fields = Split(text, ':');
    if (fields.empty())
        return false;
    int d[4], n = 0;
    char tail = 0;
    n = sscanf(fields[0].c_str(), "%dx%dx%dx%d%c", &d[0], &d[1], &d[2], &d[3], &tail);
    if (n == 4) {
        spec->batch = d[0];
        spec->channels = d[1];
        spec->height = d[2];
        spec->width = d[3];
        if (spec->batch <= 0)
            return false;
    } else if (sscanf(fields[0].c_str(), "%dx%dx%d%c", &d[0], &d[1], &d[2], &tail) == 3) {
        spec->channels = d[0];
        spec->height = d[1];
        spec->width = d[2];
    } else {
        return false;
    }
    if (spec->channels <= 0 || spec->height <= 0 || spec->width <= 0)
        return false;
    spec->packed_format = NN_TENSOR_UINT8;
    if (fields.size() > 1 && !ParseFormat(fields[1], &spec->packed_format))
        return false;
    if (fields.size() > 2)
        spec->packed_scale = strtof(fields[2].c_str(), nullptr);
    if (fields.size() > 3)
        spec->packed_zp = atoi(fields[3].c_str());
    spec->planar_scale = spec->packed_scale;
    spec->planar_zp = spec->packed_format == NN_TENSOR_INT8 ? spec->packed_zp + 128 : spec->packed_zp;
    return true;
}

int Usage() {
    fprintf(stderr,
            "usage: vontuk_mkmodel OUT.nb --input [Nx]CxHxW[:int8|uint8] ... "
            "--output [Nx]CxHxW[:TYPE[:SCALE[:ZP]]]=v,v,.../v,... ...\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4)
        return Usage();
    vontuk::ModelBuilder builder;
    int inputs = 0;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string option = argv[i], value = argv[i + 1];
        vontuk::TensorSpec spec;
        if (option == "--input") {
            if (!ParseSpec(value, &spec))
                return Usage();
            builder.Input(spec);
            ++inputs;
        } else if (option == "--output") {
            size_t eq = value.find('=');
            if (eq == std::string::npos || !ParseSpec(value.substr(0, eq), &spec))
                return Usage();
            std::string list = value.substr(eq + 1);
            // "@PATH": the same list read from a file (large tensors do not
            // fit on a command line).
            if (!list.empty() && list[0] == '@') {
                std::vector<uint8_t> bytes;
                if (!vontuk::ReadFile(list.substr(1), &bytes)) {
                    fprintf(stderr, "vontuk_mkmodel: cannot read %s\n", list.c_str() + 1);
                    return 2;
                }
                // Line breaks separate values like commas; blanks are dropped.
                list.clear();
                for (uint8_t b : bytes) {
                    char c = b == '\n' ? ',' : static_cast<char>(b);
                    if (c == ' ' || c == '\t' || c == '\r')
                        continue;
                    bool sep = c == ',' || c == '/';
                    if (c == ',' && (list.empty() || list.back() == ',' || list.back() == '/'))
                        continue;
                    if (sep && c == '/' && !list.empty() && list.back() == ',')
                        list.back() = '/';
                    else
                        list.push_back(c);
                }
                while (!list.empty() && list.back() == ',')
                    list.pop_back();
            }
            std::vector<std::vector<float>> frames;
            for (const std::string &frame : Split(list, '/')) {
                std::vector<float> values;
                for (const std::string &v : Split(frame, ','))
                    values.push_back(strtof(v.c_str(), nullptr));
                frames.push_back(values);
            }
            builder.Output(spec, frames);
        } else {
            return Usage();
        }
    }
    if (inputs == 0)
        return Usage();
    if (!builder.Write(argv[1])) {
        fprintf(stderr, "vontuk_mkmodel: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
