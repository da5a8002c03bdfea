// Binding of the NN SDK (libvontuk) and creation of model instances.
#include <dlfcn.h>
#include <limits.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ipc_board.h"
#include "nn_vontuk_api.h"
#include "qvo_iva_nn.h"

// The records cross the SDK boundary: on the 32-bit camera their layout is fixed.
#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(cvx_platform_info_t) == 36 && offsetof(cvx_platform_info_t, hw_type) == 16, "platform");
// The descriptor stays 12 bytes on a 32-bit build, so the pointers the SDK hands back through
// in_info and out_info are read with the same field positions on both sides.
static_assert(sizeof(tensor_info) == 12, "tensor_info");
static_assert(sizeof(info_t) == 116 && offsetof(info_t, data_format) == 28 &&
                  offsetof(info_t, quantization_format) == 36 && offsetof(info_t, scale) == 44 &&
                  offsetof(info_t, zp) == 48,
              "info_t");
static_assert(sizeof(tensor_data_t) == 68, "tensor_data_t");
static_assert(sizeof(nn_buffer_t) == 24 && offsetof(nn_buffer_t, data) == 8, "nn_buffer_t");
static_assert(sizeof(nn_buffer_request_t) == 28, "nn_buffer_request_t");
static_assert(sizeof(nn_instance_t) == 20, "nn_instance_t");
// On a 32-bit build, input_addr starts at byte 36 and output_addr at byte 100. The 64 bytes
// between them have room for sixteen 4-byte addresses, which bounds the input loop in
// CreatePlanar.
static_assert(sizeof(nn_module_config_t) == 208 && offsetof(nn_module_config_t, model_path) == 8 &&
                  offsetof(nn_module_config_t, mode_a) == 16 &&
                  offsetof(nn_module_config_t, input_count) == 24 &&
                  offsetof(nn_module_config_t, input_addr) == 36 &&
                  offsetof(nn_module_config_t, output_addr) == 100,
              "nn_module_config_t");
static_assert(sizeof(__nn_input) == 52 && offsetof(__nn_input, size) == 8 &&
                  offsetof(__nn_input, buf) == 12 && offsetof(__nn_input, input_type) == 16,
              "__nn_input");
static_assert(sizeof(__cvx_memory_data_t) == 12, "__cvx_memory_data_t");
// The alignment is checked as well as the size because show_profile passes this record by value,
// and alignment can decide how an argument is laid out for the call.
static_assert(sizeof(nn_output_config_t) == 48 && alignof(nn_output_config_t) == 8 &&
                  offsetof(nn_output_config_t, format) == 12 && offsetof(nn_output_config_t, order) == 16,
              "nn_output_config_t");
static_assert(sizeof(__nnout) == 80 && offsetof(__nnout, buf) == 76, "__nnout");
#endif
// This check sits outside the pointer-size condition, so the 180-byte profile record must keep the
// same layout on host builds too.
static_assert(sizeof(nn_profile_info_t) == 180 && offsetof(nn_profile_info_t, inference_time_us) == 16 &&
                  offsetof(nn_profile_info_t, mem_alloced_base) == 80 &&
                  offsetof(nn_profile_info_t, hw_op_time_us) == 112,
              "nn_profile_info_t");

// Doubles as the "already loaded" flag: LoadVontuk sets it only after the whole table is bound, so
// a non-null handle means that the entries of vontuk_func can be called.
void *vontuk_api_handle = nullptr;
// Shared by all instances. Its entries are null until binding succeeds, and malloc_tensor_data and
// free_tensor_data test for that before they use the SDK allocator.
vontuk_api_t vontuk_func;
// Held by init_vontuk_network from start to end, so two threads creating models can't both load
// the library or see a table that is still being filled.
std::mutex vontuk_api_handle_mutex;

