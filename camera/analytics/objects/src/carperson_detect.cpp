// Wrappers of "carperson_detectv2.nb", written once for the
// person family (class 1) and the car family (class 0).
#include "carperson_detect.h"
#include "object_network.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "nn_vontuk_api.h"
#include "qvo_iva_image.h"
#include "qvo_iva_nn.h"

namespace {

// What differs between the two families.
struct FamilySpec {
    // Goes to TimerInit together with the two perf names below, so a family's timing has its own
    // name and its own switches.
    const char *label;
    const char *log_env;
    const char *perf_env;
    const char *perf_step_env;
    const char *init_name;
    const char *process_name;
    const char *init_fail;
    const char *null_deinit;
    const char *end_message;  // null: deinit prints nothing
    bool per_frame_format;    // person recomputes the output format each frame
    int no_output_check;      // 0: no message when no output comes back
    // Numbers printed after "CHECK STATUS" when Process gets a non-zero status from
    // module_input_set or from the decoder.
    int input_check, decode_check;
    int checks[8];  // record, result area, instance, context, in_info, out_info, in_bufs, input data
};

// The 0 after `true` is no_output_check: a frame without output passes silently for this family,
// while the car family prints 175.
const FamilySpec kPerson = {"PersonDet",
                            "PERSON_DET_LOG_EN",
                            "PD_PERFORMANCE_EN",
                            "PD_PERFORMANCE_STEP_EN",
                            "person_detect_network_init",
                            "person_detect_network_process",
                            "The person detect network init fail",
                            "The person_detect_network_handle pointer is NULL",
                            "end of person_detect",
                            true,
                            0,
                            179,
                            205,
                            {31, 51, 68, 73, 76, 79, 81, 85}};
// With per_frame_format false, the output format chosen at the end of Init stays in force for the
// whole life of the handle.
const FamilySpec kCar = {"CarDet",
                         "CAR_DET_LOG_EN",
                         "LP_PERFORMANCE_EN",
                         "LP_PERFORMANCE_STEP",
                         "car_detect_network_init",
                         "car_detect_network_process",
                         "The car detect network init fail",
                         "The car_detect_network_handle pointer is NULL",
                         nullptr,
                         false,
                         175,
                         168,
                         186,
                         {31, 46, 65, 68, 71, 74, 76, 79}};

// Init joins this name to model_dir with no separator, so the caller's folder has to end in one.
constexpr const char *kModelFile = "carperson_detectv2.nb";
// Grid sizes by SDK output index, finest first: output 0 has 64 x 36 = 2304 cells, output 2 has 16
// x 9 = 144.
constexpr int kColumns[3] = {64, 32, 16};
constexpr int kRows[3] = {36, 18, 9};

// ---- wrapper ----

template <class Net>
void Deinit(const FamilySpec &spec, Net *net) {
    // Init also gets here with null when the handle itself could not be allocated, so that failure
    // prints this message too.
    if (net == nullptr) {
        puts(spec.null_deinit);
        return;
    }
    // memory_mode tells the release how the input buffers were made, so it has to be right by the
    // time a partly built handle arrives here.
    ReleaseNetworkInstance(net->context, net->instance, net->memory_mode);
    // Also the handle of an init refused after the model was created: it
    // would otherwise stay with the NN SDK for the life of the process.
    if (net->context != nullptr)
        vontuk_func.module_destroy(net->context);
    // Both blocks come from calloc in Init, hence free. A null boxes pointer, left by a failed
    // second allocation, is harmless to free.
    free(net->boxes);
    free(net);
    if (spec.end_message != nullptr)
        puts(spec.end_message);
}

// Builds the handle in stages. A refusal at any stage after the model_dir test goes through
// `fail`, which prints that stage's number from spec.checks, hands the partial handle to Deinit
// and returns null, so the caller has nothing to release.
template <class Net>
Net *Init(const FamilySpec &spec, const char *model_dir) {
    if (model_dir == nullptr) {
        printf("%s model directory is NULL\n", spec.init_name);
        return nullptr;
    }
    const int log = get_param_env(spec.log_env, 0);
    const std::string path = std::string(model_dir) + kModelFile;
    auto fail = [&](Net *net, int check) -> Net * {
        printf("%s CHECK PTR %d\n", spec.init_name, check);
        puts(spec.init_fail);
        Deinit(spec, net);
        return nullptr;
    };
    // The zeroed memory is what lets Deinit run on a half-built handle: pointers not reached yet
    // are null, and `initialised` stays 0 until the last step.
    Net *net = static_cast<Net *>(calloc(1, sizeof(Net)));
    if (net == nullptr)
        return fail(net, spec.checks[0]);
    TimerInit(net->timer, spec.label, spec.perf_env, spec.perf_step_env);
    using Box = typename std::remove_pointer<decltype(net->boxes)>::type;
    // Box is deduced from the handle's own field, so each family gets an area of its own box type.
    // Process clears the same kCarPersonMaxBoxes entries before a frame.
    net->boxes = static_cast<Box *>(calloc(kCarPersonMaxBoxes, sizeof(Box)));
    if (net->boxes == nullptr)
        return fail(net, spec.checks[1]);
    net->platform.hw_type = -1;
    // Starting value for the case where no instance comes back; it is lowered to 0 below once the
    // hardware type is known to be neither 0 nor 1.
    net->memory_mode = 1;
    net->instance = init_vontuk_network(path.c_str(), &net->platform, 0, 1);
    nn_instance_t *inst = net->instance;
    if (inst == nullptr)
        return fail(net, spec.checks[2]);
    // The SDK allocates the input buffers on hardware type 2: a refusal below
    // must release them the way they were made.
    if (net->platform.hw_type != 0 && net->platform.hw_type != 1)
        net->memory_mode = 0;
    // From here on a refusal also destroys the module, because Deinit tests this copy of the
    // context.
    net->context = inst->context;
    if (net->context == nullptr)
        return fail(net, spec.checks[3]);
    if (inst->in_info == nullptr)
        return fail(net, spec.checks[4]);
    if (inst->out_info == nullptr)
        return fail(net, spec.checks[5]);
    if (inst->in_bufs == nullptr)
        return fail(net, spec.checks[6]);
    if (inst->in_bufs->num == 0 || inst->in_bufs->buffers[0] == nullptr || inst->in_bufs->buffers[0]->data == nullptr)
        return fail(net, spec.checks[7]);
    // Borrowed from the instance: preprocessing writes the frame here, and Deinit does not free it
    // separately.
    net->memory.data = inst->in_bufs->buffers[0]->data;

    const tensor_info *outs = inst->out_info;
    if (outs->valid == 1) {
        if (log) {
            puts("the output buffer info is get success");
            printf("the output tensor number is %d\n", outs->num);
        }
        // Stored in reverse: output 0 fills slot 2 and output 2 fills slot 0, the order in which
        // Process hands the arrays to the decoder. The bound of 3 also keeps the unsigned index 2
        // - i from wrapping.
        for (uint32_t i = 0; i < outs->num && i < 3; ++i) {
            const info_t &o = outs->info[i];
            net->scales[2 - i] = o.scale;
            net->zero_points[2 - i] = static_cast<float>(o.zp);
            if (log) {
                printf("the output[0] data_format:%d\n", o.data_format);
                printf("the output[0] quantization_format:%d\n", o.quantization_format);
                printf("the output[0] sizes_of_dim:%d,%d,%d,%d\n", o.sizes_of_dim[0], o.sizes_of_dim[1],
                       o.sizes_of_dim[2], o.sizes_of_dim[3]);
                printf("the output[i] zp=%d, scale=%f\n", o.zp, o.scale);
            }
        }
    }
    // The decoder reads 21 values per cell of each of three outputs: a model
    // with less would be read past its ends.
    bool fits = outs->num >= 3 && outs->info != nullptr;
    // Testing `fits` first keeps the loop away from outs->info when there are fewer than three
    // outputs or no descriptions, and ends it at the first output that is too small.
    for (int i = 0; fits && i < 3; ++i) {
        // Gives 64 * 36 * 21 = 48384 values for output 0, then 12096 and 3024. A larger output is
        // accepted; a smaller one, or one whose elements are not one byte wide, is refused.
        const int want = kColumns[i] * kRows[i] * 21;
        const int have = nn_tensor_elements4(outs->info[i]);
        if (have < want || nn_tensor_element_bytes(outs->info[i].data_format) != 1) {
            printf("%s the output[%d] holds %d values of format %u, %d 8-bit values expected\n", spec.init_name, i,
                   have, outs->info[i].data_format, want);
            fits = false;
        }
    }
    // Shares its number with a missing out_info (79 for person, 74 for car); the message printed
    // in the loop tells the two apart when a tensor is to blame.
    if (!fits)
        return fail(net, spec.checks[5]);
    // Process announces kCarPersonInputBytes to the SDK for each frame, so the model's input has
    // to hold at least that many values.
    if (nn_tensor_elements4(inst->in_info->info[0]) < kCarPersonInputBytes) {
        printf("%s the input holds fewer than %d values\n", spec.init_name, kCarPersonInputBytes);
        return fail(net, spec.checks[4]);
    }

    net->input.size = kCarPersonInputBytes;
    // Hardware types 0 and 1 get output format 1 with input type 3, the others format 2 with input
    // type 4. The three settings belong together and must change together.
    if (net->memory_mode == 1 && (net->platform.hw_type == 0 || net->platform.hw_type == 1)) {
        net->output_request.format = 1;
        net->input.input_type = 3;
    } else {
        net->output_request.format = 2;
        net->input.input_type = 4;
        net->memory_mode = 0;
    }
    // Set last, since Process refuses a handle where it is still 0.
    net->initialised = 1;
    return net;
}

// Runs one frame: preprocess, set input, fetch outputs, decode. Returns -1 for a refused handle or
// image, the failing step's own status if the SDK or decoder reports one, and otherwise 0, which
// includes a frame without output.
template <class Net, class Decoder>
int Process(const FamilySpec &spec, Net *net, cv::Mat *image, person_detect_param_t param, Decoder decode) {
    if (net == nullptr || net->initialised == 0 || net->instance == nullptr) {
        printf("%s CHECK PTR %d\n", spec.process_name, 0);
        return -1;
    }
    // Cleared before the image is checked, so a refused image leaves zero boxes rather than those
    // of the previous frame.
    memset(net->boxes, 0, kCarPersonMaxBoxes * sizeof(*net->boxes));
    net->count = 0;
    // Written straight into the 442368-byte input buffer: nothing else fits.
    if (image == nullptr || image->cols != kCarPersonInputWidth || image->rows != kCarPersonInputHeight ||
        image->type() != CV_8UC3 || !image->isContinuous()) {
        printf("%s: the image must be %dx%d, 8-bit BGR, continuous\n", spec.process_name, kCarPersonInputWidth,
               kCarPersonInputHeight);
        return -1;
    }
    TimerStamp(net->timer);
    qvo_image_preprocess(*image, net->input, net->memory, &net->platform, net->instance->in_info);
    int status = vontuk_func.module_input_set(net->context, &net->input);
    if (status != 0) {
        printf("%s CHECK STATUS %d\n", spec.process_name, spec.input_check);
        // Each early exit after the first stamp resets the count, so an abandoned frame's stamps
        // do not run into the next frame's timing.
        net->timer.stamp_count = 0;
        return status;
    }
    TimerStamp(net->timer);
    if (spec.per_frame_format)
        net->output_request.format = net->platform.hw_type == 2 ? 2 : 1;
    __nnout *outputs = vontuk_func.module_output_get(net->context, net->output_request);
    // No output is treated as an empty result: the status is 0 and the count keeps the 0 set
    // above.
    if (outputs == nullptr) {
        if (spec.no_output_check != 0)
            printf("%s CHECK PTR %d\n", spec.process_name, spec.no_output_check);
        net->timer.stamp_count = 0;
        return 0;
    }
    TimerStamp(net->timer);
    status = decode(outputs, net->boxes, &net->count, param, net->scales, net->zero_points,
                    net->instance->out_info->info, net->platform.hw_type);
    if (status != 0) {
        printf("%s CHECK STATUS %d\n", spec.process_name, spec.decode_check);
        net->timer.stamp_count = 0;
        return status;
    }
    TimerEnd(net->timer);
    return 0;
}

}  // namespace

extern "C" {

person_detect_network_t *person_detect_network_init(const char *model_dir) {
    return Init<person_detect_network_t>(kPerson, model_dir);
}
int person_detect_network_process(person_detect_network_t *net, cv::Mat *image, person_detect_param_t param) {
    // The handle layout, messages and decoder are what set this call apart from the car one; the
    // steps are shared in Process.
    return Process(kPerson, net, image, param, qvo_PostProcessPersonDetect_fast);
}
void person_detect_network_deinit(person_detect_network_t *net) {
    Deinit(kPerson, net);
}

car_detect_network_t *car_detect_network_init(const char *model_dir) {
    return Init<car_detect_network_t>(kCar, model_dir);
}
// The parameter reaches Process as a person_detect_param_t, so the two parameter types must stay
// identical or convertible.
int car_detect_network_process(car_detect_network_t *net, cv::Mat *image, car_detect_param_t param) {
    return Process(kCar, net, image, param, qvo_PostProcessCarDetect_fast);
}
void car_detect_network_deinit(car_detect_network_t *net) {
    Deinit(kCar, net);
}

}  // extern "C"
