// The two feature networks: recognition (one of six models by mode) and
// re-identification (batches of faces, with quality and no-mask scores), and
// the five-point 112 x 112 alignment both expect.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "face_net_common.h"
#include "face_networks.h"
#include "nn_vontuk_api.h"
#include "object_network.h"
#include "qvo_iva_image.h"

namespace {

// Runs two quantised networks on aligned 112 x 112 faces and turns their output bytes into feature
// records. Both init functions open a model into a zeroed struct, check that its tensors are large
// enough for the reads made later, and then set created, which the process functions require.
// Recognition takes one face and keeps its record in net->feat until the next run overwrites it.
// Re-identification cuts a list of faces into runs of the model's batch size and fills parallel
// result slots indexed by face. The process functions write into the network struct without taking
// a lock, so callers that share one must serialise their calls.
const char *RecogModel(int mode) {
    static const char *const kModels[] = {"facerecog0_v3p0.nb",     "facerecog1_v3p1.nb",
                                          "facerecog2_v3p1.nb",     "facerecog3_v3p1.nb",
                                          "facerecogsmall_v2p1.nb", "facerecog1_v3.0.nb"};
    return mode >= 0 && mode <= 5 ? kModels[mode] : nullptr;
}

// Shared failure exit of init: releases whatever the struct already owns and returns null, so init
// can return its result directly. A line of 0 means the cause was reported elsewhere and skips the
// check message. A null net is accepted, because the deinit function tests for it.
face_recogv2_network_t *FailRecog(face_recogv2_network_t *net, int line) {
    if (line > 0)
        printf("%s CHECK PTR %d\n", "face_recogv2_network_init", line);
    face_recogv2_network_deinit(net);
    puts("face recog v2 network create fail");
    return nullptr;
}

// Same contract as FailRecog: null is accepted, a line of 0 suppresses the check message, and the
// struct must not be used afterwards because it has been freed.
face_reidv2_network_t *FailReid(face_reidv2_network_t *net, int line) {
    if (line > 0)
        printf("%s CHECK PTR %d\n", "face_reidv2_network_init", line);
    face_reidv2_network_deinit(net);
    puts("face reid v2 network create fail");
    return nullptr;
}

bool AlignedFace(const cv::Mat &m) {
    return m.rows == kFaceAlignSize && m.cols == kFaceAlignSize && m.type() == CV_8UC3;
}

// One face's quantised feature record and sums from 512 bytes read unsigned.
void FillFeature(const uint8_t *q, int zp, qvo_iva_face_feature_t *f) {
    // The sums are kept in wide types and narrowed at the end. With a zero point from 0 to 255
    // both fit 32 bits: 512 values of at most 255 give a squared sum of no more than 512 * 255 *
    // 255 = 33292800.
    double sq = 0.0;
    int64_t sum = 0;
    for (int k = 0; k < QVO_IVA_FACE_FEATURE_DIM; ++k) {
        f->values[k] = q[k];
        sum += q[k];
        // The zero point is removed before squaring, so norm2 is the squared length in quantised
        // steps, without the scale and without a square root. A byte of 130 with zero point 128
        // adds 2 * 2 = 4.
        const double d = static_cast<double>(q[k]) - zp;
        sq += d * d;
    }
    f->norm2 = static_cast<int32_t>(sq);
    // The raw byte sum is multiplied by the zero point here, so a reader of the record gets the
    // product and not the plain sum.
    f->zp_sum = static_cast<int32_t>(zp * sum);
    f->zero_point = zp;
}

}  // namespace

// ---- recognition ----

