// Dialogs from templates, the procedure their controls reach, item
// operations, placement, file filters and the single-instance guard.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>
#include <QWidget>
#include <algorithm>
#include <string>
#include <vector>

#include "winhelpr.h"

namespace {

// Every message RecordingProc receives becomes one entry, in order of arrival; tests compare
// either the whole list or the entries they filter out of it.
struct Heard {
    unsigned message;
    intptr_t id;
    intptr_t code;
};
std::vector<Heard> g_heard;

intptr_t RecordingProc(QWidget*, unsigned message, intptr_t wParam, intptr_t lParam) {
    // A notification's lParam is an address that differs from run to run, so 0 is stored in its
    // place.
    g_heard.push_back({message, wParam, message == UI_MSG_NOTIFY ? 0 : lParam});
    return 0;
}

// There are two edits, 10 and 15, so that a test can park the focus in one while it works on the
// other. The combo starts without entries, and ItemValuesRoundTrip depends on that.
const DialogControl kControls[] = {
    {0, CONTROL_TEXT, "Label", 5, 5, 60, 8, 0},
    {10, CONTROL_EDIT, "", 5, 20, 60, 12, 0},
    {11, CONTROL_CHECK, "Check", 5, 40, 60, 10, 0},
    {12, CONTROL_COMBO, "", 5, 55, 60, 80, 0},
    {13, CONTROL_SLIDER, "", 5, 75, 80, 15, 0},
    {14, CONTROL_BUTTON, "Go", 90, 5, 40, 15, CONTROL_STYLE_DEFAULT},
    {15, CONTROL_EDIT, "", 90, 20, 60, 12, 0},
};

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The list is emptied before the dialog is built, not after, so a message sent during
        // building or showing would also fail the tests that compare the whole list.
        g_heard.clear();
        DialogUnits units{6, 13};
        DialogBuild(&dialog, units, kControls, std::size(kControls), RecordingProc);
        dialog.show();
        QApplication::processEvents();
    }
    QWidget dialog;
};

TEST(DialogUnits, ConvertAsTheWindowSystemDoes) {
    // The classic 8-point dialog font: 6 x 13 pixels per character.
    DialogUnits units{6, 13};
    // Horizontal units are quarters of the character width and vertical units eighths of its
    // height, rounded to the nearest pixel with halves going up. Here 330 * 6 / 4 = 495, and 220 *
    // 13 / 8 = 357.5 becomes 358.
    EXPECT_EQ(DialogRect(units, 0, 0, 330, 220), QRect(0, 0, 495, 358));
    // Position and size are converted separately: 217 * 6 / 4 = 325.5 gives 326, 200 * 13 / 8 =
    // 325, 50 * 6 / 4 = 75, and 14 * 13 / 8 = 22.75 gives 23.
    EXPECT_EQ(DialogRect(units, 217, 200, 50, 14), QRect(326, 325, 75, 23));
    EXPECT_EQ(DialogRect(units, 0, 35, 330, 1), QRect(0, 57, 495, 2));

    QFont font(QStringLiteral("Liberation Sans"), 8);
    DialogUnits measured;
    ASSERT_EQ(DialogUnitsOfFont(&font, &measured), 1);
    // Real font metrics vary a little between systems, so only loose bounds are checked: a usable
    // width that is smaller than the height.
    EXPECT_GT(measured.charWidth, 3);
    EXPECT_LT(measured.charWidth, measured.charHeight);
}

TEST_F(DialogTest, ControlsArePlacedAndFoundByNumber) {
    EXPECT_EQ(DialogItem(&dialog, 10)->geometry(), DialogRect({6, 13}, 5, 20, 60, 12));
    EXPECT_EQ(DialogItem(&dialog, 99), nullptr);
    EXPECT_TRUE(qobject_cast<QSlider*>(DialogItem(&dialog, 13)));
}

