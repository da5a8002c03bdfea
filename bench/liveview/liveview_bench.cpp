// CPU seconds of the live-view server thread ("ws_video") per viewer-minute
// of a 4 Mbit/s 720p H.264 stream at 25 fps, for 1, 4 and 16 npm ws viewers
// in other processes, against ffmpeg remuxing the same clip at the same rate
// into fragmented MP4 in the same run. Each viewer is checked to receive
// every frame written while it watched; the server loop's idle cost (no
// viewer) is shown and taken out in the last columns. Runs in namespaces (run.sh); the
// figures go to standard error.
#include "ipc_cfg.h"
#include "ipc_webserver.h"
#include "mbuffer_feeder.h"
#include "proc_cpu.h"
#include "test_support.h"
#include "webs.h"
#include "webs_sim.h"
#include "webstream_ws.h"

#include <dirent.h>
#include <regex>
#include <sys/resource.h>
#include <sys/wait.h>

using namespace std::chrono_literals;

namespace {

const int kWindowSec = 20;

double WsVideoCpu() {
    double cpu = 0;
    DIR *d = opendir("/proc/self/task");
    while (d != nullptr) {
        dirent *e = readdir(d);
        if (e == nullptr)
            break;
        std::string base = std::string("/proc/self/task/") + e->d_name;
        if (e->d_name[0] != '.' && ipctest::ReadFile(base + "/comm") == "ws_video\n")
            cpu += benchcpu::StatCpu(ipctest::ReadFile(base + "/stat"));
    }
    if (d != nullptr)
        closedir(d);
    return cpu;
}

std::string Login() {
    std::string body = "<UserCheck><username>admin</username><password>qelto</password></UserCheck>";
    std::string req = "POST /ISAPI/Security/Login HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body;
    char *ans = nullptr;
    size_t len = 0;
    websSimRequest(req.data(), req.size(), &ans, &len);
    std::string a(ans != nullptr ? ans : "", len);
    free(ans);
    std::smatch m;
    return std::regex_search(a, m, std::regex("ipcam_live=[0-9a-f]{32}")) ? m.str() : "";
}

// CPU seconds of a child command, from its resource usage.
double ChildCpu(const std::string &cmd) {
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int st = 0;
    rusage ru{};
    wait4(pid, &st, 0, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char **argv) {
    std::string src = argc > 1 ? argv[1] : ".";
    ipctest::TempRoot root("/dev/shm");
    rtsptest::Clip clip;
    if (!rtsptest::MakeClip(root.path(), MBUFFER_VIDEO_CODEC_H264, 1280, 720, 25, 250, 25, &clip, 4000)) {
        fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    std::string es = root.path() + "/clip.h264";
    {
        std::string all;
        for (const auto &f : clip.frames)
            all += f;
        ipctest::WriteFile(es, all);
        fprintf(stderr, "clip: 1280x720 H.264 25 fps, %.2f Mbit/s\n", all.size() * 8.0 / (clip.frames.size() / 25.0) / 1e6);
    }
    // ffmpeg writing fragmented MP4 of the same clip at the same rate, to a pipe.
    double ff = ChildCpu("ffmpeg -nostdin -v quiet -re -stream_loop -1 -f h264 -framerate 25 -i " + es + " -t " +
                         std::to_string(kWindowSec) +
                         " -c copy -f mp4 -movflags frag_every_frame+empty_moov+default_base_moof pipe:1 | cat "
                         ">/dev/null");
    double ffPerMin = ff * 60.0 / kWindowSec;
    fprintf(stderr, "reference: ffmpeg remux to fragmented MP4, %.3f CPU s per minute\n", ffPerMin);

    IPC_CFG_Init();
    ipctest::WriteFile(root.path() + "/route.txt", "route uri=/ handler=file\n");
    websOpen(root.path().c_str(), (root.path() + "/route.txt").c_str());
    websUrlHandlerDefine("/ISAPI", nullptr, 0, app_webs_trans, 0);
    std::string cookie = Login();
    rtsptest::Feeder feeder(0, clip, 16 << 20);
    feeder.Start();
    webstream_ws_open(81);
    if (cookie.empty() || !ipctest::WaitForTcpPort(81, 10s)) {
        fprintf(stderr, "no token or nothing listens on 81\n");
        return 1;
    }
    std::this_thread::sleep_for(2s);
    fprintf(stderr, "%8s %10s %16s %18s %8s %18s %8s\n", "viewers", "all frames", "ws_video s/min",
            "s per viewer-min", "ratio", "net of idle", "ratio");
    double idle = 0;
    for (int n : {0, 1, 4, 16}) {
        std::vector<std::thread> ts;
        // A viewer got every frame when no step between its fragments' decode times exceeds one frame (40 ms).
        std::vector<int> steps(n, 1 << 30);
        for (int i = 0; i < n; i++)
            ts.emplace_back([&, i] {
                std::string out = ipctest::Shell("node " + src + "/tests/node/ws_client.js read ws://127.0.0.1:81/flv0/stream0 " +
                                                 std::to_string(kWindowSec + 4) + " /dev/null " + cookie + " 2>&1");
                std::smatch m;
                if (std::regex_search(out, m, std::regex("\"count\":([0-9]+),\"maxStep\":([0-9]+)")) &&
                    std::stoi(m.str(1)) > 0)
                    steps[i] = std::stoi(m.str(2));
            });
        std::this_thread::sleep_for(2s);
        double a = WsVideoCpu();
        std::this_thread::sleep_for(std::chrono::seconds(kWindowSec));
        double used = (WsVideoCpu() - a) * 60.0 / kWindowSec;
        for (auto &t : ts)
            t.join();
        bool all = true;
        for (int s : steps)
            all = all && s <= 40;
        if (n == 0) {
            // The server loop's own cost: it polls every 10 ms whether anyone watches or not.
            idle = used;
            fprintf(stderr, "%8d %10s %16.3f\n", n, "-", used);
            continue;
        }
        double per = used / n, net = (used - idle) / n;
        fprintf(stderr, "%8d %10s %16.3f %18.4f %8.4f %18.4f %8.4f\n", n, all ? "yes" : "NO", used, per,
                ffPerMin > 0 ? per / ffPerMin : 0, net, ffPerMin > 0 ? net / ffPerMin : 0);
        fflush(stderr);
        std::this_thread::sleep_for(2s);
    }
    webstream_ws_close();
    feeder.Stop();
    websClose();
    IPC_CFG_UnInit();
    return 0;
}
