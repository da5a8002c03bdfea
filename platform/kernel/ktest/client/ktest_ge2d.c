/*
 * 2D engine through /dev/ge2d: a job with one quick fill and one quick copy
 * run by the engine model's command loop, checked pixel by pixel; the
 * counters of /proc/ge2d; bad records; and the module pinned by an open
 * node, refusing a job count above 400 at probe, and serving again after a
 * normal reload.
 */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ge2d_module.h"
#include "ktest.h"

#define W 640
#define H 480
#define FMT_ARGB8888 11 /* 4 bytes a pixel */
#define BG 0x11223344u
#define COLOUR 0xFF00A0C0u

static const struct ge2d_rect fill_rect = {100, 50, 200, 100};
static const struct ge2d_rect copy_src = {0, 0, 64, 32};
static const struct ge2d_rect copy_dst = {400, 300, 64, 32};

static int fd = -1;
static struct ktest_mem surf = {.fd = -1};
static struct ktest_mem copy_from = {.fd = -1};
static uint64_t handle;

static uint32_t *px(struct ktest_mem *m, int x, int y) {
    return (uint32_t *)m->virt + (size_t)y * W + x;
}

static struct ge2d_surface surface_of(const struct ktest_mem *m) {
    struct ge2d_surface s;

    memset(&s, 0, sizeof(s));
    s.phy_addr[0] = m->phys;
    s.color_fmt = FMT_ARGB8888;
    s.width = W;
    s.height = H;
    s.u32Stride[0] = W;
    return s;
}

static int inside(const struct ge2d_rect *r, int x, int y) {
    return x >= r->x && x < r->x + (int)r->width && y >= r->y && y < r->y + (int)r->height;
}

static long setup(void) {
    fd = open("/dev/ge2d", O_RDWR);
    if (fd < 0)
        return -1;
    if (ktest_mem_alloc(&surf, W * H * 4) || ktest_mem_alloc(&copy_from, W * H * 4))
        return -2;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            *px(&surf, x, y) = BG;
            *px(&copy_from, x, y) = (uint32_t)(y << 16 | x);
        }
    return 0;
}

static long begin(void) {
    handle = ~0ull;
    return ktest_ioctl(fd, GE2D_IOC_BEGIN_JOB, &handle);
}

static long fill(void) {
    struct ge2d_quick_fill_arg a;

    memset(&a, 0, sizeof(a));
    a.handle = handle;
    a.dst = surface_of(&surf);
    a.rect = fill_rect;
    a.color = COLOUR;
    return ktest_ioctl(fd, GE2D_IOC_QUICK_FILL, &a);
}

static long copy(void) {
    struct ge2d_quick_arg a;

    memset(&a, 0, sizeof(a));
    a.handle = handle;
    a.src = surface_of(&copy_from);
    a.src_rect = copy_src;
    a.dst = surface_of(&surf);
    a.dst_rect = copy_dst;
    return ktest_ioctl(fd, GE2D_IOC_QUICK_COPY, &a);
}

static long end_blocking(void) {
    return ktest_ioctl(fd, GE2D_IOC_END_JOB, &handle);
}

/* Wrong pixels: inside the fill the colour, inside the copy (when one ran)
 * the source's pixels, everywhere else the background. */
static long wrong_pixels(int with_copy) {
    long wrong = 0;

    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            uint32_t want = BG;

            if (inside(&fill_rect, x, y))
                want = COLOUR;
            else if (with_copy && inside(&copy_dst, x, y))
                want = *px(&copy_from, x - copy_dst.x + copy_src.x, y - copy_dst.y + copy_src.y);
            if (*px(&surf, x, y) != want)
                wrong++;
        }
    return wrong;
}

static long pixels(void) {
    return wrong_pixels(1);
}

static int all_jobs_free(void) {
    return ktest_proc_column("/proc/ge2d", "FreeJobCnt") == 200;
}

static long begin_count(void) {
    return ktest_proc_column("/proc/ge2d", "BeginCnt");
}
static long job_end(void) {
    ktest_poll(all_jobs_free, 20);
    return ktest_proc_column("/proc/ge2d", "JobEnd");
}
static long free_jobs(void) {
    return ktest_proc_column("/proc/ge2d", "FreeJobCnt");
}

/* ---------------- bad records ---------------- */

static long fill_bad(uint64_t h, uint32_t fmt, struct ge2d_rect r, uint32_t phys) {
    struct ge2d_quick_fill_arg a;

    memset(&a, 0, sizeof(a));
    a.handle = h;
    a.dst = surface_of(&surf);
    a.dst.color_fmt = fmt;
    a.dst.phy_addr[0] = phys;
    a.rect = r;
    return ktest_ioctl(fd, GE2D_IOC_QUICK_FILL, &a);
}

static long fill_handle_out_of_range(void) {
    return fill_bad(5000, FMT_ARGB8888, fill_rect, surf.phys);
}
static long fill_job_not_begun(void) {
    return fill_bad(7, FMT_ARGB8888, fill_rect, surf.phys);
}
static long fill_bad_format(void) {
    begin();
    return fill_bad(handle, 0x77, fill_rect, surf.phys);
}
static long fill_rect_outside(void) {
    struct ge2d_rect r = {600, 400, 96, 96};

    return fill_bad(handle, FMT_ARGB8888, r, surf.phys);
}
static long fill_negative_rect(void) {
    struct ge2d_rect r = {-5, 0, 10, 10};

    return fill_bad(handle, FMT_ARGB8888, r, surf.phys);
}
/* The engine writes wherever a plane points: planes outside the memory
 * zone, or running past the end of a block, never reach it. */