TEST_F(DialogTest, UserActionsReachTheProcedureWithTheControlNumber) {
    QTest::mouseClick(DialogItem(&dialog, 11), Qt::LeftButton);
    QTest::keyClicks(DialogItem(&dialog, 10), "ab");
    static_cast<QSlider*>(DialogItem(&dialog, 13))->triggerAction(QSlider::SliderSingleStepAdd);
    QTest::mouseClick(DialogItem(&dialog, 14), Qt::LeftButton);
    // Heard has no comparison operator, so the entries are copied into tuples, which compare and
    // print member by member.
    std::vector<std::tuple<unsigned, intptr_t, intptr_t>> seen;
    for (const Heard& h : g_heard) seen.emplace_back(h.message, h.id, h.code);
    // The order is that of the actions above. Typing "ab" gives one change per key, and the slider
    // step arrives as a scroll message with code 0 instead of a command.
    EXPECT_EQ(seen, (std::vector<std::tuple<unsigned, intptr_t, intptr_t>>{
                        {UI_MSG_COMMAND, 11, UI_CMD_CLICKED},
                        {UI_MSG_COMMAND, 10, UI_CMD_CHANGE},
                        {UI_MSG_COMMAND, 10, UI_CMD_CHANGE},
                        {UI_MSG_HSCROLL, 13, 0},
                        {UI_MSG_COMMAND, 14, UI_CMD_CLICKED},
                    }));
}

TEST_F(DialogTest, ChangesByTheProgramSendNothing) {
    EXPECT_EQ(ItemSetText(&dialog, 10, "x", 10), 1);
    EXPECT_EQ(ItemSetCheck(&dialog, 11, 1), 1);
    EXPECT_EQ(ComboFill(&dialog, 12, {"a", "b"}), 1);
    EXPECT_EQ(ComboSetSelection(&dialog, 12, 1), 1);
    EXPECT_EQ(SliderSetRange(&dialog, 13, 1, 9), 1);
    EXPECT_EQ(SliderSetPosition(&dialog, 13, 4), 1);
    // Focus set by the program must stay silent too. It also takes the focus to edit 15, so that
    // the click on edit 10 below is a real change of focus.
    DialogItem(&dialog, 15)->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    EXPECT_TRUE(g_heard.empty());
    // Focus given by the user is a command.
    QTest::mouseClick(DialogItem(&dialog, 10), Qt::LeftButton);
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].id, 10);
    EXPECT_EQ(g_heard[0].code, UI_CMD_SETFOCUS);
}

// The program's text is selected, as the user finds it on entering the edit, but the selection
// shows only while the edit has the focus.
TEST_F(DialogTest, SetTextIsSelectedAndShownSoOnlyInTheFocusedEdit) {
    // Edit 15 takes the focus first, so that the text is set in an edit that does not have it.
    DialogItem(&dialog, 15)->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    ItemSetText(&dialog, 10, "selected", 10);
    auto* edit = qobject_cast<QLineEdit*>(DialogItem(&dialog, 10));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->selectedText(), QStringLiteral("selected"));
    // Whether the selection shows is read from the palette: a highlight in the same colour as the
    // base is invisible, although selectedText still returns the text. The result is true only if
    // the two colours differ in both the active and the inactive group.
    auto selectionShown = [edit] {
        const QPalette& p = edit->palette();
        return p.color(QPalette::Active, QPalette::Highlight) !=
                   p.color(QPalette::Active, QPalette::Base) &&
               p.color(QPalette::Inactive, QPalette::Highlight) !=
                   p.color(QPalette::Inactive, QPalette::Base);
    };
    EXPECT_FALSE(selectionShown());
    edit->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(edit->hasFocus());
    EXPECT_TRUE(selectionShown());
    // Moving the focus away again checks that the highlight is hidden on leaving the edit, not
    // just before its first focus.
    DialogItem(&dialog, 15)->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_FALSE(selectionShown());
}

