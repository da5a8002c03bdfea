/* Log lines of the MP4 code: standard output, a level prefix with the
 * function's name and source line, then the message. */
#ifndef REC_MP4_LOG_H
#define REC_MP4_LOG_H

#include <stdio.h>

#define MP4_LOG_ERR(fmt, ...) printf("err : func %s, line %d --> " fmt, __func__, __LINE__, ##__VA_ARGS__)
#define MP4_LOG_WARN(fmt, ...) printf("warn: func %s, line %d --> " fmt, __func__, __LINE__, ##__VA_ARGS__)
#define MP4_LOG_INFO(fmt, ...) printf("info : func %s, line %d --> " fmt, __func__, __LINE__, ##__VA_ARGS__)

#endif