namespace {

constexpr const char *kMallocFailed = "malloc failed, please check it \n";

// Binds the thirteen entry points in table order. A library that lacks one of
// them is refused as a whole: a half-bound table would crash at first use.
bool BindVontuk(void *handle) {
    // Pairs an exported symbol name with the table entry that receives its address, so the lookup
    // and its error handling are written once for all the entry points.
    struct Slot {
        const char *name;
        void **target;
    };
    memset(&vontuk_func, 0, sizeof(vontuk_func));
    const Slot slots[] = {
        {"cvx_module_create", reinterpret_cast<void **>(&vontuk_func.module_create)},
        {"cvx_module_destroy", reinterpret_cast<void **>(&vontuk_func.module_destroy)},
        {"cvx_module_input_set", reinterpret_cast<void **>(&vontuk_func.module_input_set)},
        {"cvx_module_output_get", reinterpret_cast<void **>(&vontuk_func.module_output_get)},
        {"cvx_module_output_get_simple", reinterpret_cast<void **>(&vontuk_func.module_output_get_simple)},
        {"cvx_util_getTensorInfo", reinterpret_cast<void **>(&vontuk_func.util_getTensorInfo)},
        {"cvx_util_freeTensorInfo", reinterpret_cast<void **>(&vontuk_func.util_freeTensorInfo)},
        {"cvx_util_mallocBuffer", reinterpret_cast<void **>(&vontuk_func.util_mallocBuffer)},
        {"cvx_util_freeBuffer", reinterpret_cast<void **>(&vontuk_func.util_freeBuffer)},
        {"cvx_read_chip_info", reinterpret_cast<void **>(&vontuk_func.read_chip_info)},
        {"cvx_util_enableProfile", reinterpret_cast<void **>(&vontuk_func.util_enableProfile)},
        {"cvx_util_getProfileInfo", reinterpret_cast<void **>(&vontuk_func.util_getProfileInfo)},
        {"cvx_util_disableProfile", reinterpret_cast<void **>(&vontuk_func.util_disableProfile)},
    };
    for (const Slot &slot : slots) {
        // Clears any older error text, so that the message read after a failed dlsym belongs to
        // this symbol.
        dlerror();
        *slot.target = dlsym(handle, slot.name);
        if (*slot.target == nullptr) {
            const char *err = dlerror();
            // dlerror may return null even though the address is null, in which case the symbol
            // name is printed instead.
            printf("%s \n", err ? err : slot.name);
            // Entries bound before the failure must go too: LoadVontuk closes the library next,
            // and their addresses would then point into unmapped code.
            memset(&vontuk_func, 0, sizeof(vontuk_func));
            return false;
        }
    }
    return true;
}

// The caller must hold vontuk_api_handle_mutex. After a failure the handle stays null, so the next
// init_vontuk_network tries again from the start, while after a success later calls return at
// once.
bool LoadVontuk() {
    if (vontuk_api_handle != nullptr)
        return true;
    void *handle = dlopen("libvontuk.so", RTLD_LAZY);
    if (handle == nullptr) {
        const char *err = dlerror();
        printf("%s \n", err ? err : "libvontuk.so");
        puts("load orvu function fail \n");
        return false;
    }
    if (!BindVontuk(handle)) {
        puts("load orvu function fail \n");
        dlclose(handle);
        return false;
    }
    vontuk_api_handle = handle;
    return true;
}

// Whole model file in one zeroed heap buffer, null when it cannot be read.
void *ReadModelFile(const char *path, const char *shown) {
    FILE *fp = fopen(path, "rb");
    if (fp == nullptr) {
        printf("open %s fail\n\n", shown);
        return nullptr;
    }
    printf("open %s success\n\n", shown);
    void *bytes = nullptr;
    if (fseek(fp, 0, SEEK_END) == 0) {
        long size = ftell(fp);
        if (size >= 0 && fseek(fp, 0, SEEK_SET) == 0) {
            // The extra byte leaves a zero after the contents and keeps the request above zero for
            // an empty file: a 1000-byte model takes 1001 bytes, an empty one takes 1.
            bytes = calloc(1, static_cast<size_t>(size) + 1);
            // A short read counts as a failure, so a truncated buffer is dropped rather than
            // handed to the SDK parser.
            if (bytes != nullptr &&
                fread(bytes, 1, static_cast<size_t>(size), fp) != static_cast<size_t>(size)) {
                free(bytes);
                bytes = nullptr;
            }
        }
    }
    fclose(fp);
    return bytes;
}

// Releases whatever a partial creation acquired; inputMode is the memory mode
// of the input buffers.
void ReleaseInstance(nn_instance_t *inst, int inputMode) {
    if (inst->in_bufs != nullptr) {
        free_tensor_data(inst->context, inst->in_bufs, inputMode);
        free(inst->in_bufs);
        inst->in_bufs = nullptr;
    }
    if (inst->in_info != nullptr) {
        vontuk_func.util_freeTensorInfo(inst->in_info);
        inst->in_info = nullptr;
    }
    if (inst->out_bufs != nullptr) {
        // Output buffers are allocated only through the SDK, in CreatePlanar's mode 0, so their
        // mode is fixed at 0 whatever the inputs use.
        free_tensor_data(inst->context, inst->out_bufs, 0);
        free(inst->out_bufs);
        inst->out_bufs = nullptr;
    }
    if (inst->out_info != nullptr) {
        vontuk_func.util_freeTensorInfo(inst->out_info);
        inst->out_info = nullptr;
    }
    if (inst->context != nullptr) {
        vontuk_func.module_destroy(inst->context);
        inst->context = nullptr;
    }
    free(inst);
}

// Hardware types 0 and 1: descriptions from the model file, then the model.
bool CreatePlanar(nn_instance_t *inst, nn_module_config_t *config, const char *path, const char *shown,
                  int no_output_buffers, int memory_mode) {
    void *bytes = ReadModelFile(path, shown);
    vontuk_func.util_getTensorInfo(nullptr, bytes, &inst->in_info, &inst->out_info);
    // The file bytes serve only to obtain the descriptions. The model itself is created from
    // config->model_path.
    free(bytes);
    // In this mode the model is created without buffer addresses, and the inputs are plain heap
    // memory allocated afterwards. out_bufs stays null.
    if (memory_mode == 1) {
        config->mode_a = 4;
        config->mode_b = 0;
        inst->context = vontuk_func.module_create(config);
        if (inst->context == nullptr)
            return false;
        return malloc_tensor_data(nullptr, inst->in_info, inst->in_bufs, 1) == 0;
    }
    if (memory_mode != 0)
        return false;
    // Here the order is reversed: the buffers must exist before module_create, since their
    // addresses travel in config.
    if (malloc_tensor_data(nullptr, inst->in_info, inst->in_bufs, 0) != 0)
        return false;
    if (no_output_buffers == 0 && malloc_tensor_data(nullptr, inst->out_info, inst->out_bufs, 0) != 0)
        return false;
    config->mode_a = 4;
    config->mode_b = 0;
    config->input_count = inst->in_bufs->num;
    // When no_output_buffers is set, out_bufs is still the zeroed record from init_vontuk_network,
    // so the count is 0 and the output loop below doesn't run.
    config->output_count = inst->out_bufs->num;
    for (uint32_t i = 0; i < inst->in_bufs->num; ++i)
        config->input_addr[i] = inst->in_bufs->buffers[i]->data;
    for (uint32_t i = 0; i < inst->out_bufs->num; ++i)
        config->output_addr[i] = inst->out_bufs->buffers[i]->data;
    inst->context = vontuk_func.module_create(config);
    return inst->context != nullptr;
}

// Hardware type 2: the created model describes itself; buffers from the SDK.
bool CreatePacked(nn_instance_t *inst, nn_module_config_t *config) {
    config->mode_a = 7;
    config->mode_b = 4;
    inst->context = vontuk_func.module_create(config);
    if (inst->context == nullptr)
        return false;
    vontuk_func.util_getTensorInfo(inst->context, config->model_data, &inst->in_info, &inst->out_info);
    return malloc_tensor_data(inst->context, inst->in_info, inst->in_bufs, 0) == 0;
}

}  // namespace

