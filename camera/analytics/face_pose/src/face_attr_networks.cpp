// The attribute, mask, nose-cover and stereo liveness networks: model
// loading with the output checks their decoders rely on, one run each and
// the conversion of the outputs into probabilities or scores.
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "face_attr.h"
#include "face_pipeline.h"
#include "face_tensor.h"
#include "nn_base_tools.h"
#include "qvo_iva_image.h"

namespace {

// The records own their network; no class derives from the base here.
void DestroyNet(NNBaseNetwork *net) {
    // The unique_ptr deletes the network when this scope ends, and a null pointer is simply
    // ignored. Callers keep a dangling pointer afterwards, so they delete the record straight
    // away.
    std::unique_ptr<NNBaseNetwork> owned(net);
}

// Checks what a decoder reads of a freshly initialised network: the input
// geometry it is fed and at least `need[i]` values in output i. False after
// a message naming the model.
bool Fits(const NNBaseNetwork &net, const char *name, int size, const int *need, int outputs) {
    // The size must match exactly, since the callers prepare their crops for this one square
    // geometry.
    if (net.get_input_width() != size || net.get_input_height() != size) {
        printf("%s: the input is %dx%d, %dx%d expected\n", name, net.get_input_width(),
               net.get_input_height(), size, size);
        return false;
    }
    // Checked before the loop below, which indexes the size table up to `outputs`. Extra outputs
    // are accepted.
    if (net.get_output_node_num() < outputs) {
        printf("%s: the model has %d outputs, %d expected\n", name, net.get_output_node_num(), outputs);
        return false;
    }
    const int32_t *sizes = net.get_output_bufs_size();
    for (int i = 0; i < outputs; ++i) {
        // Larger outputs pass as well, so code that copies a whole output has to size its
        // destination from the model and not from `need`.
        if (sizes[i] < need[i]) {
            printf("%s: the output[%d] holds %d values, %d expected\n", name, i, sizes[i], need[i]);
            return false;
        }
    }
    return true;
}

// Builds a record of the given type around a loaded network and hands ownership to the caller, who
// releases it with the matching deinit. On failure the record and its network are freed here and
// null is returned.
template <class Record>
Record *InitRecord(const char *model_dir, const char *alias, const char *file, int size, const int *need,
                   int outputs, const char *failed) {
    auto *rec = new Record;
    rec->net = new NNBaseNetwork(alias);
    // Short-circuit order matters: Fits queries the geometry and output sizes, so it runs only
    // after the model has loaded.
    if (rec->net->nn_network_init(model_dir, file) != 0 || !Fits(*rec->net, file, size, need, outputs)) {
        DestroyNet(rec->net);
        delete rec;
        puts(failed);
        return nullptr;
    }
    return rec;
}

// Shared run for the four record types. The postprocess overload is picked by the type of `net`,
// so a new record type needs its own overload. Refused input, a failed run and a failed conversion
// all come back as -1, and the results then may be those of an earlier run.
template <class Record>
int Process(Record *net, cv::Mat &image) {
    if (net == nullptr || net->net == nullptr)
        return -1;
    net->net->start_perf_monitor();
    __nnout *outputs = nullptr;
    if (net->net->nn_network_process(image, &outputs) != 0)
        return -1;
    if (postprocess(net, outputs) != 0)
        return -1;
    net->net->end_perf_monitor();
    return 0;
}

// The two scores of the mask and nose networks, read by the element type the
// output is described with (unsigned on types 0 and 1, the model's own type
// above).
template <class Record>
int TwoScores(Record *net, __nnout *outputs) {
    // Fills net->prob with the raw values of output 0; no softmax is applied, so the pair need not
    // sum to 1.
    if (outputs == nullptr || net->net->get_output_node_num() < 1)
        return -1;
    info_t *infos = net->net->get_output_node_info();
    const int32_t *sizes = net->net->get_output_bufs_size();
    if (infos == nullptr || sizes == nullptr || outputs[0].buf == nullptr)
        return -1;
    const facedet::TensorReader reader(outputs[0].buf, infos[0]);
    // Caps the copy at the two scores the callers use. With fewer values in the output, the
    // remaining entries of prob would keep their former content; the check at init demands two.
    const int n = sizes[0] < 2 ? sizes[0] : 2;
    for (int i = 0; i < n; ++i)
        net->prob[i] = reader.At(static_cast<size_t>(i));
    return 0;
}

}  // namespace

