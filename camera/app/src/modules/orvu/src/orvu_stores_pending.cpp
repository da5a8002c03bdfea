// The face database until it is built: it answers as a store that was never
// started, so the web interface reports its operations as failed. Kept in a
// file of its own so that the store replaces it whole.
#include "ipc_dbg_log.h"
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
}
