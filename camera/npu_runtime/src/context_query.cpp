// Read-only questions about the device and the model.
#include "context.h"

namespace orvu {
namespace runtime {

OrvuStatus Context::get_device_info(ORVU_DEVICE_INFO *info) const {
    if (!info) {
        return ORVU_STATUS_INVALID_ARGUMENT;
    }
    info->core_mhz = m_device_info.core_mhz;
    info->axi_mhz = m_device_info.axi_mhz;
    info->device_word = m_device_info.device_word;
    info->sram_size = m_device_info.sram_size;
    const uint32_t v = m_device_info.version;
    // Only these three exact versions get 4.0; a version such as 0x0301 gets 1.0.
    info->rating = (v == 0x0100 || v == 0x0200 || v == 0x0300) ? 4.0f : 1.0f;
    return ORVU_STATUS_SUCCESS;
}

OrvuStatus Context::get_context_info(ORVU_CONTEXT_INFO *info) const {
    if (!info) {
        return ORVU_STATUS_INVALID_ARGUMENT;
    }
    info->memory_usage = m_memory_usage;
    info->node_count = (int32_t)m_nodes.size();
    info->info_value = m_info_value;
    info->sum_macc = m_sum_macc;
    return ORVU_STATUS_SUCCESS;
}

OrvuStatus Context::get_num_inputs(int32_t *count) const {
    if (!count) {
        return ORVU_STATUS_INVALID_ARGUMENT;
    }
    *count = (int32_t)m_inputs.size();
    return ORVU_STATUS_SUCCESS;
}

OrvuStatus Context::get_num_outputs(int32_t *count) const {
    if (!count) {
        return ORVU_STATUS_INVALID_ARGUMENT;
    }
    *count = (int32_t)m_outputs.size();
    return ORVU_STATUS_SUCCESS;
}

// The tensor index is not checked here, so callers must pass a valid one. get_input_desc and
// get_output_desc take it from the model's own lists.
OrvuStatus Context::get_tensor_desc(int32_t tensor, ORVU_TENSOR_DESC *desc) const {
    if (!desc) {
        return ORVU_STATUS_INVALID_ARGUMENT;
    }
    const TensorInfo &t = m_tensors[tensor];
    const int32_t type = static_cast<int32_t>(t.type);
    desc->index = t.index;
    // Types outside 0 to 9 are reported as -1, and any layout other than 1 as 0.
    desc->data_type = type >= 0 && type < 10 ? type : -1;
    desc->layout = t.layout == 1 ? 1 : 0;
    for (int k = 0; k < 4; ++k) {
        desc->dims[k] = t.shape[k];
    }
    // A tensor without a buffer reports a size of 0.
    desc->size = t.buffer >= 0 ? m_buffers[t.buffer].size : 0;
    // Only the first scale and zero point are reported, even if the tensor has several. The
    // defaults 1.0 and 0 leave values unchanged.
    desc->scale = t.scale.empty() ? 1.0f : t.scale[0];
    desc->zero_point = t.zero_point.empty() ? 0 : t.zero_point[0];
    return ORVU_STATUS_SUCCESS;
}

// The index is a position in the input list, which is translated into a tensor index for
// get_tensor_desc.
OrvuStatus Context::get_input_desc(int32_t index, ORVU_TENSOR_DESC *desc) const {
    if (!desc || index < 0 || (size_t)index >= m_inputs.size()) {
        return ORVU_STATUS_INVALID_ARGUMENT;
    }
    return get_tensor_desc(m_inputs[index], desc);
}

OrvuStatus Context::get_output_desc(int32_t index, ORVU_TENSOR_DESC *desc) const {
    if (!desc || index < 0 || (size_t)index >= m_outputs.size()) {
        return ORVU_STATUS_INVALID_ARGUMENT;
    }
    return get_tensor_desc(m_outputs[index], desc);
}

OrvuStatus Context::get_working_frequency(float *core, float *axi) const {
    if (!core || !axi) {
        return ORVU_STATUS_INVALID_ARGUMENT;
    }
    // The driver counts in steps of 1/256, which is the factor 0.00390625: 128 units become 0.5.
    // The caller's variables are written only after the query succeeds.
    int32_t core_units = 0;
    int32_t axi_units = 0;
    if (orvu_platform_get_working_frequency(m_platform, &core_units, &axi_units) != 0) {
        return ORVU_STATUS_FAILURE;
    }
    *core = (float)core_units * 0.00390625f;
    *axi = (float)axi_units * 0.00390625f;
    return ORVU_STATUS_SUCCESS;
}

OrvuStatus Context::set_working_frequency(float ratio) {
    // Written so that NaN is refused too.
    if (!(ratio >= 0.0f && ratio <= 1.0f)) {
        return ORVU_STATUS_INVALID_ARGUMENT;
    }
    // Uses the same 1/256 steps as get_working_frequency, and the cast rounds down: 0.5 gives 128,
    // 1.0 gives 256, and 0.999 gives 255.
    if (orvu_platform_set_working_frequency(m_platform, (int32_t)(ratio * 256.0f)) != 0) {
        return ORVU_STATUS_FAILURE;
    }
    return ORVU_STATUS_SUCCESS;
}

}  // namespace runtime
}  // namespace orvu
