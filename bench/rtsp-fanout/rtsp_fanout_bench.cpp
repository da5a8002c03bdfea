// CPU seconds of RTSP fan-out per client-minute of a 4 Mbit/s stream, for 1,
// 8 and 32 interleaved ffmpeg readers, printed against the CPU time of the
// encoder stand-in alone in the same run. Runs in namespaces (run.sh).
// The fan-out cost is the CPU of the server's RTSP threads (by name), so that
// the encoders' own variation does not drown it; the whole process is shown too.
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

#include <dirent.h>
#include <map>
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

// utime + stime of one /proc stat text, in seconds.
double StatCpu(const std::string &st) {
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

double ProcCpu(pid_t pid) {
    return StatCpu(ipctest::ReadFile("/proc/" + std::to_string(pid) + "/stat"));
}

// CPU of the RTSP threads ("RtspServer", "RtspConn", "RtspLiveStream"), by thread id.
std::map<std::string, double> RtspThreads(pid_t pid) {
    std::map<std::string, double> out;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    while (d != nullptr) {
        dirent *e = readdir(d);
        if (e == nullptr)
            break;
        if (e->d_name[0] == '.')
            continue;
        std::string base = dir + "/" + e->d_name;
        if (ipctest::ReadFile(base + "/comm").rfind("Rtsp", 0) == 0)
            out[e->d_name] = StatCpu(ipctest::ReadFile(base + "/stat"));
    }
    if (d != nullptr)
        closedir(d);
    return out;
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

// Whole-process CPU and the RTSP threads' CPU over one window, in CPU
// seconds per minute. Threads that end within the window are left out.
struct Window {
    double process = 0, rtsp = 0;
};
Window Measure(pid_t pid) {
    double a = ProcCpu(pid);
    std::map<std::string, double> ta = RtspThreads(pid);
    std::this_thread::sleep_for(std::chrono::seconds(kWindowSec));
    Window w;
    w.process = (ProcCpu(pid) - a) * 60.0 / kWindowSec;
    for (const auto &t : RtspThreads(pid)) {
        auto it = ta.find(t.first);
        w.rtsp += t.second - (it != ta.end() ? it->second : 0.0);
    }
    w.rtsp *= 60.0 / kWindowSec;
    return w;
}

}  // namespace

int main(int argc, char **argv) {
    std::string ipcamd = argc == 3 && strcmp(argv[1], "--ipcamd") == 0 ? argv[2] : "";
    ipctest::TempRoot root("/dev/shm");
    std::unique_ptr<rtsptest::Feeder> feeder;
    ipctest::Daemon daemon;
    pid_t pid = getpid();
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
        fprintf(stderr, "server: in this process; stand-in: clip writer thread\n");
    } else {
        // Grain in the simulated scene lifts the encoder to its configured rate.
        if (!daemon.Start({ipcamd}, {{"IPCAM_ROOT", root.path()}, {"IPCAM_VXI_GRAIN", "16"}}) ||
            !daemon.WaitForOutput("][FactoryTestStart", 20s)) {
            fprintf(stderr, "ipcamd did not start\n");
            return 1;
        }
        pid = daemon.pid();
        fprintf(stderr, "server: ipcamd (pid %d); stand-in: its simulated encoders\n", pid);
    }
    if (!ipctest::WaitForTcpPort(554, 10s)) {
        fprintf(stderr, "nothing listens on 554\n");
        return 1;
    }
    std::this_thread::sleep_for(3s);
    // The rate a client actually gets, from 5 s of the stream.
    std::string sample = root.path() + "/sample.h264";
    if (system(("timeout 30 ffmpeg -nostdin -v quiet -rtsp_transport tcp -i rtsp://127.0.0.1:554/stream0 "
                "-map 0:v "
                "-t 5 -c copy -f h264 " +
                sample)
                   .c_str()) == 0)
        fprintf(stderr, "stream 0 as received: %.2f Mbit/s\n",
                ipctest::ReadFile(sample).size() * 8.0 / 5 / 1e6);
    Window idle = Measure(pid);
    fprintf(stderr, "reference, no client (the encoder stand-in alone): %.3f CPU s per minute\n",
            idle.process);
    fprintf(stderr, "%8s %8s %16s %16s %24s %8s\n", "clients", "served", "process s/min", "RTSP s/min",
            "RTSP s per client-min", "ratio");
    for (int n : {1, 8, 32}) {
        std::vector<pid_t> readers;
        for (int i = 0; i < n; ++i)
            readers.push_back(Reader());
        std::this_thread::sleep_for(5s);
        int served = Established();
        Window w = Measure(pid);
        for (pid_t p : readers) {
            if (p > 0)
                kill(p, SIGTERM);
        }
        for (pid_t p : readers) {
            if (p > 0)
                waitpid(p, nullptr, 0);
        }
        // The listener's own idle cost is in the reference window too.
        double per = served > 0 ? (w.rtsp - idle.rtsp) / served : 0;
        fprintf(stderr, "%8d %8d %16.3f %16.3f %24.4f %8.4f\n", n, served, w.process, w.rtsp, per,
                idle.process > 0 ? per / idle.process : 0);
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
