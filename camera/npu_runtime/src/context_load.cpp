// Loading a compiled model: the file mapping, the verifier, the version and
// compatibility checks and the parse steps that fill the runtime records.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "context.h"
#include "loadable_generated.h"

namespace orvu {
namespace runtime {

namespace {

using flatbuffers::Vector;

// The verifier aligns a vector's length word, not its elements: 8-byte
// elements may lie at any 4-byte boundary, so they are copied bytewise
// (the file and the host are both little-endian).
template <typename T>
std::vector<T> to_vector(const Vector<T> *v) {
    static_assert(std::is_scalar<T>::value, "vectors of scalars only");
    // An absent vector is read as an empty one, so callers need a null test only where absence is
    // an error.
    std::vector<T> out(v ? v->size() : 0);
    if (!out.empty()) {
        memcpy(out.data(), v->Data(), out.size() * sizeof(T));
    }
    return out;
}

// The range is half open: with a count of 3, indexes 0 to 2 pass, while 3 and negative numbers
// fail.
bool index_in(int32_t index, size_t count) {
    return index >= 0 && (size_t)index < count;
}

// Every table the parse steps read unconditionally.
bool has_required_tables(const loadable::Model &m) {
    // FlatBuffers returns a null pointer for an absent table. fixup_config and compiler_version
    // may be absent and are not listed here; the steps that read them test for null themselves.
    return m.version() && m.hw_ver() && m.pools() && m.buffers() && m.tensors() && m.nodes() && m.inputs() &&
           m.outputs() && m.hw_config() && m.info() && m.metadata();
}

}  // namespace

// Maps the file, loads from the mapping and removes it again whether or not the load worked.
// Records that outlive the call must therefore hold copies, not pointers into the model data.
bool Context::load_model_file(ORVU_MODEL_TYPE type, const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) {
        fprintf(stderr, "[ERROR] This path \"[%s]\" is invalid!\n", path);
        return false;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "[ERROR] failed to open file: %s! (errno = %d)\n", path, errno);
        return false;
    }
    // An empty file cannot be mapped; it is no model either.
    void *map =
        st.st_size > 0 ? mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    if (map == MAP_FAILED) {
        fprintf(stderr, "[ERROR] failed in mapping graph file: %s! (errno = %d)\n", path, errno);
        close(fd);
        return false;
    }
    m_model_path = path;
    // The name is what follows the last slash: "/data/net.bin" gives "net.bin", and a path without
    // a slash is used whole.
    const char *slash = strrchr(path, '/');
    m_model_name = slash ? slash + 1 : path;
    bool ok = type == ORVU_MODEL_TYPE_LOADABLE && load_model(type, map, (size_t)st.st_size);
    munmap(map, (size_t)st.st_size);
    close(fd);
    return ok;
}

// Checks the bytes, then fills the records step by step and stops at the first step that fails.
// The order matters, since later steps index records that earlier ones made.
bool Context::load_model(ORVU_MODEL_TYPE type, const void *data, size_t size) {
    if (type != ORVU_MODEL_TYPE_LOADABLE || !data) {
        return false;
    }
    // FlatBuffers reads scalars in place: keep them aligned whatever address
    // the application handed in.
    std::unique_ptr<uint64_t[]> aligned;
    if (reinterpret_cast<uintptr_t>(data) % alignof(uint64_t) != 0) {
        // Rounds up to whole 8-byte words: 13 bytes take 2 words. The copy is owned by this
        // function, so model may point into it until the return.
        aligned.reset(new uint64_t[(size + 7) / 8]);
        memcpy(aligned.get(), data, size);
        data = aligned.get();
    }
    // Every model passes the verifier before any table is read: bytes from a
    // file or an application are outside input.
    flatbuffers::Verifier verifier(static_cast<const uint8_t *>(data), size);
    if (!loadable::VerifyModelBuffer(verifier)) {
        return false;
    }
    const loadable::Model &model = *loadable::GetModel(data);
    if (!has_required_tables(model)) {
        return false;
    }
    // Pools come before buffers, because parse_buffers checks each buffer's range against its
    // pool.
    if (!print_version(model) || !check_compatibility(model) || !parse_metadata(model) ||
        !parse_fixup_config(model) || !parse_pools(model) || !parse_buffers(model)) {
        return false;
    }
    m_swap_mode = 0;
    // Tensors come first, since the inputs and outputs index them and the plan reads the producers
    // recorded with them. Allocation comes last: it skips the buffers that
    // parse_inputs_and_outputs put into m_io_buffer_map.
    if (!parse_tensors(model) || !parse_inputs_and_outputs(model) || !plan_parallel_invoke(model) ||
        !allocate_buffers(model)) {
        return false;
    }
    m_info_value = model.info()->info_value();
    if (!prepare_tasks(model) || !submit_network()) {
        return false;
    }
    m_memory_usage += model.info()->memory_usage();
    // One empty slot for each output, meaning no copy is wanted until set_output stores a pointer.
    m_output_destinations.assign(m_outputs.size(), nullptr);
    return true;
}

