#include "animation_controller.h"

#include "tailorix/logger.h"

AnimationController::AnimationController(QObject *parent, QWidget *window)
    : QObject(parent), window_(window) {}

bool AnimationController::start() {
    Logger::write(QStringLiteral("not built: AnimationController::start"));
    return false;
}

void AnimationController::stop() {
    Logger::write(QStringLiteral("not built: AnimationController::stop"));
}

void AnimationController::updateAnimation() {}
