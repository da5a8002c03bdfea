// Line, rectangle and polygon tests, through the exported names where the
// families call those.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "iva_util.h"
#include "qvo_iva_util.h"
#include "test_support.h"

namespace {

// Checks the geometry helpers with tables of named cases, each failure reporting its case name,
// and with random shapes. Exported functions are called where they exist, the inner helpers
// directly. Messages are checked by capturing stdout, and the polygon test sets its environment
// variables itself and removes them at the end. The last part compares the windowed overlap area
// with a plain count over two complete rasters.
typedef std::vector<cv::Point2d> Pts;

// Each pair of segments carries two expectations because the two functions differ on contact: a
// shared endpoint, a T and a collinear overlap are 0 for the strict one and true for the other.
struct SegCase {
    const char *name;
    Pts a, b;
    int strict;     // qvo_iva_util_line_and_line_intersection
    bool touching;  // intersection()
};

TEST(Geometry, SegmentAgainstSegment) {
    const SegCase cases[] = {
        {"proper crossing", {{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}, 1, true},
        {"shared endpoint", {{0, 0}, {5, 5}}, {{5, 5}, {10, 0}}, 0, true},
        {"T contact", {{0, 0}, {10, 0}}, {{5, 0}, {5, 5}}, 0, true},
        {"collinear overlap", {{0, 0}, {10, 0}}, {{5, 0}, {15, 0}}, 0, true},
        {"parallel apart", {{0, 0}, {10, 0}}, {{0, 1}, {10, 1}}, 0, false},
        {"disjoint boxes", {{0, 0}, {1, 1}}, {{5, 5}, {6, 7}}, 0, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(qvo_iva_util_line_and_line_intersection(c.a, c.b), c.strict) << c.name;
        EXPECT_EQ(intersection({c.a[0], c.a[1]}, {c.b[0], c.b[1]}), c.touching) << c.name;
    }
    // A line with one point must be turned down with the message and a 0, before its second point
    // is read.
    ipctest::StdoutCapture out;
    EXPECT_EQ(qvo_iva_util_line_and_line_intersection({{0, 0}}, {{0, 0}, {1, 1}}), 0);
    EXPECT_EQ(out.Take(), "The line1 and line2 is wrong\n");
}

TEST(Geometry, SegmentAgainstRectangle) {
    // Covers x and y from 10 to 29. The case at x = 30 therefore lies past the right edge line and
    // returns 0.
    const cv::Rect r(10, 10, 20, 20);
    struct {
        const char *name;
        Pts line;
        int want;
    } cases[] = {
        {"fully inside, no edge test", {{12, 12}, {20, 25}}, 1},
        {"one end inside", {{15, 15}, {50, 15}}, 1},
        {"straight through", {{0, 20}, {50, 20}}, 1},
        {"outside", {{0, 0}, {5, 50}}, 0},
        {"the far edge is exclusive", {{30, 12}, {30, 20}}, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qvo_iva_util_line_rect_intersection(c.line, r), c.want) << c.name;
    ipctest::StdoutCapture out;
    EXPECT_EQ(qvo_iva_util_line_rect_intersection({{0, 0}, {1, 1}, {2, 2}}, r), 0);
    EXPECT_EQ(out.Take(), "The line has 3 points\n");

    // The bottom edge of a box is where it stands.
    const cv::Mat frame;
    // Bottom edge at y = 15 runs from x = 0 to 50 and crosses the left side at x = 10. In the next
    // check it lies at y = 40, below the area's last row 29, so the result is 0 although the box
    // covers the whole area.
    EXPECT_EQ(qvo_iva_util_rect_and_rect_intersection(frame, cv::Rect(0, 0, 50, 15), r), 1);
    EXPECT_EQ(qvo_iva_util_rect_and_rect_intersection(frame, cv::Rect(0, 0, 50, 40), r), 0);
}

TEST(Geometry, PointInPolygonCountsTheLowerEndOfAnEdge) {
    const Pts square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    EXPECT_TRUE(is_pt_in_polygon({5, 5}, square, 4));
    EXPECT_TRUE(is_pt_in_polygon({5, 0}, square, 4));    // lower boundary counts
    EXPECT_FALSE(is_pt_in_polygon({5, 10}, square, 4));  // upper does not
    EXPECT_FALSE(is_pt_in_polygon({15, 5}, square, 4));
    // A count of zero must return false before any point is looked at, even for a point well
    // inside.
    EXPECT_FALSE(is_pt_in_polygon({5, 5}, square, 0));
}

TEST(Geometry, BoxAgainstPolygon) {
    // Starts from the defaults, a limit of 20 percent and no log, whatever the calling shell has
    // set.
    unsetenv("POLY_INTERSECT_LOG_EN");
    unsetenv("POLY_INTERSECT_PERCENT");
    // The pixels are never filled in because the test under check uses only the frame's size, here
    // giving 3.75 pixels per cell.
    const cv::Mat frame(1080, 1920, CV_8UC3);
    const Pts region = {{100, 100}, {900, 100}, {900, 700}, {100, 700}};
    // The two border cases sit on either side of the limit: the region ends at x = 900, so the box
    // from 850 to 950 lies half inside, while the one from 890 to 990 has only a tenth inside.
    struct {
        const char *name;
        cv::Rect box;
        Pts polygon;
        int want;
    } cases[] = {
        {"box inside", {300, 300, 100, 200}, region, 1},
        {"polygon inside the box",
         {0, 0, 1000, 800},
         {{400, 400}, {600, 400}, {500, 600}},
         0},  // 4 % of the box
        {"half over the border", {850, 300, 100, 100}, region, 1},
        {"a sliver over the border", {890, 300, 100, 100}, region, 0},
        {"apart", {1000, 800, 50, 50}, region, 0},
        {"two points", {300, 300, 100, 200}, {{0, 0}, {2000, 2000}}, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qvo_iva_util_rect_and_irregular_polygon_intersection(frame, c.box, c.polygon), c.want)
            << c.name;

    // The overlap is measured on a 512-wide grid: the full box within 1/512 steps.
    const float scale = 1920 / 512.0f;
    const Pts box = {{300, 300}, {400, 300}, {400, 500}, {300, 500}};
    // Dividing by 3.75 and truncating puts the box on columns 80 to 106 and rows 80 to 133. The
    // fill includes its outline, so 27 * 54 = 1458 cells of 14.0625 pixels give about 20503
    // instead of 20000, hence the tolerance.
    EXPECT_NEAR(get_two_poly_intersection_area(box, region, 512, 288, scale), 100 * 200, 100 * 200 * 0.1);
    EXPECT_EQ(get_two_poly_intersection_area({}, region, 512, 288, scale), 0);

    // The triangle covers 20000 of the box's 800000 pixels, 2.5 percent: under the default limit,
    // but over 2, so the same shapes now return 1. This also shows that the limit is read on every
    // call.
    setenv("POLY_INTERSECT_PERCENT", "2", 1);
    {
        ipctest::StdoutCapture out;
        EXPECT_EQ(qvo_iva_util_rect_and_irregular_polygon_intersection(frame, cv::Rect(0, 0, 1000, 800),
                                                                       {{400, 400}, {600, 400}, {500, 600}}),
                  1);
        EXPECT_NE(out.Take().find("POLY_INTERSECT_PERCENT = 2"), std::string::npos);
    }
    setenv("POLY_INTERSECT_LOG_EN", "1", 1);
    {
        // Each capture has a block of its own, so it ends before the next one begins.
        ipctest::StdoutCapture out;
        qvo_iva_util_rect_and_irregular_polygon_intersection(frame, cv::Rect(0, 0, 10, 10), {{0, 0}, {1, 1}});
        EXPECT_NE(out.Take().find("error: target_points size is less than 3"), std::string::npos);
    }
    // The environment belongs to the whole process; left set, these values would reach tests that
    // run later.
    unsetenv("POLY_INTERSECT_LOG_EN");
    unsetenv("POLY_INTERSECT_PERCENT");
}

}  // namespace

namespace {

// The overlap counted on the whole of both rasters, as the area is defined.
float FullRasterOverlap(const Pts &a, const Pts &b, int width, int height, float scale) {
    // Must truncate exactly as the function under test does, or the two counts would differ along
    // the outlines.
    auto grid = [scale](const Pts &poly) {
        std::vector<cv::Point> out;
        for (const auto &p : poly)
            out.emplace_back(static_cast<int>(p.x / scale), static_cast<int>(p.y / scale));
        return out;
    };
    cv::Mat m1 = cv::Mat::zeros(height, width, CV_8UC1), m2 = cv::Mat::zeros(height, width, CV_8UC1);
    cv::fillConvexPoly(m1, grid(a), cv::Scalar(1));
    cv::fillConvexPoly(m2, grid(b), cv::Scalar(1));
    // Multiplies the count by scale twice in float, in the same order as the tested function,
    // which lets the comparison below demand exact equality.
    return static_cast<float>(cv::countNonZero(m1 & m2) * scale * scale);
}

// The fixed seed makes every run draw the same shapes, so the index printed on failure identifies
// a repeatable case.
TEST(PolygonOverlap, BoxWindowGivesTheWholeRasterCount) {
    cv::RNG rng(5);
    // Repeated calls reuse the function's kept rasters, so pixels left by an earlier shape would
    // show up here as a wrong count if the window were not cleared properly.
    for (int i = 0; i < 3000; ++i) {
        const float scale = i % 2 ? 2.5f : 1.0f;
        // The ranges go past the grid on all sides, 512 pixels wide at scale 1 and 1280 at 2.5, to
        // exercise clipping and windows that end up empty. Width and height may be 0, which still
        // draws a line or a point.
        const int x = rng.uniform(-100, 1300), y = rng.uniform(-100, 800), w = rng.uniform(0, 400),
                  h = rng.uniform(0, 300);
        const Pts box = {{double(x), double(y)},
                         {double(x + w), double(y)},
                         {double(x + w), double(y + h)},
                         {double(x), double(y + h)}};
        Pts region;
        // Convex regions of 3 to 8 corners, some far outside the grid.
        const int cx = rng.uniform(-200, 1500), cy = rng.uniform(-200, 900), r = rng.uniform(2, 900);
        const int corners = rng.uniform(3, 9);
        // A random turn keeps the sides from always lying at the same angles to the grid.
        const double turn = rng.uniform(0.0, CV_PI);
        for (int k = 0; k < corners; ++k)
            region.emplace_back(cx + r * std::cos(turn + k * 2 * CV_PI / corners),
                                cy + r * std::sin(turn + k * 2 * CV_PI / corners));
        EXPECT_EQ(get_two_poly_intersection_area(box, region, 512, 288, scale),
                  FullRasterOverlap(box, region, 512, 288, scale))
            << i;
    }
}

}  // namespace
