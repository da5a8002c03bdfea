// video-dump: starts the configuration store and the video module as ipcamd
// does (on $IPCAM_ROOT) and writes `seconds` of one stream's media frame
// buffer to a file, from a key frame on: an Annex-B elementary stream for
// H.264 and H.265, concatenated JPEG pictures for MJPEG.
//
//   video-dump [--stream N] [--seconds S] --out FILE
#include "ipc_cfg.h"
#include "ipc_dbg_log.h"
#include "ipc_video.h"
#include "video_dump.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
    int stream = 0;
    double seconds = 10;
    std::string out;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--stream"))
            stream = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--seconds"))
            seconds = atof(argv[i + 1]);
        else if (!strcmp(argv[i], "--out"))
            out = argv[i + 1];
    }
    if (out.empty() || seconds <= 0 || stream < 0 || stream > 3 || argc % 2 == 0) {
        fprintf(stderr, "usage: video-dump [--stream N] [--seconds S] --out FILE\n");
        return 2;
    }
    FILE *f = fopen(out.c_str(), "wb");
    if (!f) {
        perror(out.c_str());
        return 1;
    }
    IPC_DBG_LOG_Init();
    IPC_CFG_Init();
    int rc = 1;
    if (IPC_VIDEO_Init() == 0) {
        videodump::Summary s;
        rc = videodump::Dump(stream, seconds, f, &s) == 0 ? 0 : 1;
        fprintf(stderr, "video-dump: stream %d %ux%u codec %u fps %u: %u frames, %u key, %llu bytes\n",
                stream, s.picSize >> 16, s.picSize & 0xffff, s.codec, s.fps, s.frames, s.keyFrames,
                static_cast<unsigned long long>(s.bytes));
        IPC_VIDEO_UnInit();
    } else {
        fprintf(stderr, "video-dump: the video module did not start\n");
    }
    IPC_CFG_UnInit();
    IPC_DBG_LOG_UnInit();
    if (fclose(f) != 0)
        rc = 1;
    return rc;
}