// Multiplies the first four dimensions whatever dim_num says: 1 x 3 x 112 x 112 gives 37632. A
// zero in any of the four makes the result 0. The product is formed in 64 bits, then narrowed to
// int.
int nn_tensor_elements4(const info_t &info) {
    int64_t count = 1;
    for (int i = 0; i < 4; ++i)
        count *= info.sizes_of_dim[i];
    return static_cast<int>(count);
}

// Returns null on any failure, with all that the attempt allocated released again; the library
// stays loaded once bound. On success the caller owns the instance and ends it with
// deinit_vontuk_network. platform is an output as well: the chip query fills it, and hw_type then
// selects the creation path.
extern "C" nn_instance_t *init_vontuk_network(const char *model_path, cvx_platform_info_t *platform,
                                              int no_output_buffers, int memory_mode) {
    std::lock_guard<std::mutex> lock(vontuk_api_handle_mutex);
    if (model_path == nullptr || platform == nullptr) {
        printf("%s CHECK PTR %d\n", "init_vontuk_network", 1);
        return nullptr;
    }
    printf("%s\n\n", model_path);
    auto *inst = static_cast<nn_instance_t *>(calloc(1, sizeof(nn_instance_t)));
    if (inst == nullptr) {
        puts(kMallocFailed);
        return nullptr;
    }
    if (!LoadVontuk()) {
        free(inst);
        return nullptr;
    }

    vontuk_func.read_chip_info(platform);
    // This only prints a hint. The range check on hw below is what ends the call.
    if (platform->hw_type == -1) {
        puts(
            "Platform information retrieval failed. \n"
            "          Please check if the driver has been initialized successfully\n");
    }

    // The model folder is a board path: on a host it lives under the root.
    char path[PATH_MAX];
    if (IPC_ROOT_Path(model_path, path, sizeof(path)) == nullptr) {
        printf("open %s fail\n\n", model_path);
        free(inst);
        return nullptr;
    }
    nn_module_config_t config;
    memset(&config, 0, sizeof(config));
    // path is a local array, so this pointer is valid only until this function returns;
    // module_create runs within that time.
    config.model_path = path;

    // The unsigned cast lets one comparison reject negative types as well: -1 becomes 4294967295,
    // which is above 2.
    uint32_t hw = static_cast<uint32_t>(platform->hw_type);
    if (hw > 2) {
        printf("hw_type %d fail\n\n", platform->hw_type);
        free(inst);
        return nullptr;
    }
    inst->in_bufs = static_cast<tensor_data_t *>(calloc(1, sizeof(tensor_data_t)));
    // Allocated under the same condition in which CreatePlanar reads out_bufs: a planar type in
    // memory mode 0.
    if (hw != 2 && memory_mode == 0)
        inst->out_bufs = static_cast<tensor_data_t *>(calloc(1, sizeof(tensor_data_t)));
    if (inst->in_bufs == nullptr || (hw != 2 && memory_mode == 0 && inst->out_bufs == nullptr)) {
        free(inst->in_bufs);
        free(inst->out_bufs);
        free(inst);
        puts(kMallocFailed);
        return nullptr;
    }

    bool ok = hw == 2 ? CreatePacked(inst, &config)
                      : CreatePlanar(inst, &config, path, model_path, no_output_buffers, memory_mode);
    if (!ok) {
        puts("create_network is fail\n");
        // CreatePacked allocates its inputs in mode 0 whatever memory_mode was passed, so the
        // release must use 0 for type 2.
        ReleaseInstance(inst, hw == 2 ? 0 : memory_mode);
        return nullptr;
    }
    return inst;
}

