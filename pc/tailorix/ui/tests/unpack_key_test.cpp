// The level dialog, the pack-input check, the Keys page and its two lists,
// offscreen on a fresh copy of the tool folder.
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMovie>
#include <QTableWidget>

#include "dialogs/customiz_item_dlg.h"
#include "key_list.h"
#include "window_fixture.h"

using namespace tailorix_test;

// The LeakSanitizer runtime looks this function up by its exact symbol name, so it needs C
// linkage. In a build without the sanitizer nothing calls it.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

// ---- The level dialog -----------------------------------------------------

struct LevelCase {
    const char *answer;  // as the answer hook plays it
    bool accepted;
    int level;
    QStringList logLines;  // in order
};

// WindowTest already brings the gtest Test base, so the parameter comes in through
// WithParamInterface. TestWithParam would add a second Test base and make the class ambiguous.
class LevelDialogTest : public WindowTest, public ::testing::WithParamInterface<LevelCase> {};

// Plays one scripted answer into a shown dialog. The loop over the log proves that the expected
// lines come in order, and the count at the end proves that no further tick was logged.
TEST_P(LevelDialogTest, AnswerGivesResultAndLogLines) {
    const LevelCase &c = GetParam();
    CustomizItemDlg dialog;
    dialog.show();
    dialog.playAnswer(QString::fromLatin1(c.answer));
    EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted);
    if (c.accepted) {
        EXPECT_EQ(dialog.depthLevel, c.level);
    }
    const QString log = QString::fromLocal8Bit(logText());
    int from = 0;
    for (const QString &line : c.logLines) {
        // The search starts just past the previous hit, so a line logged too early is not found
        // and indexOf gives -1. The assertion has to end the test there, because from would
        // otherwise fall back to 0.
        const int at = log.indexOf("[info]:" + line + "\n", from);
        ASSERT_GE(at, 0) << line.toStdString() << "\n" << log.toStdString();
        from = at + 1;
    }
    EXPECT_EQ(log.count("Set Unpack "), c.logLines.size()) << log.toStdString();
}

const QStringList kAllFour = {"Set Unpack DEPTH_KEY!", "Set Unpack DEPTH_REPLACE_UBOOT!",
                              "Set Unpack DEPTH_LOGO!", "Set Unpack DEPTH_KERNEL!"};

// The number, decimal or hex, ticks the boxes whose bits it holds. 0x198 is 408, that is 256 + 128
// + 16 + 8, and ticks all four. 24 is 16 + 8 and ticks two, and 0x80 ticks the logo box alone.
// 0x67 is 64 + 32 + 4 + 2 + 1, which shares no bit with 408, so OK finds nothing ticked and the
// dialog ends rejected.
INSTANTIATE_TEST_SUITE_P(
    Boxes, LevelDialogTest,
    ::testing::Values(LevelCase{"boxes 0x198", true, 408, kAllFour},
                      LevelCase{"boxes 408", true, 408, kAllFour},
                      LevelCase{
                          "boxes 24", true, 24, {"Set Unpack DEPTH_KEY!", "Set Unpack DEPTH_REPLACE_UBOOT!"}},
                      LevelCase{"boxes 0x80", true, 0x80, {"Set Unpack DEPTH_LOGO!"}},
                      // OK with nothing ticked is no level at all
                      LevelCase{"boxes 0", false, 0, {}},
                      // bits without a box tick nothing
                      LevelCase{"boxes 0x67", false, 0, {}}, LevelCase{"reject", false, 0, {}},
                      LevelCase{"close", false, 0, {}}, LevelCase{"", false, 0, {}}));

TEST_F(WindowTest, LevelDialogEscapeOrCloseRejectsWhateverIsTicked) {
    for (const bool escape : {true, false}) {
        CustomizItemDlg dialog;
        dialog.show();
        dialog.checkBox_SettingKey->click();
        dialog.checkBox_Kernel->click();
        if (escape) {
            // sendEvent delivers at once and leaves ownership with the caller, so the event can
            // live on the stack. postEvent would need a heap object.
            QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(&dialog, &key);
        } else {
            dialog.close();
        }
        EXPECT_EQ(dialog.result(), QDialog::Rejected) << escape;
        EXPECT_EQ(dialog.depthLevel, 0);
    }
}

