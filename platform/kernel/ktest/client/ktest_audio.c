/*
 * Audio streams and frames on the board's audio model. The tone loop plays
 * /tone.raw on audio_output device 0 while audio_input device 0 reads 2 s
 * over the model's TDM 0 wire, and sends the capture out on the second
 * serial port, raw, for the host to analyse. The frame scenario binds the
 * input manager to the output manager and carries 20 frames. The last step
 * kills a client that holds open streams and channels: the drivers close
 * them, and the same devices open again.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "acodec_ioctl.h"
#include "aud_ioctl.h"
#include "kmx_zubi.h"
#include "ktest.h"

#define TONE_PATH "/tone.raw"
#define RATE 48000u
#define FRAME_BYTES 4u /* 16-bit stereo */
#define CAPTURE_BYTES (2u * RATE * FRAME_BYTES)
#define PERIOD_FRAMES 1024u
#define PERIODS 4u
#define CHUNK (PERIOD_FRAMES * FRAME_BYTES)
#define FRAMES_CARRIED 20

/* Buffers handed to the drivers travel in 32-bit record fields. */
static uint8_t *low_alloc(size_t size) {
    void *p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);

    return p == MAP_FAILED ? NULL : p;
}

static uint32_t low_addr(const void *p) {
    return (uint32_t)(uintptr_t)p;
}

/* Opens a 16-bit stream on device 0; the handle or 0. */
static uint32_t pcm_open_as(int fd, uint32_t rate, uint32_t channels, uint32_t period) {
    struct audio_pcm_open_arg a = {
        .device = 0,
        .channels = channels,
        .rate = rate,
        .period_size = period,
        .period_count = PERIODS,
        .format = 0,
    };

    if (ktest_ioctl(fd, AUDIO_IOC_PCM_OPEN, &a) != 0)
        return 0;
    return a.silence_size_or_handle;
}

static uint32_t pcm_open(int fd) {
    return pcm_open_as(fd, RATE, 2, PERIOD_FRAMES);
}

static long pcm_close(int fd, uint32_t handle) {
    struct audio_pcm_close_arg a = {handle};

    return ktest_ioctl(fd, AUDIO_IOC_PCM_CLOSE, &a);
}

/* Moves all `len` bytes (blocking calls); bytes moved or the failing result. */
static long pcm_move(int fd, unsigned long code, uint32_t handle, uint8_t *buf, uint32_t len) {
    uint32_t done = 0;

    while (done < len) {
        uint32_t n = len - done < CHUNK ? len - done : CHUNK;
        struct audio_pcm_rw_arg a = {handle, low_addr(buf + done), n};
        long r = ktest_ioctl(fd, code, &a);

        /* Results are byte counts or driver codes (0xA01...). */
        if (r <= 0 || r > (long)n)
            return r;
        done += (uint32_t)r;
    }
    return (long)done;
}

/* ---------------- tone loop ---------------- */

static uint8_t *tone, *capture;
static uint32_t tone_len;
static int out_fd = -1, in_fd = -1;
static uint32_t out_h, in_h;
static pid_t player = -1;
static double capture_seconds;

