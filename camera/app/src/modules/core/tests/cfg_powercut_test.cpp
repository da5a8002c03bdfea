// Power cut: a process that keeps setting records is killed (SIGKILL) at
// random moments; after every kill each file parses and holds the record
// of the last set that finished, or of the one under way.
#include "cfg_fixture.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using cfgtest::CfgTest;
using cfgtest::Value;

namespace {

// Must stay a multiple of kStreams: each stream stops after kKills / kStreams = 50 kills, while
// the main loop runs until done reaches the total. With 202, four streams would stop at 200 and
// the loop would never end.
constexpr int kKills = 200;
// Also the spacing between children: child n uses k from n * 400 to n * 400 + 399, so no two
// children write the same k and a stale record can't pass for a new one.
constexpr int kSetsPerChild = 400;

// One record the child sets, with every field derived from a counter k so
// that a file shows which set it holds, or that it holds a mix.
struct Group {
    const char *file;
    int paramId;
    int subId;
    void (*fill)(void *rec, int k);
    // k of the record in the file; -1 the defaults, -2 anything else.
    int (*read)(const std::string &path);
};

// Reads k back from text such as "cam400", giving 400. A wrong prefix, or a prefix with nothing
// after it, gives -2, which no child ever sets.
int Suffix(const std::string &v, const char *prefix) {
    size_t n = strlen(prefix);
    if (v.compare(0, n, prefix) != 0 || v.size() == n)
        return -2;
    return atoi(v.c_str() + n);
}

// The order matters: Progress and Stream::inFile are indexed by position here, and the end of the
// test takes index 2 to be users.json.
const Group kGroups[] = {
    {"system.json", IPC_CFG_PARAM_SYSTEM, 0,
     [](void *p, int k) {
         auto *s = static_cast<IPC_CFG_SYSTEM_S *>(p);
         snprintf(s->szDeviceName, sizeof s->szDeviceName, "cam%d", k);
         snprintf(s->szSerialNumber, sizeof s->szSerialNumber, "sn%d", k);
         s->u32ProductData = 1700000000u + static_cast<unsigned>(k);
     },
     [](const std::string &f) {
         std::string name = Value(".System.DeviceName", f);
         if (name == "IPCamera")
             return -1;
         int k = Suffix(name, "cam");
         // All three fields must come from the same k. For k = 400 the file has to hold cam400,
         // sn400 and 1700000400; one field from another set turns the result into -2.
         bool same = Suffix(Value(".System.SerialNumber", f), "sn") == k &&
                     Value(".System.ProductData", f) == std::to_string(1700000000 + k);
         return same ? k : -2;
     }},
    {"network.json", IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_ETH,
     [](void *p, int k) {
         auto *e = static_cast<IPC_CFG_ETH_S *>(p);
         // Keeps the TTL within 1 to 255 for any k: 400 % 255 is 145, so k = 400 gives 146.
         e->s32Ttl = 1 + k % 255;
         // The low 24 bits of k become the last three octets, so k = 400 (1 * 256 + 144) gives
         // 10.0.1.144.
         snprintf(e->szIpAddr, sizeof e->szIpAddr, "10.%d.%d.%d", (k >> 16) & 255, (k >> 8) & 255, k & 255);
         snprintf(e->szDns1, sizeof e->szDns1, "10.%d.%d.%d", (k >> 16) & 255, (k >> 8) & 255, k & 255);
     },
     [](const std::string &f) {
         std::string ip = Value(".Eth.IpAddr", f);
         if (ip == "192.168.0.66")
             return -1;
         unsigned a, b, c, d;
         if (sscanf(ip.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4)
             return -2;
         int k = static_cast<int>((b << 16) | (c << 8) | d);
         // The RTSP port belongs to another sub-record of the same file that no child sets, so it
         // must still read 554 after the Ethernet record is rewritten.
         bool same = Value(".Eth.Dns1", f) == ip && Value(".Eth.Ttl", f) == std::to_string(1 + k % 255) &&
                     Value(".Protocol.RtspPort", f) == "554";
         return same ? k : -2;
     }},
    {"users.json", IPC_CFG_PARAM_USERS, 0,
     [](void *p, int k) {
         auto *u = static_cast<IPC_CFG_USERS_S *>(p);
         u->u32UserNum = 2;
         snprintf(u->astUser[0].szPsk, sizeof u->astUser[0].szPsk, "pw%d", k);
         snprintf(u->astUser[1].szName, sizeof u->astUser[1].szName, "u%d", k);
         snprintf(u->astUser[1].szPsk, sizeof u->astUser[1].szPsk, "p%d", k);
         u->astUser[1].u32Right = static_cast<unsigned>(k);
         u->astUser[1].s32Level = 1;
     },
     [](const std::string &f) {
         std::string psk = Value(".Users.AdminPsk", f);
         if (psk == "qelto")
             return -1;
         int k = Suffix(psk, "pw");
         // In the file a custom user is one comma-separated string, and astUser[1] appears as
         // CustomUser[0]. For k = 400 it reads "u400,p400,400,1".
         std::string user =
             "u" + std::to_string(k) + ",p" + std::to_string(k) + "," + std::to_string(k) + ",1";
         return Value(".Users.CustomUser[0]", f) == user && Value(".Users.UserNum", f) == "2" ? k : -2;
     }},
    {"auto_reboot.json", IPC_CFG_PARAM_REBOOT, 0,
     [](void *p, int k) {
         auto *r = static_cast<IPC_CFG_REBOOT_S *>(p);
         r->u32Clock = static_cast<unsigned>(k);
         r->u32Week = static_cast<unsigned>(k % 8);
     },
     [](const std::string &f) {
         std::string clock = Value(".Reboot.Clock", f);
         // Without this check atoi would turn a missing clock into 0, and with week 7 that would
         // pass for the defaults.
         if (clock.empty())
             return -2;
         int k = atoi(clock.c_str());
         // The defaults can't be confused with a set record: k = 0 would give week 0, not 7, and
         // the first child starts at 400 anyway.
         if (k == 0 && Value(".Reboot.Week", f) == "7")
             return -1;
         return Value(".Reboot.Week", f) == std::to_string(k % 8) ? k : -2;
     }},
};
constexpr int kGroupNum = sizeof kGroups / sizeof kGroups[0];

// Shared with the child: k of the set under way and of the last finished.
struct Progress {
    std::atomic<int> ready;
    // started is written before a set and finished after it succeeds, so at any kill the file must
    // match one of the two.
    std::atomic<int> started[kGroupNum];
    std::atomic<int> finished[kGroupNum];
};

// The network and reboot groups store a record only if a registered callback answers 0.
int Accept(int, const void *) {
    return 0;
}

// Never returns, so the forked child can't run on into the parent's loop. The caller must have set
// IPCAM_ROOT first, since the store is initialised here.
[[noreturn]] void RunChild(Progress *pr, int base) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDOUT_FILENO);
    dup2(devnull, STDERR_FILENO);
    IPC_CFG_Init();
    IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_ETH, Accept);
    IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_REBOOT, 0, Accept);
    pr->ready = 1;
    alignas(8) unsigned char rec[sizeof(IPC_CFG_USERS_S) + sizeof(IPC_CFG_NETWORK_S)];
    for (int k = base; k < base + kSetsPerChild; ++k) {
        for (int g = 0; g < kGroupNum; ++g) {
            // Starts from the stored record because fill changes just a few fields; the others
            // keep the values the store already holds.
            IPC_CFG_GetParam(0, kGroups[g].paramId, kGroups[g].subId, rec);
            kGroups[g].fill(rec, k);
            // Must come before the set. If the kill fell after the file was replaced but before
            // this store, the file would hold a k that neither counter knows.
            pr->started[g] = k;
            if (IPC_CFG_SetParam(0, kGroups[g].paramId, kGroups[g].subId, rec) == 0)
                pr->finished[g] = k;
        }
    }
    // If all sets are done before the kill, the child waits here; exiting would fail the parent's
    // WIFSIGNALED check.
    for (;;)
        pause();
}