// Kernel is ticked once and cleared, and the key box goes on, off and on again. That makes two key
// lines and one kernel line in the log, while the level holds the key bit alone because it is
// built from the boxes as they stand at OK.
TEST_F(WindowTest, LevelDialogLogsEachTickNotTheClearingAndReadsBoxesAtOk) {
    CustomizItemDlg dialog;
    dialog.show();
    dialog.checkBox_Kernel->click();
    dialog.checkBox_SettingKey->click();
    dialog.checkBox_SettingKey->click();  // cleared: no line
    dialog.checkBox_SettingKey->click();
    dialog.checkBox_Kernel->click();  // cleared before OK: not collected
    EXPECT_FALSE(dialog.checkBox_Logo->isChecked());
    EXPECT_TRUE(dialog.checkBox_ReplaceUboot->isEnabled());
    dialog.pushButton_OK->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.depthLevel, DEPTH_KEY);
    const QString log = QString::fromLocal8Bit(logText());
    EXPECT_EQ(log.count("[info]:Set Unpack DEPTH_KEY!\n"), 2) << log.toStdString();
    EXPECT_EQ(log.count("[info]:Set Unpack DEPTH_KERNEL!\n"), 1);
}

TEST_F(WindowTest, RejectedLevelKeepsTheWindowsLevelAndStartsNothing) {
    // The shared answers file is empty: the dialog is answered with Escape.
    CvxUITool &w = window();
    // A level other than 0 is set first, so that a rejected dialog handing its own 0 to the window
    // would show.
    w.depthLevel = 24;
    w.handlUnpackDep();
    EXPECT_EQ(w.depthLevel, 24);
    w.ui.usbUnpackBtn->setEnabled(true);
    w.handleUsbUnpackBtn();
    EXPECT_EQ(w.depthLevel, 24);
    EXPECT_EQ(w.unpackThread, nullptr);
    EXPECT_TRUE(w.ui.usbUnpackBtn->isEnabled());
    EXPECT_FALSE(logText().contains("Set Depth level"));
}

// ---- Ends of a run ----------------------------------------------------------

TEST_F(WindowTest, UnpackErrorKeepsPackOffEvenAfterASuccessPackErrorLeavesAllOn) {
    CvxUITool &w = window();
    w.busyMovie = new QMovie(&w);  // made by the start-up this fixture leaves out
    w.handleUnpackSuccess();
    EXPECT_TRUE(w.unpacked);
    EXPECT_TRUE(w.ui.usbPackBtn->isEnabled());
    EXPECT_EQ(w.statusText.text(), "Unpack success");
    EXPECT_TRUE(boxes().contains("Success | Unpack success! | Ok"));

    // Switches the controls off after the success above. The error handler must turn unpacking and
    // the depth action on again but leave packing off, so an earlier success does not count after
    // a failed unpack.
    w.ui.usbPackBtn->setEnabled(false);
    w.ui.usbUnpackBtn->setEnabled(false);
    w.ui.actionUnpackDepth->setEnabled(false);
    w.handleShowUnpackError("Unpack x failed");
    EXPECT_FALSE(w.ui.usbPackBtn->isEnabled());
    EXPECT_TRUE(w.ui.usbUnpackBtn->isEnabled());
    EXPECT_TRUE(w.ui.actionUnpackDepth->isEnabled());
    EXPECT_EQ(w.statusText.text(), "Unpack x failed");
    EXPECT_TRUE(boxes().contains("Unpack Error | Unpack x failed | Ok"));

    // The pack button needs no switching off here, because it is still off from the failed unpack.
    // The check below therefore proves that the pack error handler turns it on.
    w.ui.usbUnpackBtn->setEnabled(false);
    w.ui.actionUnpackDepth->setEnabled(false);
    w.handleShowPackError("Fail to pack logo");
    EXPECT_TRUE(w.ui.usbPackBtn->isEnabled());
    EXPECT_TRUE(w.ui.usbUnpackBtn->isEnabled());
    EXPECT_TRUE(w.ui.actionUnpackDepth->isEnabled());
    EXPECT_TRUE(boxes().contains("Pack Error | Fail to pack logo | Ok"));
}

