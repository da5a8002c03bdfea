// A simulated card (mkfs.fat image inserted with sdcard-sim) with fixture
// recordings made by rec-tool from ffmpeg clips, and the card manager, the
// record lists and the replay part started on it in this process. Times are
// UTC.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rec_disk.h"
#include "rec_list.h"
#include "rec_log.h"
#include "rec_replay.h"
#include "test_support.h"

namespace replaytest {

// Maps a program name to its place under the build directory: rec-tool lies with the record
// module, any other name is looked up under platform/board.
inline std::string Tool(const std::string &name) {
    return ipctest::BinaryDir() +
           (name == "rec-tool" ? "/camera/app/src/modules/record/" : "/platform/board/") + name;
}

// Seconds since the epoch of "YYYY-MM-DD hh:mm:ss" in UTC.
inline uint32_t T(const std::string &text) {
    // Zeroed first because strptime sets just the fields named in the format. timegm then reads
    // the result as UTC whatever TZ says, so the text has to match the format but no time zone has
    // to be set.
    struct tm tm {};
    strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    return static_cast<uint32_t>(timegm(&tm));
}

// Every message of the record module while it lives.
class Messages {
public:
    // The object is published before the hook is set, so the first message already finds it. One
    // object at a time: a second would take over the messages, and its destructor would remove the
    // hook for both.
    Messages() {
        Self() = this;
        REC_LOG_SetHook(Hook);
    }
    // Opposite order to the constructor: the hook goes first, then the pointer it uses.
    ~Messages() {
        REC_LOG_SetHook(nullptr);
        Self() = nullptr;
    }
    // Returns a copy made under the lock, so the caller can walk it while other threads go on
    // logging.
    std::vector<std::string> All() {
        std::lock_guard<std::mutex> l(m_);
        return all_;
    }
    // Gives an empty string when nothing was logged. Messages are kept as they came, so a
    // comparison has to include the trailing newline.
    std::string Last() {
        std::lock_guard<std::mutex> l(m_);
        return all_.empty() ? "" : all_.back();
    }
    bool Saw(const std::string &msg) {
        std::lock_guard<std::mutex> l(m_);
        for (const std::string &s : all_)
            if (s == msg)
                return true;
        return false;
    }
    void Clear() {
        std::lock_guard<std::mutex> l(m_);
        all_.clear();
    }

private:
    // A function-local static lets the hook, which gets no context argument, find the living
    // object without a separate definition outside this header.
    static Messages *&Self() {
        static Messages *self = nullptr;
        return self;
    }
    // Static so that it can be passed as a plain function pointer. It may run on any thread that
    // logs, hence the lock around the list.
    static void Hook(int, const char *, const char *msg) {
        Messages *s = Self();
        if (s == nullptr)
            return;
        std::lock_guard<std::mutex> l(s->m_);
        s->all_.push_back(msg);
    }
    std::mutex m_;
    std::vector<std::string> all_;
};

// Used in a fixed order: construct it, make recordings with Fixture, then call Start. The files
// can be reached from the test through the directory tree beside the image.
class Card {
public:
    Card() {
        // Local time in this process now agrees with T() and with rec-tool, which is run with the
        // same TZ; tzset makes the change take effect.
        setenv("TZ", "UTC", 1);
        tzset();
        img_ = root_.path() + "/card.img";
        int status = -1;
        // truncate makes a sparse file, so the 8 GiB image takes up little real space.
        ipctest::Shell("truncate -s 8G " + img_ + " && /usr/sbin/mkfs.fat -F 32 " + img_ + " >/dev/null",
                       &status);
        // EXPECT rather than ASSERT, because a constructor cannot hold the return statement ASSERT
        // uses. A failure is recorded and the set-up carries on.
        EXPECT_EQ(status, 0);
        for (const char *d : {"video", "event", "photo"})
            ipctest::MakeDirs(img_ + ".files/" + d);
        ipctest::Shell(Tool("sdcard-sim") + " insert " + img_, &status);
        EXPECT_EQ(status, 0);
    }
    // Stops the parts in the reverse order of Start. started_ is set before the wait in Start, so
    // a Start that timed out is torn down as well.
    ~Card() {
        if (started_) {
            REC_REPLAY_Deinit();
            REC_LIST_Deinit();
            REC_DISK_Deinit();
        }
    }
    const std::string &root() const { return root_.path(); }

    // An input clip: "h264", "h265" (4.2 s of 25 fps, a key frame every 2 s
    // of each, headers in every key frame), "mjpeg", "alaw", "mulaw",
    // "aac16000", "aac48000".
    std::string Clip(const std::string &kind) {
        std::string out = root_.path() + "/clip." + kind;
        // Each kind is encoded once per card; later recordings reuse the file.
        if (ipctest::FileExists(out))
            return out;
        const std::string video = "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 105 -pix_fmt yuv420p ";
        // Every branch names its output format with -f, since a suffix such as .aac16000 tells
        // ffmpeg nothing about it.
        std::string args;
        if (kind == "h264")
            args = video + "-c:v libx264 -g 50 -x264-params repeat-headers=1 -f h264";
        else if (kind == "h265")
            args =
                video +
                "-c:v libx265 -x265-params keyint=50:min-keyint=50:repeat-headers=1:log-level=error -f hevc";
        else if (kind == "mjpeg")
            args = video + "-c:v mjpeg -q:v 5 -f mjpeg";
        else if (kind == "alaw" || kind == "mulaw")
            args = "-f lavfi -i sine=sample_rate=8000 -t 4 -f " + kind;
        else if (kind.compare(0, 3, "aac") == 0)
            args = "-f lavfi -i sine=sample_rate=" + kind.substr(3) + " -t 4 -c:a aac -f adts";
        int status = -1;
        // stdin comes from /dev/null because ffmpeg otherwise reads key commands from it.
        ipctest::Shell("ffmpeg -v error -y " + args + " " + out + " </dev/null", &status);
        EXPECT_EQ(status, 0) << kind;
        return out;
    }

