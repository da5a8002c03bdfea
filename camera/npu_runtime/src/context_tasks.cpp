// Task list of a loaded model: hardware tasks with their command streams
// copied into one buffer and patched in place, software tasks registered with
// their kernels, and the submit of the whole network to the driver.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "context.h"
#include "loadable_generated.h"

namespace orvu {
namespace runtime {

namespace {

// Turns the nodes of a loaded model into the tables the driver takes at submit. prepare_tasks
// walks the nodes twice: the first pass gives each hardware node its slice of one command buffer,
// the second copies the streams in, patches address fixups into the copied words and collects
// dependency and register fixups as records. Each task row stores a first index and a count into
// those shared lists, so the lists must grow in node order. submit_network then passes the buffer
// and the tables by pointer in a single request.
constexpr uint32_t kModuleCount = 12;
constexpr size_t kDependencyModes = 3;
constexpr uint32_t kRegisterFixupType = 3;

// Dependency fixup types and the mode each selects; the entry after the type
// holds the mode words.
bool dependency_mode(uint32_t type, uint32_t *mode) {
    // Accepted types step by two because the entry at type + 1 carries the mode words: 15, 17 and
    // 19 select modes 0, 1 and 2, and the pattern repeats from 21 and from 27. For other types
    // *mode is left untouched and prepare_tasks rejects the model.
    switch (type) {
        case 15:
        case 21:
        case 27:
            *mode = 0;
            return true;
        case 17:
        case 23:
        case 29:
            *mode = 1;
            return true;
        case 19:
        case 25:
        case 31:
            *mode = 2;
            return true;
        default:
            return false;
    }
}

// The bit-field rule of a command word: value / divisor, shifted, masked in.
uint32_t patch_word(uint32_t word, uint32_t value, const FixupConfigEntry &e) {
    // A zero divisor or a shift outside 0..31 yields 0, so the masked bits are cleared rather than
    // kept. Example: value 0x1000, divisor 16, shift 4 and mask 0xFFF0 give q = 0x100 and v =
    // 0x1000, and the word 0xABCD000F becomes 0xABCD100F.
    const uint32_t q = e.divisor != 0 ? value / (uint32_t)e.divisor : 0;
    const uint32_t v = (e.shift >= 0 && e.shift < 32) ? q << e.shift : 0;
    return (v & e.mask) | (word & ~e.mask);
}

}  // namespace

// An explicit per-module vector takes precedence over access_mask, which can only express types 0
// and 1. On a false return the type array may be partly written while the module set is untouched.
bool Context::get_memory_access_types(const flatbuffers::Vector<uint8_t> *access_types, uint32_t access_mask,
                                      uint32_t *memory_access_types, uint32_t *memory_access_modules) {
    if (!memory_access_types || !memory_access_modules) {
        fprintf(stderr, "[ORVUU] precondition failed: memory_access_types && memory_access_modules\n");
        abort();
    }
    uint32_t modules = 0;
    if (access_types) {
        // A longer vector is accepted and its extra entries are ignored.
        if (access_types->size() < kModuleCount) {
            return false;
        }
        for (uint32_t k = 0; k < kModuleCount; ++k) {
            const uint32_t type = access_types->Get(k);
            if (type > 2) {
                return false;
            }
            memory_access_types[k] = type;
            if (type != 0) {
                // The set has bit k for each module with a nonzero type, so types 0, 1, 2 followed
                // by zeros give 0b110.
                modules |= 1u << k;
            }
        }
    } else {
        for (uint32_t k = 0; k < kModuleCount; ++k) {
            memory_access_types[k] = 0;
            if (access_mask & (1u << k)) {
                memory_access_types[k] = 1;
                modules |= 1u << k;
            }
        }
    }
    *memory_access_modules = modules;
    return true;
}

void Context::resolve_address(uint32_t *word, uint32_t fixup_type, const loadable::AddrFixup &fixup) {
    // The caller has checked the entry and the buffer index against the model.
    const FixupConfigEntry &e = m_fixup_config[fixup_type];
    const int32_t b = fixup.buffer();
    uint64_t address;
    if (b < 0) {
        // SRAM addresses are summed in 32 bits and then widened, so their high half is zero.
        address = (uint32_t)(m_device_info.sram_base + (uint32_t)fixup.offset());
    } else {
        // Widening through int64_t sign-extends the offset, so -16 lowers the 64-bit address by
        // 16.
        address = m_buffers[b].device_address + (uint64_t)(int64_t)fixup.offset();
        // Each call takes a new id from the counter. A buffer found in both the io map and the
        // cross list therefore yields two records with different ids.
        auto record = [&]() {
            AddrFixupRecord r{};
            r.id = (uint32_t)m_addr_fixup_counter++;
            r.buffer = (uint32_t)b;
            r.offset = (uint32_t)fixup.offset();
            r.reg_offset = fixup.reg_offset();
            r.shift = (uint32_t)e.shift;
            r.mask = e.mask;
            r.divisor = (uint32_t)e.divisor;
            r.address_lo = (uint32_t)address;
            r.address_hi = (uint32_t)(address >> 32);
            return r;
        };
        if (m_io_buffer_map.count(b) != 0) {
            m_io_addr_fixups.push_back(record());
        }
        if (std::find(m_cross_buffers.begin(), m_cross_buffers.end(), b) != m_cross_buffers.end()) {
            m_cross_addr_fixups.push_back(record());
        }
    }
    uint32_t value;
    // The word is read and written with memcpy because it may be unaligned: streams are packed
    // without padding and reg_offset is not required to be a multiple of 4. Only the low half of
    // the address enters the word; the high half travels in the record.
    memcpy(&value, word, 4);
    value = patch_word(value, (uint32_t)address, e);
    memcpy(word, &value, 4);
}

// The buffers, the fixup configuration, the io map and the cross list must be filled before this
// runs, since fixups are checked and classified against them. The fixup lists are appended to here
// while their counters start at zero, so they must be empty on entry. A false return leaves the
// tables partly filled.
bool Context::prepare_tasks(const loadable::Model &model) {
    const auto &nodes = *model.nodes();
    const size_t n = nodes.size();
    m_nodes.assign(n, NodeInfo());
    m_tasks.assign(n, TaskRecord{});

    // Summed in 64 bits so that a total above INT32_MAX is caught instead of wrapping;
    // m_command_size is an int32_t.
    uint64_t total = 0;
    for (flatbuffers::uoffset_t j = 0; j < n; ++j) {
        const loadable::Node *node = nodes.Get(j);
        NodeInfo &info = m_nodes[j];
        info.type = node->type();
        info.inputs.assign(node->inputs()->begin(), node->inputs()->end());
        info.outputs.assign(node->outputs()->begin(), node->outputs()->end());
        // Software nodes keep their zeroed row, which keeps task index and node index equal.
        if (info.type != NodeInfo::kHardware) {
            continue;
        }
        const loadable::HardwareParams *p = node->params_as_HardwareParams();
        if (!p || !p->commands()) {
            return false;
        }
        // Streams lie back to back: sizes of 100 and 60 bytes get offsets 0 and 100, for a total
        // of 160.
        m_tasks[j][kTaskCommandOffset] = (uint32_t)total;
        m_tasks[j][kTaskCommandSize] = p->commands()->size();
        total += p->commands()->size();
        if (total > INT32_MAX) {
            return false;
        }
    }
    if (total > 0) {
        m_command_buffer.assign((size_t)total, 0);
        m_command_size = (int32_t)total;
    }

    m_addr_fixup_counter = 0;
    // These hold the list lengths reached at the end of the previous hardware node, so the growth
    // during a node is the number of its own records.
    uint32_t addr_count = 0, dep_count = 0, reg_count = 0;
    for (flatbuffers::uoffset_t j = 0; j < n; ++j) {
        const loadable::Node *node = nodes.Get(j);
        NodeInfo &info = m_nodes[j];
        if (info.type != NodeInfo::kHardware) {
            // Checks the type, runs the kernel's prepare step, names the node.
            if (!prepare_software_op(info, *node)) {
                return false;
            }
            continue;
        }
        // The dereference relies on the first pass, which has already refused hardware nodes
        // without parameters or commands.
        const loadable::HardwareParams &p = *node->params_as_HardwareParams();
        TaskRecord &task = m_tasks[j];
        if (p.active_modules() == 0 || p.output_modules() == 0 || !p.fixups() || !p.perf()) {
            return false;
        }
        const uint32_t offset = task[kTaskCommandOffset];
        const uint32_t size = task[kTaskCommandSize];
        if (size > 0) {
            memcpy(m_command_buffer.data() + offset, p.commands()->data(), size);
        }
        for (const loadable::FixupParams *f : *p.fixups()) {
            const uint32_t type = f->fixup_type();
            switch (f->fixup_kind_type()) {
                case loadable::FixupKind_AddrFixup: {
                    // The verifier accepts a union whose type is set and whose
                    // table is absent.
                    const loadable::AddrFixup *xp = f->fixup_kind_as_AddrFixup();
                    if (!xp) {
                        return false;
                    }
                    const loadable::AddrFixup &x = *xp;
                    // Model values index the command stream, the configuration
                    // and the buffers: each is checked before it is used.
                    if (type >= m_fixup_config.size() || (uint64_t)x.reg_offset() + 4 > size ||
                        (x.buffer() >= 0 && (size_t)x.buffer() >= m_buffers.size())) {
                        return false;
                    }
                    // The word lies wholly inside this node's own stream: with a size of 64 the
                    // last accepted reg_offset is 60.
                    uint32_t *word =
                        reinterpret_cast<uint32_t *>(m_command_buffer.data() + offset + x.reg_offset());
                    resolve_address(word, type, x);
                    break;
                }
                case loadable::FixupKind_DependencyFixup: {
                    const loadable::DependencyFixup *yp = f->fixup_kind_as_DependencyFixup();
                    uint32_t mode = 0;
                    // dependency_mode runs first and limits type to 31 at most, so type + 1 cannot
                    // overflow. The exact count of mode words matters because they are copied into
                    // a fixed array below.
                    if (!yp || !dependency_mode(type, &mode) || type + 1 >= m_fixup_config.size() ||
                        m_fixup_config[type + 1].modes.size() != kDependencyModes) {
                        return false;
                    }
                    const loadable::DependencyFixup &y = *yp;
                    const FixupConfigEntry &value = m_fixup_config[type];
                    const FixupConfigEntry &modes = m_fixup_config[type + 1];
                    // Nothing is patched into the stream here. The record carries two bit-field
                    // rules, one for the value from entry type and one for the mode from entry
                    // type + 1.
                    DependencyFixupRecord r{};
                    r.mode = mode;
                    r.first = y.first();
                    r.second = y.second();
                    r.value_shift = value.shift;
                    r.value_mask = value.mask;
                    std::copy(modes.modes.begin(), modes.modes.end(), r.modes);
                    r.third = y.third();
                    r.mode_shift = modes.shift;
                    r.mode_mask = modes.mask;
                    m_dependency_fixups.push_back(r);
                    break;
                }
                case loadable::FixupKind_RegisterFixup: {
                    const loadable::RegisterFixup *zp = f->fixup_kind_as_RegisterFixup();
                    // Unlike a dependency, a register fixup finds its bit-field rule and its mode
                    // words in the same entry.
                    if (!zp || type != kRegisterFixupType || type >= m_fixup_config.size() ||
                        m_fixup_config[type].modes.size() != kDependencyModes) {
                        return false;
                    }
                    const FixupConfigEntry &e = m_fixup_config[type];
                    RegisterFixupRecord r{};
                    r.value = zp->value();
                    r.shift = e.shift;
                    r.mask = e.mask;
                    r.divisor = e.divisor;
                    std::copy(e.modes.begin(), e.modes.end(), r.modes);
                    m_register_fixups.push_back(r);
                    break;
                }
                default:
                    return false;
            }
        }
        // The first mask keeps bits 0 to 13, the second bits 0, 12 and 13. Bits 12 and 13 are the
        // ones the write dependency pass tests.
        task[kTaskActiveModules] = (uint32_t)p.active_modules() & 0x3fff;
        task[kTaskOutputModules] = (uint32_t)p.output_modules() & 0x3001;
        // Records of the io and cross lists are counted together. If the first node adds two io
        // records and one cross record, its row says first 0, count 3, and the next hardware node
        // starts at 3.
        const uint32_t addr_now = (uint32_t)(m_io_addr_fixups.size() + m_cross_addr_fixups.size());
        task[kTaskFirstAddrFixup] = addr_count;
        task[kTaskAddrFixups] = addr_now - addr_count;
        task[kTaskFirstDependencyFixup] = dep_count;
        task[kTaskDependencyFixups] = (uint32_t)m_dependency_fixups.size() - dep_count;
        task[kTaskFirstRegisterFixup] = reg_count;
        task[kTaskRegisterFixups] = (uint32_t)m_register_fixups.size() - reg_count;
        task[kTaskZero] = 0;
        task[kTaskPerf] = (uint32_t)p.perf()->first();
        task[kTaskPerf + 1] = (uint32_t)p.perf()->second();
        task[kTaskPerf + 2] = (uint32_t)p.perf()->third();
        // Stands for no write dependency; only the pass for version 0 devices replaces it, with 0.
        task[kTaskWriteDependency] = (uint32_t)-1;
        if (!get_memory_access_types(p.access_types(), p.access_mask(), &task[kTaskAccessTypes],
                                     &task[kTaskMemoryModules])) {
            return false;
        }
        addr_count = addr_now;
        dep_count = (uint32_t)m_dependency_fixups.size();
        reg_count = (uint32_t)m_register_fixups.size();
    }
    // Must come after the loop, because it compares the finished rows of different tasks.
    if (m_device_info.version == 0) {
        add_ab_write_dependency_for_switching_between_dram_and_sram();
    }
    return true;
}

// Consecutive writers through one output module that switch between the two
// memory kinds need a write dependency between them on the first hardware.
void Context::add_ab_write_dependency_for_switching_between_dram_and_sram() {
    // One entry per output bit, paired with the access module whose type tells the memory kind:
    // bit 12 with module 10, bit 13 with module 11. type and index describe the latest writer
    // seen, and index -1 means none yet.
    struct Writer {
        uint32_t output_bit;
        uint32_t access_module;
        uint32_t type = 0;
        int32_t index = -1;
    } writers[2] = {{1u << 12, 10}, {1u << 13, 11}};
    for (size_t t = 0; t < m_tasks.size(); ++t) {
        TaskRecord &task = m_tasks[t];
        const uint32_t active = task[kTaskActiveModules];
        // Skipped rows, software nodes among them, do not reset the writers, so a switch is still
        // noticed across them.
        if (active == 0) {
            continue;
        }
        for (Writer &w : writers) {
            const uint32_t type = task[kTaskAccessTypes + w.access_module];
            // The first test wants bit 2 set and bit 3 clear. If task 2 wrote with type 1 and task
            // 5 writes through the same output with type 2, task 5 is marked; two equal types
            // leave it at -1.
            if ((active & 0xC) == 4 && (task[kTaskOutputModules] & w.output_bit) &&
                ((w.type == 1 && type == 2) || (w.type == 2 && type == 1)) && t > 0 && w.index >= 0) {
                task[kTaskWriteDependency] = 0;
            }
        }
        // Updating after the check compares a task with an earlier writer, not with itself. Type 0
        // is stored too, so the sequence 1, 0, 2 does not count as a switch.
        for (Writer &w : writers) {
            if (task[kTaskOutputModules] & w.output_bit) {
                w.type = task[kTaskAccessTypes + w.access_module];
                w.index = (int32_t)t;
            }
        }
    }
}

bool Context::submit_network() {
    // A model without command bytes, such as one made only of software nodes, succeeds without a
    // driver call.
    if (m_command_size == 0) {
        return true;
    }
    // The request borrows pointers into the member vectors, so these must not be resized while the
    // call runs.
    orvu_platform_submit_request req{};
    req.command_size = (uint32_t)m_command_size;
    req.dependency_count = (uint32_t)m_dependency_fixups.size();
    req.register_count = (uint32_t)m_register_fixups.size();
    // Counts the zeroed rows of software nodes as well, in step with the node indices.
    req.task_count = (uint32_t)m_tasks.size();
    req.commands = m_command_buffer.data();
    req.dependencies = m_dependency_fixups.empty() ? nullptr : m_dependency_fixups.data();
    req.registers = m_register_fixups.empty() ? nullptr : m_register_fixups.data();
    req.tasks = m_tasks.data();
    req.profiling_mem = m_profiling_mem;
    req.swap_mode = (uint32_t)m_swap_mode;
    req.swap_mem = ORVU_MEMORY_NONE;
    req.submit_option = (uint32_t)m_submit_option;
    req.info_value = m_info_value;
    return orvu_platform_submit(m_platform, &req) == 0;
}

}  // namespace runtime
}  // namespace orvu
