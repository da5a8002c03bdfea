/*
 * Builds two modal input dialogs in code, one for a bookmark and one for a hotseat entry, and
 * hands the input back through public fields. Save copies the line edits into those fields and
 * accepts; Cancel rejects and leaves them alone, so a caller reads them only after run() has
 * returned Accepted. With test answers active, run() queues a timer before exec(), and playAnswer
 * then fills the edits and clicks the same buttons, so a scripted run passes through the same
 * slots as a user's.
 */
#include "brower_bookmark.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "tailorix/prompts.h"

namespace {

QFont dialogFont() {
    return QFont(QStringLiteral("Times New Roman"), 12, QFont::Normal);
}

template <typename W>
W *place(QWidget *parent, const char *name, int x, int y, int w, int h) {
    // The parent owns the widget, so nothing here is deleted by hand. The position is fixed and
    // relative to the parent.
    auto *widget = new W(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(x, y, w, h);
    widget->setFont(dialogFont());
    return widget;
}

template <typename W>
W *inLayout(QWidget *parent, QVBoxLayout *layout, const char *name) {
    // No geometry is given because the layout sets it; the order of the calls is the order from
    // top to bottom.
    auto *widget = new W(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setFont(dialogFont());
    layout->addWidget(widget);
    return widget;
}

QVBoxLayout *column(QWidget *holder, const char *name) {
    // Passing the holder to the constructor installs the layout on it and makes the holder its
    // owner.
    auto *layout = new QVBoxLayout(holder);
    layout->setObjectName(QLatin1String(name));
    layout->setSpacing(6);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

// Plays the hook's answer once the dialog runs, recorded under its title.
void answerWhenShown(QDialog *dialog, const char *what, const std::function<void(const QString &)> &play) {
    if (!tailorix::testAnswersActive()) {
        return;
    }
    // A zero timer fires once an event loop runs, here the one exec() starts, which is why run()
    // calls this before exec(). The lambda copies its captures because this function has returned
    // by then; "what" is a bare pointer and must outlive the wait, as string literals do. Naming
    // the dialog as context drops the call if the dialog is destroyed first.
    QTimer::singleShot(0, dialog, [dialog, what, play] {
        // When the answers have run out, the empty text matches no keyword and the dialog is
        // cancelled.
        const QString answer = tailorix::nextTestAnswer().value_or(QString()).trimmed();
        tailorix::recordTestAnswer(dialog->windowTitle(), QLatin1String(what), answer);
        play(answer);
    });
}

// The answer's fields after its keyword, split at "|"; none when the keyword
// differs or the count is wrong.
QStringList answerFields(const QString &answer, const QString &keyword, int count) {
    // For the keyword "bookmark" and a count of 2, "bookmark News|page" gives "News" and "page",
    // while "bookmark A|B|C" gives nothing. Empty parts count, so "bookmark |" yields two empty
    // fields.
    if (!answer.startsWith(keyword + QLatin1Char(' '))) {
        return {};
    }
    const QStringList fields = answer.mid(keyword.size() + 1).split(QLatin1Char('|'));
    return fields.size() == count ? fields : QStringList();
}

}  // namespace

int decimalValue(const QString &text) {
    bool ok = false;
    // toInt clears ok on overflow as well as on stray characters: " 12 " gives 12, "-3" gives -3,
    // and both "0x10" and "3000000000" give 0.
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

// ---- BrowerBookmark ---------------------------------------------------------

BrowerBookmark::BrowerBookmark(QWidget *parent) : QDialog(parent) {
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("BrowerBookmark"));
    }
    resize(341, 178);
    setFont(dialogFont());
    lineEdit_Name = place<QLineEdit>(this, "lineEdit_Name", 90, 30, 181, 25);
    lineEdit_Url = place<QLineEdit>(this, "lineEdit_Url", 90, 80, 181, 25);
    label = place<QLabel>(this, "label", 30, 30, 54, 16);
    label_2 = place<QLabel>(this, "label_2", 30, 80, 54, 16);
    SaveBtn = place<QPushButton>(this, "SaveBtn", 70, 120, 75, 31);
    CancelBtn = place<QPushButton>(this, "CancelBtn", 200, 120, 75, 31);
    setWindowTitle(tr("BrowerBookmark"));
    label->setText(tr("Name"));
    label_2->setText(tr("Url"));
    SaveBtn->setText(tr("save"));
    CancelBtn->setText(tr("cancel"));
    connect(SaveBtn, &QPushButton::clicked, this, &BrowerBookmark::handleSaveBtn);
    connect(CancelBtn, &QPushButton::clicked, this, &BrowerBookmark::handleCancelBtn);
}

BrowerBookmark::~BrowerBookmark() = default;

void BrowerBookmark::handleSaveBtn() {
    // Set before accept(), so whatever reacts to the acceptance finds them filled. The text is
    // taken unchecked, and empty fields are accepted too.
    name = lineEdit_Name->text();
    url = lineEdit_Url->text();
    accept();
}

void BrowerBookmark::handleCancelBtn() {
    reject();
}

// Returns the dialog code of exec(), which callers compare with QDialog::Accepted.
int BrowerBookmark::run() {
    answerWhenShown(this, "bookmark", [this](const QString &a) { playAnswer(a); });
    return exec();
}

void BrowerBookmark::playAnswer(const QString &answer) {
    const QStringList f = answerFields(answer, QStringLiteral("bookmark"), 2);
    // Covers "cancel", an empty answer and a wrong number of fields alike. click() runs the
    // connected slot before it returns.
    if (f.isEmpty()) {
        CancelBtn->click();
        return;
    }
    lineEdit_Name->setText(f[0]);
    lineEdit_Url->setText(f[1]);
    SaveBtn->click();
}

// ---- Destoplayoutdlg --------------------------------------------------------

Destoplayoutdlg::Destoplayoutdlg(QWidget *parent) : QDialog(parent) {
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("Destoplayoutdlg"));
    }
    resize(430, 414);
    setFont(dialogFont());
    SaveBtn = place<QPushButton>(this, "SaveBtn", 90, 300, 75, 31);
    CancelBtn = place<QPushButton>(this, "CancelBtn", 260, 300, 75, 31);
    verticalLayoutWidget = place<QWidget>(this, "verticalLayoutWidget", 140, 10, 251, 261);
    // Edits and labels sit in two separate columns of equal height, and a label meets its edit
    // only because both columns are filled in the same order. A row added to one needs its partner
    // at the same place in the other.
    verticalLayout = column(verticalLayoutWidget, "verticalLayout");
    lineEdit_packagename = inLayout<QLineEdit>(verticalLayoutWidget, verticalLayout, "lineEdit_packagename");
    lineEdit_classname = inLayout<QLineEdit>(verticalLayoutWidget, verticalLayout, "lineEdit_classname");
    lineEdit_screen = inLayout<QLineEdit>(verticalLayoutWidget, verticalLayout, "lineEdit_screen");
    lineEdit_X = inLayout<QLineEdit>(verticalLayoutWidget, verticalLayout, "lineEdit_X");
    lineEdit_Y = inLayout<QLineEdit>(verticalLayoutWidget, verticalLayout, "lineEdit_Y");
    verticalLayoutWidget_2 = place<QWidget>(this, "verticalLayoutWidget_2", 20, 10, 111, 261);
    verticalLayout_2 = column(verticalLayoutWidget_2, "verticalLayout_2");
    label_packagename = inLayout<QLabel>(verticalLayoutWidget_2, verticalLayout_2, "label_packagename");
    label_classname = inLayout<QLabel>(verticalLayoutWidget_2, verticalLayout_2, "label_classname");
    label_screen = inLayout<QLabel>(verticalLayoutWidget_2, verticalLayout_2, "label_screen");
    label_X = inLayout<QLabel>(verticalLayoutWidget_2, verticalLayout_2, "label_X");
    label_Y = inLayout<QLabel>(verticalLayoutWidget_2, verticalLayout_2, "label_Y");
    lineEdit_spanY = place<QLineEdit>(this, "lineEdit_spanY", 150, 390, 249, 28);
    lineEdit_spanX = place<QLineEdit>(this, "lineEdit_spanX", 150, 360, 249, 28);
    label_spanY = place<QLabel>(this, "label_spanY", 30, 383, 105, 29);
    label_spanX = place<QLabel>(this, "label_spanX", 30, 353, 105, 30);
    lineEdit_type = place<QLineEdit>(this, "lineEdit_type", 150, 330, 249, 28);
    label_type = place<QLabel>(this, "label_type", 30, 319, 105, 40);
    lineEdit_container = place<QLineEdit>(this, "lineEdit_container", 140, 270, 249, 28);
    label_container = place<QLabel>(this, "label_container", 20, 269, 109, 37);

