// Passenger counting rules: a track is judged against a line by the side of
// two reference points eight updates apart, or against a region by five
// points of its box three updates apart.
#include "paxcount_hvq.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Keeps a ring of recent boxes per track id and compares the newest box with an older one to
// decide whether the passenger went in or out. run ages the tracks, stores each input box in its
// ring and picks the judge by the number of configured points. Both judges report through CountIn
// and CountOut, whose flags persist with the track. init must run first, since the judges take
// their look-back distances from it.
constexpr float kEmptyWidth = 1e-6f;
constexpr float kAreaMinStep = 0.025f;  // downward centre movement, frame heights

// Cross product whose sign tells the side of the line through the first two points. For (0,0) to
// (10,0), the point (5,3) gives 10*3 - 0 = 30, positive, which is below the line when y grows
// downward.
float Side(const std::vector<cv::Point_<float>> &line, float x, float y) {
    const cv::Point_<float> &a = line[0], &b = line[1];
    return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
}

// The flag limits a track to one entry for as long as its record lives, even if it crosses again.
void CountIn(paxcount_node_t &node, std::vector<int32_t> &in_ids) {
    if (node.in_flag == 0) {
        node.in_flag = 1;
        in_ids.push_back(node.id);
    }
}

void CountOut(paxcount_node_t &node, std::vector<int32_t> &out_ids) {
    if (node.out_flag == 0) {
        node.out_flag = 1;
        out_ids.push_back(node.id);
    }
}

cv::Rect_<float> Rect(const paxcount_box_t &b) {
    return {b.x, b.y, b.w, b.h};
}

}  // namespace

void cls_paxcount_hvq::init() {
    line_lookback = 8;
    area_lookback = 3;
    area_up_limit = 5;
}

// The first box goes into slot 0 and is not judged; the other slots keep zero width, which the
// judges read as not yet filled.
void cls_paxcount_hvq::create_buff(const qvo_iva_paxcount_node_input_t &in) {
    paxcount_node_t node{};
    node.id = in.id;
    node.boxes[0] = {in.x, in.y, in.w, in.h};
    nodes.push_back(node);
}

int cls_paxcount_hvq::run(const qvo_iva_paxcount_param_t &param,
                          const std::vector<qvo_iva_paxcount_node_input_t> &input,
                          std::vector<int32_t> &in_ids, std::vector<int32_t> &out_ids) {
    // Every track is aged first and reset below when its id appears, so unseen counts consecutive
    // runs without the track.
    for (paxcount_node_t &node : nodes)
        ++node.unseen;
    for (const qvo_iva_paxcount_node_input_t &in : input) {
        // Id -1 marks no track; without this skip all such boxes would share one record.
        if (in.id == -1)
            continue;
        auto it =
            std::find_if(nodes.begin(), nodes.end(), [&](const paxcount_node_t &n) { return n.id == in.id; });
        if (it == nodes.end()) {
            create_buff(in);
            continue;
        }
        paxcount_node_t &node = *it;
        // Reset before the early exit below, so a fully counted track stays remembered while
        // visible. If it were dropped and recreated, its flags would be clear and it would count
        // again.
        node.unseen = 0;
        if (node.in_flag != 0 && node.out_flag != 0)
            continue;
        node.index = (node.index + 1) % kPaxcountRing;
        node.boxes[node.index] = {in.x, in.y, in.w, in.h};
        if (param.points.size() > 2)
            judge_area(param, node, in_ids, out_ids);
        else
            judge_line(param, node, in_ids, out_ids);
    }
    nodes.erase(
        std::remove_if(nodes.begin(), nodes.end(), [](const paxcount_node_t &n) { return n.unseen > 100; }),
        nodes.end());
    return 0;
}

void cls_paxcount_hvq::judge_line(const qvo_iva_paxcount_param_t &param, paxcount_node_t &node,
                                  std::vector<int32_t> &in_ids, std::vector<int32_t> &out_ids) {
    // A record with fewer than two points has no line to cross.
    if (param.points.size() < 2)
        return;
    // Adding the ring size keeps the dividend from going negative: index 2 with a look-back of 8
    // gives slot kPaxcountRing - 6.
    const int back = (node.index - line_lookback + kPaxcountRing) % kPaxcountRing;
    const paxcount_box_t &b = node.boxes[back], &c = node.boxes[node.index];
    if (b.w < kEmptyWidth)
        return;
    const float bx = b.x + b.w / 2, cx = c.x + c.w / 2;
    const float b_pos = Side(param.points, bx, b.y + param.pos_ratio * b.h);
    const float c_pos = Side(param.points, cx, c.y + param.pos_ratio * c.h);
    const float b_neg = Side(param.points, bx, b.y + param.neg_ratio * b.h);
    const float c_neg = Side(param.points, cx, c.y + param.neg_ratio * c.h);
    // Strict signs mean a point exactly on the line decides nothing. With the line (0,0.5) to
    // (1,0.5), Side is y - 0.5; a pos point going from y 0.45 to 0.55 gives -0.05 then 0.05, which
    // counts in for direction 0. Swapping the two line points flips both signs and thus in and
    // out.
    if (b_neg > 0 && c_neg < 0) {
        if (param.direction == 0)
            CountOut(node, out_ids);
        else
            CountIn(node, in_ids);
    } else if (b_pos < 0 && c_pos > 0) {
        if (param.direction == 0)
            CountIn(node, in_ids);
        else
            CountOut(node, out_ids);
    }
}

