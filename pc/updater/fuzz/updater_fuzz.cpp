// Random version lists through the JSON parse, the comparison, the path
// checks and the install plan: nothing may crash, and no accepted path may
// climb out of its folder.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <QByteArray>

#include "mainwindow.h"
#include "updater/core.h"

namespace {

void mustStayBelow(const std::string &base, const std::optional<std::string> &joined) {
    if (!joined) {
        return;
    }
    const std::string rest = joined->substr(base.size());
    if (joined->compare(0, base.size(), base) != 0 || rest.empty() || rest[0] != '/' ||
        rest.find('\\') != std::string::npos || rest.find(':') != std::string::npos ||
        rest.find('\0') != std::string::npos) {
        std::abort();
    }
    // Every component is a name: none empty, "." or "..".
    size_t start = 1;
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos) {
            end = rest.size();
        }
        const std::string part = rest.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            std::abort();
        }
        start = end + 1;
    }
}

}  // namespace

// Qt 5.15's JSON parser loses nodes of some malformed documents inside
// libQt5Core; that is Qt's, not a fault of the code under test.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libQt5Core.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray json(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const auto entries = MainWindow::parseEntries(json);
    std::vector<updater::VersionEntry> older(entries.rbegin(), entries.rend());
    if (!older.empty()) {
        older.pop_back();
    }
    updater::changedEntries(entries, older);
    updater::installerName(entries);
    std::vector<updater::DownloadedFile> files;
    for (const auto &e : entries) {
        mustStayBelow("T", updater::joinUnder("T", e.pcPath));
        mustStayBelow("D", updater::joinUnder("D", e.serverPath));
        files.push_back({e.serverPath, e.hash});
    }
    const auto plan = updater::planInstall(entries, files, "T");
    for (const auto &w : plan.writes) {
        mustStayBelow("T", w.destination);
    }
    return 0;
}
