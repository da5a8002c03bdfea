// The back-end functions that the tailorix-backend driver can call by name.
// Each back-end module registers its own; a call takes its arguments as the
// command line gives them and answers with the result, then the out-values,
// as JSON values (booleans, strings, objects with the record's field names,
// arrays; null for none).
#pragma once

#include <functional>
#include <stdexcept>

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace tailorix {

struct ArgumentError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using BackendFunction = std::function<QJsonArray(const QStringList &args)>;

// `usage` names the arguments, for the error message of a wrong count.
void registerBackendFunction(const QString &name, int minArgs, int maxArgs, const QString &usage,
                             BackendFunction function);

struct BackendCallResult {
    int status = 0;  // 0 done, 2 unknown function or bad arguments
    QString line;    // the values, or the error message
};
BackendCallResult callBackendFunction(const QString &name, const QStringList &args);

// Argument forms: true/false; a decimal number; a JSON array of texts (a
// plain text is a list of one); a JSON object.
bool argBool(const QString &text);
int argInt(const QString &text);
QStringList argTextList(const QString &text);
QJsonObject argObject(const QString &text);

// One line of JSON values separated by blanks.
QString formatValues(const QJsonArray &values);

// The back-end's diagnostic lines go to standard output, where the driver
// answers: while one of these lives they go to standard error instead.
class DiagnosticsToStderr {
public:
    DiagnosticsToStderr();
    ~DiagnosticsToStderr();
    DiagnosticsToStderr(const DiagnosticsToStderr &) = delete;
    DiagnosticsToStderr &operator=(const DiagnosticsToStderr &) = delete;

private:
    int saved_ = -1;
};

// The functions of the logger, the file utilities, the image list and
// configuration items, and the path layer (resolvePath).
void registerBaseFunctions();

// The sparse expander and the ext4 extractor.
void registerImageFunctions();

}  // namespace tailorix
