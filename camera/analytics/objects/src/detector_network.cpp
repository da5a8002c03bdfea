// Network wrapper of the single-class detector families: loads the member's
// model, checks its outputs against the member's grids, runs one image and
// decodes the quantised outputs into the record's result boxes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "detector_network.h"
#include "nn_vontuk_api.h"
#include "object_network.h"
#include "qvo_iva_image.h"
#include "qvo_iva_nn.h"

namespace {

// Set-up steps named by the "CHECK PTR" lines.
enum SetupCheck {
    // These numbers are what fail() prints after "CHECK PTR", so a changed value changes the
    // meaning of a log line.
    kCheckRecord = 1,
    kCheckBoxes = 2,
    kCheckTensors = 3,
    kCheckInstance = 4,
    kCheckInputInfo = 5,
    kCheckOutputInfo = 6,
    kCheckInputBuffer = 7,
    kCheckOutputs = 8,
};
// Numbered from 11 to stay clear of the set-up steps: step 12 is printed under the same "CHECK
// PTR" wording, step 11 as "CHECK STATUS".
enum RunCheck { kCheckInputSet = 11, kCheckOutputGet = 12 };

std::string Name(const DetectorMember &m, const char *suffix) {
    return std::string(m.family) + suffix;
}

// The output that holds level l: type 2 returns the finest level first.
int OutputOfLevel(const DetectorMember &m, cvx_hw_type_t hw, int level) {
    // With three levels on type 2, level 0 is output 2 and level 2 is output 0. The mapping is its
    // own inverse, so detector_network_init uses the same expression to turn an output index into
    // a level.
    return hw == 2 ? m.levels - 1 - level : level;
}

}  // namespace

// Also called by detector_network_init on half-built records. The record comes from calloc, so
// whatever was not reached yet is null or zero here, and the boxes pointer can go to free() as it
// is.
void detector_network_deinit(const DetectorMember &m, detector_network_t *net) {
    if (net == nullptr) {
        printf("The %s_detect_network_handle pointer is NULL\n", m.family);
        return;
    }
    ReleaseNetworkInstance(net->context, net->instance, net->memory_mode);
    // A model created before a refused check is destroyed too: it would
    // otherwise stay with the NN SDK for the life of the process.
    if (net->context != nullptr)
        vontuk_func.module_destroy(net->context);
    free(net->boxes);
    free(net);
}