// The editors as the default-settings loaders connect them.
void connectEditors(CvxUITool &w) {
    using Index = void (QComboBox::*)(int);
    // The currentIndexChanged overload that passes the text is deprecated in later Qt 5 releases.
    // The warning is silenced up to the pop, so other deprecated uses are still reported.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    using Text = void (QComboBox::*)(const QString &);
    // The declared pointer type picks the QString overload of the signal; without it the address
    // would be ambiguous. The static_cast below does the same for the int overload.
    const Text text = &QComboBox::currentIndexChanged;
    QT_WARNING_POP
    QObject::connect(w.ui.comboBox_FontSize, static_cast<Index>(&QComboBox::currentIndexChanged), &w,
                     &CvxUITool::handleFontSizeChanged);
    QObject::connect(w.ui.comboBox_Language, text, &w, &CvxUITool::handleLanguage);
    QObject::connect(w.ui.comboBox_TimeZone, text, &w, &CvxUITool::handleTimeZone);
    QObject::connect(w.ui.comboBox_ScreenTimeout, text, &w, &CvxUITool::handleScreenTimeout);
    QObject::connect(w.ui.comboBox_TimeFormat, text, &w, &CvxUITool::handleTimeFormat);
    QObject::connect(w.ui.comboBox_InputMethod, text, &w, &CvxUITool::handleInputMethodCom);
    QObject::connect(w.ui.lineEdit_Brightness, &QLineEdit::editingFinished, &w,
                     &CvxUITool::handleBrightnessEdit);
    QObject::connect(w.ui.lineEdit_HomePage, &QLineEdit::editingFinished, &w, &CvxUITool::handleHomePageEdit);
    QObject::connect(w.ui.vendorEdit, &QLineEdit::editingFinished, &w, &CvxUITool::handleSetVendor);
    QObject::connect(w.ui.productEdit, &QLineEdit::editingFinished, &w, &CvxUITool::handleProductEdit);
    QObject::connect(w.ui.modelEdit, &QLineEdit::editingFinished, &w, &CvxUITool::handleModelEdit);
    QObject::connect(w.ui.diskEdit, &QLineEdit::editingFinished, &w, &CvxUITool::handleDiskEdit);
}

// Every editor changes once.
void fireEditors(CvxUITool &w) {
    for (QComboBox *c : {w.ui.comboBox_FontSize, w.ui.comboBox_Language, w.ui.comboBox_TimeZone,
                         w.ui.comboBox_ScreenTimeout, w.ui.comboBox_TimeFormat, w.ui.comboBox_InputMethod}) {
        // Adding items to an empty combo box makes the first one current and emits the signal too,
        // so an editor can fire more than once here. The caller therefore checks for at least one
        // line.
        if (c->count() < 2) {
            c->addItems({"one", "two"});
        }
        // setCurrentIndex emits nothing when the index stays the same, so the target is picked to
        // differ: 0 goes to 1, and anything else, such as 1, goes to 0. A second call of
        // fireEditors thus fires again.
        c->setCurrentIndex(c->currentIndex() == 0 ? 1 : 0);
    }
    for (QLineEdit *e : {w.ui.lineEdit_Brightness, w.ui.lineEdit_HomePage, w.ui.vendorEdit, w.ui.productEdit,
                         w.ui.modelEdit, w.ui.diskEdit}) {
        emit e->editingFinished();
    }
}

// Fires the editors while connected and again after disconnectSettingEditors. The first round
// proves that the handlers do log; without it the unchanged counts of the second round would prove
// nothing.
TEST_F(WindowTest, DisconnectingTheEditorsSilencesAllTwelveHandlers) {
    CvxUITool &w = window();
    // Each handler logs one line starting with its setting's name.
    const QStringList lines = {"setFontSize ",         "setLanguage ",   "setTimeZone ",
                               "setSreenOffTimeOut ",  "setTimeFormat ", "setDefaultInputMethod ",
                               "setScreenBrightness ", "setHomePage ",   "setVendor ",
                               "setProduct ",          "setModel ",      "setDiskName "};
    connectEditors(w);
    fireEditors(w);
    const QString before = QString::fromLocal8Bit(logText());
    for (const QString &l : lines) {
        EXPECT_GE(before.count(l), 1) << l.toStdString();
    }
    w.disconnectSettingEditors();
    fireEditors(w);
    const QString after = QString::fromLocal8Bit(logText());
    for (const QString &l : lines) {
        EXPECT_EQ(after.count(l), before.count(l)) << l.toStdString();
    }
}

