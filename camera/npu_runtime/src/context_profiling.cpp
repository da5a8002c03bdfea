// Profiling of runs (per-task counters from the accelerator, statistics from
// the driver, CPU time of software tasks) and the debug output: the profile
// report and the dumps of hardware group outputs.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "context.h"
#include "ipc_board.h"

namespace orvu {
namespace runtime {

namespace {

// Bytes of the profiling block: one area per task plus a trailer.
uint32_t profiling_block_size(uint32_t hw_version, size_t tasks) {
    // The 512 or 256 byte choice turns on the hardware version, and the 256 byte trailer is added
    // even with no tasks. Three tasks need 3 * 512 + 256 = 1792 bytes from version 0x0300 on, and
    // 3 * 256 + 256 = 1024 bytes before it.
    return (uint32_t)tasks * (hw_version >= 0x0300 ? 512u : 256u) + 256u;
}

// Turns the time of one run in microseconds into runs per second: 20000 us gives 50.
double per_second(uint64_t us) {
    return 1000000.0 / (double)us;  // a time of 0 gives infinity, as the report shows it
}

}  // namespace

// Only joins the strings, so setup_debug_folder must have run first to give m_debug_folder its
// value.
std::string Context::debug_file(const std::string &name) const {
    return m_debug_folder + "/" + name;
}

// Derives the model name and the debug folder that the profile report and the output dumps are
// written to, so it has to run before either of them.
void Context::setup_debug_folder(const std::string &model_path) {
    m_model_path = model_path;
    std::string name = model_path;
    // Both separators are cut in turn, so mixed paths work too: "C:\nets/v1.2/face.opt.bin"
    // becomes "nets/v1.2/face.opt.bin", then "face.opt.bin".
    const size_t backslash = name.find_last_of('\\');
    if (backslash != std::string::npos) {
        name = name.substr(backslash + 1);
    }
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) {
        name = name.substr(slash + 1);
    }
    // Directories are already gone here, so a dot in a folder name cannot cut the path short. Only
    // the last extension goes: "face.opt.bin" gives "face.opt", while a name such as ".bin"
    // becomes empty and takes the default below.
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) {
        name = name.substr(0, dot);
    }
    // A model handed over as bytes has no file name.
    m_model_name = name.empty() ? "orvu_model" : name;
    // Starts as null so that the /tmp folder is chosen when the lookup leaves it unset.
    const char *base = nullptr;
    orvu_os_getenv("ORVU_DEBUG_OUTPUT_PATH", &base);
    // A board path like every other: under the root prefix on a host.
    const std::string board = base ? std::string(base) + "/" + m_model_name : "/tmp/" + m_model_name;
    char buf[1024];
    const char *rooted = IPC_ROOT_Path(board.c_str(), buf, sizeof(buf));
    // Falls back to the path without the root prefix when no prefixed one could be formed.
    m_debug_folder = rooted ? rooted : board;
    orvu_os_printf("create debug_folder %s \n", m_debug_folder.c_str());
    // Failures show when the files are opened.
    IPC_ROOT_MakeDirs(board.c_str(), 0777);
    m_options.dump_as_file = (int32_t)env_number("ORVU_DEBUG_DUMP_OUTPUT_AS_FILE");
}

// Can be called repeatedly: the per-task records and the profiling memory are created only when
// they are missing or, for the records, too few.
OrvuStatus Context::enable_profiling() {
    if (m_layer_profiles.size() < m_tasks.size()) {
        m_layer_profiles.assign(m_tasks.size(), orvu_platform_layer_profile{});
    }
    // Allocated once and kept in m_profiling_mem. disable_profiling does not release it, so
    // switching profiling on again reuses the same block.
    if (m_profiling_mem == ORVU_MEMORY_NONE) {
        orvu_platform_alloc_request req{};
        req.size = (int32_t)profiling_block_size(m_device_info.version, m_tasks.size());
        req.model_memory = 1;
        if (orvu_platform_alloc_mem(m_platform, &req) != 0) {
            printf("failed to enable profiling\n");
            return ORVU_STATUS_NO_DEVICE_MEMORY;
        }
        m_profiling_mem = req.memory;
    }
    // With an empty command buffer the driver is not involved, and only the software side is
    // profiled.
    if (!m_command_buffer.empty()) {
        orvu_platform_enable_profiling(m_platform, m_profiling_mem);
    }
    // Set last, so a failed allocation returns with the flag unchanged. get_profiling_data refuses
    // to answer while it is false.
    m_sw_profiling = true;
    return ORVU_STATUS_SUCCESS;
}

// Stops the counters but keeps the records and the profiling memory for a later enable_profiling.
OrvuStatus Context::disable_profiling() {
    if (!m_command_buffer.empty()) {
        orvu_platform_disable_profiling(m_platform);
    }
    m_sw_profiling = false;
    return ORVU_STATUS_SUCCESS;
}

