/* Factory test service on TCP 6880: a production-line tool drives the
 * hardware tests with fixed 288-byte packets. */
#ifndef SMTD_H
#define SMTD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SMTD_PORT 6880
#define SMTD_PACKET_LEN 288
#define SMTD_HEADER_LEN 44
#define SMTD_DATA_LEN 244
#define SMTD_ENTRY_COUNT 4
#define SMTD_ENTRY_NAME_LEN 12
#define SMTD_ENTRY_VALUE_LEN 48
#define SMTD_ITEM_LEN 16

/* Wire command words and their numbers in CVX_TEST_REQ_S. */
#define SMTD_WIRE_CMD_BASE 0xABCDEF00u
#define CMD_TEST 1
#define CMD_OKAY 2
#define CMD_NOACTION 3
#define CMD_RESULT 4

#define SMTD_RESULT_NONE 0
#define SMTD_RESULT_PASS 1
#define SMTD_RESULT_FAIL 2
#define SMTD_RESULT_TIMEOUT 3
#define SMTD_RESULT_RUNNING 4

/* Item numbers 1 to 16. */
enum {
    ITEM_DEVINFO = 1,
    ITEM_URL,
    ITEM_WHITELIGHT,
    ITEM_IRLIGHT,
    ITEM_IRCUT,
    ITEM_NETLED,
    ITEM_SPEAKER,
    ITEM_MIC,
    ITEM_KEY,
    ITEM_TF,
    ITEM_LDR,
    ITEM_EXIT,
    ITEM_GET_RESULT,
    ITEM_OPEN_AGING,
    ITEM_CLOSE_AGING,
    ITEM_AGING_STATUS,
    ITEM_COUNT = ITEM_AGING_STATUS
};

typedef struct {
    char szName[SMTD_ENTRY_NAME_LEN];
    char szValue[SMTD_ENTRY_VALUE_LEN];
} CVX_TEST_ENTRY_S;

typedef struct {
    int32_t s32Count;
    CVX_TEST_ENTRY_S astEntry[SMTD_ENTRY_COUNT];
} CVX_TEST_DATA_S;

typedef struct {
    int32_t command;
    int32_t item;
    int32_t type;
    int32_t result;
    int32_t timeout;
    int32_t timeout2;
    int32_t total_length;
    CVX_TEST_DATA_S data;
} CVX_TEST_REQ_S;

int FactoryTestStart(void);

/* CRC-32/JAMCRC (reflected 0xEDB88320, initial 0xFFFFFFFF, no final inversion). */
uint32_t CVX_Crc32(const void *pData, uint32_t u32Len);
/* 0 and a filled record, or -1 (the packet is dropped unanswered). */
int CVX_ParsePacket(const unsigned char *pu8Buf, int s32Len, CVX_TEST_REQ_S *pstReq);
/* Writes one packet of SMTD_PACKET_LEN bytes; returns that length, or -1. */
int CVX_AseemblePacket(const CVX_TEST_REQ_S *pstReq, unsigned char *pu8Out, int s32OutLen);
/* The item's name for numbers 1 to 16, else NULL. */
const char *CVX_ItemName(int s32Item);

#ifdef __cplusplus
}
#endif

#endif
