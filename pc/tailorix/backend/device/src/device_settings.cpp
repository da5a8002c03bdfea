// Device settings over adb. adb gets an argument list, so the paths are never
// re-parsed, and each pull has a bounded wait: a device that stops answering
// fails the pull instead of hanging the window.
#include "tailorix/device_settings.h"

#include <sqlite3.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QString>
#include <QStringList>

#include "tailorix/logger.h"
#include "tailorix/process.h"

namespace tailorix {

namespace {

// The wait applies to each adb call on its own. When it runs out on settings.db the pull stops
// there, while for a later file the loop just moves on to the next one.
constexpr int kPullWait = 120000;

// Set by pullDeviceSettings even when adb then fails, so the getters look in the new folder from
// that moment on.
std::string deviceFolder;

struct PulledFile {
    const char *remote;
    const char *local;
};

// settings.db has to stay first, because the pull treats a failure of element 0 as its own. The
// -shm and -wal files sit beside their database under SQLite's own names, so that SQLite also
// finds rows committed to the write-ahead log but not yet moved into the main file.
const PulledFile kPulledFiles[] = {
    {"/data/data/com.android.providers.settings/databases/settings.db", "settings.db"},
    {"/data/data/com.android.providers.settings/databases/settings.db-shm", "settings.db-shm"},
    {"/data/data/com.android.providers.settings/databases/settings.db-wal", "settings.db-wal"},
    {"/data/data/com.android.browser/databases/browser2.db", "browser2.db"},
    {"/data/data/com.android.browser/databases/browser2.db-shm", "browser2.db-shm"},
    {"/data/data/com.android.browser/databases/browser2.db-wal", "browser2.db-wal"},
    {"/data/data/com.android.launcher/databases/launcher.db", "launcher.db"},
    {"/data/data/com.android.browser/shared_prefs/com.android.browser_preferences.xml",
     "com.android.browser_preferences.xml"},
    {"/data/property/persist.sys.timezone", "persist.sys.timezone"},
    {"/data/property/persist.sys.country", "persist.sys.country"},
    {"/data/property/persist.sys.language", "persist.sys.language"},
};

void log(const QString &text) {
    Logger::write(text, 0, true);
}

std::string devicePath(const char *name) {
    return deviceFolder + "/" + name;
}

// Takes over `text`, which must come from malloc or calloc, as must the old value. An old value of
// null is fine, since free ignores it.
void replaceText(char **out, char *text) {
    std::free(*out);
    *out = text;
}

char *copyOf(const char *text) {
    const size_t length = std::strlen(text);
    char *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy) {
        std::memcpy(copy, text, length + 1);
    }
    return copy;
}

// Opens a pulled database; on failure says so in the tool's two places.
sqlite3 *openDeviceDb(const std::string &path) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        std::fprintf(stderr, "Can't open database:%s \n", sqlite3_errmsg(db));
        log(QStringLiteral("Can't open database:%1").arg(QString::fromLocal8Bit(path.c_str())));
        // SQLite normally hands back a handle even when opening fails. It holds the error text
        // printed above and still has to be closed, so the close comes last.
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// A pulled file that is not a database, or lacks the expected table or
// columns, cannot be read as one: reported as the open failure is.
void readFailed(sqlite3 *db, const std::string &path) {
    // The error text belongs to the handle, so callers run this before sqlite3_close.
    std::fprintf(stderr, "Can't open database:%s \n", sqlite3_errmsg(db));
    log(QStringLiteral("Can't open database:%1").arg(QString::fromLocal8Bit(path.c_str())));
}

// A table name cannot be bound as a statement parameter and is pasted into the SQL, so just
// letters, digits and underscores pass: "system" does, "a b" and an empty name do not.
bool plainName(const char *name) {
    if (!name || !*name) {
        return false;
    }
    for (const char *p = name; *p; ++p) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // above 127 can be.
        if (!(std::isalnum(static_cast<unsigned char>(*p)) || *p == '_')) {
            return false;
        }
    }
    return true;
}

// Up to `limit` bytes of a file into `buffer`; false when it cannot be opened.
bool readStart(const std::string &path, char *buffer, size_t limit) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        return false;
    }
    // The terminator goes after the bytes read, so `buffer` needs room for limit + 1 bytes. An
    // empty file gives an empty text and still counts as success.
    const size_t n = std::fread(buffer, 1, limit, f);
    buffer[n] = '\0';
    std::fclose(f);
    return true;
}

