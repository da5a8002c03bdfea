// The driver's names for the bootloader parameter block and the settings
// export databases. 64-bit sizes and offsets travel as decimal texts, since
// JSON numbers do not hold them exactly; texts are in the local code page.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <QJsonDocument>

#include "tailorix/functions.h"
#include "tailorix/setting_db.h"
#include "tailorix/uboot.h"
#include "win32/win32.h"

namespace tailorix {

namespace {

// The wrapper captures `function` by value because the registered lambda outlives this call.
// `quiet` is built before the function runs and destroyed after its result exists, so it covers
// the whole call, including one that ends in an exception.
void add(const QString &name, int minArgs, int maxArgs, const QString &usage, BackendFunction function) {
    registerBackendFunction(name, minArgs, maxArgs, usage, [function](const QStringList &args) {
        const DiagnosticsToStderr quiet;
        return function(args);
    });
}

// The result is a temporary. Callers here pass `local(x).constData()` straight into a call, where
// the bytes live until that full expression ends; a pointer kept longer would dangle.
QByteArray local(const QString &text) {
    return win32::toAcp(text);
}

// The field need not be terminated: strnlen stops at `size`, so a name that fills its whole field
// is read in full and nothing past it is touched.
QString text(const char *field, size_t size) {
    return win32::fromAcp(QByteArray(field, static_cast<int>(strnlen(field, size))));
}

// Takes at most N - 1 bytes and zeroes the field first, so the text ends in a NUL. A missing key
// or a value that isn't a string gives an empty text.
template <size_t N>
void setText(char (&field)[N], const QJsonValue &value) {
    const QByteArray bytes = local(value.toString());
    const size_t length = std::min(static_cast<size_t>(bytes.size()), N - 1);
    std::memset(field, 0, N);
    std::memcpy(field, bytes.constData(), length);
}

QJsonDocument jsonArgument(const QString &text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        throw ArgumentError("expected JSON: " + error.errorString().toStdString());
    }
    return doc;
}

// Missing and null values count as 0. Texts are read with base 0, so the C prefixes apply: "16"
// and "0x10" both give 16, while "010" gives 8. Other kinds, such as booleans, turn into an empty
// text and throw ArgumentError.
std::uint64_t unsigned64(const QJsonValue &v) {
    if (v.isDouble()) {
        return static_cast<std::uint64_t>(v.toDouble());
    }
    if (v.isUndefined() || v.isNull()) {
        return 0;
    }
    bool ok = false;
    const qulonglong value = v.toString().toULongLong(&ok, 0);
    if (!ok) {
        throw ArgumentError("expected an unsigned number, got " + v.toString().toStdString());
    }
    return value;
}

// `flag` and `reserved` can go out as JSON numbers because a double holds any 32-bit value
// exactly.
QJsonObject partitionObject(const PartitionRecord &r) {
    return {{"name", text(r.name, sizeof r.name)},
            {"size", QString::number(r.size)},
            {"offset", QString::number(r.offset)},
            {"flag", static_cast<double>(r.flag)},
            {"reserved", static_cast<double>(r.reserved)}};
}

// Unlike setText, this lets the name use the full field without a closing NUL, which is how text()
// reads it back. Keys that are absent leave an empty name or a 0.
PartitionRecord partitionRecord(const QJsonObject &o) {
    PartitionRecord r{};
    const QByteArray name = local(o["name"].toString());
    std::memcpy(r.name, name.constData(), std::min(static_cast<size_t>(name.size()), sizeof r.name));
    r.size = unsigned64(o["size"]);
    r.offset = unsigned64(o["offset"]);
    r.flag = static_cast<std::uint32_t>(unsigned64(o["flag"]));
    r.reserved = static_cast<std::uint32_t>(unsigned64(o["reserved"]));
    return r;
}

// Up to 16 records; the rest of the table is zero.
std::vector<PartitionRecord> partitionTable(const QString &argument) {
    const QJsonDocument doc = jsonArgument(argument);
    if (!doc.isArray() || doc.array().size() > kMaxPartitions) {
        throw ArgumentError("expected a JSON array of at most 16 partition objects");
    }
    // The table has its full length whatever the argument holds, because it is handed on as a bare
    // pointer and exportPartitionSetting reads kMaxPartitions records from it.
    std::vector<PartitionRecord> table(kMaxPartitions, PartitionRecord{});
    int i = 0;
    for (const QJsonValue &v : doc.array()) {
        table[i++] = partitionRecord(v.toObject());
    }
    return table;
}

// Copies the texts out and leaves the nodes alone, so the list still belongs to the caller. A null
// list gives an empty array.
QJsonArray bookmarkList(const BookMarks *list) {
    QJsonArray out;
    for (const BookMarks *b = list; b; b = b->next) {
        out.append(
            QJsonObject{{"name", text(b->name, sizeof b->name)}, {"url", text(b->url, sizeof b->url)}});
    }
    return out;
}

// Replies are arrays that begin with the driver's return code. Functions that read add a second
// item, which is the value when the code is 0 and null otherwise.
void registerAscSetting() {
    add("read_asc_setting", 1, 1, "BOOTLOADER_FILE", [](const QStringList &a) {
        std::uint32_t v[5] = {};
        const int rc = read_asc_setting(local(a[0]).constData(), &v[0], &v[1], &v[2], &v[3], &v[4]);
        QJsonArray values;
        for (std::uint32_t x : v) {
            values.append(static_cast<double>(x));
        }
        return QJsonArray{rc, rc == 0 ? QJsonValue(values) : QJsonValue()};
    });
    add("read_partitions", 0, 0, "", [](const QStringList &) {
        PartitionRecord records[kMaxPartitions] = {};
        const int rc = read_partitions(records, sizeof(PartitionRecord));
        QJsonArray out;
        // Stops after the end record, which is itself part of the reply: with the mark in
        // records[3], four objects go out. Without a mark the whole table does.
        for (const PartitionRecord &r : records) {
            out.append(partitionObject(r));
            if (r.size == kPartitionTableEnd) {
                break;
            }
        }
        return QJsonArray{rc, rc == 0 ? QJsonValue(out) : QJsonValue()};
    });
    add("write_partitions", 1, 1, R"([{"name":..,"size":..,"offset":..,"flag":..,"reserved":..}...])",
        [](const QStringList &a) {
            const std::vector<PartitionRecord> table = partitionTable(a[0]);
            const bool ended = std::any_of(table.begin(), table.end(), [](const PartitionRecord &r) {
                return r.size == kPartitionTableEnd;
            });
            // The argument is parsed a second time because `table` is padded to full length and no
            // longer tells how many records were given. Three records pass if one of them carries
            // the end mark, and throw before anything is written if none does.
            if (!ended && QJsonDocument::fromJson(a[0].toUtf8()).array().size() < kMaxPartitions) {
                throw ArgumentError("expected 16 records or one whose size is 18446744073709551615");
            }
            return QJsonArray{write_partitions(table.data())};
        });
    add("close_asc_setting", 0, 0, "", [](const QStringList &) {
        close_asc_setting();
        return QJsonArray{QJsonValue()};
    });
}

// The exports reply with their return code alone; the imports add the object or array that was
// read, or null when the code isn't 0.
void registerSettingDb() {
    add("exportDefaultSetting", 2, 2, "JSON_OBJECT PATH", [](const QStringList &a) {
        const QJsonObject o = argObject(a[0]);
        DefaultSetting s{};
        // toInt gives 0 for a missing key or a value that isn't a number.
        s.screenOffTimeout = o["screenOffTimeout"].toInt();
        s.screenBrightness = o["screenBrightness"].toInt();
        s.fontSize = o["fontSize"].toInt();
        setText(s.timeFormat, o["timeFormat"]);
        setText(s.timeZone, o["timeZone"]);
        setText(s.language, o["language"]);
        setText(s.defaultInputMethod, o["defaultInputMethod"]);
        setText(s.homePage, o["homePage"]);
        // `tail` points at the link to fill next, first the list head and then the last node's
        // `next`. This keeps the bookmarks in input order, and calloc's zeroed `next` ends the
        // list after each step.
        BookMarks **tail = &s.bookmarks;
        for (const QJsonValue &v : o["bookmarks"].toArray()) {
            auto *node = static_cast<BookMarks *>(std::calloc(1, sizeof(BookMarks)));
            if (!node) {
                break;
            }
            setText(node->name, v.toObject()["name"]);
            setText(node->url, v.toObject()["url"]);
            *tail = node;
            tail = &node->next;
        }
        const int rc = exportDefaultSetting(&s, local(a[1]).constData());
        // The list built above belongs to this lambda, since the export just reads it.
        freeBookMarks(s.bookmarks);
        return QJsonArray{rc};
    });
    add("importDefaultSetting", 1, 1, "PATH", [](const QStringList &a) {
        DefaultSetting s{};
        const int rc = importDefaultSetting(&s, local(a[0]).constData());
        // Must be built before the list is freed, as bookmarkList walks the nodes.
        // importDefaultSetting links its list as its last step, so after a failure `s.bookmarks`
        // is still null.
        QJsonObject o{{"screenOffTimeout", s.screenOffTimeout},
                      {"screenBrightness", s.screenBrightness},
                      {"fontSize", s.fontSize},
                      {"timeFormat", text(s.timeFormat, sizeof s.timeFormat)},
                      {"timeZone", text(s.timeZone, sizeof s.timeZone)},
                      {"language", text(s.language, sizeof s.language)},
                      {"defaultInputMethod", text(s.defaultInputMethod, sizeof s.defaultInputMethod)},
                      {"homePage", text(s.homePage, sizeof s.homePage)},
                      {"bookmarks", bookmarkList(s.bookmarks)}};
        freeBookMarks(s.bookmarks);
        return QJsonArray{rc, rc == 0 ? QJsonValue(o) : QJsonValue()};
    });
    add("exportProductInfo", 2, 2, "JSON_OBJECT PATH", [](const QStringList &a) {
        const QJsonObject o = argObject(a[0]);
        ProductInfoSetting s{};
        setText(s.product, o["product"]);
        setText(s.model, o["model"]);
        setText(s.vendor, o["vendor"]);
        return QJsonArray{exportProductInfo(&s, local(a[1]).constData())};
    });
    add("importProductInfo", 1, 1, "PATH", [](const QStringList &a) {
        ProductInfoSetting s{};
        const int rc = importProductInfo(&s, local(a[0]).constData());
        const QJsonObject o{{"product", text(s.product, sizeof s.product)},
                            {"model", text(s.model, sizeof s.model)},
                            {"vendor", text(s.vendor, sizeof s.vendor)}};
        return QJsonArray{rc, rc == 0 ? QJsonValue(o) : QJsonValue()};
    });
    add("exportPartitionSetting", 2, 2, "JSON_ARRAY PATH", [](const QStringList &a) {
        // No end mark is asked for here, unlike in write_partitions: a short array is stored with
        // zero records behind it.
        const std::vector<PartitionRecord> table = partitionTable(a[0]);
        return QJsonArray{exportPartitionSetting(table.data(), local(a[1]).constData())};
    });
    add("importPartitionSetting", 1, 1, "PATH", [](const QStringList &a) {
        PartitionRecord records[kMaxPartitions] = {};
        const int rc = importPartitionSetting(records, local(a[0]).constData());
        QJsonArray out;
        // Goes through the whole table without looking for the end mark. `reserved` is taken out
        // because the export database has no row for it, and a 0 would look like a stored value.
        for (const PartitionRecord &r : records) {
            QJsonObject o = partitionObject(r);
            o.remove("reserved");
            out.append(o);
        }
        return QJsonArray{rc, rc == 0 ? QJsonValue(out) : QJsonValue()};
    });
}

}  // namespace

void registerUbootFunctions() {
    registerAscSetting();
    registerSettingDb();
}

}  // namespace tailorix
