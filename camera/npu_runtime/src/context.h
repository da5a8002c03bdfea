// One loaded model with its device connection, records, memory and invoke
// threads. The work of each member function lives in the file named after its
// concern: context.cpp (life cycle), context_load.cpp (loading and parsing),
// context_memory.cpp, context_tasks.cpp, context_invoke.cpp,
// context_profiling.cpp and context_query.cpp.
#ifndef ORVU_CONTEXT_H
#define ORVU_CONTEXT_H

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kernels/kernel_context.h"
#include "orvu.h"
#include "orvu_os.h"
#include "orvu_platform.h"
#include "records.h"

namespace flatbuffers {
template <typename T>
class Vector;
}

namespace orvu {
namespace loadable {
struct Model;
struct AddrFixup;
struct Node;
}  // namespace loadable

namespace runtime {

struct FixupConfigEntry {
    int32_t shift = 0;
    uint32_t mask = 0;
    int32_t divisor = 0;
    std::vector<uint32_t> modes;
};

// Address fixup of a model input/output or crossing buffer, re-pointed at the
// buffer in use at every run (40 bytes, the words in this order).
struct AddrFixupRecord {
    uint32_t id;
    uint32_t buffer;
    uint32_t offset;
    uint32_t zero;
    uint32_t reg_offset;
    uint32_t shift;
    uint32_t mask;
    uint32_t divisor;
    uint32_t address_lo;
    uint32_t address_hi;
};
static_assert(sizeof(AddrFixupRecord) == 40, "address fixup record");

// Records handed to the driver with the network.
struct DependencyFixupRecord {
    uint32_t mode;
    int32_t first;
    int32_t second;
    int32_t value_shift;
    uint32_t value_mask;
    uint32_t modes[3];
    int32_t third;
    int32_t mode_shift;
    uint32_t mode_mask;
};
static_assert(sizeof(DependencyFixupRecord) == 44, "dependency fixup record");

struct RegisterFixupRecord {
    uint32_t zero;
    int32_t value;
    int32_t shift;
    uint32_t mask;
    int32_t divisor;
    uint32_t modes[3];
};
static_assert(sizeof(RegisterFixupRecord) == 32, "register fixup record");

// Word positions in the 128-byte task record.
enum TaskWord {
    kTaskActiveModules = 0,
    kTaskOutputModules = 1,
    kTaskMemoryModules = 2,
    kTaskCommandOffset = 3,
    kTaskCommandSize = 4,
    kTaskFirstAddrFixup = 5,
    kTaskAddrFixups = 6,
    kTaskFirstDependencyFixup = 7,
    kTaskDependencyFixups = 8,
    kTaskFirstRegisterFixup = 9,
    kTaskRegisterFixups = 10,
    kTaskPerf = 11,         // three words
    kTaskAccessTypes = 14,  // twelve words, modules 0..11
    kTaskZero = 26,
    kTaskWriteDependency = 27,
};

// External memory imported for a binding.
struct ImportRecord {
    int32_t position;
    int32_t type;  // 1 or 2
    int32_t id0, id1;
    int32_t key;
    bool mapped;
};

// Per-run copies of the buffers handed from the first half to the second.
struct BufferSet {
    bool created = false;
    int32_t number = 0;
    int32_t busy = 0;
    std::vector<std::pair<int32_t, BufferInfo>> buffers;
};

// A started run until it is collected.
struct PendingRun {
    InvokeInfo info;
    orvu_os_sema done = nullptr;
    bool waited = false;  // a waiter owns the semaphore
};

// Options read from the environment when the context is constructed.
struct ContextOptions {
    int32_t debug_and_profiling = 0;  // ORVU_ENABLE_DEBUG_AND_PROFILING
    int32_t invoke_per_layer = 0;     // ORVU_INVOKE_PER_LAYER
    int32_t pattern_dump = 0;         // ORVU_PATTERN_DUMP_OUTPUT_EN
    int32_t dump_as_file = 0;         // ORVU_DEBUG_DUMP_OUTPUT_AS_FILE (kept, not consulted)
    bool parallel_disable = false;    // ORVU_INVOKE_PARALLEL_DISABLE
    bool share_swap = false;          // ORVU_SHARE_SWAP_MEM_ENABLE (implies parallel_disable)
};

// Base-10 value of an environment variable; 0 for text that is not a number.
long env_number(const char *name, bool *is_set = nullptr);

class Context final : public KernelContext {
public:
    static constexpr size_t kTaskRecordSize = 128;
    using TaskRecord = std::array<uint32_t, kTaskRecordSize / 4>;

