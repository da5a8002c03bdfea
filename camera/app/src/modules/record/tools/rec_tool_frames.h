// Frames of ffmpeg-made elementary streams as the camera hands them to the
// recorder: access units behind four-byte start codes, JPEG pictures, G.711
// 20 ms frames and ADTS frames.
#pragma once

#include <cstdint>
#include <vector>

#include "ipc_annexb.h"

namespace rectool {

using Bytes = std::vector<uint8_t>;

struct Frame {
    Bytes data;
    bool key;
};

bool ReadAll(const char *path, Bytes *out);
std::vector<Frame> SplitAnnexB(const Bytes &in, IPC_ANNEXB_CODEC_E codec);
std::vector<Frame> SplitJpeg(const Bytes &in);
std::vector<Bytes> SplitG711(const Bytes &in, uint32_t rate, uint32_t channels);
std::vector<Bytes> SplitAdts(const Bytes &in);
// Picture size of a first frame (SPS or JPEG frame header); vcodec is the
// writer's video code.
bool FrameSize(const Bytes &frame, int vcodec, uint32_t *width, uint32_t *height);

}  // namespace rectool
