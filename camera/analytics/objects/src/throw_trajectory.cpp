// Candidate trajectories of thrown objects and the quadratic fit they are
// judged by.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <Eigen/Dense>

#include "qvo_iva_nn.h"
#include "throw_trajectory.h"

// Collects the boxes of a possible throw and judges the path by quadratic fits. A LineProp grows
// through add_point, get_dist prices a further box against the last two, and update ages the path
// by one frame. After more than max_lost updates without a box, update takes the part from the
// topmost point on, fits x and y over time and accepts or rejects it by scores and limits. The
// fitter solves the normal equations and returns coefficients lowest power first, or zeros for
// input it refuses.
std::vector<float> FitterLeastSquareMethod(const std::vector<float> &x, const std::vector<float> &y,
                                           uint8_t order) {
    const size_t n = x.size(), m = size_t(order) + 1;
    if (order < 1 || n < 2 || n < m || y.size() != n) {
        printf("FitterLeastSquareMethod: %zu x and %zu y values do not fit a polynomial of order %u\n", n,
               y.size(), unsigned(order));
        return std::vector<float>(m, 0.0f);
    }
    const Eigen::Map<const Eigen::VectorXf> xv(x.data(), Eigen::Index(n)), yv(y.data(), Eigen::Index(n));
    Eigen::MatrixXf v(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(m));
    v.col(0).setOnes();
    v.col(1) = xv;
    for (size_t c = 2; c < m; ++c)
        v.col(Eigen::Index(c)) = v.col(Eigen::Index(c - 1)).cwiseProduct(xv);
    const Eigen::MatrixXf normal = v.transpose() * v;
    // The inverse exists only if x holds at least m distinct values. For x 0, 1, 2 and y 0, 1, 4
    // with order 2 the result is 0, 0, 1 within rounding.
    const Eigen::VectorXf a = normal.partialPivLu().inverse() * v.transpose() * yv;
    return std::vector<float>(a.data(), a.data() + m);
}

namespace {

// A tunable percentage of a frame side, computed in float and truncated.
int32_t Share(int32_t side, const char *name, int32_t def) {
    return iva_throw_trunc(static_cast<float>(side) * static_cast<float>(get_param_env(name, def)) / 100.0f);
}

// Allows one pixel in each of the four fields. Nearness does not carry over: x of 10 and 11 are
// near, 11 and 12 too, but 10 and 12 are not.
bool Near(const cv::Rect_<int> &a, const cv::Rect_<int> &b) {
    return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1 && std::abs(a.width - b.width) <= 1 &&
           std::abs(a.height - b.height) <= 1;
}

template <typename T>
std::vector<T> Tail(const std::vector<T> &v, size_t from) {
    // The clamp turns a start beyond the end into an empty result.
    return std::vector<T>(v.begin() + std::ptrdiff_t(std::min(from, v.size())), v.end());
}

// Expects at least three coefficients, lowest power first, as the fitter returns them for order 2.
float Poly(const std::vector<float> &a, float t) {
    return a[0] + a[1] * t + a[2] * t * t;
}

}  // namespace

// The first box counts as frame 0 at time 0, so rects, frames, times, xs and ys all start with one
// entry. They must stay equally long, because one index is used for all of them.
LineProp::LineProp(int32_t width_, int32_t height_, const std::vector<cv::Rect_<int>> &boxes, int64_t start,
                   int32_t min_points_)
    : width(width_),
      height(height_),
      start_time(start),
      updates(0),
      last_frame(0),
      min_points(min_points_),
      frames{0},
      max_step_x(0),
      max_step_y(0),
      falling(false),
      times{0.0f} {
    const float p = static_cast<float>(get_param_env("THROW_MAX_PDIST", 10)) / 100.0f;
    max_dist2 =
        iva_throw_trunc(static_cast<float>(int64_t(width) * width + int64_t(height) * height) * p * p);
    // Image y grows downwards. At 960x540 the defaults let a new box lie at most 27 pixels above
    // and 162 below an earlier one and 288 to either side, and ask for a total drop of 81.
    min_dy = Share(height, "THROW_MIN_HEIGHT", -5);
    max_dy = Share(height, "THROW_MAX_HEIGHT", 30);
    max_dx = Share(width, "THROW_MAX_WIDTH", 30);
    max_lost = get_param_env("THROW_MAX_LOST", 7);
    total_height = Share(height, "THROW_TOTAL_HEIGHT", 15);
    // Made without a box (no caller does): an empty box at the origin keeps
    // the parallel vectors the same length.
    const cv::Rect_<int> first = boxes.empty() ? cv::Rect_<int>() : boxes.front();
    rects.push_back(first);
    xs.push_back(static_cast<float>(first.x));
    ys.push_back(static_cast<float>(first.y));
}

