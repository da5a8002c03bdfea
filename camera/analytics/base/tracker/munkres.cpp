// Munkres' method as in the classic formulation: reduce, star independent
// zeros, then cover, prime and augment until every row holds a star.
#include "munkres.h"

#include <algorithm>
#include <limits>

#include "assignment_costs.h"

template <class T>
Matrix<T>::Matrix() : m_matrix(nullptr), m_rows(0), m_columns(0) {}

template <class T>
Matrix<T>::Matrix(unsigned rows, unsigned columns) : m_matrix(nullptr), m_rows(0), m_columns(0) {
    resize(rows, columns);
}

// The members start out empty because operator= calls clear, which frees whatever they point to.
template <class T>
Matrix<T>::Matrix(const Matrix<T> &other) : m_matrix(nullptr), m_rows(0), m_columns(0) {
    *this = other;
}

template <class T>
Matrix<T> &Matrix<T>::operator=(const Matrix<T> &other) {
    // Without this test, clear would destroy the source before it was copied.
    if (this == &other)
        return *this;
    clear();
    resize(other.m_rows, other.m_columns);
    for (unsigned i = 0; i < m_rows; ++i)
        std::copy(other.m_matrix[i], other.m_matrix[i] + m_columns, m_matrix[i]);
    return *this;
}

template <class T>
Matrix<T>::~Matrix() {
    clear();
}

// Leaves a valid empty matrix, so it can be called again or followed by resize.
template <class T>
void Matrix<T>::clear() {
    for (unsigned i = 0; i < m_rows; ++i)
        delete[] m_matrix[i];
    delete[] m_matrix;
    m_matrix = nullptr;
    m_rows = m_columns = 0;
}

// Keeps the cells common to the old and new shapes and fills the rest with value. Growing 2x3 to
// 3x3 keeps both rows and adds one row of value; shrinking cuts off the excess. The new storage is
// filled before clear because it reads from the old.
template <class T>
void Matrix<T>::resize(unsigned rows, unsigned columns, T value) {
    T **fresh = rows ? new T *[rows] : nullptr;
    for (unsigned i = 0; i < rows; ++i) {
        fresh[i] = new T[columns];
        for (unsigned j = 0; j < columns; ++j)
            fresh[i][j] = (i < m_rows && j < m_columns) ? m_matrix[i][j] : value;
    }
    clear();
    m_matrix = fresh;
    m_rows = rows;
    m_columns = columns;
}

template <class T>
T Matrix<T>::min() const {
    if (m_rows == 0 || m_columns == 0)
        return 0;
    T v = m_matrix[0][0];
    for (unsigned i = 0; i < m_rows; ++i)
        for (unsigned j = 0; j < m_columns; ++j)
            v = std::min(v, m_matrix[i][j]);
    return v;
}

template <class T>
T Matrix<T>::max() const {
    if (m_rows == 0 || m_columns == 0)
        return 0;
    T v = m_matrix[0][0];
    for (unsigned i = 0; i < m_rows; ++i)
        for (unsigned j = 0; j < m_columns; ++j)
            v = std::max(v, m_matrix[i][j]);
    return v;
}

// Swaps positive infinity for the largest finite value plus one, so that the reductions never
// compute infinity minus infinity. Costs 3, 7 and infinity become 3, 7 and 8; if nothing is
// finite, infinities become 0. Integer types have no infinity and return at once.
template <class T>
void Munkres<T>::replace_infinites(Matrix<T> &matrix) {
    if (!std::numeric_limits<T>::has_infinity)
        return;
    const T big = std::numeric_limits<T>::max();
    bool found = false;
    T max_finite = 0;
    for (unsigned i = 0; i < matrix.rows(); ++i)
        for (unsigned j = 0; j < matrix.columns(); ++j)
            if (matrix(i, j) <= big && (!found || matrix(i, j) > max_finite)) {
                max_finite = matrix(i, j);
                found = true;
            }
    const T replacement = found ? max_finite + 1 : 0;
    const T inf = std::numeric_limits<T>::infinity();
    for (unsigned i = 0; i < matrix.rows(); ++i)
        for (unsigned j = 0; j < matrix.columns(); ++j)
            if (matrix(i, j) == inf)
                matrix(i, j) = replacement;
}

// Subtracts from each row or column its smallest value, so (4, 6, 9) becomes (0, 2, 5). The scan
// stops as soon as it meets a value at or below zero, and such a line is left unchanged.
template <class T>
void Munkres<T>::minimize_along_direction(Matrix<T> &matrix, bool over_columns) {
    const unsigned outer = over_columns ? matrix.columns() : matrix.rows();
    const unsigned inner = over_columns ? matrix.rows() : matrix.columns();
    for (unsigned i = 0; i < outer; ++i) {
        T lo = over_columns ? matrix(0, i) : matrix(i, 0);
        for (unsigned j = 1; j < inner && lo > 0; ++j)
            lo = std::min(lo, over_columns ? matrix(j, i) : matrix(i, j));
        if (lo > 0)
            for (unsigned j = 0; j < inner; ++j)
                (over_columns ? matrix(j, i) : matrix(i, j)) -= lo;
    }
}

