// The car networks through the shared library, for the checks made from
// outside the process:
//   qvo_car_nets_probe labels               the car-model labels, one a line
//   qvo_car_nets_probe model DIR MODE       car-model init, one crop, deinit
//   qvo_car_nets_probe plates DIR           detector, alignment, recogniser
// Exits 0 when every init succeeded and the NN SDK stand-in holds nothing
// afterwards.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "car_model.h"
#include "car_plate_detect.h"
#include "car_plate_recog.h"
#include "vontuk_standin.h"

namespace {

// Adds up the three kinds of SDK object, so 0 means that none of them is left.
int Live() {
    return vontuk_standin_live_buffers() + vontuk_standin_live_tensor_infos() + vontuk_standin_live_modules();
}

int Model(const char *dir, int mode) {
    car_model_network_t *net = car_model_network_init(dir, mode);
    if (net == nullptr)
        return 1;
    // The crop takes its size from the network, which refuses any other shape. Mat wants the rows,
    // so the height, first.
    cv::Mat crop(net->input_height, net->input_width, CV_8UC3, cv::Scalar(80, 90, 100));
    const int result = car_model_network_process(net, crop);
    printf("process %d, best %d %s\n", result, net->best_index, net->best_label.c_str());
    car_model_network_deinit(net);
    return result == 0 ? 0 : 1;
}

int Plates(const char *dir) {
    car_plate_detect_network_t *det = car_plate_detect_network_init(dir, 192, 128, nullptr, 100);
    car_plate_recog_network_t *rec = car_plate_recog_network_init(dir);
    // Both inits are tried even if the first fails, and both deinits run at the end, so a network
    // that did load is released whatever happened to the other.
    int status = det != nullptr && rec != nullptr ? 0 : 1;
    if (status == 0) {
        // 128 rows by 192 columns, matching the width of 192 and height of 128 the detector was
        // created with.
        cv::Mat area(128, 192, CV_8UC3, cv::Scalar(60, 60, 60));
        status = car_plate_detect_network_process(det, area, {0.5f, 0.3f, {0, 0, 0, 0}}) == 0 ? 0 : 1;
        printf("plates %d\n", det->plate_count);
        squareBox(det, det->plates, 0);
        for (int p = 0; p < det->plate_count && status == 0; ++p) {
            const CLPInfo &plate = det->plates[p];
            landmark corners;
            for (int n = 0; n < 4; ++n) {
                // The aligner wants the corners in an order turned by two places: its corners 0,
                // 1, 2, 3 are the detector's 2, 3, 0, 1.
                corners.points[n][0] = plate.landmark_x[(n + 2) % 4];
                corners.points[n][1] = plate.landmark_y[(n + 2) % 4];
            }
            cv::Mat aligned = align_LP_112x32(area, &corners);
            status = car_plate_recog_network_process(rec, aligned) == 0 ? 0 : 1;
            int best = 0;
            // The scores are stored class by class, with kPlatePositions values each, so class c
            // at the first position is at c * kPlatePositions. A tie keeps the lower class.
            for (int c = 1; c < kPlateClasses; ++c)
                if (rec->output[c * kPlatePositions] > rec->output[best * kPlatePositions])
                    best = c;
            printf("plate %d first position %s\n", p, plate_char_map[std::to_string(best)].c_str());
        }
    }
    car_plate_detect_network_deinit(det);
    car_plate_recog_network_deinit(rec);
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    int status = 2;
    if (argc == 2 && strcmp(argv[1], "labels") == 0) {
        // Returns before the line with the live count, so the output holds nothing but labels.
        for (const std::string &label : carmodel_label_table)
            printf("%s\n", label.c_str());
        return 0;
    }
    if (argc == 4 && strcmp(argv[1], "model") == 0)
        status = Model(argv[2], atoi(argv[3]));
    else if (argc == 3 && strcmp(argv[1], "plates") == 0)
        status = Plates(argv[2]);
    else
        fprintf(stderr, "usage: qvo_car_nets_probe labels | model DIR MODE | plates DIR\n");
    printf("live SDK objects %d\n", Live());
    // Objects left over turn a success into 1. A failed run keeps its 1 and wrong arguments keep
    // their 2.
    return status == 0 && Live() == 0 ? 0 : status == 0 ? 1 : status;
}
