// The per-face networks on fixture models: features against a numpy
// recomputation from the output bytes, batches and their input layout, the
// init-time size checks, the landmark and pose crops and mappings, the pose
// angles against cv2, the blur tiling, and the 112 x 112 alignment against a
// numpy Umeyama estimate with cv2.warpAffine.
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "face_fixture.h"
#include "face_net_fixture.h"
#include "face_networks.h"
#include "face_pipeline.h"
#include "face_tensor.h"
#include "nn_vontuk_api.h"
#include "qvo_iva_face.h"

namespace {

using facetest::ReidFace;

// Feeds the reference script its case lines on standard input and parses each printed line into a
// row of numbers. Error output is merged in, so a failing script shows its message in the
// expectation. That expectation doesn't stop the test, so callers check the row count before they
// index.
std::vector<std::vector<double>> RunReference(const std::string &dir, const std::string &input) {
    ipctest::WriteFile(dir + "/net_case.txt", input);
    int status = -1;
    const std::string out =
        ipctest::Shell("/usr/bin/python3 " FACE_NET_REFERENCE " < " + dir + "/net_case.txt 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    std::vector<std::vector<double>> rows;
    // Parsing a line ends at its first token that is not a number; a line that starts with text
    // gives no row and is dropped.
    for (const std::string &line : ipctest::SplitLines(out)) {
        std::istringstream in(line);
        std::vector<double> row;
        double v;
        while (in >> v)
            row.push_back(v);
        if (!row.empty())
            rows.push_back(row);
    }
    return rows;
}

// Faces of distinct flat colours, so that each plane of the input shows
// which face it came from.
std::vector<cv::Mat> Faces(int n) {
    std::vector<cv::Mat> faces;
    // Blue and green grow with i and red repeats every 50 faces, so faces still differ in two
    // channels. Green is the first to reach 255, at i = 155, so the 150 faces used below do not
    // saturate.
    for (int i = 0; i < n; ++i)
        faces.emplace_back(112, 112, CV_8UC3, cv::Scalar(10 + i, 100 + i, 200 + i % 50));
    return faces;
}

// Base of the network tests. Each test writes its model files and picks the hardware type before
// it calls an init function, since init is where the model is loaded and checked. Scratch files go
// under root_.path(), while dir_ is the model directory handed to the code under test.
class FaceNetworks : public nntest::NnTest {
protected:
    // Ends the capture begun by CaptureStdout, so each use needs its own CaptureStdout before it.
    // The flush moves text still held in the stdio buffer into the capture.
    static std::string Captured() {
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
    std::string dir_;
    // The base set-up has to come first, as it prepares the environment that the models are
    // written into.
    void SetUp() override {
        NnTest::SetUp();
        dir_ = nntest::kModelDir;
    }
};

// ---- re-identification ----

TEST_F(FaceNetworks, ReidFeaturesMatchANumpyRecomputation) {
    struct Case {
        const char *hw;
        uint32_t format;
    };
    // The fixture's format argument only changes the packed output that type 2 reads, so type 0
    // needs one case and type 2 needs both element types.
    for (const Case c : {Case{"0", NN_TENSOR_UINT8}, Case{"2", NN_TENSOR_UINT8}, Case{"2", NN_TENSOR_INT8}}) {
        SCOPED_TRACE(std::string(c.hw) + " format " + std::to_string(c.format));
        SetHw(c.hw);
        std::vector<ReidFace> run(4);
        for (int i = 0; i < 4; ++i) {
            run[i].feature = facetest::Identity(i);
            // Scores run 0.2, 0.4, 0.6, 0.8 and no-mask values 0.1, 0.3, 0.5, 0.7: they differ by
            // face and by output, so a swapped slot or output fails the test.
            run[i].quality = 0.2f * (i + 1);
            run[i].nomask = 0.1f + 0.2f * i;
        }
        WriteModel("facereid_v3p4.nb", facetest::ReidModel(4, {run}, c.format));
        face_reidv2_network_t *net = face_reidv2_network_init(dir_.c_str());
        ASSERT_NE(net, nullptr);
        EXPECT_EQ(net->batch, 4);
        // Three faces for a batch of four: the model still returns values for the fourth, which
        // must not reach the results.
        std::vector<cv::Mat> faces = Faces(3);
        ASSERT_EQ(face_reidv2_network_process(net, faces), 0);

        // The bytes the network read, as the stand-in delivers them.
        __nnout *outs = vontuk_func.module_output_get(net->nn_module, net->output_req);
        ASSERT_NE(outs, nullptr);
        const std::string bin = root_.path() + "/reid_out0.bin";
        // The whole batch of 4 x 512 bytes is saved, but the request line below asks the script
        // for three rows only.
        ipctest::WriteFile(bin, std::string(static_cast<const char *>(outs[0].buf), 4 * 512));
        // Format and zero point come from the loaded network instead of constants, because they
        // differ between the three cases.
        const info_t &o0 = net->output_info->info[0];
        auto want = RunReference(root_.path(), "feature " + bin + " " + std::to_string(o0.data_format) + " " +
                                                   std::to_string(o0.zp) + " 3\n");
        ASSERT_EQ(want.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            const qvo_iva_face_feature_t &f = net->feat[i];
            EXPECT_EQ(f.norm2, want[i][0]) << i;
            EXPECT_EQ(f.zp_sum, want[i][1]) << i;
            EXPECT_EQ(f.zero_point, want[i][2]) << i;
            // The float form is scaled to unit length, whatever the scale of the quantised values.
            // The element after the 512 values stays 0.
            double len = 0;
            for (int k = 0; k < 512; ++k)
                len += static_cast<double>(net->feat_f[i][k]) * net->feat_f[i][k];
            EXPECT_NEAR(std::sqrt(len), 1.0, 1e-5) << i;
            EXPECT_EQ(net->feat_f[i][512], 0.0f);
            // Type 0 delivers the scores as 8-bit values in steps of 1/250, so one step of 0.004
            // is allowed; type 2 delivers floats.
            const float tol = c.hw[0] == '0' ? 0.004f : 1e-6f;
            EXPECT_NEAR(net->face_score[i], 0.2f * (i + 1), tol) << i;
            EXPECT_NEAR(net->face_nomask_prob[i], 0.1f + 0.2f * i, tol) << i;
        }
        // Slot 3 was not part of the call.
        EXPECT_EQ(net->feat[3].zero_point, 0);
        if (c.format == NN_TENSOR_UINT8) {
            // A uint8 feature is the fixture's own: the float form points the same way.
            const std::vector<float> id0 = facetest::Identity(0);
            double dot = 0, n0 = 0;
            for (int k = 0; k < 512; ++k) {
                dot += id0[k] * net->feat_f[0][k];
                n0 += id0[k] * id0[k];
            }
            // The float feature already has length 1, so dividing the dot product by the length of
            // id0 alone gives the cosine of the angle between them.
            EXPECT_NEAR(dot / std::sqrt(n0), 1.0, 1e-4);
        }
        face_reidv2_network_deinit(net);
    }
}

// Covers how a list of faces is cut into runs: the cap of 100 faces, a part-filled last run, the
// plane layout of the input, and the failures that make the call return -1.
TEST_F(FaceNetworks, ReidRunsInBatchesOfTheModel) {
    // Batch 1, a distinct feature per run: 150 faces make 100 runs and slot
    // g holds run g.
    std::vector<std::vector<ReidFace>> runs;
    for (int r = 0; r < 150; ++r) {
        ReidFace f;
        f.feature = facetest::Identity(0);
        // The first value marks the run: r = 57 gives 7/64, stored as 128 + 7 = 135. The marks
        // repeat from run 100 on, but the calls end before that.
        f.feature[0] = (r % 100 - 50) / 64.0f;
        f.quality = (r % 100) / 100.0f;
        runs.push_back({f});
    }
    WriteModel("facereid_v3p4.nb", facetest::ReidModel(1, runs));
    face_reidv2_network_t *net = face_reidv2_network_init(dir_.c_str());
    ASSERT_NE(net, nullptr);
    std::vector<cv::Mat> none;
    vontuk_standin_reset();
    // An empty list succeeds without any input being set.
    EXPECT_EQ(face_reidv2_network_process(net, none), 0);
    EXPECT_EQ(vontuk_standin_calls("cvx_module_input_set"), 0);
    std::vector<cv::Mat> faces = Faces(150);
    EXPECT_EQ(face_reidv2_network_process(net, faces), 0);
    // With batch 1 each face costs one run, and the faces after the first hundred are ignored
    // without an error.
    EXPECT_EQ(vontuk_standin_calls("cvx_module_input_set"), 100);
    for (int g : {0, 1, 57, 99}) {
        EXPECT_EQ(net->feat[g].values[0], 128 + g % 100 - 50) << g;
        EXPECT_NEAR(net->face_score[g], g / 100.0f, 1e-6) << g;
    }
    face_reidv2_network_deinit(net);

    // Batch 4 on type 0: every face of the run as its own three planes.
    SetHw("0");
    WriteModel("facereid_v3p4.nb", facetest::ReidModel(4, {std::vector<ReidFace>(4)}));
    net = face_reidv2_network_init(dir_.c_str());
    ASSERT_NE(net, nullptr);
    // Six faces at batch 4 make two runs, of four and two faces.
    faces = Faces(6);
    vontuk_standin_reset();
    EXPECT_EQ(face_reidv2_network_process(net, faces), 0);
    EXPECT_EQ(vontuk_standin_calls("cvx_module_input_set"), 2);
    // 37632 is 3 x 112 x 112, the bytes of one face; the buffer has room for a full batch.
    std::vector<uint8_t> input(4 * 37632);
    // The last run: faces 4 and 5 only.
    EXPECT_EQ(vontuk_standin_last_input(input.data(), static_cast<int>(input.size()), nullptr), 2 * 37632);
    const int p = 112 * 112;
    // Slots count from the start of the run, so face 4 is at offset 0 again. Face 5 (j = 1), plane
    // 2 starts at 37632 + 2 * 12544 = 62720 and holds 205. The first, middle and last pixel of
    // each plane are checked, which shows up planes that are shifted or interleaved.
    for (int j = 0; j < 2; ++j)
        for (int c = 0; c < 3; ++c)
            for (int at : {0, p / 2, p - 1})
                EXPECT_EQ(input[j * 3 * p + c * p + at], faces[4 + j].at<cv::Vec3b>(0, 0)[c])
                    << j << " " << c;
    face_reidv2_network_deinit(net);
    // A fresh network with exactly one full batch: all four slots are passed, not just the
    // occupied part as above.
    net = face_reidv2_network_init(dir_.c_str());
    ASSERT_NE(net, nullptr);
    faces = Faces(4);
    EXPECT_EQ(face_reidv2_network_process(net, faces), 0);
    EXPECT_EQ(vontuk_standin_last_input(input.data(), static_cast<int>(input.size()), nullptr), 4 * 37632);
    for (int j = 0; j < 4; ++j)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(input[j * 3 * p + c * p + p / 3], faces[j].at<cv::Vec3b>(5, 5)[c]) << j << " " << c;

    // A refused input or missing outputs fail the call.
    setenv("VONTUK_FAIL_INPUT", "1", 1);
    EXPECT_EQ(face_reidv2_network_process(net, faces), -1);
    unsetenv("VONTUK_FAIL_INPUT");
    setenv("VONTUK_FAIL_OUTPUT", "1", 1);
    EXPECT_EQ(face_reidv2_network_process(net, faces), -1);
    unsetenv("VONTUK_FAIL_OUTPUT");
    // A face must already be 112 x 112; one of 100 rows is refused, not resized.
    std::vector<cv::Mat> wrong = {cv::Mat(100, 112, CV_8UC3)};
    EXPECT_EQ(face_reidv2_network_process(net, wrong), -1);
    face_reidv2_network_deinit(net);
}

// Init must return null for a model whose tensor sizes do not match what the process step will
// index. Each case spoils one size and looks for the message that names it.
TEST_F(FaceNetworks, ModelsThatDoNotFitAreRefusedAtInit) {
    // Changes the leading dimension after the build, in each hardware family, so the result does
    // not depend on the type in use. Index 0 is the input and the outputs follow, so output 2 is
    // index 3.
    auto model_with = [](vontuk::ModelBuilder b, int index, int dim0) {
        vontuk::Model m = b.Build();
        for (int f = 0; f < vontuk::kFamilies; ++f)
            m.infos[f][index].sizes_of_dim[0] = dim0;
        return m;
    };
    // Serialises a model that is already built, since the sizes are patched after the builder has
    // done its work.
    auto write = [&](const std::string &name, const vontuk::Model &m) {
        const std::vector<uint8_t> bytes = vontuk::Serialize(m);
        ipctest::WriteFile(root_(nntest::kModelDir) + name, std::string(bytes.begin(), bytes.end()));
    };
    // A single default face: its empty feature is filled with zeros by the fixture, which is
    // enough because no run takes place.
    const std::vector<ReidFace> one(1);
    struct Case {
        const char *what;
        vontuk::Model model;
        const char *message;
    };
    // The batch limits are tried just outside 1 to 100. For batch 2, a leading dimension of 1
    // leaves output 0 with 512 of 1024 values and output 2 with 2 of 4.
    const Case cases[] = {
        {"batch 0", model_with(facetest::ReidModel(1, {one}), 0, 0), "the batch is 0"},
        {"batch 101", model_with(facetest::ReidModel(1, {one}), 0, 101), "the batch is 101"},
        {"output 0 of one face for batch 2", model_with(facetest::ReidModel(2, {one}), 1, 1),
         "the output[0] holds 512 values, 1024 expected"},
        {"output 2 of one face for batch 2", model_with(facetest::ReidModel(2, {one}), 3, 1),
         "the output[2] holds 2 values, 4 expected"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write("facereid_v3p4.nb", c.model);
        // The capture starts right before init, so the text searched below comes from this case
        // alone. Both the specific reason and the general failure line must appear.
        testing::internal::CaptureStdout();
        EXPECT_EQ(face_reidv2_network_init(dir_.c_str()), nullptr);
        const std::string out = Captured();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_NE(out.find("face reid v2 network create fail"), std::string::npos) << out;
    }
    // Output 0 of another element type: refused without a message of its own.
    vontuk::ModelBuilder f16 = facetest::ReidModel(1, {one}, NN_TENSOR_FLOAT16);
    WriteModel("facereid_v3p4.nb", f16);
    EXPECT_EQ(face_reidv2_network_init(dir_.c_str()), nullptr);

    struct Short {
        const char *file;
        vontuk::ModelBuilder model;
        const char *message;
        // The init functions return different pointer types; lambdas without captures reduce them
        // to one bool signature, so they fit in one table.
        bool (*init)(const char *);
    };
    // Each model has fewer values than its network needs: 211 of 212, 61 of 62, 0 of 1 and 500 of
    // 512.
    const Short shorts[] = {
        {"face_landmark_5.16.nb", facetest::LandmarkModel({{0}}, 211), "the output[0] holds 211 values, 212",
         [](const char *d) { return face_landmark_network_init(d) != nullptr; }},
        {"face_pose_v1p0.nb", facetest::PoseModel({{0}}, 61), "the output[0] holds 61 values, 62",
         [](const char *d) { return face_pose_network_init(d) != nullptr; }},
        {"faceblur_v3p0.nb", facetest::BlurModel({{0}}, 0), "the output[0] holds 0 values, 1",
         [](const char *d) { return face_blurv2_network_init(d) != nullptr; }},
        {"facerecog0_v3p0.nb", facetest::PlainModel(112, 500, NN_TENSOR_UINT8, 1, {{0}}),
         "the output[0] holds 500 values, 512",
         [](const char *d) { return face_recogv2_network_init(d, 0) != nullptr; }},
    };
    for (const Short &s : shorts) {
        SCOPED_TRACE(s.file);
        WriteModel(s.file, s.model);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(s.init(dir_.c_str()));
        const std::string out = Captured();
        EXPECT_NE(out.find(s.message), std::string::npos) << out;
    }
}

// ---- recognition ----

TEST_F(FaceNetworks, RecognitionModesAndFeature) {
    // The position in this table is the recognition mode that must load the file.
    const char *files[] = {"facerecog0_v3p0.nb", "facerecog1_v3p1.nb",     "facerecog2_v3p1.nb",
                           "facerecog3_v3p1.nb", "facerecogsmall_v2p1.nb", "facerecog1_v3.0.nb"};
    // Every file holds a different identity, so a mode that opened the wrong file would return
    // another feature.
    for (int mode = 0; mode < 6; ++mode)
        WriteModel(files[mode], facetest::RecogModel(facetest::Identity(mode)));
    // The nearest values on either side of the valid modes 0 to 5. All six files exist by now, so
    // the refusal comes from the mode itself.
    for (int mode : {-1, 6}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(face_recogv2_network_init(dir_.c_str(), mode), nullptr);
        EXPECT_NE(Captured().find("face recog v2 network create fail, don't support this recog_mode"),
                  std::string::npos);
    }
    // One reference run for all cases: the interpreter starts slowly.
    std::string lines;
    // Filled in the same order as the request lines, so entry i belongs to row i of the script's
    // answer.
    std::vector<std::pair<int32_t, int32_t>> got;
    for (const char *hw : {"0", "2"}) {
        SetHw(hw);
        for (int mode = 0; mode < 6; ++mode) {
            SCOPED_TRACE(std::string(hw) + " mode " + std::to_string(mode));
            face_recogv2_network_t *net = face_recogv2_network_init(dir_.c_str(), mode);
            ASSERT_NE(net, nullptr);
            EXPECT_EQ(net->feat.values[7], 128);  // the zero point until the first run
            EXPECT_EQ(net->out_count, 512);
            cv::Mat face(112, 112, CV_8UC3, cv::Scalar(1, 2, 3));
            ASSERT_EQ(face_recogv2_network_process(net, face), 0);
            __nnout *outs = vontuk_func.module_output_get(net->nn_module, net->output_req);
            // The name carries type and mode because the script only reads the files after both
            // loops; a shared name would leave just the last output.
            const std::string bin = root_.path() + "/recog_out" + hw + std::to_string(mode) + ".bin";
            ipctest::WriteFile(bin, std::string(static_cast<const char *>(outs[0].buf), 512));
            lines += "feature " + bin + " 2 " + std::to_string(net->out_zp) + " 1\n";
            got.emplace_back(net->feat.norm2, net->feat.zp_sum);
            EXPECT_EQ(net->feat.zero_point, 128);
            const std::vector<float> id = facetest::Identity(mode);
            // For mode 0, id[3] is (21 - 50) / 64, so the stored byte is -29 + 128 = 99.
            EXPECT_EQ(net->feat.values[3], static_cast<uint8_t>(std::lround(id[3] * 64 + 128)));
            // Comes last for each network, after its feature has been read.
            setenv("VONTUK_FAIL_OUTPUT", "1", 1);
            EXPECT_EQ(face_recogv2_network_process(net, face), -1);
            unsetenv("VONTUK_FAIL_OUTPUT");
            face_recogv2_network_deinit(net);
        }
    }
    auto want = RunReference(root_.path(), lines);
    // Twelve rows are expected, for two types and six modes; the fatal check guards the indexing
    // below.
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, want[i][0]) << i;
        EXPECT_EQ(got[i].second, want[i][1]) << i;
    }
    // Every deinit accepts null. Four of them print a line, in call order, and the blur one is
    // silent, hence four messages for five calls.
    testing::internal::CaptureStdout();
    face_recogv2_network_deinit(nullptr);
    face_reidv2_network_deinit(nullptr);
    face_landmark_network_deinit(nullptr);
    face_pose_network_deinit(nullptr);
    face_blurv2_network_deinit(nullptr);
    EXPECT_EQ(Captured(),
              "The face recog network v2  pointer is NULL\nThe face reid v2 network pointer is NULL\n"
              "The face landmark network pointer is NULL\nThe face pose network pointer is NULL\n");
}

// ---- alignment ----

TEST_F(FaceNetworks, AlignmentMatchesUmeyamaWithWarpAffine) {
    cv::Mat src(480, 640, CV_8UC3);
    // Blurred noise has detail everywhere, so a wrong transform shows, while neighbouring pixels
    // stay close, so small rounding of the sample position changes little.
    cv::randu(src, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(src, src, cv::Size(9, 9), 3);
    struct Case {
        float pts[10];
    };
    const Case cases[] = {
        {{300, 200, 360, 198, 330, 240, 305, 280, 355, 279}},  // upright
        {{100, 120, 150, 140, 118, 170, 90, 200, 132, 215}},   // tilted
        {{2, 5, 40, 3, 20, 30, 4, 55, 38, 54}},                // at the corner: border pixels
    };
    for (const Case &c : cases) {
        std::vector<cv::Point_<float>> points;
        std::string args;
        for (int i = 0; i < 5; ++i) {
            points.emplace_back(c.pts[2 * i], c.pts[2 * i + 1]);
            args += " " + std::to_string(c.pts[2 * i]) + " " + std::to_string(c.pts[2 * i + 1]);
        }
        // The caller has to allocate the target; align_face_112 refuses an empty one, as checked
        // at the end of the test.
        cv::Mat dst(112, 112, CV_8UC3);
        ASSERT_EQ(align_face_112(src, points, dst), 0);
        // PNG is lossless, so the script compares the exact pixels that the alignment read and
        // wrote.
        cv::imwrite(root_.path() + "/src.png", src);
        cv::imwrite(root_.path() + "/dst.png", dst);
        auto got = RunReference(
            root_.path(), "align " + root_.path() + "/src.png " + root_.path() + "/dst.png" + args + "\n");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_LE(got[0][0], 3) << args;
        EXPECT_LT(got[0][1], 0.75) << args;  // the warp's fixed-point rounding
    }
    cv::Mat empty;
    std::vector<cv::Point_<float>> five(5);
    testing::internal::CaptureStdout();
    EXPECT_EQ(align_face_112(src, five, empty), -1);
    EXPECT_NE(Captured().find("the target image Mat is empty, please create it first !"), std::string::npos);
}

// ---- landmarks ----

class FaceStages : public FaceNetworks {
protected:
    // A face handle whose registry holds the landmark, pose and blur networks.
    qvo_iva_face_struct *Handle(int grid = 1) {
        // Adds the detector model that init is given here; the tests write the landmark, pose and
        // blur files themselves before they call this. The caller owns the handle and ends it with
        // qvo_iva_face_deinit.
        WriteModel(facetest::V2ModelFile(1), facetest::V2Model(1, {{}}));
        qvo_iva_face_param_t p;
        snprintf(p.model_path, sizeof(p.model_path), "%s", nntest::kModelDir);
        p.tracking_enable = 0;
        p.landmark_enable = 1;
        p.fpose_enable = 1;
        p.fblur_enable = 1;
        // Ends up as the blur network's limit of tiles per axis, which BlurTiles reads back as 4.
        p.fblur_grid_max = grid;
        return qvo_iva_face_init(&p);
    }
};

TEST_F(FaceStages, LandmarksMapBackIntoTheFrame) {
    std::vector<float> zeros(212, 0.0f), spread(212);
    // u runs from -0.5 to about 0.49, within the range of the 8-bit output at 1/128; v = 0.25 is
    // exactly 32 steps.
    for (int k = 0; k < 106; ++k) {
        spread[2 * k] = -0.5f + k / 106.0f;
        spread[2 * k + 1] = 0.25f;
    }
    // One frame is used per run, so the first detection gets all zeros and the next three get the
    // spread points.
    WriteModel("face_landmark_5.16.nb", facetest::LandmarkModel({zeros, spread, spread, spread}));
    WriteModel("face_pose_v1p0.nb", facetest::PoseModel({std::vector<float>(62, 0.0f)}));
    WriteModel("faceblur_v3p0.nb", facetest::BlurModel({{50}}));
    for (const char *hw : {"0", "2"}) {
        SCOPED_TRACE(hw);
        SetHw(hw);
        qvo_iva_face_struct *h = Handle();
        ASSERT_NE(h, nullptr);
        cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(90, 120, 150));
        qvo_iva_face_node_t node;
        // Centre (632, 364) and longer side 128, so the scale is s = 128 / 128 = 1.
        node.face_rect = cv::Rect2f(600, 300, 64, 128);
        float cx, cy, s;
        cv::Mat crop = face_landmark_crop(frame, node.face_rect, &cx, &cy, &s);
        EXPECT_EQ(s, 1.0f);
        EXPECT_EQ(crop.cols, 191);  // the source of crop pixels 0 .. 191, a view
        EXPECT_EQ(crop.rows, 191);
        // Equal data pointers show that a crop wholly inside the frame is not copied: it starts at
        // row 268, column 536 of the frame itself.
        EXPECT_EQ(crop.data, frame.ptr(364 - 96, 632 - 96));

        std::vector<cv::Point_<float>> points;
        ASSERT_EQ(iva_face_landmark_keypoints_detect_v2(h, frame, node, points), 0);
        ASSERT_EQ(points.size(), 106u);
        // Output 0 means the crop's centre, so every point falls on the centre of the box.
        for (const auto &p : points) {
            EXPECT_FLOAT_EQ(p.x, 632.0f);
            EXPECT_FLOAT_EQ(p.y, 364.0f);
        }
        // The second run: (u, v) lands at (cx + 96 u / s, cy + 96 v / s); a
        // 32 x 16 box has s = 4.
        node.face_rect = cv::Rect2f(100, 50, 32, 16);
        ASSERT_EQ(iva_face_landmark_keypoints_detect_v2(h, frame, node, points), 0);
        ASSERT_EQ(points.size(), 106u);
        for (int k : {0, 50, 105}) {
            // The output is rounded to steps of 1/128 before it is mapped. For k = 50, -0.0283
            // becomes -4/128, and x is 116 - 96 * 0.03125 / 4 = 115.25.
            const float u = std::round((-0.5f + k / 106.0f) * 128) / 128;  // as stored
            EXPECT_NEAR(points[k].x, 116 + 96 * u / 4, 0.01f) << k;
            EXPECT_NEAR(points[k].y, 58 + 96 * 0.25f / 4, 0.01f) << k;
        }

        // At the frame corner: a padded copy, black outside the frame; the
        // points still in frame coordinates (outside the frame too).
        node.face_rect = cv::Rect2f(-20, -30, 64, 64);
        // The centre is (12, 2) and s = 128 / 64 = 2, so the crop spans 192 / 2 = 96 pixels and
        // starts at frame position (-36, -46). Its pixel (90, 90) is therefore frame pixel (54,
        // 44), inside the picture.
        crop = face_landmark_crop(frame, node.face_rect, &cx, &cy, &s);
        EXPECT_EQ(cx, 12.0f);
        EXPECT_EQ(s, 2.0f);
        ASSERT_EQ(crop.cols, 96);
        EXPECT_EQ(crop.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
        EXPECT_EQ(crop.at<cv::Vec3b>(90, 90), cv::Vec3b(90, 120, 150));
        ASSERT_EQ(iva_face_landmark_keypoints_detect_v2(h, frame, node, points), 0);
        // 12 - 96 * 0.5 / 2 = -12: points are not clamped to the frame.
        EXPECT_NEAR(points[0].x, 12 + 96 * -0.5f / 2, 0.01f);
        EXPECT_LT(points[0].x, 0.0f);
        // Wholly outside the frame: nothing is read past it.
        node.face_rect = cv::Rect2f(5000, -900, 40, 40);
        EXPECT_EQ(iva_face_landmark_keypoints_detect_v2(h, frame, node, points), 0);

        setenv("VONTUK_FAIL_INPUT", "1", 1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(iva_face_landmark_keypoints_detect_v2(h, frame, node, points), -1);
        EXPECT_NE(Captured().find("face_landmark_network_process CHECK STATUS"), std::string::npos);
        // A failed run also empties the list, so points from the call before cannot be taken for
        // new ones.
        EXPECT_TRUE(points.empty());
        unsetenv("VONTUK_FAIL_INPUT");
        EXPECT_EQ(qvo_iva_face_deinit(h), 0);
    }
    testing::internal::CaptureStdout();
    qvo_iva_face_node_t node;
    std::vector<cv::Point_<float>> points;
    cv::Mat frame(10, 10, CV_8UC3);
    EXPECT_EQ(iva_face_landmark_keypoints_detect_v2(nullptr, frame, node, points), -1);
    // A handle that never went through qvo_iva_face_init is refused by all three stages, with a
    // message unlike the one for a null handle.
    qvo_iva_face_struct bare;
    EXPECT_EQ(iva_face_landmark_keypoints_detect_v2(&bare, frame, node, points), -1);
    EXPECT_EQ(iva_face_pose_detect(&bare, frame, node), -1);
    EXPECT_EQ(iva_face_blur_detect(&bare, frame, node), -1);
    EXPECT_EQ(Captured(),
              "\"iva_face_handle is NULL\"\n\"handle is NULL, please init first\"\n"
              "\"handle is NULL, please init first\"\n\"handle is NULL, please init first\"\n");
}

// ---- pose ----

TEST_F(FaceStages, PoseAnglesAndCrop) {
    std::vector<float> zeros(62, 0.0f), turned(62, 0.0f);
    // Only the first 12 of the 62 outputs are set, and the same 12 numbers go to the script; the
    // other 50 stay 0.
    const float raw[12] = {0.3f, -0.8f, 1.2f, 0.1f, 0.5f, -0.2f, 0.9f, 0.0f, -1.1f, 0.4f, 0.2f, -0.3f};
    for (int i = 0; i < 12; ++i)
        turned[i] = raw[i];
    WriteModel("face_landmark_5.16.nb", facetest::LandmarkModel({std::vector<float>(212, 0.0f)}));
    WriteModel("face_pose_v1p0.nb", facetest::PoseModel({zeros, turned}));
    WriteModel("faceblur_v3p0.nb", facetest::BlurModel({{50}}));
    std::string zero_line = "pose", turned_line = "pose";
    for (int i = 0; i < 12; ++i) {
        zero_line += " 0";
        turned_line += " " + std::to_string(raw[i]);
    }
    // The angles do not depend on the hardware type, so one script run serves both passes: row 0
    // for the zeros, row 1 for the turned face.
    auto want = RunReference(root_.path(), zero_line + "\n" + turned_line + "\n");
    ASSERT_EQ(want.size(), 2u);
    for (const char *hw : {"0", "2"}) {
        SCOPED_TRACE(hw);
        SetHw(hw);
        qvo_iva_face_struct *h = Handle();
        ASSERT_NE(h, nullptr);
        cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(30, 60, 90));
        qvo_iva_face_node_t node;
        node.det_rect = cv::Rect2f(100, 100, 60, 80);
        cv::Rect square;
        cv::Mat crop = face_pose_crop(frame, node.det_rect, &square);
        // The square of side 110 is centred on the box across (130) but lies lower down: its
        // middle is at 149, the box's at 140.
        EXPECT_EQ(square, cv::Rect(75, 94, 110, 110));
        EXPECT_EQ(crop.data, frame.ptr(94, 75));
        for (int run = 0; run < 2; ++run) {
            ASSERT_EQ(iva_face_pose_detect(h, frame, node), 0);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(node.pose[k], want[run][k], 1e-3) << run << " " << k;
        }
        // A refused input leaves the angles of the last run.
        setenv("VONTUK_FAIL_OUTPUT", "1", 1);
        // 99 is a marker. When the outputs are missing, detection still returns 0 and writes the
        // network's last angles over it, so the return value does not tell the caller that the run
        // failed.
        node.pose[0] = 99;
        EXPECT_EQ(iva_face_pose_detect(h, frame, node), 0);
        EXPECT_NEAR(node.pose[0], want[1][0], 1e-3);
        unsetenv("VONTUK_FAIL_OUTPUT");

        // Near the corner: black padding around the plain box centre.
        node.det_rect = cv::Rect2f(-10, 4, 40, 40);
        crop = face_pose_crop(frame, node.det_rect, &square);
        // 40 * 1.58 is 63.2, cut to 63; half is 31, and 2 * 31 + 1 = 63 columns. The middle pixel
        // is the box centre (10, 24), while the top left corner falls at (-21, -7), outside the
        // frame.
        ASSERT_EQ(crop.cols, 2 * (static_cast<int>(40 * 1.58) / 2) + 1);
        EXPECT_EQ(crop.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
        EXPECT_EQ(crop.at<cv::Vec3b>(crop.rows / 2, crop.cols / 2), cv::Vec3b(30, 60, 90));
        EXPECT_EQ(iva_face_pose_detect(h, frame, node), 0);
        // A box entirely outside the frame still succeeds.
        node.det_rect = cv::Rect2f(3000, 3000, 40, 40);
        EXPECT_EQ(iva_face_pose_detect(h, frame, node), 0);
        EXPECT_EQ(qvo_iva_face_deinit(h), 0);
    }
}

// ---- blur ----

TEST_F(FaceStages, BlurTiles) {
    struct Case {
        int cols, rows, max_x, max_y;
        std::vector<cv::Rect> tiles;
    };
    // A side under 128 gives one centred square of the shorter side: (100 - 60) / 2 = 20. At 300,
    // two tiles fit per axis, below the limit of 4, and the 44 spare pixels make three gaps of 14,
    // so tiles start at 14 and 14 + 128 + 14 = 156. With a limit of 1 the tile starts at (300 -
    // 128) / 2 = 86.
    const Case cases[] = {
        {100, 60, 1, 1, {{20, 0, 60, 60}}},
        {300,
         300,
         4,
         4,
         {{14, 14, 128, 128}, {156, 14, 128, 128}, {14, 156, 128, 128}, {156, 156, 128, 128}}},
        {300, 300, 1, 1, {{86, 86, 128, 128}}},
        {300, 300, 0, 1, {}},
    };
    for (const Case &c : cases) {
        // Starts at the opposite of the expected value, so the check proves that the function sets
        // the flag. A limit of 0 across gives no tiles but leaves it false; only the limit of 0
        // down, tried after the loop, sets it.
        bool none = true;
        EXPECT_EQ(face_blur_tiles(c.cols, c.rows, c.max_x, c.max_y, &none), c.tiles)
            << c.cols << " " << c.max_x;
        EXPECT_FALSE(none);
    }
    bool none = false;
    EXPECT_TRUE(face_blur_tiles(300, 300, 4, 0, &none).empty());
    EXPECT_TRUE(none);

    WriteModel("face_landmark_5.16.nb", facetest::LandmarkModel({std::vector<float>(212, 0.0f)}));
    WriteModel("face_pose_v1p0.nb", facetest::PoseModel({std::vector<float>(62, 0.0f)}));
    WriteModel("faceblur_v3p0.nb", facetest::BlurModel({{10}, {20}, {40}, {50}}));
    qvo_iva_face_struct *h = Handle(4);
    ASSERT_NE(h, nullptr);
    // The network that the handle's blur stage uses, borrowed from the registry: limits changed
    // here also apply to iva_face_blur_detect, and the test must not free it.
    auto *net = static_cast<face_blurv2_network_t *>(face_registry_slot(FACE_SLOT_BLUR)->net);
    EXPECT_EQ(net->max_tiles_x, 4);
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(30, 60, 90));
    qvo_iva_face_node_t node;
    // Both sides are about 300, so two tiles fit each way and the four runs return 10, 20, 40 and
    // 50.
    node.det_rect = cv::Rect2f(200.4f, 100.3f, 299.8f, 300.2f);
    vontuk_standin_reset();
    EXPECT_EQ(iva_face_blur_detect(h, frame, node), 0);
    EXPECT_EQ(vontuk_standin_calls("cvx_module_input_set"), 4);
    EXPECT_FLOAT_EQ(node.blur, 0.3f);  // mean 30, / 100

    cv::Mat face(60, 100, CV_8UC3, cv::Scalar(1, 2, 3));
    net->max_tiles_x = net->max_tiles_y = 1;
    vontuk_standin_reset();
    EXPECT_EQ(face_blurv2_network_process(net, face), 0);
    EXPECT_EQ(vontuk_standin_calls("cvx_module_input_set"), 1);
    // One tile, one run: the outputs start again at 10, which gives 10 / 100.
    EXPECT_FLOAT_EQ(net->blur, 0.1f);
    // With a limit of 0 on either axis there is no tile to average. The call still returns 0 and
    // the result is NaN, so callers must test for it.
    net->max_tiles_y = 0;
    EXPECT_EQ(face_blurv2_network_process(net, face), 0);
    EXPECT_TRUE(std::isnan(net->blur));
    net->max_tiles_y = 1;
    net->max_tiles_x = 0;
    EXPECT_EQ(face_blurv2_network_process(net, face), 0);
    EXPECT_TRUE(std::isnan(net->blur));
    // Back to one tile, so that the failure below comes from a run that really takes place.
    net->max_tiles_x = 1;

    setenv("VONTUK_FAIL_OUTPUT", "1", 1);
    EXPECT_EQ(face_blurv2_network_process(net, face), -1);
    EXPECT_EQ(net->blur, 0.0f);
    // Another marker: the blur stage reports the failed network in its log but returns 0 and
    // stores 0 in the node, where the network's own call returns -1.
    node.blur = 5;
    testing::internal::CaptureStdout();
    EXPECT_EQ(iva_face_blur_detect(h, frame, node), 0);
    EXPECT_NE(Captured().find("face blur_network_process failed"), std::string::npos);
    EXPECT_EQ(node.blur, 0.0f);
    unsetenv("VONTUK_FAIL_OUTPUT");
    EXPECT_EQ(qvo_iva_face_deinit(h), 0);
}

}  // namespace
