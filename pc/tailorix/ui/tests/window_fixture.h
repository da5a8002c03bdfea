// The window built offscreen in a fresh copy of the tool folder; boxes are
// answered by the answer hook, whose record the cases read.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QDomDocument>
#include <QTranslator>

#include "cvxuitool.h"
#include "tailorix/imagecfg.h"
#include "tailorix/logger.h"
#include "tool_fixture.h"

namespace tailorix_test {

// One application and one answers file for the whole test program: the hook
// reads its file once per process.
inline QString answersLog() {
    static QTemporaryDir dir(QDir::tempPath() + "/tailorix-ui-answers-XXXXXX");
    static bool ready = [] {
        QFile(dir.path() + "/answers").open(QIODevice::WriteOnly);
        qputenv("TAILORIX_TEST_ANSWERS", (dir.path() + "/answers").toLocal8Bit());
        return true;
    }();
    (void)ready;
    return dir.path() + "/answers.log";
}

inline void ensureApplication() {
    static int argc = 1;
    static char name[] = "tailorix_ui_test";
    static char *argv[] = {name, nullptr};
    if (!qApp) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        answersLog();
        new QApplication(argc, argv);
    }
}

class WindowTest : public ToolFolder {
protected:
    void SetUp() override {
        ensureApplication();
        ToolFolder::SetUp();
        Logger::close();  // the log opens in this case's folder
        QFile log(answersLog());
        answersBefore_ = log.open(QIODevice::ReadOnly) ? log.readAll().size() : 0;
    }
    void TearDown() override {
        window_.reset();
        Logger::close();
        ToolFolder::TearDown();
    }

    // The window as the program builds it, with the pages set up but without
    // the outside Java check of initWindow.
    CvxUITool &window(bool setUp = true) {
        window_ = std::make_unique<CvxUITool>();
        if (setUp) {
            window_->translator = new QTranslator(window_.get());
            window_->setupPages();
        }
        return *window_;
    }

    // Boxes recorded by the answer hook during this case.
    QString boxes() const {
        QFile log(answersLog());
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll().mid(answersBefore_))
                                             : QString();
    }

    std::unique_ptr<CvxUITool> window_;

private:
    qint64 answersBefore_ = 0;
};

// Items of a configuration file as (name, value) pairs in document order.
inline QList<QPair<QString, QString>> configItems(const QByteArray &xml) {
    QList<QPair<QString, QString>> items;
    QDomDocument doc;
    if (!doc.setContent(xml)) {
        return items;
    }
    const QDomNodeList list = doc.documentElement().childNodes();
    for (int i = 0; i < list.size(); ++i) {
        const QDomElement e = list.at(i).toElement();
        if (e.isNull()) {
            continue;
        }
        items.append({e.firstChildElement().text(), e.firstChildElement().nextSiblingElement().text()});
    }
    return items;
}

}  // namespace tailorix_test