TEST_F(DialogTest, ItemValuesRoundTrip) {
    char text[16];
    int value = 0;
    // A limit stops typing but never cuts a value the program shows.
    ItemSetText(&dialog, 10, "10240000", 7);
    ItemGetText(&dialog, 10, text, sizeof text);
    EXPECT_STREQ(text, "10240000");
    // Text that is no number, and empty text, both read as 0. Since value still holds the previous
    // result, such as -5 before "abc", the 0 shows that the call really writes it.
    struct {
        const char* text;
        int expected;
    } numbers[] = {{"-5", -5}, {"abc", 0}, {"256", 256}, {"", 0}};
    for (const auto& n : numbers) {
        ItemSetText(&dialog, 15, n.text, 7);
        ItemGetInt(&dialog, 15, &value);
        EXPECT_EQ(value, n.expected) << n.text;
    }
    ItemSetInt(&dialog, 15, 4096, 7);
    ItemGetText(&dialog, 15, text, sizeof text);
    EXPECT_STREQ(text, "4096");
    // State 2 is the third, partly checked state. 0 comes last so that it is tested as a change
    // back and not as the state the box started in.
    for (int state : {1, 2, 0}) {
        ItemSetCheck(&dialog, 11, state);
        ItemGetCheck(&dialog, 11, &value);
        EXPECT_EQ(value, state);
    }
    SliderSetRange(&dialog, 13, 8, 15);
    // 20 lies above the range 8 to 15, so the slider stops at its maximum and reads back 15.
    SliderSetPosition(&dialog, 13, 20);
    SliderGetPosition(&dialog, 13, &value);
    EXPECT_EQ(value, 15);
    EXPECT_EQ(ComboSetSelection(&dialog, 12, 0), 0) << "an empty list has no entry 0";
    // With nothing selected the read also reports failure through its return value.
    EXPECT_EQ(ComboGetSelection(&dialog, 12, &value), 0);
    // The number exists but belongs to another kind of control, which is answered with 0 just like
    // a failed selection.
    EXPECT_EQ(ItemSetCheck(&dialog, 10, 1), 0) << "an edit is no check box";
}

// The files the dialogs edit hold single-byte texts: every byte given to a control comes back
// unchanged, whatever the locale's encoding.
TEST_F(DialogTest, EveryByteComesBackUnchanged) {
    std::string bytes;
    // Counting starts at 1 because a zero byte would end the C string. The 255 bytes and their
    // terminator fit into the 300 of text, and the limit of 320 lies above both.
    for (int c = 1; c < 256; c++) bytes += static_cast<char>(c);
    char text[300];
    ItemSetText(&dialog, 10, bytes.c_str(), 320);
    ItemGetText(&dialog, 10, text, sizeof text);
    EXPECT_EQ(std::string(text), bytes);
    ItemSetText(&dialog, 10, "/var/log/caf\xE9/", 320);
    ItemGetText(&dialog, 10, text, sizeof text);
    EXPECT_STREQ(text, "/var/log/caf\xE9/");
    // Inside the edit the byte E9 is the character U+00E9, so each byte stands for the code point
    // of the same value, as in Latin-1.
    EXPECT_EQ(qobject_cast<QLineEdit*>(DialogItem(&dialog, 10))->text(),
              QStringLiteral("/var/log/caf\u00E9/"));
}

// A number edit takes digits only, typed or pasted; the program may still show any text.
TEST_F(DialogTest, NumberEditTakesDigitsOnly) {
    const DialogControl number[] = {{20, CONTROL_EDIT, "", 5, 100, 60, 12, CONTROL_STYLE_NUMBER}};
    // A second build on the same widget adds control 20 beside those from SetUp.
    DialogBuild(&dialog, DialogUnits{6, 13}, number, 1, RecordingProc);
    auto* edit = qobject_cast<QLineEdit*>(DialogItem(&dialog, 20));
    ASSERT_NE(edit, nullptr);
    // Qt does not show a child that is added to an already visible parent until it is asked to.
    edit->show();
    // Each key is judged by itself: the letters, the minus, the space and the comma are dropped,
    // and 5, 1 and 2 remain.
    QTest::keyClicks(edit, "a-5 b1,2");
    EXPECT_EQ(edit->text(), QStringLiteral("512"));
    edit->clear();
    // Inserted text is judged as a whole: the x makes all of "12x" fail, so the edit stays empty
    // and does not keep 12.
    edit->insert(QStringLiteral("12x"));  // as a paste does
    EXPECT_EQ(edit->text(), QStringLiteral(""));
    edit->insert(QStringLiteral("4096"));
    EXPECT_EQ(edit->text(), QStringLiteral("4096"));
}