    Context();
    ~Context();
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    bool initialize(const ORVU_INPUT_ARGS &args);
    bool release();

    bool load_model(ORVU_MODEL_TYPE type, const void *data, size_t size);
    bool load_model_file(ORVU_MODEL_TYPE type, const char *path);

    // Parse steps of a load, in their order.
    bool print_version(const loadable::Model &model);
    bool check_compatibility(const loadable::Model &model);
    bool parse_metadata(const loadable::Model &model);
    bool parse_fixup_config(const loadable::Model &model);
    bool parse_pools(const loadable::Model &model);
    bool parse_buffers(const loadable::Model &model);
    bool parse_tensors(const loadable::Model &model);
    bool parse_inputs_and_outputs(const loadable::Model &model);
    bool plan_parallel_invoke(const loadable::Model &model);

    // Memory (pools, placement, CPU access).
    bool allocate_pool(int32_t pool, const void *data);
    bool place_buffer(int32_t buffer, const void *data);
    bool allocate_buffers(const loadable::Model &model);
    void *map_buffer(BufferInfo &buffer, BufferInfo::AccessMode mode, bool keep) override;
    void unmap_buffer(BufferInfo &buffer, bool force) override;
    bool copy_to_buffer(int32_t buffer, const void *data);
    void copy_input(int32_t input, const void *data);
    bool copy_from_buffer(int32_t buffer, InvokeInfo &invoke, void *destination);
    void free_pools();
    void free_all_memory();
    bool import_buffer(const ORVU_BIND_BUFFER_REQUEST &request, ImportRecord *out);
    void release_imports();

    // The buffer behind a binding key, a model buffer or a tensor for one run.
    BufferInfo &get_buffer(InvokeInfo &invoke, int32_t key);
    BufferInfo &get_input_buffer(int32_t tensor, InvokeInfo &invoke) override;
    BufferInfo &get_output_buffer(int32_t tensor, InvokeInfo &invoke) override;
    std::vector<TensorInfo> &tensor_records() override { return m_tensors; }
    std::vector<BufferInfo> &buffer_records() override { return m_buffers; }
    BufferInfo &find_buffer(int32_t buffer, InvokeInfo &invoke);
    bool create_buffer_set();
    void free_buffer_sets();
    void free_buffer_set(BufferSet &set);

    // Tasks and the network submit.
    bool prepare_tasks(const loadable::Model &model);
    void resolve_address(uint32_t *word, uint32_t fixup_type, const loadable::AddrFixup &fixup);
    bool get_memory_access_types(const flatbuffers::Vector<uint8_t> *access_types, uint32_t access_mask,
                                 uint32_t *memory_access_types, uint32_t *memory_access_modules);
    void add_ab_write_dependency_for_switching_between_dram_and_sram();
    bool submit_network();

    // Invoke threads.
    bool start_tophalf_thread();
    bool start_bottomhalf_thread();
    void stop_threads();
    void run_tophalf();  // thread bodies
    void run_bottomhalf();
    bool dispatch_tasks(InvokeInfo &invoke, uint32_t fixup_count, const orvu_platform_addr_fixup *fixups);
    bool dispatch_hw_op(InvokeInfo &invoke, int32_t index, int32_t end, uint32_t fixup_count,
                        const orvu_platform_addr_fixup *fixups);

    // Profiling and debug output.
    void setup_debug_folder(const std::string &model_path);
    void write_profile_report(const orvu_platform_profiling_data &data);
    void dump_output(InvokeInfo &invoke, int32_t node);

    // Exported operations.
    OrvuStatus get_device_info(ORVU_DEVICE_INFO *info) const;
    OrvuStatus get_context_info(ORVU_CONTEXT_INFO *info) const;
    OrvuStatus get_num_inputs(int32_t *count) const;
    OrvuStatus get_num_outputs(int32_t *count) const;
    OrvuStatus get_input_desc(int32_t index, ORVU_TENSOR_DESC *desc) const;
    OrvuStatus get_output_desc(int32_t index, ORVU_TENSOR_DESC *desc) const;
    OrvuStatus get_working_frequency(float *core, float *axi) const;
    OrvuStatus set_working_frequency(float ratio);

