// The analytics stores for the web API fuzz targets: every query answers a
// full page whose texts fill their fields without a terminating NUL and
// carry XML's special characters, so that the documents' escaping and
// bounds are exercised; changes succeed.
#include <cstring>

#include "ipc_orvu.h"
#include "orvu_cardb.h"
#include "orvu_facedb.h"

namespace {

template <size_t N>
void Fill(char (&field)[N], unsigned i) {
    // The array size counts the closing NUL, so the modulo by size minus one cycles through the
    // six visible characters and never writes a NUL. The index i shifts the start: 0 begins with
    // '<', 1 with '&'.
    const char pattern[] = "<&>\"'x";
    for (size_t k = 0; k < N; k++)
        field[k] = pattern[(k + i) % (sizeof pattern - 1)];
}

// The three texts start at different shifts, so neighbouring fields differ. Gender runs upward
// from -10 and birthday downward from 0, which gives the documents negative numbers to print.
void Face(ORVU_FACEDB_ITEM_S *f, unsigned i) {
    Fill(f->szIdNum, i);
    Fill(f->szName, i + 1);
    Fill(f->szPath, i + 2);
    f->s32Gender = static_cast<int>(i) - 10;
    f->s32Birthday = -static_cast<int>(i);
}

}  // namespace

extern "C" {
int ORVU_FACEDB_Add(const char *, const char *, int, int, const char *) {
    return 0;
}
int ORVU_FACEDB_Del(const char *) {
    return 0;
}
int ORVU_FACEDB_Modify(const char *, const char *, int, int, const char *) {
    return 0;
}
int ORVU_FACEDB_Inq(ORVU_FACEDB_QUERY_S *q, ORVU_FACEDB_PAGE_S *p) {
    p->u32Total = p->u32Count = ORVU_FACEDB_PAGE_MAX;
    // Moves on with the requested start id, so each page names a further one and this list never
    // reports an end by itself. The other queries return a fixed next id.
    p->u32NextId = q->u32StartId + ORVU_FACEDB_PAGE_MAX;
    for (unsigned i = 0; i < ORVU_FACEDB_PAGE_MAX; i++)
        Face(&p->astItem[i], i);
    return ORVU_FACEDB_PAGE_MAX;
}
int CAR_DB_Add(const char *) {
    return 0;
}
int CAR_DB_Del(const char *) {
    return 0;
}
int CAR_DB_Inq(CAR_DB_QUERY_S *, CAR_DB_PAGE_S *p) {
    p->u32Total = p->u32Count = CAR_DB_PAGE_MAX;
    p->u32NextId = ORVU_RESULT_END_ID;
    for (unsigned i = 0; i < CAR_DB_PAGE_MAX; i++)
        Fill(p->aszPlate[i], i);
    return CAR_DB_PAGE_MAX;
}
int FACE_RESULT_Inq(ORVU_RESULT_QUERY_S *, FACE_RESULT_PAGE_S *p) {
    p->u32Total = p->u32Count = ORVU_RESULT_PAGE_MAX;
    p->u32NextId = ORVU_RESULT_END_ID;
    for (unsigned i = 0; i < ORVU_RESULT_PAGE_MAX; i++) {
        Face(&p->astItem[i].stFace, i);
        p->astItem[i].u32Stranger = i % 2;
        // Stays near the top of the 32-bit range: item 15 gets 0xFFFFFFFF, and an item 16 would
        // wrap to 0.
        p->astItem[i].u32Time = 0xFFFFFFF0u + i;
        p->astItem[i].u32Id = i;
    }
    return ORVU_RESULT_PAGE_MAX;
}
int CAR_RESULT_Inq(ORVU_RESULT_QUERY_S *, CAR_RESULT_PAGE_S *p) {
    p->u32Total = p->u32Count = ORVU_RESULT_PAGE_MAX;
    p->u32NextId = ORVU_RESULT_END_ID;
    for (unsigned i = 0; i < ORVU_RESULT_PAGE_MAX; i++) {
        Fill(p->astItem[i].szPlate, i);
        // Only even items get a path; for odd ones szPath keeps whatever the caller's page held.
        if (i % 2 == 0)
            Fill(p->astItem[i].szPath, i);
        p->astItem[i].u32Stranger = i % 2;
        p->astItem[i].u32Id = i;
    }
    return ORVU_RESULT_PAGE_MAX;
}
int ORVU_PERSON_ClearPassengerFlow(void) {
    return 0;
}
}