// Enter presses the focused push button; from a control that does not take Enter it reaches
// the default button.
TEST(DialogKeys, EnterPressesTheFocusedButtonElseTheDefault) {
    // This test does not use the DialogTest fixture, so it has to empty the shared list itself.
    g_heard.clear();
    // The default button is a feature of QDialog; a plain QWidget does not pass Enter on to one.
    QDialog dialog;
    const DialogControl controls[] = {
        {1, CONTROL_BUTTON, "Apply", 5, 5, 40, 15, CONTROL_STYLE_DEFAULT},
        {2, CONTROL_BUTTON, "Cancel", 50, 5, 40, 15, 0},
        {3, CONTROL_EDIT, "", 5, 25, 60, 12, 0},
        {4, CONTROL_CHECK, "Check", 5, 40, 60, 10, 0},
        {5, CONTROL_LIST, "", 5, 55, 80, 40, 0},
    };
    DialogBuild(&dialog, DialogUnits{6, 13}, controls, std::size(controls), RecordingProc);
    dialog.show();
    dialog.activateWindow();
    // A widget has the keyboard focus only while its window is active, so the hasFocus checks
    // below depend on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // Button 2 is focused between the other controls on purpose: having pressed Cancel, Enter from
    // the check box must go to button 1 again, so a focused button may not remain the default once
    // it loses the focus.
    struct Case {
        int focused, pressed;
    } cases[] = {{2, 2}, {3, 1}, {2, 2}, {4, 1}, {1, 1}, {5, 1}};
    for (const Case& c : cases) {
        QWidget* focused = DialogItem(&dialog, c.focused);
        focused->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        ASSERT_TRUE(focused->hasFocus()) << c.focused;
        // Taking the focus can itself send a command, as edits do, so the list is emptied after
        // the focus change and before the key.
        g_heard.clear();
        QTest::keyClick(focused, Qt::Key_Return);
        std::vector<intptr_t> clicked;
        for (const Heard& h : g_heard) {
            if (h.message == UI_MSG_COMMAND && h.code == UI_CMD_CLICKED) clicked.push_back(h.id);
        }
        // Comparing the whole list demands exactly one click, so a key that pressed a button
        // twice, or two buttons, would fail as well.
        EXPECT_EQ(clicked, std::vector<intptr_t>{c.pressed}) << "focus on " << c.focused;
    }
}

// Image 0 points down and image 1 up: the base of a triangle is its widest row.
TEST(SortArrows, ImageZeroPointsDownImageOneUp) {
    QPixmap strip;
    ASSERT_EQ(CreateSortArrowBitmap(&strip), 1);
    // The strip holds two images of 16 x 16 pixels side by side.
    ASSERT_EQ(strip.size(), QSize(32, 16));
    QImage image = strip.toImage();
    // The corner pixel is taken as background, and every pixel of another colour counts as part of
    // an arrow.
    QRgb face = image.pixel(0, 0);
    for (int arrow : {SORT_IMAGE_DOWN, SORT_IMAGE_UP}) {
        // The start values lie outside the rows 0 to 15, so the first row with drawn pixels
        // replaces them all.
        int widestRow = -1, widest = 0, top = 16, bottom = -1;
        for (int y = 0; y < 16; y++) {
            int drawn = 0;
            // Image n begins at column n * 16, so image 1 is read from columns 16 to 31.
            for (int x = 0; x < 16; x++) drawn += image.pixel(arrow * 16 + x, y) != face;
            // The strict comparison keeps the first of equally wide rows. For the up arrow the
            // bottom row must therefore be wider than every row above it.
            if (drawn > widest) widest = drawn, widestRow = y;
            if (drawn) top = std::min(top, y), bottom = y;
        }
        // An empty image would leave widestRow at -1 and make the next check meaningless, so a
        // minimum width is required first.
        ASSERT_GT(widest, 4) << arrow;
        EXPECT_EQ(widestRow, arrow == SORT_IMAGE_UP ? bottom : top) << arrow;
    }
}

