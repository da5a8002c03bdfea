// Power cuts: rec-tool record killed with SIGKILL at random moments; the
// next start loads the index as it is, every file closed before the kill is
// kept, and the file being written is kept to its last flush or, killed
// before its first one has completed, gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>
#include <thread>

#include "rec_file.h"
#include "rec_work_card.h"

using namespace worktest;

namespace {

constexpr uint32_t kShortFile = 0x80000;  // a cut-off file this small is dropped by the load

struct Kill {
    const char *moment;
    double fromS, toS;  // wall seconds after "recording"
};

// Ten times realtime: the first flush (2 MiB) comes after about 0.8 s, the
// cut (1 min) after 6 s, the event from 2 s to 3 s.
const Kill kMoments[] = {
    {"before the first flush", 0.05, 0.5},
    {"during a flush", 0.9, 5.5},
    {"during a cut", 5.8, 6.4},
    {"during an event", 2.0, 3.2},
};

pid_t Spawn(const std::string &cmd, const std::string &out) {
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// Position of the next item of a folder's index on the card.
uint32_t NewPos(const Card &card, const std::string &folder) {
    std::string raw = ipctest::ReadFile(card.File(folder, "INDEX.dat"));
    if (raw.size() < 12)
        return 0;
    return static_cast<uint32_t>(static_cast<uint8_t>(raw[8]) | static_cast<uint8_t>(raw[9]) << 8 |
                                 static_cast<uint8_t>(raw[10]) << 16 | static_cast<uint8_t>(raw[11]) << 24);
}

// The position at the end of a file name ("...-7.mp4": 7).
uint32_t PosOf(const std::string &name) {
    size_t dash = name.rfind('-');
    return dash == std::string::npos ? 0 : static_cast<uint32_t>(atoi(name.c_str() + dash + 1));
}

std::map<std::string, Item> ByName(const std::vector<Item> &items) {
    std::map<std::string, Item> m;
    for (const Item &it : items)
        m[it.name] = it;
    return m;
}

std::set<std::string> Mp4Files(const Card &card, const std::string &folder) {
    std::set<std::string> out;
    for (const std::string &l : ipctest::SplitLines(ipctest::Shell("ls '" + card.File(folder, "") + "'")))
        if (l.size() > 4 && l.substr(l.size() - 4) == ".mp4")
            out.insert(l);
    return out;
}

}  // namespace

TEST(RecPowerCut, KilledRecordingsLoseAtMostTheFileBeingWritten) {
    Card card;
    // About 2 Mbit/s: the writer's 2 MiB flushes come every 8 s of media.
    std::string clip = card.root() + "/noisy.h264";
    int made = -1;
    ipctest::Shell(
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=25 -frames:v 100 -vf noise=alls=8:allf=t "
        "-pix_fmt yuv420p -c:v libx264 -preset ultrafast -g 50 -b:v 2M -maxrate 2M -bufsize 2M "
        "-x264-params repeat-headers=1 -f h264 " +
            clip + " </dev/null",
        &made);
    ASSERT_EQ(made, 0);
    std::mt19937 rng(20261217);
    std::map<std::string, Item> kept[2];  // video, event: what the last load listed
    std::set<std::string> unlisted[2];    // opened after the index's last save
    const char *folders[2] = {"video", "event"};
    for (int k = 0; k < 20; ++k) {
        const Kill &m = kMoments[k % 4];
        double at = std::uniform_real_distribution<double>(m.fromS, m.toS)(rng);
        SCOPED_TRACE(std::to_string(k) + ": " + m.moment + " at " + std::to_string(at) + " s");
        std::string out = card.root() + "/record.out";
        pid_t pid =
            Spawn("env TZ=UTC " + Tool("rec-tool") + " record --realtime --speed 10 --pack 1 --video " +
                      clip + " --vcodec h264 --seconds 600 --event 20:10",
                  out);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(
            ipctest::WaitFor([&] { return ipctest::ReadFile(out).find("recording\n") != std::string::npos; },
                             std::chrono::seconds(60)));
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(at * 1e6)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);

        std::string report = "kill " + std::to_string(k) + " (" + m.moment + "):";
        std::vector<Item> raw[2] = {Index(card, "video"), Index(card, "event")};
        uint32_t rawNewPos[2] = {NewPos(card, "video"), NewPos(card, "event")};
        std::map<std::string, off_t> sizes;
        std::map<std::string, double> played;  // what a player makes of the file as the kill left it
        for (int f = 0; f < 2; ++f)
            for (const Item &it : raw[f]) {
                sizes[it.name] = static_cast<off_t>(ipctest::ReadFile(card.File(folders[f], it.name)).size());
                if (it.size == 0)
                    played[it.name] = ProbeDuration(card.File(folders[f], it.name));
            }

        // The next start.
        int rc = -1;
        std::string load = ipctest::Shell(
            "TZ=UTC " + Tool("rec-tool") + " query --list 0 --chn 0 --begin 0 --end 4000000000 2>&1", &rc);
        ASSERT_EQ(rc, 0) << load;
        EXPECT_EQ(load.find("Dat file has error"), std::string::npos) << load;

        for (int f = 0; f < 2; ++f) {
            std::map<std::string, Item> now = ByName(Index(card, folders[f]));
            // Nothing listed before is lost or changed.
            for (const auto &[name, before] : kept[f]) {
                ASSERT_TRUE(now.count(name)) << name;
                EXPECT_EQ(now[name].size, before.size) << name;
                EXPECT_EQ(now[name].timeLen, before.timeLen) << name;
            }
            int closed = 0;
            for (const Item &it : raw[f]) {
                if (kept[f].count(it.name))
                    continue;
                if (it.size != 0) {
                    // Closed before the kill: kept as it was set.
                    ++closed;
                    ASSERT_TRUE(now.count(it.name)) << it.name;
                    EXPECT_EQ(now[it.name].size, it.size);
                    EXPECT_EQ(now[it.name].timeLen, it.timeLen);
                    EXPECT_EQ(now[it.name].chn, 0u);
                } else if (now.count(it.name)) {
                    report += std::string(" ") + folders[f] + " file repaired (" +
                              std::to_string(now[it.name].timeLen) + " s);";
                    EXPECT_GT(now[it.name].timeLen, 0u) << it.name;
                    EXPECT_EQ(now[it.name].size, static_cast<uint64_t>(sizes[it.name])) << it.name;
                } else {
                    report += std::string(" ") + folders[f] + " file lost (" +
                              std::to_string(sizes[it.name]) + " bytes);";
                    // Only a file with no complete flush yet: short, or
                    // killed while its first flush was under way.
                    if (sizes[it.name] > static_cast<off_t>(kShortFile)) {
                        EXPECT_EQ(played[it.name], 0.0) << it.name << " was playable";
                    }
                }
            }
            report += std::string(" ") + folders[f] + " closed " + std::to_string(closed) + ";";
            // Every listed file plays to its indexed duration (those of the
            // last load were probed then and are checked unchanged above);
            // no file unlisted.
            std::set<std::string> files = Mp4Files(card, folders[f]);
            for (const auto &[name, it] : now) {
                EXPECT_TRUE(files.count(name)) << name;
                files.erase(name);
                if (kept[f].count(name))
                    continue;
                double d = ProbeDuration(card.File(folders[f], name));
                EXPECT_GE(d + 0.05, it.timeLen) << name;
                EXPECT_LE(d, it.timeLen + 1.5) << name;
            }
            // A file opened after the index's last save (it saves every
            // 100 ms) is not listed yet: at most one, the newest.
            for (const std::string &name : files) {
                if (unlisted[f].count(name))
                    continue;
                EXPECT_GE(PosOf(name), rawNewPos[f]) << name << " unlisted";
                EXPECT_EQ(files.size() - unlisted[f].size(), 1u) << name;
                unlisted[f].insert(name);
                report += std::string(" ") + folders[f] + " file opened before the index save;";
            }
            kept[f] = now;
        }
        report += " kept " + std::to_string(kept[0].size()) + " video, " + std::to_string(kept[1].size()) +
                  " event";
        printf("%s\n", report.c_str());
    }
}
