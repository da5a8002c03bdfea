/*
 * Test client of the guest: runs the scenario tables in order and records
 * the step that failed in /tmp/ktest-step for the verdict line of /init.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/klog.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "kmx_mem_dev.h"
#include "ktest.h"

static void ktest_record_failure(const char *group, const char *step) {
    FILE *f = fopen("/tmp/ktest-step", "w");

    if (f) {
        fprintf(f, "%s/%s", group, step);
        fclose(f);
    }
}

int ktest_run_table(const char *group, const struct ktest_step *steps, size_t count) {
    int failures = 0;

    for (size_t i = 0; i < count; i++) {
        long got = steps[i].run();

        if (got == steps[i].expect) {
            printf("ktest: ok %s/%s\n", group, steps[i].name);
            continue;
        }
        printf("ktest: FAIL %s/%s: got %ld (0x%lx), expected %ld (0x%lx)\n", group, steps[i].name, got,
               (unsigned long)got, steps[i].expect, (unsigned long)steps[i].expect);
        if (!failures)
            ktest_record_failure(group, steps[i].name);
        failures++;
    }
    fflush(stdout);
    return failures;
}

long ktest_ioctl(int fd, unsigned long code, void *arg) {
    int r = ioctl(fd, code, arg);

    return r == -1 ? -errno : (long)(uint32_t)r;
}

long ktest_read(const char *path, char *buf, size_t len) {
    int fd = open(path, O_RDONLY);
    size_t n = 0;

    if (fd < 0)
        return -errno;
    while (n + 1 < len) {
        ssize_t r = read(fd, buf + n, len - 1 - n);

        if (r < 0) {
            int e = errno;
            close(fd);
            return -e;
        }
        if (r == 0)
            break;
        n += (size_t)r;
    }
    buf[n] = 0;
    close(fd);
    return (long)n;
}

long ktest_write(const char *path, const char *text) {
    int fd = open(path, O_WRONLY);
    ssize_t r;

    if (fd < 0)
        return -errno;
    r = write(fd, text, strlen(text));
    if (r < 0)
        r = -errno;
    close(fd);
    return (long)r;
}

long ktest_proc_column(const char *path, const char *name) {
    static char buf[16384];
    char *line, *save = NULL;

    if (ktest_read(path, buf, sizeof(buf)) < 0)
        return -1;
    for (line = strtok_r(buf, "\n", &save); line; line = strtok_r(NULL, "\n", &save)) {
        char *words[16], *w, *wsave = NULL;
        int n = 0, col = -1;

        for (w = strtok_r(line, " \t", &wsave); w && n < 16; w = strtok_r(NULL, " \t", &wsave))
            words[n++] = w;
        for (int i = 0; i < n; i++)
            if (!strcmp(words[i], name))
                col = i;
        if (col < 0)
            continue;
        line = strtok_r(NULL, "\n", &save);
        if (!line)
            return -1;
        n = 0;
        for (w = strtok_r(line, " \t,", &wsave); w && n < 16; w = strtok_r(NULL, " \t,", &wsave))
            words[n++] = w;
        return col < n ? strtol(words[col], NULL, 10) : -1;
    }
    return -1;
}

long ktest_ctl(const char *cmd, char *answer, size_t len) {
    long r = ktest_write("/proc/kmx_zubi_ctl", cmd);

    answer[0] = 0;
    if (r < 0)
        return r;
    r = ktest_read("/proc/kmx_zubi_ctl", answer, len);
    printf("ktest: %s -> %s", cmd, answer);
    return r < 0 ? r : 0;
}

void ktest_show(const char *path, int max_lines) {
    static char buf[16384];
    char *p = buf;

    if (ktest_read(path, buf, sizeof(buf)) < 0) {
        printf("ktest: cannot read %s\n", path);
        return;
    }
    printf("== %s\n", path);
    for (int i = 0; *p && i < max_lines; i++) {
        char *nl = strchr(p, '\n');

        if (nl)
            *nl = 0;
        printf("%s\n", p);
        if (!nl)
            break;
        p = nl + 1;
    }
    fflush(stdout);
}

long ktest_board_count(const char *model, const char *name) {
    static char buf[4096];
    char key[64], *line, *save = NULL;

    if (ktest_read("/proc/kmx_board", buf, sizeof(buf)) < 0)
        return -1;
    snprintf(key, sizeof(key), " %s ", name);
    for (line = strtok_r(buf, "\n", &save); line; line = strtok_r(NULL, "\n", &save)) {
        char *field = strstr(line, key);

        if (!strncmp(line, model, strlen(model)) && line[strlen(model)] == ' ' && field)
            return strtol(field + strlen(key), NULL, 10);
    }
    return -1;
}

int ktest_klog_has(const char *text) {
    static char buf[1 << 18];
    int n = klogctl(3 /* SYSLOG_ACTION_READ_ALL */, buf, sizeof(buf) - 1);

    if (n < 0)
        return 0;
    buf[n] = 0;
    return strstr(buf, text) != NULL;
}

int ktest_poll(int (*cond)(void), int seconds) {
    struct timespec ten_ms = {0, 10 * 1000 * 1000};

    for (int i = 0; i < seconds * 100; i++) {
        if (cond())
            return 1;
        nanosleep(&ten_ms, NULL);
    }
    return cond();
}

long ktest_rmmod(const char *name) {
    return syscall(SYS_delete_module, name, O_NONBLOCK) ? -errno : 0;
}

long ktest_insmod(const char *name, const char *params) {
    char path[128];
    long ret;
    int fd;

    snprintf(path, sizeof(path), "/lib/modules/%s.ko", name);
    fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    ret = syscall(SYS_finit_module, fd, params, 0) ? -errno : 0;
    close(fd);
    return ret;
}

int ktest_mem_alloc(struct ktest_mem *m, uint32_t size) {
    struct kmx_mem_block blk = {.size = size};

    m->fd = open("/dev/kmx_mem", O_RDWR | O_CLOEXEC);
    if (m->fd < 0)
        return -errno;
    if (ioctl(m->fd, KMX_MEM_IOC_ALLOC, &blk)) {
        int e = errno;
        close(m->fd);
        return -e;
    }
    m->phys = blk.phys;
    m->size = size;
    /* Records hold user addresses in 32-bit fields on the camera: keep them low. */
    m->virt = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_32BIT, m->fd, (off_t)blk.phys);
    if (m->virt == MAP_FAILED) {
        int e = errno;
        close(m->fd);
        return -e;
    }
    return 0;
}

void ktest_mem_free(struct ktest_mem *m) {
    if (m->virt && m->virt != MAP_FAILED)
        munmap(m->virt, m->size);
    if (m->fd >= 0)
        close(m->fd);
    m->fd = -1;
    m->virt = NULL;
}

int main(void) {
    int failures = 0;

    setvbuf(stdout, NULL, _IOLBF, 0);
    failures += ktest_load_scenario();
    failures += ktest_ge2d_scenario();
    failures += ktest_cve_scenario();
    failures += ktest_isp_scenario();
    failures += ktest_audio_scenario();
    printf("ktest: client done, %d failed step(s)\n", failures);
    return failures ? 1 : 0;
}