TEST(Placement, CentresOverAWindowRoundingTowardsZero) {
    QWidget over;
    over.setGeometry(10, 20, 300, 200);
    over.show();
    QWidget window;
    window.resize(100, 50);
    window.show();
    QApplication::processEvents();
    // Window frames depend on the platform, so their extra width and height are measured here and
    // included in the expected position.
    int frameX = window.frameGeometry().width() - 100;
    int frameY = window.frameGeometry().height() - 50;
    CenterWindow(&window, &over);
    EXPECT_EQ(
        window.frameGeometry().topLeft(),
        over.frameGeometry().topLeft() + QPoint((over.frameGeometry().width() - 100 - frameX) / 2,
                                                (over.frameGeometry().height() - 50 - frameY) / 2));
    if (frameX == 0 && frameY == 0) {
        // Without frames the numbers are fixed: 10 + (300 - 100) / 2 = 110 and 20 + (200 - 50) / 2
        // = 95.
        EXPECT_EQ(window.pos(), QPoint(110, 95));
    }
}

TEST(Placement, KeepsTheWholeBoxInsideTheAreaAtEveryEdge) {
    struct Case {
        QRect area;
        int x, y;
        QSize size;
        QPoint placed;
    };
    const QRect at0(0, 0, 1024, 768);
    // A virtual screen whose left screen lies left of and above the primary.
    const QRect shifted(-1280, -200, 2560, 1224);
    // A box beyond the right or bottom edge is moved back until it just fits: 1024 - 320 = 704 and
    // 768 - 240 = 528. In the shifted area those edges lie at -1280 + 2560 = 1280 and -200 + 1224
    // = 1024, which gives 960 and 784. When a box is too large for both edges, the left and top
    // edges win.
    const Case cases[] = {
        {at0, 100, 100, {320, 240}, {100, 100}},
        {at0, -50, 300, {320, 240}, {0, 300}},
        {at0, 900, 300, {320, 240}, {704, 300}},
        {at0, 300, -10, {320, 240}, {300, 0}},
        {at0, 300, 700, {320, 240}, {300, 528}},
        {at0, 2000, 2000, {320, 240}, {704, 528}},
        {at0, 50, 50, {1100, 800}, {0, 0}},  // larger than the screen: its top-left shows
        {shifted, -1300, 0, {320, 240}, {-1280, 0}},
        {shifted, -1000, -250, {320, 240}, {-1000, -200}},
        {shifted, 1200, 900, {320, 240}, {960, 784}},
        {shifted, 500, 500, {320, 240}, {500, 500}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlaceInside(c.area, c.x, c.y, c.size), c.placed) << c.x << "," << c.y;
    }
}

TEST(Placement, MovedWindowStaysOnTheScreenAtItsFourEdges) {
    QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    QWidget window;
    window.show();
    // Each point leaves the desktop across one edge, while the other coordinate is 40, so every
    // edge is tested separately.
    const QPoint asked[] = {{desktop.left() - 500, 40},
                            {desktop.right() + 10, 40},
                            {40, desktop.top() - 500},
                            {40, desktop.bottom() + 10}};
    for (QPoint p : asked) {
        MoveWindowOnScreen(&window, p.x(), p.y(), 320, 240);
        QApplication::processEvents();
        EXPECT_EQ(window.size(), QSize(320, 240));
        // The frame is checked, not just the client area, so a title bar pushed off the screen
        // would fail.
        EXPECT_TRUE(desktop.contains(window.frameGeometry())) << p.x() << "," << p.y();
    }
}

TEST(FileFilter, PairsDefaultExtensionAndAllFiles) {
    std::string ext, filter;
    // The default extension is the pattern without its leading "*.". This description already
    // names the pattern in parentheses and is taken as it stands.
    BuildFileFilter(&ext, &filter, 0, {{"Configuration file (*.cfg)", "*.cfg"}});
    EXPECT_EQ(ext, "cfg");
    EXPECT_EQ(filter, "Configuration file (*.cfg)");
    // "Logs" does not show its pattern, so " (*.log)" is appended; the flag then adds the entry
    // for all files after ";;", the separator Qt uses between filters.
    BuildFileFilter(&ext, &filter, FILE_DIALOG_ALL_FILES, {{"Logs", "*.log"}});
    EXPECT_EQ(ext, "log");
    EXPECT_EQ(filter, "Logs (*.log);;All Files (*)");
}

