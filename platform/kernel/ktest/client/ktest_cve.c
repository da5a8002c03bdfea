/*
 * Vision engine through /dev/cve: brought up by the framework's init call,
 * the proc file's write, a DMA copy and a histogram run by the engine
 * model's command lines and checked against the client's own copy and
 * count, the counters of /proc/cve, and bad records.
 */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "cve_ioctl.h"
#include "ktest.h"

#define W 640
#define H 480
#define HIST_BYTES (256 * 4 + 256)

static int fd = -1;
static struct ktest_mem src = {.fd = -1};
static struct ktest_mem dst = {.fd = -1};
static struct ktest_mem hist = {.fd = -1};
static s32 last_handle;

static long ctl(const char *cmd, const char *want) {
    char buf[128];

    if (ktest_ctl(cmd, buf, sizeof(buf)))
        return -1;
    return strcmp(buf, want) ? 1 : 0;
}

static long not_ready_before_init(void) {
    CVE_QUERY_ARG_S q = {0, 1, 0};

    fd = open("/dev/cve", O_RDWR);
    if (fd < 0)
        return -1;
    return ktest_ioctl(fd, CVE_IOC_QUERY, &q);
}
static long init_13(void) {
    return ctl("init 13", "init 13 = 0\n");
}
static long state_13(void) {
    return ctl("state 13", "state 13 = 17\n");
}
static long hold_5(void) {
    return ktest_write("/proc/cve", "cve_hold=5");
}
static long hold_64(void) {
    return ktest_write("/proc/cve", "cve_hold=64") < 0 ? 0 : 1;
}
static long unknown_code(void) {
    unsigned char record[16] = {0};

    return ktest_ioctl(fd, CVE_IOC(60, sizeof(record)), record);
}

static long setup(void) {
    if (ktest_mem_alloc(&src, W * H) || ktest_mem_alloc(&dst, W * H) || ktest_mem_alloc(&hist, 4096))
        return -1;
    for (int i = 0; i < W * H; i++) {
        src.virt[i] = (uint8_t)((i * 7 + i / W * 13) ^ (i >> 11));
        dst.virt[i] = 0;
    }
    return 0;
}

static CVE_DATA_S data_of(const struct ktest_mem *m) {
    CVE_DATA_S d;

    memset(&d, 0, sizeof(d));
    d.u64PhyAddr = m->phys;
    d.u64VirAddr = (uintptr_t)m->virt;
    d.u32Stride = W;
    d.u32Width = W;
    d.u32Height = H;
    return d;
}

static long dma_with(uint64_t src_phys, uint32_t instant) {
    CVE_DMA_ARG_S a;
    long r;

    memset(&a, 0, sizeof(a));
    a.stSrcDATA = data_of(&src);
    a.stSrcDATA.u64PhyAddr = src_phys;
    a.stDstDATA = data_of(&dst);
    a.stCtrl.enMode = 0;
    a.bInstant = instant;
    r = ktest_ioctl(fd, CVE_IOC_DMA, &a);
    last_handle = a.CveHandle;
    return r;
}

static long query(s32 handle, uint32_t block, uint32_t *finish) {
    CVE_QUERY_ARG_S q = {handle, block, 0};
    long r = ktest_ioctl(fd, CVE_IOC_QUERY, &q);

    *finish = q.bFinish;
    return r;
}

static long dma(void) {
    return dma_with(src.phys, 1);
}
/* A blocking query gives up after a second of guest time, which a loaded
 * host can stretch: asking again is what a caller does then. */
static long dma_done(void) {
    uint32_t finish = 0;
    long r;
    int tries = 0;

    do
        r = query(last_handle, 1, &finish);
    while (r == 0xA00D8041l && ++tries < 30);
    return r ? r : (long)!finish;
}
static long dma_identical(void) {
    long wrong = 0;

    for (int i = 0; i < W * H; i++)
        wrong += src.virt[i] != dst.virt[i];
    return wrong;
}

static long histogram(void) {
    CVE_HIST_ARG_S a;
    long r;

    memset(&a, 0, sizeof(a));
    a.stSrcImage.u64PhyAddr[0] = src.phys;
    a.stSrcImage.u64VirAddr[0] = (uintptr_t)src.virt;
    a.stSrcImage.u32Stride[0] = W;
    a.stSrcImage.u32Width = W;
    a.stSrcImage.u32Height = H;
    a.stSrcImage.enType = CVE_IMAGE_TYPE_U8C1;
    a.stDstMem.u64PhyAddr = hist.phys;
    a.stDstMem.u64VirAddr = (uintptr_t)hist.virt;
    a.stDstMem.u32Size = HIST_BYTES;
    a.bInstant = 1;
    memset(hist.virt, 0xEE, HIST_BYTES);
    r = ktest_ioctl(fd, CVE_IOC_HIST, &a);
    last_handle = a.CveHandle;
    return r;
}
static long hist_finished(void) {
    return dma_done();
}
static long hist_equal(void) {
    uint32_t want[256] = {0}, got[256];
    long wrong = 0;

    for (int i = 0; i < W * H; i++)
        want[src.virt[i]]++;
    memcpy(got, hist.virt, sizeof(got));
    for (int i = 0; i < 256; i++)
        wrong += want[i] != got[i];
    return wrong;
}

