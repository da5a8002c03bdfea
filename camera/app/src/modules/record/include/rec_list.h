/* Record index lists (0 video, 1 event, 2 photo): the operations the SD-card
 * manager drives around every card change and for the space check. */
#ifndef REC_LIST_H
#define REC_LIST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define REC_LIST_VIDEO 0
#define REC_LIST_EVENT 1
#define REC_LIST_PHOTO 2
#define REC_LIST_NUM 3

#define REC_LIST_MAGIC 0x00637678u
#define REC_LIST_NAME_LEN 128
#define REC_LIST_FILE_SIZE 0x200000u /* a new INDEX.dat */
#define REC_LIST_INQ_MAX 20          /* items per query page */
#define REC_LIST_DAY_NUM 32

/* INDEX.dat: this header at offset 0, then the items oldest first, all
 * little-endian (REC_LIST_HEAD_SIZE and REC_LIST_ITEM_SIZE bytes on the card). */
typedef struct {
    uint32_t u32Magic;
    uint32_t u32Count;   /* items that follow */
    uint32_t u32NewPos;  /* position of the next item added */
    uint32_t u32OldPos;  /* position of the oldest item */
    uint64_t u64TotalSize; /* sum of the items' sizes */
} REC_LIST_HEAD_S;

typedef struct {
    uint32_t u32Magic;
    uint32_t u32Pos; /* also the last number of the file name */
    uint32_t u32Chn;
    uint32_t u32Type; /* 0 continuous video, event type + 1, 2 photo */
    uint32_t u32Size; /* bytes (whole MiB in items rebuilt from a listing) */
    uint32_t u32TimeLen; /* seconds */
    uint32_t u32StartTime; /* seconds since the epoch */
    char szName[REC_LIST_NAME_LEN]; /* file name without folder */
} REC_LIST_ITEM_S;

/* An item as added, set and returned by the queries. */
typedef struct {
    uint32_t u32Chn;
    uint32_t u32Type;
    uint32_t u32Size;
    uint32_t u32TimeLen;
    uint32_t u32StartTime;
    char szName[REC_LIST_NAME_LEN];
} REC_LIST_REQ_S;

#define REC_LIST_HEAD_SIZE 24
#define REC_LIST_ITEM_SIZE 156
#define REC_LIST_REQ_SIZE 148

typedef struct {
    uint32_t u32Channel;
    uint32_t u32BeginTime;
    uint32_t u32EndTime;
    uint32_t u32FileType;  /* list 0-2 */
    int32_t s32EventType;  /* event list: the type wanted, -1 all */
    uint32_t u32Count;     /* 1-20 */
    uint32_t u32ReqPos;    /* 0: first page */
} REC_LIST_INQ_S;

typedef struct {
    uint32_t u32Total;   /* matches, first page only */
    uint32_t u32Num;     /* items returned */
    uint32_t u32NextPos; /* ReqPos of the next page */
    REC_LIST_REQ_S astItem[REC_LIST_INQ_MAX];
} REC_LIST_INQ_RESULT_S;

typedef struct {
    uint32_t u32Channel;
    uint32_t u32List;
    int32_t s32EventType;
    uint8_t au8Day[REC_LIST_DAY_NUM]; /* flag i: an item starts i whole days after BeginTime */
    uint32_t u32BeginTime;
    uint32_t u32EndTime;
} REC_LIST_DAY_S;

int REC_LIST_Init(void);
void REC_LIST_Deinit(void);
int REC_LIST_Start(void);
int REC_LIST_Stop(void);
/* Deletes the u32Num oldest items of a list with their files; the bytes of
 * the files removed. */
uint64_t REC_LIST_DelOld(uint32_t u32List, uint32_t u32Num);
/* Sum of the size fields of a list's items. */
uint64_t REC_LIST_GetTotalSize(uint32_t u32List);
uint32_t REC_LIST_GetNewPos(uint32_t u32List);
uint32_t REC_LIST_GetCount(uint32_t u32List);
int REC_LIST_IsReady(void);

/* The item of a file the recorder has just opened, at the newest end. */
int REC_LIST_Add(uint32_t u32List, const REC_LIST_REQ_S *pstReq);
/* The same without the ready check and without advancing the new position. */
int REC_LIST_Add_IterationIndex(uint32_t u32List, const REC_LIST_REQ_S *pstReq);
/* Updates the newest item of the request's name (a closed file). */
int REC_LIST_Set(uint32_t u32List, const REC_LIST_REQ_S *pstReq);

/* Paged queries oldest and newest first: the matches counted, or -1. */
int REC_LIST_InqByOldPos(REC_LIST_INQ_S *pstReq, REC_LIST_INQ_RESULT_S *pstResult);
int REC_LIST_InqByNewPos(REC_LIST_INQ_S *pstReq, REC_LIST_INQ_RESULT_S *pstResult);
/* Sets the day flags of the days of [BeginTime, EndTime) that hold items. */
int REC_LIST_VideoHasDay(REC_LIST_DAY_S *pstReq);

/* Test setting: the load's pauses as a percentage of the real ones (100). */
void REC_LIST_SetTestTiming(uint32_t u32PausePercent);

#ifdef __cplusplus
}
#endif

#endif
