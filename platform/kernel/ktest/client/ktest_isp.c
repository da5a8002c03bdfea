/*
 * ISP streaming, driven by the capture stand-in from its frame interrupt:
 * 1920x1080 input, channel 0 NV12 (format 26) at 640x360 into pool blocks;
 * ten frames taken and put back, each checked for its record and for the
 * frame the board's write-interface model stored into the block. The same
 * run in slice mode (mode byte 0xFF, half announcements from the capture's
 * thread), then a client killed with the stream running, which leaves the
 * driver to close the channel.
 */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "isp_ioctl.h"
#include "kmx_isp_model.h"
#include "ktest.h"

#define SNS_W 1920
#define SNS_H 1080
#define CHN_W 640
#define CHN_H 360
#define PIX_NV12 26
#define PATTERN 4
#define FRAME_BYTES (CHN_W * CHN_H * 3 / 2)
#define POOL_BLOCKS 8
#define FRAMES 10
#define ERR_TIMEOUT 0xA0078040l
#define CAPTURE_MODE "/sys/module/kmx_capture_sim/parameters/mode"

/* One run of the scenario: the attributes' mode byte and the capture's;
 * the multiplexed handler counts no interrupt in /proc/isp. */
struct isp_run {
    const char *name;
    uint8_t mode;
    const char *capture;
    int irq_counted;
};

static const struct isp_run *run;
static int dev = -1, chn = -1, memfd = -1;
static int pool = -1;
static long irq_before;

struct got_frame {
    long result;
    struct isp_frame_info info;
    long wrong_words;
    uint32_t number; /* the model's frame number, word 0 of plane 0 */
};
static struct got_frame frames[FRAMES];

/* ---------------- helpers ---------------- */

static long ctl_is(const char *cmd, const char *want) {
    char buf[128];

    if (ktest_ctl(cmd, buf, sizeof(buf)))
        return -1;
    return strcmp(buf, want) ? 1 : 0;
}

static long capture_frames(void) {
    char buf[128];
    const char *eq;

    if (ktest_write("/proc/kmx_zubi_ctl", "capture frames") < 0 ||
        ktest_read("/proc/kmx_zubi_ctl", buf, sizeof(buf)) < 0 || !(eq = strstr(buf, "= ")))
        return -1;
    return strtol(eq + 2, NULL, 10);
}

/* Blocks of all pools that some holder still references. */
static long pool_held(void) {
    return ktest_proc_column("/proc/kmx_vb", "Held");
}

/* The pool whose blocks have the channel's size, from /proc/kmx_vb. */
static int find_pool(void) {
    static char buf[4096];
    char *line, *save = NULL;
    int id, found = -1;
    unsigned size;

    if (ktest_read("/proc/kmx_vb", buf, sizeof(buf)) < 0)
        return -1;
    for (line = strtok_r(buf, "\n", &save); line; line = strtok_r(NULL, "\n", &save))
        if (sscanf(line, "pool %d size %u", &id, &size) == 2 && size == FRAME_BYTES)
            found = id;
    return found;
}

static long pool_create(void) {
    char cmd[64];

    snprintf(cmd, sizeof(cmd), "create %d %d", POOL_BLOCKS, FRAME_BYTES);
    if (ktest_write("/proc/kmx_vb", cmd) < 0)
        return -1;
    pool = find_pool();
    return pool >= 0 ? 0 : -1;
}

static long pool_destroy(void) {
    char cmd[32];
    long r;

    snprintf(cmd, sizeof(cmd), "destroy %d", pool);
    r = ktest_write("/proc/kmx_vb", cmd);
    if (r >= 0)
        pool = -1;
    return r < 0 ? r : 0;
}

static long set_index(int fd, unsigned long code, uint32_t index) {
    return ktest_ioctl(fd, code, &index);
}

static long pub_attr(int fd, uint8_t mode) {
    struct isp_pub_attr a;

    memset(&a, 0, sizeof(a));
    a.sns_width = SNS_W;
    a.sns_height = SNS_H;
    a.pattern = PATTERN;
    a.mode = mode;
    return ktest_ioctl(fd, ISP_IOC_PUB_ATTR, &a);
}

static long chn_attr(int fd) {
    struct isp_chn_attr a;

    memset(&a, 0, sizeof(a));
    a.width = CHN_W;
    a.height = CHN_H;
    a.pix_fmt = PIX_NV12;
    return ktest_ioctl(fd, ISP_IOC_CHN_ATTR, &a);
}

/* A frame: asked again after a time-out, as a caller does when the host
 * stretches the guest's time. */