// ---- The pack-input check ---------------------------------------------------

struct CheckCase {
    const char *brightness;
    bool mediaEnabled;
    const char *media;
    bool dataEnabled;
    const char *data;
    bool passes;
    // The flags and the stored sizes are compared on a pass only, so in a refused case these
    // values are fillers.
    bool packMedia;
    bool packData;
    const char *box;  // the error box, or nullptr
};

class CheckPackTest : public WindowTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckPackTest, DecidesAndSetsThePackFlags) {
    const CheckCase &c = GetParam();
    CvxUITool &w = window();
    // Flags left from an earlier pack must not survive a field now disabled.
    w.setPackMediaPartition(true);
    w.setPackDataPartition(true);
    w.ui.lineEdit_Brightness->setText(c.brightness);
    w.ui.lineEdit_MediaPartition->setEnabled(c.mediaEnabled);
    w.ui.lineEdit_MediaPartition->setText(c.media);
    w.ui.lineEdit_DataPartitionSize->setEnabled(c.dataEnabled);
    w.ui.lineEdit_DataPartitionSize->setText(c.data);
    EXPECT_EQ(w.CheckPack(), c.passes);
    if (c.passes) {
        EXPECT_EQ(w.packMediaPartition(), c.packMedia);
        EXPECT_EQ(w.packDataPartition(), c.packData);
        if (c.mediaEnabled) {
            EXPECT_EQ(w.mediaPartitionSize, c.media);
        }
        if (c.dataEnabled) {
            EXPECT_EQ(w.dataPartitionSize(), c.data);
        }
    }
    if (c.box) {
        EXPECT_TRUE(boxes().contains(QString("Error | %1 | Ok").arg(c.box))) << boxes().toStdString();
    } else {
        EXPECT_TRUE(boxes().isEmpty()) << boxes().toStdString();
    }
}

// 255 is the highest brightness that passes and 256 is refused. An empty text or abc passes, since
// the range check does not refuse text that is no number. Media refuses both 0 and an empty size,
// while fractions such as 512.5 are accepted. The row with 512 in a disabled media field is
// stopped by the data size 0.
INSTANTIATE_TEST_SUITE_P(
    Inputs, CheckPackTest,
    ::testing::Values(
        CheckCase{"255", false, "", false, "", true, false, false, nullptr},
        CheckCase{"256", false, "", false, "", false, false, false, "Brighntess value exceed range!"},
        CheckCase{"999", true, "1", true, "1", false, false, false, "Brighntess value exceed range!"},
        CheckCase{"", false, "", false, "", true, false, false, nullptr},
        CheckCase{"abc", false, "", false, "", true, false, false, nullptr},
        CheckCase{"100", true, "0", false, "", false, false, false, "MediaPartition size is no!"},
        CheckCase{"100", true, "", false, "", false, false, false, "MediaPartition size is no!"},
        CheckCase{"100", true, "512.5", false, "", true, true, false, nullptr},
        CheckCase{"100", false, "512", true, "0", false, false, false, "DataPartition size is 0!"},
        CheckCase{"100", false, "", true, "4", true, false, true, nullptr},
        CheckCase{"100", true, "2", true, "0.5", true, true, true, nullptr}));

// ---- The key table and keys.conf --------------------------------------------