    OrvuStatus allocate_memory(int32_t size, ORVU_MEMORY_HANDLE *handle, void **address);
    OrvuStatus allocate_memory_ext(ORVU_RUNTIME_EXT_MEM_REQUEST *request);
    OrvuStatus free_memory(int32_t handle);
    OrvuStatus set_input(int32_t index, const void *data);
    OrvuStatus set_output(int32_t index, void *destination);
    OrvuStatus bind_input(int32_t index, ORVU_BIND_BUFFER_REQUEST *request);
    OrvuStatus bind_output(int32_t index, ORVU_BIND_BUFFER_REQUEST *request);
    OrvuStatus unbind(int32_t key);

    OrvuStatus invoke(ORVU_INVOKE_HANDLE *id, int32_t option);
    OrvuStatus wait();
    OrvuStatus wait_with_id(ORVU_INVOKE_HANDLE id);

    OrvuStatus enable_profiling();
    OrvuStatus disable_profiling();
    OrvuStatus get_profiling_data(ORVU_PROFILING_DATA *data);

    // Read-only views for tests and tools.
    const std::vector<TensorInfo> &tensors() const { return m_tensors; }
    const std::vector<BufferInfo> &buffers() const { return m_buffers; }
    const std::vector<PoolInfo> &pools() const { return m_pools; }
    const std::vector<NodeInfo> &nodes() const { return m_nodes; }
    const ContextOptions &options() const { return m_options; }
    int32_t last_hw_task() const { return m_last_hw_task; }
    int32_t task_end() const { return m_task_end; }
    const std::vector<int32_t> &cross_buffers() const { return m_cross_buffers; }
    bool bottomhalf_started() const { return m_bottomhalf != nullptr; }
    const IoBufferMap &io_buffer_map() const { return m_io_buffer_map; }
    const std::vector<TaskRecord> &tasks() const { return m_tasks; }
    const std::vector<uint8_t> &command_buffer() const { return m_command_buffer; }
    const std::vector<AddrFixupRecord> &io_addr_fixups() const { return m_io_addr_fixups; }
    const std::vector<AddrFixupRecord> &cross_addr_fixups() const { return m_cross_addr_fixups; }
    const std::vector<DependencyFixupRecord> &dependency_fixups() const { return m_dependency_fixups; }
    const std::vector<RegisterFixupRecord> &register_fixups() const { return m_register_fixups; }
    const std::string &debug_folder() const { return m_debug_folder; }
    size_t buffer_set_count() const {
        return (size_t)m_buffer_sets[0].created + (size_t)m_buffer_sets[1].created;
    }
    size_t memory_count() const { return m_memory_map.size(); }
    size_t import_count() const { return m_imports.size(); }
    size_t handles_in_use() const;
    size_t pending_runs();

    // Handle numbers shared by memory handles and buffer keys.
    int32_t take_number();
    void return_number(int32_t number);
    void set_next_number(uint32_t position) { m_next_number = position; }

    // Software operators (kernels/op_framework.cpp). Registration at model
    // load, for a node whose type is not 511 and whose type, inputs and
    // outputs are already filled: checks the type and operand counts, runs the
    // op's prepare step with the node's parameter table and names the node.
    // False (after the message) refuses the model.
    bool prepare_software_op(NodeInfo &node, const loadable::Node &model_node);
    // Runs the software node of a task for an invoke; a failing kernel leaves
    // only its messages, the invoke goes on.
    void do_software_op(int32_t task_index, InvokeInfo &invoke);

