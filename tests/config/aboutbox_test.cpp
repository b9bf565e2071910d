// The about box and the Help button: their texts, where the box opens and
// what they hand the desktop's opener.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

#include "aboutbox.h"
#include "mainwnd.h"
#include "pages.h"
#include "product.h"
#include "rulepages.h"
#include "statuswnd.h"
#include "window_support.h"

namespace {

using config_test::UrlCatcher;
using config_test::WindowTest;

// Checks the about box and the Help button by pressing the window's own controls. SetUp opens the
// main window before a test starts, and WithAboutBox presses About and runs the test's checks
// while the box is up. UrlCatcher collects the addresses of one scheme, https for the website and
// file for the help document, so a test can count what was opened. Focus and key tests first wait
// for an active window, since key presses go by the focus.
class AboutBoxTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Open();
    }
    // Presses About and runs look on the open box, which it must close.
    void WithAboutBox(const std::function<void(QWidget*)>& look) {
        // Proves that the timer found an open box; without it a box that never opened would let
        // the checks in look be skipped unnoticed.
        bool seen = false;
        // Queued before the press, because the press returns only after the box is closed and the
        // timer has to fire while it is open. The captures by reference hold for the same reason:
        // the timer runs before this method returns.
        QTimer::singleShot(0, [&] {
            QWidget* box = AboutBoxHandle();
            // Leaves only the lambda when it fails, so look is not called with a null box and seen
            // stays false.
            ASSERT_NE(box, nullptr);
            seen = true;
            look(box);
        });
        Click(window_, ID_MAIN_ABOUT);
        EXPECT_TRUE(seen);
        EXPECT_EQ(AboutBoxHandle(), nullptr);
    }
    std::string Text(QWidget* box, int id) {
        char text[200];
        ItemGetText(box, id, text, sizeof text);
        return text;
    }
};

TEST_F(AboutBoxTest, TextsPictureAndTheWebsite) {
    UrlCatcher web("https");
    WithAboutBox([&](QWidget* box) {
        EXPECT_EQ(box->windowTitle().toStdString(), "About this program...");
        EXPECT_EQ(box->size(), QSize(320, 240));
        EXPECT_EQ(Text(box, ID_ABOUT_TITLE), PROGRAM_TITLE);
        EXPECT_EQ(Text(box, ID_ABOUT_VERSION),
                  std::string("Version ") + PROGRAM_VERSION + " - " + PROGRAM_BUILD_KIND);
        EXPECT_EQ(Text(box, ID_ABOUT_EXTRA), "");
        EXPECT_FALSE(Text(box, ID_ABOUT_NOTICE1).empty());
        EXPECT_FALSE(Text(box, ID_ABOUT_NOTICE2).empty());
        EXPECT_EQ(Text(box, ID_ABOUT_WEBSITE), "Visit the Website");
        EXPECT_EQ(Text(box, ID_ABOUT_CLOSE), "Close");
        EXPECT_EQ(DialogItem(box, ID_ABOUT_PICTURE)->geometry(), QRect(0, 0, 320, 214));
        // The width is not fixed, so only the corner is exact. QRect::right() is left + width - 1:
        // from 64 a width of 196 ends at 259, the widest that still stays clear of Close at 260.
        QRect visit = DialogItem(box, ID_ABOUT_WEBSITE)->geometry();
        EXPECT_EQ(visit.topLeft(), QPoint(64, 190));
        EXPECT_GE(visit.width(), 90);
        EXPECT_LT(visit.right(), 260) << "clear of Close";
        EXPECT_EQ(DialogItem(box, ID_ABOUT_CLOSE)->geometry(), QRect(260, 190, 40, 20));
        Screenshot(box, "about-box");
        // The website button comes before Close, since the box must still be there for the
        // visibility check; Close then lets WithAboutBox return.
        Click(box, ID_ABOUT_WEBSITE);
        EXPECT_TRUE(box->isVisible()) << "the site opens beside the box";
        Click(box, ID_ABOUT_CLOSE);
    });
    // Stops the test when nothing was opened, as the next line reads the first element.
    ASSERT_EQ(web.opened.size(), 1u);
    EXPECT_EQ(web.opened[0].toString().toStdString(), TARVEX_WEBSITE);
}

