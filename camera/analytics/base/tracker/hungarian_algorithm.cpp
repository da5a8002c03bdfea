// Column-major working copy; a "zero" is anything below the double epsilon.
#include "hungarian_algorithm.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "assignment_costs.h"

namespace {

// Finds the assignment of rows to columns with the lowest total cost by the Hungarian method.
// Solve checks the shape and copies the matrix; assignmentoptimal reduces it, stars a first set of
// independent zeros and then loops over the steps, each of which returns the step to run next.
// Stars are the assignment so far, primes are candidate zeros, and the cover flags tell which
// lines to skip. step3 passes its zero to step4 through step4_row and step4_col on the object, so
// one object cannot serve two threads at once.
enum { kDone = 0, kStep2a, kStep2b, kStep3, kStep4, kStep5 };

bool IsZero(double v) {
    return std::fabs(v) < DBL_EPSILON;
}

}  // namespace

// Gives each row its column, or -1 if it gets none, and returns the total cost. An empty matrix or
// rows of unequal length give 0.0 with every row at -1. DistMatrix itself is not changed.
double HungarianAlgorithm::Solve(std::vector<std::vector<double>> &DistMatrix, std::vector<int> &Assignment) {
    const int nRows = static_cast<int>(DistMatrix.size());
    const int nCols = nRows ? static_cast<int>(DistMatrix[0].size()) : 0;
    Assignment.assign(nRows, -1);
    if (nRows == 0 || nCols == 0)
        return 0.0;
    // The copy below indexes every row up to the length of the first, so a shorter row would be
    // read past its end.
    for (const auto &row : DistMatrix)
        if (static_cast<int>(row.size()) != nCols) {
            printf("HungarianAlgorithm: every row must be as long as the first\n");
            return 0.0;
        }
    std::vector<double> flat(static_cast<size_t>(nRows) * nCols);
    // Cells are stored column by column: with 2 rows, cell (1, 2) goes to 1 + 2 * 2 = 5. All the
    // steps use this index.
    for (int i = 0; i < nRows; ++i)
        for (int j = 0; j < nCols; ++j)
            flat[i + nRows * j] = DistMatrix[i][j];
    std::vector<int> assignment(nRows, -1);
    double cost = 0.0;
    assignmentoptimal(assignment.data(), &cost, flat.data(), nRows, nCols);
    Assignment = assignment;
    return cost;
}

