// Adding and removing nodes of a bookmark list for the bookmark page.
#include <cstdlib>
#include <cstring>

#include "cvxuitool.h"

using tailorix::BookMarks;

// Both functions edit a singly linked list in place and return its head, which the caller must
// store because the head can change: appending to a null list returns the item itself, and
// removing the first node returns its successor.
BookMarks *appendBookMarksNode(BookMarks *list, BookMarks *item) {
    if (list == nullptr) {
        return item;
    }
    if (item == nullptr) {
        return list;
    }
    BookMarks *last = list;
    while (last->next != nullptr) {
        last = last->next;
    }
    auto *node = static_cast<BookMarks *>(std::calloc(1, sizeof(BookMarks)));
    if (node == nullptr) {
        return list;
    }
    // The node came zeroed from calloc, so copying one byte less than each field keeps a
    // terminator, and next is already null for the new tail.
    std::memcpy(node->name, item->name, sizeof(node->name) - 1);
    std::memcpy(node->url, item->url, sizeof(node->url) - 1);
    last->next = node;
    return list;
}

BookMarks *removeBookMarksNode(BookMarks *list, BookMarks *item) {
    if (list == nullptr || item == nullptr) {
        return list;
    }
    BookMarks *previous = nullptr;
    for (BookMarks *node = list; node != nullptr; previous = node, node = node->next) {
        const bool sameName = std::strncmp(node->name, item->name, sizeof(node->name)) == 0;
        const bool sameUrl = std::strncmp(node->url, item->url, sizeof(node->url)) == 0;
        if (!sameName && !sameUrl) {
            continue;
        }
        // The first node that shares either field decides: only a full match goes.
        if (sameName && sameUrl) {
            // No earlier node exists to relink, so the successor becomes the list's head.
            if (previous == nullptr) {
                return node->next;
            }
            previous->next = node->next;
        }
        return list;
    }
    return list;
}