TEST_F(WindowTest, KeyTableHoldsTheCatalogueAndTenFreeRowsAndIsRebuiltWhole) {
    CvxUITool &w = window();
    w.handleLoadKeyUI(0);
    QTableWidget *t = w.ui.tableWidget_Key;
    // The 33 rows are 23 catalogue entries, rows 0 to 22, followed by the 10 free ones, rows 23 to
    // 32.
    ASSERT_EQ(t->rowCount(), 33);
    ASSERT_EQ(t->columnCount(), 3);
    EXPECT_EQ(t->horizontalHeaderItem(0)->text(), "Key name");
    EXPECT_EQ(t->horizontalHeaderItem(1)->text(), "File Name");
    EXPECT_EQ(t->horizontalHeaderItem(2)->text(), "Burn or not");
    EXPECT_EQ(t->columnWidth(0), 200);
    EXPECT_EQ(t->columnWidth(1), 250);
    EXPECT_EQ(t->columnWidth(2), 110);
    // Samples the edges: the first and last catalogue rows, one between them, and the first and
    // last free rows.
    const struct {
        int row;
        const char *name, *file, *hint;
    } rows[] = {
        {0, "mac", "mac_ether.ini", "For mac"},
        {16, "attestationkeybox", "vornlock", "all attestationkeybox key place in vornlock directory"},
        {22, "KEY_PROVISION_MGKID", "mgkid.bin.factory.enc", "Provision MGKID Key"},
        {23, "", "", ""},
        {32, "", "", ""}};
    for (const auto &r : rows) {
        EXPECT_EQ(t->item(r.row, 0)->text(), r.name) << r.row;
        EXPECT_EQ(t->item(r.row, 0)->toolTip(), r.hint) << r.row;
        EXPECT_EQ(t->item(r.row, 1)->text(), r.file) << r.row;
    }
    for (int i = 0; i < 33; ++i) {
        EXPECT_TRUE(t->item(i, 0)->flags() & Qt::ItemIsEditable) << i;
        EXPECT_TRUE(t->item(i, 1)->flags() & Qt::ItemIsEditable) << i;
        EXPECT_FALSE(t->item(i, 2)->flags() & Qt::ItemIsEditable) << i;
        EXPECT_TRUE(t->item(i, 2)->flags() & Qt::ItemIsUserCheckable) << i;
        EXPECT_EQ(t->item(i, 2)->checkState(), Qt::Unchecked) << i;
    }
    // Changes a tick and a name, then rebuilds. The cells are fetched again afterwards, because a
    // rebuild may replace the items and leave old pointers dangling.
    t->item(3, 2)->setCheckState(Qt::Checked);
    t->item(3, 0)->setText("edited");
    w.LoadKeyUI();
    EXPECT_EQ(t->item(3, 2)->checkState(), Qt::Unchecked);
    EXPECT_EQ(t->item(3, 0)->text(), "usid");
}

struct KeysConfCase {
    // Row numbers in the order in which the test ticks them, which need not be the order in the
    // file.
    QList<int> ticked;
    QList<QPair<int, QString>> names;  // column-0 edits
    QByteArray expected;
};

class KeysConfTest : public WindowTest, public ::testing::WithParamInterface<KeysConfCase> {};

// Edits and ticks rows, saves them through handleSetKeyscfgFile and compares the raw bytes. The
// folder is made first because saving does not create it.
TEST_P(KeysConfTest, TickedRowsInRowOrderWithCrLf) {
    const KeysConfCase &c = GetParam();
    CvxUITool &w = window();
    mkdirs("tmp/level1");
    // This text is longer than several of the expected outputs, so a save that did not truncate
    // the file would leave its tail behind.
    write("tmp/level1/keys.conf", "stale text that must go\r\n");
    w.LoadKeyUI();
    for (const auto &n : c.names) {
        w.ui.tableWidget_Key->item(n.first, 0)->setText(n.second);
    }
    w.ui.tableWidget_Key->item(5, 1)->setText("renamed.bin");  // the file name is written nowhere
    for (int row : c.ticked) {
        w.ui.tableWidget_Key->item(row, 2)->setCheckState(Qt::Checked);
    }
    w.handleSetKeyscfgFile();
    EXPECT_EQ(read("tmp/level1/keys.conf"), c.expected);
    EXPECT_TRUE(w.keysConfigured);
    EXPECT_TRUE(boxes().contains("Info | Set Key configration success! | Ok"));
}

