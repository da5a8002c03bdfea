// One browser bookmark as a node of a singly linked list, allocated
// zero-filled one node at a time; the list belongs to whoever received it.
#pragma once

namespace tailorix {

struct BookMarks {
    char name[128];  // title, local 8-bit encoding, terminated
    char url[256];   // address as the file holds it, terminated
    BookMarks *next;
};

}  // namespace tailorix
