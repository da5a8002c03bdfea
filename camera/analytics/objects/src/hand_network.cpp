// Wrappers of the hand detector (two sizes) and the gesture classifier.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hand_network.h"
#include "nn_vontuk_api.h"
#include "object_network.h"
#include "qvo_iva_image.h"
#include "qvo_iva_nn.h"

namespace {

const char *kDetInit = "QVO_hand_detect_network_init";
const char *kClassInit = "QVO_hand_class_qvo_network_init";

// The size stored at init identifies the model, so the width alone is enough to tell the two
// apart.
const DetectorMember &MemberOf(const hand_detect_network_t *net) {
    return net->input_width == kHand1024Member.width ? kHand1024Member : kHand512Member;
}

// A copy of a tensor description the record owns.
bool CopyInfo(tensor_info &to, const tensor_info *from) {
    to = *from;
    // Cleared before anything can fail: the plain copy above still points at the array of the
    // instance, and the deinit would otherwise free memory that the record does not own.
    to.info = nullptr;
    if (from->info == nullptr || from->num == 0)
        return true;
    to.info = static_cast<info_t *>(malloc(sizeof(info_t) * from->num));
    if (to.info == nullptr)
        return false;
    memcpy(to.info, from->info, sizeof(info_t) * from->num);
    return true;
}

}  // namespace