static long total_int(void) {
    return ktest_proc_column("/proc/cve", "TotalIntCnt") >= 2 ? 0 : 1;
}
static long dma_invoked(void) {
    return ktest_proc_column("/proc/cve", "DMA");
}
static long hist_invoked(void) {
    return ktest_proc_column("/proc/cve", "Hist");
}

/* ---------------- bad records ---------------- */

static long dma_outside_zone(void) {
    return dma_with(0x1000, 1);
}
static long dma_past_block(void) {
    return dma_with(src.phys + 4096, 1);
}
static long dma_bad_instant(void) {
    return dma_with(src.phys, 2);
}
static long query_bad_block(void) {
    uint32_t finish;

    return query(last_handle, 2, &finish);
}
static long query_bad_handle(void) {
    uint32_t finish;

    return query(-5, 1, &finish);
}
static long dma_unmapped(void) {
    return ktest_ioctl(fd, CVE_IOC_DMA, (void *)16);
}
static long ctl_unknown_module(void) {
    return ktest_write("/proc/kmx_zubi_ctl", "init 99");
}
static long ctl_unknown_op(void) {
    return ktest_write("/proc/kmx_zubi_ctl", "reset 13");
}
static long ctl_notify_without_event(void) {
    return ktest_write("/proc/kmx_zubi_ctl", "notify 13");
}
static long notify_stop(void) {
    return ctl("notify 13 17", "notify 13 = 0\n");
}
static long refused_when_stopping(void) {
    uint32_t finish;

    return query(last_handle, 0, &finish);
}
static long exit_13(void) {
    close(fd);
    fd = -1;
    return ctl("exit 13", "exit 13 = 0\n");
}

static long model_tasks(void) {
    return ktest_board_count("cve", "tasks");
}
static long model_faults(void) {
    return ktest_board_count("cve", "faults");
}

static const struct ktest_step cve_steps[] = {
    {"ioctl before bring-up", not_ready_before_init, 0xA00F8010l},
    {"\"init 13\" brings it up", init_13, 0},
    {"ready", state_13, 0},
    {"cve_hold=5 returns its length", hold_5, 10},
    {"cve_hold=64 fails", hold_64, 0},
    {"unknown code", unknown_code, 0xA00D8008l},
    {"set-up", setup, 0},
    {"DMA copy 640x480 U8C1", dma, 0},
    {"DMA query, blocking: finished", dma_done, 0},
    {"DMA copy identical", dma_identical, 0},
    {"histogram", histogram, 0},
    {"histogram query, blocking: finished", hist_finished, 0},
    {"histogram equals the client's count", hist_equal, 0},
    {"proc TotalIntCnt at least 2", total_int, 0},
    {"proc DMA invoke count", dma_invoked, 1},
    {"proc Hist invoke count", hist_invoked, 1},
    {"DMA: source outside the memory zone", dma_outside_zone, 0xA00D8003l},
    {"DMA: source running past its block", dma_past_block, 0xA00D8003l},
    {"DMA: bInstant 2", dma_bad_instant, 0xA00D8003l},
    {"query: bBlock 2", query_bad_block, 0xA00D8003l},
    {"query: handle out of range", query_bad_handle, 0xA00D8003l},
    {"DMA record at an unmapped address", dma_unmapped, -14},
    {"engine ran two tasks", model_tasks, 2},
    {"engine never given memory outside the zone", model_faults, 0},
    {"control file: no module 99", ctl_unknown_module, -2},
    {"control file: unknown call", ctl_unknown_op, -95},
    {"control file: notify without an event", ctl_notify_without_event, -22},
    {"\"notify 13 17\" stops it", notify_stop, 0},
    {"ioctl while stopping", refused_when_stopping, 0xA00F8010l},
    {"\"exit 13\" takes it down", exit_13, 0},
};

int ktest_cve_scenario(void) {
    int failures = ktest_run_table("cve", cve_steps, sizeof(cve_steps) / sizeof(cve_steps[0]));

    ktest_show("/proc/cve", 40);
    if (fd >= 0)
        close(fd);
    ktest_mem_free(&src);
    ktest_mem_free(&dst);
    ktest_mem_free(&hist);
    return failures;
}
