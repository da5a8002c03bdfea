// Static documents under the documents folder, and the action route.
// Symbolic links are followed (the card's folders are linked in); a "." or
// ".." segment is refused before the file system is asked, so nothing
// outside the folder is named through the URL, and so is an empty one, so
// that no spelling of a protected route's path passes by its check.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "webs_core.h"

namespace webs {
namespace {

const char *MimeType(const std::string &path) {
    static const std::pair<const char *, const char *> kTypes[] = {
        {"html", "text/html"},
        {"htm", "text/html"},
        {"jst", "text/html"},
        {"css", "text/css"},
        {"js", "application/javascript"},
        {"json", "application/json"},
        {"xml", "text/xml"},
        {"txt", "text/plain"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"ico", "image/x-icon"},
        {"svg", "image/svg+xml"},
        {"mp4", "video/mp4"},
        {"wasm", "application/wasm"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"pdf", "application/pdf"},
    };
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        std::string ext = path.substr(dot + 1);
        for (char &c : ext)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        for (const auto &t : kTypes)
            if (ext == t.first)
                return t.second;
    }
    return "application/octet-stream";
}

bool SafePath(const std::string &path) {
    if (path.empty() || path[0] != '/')
        return false;
    size_t pos = 1;  // after the leading slash
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        std::string seg = path.substr(pos, end - pos);
        if (seg == "." || seg == ".." || seg.find('\\') != std::string::npos)
            return false;
        // "//card/x" names the same file as "/card/x" but passes by the
        // protected route "/card/": only a trailing slash may be empty.
        if (seg.empty() && end != path.size())
            return false;
        pos = end + 1;
    }
    return true;
}

// A template page: "<% name(...); %>" calls the template function of that
// name, whose writes take the place of the mark.
void ServeTemplate(Request *r, const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string page = ss.str();
    websSetStatus(&r->wp, 200);
    websWriteHeaders(&r->wp, -1, nullptr);
    websWriteHeader(&r->wp, "Content-Type", "%s", "text/html");
    websWriteEndHeaders(&r->wp);
    size_t pos = 0;
    while (pos < page.size()) {
        size_t open = page.find("<%", pos);
        size_t close = open == std::string::npos ? std::string::npos : page.find("%>", open + 2);
        if (close == std::string::npos) {
            websWriteBlock(&r->wp, page.data() + pos, page.size() - pos);
            break;
        }
        websWriteBlock(&r->wp, page.data() + pos, open - pos);
        std::string code = page.substr(open + 2, close - open - 2);
        size_t b = code.find_first_not_of(" \t\r\n");
        size_t e = code.find('(');
        if (b != std::string::npos && e != std::string::npos && e > b) {
            auto fn = K().jst.find(code.substr(b, e - b));
            if (fn != K().jst.end())
                fn->second(&r->wp, 0, nullptr);
        }
        pos = close + 2;
    }
    websDone(&r->wp);
}

}  // namespace

int FileService(Webs *wp) {
    return websFileHandler(wp);
}

int ActionService(Webs *wp) {
    std::string path = wp->path;
    const std::string kPrefix = "/action/";
    if (path.compare(0, kPrefix.size(), kPrefix) != 0)
        return 0;
    auto it = K().actions.find(path.substr(kPrefix.size()));
    if (it == K().actions.end())
        return 0;
    it->second(wp);
    return 1;
}

}  // namespace webs

using namespace webs;

extern "C" int websFileHandler(Webs *wp) {
    Request *r = Req(wp);
    if (r->method != "GET" && r->method != "HEAD" && r->method != "POST") {
        ErrorPage(r, 405, "Unsupported method", nullptr);
        return 1;
    }
    if (!SafePath(r->path)) {
        ErrorPage(r, 404, "Cannot open document", nullptr);
        return 1;
    }
    std::string file = K().documents + r->path;
    struct stat st;
    if (stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (file.back() != '/')
            file += '/';
        file += "index.html";
    }
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        ErrorPage(r, 404, "Cannot open document", nullptr);
        return 1;
    }
    if (file.size() > 4 && file.compare(file.size() - 4, 4, ".jst") == 0) {
        close(fd);
        ServeTemplate(r, file);
        return 1;
    }
    MHD_Response *resp = MHD_create_response_from_fd(static_cast<uint64_t>(st.st_size), fd);
    if (resp == nullptr) {
        close(fd);
        ErrorPage(r, 500, "Cannot read document", nullptr);
        return 1;
    }
    MHD_add_response_header(resp, "Content-Type", MimeType(file));
    r->status = 200;
    r->done = true;
    r->response = resp;
    return 1;
}
