// Face attributes and liveness: the four classifier networks on
// NNBaseNetwork (face_attr_networks.cpp), the per-face attribute inference
// and its per-track smoothing (face_attr.cpp), and the colour + infrared
// liveness pass (face_live.cpp).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include <opencv2/core.hpp>

#include "nn_base_network.h"
#include "qvo_iva_face.h"

constexpr int kFaceAgeBins = 101;
constexpr int kFaceStereoMaxValues = 1024;
constexpr int kFaceAttrInputSize = 224;
constexpr int kFaceNoseInputSize = 52;
constexpr int kFaceAlign136 = 136;

// The arrays hold at least the counts the decoders read (101, 2, 3, 2) and
// as many as the model's outputs return, so a conversion never runs past them.
struct face_attv2_network_t {
    float *age_prob = nullptr;
    float *gender_prob = nullptr;
    float *glasses_prob = nullptr;
    float *hat_prob = nullptr;
    NNBaseNetwork *net = nullptr;
};

struct face_maskdet_network_t {
    float prob[2] = {0.0f, 0.0f};
    NNBaseNetwork *net = nullptr;
};

struct face_nosedet_network_t {
    float prob[2] = {0.0f, 0.0f};
    NNBaseNetwork *net = nullptr;
};

struct face_stereo_network_t {
    float prob[kFaceStereoMaxValues] = {};
    NNBaseNetwork *net = nullptr;
};

// e^x as the ratio of two bit-pattern approximations of e^(x/2) and e^(-x/2).
float face_fast_exp(float x);
// In place, with face_fast_exp.
void face_softmax(float *values, int count);

face_attv2_network_t *face_attv2_network_init(const char *model_dir);
int face_attv2_network_process(face_attv2_network_t *net, cv::Mat &image);
void face_attv2_network_deinit(face_attv2_network_t *net);
int postprocess(face_attv2_network_t *net, __nnout *outputs);

face_maskdet_network_t *face_maskdet_network_init(const char *model_dir);
int face_maskdet_network_process(face_maskdet_network_t *net, cv::Mat &image);
void face_maskdet_network_deinit(face_maskdet_network_t *net);
int postprocess(face_maskdet_network_t *net, __nnout *outputs);

face_nosedet_network_t *face_nosedet_network_init(const char *model_dir);
int face_nosedet_network_process(face_nosedet_network_t *net, cv::Mat &image);
void face_nosedet_network_deinit(face_nosedet_network_t *net);
int postprocess(face_nosedet_network_t *net, __nnout *outputs);

face_stereo_network_t *face_stereo_network_init(const char *model_dir);
int face_stereo_network_process(face_stereo_network_t *net, cv::Mat &image);
void face_stereo_network_deinit(face_stereo_network_t *net);
int postprocess(face_stereo_network_t *net, __nnout *outputs);

// Liveness scores of one infrared face crop: (class 0, class 1).
int iva_stereo_process(qvo_iva_face_struct *handle, const cv::Mat &ir_face, float *result);

// The attribute values of the networks' current outputs; a null network
// leaves its attributes as they are.
void face_attv2_decode(const face_attv2_network_t *att, const face_maskdet_network_t *mask,
                       const face_nosedet_network_t *nose, qvo_iva_face_attrib_t &attrib);

class FaceAttV2Infer {
public:
    FaceAttV2Infer() = default;
    explicit FaceAttV2Infer(qvo_iva_face_struct *face) : face_(face) {}
    ~FaceAttV2Infer() = default;

    void init_face_handle(qvo_iva_face_struct *face) { face_ = face; }
    // 0 on success, 1 on failure.
    int infer(cv::Mat &frame, qvo_iva_face_node_t &node, int a, int b);
    int face_attv2_inference(cv::Mat &frame, qvo_iva_face_node_t &node, qvo_iva_face_attrib_t &attrib, int a,
                             int b);
    int face_attv2_preprocess(cv::Mat &frame, qvo_iva_face_node_t &node, int a, cv::Mat &input224,
                              cv::Mat &nose52);
    int face_align136_with_lms106(cv::Mat &frame, qvo_iva_face_node_t &node, cv::Mat &aligned136);
    void face_attv2_postprocess(cv::Mat &frame, qvo_iva_face_node_t &node, qvo_iva_face_attrib_t &attrib,
                                int a, int b);

private:
    qvo_iva_face_struct *face_ = nullptr;
    int32_t unused_ = 0;
    // Reused from face to face.
    cv::Mat aligned_, input224_, nose52_;
};

struct face_attv2_his_t {
    float age = 0.0f;
    float gender = 0.0f;
    float hat = 0.0f;
    float mask = 0.0f;
    float glass = 0.0f;
    float nose = 0.0f;
    std::deque<qvo_iva_face_attrib_t> pending;
};

class FaceAttV2Smoother {
public:
    FaceAttV2Smoother() = default;
    explicit FaceAttV2Smoother(int update_step) : update_step(update_step) {}
    ~FaceAttV2Smoother() = default;
    FaceAttV2Smoother(const FaceAttV2Smoother &) = delete;
    FaceAttV2Smoother &operator=(const FaceAttV2Smoother &) = delete;

    void set_update_step(int step) { update_step = step; }
    void set_face_handle(qvo_iva_face_struct *handle) {
        face = handle;
        attr_infer.init_face_handle(handle);
    }
    int infer_once(cv::Mat &frame, qvo_iva_face_node_t &node, int a, int b);
    void smoothing(cv::Mat &frame, qvo_iva_face_node_t &node, int a, int b, int c);

    // Blends of the raw value in the node's attributes with the state of its
    // track's history entry (created with zero states when missing).
    float age_smoothing(qvo_iva_face_node_t &node);
    float glass_smoothing(qvo_iva_face_node_t &node);
    float gender_smoothing(qvo_iva_face_node_t &node);
    float hat_smoothing(qvo_iva_face_node_t &node);
    float mask_smoothing(qvo_iva_face_node_t &node);
    float nose_smoothing(qvo_iva_face_node_t &node);

    qvo_iva_face_struct *face = nullptr;
    int32_t update_step = 3;
    int32_t score_valid_size = 48;
    int32_t score_valid_thresh = 1;
    uint32_t max_tracks = 2000;
    float mask_alpha = 0.7f;
    float mask_alpha_off = 0.05f;
    float mask_thresh = 0.5f;
    float nose_alpha = 0.7f;
    float nose_thresh = 0.6f;
    float hat_alpha = 0.7f;
    float hat_thresh = 0.8f;
    float gender_alpha = 0.6f;
    float gender_thresh = 0.5f;
    float age_alpha = 0.7f;
    float glass_alpha = 0.7f;
    std::map<int32_t, face_attv2_his_t> history;
    FaceAttV2Infer attr_infer;
};

class FaceAttV2Classifer : public FaceAttV2Smoother {
public:
    FaceAttV2Classifer() : FaceAttV2Smoother(10) {}
    explicit FaceAttV2Classifer(qvo_iva_face_struct *handle) : FaceAttV2Smoother(10) {
        set_face_handle(handle);
    }
    void init_face_handle(qvo_iva_face_struct *handle, int step) {
        set_face_handle(handle);
        set_update_step(step);
    }
    void classify(cv::Mat &frame, std::vector<qvo_iva_face_node_t> &faces, int a, int b, int c);
};

// The liveness variant of the pipeline: colour frame `img`, infrared `ir_img`.
int iva_face_detect_live_v2(qvo_iva_face_struct *handle, const cv::Mat &img, const cv::Mat &ir_img,
                            std::vector<qvo_iva_face_node_t> *nodes);
