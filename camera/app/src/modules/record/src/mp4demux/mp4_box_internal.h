/* Pieces of the box reader shared between the tree code and the payload readers. */
#ifndef MP4_BOX_INTERNAL_H
#define MP4_BOX_INTERNAL_H

#include <stdint.h>

#include "mp4_box.h"

uint64_t BoxStreamPos(Mp4ByteStream *s);
uint64_t BoxStreamSize(Mp4ByteStream *s);
/* false past the end of the stream */
bool BoxSeek(Mp4ByteStream *s, uint64_t pos);
/* The row for reading and freeing box: the first whose father (0 = any)
 * and type match, else the terminating row. */
const BoxReaderEntry *BoxFindReader(const BoxNode *box);
/* Frees what the default reader gave a sample entry without a row; false
 * when the payload is not one of those. */
bool BoxFreeDefault(BoxNode *box);

#endif
