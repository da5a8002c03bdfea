/*
 * Cost cells both assignment solvers can work with: each step of either
 * method must leave a new exact zero, which NaN, infinities and magnitudes
 * near the type's limit defeat.
 */
#ifndef QVO_ASSIGNMENT_COSTS_H
#define QVO_ASSIGNMENT_COSTS_H

#include <cmath>
#include <limits>

// Finite values are capped at +-1e15 (far beyond any real cost, far below
// where sums round away), -infinity becomes -1e15, and NaN and +infinity
// become the largest remaining value plus 1 (0 when there is none): a cost
// that cannot be compared is as bad as the worst. `for_each(f)` calls f(T&)
// on every cell. Integer costs are left as they are.
template <class T, class ForEach>
void bound_costs(ForEach for_each) {
    if (!std::numeric_limits<T>::has_infinity)
        return;
    const T cap = static_cast<T>(1e15);
    bool found = false;
    T largest = 0;
    for_each([&](T &v) {
        if (std::isnan(v) || v == std::numeric_limits<T>::infinity())
            return;
        v = v < -cap ? -cap : v > cap ? cap : v;
        if (!found || v > largest)
            largest = v;
        found = true;
    });
    const T worst = found ? largest + 1 : 0;
    for_each([&](T &v) {
        if (std::isnan(v) || v == std::numeric_limits<T>::infinity())
            v = worst;
    });
}

#endif
