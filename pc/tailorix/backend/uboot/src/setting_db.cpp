// Settings export databases. Values are always bound to their statements,
// so any byte of a title or name is stored as it is; only the partition
// index is formatted into a table name.
#include "tailorix/setting_db.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QString>

#include "tailorix/logger.h"

namespace tailorix {

namespace {

void log(const QString &text) {
    Logger::write(text, 0, true);
}

// `format` needs two places, first the code and then the reason. Call it before another call on
// `db`, since sqlite3_errmsg describes the latest one.
QString dbError(const QString &format, sqlite3 *db, int rc) {
    return format.arg(rc).arg(QString::fromLocal8Bit(sqlite3_errmsg(db)));
}

template <size_t N>
void copyText(char (&field)[N], const char *text) {
    // Cut at the field, always terminated.
    const size_t length = text ? strnlen(text, N - 1) : 0;
    // A null text counts as empty. With a 16-byte field, a 20-byte text keeps 15 bytes and the NUL
    // goes into field[15]. Bytes behind the NUL keep their old content.
    std::memcpy(field, text ? text : "", length);
    field[length] = '\0';
}

// Works for fields without a terminator too, such as a partition name that fills its 16 bytes.
std::string fieldText(const char *field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// ---- writing ---------------------------------------------------------------

sqlite3 *createDb(const char *path) {
    // The old file has to go because the tables are made with "if not exists": rows would
    // otherwise be added behind the old ones, and the imports, which pick values by position,
    // would read the old ones.
    if (::access(path, F_OK) == 0) {
        std::printf("Warning:%s is areadly exist! just delete it! \n", path);
        std::remove(path);
    }
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // SQLite can hand out a handle even when opening fails, and it must still be closed. On
        // success the caller owns the handle.
        sqlite3_close(db);
        log(QStringLiteral("create db failed!"));
        return nullptr;
    }
    return db;
}

int createTable(sqlite3 *db, const std::string &table, const QString &failure) {
    // The table name is joined into the text because SQL cannot bind identifiers, so pass fixed or
    // generated names, not input. The nvarchar columns get text affinity in SQLite, so a decimal
    // text such as 18446744073709551615 stays as written instead of becoming a number.
    const std::string sql = "create table if not exists " + table +
                            "(ID integer primary key autoincrement,name nvarchar(32),value nvarchar(256))";
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        log(dbError(failure, db, rc));
    }
    return rc;
}

// One row (name, value) of `table`; the SQLite result code.
int insertRow(sqlite3 *db, const std::string &table, const char *nameColumn, const char *valueColumn,
              const std::string &name, const std::string &value) {
    // The column names are joined in as well and come from literals in the callers; the two values
    // go through the placeholders.
    const std::string sql = "insert into " + table + "(" + nameColumn + "," + valueColumn + ") values(?,?)";
    sqlite3_stmt *statement = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes, so the binding doesn't
        // depend on how long the strings live.
        sqlite3_bind_text(statement, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        rc = sqlite3_step(statement);
        // A finished insert reports SQLITE_DONE. It is mapped to SQLITE_OK so that callers have
        // one success value to test.
        if (rc == SQLITE_DONE) {
            rc = SQLITE_OK;
        }
    }
    // Reached on failure too; finalizing the null statement left by a failed prepare does nothing.
    sqlite3_finalize(statement);
    return rc;
}

// `name` is a bare pointer, so it must outlive the row; the callers use literals. `value` owns its
// text.
struct Row {
    const char *name;
    std::string value;
    const char *logName = nullptr;  // when the log calls the row otherwise
};

// Inserts the rows in order; false at the first failure when `stopAtFailure`.
bool insertRows(sqlite3 *db, const std::string &table, const std::vector<Row> &rows, bool stopAtFailure) {
    // The order of the rows is part of the file format, because the imports select just the value
    // column and go by position. No transaction is opened, so rows stored before a failure stay in
    // the file.
    for (const Row &row : rows) {
        const int rc = insertRow(db, table, "name", "value", row.name, row.value);
        if (rc != SQLITE_OK) {
            log(QStringLiteral("insert '%1' failed, errno:%2 reason:%3")
                    .arg(QLatin1String(row.logName ? row.logName : row.name))
                    .arg(rc)
                    .arg(QString::fromLocal8Bit(sqlite3_errmsg(db))));
            if (stopAtFailure) {
                return false;
            }
        }
    }
    return true;
}

// ---- reading ---------------------------------------------------------------

sqlite3 *openDb(const char *path, const QString &openFailure) {
    // Checked apart from the open so that a missing or unreadable file gets its own log text
    // instead of `openFailure`.
    if (::access(path, R_OK) != 0) {
        log(QStringLiteral("Err:%1 is not found!").arg(QString::fromLocal8Bit(path)));
        return nullptr;
    }
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        log(openFailure);
        return nullptr;
    }
    return db;
}

