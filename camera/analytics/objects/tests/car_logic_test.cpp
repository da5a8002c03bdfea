// Car handles: the shared network registry with its user counts, the
// contexts a handle gets, the tracker's tunables, and the parameter calls.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "car_logic_fixture.h"
#include "qvo_iva_person.h"

namespace {

using cartest::Param;

// Each test starts with the three networks of detection and plate reading on disk, and with a car
// detector and a plate detector that find nothing. The car model is not written, so a test that
// wants it to load must call WriteCarModel before Init.
class CarHandle : public cartest::CarTest {
protected:
    void SetUp() override {
        cartest::CarTest::SetUp();
        WriteCarDetector();
        WritePlateDetector({{}});
        WriteRecogniser(cartest::ScoreMaps({"-"}));
    }
    // Counts create calls over the test, so it does not fall when a module is released. Read next
    // to the number of live modules, it tells a shared network from one that was released and
    // loaded again.
    static int Creates() { return vontuk_standin_calls("cvx_module_create"); }
};

TEST_F(CarHandle, PlateNetworksAreSharedAndOutliveTheirFirstHandle) {
    std::string text;
    qvo_iva_car_struct *a = Init(Param(1, 1, 1, 1), &text);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(text.find(" plate detect and recognition network setup success\n"), std::string::npos) << text;
    EXPECT_NE(text.find("internal_selection buffer init success\n"), std::string::npos) << text;
    EXPECT_NE(text.find("qvo_iva_car_init success\n"), std::string::npos) << text;
    EXPECT_EQ(Creates(), 3);  // car, plate detection, plate reading
    EXPECT_EQ(vontuk_standin_live_modules(), 3);
    qvo_iva_car_struct *b = Init(Param(1, 1, 1, 1), &text);
    ASSERT_NE(b, nullptr);
    // The setup message belongs to loading the networks, so a second handle that finds them in the
    // registry must not print it.
    EXPECT_EQ(text.find("network setup success"), std::string::npos) << text;
    EXPECT_EQ(Creates(), 3);
    // A detection-only handle shares the car network.
    qvo_iva_car_struct *d = Init(Param(1, 0, 0, 0));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Creates(), 3);
    car_registry_t *reg = g_iva_car_nn_handle;
    ASSERT_NE(reg, nullptr);
    // The handles a, b and d all detect cars, which makes 3 users. Only a and b read plates, which
    // makes 2.
    EXPECT_EQ(reg->detect_users, 3);
    EXPECT_EQ(reg->plate_users, 2);
    // A handle gets contexts just for what it enables: d has neither plate reading nor tracking,
    // so these pointers stay null.
    EXPECT_EQ(d->ctx_car_plate_detect, nullptr);
    EXPECT_EQ(d->selection_buffer, nullptr);
    EXPECT_EQ(d->ctx_car_track, nullptr);
    ASSERT_NE(a->ctx_car_plate_detect, nullptr);
    EXPECT_FLOAT_EQ(a->ctx_car_plate_detect->car_pd_param->confident_score, 0.95f);
    ASSERT_NE(a->selection_buffer, nullptr);
    EXPECT_EQ(a->selection_buffer->history_limit, 10);
    EXPECT_EQ(a->selection_buffer->reported_limit, 1000);
    EXPECT_EQ(a->selection_buffer->same_plate_count, 4);

    // The deinit messages appear for each handle that used a feature, even though the networks
    // themselves stay loaded for b and d.
    text = Deinit(a);
    EXPECT_NE(text.find("plate_detect_network deinit success!\n"), std::string::npos) << text;
    EXPECT_NE(text.find("internal_selection buffer deinit success!\n"), std::string::npos) << text;
    EXPECT_NE(text.find("car tracking deinit success!\n"), std::string::npos) << text;
    EXPECT_NE(text.find("car_detect_network deinit success!\n"), std::string::npos) << text;
    // The registry must stay the same object while it has users, since the checks below go on
    // reading through reg.
    ASSERT_EQ(g_iva_car_nn_handle, reg);
    EXPECT_EQ(reg->detect_users, 2);
    EXPECT_EQ(reg->plate_users, 1);
    EXPECT_NE(reg->plate_detect_net, nullptr);
    EXPECT_EQ(vontuk_standin_live_modules(), 3);

