// Lines, rectangles and polygons against boxes. The polygon test rasterises
// the overlap at a fixed width of 512 pixels, and only after a cheap contact
// test found the shapes touching.
#include <algorithm>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "iva_util.h"
#include "qvo_iva_nn.h"

namespace {

// Decides whether lines, boxes and polygons meet. The segment tests rest on the sign of this cross
// product, which tells the side of a line a point lies on; one of them demands a true crossing,
// the other also accepts contact. The box-against-polygon test chains the rest: corner, vertex and
// edge checks look for contact, then both shapes are drawn on a coarse grid and the shared cells,
// as a percentage of the box, are held against a limit from the environment.
inline double Cross(const cv::Point2d &u, const cv::Point2d &v) {
    return u.x * v.y - u.y * v.x;
}

// Half-open on both axes: a rectangle at x = 10 with width 20 holds 10 up to but not including 30,
// and one without width or height holds nothing.
inline bool InRect(const cv::Point2d &p, const cv::Rect &r) {
    return r.x <= p.x && p.x < r.x + r.width && r.y <= p.y && p.y < r.y + r.height;
}

}  // namespace

// A true crossing needs the ends of each segment strictly on opposite sides of the other, so both
// products must be negative. For (0,0)-(10,10) against (0,10)-(10,0) the first is 100 * -100. A
// shared endpoint, a T contact or collinear segments make a factor zero and return 0.
int iva_util_line_and_line_intersection(const std::vector<cv::Point2d> &line1,
                                        const std::vector<cv::Point2d> &line2) {
    if (line1.size() != 2 || line2.size() != 2) {
        puts("The line1 and line2 is wrong");
        return 0;
    }
    const cv::Point2d &a = line1[0], &b = line1[1], &c = line2[0], &d = line2[1];
    return Cross(c - b, d - b) * Cross(c - a, d - a) < 0 && Cross(a - d, b - d) * Cross(a - c, b - c) < 0;
}

// The bounding-box rejection is needed for correctness, not just speed: for collinear segments
// such as (0,0)-(1,0) and (5,0)-(6,0) every cross product is zero, so the side tests below would
// let them through.
bool intersection(const Line &l1, const Line &l2) {
    const cv::Point2d &p1 = l1.start, &p2 = l1.end, &q1 = l2.start, &q2 = l2.end;
    if (std::max(p1.x, p2.x) < std::min(q1.x, q2.x) || std::max(p1.y, p2.y) < std::min(q1.y, q2.y) ||
        std::max(q1.x, q2.x) < std::min(p1.x, p2.x) || std::max(q1.y, q2.y) < std::min(p1.y, p2.y))
        return false;
    if (Cross(p1 - q1, q2 - q1) * Cross(p2 - q1, q2 - q1) > 0)
        return false;
    if (Cross(q1 - p1, p2 - p1) * Cross(q2 - p1, p2 - p1) > 0)
        return false;
    return true;
}

// Casts a ray from p towards larger x and counts the edges it crosses; an odd count means inside.
// The polygon closes itself from the last point to the first, and count is clamped to the points
// present.
bool is_pt_in_polygon(cv::Point2d p, const std::vector<cv::Point2d> &polygon, int count) {
    if (count <= 0)
        return false;
    count = std::min<int>(count, static_cast<int>(polygon.size()));
    int crossings = 0;
    for (int i = 0; i < count; ++i) {
        const cv::Point2d &pi = polygon[i], &pj = polygon[(i + 1) % count];
        if (pi.y == pj.y)
            continue;
        // Taking the lower end of an edge but not the upper makes a vertex shared by a rising pair
        // of edges count once instead of twice. Horizontal edges are already skipped, so the
        // division below never sees a zero height.
        if (p.y < std::min(pi.y, pj.y) || p.y >= std::max(pi.y, pj.y))
            continue;
        if (p.x < pi.x + (pj.x - pi.x) * (p.y - pi.y) / (pj.y - pi.y))
            ++crossings;
    }
    return crossings % 2 == 1;
}

int iva_util_line_rect_intersection(const std::vector<cv::Point2d> &line, const cv::Rect &rect) {
    if (line.size() != 2) {
        printf("The line has %d points\n", static_cast<int>(line.size()));
        return 0;
    }
    // A segment wholly inside crosses no edge, so the loop below would miss it.
    if (InRect(line[0], rect) && InRect(line[1], rect))
        return 1;
    // The edges run through the last pixel inside, matching the half-open test above: x = 10 with
    // width 20 puts the right edge at 29.
    const double x0 = rect.x, y0 = rect.y, x1 = rect.x + rect.width - 1, y1 = rect.y + rect.height - 1;
    const std::vector<cv::Point2d> edges[4] = {
        {{x0, y0}, {x0, y1}},  // left
        {{x1, y0}, {x1, y1}},  // right
        {{x0, y0}, {x1, y0}},  // top
        {{x0, y1}, {x1, y1}},  // bottom
    };
    for (const auto &edge : edges)
        if (iva_util_line_and_line_intersection(edge, line))
            return 1;
    return 0;
}

// Only the bottom edge of box is tested, so a box that covers the area but ends below it returns
// 0. The frame is not used.
int iva_util_rect_and_rect_intersection(const cv::Mat &, const cv::Rect &box, const cv::Rect &area) {
    const double bottom = box.y + box.height;
    return iva_util_line_rect_intersection({{double(box.x), bottom}, {double(box.x + box.width), bottom}},
                                           area);
}

