// The face database, the plate library and the result stores until they are
// built: each answers as a store that was never started, so the web
// interface reports its operations as failed. Kept in a file of their own
// so that the stores replace it whole and tests can put doubles in its place.
#include "ipc_dbg_log.h"
#include "orvu_cardb.h"
#include "orvu_facedb.h"

namespace {

int NotStarted() {
    IPC_LOG_ERR(ORVU, "must be start first\n");
    return -1;
}

}  // namespace

extern "C" {
int ORVU_FACEDB_Add(const char *, const char *, int, int, const char *) {
    return NotStarted();
}
int ORVU_FACEDB_Del(const char *) {
    return NotStarted();
}
int ORVU_FACEDB_Modify(const char *, const char *, int, int, const char *) {
    return NotStarted();
}
int ORVU_FACEDB_Inq(ORVU_FACEDB_QUERY_S *, ORVU_FACEDB_PAGE_S *) {
    return NotStarted();
}
int CAR_DB_Add(const char *) {
    return NotStarted();
}
int CAR_DB_Del(const char *) {
    return NotStarted();
}
int CAR_DB_Inq(CAR_DB_QUERY_S *, CAR_DB_PAGE_S *) {
    return NotStarted();
}
int FACE_RESULT_Inq(ORVU_RESULT_QUERY_S *, FACE_RESULT_PAGE_S *) {
    return NotStarted();
}
int CAR_RESULT_Inq(ORVU_RESULT_QUERY_S *, CAR_RESULT_PAGE_S *) {
    return NotStarted();
}
}
