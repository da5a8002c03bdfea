/*
 * After loading: the drivers are listed, their nodes and proc files exist
 * and begin as the framework's files do, the 2D module's parameters read
 * as loaded and refuse writes, and codes a driver does not serve get its
 * "not supported" code.
 */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ktest.h"

static long has_text(const char *path, const char *text) {
    static char buf[16384];

    if (ktest_read(path, buf, sizeof(buf)) < 0)
        return -1;
    return strstr(buf, text) ? 0 : 1;
}

static long starts_with(const char *path, const char *text) {
    static char buf[16384];

    if (ktest_read(path, buf, sizeof(buf)) < 0)
        return -1;
    /* The banner comes first, after the framework's leading newline. */
    return strncmp(buf + strspn(buf, "\n"), text, strlen(text)) ? 1 : 0;
}

static long char_device(const char *path) {
    struct stat st;

    if (stat(path, &st))
        return -1;
    return S_ISCHR(st.st_mode) ? 0 : 1;
}

static long unknown_code(const char *dev, unsigned long code) {
    unsigned char record[256] = {0};
    int fd = open(dev, O_RDWR);
    long r;

    if (fd < 0)
        return -1;
    r = ktest_ioctl(fd, code, record);
    close(fd);
    return r;
}

static long mod_cve(void) {
    return has_text("/proc/modules", "kmx_cve ");
}
static long mod_isp(void) {
    return has_text("/proc/modules", "kmx_isp ");
}
static long mod_ge2d(void) {
    return has_text("/proc/modules", "kmx_ge2d ");
}
static long mod_audio(void) {
    return has_text("/proc/modules", "kmx_audio ");
}
static long dev_cve(void) {
    return char_device("/dev/cve");
}
static long dev_isp(void) {
    return char_device("/dev/cvx_isp_dev");
}
static long dev_isp_chn(void) {
    return char_device("/dev/cvx_isp_chn");
}
static long dev_ge2d(void) {
    return char_device("/dev/ge2d");
}
static long dev_audio_in(void) {
    return char_device("/dev/audio_input");
}
static long dev_audio_out(void) {
    return char_device("/dev/audio_output");
}
static long proc_audio_in_banner(void) {
    return starts_with("/proc/audio_input", "AUDIO KMP Version");
}
static long proc_audio_out_banner(void) {
    return starts_with("/proc/audio_output", "AUDIO KMP Version");
}
static long proc_cve_banner(void) {
    return starts_with("/proc/cve", "[CVE] KMP Version");
}
static long proc_cve_header(void) {
    return has_text("/proc/cve", "MODULE PARAM");
}
static long proc_isp_banner(void) {
    return starts_with("/proc/isp", "[ISP] KMP Version");
}
static long proc_isp_header(void) {
    return has_text("/proc/isp", "------------- ISP PROC");
}
static long proc_ge2d_banner(void) {
    return starts_with("/proc/ge2d", "[GE2D] KMP Version");
}
static long proc_ge2d_header(void) {
    return has_text("/proc/ge2d", "-------- GE2D INFO -------");
}

#define GE2D_PARAM "/sys/module/kmx_ge2d/parameters/max_ge2d_task"

static long max_task_reads_200(void) {
    return has_text(GE2D_PARAM, "200\n");
}

/* Refused at open or at write; the value stays. */
static long max_task_write_refused(void) {
    long r = ktest_write(GE2D_PARAM, "300");

    printf("ktest: writing 300 to max_ge2d_task: %s\n", r >= 0 ? "accepted" : strerror((int)-r));
    if (r >= 0)
        return 1;
    return has_text(GE2D_PARAM, "200\n");
}

/* The drivers' bring-up as the board's clocks recorded it. */
static long ge2d_clock(void) {
    return has_text("/proc/kmx_board", "clock kmp-ge2d clk_ge2d_gate 667000000 1\n");
}
static long isp_clock(void) {
    return has_text("/proc/kmx_board", "clock kmx_isp mipi_isp_clk 400000000 1\n");
}
static long isp_apb_clock(void) {
    return has_text("/proc/kmx_board", "clock kmx_isp vapb_clk 250000000 1\n");
}

static long isp_unknown(void) {
    return unknown_code("/dev/cvx_isp_dev", 0xC00469EEul);
}
static long ge2d_unknown(void) {
    return unknown_code("/dev/ge2d", 0x00004717ul);
}
static long ge2d_unserved(void) {
    return unknown_code("/dev/ge2d", 0x4004470Eul);
}

static const struct ktest_step load_steps[] = {
    {"kmx_cve listed", mod_cve, 0},
    {"kmx_isp listed", mod_isp, 0},
    {"kmx_ge2d listed", mod_ge2d, 0},
    {"kmx_audio listed", mod_audio, 0},
    {"/dev/cve", dev_cve, 0},
    {"/dev/cvx_isp_dev", dev_isp, 0},
    {"/dev/cvx_isp_chn", dev_isp_chn, 0},
    {"/dev/ge2d", dev_ge2d, 0},
    {"/dev/audio_input", dev_audio_in, 0},
    {"/dev/audio_output", dev_audio_out, 0},
    {"/proc/audio_input banner", proc_audio_in_banner, 0},
    {"/proc/audio_output banner", proc_audio_out_banner, 0},
    {"/proc/cve banner", proc_cve_banner, 0},
    {"/proc/cve header", proc_cve_header, 0},
    {"/proc/isp banner", proc_isp_banner, 0},
    {"/proc/isp header", proc_isp_header, 0},
    {"/proc/ge2d banner", proc_ge2d_banner, 0},
    {"/proc/ge2d header", proc_ge2d_header, 0},
    {"max_ge2d_task reads 200", max_task_reads_200, 0},
    {"max_ge2d_task refuses a write", max_task_write_refused, 0},
    {"2D clock at 667 MHz, on", ge2d_clock, 0},
    {"ISP clock at 400 MHz, on", isp_clock, 0},
    {"ISP bus clock on", isp_apb_clock, 0},
    {"cvx_isp_dev unknown code", isp_unknown, 0xA0078003l},
    {"ge2d code 0x4717", ge2d_unknown, 0xA00A8046l},
    {"ge2d recognised, not served", ge2d_unserved, 0xA00A8046l},
};

int ktest_load_scenario(void) {
    ktest_show("/proc/cve", 4);
    ktest_show("/proc/isp", 4);
    ktest_show("/proc/ge2d", 10);
    ktest_show("/proc/audio_input", 4);
    ktest_show(GE2D_PARAM, 1);
    ktest_show("/proc/kmx_board", 10);
    return ktest_run_table("load", load_steps, sizeof(load_steps) / sizeof(load_steps[0]));
}