static long get_frame(int fd, struct isp_frame_info *f) {
    long r;
    int tries = 0;

    do
        r = ktest_ioctl(fd, ISP_IOC_GET_FRAME, f);
    while (r == ERR_TIMEOUT && ++tries < 20);
    if (tries)
        printf("ktest: isp get frame asked %d more time(s)\n", tries);
    return r;
}

/* Words of the block that are not the model's pattern of its frame. */
static long check_block(struct got_frame *g) {
    uint64_t p1 = g->info.paddr[1] - g->info.paddr[0];
    size_t len = (FRAME_BYTES + 4095) & ~4095u;
    const uint32_t *w;
    long wrong = 0;

    if (p1 != (uint64_t)CHN_W * CHN_H)
        return -1;
    w = mmap(NULL, len, PROT_READ, MAP_SHARED, memfd, (off_t)g->info.paddr[0]);
    if (w == MAP_FAILED)
        return -1;
    g->number = w[0];
    for (uint32_t i = 0; i < CHN_W * CHN_H / 4; i++)
        wrong += w[i] != kmx_isp_pattern(g->number, 0, i);
    for (uint32_t i = 0; i < CHN_W * CHN_H / 8; i++)
        wrong += w[p1 / 4 + i] != kmx_isp_pattern(g->number, 1, i);
    munmap((void *)w, len);
    return wrong;
}

/* ---------------- steps of a run ---------------- */

static long step_pool(void) {
    return pool_create();
}
static long step_open(void) {
    dev = open("/dev/cvx_isp_dev", O_RDWR | O_CLOEXEC);
    chn = open("/dev/cvx_isp_chn", O_RDWR | O_CLOEXEC);
    memfd = open("/dev/kmx_mem", O_RDWR | O_CLOEXEC);
    if (dev < 0 || chn < 0 || memfd < 0)
        return -1;
    return set_index(dev, ISP_IOC_SET_DEV, 0);
}
static long step_attr(void) {
    return pub_attr(dev, run->mode);
}
static long step_reset(void) {
    return ktest_ioctl(dev, ISP_IOC_RESET, NULL);
}
static long step_start(void) {
    return ktest_ioctl(dev, ISP_IOC_START, NULL);
}
static long step_chn_index(void) {
    return set_index(chn, ISP_IOC_SET_CHN, 0);
}
static long step_chn_attr(void) {
    return chn_attr(chn);
}
static long step_enable(void) {
    return ktest_ioctl(chn, ISP_IOC_CHN_ENABLE, NULL);
}
static long step_capture_mode(void) {
    long r = ktest_write(CAPTURE_MODE, run->capture);

    return r == (long)strlen(run->capture) ? 0 : r;
}
static long step_capture_start(void) {
    irq_before = ktest_proc_column("/proc/isp", "isp_irq");
    return ctl_is("capture start", "capture start = 0\n");
}

static int a_frame_ended(void) {
    return capture_frames() >= 1;
}
/* The write interface is switched on through the write list, which reaches
 * the hardware at the first frame end: frames are asked for after it. */
static long step_running(void) {
    return ktest_poll(a_frame_ended, 60) ? 0 : 1;
}

static long step_destroy_busy(void) {
    char cmd[32];

    snprintf(cmd, sizeof(cmd), "destroy %d", pool);
    return ktest_write("/proc/kmx_vb", cmd);
}