// memory_mode must match how the input buffers were allocated, or heap memory goes to the SDK or
// the reverse. That is the value given to init_vontuk_network, except on hardware type 2, where it
// is 0.
extern "C" void deinit_vontuk_network(nn_instance_t *instance, int memory_mode) {
    if (instance == nullptr)
        return;
    ReleaseInstance(instance, memory_mode);
}

// Returns 0 or -1. After a failure part way, the buffers already made stay in data, and the caller
// releases them with free_tensor_data in the same memory_mode.
int malloc_tensor_data(void *context, tensor_info *info, tensor_data_t *data, int memory_mode) {
    if (info == nullptr || data == nullptr) {
        puts("info or data is NULL, please check it \n");
        return -1;
    }
    if (info->valid != 1 || info->num == 0) {
        puts("the tensor is invalid, please check it \n");
        return -1;
    }
    data->num = info->num;
    if (data->num > MAX_BUF_SIZE) {
        puts("the tensor size is so big, more than MAX_BUF_SIZE\n");
        return -1;
    }
    // Cleared before the loop, so that after an early exit the slots not yet reached are null and
    // free_tensor_data skips them.
    memset(data->buffers, 0, sizeof(data->buffers));
    for (uint32_t i = 0; i < info->num; ++i) {
        const info_t &t = info->info[i];
        uint32_t dims = t.dim_num > 6 ? 6 : t.dim_num;
        size_t count = 1;
        // A negative dimension counts as 0, which stops it from turning into a huge size_t. For
        // example, 1 x 3 x 224 x 224 at one byte per element gives 150528 bytes.
        for (uint32_t d = 0; d < dims; ++d)
            count *= static_cast<size_t>(t.sizes_of_dim[d] < 0 ? 0 : t.sizes_of_dim[d]);
        const size_t elementBytes = nn_tensor_element_bytes(t.data_format);
        if (elementBytes == 0)
            puts("Not support this type \n");
        const size_t size = count * elementBytes;
        auto *buffer = static_cast<nn_buffer_t *>(malloc(sizeof(nn_buffer_t)));
        if (buffer == nullptr) {
            puts(kMallocFailed);
            return -1;
        }
        if (memory_mode != 0) {
            buffer->data = malloc(size);
        } else {
            nn_buffer_request_t request = {0, static_cast<uint32_t>(size), i, {0, 0, 0, 0}};
            // malloc leaves the record unset, so data is nulled first: if the allocator is unbound
            // or doesn't fill it in, the test below sees the failure.
            buffer->data = nullptr;
            // Before the SDK is bound there is no allocator to ask.
            if (vontuk_func.util_mallocBuffer != nullptr)
                vontuk_func.util_mallocBuffer(context, &request, buffer);
        }
        // Stored before the null test, so the record itself can still be released when its data
        // could not be allocated.
        data->buffers[i] = buffer;
        if (buffer->data == nullptr) {
            puts(kMallocFailed);
            return -1;
        }
    }
    return 0;
}

