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

#define ORVU_FACEDB_FEATURE_LEN 524
#define ORVU_FACEDB_MAX 20
/* The only picture that Add and Modify accept: the web interface's upload. */
#define ORVU_FACEDB_UPLOAD "/tmp/face.jpg"

/* Loads "facedb.dat" (a bad one is replaced by an empty one); 0. */
int ORVU_FACEDB_Start(void);
void ORVU_FACEDB_Stop(void);
/* 0; -1 not started, a text missing, an identity number under 5 characters,
 * holding "/" or starting with ".", a picture other than the upload, an
 * unreadable picture or no face; -2 full; -3 the identity number exists.
 * On success the upload is moved into the database. */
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
int ORVU_FACEDB_GetCount(void);
/* The features of all records in list order, in a new array the caller
 * frees (free()); the number copied, 0 (and no array) when there is none. */
int ORVU_FACEDB_Export(uint8_t **ppu8Features);
/* The entry at a position of the list (0 the oldest); 0 or -1. */
int ORVU_FACEDB_GetItem(int s32Pos, ORVU_FACEDB_ITEM_S *pstItem);

/* Decodes a JPEG file (board path, the root prefix applied) to RGB. Without
 * a buffer only the size is read; with one, the size must be the one given
 * and every row lands at row x stride. 0 or -1. */
int JPEG_DecodeFile(const char *pszPath, int *ps32Width, int *ps32Height, int *ps32Stride, uint8_t *pu8Buf);
/* A new RGB buffer (free()) of a whole decode, or null. */
uint8_t *ORVU_FACEDB_JpegLoad(const char *pszPath, int *ps32Width, int *ps32Height);

/* The feature of the best face of an RGB picture: -1 none, 0 feature
 * written, 1 feature and a 250 x 250 picture written. */
int ORVU_FACE_Compute(const uint8_t *pu8Rgb, int s32Width, int s32Height, uint8_t *pu8Feature,
                      const char *pszPath, int s32Write);
/* Rebuilds the recognition gallery from the database. */
void ORVU_FACE_RecogLibAdd(void);

#ifdef __cplusplus
}

static_assert(sizeof(ORVU_FACEDB_ITEM_S) == 112, "face database entry as queries return it");
#endif

#endif
