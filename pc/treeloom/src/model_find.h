// Lookup by annotation name, shared by the container classes.
#pragma once

#include <list>
#include <string>

#include "treeloom.h"

inline prop *self_of(prop *p) {
    return p;
}
inline prop *self_of(module *m) {
    return m->getSelf();
}
inline prop *self_of(device *d) {
    return d->getSelf();
}

// Returns the first item in list order whose name equals the given one exactly, case included.
// Items without a self or a name are skipped; null means no match.
template <typename T>
T *find_by_name(std::list<T *> &items, const std::string &name) {
    for (T *item : items) {
        prop *self = self_of(item);
        const std::string *n = self ? self->getName() : nullptr;
        if (n && *n == name) {
            return item;
        }
    }
    return nullptr;
}
