/*
 * Gives each tracked car one model label by averaging the network's scores over the track's newest
 * rows and fixing the label once the best mean exceeds a threshold. run finds a car's buffer by
 * track id, feeds its crop to the network shared through the registry, and stores the scores in a
 * ring of rows. Once decided, a track takes its stored label and skips the network. init must
 * precede run for the environment's settings to replace the constructor's.
 */
#include "car_model_voter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "car_logic.h"
#include "qvo_iva_image.h"
#include "qvo_iva_nn.h"

cls_car_hvq_carmodel::cls_car_hvq_carmodel() : score_thresh(0.9f), search_size(10) {}

cls_car_hvq_carmodel::~cls_car_hvq_carmodel() = default;

int cls_car_hvq_carmodel::init() {
    // A window below one row would average nothing.
    search_size = std::max(1, std::min(get_param_env("CAR_CARMODEL_SEARCHSIZE", 5), kCarModelVoteRows));
    // The variable is a percentage: 25 becomes 0.25.
    score_thresh = static_cast<float>(get_param_env("CAR_CARMODEL_SCORE_THRESH", 25) / 100.0);
    return 0;
}

void cls_car_hvq_carmodel::create_buff(const car_logic::car_node_t &node) {
    bufs.emplace_back();
    bufs.back().track_id = node.track_id;
}

void cls_car_hvq_carmodel::run(cv::Mat frame, std::vector<car_logic::car_node_t> &cars) {
    car_registry_t *reg = g_iva_car_nn_handle;
    if (reg == nullptr || reg->carmodel_net == nullptr)
        return;
    car_model_network_t *net = reg->carmodel_net;
    const int C = net->output_dim;
    if (C > kCarModelMaxScores) {
        fputs("too many car model type, don't support, please contact owner\n", stdout);
        return;
    }
    const int S = std::max(1, std::min(search_size, kCarModelVoteRows));
    for (car_logic::car_node_t &node : cars) {
        if (node.track_id == -1)
            continue;
        auto buf = std::find_if(bufs.begin(), bufs.end(),
                                [&](const car_carmodel_node_t &b) { return b.track_id == node.track_id; });
        if (buf == bufs.end()) {
            // The network first runs for a track in its second pass.
            create_buff(node);
            continue;
        }
        buf->miss_count = 0;
        if (buf->decided != 0) {
            node.carmodel_name = buf->label;
            continue;
        }
        const cv::Rect whole(0, 0, frame.cols, frame.rows);
        const cv::Rect crop =
            cv::Rect(static_cast<int>(std::lround(node.rect.x)), static_cast<int>(std::lround(node.rect.y)),
                     static_cast<int>(std::lround(node.rect.width)),
                     static_cast<int>(std::lround(node.rect.height))) &
            whole;
        if (crop.area() <= 0 || frame.type() != CV_8UC3)
            continue;
        buf->slot = (buf->slot + 1) % kCarModelVoteRows;
        float *row = buf->scores[buf->slot];
        cv::Mat scaled;
        qvo_resize(frame(crop), scaled, net->input_width, net->input_height, 0, 1, 127);
        // Held to the end of this car's turn, because net->scores is shared and the next run
        // overwrites it. The resize stays outside the lock.
        std::lock_guard<std::mutex> ml(reg->carmodel_mutex);
        // A failed run adds a row of zeros, not the previous car's scores.
        if (car_model_network_process(net, scaled) == 0)
            std::copy(net->scores, net->scores + C, row);
        else
            std::fill(row, row + C, 0.0f);
        // Starting below zero lets a mean of 0 still pick a class; with no classes best stays -1
        // and nothing is decided.
        int best = -1;
        float best_mean = -1.0f;
        for (int c = 0; c < C; ++c) {
            float sum = 0.0f;
            // Walks back from the newest row: with 5 rows, slot 1 and S 3 it reads rows 1, 0 and
            // 4. S never exceeds the row count, so the index cannot go negative.
            for (int k = 0; k < S; ++k)
                sum += buf->scores[(buf->slot - k + kCarModelVoteRows) % kCarModelVoteRows][c];
            const float mean = sum / static_cast<float>(S);
            if (mean > best_mean) {
                best_mean = mean;
                best = c;
            }
        }
        if (best >= 0 && score_thresh < best_mean) {
            const std::vector<std::string> &labels = net->labels;
            buf->label =
                best < static_cast<int>(labels.size()) ? labels[static_cast<size_t>(best)] : std::string();
            // Set even when the class has no label, so the track keeps an empty name and the
            // network is not run for it again.
            buf->decided = 1;
            node.carmodel_name = buf->label;
        }
    }
    if (bufs.empty())
        return;
    // A car seen in this pass was reset to 0 and ends it at 1, so with a limit of 3 its buffer
    // goes at the end of the third pass in a row without it.
    for (car_carmodel_node_t &b : bufs)
        ++b.miss_count;
    bufs.erase(std::remove_if(bufs.begin(), bufs.end(),
                              [](const car_carmodel_node_t &b) { return b.miss_count > kCarModelMaxMiss; }),
               bufs.end());
}