// Stores the box under the current count of updates, which rises only after matching. Boxes taken
// in two successive frames therefore differ by 1 in frames.
void LineProp::add_point(const cv::Rect_<int> &box, int64_t timestamp) {
    rects.push_back(box);
    last_frame = updates;
    frames.push_back(updates);
    times.push_back(static_cast<float>(timestamp - start_time) / 1e6f);
    xs.push_back(static_cast<float>(box.x));
    ys.push_back(static_cast<float>(box.y));
}

// Index of the highest point in the image, the smallest y. find_index returns the last match, so y
// of 50, 40, 40, 60 gives 2 and the descent starts at the end of a flat top.
size_t LineProp::top_index() const {
    return static_cast<size_t>(find_index(ys, find_min(ys)));
}

// Smallest squared distance to one of the last two boxes that passes the checks, or max_dist2 if
// none does. Until a fall is seen the box must be reachable at about the speed so far; after that
// it must lie near the position the fitted curves predict for its timestamp.
int32_t LineProp::get_dist(int32_t x, int32_t y, int64_t timestamp) {
    int64_t best = max_dist2;
    // Allows twice the largest step per frame seen so far, but at least width / 128, which is 7
    // pixels at 960, so that a path that has not moved yet can start.
    const int32_t sx = std::max(2 * max_step_x, width / 128), sy = std::max(2 * max_step_y, width / 128);
    // 1 if the last frame brought a box, 3 after two frames without one; the smallest allowance
    // then grows from 7 to 21 pixels.
    const int64_t gap = int64_t(updates) - last_frame;
    const size_t i0 = top_index();
    const bool predict = falling && rects.size() - i0 >= 2;
    float px = 0, py = 0;
    if (predict) {
        const std::vector<float> t = Tail(times, i0);
        const std::vector<float> fx = FitterLeastSquareMethod(t, Tail(xs, i0), 2);
        const std::vector<float> fy = FitterLeastSquareMethod(t, Tail(ys, i0), 2);
        const float tt = static_cast<float>(timestamp - start_time) / 1e6f;
        px = Poly(fx, tt);
        py = Poly(fy, tt);
    }
    // The newest box comes first, then the one before it, so a path whose latest box was off can
    // still go on. The gap is counted from the newest for both.
    for (size_t k = 0; k < 2 && k < rects.size(); ++k) {
        const cv::Rect_<int> &r = rects[rects.size() - 1 - k];
        const int64_t dx = int64_t(x) - r.x, dy = int64_t(y) - r.y;
        if (dy < min_dy || dy > max_dy || std::llabs(dx) > max_dx)
            continue;
        if (!predict) {
            if (std::llabs(dx) > gap * sx || std::llabs(dy) > gap * sy)
                continue;
        } else if (float(sx) < std::fabs(px - float(x)) || float(sy) < std::fabs(py - float(y))) {
            continue;
        }
        best = std::min(best, dx * dx + dy * dy);
    }
    return static_cast<int32_t>(best);
}