// The drawn buttons show the keyboard focus, and Enter presses the focused one.
TEST_F(AboutBoxTest, DrawnButtonsShowTheFocusAndEnterPressesTheFocusedOne) {
    UrlCatcher web("https");
    WithAboutBox([&](QWidget* box) {
        box->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(box));
        // Index 0 is the website button and 1 is Close, so 1 - i below is the other button.
        QWidget* buttons[] = {DialogItem(box, ID_ABOUT_WEBSITE), DialogItem(box, ID_ABOUT_CLOSE)};
        EXPECT_EQ(box->focusWidget(), buttons[1]) << "the box opens with the focus on Close";
        for (int i = 0; i < 2; i++) {
            // The plain picture needs the focus elsewhere: for i = 0 Close takes it, the website
            // button is grabbed, then focused and grabbed again. The Tab reason makes it count as
            // keyboard focus, which styles may draw differently from a mouse press.
            buttons[1 - i]->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            QImage plain = buttons[i]->grab().toImage();
            buttons[i]->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            ASSERT_TRUE(buttons[i]->hasFocus());
            EXPECT_NE(buttons[i]->grab().toImage(), plain) << "focus not shown on button " << i;
        }
        buttons[0]->setFocus(Qt::TabFocusReason);
        QTest::keyClick(buttons[0], Qt::Key_Return);
        EXPECT_EQ(web.opened.size(), 1u);
        EXPECT_TRUE(box->isVisible()) << "Enter on the site's button opened the site only";
        buttons[1]->setFocus(Qt::TabFocusReason);
        QTest::keyClick(buttons[1], Qt::Key_Return);
        // Enter may have closed the box already; if it is still up, this press closes it so that
        // WithAboutBox can return.
        if (box->isVisible()) Click(box, ID_ABOUT_CLOSE);
    });
}

// In the main window and its pages Enter presses the focused push button; Help, the default
// button, answers Enter from the controls that do not take it.
TEST_F(AboutBoxTest, EnterPressesTheFocusedButtonAndHelpOnlyFromOtherControls) {
    WriteText(programDir_ + "tarvex.htm", "<html></html>");
    UrlCatcher files("file");
    auto showPage = [&](int page) {
        DialogItem(window_, ID_MAIN_TABS)->setProperty("currentIndex", page);
        QApplication::processEvents();
    };
    // Presses Enter on the control; then looks at a dialog Enter may have opened.
    auto enterOn = [&](QWidget* dialog, int id, const std::function<void()>& look = {}) {
        // Activated again for each key press, because a dialog opened by the one before may have
        // taken the activation.
        window_->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window_));
        QWidget* control = DialogItem(dialog, id);
        control->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        EXPECT_TRUE(control->hasFocus()) << id;
        // Queued before the key press for a dialog that holds up the press until it is closed;
        // without a look the function is empty and tests false.
        if (look) QTimer::singleShot(0, look);
        QTest::keyClick(control, Qt::Key_Return);
        QApplication::processEvents();
    };
    bool aboutOpened = false;
    enterOn(window_, ID_MAIN_ABOUT, [&] {
        aboutOpened = AboutBoxHandle() != nullptr;
        if (aboutOpened) Click(AboutBoxHandle(), ID_ABOUT_CLOSE);
    });
    EXPECT_TRUE(aboutOpened);
    struct Asked {
        int page, id;
        const char* question;
    } asked[] = {
        {PAGE_QUICKSTART, ID_MAIN_RESET,
         "Are you sure you want to reset the entire configuration to the default?"},
        {PAGE_MIME, ID_MIME_CLEAR, "Are you sure you want to reset all the MIME settings?"},
        {PAGE_URL, ID_URL_CLEAR, "Are you sure you want to reset all the URL settings?"},
    };
    for (const Asked& a : asked) {
        showPage(a.page);
        // Emptied for each button, so that a count of one means this press asked. The answer No
        // keeps the settings as they are.
        presenter_.boxes.clear();
        presenter_.answers = {UI_ID_NO};
        // With unsaved changes Reset asks about them first, which would make two boxes instead of
        // one.
        SetConfigModified(0);
        // Reset sits on the main window itself, the two Clear buttons on their pages.
        enterOn(a.id == ID_MAIN_RESET ? window_ : Page(a.page), a.id);
        ASSERT_EQ(presenter_.boxes.size(), 1u) << a.question;
        EXPECT_EQ(presenter_.boxes[0].text, a.question);
    }
    EXPECT_TRUE(files.opened.empty()) << "Enter on another button pressed Help";
    showPage(PAGE_QUICKSTART);
    // The count goes from 0 to 1 here through the check box, then to 2 through Help itself.
    enterOn(Page(PAGE_QUICKSTART), ID_QS_USE_COMPRESSION);
    EXPECT_EQ(files.opened.size(), 1u) << "from a check box Enter reaches Help";
    enterOn(window_, ID_MAIN_HELP);
    EXPECT_EQ(files.opened.size(), 2u);
}