    setWindowTitle(tr("Destoplayoutdlg"));
    SaveBtn->setText(tr("save"));
    CancelBtn->setText(tr("cancel"));
    label_packagename->setText(tr("packagename"));
    label_classname->setText(tr("classname"));
    label_screen->setText(tr("screen"));
    label_X->setText(tr("X"));
    label_Y->setText(tr("Y"));
    label_spanY->setText(tr("spanY"));
    label_spanX->setText(tr("spanX"));
    label_type->setText(tr("type"));
    label_container->setText(tr("container"));

    connect(SaveBtn, &QPushButton::clicked, this, &Destoplayoutdlg::handleSaveBtn);
    connect(CancelBtn, &QPushButton::clicked, this, &Destoplayoutdlg::handleCancelBtn);
    // These inputs are created but not shown. They start empty, so handleSaveBtn reads their
    // numbers as 0. The casts are needed because a braced list of different pointer types has no
    // common element type.
    for (QWidget *w : {static_cast<QWidget *>(label_spanX), static_cast<QWidget *>(label_spanY),
                       static_cast<QWidget *>(label_type), static_cast<QWidget *>(label_container),
                       static_cast<QWidget *>(lineEdit_type), static_cast<QWidget *>(lineEdit_spanX),
                       static_cast<QWidget *>(lineEdit_spanY), static_cast<QWidget *>(lineEdit_container)}) {
        w->hide();
    }
}