// Returns 0 while the path stays open, 1 for a throw, -1 for too few distinct boxes and -2 for a
// failed score or limit. Once falling is set it stays set, and the step maxima never shrink.
int32_t LineProp::update() {
    ++updates;
    max_step_x = std::max(max_step_x, std::abs(cal_x_diff()));
    max_step_y = std::max(max_step_y, std::abs(cal_y_diff()));
    if (check_down() == 1)
        falling = true;
    // The difference is already 1 in the frame that added the box, so with max_lost 7 the path is
    // judged seven frames after its last box.
    if (int64_t(updates) - last_frame <= max_lost)
        return 0;

    // Only the descent is judged: a rise before the topmost point enters neither the fits nor the
    // limits.
    const size_t i0 = top_index();
    const float ymin = ys[i0];
    const std::vector<float> X = Tail(xs, i0), Y = Tail(ys, i0), Tm = Tail(times, i0);
    const std::vector<cv::Rect_<int>> R = Tail(rects, i0);
    const std::vector<int32_t> F = Tail(frames, i0);
    const std::vector<int32_t> N = get_nosame_list(R);
    // Boxes that repeat an earlier position within a pixel do not count towards min_points, so an
    // object at rest cannot reach it by waiting.
    if (static_cast<int64_t>(N.size()) < min_points || Y.size() < 2)
        return -1;

    const std::vector<float> fx = FitterLeastSquareMethod(Tm, X, 2), fy = FitterLeastSquareMethod(Tm, Y, 2);
    // fy[2] is half the downward acceleration in pixels per second squared; the score peaks at
    // 155, midway between 10 and 300.
    const float bk = value_to_score(fy[2], 10, 300);
    // The sum of the mean errors of both fits is never negative, so with limits -20 and 20 a
    // perfect fit scores 1 and the score only falls from there.
    const float bl = value_to_score(
        double(cal_loss(Tm, X, fx[0], fx[1], fx[2])) + double(cal_loss(Tm, Y, fy[0], fy[1], fy[2])), -20, 20);

    std::vector<float> vx, vy, mid, ax, ay;
    // Speeds are per frame, so a step across missed frames is divided by their number.
    for (size_t i = 1; i < Y.size(); ++i) {
        const float df = static_cast<float>(F[i] - F[i - 1]);
        vx.push_back((X[i] - X[i - 1]) / df);
        vy.push_back((Y[i] - Y[i - 1]) / df);
        mid.push_back(static_cast<float>((F[i] + F[i - 1]) / 2));
    }
    for (size_t j = 1; j < vx.size(); ++j) {
        // Not zero as long as the frame numbers rise: F of 4, 5, 7 gives the whole-number
        // midpoints 4 and 6.
        const float dm = mid[j] - mid[j - 1];
        ax.push_back((vx[j] - vx[j - 1]) / dm);
        ay.push_back((vy[j] - vy[j - 1]) / dm);
    }
    // A variance of 0 is not the best case: it scores about 0.5, and the peak lies in the middle
    // of each range, here 16.5.
    const float C = value_to_score(get_var(vx, get_mean(vx)), 0, 33);
    const float B = value_to_score(get_var(vy, get_mean(vy)), 0, 135);
    const float W = value_to_score(get_var(ax, get_mean(ax)), 0, 45);
    const float S = value_to_score(get_var(ay, get_mean(ay)), 0, 67);

    // Written as rejections so that a score that is not a number passes.
    const double total = 0.25 * (double(bl) + bk) + 0.125 * (double(C) + B + W + S);
    // The weights add up to 1. Fit scores of 0.7 and variance scores of 0.4 give 0.35 + 0.2 = 0.55
    // and pass. W and S have no floor of their own and count only through the total.
    if (total < 0.5 || bk < 0.35f || C < 0.3f || B < 0.3f || bl < 0.25f)
        return -2;
    if (find_max(Y) - ymin < static_cast<float>(total_height) ||
        find_max(X) - find_min(X) > static_cast<float>(width / 2))
        return -2;
    // Rejects paths that return to the same places: 4 repeated out of 10 distinct boxes is 0.4 and
    // fails, 3 is 0.3 and passes.
    if (static_cast<double>(count_same_freq(N, R)) / static_cast<double>(N.size()) > 0.35)
        return -2;
    // Rejects paths with many holes: one long gap in four steps is 0.25 and fails, one in five
    // passes. The divisor is at least 1 because Y, as long as F, has two or more entries.
    if (static_cast<double>(count_skip_freq(F)) / static_cast<double>(F.size() - 1) > 0.24)
        return -2;
    return 1;
}

// Signed pixels per frame between the last two boxes, cut towards zero: 7 pixels in 2 frames give
// 3. Update keeps the largest magnitude as max_step_x.
int32_t LineProp::cal_x_diff() const {
    const size_t n = rects.size();
    if (n < 2)
        return 0;
    // Frames always differ between boxes added by updates; a caller adding two
    // boxes in one update gets the plain difference instead of a trap.
    const int32_t df = std::max(1, frames[n - 1] - frames[n - 2]);
    return (rects[n - 1].x - rects[n - 2].x) / df;
}

int32_t LineProp::cal_y_diff() const {
    const size_t n = rects.size();
    if (n < 2)
        return 0;
    const int32_t df = std::max(1, frames[n - 1] - frames[n - 2]);
    return (rects[n - 1].y - rects[n - 2].y) / df;
}

// Needs four boxes and three strictly downward steps at the end: y of 10, 12, 15, 19 gives 1,
// while a repeated y among them gives 0.
int32_t LineProp::check_down() const {
    const size_t n = rects.size();
    if (n < 4)
        return 0;
    for (size_t i = n - 3; i < n; ++i)
        if (!(rects[i].y > rects[i - 1].y))
            return 0;
    return 1;
}

