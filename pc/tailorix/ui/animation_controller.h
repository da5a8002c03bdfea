// The boot-animation preview of the Product Info page: a timer-driven player
// of the frames of "./tmp/level2/system/media/bootanimation/".
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <vector>

class QLabel;
class QWidget;

class AnimationController : public QObject {
    Q_OBJECT
public:
    struct Frame {
        QString name;
        QImage image;  // turned a quarter counter-clockwise, as the device shows it
    };
    struct Part {
        std::vector<Frame> frames;  // sorted by name
        int count = 0;              // passes to play, 0 for without end
        QString folder;
        int played = 0;
        int frameIndex = 0;
    };

    AnimationController(QObject *parent, QWidget *window);

    void setPreviewLabel(QLabel *label) { previewLabel_ = label; }
    QLabel *previewLabel() const { return previewLabel_; }

    bool load();
    void start();
    void stop();
    void clear();
    int frameCount() const;
    // Parts read (1 or 2), or -1 unopenable, -2 malformed, -3 a zero fps.
    int parseDesc();
    int loadFrames(const QString &folder, Part &part);
    // 1 when the part has played all its passes.
    int showNextFrame(Part &part);

    // The desc.txt grammar over a byte buffer.
    static QByteArray readNextLine(const QByteArray &buffer, int &position);
    static int skipDelimiters(const QByteArray &buffer, const char *delimiters, int start, int &position);
    static int scanToken(const QByteArray &buffer, const char *delimiters, int start, int &position);
    static bool splitFourTokens(const QByteArray &line, QString tokens[4]);
    // parseDesc on a text instead of the work tree's file (no box).
    int parseDescText(const QByteArray &text);

    const std::vector<Part> &partList() const { return parts; }
    int framesPerSecond() const { return fps_; }
    int currentPart() const { return current_; }
    const QTimer &timer() const { return timer_; }

public slots:
    void updateAnimation();

private:
    QWidget *window_;
    std::vector<Part> parts;
    int current_ = 0;
    int fps_ = 1;
    QTimer timer_;
    QLabel *previewLabel_ = nullptr;
};