Destoplayoutdlg::~Destoplayoutdlg() = default;

void Destoplayoutdlg::handleSaveBtn() {
    // A number that cannot be read is stored as 0 rather than refused, so Save closes the dialog
    // whatever was typed.
    type = decimalValue(lineEdit_type->text());
    packageName = lineEdit_packagename->text();
    className = lineEdit_classname->text();
    screen = decimalValue(lineEdit_screen->text());
    x = decimalValue(lineEdit_X->text());
    y = decimalValue(lineEdit_Y->text());
    spanX = decimalValue(lineEdit_spanX->text());
    spanY = decimalValue(lineEdit_spanY->text());
    container = decimalValue(lineEdit_container->text());
    accept();
}

void Destoplayoutdlg::handleCancelBtn() {
    reject();
}

int Destoplayoutdlg::run() {
    answerWhenShown(this, "entry", [this](const QString &a) { playAnswer(a); });
    return exec();
}

void Destoplayoutdlg::playAnswer(const QString &answer) {
    // The answer has no part for the screen, whose edit keeps its text. On a fresh dialog "entry
    // pkg|Cls|1|0" therefore saves x 1, y 0 and screen 0.
    const QStringList f = answerFields(answer, QStringLiteral("entry"), 4);
    if (f.isEmpty()) {
        CancelBtn->click();
        return;
    }
    lineEdit_packagename->setText(f[0]);
    lineEdit_classname->setText(f[1]);
    lineEdit_X->setText(f[2]);
    lineEdit_Y->setText(f[3]);
    SaveBtn->click();
}
