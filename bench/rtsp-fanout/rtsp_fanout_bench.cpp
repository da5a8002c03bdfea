// CPU seconds of RTSP fan-out per client-minute of a 4 Mbit/s stream, for 1,
// 8 and 32 interleaved ffmpeg readers, printed against the CPU time of the
// encoder stand-in alone in the same run. Runs in namespaces (run.sh).
//
// Default: the RTSP server runs in this process and the stand-in is a thread
// writing an ffmpeg-made 4 Mbit/s 720p H.264 clip into media frame buffer 0
// at 25 fps (its own CPU is the reference). --ipcamd PATH: ipcamd itself,
// whose simulated encoders are the stand-in; the reference is ipcamd with no
// client, and stream 0 streams at its configured bit rate.
// Results go to standard error; the server's log owns standard output.
#include "ipc_cfg.h"
#include "ipc_cfg_video.h"
#include "ipc_protocol.h"
#include "mbuffer_feeder.h"
#include "test_support.h"

#include <functional>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace std::chrono_literals;

namespace {

const int kWindowSec = 20;

double SelfCpu() {
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

double ProcCpu(pid_t pid) {
    std::string st = ipctest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = st.rfind(')');
    if (close == std::string::npos)
        return 0;
    unsigned long long ut = 0, stime = 0;
    // Fields after the name: state is field 3; utime and stime are 14 and 15.
    const char *p = st.c_str() + close + 2;
    int field = 3;
    while (*p && field < 14) {
        if (*p++ == ' ')
            ++field;
    }
    sscanf(p, "%llu %llu", &ut, &stime);
    return static_cast<double>(ut + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

pid_t Reader() {
    const char *argv[] = {"ffmpeg",
                          "-nostdin",
                          "-v",
                          "quiet",
                          "-rtsp_transport",
                          "tcp",
                          "-i",
                          "rtsp://127.0.0.1:554/stream0",
                          "-c",
                          "copy",
                          "-f",
                          "null",
                          "-",
                          nullptr};
    pid_t pid = -1;
    posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char **>(argv), environ);
    return pid;
}

int Established() {
    std::string out = ipctest::ReadFile("/proc/net/tcp");
    // Local port 554 (0x022A), state 01 (established).
    int n = 0;
    for (size_t pos = 0; (pos = out.find(":022A ", pos)) != std::string::npos; ++pos) {
        size_t line = out.rfind('\n', pos);
        size_t local = out.find(':', line + 1);
        if (local + 10 != pos)
            continue;  // the remote column
        size_t state = out.find(' ', out.find(' ', pos + 1) + 1);
        if (out.compare(state + 1, 2, "01") == 0)
            ++n;
    }
    return n;
}

template <typename F>
double Measure(F cpu) {
    double a = cpu();
    std::this_thread::sleep_for(std::chrono::seconds(kWindowSec));
    return cpu() - a;
}

}  // namespace

int main(int argc, char **argv) {
    std::string ipcamd = argc == 3 && strcmp(argv[1], "--ipcamd") == 0 ? argv[2] : "";
    ipctest::TempRoot root("/dev/shm");
    std::unique_ptr<rtsptest::Feeder> feeder;
    ipctest::Daemon daemon;
    std::function<double()> cpu;
    if (ipcamd.empty()) {
        rtsptest::Clip clip;
        if (!rtsptest::MakeClip(root.path(), MBUFFER_VIDEO_CODEC_H264, 1280, 720, 25, 250, 25, &clip, 4000)) {
            fprintf(stderr, "ffmpeg could not make the clip\n");
            return 1;
        }
        size_t bytes = 0;
        for (const auto &f : clip.frames)
            bytes += f.size();
        fprintf(stderr, "clip: 1280x720 H.264 25 fps, %.2f Mbit/s\n",
                bytes * 8.0 / (clip.frames.size() / 25.0) / 1e6);
        IPC_CFG_Init();
        rtsptest::StoreWithoutAudio();
        rtsptest::StoreStream(0, 4, 0, 25);
        feeder = std::make_unique<rtsptest::Feeder>(0, clip);
        feeder->Start();
        IPC_PROTOCOL_Init();
        cpu = SelfCpu;
        fprintf(stderr, "server: in this process; stand-in: clip writer thread\n");
    } else {
        if (!daemon.Start({ipcamd}, {{"IPCAM_ROOT", root.path()}}) ||
            !daemon.WaitForOutput("][FactoryTestStart", 20s)) {
            fprintf(stderr, "ipcamd did not start\n");
            return 1;
        }
        pid_t pid = daemon.pid();
        cpu = [pid] { return ProcCpu(pid); };
        fprintf(stderr, "server: ipcamd (pid %d); stand-in: its simulated encoders\n", pid);
    }
    if (!ipctest::WaitForTcpPort(554, 10s)) {
        fprintf(stderr, "nothing listens on 554\n");
        return 1;
    }
    std::this_thread::sleep_for(3s);
    double ref = Measure(cpu) * 60.0 / kWindowSec;
    fprintf(stderr, "reference, no client: %.3f CPU s per minute\n", ref);
    fprintf(stderr, "%8s %8s %14s %22s %10s\n", "clients", "served", "CPU s/min", "CPU s per client-min",
            "ratio");
    for (int n : {1, 8, 32}) {
        std::vector<pid_t> readers;
        for (int i = 0; i < n; ++i)
            readers.push_back(Reader());
        std::this_thread::sleep_for(5s);
        int served = Established();
        double total = Measure(cpu) * 60.0 / kWindowSec;
        for (pid_t p : readers) {
            if (p > 0)
                kill(p, SIGTERM);
        }
        for (pid_t p : readers) {
            if (p > 0)
                waitpid(p, nullptr, 0);
        }
        double per = served > 0 ? (total - ref) / served : 0;
        fprintf(stderr, "%8d %8d %14.3f %22.4f %10.3f\n", n, served, total, per, ref > 0 ? per / ref : 0);
        fflush(stderr);
        std::this_thread::sleep_for(3s);
    }
    if (ipcamd.empty()) {
        IPC_PROTOCOL_Deinit();
        feeder.reset();
        IPC_CFG_UnInit();
    } else {
        daemon.Signal(SIGTERM);
        daemon.WaitExit(10s);
    }
    return 0;
}