static double now_s(void) {
    struct timespec t;

    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static long tone_load(void) {
    int fd = open(TONE_PATH, O_RDONLY | O_CLOEXEC);
    ssize_t r;

    if (fd < 0)
        return -errno;
    tone = low_alloc(CAPTURE_BYTES);
    capture = low_alloc(CAPTURE_BYTES);
    if (!tone || !capture) {
        close(fd);
        return -ENOMEM;
    }
    r = read(fd, tone, CAPTURE_BYTES);
    close(fd);
    if (r < 0)
        return -errno;
    tone_len = (uint32_t)r;
    return tone_len == CAPTURE_BYTES ? 0 : (long)r;
}

static long tone_open_streams(void) {
    out_fd = open("/dev/audio_output", O_RDWR | O_CLOEXEC);
    in_fd = open("/dev/audio_input", O_RDWR | O_CLOEXEC);
    if (out_fd < 0 || in_fd < 0)
        return -errno;
    out_h = pcm_open(out_fd);
    in_h = pcm_open(in_fd);
    return out_h && in_h ? 0 : 1;
}

/* The player writes a full ring first, which starts the playback, then
 * tells the reader, which starts the capture: the wire keeps what the
 * capture has not taken yet, so nothing at the start is lost. */
static long tone_play_and_capture(void) {
    int ready[2];
    char c;
    long got;
    int st;

    if (pipe(ready))
        return -errno;
    player = fork();
    if (player < 0)
        return -errno;
    if (player == 0) {
        uint32_t ring = PERIODS * CHUNK;
        long r = pcm_move(out_fd, AUDIO_IOC_PCM_WRITE, out_h, tone, ring);

        close(ready[0]);
        if (write(ready[1], "x", 1) != 1 || r != (long)ring)
            _exit(2);
        r = pcm_move(out_fd, AUDIO_IOC_PCM_WRITE, out_h, tone + ring, tone_len - ring);
        /* Closing plays out what is queued. */
        _exit(r == (long)(tone_len - ring) && pcm_close(out_fd, out_h) == 0 ? 0 : 3);
    }
    close(ready[1]);
    close(out_fd);
    out_fd = -1;
    if (read(ready[0], &c, 1) != 1) {
        close(ready[0]);
        return -EPIPE;
    }
    close(ready[0]);
    capture_seconds = now_s();
    got = pcm_move(in_fd, AUDIO_IOC_PCM_READ, in_h, capture, CAPTURE_BYTES);
    capture_seconds = now_s() - capture_seconds;
    if (waitpid(player, &st, 0) != player)
        return -errno;
    player = -1;
    if (!WIFEXITED(st) || WEXITSTATUS(st))
        return 1000 + (WIFEXITED(st) ? WEXITSTATUS(st) : 99);
    return got == (long)CAPTURE_BYTES ? 0 : got;
}

static long tone_close_capture(void) {
    long r = pcm_close(in_fd, in_h);

    close(in_fd);
    in_fd = -1;
    return r;
}

/* The capture FIFO moves at the stream's frame clock: 2 s of samples take
 * 2 s to arrive (a loaded guest only takes longer). */
static long tone_capture_paced(void) {
    printf("ktest: 2 s captured in %.3f s\n", capture_seconds);
    return capture_seconds >= 1.9 ? 0 : 1;
}

/* Capture alone at other rates and channel counts: the model takes the
 * pace from the TDM clock dividers the driver set for the stream, so half
 * a second of samples takes half a second at each. */
static const struct {
    uint32_t rate, channels;
} pace_rows[] = {
    {8000, 1},
    {16000, 2},
    {96000, 2},
};

static long capture_pace_by_rate(void) {
    long failed = 0;

    for (size_t k = 0; k < sizeof(pace_rows) / sizeof(pace_rows[0]); k++) {
        uint32_t rate = pace_rows[k].rate, ch = pace_rows[k].channels;
        uint32_t bytes = rate / 2 * ch * 2;
        int fd = open("/dev/audio_input", O_RDWR | O_CLOEXEC);
        uint32_t h = fd >= 0 ? pcm_open_as(fd, rate, ch, 256) : 0;
        double t = now_s();
        long got = h ? pcm_move(fd, AUDIO_IOC_PCM_READ, h, capture, bytes) : -1;

        t = now_s() - t;
        printf("ktest: %u Hz x %u: %ld bytes in %.3f s\n", rate, ch, got, t);
        if (got != (long)bytes || t < 0.45)
            failed++;
        if (h && pcm_close(fd, h))
            failed++;
        if (fd >= 0)
            close(fd);
    }
    return failed;
}

static long tone_capture_not_silent(void) {
    uint32_t loud = 0;

    for (uint32_t i = 0; i + 1 < CAPTURE_BYTES; i += 2) {
        int16_t s = (int16_t)(capture[i] | capture[i + 1] << 8);

        loud += s > 1000 || s < -1000;
    }
    /* A 1 kHz sine is beyond that level most of the time. */
    return loud > CAPTURE_BYTES / 4 ? 0 : 1;
}

/* The second serial port, raw: QEMU keeps every byte in a file. */
static long tone_send_capture(void) {
    struct termios t;
    uint32_t done = 0;
    int fd = open("/dev/ttyS1", O_WRONLY | O_NOCTTY | O_CLOEXEC);

    if (fd < 0)
        return -errno;
    if (tcgetattr(fd, &t)) {
        close(fd);
        return -errno;
    }
    cfmakeraw(&t);
    cfsetospeed(&t, B115200);
    if (tcsetattr(fd, TCSANOW, &t)) {
        close(fd);
        return -errno;
    }
    while (done < CAPTURE_BYTES) {
        ssize_t w = write(fd, capture + done, CAPTURE_BYTES - done);

        if (w < 0) {
            if (errno == EINTR)
                continue;
            close(fd);
            return -errno;
        }
        done += (uint32_t)w;
    }
    tcdrain(fd);
    close(fd);
    return 0;
}

static int model_idle(void) {
    return ktest_board_count("audio", "running") == 0;
}

static long fifos_stopped(void) {
    return ktest_poll(model_idle, 20) ? 0 : 1;
}

/* 2 s are about 94 periods of 1024 frames. */
static long capture_fifo_periods(void) {
    long n = ktest_board_count("audio toddr_a", "periods");

    printf("ktest: toddr_a periods %ld\n", n);
    return n >= 94 ? 0 : n;
}

static long playback_fifo_periods(void) {
    long n = ktest_board_count("audio frddr_a", "periods");

    printf("ktest: frddr_a periods %ld\n", n);
    return n >= 94 ? 0 : n;
}

/* ---------------- frames from input to output ---------------- */

static int ai_fd = -1, ao_fd = -1;

static struct ai_dev_attr frame_attr(uint32_t frm_num) {
    struct ai_dev_attr a = {
        .sample_rate = 16000,
        .bit_width = 1,
        .sound_mode = 0,
        .FrmNum = frm_num,
        .point_num = 160,
    };

    return a;
}

static long ai_word(unsigned long code, uint32_t w) {
    return ktest_ioctl(ai_fd, code, &w);
}

static long ao_word(unsigned long code, uint32_t w) {
    return ktest_ioctl(ao_fd, code, &w);
}

static long frames_ready(void) {
    struct ai_dev_attr a = frame_attr(4);
    uint32_t pool = 0xFFFF;
    long r;

    ai_fd = open("/dev/ai", O_RDWR | O_CLOEXEC);
    ao_fd = open("/dev/ao", O_RDWR | O_CLOEXEC);
    if (ai_fd < 0 || ao_fd < 0)
        return -errno;
    if ((r = ai_word(AI_IOC_SET_DEV, 0)) || (r = ktest_ioctl(ai_fd, AI_IOC_SET_ATTR, &a)) ||
        (r = ktest_ioctl(ai_fd, AI_IOC_ENABLE, &pool)) || (r = ai_word(AI_IOC_CREATE_CHN, 0)))
        return r;
    if ((r = ao_word(AO_IOC_SET_DEV, 0)) || (r = ktest_ioctl(ao_fd, AO_IOC_SET_ATTR, &a)) ||
        (r = ktest_ioctl(ao_fd, AO_IOC_ENABLE, NULL)) || (r = ao_word(AO_IOC_CREATE_CHN, 0)))
        return r;
    return pool == 0xFFFF ? 1 : 0;
}

static long frames_bind(void) {
    long r = ktest_write("/proc/kmx_bind", "bind 19 0 0 20 0 0");

    return r == (long)strlen("bind 19 0 0 20 0 0") ? 0 : r;
}

/* Each frame: required from the input's pool, put (the bind queues its
 * first half in the output), got from the output, the same block, and
 * released. */
static long frames_carry(void) {
    for (int i = 0; i < FRAMES_CARRIED; i++) {
        struct ai_frame_node in = {0};
        struct ao_frame_node out = {0};
        struct ao_status st = {0};
        long r;

        if ((r = ktest_ioctl(ai_fd, AI_IOC_REQUIRE, &in)))
            return r;
        in.frame1.u32Len = 320;
        if ((r = ktest_ioctl(ai_fd, AI_IOC_PUT_FRAME, &in)))
            return r;
        if ((r = ktest_ioctl(ao_fd, AO_IOC_STATUS, &st)) || st.frm_cnt != 1)
            return r ? r : 100 + (long)st.frm_cnt;
        out.timeout = 0;
        if ((r = ktest_ioctl(ao_fd, AO_IOC_GET_FRAME, &out)))
            return r;
        if (out.frame.u64PhyAddr != in.frame1.u64PhyAddr || out.frame.u32Len != 320)
            return 200 + i;
        if ((r = ktest_ioctl(ao_fd, AO_IOC_RELEASE, &out)))
            return r;
    }
    return 0;
}

static long ao_read_count(void) {
    return ktest_proc_column("/proc/ao", "Read");
}

static long ao_write_count(void) {
    return ktest_proc_column("/proc/ao", "Write");
}

static long frames_show(void) {
    ktest_show("/proc/ao", 12);
    ktest_show("/proc/kmx_vb", 8);
    return 0;
}

static long frames_unbind(void) {
    long r = ktest_write("/proc/kmx_bind", "unbind 19 0 0 20 0 0");

    return r == (long)strlen("unbind 19 0 0 20 0 0") ? 0 : r;
}

static long frames_done(void) {
    long r;

    if ((r = ai_word(AI_IOC_DESTROY_CHN, 0)) || (r = ao_word(AO_IOC_DESTROY_CHN, 0)) ||
        (r = ktest_ioctl(ai_fd, AI_IOC_DISABLE, NULL)) || (r = ktest_ioctl(ao_fd, AO_IOC_DISABLE, NULL)))
        return r;
    close(ai_fd);
    close(ao_fd);
    ai_fd = ao_fd = -1;
    return 0;
}

static long vb_held(void) {
    return ktest_proc_column("/proc/kmx_vb", "Held");
}

static long vb_refs(void) {
    return ktest_proc_column("/proc/kmx_vb", "Refs");
}

static long vb_pools(void) {
    return ktest_proc_column("/proc/kmx_vb", "Pools");
}

/* ---------------- a client killed with everything open ---------------- */

static pid_t victim = -1;

static void victim_run(int ready) {
    int o = open("/dev/audio_output", O_RDWR);
    int i = open("/dev/audio_input", O_RDWR);
    uint32_t oh = o >= 0 ? pcm_open(o) : 0, ih = i >= 0 ? pcm_open(i) : 0;
    struct ai_dev_attr a = frame_attr(4);
    uint32_t pool = 0, one = 0;
    int ai = open("/dev/ai", O_RDWR), ao = open("/dev/ao", O_RDWR);
    int ok = oh && ih && ai >= 0 && ao >= 0;

    /* Both streams running: a ring queued to play, a period read. */
    ok = ok && pcm_move(o, AUDIO_IOC_PCM_WRITE, oh, tone, PERIODS * CHUNK) == (long)(PERIODS * CHUNK);
    ok = ok && pcm_move(i, AUDIO_IOC_PCM_READ, ih, capture, CHUNK) == (long)CHUNK;
    ok = ok && !ktest_ioctl(ai, AI_IOC_SET_ATTR, &a) && !ktest_ioctl(ai, AI_IOC_ENABLE, &pool) &&
         !ktest_ioctl(ai, AI_IOC_CREATE_CHN, &one) && !ktest_ioctl(ao, AO_IOC_SET_ATTR, &a) &&
         !ktest_ioctl(ao, AO_IOC_ENABLE, NULL) && !ktest_ioctl(ao, AO_IOC_CREATE_CHN, &one);
    if (write(ready, ok ? "y" : "n", 1) != 1)
        _exit(1);
    for (;;)
        pause();
}

static long victim_killed(void) {
    int ready[2];
    char c = 0;
    long running;
    int st;

    if (pipe(ready))
        return -errno;
    victim = fork();
    if (victim < 0)
        return -errno;
    if (victim == 0) {
        close(ready[0]);
        victim_run(ready[1]);
    }
    close(ready[1]);
    if (read(ready[0], &c, 1) != 1)
        c = 0;
    close(ready[0]);
    running = ktest_board_count("audio", "running");
    kill(victim, SIGKILL);
    if (waitpid(victim, &st, 0) != victim)
        return -errno;
    victim = -1;
    if (!WIFSIGNALED(st))
        return 2;
    if (c != 'y')
        return 1;
    /* Its capture and playback FIFOs ran when it died. */
    return running == 2 ? 0 : 10 + running;
}

/* The runtime refuses a second open of a device and direction: opening
 * both again proves the killed client's streams were released. */
static long streams_open_again(void) {
    int o = open("/dev/audio_output", O_RDWR | O_CLOEXEC);
    int i = open("/dev/audio_input", O_RDWR | O_CLOEXEC);
    uint32_t oh = o >= 0 ? pcm_open(o) : 0, ih = i >= 0 ? pcm_open(i) : 0;
    long r = oh && ih ? 0 : 1;

    if (oh && pcm_close(o, oh))
        r = 2;
    if (ih && pcm_close(i, ih))
        r = 3;
    if (o >= 0)
        close(o);
    if (i >= 0)
        close(i);
    return r;
}

static const struct ktest_step tone_steps[] = {
    {"load tone.raw", tone_load, 0},
    {"open output and input device 0", tone_open_streams, 0},
    {"play the tone while capturing 2 s", tone_play_and_capture, 0},
    {"close the capture", tone_close_capture, 0},
    {"every FIFO stopped", fifos_stopped, 0},
    {"capture FIFO periods at the stream's pace", capture_fifo_periods, 0},
    {"playback FIFO periods", playback_fifo_periods, 0},
    {"capture took the stream's time", tone_capture_paced, 0},
    {"capture carries the tone", tone_capture_not_silent, 0},
    {"capture out on ttyS1", tone_send_capture, 0},
    {"capture paced at 8, 16 and 96 kHz", capture_pace_by_rate, 0},
    {"every FIFO stopped again", fifos_stopped, 0},
};

static const struct ktest_step frame_steps[] = {
    {"ai and ao enabled, channels created", frames_ready, 0},
    {"bind ai 0 to ao 0", frames_bind, 0},
    {"20 frames through the bind", frames_carry, 0},
    {"/proc/ao Read 20", ao_read_count, FRAMES_CARRIED},
    {"/proc/ao Write 20", ao_write_count, FRAMES_CARRIED},
    {"show the managers", frames_show, 0},
    {"unbind", frames_unbind, 0},
    {"destroy and disable", frames_done, 0},
    {"no pool left", vb_pools, 0},
    {"no block held", vb_held, 0},
    {"no reference left", vb_refs, 0},
};

static const struct ktest_step killed_steps[] = {
    {"client killed with streams and channels open", victim_killed, 0},
    {"every FIFO stopped", fifos_stopped, 0},
    {"streams open again", streams_open_again, 0},
};

int ktest_audio_scenario(void) {
    int failures = 0;

    failures += ktest_run_table("audio-tone", tone_steps, sizeof(tone_steps) / sizeof(tone_steps[0]));
    if (player > 0) {
        kill(player, SIGKILL);
        waitpid(player, NULL, 0);
    }
    if (in_fd >= 0)
        close(in_fd);
    if (out_fd >= 0)
        close(out_fd);
    failures += ktest_run_table("audio-frames", frame_steps, sizeof(frame_steps) / sizeof(frame_steps[0]));
    if (ai_fd >= 0)
        close(ai_fd);
    if (ao_fd >= 0)
        close(ao_fd);
    ktest_show("/proc/kmx_board", 40);
    failures += ktest_run_table("audio-killed", killed_steps, sizeof(killed_steps) / sizeof(killed_steps[0]));
    if (victim > 0) {
        kill(victim, SIGKILL);
        waitpid(victim, NULL, 0);
    }
    return failures;
}