face_recogv2_network_t *face_recogv2_network_init(const char *model_dir, int32_t recog_mode) {
    // The mode is resolved before anything is allocated, so an unsupported mode or a null
    // directory needs no clean-up.
    const char *file = RecogModel(recog_mode);
    if (file == nullptr || model_dir == nullptr) {
        puts("face recog v2 network create fail, don't support this recog_mode");
        return nullptr;
    }
    // Zeroed memory matters here: nn stays null until a model is opened, and the deinit function
    // uses that to decide whether there is a network to close.
    auto *net = static_cast<face_recogv2_network_t *>(calloc(1, sizeof(face_recogv2_network_t)));
    if (net == nullptr)
        return FailRecog(net, __LINE__);
    net->own_input = 1;
    facenet::OpenedModel m;
    // The directory and file name are joined without a separator, so model_dir has to end with
    // one.
    const bool opened =
        facenet::OpenModel(std::string(model_dir) + file, &net->platform, &m, "face_recogv2_network_init");
    // The handles are copied before the result is tested, so that the failure exit can close a
    // network that was opened before a later step failed.
    net->nn = m.nn;
    net->own_input = m.own_input;
    if (!opened)
        return FailRecog(net, 0);
    net->nn_module = m.module;
    net->input_info = m.in;
    net->output_info = m.out;
    // The feature record holds 512 values, read as bytes.
    if (!facenet::InputHolds(m.in, kFaceAlignBytes, "face_recogv2_network_init") ||
        !facenet::OutputHolds(m.out, 0, QVO_IVA_FACE_FEATURE_DIM, "face_recogv2_network_init") ||
        nn_tensor_element_bytes(m.out->info[0].data_format) != 1)
        return FailRecog(net, __LINE__);
    // Reading info[0] relies on the output check above having passed.
    const info_t &o0 = m.out->info[0];
    net->out_zp = o0.zp;
    net->out_scale = o0.scale;
    net->out_count = static_cast<int32_t>(facedet::Elements4(o0));
    net->input.size = kFaceAlignBytes;
    // Set after the size checks; the process function refuses a struct without it.
    net->created = 1;
    memset(&net->feat, 0, sizeof(net->feat));
    // A byte equal to the zero point stands for 0, so until the first run the record describes a
    // zero vector, in keeping with the norm2 of 0 set just before.
    memset(net->feat.values, net->out_zp, sizeof(net->feat.values));
    net->input.input_type = m.input_type;
    net->output_req.format = m.format;
    net->output_req.order = 0;
    net->mem.data = m.input_data;
    TimerInit(net->perf, "face_recogv2", "FACERECOGV3_PERF_EN", "FACERECOGV3_PERF_STEP");
    net->profile_en = get_param_env("FACERECOGV3_PROFILE_EN", 0);
    puts("face recog v2  network create success");
    return net;
}

// Runs one face and leaves the record in net->feat. The face must be continuous as well as the
// right size and type, so a view cut out of a wider image is refused unless it is cloned first. On
// failure the previous record stays in place, so the return value has to be checked before reading
// it.
int face_recogv2_network_process(face_recogv2_network_t *net, cv::Mat &face) {
    if (net == nullptr || net->created != 1 || !AlignedFace(face) || !face.isContinuous()) {
        puts("face_recogv2_network_process: the face must be 112x112, 8-bit BGR");
        return -1;
    }
    TimerStamp(net->perf);
    qvo_image_preprocess(face, net->input, net->mem, &net->platform, net->input_info);
    const int refused = vontuk_func.module_input_set(net->nn_module, &net->input);
    TimerStamp(net->perf);
    show_profile(net->nn_module, net->profile_en);
    // The output is fetched only if the input was accepted; a refused input and a missing output
    // then share one error path.
    __nnout *outs = refused == 0 ? vontuk_func.module_output_get(net->nn_module, net->output_req) : nullptr;
    if (outs == nullptr || outs[0].buf == nullptr) {
        printf("%s CHECK STATUS %d\n", "face_recogv2_network_process", refused);
        // TimerEnd is skipped on this path, so the stamps of the failed run are dropped here and
        // do not mix with those of the next run.
        net->perf.stamp_count = 0;
        return -1;
    }
    TimerStamp(net->perf);
    FillFeature(static_cast<const uint8_t *>(outs[0].buf), net->out_zp, &net->feat);
    TimerEnd(net->perf);
    return 0;
}

void face_recogv2_network_deinit(face_recogv2_network_t *net) {
    if (net == nullptr) {
        puts("The face recog network v2  pointer is NULL");
        return;
    }
    // The network is closed before the struct is freed, because both arguments are read from it.
    // nn is null when opening failed before there was a network.
    if (net->nn != nullptr)
        deinit_vontuk_network(net->nn, net->own_input);
    free(net);
}

// ---- re-identification ----