    // Profiling switch read by the dispatch and the software time of the
    // current run (microseconds), reset by the invoke when a run starts.
    std::atomic<bool> m_sw_profiling{false};
    std::atomic<int64_t> m_sw_op_time{0};

private:
    friend struct KernelTestAccess;
    bool run_software_node(const NodeInfo &node, InvokeInfo &invoke);
    OrvuStatus get_tensor_desc(int32_t tensor, ORVU_TENSOR_DESC *desc) const;
    OrvuStatus bind(bool output, int32_t index, ORVU_BIND_BUFFER_REQUEST *request);
    OrvuStatus set_model_buffer(bool output, int32_t index);
    BufferInfo *find_memory(int32_t key);
    bool pool_has_buffers(int32_t pool) const;
    OrvuStatus allocate_block(ORVU_RUNTIME_EXT_MEM_REQUEST *request, bool ext, const char *name);
    void sync_io_buffers(InvokeInfo &invoke, const std::vector<int32_t> &keys, int32_t mode);
    bool build_fixups(InvokeInfo &invoke);
    void release_buffer_set(InvokeInfo &invoke);
    void finish_run(InvokeInfo &invoke);
    PendingRun &pending(int64_t handle);
    InvokeInfo *queue_front(const std::deque<int64_t> &queue);
    BufferInfo &tensor_buffer(int32_t tensor, InvokeInfo &invoke, const std::vector<int32_t> &io,
                              const std::vector<int32_t> &bound);
    void copy_outputs(InvokeInfo &invoke);
    std::string debug_file(const std::string &name) const;

    std::string m_model_path;
    std::string m_model_name;
    std::string m_debug_folder;
    orvu_platform_context m_platform = ORVU_PLATFORM_NONE;
    orvu_platform_device_info m_device_info{};
    std::array<uint8_t, 4096> m_handle_bitmap{};
    std::vector<PoolInfo> m_pools;
    std::vector<BufferInfo> m_buffers;
    std::vector<TensorInfo> m_tensors;
    std::vector<NodeInfo> m_nodes;
    std::vector<int32_t> m_inputs, m_input_buffers;
    std::vector<int32_t> m_outputs, m_output_buffers;
    std::vector<uint8_t> m_command_buffer;
    int32_t m_command_size = 0;
    int32_t m_memory_usage = 0;
    int64_t m_info_value = 0;
    double m_sum_macc = 0;
    std::vector<FixupConfigEntry> m_fixup_config;
    std::vector<TaskRecord> m_tasks;
    int32_t m_submit_option = 0;
    int32_t m_addr_fixup_counter = 0;
    std::vector<AddrFixupRecord> m_io_addr_fixups, m_cross_addr_fixups;
    std::vector<DependencyFixupRecord> m_dependency_fixups;
    std::vector<RegisterFixupRecord> m_register_fixups;
    uint32_t m_next_number = 0;
    std::map<int32_t, int32_t> m_memory_handles;  // memory handle -> buffer key
    std::map<int32_t, BufferInfo> m_memory_map;   // buffer key -> block
    std::vector<ImportRecord> m_imports;
    int32_t m_share_pools = 0;
    BufferInfo m_missing;  // what a lookup without a buffer hands out; never mapped
    IoBufferMap m_io_buffer_map;
    std::vector<int32_t> m_bound_inputs, m_bound_outputs;
    std::vector<void *> m_output_destinations;
    orvu_platform_memory m_profiling_mem = ORVU_MEMORY_NONE;
    std::vector<orvu_platform_layer_profile> m_layer_profiles;
    orvu_os_mutex mutex = nullptr;
    // Placement, mapping and cache state of every buffer record: the
    // application's set and bind calls and both invoke threads reach the same
    // records.
    orvu_os_mutex m_buffer_mutex = nullptr;
    ContextOptions m_options;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_tophalf_done{false};
    orvu_os_thread m_tophalf = nullptr;
    orvu_os_thread m_bottomhalf = nullptr;
    std::array<orvu_os_sema, 3> m_semas{};  // top-half wake-up, bottom-half wake-up, buffer-set release
    int64_t m_invoke_counter = 0;
    std::map<int64_t, PendingRun> m_pending;
    std::deque<int64_t> m_tophalf_queue, m_bottomhalf_queue;
    std::vector<orvu_platform_addr_fixup> m_fixup_array;  // top half only
    int32_t m_last_hw_task = -1;
    int32_t m_task_start = 0;
    int32_t m_task_end = -1;
    std::vector<std::pair<int32_t, BufferInfo>> m_cross_templates;
    std::vector<int32_t> m_cross_buffers;
    int32_t m_buffer_set_counter = 0;
    // Fixed slots: the top half creates the second set while the bottom half
    // works in the first.
    std::array<BufferSet, 2> m_buffer_sets;
    uint8_t m_version_major = 0, m_version_minor = 3, m_version_patch = 0;
    int32_t m_swap_mode = 0;
};

}  // namespace runtime
}  // namespace orvu

#endif  // ORVU_CONTEXT_H
