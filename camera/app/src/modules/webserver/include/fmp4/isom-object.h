// Codec object types of the MP4 module (the MPEG-4 objectTypeIndication values
// where one exists) and their sample-entry four-character codes.
#ifndef FMP4_ISOM_OBJECT_H
#define FMP4_ISOM_OBJECT_H

#include <cstdint>

#define ISOM_OBJECT_TEXT 0x08
#define ISOM_OBJECT_MP4V 0x20
#define ISOM_OBJECT_H264 0x21
#define ISOM_OBJECT_HEVC 0x23
#define ISOM_OBJECT_AAC 0x40
#define ISOM_OBJECT_JPEG 0x6C
#define ISOM_OBJECT_G711A 0xFD
#define ISOM_OBJECT_G711U 0xFE

#define ISOM_STREAM_VISUAL 4
#define ISOM_STREAM_AUDIO 5

constexpr uint32_t ISOM_TAG(char a, char b, char c, char d) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(d));
}

// Sample-entry tag of an object type (the first listed for it), 0 for none.
uint32_t isom_object_to_tag(uint8_t object);
// Object type of a sample-entry tag, 0 for an unknown tag.
uint8_t isom_tag_to_object(uint32_t tag);

#endif
