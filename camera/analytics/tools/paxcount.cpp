// iva_run paxcount: qvo_iva_paxcount_* over track files. Each INPUT holds
// "frame,id,x,y,w,h" lines in frame fractions, grouped by frame; frames are
// numbered from 0 and a frame number without lines is a call with no boxes.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "iva_run.h"
#include "qvo_iva_paxcount.h"

namespace ivarun {

namespace {

// Far more frames than any recording: a bad frame number cannot make the
// runner call the family for ever.
constexpr long kMaxFrame = 100000000;

bool SetField(qvo_iva_paxcount_param_t &p, const std::string &name, const std::string &value, bool *points) {
    if (name == "points") {
        std::vector<cv::Point2d> pts;
        if (!ParsePoints(value, &pts) || pts.size() < 2)
            return false;
        p.points.assign(pts.begin(), pts.end());
        *points = true;
        return true;
    }
    if (name == "direction")
        return ParseInt(value, &p.direction);
    if (name == "pos_ratio")
        return ParseFloat(value, &p.pos_ratio);
    if (name == "neg_ratio")
        return ParseFloat(value, &p.neg_ratio);
    return false;
}

// One line: true with its frame and box, false (with a message) when it is
// not a track line. Blank lines and a header are skipped by the caller.
bool ParseLine(const std::string &line, long *frame, qvo_iva_paxcount_node_input_t *node) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string f;
    while (std::getline(in, f, ','))
        fields.push_back(f);
    int frame_int = 0;
    if (fields.size() != 6 || !ParseInt(fields[0], &frame_int) || frame_int < 0 || frame_int > kMaxFrame ||
        !ParseInt(fields[1], &node->id) || !ParseFloat(fields[2], &node->x) ||
        !ParseFloat(fields[3], &node->y) || !ParseFloat(fields[4], &node->w) ||
        !ParseFloat(fields[5], &node->h))
        return false;
    *frame = frame_int;
    return true;
}

std::string JsonIds(const std::vector<int32_t> &ids) {
    std::string s = "[";
    for (size_t i = 0; i < ids.size(); ++i)
        s += (i ? "," : "") + std::to_string(ids[i]);
    return s + "]";
}

}  // namespace

int RunPaxcount(const Options &options) {
    // The camera application's direction and ratios; the line is the caller's.
    qvo_iva_paxcount_param_t param{{}, 0, 0.2f, 0.2f};
    bool points = false;
    for (const auto &s : options.sets) {
        if (!SetField(param, s.first, s.second, &points)) {
            fprintf(stderr, "iva_run: bad --set %s=%s\n", s.first.c_str(), s.second.c_str());
            return 2;
        }
    }
    if (!points) {
        fprintf(stderr, "iva_run: paxcount needs --set points=x,y;x,y[;x,y...]\n");
        return 2;
    }
    qvo_iva_paxcount_struct *handle = qvo_iva_paxcount_init(&param);
    if (handle == nullptr)
        return 1;
    long next = 0;  // the next frame to run
    std::vector<qvo_iva_paxcount_node_input_t> nodes;
    auto run_until = [&](long frame) {  // every frame before `frame`
        for (; next < frame; ++next) {
            qvo_iva_paxcount_output_t out;
            int result = qvo_iva_paxcount_detect(handle, &nodes, &out);
            fflush(stdout);
            std::string line =
                "{\"frame\":" + std::to_string(next) + ",\"result\":" + std::to_string(result) +
                ",\"in_ids\":" + JsonIds(out.in_ids) + ",\"out_ids\":" + JsonIds(out.out_ids) + "}\n";
            fputs(line.c_str(), options.out);
            qvo_iva_paxcount_clear(&out);
            nodes.clear();
        }
    };
    int rc = 0;
    for (const std::string &path : options.inputs) {
        std::ifstream in(path);
        if (!in) {
            fprintf(stderr, "iva_run: cannot read %s: %s\n", path.c_str(), strerror(errno));
            rc = 2;
            break;
        }
        std::string line;
        for (int number = 1; rc == 0 && std::getline(in, line); ++number) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos || line.rfind("frame,", 0) == 0)
                continue;
            long frame = 0;
            qvo_iva_paxcount_node_input_t node{};
            if (!ParseLine(line, &frame, &node)) {
                fprintf(stderr, "iva_run: %s:%d: not a frame,id,x,y,w,h line\n", path.c_str(), number);
                rc = 2;
            } else if (frame < next) {
                fprintf(stderr, "iva_run: %s:%d: frame %ld after frame %ld: lines must be grouped by frame\n",
                        path.c_str(), number, frame, next);
                rc = 2;
            } else {
                run_until(frame);
                nodes.push_back(node);
            }
        }
        if (rc != 0)
            break;
    }
    if (rc == 0 && !nodes.empty())
        run_until(next + 1);
    fflush(options.out);
    qvo_iva_paxcount_deinit(handle);
    return rc;
}

}  // namespace ivarun
