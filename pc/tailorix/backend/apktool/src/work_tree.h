// Shared by the settings back-end: where its files are on the host, and how
// they are read and replaced. Files come from the image, so every path is
// kept inside the work tree (links included) and a rewrite replaces the file
// in one step or not at all.
#pragma once

#include <QByteArray>
#include <QString>

class TiXmlDocument;

namespace tailorix::worktree {

// The file to open for a path built on a root, or an empty text when it names
// nothing reachable below the tree `top` (a host folder); links are followed
// only while they stay below it.
QString confined(const QString &top, const QString &hostPath);
// The host path of `root` followed by `rest`, confined below `top` (itself a
// root), or empty.
QString rootedPath(const char *top, const char *root, const QByteArray &rest);
// The host path of one of the tool's own relative paths ("./tmp/level2/..."),
// confined below "./tmp".
QString toolTreePath(const QString &path);

// Whole contents of a regular file; false when it cannot be read.
bool readWhole(const QString &hostPath, QByteArray &bytes);
// Replaces the file by the bytes in one rename; the old file stays on failure,
// and a read-only file (no write permission for anyone) is never replaced.
bool replaceWhole(const QString &hostPath, const QByteArray &bytes);

enum class XmlEncoding { Detect, Utf8 };
// Loads a document as the TinyXML file loader does, refusing nesting deeper
// than any settings file has, which its recursive parser cannot take.
bool loadXml(const QString &hostPath, XmlEncoding encoding, TiXmlDocument &document);
bool saveXml(const QString &hostPath, TiXmlDocument &document);

// The decimal number at the start of the text, as atoi reads it, limited to
// the int range.
int leadingInt(const char *text);

// A line of the tool's log at level info.
void log(const QString &text);
// A diagnostic line on standard output.
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tailorix::worktree
