// The 288-byte factory test packet: little-endian header, two checksums, a 244-byte data part.
#include "smtd_internal.h"

#include <stdio.h>
#include <string.h>

namespace {

// Turns received bytes into a request record and a record back into bytes that go out. Parsing
// checks the header checksum first, then command, version, item name and data checksum, and copies
// the result to the caller only once nothing was refused. Assembling fills a zeroed buffer and
// computes the checksums last. Both directions share the name table below, whose position plus one
// is the item number, so its order must stay in step with the item constants.
const char *const kItemNames[ITEM_COUNT] = {
    "devinfo", "url",    "whitelight", "irlight",  "ircut",     "netled",    "speakertest", "mictest",
    "keytest", "tftest", "ldrtest",    "exittest", "getresult", "openaging", "closeaging",  "agingstatus"};

// Each entry holds what eight single-bit steps do to one byte value, so CVX_Crc32 needs one lookup
// per byte; a[0] is 0 and a[1] is 0x77073096.
struct CrcTable {
    uint32_t a[256];
    CrcTable() {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            a[i] = c;
        }
    }
};

uint32_t GetU32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void PutU32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

}  // namespace

// Item numbers start at 1: 1 gives "devinfo", while 0 or anything past the last item gives NULL,
// which CVX_AseemblePacket uses as its validity check.
extern "C" const char *CVX_ItemName(int s32Item) {
    return s32Item >= 1 && s32Item <= ITEM_COUNT ? kItemNames[s32Item - 1] : NULL;
}

