/*
 * Face database: the enrolled faces (identity number, name, gender,
 * birthday, picture) that face recognition matches against, paged by the
 * web interface. The records are the first 112 bytes of a stored entry,
 * which queries return and the face result store copies.
 */
#ifndef ORVU_FACEDB_H
#define ORVU_FACEDB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORVU_FACEDB_PAGE_MAX 20 /* entries of one page */
#define ORVU_FACEDB_IDNUM_LEN 20
#define ORVU_FACEDB_NAME_LEN 20
#define ORVU_FACEDB_PATH_LEN 64

typedef struct {
    char szIdNum[ORVU_FACEDB_IDNUM_LEN]; /* 5 to 19 characters, unique */
    char szName[ORVU_FACEDB_NAME_LEN];
    int32_t s32Gender;
    int32_t s32Birthday;
    char szPath[ORVU_FACEDB_PATH_LEN]; /* the stored picture */
} ORVU_FACEDB_ITEM_S;

typedef enum {
    ORVU_FACEDB_INQ_ALL = 0,
    ORVU_FACEDB_INQ_NAME = 1,
    ORVU_FACEDB_INQ_GENDER = 2,
    ORVU_FACEDB_INQ_IDNUM = 3,
    ORVU_FACEDB_INQ_BIRTHDAY = 4,
} ORVU_FACEDB_INQ_E;

typedef struct {
    uint32_t u32Type;    /* ORVU_FACEDB_INQ_E */
    uint32_t u32Count;   /* lowered to ORVU_FACEDB_PAGE_MAX in place */
    uint32_t u32StartId; /* 0 for the first page, else a page's next id */
    union {
        char szText[ORVU_FACEDB_NAME_LEN]; /* name or identity number */
        int32_t s32Value;                  /* gender or birthday */
    } unKey;
} ORVU_FACEDB_QUERY_S;

typedef struct {
    uint32_t u32Total; /* first page only */
    uint32_t u32Count;
    uint32_t u32NextId; /* last returned id + 1 */
    ORVU_FACEDB_ITEM_S astItem[ORVU_FACEDB_PAGE_MAX];
} ORVU_FACEDB_PAGE_S;

/* 0; -1 not started, a text missing or an identity number under 5
 * characters; -2 full; -3 the identity number exists; another negative
 * value when the picture gives no face. */
int ORVU_FACEDB_Add(const char *pszIdNum, const char *pszName, int s32Gender, int s32Birthday,
                    const char *pszPath);
/* 0 (also when absent), -1 not started or no number. */
int ORVU_FACEDB_Del(const char *pszIdNum);
/* Name NULL, gender -1, birthday 0 and path NULL keep the field; 0 (also
 * when absent) or -1. */
int ORVU_FACEDB_Modify(const char *pszIdNum, const char *pszName, int s32Gender, int s32Birthday,
                       const char *pszPath);
/* The entries counted, or -1 (not started, a pointer missing). */
int ORVU_FACEDB_Inq(ORVU_FACEDB_QUERY_S *pstQuery, ORVU_FACEDB_PAGE_S *pstPage);

#ifdef __cplusplus
}

static_assert(sizeof(ORVU_FACEDB_ITEM_S) == 112, "face database entry as queries return it");
#endif

#endif
