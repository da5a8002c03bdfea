// The profile model the media and media2 services share: a profile holds a
// copy of each configuration it binds, and each table of profiles counts in
// a use count of its own (UseCount for media, UseCount2 for media2).
#pragma once

#include "onvif_cfg.h"

#include <cstring>

struct soap;

namespace onvifmodel {

// A copy is held when its token is not empty; an empty copy is all zero.
template <class C>
bool Holds(const C &copy) {
    return copy.szToken[0] != '\0';
}

// Counts never go below 0.
inline void Drop(int &s32Count) {
    if (s32Count > 0)
        s32Count--;
}

// Copies the configuration in, counted, when the profile holds none of its kind.
template <class C>
void AddCopy(C &copy, C &global, int C::*count) {
    if (Holds(copy))
        return;
    global.*count += 1;
    copy = global;
}

// Clears the copy and uncounts the global record it named.
template <class C>
void RemoveCopy(C &copy, C &global, int C::*count) {
    memset(&copy, 0, sizeof copy);
    Drop(global.*count);
}

// The number of a generated profile name or token: below 10000000, from a
// generator seeded with the current time just before.
unsigned DrawNumber();

// Names and tokens are 20-byte fields: answered with 19 characters at most.
char *Field(struct soap *soap, const char *pszText);

// A request's text into a 20-byte field, cut at 19 characters.
void Store(char (&field)[ONVIF_NAME_LEN], const char *pszText);

}  // namespace onvifmodel