bool Context::print_version(const loadable::Model &model) {
    const loadable::Version &v = *model.version();
    m_version_major = v.major();
    m_version_minor = v.minor();
    m_version_patch = v.patch();
    // The version numbers are kept in any case; a value of 0 only skips the printing. The compiler
    // version is needed for the printed text alone, so its absence matters only past this point.
    if (env_number("ORVU_PRINT_VERSION") == 0) {
        return true;
    }
    const loadable::CompilerVersion *cv = model.info()->compiler_version();
    if (!cv) {
        return false;
    }
    orvu_os_printf("loable ver: %d.%d.%d;\nloable compiler_ver: %d.%d.%d;\n", m_version_major,
                   m_version_minor, m_version_patch, cv->major(), cv->minor(), cv->patch());
    orvu_os_printf("loable hw_ver: %d.%d; silicon hw_ver: %d.%d;\n", model.hw_ver()->major(),
                   model.hw_ver()->minor(), (int)((m_device_info.version >> 8) & 0xff),
                   (int)(m_device_info.version & 0xff));
    return true;
}

bool Context::check_compatibility(const loadable::Model &model) {
    // The major number sits in bits 8 to 15 and the minor in bits 0 to 7, so 0x0102 is r1p2. Both
    // must equal the model's numbers; a newer device does not accept a model made for an older
    // one.
    const unsigned dev_major = (m_device_info.version >> 8) & 0xff;
    const unsigned dev_minor = m_device_info.version & 0xff;
    const loadable::HwVersion &hw = *model.hw_ver();
    if (hw.major() != dev_major || hw.minor() != dev_minor) {
        printf("the model is not compatible with the device\n");
        printf(
            "target device is r%u"
            "p%u, but platform device is r%u"
            "p%u\n",
            (unsigned)hw.major(), (unsigned)hw.minor(), dev_major, dev_minor);
        return false;
    }
    const int32_t need = model.hw_config()->axi_sram_size();
    // A need of 0 or less asks for nothing. Testing the sign first also keeps a negative number
    // from becoming a huge unsigned one in the comparison.
    if (need > 0 && m_device_info.sram_size < (uint32_t)need) {
        printf("model requires axi sram size of 0x%x, but device has axi sram size of 0x%x\n", (unsigned)need,
               m_device_info.sram_size);
        return false;
    }
    return true;
}

bool Context::parse_metadata(const loadable::Model &model) {
    for (const loadable::Metadata *entry : *model.metadata()) {
        // Each entry must have a name and a value, even one that is not used, or the load fails.
        // Only sum_macc is kept, and if it occurs twice the later value wins.
        if (!entry->name() || !entry->value()) {
            return false;
        }
        if (strcmp(entry->name()->c_str(), "sum_macc") == 0) {
            m_sum_macc = strtod(entry->value()->c_str(), nullptr);
        }
    }
    return true;
}

bool Context::parse_fixup_config(const loadable::Model &model) {
    const auto *list = model.hw_config()->fixup_config();
    // A model without the list is accepted, but a list that is present and empty is rejected.
    if (!list) {
        return true;
    }
    if (list->size() == 0) {
        return false;
    }
    for (const loadable::FixupConfig *cfg : *list) {
        FixupConfigEntry e;
        e.shift = cfg->shift();
        e.mask = cfg->mask();
        e.divisor = cfg->divisor();
        e.modes = to_vector(cfg->modes());
        m_fixup_config.push_back(std::move(e));
    }
    return true;
}