void cls_paxcount_hvq::judge_area(const qvo_iva_paxcount_param_t &param, paxcount_node_t &node,
                                  std::vector<int32_t> &in_ids, std::vector<int32_t> &out_ids) {
    const int back = (node.index - area_lookback + kPaxcountRing) % kPaxcountRing;
    const paxcount_box_t &b = node.boxes[back], &c = node.boxes[node.index];
    if (b.w < kEmptyWidth)
        return;
    std::vector<cv::Point_<float>> bp, cp;
    iva_generate_points(Rect(b), bp);
    iva_generate_points(Rect(c), cp);
    if (back == 0)
        node.start_y = static_cast<int32_t>(bp[0].y);
    bool b_any = false, c_any = false, c_in[5];
    for (int i = 0; i < 5; ++i) {
        b_any = b_any || point_in_polygon(bp[i], param.points) != 0;
        c_in[i] = point_in_polygon(cp[i], param.points) != 0;
        c_any = c_any || c_in[i];
    }
    // Sorts a copy, because the polygon test needs the configured order. The two smallest y values
    // then give the region's top edge.
    std::vector<cv::Point_<float>> by_y = param.points;
    std::stable_sort(by_y.begin(), by_y.end(), compareByY);
    const std::vector<float> motion = {cp[0].x - bp[0].x, cp[0].y - bp[0].y};
    const std::vector<float> top = {by_y[1].x - by_y[0].x, by_y[1].y - by_y[0].y};
    const float angle = vectorAngleDot(motion, top);
    if (static_cast<float>(node.start_y) > cp[0].y)
        ++node.up_count;
    if (node.up_count > area_up_limit)
        return;
    // Out needs any of the five older points inside and none now. In needs the centre and a side
    // midpoint inside, plus downward motion steep to the top edge: against an edge (1,0), motion
    // (0,0.1) is 90 degrees and passes, while (0.1,0.03) is about 17 and fails.
    if (b_any && !c_any)
        CountOut(node, out_ids);
    else if (c_in[0] && (c_in[1] || c_in[2]) && cp[0].y - bp[0].y > kAreaMinStep && angle > 30 && angle < 150)
        CountIn(node, in_ids);
}

// Casts a ray to the right and flips inside at each edge crossed. The half-open y range makes a
// vertex shared by a rising pair of edges count once.
int point_in_polygon(const cv::Point_<float> &p, const std::vector<cv::Point_<float>> &polygon) {
    const size_t n = polygon.size();
    bool inside = false;
    for (size_t i = 0; i < n; ++i) {
        const cv::Point_<float> &a = polygon[i], &b = polygon[(i + 1) % n];
        if (a.y == b.y)
            continue;
        if (!(std::min(a.y, b.y) <= p.y && p.y < std::max(a.y, b.y)))
            continue;
        if (p.x < a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y))
            inside = !inside;
    }
    return inside ? 1 : 0;
}

// Appends centre, left, right, top and bottom midpoints in that order; judge_area relies on these
// indexes and on starting with empty vectors.
void iva_generate_points(const cv::Rect_<float> &r, std::vector<cv::Point_<float>> &points) {
    points.emplace_back(r.x + r.width / 2, r.y + r.height / 2);
    points.emplace_back(r.x, r.y + r.height / 2);
    points.emplace_back(r.x + r.width, r.y + r.height / 2);
    points.emplace_back(r.x + r.width / 2, r.y);
    points.emplace_back(r.x + r.width / 2, r.y + r.height);
}

// Returns degrees from 0 to 180. A zero-length vector yields NaN, which fails both angle
// comparisons in judge_area, so nobody is counted in.
float vectorAngleDot(const std::vector<float> &a, const std::vector<float> &b) {
    if (a.size() != b.size()) {
        fprintf(stderr, "Error: Vectors must have the same dimension.\n");
        return 0;
    }
    float dot = 0, na = 0, nb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    return std::acos(dot / (std::sqrt(na) * std::sqrt(nb))) * 180.0f / 3.14159f;
}

bool compareByY(const cv::Point_<float> &a, const cv::Point_<float> &b) {
    return a.y < b.y;
}