// The cells of a query, row after row, header row left out; NULL cells are
// empty texts. False, with the failure logged, when the query fails.
bool queryCells(sqlite3 *db, const std::string &sql, const QString &failure, std::vector<std::string> &cells,
                int &columns) {
    char **table = nullptr;
    int rows = 0;
    char *message = nullptr;
    const int rc = sqlite3_get_table(db, sql.c_str(), &table, &rows, &columns, &message);
    // On failure `cells` keeps its old content. `message` belongs to us and is released after the
    // log has used it; if SQLite left it null, the text comes from the connection.
    if (rc != SQLITE_OK) {
        log(failure.arg(rc).arg(QString::fromLocal8Bit(message ? message : sqlite3_errmsg(db))));
        sqlite3_free(message);
        sqlite3_free_table(table);
        return false;
    }
    cells.clear();
    // The table starts with one row of column names, hence the start at `columns`. Two rows of two
    // columns make six entries, of which 2 to 5 are kept. A query without rows succeeds and leaves
    // `cells` empty.
    for (int i = columns; i < (rows + 1) * columns; ++i) {
        cells.emplace_back(table[i] ? table[i] : "");
    }
    sqlite3_free_table(table);
    return true;
}

// Guards the fixed indexes of the imports. Their queries select one column, so the number of cells
// is the number of rows.
bool enoughRows(const std::vector<std::string> &values, size_t needed, const char *path) {
    if (values.size() >= needed) {
        return true;
    }
    log(QStringLiteral("Err:%1 has too few rows").arg(QString::fromLocal8Bit(path)));
    return false;
}

// Text that doesn't start with a number reads as 0.
std::int32_t toInt32(const std::string &text) {
    return static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// Covers the full unsigned range, so the table's end mark, 18446744073709551615, survives an
// export and import.
std::uint64_t toUint64(const std::string &text) {
    return std::strtoull(text.c_str(), nullptr, 10);
}

// The places are filled by queryCells, code first and reason second.
const QString kQuerySystem = QStringLiteral("query system table failed, errno:%1 reason:%2");

// Export and import both take their table names from here: index 0 gives "Partition0", index 15
// "Partition15".
std::string partitionTable(int index) {
    return "Partition" + std::to_string(index);
}

}  // namespace

