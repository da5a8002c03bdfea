// The shared library as the application sees it: its export list, its needed
// libraries, and clean init/deinit rounds under valgrind.
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"
#include "vontuk_model.h"

namespace {

using ipctest::Shell;

// Lists what the library offers to the dynamic linker by running nm on it and collecting the last
// column. The option --defined-only drops symbols the library merely imports. With demangle set,
// C++ names come back as readable signatures. If nm prints nothing the set is empty, which makes
// the comparison with the wanted list fail instead of passing unnoticed.
std::set<std::string> DefinedDynamicSymbols(bool demangle) {
    std::set<std::string> names;
    // The library path is pasted into the shell command without quotes, so it must not contain
    // spaces.
    std::istringstream in(
        Shell(std::string("nm -D --defined-only ") + (demangle ? "-C " : "") + QVO_IVA_CV_LIB));
    std::string line;
    while (std::getline(in, line)) {
        // "<address> <type> <name>"
        size_t a = line.find(' '), b = a == std::string::npos ? a : line.find(' ', a + 1);
        // Everything after the second space is kept, not just one word, because a demangled
        // signature has spaces of its own. In "0000000000001234 T qvo_resize" the spaces are at 16
        // and 18, so the name starts at 19. A line with fewer than two spaces is skipped.
        if (b != std::string::npos)
            names.insert(line.substr(b + 1));
    }
    return names;
}

// Pins the export list in both directions: a missing name fails, and so does one that became
// visible by accident. Whoever adds, removes or renames a public function has to change the list
// here too.
TEST(Exports, OnlyThePublicNames) {
    // Plain names belong to functions with C linkage and say nothing about their parameters. Names
    // starting with _Z are mangled C++ names that encode the parameter types, so changing a
    // parameter changes the name and fails the test. The two squareBox overloads for faces
    // therefore need an entry each. B5cxx11 is the ABI tag of the newer std::string, so building
    // with the old string ABI would change those names as well. get_cve_move_input, which the
    // engine tests call, is not listed, so exporting it would fail here.
    const std::set<std::string> want = {"get_param_env",
                                        "get_param_env_f",
                                        "get_perf_count",
                                        "set_process_priority",
                                        "print_mem",
                                        "init_vontuk_network",
                                        "deinit_vontuk_network",
                                        "show_profile",
                                        "free_tensor_data",
                                        "_Z18malloc_tensor_dataPvP11tensor_infoP13tensor_data_ti",
                                        "_Z20qvo_image_preprocessRN2cv3MatER10__nn_inputR19__cvx_memory_data_"
                                        "tP19cvx_platform_info_tP11tensor_info",
                                        "qvo_resize",
                                        "uniform_scale",
                                        "get_rotation_matrix",
                                        "get_affine_transform",
                                        "invert_affine_transform",
                                        "warpaffine_bilinear_c3",
                                        "getAffineTransformMean",
                                        "similarTransform",
                                        "meanAxis0",
                                        "elementwiseMinus",
                                        "varAxis0",
                                        "MatrixRank",
                                        "qvo_cv_image_align",
                                        "qvo_cv_align_face_with_5points",
                                        "qvo_cv_image_morph",
                                        "qvo_iva_util_line_and_line_intersection",
                                        "qvo_iva_util_line_rect_intersection",
                                        "qvo_iva_util_rect_and_rect_intersection",
                                        "qvo_iva_util_rect_and_irregular_polygon_intersection",
                                        "qvo_iva_util_video_coverd_and_blur_detect",
                                        "qvo_iva_util_move_object_detect",
                                        "qvo_iva_image_quality_init",
                                        "qvo_iva_image_quality_detect",
                                        "qvo_iva_image_quality_deinit",
                                        "qvo_cv_intersection_percentage_base_rectb",
                                        "qvo_cv_gray_hist_mean_compute",
                                        "qvo_cv_cos_similarity_float",
                                        "qvo_cv_cos_similarity_char",
                                        "qvo_cv_face_partial_covered",
                                        "iva_get_image_color_area",
                                        "qvo_cv_image_clarity_score",
                                        "is_mat_valid",
                                        "gen_tan",
                                        "qvo_cv_moving_object_detect",
                                        "qvo_iva_save_ispimage",
                                        "IVA_CVE_GmmInit",
                                        "IVA_CVE_GmmProc",
                                        "get_cve_gmm_result",
                                        "IVA_CVE_GmmUninit",
                                        "IVA_CVE_MoveInit",
                                        "IVA_CVE_MoveProc",
                                        "get_cve_move_result",
                                        "set_cve_move_param",
                                        "IVA_CVE_MoveUninit",
                                        "IVA_CVE_COMM_CreateImage",
                                        "IVA_CVE_COMM_CreateImageByCached",
                                        "IVA_CVE_COMM_CreateMemInfo",
                                        "IVA_CVE_COMM_CreateRawInfo",
                                        "IVA_CVE_COMM_CreateData",
                                        "IVA_CVE_COMM_CalcStride",
                                        "IVA_CVE_CheckSum",
                                        "IVA_CVE_CCL_Feature_Checksum",
                                        "IVA_CVE_COMM_CheckCveSysInit",
                                        "IVA_CVE_COMM_CveMpiExit",
                                        "IVA_CVE_COMM_ReadFile",
                                        "IVA_CVE_COMM_WriteFile",
                                        "IVA_CVE_COMM_Input_FileName",
                                        "IVA_CVE_COMM_Input_Index",
                                        "person_detect_network_init",
                                        "person_detect_network_process",
                                        "person_detect_network_deinit",
                                        "qvo_PostProcessPersonDetect_fast",
                                        "car_detect_network_init",
                                        "car_detect_network_process",
                                        "car_detect_network_deinit",
                                        "qvo_PostProcessCarDetect_fast",
                                        "reid_network_init",
                                        "reid_network_process",
                                        "reid_network_deinit",
                                        "qvo_iva_person_init",
                                        "qvo_iva_person_deinit",
                                        "qvo_iva_person_param_set",
                                        "qvo_iva_person_param_get",
                                        "qvo_iva_person_detect",
                                        "qvo_iva_person_clear",
                                        "iva_person_init",
                                        "iva_person_deinit",
                                        "iva_person_param_set",
                                        "iva_person_param_get",
                                        "iva_person_detect",
                                        "iva_person_stay_detect",
                                        "iva_person_move_detect",
                                        "_Z21iva_person_param_initP21qvo_iva_person_structRK20qvo_iva_person_param",
                                        // face family
                                        "qvo_iva_face_init",
                                        "qvo_iva_face_deinit",
                                        "qvo_iva_face_param_get",
                                        "qvo_iva_face_param_set",
                                        "qvo_iva_face_detect",
                                        "qvo_iva_face_detect_live",
                                        "qvo_iva_face_clear",
                                        "qvo_iva_face_compute",
                                        "qvo_iva_face_recog_set_gallery",
                                        "qvo_iva_feat_short2uint8",
                                        "qvo_iva_face_similarity_u8",
                                        "qvo_iva_gen_forehead_landmark",
                                        "qvo_iva_face_register_by_camera",
                                        "qvo_iva_face_register_by_camera_reset",
                                        // pose family
                                        "qvo_iva_pose_init",
                                        "qvo_iva_pose_param_get",
                                        "qvo_iva_pose_param_set",
                                        "qvo_iva_pose_deinit",
                                        "qvo_iva_pose_detect",
                                        "qvo_iva_pose_clear",
                                        "center_face_network_init",
                                        "center_face_network_process",
                                        "center_face_network_deinit",
                                        "decode_u8",
                                        "decode_i8",
                                        "face_detect_network_init",
                                        "face_detect_network_process",
                                        "face_detect_network_deinit",
                                        "face_detect_PostProcess_mode0",
                                        "_Z6decodeP21face_detect_network_tP7__nnoutP11tensor_infoP8FaceInfoPif",
                                        "_Z9squareBoxP9CFaceInfoi",
                                        "_Z9squareBoxP21face_detect_network_tP9CFaceInfoi",
                                        // passenger counting and motion families
                                        "qvo_iva_paxcount_init",
                                        "qvo_iva_paxcount_param_get",
                                        "qvo_iva_paxcount_param_set",
                                        "qvo_iva_paxcount_deinit",
                                        "qvo_iva_paxcount_detect",
                                        "qvo_iva_paxcount_clear",
                                        "qvo_iva_move_init",
                                        "qvo_iva_move_param_set",
                                        "qvo_iva_move_param_get",
                                        "qvo_iva_move_detect",
                                        "qvo_iva_move_deinit",
                                        "qvo_iva_move_clear",
                                        // car networks
                                        "car_plate_detect_network_init",
                                        "car_plate_detect_network_process",
                                        "car_plate_detect_network_deinit",
                                        "ALPD_PostProcess_mode0",
                                        "_Z6decodeP26car_plate_detect_network_tPKh6info_tS2_S3_S2_S3_P6LPInfoPif",
                                        "_Z9squareBoxP26car_plate_detect_network_tP7CLPInfoi",
                                        "car_plate_recog_network_init",
                                        "car_plate_recog_network_process",
                                        "car_plate_recog_network_deinit",
                                        "_Z14plate_char_mapB5cxx11",
                                        "_Z15align_LP_112x32N2cv3MatEP8landmark",
                                        "car_model_network_init",
                                        "car_model_network_process",
                                        "car_model_network_deinit",
                                        "_Z20carmodel_label_tableB5cxx11",
                                        // car logic
                                        "_Z19iva_get_plate_scorePK34car_plate_detect_regconition_res_t",
                                        "_Z19iva_plate_recognizeP18qvo_iva_car_structPN2cv3MatEP34car_plate_detect_regconition_res_t",
                                        "_Z20iva_get_max_area_carRKSt6vectorIN9car_logic10car_node_tESaIS1_EERi",
                                        "_Z20iva_get_max_positionRKSt6vectorIN9car_logic10car_node_tESaIS1_EERi",
                                        "_Z20iva_get_min_area_carRKSt6vectorIN9car_logic10car_node_tESaIS1_EERi",
                                        "_Z20iva_get_min_positionRKSt6vectorIN9car_logic10car_node_tESaIS1_EERi",
                                        "_Z24iva_count_same_car_plateRKSt6vectorIN9car_logic10car_node_tESaIS1_EEPKifRi",
                                        "_Z29iva_car_internal_selection_v1P18qvo_iva_car_structPSt6vectorIN9car_logic10car_node_tESaIS3_EES6_",
                                        "_Z29iva_car_internal_selection_v2P18qvo_iva_car_structPSt6vectorIN9car_logic10car_node_tESaIS3_EES6_",
                                        "_Z44iva_delete_min_score_or_area_car_informationRSt6vectorIN9car_logic10car_node_tESaIS1_EEb",
                                        "is_same_two_int_ptr",
                                        "iva_car_deinit",
                                        "iva_car_init",
                                        "iva_car_param_get",
                                        "iva_car_param_init",
                                        "iva_car_param_set",
                                        // car flow and the exported car calls
                                        "_Z14iva_car_detectP18qvo_iva_car_structP19qvo_iva_car_input_tPSt6vectorIN9car_logic10car_node_tESaIS5_EES8_",
                                        "_Z24iva_car_direction_detectP18qvo_iva_car_structPSt6vectorIN9car_logic10car_node_tESaIS3_EE",
                                        "_Z37iva_license_plate_color_using_clusterRKN2cv3MatEi",
                                        "_Z41iva_license_plate_color_recognize_piplineRKN2cv3MatEiPKii",
                                        "qvo_iva_car_init",
                                        "qvo_iva_car_deinit",
                                        "qvo_iva_car_param_set",
                                        "qvo_iva_car_param_get",
                                        "qvo_iva_car_detect",
                                        "qvo_iva_car_clear",
                                        // single-class detector families
                                        "qvo_iva_cigarette_init",
                                        "qvo_iva_cigarette_detect",
                                        "qvo_iva_cigarette_clear",
                                        "qvo_iva_cigarette_deinit",
                                        "qvo_iva_cigarette_param_set",
                                        "qvo_iva_cigarette_param_get",
                                        "qvo_iva_catdog_init",
                                        "qvo_iva_catdog_detect",
                                        "qvo_iva_catdog_clear",
                                        "qvo_iva_catdog_deinit",
                                        "qvo_iva_catdog_param_set",
                                        "qvo_iva_catdog_param_get",
                                        "qvo_iva_mouse_init",
                                        "qvo_iva_mouse_detect",
                                        "qvo_iva_mouse_clear",
                                        "qvo_iva_mouse_deinit",
                                        "qvo_iva_mouse_param_set",
                                        "qvo_iva_mouse_param_get",
                                        "qvo_iva_phone_init",
                                        "qvo_iva_phone_detect",
                                        "qvo_iva_phone_clear",
                                        "qvo_iva_phone_deinit",
                                        "qvo_iva_phone_param_set",
                                        "qvo_iva_phone_param_get",
                                        "qvo_iva_fire_init",
                                        "qvo_iva_fire_detect",
                                        "qvo_iva_fire_clear",
                                        "qvo_iva_fire_deinit",
                                        "qvo_iva_fire_param_set",
                                        "qvo_iva_fire_param_get",
                                        "qvo_iva_upcolor_init",
                                        "qvo_iva_upcolor_detect",
                                        "qvo_iva_upcolor_deinit",
                                        "upcolor_recog_network_init",
                                        "upcolor_recog_network_process",
                                        "upcolor_recog_network_deinit",
                                        "QVO_hand_detect_network_init",
                                        "QVO_hand_detect_network_process",
                                        "QVO_hand_detect_network_deinit",
                                        "QVO_hand_class_qvo_network_init",
                                        "QVO_hand_class_qvo_network_process",
                                        "QVO_hand_class_qvo_network_deinit",
                                        "qvo_PostProcessQVOHand",
                                        "do_nms_sort",
                                        "QVO_hand_nms_comparator",
                                        "QVO_hand_overlap",
                                        "QVO_hand_box_intersection",
                                        "QVO_hand_box_union",
                                        "QVO_hand_box_iou",
                                        "yolo_hand_num_detections",
                                        "QVO_hand_num_detections",
                                        "QVO_hand_make_network_boxes",
                                        "get_yolo_box_uint8",
                                        "get_yolo_box_int8",
                                        "correct_yolo_boxes",
                                        "qvo_iva_hand_init",
                                        "qvo_iva_hand_deinit",
                                        "qvo_iva_hand_param_set",
                                        "qvo_iva_hand_param_get",
                                        "qvo_iva_hand_detect",
                                        "qvo_iva_hand_clear",
                                        "_Z20iva_hand_detect_initP14hand_nn_structPKci",
                                        // head and e-bike families (decode_v2 by the "decode*" pattern)
                                        "_Z9decode_v2PK21head_detect_network_tPK7__nnout19head_detect_param_tPSt6vectorI16head_candidate_tSaIS7_EE",
                                        "qvo_iva_head_init",
                                        "qvo_iva_head_deinit",
                                        "qvo_iva_head_param_set",
                                        "qvo_iva_head_param_get",
                                        "qvo_iva_head_detect",
                                        "qvo_iva_head_clear",
                                        "qvo_iva_Ebike_init",
                                        "qvo_iva_Ebike_detect",
                                        "qvo_iva_Ebike_clear",
                                        "qvo_iva_Ebike_deinit",
                                        "qvo_iva_Ebike_param_set",
                                        "qvo_iva_Ebike_param_get",
                                        // thrown objects
                                        "qvo_iva_throw_init",
                                        "qvo_iva_throw_param_set",
                                        "qvo_iva_throw_param_get",
                                        "qvo_iva_throw_detect",
                                        "qvo_iva_throw_deinit",
                                        "qvo_iva_throw_clear"};
    // The raw names are compared, since they are what a program linked against the library looks
    // up.
    std::set<std::string> got = DefinedDynamicSymbols(false);
    // Erasing a name that is not in the set does nothing, so this line is harmless while there is
    // no such node.
    got.erase("LIBQVO_IVA_CV");  // a version node, should the map ever name one
    // Both sides are sets, so neither the order in the list nor the order in which nm prints
    // matters.
    EXPECT_EQ(got, want);
    // A second run of nm over the same library, this time with -C.
    std::set<std::string> demangled = DefinedDynamicSymbols(true);
    // Spells out one of the mangled entries above in readable form: the first three parameters are
    // references and the last two are pointers. The text must match the demangler's output
    // character for character, including the space after each comma.
    EXPECT_TRUE(
        demangled.count("qvo_image_preprocess(cv::Mat&, __nn_input&, __cvx_memory_data_t&, "
                        "cvx_platform_info_t*, tensor_info*)"));
    // The same check for the second C++ function, whose mangled name ends in Pv, two struct
    // pointers and i, that is void*, the two pointers and int.
    EXPECT_TRUE(demangled.count("malloc_tensor_data(void*, tensor_info*, tensor_data_t*, int)"));
}

// The neural network SDK must not be a link-time dependency. If it were, the dynamic loader would
// refuse to start any program using this library on a system without the SDK, even one that never
// runs a network.
TEST(Exports, NnSdkIsLoadedAtRunTimeOnly) {
    // The dynamic section holds a NEEDED entry for each library that the loader has to find before
    // the program starts.
    std::string dyn = Shell(std::string("readelf -d ") + QVO_IVA_CV_LIB);
    // Proves that readelf really printed the section. Without it an empty answer, for instance
    // because the tool is not installed, would let the next check pass for nothing.
    ASSERT_NE(dyn.find("(NEEDED)"), std::string::npos) << dyn;
    // Searches the whole output and not only the NEEDED entries, so a run path that mentions
    // libvontuk would fail as well.
    EXPECT_EQ(dyn.find("libvontuk"), std::string::npos) << dyn;
}

// Builds a tiny model file, then runs a separate program under valgrind that goes through 100 init
// and deinit rounds with it, once for each of two hardware types. Two independent results are
// checked: the exit status, which covers lost heap memory, and the program's own count of SDK
// objects still alive.
TEST(Exports, InitDeinitRoundsLeakNothing) {
    // "command -v" prints the path of a program it finds and nothing otherwise. A machine without
    // valgrind reports the test as skipped, so a green run there says nothing about leaks.
    if (Shell("command -v valgrind").empty())
        GTEST_SKIP() << "valgrind not installed";
    // Temporary directory that stands in for the file system root. root(path) gives the place of
    // an absolute path below it, and the child process gets the same directory through IPCAM_ROOT.
    // The model can thus be named /etc/qvo_nndata/r.nb without touching the real /etc.
    ipctest::TempRoot root;
    // The directory has to exist before the model is written into it.
    ipctest::MakeDirs(root("/etc/qvo_nndata"));
    // The input is kept as small as is useful, 3 channels of 2 x 2 or 12 values, because 100
    // rounds under valgrind are slow.
    vontuk::TensorSpec in;
    in.channels = 3;
    in.height = in.width = 2;
    // Only the channel count is set here; the other dimensions keep the defaults of the type.
    vontuk::TensorSpec out;
    out.channels = 4;
    vontuk::ModelBuilder b;
    // Each of the two value lists has four entries, one for each of the output's four channels.
    b.Input(in).Output(out, {{1, 2, 3, 4}, {5, 6, 7, 8}});
    // Has to stop the test at once: without a model file each round would fail to load, and the
    // messages below would point to the wrong cause.
    ASSERT_TRUE(b.Write(root("/etc/qvo_nndata/r.nb")));
    // The same model file serves both hardware types; only the environment variable differs
    // between the runs.
    for (const char *hw : {"0", "2"}) {
        SCOPED_TRACE(hw);
        // Starts out as a failure, so a status that is never filled in cannot pass for success.
        int status = -1;
        // LD_LIBRARY_PATH lets the SDK be found when it is loaded at run time, since the library
        // has no NEEDED entry for it. Definite and indirect leaks count as errors and turn the
        // exit code into 3. Memory still reachable at exit does not count. The option -q leaves
        // out valgrind's banner, and 2>&1 puts its reports into the same text as the program's
        // output, so a failed check below shows both.
        std::string cmd = std::string("IPCAM_ROOT=") + root.path() + " VONTUK_HW_TYPE=" + hw +
                          " LD_LIBRARY_PATH=" + VONTUK_DIR + " LD_PRELOAD=" QVO_VALGRIND_SHIM
                          " valgrind -q --leak-check=full --errors-for-leak-kinds=definite,indirect"
                          " --error-exitcode=3 " +
                          QVO_NN_ROUNDS + " /etc/qvo_nndata/ r.nb 100 2>&1";
        // Runs the whole command and returns its output, with the exit status stored through the
        // pointer.
        std::string text = Shell(cmd, &status);
        // Without errors valgrind passes on the program's own exit status, so 0 means both that
        // the rounds succeeded and that no error was reported. A single lost block would already
        // give 3.
        EXPECT_EQ(status, 0) << text;
        // The line about opening the model is only expected for hardware type 0. For type 2 the
        // exit status and the round count have to suffice.
        if (hw[0] == '0') {
            // The message shows the path as the program was given it, without the temporary
            // directory in front.
            EXPECT_NE(text.find("open /etc/qvo_nndata/r.nb success"), std::string::npos) << text;
        }
        // Covers what valgrind's leak check lets through: an SDK object never destroyed but still
        // reachable through some pointer is not an error there, yet it is counted here. The 100
        // also shows that the program got through all its rounds and did not stop early with
        // status 0.
        EXPECT_NE(text.find("rounds 100, live SDK objects 0"), std::string::npos) << text;
    }
}

}  // namespace
