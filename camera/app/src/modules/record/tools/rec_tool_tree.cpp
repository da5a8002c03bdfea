// rec-tool tree: the box tree of an MP4 or QuickTime file as the recorder's
// box reader builds it, one box a line: depth in spaces, type, position, size.
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "mp4demux/mp4_box.h"
#include "rec_tool.h"

namespace {

void PrintType(uint32_t type) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        unsigned c = (type >> shift) & 0xFF;
        if (c >= 32 && c < 127)
            putchar(static_cast<int>(c));
        else
            printf("\\x%02x", c);
    }
}

void Print(const BoxNode *box, int depth) {
    for (const BoxNode *c = box->p_first; c != nullptr; c = c->p_next) {
        printf("%*s", depth, "");
        PrintType(c->i_type);
        printf(" %lld %llu\n", static_cast<long long>(c->i_pos), static_cast<unsigned long long>(c->i_size));
        Print(c, depth + 1);
    }
}

}  // namespace

int RecToolTree(int argc, char **argv) {
    if (argc != 1) {
        fprintf(stderr, "usage: rec-tool tree FILE\n");
        return 2;
    }
    int fd = open(argv[0], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        perror(argv[0]);
        return 1;
    }
    Mp4ByteStream *s = StreamOpenFd(fd);
    BoxNode *root = s != nullptr ? BoxReadRoot(s) : nullptr;
    int rc = 1;
    if (root != nullptr) {
        Print(root, 0);
        BoxFree(s, root);
        rc = 0;
    }
    StreamDestroy(s);
    close(fd);
    return rc;
}