void HungarianAlgorithm::assignmentoptimal(int *assignment, double *cost, double *distMatrixIn, int nOfRows,
                                           int nOfColumns) {
    *cost = 0;
    for (int row = 0; row < nOfRows; ++row)
        assignment[row] = -1;
    const int nElements = nOfRows * nOfColumns;
    // The steps change their matrix, while the cost at the end is summed from the input, so they
    // get a copy.
    std::vector<double> work(distMatrixIn, distMatrixIn + nElements);
    double *distMatrix = work.data();
    // A negative cell only causes a message, one for each such cell; the run goes on.
    for (int i = 0; i < nElements; ++i)
        if (distMatrix[i] < 0)
            fprintf(stderr, "All matrix elements have to be non-negative.\n");
    // This has to come before the reduction, where infinity minus infinity would give NaN and no
    // zero would appear.
    bound_costs<double>([&work](auto f) {
        for (double &v : work)
            f(v);
    });

    // std::vector<bool> is packed; the steps want plain bool arrays.
    std::unique_ptr<bool[]> flags(
        new bool[static_cast<size_t>(nOfColumns) + nOfRows + 3 * static_cast<size_t>(nElements)]());
    // One zeroed allocation holds both cover arrays and the three matrices end to end. The offsets
    // below must add up to the size requested above.
    bool *coveredColumns = flags.get();
    bool *coveredRows = coveredColumns + nOfColumns;
    bool *starMatrix = coveredRows + nOfRows;
    bool *primeMatrix = starMatrix + nElements;
    bool *newStarMatrix = primeMatrix + nElements;

    int minDim;
    // The reduction runs along the shorter side, since each of its lines must get a partner.
    // Subtracting the same amount from a whole line changes every full assignment equally: {4, 1,
    // 3} becomes {3, 0, 2} and the best choice stays the same.
    if (nOfRows <= nOfColumns) {
        minDim = nOfRows;
        for (int row = 0; row < nOfRows; ++row) {
            double lo = distMatrix[row];
            for (int col = 1; col < nOfColumns; ++col)
                lo = std::fmin(lo, distMatrix[row + nOfRows * col]);
            for (int col = 0; col < nOfColumns; ++col)
                distMatrix[row + nOfRows * col] -= lo;
        }
        // Stars the first zero of each row whose column is still free, so no row or column gets
        // two stars.
        for (int row = 0; row < nOfRows; ++row)
            for (int col = 0; col < nOfColumns; ++col)
                if (IsZero(distMatrix[row + nOfRows * col]) && !coveredColumns[col]) {
                    starMatrix[row + nOfRows * col] = true;
                    coveredColumns[col] = true;
                    break;
                }
    } else {
        minDim = nOfColumns;
        for (int col = 0; col < nOfColumns; ++col) {
            double *column = distMatrix + nOfRows * col;
            double lo = column[0];
            for (int row = 1; row < nOfRows; ++row)
                lo = std::fmin(lo, column[row]);
            for (int row = 0; row < nOfRows; ++row)
                column[row] -= lo;
        }
        for (int col = 0; col < nOfColumns; ++col)
            for (int row = 0; row < nOfRows; ++row)
                if (IsZero(distMatrix[row + nOfRows * col]) && !coveredRows[row]) {
                    // The row flag serves only to keep a second star out of this row while the
                    // columns are scanned.
                    starMatrix[row + nOfRows * col] = true;
                    coveredColumns[col] = true;
                    coveredRows[row] = true;
                    break;
                }
        // The search in step3 must begin with all rows uncovered, or it would skip the zeros in
        // them.
        for (int row = 0; row < nOfRows; ++row)
            coveredRows[row] = false;
    }

    // Both branches above have already covered the starred columns, so step2a has nothing to add
    // in the first round.
    int step = kStep2b;
    while (step != kDone) {
        switch (step) {
            case kStep2a:
                step = step2a(assignment, distMatrix, starMatrix, newStarMatrix, primeMatrix, coveredColumns,
                              coveredRows, nOfRows, nOfColumns, minDim);
                break;
            case kStep2b:
                step = step2b(assignment, distMatrix, starMatrix, newStarMatrix, primeMatrix, coveredColumns,
                              coveredRows, nOfRows, nOfColumns, minDim);
                break;
            case kStep3:
                step = step3(assignment, distMatrix, starMatrix, newStarMatrix, primeMatrix, coveredColumns,
                             coveredRows, nOfRows, nOfColumns, minDim);
                break;
            case kStep4:
                step = step4(assignment, distMatrix, starMatrix, newStarMatrix, primeMatrix, coveredColumns,
                             coveredRows, nOfRows, nOfColumns, minDim, step4_row, step4_col);
                break;
            case kStep5:
                step = step5(assignment, distMatrix, starMatrix, newStarMatrix, primeMatrix, coveredColumns,
                             coveredRows, nOfRows, nOfColumns, minDim);
                break;
            default:
                step = kDone;
                break;
        }
    }
    // Reads the input as it was before bounding, so an assigned cell that was infinite makes the
    // total infinite.
    computeassignmentcost(assignment, cost, distMatrixIn, nOfRows);
}

// A row has at most one star, so the search stops at the first. Rows without one, which occur when
// there are more rows than columns, keep the -1 set earlier.
void HungarianAlgorithm::buildassignmentvector(int *assignment, bool *starMatrix, int nOfRows,
                                               int nOfColumns) {
    for (int row = 0; row < nOfRows; ++row)
        for (int col = 0; col < nOfColumns; ++col)
            if (starMatrix[row + nOfRows * col]) {
                assignment[row] = col;
                break;
            }
}

// Adds to the cost without clearing it; assignmentoptimal sets it to zero first.
void HungarianAlgorithm::computeassignmentcost(int *assignment, double *cost, double *distMatrix,
                                               int nOfRows) {
    for (int row = 0; row < nOfRows; ++row)
        if (assignment[row] >= 0)
            *cost += distMatrix[row + nOfRows * assignment[row]];
}

// Covers every column that holds a star, after step3 has uncovered some. Flags are only set here:
// step4 keeps a star in each column that had one, so no cover has to be taken back.
int HungarianAlgorithm::step2a(int *, double *, bool *starMatrix, bool *, bool *, bool *coveredColumns,
                               bool *, int nOfRows, int nOfColumns, int) {
    for (int col = 0; col < nOfColumns; ++col)
        for (int row = 0; row < nOfRows; ++row)
            if (starMatrix[row + nOfRows * col]) {
                coveredColumns[col] = true;
                break;
            }
    return kStep2b;
}

int HungarianAlgorithm::step2b(int *assignment, double *, bool *starMatrix, bool *, bool *,
                               bool *coveredColumns, bool *, int nOfRows, int nOfColumns, int minDim) {
    int covered = 0;
    for (int col = 0; col < nOfColumns; ++col)
        if (coveredColumns[col])
            ++covered;
    // Covered columns are the starred ones at this point. Once there are as many as the shorter
    // side has lines, the assignment is complete.
    if (covered == minDim) {
        buildassignmentvector(assignment, starMatrix, nOfRows, nOfColumns);
        return kDone;
    }
    return kStep3;
}