// Approximates e^x by writing the exponent bits of a double directly. kK is 2^52 / (2 ln 2), so
// adding x * kK to a bit pattern scales the number by roughly e^(x/2). Dividing the upward pattern
// by the downward one gives e^x, and the shared offset kC cancels. For x = 0 both patterns are
// equal and the result is exactly 1. Inputs must stay below about 88, where e^x outgrows a float.
float face_fast_exp(float x) {
    constexpr double kK = 3248660424278399.0;
    constexpr double kC = 4602417678782656512.0;
    const double xk = static_cast<double>(x) * kK;
    const int64_t up = static_cast<int64_t>(xk + kC), down = static_cast<int64_t>(kC - xk);
    double a, b;
    // memcpy reinterprets the integer bits as a double without breaking the aliasing rules.
    memcpy(&a, &up, sizeof(a));
    memcpy(&b, &down, sizeof(b));
    return static_cast<float>(a / b);
}

void face_softmax(float *values, int count) {
    float sum = 0.0f;
    for (int i = 0; i < count; ++i) {
        values[i] = face_fast_exp(values[i]);
        sum += values[i];
    }
    for (int i = 0; i < count; ++i)
        values[i] = static_cast<float>(static_cast<double>(values[i]) / (static_cast<double>(sum) + 1e-10));
}

// ---- attribute ----

face_attv2_network_t *face_attv2_network_init(const char *model_dir) {
    // Smallest usable sizes in output order: age bins, gender, glasses, hat. They match the counts
    // postprocess normalises, so its loops stay inside the arrays allocated below.
    static const int kNeed[4] = {kFaceAgeBins, 2, 3, 2};
    auto *net =
        InitRecord<face_attv2_network_t>(model_dir, "face_attv2", "face_attv2.1.nb", kFaceAttrInputSize,
                                         kNeed, 4, "face attv2 network create fail");
    if (net == nullptr)
        return nullptr;
    // Room for every value of the outputs: the conversion writes them all.
    const int32_t *sizes = net->net->get_output_bufs_size();
    // Output i lands in entry i, so this order has to agree with `dst` in postprocess and with
    // kNeed. Fits has already confirmed that the four sizes exist and are large enough.
    float **arrays[4] = {&net->age_prob, &net->gender_prob, &net->glasses_prob, &net->hat_prob};
    for (int i = 0; i < 4; ++i)
        *arrays[i] = new float[static_cast<size_t>(sizes[i])]();
    return net;
}

// Converts the four outputs into the record's arrays, then turns them into probabilities in place.
// Age is normalised by its sum, while the other three go through a softmax.
int postprocess(face_attv2_network_t *net, __nnout *outputs) {
    // One array stands for the four here, because init allocates them together.
    if (net == nullptr || net->age_prob == nullptr)
        return -1;
    float *dst[4] = {net->age_prob, net->gender_prob, net->glasses_prob, net->hat_prob};
    if (NNBaseTools::cvt_all_tensor_to_float(outputs, 4, net->net->get_output_node_info(), dst) != 0)
        return -1;
    // The age values are divided by their plain sum without an exponential: bins of 1 and 3 with
    // the rest zero become 0.25 and 0.75. The small constant keeps an all-zero output from
    // dividing by zero.
    float sum = 0.0f;
    for (int i = 0; i < kFaceAgeBins; ++i)
        sum += net->age_prob[i];
    for (int i = 0; i < kFaceAgeBins; ++i)
        net->age_prob[i] =
            static_cast<float>(static_cast<double>(net->age_prob[i]) / (static_cast<double>(sum) + 1e-10));
    // Only the leading 2, 3 and 2 values are normalised; anything a larger model output adds after
    // them stays as converted.
    face_softmax(net->gender_prob, 2);
    face_softmax(net->glasses_prob, 3);
    face_softmax(net->hat_prob, 2);
    return 0;
}

int face_attv2_network_process(face_attv2_network_t *net, cv::Mat &image) {
    return Process(net, image);
}

// Counterpart of init, accepting null. The arrays came from new[] and need delete[], whereas the
// record itself came from plain new.
void face_attv2_network_deinit(face_attv2_network_t *net) {
    if (net == nullptr)
        return;
    DestroyNet(net->net);
    delete[] net->age_prob;
    delete[] net->gender_prob;
    delete[] net->glasses_prob;
    delete[] net->hat_prob;
    delete net;
}

// ---- mask and nose ----

face_maskdet_network_t *face_maskdet_network_init(const char *model_dir) {
    // TwoScores reads two values from the single output used.
    static const int kNeed[1] = {2};
    return InitRecord<face_maskdet_network_t>(model_dir, "face_maskdet", "face_maskdet.nb",
                                              kFaceAttrInputSize, kNeed, 1,
                                              "face maskdet network create fail");
}

// The null test has to come first, since TwoScores dereferences the record.
int postprocess(face_maskdet_network_t *net, __nnout *outputs) {
    return net == nullptr ? -1 : TwoScores(net, outputs);
}

int face_maskdet_network_process(face_maskdet_network_t *net, cv::Mat &image) {
    return Process(net, image);
}