TEST_F(AboutBoxTest, OpensWhollyOnScreenOverAWindowAtAnyEdge) {
    QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    QSize size = window_->frameGeometry().size();
    // The main window hangs over each edge of the screen by most of itself.
    const QPoint at[] = {{desktop.left() - size.width() + 60, desktop.top() + 40},
                         {desktop.right() - 60, desktop.top() + 40},
                         {desktop.left() + 40, desktop.top() - size.height() + 60},
                         {desktop.left() + 40, desktop.bottom() - 60}};
    // With a frame 600 wide and a desktop starting at 0, the first position is x = -540, which
    // leaves 60 columns on screen.
    for (QPoint p : at) {
        window_->move(p);
        QApplication::processEvents();
        WithAboutBox([&](QWidget* box) {
            EXPECT_TRUE(desktop.contains(box->frameGeometry()))
                << p.x() << "," << p.y() << " box " << box->frameGeometry().x() << ","
                << box->frameGeometry().y() << " " << box->frameGeometry().width() << "x"
                << box->frameGeometry().height() << " desk " << desktop.width();
            Click(box, ID_ABOUT_CLOSE);
        });
        // The status window, centred over the same window, stays on screen too.
        ShowStatus(STATUS_STICKY, PROGRAM_TITLE, "%s", "Loading...");
        EXPECT_TRUE(desktop.contains(StatusWindow()->frameGeometry())) << p.x() << "," << p.y();
        HideStatus();
    }
}

TEST_F(AboutBoxTest, HelpOpensTheDocumentAtEachPagesAnchor) {
    WriteText(programDir_ + "tarvex.htm", "<html></html>");
    UrlCatcher files("file");
    // Indexed by page number, so the order must follow the page constants. A page added without an
    // anchor would leave a null pointer here, which the comparison with a string cannot take.
    const char* anchors[PAGE_COUNT] = {"quickstart", "compression", "urlfilters", "mimefilters",
                                       "advanced"};
    for (int page = 0; page < PAGE_COUNT; page++) {
        auto* tabs = DialogItem(window_, ID_MAIN_TABS);
        tabs->setProperty("currentIndex", page);
        QApplication::processEvents();
        Click(window_, ID_MAIN_HELP);
        // The catcher keeps all addresses, so page 2 expects three; the check also guards back().
        ASSERT_EQ(files.opened.size(), static_cast<size_t>(page + 1));
        QUrl url = files.opened.back();
        EXPECT_EQ(url.toLocalFile().toStdString(), programDir_ + "tarvex.htm");
        EXPECT_EQ(url.fragment().toStdString(), anchors[page]);
    }
}

}  // namespace
