// The car family's exported calls: the logic layer's frame handed over into
// the caller's result record, with the sample-image switch, plate colour of
// the selected cars and the debug print around it.
#include <cstdio>
#include <utility>

#include "car_logic.h"
#include "qvo_iva_car.h"
#include "qvo_iva_measure.h"
#include "qvo_iva_nn.h"

namespace {

void Convert(const car_logic::car_node_t &from, car_node_t &to) {
    to.track_id = from.track_id;
    to.has_plate = from.has_plate;
    to.direction = from.direction;
    to.score = from.score;
    to.box = from.rect;
    to.car_image = from.image;
    to.plate_box = from.plate.box;
    to.plate_region = from.plate.region;
    to.plate_image = from.plate.image;
    std::copy(from.plate.chars, from.plate.chars + car_logic::kPlateChars, to.plate_chars);
    to.plate_score = from.plate.score;
    to.plate_color = from.plate.color;
    to.plate_text = from.plate.plate_name;
    to.car_model = from.carmodel_name;
}

}  // namespace

extern "C" {

qvo_iva_car_struct *qvo_iva_car_init(const qvo_iva_car_param_t *param) {
    return iva_car_init(param);
}

int qvo_iva_car_deinit(qvo_iva_car_struct *handle) {
    return iva_car_deinit(handle);
}

int qvo_iva_car_param_set(qvo_iva_car_struct *handle, const qvo_iva_car_param_t *param) {
    return iva_car_param_set(handle, param);
}

int qvo_iva_car_param_get(qvo_iva_car_struct *handle, qvo_iva_car_param_t *param) {
    return iva_car_param_get(handle, param);
}

int qvo_iva_car_detect(qvo_iva_car_struct *handle, qvo_iva_car_input_t *input, qvo_iva_car_output_t *output) {
    // An empty frame has nothing to save (and the encoder would throw on it);
    // detect refuses it below.
    if (input != nullptr && !input->frame.empty())
        qvo_iva_save_ispimage(input->frame, get_param_env("LP_SAVE_IMAGE_FROM_ISP", 0));
    std::vector<car_logic::car_node_t> cars, selected;
    if (output == nullptr || iva_car_detect(handle, input, &cars, &selected) != 0) {
        puts("qvo_iva_car_detect process failed");
        return -1;
    }
    // The handle is live: detect succeeded on it.
    const qvo_iva_car_param_t &cp = *handle->ctx_car_detect->car_param;
    std::vector<car_node_t> all(cars.size());
    for (size_t i = 0; i < cars.size(); ++i)
        Convert(cars[i], all[i]);
    output->cars.swap(all);
    if (cp.opt_mode == 0)
        return 0;
    output->selected.resize(selected.size());
    for (size_t i = 0; i < selected.size(); ++i) {
        car_node_t &n = output->selected[i];
        Convert(selected[i], n);
        n.car_model.clear();
        if (cp.license_plate_color_recog_enable == 1)
            n.plate_color =
                iva_license_plate_color_recognize_pipline(n.plate_image, n.has_plate, n.plate_chars, 4);
        if (get_param_env("CAR_DET_LOG_EN", 0) != 0) {
            printf("track_id: %d has_plate: %d\n", n.track_id, n.has_plate);
            if (n.has_plate != 0) {
                for (int32_t c : n.plate_chars)
                    printf("%d ", c);
                printf("%f\n", n.plate_score);
            }
        }
    }
    return 0;
}

int qvo_iva_car_clear(qvo_iva_car_struct *handle, qvo_iva_car_output_t *output) {
    if (handle == nullptr) {
        puts("iva_cars is NULL");
        return -1;
    }
    if (output != nullptr) {
        std::vector<car_node_t>().swap(output->cars);
        std::vector<car_node_t>().swap(output->selected);
    }
    return 0;
}

}  // extern "C"
