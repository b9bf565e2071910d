// Dialog 129: its opening state and what "&Next >" does for each choice,
// with recording stand-ins of install and the uninstaller in a temporary
// directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>

#include <cstdio>
#include <memory>

#include "maintdlg.h"
#include "mhdebug.h"
#include "support.h"
#include "texts.h"

using namespace maintain;
using testing_support::ReadFile;
using testing_support::WaitForFile;
using testing_support::WriteFile;

namespace {

// Where a test leaves a picture of the dialog, beside the other programs' windows.
QString ScreenshotPath(const char* name) {
    // mkpath also succeeds when the directory is already there, so the screenshot tests can run in
    // whatever order. Its own result is not looked at; a directory that could not be made shows up
    // when the caller's save returns false.
    QDir().mkpath(QStringLiteral(MAINTAIN_SCREENSHOT_DIR));
    return QStringLiteral(MAINTAIN_SCREENSHOT_DIR "/%1.png").arg(QLatin1String(name));
}

// Records the arguments it was started with, one a line, in ran-<its name>.
constexpr char RECORDER[] =
    "#!/bin/sh\n"
    "out=\"$(dirname \"$0\")/ran-$(basename \"$0\")\"\n"
    "printf '%s\\n' \"$@\" > \"$out.part\" && mv \"$out.part\" \"$out\"\n";

// A test puts its recorders into dir first, then opens the dialog on that directory, chooses,
// clicks, and finally compares what ran, which boxes were shown and what the dialog says.
class DialogTest : public ::testing::Test {
protected:
    void AddRecorder(const std::string& name, int mode = 0755) {
        WriteFile(dir.file(name), RECORDER, mode);
    }
    // The arguments the stand-in name received, or "(never ran)".
    std::string Recorded(const std::string& name) {
        std::string record = dir.file("ran-" + name);
        return WaitForFile(record) ? ReadFile(record) : "(never ran)";
    }
    // That nothing ran cannot be waited for, so a stray program gets 300 ms to leave its record. A
    // test that adds a recorder under a new name must add that name to the list below, or a wrong
    // start of it goes unnoticed.
    bool AnythingRan() {
        QThread::msleep(300);
        for (const char* name : {"install", "unins000", "unins001", "uninstall", "UNINSTALL"}) {
            if (testing_support::Exists(dir.file(std::string("ran-") + name))) return true;
        }
        return false;
    }
    // Pending events are processed here, so that showing the window has taken effect before a test
    // looks at focus, visibility or pixels. The reference stays good until the fixture ends or
    // OpenDialog is called again, which replaces the dialog.
    MaintenanceDialog& OpenDialog() {
        dialog = std::make_unique<MaintenanceDialog>(QString::fromStdString(dir.path()));
        dialog->show();
        QApplication::processEvents();
        return *dialog;
    }
    // The casts here and in Click are unchecked: the id must be that of a radio button here and of
    // a push button there. click() acts as the user's click does, so it also unchecks the other
    // choices of the group.
    void Choose(int id) { static_cast<QRadioButton*>(dialog->Item(id))->click(); }
    void Click(int id) { static_cast<QPushButton*>(dialog->Item(id))->click(); }
    QString TextOf(int id) {
        // QLabel and QAbstractButton each have a text() but no common base that declares it, so
        // the label is tried first and everything else is taken for a button. The id must
        // therefore belong to one of the two. Button texts come back with their "&" mark.
        QWidget* item = dialog->Item(id);
        if (auto* label = qobject_cast<QLabel*>(item)) return label->text();
        return static_cast<QAbstractButton*>(item)->text();
    }

