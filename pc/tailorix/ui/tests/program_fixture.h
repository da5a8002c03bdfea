// The real Tailorix of a tool-folder copy driven by a window script and
// answered by the answer hook. Each case has its own runtime folder, where
// the one-copy lock lives, and a Java runtime that answers its version
// check at once, as Debian's does. Under xvfb-run (DISPLAY set) the window
// goes to that X server.
#pragma once

#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>
#include <map>

#include "tool_fixture.h"

namespace tailorix_test {

template <typename Base>
class WindowProgram : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        ASSERT_TRUE(runtime_.isValid());
        ::chmod(QFile::encodeName(runtime_.path()).constData(), 0700);
        this->mkdirs("stub");
        this->write("stub/java", "#!/bin/sh\necho 'openjdk version \"17.0.15\"' >&2\n");
        ::chmod(QFile::encodeName(this->at("stub/java")).constData(), 0755);
    }

    // The environment of one run; `extra` adds to it or overrides it.
    std::map<QString, QString> windowEnv(const std::map<QString, QString> &extra = {}) const {
        std::map<QString, QString> e{{"XDG_RUNTIME_DIR", runtime_.path()},
                                     {"TAILORIX_TEST_ANSWERS", this->at("answers")},
                                     {"TAILORIX_TEST_SCRIPT", this->at("script")},
                                     {"PATH", this->at("stub") + ":" + qEnvironmentVariable("PATH")}};
        if (!qEnvironmentVariable("DISPLAY").isEmpty()) {
            e["QT_QPA_PLATFORM"] = "xcb";
        }
        for (const auto &kv : extra) {
            e[kv.first] = kv.second;
        }
        return e;
    }

    DriverRun runWindow(const QByteArray &answers, const QByteArray &script,
                        const std::map<QString, QString> &extra = {}) {
        this->write("answers", answers);
        this->write("script", script);
        return this->runTool("Tailorix", {}, windowEnv(extra));
    }

    QTemporaryDir runtime_{QDir::tempPath() + "/tailorix-runtime-XXXXXX"};
};

}  // namespace tailorix_test