// The first case ticks row 16 before row 0, yet mac comes first: the file follows the table from
// top to bottom. With nothing ticked the file is written empty. In the last case four Cyrillic
// letters give four question marks, é gives the byte E9, and the key symbol gives a single
// question mark although it takes two UTF-16 units in a QString.
INSTANTIATE_TEST_SUITE_P(
    Selections, KeysConfTest,
    ::testing::Values(KeysConfCase{{16, 0}, {}, "mac\r\nattestationkeybox\r\n"}, KeysConfCase{{}, {}, ""},
                      KeysConfCase{{5}, {{5, "hdcp2_new"}}, "hdcp2_new\r\n"},
                      // a free row ticked without a name still writes its line
                      KeysConfCase{{32}, {}, "\r\n"},
                      // letters outside Latin-1 become one "?" each, Latin-1 ones one byte
                      KeysConfCase{
                          {23, 24},
                          {{23, QString::fromUtf8("ключ")}, {24, QString::fromUtf8("clé\U0001F511")}},
                          QByteArray("????\r\ncl\xE9?\r\n")}));

TEST_F(WindowTest, KeysConfThatCannotBeCreatedIsLoggedAndStillReported) {
    CvxUITool &w = window();
    w.LoadKeyUI();
    w.handleSetKeyscfgFile();  // no tmp/level1 folder
    EXPECT_TRUE(logText().contains("[info]:Can not creat keys.conf!\n"));
    // The flag is set although no file was written. addKeysConfToImageCfg then finds no keys.conf
    // and returns false with a log line of its own.
    EXPECT_TRUE(w.keysConfigured);
    EXPECT_TRUE(boxes().contains("Info | Set Key configration success! | Ok"));
}

// ---- keys.conf in image.cfg ---------------------------------------------------

const QByteArray kEntry = "file=\"keys.conf\" main_type=\"conf\" sub_type=\"keys\"";

struct InsertCase {
    // Becomes the suffix of the test name, so it must be unique and made of letters, digits or
    // underscores.
    const char *name;
    QByteArray before;
    QByteArray after;  // after one and after two runs
    bool result;
    const char *logLine;  // nullptr: none of the failure lines
};

class AddKeysConfTest : public WindowTest, public ::testing::WithParamInterface<InsertCase> {};

// Runs the edit twice on the same file. The second run has to recognise the entry written by the
// first, so that a repeated pack does not list keys.conf twice.
TEST_P(AddKeysConfTest, InsertsOnceAfterTheHeaderLine) {
    const InsertCase &c = GetParam();
    CvxUITool &w = window();
    write("tmp/level1/keys.conf", "mac\r\n");
    write("tmp/level1/image.cfg", c.before);
    // Takes the place of a save on the Keys page. Without the flag the function returns true and
    // edits nothing.
    w.keysConfigured = true;
    EXPECT_EQ(w.addKeysConfToImageCfg(), c.result);
    EXPECT_EQ(read("tmp/level1/image.cfg"), c.after);
    EXPECT_EQ(w.addKeysConfToImageCfg(), c.result);
    EXPECT_EQ(read("tmp/level1/image.cfg"), c.after);
    const QString log = QString::fromLocal8Bit(logText());
    // One line for both runs together when the list changed, and none when the entry was already
    // there or could not be placed.
    EXPECT_EQ(log.count("[info]:add keys.conf to image.cfg\n"), c.after != c.before ? 1 : 0);
    if (c.logLine) {
        EXPECT_TRUE(log.contains(QString("[info]:") + c.logLine)) << log.toStdString();
    }
}

QByteArray big() {
    // The header line is 13 characters plus CR and LF, so the entry belongs at offset 15, where
    // the Large case inserts it. The 70000 filler bytes carry the text past 65536.
    return "[LIST_NORMAL]\r\n" + QByteArray(70000, 'x') + "\r\n[LIST_VERIFY]\r\n";
}