    // Taken while b still holds the plate networks, so that the drop shows their buffers are
    // released along with their modules.
    const int buffers = vontuk_standin_live_buffers();
    Deinit(b);
    EXPECT_LT(vontuk_standin_live_buffers(), buffers);
    // The plate count reaches 0 here while the car count is still 1. The two plate networks go at
    // once, and the live modules fall from 3 to 1 without waiting for the registry itself to go.
    EXPECT_EQ(reg->plate_users, 0);
    EXPECT_EQ(reg->plate_detect_net, nullptr);
    EXPECT_EQ(reg->plate_recog_net, nullptr);
    EXPECT_EQ(reg->detect_users, 1);
    EXPECT_NE(reg->detect_net, nullptr);
    EXPECT_EQ(vontuk_standin_live_modules(), 1);
    // The detection-only handle goes on with the car network.
    qvo_iva_car_param_t got;
    EXPECT_EQ(iva_car_param_get(d, &got), 0);

    // From here on reg points to a released registry, so the checks must read the global pointer
    // instead.
    text = Deinit(d);
    EXPECT_EQ(text.find("plate_detect_network deinit success!"), std::string::npos) << text;
    EXPECT_EQ(g_iva_car_nn_handle, nullptr);
    EXPECT_EQ(vontuk_standin_live_modules(), 0);

    // The next init builds a new registry and loads the networks again.
    qvo_iva_car_struct *e = Init(Param(1, 1, 1, 0));
    ASSERT_NE(e, nullptr);
    ASSERT_NE(g_iva_car_nn_handle, nullptr);
    EXPECT_EQ(g_iva_car_nn_handle->detect_users, 1);
    EXPECT_NE(g_iva_car_nn_handle->plate_recog_net, nullptr);
    // Three creates for the first registry and three for this one. The networks were released in
    // between, so nothing could be shared.
    EXPECT_EQ(Creates(), 6);
    Deinit(e);
}

TEST_F(CarHandle, UsesOfTheCarModelAreGivenBackEvenWhenItFailedToLoad) {
    // No "carmodel0_v1p2.nb": the network stays null, the registry must
    // still go with the last handle.
    qvo_iva_car_struct *h = Init(Param(1, 0, 0, 1, 0));
    ASSERT_NE(h, nullptr);
    ASSERT_NE(g_iva_car_nn_handle, nullptr);
    EXPECT_EQ(g_iva_car_nn_handle->carmodel_net, nullptr);
    // The use is counted although the network is null. The deinit must give it back by what the
    // handle asked for and not by whether the network exists, or the count would stay at 1 and
    // keep the registry alive.
    EXPECT_EQ(g_iva_car_nn_handle->carmodel_users, 1);
    Deinit(h);
    EXPECT_EQ(g_iva_car_nn_handle, nullptr);

    // With the model: created once for two handles, released by the last.
    WriteCarModel();
    qvo_iva_car_struct *a = Init(Param(1, 0, 0, 1, 0));
    // This handle enables nothing but the car model, so its use of that network is all that keeps
    // the registry once a is gone.
    qvo_iva_car_struct *b = Init(Param(0, 0, 0, 0, 0));
    ASSERT_NE(g_iva_car_nn_handle, nullptr);
    car_model_network_t *net = g_iva_car_nn_handle->carmodel_net;
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(g_iva_car_nn_handle->carmodel_users, 2);
    // As with the other networks, the message is printed for a's own use, while the network stays
    // at the same address for b.
    std::string text = Deinit(a);
    EXPECT_NE(text.find("car_model_network deinit success!\n"), std::string::npos) << text;
    EXPECT_EQ(g_iva_car_nn_handle->carmodel_net, net);
    Deinit(b);
    EXPECT_EQ(g_iva_car_nn_handle, nullptr);
}

TEST_F(CarHandle, HandleWithoutUsesOutlivesTheRegistry) {
    // Made before any network is in use, with every feature off, so it adds to no user count and
    // cannot hold the registry.
    qvo_iva_car_struct *idle = Init(Param(0, 0, 0, 0));
    qvo_iva_car_struct *busy = Init(Param(1, 1, 1, 1));
    ASSERT_NE(idle, nullptr);
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(idle->ctx_car_detect->car_det_param, nullptr);
    // The only handle with counted uses goes, and the registry with it, although idle is still
    // open.
    Deinit(busy);
    EXPECT_EQ(g_iva_car_nn_handle, nullptr);
    // Deinit expects a result of 0, so releasing a handle must work when the global registry
    // pointer is already null.
    Deinit(idle);
}

