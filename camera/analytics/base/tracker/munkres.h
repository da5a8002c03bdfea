/*
 * The tracker's optimal assignment: Munkres' method on a dense matrix padded
 * to square, and HungarianOper, its entry point for float cost matrices.
 */
#ifndef QVO_MUNKRES_H
#define QVO_MUNKRES_H

#include <list>
#include <utility>

#include "tracker_types.h"

// Dense matrix of rows held as separate heap arrays.
template <class T>
class Matrix {
public:
    Matrix();
    Matrix(unsigned rows, unsigned columns);
    Matrix(const Matrix<T> &other);
    Matrix<T> &operator=(const Matrix<T> &other);
    ~Matrix();

    // Keeps the cells that stay inside; new cells get `value`.
    void resize(unsigned rows, unsigned columns, T value = 0);
    void clear();
    T &operator()(unsigned row, unsigned column) { return m_matrix[row][column]; }
    const T &operator()(unsigned row, unsigned column) const { return m_matrix[row][column]; }
    T min() const;
    T max() const;
    unsigned rows() const { return m_rows; }
    unsigned columns() const { return m_columns; }

private:
    T **m_matrix;
    unsigned m_rows;
    unsigned m_columns;
};

template <class T>
class Munkres {
public:
    // Replaces m by the assignment: 0 in every chosen cell, -1 elsewhere.
    void solve(Matrix<T> &m);

    static void replace_infinites(Matrix<T> &matrix);
    static void minimize_along_direction(Matrix<T> &matrix, bool over_columns);

private:
    static const int NORMAL = 0, STAR = 1, PRIME = 2;

    bool find_uncovered_in_matrix(T value, unsigned &row, unsigned &col) const;
    static bool pair_in_list(const std::pair<unsigned, unsigned> &needle,
                             const std::list<std::pair<unsigned, unsigned>> &haystack);
    int step1();
    int step2();
    int step3();
    int step4();
    int step5();

    Matrix<int> mask_matrix;
    Matrix<T> matrix;
    bool *row_mask = nullptr;
    bool *col_mask = nullptr;
    unsigned saverow = 0, savecol = 0;
};

class HungarianOper {
public:
    // One (row, column) pair per assignment, in increasing row order. The
    // matrix has at least one row and one column.
    static Eigen::Matrix<float, Eigen::Dynamic, 2, Eigen::RowMajor> Solve(const DYNAMICM &cost_matrix);
};

#endif