// Builds the whole record or returns null: each refused step goes through fail(), which releases
// what exists so far. The caller owns the result and hands it back to detector_network_deinit.
detector_network_t *detector_network_init(const DetectorMember &m, const char *model_dir) {
    const std::string fn = Name(m, "_detect_network_init");
    if (model_dir == nullptr) {
        printf("%s model directory is NULL\n", fn.c_str());
        return nullptr;
    }
    const int log = get_param_env(m.setup_log_env, 0);
    // The strings are joined without a separator, so model_dir has to end with one: "models" and
    // "fire_detect_v2p0.nb" would give "modelsfire_detect_v2p0.nb".
    const std::string path = std::string(model_dir) + m.model_file;
    auto fail = [&](detector_network_t *net, int check) -> detector_network_t * {
        printf("%s CHECK PTR %d\n", fn.c_str(), check);
        if (m.init_fail != nullptr)
            puts(m.init_fail);
        if (net != nullptr)
            detector_network_deinit(m, net);
        return nullptr;
    };
    // The zeroed memory matters: ready stays 0 until the end and fail() can release the record
    // after any step.
    auto *net = static_cast<detector_network_t *>(calloc(1, sizeof(detector_network_t)));
    if (net == nullptr)
        return fail(net, kCheckRecord);
    // detector_network_process clears the same kDetectorMaxBoxes entries before a run, so the two
    // sizes have to change together.
    net->boxes = static_cast<detector_result_box_ *>(calloc(kDetectorMaxBoxes, sizeof(detector_result_box_)));
    if (net->boxes == nullptr)
        return fail(net, kCheckBoxes);
    TimerInit(net->timer, m.alias, m.perf_env, m.perf_step_env);
    net->platform.hw_type = -1;
    // A provisional value for the case that no instance comes back; it is settled below once the
    // hardware type is known.
    net->memory_mode = 1;
    net->instance = init_vontuk_network(path.c_str(), &net->platform, 0, 1);
    nn_instance_t *inst = net->instance;
    // Step 3 in the log means no instance came back, step 4 that the instance has no context.
    if (inst == nullptr)
        return fail(net, kCheckTensors);
    // The SDK allocates the input buffers on type 2: a refusal below must
    // release them the way they were made.
    const cvx_hw_type_t hw = net->platform.hw_type;
    if (hw != 0 && hw != 1)
        net->memory_mode = 0;
    // Stored before the remaining checks, so that a refusal from here on also destroys the model
    // in detector_network_deinit.
    net->context = inst->context;
    if (net->context == nullptr)
        return fail(net, kCheckInstance);
    if (inst->in_info == nullptr || inst->in_info->num == 0)
        return fail(net, kCheckInputInfo);
    if (inst->out_info == nullptr)
        return fail(net, kCheckOutputInfo);
    if (inst->in_bufs == nullptr || inst->in_bufs->num == 0 || inst->in_bufs->buffers[0] == nullptr ||
        inst->in_bufs->buffers[0]->data == nullptr)
        return fail(net, kCheckInputBuffer);
    // Borrowed from the instance: qvo_image_preprocess gets this memory as its target on each run,
    // and the record does not free it by itself.
    net->memory.data = inst->in_bufs->buffers[0]->data;

    const tensor_info *outs = inst->out_info;
    if (outs->valid == 1) {
        if (log) {
            puts("the output buffer info is get success");
            printf("the output tensor number is %d\n", outs->num);
        }
        // Bounded by the member's levels as well as by the model's outputs, so extra outputs
        // cannot write past the per-level tables. Too few outputs are refused below.
        for (uint32_t i = 0; i < outs->num && i < static_cast<uint32_t>(m.levels); ++i) {
            const info_t &o = outs->info[i];
            // Scales and zero points are kept in level order. For the four-level cigarette member
            // on type 2, output 0 fills slot 3 and output 3 fills slot 0.
            const int slot = hw == 2 ? m.levels - 1 - static_cast<int>(i) : static_cast<int>(i);
            net->scales[slot] = o.scale;
            net->zero_points[slot] = static_cast<float>(o.zp);
            if (log) {
                printf("the output[0] data_format:%d\n", o.data_format);
                printf("the output[0] quantization_format:%d\n", o.quantization_format);
                printf("the output[0] sizes_of_dim:%d,%d,%d,%d\n", o.sizes_of_dim[0], o.sizes_of_dim[1],
                       o.sizes_of_dim[2], o.sizes_of_dim[3]);
                printf("the output[i] zp=%d, scale=%f\n", o.zp, o.scale);
            }
        }
    }
    // The decoder reads grid x 3 x K bytes of every level: a model with less
    // would be read past its ends.
    if (outs->valid != 1 || outs->info == nullptr || outs->num < static_cast<uint32_t>(m.levels)) {
        printf("%s the model has %u outputs, %d expected\n", fn.c_str(), outs->info ? outs->num : 0, m.levels);
        return fail(net, kCheckOutputs);
    }
    for (int l = 0; l < m.levels; ++l) {
        const int o = OutputOfLevel(m, hw, l);
        // Three anchors per grid cell: a 32 x 18 level needs 32 x 18 x 3 = 1728 times Channels()
        // values.
        const int want = m.Columns(l) * m.Rows(l) * 3 * m.Channels();
        const int have = nn_tensor_elements4(outs->info[o]);
        // A larger output passes. Wider elements do not, because the decoder reads single bytes.
        if (have < want || nn_tensor_element_bytes(outs->info[o].data_format) != 1) {
            printf("%s the output[%d] holds %d values of format %u, %d 8-bit values expected\n", fn.c_str(), o,
                   have, outs->info[o].data_format, want);
            return fail(net, kCheckOutputs);
        }
    }
    // Three bytes per pixel: 1024 x 576 gives 1769472 and 512 x 288 gives 442368. A model with a
    // smaller input is refused, since a full image of this size is written into its buffer.
    const int inputBytes = m.width * m.height * 3;
    if (nn_tensor_elements4(inst->in_info->info[0]) < inputBytes) {
        printf("%s the input holds fewer than %d values\n", fn.c_str(), inputBytes);
        return fail(net, kCheckInputInfo);
    }
    net->input.size = inputBytes;
    // Raw planar bytes on types 0 and 1, the model's own bytes on type 2.
    if (hw == 0 || hw == 1) {
        net->output_request.format = 1;
        net->input.input_type = 3;
    } else {
        net->output_request.format = 2;
        net->input.input_type = 4;
    }
    // Set last, because detector_network_process takes this flag as proof that all checks above
    // have passed.
    net->ready = 1;
    return net;
}

