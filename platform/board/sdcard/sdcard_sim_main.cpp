// sdcard-sim: inserts and removes the simulated SD card under IPCAM_ROOT.
//   sdcard-sim insert IMAGE [--whole] [--no-node]
//   sdcard-sim remove
//   sdcard-sim event TEXT [--sender N]
//   sdcard-sim set [--total BYTES] [--free BYTES]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sdcard_sim.h"

namespace {

// Gives exit status 2 for a wrong command line, distinct from the 1 of an operation that failed.
int Usage() {
    fprintf(stderr,
            "usage: sdcard-sim insert IMAGE [--whole] [--no-node] | remove | event TEXT [--sender N] |\n"
            "       set [--total BYTES] [--free BYTES]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    // An empty IPCAM_ROOT counts as unset.
    if (argc < 2 || getenv("IPCAM_ROOT") == nullptr || *getenv("IPCAM_ROOT") == '\0') {
        if (argc >= 2)
            fprintf(stderr, "sdcard-sim: IPCAM_ROOT is not set\n");
        return Usage();
    }
    std::string cmd = argv[1], error;
    bool ok = false;
    if (cmd == "insert" && argc >= 3) {
        sdcardsim::InsertOptions opt;
        // Options are all parsed before Insert runs, so an unknown one ends the program with the
        // board unchanged.
        for (int i = 3; i < argc; ++i) {
            if (strcmp(argv[i], "--whole") == 0)
                opt.whole = true;
            else if (strcmp(argv[i], "--no-node") == 0)
                opt.noNode = true;
            else
                return Usage();
        }
        ok = sdcardsim::Insert(argv[2], opt, &error);
    } else if (cmd == "remove" && argc == 2) {
        ok = sdcardsim::Remove(&error);
    } else if (cmd == "event" && (argc == 3 || (argc == 5 && strcmp(argv[3], "--sender") == 0))) {
        // Base 0 takes the prefix into account: 16 and 0x10 name the same sender. Without the
        // option the sender is 0, as for the kernel's own messages.
        ok = sdcardsim::Event(argv[2], argc == 5 ? static_cast<uint32_t>(strtoul(argv[4], nullptr, 0)) : 0,
                              &error);
    } else if (cmd == "set") {
        // -1 marks a figure that was not given, so a bare "set" passes two negatives and clears
        // the stored figures.
        long long total = -1, freeBytes = -1;
        for (int i = 2; i < argc; i += 2) {
            // Options come in pairs; "set --total" has argc 3, so at i = 2 the value is missing
            // and the usage text is shown.
            if (i + 1 >= argc)
                return Usage();
            if (strcmp(argv[i], "--total") == 0)
                total = strtoll(argv[i + 1], nullptr, 0);
            else if (strcmp(argv[i], "--free") == 0)
                freeBytes = strtoll(argv[i + 1], nullptr, 0);
            else
                return Usage();
        }
        ok = sdcardsim::Set(total, freeBytes, &error);
    } else {
        return Usage();
    }
    if (!ok)
        fprintf(stderr, "sdcard-sim: %s\n", error.c_str());
    return ok ? 0 : 1;
}