face_reidv2_network_t *face_reidv2_network_init(const char *model_dir) {
    if (model_dir == nullptr)
        return FailReid(nullptr, __LINE__);
    auto *net = static_cast<face_reidv2_network_t *>(calloc(1, sizeof(face_reidv2_network_t)));
    if (net == nullptr)
        return FailReid(net, __LINE__);
    net->own_input = 1;
    facenet::OpenedModel m;
    const bool opened = facenet::OpenModel(std::string(model_dir) + "facereid_v3p4.nb", &net->platform, &m,
                                           "face_reidv2_network_init");
    // Copied before the test of opened for the same reason as in the recognition init: the failure
    // exit closes what nn points to.
    net->nn = m.nn;
    net->own_input = m.own_input;
    if (!opened)
        return FailReid(net, 0);
    net->nn_module = m.module;
    net->input_info = m.in;
    net->output_info = m.out;
    // These counts and pointers guard the direct reads of info[0] below and of info[1] and info[2]
    // during processing.
    if (m.in->num < 1 || m.in->info == nullptr || m.out->num < 3 || m.out->info == nullptr) {
        printf("face_reidv2_network_init the model needs an input and three outputs\n");
        return FailReid(net, __LINE__);
    }
    const info_t &o0 = m.out->info[0];
    // Only the two 8-bit formats are accepted, because the process function steps through output 0
    // at one byte per value, 512 bytes per face.
    if (o0.data_format == NN_TENSOR_UINT8)
        net->out_zp = o0.zp;
    else if (o0.data_format == NN_TENSOR_INT8)
        net->out_zp = o0.zp + 128;
    else
        return FailReid(net, 0);
    net->out_scale = o0.scale;
    net->batch = m.in->info[0].sizes_of_dim[0];
    // The slots hold 100 faces and every run reads batch faces of each output.
    const char *fn = "face_reidv2_network_init";
    // The lower bound also keeps the process function from dividing by zero when it works out the
    // number of runs.
    if (net->batch < 1 || net->batch > kFaceReidMaxFaces) {
        printf("%s the batch is %d, 1 to %d expected\n", fn, net->batch, kFaceReidMaxFaces);
        return FailReid(net, __LINE__);
    }
    if (!facenet::InputHolds(m.in, static_cast<int64_t>(net->batch) * kFaceAlignBytes, fn) ||
        !facenet::OutputHolds(m.out, 0, static_cast<int64_t>(net->batch) * QVO_IVA_FACE_FEATURE_DIM, fn) ||
        !facenet::OutputHolds(m.out, 1, 2 * net->batch, fn) ||
        !facenet::OutputHolds(m.out, 2, 2 * net->batch, fn))
        return FailReid(net, __LINE__);
    net->input.size = net->batch * kFaceAlignBytes;
    net->created = 1;
    net->input.input_type = m.input_type;
    net->output_req.format = m.format;
    net->output_req.order = 0;
    net->mem.data = m.input_data;
    TimerInit(net->perf, "face_reidv2", "FACEREIDV3_PERF_EN", "FACEREIDV3_PERF_STEP");
    net->profile_en = get_param_env("FACEREIDV3_PROFILE_EN", 0);
    puts("face reid v2 network create success");
    return net;
}

