/*
 * Plate library (the known plates) and the two result stores (faces and
 * plates seen), paged newest first by the web interface.
 */
#ifndef ORVU_CARDB_H
#define ORVU_CARDB_H

#include <stdint.h>

#include "orvu_facedb.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CAR_DB_PAGE_MAX 20
#define CAR_DB_PLATE_LEN 32
#define ORVU_RESULT_PAGE_MAX 20
#define ORVU_RESULT_PATH_LEN 64
/* The next id of a page whose walk reached the oldest result. */
#define ORVU_RESULT_END_ID 0xFFFFFFFFu

typedef enum {
    CAR_DB_INQ_ALL = 0,
    CAR_DB_INQ_PLATE = 1,
} CAR_DB_INQ_E;

typedef struct {
    uint32_t u32Type;    /* CAR_DB_INQ_E */
    uint32_t u32Count;   /* lowered to CAR_DB_PAGE_MAX in place */
    uint32_t u32StartId; /* 0 for the first page */
    char szPlate[CAR_DB_PLATE_LEN];
} CAR_DB_QUERY_S;

typedef struct {
    uint32_t u32Total; /* first page only */
    uint32_t u32Count;
    uint32_t u32NextId;
    char aszPlate[CAR_DB_PAGE_MAX][CAR_DB_PLATE_LEN];
} CAR_DB_PAGE_S;

/* Results of both stores are asked for alike. */
typedef enum {
    ORVU_RESULT_INQ_ALL = 0,
    ORVU_RESULT_INQ_KNOWN = 1,
    ORVU_RESULT_INQ_STRANGER = 2,
} ORVU_RESULT_INQ_E;

typedef struct {
    uint32_t u32Type;      /* ORVU_RESULT_INQ_E */
    uint32_t u32StartTime; /* seconds since 1970; below the stop time */
    uint32_t u32StopTime;
    uint32_t u32Count;   /* 1 to 20, lowered to 20 in place */
    uint32_t u32StartId; /* 0: the newest */
} ORVU_RESULT_QUERY_S;

typedef struct {
    ORVU_FACEDB_ITEM_S stFace; /* zero for a stranger */
    uint32_t u32Time;
    uint32_t u32Stranger; /* 0 recognised, 1 stranger */
    uint32_t u32Id;
} FACE_RESULT_ITEM_S;

typedef struct {
    uint32_t u32Total; /* first page only */
    uint32_t u32Count;
    uint32_t u32NextId; /* last entry's id - 1; ORVU_RESULT_END_ID when none is older */
    FACE_RESULT_ITEM_S astItem[ORVU_RESULT_PAGE_MAX];
} FACE_RESULT_PAGE_S;

typedef struct {
    char szPlate[CAR_DB_PLATE_LEN];
    char szPath[ORVU_RESULT_PATH_LEN]; /* empty: no picture */
    uint32_t u32Time;
    uint32_t u32Stranger; /* 0 plate in the library, 1 not */
    uint32_t u32Id;
} CAR_RESULT_ITEM_S;

typedef struct {
    uint32_t u32Total;
    uint32_t u32Count;
    uint32_t u32NextId;
    CAR_RESULT_ITEM_S astItem[ORVU_RESULT_PAGE_MAX];
} CAR_RESULT_PAGE_S;

/* Load the file (a bad one is replaced by an empty one); 0. */
int CAR_DB_Start(void);
void CAR_DB_Stop(void);
/* 0; -1 not started, no text or under 5 characters; -2 full; -3 present. */
int CAR_DB_Add(const char *pszPlate);
/* 0 (also when absent), -1 not started or no text. */
int CAR_DB_Del(const char *pszPlate);
/* The plates counted, or -1 (not started, a pointer missing). */
int CAR_DB_Inq(CAR_DB_QUERY_S *pstQuery, CAR_DB_PAGE_S *pstPage);
/* 1 when the library holds the plate, else 0. */
int CAR_DB_Cmp(const char *pszPlate);

/* Result stores: Start loads the file (a bad one is replaced, results whose
 * pictures vanished are dropped) and starts the sync thread; 0. Stop saves
 * a last time. */
int FACE_RESULT_Start(void);
void FACE_RESULT_Stop(void);
/* The recognised person (null: a stranger) and the picture's board path; 0 or -1. */
int FACE_RESULT_Add(const ORVU_FACEDB_ITEM_S *pstFace, const char *pszPath);
/* The id that the next result receives (0 when not started). */
uint32_t FACE_RESULT_GetNextId(void);
int CAR_RESULT_Start(void);
void CAR_RESULT_Stop(void);
/* The plate as known (found in the library) or unknown, one of them non-null;
 * the picture's board path or null. 0 or -1. */
int CAR_RESULT_Add(const char *pszKnown, const char *pszPath, const char *pszUnknown);
uint32_t CAR_RESULT_GetNextId(void);
/* For tests: saves of the file written so far. */
uint32_t FACE_RESULT_GetSaveCount(void);
uint32_t CAR_RESULT_GetSaveCount(void);

/* The results counted, or -1: not started, a pointer missing, start not
 * before stop, count 0, or a start id newer than the newest. */
int FACE_RESULT_Inq(ORVU_RESULT_QUERY_S *pstQuery, FACE_RESULT_PAGE_S *pstPage);
int CAR_RESULT_Inq(ORVU_RESULT_QUERY_S *pstQuery, CAR_RESULT_PAGE_S *pstPage);

#ifdef __cplusplus
}

static_assert(sizeof(FACE_RESULT_ITEM_S) == 124, "face result record");
static_assert(sizeof(CAR_RESULT_ITEM_S) == 108, "car result record");
#endif

#endif