// Here width and height are the grid's size in cells, and scale is the number of caller pixels per
// cell side. Returns 0 for an empty polygon, a zero scale or an empty grid.
float get_two_poly_intersection_area(const std::vector<cv::Point2d> &polygon1,
                                     const std::vector<cv::Point2d> &polygon2, int width, int height,
                                     float scale) {
    if (polygon1.empty() || scale == 0 || polygon2.empty() || width <= 0 || height <= 0)
        return 0;
    auto to_grid = [scale](const std::vector<cv::Point2d> &poly) {
        std::vector<cv::Point> out;
        out.reserve(poly.size());
        for (const auto &p : poly)
            out.emplace_back(static_cast<int>(p.x / scale), static_cast<int>(p.y / scale));
        return out;
    };
    // The overlap lies inside the first polygon's bounding box: only that part
    // of the two rasters is cleared and compared.
    const std::vector<cv::Point> grid1 = to_grid(polygon1);
    const cv::Rect roi = cv::boundingRect(grid1) & cv::Rect(0, 0, width, height);
    if (roi.empty())
        return 0;
    // Kept between calls: a fresh frame-sized raster per box costs more in
    // page faults than the drawing.
    thread_local cv::Mat m1, m2;
    m1.create(height, width, CV_8UC1);
    m2.create(height, width, CV_8UC1);
    // create() leaves old pixels in place when the size is unchanged, so the window must be
    // cleared on each call. Leftovers outside it do no harm, as nothing below reads them.
    m1(roi).setTo(0);
    m2(roi).setTo(0);
    cv::fillConvexPoly(m1, grid1, cv::Scalar(122), cv::LINE_8, 0);
    cv::fillConvexPoly(m2, to_grid(polygon2), cv::Scalar(133), cv::LINE_8, 0);
    cv::Mat sum, overlap;
    cv::add(m1(roi), m2(roi), sum);
    // Only a cell filled by both shapes passes 200: 122 + 133 = 255, which still fits in 8 bits,
    // while either value alone stays below.
    cv::threshold(sum, overlap, 200, 1, cv::THRESH_BINARY);
    return static_cast<float>(static_cast<int>(cv::sum(overlap)[0]) * scale * scale);
}

// Returns 1 when the overlap takes up more than POLY_INTERSECT_PERCENT of the box, 20 by default.
// The share is of the box, not the polygon, so a small region inside a large box can return 0.
int iva_util_rect_and_irregular_polygon_intersection(const cv::Mat &frame, const cv::Rect &box,
                                                     const std::vector<cv::Point2d> &polygon) {
    const int log = get_param_env("POLY_INTERSECT_LOG_EN", 0);
    if (polygon.size() < 3) {
        if (log)
            puts("error: target_points size is less than 3");
        return 0;
    }
    if (log) {
        printf("frame size w x h= %d x %d\n", frame.cols, frame.rows);
        printf("rect box: x,y,w,h = %d,%d,%d,%d\n", box.x, box.y, box.width, box.height);
        for (size_t i = 0; i < polygon.size(); ++i)
            printf("target_points%d: %.2f,%.2f\n", static_cast<int>(i), polygon[i].x, polygon[i].y);
    }
    const std::vector<cv::Point2d> corners = {{double(box.x), double(box.y)},
                                              {double(box.x + box.width), double(box.y)},
                                              {double(box.x + box.width), double(box.y + box.height)},
                                              {double(box.x), double(box.y + box.height)}};
    const int n = static_cast<int>(polygon.size());
    // Three checks are needed: a box corner in the polygon finds an enclosed box, a vertex in the
    // box finds an enclosed polygon, and the edge pairs find shapes that cross with no corner
    // inside the other. The loops run on after a hit, so the log shows every pair.
    bool contact = false;
    for (const auto &c : corners)
        if (is_pt_in_polygon(c, polygon, n)) {
            contact = true;
            if (log)
                puts("rect in polygan");
        }
    for (const auto &p : polygon)
        if (is_pt_in_polygon(p, corners, 4)) {
            contact = true;
            if (log)
                puts("polygan in rect");
        }
    for (int i = 0; i < n; ++i) {
        const Line edge{polygon[i], polygon[(i + 1) % n]};
        for (int j = 0; j < 4; ++j) {
            const Line side{corners[j], corners[(j + 1) % 4]};
            if (log) {
                printf("line1 is: %.1f, %.1f, %.1f, %.1f\n", edge.start.x, edge.start.y, edge.end.x,
                       edge.end.y);
                printf("line2 is: %.1f, %.1f, %.1f, %.1f\n", side.start.x, side.start.y, side.end.x,
                       side.end.y);
            }
            if (intersection(edge, side)) {
                contact = true;
                if (log)
                    puts("segment intersection");
            }
        }
    }
    if (!contact)
        return 0;
    // The factor is 1/512: a 1920 x 1080 frame gives scale 3.75 and a grid of 512 x 288. A frame
    // without columns gives zero and must leave before the divisions below.
    const float scale = frame.cols * 0.001953125f;
    if (scale == 0)
        return 0;
    const float area = get_two_poly_intersection_area(corners, polygon, static_cast<int>(frame.cols / scale),
                                                      static_cast<int>(frame.rows / scale), scale);
    const float object_area = static_cast<float>(box.width) * box.height;
    const float percent = object_area > 0 ? area / object_area * 100 : 0;
    if (log) {
        printf("intersect_area is %f\n", area);
        printf("object area is %f\n", object_area);
        printf("intersect_percent is %f\n", percent);
    }
    // The comparison is strict, so an overlap of exactly the limit returns 0.
    return get_param_env("POLY_INTERSECT_PERCENT", 20) < percent;
}