bool Context::parse_pools(const loadable::Model &model) {
    for (const loadable::Pool *p : *model.pools()) {
        PoolInfo pool;
        // A pool is known by its position in the file, which is the number the buffers refer to,
        // so no entry may be left out or reordered.
        pool.index = (int32_t)m_pools.size();
        pool.size = p->size();
        pool.kind = p->kind();
        m_pools.push_back(pool);
    }
    return true;
}

bool Context::parse_buffers(const loadable::Model &model) {
    for (const loadable::Buffer *b : *model.buffers()) {
        BufferInfo buffer;
        buffer.index = (int32_t)m_buffers.size();
        buffer.pool = b->pool();
        // A buffer with a negative pool number has no storage in the model; its offset and size
        // are not taken over, but it still gets a record so that later indexes stay right. For the
        // others the end is summed in 64 bits, where two large 32-bit numbers cannot overflow. In
        // a pool of 100 bytes, offset 80 with size 20 fits and size 21 does not.
        if (buffer.pool >= 0) {
            // A buffer must lie inside an existing pool: placing it computes
            // host addresses from these numbers.
            if (!index_in(buffer.pool, m_pools.size()) || b->offset() < 0 || b->size() < 0 ||
                (int64_t)b->offset() + b->size() > (int64_t)m_pools[buffer.pool].size) {
                return false;
            }
            buffer.offset = b->offset();
            buffer.size = b->size();
            // copy_to_buffer later reads buffer.size bytes from this data, so shorter contents
            // would be read past their end.
            if (b->data() && b->data()->size() < (uint32_t)buffer.size) {
                return false;
            }
        }
        m_buffers.push_back(buffer);
    }
    return true;
}

// Works in two passes: first a record for each tensor, then the nodes, whose input and output
// numbers can be checked only when all tensors are known.
bool Context::parse_tensors(const loadable::Model &model) {
    for (const loadable::Tensor *t : *model.tensors()) {
        TensorInfo tensor;
        tensor.index = (int32_t)m_tensors.size();
        tensor.buffer = t->buffer();
        // A tensor with a negative buffer number keeps an otherwise unfilled record, so that the
        // positions of the tensors after it still match the file.
        if (tensor.buffer >= 0) {
            if ((size_t)tensor.buffer >= m_buffers.size()) {
                return false;
            }
            if (!data_type_from_file(t->type(), &tensor.type) || t->layout() > kMaxDataLayout) {
                return false;
            }
            tensor.layout = t->layout();
            const auto *shape = t->shape();
            const auto *aux = t->aux_shape();
            const auto *offsets = t->data_offset();
            // The limit of four on aux bounds the loop below that writes aux_shape.
            if (!shape || shape->size() == 0 || !aux || aux->size() > 4 || !t->scale() || !t->zero_point() ||
                !offsets) {
                return false;
            }
            const auto *line = t->line_stride();
            const auto *surface = t->surface_stride();
            const auto *cube = t->cube_stride();
            // Strides are matched to offsets by position, so three data offsets need exactly three
            // line, surface and cube strides. Without offsets the stride lists may be absent.
            if (offsets->size() != 0 &&
                (!line || !surface || !cube || line->size() != offsets->size() ||
                 surface->size() != offsets->size() || cube->size() != offsets->size())) {
                return false;
            }
            std::vector<int32_t> dims = to_vector(shape);
            // One negative dimension makes the tensor dynamic, as in {1, -1, 224, 3}. Such a shape
            // may have at most four dimensions, and its aux shape, offsets and strides are not
            // taken from the file.
            tensor.dynamic = std::any_of(dims.begin(), dims.end(), [](int32_t d) { return d < 0; });
            if (tensor.dynamic && dims.size() > 4) {
                return false;
            }
            tensor.scale = to_vector(t->scale());
            tensor.zero_point = to_vector(t->zero_point());
            if (!tensor.dynamic) {
                for (size_t k = 0; k < aux->size(); ++k) {
                    tensor.aux_shape[k] = aux->Get((flatbuffers::uoffset_t)k);
                }
                tensor.data_offsets = to_vector(offsets);
                tensor.line_strides = to_vector(line);
                tensor.surface_strides = to_vector(surface);
                tensor.cube_strides = to_vector(cube);
            }
            if (!derive_shape(tensor, dims, aux->size(), offsets->size())) {
                return false;
            }
        }
        m_tensors.push_back(std::move(tensor));
    }
    int32_t node_index = 0;
    for (const loadable::Node *node : *model.nodes()) {
        if (!node->inputs() || !node->outputs()) {
            return false;
        }
        for (int32_t out : *node->outputs()) {
            if (!index_in(out, m_tensors.size())) {
                return false;
            }
            int32_t buffer = m_tensors[out].buffer;
            if (buffer >= 0) {
                // Notes which nodes write a buffer; plan_parallel_invoke uses this to tell
                // computed data from buffers that no node writes. The buffer number needs no upper
                // check here because the first pass made it.
                m_buffers[buffer].producers.push_back(node_index);
            }
        }
        for (int32_t in : *node->inputs()) {
            // Inputs are only checked, not recorded. plan_parallel_invoke relies on this when it
            // indexes m_tensors with them.
            if (!index_in(in, m_tensors.size())) {
                return false;
            }
        }
        ++node_index;
    }
    return true;
}

