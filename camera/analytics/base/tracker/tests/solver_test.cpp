// Both assignment solvers against scipy's linear_sum_assignment, and the
// corner cases the tracker relies on.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hungarian_algorithm.h"
#include "munkres.h"
#include "test_support.h"

namespace {

// Each row is one assignment, the matrix row first and then its column, stored as floats.
typedef Eigen::Matrix<float, Eigen::Dynamic, 2, Eigen::RowMajor> Pairs;

// Values are read row by row without a length check, so v must hold at least rows * cols of them.
DYNAMICM Make(int rows, int cols, std::initializer_list<float> v) {
    DYNAMICM m(rows, cols);
    auto it = v.begin();
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            m(i, j) = *it++;
    return m;
}

// Checks that `pairs` is a valid assignment of min(rows, cols) pairs in row
// order and returns its total cost.
double TotalOf(const DYNAMICM &m, const Pairs &pairs) {
    std::set<int> rows, cols;
    double total = 0;
    int last_row = -1;
    for (Eigen::Index k = 0; k < pairs.rows(); ++k) {
        const int r = static_cast<int>(pairs(k, 0)), c = static_cast<int>(pairs(k, 1));
        // Starting from -1, this demands strictly rising row numbers.
        EXPECT_GT(r, last_row);
        last_row = r;
        // insert reports false for a value already present, which catches a row or column used
        // twice.
        EXPECT_TRUE(rows.insert(r).second);
        EXPECT_TRUE(cols.insert(c).second);
        // Summed from the original costs, so the check does not depend on any total the solver
        // works out.
        total += m(r, c);
    }
    EXPECT_EQ(pairs.rows(), std::min(m.rows(), m.cols()));
    return total;
}

TEST(AssignmentSolvers, AgreeWithScipyOnThousandRandomMatrices) {
    // The fixed seed makes a reported matrix number point to the same matrix on the next run.
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<int> dim(1, 14);
    std::uniform_real_distribution<float> cost(0.0f, 1.0f);
    std::uniform_int_distribution<int> kind(0, 9);
    std::vector<DYNAMICM> mats;
    for (int n = 0; n < 1000; ++n) {
        const int r = dim(rng), c = n % 3 == 0 ? r : dim(rng);  // a third square, the rest mostly not
        DYNAMICM m(r, c);
        // Styles 0 to 2 are plain random costs, 3 to 5 gate about 30% of the cells, and 6 to 9
        // also round to quarters. Rounding comes before gating, so a gated cell holds exactly
        // 100000.
        const int style = kind(rng);
        for (int i = 0; i < r; ++i)
            for (int j = 0; j < c; ++j) {
                float v = cost(rng);
                if (style >= 6)
                    v = std::round(v * 4) / 4;  // many ties
                if (style >= 3 && kind(rng) < 3)
                    v = 100000.0f;  // gated as the tracker gates
                m(i, j) = v;
            }
        if (style == 9)
            m.row(0).setConstant(100000.0f);  // a track gated against everything
        mats.push_back(m);
    }
    ipctest::TempRoot dir;
    const std::string in = dir.path() + "/costs.txt";
    {
        // The enclosing block closes the stream, and so flushes it, before the reference script
        // opens the file.
        std::ofstream f(in);
        f << mats.size() << "\n";
        char buf[32];
        for (const auto &m : mats) {
            f << m.rows() << " " << m.cols() << "\n";
            for (Eigen::Index i = 0; i < m.rows(); ++i)
                for (Eigen::Index j = 0; j < m.cols(); ++j) {
                    // Nine digits reproduce the float exactly; rounded costs could shift the
                    // optimum and show up as false mismatches.
                    snprintf(buf, sizeof(buf), "%.9g ", m(i, j));
                    f << buf;
                }
            f << "\n";
        }
    }
    const std::string cmd =
        std::string("/usr/bin/python3 ") + QVO_TRACKER_TESTS + "/lsa_reference.py " + in + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<double> want;
    char line[256];
    while (fgets(line, sizeof(line), p))
        want.push_back(std::strtod(line, nullptr));
    ASSERT_EQ(pclose(p), 0);
    // One total is expected per matrix. Any stray output line, such as a warning on the merged
    // standard error, also becomes an entry and is caught here before the totals are indexed.
    ASSERT_EQ(want.size(), mats.size());

    int munkres_bad = 0, hungarian_bad = 0;
    for (size_t n = 0; n < mats.size(); ++n) {
        const DYNAMICM &m = mats[n];
        // Relative above 1, absolute below: a total of 300000 from three gated cells may differ by
        // 0.3, a total of 0.5 by only 0.000001.
        const double tol = 1e-6 * std::max(1.0, std::fabs(want[n]));
        // Totals are compared rather than pairs, because ties allow several best assignments.
        const double got = TotalOf(m, HungarianOper::Solve(m));
        // The counter moves only for a mismatch, and only the first five are printed; the checks
        // after the loop still see the full count.
        if (std::fabs(got - want[n]) > tol && ++munkres_bad <= 5)
            ADD_FAILURE() << "HungarianOper, matrix " << n << " (" << m.rows() << "x" << m.cols()
                          << "): " << got << " vs scipy " << want[n];

        std::vector<std::vector<double>> d(m.rows(), std::vector<double>(m.cols()));
        for (Eigen::Index i = 0; i < m.rows(); ++i)
            for (Eigen::Index j = 0; j < m.cols(); ++j)
                d[i][j] = m(i, j);
        std::vector<int> assignment;
        HungarianAlgorithm ha;
        const double total = ha.Solve(d, assignment);
        std::set<int> used;
        int assigned = 0;
        // This solver returns one column per row, with -1 for a row left out when there are more
        // rows than columns.
        for (int col : assignment)
            if (col >= 0) {
                EXPECT_TRUE(used.insert(col).second);
                ++assigned;
            }
        EXPECT_EQ(assigned, std::min(m.rows(), m.cols()));
        if (std::fabs(total - want[n]) > tol && ++hungarian_bad <= 5)
            ADD_FAILURE() << "HungarianAlgorithm, matrix " << n << ": " << total << " vs scipy " << want[n];
    }
    EXPECT_EQ(munkres_bad, 0);
    EXPECT_EQ(hungarian_bad, 0);
}

TEST(HungarianOper, SmallCases) {
    Pairs p = HungarianOper::Solve(Make(2, 2, {1, 2, 2, 1}));
    ASSERT_EQ(p.rows(), 2);
    EXPECT_EQ(p(0, 0), 0);
    EXPECT_EQ(p(0, 1), 0);
    EXPECT_EQ(p(1, 0), 1);
    EXPECT_EQ(p(1, 1), 1);

    // 3x2: the padded column costs the largest value; one row stays out.
    p = HungarianOper::Solve(Make(3, 2, {5, 9, 1, 8, 9, 2}));
    ASSERT_EQ(p.rows(), 2);
    EXPECT_EQ(p(0, 0), 1);  // row 0 is left out
    EXPECT_EQ(p(0, 1), 0);
    EXPECT_EQ(p(1, 0), 2);
    EXPECT_EQ(p(1, 1), 1);

    // +inf is taken as the largest finite value plus 1: chosen only when
    // nothing cheaper fits.
    const float inf = std::numeric_limits<float>::infinity();
    // Infinity becomes 2 + 1 = 3. Giving row 0 column 1 costs 1 + 3 = 4, against 3 + 2 = 5 the
    // other way round.
    p = HungarianOper::Solve(Make(2, 2, {inf, 1, inf, 2}));
    ASSERT_EQ(p.rows(), 2);
    EXPECT_EQ(p(0, 1), 1);
    EXPECT_EQ(p(1, 1), 0);
}

TEST(Munkres, SingleCellAndInfinities) {
    Matrix<double> m(1, 1);
    m(0, 0) = 5;
    // The matrix is solved in place: a chosen cell is set to 0, so the costs are lost and callers
    // who need them must keep a copy.
    Munkres<double>().solve(m);
    EXPECT_EQ(m(0, 0), 0);

    Matrix<double> inf(2, 2);
    inf(0, 0) = inf(0, 1) = inf(1, 0) = inf(1, 1) = std::numeric_limits<double>::infinity();
    Munkres<double>::replace_infinites(inf);
    EXPECT_EQ(inf(0, 0), 0);  // no finite cell: infinities become 0

    Matrix<int> ints(2, 3);
    // Two assignments tie at a cost of 3: 1 + 2 and 3 + 0. The checks fix which one the solver
    // returns, and that a 2 x 3 matrix has its own shape again afterwards.
    const int v[6] = {4, 1, 3, 2, 0, 5};
    for (int i = 0; i < 6; ++i)
        ints(i / 3, i % 3) = v[i];
    Munkres<int>().solve(ints);
    EXPECT_EQ(ints(0, 1), 0);
    EXPECT_EQ(ints(1, 0), 0);
    EXPECT_EQ(ints.rows(), 2u);
    EXPECT_EQ(ints.columns(), 3u);
}

TEST(HungarianAlgorithm, ConventionsOfTheSecondSolver) {
    HungarianAlgorithm ha;
    std::vector<int> a;
    std::vector<std::vector<double>> wide = {{1, 2, 3}, {2, 4, 6}};
    // 2 + 2 = 4 beats 1 + 4 = 5, so taking the cheapest cell of row 0 first would miss the best
    // total.
    EXPECT_DOUBLE_EQ(ha.Solve(wide, a), 4);
    EXPECT_EQ(a, (std::vector<int>{1, 0}));

    std::vector<std::vector<double>> tall = {{1, 5}, {5, 1}, {3, 3}};
    EXPECT_DOUBLE_EQ(ha.Solve(tall, a), 2);
    EXPECT_EQ(a, (std::vector<int>{0, 1, -1}));

    std::vector<std::vector<double>> empty;
    // The old content shows that Solve clears the output for an empty matrix.
    a = {7};
    EXPECT_EQ(ha.Solve(empty, a), 0);
    EXPECT_TRUE(a.empty());

    // Negative entries only warn, once per element; a ragged matrix is refused.
    testing::internal::CaptureStderr();
    std::vector<std::vector<double>> neg = {{-1, 2}, {3, -4}};
    // Negative costs are still solved: -1 - 4 = -5.
    EXPECT_DOUBLE_EQ(ha.Solve(neg, a), -5);
    // This ends the capture, so messages from the call below do not enter the comparison.
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text,
              "All matrix elements have to be non-negative.\nAll matrix elements have to be non-negative.\n");
    std::vector<std::vector<double>> ragged = {{1, 2}, {3}};
    EXPECT_EQ(ha.Solve(ragged, a), 0);
    // A refused matrix also returns a total of 0, so the -1 in every row is what tells it from a
    // real zero-cost result.
    EXPECT_EQ(a, (std::vector<int>{-1, -1}));
}

}  // namespace
