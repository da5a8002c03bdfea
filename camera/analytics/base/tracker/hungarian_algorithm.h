/*
 * A second optimal-assignment solver over flat column-major double arrays,
 * for callers that pair points across frames. Rows may outnumber columns:
 * the rows left over get -1.
 */
#ifndef QVO_HUNGARIAN_ALGORITHM_H
#define QVO_HUNGARIAN_ALGORITHM_H

#include <vector>

class HungarianAlgorithm {
public:
    HungarianAlgorithm() {}
    ~HungarianAlgorithm() {}
    // Fills one column per row (-1 when none) and returns the total cost.
    double Solve(std::vector<std::vector<double>> &DistMatrix, std::vector<int> &Assignment);

private:
    void assignmentoptimal(int *assignment, double *cost, double *distMatrix, int nOfRows, int nOfColumns);
    void buildassignmentvector(int *assignment, bool *starMatrix, int nOfRows, int nOfColumns);
    void computeassignmentcost(int *assignment, double *cost, double *distMatrix, int nOfRows);
    // The steps of the method; each returns the next one to run, so the
    // chain is a loop rather than a recursion.
    int step2a(int *assignment, double *distMatrix, bool *starMatrix, bool *newStarMatrix, bool *primeMatrix,
               bool *coveredColumns, bool *coveredRows, int nOfRows, int nOfColumns, int minDim);
    int step2b(int *assignment, double *distMatrix, bool *starMatrix, bool *newStarMatrix, bool *primeMatrix,
               bool *coveredColumns, bool *coveredRows, int nOfRows, int nOfColumns, int minDim);
    int step3(int *assignment, double *distMatrix, bool *starMatrix, bool *newStarMatrix, bool *primeMatrix,
              bool *coveredColumns, bool *coveredRows, int nOfRows, int nOfColumns, int minDim);
    int step4(int *assignment, double *distMatrix, bool *starMatrix, bool *newStarMatrix, bool *primeMatrix,
              bool *coveredColumns, bool *coveredRows, int nOfRows, int nOfColumns, int minDim, int row,
              int col);
    int step5(int *assignment, double *distMatrix, bool *starMatrix, bool *newStarMatrix, bool *primeMatrix,
              bool *coveredColumns, bool *coveredRows, int nOfRows, int nOfColumns, int minDim);

    int step4_row = 0, step4_col = 0;
};

#endif