bool Context::parse_inputs_and_outputs(const loadable::Model &model) {
    auto add = [this](const Vector<int32_t> &list, std::vector<int32_t> &tensors,
                      std::vector<int32_t> &buffers, std::vector<int32_t> &bound) {
        for (int32_t t : list) {
            // An input or output needs an existing tensor and a real buffer, as its buffer number
            // serves as the key for bindings.
            if (!index_in(t, m_tensors.size()) || !index_in(m_tensors[t].buffer, m_buffers.size())) {
                return false;
            }
            int32_t buffer = m_tensors[t].buffer;
            tensors.push_back(t);
            buffers.push_back(buffer);
            bound.push_back(buffer);
            // Each input and output starts out bound to its own model buffer. emplace leaves an
            // existing entry alone, so a buffer that is both input and output has a single
            // binding.
            m_io_buffer_map.emplace(buffer, std::make_pair(ORVU_BUFFER_MODEL, buffer));
        }
        return true;
    };
    return add(*model.inputs(), m_inputs, m_input_buffers, m_bound_inputs) &&
           add(*model.outputs(), m_outputs, m_output_buffers, m_bound_outputs);
}

// Decides where a run is split. By default the last node counts as the end of the hardware part,
// which gives the whole run to the top half; this also holds for a model without hardware nodes.
bool Context::plan_parallel_invoke(const loadable::Model &model) {
    const auto &nodes = *model.nodes();
    const int32_t n = (int32_t)nodes.size();
    m_last_hw_task = n - 1;
    if (m_options.parallel_disable || n == 0) {
        return true;
    }
    int32_t h = -1;
    // Searches from the end for the last hardware node. For the node types H, S, H, S, S it finds
    // 2, so nodes 3 and 4 form the tail and the software node 1 stays in the top half.
    for (int32_t j = n - 1; j >= 0; --j) {
        if (nodes.Get(j)->type() == NodeInfo::kHardware) {
            h = j;
            break;
        }
    }
    if (h < 0) {
        return true;
    }
    m_last_hw_task = h;
    if (h == n - 1) {
        return true;
    }
    for (int32_t j = h + 1; j < n; ++j) {
        for (int32_t t : *nodes.Get(j)->inputs()) {
            int32_t buffer = m_tensors[t].buffer;
            // A buffer that a tail node reads and some node writes needs a copy for each set, or
            // the next run could overwrite it while this run's tail is still reading. Buffers
            // without a producer can be shared.
            if (buffer >= 0 && !m_buffers[buffer].producers.empty()) {
                m_cross_buffers.push_back(buffer);
            }
        }
    }
    for (int32_t buffer : m_cross_buffers) {
        // The template takes over the size but belongs to no pool and starts at offset 0, because
        // create_buffer_set gives each copy a memory block of its own. It is made before
        // allocate_buffers, so it holds no storage yet.
        BufferInfo copy = m_buffers[buffer];
        copy.index = -1;
        copy.pool = -1;
        copy.offset = 0;
        m_cross_templates.emplace_back(buffer, std::move(copy));
    }
    m_buffer_set_counter = 0;
    return true;
}

}  // namespace runtime
}  // namespace orvu