int intSetting(const char *name) {
    // The start value is an empty text from the heap, because querySettingsDb may free and replace
    // it. If there is no such row it stays empty and atoi turns it into 0, so 0 can mean a missing
    // setting while -2 means a failed read.
    char *value = static_cast<char *>(std::calloc(8, 1));
    if (!value) {
        return -2;
    }
    const int rc = querySettingsDb("system", name, &value);
    const int result = rc == 0 ? std::atoi(value) : -2;
    std::free(value);
    return result;
}

}  // namespace

int pullDeviceSettings(const char *folder) {
    deviceFolder = folder ? folder : "";
    // Without a folder the copies would land in, and stale ones be removed
    // from, the file system's root.
    if (deviceFolder.empty()) {
        std::fprintf(stderr, "get remote data failed \n");
        return -1;
    }
    for (const PulledFile &file : kPulledFiles) {
        const std::string local = devicePath(file.local);
        // An old copy goes before its pull, so a file that adb fails to fetch is absent afterwards
        // instead of showing an earlier device's values.
        if (::access(local.c_str(), F_OK) == 0) {
            std::printf("Err:%s is alread exist,just remove it \n", local.c_str());
            std::remove(local.c_str());
        }
        const QString remote = QString::fromLatin1(file.remote);
        const QString target = QString::fromLocal8Bit(deviceFolder.c_str());
        const ProgramRun run = runProgram(QStringLiteral("adb"), {QStringLiteral("pull"), remote, target},
                                          kPullWait, QStringLiteral("adb pull ") + remote + ' ' + target);
        const int status = run.started && run.finished ? run.exitCode : -1;
        // Comparing addresses works because the loop variable is a reference into the table.
        // Failures of the other files are passed over here and show up later, when the getter for
        // that file runs.
        if (&file == &kPulledFiles[0] && status != 0) {
            std::fprintf(stderr, "get remote data failed \n");
            return status;
        }
    }
    return 0;
}

int querySettingsDb(const char *table, const char *name, char **out) {
    if (!plainName(table) || !name || !out) {
        return -1;
    }
    const std::string path = devicePath("settings.db");
    sqlite3 *db = openDeviceDb(path);
    if (!db) {
        return -1;
    }
    const std::string sql = std::string("SELECT value FROM ") + table + " WHERE name=?";
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        readFailed(db, path);
        sqlite3_close(db);
        return -1;
    }
    // The name is bound, not pasted, so quotes in it are harmless. SQLITE_TRANSIENT makes SQLite
    // keep its own copy.
    sqlite3_bind_text(statement, 1, name, -1, SQLITE_TRANSIENT);
    int rc = SQLITE_ROW;
    // Each row with a value replaces the one before, which is how the last row wins. A NULL value
    // or a failed copy leaves the earlier text in place. If a later step fails, `out` may already
    // hold a new text although -1 is returned, so the caller frees it in either case.
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto *value = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
        if (value) {
            if (char *copy = copyOf(value)) {
                replaceText(out, copy);
            }
        }
    }
    const bool ok = rc == SQLITE_DONE;
    if (!ok) {
        readFailed(db, path);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return ok ? 0 : -1;
}

int getDeviceScreenOffTimeout() {
    return intSetting("screen_off_timeout");
}

int getDeviceScreenBrightness() {
    return intSetting("screen_brightness");
}

int getDeviceFontScale() {
    // Starting from null tells a missing row, which gives -1, from a stored value.
    char *value = nullptr;
    if (querySettingsDb("system", "font_scale", &value) != 0 || !value) {
        std::free(value);
        return -1;
    }
    static const char *const scales[] = {"0.85", "1.0", "1.15", "1.3"};
    int index = -1;
    for (int i = 0; i < 4; ++i) {
        // The comparison is on the text, not the number: "1.15" gives 2, while "1" matches nothing
        // and gives -1.
        if (std::strcmp(value, scales[i]) == 0) {
            index = i;
        }
    }
    std::free(value);
    return index;
}

int getDeviceTimeFormat(char **out) {
    return querySettingsDb("system", "time_12_24", out);
}

int getDeviceDefaultIME(char **out) {
    return querySettingsDb("secure", "default_input_method", out);
}