class CfgPowerCutTest : public CfgTest {};

// Four roots, each with one child at a time, so that the 200 kills take a
// quarter of the time; the parent stays single-threaded, as fork wants.
struct Stream {
    std::string root;
    Progress *pr = nullptr;
    // The k last read from each file, which is what the next child starts from.
    int inFile[kGroupNum];
    pid_t pid = -1;
    bool ready = false;
    std::chrono::steady_clock::time_point killAt;
    std::chrono::steady_clock::time_point deadline;
    int kills = 0;
    std::string File(const Group &g) const { return root + IPC_CFG_DIR + g.file; }
};

TEST_F(CfgPowerCutTest, EveryFileHoldsTheOldOrTheNewRecordAfterEachKill) {
    constexpr int kStreams = 4;
    Start();
    // The child inherits the store's state through fork. If it were still initialised,
    // IPC_CFG_Init in the child would just report that and not load the child's own root.
    IPC_CFG_UnInit();
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delayUs(0, 5000);
    std::string snapshots = root_("/snapshots");
    ipctest::MakeDirs(snapshots);
    Stream streams[kStreams];
    // A failed assertion must not leave children behind.
    struct Reaper {
        Stream *s;
        ~Reaper() {
            for (int i = 0; i < kStreams; ++i) {
                // A pid of -1 means no child is running, and kill(-1) would signal every process
                // this user may signal.
                if (s[i].pid > 0) {
                    ::kill(s[i].pid, SIGKILL);
                    waitpid(s[i].pid, nullptr, 0);
                }
            }
        }
    } reaper{streams};
    for (int i = 0; i < kStreams; ++i) {
        Stream &st = streams[i];
        st.root = root_("/s" + std::to_string(i));
        for (const Group &g : kGroups)
            ASSERT_TRUE(ipctest::WriteFile(st.File(g), ipctest::ReadFile(File(g.file))));
        for (int g = 0; g < kGroupNum; ++g)
            st.inFile[g] = kGroups[g].read(st.File(kGroups[g]));
        // Shared and anonymous, so the child's counters reach the parent and outlive the child's
        // death.
        st.pr = static_cast<Progress *>(
            mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(st.pr, MAP_FAILED);
    }
    int progressed = 0;
    int done = 0;
    int child = 0;
    // Each pass moves every stream one step at most: fork a child, wait until it is ready, or kill
    // it once killAt has passed and check its files.
    while (done < kKills) {
        for (int i = 0; i < kStreams; ++i) {
            Stream &st = streams[i];
            auto now = std::chrono::steady_clock::now();
            if (st.pid < 0) {
                if (st.kills >= kKills / kStreams)
                    continue;
                st.pr->ready = 0;
                // A child killed before its first set of a group must leave the file as it was, so
                // both counters start at the k already there.
                for (int g = 0; g < kGroupNum; ++g)
                    st.pr->started[g] = st.pr->finished[g] = st.inFile[g];
                ++child;
                fflush(stdout);
                st.pid = fork();
                ASSERT_GE(st.pid, 0);
                if (st.pid == 0) {
                    setenv("IPCAM_ROOT", st.root.c_str(), 1);
                    RunChild(st.pr, child * kSetsPerChild);
                }
                st.ready = false;
                st.deadline = now + std::chrono::seconds(10);
            } else if (!st.ready) {
                ASSERT_LT(now, st.deadline) << "child did not start";
                if (st.pr->ready != 0) {
                    st.ready = true;
                    st.killAt = now + std::chrono::microseconds(delayUs(rng));
                }
            } else if (now >= st.killAt) {
                ::kill(st.pid, SIGKILL);
                int status = 0;
                // Once the child is reaped it can't write any more, so the files read below are
                // final.
                waitpid(st.pid, &status, 0);
                st.pid = -1;
                ASSERT_TRUE(WIFSIGNALED(status));
                for (int g = 0; g < kGroupNum; ++g) {
                    std::string path = st.File(kGroups[g]);
                    int k = kGroups[g].read(path);
                    int oldK = st.pr->finished[g], newK = st.pr->started[g];
                    ASSERT_TRUE(k == oldK || k == newK) << "kill " << done << ": " << path << " holds " << k
                                                        << ", expected " << oldK << " or " << newK << "\n"
                                                        << ipctest::ReadFile(path);
                    // Up to four per kill, 800 in all; the check after the loop wants more than
                    // 200, so that a run in which the children barely wrote can't pass.
                    if (k != st.inFile[g])
                        ++progressed;
                    st.inFile[g] = k;
                    ipctest::WriteFile(snapshots + "/" + std::to_string(done) + "-" + kGroups[g].file,
                                       ipctest::ReadFile(path));
                }
                ++st.kills;
                ++done;
            }
        }
        usleep(100);
    }
    for (Stream &st : streams)
        munmap(st.pr, sizeof(Progress));
    EXPECT_GT(progressed, kKills) << "the children hardly ever got to set anything";

    // Every snapshot parses for an independent reader too.
    EXPECT_EQ(cfgtest::Shell("jq -e -s length " + snapshots + "/*.json 2>&1"),
              std::to_string(kKills * kGroupNum));

    // And the next start takes every file as it is.
    setenv("IPCAM_ROOT", streams[0].root.c_str(), 1);
    ipctest::StdoutCapture cap;
    Start();
    std::string log = cap.Take();
    EXPECT_EQ(log.find("load default cfg"), std::string::npos) << log;
    EXPECT_EQ(log.find("error before"), std::string::npos) << log;
    IPC_CFG_USERS_S users;
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_USERS, 0, &users), 0);
    int k = streams[0].inFile[2];
    EXPECT_EQ(std::string(users.astUser[0].szPsk), k < 0 ? std::string("qelto") : "pw" + std::to_string(k));
}

}  // namespace