    // Members are destroyed in reverse order: the dialog goes first, while the box recorder and
    // the directory it was opened on still exist. Keep dir and boxes declared above dialog.
    testing_support::TempDir dir;
    testing_support::RecordingPresenter boxes;
    std::unique_ptr<MaintenanceDialog> dialog;
};

TEST_F(DialogTest, OpensWithRemoveCheckedAndNextFocused) {
    MaintenanceDialog& d = OpenDialog();
    EXPECT_EQ(d.windowTitle(), "Program Maintenance");
    EXPECT_FALSE(d.windowIcon().isNull());
    EXPECT_TRUE(static_cast<QRadioButton*>(d.Item(ID_REMOVE))->isChecked());
    EXPECT_FALSE(static_cast<QRadioButton*>(d.Item(ID_MODIFY))->isChecked());
    EXPECT_FALSE(static_cast<QRadioButton*>(d.Item(ID_REPAIR))->isChecked());
    // focusWidget() of a window names the child that has or would get the focus, so this holds
    // even when the test window is not the active one.
    EXPECT_EQ(d.focusWidget(), d.Item(ID_NEXT));
    EXPECT_TRUE(static_cast<QPushButton*>(d.Item(ID_NEXT))->isDefault());
    // The message view exists from the start, hidden and with a placeholder text; a click on Next
    // is what brings it up.
    EXPECT_FALSE(d.Item(ID_MESSAGE)->isVisible());
    EXPECT_EQ(TextOf(ID_MESSAGE), TEXT_MESSAGE_PLACEHOLDER);
    EXPECT_EQ(TextOf(ID_TITLE), TEXT_DIALOG_TITLE);
    EXPECT_EQ(TextOf(ID_SUBTITLE), TEXT_SUBTITLE);
    EXPECT_EQ(TextOf(ID_NEXT), "&Next >");
    EXPECT_EQ(TextOf(ID_CANCEL), "&Cancel");
    EXPECT_EQ(d.Item(ID_TITLE)->font().weight(), QFont::DemiBold);
    EXPECT_EQ(d.Item(ID_SUBTITLE)->font().weight(), QFont::Normal);
    EXPECT_EQ(static_cast<QLabel*>(d.Item(ID_PRODUCT_ICON))->pixmap().size(), QSize(48, 48));
}

TEST_F(DialogTest, LayoutIsInDialogUnitsOfItsFont) {
    MaintenanceDialog& d = OpenDialog();
    DialogUnits units;
    QFont font = d.font();
    // The units are measured afresh from the dialog's font instead of being taken from d.Units(),
    // so the expected rectangles do not depend on the dialog's own result. Without them the rest
    // would compare against unset values, hence the ASSERT.
    ASSERT_TRUE(DialogUnitsOfFont(&font, &units));
    EXPECT_EQ(units.charWidth, d.Units().charWidth);
    EXPECT_EQ(d.size(), DialogRect(units, 0, 0, 330, 220).size());
    struct Placed {
        int id, x, y, width, height;
    };
    // Positions are in dialog units. Next ends at 217 + 50 = 267, which leaves 6 units before
    // Cancel at 273. The message view spans 46 to 180 downwards and so covers the three choices,
    // which lie between 51 and 150; that is why they must be hidden while it shows.
    for (Placed p : {Placed{ID_TITLE, 12, 8, 154, 9}, Placed{ID_SUBTITLE, 21, 19, 164, 8},
                     Placed{ID_MODIFY, 18, 51, 79, 11}, Placed{ID_REPAIR, 18, 94, 79, 11},
                     Placed{ID_REMOVE, 18, 139, 79, 11}, Placed{ID_MESSAGE, 12, 46, 307, 134},
                     Placed{ID_NEXT, 217, 200, 50, 14}, Placed{ID_CANCEL, 273, 200, 50, 14}}) {
        // geometry() is relative to the parent widget, so these numbers hold only while the
        // controls' parent starts at the dialog's origin.
        EXPECT_EQ(d.Item(p.id)->geometry(), DialogRect(units, p.x, p.y, p.width, p.height))
            << "control " << p.id;
    }
    // The product icon keeps its position and takes the size of its picture.
    EXPECT_EQ(d.Item(ID_PRODUCT_ICON)->geometry().topLeft(),
              DialogRect(units, 296, 3, 20, 20).topLeft());
}

TEST_F(DialogTest, ScreenshotShowsTheWhiteBandAboveTheUpperLine) {
    MaintenanceDialog& d = OpenDialog();
    // grab() renders the widget itself, so other windows lying over it do not matter. The picture
    // is saved before the pixels are checked, which leaves it to look at when a check fails.
    QImage picture = d.grab().toImage();
    QString screenshot = ScreenshotPath("maintain-dialog");
    EXPECT_TRUE(picture.save(screenshot)) << screenshot.toStdString();
    // Left of the title, between title and icon, and just above the line.
    int line = DialogRect(d.Units(), 0, 35, 330, 1).top();
    // Only the third point follows the font, being the last row above the line. The others sit at
    // fixed pixel rows 2, 10 and 40 and rely on the line lying below row 40.
    for (QPoint white : {QPoint(2, 2), QPoint(d.width() / 2 + 40, 10), QPoint(3, line - 1),
                         QPoint(d.width() - 3, 40)}) {
        EXPECT_EQ(picture.pixelColor(white), QColor(Qt::white)) << white.x() << "," << white.y();
    }
    // Below the band the dialog keeps the system's window colour.
    EXPECT_EQ(picture.pixelColor(3, 70), d.palette().color(QPalette::Window));
    // If the system's window colour were white too, the checks above could not tell the band from
    // the rest of the dialog.
    EXPECT_NE(d.palette().color(QPalette::Window), QColor(Qt::white));
}

// One row of the table below. A row with started set must also set arguments, because the two are
// compared as strings; with started null, arguments is not read.
struct NextCase {
    const char* name;
    int choice;
    // Put into the directory before the dialog opens. Rows that list a second program show that
    // the right one of the two is started.
    std::vector<std::string> standIns;
    const char* started;    // the stand-in that must run, or nullptr
    const char* arguments;  // what it must receive, one a line
    bool ends;              // the launcher ends (Modify, Remove) or stays
    const char* message;    // the message view's text afterwards
    const char* box;        // the "Uninstall" box, or nullptr
};

// GoogleTest finds this overload through the namespace of NextCase, so it must stay in the same
// one. Without it a failing case would be printed as raw bytes.
void PrintTo(const NextCase& c, std::ostream* out) {
    *out << c.name;
}

// DialogTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class NextTest : public DialogTest, public ::testing::WithParamInterface<NextCase> {};

TEST_P(NextTest, StartsTheChosenProgram) {
    const NextCase& c = GetParam();
    for (const std::string& standIn : c.standIns) AddRecorder(standIn);
    MaintenanceDialog& d = OpenDialog();
    Choose(c.choice);
    Click(ID_NEXT);

    if (c.started) {
        EXPECT_EQ(Recorded(c.started), c.arguments);
    } else {
        EXPECT_FALSE(AnythingRan());
    }
    if (c.box) {
        // ASSERT, since shown[0] below must not be read from an empty list.
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].caption, "Uninstall");
        EXPECT_EQ(boxes.shown[0].text, c.box);
        EXPECT_EQ(boxes.shown[0].flags, UI_MB_ICONERROR);
    } else {
        EXPECT_TRUE(boxes.shown.empty());
    }
    EXPECT_EQ(TextOf(ID_MESSAGE), c.message);
    // The fixture still owns the dialog after it has closed, so its result can be read here. The
    // checks after this block concern a dialog that stays open.
    if (c.ends) {
        EXPECT_FALSE(d.isVisible());
        EXPECT_EQ(d.result(), RESULT_PROGRAM_STARTED);
        return;
    }
    // The message view stays until "&Close".
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(d.Item(ID_MESSAGE)->isVisible());
    for (int hidden : {ID_MODIFY, ID_REPAIR, ID_REMOVE, ID_NEXT}) {
        EXPECT_FALSE(d.Item(hidden)->isVisible()) << "control " << hidden;
    }
    EXPECT_EQ(TextOf(ID_CANCEL), "&Close");
    Click(ID_CANCEL);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), RESULT_CLOSED);
}

