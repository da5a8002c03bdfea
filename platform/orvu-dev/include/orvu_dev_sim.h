/*
 * Stand-in for the accelerator's kernel driver behind "/dev/orvu0", reached
 * through the platform layer's device seam (open/ioctl/close and the media
 * library's mmap/munmap). Device memory is host memory with fake physical
 * addresses; networks run at once in a test command format of our own; every
 * request can be made to fail.
 *
 * Test command format: a hardware task's command stream is a sequence of
 * 16-byte little-endian commands {op, a, b, c}, where addresses are 32-bit
 * device addresses (the words that address fixups patch):
 *   ORVU_SIM_COPY  copy c bytes from device address b to device address a
 *   ORVU_SIM_FILL  fill c bytes at device address a with the byte b
 *   ORVU_SIM_FAIL  end the invoke with status a
 * Other opcodes are ignored, as a real accelerator ignores registers it lacks.
 */
#ifndef ORVU_DEV_SIM_H
#define ORVU_DEV_SIM_H

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "orvu_ioctl.h"
#include "orvu_platform.h"

namespace orvu_dev {

enum : uint32_t { ORVU_SIM_COPY = 1, ORVU_SIM_FILL = 2, ORVU_SIM_FAIL = 3 };

struct HwConfig {
    uint32_t version = 0x0200;
    uint64_t axi_hz = 800000000;
    uint64_t core_hz = 1000000000;
    uint32_t device_word = 0x4f525655;
    uint32_t sram_base = 0x3f000000;
    uint32_t sram_base_high = 0;
    uint32_t sram_size = 0x100000;
    uint64_t pool_size = 64u << 20;  // device memory the driver can hand out
};

// One invoke request as the driver received it: the task range and the
// device address of every address fixup.
struct InvokeRequest {
    int32_t net_id = 0;
    int32_t first_task = 0;
    int32_t last_task = 0;
    std::vector<uint64_t> fixup_addresses;
};

struct Block {
    uint64_t handle = 0;
    uint64_t phys = 0;
    uint64_t size = 0;
    uint32_t flags = 0;
    bool imported = false;
    uint64_t ext_addr = 0;
    uint32_t ext_type = 0;
    int syncs_to_device = 0;
    int syncs_to_cpu = 0;
    std::vector<uint8_t> mem;
};

class Simulator {
public:
    explicit Simulator(const HwConfig &hw = HwConfig());
    ~Simulator();  // uninstalls itself
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Routes the platform layer's device seam to this simulator.
    void install();
    void uninstall();

    // Fault injection: the next `count` requests of ioctl number nr fail with
    // errno err; open fails while fail_open is set.
    void fail_request(unsigned nr, int count = 1, int err = 5 /* EIO */);
    void set_fail_open(bool fail);
    // Status word the next waits report (0: completed correctly).
    void set_wait_status(int32_t status);
    // The driver maps blocks itself (the allocation reply carries an address).
    void set_driver_maps(bool maps);
    // The media library's mapping fails.
    void set_fail_mmap(bool fail);

    // Observation.
    int requests(unsigned nr) const;
    int open_files() const;
    int mmaps() const;
    int munmaps() const;
    size_t block_count() const;
    Block block(uint64_t handle) const;  // copy; handle 0 if unknown
    std::vector<uint64_t> block_handles() const;
    bool read(uint64_t phys, void *out, size_t len) const;
    bool write(uint64_t phys, const void *data, size_t len);
    int networks() const;
    orvu_ioc_submit last_submit() const;
    std::vector<InvokeRequest> invoke_requests() const;
    bool profiling_on() const;
    int profiling_switches() const;

    // Device entry points (the seam's table calls these on the installed one).
    int dev_open(const char *path, int flags);
    int dev_ioctl(int fd, unsigned long request, void *arg);
    int dev_close(int fd);
    void *dev_mmap(uint64_t phys, uint32_t size);
    int dev_munmap(void *virt, uint32_t size);

private:
    struct Network {
        std::vector<uint8_t> commands;
        std::vector<uint32_t> tasks;  // task_count * 32 words
        uint32_t task_count = 0;
    };
    struct Invoke {
        int32_t net_id;
        int32_t status;
        uint32_t elapsed_us;
    };

    int handle_request(unsigned long request, void *arg);
    Block *find_block(uint64_t handle);
    uint8_t *device_ptr(uint64_t phys, uint64_t len);
    uint64_t take_phys(uint64_t size);
    int32_t run(Network &net, const orvu_ioc_invoke &arg, uint32_t *elapsed);
    void record_profile(const Network &net, int32_t first, int32_t last);
    bool injected_failure(unsigned nr, int *err);

    HwConfig m_hw;
    mutable std::mutex m_mutex;
    std::map<unsigned, int> m_requests;
    std::map<unsigned, std::pair<int, int>> m_failures;  // nr -> (count, errno)
    bool m_fail_open = false;
    bool m_driver_maps = false;
    bool m_fail_mmap = false;
    int32_t m_wait_status = 0;
    std::map<int, bool> m_files;
    int m_next_fd = 1000;
    std::map<uint64_t, Block> m_blocks;  // by driver handle
    uint64_t m_next_handle = 1;
    uint64_t m_next_phys = 0x40000000;
    uint64_t m_allocated = 0;
    uint64_t m_allocated_umd = 0;
    int m_mmaps = 0;
    int m_munmaps = 0;
    std::map<int32_t, Network> m_networks;
    int32_t m_next_net = 1;
    std::map<int32_t, Invoke> m_invokes;
    std::vector<InvokeRequest> m_invoke_requests;
    int32_t m_next_invoke = 1;
    orvu_ioc_submit m_last_submit{};
    bool m_profiling = false;
    int m_profiling_switches = 0;
    uint64_t m_profiling_phys = 0;
    uint32_t m_profiling_size = 0;
    uint32_t m_clock = 0;
};

}  // namespace orvu_dev

#endif  // ORVU_DEV_SIM_H
