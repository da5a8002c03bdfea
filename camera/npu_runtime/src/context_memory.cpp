// Memory of a context: pool allocation, buffer placement and CPU access with
// the cache kept coherent.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "context.h"
#include "loadable_generated.h"

namespace orvu {
namespace runtime {

namespace {

// Pool kinds: non-zero with both low bits clear is process memory.
bool is_host_pool(uint8_t kind) {
    return kind != 0 && (kind & 0x3) == 0;
}

}  // namespace

bool Context::allocate_pool(int32_t index, const void *data) {
    PoolInfo &pool = m_pools[index];
    if (pool.allocated) {
        fprintf(stderr, "[ORVUU] precondition failed: !pool.allocated\n");
        abort();
    }
    if (pool.size <= 0) {
        return true;
    }
    if (is_host_pool(pool.kind)) {
        pool.host_block = orvu_os_zalloc((size_t)pool.size);
        if (!pool.host_block) {
            return false;
        }
        pool.host = true;
        pool.allocated = true;
        return true;
    }
    (void)data;  // selects the shared swap pool, which comes with the swap memory switch
    orvu_platform_alloc_request req{};
    req.size = pool.size;
    req.model_memory = 1;
    if (orvu_platform_alloc_mem(m_platform, &req) != 0) {
        return false;
    }
    pool.memory = req.memory;
    pool.device_address = req.device_address;
    pool.allocated = true;
    return true;
}

bool Context::place_buffer(int32_t index, const void *data) {
    BufferInfo &buffer = m_buffers[index];
    PoolInfo &pool = m_pools[buffer.pool];
    if (!pool.allocated && !allocate_pool(buffer.pool, data)) {
        return false;
    }
    buffer.data = nullptr;
    buffer.host = pool.host;
    buffer.memory = pool.memory;
    buffer.device_address = pool.device_address + (uint64_t)buffer.offset;
    if (pool.host) {
        buffer.data = static_cast<uint8_t *>(pool.host_block) + buffer.offset;
        buffer.device_address = 0;
    }
    return true;
}

bool Context::allocate_buffers(const loadable::Model &model) {
    const auto &buffers = *model.buffers();
    for (size_t i = 0; i < m_buffers.size(); ++i) {
        const int32_t index = (int32_t)i;
        if (m_buffers[i].pool < 0 || m_io_buffer_map.count(index) != 0) {
            continue;
        }
        const auto *data = buffers.Get((flatbuffers::uoffset_t)i)->data();
        if (data) {
            if (!place_buffer(index, data->data()) || !copy_to_buffer(index, data->data())) {
                return false;
            }
        } else if (!place_buffer(index, nullptr)) {
            return false;
        }
    }
    return true;
}

void *Context::map_buffer(BufferInfo &buffer, BufferInfo::AccessMode mode, bool keep) {
    if (buffer.size <= 0) {
        fprintf(stderr, "[ORVUU] precondition failed: buffer.size > 0\n");
        abort();
    }
    buffer.access = mode;
    buffer.keep_mapped = buffer.keep_mapped || keep;
    if (buffer.host) {
        if (!buffer.data) {
            fprintf(stderr, "[ORVUU] precondition failed: buffer.data\n");
            abort();
        }
        return buffer.data;
    }
    if (mode == BufferInfo::Read) {
        orvu_platform_sync_request sync{1, buffer.offset, buffer.size, ORVU_SYNC_FOR_CPU};
        orvu_platform_sync_mem(m_platform, buffer.memory, &sync);
    }
    if (!buffer.data) {
        buffer.data = orvu_platform_map_mem(m_platform, buffer.memory, (uint32_t)buffer.offset);
    }
    return buffer.data;
}

void Context::unmap_buffer(BufferInfo &buffer, bool force) {
    if (buffer.size <= 0) {
        fprintf(stderr, "[ORVUU] precondition failed: buffer.size > 0\n");
        abort();
    }
    if (!buffer.host) {
        if (buffer.data && (force || !buffer.keep_mapped)) {
            orvu_platform_unmap_mem(m_platform, buffer.memory);
            buffer.data = nullptr;
        }
        if (buffer.access == BufferInfo::Write) {
            orvu_platform_sync_request sync{1, buffer.offset, buffer.size, ORVU_SYNC_FOR_DEVICE};
            orvu_platform_sync_mem(m_platform, buffer.memory, &sync);
        }
    }
    buffer.access = BufferInfo::None;
}

bool Context::copy_to_buffer(int32_t index, const void *data) {
    BufferInfo &buffer = m_buffers[index];
    if (buffer.size <= 0) {
        return true;  // nothing to copy into an empty buffer
    }
    void *dst = map_buffer(buffer, BufferInfo::Write, false);
    if (!dst) {
        return false;
    }
    memcpy(dst, data, (size_t)buffer.size);
    unmap_buffer(buffer, false);
    return true;
}

void Context::free_pools() {
    for (BufferInfo &buffer : m_buffers) {
        if (!buffer.host && buffer.data && buffer.size > 0) {
            unmap_buffer(buffer, true);
        }
    }
    for (PoolInfo &pool : m_pools) {
        if (pool.host) {
            orvu_os_free(pool.host_block);
            pool.host_block = nullptr;
        } else if (pool.memory != ORVU_MEMORY_NONE) {
            orvu_platform_free_mem(m_platform, pool.memory);
            pool.memory = ORVU_MEMORY_NONE;
        }
        pool.allocated = false;
    }
}

// Application memory, inputs, outputs and bindings come with the buffer
// binding work; until then the exports report failure.
OrvuStatus Context::allocate_memory(int32_t, ORVU_MEMORY_HANDLE *, void **) {
    return ORVU_STATUS_FAILURE;
}
OrvuStatus Context::allocate_memory_ext(ORVU_RUNTIME_EXT_MEM_REQUEST *) {
    return ORVU_STATUS_FAILURE;
}
OrvuStatus Context::free_memory(int32_t) {
    return ORVU_STATUS_FAILURE;
}
OrvuStatus Context::set_input(int32_t, const void *) {
    return ORVU_STATUS_FAILURE;
}
OrvuStatus Context::set_output(int32_t, void *) {
    return ORVU_STATUS_FAILURE;
}
OrvuStatus Context::bind_input(int32_t, ORVU_BIND_BUFFER_REQUEST *) {
    return ORVU_STATUS_FAILURE;
}
OrvuStatus Context::bind_output(int32_t, ORVU_BIND_BUFFER_REQUEST *) {
    return ORVU_STATUS_FAILURE;
}
OrvuStatus Context::unbind(int32_t) {
    return ORVU_STATUS_FAILURE;
}

}  // namespace runtime
}  // namespace orvu
