// System properties: key-equals-value lines of "system/build.prop", read and
// rewritten as bytes so that every line the user did not touch stays as it
// was, line endings included.
#include "tailorix/apktool_interface.h"
#include "work_tree.h"

namespace tailorix {

namespace {

QString buildPropPath() {
    return worktree::rootedPath(level2Root, level2Root, "system/build.prop");
}

// The key's live occurrence: a hit right after a "#" is a commented line and
// does not count.
int findKey(const QByteArray &text, const QByteArray &key) {
    int from = 0;
    while (from <= text.size()) {
        const int at = text.indexOf(key, from);
        if (at < 0) {
            return -1;
        }
        if (at == 0 || text[at - 1] != '#') {
            return at;
        }
        from = at + 1;
    }
    return -1;
}

}  // namespace

Text getBuildProp(const QByteArray &key) {
    QByteArray text;
    if (!worktree::readWhole(buildPropPath(), text)) {
        worktree::log(QStringLiteral("open build.prop failed"));
        return std::nullopt;
    }
    const int at = findKey(text, key);
    if (at < 0) {
        return std::nullopt;
    }
    const int valueStart = at + key.size();
    const int lineEnd = text.indexOf('\n', valueStart);
    if (lineEnd < 0) {
        worktree::say("not found char !");
        return std::nullopt;
    }
    return text.mid(valueStart, lineEnd - valueStart);
}

int setBuildProp(const QByteArray &key, const QByteArray &value, bool appendIfMissing) {
    const QString path = buildPropPath();
    QByteArray text;
    if (!worktree::readWhole(path, text)) {
        worktree::log(QStringLiteral("open build.prop failed"));
        return -1;
    }
    if (text.isEmpty()) {
        worktree::say("read build.prop faild! ");
        worktree::log(QStringLiteral("read build.prop failed"));
        return -1;
    }
    worktree::say("tag:%s \n", key.constData());
    const int at = findKey(text, key);
    if (at >= 0) {
        const QByteArray replacement = key + value;
        worktree::say("replace: %s \n", replacement.constData());
        int lineEnd = text.indexOf('\n', at + key.size());
        if (lineEnd < 0) {
            lineEnd = text.size();
        }
        text.replace(at, lineEnd - at, replacement);
    } else {
        worktree::say("pos is NULL ! ");
        if (!appendIfMissing || value.isEmpty()) {
            worktree::say("close the build.prop ");
            return 0;
        }
        // A last line without its line feed would otherwise run into the new one.
        if (!text.endsWith('\n')) {
            text += '\n';
        }
        text += key + value + '\n';
        worktree::say("close the build.prop ");
    }
    if (!worktree::replaceWhole(path, text)) {
        worktree::log(QStringLiteral("write build.prop failed"));
        return -1;
    }
    return 0;
}

}  // namespace tailorix
