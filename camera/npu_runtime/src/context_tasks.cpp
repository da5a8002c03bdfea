// Task list of a loaded model and its submit to the driver.
#include <cstdio>

#include "context.h"
#include "loadable_generated.h"

namespace orvu {
namespace runtime {

bool Context::prepare_tasks(const loadable::Model &model) {
    const auto &nodes = *model.nodes();
    m_nodes.assign(nodes.size(), NodeInfo());
    m_tasks.assign(nodes.size(), TaskRecord{});
    for (flatbuffers::uoffset_t j = 0; j < nodes.size(); ++j) {
        const loadable::Node *node = nodes.Get(j);
        NodeInfo &info = m_nodes[j];
        info.type = node->type();
        info.inputs.assign(node->inputs()->begin(), node->inputs()->end());
        info.outputs.assign(node->outputs()->begin(), node->outputs()->end());
    }
    for (const NodeInfo &info : m_nodes) {
        // Hardware task records and the CPU kernels are not built into this
        // runtime yet: a model with nodes is not loadable.
        if (info.type != NodeInfo::kHardware) {
            printf("invalid/unsupported operator: %d\n", info.type);
        }
        return false;
    }
    return true;
}

bool Context::submit_network() {
    if (m_command_size == 0) {
        return true;
    }
    orvu_platform_submit_request req{};
    req.command_size = (uint32_t)m_command_size;
    req.task_count = (uint32_t)m_tasks.size();
    req.commands = m_command_buffer.data();
    req.tasks = m_tasks.data();
    req.profiling_mem = ORVU_MEMORY_NONE;
    req.swap_mode = (uint32_t)m_swap_mode;
    req.swap_mem = ORVU_MEMORY_NONE;
    req.submit_option = (uint32_t)m_submit_option;
    req.info_value = m_info_value;
    return orvu_platform_submit(m_platform, &req) == 0;
}

}  // namespace runtime
}  // namespace orvu