extern "C" uint32_t CVX_Crc32(const void *pData, uint32_t u32Len) {
    static const CrcTable table;
    const unsigned char *p = static_cast<const unsigned char *>(pData);
    // Starts from all ones and returns the register without the usual final inversion, so
    // "123456789" gives 0x340BC6D9, the complement of the common CRC-32 value, and empty input
    // gives 0xFFFFFFFF.
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < u32Len; i++)
        crc = table.a[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

extern "C" int CVX_ParsePacket(const unsigned char *pu8Buf, int s32Len, CVX_TEST_REQ_S *pstReq) {
    if (!pu8Buf || !pstReq || s32Len < SMTD_PACKET_LEN)
        return -1;
    // The header checksum covers bytes 0 to 39 and sits right behind them at 40; no other field is
    // looked at before it matches.
    uint32_t msgCheck = GetU32(pu8Buf + 40);
    if (msgCheck != CVX_Crc32(pu8Buf, 40)) {
        printf("packet msg crc %x error\n", msgCheck);
        return -1;
    }
    uint32_t cmd = GetU32(pu8Buf);
    if (cmd < SMTD_WIRE_CMD_BASE + CMD_TEST || cmd > SMTD_WIRE_CMD_BASE + CMD_RESULT) {
        printf("CVX_ParsePacket command: %x error!\n", cmd);
        return -1;
    }
    if (pu8Buf[20] != 1) {
        printf("CVX_ParsePacket version: %d error!\n", pu8Buf[20]);
        return -1;
    }
    // The name field may fill all its bytes without a terminator, so the copy has one byte more
    // and is closed by hand before strcmp.
    char item[SMTD_ITEM_LEN + 1];
    memcpy(item, pu8Buf + 4, SMTD_ITEM_LEN);
    item[SMTD_ITEM_LEN] = '\0';
    int itemNo = 0;
    for (int i = 1; i <= ITEM_COUNT; i++) {
        if (strcmp(item, kItemNames[i - 1]) == 0) {
            itemNo = i;
            break;
        }
    }
    if (itemNo == 0) {
        printf("CVX_ParsePacket item: %s error!\n", item);
        return -1;
    }
    uint32_t dataLen = GetU32(pu8Buf + 28);
    uint32_t dataCheck = GetU32(pu8Buf + 32);
    // A data length of 0 skips the data checksum altogether; otherwise the length is bounded
    // before it decides how many bytes are read.
    if (dataLen != 0) {
        if (dataLen > SMTD_DATA_LEN) {
            printf("CVX_ParsePacket data length: %u error!\n", dataLen);
            return -1;
        }
        if (dataCheck != CVX_Crc32(pu8Buf + SMTD_HEADER_LEN, dataLen)) {
            printf("packet data crc %x error\n", dataCheck);
            return -1;
        }
    }

    CVX_TEST_REQ_S req;
    memset(&req, 0, sizeof req);
    req.command = (int32_t)(cmd - SMTD_WIRE_CMD_BASE);
    req.item = itemNo;
    // An unknown type or result is only logged and stays 0; it does not refuse the packet.
    int type = pu8Buf[21];
    if (type >= 1 && type <= 4)
        req.type = type;
    else
        printf("CVX_ParsePacket unknown type %d\n", type);
    int result = pu8Buf[22];
    if (result <= SMTD_RESULT_RUNNING)
        req.result = result;
    else
        printf("CVX_ParsePacket unknown result %d\n", result);
    req.timeout = pu8Buf[23];
    printf("CVX_ParsePacket id %u data_length %u data_check %x\n", GetU32(pu8Buf + 24), dataLen, dataCheck);
    // A data part shorter than the full size leaves the rest of the record zero, thanks to the
    // memset above.
    memcpy(&req.data, pu8Buf + SMTD_HEADER_LEN, dataLen);
    // The entry count comes from the network: never let it index past the four entries.
    if (req.data.s32Count < 0 || req.data.s32Count > SMTD_ENTRY_COUNT)
        req.data.s32Count = req.data.s32Count < 0 ? 0 : SMTD_ENTRY_COUNT;
    for (auto &e : req.data.astEntry)
        e.szValue[SMTD_ENTRY_VALUE_LEN - 1] = '\0';
    *pstReq = req;
    if (req.result == SMTD_RESULT_PASS)
        SmtdMarkPassed(item);
    return 0;
}

extern "C" int CVX_AseemblePacket(const CVX_TEST_REQ_S *pstReq, unsigned char *pu8Out, int s32OutLen) {
    if (!pstReq || !pu8Out || s32OutLen < SMTD_PACKET_LEN)
        return -1;
    if (pstReq->command < CMD_TEST || pstReq->command > CMD_RESULT || !CVX_ItemName(pstReq->item))
        return -1;
    memset(pu8Out, 0, SMTD_PACKET_LEN);
    PutU32(pu8Out, SMTD_WIRE_CMD_BASE + (uint32_t)pstReq->command);
    snprintf(reinterpret_cast<char *>(pu8Out + 4), SMTD_ITEM_LEN, "%s", CVX_ItemName(pstReq->item));
    pu8Out[20] = 1;
    if (pstReq->type >= 1 && pstReq->type <= 4)
        pu8Out[21] = (unsigned char)pstReq->type;
    else if (pstReq->type != 5)
        printf("CVX_AseemblePacket unknown type %d\n", pstReq->type);
    if (pstReq->result >= 1 && pstReq->result <= 4)
        pu8Out[22] = (unsigned char)pstReq->result;
    pu8Out[23] = (unsigned char)pstReq->timeout;
    PutU32(pu8Out + 28, SMTD_DATA_LEN);
    PutU32(pu8Out + 36, (uint32_t)pstReq->total_length);
    // The data checksum goes in before the header checksum, because bytes 32 to 35 are part of
    // what the latter covers.
    memcpy(pu8Out + SMTD_HEADER_LEN, &pstReq->data, SMTD_DATA_LEN);
    PutU32(pu8Out + 32, CVX_Crc32(pu8Out + SMTD_HEADER_LEN, SMTD_DATA_LEN));
    PutU32(pu8Out + 40, CVX_Crc32(pu8Out, 40));
    return SMTD_PACKET_LEN;
}