// "uninstall" and "UNINSTALL" begin with "unins" as well, yet their rows expect the box for a
// missing uninstaller: the search must pass over that name in either case. Repair is the one
// choice that stays open after a successful start, and only then does its text become
// TEXT_REPAIR_COMPLETE.
INSTANTIATE_TEST_SUITE_P(Choices, NextTest,
                         ::testing::Values(NextCase{"RemoveStartsTheUninstallerAndEnds",
                                                    ID_REMOVE,
                                                    {"install", "unins000"},
                                                    "unins000",
                                                    "/SP-\n/SILENT\n",
                                                    true,
                                                    TEXT_REMOVING,
                                                    nullptr},
                                           NextCase{"RemoveTakesAnyUninsName",
                                                    ID_REMOVE,
                                                    {"unins001"},
                                                    "unins001",
                                                    "/SP-\n/SILENT\n",
                                                    true,
                                                    TEXT_REMOVING,
                                                    nullptr},
                                           NextCase{"ModifyStartsInstallAndEnds",
                                                    ID_MODIFY,
                                                    {"install", "unins000"},
                                                    "install",
                                                    "/SP-\n",
                                                    true,
                                                    TEXT_MODIFYING,
                                                    nullptr},
                                           NextCase{"RepairStartsInstallAndStays",
                                                    ID_REPAIR,
                                                    {"install", "unins000"},
                                                    "install",
                                                    "/SP-\n/SILENT\n",
                                                    false,
                                                    TEXT_REPAIR_COMPLETE,
                                                    nullptr},
                                           NextCase{"ModifyWithoutInstall",
                                                    ID_MODIFY,
                                                    {"unins000"},
                                                    nullptr,
                                                    nullptr,
                                                    false,
                                                    TEXT_MODIFYING,
                                                    TEXT_NO_INSTALLER},
                                           NextCase{"RepairWithoutInstall",
                                                    ID_REPAIR,
                                                    {},
                                                    nullptr,
                                                    nullptr,
                                                    false,
                                                    TEXT_REPAIRING,
                                                    TEXT_NO_INSTALLER},
                                           NextCase{"RemoveWithOnlyUninstall",
                                                    ID_REMOVE,
                                                    {"uninstall", "install"},
                                                    nullptr,
                                                    nullptr,
                                                    false,
                                                    TEXT_REMOVING,
                                                    TEXT_NO_UNINSTALLER},
                                           NextCase{"RemoveWithOnlyUninstallInCapitals",
                                                    ID_REMOVE,
                                                    {"UNINSTALL"},
                                                    nullptr,
                                                    nullptr,
                                                    false,
                                                    TEXT_REMOVING,
                                                    TEXT_NO_UNINSTALLER},
                                           NextCase{"RemoveWithoutUninstaller",
                                                    ID_REMOVE,
                                                    {"install"},
                                                    nullptr,
                                                    nullptr,
                                                    false,
                                                    TEXT_REMOVING,
                                                    TEXT_NO_UNINSTALLER}),
                         [](const ::testing::TestParamInfo<NextCase>& info) {
                             // The row's name becomes the end of the test's name, as in
                             // Choices/NextTest.StartsTheChosenProgram/ModifyWithoutInstall. It
                             // must be unique and made of letters and digits.
                             return std::string(info.param.name);
                         });