// Stands in for the message boxes and file choosers, which would otherwise wait for a user. It
// installs itself on construction and is removed on destruction, so a test keeps it as a local
// variable for as long as it needs scripted answers.
class ScriptedPresenter : public UiPresenter {
public:
    ScriptedPresenter() { UiSetPresenter(this); }
    ~ScriptedPresenter() override { UiSetPresenter(nullptr); }
    int MessageBox(QWidget*, const char*, const char* text, unsigned) override {
        messages.push_back(text);
        return UI_ID_OK;
    }
    int ChooseFile(QWidget*, int, const char*, const char*, const char*, const char*, unsigned,
                   std::string* path) override {
        *path = chosen;
        // An empty chosen path plays the part of a cancelled dialog, here and in ChooseFolder.
        return !chosen.empty();
    }
    int ChooseFolder(QWidget*, const char*, const char*, std::string* path) override {
        *path = chosen;
        return !chosen.empty();
    }
    std::vector<std::string> messages;
    std::string chosen;
};

TEST(FileDialogs, ChosenPathSplitsIntoDirectoryAndName) {
    ScriptedPresenter presenter;
    char directory[320] = "/start/";
    char name[80] = "";
    presenter.chosen = "/data/site.cfg";
    ASSERT_EQ(OpenFileDialog(nullptr, "t", directory, sizeof directory, name, sizeof name, 0,
                             {{"Configuration file (*.cfg)", "*.cfg"}}),
              1);
    // The path is cut after its last slash, which stays with the directory, so directory and name
    // joined give the whole path again.
    EXPECT_STREQ(directory, "/data/");
    EXPECT_STREQ(name, "site.cfg");
    char folder[320] = "";
    presenter.chosen = "/var/log";
    ASSERT_EQ(BrowseForFolder(nullptr, "t", folder, sizeof folder, "/"), 1);
    // The presenter returned "/var/log"; the slash is added so that a file name can be appended
    // directly.
    EXPECT_STREQ(folder, "/var/log/");
    presenter.chosen.clear();
    EXPECT_EQ(SaveFileDialog(nullptr, "t", directory, sizeof directory, name, sizeof name, 0,
                             {{"Configuration file (*.cfg)", "*.cfg"}}),
              0);
    EXPECT_STREQ(directory, "/data/") << "cancel changes nothing";
}

TEST(SingleInstance, SecondCheckRaisesTheFirstWindowOnlyWhileItHasTheBareTitle) {
    ScriptedPresenter presenter;
    const char* app = "Basalt UI Test Instance";
    // The first check finds no other holder, takes the lock and returns 0. The lock is then held
    // until SingleInstanceRelease.
    ASSERT_EQ(SingleInstanceCheck(app, "Basalt UI Test", 1, 1), 0);
    QWidget first;
    first.setWindowTitle("Basalt UI Test");
    first.show();
    QWidget other;
    other.show();
    other.activateWindow();
    QApplication::processEvents();
    // The other window must be active at this point, otherwise the later activation of the first
    // would prove nothing.
    ASSERT_EQ(QApplication::activeWindow(), &other);

    // The lock belongs to an open file, so a second check in this process
    // meets it as another instance would.
    EXPECT_EQ(SingleInstanceCheck(app, "Basalt UI Test", 1, 1), 1);
    ASSERT_EQ(presenter.messages.size(), 1u);
    EXPECT_EQ(presenter.messages[0], "Only a single instance of this application can run");
    // Activation takes effect through the event loop, so the test waits for it, at most five
    // seconds, instead of checking at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &first; }, 5000));

    // With a file loaded the title is longer: the window is not found.
    first.setWindowTitle("Basalt UI Test - /etc/site.cfg");
    other.activateWindow();
    QApplication::processEvents();
    EXPECT_EQ(SingleInstanceCheck(app, "Basalt UI Test", 1, 0), 1);
    // That nothing happens cannot be waited for, so the event loop runs for a fixed 300 ms in
    // which a wrongly raised window would become active.
    QTest::qWait(300);
    EXPECT_EQ(QApplication::activeWindow(), &other);
    SingleInstanceRelease();
    EXPECT_EQ(SingleInstanceCheck(app, "Basalt UI Test", 1, 1), 0) << "released, so free again";
    // The check before took the lock once more, so it is given back here and does not stay held
    // for tests that follow in the same process.
    SingleInstanceRelease();
}

}  // namespace