// The entry goes right behind the line feed that ends the header line and is followed by CR, LF
// and one more LF, also in a list with plain LF. Listed shows that the file name decides: an entry
// with another main_type is left as it is. The header is matched with its case. In NoLineEnd the
// header is found but no line feed follows it, which gives a different log line.
INSTANTIATE_TEST_SUITE_P(
    Lists, AddKeysConfTest,
    ::testing::Values(
        InsertCase{"CrLf", "[LIST_NORMAL]\r\nfile=\"a.bin\"\r\n[LIST_VERIFY]\r\n",
                   "[LIST_NORMAL]\r\n" + kEntry + "\r\n\nfile=\"a.bin\"\r\n[LIST_VERIFY]\r\n", true, nullptr},
        InsertCase{"Lf", "x\n[LIST_NORMAL]\nfile=\"a.bin\"\n",
                   "x\n[LIST_NORMAL]\n" + kEntry + "\r\n\nfile=\"a.bin\"\n", true, nullptr},
        InsertCase{"Listed", "[LIST_NORMAL]\r\nfile=\"keys.conf\" main_type=\"x\"\r\n",
                   "[LIST_NORMAL]\r\nfile=\"keys.conf\" main_type=\"x\"\r\n", true, nullptr},
        InsertCase{"NoHeader", "[LIST_normal]\r\nfile=\"a.bin\"\r\n", "[LIST_normal]\r\nfile=\"a.bin\"\r\n",
                   false, "Cannot find [LIST_NORMAL]\n"},
        InsertCase{"NoLineEnd", "file=\"a.bin\"\n[LIST_NORMAL]", "file=\"a.bin\"\n[LIST_NORMAL]", false,
                   "Cannot find \n"},
        // past 64 KiB the list is still edited whole, nothing of it lost
        InsertCase{"Large", big(), QByteArray(big()).insert(15, kEntry + "\r\n\n"), true, nullptr}),
    [](const ::testing::TestParamInfo<InsertCase> &i) { return std::string(i.param.name); });

// Walks through three states that leave image.cfg untouched: no selection saved, a saved one whose
// file is gone, and a saved but empty one. The first returns true, the other two false.
TEST_F(WindowTest, KeysConfNotSavedMissingOrEmptyLeavesTheListAlone) {
    const QByteArray list = "[LIST_NORMAL]\r\nfile=\"a.bin\"\r\n";
    CvxUITool &w = window();
    write("tmp/level1/image.cfg", list);
    write("tmp/level1/keys.conf", "mac\r\n");
    // Nothing saved since the unpack: nothing to do.
    EXPECT_TRUE(w.addKeysConfToImageCfg());
    EXPECT_EQ(read("tmp/level1/image.cfg"), list);

    w.keysConfigured = true;
    QFile::remove(at("tmp/level1/keys.conf"));
    EXPECT_FALSE(w.addKeysConfToImageCfg());
    EXPECT_TRUE(logText().contains("[info]:no have ./tmp/level1/keys.conf\n"));

    // An empty selection is deleted, so a key pack then asks for one.
    write("tmp/level1/keys.conf", "");
    EXPECT_FALSE(w.addKeysConfToImageCfg());
    EXPECT_FALSE(exists("tmp/level1/keys.conf"));
    EXPECT_EQ(read("tmp/level1/image.cfg"), list);
    w.handlePack_Key();
    EXPECT_TRUE(boxes().contains("Error | keys.conf is not found,Please SetKeycfg first! | Ok"));
    EXPECT_FALSE(exists("tmp/level1/imageKey.cfg"));
}

// The selection counts as saved and the list could take the entry, yet image.cfg stays as it was.
// The output file must therefore be settled before the keys entry is inserted, or a cancel would
// leave an edited list behind.
TEST_F(WindowTest, KeyPackWithoutAnOutputFileWritesNothing) {
    CvxUITool &w = window();
    write("tmp/level1/keys.conf", "mac\r\n");
    write("tmp/level1/image.cfg", "[LIST_NORMAL]\r\n");
    w.keysConfigured = true;
    w.handlePack_Key();  // the save dialog is cancelled
    EXPECT_TRUE(logText().contains("[info]:Pack file empty!\n"));
    EXPECT_FALSE(exists("tmp/level1/imageKey.cfg"));
    EXPECT_EQ(read("tmp/level1/image.cfg"), "[LIST_NORMAL]\r\n");
}

// ---- The key image's list -----------------------------------------------------

struct FilterCase {
    const char *name;
    QByteArray in;
    QByteArray out;
};

class KeyListTest : public ::testing::TestWithParam<FilterCase> {};

// Besides dropping entries, the function ends the text at the first [LIST_VERIFY] or NUL byte and
// writes line ends as CR LF, so input with plain LF changes even where no entry is dropped.
TEST_P(KeyListTest, KeepsOnlyWhatAKeyImageCarries) {
    EXPECT_EQ(keyImageList(GetParam().in), GetParam().out);
}