OrvuStatus Context::get_profiling_data(ORVU_PROFILING_DATA *data) {
    if (!data) {
        return ORVU_STATUS_INVALID_ARGUMENT;
    }
    if (!m_sw_profiling) {
        printf("profiling is not enabled\n");
        return ORVU_STATUS_FAILURE;
    }
    // The records were sized by enable_profiling. If there are more tasks than records now,
    // profiling has to be enabled again first.
    if (m_layer_profiles.size() < m_tasks.size()) {
        return ORVU_STATUS_FAILURE;
    }
    // Zeroed because the driver is skipped for an empty command buffer. The hardware figures then
    // read 0, while memory usage and software time are still filled in.
    orvu_platform_profiling_data pd{};
    if (!m_command_buffer.empty() &&
        orvu_platform_get_profiling_data(
            m_platform, m_layer_profiles.data(),
            (uint32_t)(m_layer_profiles.size() * sizeof(orvu_platform_layer_profile)), &pd) != 0) {
        printf("failed to get profiling data\n");
        return ORVU_STATUS_FAILURE;
    }
    data->elapsed_us = pd.elapsed_us;
    data->memory_usage = m_memory_usage;
    data->dram_read_size = pd.dram_read;
    data->dram_write_size = pd.dram_write;
    data->sram_read_size = pd.sram_read;
    data->sram_write_size = pd.sram_write;
    data->axi_freq_cur = pd.axi_freq_cur;
    data->core_freq_cur = pd.core_freq_cur;
    data->mem_alloced_base = pd.mem_alloced_base;
    data->mem_alloced_umd = pd.mem_alloced_umd;
    data->mem_pool_size = pd.mem_pool_size;
    data->mem_pool_used = pd.mem_pool_used;
    // Both times are narrowed to 32 bits, so they wrap after 4294967295 us, about 71 minutes.
    data->elapsed_in_hw_op = (uint32_t)pd.elapsed_total;
    data->elapsed_in_sw_op = (uint32_t)m_sw_op_time.load();
    // The report is an extra: if its file cannot be opened, the caller still gets the data and a
    // success status.
    if (m_options.debug_and_profiling == 1) {
        write_profile_report(pd);
    }
    return ORVU_STATUS_SUCCESS;
}

void Context::write_profile_report(const orvu_platform_profiling_data &pd) {
    const std::string path = debug_file("profile_info.txt");
    orvu_os_printf("save_profile_info as %s \n", path.c_str());
    FILE *f = orvu_os_open_file(path.c_str(), ORVU_OS_FILE_W);
    if (!f) {
        orvu_os_printf("orvu_os_open_file failed!\n");
        return;
    }
    // Keeps the low 32 bits, to match the %08X conversions below. A value of 0x100000010 is
    // printed as 0x00000010.
    auto lo = [](uint64_t v) { return (unsigned)(uint32_t)v; };
    fprintf(f, "model_path: %s\n\n", m_model_path.c_str());
    fprintf(f, "model_name: %s\n", m_model_name.c_str());
    fprintf(f,
            "\ncore_freq_cur   : %ld\naxi_freq_cur    : %ld\n\n---------Statistical From KMD-------------\n"
            "mem_pool_size   : 0x%08X Bytes\nmem_pool_used   : 0x%08X Bytes\nmem_alloced_umd : 0x%08X Bytes\n"
            "mem_alloced_base: 0x%08X Bytes\n",
            (long)pd.core_freq_cur, (long)pd.axi_freq_cur, lo(pd.mem_pool_size), lo(pd.mem_pool_used),
            lo(pd.mem_alloced_umd), lo(pd.mem_alloced_base));
    fprintf(
        f,
        "\n---------Statistical From PM-------------\nelapsed_us      : %ld\ndram_read_size  : 0x%08X Bytes\n"
        "dram_write_size : 0x%08X Bytes\nsram_read_size  : 0x%08X Bytes\nsram_write_size : 0x%08X Bytes\n",
        (long)pd.elapsed_us, lo(pd.dram_read), lo(pd.dram_write), lo(pd.sram_read), lo(pd.sram_write));
    // The combined rate adds hardware and software time as if they ran one after the other. With
    // hw = 20000 and sw = 5000 the report shows 50.00 FPS for hardware alone and 40.00 for both.
    // The MBytes figures divide by 1048576, so 3145728 bytes print as 0x00300000 and 3.00.
    const uint64_t hw = pd.elapsed_total;
    const uint64_t sw = (uint64_t)m_sw_op_time.load();
    const uint64_t dram = pd.dram_read + pd.dram_write;
    const uint64_t sram = pd.sram_read + pd.sram_write;
    fprintf(f,
            "\n---------Statistical From System-------------\nelapsed_in_hw_op       : %ld us\n"
            "elapsed_in_sw_op       : %ld us\nelapsed (hw_op+sw_op)  : %ld us\n"
            "------------------------------------------      \nFPS(hw)                    : %5.2f \n"
            "FPS(hw+sw)                 : %5.2f \nBW-DRAM(PM_data)           : 0x%08X Bytes \t%5.2f MBytes\n"
            "BW-SRAM(PM_data)           : 0x%08X Bytes \t%5.2f MBytes\n"
            "memory_usage(From Compiler): 0x%08X Bytes \t%5.2f MBytes\n",
            (long)hw, (long)sw, (long)(hw + sw), per_second(hw), per_second(hw + sw), lo(dram),
            (double)dram / 1048576.0, lo(sram), (double)sram / 1048576.0, (unsigned)m_memory_usage,
            (double)m_memory_usage / 1048576.0);
    // Shared by the two heading rows. The row format in the loop repeats these 16 columns with the
    // same widths, so a change to one must be made in the other.
    static const char kColumns[] =
        "%-8s,%-8s,%-16s,%-12s,%-12s,%-12s,%-12s,%-12s,%-12s,%-12s,%-12s,%-12s,%-12s,%-12s,%-12s,%-12s\n";
    fprintf(f, "\n---------PM Information Per Layer-------------\n");
    fprintf(f, kColumns, "index", "node_id", "op_name", "gclk-start", "gclk-end", "hardware-op", "soft-op",
            "dram_rd", "dram_wr", "sram_rd", "sram_wr", "dram_rd_f", "dram_rd_w", "sram_rd_f", "sram_rd_w",
            "dram_access_by_cpu");
    fprintf(f, kColumns, "", "", "", " cycles", " cycles", " cycles", " us", " bytes", " bytes", " bytes",
            " bytes", " bytes", " bytes", " bytes", " bytes", " bytes");
    // Task, record and node are matched by position, and the shortest of the three lists ends the
    // table.
    for (size_t i = 0; i < m_tasks.size() && i < m_layer_profiles.size() && i < m_nodes.size(); ++i) {
        const uint32_t *w = m_layer_profiles[i].words;
        const NodeInfo &node = m_nodes[i];
        // The arguments follow the column order, not the word order: words[7] is dram_rd_w and
        // comes before words[6], which is sram_rd_f. Software time and CPU DRAM access come from
        // the node, not from the record.
        fprintf(f,
                "%-8ld,%-8ld,%-16s,%-12ld,%-12ld,%-12ld,%-12ld,%-12ld,%-12ld,%-12ld,%-12ld,%-12ld,%-12ld,%-"
                "12ld,%-12ld,"
                "%-12ld\n",
                (long)i, (long)w[0], node.name.c_str(), (long)w[12], (long)w[14], (long)w[10],
                (long)node.run_time, (long)w[1], (long)w[2], (long)w[3], (long)w[4], (long)w[5], (long)w[7],
                (long)w[6], (long)w[8], (long)node.cpu_dram_access);
    }
    orvu_os_close_file(f);
}

