// What a CPU kernel sees of the runtime: the model's tensor and buffer
// records and, for one run step, the buffer behind a tensor with its CPU
// mapping. The context of a loaded model implements it.
#ifndef ORVU_KERNELS_KERNEL_CONTEXT_H
#define ORVU_KERNELS_KERNEL_CONTEXT_H

#include <cstdint>
#include <vector>

#include "records.h"

namespace orvu {
namespace runtime {

class KernelContext {
public:
    // Indexed as the model's lists; a kernel may rewrite a dynamic shape.
    virtual std::vector<TensorInfo> &tensor_records() = 0;
    virtual std::vector<BufferInfo> &buffer_records() = 0;

    // The buffer that holds a tensor for one run: the invoke's binding for a
    // model input or output, else its model buffer.
    virtual BufferInfo &get_input_buffer(int32_t tensor, InvokeInfo &invoke) = 0;
    virtual BufferInfo &get_output_buffer(int32_t tensor, InvokeInfo &invoke) = 0;

    // CPU access with the cache kept coherent; every map has its unmap.
    virtual void *map_buffer(BufferInfo &buffer, BufferInfo::AccessMode mode, bool keep) = 0;
    virtual void unmap_buffer(BufferInfo &buffer, bool force) = 0;

protected:
    ~KernelContext() = default;
};

}  // namespace runtime
}  // namespace orvu

#endif  // ORVU_KERNELS_KERNEL_CONTEXT_H
