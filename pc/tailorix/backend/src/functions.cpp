/*
 * Keeps a table of named functions that are called with text arguments and answer with a status
 * code and text. callBackendFunction looks up the name, checks the argument count, runs the
 * function and turns its JSON values into one line through formatValues. The arg helpers convert
 * single arguments and throw ArgumentError on bad input, which becomes code 2 with a message.
 */
#include "tailorix/functions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include <QJsonDocument>
#include <QJsonValue>

namespace tailorix {

namespace {

struct Entry {
    int minArgs;
    // A negative value means no upper limit.
    int maxArgs;
    QString usage;
    BackendFunction function;
};

std::map<QString, Entry> &registry() {
    // Created on first use, so registration works even from the initialisers of other static
    // objects.
    static std::map<QString, Entry> functions;
    return functions;
}

}  // namespace

DiagnosticsToStderr::DiagnosticsToStderr() {
    // Text already buffered must leave before the descriptor changes, or it would end up on
    // stderr; the destructor flushes for the opposite reason.
    std::fflush(stdout);
    saved_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved_ >= 0) {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
    }
}

DiagnosticsToStderr::~DiagnosticsToStderr() {
    std::fflush(stdout);
    if (saved_ >= 0) {
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
}

void registerBackendFunction(const QString &name, int minArgs, int maxArgs, const QString &usage,
                             BackendFunction function) {
    // Registering a name again replaces the earlier entry.
    registry()[name] = Entry{minArgs, maxArgs, usage, std::move(function)};
}

BackendCallResult callBackendFunction(const QString &name, const QStringList &args) {
    const auto it = registry().find(name);
    if (it == registry().end()) {
        return {2, QStringLiteral("unknown function %1").arg(name)};
    }
    const Entry &e = it->second;
    if (args.size() < e.minArgs || (e.maxArgs >= 0 && args.size() > e.maxArgs)) {
        return {2, QStringLiteral("usage: %1 %2").arg(name, e.usage)};
    }
    try {
        return {0, formatValues(e.function(args))};
    } catch (const ArgumentError &error) {
        return {2, QStringLiteral("%1: %2").arg(name, QString::fromUtf8(error.what()))};
    }
}

bool argBool(const QString &text) {
    if (text == QLatin1String("true")) {
        return true;
    }
    if (text == QLatin1String("false")) {
        return false;
    }
    throw ArgumentError("expected true or false, got " + text.toStdString());
}

int argInt(const QString &text) {
    bool ok = false;
    // Base 0 follows the C prefixes: "0x10" gives 16 and "010" gives 8.
    const int value = text.toInt(&ok, 0);
    if (!ok) {
        throw ArgumentError("expected a number, got " + text.toStdString());
    }
    return value;
}

QStringList argTextList(const QString &text) {
    // Text that does not start with a bracket is taken as a single item, unparsed.
    if (!text.trimmed().startsWith(QLatin1Char('['))) {
        return {text};
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        throw ArgumentError("expected a JSON array of texts");
    }
    QStringList out;
    for (const QJsonValue &v : doc.array()) {
        if (!v.isString()) {
            throw ArgumentError("expected a JSON array of texts");
        }
        out << v.toString();
    }
    return out;
}

QJsonObject argObject(const QString &text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        throw ArgumentError("expected a JSON object");
    }
    return doc.object();
}

QString formatValues(const QJsonArray &values) {
    QStringList parts;
    for (const QJsonValue &v : values) {
        // QJsonDocument writes arrays and objects only: wrap and unwrap.
        const QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
        // Cuts off the outer brackets: ["a"] becomes "a", with its quotes kept.
        parts << QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
    }
    return parts.join(QLatin1Char(' '));
}

}  // namespace tailorix