// Writes each output tensor of one node to its own file in the debug folder. A bad node index is
// treated as a programming error and aborts the process.
void Context::dump_output(InvokeInfo &invoke, int32_t node_index) {
    if (node_index < 0 || node_index >= (int32_t)m_nodes.size()) {
        fprintf(stderr,
                "[ORVUU] precondition failed: (node_index >= 0) && (node_index < (int32_t)m_nodes.size())\n");
        abort();
    }
    for (int32_t t : m_nodes[(size_t)node_index].outputs) {
        const std::string label =
            "dump [node " + std::to_string(node_index) + "]" + " output " + std::to_string(t);
        // A tensor without a buffer has no bytes to write, so it is skipped and the remaining
        // outputs still get their turn.
        if (t < 0 || (size_t)t >= m_tensors.size() || m_tensors[(size_t)t].buffer < 0) {
            printf("%s skipped dump: virtual tensor\n", label.c_str());
            continue;
        }
        BufferInfo &b = get_output_buffer(t, invoke);
        // An empty buffer is not mapped and takes the same path as a failed mapping, which ends
        // the dump for the rest of this node's outputs.
        const void *data = b.size > 0 ? map_buffer(b, BufferInfo::Read, false) : nullptr;
        if (!data) {
            printf("%s failed to map buffer for output dump\n", label.c_str());
            return;
        }
        // The longest name, with two ten-digit numbers, takes 42 characters and fits. It depends
        // only on node and tensor, so a later run uses the same path again.
        char name[64];
        snprintf(name, sizeof(name), "node_%d_output_%d_data.bin", node_index, t);
        const std::string path = debug_file(name);
        orvu_os_printf("save_output_data as %s \n", path.c_str());
        FILE *f = orvu_os_open_file(path.c_str(), ORVU_OS_FILE_WB);
        if (f) {
            orvu_os_write_file(data, (size_t)b.size, f);
            orvu_os_close_file(f);
        } else {
            orvu_os_printf("orvu_os_open_file failed!\n");
        }
        // Reached whether or not the file could be opened, so that each successful mapping is
        // undone.
        unmap_buffer(b, false);
        printf("\x1b[32m%s finished.\x1b[0m\n", label.c_str());
    }
}

}  // namespace runtime
}  // namespace orvu