static long fill_outside_zone(void) {
    return fill_bad(handle, FMT_ARGB8888, fill_rect, 0x1000);
}
static long fill_past_block(void) {
    return fill_bad(handle, FMT_ARGB8888, fill_rect, surf.phys + W * 4 * 16);
}
static long cancel_job(void) {
    return ktest_ioctl(fd, GE2D_IOC_CANCEL_JOB, &handle);
}
static long end_twice(void) {
    return ktest_ioctl(fd, GE2D_IOC_END_JOB, &handle);
}
static long record_unmapped(void) {
    return ktest_ioctl(fd, GE2D_IOC_QUICK_FILL, (void *)16);
}
static long begin_unmapped(void) {
    return ktest_ioctl(fd, GE2D_IOC_BEGIN_JOB, (void *)16);
}
/* Read-only memory: the framework must not write the handle there. */
static long begin_readonly(void) {
    void *ro = mmap(NULL, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    long r = ktest_ioctl(fd, GE2D_IOC_BEGIN_JOB, ro);

    munmap(ro, 4096);
    return r;
}

/* ---------------- module life ---------------- */

static int node_gone(void) {
    struct stat st;

    return stat("/dev/ge2d", &st) != 0;
}

static long rmmod_while_open(void) {
    return ktest_rmmod("kmx_ge2d");
}
static long rmmod_after_close(void) {
    close(fd);
    fd = -1;
    return ktest_rmmod("kmx_ge2d");
}
static long load_401(void) {
    return ktest_insmod("kmx_ge2d", "max_ge2d_job=401");
}
static long init_buffer_fail_logged(void) {
    return ktest_klog_has("ge2d init buffer fail") ? 0 : 1;
}
static long no_node(void) {
    return ktest_poll(node_gone, 5) ? 0 : 1;
}
static long no_proc(void) {
    return access("/proc/ge2d", F_OK) == 0 ? 1 : 0;
}
static long still_loaded(void) {
    return access("/sys/module/kmx_ge2d", F_OK) ? 1 : 0;
}
static long unload_401(void) {
    return ktest_rmmod("kmx_ge2d");
}
static long load_again(void) {
    return ktest_insmod("kmx_ge2d", "");
}
static long serves_again(void) {
    long r;

    fd = open("/dev/ge2d", O_RDWR);
    if (fd < 0)
        return -1;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            *px(&surf, x, y) = BG;
    r = begin();
    if (!r)
        r = fill();
    if (!r)
        r = end_blocking();
    return r ? r : wrong_pixels(0);
}

static long model_ops(void) {
    return ktest_board_count("ge2d", "ops");
}
static long model_frames(void) {
    return ktest_board_count("ge2d", "frames");
}
static long model_faults(void) {
    return ktest_board_count("ge2d", "faults");
}

static const struct ktest_step ge2d_steps[] = {
    {"set-up", setup, 0},
    {"begin job", begin, 0},
    {"quick fill 200x100", fill, 0},
    {"quick copy 64x32", copy, 0},
    {"end job, blocking", end_blocking, 0},
    {"pixels filled and copied, none else changed", pixels, 0},
    {"proc BeginCnt", begin_count, 1},
    {"proc JobEnd", job_end, 1},
    {"proc FreeJobCnt", free_jobs, 200},
    {"fill: handle above the job count", fill_handle_out_of_range, 0xA00A8041l},
    {"fill: job not begun", fill_job_not_begun, 0xA00A8041l},
    {"fill: unknown colour format", fill_bad_format, 0xA00A8041l},
    {"fill: rectangle past the surface", fill_rect_outside, 0xA00A8041l},
    {"fill: negative rectangle origin", fill_negative_rect, 0xA00A8041l},
    {"fill: plane outside the memory zone", fill_outside_zone, 0xA00A8041l},
    {"fill: plane running past its block", fill_past_block, 0xA00A8041l},
    {"pixels untouched by the refused fills", pixels, 0},
    {"begin another job", begin, 0},
    {"cancel the begun job", cancel_job, 0},
    {"end the cancelled job", end_twice, 0xA00A800Cl},
    {"fill record at an unmapped address", record_unmapped, -14},
    {"begin with the handle at an unmapped address", begin_unmapped, -14},
    {"begin with the handle in read-only memory", begin_readonly, -14},
    {"rmmod while /dev/ge2d is open", rmmod_while_open, -11},
    {"rmmod after closing", rmmod_after_close, 0},
    {"reload with max_ge2d_job=401", load_401, 0},
    {"\"ge2d init buffer fail\" logged", init_buffer_fail_logged, 0},
    {"no /dev/ge2d", no_node, 0},
    {"no /proc/ge2d", no_proc, 0},
    {"module still loaded", still_loaded, 0},
    {"unload it", unload_401, 0},
    {"normal reload", load_again, 0},
    {"serves a fill again", serves_again, 0},
    {"engine ran three frames", model_frames, 3},
    {"engine ran three operations", model_ops, 3},
    {"engine never given memory outside the zone", model_faults, 0},
};

int ktest_ge2d_scenario(void) {
    int failures = ktest_run_table("ge2d", ge2d_steps, sizeof(ge2d_steps) / sizeof(ge2d_steps[0]));

    ktest_show("/proc/ge2d", 12);
    if (fd >= 0)
        close(fd);
    ktest_mem_free(&surf);
    ktest_mem_free(&copy_from);
    return failures;
}
