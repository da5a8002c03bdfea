// The drive-choice dialog over injected drive tables: the removable drives
// in the system's order without floppies, the first one preselected, and
// the chosen one handed back by OK.
#include <QComboBox>
#include <QPushButton>

#include "dialogs/total_nand_size_dlg.h"
#include "window_fixture.h"

using namespace tailorix_test;

// Feeds the dialog a text table of drives, written to a file and named by TAILORIX_DRIVES, then
// reads the combo box, the dialog result and selectedDisk. The variable must be set before the
// dialog is built, because the tests read its list straight after construction. The suppression
// hook needs C linkage and a place outside the unnamed namespace, or LeakSanitizer would not find
// it; it drops leak reports with libfontconfig in the stack.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

struct DriveTable {
    const char *name;
    const char *table;
    QStringList listed;
    const char *selected;  // after OK on the preselected drive
};
// Must stay in DriveTable's namespace, where GoogleTest finds it by argument lookup when it prints
// a failing row.
void PrintTo(const DriveTable &row, std::ostream *os) {
    *os << row.name;
}

class NandDiskTest : public WindowTest, public ::testing::WithParamInterface<DriveTable> {
protected:
    void TearDown() override {
        qunsetenv("TAILORIX_DRIVES");
        WindowTest::TearDown();
    }
};

TEST_P(NandDiskTest, ListsTheRemovableDrivesAndOkTakesTheCurrentOne) {
    const DriveTable &c = GetParam();
    write("drives", c.table);
    qputenv("TAILORIX_DRIVES", QFile::encodeName(at("drives")));
    QTotalNandSize dialog;
    QStringList listed;
    for (int i = 0; i < dialog.comboBox_DISK->count(); ++i) {
        listed << dialog.comboBox_DISK->itemText(i);
    }
    EXPECT_EQ(listed, c.listed);
    // Qt reports index -1 for a combo box without entries.
    EXPECT_EQ(dialog.comboBox_DISK->currentIndex(), c.listed.isEmpty() ? -1 : 0);
    EXPECT_EQ(dialog.selectedDisk, "");
    EXPECT_TRUE(dialog.lineEdit_NandSize->isHidden());
    dialog.pushButton_OK->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.selectedDisk, c.selected);
}

// Size alone does not decide what counts as a floppy: G: stays with 8000 or 1, while B: goes with
// 1. E: is listed even without a size field.
INSTANTIATE_TEST_SUITE_P(
    Tables, NandDiskTest,
    ::testing::Values(
        DriveTable{
            "RemovableFixedAndFloppy",
            "A: removable 1474560\nC: fixed 500107862016\nE: removable 17179869184\nG: removable 8000\n",
            {"E:", "G:"},
            "E:"},
        DriveTable{"TableOrderNotLetterOrder",
                   "G: removable 1\nB: removable 1\nF: cdrom 1\nE: removable\n",
                   {"G:", "E:"},
                   "G:"},
        DriveTable{"Empty", "", {}, ""}, DriveTable{"OnlyFixed", "C: fixed 1\nD: cdrom 1\n", {}, ""}),
    [](const auto &info) { return std::string(info.param.name); });

class NandDiskAnswers : public WindowTest {};

// Cancel rejects without a choice; the answer hook's "disk NAME" picks a drive.
TEST_F(NandDiskAnswers, CancelRejectsAndTheHookPicksByName) {
    write("drives", "E: removable 1\nG: removable 2\n");
    qputenv("TAILORIX_DRIVES", QFile::encodeName(at("drives")));
    {
        QTotalNandSize dialog;
        dialog.comboBox_DISK->setCurrentIndex(1);
        dialog.pushButton_Cancel->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(dialog.selectedDisk, "");
    }
    // Bare "disk" accepts the preselected E:, while a drive missing from the table, such as Z:,
    // ends in a rejection.
    const std::pair<const char *, const char *> plays[] = {
        {"disk G:", "G:"}, {"disk", "E:"}, {"disk Z:", ""}, {"cancel", ""}};
    for (const auto &play : plays) {
        QTotalNandSize dialog;
        dialog.show();
        dialog.playAnswer(play.first);
        EXPECT_EQ(dialog.selectedDisk, play.second) << play.first;
        EXPECT_EQ(dialog.result(), *play.second ? QDialog::Accepted : QDialog::Rejected) << play.first;
    }
    // This fixture does not inherit NandDiskTest's TearDown, so the test clears the process-wide
    // variable itself.
    qunsetenv("TAILORIX_DRIVES");
}

}  // namespace
