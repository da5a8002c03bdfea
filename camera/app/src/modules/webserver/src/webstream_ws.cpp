// WebSocket live view and talk-back: a video server on WsPort and an audio
// server on WsPort + 1, both speaking "movie". The request path decides what
// a connection carries: fragmented MP4 of a video stream, captured PCM, or
// PCM to play. Every callback of a connection runs on its server's thread.
#include "webstream_ws.h"

#include "ipc_audio.h"
#include "ipc_dbg_log.h"
#include "ipc_isapi.h"
#include "ipc_video.h"

#include <libwebsockets.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <set>
#include <vector>
#include <strings.h>

#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(webstream_session) == 284, "session record layout");
#endif

extern "C" int webstream_ws_videocb(struct lws *wsi, enum lws_callback_reasons reason, void *user, void *in,
                                    size_t len);

// Messages of the connection callbacks carry the protocol callback's name.
#define CB_LOG(level, ...) \
    IPC_DBG_LOG_Print(IPC_DBG_LOG_MODULE_WEBS, IPC_DBG_LOG_LEVEL_##level, "webstream_ws_videocb", __LINE__, __VA_ARGS__)

namespace {

constexpr int kRxBuffer = 1000000;
// A session with no frame ready gives up its turn at once, so one silent
// stream never holds up the other sessions of its server.
constexpr int kFrameWaitMs = 0;

lws_protocols g_astProtocols[] = {
    {"movie", webstream_ws_videocb, sizeof(webstream_session), kRxBuffer, 0, nullptr, kRxBuffer},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

struct Server {
    int port = 0;
    pthread_t thread{};
    bool threadMade = false;
    std::atomic<lws_context *> ctx{nullptr};
    std::atomic<int> *count = nullptr;
    const char *name = "";
    bool video = false;
    // Sessions that send, touched only by this server's thread (its callbacks and loop).
    std::vector<webstream_session *> senders;
};

bool g_bStarted = false;
std::atomic<bool> g_bRun{false};
std::atomic<int> g_s32VideoCount{0};
std::atomic<int> g_s32AudioCount{0};
Server g_stVideo;
Server g_stAudio;

Server *ServerOf(struct lws *wsi) {
    return lws_get_context(wsi) == g_stVideo.ctx.load() ? &g_stVideo : &g_stAudio;
}

void RemoveSender(Server *srv, webstream_session *s) {
    auto &v = srv->senders;
    for (size_t i = 0; i < v.size(); i++)
        if (v[i] == s) {
            v[i] = v.back();
            v.pop_back();
            return;
        }
}

// Writable events only for sessions with something to send: an audio
// session every pass (its read waits for the capture), a video session when
// its buffer holds a frame for it.
void RequestWritable(Server *srv) {
    for (webstream_session *s : srv->senders)
        if (s->u32Audio ? s->pu8AudioBuf != nullptr
                        : s->pstReader != nullptr && MEDIA_BUFFER_Pending(s->pstReader) != 0)
            lws_callback_on_writable(s->pstWsi);
}

std::set<int> OpenFds() {
    std::set<int> fds;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                fds.insert(atoi(e->d_name));
        closedir(d);
    }
    return fds;
}

// The library opens its listening socket and wake-up pipe without
// close-on-exec; programs the camera starts must not inherit them.
void CloexecNewFds(const std::set<int> &before) {
    for (int fd : OpenFds())
        if (before.count(fd) == 0) {
            int fl = fcntl(fd, F_GETFD);
            if (fl >= 0)
                fcntl(fd, F_SETFD, fl | FD_CLOEXEC);
        }
}

void *ServerTask(Server *s) {
    const char *fn = s->video ? "webstream_ws_video_task" : "webstream_ws_audio_task";
    pthread_setname_np(pthread_self(), s->video ? "ws_video" : "ws_audio");
    if (s->video)
        lws_set_log_level(LLL_ERR | LLL_WARN | LLL_NOTICE, lwsl_emit_syslog);
    lws_context_creation_info info;
    memset(&info, 0, sizeof info);
    info.port = s->port;
    info.protocols = g_astProtocols;
    info.gid = -1;
    info.uid = -1;
    std::set<int> before = OpenFds();
    lws_context *ctx = lws_create_context(&info);
    if (ctx == nullptr) {
        IPC_DBG_LOG_Print(IPC_DBG_LOG_MODULE_WEBS, IPC_DBG_LOG_LEVEL_ERROR, fn, __LINE__, "lws init failed\n");
        return nullptr;
    }
    CloexecNewFds(before);
    s->ctx = ctx;
    int rc = 0;
    while (rc >= 0 && g_bRun) {
        rc = lws_service(ctx, -1);
        if (s->count->load() > 0)
            RequestWritable(s);
        // The library waits for events without a bound; this paces the writable passes.
        if (rc >= 0 && g_bRun)
            usleep(10000);
    }
    IPC_DBG_LOG_Print(IPC_DBG_LOG_MODULE_WEBS, IPC_DBG_LOG_LEVEL_DEBUG, fn, __LINE__,
                      s->video ? "lws video server exited cleanly\n" : "lws audio server exited cleanly\n");
    return nullptr;
}

void *VideoTask(void *) {
    return ServerTask(&g_stVideo);
}

void *AudioTask(void *) {
    return ServerTask(&g_stAudio);
}

void DumpHeaders(struct lws *wsi) {
    char value[WEBSTREAM_URL_LEN];
    for (int t = 0; t < WSI_TOKEN_COUNT; t++) {
        auto tok = static_cast<lws_token_indexes>(t);
        if (lws_hdr_total_length(wsi, tok) <= 0)
            continue;
        if (lws_hdr_copy(wsi, value, sizeof value, tok) < 0)
            value[0] = '\0';
        const char *name = reinterpret_cast<const char *>(lws_token_to_string(tok));
        IPC_DBG_LOG_Print(IPC_DBG_LOG_MODULE_WEBS, IPC_DBG_LOG_LEVEL_PRINT, "webstream_ws_dumphand", __LINE__, "    %s = %s\n",
                          name != nullptr ? name : "", webstream_ws_logged_value(name, value));
    }
}

// Refuses a connection without a valid live-view token before the handshake is answered.
int Filter(struct lws *wsi, webstream_session *s) {
    DumpHeaders(wsi);
    s->szUrl[0] = '\0';
    if (lws_hdr_copy(wsi, s->szUrl, sizeof s->szUrl, WSI_TOKEN_GET_URI) < 0)
        s->szUrl[0] = '\0';
    CB_LOG(DEBUG, "Open LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION url (%s)\n", s->szUrl);
    char cookie[1024];
    cookie[0] = '\0';
    if (lws_hdr_total_length(wsi, WSI_TOKEN_HTTP_COOKIE) >= static_cast<int>(sizeof cookie) ||
        lws_hdr_copy(wsi, cookie, sizeof cookie, WSI_TOKEN_HTTP_COOKIE) < 0 || webstream_ws_cookie_ok(cookie) != 0) {
        CB_LOG(WARN, "live view refused without a valid token (%s)\n", s->szUrl);
        return -1;
    }
    return 0;
}

void Established(struct lws *wsi, webstream_session *s) {
    CB_LOG(DEBUG, "LWS_CALLBACK_ESTABLISHED lwsi(%p) user(%p)\n", static_cast<void *>(wsi),
                static_cast<void *>(s));
    int chn = 0, stream = 0;
    switch (webstream_ws_parse(s->szUrl, &chn, &stream)) {
    case WEBSTREAM_TALK:
        CB_LOG(WARN, "ipc start talk\n");
        s->u32Talk = 1;
        s->pstWsi = wsi;
        g_s32VideoCount++;
        return;
    case WEBSTREAM_AUDIO:
        CB_LOG(WARN, "ipc start audio\n");
        s->u32Audio = 1;
        s->pstWsi = wsi;
        ServerOf(wsi)->senders.push_back(s);
        g_s32AudioCount++;
        s->pu8AudioBuf = static_cast<uint8_t *>(malloc(WEBSTREAM_AUDIO_HEAD + WEBSTREAM_AUDIO_PAYLOAD));
        if (s->pu8AudioBuf == nullptr)
            CB_LOG(ERROR, "malloc audio buffer error!\n");
        return;
    default:
        break;
    }
    g_s32VideoCount++;
    CB_LOG(WARN, "ipc start pull stream(%d, %d)\n", chn, stream);
    s->pstWsi = wsi;
    const int buf = stream + 2 * chn;
    s->pstReader = IPC_MBUFFER_OpenRead(buf);
    if (s->pstReader == nullptr) {
        CB_LOG(ERROR, "open mbuffer error!\n");
        return;
    }
    ServerOf(wsi)->senders.push_back(s);
    IPC_VIDEO_ReqIFrame(buf);
    s->pstFmp4 = webstream_fmp4_open(WEBSTREAM_AUDIO_HEAD, webstream_ws_sendfmp4);
    if (s->pstFmp4 == nullptr)
        CB_LOG(ERROR, "open fmp4 error!\n");
}

void SendPcm(webstream_session *s) {
    uint8_t *payload = s->pu8AudioBuf + WEBSTREAM_AUDIO_HEAD;
    int n = IPC_AI_GetFrame(payload, WEBSTREAM_AUDIO_PAYLOAD);
    if (n <= 0)
        return;
    int w = lws_write(s->pstWsi, payload, static_cast<size_t>(n), LWS_WRITE_BINARY);
    if (w != n)
        IPC_DBG_LOG_Print(IPC_DBG_LOG_MODULE_WEBS, IPC_DBG_LOG_LEVEL_ERROR, "webstream_ws_pcmaudio", __LINE__,
                          "lws_write ret(%d) len(%d)\n", w, n);
}

// One frame per writable event at most; without a frame ready the session
// gives up its turn (the next event tries again).
void SendVideo(webstream_session *s) {
    char *data = nullptr;
    int len = 0;
    MBUFFER_FRAME_HEAD_S head;
    if (IPC_MBUFFER_ReadFrameWait(s->pstReader, &data, &len, &head, kFrameWaitMs) <= 0)
        return;
    if (head.u32FrameType != MBUFFER_FRAME_TYPE_VIDEO)
        return;
    s->u32LastTs = static_cast<uint32_t>(head.u64Pts / 1000);
    if (webstream_fmp4_write(s->pstFmp4, data, len, &head) >= 0)
        webstream_fmp4_flush(s->pstFmp4, s);
}

void Closed(struct lws *wsi, webstream_session *s) {
    CB_LOG(DEBUG, "LWS_CALLBACK_CLOSED lwsi(%p) user(%p)\n", static_cast<void *>(wsi), static_cast<void *>(s));
    // A connection refused at the filter was never counted.
    if (s->pstWsi == nullptr)
        return;
    RemoveSender(ServerOf(wsi), s);
    if (s->u32Audio) {
        free(s->pu8AudioBuf);
        s->pu8AudioBuf = nullptr;
        g_s32AudioCount--;
    } else if (s->u32Talk) {
        g_s32VideoCount--;
    } else {
        s->u32LastTs = 0;
        if (s->pstReader != nullptr)
            IPC_MBUFFER_CloseRead(s->pstReader);
        webstream_fmp4_close(s->pstFmp4);
        s->pstReader = nullptr;
        s->pstFmp4 = nullptr;
        g_s32VideoCount--;
    }
    s->pstWsi = nullptr;
}

void StopServer(Server *s) {
    if (lws_context *ctx = s->ctx.load())
        lws_cancel_service(ctx);
}

}  // namespace

extern "C" int webstream_ws_videocb(struct lws *wsi, enum lws_callback_reasons reason, void *user, void *in,
                                    size_t len) {
    auto *s = static_cast<webstream_session *>(user);
    switch (reason) {
    case LWS_CALLBACK_FILTER_NETWORK_CONNECTION: {
        // Accepted sockets come without close-on-exec as well.
        int fd = static_cast<int>(reinterpret_cast<intptr_t>(in));
        int fl = fcntl(fd, F_GETFD);
        if (fl >= 0)
            fcntl(fd, F_SETFD, fl | FD_CLOEXEC);
        return 0;
    }
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
        return s != nullptr ? Filter(wsi, s) : -1;
    case LWS_CALLBACK_ESTABLISHED:
        if (s != nullptr)
            Established(wsi, s);
        return 0;
    case LWS_CALLBACK_SERVER_WRITEABLE:
        if (s == nullptr || s->u32Talk)
            return 0;
        if (s->u32Audio) {
            if (s->pu8AudioBuf != nullptr)
                SendPcm(s);
        } else if (s->pstReader != nullptr) {
            SendVideo(s);
        }
        return 0;
    case LWS_CALLBACK_RECEIVE:
        if (s != nullptr && s->u32Talk) {
            IPC_AO_PLAY_S play;
            memset(&play, 0, sizeof play);
            play.u32Mode = IPC_AO_PLAY_MODE_PCM;
            play.u32Format = IPC_AO_FORMAT_PCM;
            play.u32SampleRate = 1;
            play.u32Reserved0 = 1;
            play.u32Reserved1 = 1;
            play.s32PcmLen = static_cast<int>(len);
            play.pPcmData = static_cast<unsigned char *>(in);
            IPC_AO_Play(&play);
        }
        return 0;
    case LWS_CALLBACK_CLOSED:
        if (s != nullptr)
            Closed(wsi, s);
        return 0;
    case LWS_CALLBACK_PROTOCOL_DESTROY:
        IPC_LOG_DBG(WEBS, "LWS_CALLBACK_PROTOCOL_DESTROY lwsi(%p) user(%p)\n", static_cast<void *>(wsi), user);
        return 0;
    default:
        return 0;
    }
}

extern "C" int webstream_ws_sendfmp4(void *pSession, void *pData, int s32Len) {
    auto *s = static_cast<webstream_session *>(pSession);
    if (s == nullptr) {
        printf("pSession is NULL!\n");
        return -1;
    }
    if (s->pstReader == nullptr)
        return -1;
    if (s32Len == 0) {
        IPC_LOG_WRN(WEBS, "buf_size = 0\n");
        return 0;
    }
    if (pData == nullptr) {
        IPC_LOG_ERR(WEBS, "buf is null\n");
        return -1;
    }
    // A message the socket cannot take at once is kept by the library and
    // finished before the connection is offered another writable event.
    int w = lws_write(s->pstWsi, static_cast<unsigned char *>(pData), static_cast<size_t>(s32Len), LWS_WRITE_BINARY);
    if (w != s32Len) {
        IPC_LOG_ERR(WEBS, "lws_write ret(%d) len(%d)\n", w, s32Len);
        return -1;
    }
    return 0;
}

extern "C" int webstream_ws_open(int s32Port) {
    if (g_bStarted)
        return 0;
    // Set before the threads start, so a stop right after the start is never missed.
    g_bRun = true;
    g_s32VideoCount = 0;
    g_s32AudioCount = 0;
    g_stVideo.port = s32Port;
    g_stVideo.count = &g_s32VideoCount;
    g_stVideo.video = true;
    g_stVideo.threadMade = false;
    g_stVideo.ctx = nullptr;
    g_stAudio.port = s32Port + 1;
    g_stAudio.count = &g_s32AudioCount;
    g_stAudio.video = false;
    g_stAudio.threadMade = false;
    g_stAudio.ctx = nullptr;
    int rc = pthread_create(&g_stVideo.thread, nullptr, VideoTask, nullptr);
    if (rc != 0) {
        g_bRun = false;
        IPC_LOG_ERR(WEBS, "Create ws video task error(%d)(%s)\n", rc, strerror(rc));
        return -1;
    }
    g_stVideo.threadMade = true;
    rc = pthread_create(&g_stAudio.thread, nullptr, AudioTask, nullptr);
    if (rc != 0) {
        IPC_LOG_ERR(WEBS, "Create ws video audio error(%d)(%s)\n", rc, strerror(rc));
        return -1;
    }
    g_stAudio.threadMade = true;
    g_bStarted = true;
    return 0;
}

extern "C" int webstream_ws_close(void) {
    if (!g_bStarted)
        return 0;
    g_bRun = false;
    StopServer(&g_stVideo);
    StopServer(&g_stAudio);
    for (Server *s : {&g_stVideo, &g_stAudio})
        if (s->threadMade) {
            pthread_join(s->thread, nullptr);
            s->threadMade = false;
        }
    // The closed callbacks of the remaining sessions find their server by its context.
    for (Server *s : {&g_stVideo, &g_stAudio}) {
        if (lws_context *ctx = s->ctx.load())
            lws_context_destroy(ctx);
        s->ctx = nullptr;
        s->senders.clear();
    }
    g_bStarted = false;
    return 0;
}
