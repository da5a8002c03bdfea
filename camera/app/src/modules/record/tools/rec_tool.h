// Commands of rec-tool kept in their own files.
#pragma once

#include <cstdint>
#include <string>

int RecToolWrite(int argc, char **argv);
int RecToolTree(int argc, char **argv);
int RecToolDemux(int argc, char **argv);
int RecToolFixture(int argc, char **argv);
int RecToolReplay(int argc, char **argv);
int RecToolRecord(int argc, char **argv);

namespace rectool {

// The input options of rec-tool write, shared by rec-tool fixture.
struct WriteOptions {
    const char *videoPath = nullptr, *audioPath = nullptr;
    std::string vcodec = "h264", acodec = "alaw";
    uint32_t fps = 25, rate = 8000, channels = 1;
    double seconds = 0;
};
extern const char *const kWriteOptionsUsage;

// Takes the option at argv[*i] (and its value); false when it is not one.
bool ParseWriteOption(int argc, char **argv, int *i, WriteOptions *o);

struct WriteResult {
    bool closed = false;
    uint32_t closeSize = 0;
    int64_t firstMs = -1, lastMs = -1;  // times of the first and last frame written
};
// Records the inputs into out through the MP4 writer: 0, 1 on a failure, 2
// for unusable options.
int WriteRecording(const WriteOptions &o, const char *out, WriteResult *res);

// The card and the record lists of IPCAM_ROOT, ready; false (after "lists
// not ready") when they are not within 10 s.
bool StartLists();
void StopLists();
bool RootSet();

}  // namespace rectool