TEST_F(CarHandle, TrackerTakesTheCarTunables) {
    // One row of tunables and the tracker values they must give. The two distances and the gap are
    // set in hundredths: 35 becomes 0.35, 55 becomes 0.55 and 250 becomes 2.5. The other tunables
    // are taken as they are.
    struct Case {
        const char *env;  // nullptr: defaults
        int max_age, n_init, nn_budget, iou_age, log;
        float cosine, iou, gap;
    } cases[] = {
        {nullptr, 20, 1, 50, 15, 0, 2.0f, 0.8f, 1.0f},
        {"CAR_MAX_AGE=7 CAR_N_INIT=3 CAR_NN_BUDGET=9 CAR_MAX_IOU_AGE=4 CAR_LOG_EN=1 "
         "CAR_MAX_COSINE_DISTANCE=35 CAR_MAX_IOU_DISTANCE=55 CAR_MAX_GAP_NUM=250",
         7, 3, 9, 4, 1, 0.35f, 0.55f, 2.5f},
    };
    const char *names[] = {"CAR_MAX_AGE",          "CAR_N_INIT",     "CAR_NN_BUDGET",
                           "CAR_MAX_IOU_AGE",      "CAR_LOG_EN",     "CAR_MAX_COSINE_DISTANCE",
                           "CAR_MAX_IOU_DISTANCE", "CAR_MAX_GAP_NUM"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.env ? c.env : "defaults");
        if (c.env != nullptr) {
            std::string all = c.env;
            // Splits the string at spaces and each part at its first '='. For the last pair end is
            // the size of the string, so at becomes one past it and the loop stops.
            for (size_t at = 0; at < all.size();) {
                size_t end = all.find(' ', at);
                if (end == std::string::npos)
                    end = all.size();
                const std::string kv = all.substr(at, end - at);
                const size_t eq = kv.find('=');
                setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
                at = end + 1;
            }
        }
        qvo_iva_car_struct *h = Init(Param(0, 0, 0, 1));
        // Cleared straight after init and before the first ASSERT, since a failed ASSERT leaves
        // the test and would let the settings leak into later ones. The expected values still
        // hold, so the tracker has its own copy by then.
        for (const char *n : names)
            unsetenv(n);
        ASSERT_NE(h, nullptr);
        ASSERT_NE(h->ctx_car_track, nullptr);
        ASSERT_NE(h->ctx_car_track->tracker, nullptr);
        ASSERT_NE(h->ctx_car_track->direction_queue, nullptr);
        ASSERT_NE(h->ctx_car_track->direction_map, nullptr);
        // A reference into the tracker of the handle, valid only until the Deinit at the end of
        // the loop.
        const tracking_param_t &p = h->ctx_car_track->tracker->param;
        // The feature size, and the values from track_flag on, have no column in the case table:
        // they must be the same with and without the environment settings.
        EXPECT_EQ(p.feature_dim, 20);
        EXPECT_EQ(p.max_age, c.max_age);
        EXPECT_EQ(p.n_init, c.n_init);
        EXPECT_EQ(p.nn_budget, c.nn_budget);
        EXPECT_EQ(p.max_iou_age, c.iou_age);
        EXPECT_EQ(p.log_en, c.log);
        EXPECT_FLOAT_EQ(p.max_cosine_distance, c.cosine);
        EXPECT_FLOAT_EQ(p.max_iou_distance, c.iou);
        EXPECT_FLOAT_EQ(p.max_gap_num, c.gap);
        EXPECT_EQ(p.track_flag, 3);
        EXPECT_EQ(p.uid_min_hits, 20);
        EXPECT_EQ(p.uid_lost_age, 10);
        EXPECT_TRUE(p.reid_enable);
        EXPECT_FLOAT_EQ(p.score_thr3, -1.0f);
        Deinit(h);
    }
}

