/*
 * The guest's test client: scenario tables run against the real device
 * nodes, proc files and module parameters of the loaded drivers.
 */
#ifndef KTEST_H
#define KTEST_H

#include <stddef.h>
#include <stdint.h>

/* A step's result: the ioctl's 32-bit code, a count of wrong items, or
 * -errno; the table names the result the step must give. */
struct ktest_step {
    const char *name;
    long (*run)(void);
    long expect;
};

int ktest_run_table(const char *group, const struct ktest_step *steps, size_t count);

/* ioctl result as the driver gave it (unsigned 32-bit code), or -errno. */
long ktest_ioctl(int fd, unsigned long code, void *arg);
/* Whole file into buf (NUL-terminated); bytes read or -errno. */
long ktest_read(const char *path, char *buf, size_t len);
/* Writes text in one write(); its result or -errno. */
long ktest_write(const char *path, const char *text);
/* The number under column `name` of the row after the first header line
 * of `path` that has that column; -1 when absent. */
long ktest_proc_column(const char *path, const char *name);
/* A command to /proc/kmx_zubi_ctl and its answer "<command> = <result>\n";
 * 0, or -errno of the command's write (then the answer is empty). */
long ktest_ctl(const char *cmd, char *answer, size_t len);
/* Prints a file to the console, for the record of the run. */
void ktest_show(const char *path, int max_lines);
/* Kernel log so far contains text. */
int ktest_klog_has(const char *text);
/* Polls cond() every 10 ms until it holds or `seconds` pass. */
int ktest_poll(int (*cond)(void), int seconds);

/* A count of /proc/kmx_board: field `name` of the line starting with
 * `model` ("ge2d ops", "cve faults"); -1 when absent. */
long ktest_board_count(const char *model, const char *name);

/* Module (un)loading through the syscalls, as rmmod and insmod do. */
long ktest_rmmod(const char *name);
long ktest_insmod(const char *name, const char *params);

/* A /dev/kmx_mem block mapped into the client. */
struct ktest_mem {
    int fd;
    uint32_t phys;
    uint32_t size;
    uint8_t *virt;
};
int ktest_mem_alloc(struct ktest_mem *m, uint32_t size);
void ktest_mem_free(struct ktest_mem *m);

int ktest_load_scenario(void);
int ktest_ge2d_scenario(void);
int ktest_cve_scenario(void);
int ktest_isp_scenario(void);
int ktest_audio_scenario(void);

#endif