    // One indexed recording (before Start); its file name.
    std::string Fixture(const std::string &start, double seconds, const std::string &vcodec = "h264",
                        const std::string &acodec = "alaw", const std::string &extra = "") {
        // The start time holds a space, so it is quoted for the shell.
        std::string args = "--start \"" + start + "\" --seconds " + std::to_string(seconds) + " --video " +
                           Clip(vcodec) + " --vcodec " + vcodec + " " + extra;
        // An empty acodec leaves out the audio arguments, which gives a recording with video
        // alone.
        if (!acodec.empty()) {
            std::string clip = acodec == "mulaw" ? "mulaw" : acodec;
            // "aac16000" is split into the codec "aac" and the rate "16000"; the other codecs keep
            // their name and run at 8000.
            std::string name = acodec.compare(0, 3, "aac") == 0 ? "aac" : acodec;
            std::string rate = acodec.compare(0, 3, "aac") == 0 ? acodec.substr(3) : "8000";
            args += " --audio " + Clip(clip) + " --acodec " + name + " --rate " + rate;
        }
        int status = -1;
        std::string out =
            ipctest::Shell("TZ=UTC " + Tool("rec-tool") + " fixture " + args + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        // The tool prints "fixture <name> ..."; the name starts 8 characters after the match, the
        // length of "fixture ", and runs to the next space. Without a match the result is an empty
        // name.
        size_t at = out.find("fixture ");
        if (at == std::string::npos)
            return "";
        size_t end = out.find(' ', at + 8);
        return out.substr(at + 8, end - at - 8);
    }

    std::string File(const std::string &folder, const std::string &name) const {
        return img_ + ".files/" + folder + "/" + name;
    }

    // Card manager, lists and replay of this process.
    void Start() {
        // ASSERT in here leaves Start but not the test that called it; the test goes on with the
        // failure recorded.
        ASSERT_EQ(REC_DISK_Init("mmcblk0"), 0);
        REC_LIST_Init();
        started_ = true;
        // Both the lists and the disk have to report ready before the replay part is started, so
        // that a test's first open finds the fixtures indexed.
        ASSERT_TRUE(ipctest::WaitFor(
            [] { return REC_LIST_IsReady() != 0 && REC_DISK_GetStatus() == REC_DISK_STATUS_READY; },
            std::chrono::seconds(60)));
        ASSERT_EQ(REC_REPLAY_Init(), 0);
    }

private:
    // Destroyed after the destructor body has run, so the modules are stopped before the temporary
    // root goes.
    ipctest::TempRoot root_;
    std::string img_;
    bool started_ = false;
};

// The rest of the request is zeroed. REC_REPLAY_Open writes the range it found back into it, so
// build a new one where the range asked for matters.
inline REC_REPLAY_REQ_S ByTime(uint32_t chn, uint32_t start, uint32_t stop,
                               int kind = REC_REPLAY_KIND_NORMAL) {
    REC_REPLAY_REQ_S r{};
    r.s32Kind = kind;
    r.u32Mode = REC_REPLAY_MODE_TIME;
    r.stTime.u32Chn = chn;
    r.stTime.u32Start = start;
    r.stTime.u32Stop = stop;
    return r;
}

inline REC_REPLAY_REQ_S ByName(const std::string &name, int kind = REC_REPLAY_KIND_NORMAL) {
    REC_REPLAY_REQ_S r{};
    r.s32Kind = kind;
    r.u32Mode = REC_REPLAY_MODE_NAME;
    // Cuts a name that is too long for the field and terminates it in either case.
    snprintf(r.szName, sizeof r.szName, "%s", name.c_str());
    return r;
}

// One frame as REC_REPLAY_GetData described it; data stays empty unless ReadAll was told to keep
// it.
struct Frame {
    REC_FRAME_INFO_S info;
    std::vector<uint8_t> data;
};

// Frames until the replay ends (at most `limit`); the data kept when asked.
inline std::vector<Frame> ReadAll(int slot, bool keepData = false, uint32_t capacity = 0x100000,
                                  size_t limit = SIZE_MAX) {
    std::vector<Frame> out;
    std::vector<uint8_t> buf(capacity);
    while (out.size() < limit) {
        // Has to be zeroed for every call: on a free slot GetData returns 0 and leaves the info
        // untouched, so a length left over from the frame before would hide the end of the replay.
        Frame f{};
        if (REC_REPLAY_GetData(slot, buf.data(), capacity, &f.info) != 0 || f.info.u32Len == 0)
            break;
        // Copied out because the next call overwrites the shared buffer.
        if (keepData)
            f.data.assign(buf.begin(), buf.begin() + f.info.u32Len);
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace replaytest
