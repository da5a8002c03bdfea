// The recording service in this process with the real recorder and the video
// module on the simulated media library: started without a card, then given
// one with sdcard-sim; photos through the video module's snapshot (djpeg
// reads them); the record module's operations as the other subsystems call
// them.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc_cfg.h"
#include "ipc_cfg_param.h"
#include "ipc_record.h"
#include "ipc_video.h"
#include "rec_disk.h"
#include "rec_list.h"
#include "rec_log.h"
#include "rec_replay.h"
#include "rec_work.h"
#include "test_support.h"

using namespace std::chrono_literals;

namespace {

std::string DjpegSize(const std::string &path) {
    std::string out = ipctest::Shell("djpeg -pnm '" + path + "' 2>&1 | head -c 64");
    unsigned w = 0, h = 0;
    if (sscanf(out.c_str(), "P6 %u %u", &w, &h) == 2 || sscanf(out.c_str(), "P5 %u %u", &w, &h) == 2)
        return std::to_string(w) + " " + std::to_string(h);
    return "djpeg: " + out.substr(0, 60);
}

struct Item {
    unsigned pos = 0, chn = 0, type = 0, size = 0, duration = 0, start = 0;
    std::string name;
};

// The items of a folder's INDEX.dat, read by an independent reader of its layout.
std::vector<Item> Index(const std::string &folder) {
    std::vector<Item> out;
    std::string text =
        ipctest::Shell("/usr/bin/python3 " + ipctest::SourceDir() +
                       "/camera/app/src/modules/record/tests/read_index.py " + folder + "/INDEX.dat 2>&1");
    for (const std::string &l : ipctest::SplitLines(text)) {
        Item it;
        char name[160] = "";
        if (sscanf(l.c_str(), "item %u %u %u %u %u %u %159s", &it.pos, &it.chn, &it.type, &it.size,
                   &it.duration, &it.start, name) == 7) {
            it.name = name;
            out.push_back(it);
        }
    }
    return out;
}

// Every message of the record module.
std::vector<std::string> *g_recLog = nullptr;
std::mutex g_recLogMu;
void Hook(int, const char *, const char *msg) {
    std::lock_guard<std::mutex> l(g_recLogMu);
    if (g_recLog != nullptr)
        g_recLog->push_back(msg);
}
bool RecLogged(const std::string &msg) {
    std::lock_guard<std::mutex> l(g_recLogMu);
    for (const std::string &m : *g_recLog)
        if (m == msg)
            return true;
    return false;
}

class RecordServiceCard : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        {
            std::lock_guard<std::mutex> l(g_recLogMu);
            g_recLog = &log_;
        }
        REC_LOG_SetHook(Hook);
        ASSERT_EQ(IPC_CFG_Init(), 0);
        ASSERT_EQ(IPC_VIDEO_Init(), 0);
    }
    void TearDown() override {
        IPC_RECORD_Deinit();
        IPC_VIDEO_UnInit();
        IPC_CFG_UnInit();
        REC_LOG_SetHook(nullptr);
        std::lock_guard<std::mutex> l(g_recLogMu);
        g_recLog = nullptr;
    }
    void InsertCard() {
        int status = -1;
        ipctest::Shell("truncate -s 8G " + img_ + " && /usr/sbin/mkfs.fat -F 32 " + img_ + " >/dev/null",
                       &status);
        ASSERT_EQ(status, 0);
        std::string out = ipctest::Shell(
            ipctest::BinaryDir() + "/platform/board/sdcard-sim insert " + img_ + " 2>&1", &status);
        ASSERT_EQ(status, 0) << out;
    }
    std::vector<std::string> Files(const std::string &folder, const std::string &ext) const {
        std::vector<std::string> out;
        for (const std::string &l :
             ipctest::SplitLines(ipctest::Shell("ls " + Folder(folder) + " 2>/dev/null")))
            if (l.size() > ext.size() && l.compare(l.size() - ext.size(), ext.size(), ext) == 0)
                out.push_back(l);
        return out;
    }
    std::string Folder(const std::string &name) const { return img_ + ".files/" + name; }

    ipctest::TempRoot root_{"/dev/shm"};
    std::string img_ = root_("/card.img");
    std::vector<std::string> log_;
};

