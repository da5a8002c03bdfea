// The boot-animation preview of the Product Info page: a timer-driven player
// of the frames of "./tmp/level2/system/media/bootanimation/".
#pragma once

#include <QObject>

class QLabel;
class QWidget;

class AnimationController : public QObject {
    Q_OBJECT
public:
    AnimationController(QObject *parent, QWidget *window);

    void setPreviewLabel(QLabel *label) { previewLabel_ = label; }
    QLabel *previewLabel() const { return previewLabel_; }

    bool start();
    void stop();

public slots:
    void updateAnimation();

private:
    QWidget *window_;
    QLabel *previewLabel_ = nullptr;
};
