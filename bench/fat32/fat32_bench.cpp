// Formats sparse 32 GiB and 128 GiB card images with `rec-tool mkfat32` and
// with `mkfs.fat -F 32 -s 128 -R 32` (the same cluster size and reserved
// area), in the same folder and the same run; best of five wall and CPU times
// each, the bytes each image allocates, and the wall-time ratio.
//   fat32_bench [--dir DIR] [--runs N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "child_cpu.h"

namespace {

// Both times start at 1e30 so that the first run's std::min replaces them. The allocated field
// takes no minimum and holds the figure of the latest run.
struct Timing {
    double wall = 1e30, cpu = 1e30;
    long long allocated = 0;
};

// Program paths must be complete, because execv does not search PATH. The wall time spans fork to
// the child's end, so it includes process start-up as well as formatting.
bool Run(const std::vector<std::string> &argv, double *wall, double *cpu) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv fails. _exit leaves the stdio buffers copied by fork unflushed;
        // exit would print the parent's pending table rows a second time when output goes to a
        // file or pipe.
        _exit(127);
    }
    const bool ok = benchcpu::WaitChildCpu(pid, cpu);
    *wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok;
}

// Unlinking first gives each run a new file with no blocks from the previous one. ftruncate sets
// the size without writing data, and fsync happens here, before Run starts its clock, so creating
// the image is not charged to the formatter.
bool FreshImage(const std::string &path, unsigned long long bytes) {
    unlink(path.c_str());
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    bool ok = fd >= 0 && ftruncate(fd, static_cast<off_t>(bytes)) == 0 && fsync(fd) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

// st_blocks counts 512-byte units whatever the file system's block size, so this is the space in
// use and not the apparent size. Returns -1 if stat fails.
long long Allocated(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_blocks) * 512 : -1;
}

}  // namespace

int main(int argc, char **argv) {
    std::string dir;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            dir = argv[++i];
        else if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = atoi(argv[++i]);
    }
    bool ownDir = dir.empty();
    if (ownDir) {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/var/tmp/fat32-bench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            perror("mkdtemp");
            return 1;
        }
        dir = tmpl;
    }
    // The board root of the formatter: an empty one, no mount table.
    setenv("IPCAM_ROOT", dir.c_str(), 1);
    const std::string ours = dir + "/ours.img", ref = dir + "/mkfs.img";
    printf("images in %s, best of %d\n", dir.c_str(), runs);
    printf("%-8s %-10s %10s %10s %14s\n", "size", "formatter", "wall ms", "cpu ms", "allocated KiB");
    bool ok = true;
    for (unsigned gib : {32u, 128u}) {
        // Widened before the shift: 32 << 30 is 2^35, which would wrap to 0 in 32-bit unsigned
        // arithmetic.
        unsigned long long bytes = static_cast<unsigned long long>(gib) << 30;
        Timing t[2];
        for (int r = 0; r < runs && ok; ++r) {
            const std::vector<std::string> cmds[2] = {
                {REC_TOOL, "mkfat32", ours},
                {"/usr/sbin/mkfs.fat", "-F", "32", "-s", "128", "-R", "32", ref}};
            const std::string *imgs[2] = {&ours, &ref};
            // The two formatters alternate within each round, so a slow spell on the machine tends
            // to touch both sides.
            for (int k = 0; k < 2 && ok; ++k) {
                double wall = 0, cpu = 0;
                ok = FreshImage(*imgs[k], bytes) && Run(cmds[k], &wall, &cpu);
                if (!ok)
                    fprintf(stderr, "%s failed\n", cmds[k][0].c_str());
                t[k].wall = std::min(t[k].wall, wall);
                t[k].cpu = std::min(t[k].cpu, cpu);
                t[k].allocated = Allocated(*imgs[k]);
            }
        }
        if (!ok)
            break;
        const char *names[2] = {"ours", "mkfs.fat"};
        for (int k = 0; k < 2; ++k) {
            printf("%3u GiB  %-10s %10.2f %10.2f %14lld\n", gib, names[k], t[k].wall * 1e3, t[k].cpu * 1e3,
                   t[k].allocated / 1024);
        }
        printf("%3u GiB  wall-time ratio ours / mkfs.fat = %.2f (target <= 1.0)\n", gib,
               t[0].wall / t[1].wall);
    }
    // The images must go first, since rmdir removes only an empty directory.
    unlink(ours.c_str());
    unlink(ref.c_str());
    if (ownDir)
        rmdir(dir.c_str());
    return ok ? 0 : 1;
}
