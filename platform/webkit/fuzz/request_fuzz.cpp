// Raw HTTP requests into the kit. Aborts when a temporary upload file is left
// behind or an answer carries a file from outside the documents folder.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "webs.h"
#include "webs_sim.h"

namespace {

std::string g_tmp;
const char kSecret[] = "OUTSIDE-THE-DOCUMENTS-7f3a";

char *TempName(const char *, const char *prefix) {
    static unsigned n = 0;
    return strdup((g_tmp + "/" + (prefix ? prefix : "tmp") + "-" + std::to_string(n++) + ".tmp").c_str());
}

// Answers most requests; leaves "/ISAPI/Silent..." to the time-out.
int Isapi(Webs *wp) {
    if (strncmp(wp->path, "/ISAPI/Silent", 13) == 0)
        return 1;
    websSetStatus(wp, 200);
    websWriteHeaders(wp, -1, nullptr);
    websWriteHeader(wp, "Content-Type", "%s", "application/xml");
    websWriteEndHeaders(wp);
    websWrite(wp, "<p>%zu</p>", wp->input.buflen);
    for (WebsUpload *f = wp->files; f != nullptr; f = f->next)
        websWrite(wp, "<f>%s</f>", f->clientFilename);
    websDone(wp);
    return 1;
}

void WriteFile(const std::string &path, const char *text) {
    if (FILE *f = fopen(path.c_str(), "w")) {
        fputs(text, f);
        fclose(f);
    }
}

void Setup() {
    char dir[] = "/tmp/webkit-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        abort();
    std::string base = dir;
    mkdir((base + "/www").c_str(), 0755);
    mkdir((base + "/www/sub").c_str(), 0755);
    mkdir((base + "/tmp").c_str(), 0755);
    WriteFile(base + "/www/index.html", "<html>index</html>");
    WriteFile(base + "/www/sub/a.txt", "a");
    WriteFile(base + "/secret.txt", kSecret);
    WriteFile(base + "/route.txt", "route uri=/ handler=file\n");
    g_tmp = base + "/tmp";
    logSetPath("stderr:0");
    if (websOpen((base + "/www").c_str(), (base + "/route.txt").c_str()) != 0)
        abort();
    websUrlHandlerDefine("/ISAPI", nullptr, 0, Isapi, 0);
    websSetTempNameProc(TempName);
    websSimSetRequestTimeout(5);
}

bool TmpEmpty() {
    DIR *d = opendir(g_tmp.c_str());
    bool empty = true;
    while (dirent *e = d != nullptr ? readdir(d) : nullptr)
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            empty = false;
    if (d != nullptr)
        closedir(d);
    return empty;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    char *answer = nullptr;
    size_t len = 0;
    websSimRequest(data, size, &answer, &len);
    if (answer != nullptr && memmem(answer, len, kSecret, strlen(kSecret)) != nullptr)
        abort();
    free(answer);
    if (!TmpEmpty())
        abort();
    return 0;
}
