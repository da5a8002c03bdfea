/* Recording files as the record lists see them. */
#ifndef REC_FILE_H
#define REC_FILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Duration in milliseconds of an MP4 recording; 0, or -1 with 0 when the file
 * is not a readable recording. */
int REC_FILE_GetInfo(const char *pszPath, uint32_t *pu32Duration);

#ifdef __cplusplus
}
#endif

#endif
