// Queries over the record lists: pages oldest or newest first and the day
// map of a month. Each walk holds its list's mutex and copies the items.
#include <cstring>
#include <mutex>

#include "rec_list.h"
#include "rec_list_internal.h"
#include "rec_log.h"

using namespace reclist;

namespace {

constexpr uint32_t kDay = 86400;

// The event type narrows only the event list; for other lists it is ignored, and -1 accepts every
// type. Stored types sit one above requested ones, so a request for 0 matches items whose u32Type
// is 1.
bool TypeWanted(const REC_LIST_INQ_S *req, const REC_LIST_ITEM_S &it) {
    return req->u32FileType != REC_LIST_EVENT || req->s32EventType == -1 ||
           it.u32Type == static_cast<uint32_t>(req->s32EventType) + 1;
}

bool Checked(REC_LIST_INQ_S *req, REC_LIST_INQ_RESULT_S *res) {
    if (!g_state.bReady) {
        REC_LOG_ERR("rec list file not ok\n");
        return false;
    }
    if (req == nullptr || res == nullptr || req->u32FileType >= REC_LIST_NUM || req->u32BeginTime >= req->u32EndTime ||
        req->u32Count == 0) {
        REC_LOG_ERR("rec inq param error\n");
        return false;
    }
    // The lowered count is written back into the caller's request, where Inquire reads it as the
    // page size.
    if (req->u32Count > REC_LIST_INQ_MAX)
        req->u32Count = REC_LIST_INQ_MAX;
    return true;
}

void Copy(const REC_LIST_ITEM_S &it, REC_LIST_REQ_S *out) {
    out->u32Chn = it.u32Chn;
    out->u32Type = it.u32Type;
    out->u32Size = it.u32Size;
    out->u32TimeLen = it.u32TimeLen;
    out->u32StartTime = it.u32StartTime;
    memcpy(out->szName, it.szName, sizeof out->szName);
}

// One walk: newest first (backwards) or oldest first.
int Inquire(REC_LIST_INQ_S *req, REC_LIST_INQ_RESULT_S *res, bool newest) {
    if (!Checked(req, res))
        return -1;
    List &l = g_state.lists[req->u32FileType];
    std::lock_guard<std::mutex> lock(l.mu);
    bool first = req->u32ReqPos == 0;
    // Position 0 asks for the first page: the start is taken from the list head and stored in the
    // caller's request.
    if (first)
        req->u32ReqPos = newest ? l.head.u32NewPos : l.head.u32OldPos;
    if (newest ? req->u32ReqPos < l.head.u32OldPos : l.head.u32NewPos < req->u32ReqPos) {
        REC_LOG_ERR("rec inq pos %u error\n", req->u32ReqPos);
        return -1;
    }
    res->u32Num = 0;
    res->u32NextPos = 0;
    int matches = 0;
    for (Node *n = newest ? l.sentinel.prev : l.sentinel.next; n != &l.sentinel; n = newest ? n->prev : n->next) {
        const REC_LIST_ITEM_S &it = n->stItem;
        bool inPos = newest ? it.u32Pos <= req->u32ReqPos : it.u32Pos >= req->u32ReqPos;
        // Summed in 64 bits, as a start near the 32-bit limit plus its length would wrap to a
        // small value and fail the window test.
        uint64_t end = static_cast<uint64_t>(it.u32StartTime) + it.u32TimeLen;
        bool inTime = newest ? it.u32StartTime >= req->u32BeginTime && it.u32StartTime <= req->u32EndTime
                             : end >= req->u32BeginTime && it.u32StartTime <= req->u32EndTime;
        if (!inPos || !inTime || it.u32TimeLen == 0 || it.u32Chn != req->u32Channel || !TypeWanted(req, it))
            continue;
        // Only the first page walks on once it is full, to count the total. With 5 matches and a
        // count of 2, the first call copies 2, sets u32Total to 5 and returns 5; the next copies
        // 2, leaves u32Total alone and returns 2.
        if (res->u32Num < req->u32Count) {
            Copy(it, &res->astItem[res->u32Num++]);
            res->u32NextPos = newest ? (it.u32Pos > 0 ? it.u32Pos - 1 : 0) : it.u32Pos + 1;
        } else if (!first) {
            break;
        }
        matches++;
    }
    if (first)
        res->u32Total = static_cast<uint32_t>(matches);
    return matches;
}

}  // namespace

extern "C" int REC_LIST_InqByOldPos(REC_LIST_INQ_S *pstReq, REC_LIST_INQ_RESULT_S *pstResult) {
    return Inquire(pstReq, pstResult, false);
}

extern "C" int REC_LIST_InqByNewPos(REC_LIST_INQ_S *pstReq, REC_LIST_INQ_RESULT_S *pstResult) {
    return Inquire(pstReq, pstResult, true);
}

extern "C" int REC_LIST_VideoHasDay(REC_LIST_DAY_S *pstReq) {
    if (!g_state.bReady) {
        REC_LOG_ERR("rec list file not ok\n");
        return -1;
    }
    if (pstReq == nullptr || pstReq->u32List >= REC_LIST_NUM)
        return -1;
    uint32_t begin = pstReq->u32BeginTime, end = pstReq->u32EndTime;
    // The window must be whole days and shorter than REC_LIST_DAY_NUM of them, which keeps the
    // index into au8Day in range.
    if (begin >= end || (end - begin) % kDay != 0 || end - begin >= REC_LIST_DAY_NUM * kDay) {
        REC_LOG_ERR("rec inq time error\n");
        return -1;
    }
    // Exists only to share TypeWanted, which reads just these two fields.
    REC_LIST_INQ_S filter{};
    filter.u32FileType = pstReq->u32List;
    filter.s32EventType = pstReq->s32EventType;
    List &l = g_state.lists[pstReq->u32List];
    std::lock_guard<std::mutex> lock(l.mu);
    uint64_t lower = begin;
    for (Node *n = l.sentinel.next; n != &l.sentinel; n = n->next) {
        const REC_LIST_ITEM_S &it = n->stItem;
        if (it.u32StartTime < lower || it.u32StartTime >= end || it.u32TimeLen == 0 ||
            it.u32Chn != pstReq->u32Channel || !TypeWanted(&filter, it))
            continue;
        // Flags are only set here, so the other days keep what the caller left in au8Day.
        pstReq->au8Day[(it.u32StartTime - begin) / kDay] = 1;
        // With items in order of start time this bound cannot pass an unmarked day: each hit lies
        // at or after it, and it moves by one day.
        lower += kDay;
    }
    return 0;
}