extern "C" {

// Also the clean-up of a failed init, so it must accept a record filled only in part. That works
// because the record starts zeroed and its context stays null until the instance has given one.
void QVO_hand_detect_network_deinit(hand_detect_network_t *net) {
    if (net == nullptr) {
        puts("The y_hand_detect_network_QVO pointer is NULL");
        return;
    }
    // The instance goes before its context is destroyed. The memory mode has to be the one settled
    // at init, as it is passed on for the release.
    ReleaseNetworkInstance(net->context, net->instance, net->memory_mode);
    // A model created before a refused check is destroyed too.
    if (net->context != nullptr)
        vontuk_func.module_destroy(net->context);
    free(net);
}

// Loads the model, checks its tensors against the decoder's grid and returns a record ready to
// run. The caller owns it and ends it with QVO_hand_detect_network_deinit; null means that all was
// released again.
hand_detect_network_t *QVO_hand_detect_network_init(const char *model_dir, int size) {
    if (model_dir == nullptr) {
        printf("%s model directory is NULL\n", kDetInit);
        return nullptr;
    }
    // Any size other than 1024 selects the 512 model.
    const DetectorMember &m = size == 1024 ? kHand1024Member : kHand512Member;
    const int log = get_param_env("HAND_DET_LOG_EN", 0);
    // Joined without a separator, so model_dir must end with a slash: "models/" gives
    // "models/hand_detect_512.nb".
    const std::string path = std::string(model_dir) + m.model_file;
    auto *net = static_cast<hand_detect_network_t *>(calloc(1, sizeof(hand_detect_network_t)));
    // Common exit for each failure after the allocation. A number other than 0 is printed to tell
    // which check stopped the init; 0 prints none. The lambda sees net by reference, so it
    // releases the record as it stands at that moment.
    auto fail = [&](int check) -> hand_detect_network_t * {
        if (check != 0)
            printf("%s CHECK PTR %d\n", kDetInit, check);
        if (net != nullptr)
            QVO_hand_detect_network_deinit(net);
        puts("hand detect network set up fail");
        return nullptr;
    };
    if (net == nullptr)
        return fail(375);
    net->input_width = m.width;
    net->input_height = m.height;
    net->input_channels = 3;
    TimerInit(net->timer, m.alias, m.perf_env, m.perf_step_env);
    net->profile_enable = get_param_env("HAND_DETECT_PROFILE_EN", 0);
    // Starts as -1; init_vontuk_network gets the address of the platform, and the type read back
    // afterwards steers the memory mode, the output order and the formats.
    net->platform.hw_type = -1;
    net->memory_mode = 1;
    net->instance = init_vontuk_network(path.c_str(), &net->platform, 0, 1);
    nn_instance_t *inst = net->instance;
    if (inst == nullptr)
        return fail(419);
    const cvx_hw_type_t hw = net->platform.hw_type;
    if (hw != 0 && hw != 1)
        net->memory_mode = 0;  // the SDK made the input buffers
    net->context = inst->context;
    if (net->context == nullptr)
        return fail(422);
    if (inst->in_info == nullptr || inst->in_info->num == 0 || inst->in_info->info == nullptr)
        return fail(425);
    if (inst->out_info == nullptr)
        return fail(428);
    if (inst->in_bufs == nullptr || inst->in_bufs->num == 0 || inst->in_bufs->buffers[0] == nullptr)
        return fail(430);
    if (inst->in_bufs->buffers[0]->data == nullptr)
        return fail(433);
    // Points into the input buffer of the instance, which stays the owner, so the deinit does not
    // free it separately.
    net->memory.data = inst->in_bufs->buffers[0]->data;
    const tensor_info *outs = inst->out_info;
    if (outs->valid == 1 && outs->info != nullptr) {
        if (log) {
            puts("the output buffer info is get success");
            printf("the output tensor number is %d\n", outs->num);
        }
        for (uint32_t k = 0; k < outs->num && k < 3; ++k) {
            const info_t &o = outs->info[k];
            // On type 2 the outputs come in reverse order, so output 0 goes to slot 2. The scales
            // and zero points are thus stored by decoder level, whatever order the model uses.
            const int slot = hw == 2 ? 2 - static_cast<int>(k) : static_cast<int>(k);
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
    // The decoder reads grid x 18 bytes of each level and the preprocessing
    // writes the whole input: a smaller model would be read or written past
    // its ends.
    if (outs->valid != 1 || outs->info == nullptr || outs->num < 3) {
        printf("%s the model has %u outputs, 3 expected\n", kDetInit, outs->info ? outs->num : 0);
        return fail(0);
    }
    for (int l = 0; l < 3; ++l) {
        // The same reversal as above, so each grid is compared with the output that really feeds
        // it.
        const int o = hw == 2 ? 2 - l : l;
        // Three anchors in each cell, each with m.Channels() values. Fewer values or a format that
        // is not one byte wide is refused.
        const int want = m.Columns(l) * m.Rows(l) * 3 * m.Channels();
        const int have = nn_tensor_elements4(outs->info[o]);
        if (have < want || nn_tensor_element_bytes(outs->info[o].data_format) != 1) {
            printf("%s the output[%d] holds %d values of format %u, %d 8-bit values expected\n", kDetInit, o,
                   have, outs->info[o].data_format, want);
            return fail(0);
        }
    }
    // Three bytes per pixel: 442368 for 512 x 288 and 1769472 for 1024 x 576.
    const int inputBytes = m.width * m.height * 3;
    if (nn_tensor_elements4(inst->in_info->info[0]) < inputBytes) {
        printf("%s the input holds fewer than %d values\n", kDetInit, inputBytes);
        return fail(0);
    }
    net->input.size = inputBytes;
    net->input.input_type = hw == 2 ? 4 : 3;
    net->output_request.format = hw == 2 ? 2 : 1;
    // Set after the last check, since the process function refuses a record without it.
    net->initialised = 1;
    puts("hand detect network set up success");
    return net;
}

// Runs one image of network size and appends the hands found to nodes, in pixels of frame. The
// frame itself serves the decoder, which takes the image bounds from it. The record holds the
// buffers and timer of the run, so calls on one record must not overlap; iva_hand_detect_process
// holds detect_mutex for this.
int QVO_hand_detect_network_process(hand_detect_network_t *net, cv::Mat *image, cv::Mat *frame, int swipe,
                                    float scale, std::vector<hand_node_t> *nodes) {
    if (net == nullptr || net->initialised == 0 || net->instance == nullptr || frame == nullptr ||
        nodes == nullptr) {
        puts("The y_hand_detect_network_QVO pointer is NULL");
        return -1;
    }
    const DetectorMember &m = MemberOf(net);
    // Written straight into the model's input buffer: nothing else fits.
    if (image == nullptr || image->cols != m.width || image->rows != m.height || image->type() != CV_8UC3 ||
        !image->isContinuous()) {
        printf("QVO_hand_detect_network_process: the image must be %dx%d, 8-bit BGR, continuous\n", m.width,
               m.height);
        return -1;
    }
    TimerStamp(net->timer);
    // Fills the input buffer through net->memory, so it has to come before the input is set and
    // the outputs are fetched.
    qvo_image_preprocess(*image, net->input, net->memory, &net->platform, net->instance->in_info);
    vontuk_func.module_input_set(net->context, &net->input);
    TimerStamp(net->timer);
    show_profile(net->context, net->profile_enable);
    __nnout *outputs = vontuk_func.module_output_get(net->context, net->output_request);
    TimerStamp(net->timer);
    // Remembers how many hands the caller already had, so that the swipe step below gets the new
    // ones alone.
    const size_t first = nodes->size();
    // Null outputs are accepted here and add no hands, so such a run still returns 0, unlike in
    // the classifier below.
    qvo_PostProcessQVOHand(outputs, *frame, scale, *nodes, net->scales, net->zero_points, net->input_width,
                           net->input_height, net->instance->out_info->info, net->platform.hw_type,
                           net->conf_threshold);
    TimerEnd(net->timer);
    // The pointer is taken after decoding because appending may have moved the vector. Hands is
    // one instance for the whole process, not one per network.
    if (swipe != 0)
        Hands::GetInstance().Update(nodes->data() + first, nodes->size() - first);
    return 0;
}

// Like the detector's deinit, it also clears up after a failed init: the pointers start as null,
// and free() accepts null.
void QVO_hand_class_qvo_network_deinit(hand_class_network_t *net) {
    puts("hand_class2 deinit");
    if (net == nullptr) {
        puts("The hand_class_network_QVO pointer is NULL");
        return;
    }
    ReleaseNetworkInstance(net->context, net->instance, 0);
    // These arrays are the copies made by CopyInfo, separate from those of the instance, so they
    // are freed here.
    free(net->in_info.info);
    free(net->out_info.info);
    if (net->context != nullptr)
        vontuk_func.module_destroy(net->context);
    free(net->class_scores);
    free(net);
}

// Loads the gesture model and returns a record owned by the caller, or null with everything
// released. As with the detector, model_dir must end with a slash.
hand_class_network_t *QVO_hand_class_qvo_network_init(const char *model_dir) {
    if (model_dir == nullptr) {
        printf("%s model directory is NULL\n", kClassInit);
        return nullptr;
    }
    const std::string path = std::string(model_dir) + "hand_class2_binary.nb";
    auto *net = static_cast<hand_class_network_t *>(calloc(1, sizeof(hand_class_network_t)));
    auto fail = [&](int check) -> hand_class_network_t * {
        if (check != 0)
            printf("%s CHECK PTR %d\n", kClassInit, check);
        if (net != nullptr)
            QVO_hand_class_qvo_network_deinit(net);
        puts("hand_class_network_setup failed");
        return nullptr;
    };
    // Without a record there is nothing to release, and fail skips the deinit.
    if (net == nullptr)
        return fail(45);
    net->class_scores = static_cast<float *>(calloc(kHandClasses, sizeof(float)));
    if (net->class_scores == nullptr)
        return fail(45);
    net->platform.hw_type = -1;
    net->instance = init_vontuk_network(path.c_str(), &net->platform, 1, 0);
    nn_instance_t *inst = net->instance;
    if (inst == nullptr || inst->in_info == nullptr || inst->out_info == nullptr)
        return fail(0);
    // Stored before the copies below can fail, so that the deinit finds the context and destroys
    // it.
    net->context = inst->context;
    if (!CopyInfo(net->in_info, inst->in_info) || !CopyInfo(net->out_info, inst->out_info))
        return fail(0);
    net->input.size = kHandClassInputBytes;
    net->input.input_type = 4;
    if (net->context == nullptr)
        return fail(91);
    net->initialised = 1;
    if (inst->in_bufs == nullptr || inst->in_bufs->num == 0 || inst->in_bufs->buffers[0] == nullptr)
        return fail(100);
    if (inst->in_bufs->buffers[0]->data == nullptr)
        return fail(103);
    net->memory.data = inst->in_bufs->buffers[0]->data;
    // The run copies ten floats of output 0 and writes 49152 input bytes.
    const tensor_info *outs = inst->out_info;
    // The count must match exactly, since the class index is the position in this output; the
    // input test below accepts a larger buffer.
    if (outs->num < 1 || outs->info == nullptr || nn_tensor_elements4(outs->info[0]) != kHandClasses) {
        printf("%s the output 0 is not %d values\n", kClassInit, kHandClasses);
        return fail(0);
    }
    if (nn_tensor_elements4(inst->in_info->info[0]) < kHandClassInputBytes) {
        printf("%s the input holds fewer than %d values\n", kClassInit, kHandClassInputBytes);
        return fail(0);
    }
    TimerInit(net->timer, "HandClass", "HAND_PERF_EN", "HAND_PERF_STEP");
    net->profile_enable = get_param_env("HAND_PROFILE_EN", 0);
    puts("hand class network set up success");
    return net;
}

// Classifies one crop and leaves the best class and score in the record. The caller reads them
// before the next run replaces them, which is why iva_hand_class_2 keeps class_mutex locked around
// both.
int QVO_hand_class_qvo_network_process(hand_class_network_t *net, cv::Mat *image) {
    if (net == nullptr || net->initialised == 0 || net->instance == nullptr) {
        printf("Please check the validity of the parameters for QVO_hand_class_network_process \n");
        return -1;
    }
    if (image == nullptr || image->data == nullptr || image->total() == 0) {
        printf("the input image for QVO_hand_class_network_process is empty !\n");
        return -1;
    }
    // The pixels go into a fixed input buffer, so another size, another pixel type or gaps between
    // the rows cannot be accepted.
    if (image->cols != kHandClassSide || image->rows != kHandClassSide || image->type() != CV_8UC3 ||
        !image->isContinuous()) {
        printf("the input image for QVO_hand_class_network_process is wrong size !\n");
        return -1;
    }
    TimerStamp(net->timer);
    qvo_image_preprocess(*image, net->input, net->memory, &net->platform, net->instance->in_info);
    vontuk_func.module_input_set(net->context, &net->input);
    TimerStamp(net->timer);
    show_profile(net->context, net->profile_enable);
    __nnout *outputs = vontuk_func.module_output_get(net->context, net->output_request);
    if (outputs == nullptr || outputs[0].buf == nullptr) {
        printf("%s CHECK PTR %d\n", "QVO_hand_class_qvo_network_process", 215);
        // Wipes the scores of the previous run, so that they cannot be taken for a result of this
        // one.
        memset(net->class_scores, 0, kHandClasses * sizeof(float));
        // TimerEnd is not reached on this path, so the stamps already taken are dropped and do not
        // mix with those of the next run.
        net->timer.stamp_count = 0;
        puts("hand class process fail");
        return -1;
    }
    memcpy(net->class_scores, outputs[0].buf, kHandClasses * sizeof(float));
    net->class_count = kHandClasses;
    // A score must be above 0 to win, and a tie keeps the lower index: 0.1, 0.7, 0.7 gives class
    // 1. If no score is above 0, the result is class 0 with score 0, which iva_hand_class_2 turns
    // into -1 for any positive threshold.
    float best = 0;
    int8_t k = 0;
    for (int i = 0; i < kHandClasses; ++i) {
        if (net->class_scores[i] > best) {
            best = net->class_scores[i];
            k = static_cast<int8_t>(i);
        }
    }
    net->best_class = k;
    net->best_score = best;
    TimerEnd(net->timer);
    return 0;
}

}  // extern "C"
