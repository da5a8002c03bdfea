// The box reader on arbitrary files: the input as a file through BoxReadRoot,
// the demuxer's paths looked up and counted, then BoxFree.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "mp4demux/mp4_box.h"

// Writes the input to a temporary file named after the process, parses it into a box tree and
// walks that tree by path. The stream sits on the descriptor of `in`, so the order at the end is
// tree, stream, file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = "/tmp/mp4_box_fuzz_" + std::to_string(getpid()) + ".mp4";
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    FILE *in = fopen(path.c_str(), "rb");
    if (in == nullptr)
        return 0;
    Mp4ByteStream *s = StreamOpenFd(fileno(in));
    if (s != nullptr) {
        BoxNode *root = BoxReadRoot(s);
        if (root != nullptr) {
            int tracks = BoxCountPath(root, "/moov/trak");
            // Goes one index past the count, so a count of 2 tries 0, 1 and 2 and the lookup
            // beyond the last match runs too.
            for (int i = 0; i <= tracks; ++i) {
                BoxNode *trak = BoxFindPath(root, "/moov/trak[%d]", i);
                BoxNode *stsd = trak != nullptr ? BoxFindPath(trak, "mdia/minf/stbl/stsd") : nullptr;
                if (stsd != nullptr) {
                    int n = BoxCountPath(stsd, "[0]");
                    for (int k = 0; k <= n; ++k) {
                        BoxNode *entry = BoxFindPath(stsd, "[%d]", k);
                        // The path climbs four levels: stsd, stbl, minf, mdia.
                        if (entry != nullptr)
                            BoxFindPath(entry, "../../../..");
                    }
                }
            }
            BoxFindPath(root, "/moov/mvex");
            BoxFindPath(root, "uuid[%d]", 0);
            BoxFree(s, root);
        }
        StreamDestroy(s);
    }
    fclose(in);
    return 0;
}