// Compares each box with the kept ones only, so the order matters: x of 10, 11, 12 with the rest
// equal keeps indices 0 and 2.
std::vector<int32_t> LineProp::get_nosame_list(const std::vector<cv::Rect_<int>> &boxes) {
    std::vector<int32_t> kept;
    for (size_t i = 0; i < boxes.size(); ++i) {
        bool same = false;
        for (int32_t k : kept)
            same = same || Near(boxes[size_t(k)], boxes[i]);
        if (!same)
            kept.push_back(static_cast<int32_t>(i));
    }
    return kept;
}

int32_t LineProp::count_same_freq(const std::vector<int32_t> &indices,
                                  const std::vector<cv::Rect_<int>> &boxes) {
    int32_t count = 0;
    for (int32_t i : indices) {
        if (i < 0 || size_t(i) >= boxes.size())
            continue;
        int32_t near = 0;
        for (const cv::Rect_<int> &b : boxes)
            near += Near(boxes[size_t(i)], b);
        // The box itself is among those compared, so 2 means at least one other box near it.
        count += near >= 2;
    }
    return count;
}

// Counts steps of more than three frames: 5 to 8 does not count, 5 to 9 does.
int32_t LineProp::count_skip_freq(const std::vector<int32_t> &frames_) {
    int32_t count = 0;
    for (size_t i = 1; i < frames_.size(); ++i)
        count += int64_t(frames_[i]) - frames_[i - 1] > 3;
    return count;
}

// Mean absolute distance in pixels between the values and the curve.
float LineProp::cal_loss(const std::vector<float> &t, const std::vector<float> &v, float a0, float a1,
                         float a2) {
    if (t.empty())
        return std::numeric_limits<float>::quiet_NaN();
    float sum = 0;
    const size_t n = std::min(t.size(), v.size());
    for (size_t i = 0; i < n; ++i)
        sum += std::fabs(v[i] - (a0 + a1 * t[i] + a2 * t[i] * t[i]));
    return sum / static_cast<float>(t.size());
}

// Scores a by its place between b and c: 1 in the middle, about 0.5 at either end and towards 0
// far outside. For 10 and 300, the value 155 gives z = 0 and score 1, while 10 gives z = -0.55 and
// about 0.5.
float LineProp::value_to_score(double a, double b, double c) {
    const float z = static_cast<float>((a - b) * 1.1 / (c - b) - 0.55);
    return 1.0f - std::fabs(std::tanh(z));
}

float LineProp::find_min(const std::vector<float> &v) {
    if (v.empty())
        return std::numeric_limits<float>::quiet_NaN();
    float m = v[0];
    for (float e : v)
        m = e < m ? e : m;
    return m;
}

float LineProp::find_max(const std::vector<float> &v) {
    if (v.empty())
        return std::numeric_limits<float>::quiet_NaN();
    float m = v[0];
    for (float e : v)
        m = e > m ? e : m;
    return m;
}

// Returns the last match, which top_index relies on, and 0 if nothing matches.
int32_t LineProp::find_index(const std::vector<float> &v, float x) {
    int32_t at = 0;
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] == x)
            at = static_cast<int32_t>(i);
    return at;
}

double LineProp::get_mean(const std::vector<float> &v) {
    double sum = 0;
    for (float e : v)
        sum += e;
    return sum / static_cast<double>(v.size());
}

// Sample variance, divided by n - 1: 1, 2, 3 around the mean 2 gives 1. A single value gives 0 /
// 0, which is not a number.
double LineProp::get_var(const std::vector<float> &v, double mean) {
    double sum = 0;
    for (float e : v)
        sum += (e - mean) * (e - mean);
    return sum / static_cast<double>(v.size() - 1);
}

// Casting a float outside the int32_t range is undefined behaviour, so such values are clamped
// first and NaN becomes 0. The rest is cut towards zero: 2073.6 gives 2073.
int32_t iva_throw_trunc(float v) {
    if (std::isnan(v))
        return 0;
    if (v >= 2147483520.0f)  // the largest float below 2^31
        return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Strict comparison, as sorting requires: two paths of equal length are not before each other, and
// the stable sort leaves them as they were.
bool check_line_prop(const LineProp &a, const LineProp &b) {
    return a.rects.size() > b.rects.size();
}
