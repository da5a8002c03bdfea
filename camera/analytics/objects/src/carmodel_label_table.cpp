// The car-model labels, one per output of "carmodel0_v1p2.nb" in output
// order, filled by static initialisation and read-only after.
//
// carmodel_labels.inc is a placeholder list: it keeps the count, the byte
// order, the body-class runs and the known rows of the real class list, which
// is delivered with the model file and replaces it one for one.
#include <iterator>
#include <string>

#include "car_model.h"

namespace {

constexpr const char *kLabels[] = {
#include "carmodel_labels.inc"
};
static_assert(std::size(kLabels) == kCarModelLabels, "one label per network output");

}  // namespace

std::string carmodel_label_table[kCarModelLabels];

namespace {

// Defined after the table, so it runs after the table is constructed.
const struct Fill {
    Fill() {
        for (int i = 0; i < kCarModelLabels; ++i)
            carmodel_label_table[i] = kLabels[i];
    }
} fill;

}  // namespace
