// Memory of a context: pool allocation, buffer placement and CPU access with
// the cache kept coherent.
#include <algorithm>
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
    // Kinds 4, 8 and 12 qualify; 0, 1 and 6 do not.
    return kind != 0 && (kind & 0x3) == 0;
}

[[noreturn]] void precondition_failed(const char *condition) {
    fprintf(stderr, "[ORVUU] precondition failed: %s\n", condition);
    abort();
}

// The numbers run from 0 to 32767, one bit each, which takes 4096 bytes of the bitmap.
constexpr int32_t kNumbers = 4096 * 8;

}  // namespace

// Gives a pool its memory, in the process or on the device, when the first of its buffers is
// placed. A second call for an allocated pool aborts, so place_buffer tests the flag first. The
// data pointer is not copied from; it only matters for the choice of shared memory below.
bool Context::allocate_pool(int32_t index, const void *data) {
    PoolInfo &pool = m_pools[index];
    if (pool.allocated) {
        precondition_failed("!pool.allocated");
    }
    if (pool.size <= 0) {
        // An empty pool succeeds without being marked as allocated, so a later placement simply
        // comes through here again.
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
    orvu_platform_alloc_request req{};
    req.size = pool.size;
    req.model_memory = 1;
    const bool low = (pool.kind & 0x3) != 0;
    const bool mid = (pool.kind & 0xC) != 0;
    // Shared memory is used only for a pool with one of the two low kind bits set and bits 2 and 3
    // clear, and only when no initial contents are to be stored. Kind 1 can qualify, kind 5
    // cannot.
    if (low && !mid && m_options.share_swap && !data && pool_has_buffers(index)) {
        orvu_os_printf("[share pool] pool.index %d, pool.size %d KBytes.\n", pool.index, pool.size / 1024);
        // Only one pool may use the shared memory; a second one makes the allocation fail.
        if (++m_share_pools > 1) {
            ORVU_OS_ERR_NAMED(
                "allocate_pool",
                "if you want use Share swap memory,mem_reuse must be enabled when compiling the "
                "model.\n");
            return false;
        }
        req.shared_swap = 1;
    }
    if (orvu_platform_alloc_mem(m_platform, &req) != 0) {
        return false;
    }
    pool.memory = req.memory;
    pool.device_address = req.device_address;
    pool.allocated = true;
    return true;
}

// The buffer must belong to a pool, since its pool number is used as an index; both callers rule
// out negative numbers first. The pool is allocated on first use, and the buffer then becomes a
// window into it.
bool Context::place_buffer(int32_t index, const void *data) {
    BufferInfo &buffer = m_buffers[index];
    PoolInfo &pool = m_pools[buffer.pool];
    if (!pool.allocated && !allocate_pool(buffer.pool, data)) {
        return false;
    }
    OsLock lock(&m_buffer_mutex);
    // Placement gives the same storage every time: a set for the next run
    // leaves alone the mapping a running invoke is using.
    if (buffer.placed) {
        return true;
    }
    buffer.data = nullptr;
    buffer.host = pool.host;
    buffer.memory = pool.memory;
    // A pool at 0x10000 and an offset of 0x200 give 0x10200.
    buffer.device_address = pool.device_address + (uint64_t)buffer.offset;
    if (pool.host) {
        // Process memory can be used by the CPU at once but has no device address. A device buffer
        // is the reverse: its data stays null until map_buffer maps it.
        buffer.data = static_cast<uint8_t *>(pool.host_block) + buffer.offset;
        buffer.device_address = 0;
    }
    buffer.placed = true;
    return true;
}

bool Context::allocate_buffers(const loadable::Model &model) {
    const auto &buffers = *model.buffers();
    for (size_t i = 0; i < m_buffers.size(); ++i) {
        const int32_t index = (int32_t)i;
        // Inputs and outputs are left out because the application decides on their storage:
        // set_input and set_output place the model buffer, while a bind puts other memory in its
        // place.
        if (m_buffers[i].pool < 0 || m_io_buffer_map.count(index) != 0) {
            continue;
        }
        const auto *data = buffers.Get((flatbuffers::uoffset_t)i)->data();
        if (data) {
            // A buffer with contents in the file is filled here, during the load; the others are
            // only placed.
            if (!place_buffer(index, data->data()) || !copy_to_buffer(index, data->data())) {
                return false;
            }
        } else if (!place_buffer(index, nullptr)) {
            return false;
        }
    }
    return true;
}

bool Context::pool_has_buffers(int32_t pool) const {
    return std::any_of(m_buffers.begin(), m_buffers.end(),
                       [pool](const BufferInfo &b) { return b.pool == pool; });
}

// Opens a buffer for the CPU and counts its users; each successful call needs an unmap_buffer. An
// empty buffer aborts, so callers test the size first, while m_missing gives a null pointer.
void *Context::map_buffer(BufferInfo &buffer, BufferInfo::AccessMode mode, bool keep) {
    if (&buffer == &m_missing) {
        return nullptr;
    }
    if (buffer.size <= 0) {
        precondition_failed("buffer.size > 0");
    }
    OsLock lock(&m_buffer_mutex);
    // The first user sets the mode and a later writer raises it to Write. A later reader does not
    // lower it, because unmap_buffer would then leave out the sync that makes the written data
    // visible to the device.
    if (buffer.users++ == 0 || mode == BufferInfo::Write) {
        buffer.access = mode;
    }
    // Once asked for, keeping the mapping stays in force; a later call with keep false does not
    // undo it.
    buffer.keep_mapped = buffer.keep_mapped || keep;
    if (buffer.host) {
        if (!buffer.data) {
            precondition_failed("buffer.data");
        }
        return buffer.data;
    }
    // Data written by the device must be made visible to the CPU before it is read. A writer
    // replaces the contents and needs no such sync.
    if (mode == BufferInfo::Read) {
        orvu_platform_sync_request sync{1, buffer.offset, buffer.size, ORVU_SYNC_FOR_CPU};
        orvu_platform_sync_mem(m_platform, buffer.memory, &sync);
    }
    if (!buffer.data) {
        buffer.data = orvu_platform_map_mem(m_platform, buffer.memory, (uint32_t)buffer.offset);
    }
    if (!buffer.data) {
        // A failed mapping takes back the user counted above, since the caller will not unmap what
        // it never got.
        --buffer.users;
    }
    return buffer.data;
}

// Ends one use, or with force every use. Forcing is for memory about to be freed: it drops the
// mapping even if it was to be kept or others still count as users.
void Context::unmap_buffer(BufferInfo &buffer, bool force) {
    if (&buffer == &m_missing) {
        return;
    }
    if (buffer.size <= 0) {
        precondition_failed("buffer.size > 0");
    }
    OsLock lock(&m_buffer_mutex);
    // The count stops at 0, so an extra unmap cannot make it negative and upset the first-user
    // test in map_buffer.
    buffer.users = force || buffer.users <= 0 ? 0 : buffer.users - 1;
    if (!buffer.host) {
        // The mapping stays while another thread still works in it.
        if (buffer.data && (force || (!buffer.keep_mapped && buffer.users == 0))) {
            orvu_platform_unmap_mem(m_platform, buffer.memory);
            buffer.data = nullptr;
        }
        if (buffer.access == BufferInfo::Write) {
            // The sync names the memory and its range, not the CPU pointer, so it can follow the
            // unmapping above.
            orvu_platform_sync_request sync{1, buffer.offset, buffer.size, ORVU_SYNC_FOR_DEVICE};
            orvu_platform_sync_mem(m_platform, buffer.memory, &sync);
        }
    }
    if (buffer.users == 0) {
        buffer.access = BufferInfo::None;
    }
}

// Copies buffer.size bytes, so data must hold at least that many. Closing the buffer after a write
// also makes the bytes visible to the device. A bad index or null data aborts.
bool Context::copy_to_buffer(int32_t index, const void *data) {
    if (index < 0 || index >= (int32_t)m_buffers.size()) {
        precondition_failed("index < (int32_t)m_buffers.size()");
    }
    if (!data) {
        precondition_failed("data");
    }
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
        // Mappings are ended before the pools below are freed, as they point into that memory.
        if (!buffer.host && buffer.data && buffer.size > 0) {
            unmap_buffer(buffer, true);
        }
        // With this flag and pool.allocated cleared, a later place_buffer works out the storage
        // anew and does not reuse addresses of freed memory.
        buffer.placed = false;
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

// ---------------------------------------------------------------------------
// Handle numbers: one bitmap serves memory handles and buffer keys.

int32_t Context::take_number() {
    // The mark can stand at 32768 after the last number was taken, and then the search starts at 0
    // again.
    if (m_next_number >= (uint32_t)kNumbers) {
        m_next_number = 0;
    }
    auto try_range = [this](int32_t from, int32_t to) {
        for (int32_t n = from; n < to; ++n) {
            // Number 10 is bit 2 of byte 1.
            uint8_t &byte = m_handle_bitmap[(size_t)n / 8];
            const uint8_t bit = (uint8_t)(1u << (n % 8));
            if (!(byte & bit)) {
                byte |= bit;
                m_next_number = (uint32_t)n + 1;
                return n;
            }
        }
        return -1;
    };
    // Searches from the mark to the end, then from 0 up to the mark. A number just given back is
    // thus not the next one handed out unless the others are taken. The result is -1 when all are
    // in use.
    int32_t n = try_range((int32_t)m_next_number, kNumbers);
    return n >= 0 ? n : try_range(0, (int32_t)m_next_number);
}

void Context::return_number(int32_t number) {
    // Numbers out of range are ignored, so allocate_block can pass on the -1 of a failed
    // take_number without a test.
    if (number >= 0 && number < kNumbers) {
        m_handle_bitmap[(size_t)number / 8] &= (uint8_t) ~(1u << (number % 8));
    }
}

// A block from allocate_memory counts twice, for its handle and its key; an imported buffer counts
// once.
size_t Context::handles_in_use() const {
    size_t count = 0;
    for (uint8_t byte : m_handle_bitmap) {
        count += (size_t)__builtin_popcount(byte);
    }
    return count;
}

// ---------------------------------------------------------------------------
// Inputs and outputs set by copy.

void Context::copy_input(int32_t input, const void *data) {
    if (input < 0 || input >= (int32_t)m_inputs.size()) {
        precondition_failed("index < (int32_t)m_inputs.size()");
    }
    copy_to_buffer(m_input_buffers[(size_t)input], data);
}

bool Context::copy_from_buffer(int32_t index, InvokeInfo &invoke, void *destination) {
    // Looks the buffer up through the run, so for a split run the copy in its buffer set is read
    // and not the model's own buffer.
    BufferInfo &buffer = find_buffer(index, invoke);
    if (buffer.size <= 0) {
        return true;
    }
    const void *src = map_buffer(buffer, BufferInfo::Read, false);
    if (!src) {
        return false;
    }
    memcpy(destination, src, (size_t)buffer.size);
    unmap_buffer(buffer, false);
    return true;
}

// Places the model buffer of input or output `index` and binds it back.
OrvuStatus Context::set_model_buffer(bool output, int32_t index) {
    const std::vector<int32_t> &buffers = output ? m_output_buffers : m_input_buffers;
    std::vector<int32_t> &bound = output ? m_bound_outputs : m_bound_inputs;
    const int32_t buffer = buffers[(size_t)index];
    // A model buffer without a pool has no storage to copy into or out of.
    if (m_buffers[(size_t)buffer].pool < 0 || !place_buffer(buffer, nullptr)) {
        return ORVU_STATUS_NO_RUNTIME;
    }
    // Replaces an earlier binding to application memory. Runs already started have their own copy
    // of the map and keep the old one.
    m_io_buffer_map[bound[(size_t)index]] = std::make_pair(ORVU_BUFFER_MODEL, buffer);
    return ORVU_STATUS_SUCCESS;
}

// The data is copied before the call returns, so the application may reuse its memory at once. A
// bad index gives a status here, while copy_input would abort.
OrvuStatus Context::set_input(int32_t index, const void *data) {
    if (!data || index < 0 || index >= (int32_t)m_inputs.size()) {
        return ORVU_STATUS_INVALID_ARGUMENT;
    }
    OrvuStatus status = set_model_buffer(false, index);
    if (status == ORVU_STATUS_SUCCESS) {
        copy_input(index, data);
    }
    return status;
}

OrvuStatus Context::set_output(int32_t index, void *destination) {
    if (!destination || index < 0 || index >= (int32_t)m_outputs.size()) {
        return ORVU_STATUS_INVALID_ARGUMENT;
    }
    OrvuStatus status = set_model_buffer(true, index);
    if (status == ORVU_STATUS_SUCCESS) {
        // Only the pointer is stored. copy_outputs writes the whole buffer to it at the end of
        // each run started from now on, so it must stay valid and large enough until those runs
        // are collected.
        m_output_destinations[(size_t)index] = destination;
    }
    return status;
}

// ---------------------------------------------------------------------------
// Application memory.

namespace {

BufferInfo memory_buffer(int32_t size, void *data, uint64_t device_address, orvu_platform_memory memory) {
    BufferInfo b;
    b.size = size;
    b.data = data;
    b.device_address = device_address;
    b.memory = memory;
    // Application memory keeps its CPU address between uses, so an ordinary unmap leaves the
    // mapping and only a forced one ends it.
    b.keep_mapped = true;
    b.access = BufferInfo::Write;
    return b;
}

}  // namespace

OrvuStatus Context::allocate_memory(int32_t size, ORVU_MEMORY_HANDLE *handle, void **address) {
    ORVU_RUNTIME_EXT_MEM_REQUEST request{};
    if (!handle || !address) {
        return ORVU_STATUS_INVALID_ARGUMENT;
    }
    request.size = size;
    OrvuStatus status = allocate_block(&request, false, "allocate_memory");
    // The caller's variables are written only on success.
    if (status == ORVU_STATUS_SUCCESS) {
        *handle = request.handle;
        *address = request.address;
    }
    return status;
}

OrvuStatus Context::allocate_memory_ext(ORVU_RUNTIME_EXT_MEM_REQUEST *request) {
    if (!request) {
        return ORVU_STATUS_INVALID_ARGUMENT;
    }
    return allocate_block(request, true, "allocate_memory_ext");
}

// Both allocation calls: numbers, device block, mapping, the records. Every
// step that fails gives back what the earlier ones took.
OrvuStatus Context::allocate_block(ORVU_RUNTIME_EXT_MEM_REQUEST *request, bool ext, const char *name) {
    // The driver cannot allocate nothing; a size below 1 has no block to map.
    if (request->size < 1) {
        return ORVU_STATUS_INVALID_ARGUMENT;
    }
    const int32_t handle = take_number();
    // A block has two numbers: the handle goes to the application, the key identifies it in
    // m_memory_map and in bindings.
    const int32_t key = handle >= 0 ? take_number() : -1;
    if (handle < 0 || key < 0) {
        return_number(handle);
        ORVU_OS_ERR_NAMED(name, "the handle pool is full,please release memory\n");
        return ORVU_STATUS_FAILURE;
    }
    orvu_platform_alloc_request req{};
    req.size = request->size;
    if (ext) {
        req.option0 = request->option1 != 0;
        // Exactly one of the two flags is set: option2 of 0 chooses own_memory, any other value
        // model_memory.
        req.own_memory = request->option2 == 0;
        req.model_memory = request->option2 != 0;
    } else {
        req.own_memory = 1;
    }
    if (orvu_platform_alloc_mem(m_platform, &req) != 0) {
        return_number(handle);
        return_number(key);
        return ORVU_STATUS_NO_DEVICE_MEMORY;
    }
    BufferInfo block = memory_buffer(request->size, nullptr, req.device_address, req.memory);
    // Mapped before it is copied into m_memory_map, so the stored record carries the address and
    // one user, which stays counted until free_memory forces the unmap.
    void *address = map_buffer(block, BufferInfo::Write, true);
    if (!address) {
        orvu_platform_free_mem(m_platform, req.memory);
        return_number(handle);
        return_number(key);
        return ORVU_STATUS_FAILURE;
    }
    // A number fresh from the bitmap cannot have a record yet; finding one means the bitmap and
    // the map disagree, so the program stops.
    if (!m_memory_map.emplace(key, block).second) {
        precondition_failed("result.second == true");
    }
    m_memory_handles[handle] = key;
    request->handle = handle;
    request->address = address;
    request->addr2 = req.addr2;
    return ORVU_STATUS_SUCCESS;
}

// Undoes allocate_block in reverse: the mapping ends before the block is freed, and the numbers go
// back only when the records they name are gone. A binding that still uses the key then leads
// get_buffer to m_missing.
OrvuStatus Context::free_memory(int32_t handle) {
    auto it = m_memory_handles.find(handle);
    if (it == m_memory_handles.end()) {
        return ORVU_STATUS_INVALID_ARGUMENT;
    }
    const int32_t key = it->second;
    auto block = m_memory_map.find(key);
    if (block != m_memory_map.end()) {
        BufferInfo &b = block->second;
        unmap_buffer(b, true);
        if (orvu_platform_free_mem(m_platform, b.memory) == 0) {
            b.memory = ORVU_MEMORY_NONE;
        }
        m_memory_map.erase(block);
    }
    return_number(key);
    m_memory_handles.erase(it);
    return_number(handle);
    return ORVU_STATUS_SUCCESS;
}

void Context::free_all_memory() {
    while (!m_memory_handles.empty()) {
        // Each pass removes the entry with the highest handle, so the loop ends when the map is
        // empty.
        free_memory(m_memory_handles.rbegin()->first);
    }
}

BufferInfo *Context::find_memory(int32_t key) {
    auto it = m_memory_map.find(key);
    return it == m_memory_map.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------
// External memory and bindings.

bool Context::import_buffer(const ORVU_BIND_BUFFER_REQUEST &request, ImportRecord *out) {
    for (const ImportRecord &r : m_imports) {
        // The type and both ids identify external memory. Binding it again, perhaps to another
        // input, yields the same key without a second import.
        if (r.type == request.type && r.id0 == request.id0 && r.id1 == request.id1) {
            *out = r;
            return true;
        }
    }
    if (request.type != ORVU_BUFFER_TYPE_EXTERNAL_1 && request.type != ORVU_BUFFER_TYPE_EXTERNAL_2) {
        printf("invalid external buffer type %d\n", request.type);
        return false;
    }
    const int32_t key = take_number();
    if (key < 0) {
        ORVU_OS_ERR_NAMED("import_buffer", "than handle pool is full,please unbind memory\n");
        return false;
    }
    orvu_platform_import_request req{};
    req.type = request.type == ORVU_BUFFER_TYPE_EXTERNAL_1 ? 0 : 1;
    // id0 is the low half and id1 the high half. The uint32_t step prevents sign extension: id0 of
    // -1 with id1 of 0 gives 0x00000000FFFFFFFF, where a direct cast would set the high half too.
    req.ext_addr = (uint64_t)(uint32_t)request.id0 | ((uint64_t)(uint32_t)request.id1 << 32);
    req.size = request.size;
    if (orvu_platform_import_mem(m_platform, &req) != 0) {
        printf("failed to import external buffer\n");
        return_number(key);
        return false;
    }
    // The record has no CPU address yet; map_buffer supplies one if a caller asks for it.
    BufferInfo b;
    b.size = request.size;
    b.device_address = req.device_address;
    b.memory = req.memory;
    m_memory_map[key] = b;
    ImportRecord r{(int32_t)m_imports.size(), request.type, request.id0, request.id1, key, false};
    m_imports.push_back(r);
    *out = r;
    return true;
}

// Points an input or output at application memory, either a block from allocate_memory or external
// memory that is imported on first use. Nothing is copied, and only runs started afterwards see
// the change.
OrvuStatus Context::bind(bool output, int32_t index, ORVU_BIND_BUFFER_REQUEST *request) {
    const char *name = output ? "bind_output" : "bind_input";
    const size_t count = output ? m_outputs.size() : m_inputs.size();
    if (!request || index < 0 || (size_t)index >= count) {
        return ORVU_STATUS_INVALID_ARGUMENT;
    }
    int32_t key = -1;
    if (request->type == ORVU_BUFFER_TYPE_MEMORY) {
        auto it = m_memory_handles.find(request->id0);
        if (it == m_memory_handles.end()) {
            printf("invalid memory handle for %s binding\n", output ? "output" : "input");
            return ORVU_STATUS_INVALID_ARGUMENT;
        }
        key = it->second;
        if (request->map) {
            BufferInfo *b = find_memory(key);
            request->address = b ? map_buffer(*b, BufferInfo::Write, false) : nullptr;
        }
    } else {
        ImportRecord record{};
        if (!import_buffer(*request, &record)) {
            ORVU_OS_ERR_NAMED(name, "import fail\n");
            return ORVU_STATUS_FAILURE;
        }
        key = record.key;
        if (request->map) {
            // An external buffer of size 0 has nothing to map.
            BufferInfo *b = find_memory(key);
            void *address = b && b->size > 0 ? map_buffer(*b, BufferInfo::Write, true) : nullptr;
            if (!address) {
                return ORVU_STATUS_FAILURE;
            }
            request->address = address;
            // record is only a copy, so the mark goes into the list itself, where unbind reads it
            // to end this use of the mapping.
            for (ImportRecord &r : m_imports) {
                if (r.key == key) {
                    r.mapped = true;
                }
            }
        }
    }
    if (key == -1) {
        precondition_failed("buffer_index!= -1");
    }
    request->key = key;
    std::vector<int32_t> &bound = output ? m_bound_outputs : m_bound_inputs;
    // The binding's own key stays the same and only its target changes, so get_buffer now finds
    // the memory in m_memory_map.
    m_io_buffer_map[bound[(size_t)index]] = std::make_pair(ORVU_BUFFER_MEMORY_MAP, key);
    if (output) {
        // Cancels an earlier set_output, so that copy_outputs leaves this output alone.
        m_output_destinations[(size_t)index] = nullptr;
    }
    return ORVU_STATUS_SUCCESS;
}

OrvuStatus Context::bind_input(int32_t index, ORVU_BIND_BUFFER_REQUEST *request) {
    return bind(false, index, request);
}

OrvuStatus Context::bind_output(int32_t index, ORVU_BIND_BUFFER_REQUEST *request) {
    return bind(true, index, request);
}

// Releases one imported buffer, or all of them with -1. Blocks from allocate_memory are not in
// this list and stay. An unknown key changes nothing and still counts as success.
OrvuStatus Context::unbind(int32_t key) {
    for (size_t i = 0; i < m_imports.size();) {
        // Copied, because the entry is erased further down. After an erase i stays as it is, since
        // the next record has moved into its place.
        const ImportRecord r = m_imports[i];
        if (key != -1 && r.key != key) {
            ++i;
            continue;
        }
        BufferInfo *b = find_memory(r.key);
        if (b) {
            if (r.mapped && b->size > 0) {
                unmap_buffer(*b, false);
            }
            // A buffer kept mapped has its mapping ended before the release.
            if (b->data && b->size > 0) {
                unmap_buffer(*b, true);
            }
            orvu_platform_release_mem(m_platform, b->memory);
            m_memory_map.erase(r.key);
        }
        return_number(r.key);
        m_imports.erase(m_imports.begin() + (long)i);
        if (key != -1) {
            break;
        }
    }
    return ORVU_STATUS_SUCCESS;
}

void Context::release_imports() {
    unbind(-1);
}

// ---------------------------------------------------------------------------
// Lookups for a run.

BufferInfo &Context::get_buffer(InvokeInfo &invoke, int32_t key) {
    // Resolves a key through the run's own bindings, so a later rebind has no effect on it. Each
    // failure returns m_missing, which callers recognise by its address, instead of a null
    // pointer.
    auto it = invoke.bindings.find(key);
    if (it == invoke.bindings.end()) {
        ORVU_OS_ERR_NAMED("get_buffer", "%s,not find =%d\n", "get_buffer", key);
        return m_missing;
    }
    if (it->second.first == ORVU_BUFFER_MODEL) {
        return find_buffer(it->second.second, invoke);
    }
    if (it->second.first == ORVU_BUFFER_MEMORY_MAP) {
        BufferInfo *b = find_memory(it->second.second);
        if (b) {
            return *b;
        }
        ORVU_OS_ERR_NAMED("get_buffer", "%s,not find =%d\n", "get_buffer", it->second.second);
        return m_missing;
    }
    ORVU_OS_ERR_NAMED("get_buffer", "%s,not support =%d\n", "get_buffer", (int)it->second.first);
    return m_missing;
}

BufferInfo &Context::find_buffer(int32_t index, InvokeInfo &invoke) {
    // The run's set comes first: for a crossing buffer it holds the data of this run, while the
    // model's buffer is shared by all runs.
    if (invoke.buffer_set >= 0 && (size_t)invoke.buffer_set < m_buffer_sets.size() &&
        m_buffer_sets[(size_t)invoke.buffer_set].created) {
        for (auto &entry : m_buffer_sets[(size_t)invoke.buffer_set].buffers) {
            if (entry.first == index) {
                return entry.second;
            }
        }
    }
    if (index < 0 || (size_t)index >= m_buffers.size()) {
        return m_missing;
    }
    return m_buffers[(size_t)index];
}

// A model input or output is found through the run's binding, any other
// tensor through its model buffer.
BufferInfo &Context::tensor_buffer(int32_t tensor, InvokeInfo &invoke, const std::vector<int32_t> &io,
                                   const std::vector<int32_t> &bound) {
    for (size_t i = 0; i < io.size(); ++i) {
        if (io[i] == tensor) {
            // io and bound run in parallel, so the position of the tensor in one gives the binding
            // key in the other.
            return get_buffer(invoke, bound[i]);
        }
    }
    if (tensor < 0 || (size_t)tensor >= m_tensors.size()) {
        return m_missing;
    }
    return find_buffer(m_tensors[(size_t)tensor].buffer, invoke);
}

BufferInfo &Context::get_input_buffer(int32_t tensor, InvokeInfo &invoke) {
    return tensor_buffer(tensor, invoke, m_inputs, m_bound_inputs);
}

BufferInfo &Context::get_output_buffer(int32_t tensor, InvokeInfo &invoke) {
    return tensor_buffer(tensor, invoke, m_outputs, m_bound_outputs);
}

// ---------------------------------------------------------------------------
// Buffer sets of the split run.

bool Context::create_buffer_set() {
    // Takes the first slot not yet created. run_tophalf asks for set 0 and then set 1, so the slot
    // filled here is the one it is about to use.
    auto slot = std::find_if(m_buffer_sets.begin(), m_buffer_sets.end(),
                             [](const BufferSet &s) { return !s.created; });
    if (slot == m_buffer_sets.end()) {
        return false;
    }
    BufferSet set;
    set.number = (int32_t)(slot - m_buffer_sets.begin());
    set.buffers = m_cross_templates;
    for (auto &entry : set.buffers) {
        BufferInfo &b = entry.second;
        if (b.size <= 0) {
            continue;
        }
        orvu_platform_alloc_request req{};
        req.size = b.size;
        req.model_memory = 1;
        if (orvu_platform_alloc_mem(m_platform, &req) != 0) {
            // Gives back the blocks already obtained. The work is done on a local set, so after a
            // failure the slot is still uncreated and can be tried again.
            free_buffer_set(set);
            return false;
        }
        b.memory = req.memory;
        b.device_address = req.device_address;
        b.data = nullptr;
    }
    set.created = true;
    *slot = std::move(set);
    return true;
}

void Context::free_buffer_set(BufferSet &set) {
    for (auto &entry : set.buffers) {
        BufferInfo &b = entry.second;
        // Empty buffers never got a block, and after a failed creation neither did the entries
        // behind the failing one.
        if (b.memory == ORVU_MEMORY_NONE) {
            continue;
        }
        if (b.data && b.size > 0) {
            unmap_buffer(b, true);
        }
        orvu_platform_free_mem(m_platform, b.memory);
        b.memory = ORVU_MEMORY_NONE;
    }
    // Back to the default state, so neither a freed address nor an old busy mark stays behind.
    set = BufferSet();
}

void Context::free_buffer_sets() {
    for (BufferSet &set : m_buffer_sets) {
        free_buffer_set(set);
    }
}

}  // namespace runtime
}  // namespace orvu
