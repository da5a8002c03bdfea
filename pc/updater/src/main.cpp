#include <QApplication>

#include "mainwindow.h"
#include "pccommon/ui_script.h"

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    MainWindow window(argc - 1);
    // Before show: the script starts on the window's first show.
    pccommon::startUiScript(&window, "TAILORIX_TEST_SCRIPT");
    window.show();
    return app.exec();
}