// Of these eleven entries nine are dropped: gpt.bin and the eight partition images. The USB entry
// and keys.conf stay. The text boot.PARTITION does not occur in bootloader.PARTITION, so matching
// one does not cover the other.
const QByteArray kWhole =
    "[LIST_NORMAL]\r\n"
    "file=\"gpt.bin\" main_type=\"bin\" sub_type=\"gpt\"\r\n"
    "file=\"usb_flow.cvx\" main_type=\"USB\" sub_type=\"DDR\"\r\n"
    "file=\"logo.PARTITION\" main_type=\"PARTITION\" sub_type=\"logo\"\r\n"
    "file=\"boot.PARTITION\" main_type=\"PARTITION\" sub_type=\"boot\"\r\n"
    "file=\"system.PARTITION\" main_type=\"PARTITION\" sub_type=\"system\"\r\n"
    "file=\"recovery.PARTITION\" main_type=\"PARTITION\" sub_type=\"recovery\"\r\n"
    "file=\"bootloader.PARTITION\" main_type=\"PARTITION\" sub_type=\"bootloader\"\r\n"
    "file=\"data.PARTITION\" main_type=\"PARTITION\" sub_type=\"data\"\r\n"
    "file=\"media.PARTITION\" main_type=\"PARTITION\" sub_type=\"media\"\r\n"
    "file=\"cus_config.PARTITION\" main_type=\"PARTITION\" sub_type=\"cus_config\"\r\n"
    "file=\"keys.conf\" main_type=\"conf\" sub_type=\"keys\"\r\n";

// A boot.PARTITION anywhere in a line costs the whole line, while a gpt.bin entry is cut from its
// own start through the line end, so the two blanks before it move to the next line. In
// JoinedByARemoval, cutting the logo entry joins the pieces around it into a new gpt.bin entry, so
// the text has to be searched again after a removal. CutAtNul passes the length itself, because a
// QByteArray made from a plain C string would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Lists, KeyListTest,
    ::testing::Values(
        FilterCase{"AllNineOut", kWhole,
                   "[LIST_NORMAL]\r\nfile=\"usb_flow.cvx\" main_type=\"USB\" sub_type=\"DDR\"\r\n"
                   "file=\"keys.conf\" main_type=\"conf\" sub_type=\"keys\"\r\n"},
        FilterCase{"VerifyCut",
                   "[LIST_NORMAL]\r\nfile=\"a\"\r\n[LIST_VERIFY]\r\nfile=\"b\"\r\n[LIST_VERIFY]\r\n",
                   "[LIST_NORMAL]\r\nfile=\"a\"\r\n"},
        FilterCase{"LowerCaseStays", "file=\"boot.partition\" x\nfile=\"recovery.partition\" y\n",
                   "file=\"boot.partition\" x\r\nfile=\"recovery.partition\" y\r\n"},
        FilterCase{"MentionCostsItsLine", "a\n# boot.PARTITION is rebuilt\nb\n", "a\r\nb\r\n"},
        FilterCase{"MentionOnTheLastLine", "a\nkeep boot.PARTITION", "a\r\n"},
        FilterCase{"EntryStartsMidLine", "  file=\"gpt.bin\" x\nb\n", "  b\r\n"},
        FilterCase{"EntryWithoutLineEnd", "a\nfile=\"gpt.bin\" x", "a\r\n"},
        FilterCase{"CutAtNul", QByteArray("a\nb\0file=\"gpt.bin\"\n", sizeof("a\nb\0file=\"gpt.bin\"\n") - 1),
                   "a\r\nb"},
        FilterCase{"RepeatedSameLine", "file=\"gpt.bin\" x\na\nfile=\"gpt.bin\" x\n", "a\r\n"},
        // entries of one item that differ, or that a removal joins, go too
        FilterCase{"DifferentLinesOfOneItem", "file=\"gpt.bin\" x\na\nfile=\"gpt.bin\" y\n", "a\r\n"},
        FilterCase{"JoinedByARemoval", "file=\"gpt.bfile=\"logo.PARTITION\" x\nin\" y\nz\n", "z\r\n"},
        FilterCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<FilterCase> &i) { return std::string(i.param.name); });

}  // namespace
