// One attempt of the QR set-up's decode (scan_qr_code: libjpeg to grey, zbar
// scan) on a 1920 x 1080 JPEG with a QR code in the middle, against the usual
// tool for the job, "zbarimg -q" on the same file, timed in the same run.
// Prints both times per decode and the ratio ours / reference (target <= 0.5:
// the camera decodes continuously while it waits for a code).
#include "ipc_network.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int Run(const std::string &cmd) {
    int status = system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 30;
    if (rounds < 1)
        rounds = 1;
    char dir[] = "/tmp/qr-scan-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    const std::string d = dir;
    const char payload[] = R"({"ssid":"corvane-lab","psk":"secret123","wifiip":"192.168.5.21"})";
    FILE *fp = fopen((d + "/payload.txt").c_str(), "w");
    fputs(payload, fp);
    fclose(fp);
    // A picture as the snapshot channel gives it: the code on a white field.
    if (Run("qrencode -8 -s 8 -m 4 -o " + d + "/qr.png -r " + d + "/payload.txt") != 0 ||
        Run("ffmpeg -nostdin -v error -y -f lavfi -i color=white:s=1920x1080 -i " + d +
            "/qr.png -filter_complex '[0][1]overlay=(W-w)/2:(H-h)/2' -frames:v 1 -q:v 3 " + d +
            "/snap.jpg") != 0) {
        fprintf(stderr, "qrencode or ffmpeg failed (scripts/deps/network.txt)\n");
        return 1;
    }
    // scan_qr_code opens board paths under the root.
    setenv("IPCAM_ROOT", d.c_str(), 1);

    char out[IPC_NETWORK_QR_PAYLOAD_LEN];
    if (scan_qr_code("/snap.jpg", out) != 0 || strcmp(out, payload) != 0) {
        fprintf(stderr, "our decoder did not read the code\n");
        return 1;
    }
    const std::string ref = "zbarimg -q " + d + "/snap.jpg >/dev/null 2>&1";
    if (Run(ref) != 0) {
        fprintf(stderr, "zbarimg did not read the code\n");
        return 1;
    }

    // Interleaved, so that both see the same machine load.
    double ours = 0, theirs = 0;
    for (int i = 0; i < rounds; ++i) {
        auto t = Clock::now();
        if (scan_qr_code("/snap.jpg", out) != 0)
            return 1;
        ours += Seconds(t);
        t = Clock::now();
        if (Run(ref) != 0)
            return 1;
        theirs += Seconds(t);
    }
    ours /= rounds;
    theirs /= rounds;
    printf("qr decode of a 1920x1080 JPEG, %d rounds\n", rounds);
    printf("  ours (qr_load_jpeg + zbar scan): %8.2f ms\n", ours * 1e3);
    printf("  reference (zbarimg -q):          %8.2f ms\n", theirs * 1e3);
    printf("  ratio ours / reference:          %8.3f (target <= 0.5)\n", ours / theirs);
    Run("rm -rf " + d);
    return 0;
}