TEST_F(CarHandle, ParamSetCorrectsAndKeepsTheInitFields) {
    // The captured output is compared as a whole, so the runs of spaces inside these messages are
    // part of what is checked.
    const std::string first =
        "In the case of car_param.car_tracking_enable == 1, car_param.car_detect_enable            "
        "license_plate_detect_enable, license_plate_recog_enable must be 1, not 0\n";
    const std::string second =
        "In the case of car_param.license_plate_color_recog_enable == 1,\n or             "
        "car_param.car_direction_enable == 1 or opt_mode > 0, car_param.car_tracking_enable must be 1, not "
        "0\n";
    struct Case {
        const char *name;
        qvo_iva_car_param_t in;
        std::string printed;
        int detect, plate_detect, recog, tracking, opt_mode, carmodel;
    };
    // Tracking needs detection, plate detection and plate reading. Reading is off here, so the
    // call must turn it back on and not switch tracking off.
    qvo_iva_car_param_t recog_off = Param(1, 1, 0, 1);
    // Breaks two rules in one call: an opt_mode above 0 needs tracking, and 5 is outside 0 to 2.
    // Both messages are expected in that order, with tracking stored as 1 and opt_mode as 2.
    qvo_iva_car_param_t opt5 = Param(1, 1, 1, 0);
    opt5.opt_mode = 5;
    // With opt_mode at 0, the direction flag alone calls for tracking, so the message cannot come
    // from the opt_mode half of the rule.
    qvo_iva_car_param_t direction = Param(1, 1, 1, 0);
    direction.opt_mode = 0;
    direction.car_direction_enable = 1;
    qvo_iva_car_param_t carmodel = Param(1, 1, 1, 1, 0);
    // Opt_mode 0 and no direction leave no rule to apply, so tracking stays off as asked. The
    // handle was made with tracking on, so this row also shows that a valid change is stored.
    qvo_iva_car_param_t plain = Param(1, 1, 1, 0);
    plain.opt_mode = 0;
    const Case cases[] = {
        {"tracking without reading", recog_off, first, 1, 1, 1, 1, 2, -1},
        {"opt_mode 5 without tracking", opt5, second + " opt_mode: 0, 1, 2\n", 1, 1, 1, 1, 2, -1},
        {"direction without tracking", direction, second, 1, 1, 1, 1, 0, -1},
        {"new carmodel_mode", carmodel, "can't change carmodel_mode, keep old\n", 1, 1, 1, 1, 2, -1},
        {"nothing to correct", plain, "", 1, 1, 1, 0, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qvo_iva_car_struct *h = Init(Param(1, 1, 1, 1));
        ASSERT_NE(h, nullptr);
        // The rows are const, and each run writes its own model_path, so the call works on a copy.
        qvo_iva_car_param_t in = c.in;
        // The path and carmodel_mode are fixed at init. The path is replaced without a message,
        // whereas a new carmodel_mode is announced as refused.
        strcpy(in.model_path, "/elsewhere/");
        ipctest::StdoutCapture out;
        EXPECT_EQ(iva_car_param_set(h, &in), 0);
        EXPECT_EQ(out.Take(), c.printed);
        const qvo_iva_car_param_t &sp = *h->ctx_car_detect->car_param;
        EXPECT_EQ(sp.car_detect_enable, c.detect);
        EXPECT_EQ(sp.license_plate_detect_enable, c.plate_detect);
        EXPECT_EQ(sp.license_plate_recog_enable, c.recog);
        EXPECT_EQ(sp.car_tracking_enable, c.tracking);
        EXPECT_EQ(sp.opt_mode, c.opt_mode);
        EXPECT_EQ(sp.carmodel_mode, c.carmodel);
        EXPECT_STREQ(sp.model_path, "/etc/qvo_nndata/");
        qvo_iva_car_param_t got;
        // A value that is never stored, so reading back -1 proves that the get call wrote the
        // field.
        got.carmodel_mode = 7;
        EXPECT_EQ(iva_car_param_get(h, &got), 0);
        EXPECT_EQ(got.carmodel_mode, -1);
        EXPECT_EQ(got.car_tracking_enable, c.tracking);
        EXPECT_EQ(got.opt_mode, c.opt_mode);
        EXPECT_STREQ(got.model_path, "/etc/qvo_nndata/");
        Deinit(h);
    }
}

TEST_F(CarHandle, ThresholdReachesTheCarDetectionAtOnce) {
    qvo_iva_car_struct *h = Init(Param(1, 1, 1, 1));
    ASSERT_NE(h, nullptr);
    qvo_iva_car_param_t p = Param(1, 1, 1, 1);
    p.car_score_thresh = 0.5f;
    // No detection runs between this call and the check, so the value must be copied into the
    // detector's parameters by the set call itself. The overlap threshold has to stay at 0.4.
    EXPECT_EQ(iva_car_param_set(h, &p), 0);
    EXPECT_FLOAT_EQ(h->ctx_car_detect->car_det_param->conf_threshold, 0.5f);
    EXPECT_FLOAT_EQ(h->ctx_car_detect->car_det_param->nms_threshold, 0.4f);
    qvo_iva_car_param_t got;
    // Starts at a value other than the expected 0.5, so a get call that leaves the field alone
    // would be noticed.
    got.car_score_thresh = 0.0f;
    EXPECT_EQ(iva_car_param_get(h, &got), 0);
    EXPECT_FLOAT_EQ(got.car_score_thresh, 0.5f);
    Deinit(h);

    // Without car detection the threshold of the record is left alone.
    h = Init(Param(0, 0, 0, 0));
    ASSERT_NE(h, nullptr);
    // A handle without detection has no detection parameters to read the threshold from. The
    // caller's 0.125 must come back unchanged, while the call still returns 0.
    got.car_score_thresh = 0.125f;
    EXPECT_EQ(iva_car_param_get(h, &got), 0);
    EXPECT_FLOAT_EQ(got.car_score_thresh, 0.125f);
    Deinit(h);
}

TEST_F(CarHandle, NullReleasedAndForeignHandlesAreRefused) {
    // A handle whose four members are all null, as distinct from a null pointer to a handle.
    qvo_iva_car_struct never{nullptr, nullptr, nullptr, nullptr};
    qvo_iva_person_param pp;
    pp.person_detect_enable = 0;
    pp.person_tracking_enable = 0;
    qvo_iva_person_struct *person = iva_person_init(&pp);
    ASSERT_NE(person, nullptr);
    // A live person handle passed under the car type. The car calls must tell that it is not
    // theirs and refuse it without changing it, because it is still released as a person handle at
    // the end.
    qvo_iva_car_struct *foreign = reinterpret_cast<qvo_iva_car_struct *>(person);
    qvo_iva_car_param_t p;
    cv::Mat plate(32, 112, CV_8UC3, cv::Scalar::all(0));
    car_plate_detect_regconition_res_t res;
    std::vector<car_logic::car_node_t> cars, selected;
    // The cast gives all three entries the same type, which a range-for over a braced list needs.
    for (qvo_iva_car_struct *h : {static_cast<qvo_iva_car_struct *>(nullptr), &never, foreign}) {
        ipctest::StdoutCapture out;
        EXPECT_EQ(iva_car_deinit(h), -1);
        EXPECT_EQ(iva_car_param_set(h, &p), -1);
        EXPECT_EQ(iva_car_param_get(h, &p), -1);
        EXPECT_EQ(iva_plate_recognize(h, &plate, &res), -1);
        EXPECT_EQ(iva_car_internal_selection_v1(h, &cars, &selected), -1);
        EXPECT_EQ(iva_car_internal_selection_v2(h, &cars, &selected), -1);
        const std::string line = "\"iva_car_handle is NULL\"\n";
        std::string want;
        // One line for each of the six calls above; a call added there needs this count raised
        // too.
        for (int i = 0; i < 6; ++i)
            want += line;
        EXPECT_EQ(out.Take(), want);
    }
    ipctest::StdoutCapture out;
    EXPECT_EQ(iva_car_param_init(nullptr, &p), -1);
    EXPECT_EQ(iva_car_init(nullptr), nullptr);
    EXPECT_EQ(out.Take(), "\"iva_car_handle is NULL\"\niva_car_init param is NULL\n");
    // None of the refused calls may leave a registry behind.
    EXPECT_EQ(g_iva_car_nn_handle, nullptr);
    EXPECT_EQ(iva_person_deinit(person), 0);
}

}  // namespace
