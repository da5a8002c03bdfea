// Multipart uploads: libmicrohttpd's form parser streams each file part into
// a temporary file named by the kit's temporary-file operation. A file over
// the limit or a failed write ends the upload, removes its file and is
// answered before any handler runs.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "webs_core.h"

namespace webs {
namespace {

// Turns the pieces of a form body into variables and temporary files, with all state kept in the
// Request. StartUploads registers Part as the parser's callback, and FeedUploads drives it with
// each stretch of body, so Part and its helpers run inside that call. FinishUploads ends parsing
// and closes the last file; RemoveUploads must follow at the end of the request to delete files
// and free their records.
constexpr int kMaxFiles = 16;
constexpr size_t kMaxFields = 64 * 1024;  // bytes of plain form fields

// Resetting fd to -1 makes a second call harmless, which the overlapping clean-up paths rely on.
void CloseCurrent(Request *r) {
    if (r->fd >= 0)
        close(r->fd);
    r->fd = -1;
}

// Deletes the file but leaves its record in the list, where RemoveUploads later frees it.
void DropCurrent(Request *r) {
    CloseCurrent(r);
    if (r->current != nullptr)
        unlink(r->current->filename);
}

bool NewFile(Request *r, const char *filename, const char *type) {
    // With a count starting at zero, the sixteenth file is accepted and the seventeenth gets 413.
    if (++r->uploads > kMaxFiles) {
        Fail(r, 413, "Too many uploaded files");
        return false;
    }
    CloseCurrent(r);
    char *name = websTempFile(WEBS_UPLOAD_DIR, WEBS_UPLOAD_PREFIX);
    if (name == nullptr) {
        Fail(r, 500, "Cannot create temporary file");
        return false;
    }
    WebsUpload *up = static_cast<WebsUpload *>(calloc(1, sizeof(WebsUpload)));
    up->filename = name;
    up->clientFilename = strdup(filename);
    up->contentType = strdup(type != nullptr ? type : "application/octet-stream");
    // Appended, so the table lists files in the order they came.
    WebsUpload **tail = &r->wp.files;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = up;
    // The record is linked in before the file is opened, so RemoveUploads frees it and its name
    // even if the open fails.
    r->current = up;
    r->fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (r->fd < 0) {
        websErrorLog("cannot create %s: %s", name, strerror(errno));
        Fail(r, 500, "Cannot create temporary file");
        return false;
    }
    return true;
}

// Loops because write may take only part of the data or be interrupted. The injected fault sets
// ENOSPC so the caller's log line has an error to print.
bool WriteAll(int fd, const char *data, size_t size) {
    if (Faulted("upload-write")) {
        errno = ENOSPC;
        return false;
    }
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

MHD_Result Part(void *cls, MHD_ValueKind, const char *key, const char *filename, const char *type,
                const char *, const char *data, uint64_t off, size_t size) {
    Request *r = static_cast<Request *>(cls);
    // After a refusal nothing more is stored, whatever the parser still delivers.
    if (r->failCode != 0)
        return MHD_NO;
    if (filename == nullptr) {
        size_t used = 0;
        for (const auto &v : r->vars)
            used += v.first.size() + v.second.size();
        // Names count as well as values: with 65,000 bytes held, a piece of 600 makes 65,600,
        // above 65,536, and is refused.
        if (used + size > kMaxFields) {
            Fail(r, 413, "Form fields exceed maximum " + std::to_string(kMaxFields));
            return MHD_NO;
        }
        std::string &v = r->vars[key != nullptr ? key : ""];
        // A long value arrives in pieces with a growing offset. Offset zero starts afresh, so a
        // repeated field keeps its last value.
        if (off == 0)
            v.clear();
        v.append(data, size);
        return MHD_YES;
    }
    // Later pieces have a non-zero offset and continue the current file. Offset zero opens a new
    // one once the current file holds data or is closed.
    bool starts = r->current == nullptr || (off == 0 && (r->current->size != 0 || r->fd < 0));
    if (starts && !NewFile(r, filename, type))
        return MHD_NO;
    // Checked before writing, so the file on disk never exceeds the limit; a size exactly at the
    // limit passes.
    if (r->current->size + size > WEBS_MAX_UPLOAD) {
        DropCurrent(r);
        Fail(r, 413, "Uploaded file exceeds maximum " + std::to_string(WEBS_MAX_UPLOAD));
        return MHD_NO;
    }
    if (size > 0 && !WriteAll(r->fd, data, size)) {
        // Logged before DropCurrent, whose close and unlink could overwrite errno.
        websErrorLog("cannot write %s: %s", r->current->filename, strerror(errno));
        DropCurrent(r);
        Fail(r, 500, "Cannot write to file");
        return MHD_NO;
    }
    r->current->size += size;
    return MHD_YES;
}

}  // namespace

bool StartUploads(Request *r) {
    r->post = MHD_create_post_processor(r->conn, 64 * 1024, Part, r);
    return r->post != nullptr;
}

void FeedUploads(Request *r, const char *data, size_t size) {
    // A refusal by Part also makes the parser report failure, after Part has already called Fail
    // with its own code.
    if (MHD_post_process(r->post, data, size) != MHD_YES)
        Fail(r, 400, "Bad multipart request");
}

void FinishUploads(Request *r) {
    // Destroying the parser is also the final check: it reports a body that stopped before its
    // closing boundary.
    if (r->post != nullptr && MHD_destroy_post_processor(r->post) != MHD_YES)
        Fail(r, 400, "Bad multipart request");
    r->post = nullptr;
    CloseCurrent(r);
}

// Files that the handler did not move go when the request ends; a refused
// request keeps none.
void RemoveUploads(Request *r) {
    if (r->post != nullptr)
        MHD_destroy_post_processor(r->post);
    r->post = nullptr;
    CloseCurrent(r);
    for (WebsUpload *up = r->wp.files; up != nullptr;) {
        WebsUpload *next = up->next;
        // If the handler moved the file away, nothing is left under this name and the unlink
        // simply fails.
        unlink(up->filename);
        free(up->filename);
        free(up->clientFilename);
        free(up->contentType);
        free(up);
        up = next;
    }
    r->wp.files = nullptr;
    r->current = nullptr;
}

}  // namespace webs
