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
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "orvu.h"
#include "orvu_os.h"
#include "orvu_platform.h"
#include "records.h"

namespace orvu {
namespace loadable {
struct Model;
struct Node;
struct GatherParams;
struct StridedSliceParams;
struct ResizeBilinearParams;
struct ShapeParams;
struct SoftmaxParams;
struct LocalResponseNormalizationParams;
struct GeluParams;
struct DetectionPostProcessParams;
struct OneHotParams;
struct MultinomialParams;
}

namespace runtime {

struct FixupConfigEntry {
    int32_t shift = 0;
    uint32_t mask = 0;
    int32_t divisor = 0;
    std::vector<uint32_t> modes;
};

// Options read from the environment when the context is constructed.
struct ContextOptions {
    int32_t debug_and_profiling = 0;  // ORVU_ENABLE_DEBUG_AND_PROFILING
    int32_t invoke_per_layer = 0;     // ORVU_INVOKE_PER_LAYER
    int32_t pattern_dump = 0;         // ORVU_PATTERN_DUMP_OUTPUT_EN
    bool parallel_disable = false;    // ORVU_INVOKE_PARALLEL_DISABLE
    bool share_swap = false;          // ORVU_SHARE_SWAP_MEM_ENABLE (implies parallel_disable)
};

// Base-10 value of an environment variable; 0 for text that is not a number.
long env_number(const char *name, bool *is_set = nullptr);

class Context {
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
    void *map_buffer(BufferInfo &buffer, BufferInfo::AccessMode mode, bool keep);
    void unmap_buffer(BufferInfo &buffer, bool force);
    bool copy_to_buffer(int32_t buffer, const void *data);
    void free_pools();

    // Tasks and the network submit.
    bool prepare_tasks(const loadable::Model &model);
    bool submit_network();

    // Invoke threads.
    bool start_tophalf_thread();
    bool start_bottomhalf_thread();
    void stop_threads();
    void run_tophalf();  // thread bodies
    void run_bottomhalf();

    void setup_debug_folder(const std::string &model_path);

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

#include "kernels/kernel_members.inc"

private:
    OrvuStatus get_tensor_desc(int32_t tensor, ORVU_TENSOR_DESC *desc) const;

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
    IoBufferMap m_io_buffer_map;
    std::vector<int32_t> m_bound_inputs, m_bound_outputs;
    std::vector<void *> m_output_destinations;
    orvu_os_mutex mutex = nullptr;
    ContextOptions m_options;
    std::atomic<bool> m_stop{false};
    orvu_os_thread m_tophalf = nullptr;
    orvu_os_thread m_bottomhalf = nullptr;
    std::array<orvu_os_sema, 3> m_semas{};
    int32_t m_last_hw_task = -1;
    int32_t m_task_start = 0;
    int32_t m_task_end = -1;
    std::vector<std::pair<int32_t, BufferInfo>> m_cross_templates;
    std::vector<int32_t> m_cross_buffers;
    int32_t m_buffer_set_counter = 0;
    uint8_t m_version_major = 0, m_version_minor = 3, m_version_patch = 0;
    int32_t m_swap_mode = 0;
};

}  // namespace runtime
}  // namespace orvu

#endif  // ORVU_CONTEXT_H
