// Test support for the settings back-end: a fresh tool folder whose roots are
// set, and small work-tree files written by each case.
#pragma once

#include <QByteArray>
#include <QString>

#include "tailorix/apktool_interface.h"
#include "tailorix/logger.h"
#include "tool_fixture.h"

namespace tailorix_test {

class WorkTree : public ToolFolder {
protected:
    void SetUp() override {
        ToolFolder::SetUp();
        Logger::close();
        mkdirs("tmp/level1");
        mkdirs("tmp/level2/system");
        ASSERT_EQ(tailorix::initApkInfo(), 0);
    }
    void TearDown() override {
        Logger::close();
        qunsetenv("TAILORIX_ACP");
        ToolFolder::TearDown();
    }
    QByteArray loggedText() {
        Logger::close();
        return logText();
    }
    void buildProp(const QByteArray &text) { write("tmp/level2/system/build.prop", text); }
    QByteArray buildProp() const { return read("tmp/level2/system/build.prop"); }
    // A "res/values" file of a decoded application.
    void resources(const QString &application, const QString &file, const QByteArray &body) {
        write("tmp/level2/apk/" + application + "/res/values/" + file,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n" + body + "</resources>\n");
    }
};

}  // namespace tailorix_test