int getDeviceTimeZone(char **out) {
    if (!out) {
        return -1;
    }
    const std::string path = devicePath("persist.sys.timezone");
    char *text = static_cast<char *>(std::calloc(256, 1));
    if (!text) {
        return -1;
    }
    // The 255 leaves the last of the 256 bytes for the terminator. The caller's text is replaced
    // only after a successful read.
    if (!readStart(path, text, 255)) {
        std::fprintf(stderr, "open %s failed : %s \n", path.c_str(), std::strerror(errno));
        log(QStringLiteral("Can't open %1/persist.sys.timezone")
                .arg(QString::fromLocal8Bit(deviceFolder.c_str())));
        std::free(text);
        return -1;
    }
    replaceText(out, text);
    return 0;
}

int getDeviceLanguage(char **out) {
    if (!out) {
        return -1;
    }
    const QString folder = QString::fromLocal8Bit(deviceFolder.c_str());
    char *text = static_cast<char *>(std::calloc(256, 1));
    if (!text) {
        return -1;
    }
    if (!readStart(devicePath("persist.sys.language"), text, 64)) {
        log(QStringLiteral("Can't open %1/persist.sys.language").arg(folder));
        std::free(text);
        return -1;
    }
    // The underscore overwrites the terminator and the country is read in right behind it, which
    // ends the text again. With "en" and "US", length is 2, the underscore lands at index 2 and
    // the country starts at 3, giving "en_US". At most 64 + 1 + 64 + 1 = 130 of the 256 bytes are
    // used.
    const size_t length = std::strlen(text);
    text[length] = '_';
    if (!readStart(devicePath("persist.sys.country"), text + length + 1, 64)) {
        log(QStringLiteral("Can't open %1/persist.sys.country").arg(folder));
        std::free(text);
        return -1;
    }
    replaceText(out, text);
    return 0;
}

int getDeviceHomePage(char **out) {
    if (!out) {
        return -1;
    }
    const std::string path = devicePath("com.android.browser_preferences.xml");
    if (::access(path.c_str(), F_OK) != 0) {
        log(QStringLiteral("%1 is not exists!").arg(QString::fromLocal8Bit(path.c_str())));
        return -1;
    }
    TiXmlDocument document;
    const bool loaded = document.LoadFile(path.c_str());
    // A file that does not parse, has no map element or has no string entry ends up as a null item
    // and shares one message.
    TiXmlElement *map = loaded ? document.FirstChildElement("map") : nullptr;
    TiXmlElement *item = map ? map->FirstChildElement("string") : nullptr;
    if (!item) {
        std::fprintf(stderr, "homepage is null! \n");
        return -1;
    }
    for (; item; item = item->NextSiblingElement("string")) {
        const char *name = item->Attribute("name");
        if (name && std::strcmp(name, "homepage") == 0) {
            // GetText is null for an empty element, so an empty home page gives -1. The text
            // belongs to the document, which goes away on return, hence the copy.
            const char *value = item->GetText();
            char *copy = value ? copyOf(value) : nullptr;
            if (!copy) {
                return -1;
            }
            replaceText(out, copy);
            return 0;
        }
    }
    return -1;
}

int getDeviceBookMarks(BookMarks *first) {
    if (!first) {
        return -1;
    }
    const std::string path = devicePath("browser2.db");
    sqlite3 *db = openDeviceDb(path);
    if (!db) {
        return -1;
    }
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT title,url FROM bookmarks WHERE title <> 'Bookmarks'", -1, &statement,
                           nullptr) != SQLITE_OK) {
        readFailed(db, path);
        sqlite3_close(db);
        return -1;
    }
    BookMarks *node = nullptr;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        // The first row fills the caller's node and later rows get zeroed nodes from the heap.
        // `node` is the last one filled, and null until a row has arrived.
        BookMarks *next = node ? static_cast<BookMarks *>(std::calloc(1, sizeof(BookMarks))) : first;
        if (!next) {
            break;
        }
        const auto *title = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
        const auto *url = reinterpret_cast<const char *>(sqlite3_column_text(statement, 1));
        // The column texts are valid only until the next step, so they are copied now. snprintf
        // cuts a long text to the field and terminates it, and a NULL becomes an empty text.
        std::snprintf(next->name, sizeof next->name, "%s", title ? title : "");
        std::snprintf(next->url, sizeof next->url, "%s", url ? url : "");
        next->next = nullptr;
        if (node) {
            node->next = next;
        }
        node = next;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    // One stored bookmark is enough for 0: if reading stops early, the nodes filled so far stay
    // linked and are handed over.
    return node ? 0 : -1;
}

}  // namespace tailorix