TEST_F(DialogTest, InstallThatCannotBeStartedIsReportedNotTakenForSuccess) {
    // The file exists but has no execute permission, so the start itself fails. That has a message
    // of its own, apart from TEXT_NO_INSTALLER, and the view must keep TEXT_REPAIRING.
    AddRecorder("install", 0644);
    MaintenanceDialog& d = OpenDialog();
    Choose(ID_REPAIR);
    Click(ID_NEXT);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, TEXT_INSTALLER_NOT_STARTED);
    EXPECT_EQ(TextOf(ID_MESSAGE), TEXT_REPAIRING);
    EXPECT_TRUE(d.isVisible());
}

TEST_F(DialogTest, UninstallerSearchSkipsDirectories) {
    // The directory matches by name, so a search that looked at names alone would stop here and
    // never reach unins001.
    ASSERT_EQ(mkdir(dir.file("unins000").c_str(), 0755), 0);
    AddRecorder("unins001");
    OpenDialog();
    // No Choose is needed, as Remove is checked when the dialog opens.
    Click(ID_NEXT);
    EXPECT_EQ(Recorded("unins001"), "/SP-\n/SILENT\n");
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(DialogTest, DebugLinesNameWhatIsStarted) {
    AddRecorder("unins000");
    OpenDialog();
    // Output is switched to stdout only after the dialog is open, and captured from just before
    // the click, so out holds nothing but what Next writes. The recorder writes to its file and
    // adds nothing.
    mh::DebugSetOutput(mh::DEBUG_SINK_STDOUT, nullptr);
    ::testing::internal::CaptureStdout();
    Click(ID_NEXT);
    std::string out = ::testing::internal::GetCapturedStdout();
    mh::DebugClose();
    // dir.path() ends in a slash, so the names follow it directly. The first line gives the search
    // pattern, the second the file that was found.
    EXPECT_EQ(out, "FilePath: " + dir.path() + "unins*\nRunString: " + dir.path() + "unins000\n");
    Recorded("unins000");
}

TEST_F(DialogTest, MessageViewScreenshot) {
    AddRecorder("install");
    MaintenanceDialog& d = OpenDialog();
    Choose(ID_REPAIR);
    Click(ID_NEXT);
    // Taken after the click, so the picture shows the message view in place of the choices.
    QString screenshot = ScreenshotPath("maintain-dialog-repaired");
    EXPECT_TRUE(d.grab().save(screenshot)) << screenshot.toStdString();
    Recorded("install");
}

}  // namespace