static long step_frames(void) {
    long failed = 0;

    for (int i = 0; i < FRAMES; i++) {
        struct got_frame *g = &frames[i];

        memset(g, 0, sizeof(*g));
        g->result = get_frame(chn, &g->info);
        if (g->result) {
            failed++;
            continue;
        }
        g->wrong_words = check_block(g);
        if (ktest_ioctl(chn, ISP_IOC_PUT_FRAME, &g->info))
            failed++;
    }
    return failed;
}
static long step_records(void) {
    long wrong = 0;

    for (int i = 0; i < FRAMES; i++) {
        const struct isp_frame_info *f = &frames[i].info;

        wrong += f->width != CHN_W || f->height != CHN_H || f->mod_id != 7 || f->pix_fmt != PIX_NV12 ||
                 f->stride[0] != CHN_W || f->pool != pool;
    }
    return wrong;
}
static long step_pts_rising(void) {
    long wrong = 0;

    for (int i = 1; i < FRAMES; i++)
        wrong += frames[i].info.pts <= frames[i - 1].info.pts;
    return wrong;
}
static long step_pattern(void) {
    long wrong = 0;

    for (int i = 0; i < FRAMES; i++) {
        if (frames[i].wrong_words)
            printf("ktest: isp frame %d (model frame %u): %ld wrong words\n", i, frames[i].number,
                   frames[i].wrong_words);
        wrong += frames[i].wrong_words != 0;
    }
    return wrong;
}
static long step_numbers_rising(void) {
    long wrong = 0;

    for (int i = 1; i < FRAMES; i++)
        wrong += frames[i].number <= frames[i - 1].number;
    return wrong;
}
static long step_irq_count(void) {
    long n = ktest_proc_column("/proc/isp", "isp_irq");

    printf("ktest: /proc/isp isp_irq %ld, %ld before the start\n", n, irq_before);
    if (irq_before < 0 || n < irq_before)
        return -1;
    return run->irq_counted ? n - irq_before >= FRAMES ? 0 : 1 : n - irq_before;
}
static long step_disable(void) {
    return ktest_ioctl(chn, ISP_IOC_CHN_DISABLE, NULL);
}
static long step_stop(void) {
    return ktest_ioctl(dev, ISP_IOC_STOP, NULL);
}
static long step_capture_stop(void) {
    return ctl_is("capture stop", "capture stop = 0\n");
}
static long step_held(void) {
    return pool_held();
}
static long step_model_faults(void) {
    return ktest_board_count("isp", "faults");
}
static long step_destroy(void) {
    return pool_destroy();
}

static const struct ktest_step run_steps[] = {
    {"pool of 8 blocks for 640x360 NV12", step_pool, 0},
    {"open, ISP 0", step_open, 0},
    {"attributes 1920x1080 pattern 4", step_attr, 0},
    {"reset", step_reset, 0},
    {"start", step_start, 0},
    {"channel 0", step_chn_index, 0},
    {"channel format 26 at 640x360", step_chn_attr, 0},
    {"enable", step_enable, 0},
    {"capture mode", step_capture_mode, 0},
    {"\"capture start\"", step_capture_start, 0},
    {"a frame ended", step_running, 0},
    {"pool in use not destroyed", step_destroy_busy, -16},
    {"ten frames taken and put back", step_frames, 0},
    {"records: 640x360, format 26, module 7, the pool", step_records, 0},
    {"time stamps rising", step_pts_rising, 0},
    {"blocks hold the write interface's frame", step_pattern, 0},
    {"frame numbers rising", step_numbers_rising, 0},
    {"/proc/isp isp_irq counts the run's frame ends", step_irq_count, 0},
    {"disable", step_disable, 0},
    {"stop", step_stop, 0},
    {"\"capture stop\"", step_capture_stop, 0},
    {"pool holds no block", step_held, 0},
    {"write interfaces never given memory outside the zone", step_model_faults, 0},
    {"pool destroyed", step_destroy, 0},
};

static void close_files(void) {
    if (dev >= 0)
        close(dev);
    if (chn >= 0)
        close(chn);
    if (memfd >= 0)
        close(memfd);
    dev = chn = memfd = -1;
}

static int run_once(const struct isp_run *r) {
    int failures;

    run = r;
    failures = ktest_run_table(r->name, run_steps, sizeof(run_steps) / sizeof(run_steps[0]));
    if (failures) {
        /* Leave nothing running for the next run. */
        ktest_write("/proc/kmx_zubi_ctl", "capture stop");
        if (chn >= 0)
            ktest_ioctl(chn, ISP_IOC_CHN_DISABLE, NULL);
        if (dev >= 0)
            ktest_ioctl(dev, ISP_IOC_STOP, NULL);
    }
    close_files();
    if (pool >= 0)
        pool_destroy();
    return failures;
}

/* ---------------- refusals ---------------- */

static long capture(const char *words) {
    return ktest_write("/proc/kmx_zubi_ctl", words);
}
static long bad_stop(void) {
    return capture("capture stop");
}
static long bad_word(void) {
    return capture("capture faster");
}
static long bad_mode(void) {
    long r;

    if (ktest_write(CAPTURE_MODE, "fast") < 0)
        return -1;
    r = capture("capture start");
    ktest_write(CAPTURE_MODE, "normal");
    return r;
}
static long second_start(void) {
    long r;

    if (capture("capture start") < 0)
        return -1;
    r = capture("capture start");
    capture("capture stop");
    return r;
}
static long vb_bad_line(void) {
    return ktest_write("/proc/kmx_vb", "make 8 4096");
}
static long vb_no_blocks(void) {
    return ktest_write("/proc/kmx_vb", "create 0 4096");
}
/* Nothing started: no frame end wakes the wait. */
static long frame_without_frame_ends(void) {
    struct isp_frame_info f;
    int fd = open("/dev/cvx_isp_chn", O_RDWR | O_CLOEXEC);
    long r = -1;

    if (fd >= 0 && !set_index(fd, ISP_IOC_SET_CHN, 0))
        r = ktest_ioctl(fd, ISP_IOC_GET_FRAME, &f);
    if (fd >= 0)
        close(fd);
    return r;
}