// Looks for zeros in uncovered cells and primes them. If the row has no star, the assignment can
// grow and step4 takes over. If it has one, the row is covered and the column of its star
// uncovered, which may expose more zeros. When none are left, step5 has to make one.
int HungarianAlgorithm::step3(int *, double *distMatrix, bool *starMatrix, bool *, bool *primeMatrix,
                              bool *coveredColumns, bool *coveredRows, int nOfRows, int nOfColumns, int) {
    bool zerosFound = true;
    while (zerosFound) {
        zerosFound = false;
        for (int col = 0; col < nOfColumns; ++col) {
            if (coveredColumns[col])
                continue;
            for (int row = 0; row < nOfRows; ++row) {
                if (coveredRows[row] || !IsZero(distMatrix[row + nOfRows * col]))
                    continue;
                primeMatrix[row + nOfRows * col] = true;
                int starCol = 0;
                while (starCol < nOfColumns && !starMatrix[row + nOfRows * starCol])
                    ++starCol;
                if (starCol == nOfColumns) {
                    step4_row = row;
                    step4_col = col;
                    return kStep4;
                }
                coveredRows[row] = true;
                coveredColumns[starCol] = false;
                // The uncovered column may lie before the current one, so the columns are scanned
                // again.
                zerosFound = true;
                break;
            }
        }
    }
    return kStep5;
}

// Grows the assignment by one star along an alternating path: from the given prime to the star in
// its column, then to the prime in that star's row, and so on until a column has no star. Primes
// on the path become stars and its old stars are dropped.
int HungarianAlgorithm::step4(int *, double *, bool *starMatrix, bool *newStarMatrix, bool *primeMatrix,
                              bool *, bool *coveredRows, int nOfRows, int nOfColumns, int, int row, int col) {
    const int nElements = nOfRows * nOfColumns;
    // The path is followed in the old stars while changes go to the copy; editing in place would
    // let the search meet stars it has just set.
    for (int i = 0; i < nElements; ++i)
        newStarMatrix[i] = starMatrix[i];
    newStarMatrix[row + nOfRows * col] = true;

    int starCol = col;
    int starRow = 0;
    while (starRow < nOfRows && !starMatrix[starRow + nOfRows * starCol])
        ++starRow;
    while (starRow < nOfRows) {
        newStarMatrix[starRow + nOfRows * starCol] = false;
        const int primeRow = starRow;
        int primeCol = 0;
        // A prime is always found here: step3 uncovers the column of a star only after priming a
        // zero in that star's row.
        while (primeCol < nOfColumns && !primeMatrix[primeRow + nOfRows * primeCol])
            ++primeCol;
        newStarMatrix[primeRow + nOfRows * primeCol] = true;
        starCol = primeCol;
        starRow = 0;
        while (starRow < nOfRows && !starMatrix[starRow + nOfRows * starCol])
            ++starRow;
    }
    // Primes belong to the old stars, so they are dropped together with the row covers before the
    // next search.
    for (int i = 0; i < nElements; ++i) {
        primeMatrix[i] = false;
        starMatrix[i] = newStarMatrix[i];
    }
    for (int r = 0; r < nOfRows; ++r)
        coveredRows[r] = false;
    return kStep2a;
}

// Makes a new zero by taking the smallest uncovered value h. With h = 2, an uncovered 5 becomes 3
// and a cell covered both ways goes from 4 to 6, while cells covered once keep their value, which
// preserves the starred and primed zeros.
int HungarianAlgorithm::step5(int *, double *distMatrix, bool *, bool *, bool *, bool *coveredColumns,
                              bool *coveredRows, int nOfRows, int nOfColumns, int) {
    double h = DBL_MAX;
    for (int row = 0; row < nOfRows; ++row)
        if (!coveredRows[row])
            for (int col = 0; col < nOfColumns; ++col)
                if (!coveredColumns[col])
                    h = std::fmin(h, distMatrix[row + nOfRows * col]);
    for (int row = 0; row < nOfRows; ++row)
        if (coveredRows[row])
            for (int col = 0; col < nOfColumns; ++col)
                distMatrix[row + nOfRows * col] += h;
    for (int col = 0; col < nOfColumns; ++col)
        if (!coveredColumns[col])
            for (int row = 0; row < nOfRows; ++row)
                distMatrix[row + nOfRows * col] -= h;
    // Covers and primes stay as they are, so step3 carries on from where it stopped and finds the
    // new zero.
    return kStep3;
}