TEST_F(RecordServiceCard, NoCardFirstThenRecordsPhotographsAndReplays) {
    ASSERT_EQ(IPC_RECORD_Init(), 0);
    // No card: the module waits for one, and says where it will be.
    EXPECT_EQ(REC_DISK_GetStatus(), REC_DISK_STATUS_NONE);
    char dir[REC_DISK_MOUNT_DIR_LEN] = "";
    EXPECT_EQ(REC_DISK_GetMountDir(dir), 0);
    EXPECT_STREQ(dir, "/record/sd00");
    EXPECT_EQ(REC_WORK_Capture(0), -1) << "no card to put a photo on";

    // A snapshot through the video module, without a card.
    std::vector<uint8_t> buf(REC_WORK_PHOTO_MAX);
    int32_t size = 0;
    ASSERT_EQ(IPC_RECORD_CapturePic(0, buf.data(), &size), 0);
    ASSERT_GT(size, 0);
    std::string jpeg = root_("/snap.jpg");
    ASSERT_TRUE(ipctest::WriteFile(jpeg, std::string(reinterpret_cast<char *>(buf.data()), size)));
    EXPECT_EQ(DjpegSize(jpeg), "1920 1080");
    EXPECT_EQ(IPC_RECORD_CapturePic(1, buf.data(), &size), -1) << "sensor 1 is not in use";
    EXPECT_EQ(size, 0);

    // A card inserted later is recorded on.
    InsertCard();
    ASSERT_TRUE(ipctest::WaitFor([&] { return !Files("video", ".mp4").empty(); }, 60s));
    EXPECT_EQ(REC_DISK_GetStatus(), REC_DISK_STATUS_READY);

    // A photo on the card and in the photo index.
    ASSERT_EQ(REC_WORK_Capture(0), 0);
    std::vector<std::string> photos = Files("photo", ".jpg");
    ASSERT_EQ(photos.size(), 1u);
    EXPECT_EQ(DjpegSize(Folder("photo/" + photos[0])), "1920 1080");
    // The index reaches the card at its next save (every 100 ms).
    std::vector<Item> items;
    ASSERT_TRUE(ipctest::WaitFor([&] { return (items = Index(Folder("photo"))).size() == 1; }, 10s))
        << items.size() << " photo items";
    EXPECT_EQ(items[0].name, photos[0]);
    EXPECT_EQ(items[0].type, 2u);
    EXPECT_EQ(items[0].duration, 1u);
    EXPECT_EQ(items[0].size, 0u) << "photo items carry no size";
    EXPECT_EQ(REC_WORK_Capture(1), -1) << "one sensor";

    // Enable 0 through the store closes the recording within a round.
    std::this_thread::sleep_for(4s);
    IPC_CFG_RECORD_S rec{};
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_RECORD, 0, &rec), 0);
    rec.u32Enable = 0;
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_RECORD, 0, &rec), 0);
    std::vector<Item> video;
    ASSERT_TRUE(ipctest::WaitFor(
        [&] {
            video = Index(Folder("video"));
            return video.size() == 1 && video[0].duration > 0;
        },
        30s));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(Files("video", ".mp4").size(), 1u) << "no new file while switched off";

    // Replay runs without a start of its own: the recorder started it. The
    // request is narrowed to the recording.
    uint32_t begin = video[0].start;
    REC_REPLAY_REQ_S req{};
    req.s32Kind = REC_REPLAY_KIND_NORMAL;
    req.u32Mode = REC_REPLAY_MODE_TIME;
    req.stTime.u32Chn = 0;
    req.stTime.u32Start = begin - 600;
    req.stTime.u32Stop = begin + 600;
    REC_REPLAY_INFO_S info{};
    int slot = REC_REPLAY_Open(&req, &info);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(req.stTime.u32Start, begin);
    EXPECT_EQ(req.stTime.u32Stop, begin + video[0].duration);
    EXPECT_EQ(info.u16Width, 1920);
    EXPECT_EQ(info.u16Height, 1080);
    // A second start of the recorder changes nothing: the open replay goes on.
    REC_WORK_DESC_S desc{};
    desc.u8ChnNum = 1;
    REC_WORK_OPS_S ops{};
    EXPECT_EQ(REC_WORK_Init(&desc, &ops), 0);
    std::vector<uint8_t> frame(1 << 20);
    REC_FRAME_INFO_S fi{};
    EXPECT_EQ(REC_REPLAY_GetData(slot, frame.data(), static_cast<uint32_t>(frame.size()), &fi), 0);
    EXPECT_EQ(fi.u32Type, 0u) << "a replay starts at a key frame";
    EXPECT_EQ(REC_REPLAY_Close(slot), 0);

    // The card's figures and the queries the web API makes.
    uint64_t total = REC_DISK_GetTotalSize(), freeBytes = REC_DISK_GetFreeSize();
    EXPECT_GT(total, 7ull << 30);
    EXPECT_GT(freeBytes, 0u);
    EXPECT_LE(freeBytes, total);
    REC_LIST_INQ_S inq{0, begin - 3600, begin + 3600, REC_LIST_VIDEO, -1, 20, 0};
    REC_LIST_INQ_RESULT_S res{};
    EXPECT_EQ(REC_LIST_InqByNewPos(&inq, &res), 1);
    ASSERT_EQ(res.u32Num, 1u);
    EXPECT_EQ(std::string(res.astItem[0].szName), video[0].name);
    EXPECT_EQ(res.astItem[0].u32TimeLen, video[0].duration);
    // Day flag i is day i after the first day asked for.
    uint32_t day = begin - begin % 86400;
    REC_LIST_DAY_S days{};
    days.u32Channel = 0;
    days.u32List = REC_LIST_VIDEO;
    days.s32EventType = -1;
    days.u32BeginTime = day - 2 * 86400;
    days.u32EndTime = day + 86400;
    ASSERT_EQ(REC_LIST_VideoHasDay(&days), 0);
    EXPECT_EQ(std::vector<int>(days.au8Day, days.au8Day + 4), (std::vector<int>{0, 0, 1, 0}));

    // Stopped, the record module answers as before its start.
    IPC_RECORD_Deinit();
    EXPECT_EQ(REC_DISK_GetStatus(), REC_DISK_STATUS_NONE);
    EXPECT_TRUE(RecLogged("disk not init\n"));
    EXPECT_EQ(REC_DISK_GetMountDir(dir), -1);
    EXPECT_EQ(REC_DISK_GetTotalSize(), 0u);
    EXPECT_EQ(REC_DISK_GetFreeSize(), 0u);
    EXPECT_EQ(REC_DISK_Format(), -1);
    EXPECT_EQ(REC_DISK_GetFormatPercent(), -1);
    EXPECT_EQ(REC_LIST_InqByNewPos(&inq, &res), -1);
    EXPECT_TRUE(RecLogged("rec list file not ok\n"));
    EXPECT_EQ(REC_LIST_VideoHasDay(&days), -1);
    EXPECT_EQ(REC_WORK_Capture(0), -1);
    EXPECT_EQ(REC_REPLAY_Open(&req, &info), -1);
    EXPECT_TRUE(RecLogged("replay not init\n"));
}

}  // namespace
