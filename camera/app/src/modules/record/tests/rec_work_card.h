// The recorder on a simulated card: clips made by ffmpeg, the record index
// read back from the card, and ffprobe's view of the files.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rec_disk.h"
#include "rec_list.h"
#include "rec_work.h"
#include "replay_card.h"
#include "test_support.h"

namespace worktest {

using replaytest::Card;
using replaytest::Tool;

// Makes test clips, fills in a recorder description, waits for the card to come up, and afterwards
// looks at the result from two sides. Index decodes the record index straight from the bytes on
// the card, without going through the list module, while the Probe functions ask ffprobe about the
// media files. Tests compare the two, so neither side may borrow its values from the other.
struct Item {
    uint32_t pos, chn, type, size, timeLen, start;
    std::string name;
};

// The items of a folder's INDEX.dat, oldest first.
inline std::vector<Item> Index(const Card &card, const std::string &folder) {
    std::string raw = ipctest::ReadFile(card.File(folder, "INDEX.dat"));
    std::vector<Item> out;
    // Assembles a little-endian word from its highest byte down: bytes 2C 01 00 00 give 300. It
    // does no bounds check, so callers compare with raw.size() first.
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | static_cast<uint8_t>(raw[at + static_cast<size_t>(i)]);
        return v;
    };
    // A missing or foreign index returns the same empty list as one without items.
    if (raw.size() < REC_LIST_HEAD_SIZE || u32(0) != REC_LIST_MAGIC)
        return out;
    uint32_t count = u32(4);
    for (uint32_t i = 0; i < count; ++i) {
        size_t at = REC_LIST_HEAD_SIZE + static_cast<size_t>(i) * REC_LIST_ITEM_SIZE;
        // A count larger than the file can hold ends the loop at the first item that is not there
        // in full.
        if (at + REC_LIST_ITEM_SIZE > raw.size())
            break;
        Item it{u32(at + 4), u32(at + 8), u32(at + 12), u32(at + 16), u32(at + 20), u32(at + 24), ""};
        // strnlen stops at the field's end, so a name that fills it without a terminator stays in
        // bounds.
        it.name.assign(raw.c_str() + at + 28, strnlen(raw.c_str() + at + 28, REC_LIST_NAME_LEN));
        out.push_back(it);
    }
    return out;
}

inline std::string Probe(const std::string &file, const std::string &what) {
    return ipctest::Shell("ffprobe -v error " + what + " -of csv=p=0 '" + file + "' 2>&1");
}

inline double ProbeDuration(const std::string &file) {
    // An error message in place of a number makes atof return 0, so an unreadable file has
    // duration 0.0.
    return atof(Probe(file, "-show_entries format=duration").c_str());
}

// Codec names of the file's streams, space-separated.
inline std::string ProbeCodecs(const std::string &file) {
    std::string out;
    for (const std::string &l : ipctest::SplitLines(Probe(file, "-show_entries stream=codec_name")))
        if (!l.empty())
            out += (out.empty() ? "" : " ") + l;
    return out;
}

// A video clip of 4 s at fps with a key frame every 2 s and headers in
// every key frame; kind "h264", "h265" or "mjpeg".
inline std::string VideoClip(const Card &card, const std::string &kind, const std::string &size = "320x240",
                             int fps = 25) {
    std::string out = card.root() + "/clip-" + size + "-" + std::to_string(fps) + "." + kind;
    // The name carries size, rate and kind, so a repeated request on the same card reuses the
    // clip.
    if (ipctest::FileExists(out))
        return out;
    std::string video = "-f lavfi -i testsrc=size=" + size + ":rate=" + std::to_string(fps) + " -frames:v " +
                        std::to_string(fps * 4) + " -pix_fmt yuv420p ";
    std::string g = std::to_string(fps * 2);
    std::string args = kind == "h264"
                           ? video + "-c:v libx264 -g " + g + " -x264-params repeat-headers=1 -f h264"
                       : kind == "h265" ? video + "-c:v libx265 -x265-params keyint=" + g +
                                              ":min-keyint=" + g + ":repeat-headers=1:log-level=error -f hevc"
                                        : video + "-c:v mjpeg -q:v 5 -f mjpeg";
    int status = -1;
    // Empty input keeps ffmpeg from reading the test's own standard input.
    ipctest::Shell("ffmpeg -v error -y " + args + " " + out + " </dev/null", &status);
    EXPECT_EQ(status, 0) << kind;
    return out;
}

inline REC_WORK_DESC_S Desc(uint8_t chn = 1, uint8_t audio = 0, uint8_t pack = 5) {
    REC_WORK_DESC_S d{};
    d.u32LogLevel = 0;
    d.u8ChnNum = chn;
    d.u8EventNum = REC_WORK_EVENT_MAX;
    d.u8Audio = audio;
    d.u8PackTime = pack;
    snprintf(d.szStorage, sizeof d.szStorage, "mmcblk0");
    return d;
}

// Both conditions are needed: the disk can be ready while the index is still loading.
inline bool WaitReady() {
    return ipctest::WaitFor(
        [] { return REC_DISK_GetStatus() == REC_DISK_STATUS_READY && REC_LIST_IsReady() != 0; },
        std::chrono::seconds(60));
}

}  // namespace worktest