extern "C" void free_tensor_data(void *context, tensor_data_t *data, int memory_mode) {
    if (data == nullptr)
        return;
    // malloc_tensor_data stores num before it rejects a count that is too large, so the bound is
    // applied again here.
    uint32_t num = data->num > MAX_BUF_SIZE ? MAX_BUF_SIZE : data->num;
    for (uint32_t i = 0; i < num; ++i) {
        nn_buffer_t *buffer = data->buffers[i];
        if (buffer == nullptr)
            continue;
        if (buffer->data != nullptr) {
            if (memory_mode != 0) {
                free(buffer->data);
            } else if (vontuk_func.util_freeBuffer != nullptr) {
                vontuk_func.util_freeBuffer(context, 0, buffer);
            }
            buffer->data = nullptr;
        }
        // The record comes from malloc in both modes; only the memory behind data differs. With
        // the slots nulled and num set to 0, a second call does nothing. The tensor_data_t itself
        // remains the caller's.
        free(buffer);
        data->buffers[i] = nullptr;
    }
    data->num = 0;
}

// Profiling is switched on before the three output calls, read after them and switched off last.
// The output calls really run on the context, so this is not a passive query.
extern "C" void show_profile(void *context, int enable) {
    if (context == nullptr || enable == 0 || vontuk_api_handle == nullptr)
        return;
    nn_profile_info_t profile;
    memset(&profile, 0, sizeof(profile));
    vontuk_func.util_enableProfile(context, &profile);
    const int modes[3] = {3, 1, 2};
    for (int i = 0; i < 3; ++i) {
        nn_output_config_t config;
        memset(&config, 0, sizeof(config));
        config.format = 2;
        config.mode = modes[i];
        int64_t start = get_perf_count();
        vontuk_func.module_output_get(context, config);
        // Only the middle pass, with mode 1, is reported. The division yields milliseconds when
        // the counter runs in nanoseconds: 2500000 becomes 2.5.
        if (i == 1)
            printf("show_profile.module_output_get: %2f ms \n\n", (get_perf_count() - start) / 1e6);
    }
    vontuk_func.util_getProfileInfo(context, &profile);
    // Byte counts are divided by 1048576, so 3145728 prints as 3; times go from microseconds to
    // milliseconds, so 2500 prints as 2.5.
    auto mb = [](double bytes) { return static_cast<float>(bytes) * (1.0 / (1 << 20)); };
    auto ms = [](double us) { return static_cast<float>(us) / 1000.0; };
    printf("inference time:  %2f ms\n\n", ms(static_cast<double>(profile.inference_time_us)));
    printf("memory_usage:  %2f MB\n\n", mb(static_cast<double>(profile.memory_usage)));
    printf("mem_pool_size:  %2f MB\n\n", mb(static_cast<double>(profile.mem_pool_size)));
    printf("mem_pool_used:  %2f MB\n\n", mb(static_cast<double>(profile.mem_pool_used)));
    printf("mem_alloced_base:  %2f MB\n\n", mb(static_cast<double>(profile.mem_alloced_base)));
    printf("sram_read:  %2f MB\n\n", mb(static_cast<double>(profile.sram_read)));
    printf("sram_write:  %2f MB\n\n", mb(static_cast<double>(profile.sram_write)));
    printf("dram_read:  %2f MB\n\n", mb(static_cast<double>(profile.dram_read)));
    printf("dram_write:  %2f MB\n\n", mb(static_cast<double>(profile.dram_write)));
    printf("dram_total:  %2f MB\n\n", mb(static_cast<double>(profile.dram_read + profile.dram_write)));
    printf("hw_op:  %4f ms\n\n", ms(profile.hw_op_time_us));
    printf("sw_op:  %4f ms\n\n", ms(profile.sw_op_time_us));
    printf("hw_op+sw_op:  %4f ms\n\n",
           ms(static_cast<double>(profile.hw_op_time_us) + profile.sw_op_time_us));
    printf("mem_alloced_umd:  %2f MB\n\n", mb(static_cast<double>(profile.mem_alloced_umd)));
    vontuk_func.util_disableProfile(context, &profile);
}