static const struct ktest_step refusal_steps[] = {
    {"\"capture stop\" while stopped", bad_stop, -22},
    {"unknown capture word", bad_word, -22},
    {"unknown capture mode", bad_mode, -22},
    {"second \"capture start\"", second_start, -16},
    {"kmx_vb: unknown line", vb_bad_line, -22},
    {"kmx_vb: pool of no blocks", vb_no_blocks, -12},
    {"get frame without frame ends times out", frame_without_frame_ends, ERR_TIMEOUT},
};

/* ---------------- a client killed while streaming ---------------- */

static pid_t child = -1;
static int ready[2] = {-1, -1};

/* The child sets up a stream, takes and puts back a frame, says so and
 * waits to be killed; its files are closed only by its death. */
static void streaming_child(void) {
    struct isp_frame_info f;
    int d = open("/dev/cvx_isp_dev", O_RDWR), c = open("/dev/cvx_isp_chn", O_RDWR);
    char ok = 'f';

    if (d >= 0 && c >= 0 && !set_index(d, ISP_IOC_SET_DEV, 0) && !pub_attr(d, 0) &&
        !ktest_ioctl(d, ISP_IOC_RESET, NULL) && !ktest_ioctl(d, ISP_IOC_START, NULL) &&
        !set_index(c, ISP_IOC_SET_CHN, 0) && !chn_attr(c) && !ktest_ioctl(c, ISP_IOC_CHN_ENABLE, NULL) &&
        !get_frame(c, &f) && !ktest_ioctl(c, ISP_IOC_PUT_FRAME, &f))
        ok = 'r';
    if (write(ready[1], &ok, 1) != 1)
        _exit(1);
    for (;;)
        pause();
}

static long kill_pool(void) {
    return pool_create();
}
static long kill_capture_start(void) {
    if (ktest_write(CAPTURE_MODE, "normal") < 0)
        return -1;
    return ctl_is("capture start", "capture start = 0\n");
}
/* The capture holds the ISP's device open while it calls the ISP's table. */
static long isp_pinned(void) {
    return ktest_rmmod("kmx_isp");
}
static long kill_child_streams(void) {
    char c = 0;

    if (pipe(ready))
        return -1;
    fflush(stdout);
    child = fork();
    if (child < 0)
        return -1;
    if (child == 0)
        streaming_child();
    close(ready[1]);
    if (read(ready[0], &c, 1) != 1)
        c = 0;
    close(ready[0]);
    return c == 'r' ? 0 : 1;
}
static long kill_child(void) {
    int status = 0;

    if (kill(child, SIGKILL) || waitpid(child, &status, 0) != child)
        return -1;
    child = -1;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 0 : 1;
}
static long kill_capture_stop(void) {
    return ctl_is("capture stop", "capture stop = 0\n");
}

static const struct ktest_step kill_steps[] = {
    {"pool", kill_pool, 0},
    {"\"capture start\"", kill_capture_start, 0},
    {"kmx_isp not unloaded while the capture runs", isp_pinned, -11},
    {"a client streams channel 0", kill_child_streams, 0},
    {"the client killed", kill_child, 0},
    {"\"capture stop\"", kill_capture_stop, 0},
    /* The channel closed by the driver gave back every block it held. */
    {"pool holds no block", step_held, 0},
    {"pool destroyed", step_destroy, 0},
};

int ktest_isp_scenario(void) {
    static const struct isp_run runs[] = {
        {"isp", 0, "normal", 1},
        {"isp slice", 0xFF, "slice", 1},
        {"isp multiplexed", 0xFE, "mpx", 0},
    };
    int failures =
        ktest_run_table("isp refusals", refusal_steps, sizeof(refusal_steps) / sizeof(refusal_steps[0]));

    for (size_t i = 0; i < sizeof(runs) / sizeof(runs[0]); i++)
        failures += run_once(&runs[i]);
    ktest_show("/proc/isp", 20);
    failures += ktest_run_table("isp killed client", kill_steps, sizeof(kill_steps) / sizeof(kill_steps[0]));
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, NULL, 0);
    }
    ktest_write("/proc/kmx_zubi_ctl", "capture stop");
    if (pool >= 0)
        pool_destroy();
    return failures;
}