void face_maskdet_network_deinit(face_maskdet_network_t *net) {
    if (net == nullptr)
        return;
    DestroyNet(net->net);
    delete net;
}

face_nosedet_network_t *face_nosedet_network_init(const char *model_dir) {
    // Same two-score layout as the mask network, but with its own input size, so crops prepared
    // for one do not automatically fit the other.
    static const int kNeed[1] = {2};
    return InitRecord<face_nosedet_network_t>(model_dir, "face_attv2_nd", "face_attv2_nd.nb",
                                              kFaceNoseInputSize, kNeed, 1,
                                              "face attv2_nd network create fail");
}

int postprocess(face_nosedet_network_t *net, __nnout *outputs) {
    return net == nullptr ? -1 : TwoScores(net, outputs);
}

int face_nosedet_network_process(face_nosedet_network_t *net, cv::Mat &image) {
    return Process(net, image);
}

void face_nosedet_network_deinit(face_nosedet_network_t *net) {
    if (net == nullptr)
        return;
    DestroyNet(net->net);
    delete net;
}

// ---- stereo ----

face_stereo_network_t *face_stereo_network_init(const char *model_dir) {
    static const int kNeed[1] = {2};
    auto *net =
        InitRecord<face_stereo_network_t>(model_dir, "face_stereo", "face_stereo_v2.nb", kFaceAttrInputSize,
                                          kNeed, 1, "face stereo network create fail");
    // An upper bound is needed besides the minimum of two, because postprocess converts the whole
    // of output 0 into the record's own prob array instead of a buffer sized from the model.
    if (net != nullptr && net->net->get_output_bufs_size()[0] > kFaceStereoMaxValues) {
        printf("face_stereo_v2.nb: the output[0] holds %d values, at most %d expected\n",
               net->net->get_output_bufs_size()[0], kFaceStereoMaxValues);
        // The record is complete at this point, so the regular deinit releases it. When InitRecord
        // itself failed, net is null and this branch is skipped, so the failure message appears
        // once.
        face_stereo_network_deinit(net);
        puts("face stereo network create fail");
        return nullptr;
    }
    return net;
}

int postprocess(face_stereo_network_t *net, __nnout *outputs) {
    if (net == nullptr || outputs == nullptr || net->net->get_output_node_info() == nullptr)
        return -1;
    float *dst[1] = {net->prob};
    // Only output 0 has a destination.
    if (NNBaseTools::cvt_all_tensor_to_float(outputs, 1, net->net->get_output_node_info(), dst) != 0)
        return -1;
    // The softmax runs over the full output, not just two values. With more than two values, the
    // pair returned by iva_stereo_process therefore sums to less than 1.
    const int n = net->net->get_output_bufs_size()[0];
    if (n > 0)
        face_softmax(net->prob, n);
    return 0;
}

int face_stereo_network_process(face_stereo_network_t *net, cv::Mat &image) {
    return Process(net, image);
}

void face_stereo_network_deinit(face_stereo_network_t *net) {
    if (net == nullptr)
        return;
    DestroyNet(net->net);
    delete net;
}

// Scores one infrared face crop with the registered stereo network. `result` must have room for
// two floats and is written only on success. The handle is merely tested for null; the network
// comes from the registry slot.
int iva_stereo_process(qvo_iva_face_struct *handle, const cv::Mat &ir_face, float *result) {
    if (handle == nullptr) {
        puts("\"iva_face_handle is NULL, please init first\"");
        return -1;
    }
    face_net_slot *slot = face_registry_slot(FACE_SLOT_STEREO);
    if (slot == nullptr) {
        puts("\"handle is NULL, please init first\"");
        return -1;
    }
    if (slot->net == nullptr || result == nullptr) {
        puts("\"stereo network is NULL, please init first\"");
        return -1;
    }
    if (ir_face.data == nullptr || ir_face.total() == 0) {
        printf("the input ir_face for iva_stereo_run is empty !\n");
        return -1;
    }
    // Resizing works on a local image before the lock is taken, which keeps other users of the
    // network waiting for the inference alone.
    cv::Mat input;
    if (qvo_resize(ir_face, input, kFaceAttrInputSize, kFaceAttrInputSize, 1, 1, 127) < 0)
        return -1;
    // Held through the copy into `result` as well: prob belongs to the shared record, and the next
    // run overwrites it.
    std::lock_guard<std::mutex> lock(slot->lock);
    auto *net = static_cast<face_stereo_network_t *>(slot->net);
    if (face_stereo_network_process(net, input) != 0) {
        puts("\"stereo network process failed\"");
        return -1;
    }
    result[0] = net->prob[0];
    result[1] = net->prob[1];
    return 0;
}
