// Reading a stream's media frame buffer in-process (host tools and tests):
// the buffers live in the memory of the process that runs the video module.
#pragma once

#include "ipc_mbuffer.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

namespace videodump {

struct Frame {
    MBUFFER_FRAME_HEAD_S head;
    std::vector<uint8_t> data;
};

// Reads the video frames of buffer buf with a new reader (from the latest key
// frame held) and hands each to take until it returns false. false when the
// buffer does not exist or limit passed first.
bool Follow(int buf, const std::function<bool(const Frame &)> &take, std::chrono::milliseconds limit);

struct Summary {
    unsigned frames = 0;
    unsigned keyFrames = 0;
    uint64_t bytes = 0;
    uint32_t picSize = 0; /* of the first frame */
    uint8_t codec = 0;
    uint8_t fps = 0;
    uint64_t firstPts = 0, lastPts = 0;
};

// Writes the payloads of `seconds` of video (by the frames' time stamps),
// starting with a key frame. 0, or -1 when that much did not come in time.
int Dump(int buf, double seconds, FILE *out, Summary *sum);

}  // namespace videodump