// Returns -1 for a bad record or image, the SDK's own status when the input is refused, and 0
// otherwise. The results stay in net->boxes and net->count until the next run overwrites them, so
// callers sharing a network must keep it locked until they have read them.
int detector_network_process(const DetectorMember &m, detector_network_t *net, cv::Mat *image,
                             detector_detect_param_t param) {
    const std::string fn = Name(m, "_detect_network_process");
    if (net == nullptr || net->ready == 0 || net->instance == nullptr) {
        printf("%s CHECK PTR %d\n", fn.c_str(), 0);
        return -1;
    }
    // Cleared before the image is checked, so a refused image does not leave the previous run's
    // boxes behind.
    memset(net->boxes, 0, kDetectorMaxBoxes * sizeof(*net->boxes));
    net->count = 0;
    // Written straight into the model's input buffer: nothing else fits.
    if (image == nullptr || image->cols != m.width || image->rows != m.height || image->type() != CV_8UC3 ||
        !image->isContinuous()) {
        printf("%s: the image must be %dx%d, 8-bit BGR, continuous\n", fn.c_str(), m.width, m.height);
        return -1;
    }
    // The stamps separate three phases: preparing and setting the input, fetching the output, and
    // decoding. An early return sets stamp_count back to 0 so that the next image starts a new
    // series.
    TimerStamp(net->timer);
    qvo_image_preprocess(*image, net->input, net->memory, &net->platform, net->instance->in_info);
    int status = vontuk_func.module_input_set(net->context, &net->input);
    if (status != 0) {
        printf("%s CHECK STATUS %d\n", fn.c_str(), kCheckInputSet);
        net->timer.stamp_count = 0;
        return status;
    }
    TimerStamp(net->timer);
    __nnout *outputs = vontuk_func.module_output_get(net->context, net->output_request);
    // A missing output still returns 0, with count left at 0: the caller sees a successful run
    // without boxes.
    if (outputs == nullptr) {
        printf("%s CHECK PTR %d\n", fn.c_str(), kCheckOutputGet);
        net->timer.stamp_count = 0;
        return 0;
    }
    TimerStamp(net->timer);
    unsigned count = 0;
    // The scales and zero points are in level order while out_info keeps the model's output order;
    // the hardware type passed along tells how the two relate.
    detector_decode(m, outputs, net->boxes, &count, param, net->scales, net->zero_points,
                    net->instance->out_info->info, net->platform.hw_type);
    net->count = static_cast<int>(count);
    TimerEnd(net->timer);
    return 0;
}

extern "C" {

// Pastes the family prefix into three exported functions that forward to the shared code with the
// member bound. The family's own record and parameter types must be interchangeable with the
// detector_ ones, as they are passed through without a cast. The prefix is case-sensitive, hence
// Ebike_detect_network_init.
#define DETECTOR_NETWORK(F, MEMBER)                                                                          \
    F##_detect_network_t *F##_detect_network_init(const char *model_dir) {                                   \
        return detector_network_init(MEMBER, model_dir);                                                     \
    }                                                                                                        \
    int F##_detect_network_process(F##_detect_network_t *net, cv::Mat *image, F##_detect_param_t param) {    \
        return detector_network_process(MEMBER, net, image, param);                                          \
    }                                                                                                        \
    void F##_detect_network_deinit(F##_detect_network_t *net) { detector_network_deinit(MEMBER, net); }
DETECTOR_NETWORK(cigarette, kCigaretteMember)
DETECTOR_NETWORK(catdog, kCatdogMember)
DETECTOR_NETWORK(mouse, kMouseMember)
DETECTOR_NETWORK(phone, kPhoneMember)
DETECTOR_NETWORK(fire, kFireMember)
DETECTOR_NETWORK(Ebike, kEbikeMember)
#undef DETECTOR_NETWORK

}  // extern "C"