// Scans row by row and leaves the position in row and col. They are meaningful only when the
// result is true. The exact comparison works because zeros come from subtracting a value from
// itself.
template <class T>
bool Munkres<T>::find_uncovered_in_matrix(T value, unsigned &row, unsigned &col) const {
    const unsigned n = matrix.rows();
    for (row = 0; row < n; ++row) {
        if (row_mask[row])
            continue;
        for (col = 0; col < n; ++col)
            if (!col_mask[col] && matrix(row, col) == value)
                return true;
    }
    return false;
}

template <class T>
bool Munkres<T>::pair_in_list(const std::pair<unsigned, unsigned> &needle,
                              const std::list<std::pair<unsigned, unsigned>> &haystack) {
    return std::find(haystack.begin(), haystack.end(), needle) != haystack.end();
}

template <class T>
int Munkres<T>::step1() {
    const unsigned n = matrix.rows();
    for (unsigned row = 0; row < n; ++row)
        for (unsigned col = 0; col < n; ++col) {
            if (matrix(row, col) != 0)
                continue;
            bool starred = false;
            // Only the rows above need checking, since lower rows hold no stars yet. The break
            // after starring keeps it to one star per row.
            for (unsigned r = 0; r < row && !starred; ++r)
                starred = mask_matrix(r, col) == STAR;
            if (!starred) {
                mask_matrix(row, col) = STAR;
                break;
            }
        }
    return 2;
}

// Covers each column that holds a star. Stars never share a column, so a count of n means every
// row is assigned and the solver stops with 0.
template <class T>
int Munkres<T>::step2() {
    const unsigned n = matrix.rows();
    unsigned covered = 0;
    for (unsigned row = 0; row < n; ++row)
        for (unsigned col = 0; col < n; ++col)
            if (mask_matrix(row, col) == STAR) {
                col_mask[col] = true;
                ++covered;
            }
    return covered >= n ? 0 : 3;
}

// Primes an uncovered zero. If its row has a star, the row is covered and the star's column
// uncovered, and the search goes on. If not, the position in saverow and savecol is where step4
// starts its path. When no uncovered zero is left, step5 has to create one.
template <class T>
int Munkres<T>::step3() {
    if (!find_uncovered_in_matrix(0, saverow, savecol))
        return 5;
    mask_matrix(saverow, savecol) = PRIME;
    const unsigned n = matrix.rows();
    for (unsigned col = 0; col < n; ++col)
        if (mask_matrix(saverow, col) == STAR) {
            row_mask[saverow] = true;
            col_mask[col] = false;
            return 3;
        }
    return 4;
}

// Builds a path from the saved prime to the star in its column, then to the prime in that star's
// row, and so on until a column has no star. Flipping the path gains one star: prime (1,0), star
// (0,0) and prime (0,1) become stars at (1,0) and (0,1).
template <class T>
int Munkres<T>::step4() {
    const unsigned n = matrix.rows();
    std::list<std::pair<unsigned, unsigned>> seq;
    std::pair<unsigned, unsigned> z0(saverow, savecol);
    seq.push_back(z0);
    unsigned col = savecol;
    for (;;) {
        bool found = false;
        std::pair<unsigned, unsigned> star;
        for (unsigned row = 0; row < n; ++row) {
            std::pair<unsigned, unsigned> cand(row, col);
            if (mask_matrix(row, col) == STAR && !pair_in_list(cand, seq)) {
                star = cand;
                found = true;
                break;
            }
        }
        if (!found)
            break;
        seq.push_back(star);
        found = false;
        // A prime must exist in this row: the star's column could only be uncovered by step3,
        // which did so after priming a zero in the star's row.
        for (unsigned c = 0; c < n; ++c) {
            std::pair<unsigned, unsigned> cand(star.first, c);
            if (mask_matrix(star.first, c) == PRIME && !pair_in_list(cand, seq)) {
                seq.push_back(cand);
                col = c;
                found = true;
                break;
            }
        }
        if (!found)
            break;  // cannot happen for a starred row reached from a prime
    }
    for (const auto &cell : seq) {
        int &mark = mask_matrix(cell.first, cell.second);
        if (mark == STAR)
            mark = NORMAL;
        else if (mark == PRIME)
            mark = STAR;
    }
    // Primes and covers belong to one search only. They are wiped so that step2 can rebuild the
    // column covers from the new stars.
    for (unsigned row = 0; row < n; ++row)
        for (unsigned c = 0; c < n; ++c)
            if (mask_matrix(row, c) == PRIME)
                mask_matrix(row, c) = NORMAL;
    std::fill(row_mask, row_mask + n, false);
    std::fill(col_mask, col_mask + n, false);
    return 2;
}