int exportDefaultSetting(const DefaultSetting *s, const char *path) {
    if (!s || !path) {
        return -1;
    }
    sqlite3 *db = createDb(path);
    if (!db) {
        return -1;
    }
    if (createTable(db, "system", QStringLiteral("create table failed, errno:%1 reason:%2")) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    // These eight rows match v[0] to v[7] in importDefaultSetting; add or move one in both places.
    // A failed insert is logged and the rest still goes in, but a later import then finds fewer
    // than eight rows and returns -1.
    insertRows(db, "system",
               {{"ScreenOffTimeout", std::to_string(s->screenOffTimeout)},
                {"ScreenBrightness", std::to_string(s->screenBrightness)},
                {"FontSize", std::to_string(s->fontSize)},
                {"TimeFormat", fieldText(s->timeFormat, sizeof s->timeFormat)},
                {"TimeZone", fieldText(s->timeZone, sizeof s->timeZone)},
                {"Language", fieldText(s->language, sizeof s->language)},
                {"DefaultInputMethod", fieldText(s->defaultInputMethod, sizeof s->defaultInputMethod)},
                {"HomePage", fieldText(s->homePage, sizeof s->homePage)}},
               false);
    // Written out here because createTable's second column is called `value`, while bookmarks have
    // a `url`.
    int rc = sqlite3_exec(db,
                          "create table if not exists bookmarks(ID integer primary key autoincrement,"
                          "name nvarchar(256),url nvarchar(256))",
                          nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        log(dbError(QStringLiteral("create table 'bookmarks' failed, errno:%1 reason:%2"), db, rc));
        sqlite3_close(db);
        return -1;
    }
    for (const BookMarks *b = s->bookmarks; b; b = b->next) {
        rc = insertRow(db, "bookmarks", "name", "url", fieldText(b->name, sizeof b->name),
                       fieldText(b->url, sizeof b->url));
        // Stricter than the system rows: the first bookmark that can't be stored ends the export
        // with -1, leaving the earlier ones in the file.
        if (rc != SQLITE_OK) {
            log(dbError(QStringLiteral("insert 'bookmarks' failed, errno:%1 reason:%2"), db, rc));
            sqlite3_close(db);
            return -1;
        }
    }
    sqlite3_close(db);
    return 0;
}

int exportProductInfo(const ProductInfoSetting *s, const char *path) {
    if (!s || !path) {
        log(QStringLiteral("invalid param!"));
        return -1;
    }
    sqlite3 *db = createDb(path);
    if (!db) {
        return -1;
    }
    // The && chain skips the inserts when the table can't be made, and both outcomes meet at the
    // single close below. importProductInfo reads the three rows in this order.
    const bool ok =
        createTable(db, "system", QStringLiteral("create table failed, errno:%1 reason:%2")) == SQLITE_OK &&
        insertRows(db, "system",
                   {{"Product", fieldText(s->product, sizeof s->product)},
                    {"Model", fieldText(s->model, sizeof s->model)},
                    {"Vendor", fieldText(s->vendor, sizeof s->vendor)}},
                   true);
    sqlite3_close(db);
    return ok ? 0 : -1;
}

int exportPartitionSetting(const PartitionRecord *records, const char *path) {
    if (!records || !path) {
        log(QStringLiteral("invalid param!"));
        return -1;
    }
    sqlite3 *db = createDb(path);
    if (!db) {
        return -1;
    }
    bool ok = true;
    // Reads kMaxPartitions records from the bare pointer, so the caller must supply a full table.
    // Each record gets a table of its own with four rows; `reserved` isn't stored. The first
    // failure ends the loop.
    for (int i = 0; ok && i < kMaxPartitions; ++i) {
        const PartitionRecord &r = records[i];
        const std::string table = partitionTable(i);
        ok = createTable(db, table, QStringLiteral("create table failed, errno:%1 reason:%2")) == SQLITE_OK &&
             insertRows(db, table,
                        {{"Name", fieldText(r.name, sizeof r.name), "name"},
                         {"Size", std::to_string(r.size)},
                         {"Offset", std::to_string(r.offset)},
                         {"Flag", std::to_string(r.flag)}},
                        true);
    }
    sqlite3_close(db);
    return ok ? 0 : -1;
}

int importDefaultSetting(DefaultSetting *s, const char *path) {
    if (!s || !path) {
        log(QStringLiteral("invalid param!"));
        return -1;
    }
    sqlite3 *db = openDb(path, QStringLiteral("open db failed!"));
    if (!db) {
        return -1;
    }
    std::vector<std::string> v;
    int columns = 0;
    // An empty table returns -1 without a log line, as v.empty() is tested first; one to seven
    // rows are logged as too few.
    if (!queryCells(db, "SELECT value FROM system", kQuerySystem, v, columns) || v.empty() ||
        !enoughRows(v, 8, path)) {
        sqlite3_close(db);
        return -1;
    }
    // The fields are filled before the bookmarks are read, so a failure further down returns -1
    // with these already changed and `s->bookmarks` untouched.
    s->screenOffTimeout = toInt32(v[0]);
    s->screenBrightness = toInt32(v[1]);
    s->fontSize = toInt32(v[2]);
    copyText(s->timeFormat, v[3].c_str());
    copyText(s->timeZone, v[4].c_str());
    copyText(s->language, v[5].c_str());
    copyText(s->defaultInputMethod, v[6].c_str());
    copyText(s->homePage, v[7].c_str());

    std::vector<std::string> marks;
    // Two columns per row, so the cells alternate between name and url.
    if (!queryCells(db, "SELECT name,url FROM bookmarks",
                    QStringLiteral("query bookmarks table failed, errno:%1 reason:%2"), marks, columns)) {
        sqlite3_close(db);
        return -1;
    }
    // An export without bookmarks is a valid export: it reads back as none.
    BookMarks *head = nullptr;
    BookMarks **tail = &head;
    // Steps over pairs: three bookmarks give six cells and i = 0, 2, 4. Writing the test as i + 1
    // < size avoids the unsigned wrap that size - 1 would have on an empty result.
    for (size_t i = 0; i + 1 < marks.size(); i += 2) {
        auto *node = static_cast<BookMarks *>(std::calloc(1, sizeof(BookMarks)));
        if (!node) {
            // The partial list isn't linked into `s` yet, so it has to be freed here.
            freeBookMarks(head);
            sqlite3_close(db);
            return -1;
        }
        copyText(node->name, marks[i].c_str());
        copyText(node->url, marks[i + 1].c_str());
        std::printf("azResult[%d] = %s   %s \n", static_cast<int>(i / 2 + 1), node->name, node->url);
        *tail = node;
        tail = &node->next;
    }
    // Replaces the pointer without looking at its old value. The new list passes to the caller,
    // who releases it with freeBookMarks.
    s->bookmarks = head;
    sqlite3_close(db);
    return 0;
}

int importProductInfo(ProductInfoSetting *s, const char *path) {
    if (!s || !path) {
        log(QStringLiteral("invalid param!"));
        return -1;
    }
    sqlite3 *db = openDb(path, QStringLiteral("create db failed!"));
    if (!db) {
        return -1;
    }
    std::vector<std::string> v;
    int columns = 0;
    // The fields are written just when all three values are there, so a failed import leaves `s`
    // as it was.
    const bool ok = queryCells(db, "SELECT value FROM system", kQuerySystem, v, columns) && !v.empty() &&
                    enoughRows(v, 3, path);
    if (ok) {
        copyText(s->product, v[0].c_str());
        copyText(s->model, v[1].c_str());
        copyText(s->vendor, v[2].c_str());
    }
    sqlite3_close(db);
    return ok ? 0 : -1;
}

int importPartitionSetting(PartitionRecord *records, const char *path) {
    if (!records || !path) {
        log(QStringLiteral("invalid param!"));
        return -1;
    }
    sqlite3 *db = openDb(path, QStringLiteral("create db failed!"));
    if (!db) {
        return -1;
    }
    bool ok = true;
    // Wants all the tables the export writes. If one is missing or short the loop ends with -1,
    // and the records before it stay filled in.
    for (int i = 0; ok && i < kMaxPartitions; ++i) {
        std::vector<std::string> v;
        int columns = 0;
        const std::string table = partitionTable(i);
        // The three-argument arg() replaces its places in one pass, so the inserted "%1" and "%2"
        // survive for queryCells to fill. For index 3 the text becomes "query Partition3 table
        // failed, errno:%1 reason:%2".
        ok = queryCells(db, "SELECT value FROM " + table,
                        QStringLiteral("query %1 table failed, errno:%2 reason:%3")
                            .arg(QString::fromStdString(table), QLatin1String("%1"), QLatin1String("%2")),
                        v, columns) &&
             !v.empty() && enoughRows(v, 4, path);
        if (ok) {
            PartitionRecord &r = records[i];
            // The name field is NUL-padded, not terminated: 16 bytes of text fit.
            std::memset(r.name, 0, sizeof r.name);
            std::memcpy(r.name, v[0].data(), std::min(v[0].size(), sizeof r.name));
            // `reserved` is left at whatever the caller put there, since the table has no value
            // for it.
            r.size = toUint64(v[1]);
            r.offset = toUint64(v[2]);
            r.flag = static_cast<std::uint32_t>(std::strtoul(v[3].c_str(), nullptr, 10));
        }
    }
    sqlite3_close(db);
    return ok ? 0 : -1;
}

}  // namespace tailorix