// Fills feat, feat_f, face_score and face_nomask_prob at the index of the face in the list. Faces
// beyond kFaceReidMaxFaces are ignored without an error, and an empty list makes no run and
// returns 0. Slots past the number of faces keep values from earlier calls, so the caller must go
// by its own count.
int face_reidv2_network_process(face_reidv2_network_t *net, std::vector<cv::Mat> &faces) {
    if (net == nullptr || net->created != 1)
        return -1;
    const int n = static_cast<int>(std::min<size_t>(faces.size(), kFaceReidMaxFaces));
    // The faces to be used are checked before the first run, so a bad one is refused before any
    // slot has changed. Continuity is not required here, since the copies below work row by row or
    // through cv::split.
    for (int i = 0; i < n; ++i) {
        if (!AlignedFace(faces[i])) {
            puts("face_reidv2_network_process: every face must be 112x112, 8-bit BGR");
            return -1;
        }
    }
    // Rounded up so that a partly filled last run is included: 10 faces with a batch of 4 give
    // 2.5, hence 3 runs.
    const int runs = static_cast<int>(std::ceil(static_cast<double>(n) / net->batch));
    const int hw = net->platform.hw_type;
    const bool signed_in = net->input_info->info[0].data_format == NN_TENSOR_INT8;
    auto *buf = static_cast<uint8_t *>(net->mem.data);
    const int p = kFaceAlignSize * kFaceAlignSize;
    for (int r = 0; r < runs; ++r) {
        TimerStamp(net->perf);
        // The last run may be short: with 10 faces and a batch of 4, run 2 starts at face 8 and
        // takes min(4, 2) = 2 faces.
        const int first = r * net->batch, count = std::min(net->batch, n - first);
        // The size follows the faces really loaded, 112 * 112 * 3 = 37632 bytes for each. Buffer
        // places past count are not rewritten, and their outputs are not read.
        net->input.size = p * count * 3;
        for (int j = 0; j < count; ++j) {
            const cv::Mat &face = faces[first + j];
            uint8_t *dst = buf + static_cast<size_t>(j) * p * 3;
            if (hw == 0 || hw == 1) {
                // Every face of the run as its own B, G, R planes.
                std::vector<cv::Mat> planes = {cv::Mat(kFaceAlignSize, kFaceAlignSize, CV_8UC1, dst),
                                               cv::Mat(kFaceAlignSize, kFaceAlignSize, CV_8UC1, dst + p),
                                               cv::Mat(kFaceAlignSize, kFaceAlignSize, CV_8UC1, dst + 2 * p)};
                // The planes are headers over the input buffer. Their size and type match what
                // cv::split produces, so OpenCV writes straight into the buffer; a mismatch would
                // make it allocate new images and leave the buffer unchanged.
                cv::split(face, planes);
            } else if (hw == 2) {
                // Here the pixels stay interleaved. Copying by row pointer drops any padding
                // between the rows of the source.
                for (int y = 0; y < kFaceAlignSize; ++y) {
                    const uint8_t *src = face.ptr<uint8_t>(y);
                    uint8_t *row = dst + y * kFaceAlignSize * 3;
                    // A signed input tensor needs 0..255 moved to -128..127: 200 becomes 72, and 0
                    // becomes -128, stored as byte 128.
                    if (signed_in)
                        for (int x = 0; x < kFaceAlignSize * 3; ++x)
                            row[x] = static_cast<uint8_t>(src[x] - 128);
                    else
                        memcpy(row, src, kFaceAlignSize * 3);
                }
            }
        }
        net->input.buf = hw >= 2 ? net->mem.input_addr : net->mem.data;
        const int refused = vontuk_func.module_input_set(net->nn_module, &net->input);
        TimerStamp(net->perf);
        show_profile(net->nn_module, net->profile_en);
        __nnout *outs =
            refused == 0 ? vontuk_func.module_output_get(net->nn_module, net->output_req) : nullptr;
        // All three outputs are needed. If a later run fails, the slots of earlier runs have
        // already been overwritten, so after -1 the results as a whole must be discarded.
        if (outs == nullptr || outs[0].buf == nullptr || outs[1].buf == nullptr || outs[2].buf == nullptr) {
            printf("%s CHECK STATUS %d\n", "face_reidv2_network_process", refused);
            net->perf.stamp_count = 0;
            return -1;
        }
        TimerStamp(net->perf);
        const auto *q0 = static_cast<const uint8_t *>(outs[0].buf);
        const facedet::TensorReader score(outs[1].buf, net->output_info->info[1]);
        const facedet::TensorReader nomask(outs[2].buf, net->output_info->info[2]);
        for (int i = 0; i < count; ++i) {
            // Position in the whole list, not in the run: the second face of run 2 with a batch of
            // 4 goes to slot 8 + 1 = 9.
            const int g = first + i;
            const uint8_t *q = q0 + static_cast<size_t>(i) * QVO_IVA_FACE_FEATURE_DIM;
            FillFeature(q, net->out_zp, &net->feat[g]);
            float *f = net->feat_f[g];
            float norm = 0.0f;
            for (int k = 0; k < QVO_IVA_FACE_FEATURE_DIM; ++k) {
                // The float copy is converted back to real values and its squared length gathered
                // in the same pass.
                f[k] = static_cast<float>(q[k] - net->out_zp) * net->out_scale;
                norm = static_cast<float>(norm + static_cast<double>(f[k]) * f[k]);
            }
            // Scales the vector to unit length, so a dot product of two such vectors is their
            // cosine: components 3 and 4 give norm 25, inv 0.2, and become 0.6 and 0.8.
            const float inv = 1.0f / std::sqrt(norm);
            for (int k = 0; k < QVO_IVA_FACE_FEATURE_DIM; ++k)
                f[k] *= inv;
            // Outputs 1 and 2 hold two values per face and the first of the pair is kept, so face
            // 3 of the run reads element 6.
            net->face_score[g] = score.At(2 * i);
            net->face_nomask_prob[g] = nomask.At(2 * i);
        }
        TimerEnd(net->perf);
    }
    return 0;
}

void face_reidv2_network_deinit(face_reidv2_network_t *net) {
    if (net == nullptr) {
        puts("The face reid v2 network pointer is NULL");
        return;
    }
    if (net->nn != nullptr)
        deinit_vontuk_network(net->nn, net->own_input);
    free(net);
}

// ---- alignment ----

int align_face_112(const cv::Mat &src, const std::vector<cv::Point_<float>> &points, cv::Mat &dst) {
    // Target positions in the 112 x 112 result. The points passed in must follow the same order:
    // upper left, upper right, middle, lower left, lower right. A different order would warp the
    // face.
    static const std::vector<cv::Point_<float>> kTemplate = {{38.2946f, 51.6963f},
                                                             {73.5318f, 51.5014f},
                                                             {56.0252f, 71.7366f},
                                                             {41.5493f, 92.3655f},
                                                             {70.7299f, 92.2041f}};
    return qvo_cv_image_align(src, points, kTemplate, dst, 127);
}