template <class T>
int Munkres<T>::step5() {
    const unsigned n = matrix.rows();
    // The smallest uncovered value: it becomes an exact zero. (Capping h at
    // the tracker's gated cost would reach the same matrix in many steps,
    // or never once values are large enough to absorb it.)
    T h = std::numeric_limits<T>::max();
    for (unsigned row = 0; row < n; ++row) {
        if (row_mask[row])
            continue;
        for (unsigned col = 0; col < n; ++col) {
            if (col_mask[col])
                continue;
            const T v = matrix(row, col);
            if (v != 0 && v < h)
                h = v;
        }
    }
    // Together the two loops lower uncovered cells by h, raise doubly covered cells by h and leave
    // the others as they were. Uncovered values 5, 3 and 8 give h = 3 and become 2, 0 and 5.
    // Starred and primed zeros are covered exactly once, so they stay zero, and step3 can resume
    // with the same covers and marks.
    for (unsigned row = 0; row < n; ++row)
        if (row_mask[row])
            for (unsigned col = 0; col < n; ++col)
                matrix(row, col) += h;
    for (unsigned col = 0; col < n; ++col)
        if (!col_mask[col])
            for (unsigned row = 0; row < n; ++row)
                matrix(row, col) -= h;
    return 3;
}

// Replaces the costs in m with the answer: 0 where a row and column are paired, -1 elsewhere. An
// empty matrix is returned unchanged.
template <class T>
void Munkres<T>::solve(Matrix<T> &m) {
    const unsigned rows = m.rows(), columns = m.columns();
    const unsigned n = std::max(rows, columns);
    if (rows == 0 || columns == 0)
        return;
    matrix = m;
    // This pass visits every cell before the padding, so the maximum used as filler is taken from
    // the values it leaves.
    bound_costs<T>([this](auto f) {
        for (unsigned i = 0; i < matrix.rows(); ++i)
            for (unsigned j = 0; j < matrix.columns(); ++j)
                f(matrix(i, j));
    });
    // The steps need a square matrix. All filler cells are equal, so they do not favour one real
    // row or column over another.
    if (rows != columns)
        matrix.resize(n, n, matrix.max());
    // Clearing first matters because resize keeps old cells, and marks from an earlier solve would
    // survive.
    mask_matrix.clear();
    mask_matrix.resize(n, n, NORMAL);
    row_mask = new bool[n]();
    col_mask = new bool[n]();
    saverow = savecol = 0;

    // Runs after the padding so that filler copied from an infinite maximum is replaced as well.
    replace_infinites(matrix);
    // The direction holding the filler lines goes first. With positive costs these constant lines
    // turn to zero at once, so the second pass then finds a zero in every line and subtracts
    // nothing.
    minimize_along_direction(matrix, rows >= columns);
    minimize_along_direction(matrix, rows < columns);

    // Each step returns the number of the next one, and the loop ends when step2 finds a full set
    // of stars.
    int step = 1;
    while (step) {
        switch (step) {
            case 1:
                step = step1();
                break;
            case 2:
                step = step2();
                break;
            case 3:
                step = step3();
                break;
            case 4:
                step = step4();
                break;
            case 5:
                step = step5();
                break;
            default:
                step = 0;
                break;
        }
    }

    for (unsigned row = 0; row < n; ++row)
        for (unsigned col = 0; col < n; ++col)
            matrix(row, col) = mask_matrix(row, col) == STAR ? 0 : -1;
    // Cutting the filler away leaves a row paired with a filler column holding only -1. With 3
    // rows and 2 columns, one row ends up this way.
    matrix.resize(rows, columns);
    m = matrix;

    delete[] row_mask;
    delete[] col_mask;
    row_mask = col_mask = nullptr;
}

// The template bodies live in this source file, so other files can link only against the types
// instantiated here.
template class Matrix<double>;
template class Matrix<float>;
template class Matrix<int>;
template class Munkres<double>;
template class Munkres<float>;
template class Munkres<int>;

// Widens the costs to double, solves, and lists the zero cells as (row, column) pairs in ascending
// row order. There are as many pairs as the smaller dimension, and an empty matrix gives zero
// rows. Indices are stored as floats, which are exact up to 2^24.
Eigen::Matrix<float, Eigen::Dynamic, 2, Eigen::RowMajor> HungarianOper::Solve(const DYNAMICM &cost_matrix) {
    const unsigned rows = static_cast<unsigned>(cost_matrix.rows());
    const unsigned cols = static_cast<unsigned>(cost_matrix.cols());
    Matrix<double> m(rows, cols);
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned c = 0; c < cols; ++c)
            m(r, c) = cost_matrix(r, c);
    Munkres<double> solver;
    solver.solve(m);

    std::vector<std::pair<int, int>> pairs;
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned c = 0; c < cols; ++c)
            if (static_cast<int>(m(r, c)) == 0)
                pairs.emplace_back(r, c);
    Eigen::Matrix<float, Eigen::Dynamic, 2, Eigen::RowMajor> out(static_cast<Eigen::Index>(pairs.size()), 2);
    for (size_t i = 0; i < pairs.size(); ++i) {
        out(static_cast<Eigen::Index>(i), 0) = static_cast<float>(pairs[i].first);
        out(static_cast<Eigen::Index>(i), 1) = static_cast<float>(pairs[i].second);
    }
    return out;
}
