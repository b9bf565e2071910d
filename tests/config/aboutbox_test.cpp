// The about box and the Help button: their texts, where the box opens and
// what they hand the desktop's opener.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

#include "aboutbox.h"
#include "mainwnd.h"
#include "startup.h"
#include "statuswnd.h"
#include "window_support.h"

namespace {

using config_test::UrlCatcher;
using config_test::WindowTest;

class AboutBoxTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Open();
    }
    // Presses About and runs look on the open box, which it must close.
    void WithAboutBox(const std::function<void(QWidget*)>& look) {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            QWidget* box = AboutBoxHandle();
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
        QRect visit = DialogItem(box, ID_ABOUT_WEBSITE)->geometry();
        EXPECT_EQ(visit.topLeft(), QPoint(64, 190));
        EXPECT_GE(visit.width(), 90);
        EXPECT_LT(visit.right(), 260) << "clear of Close";
        EXPECT_EQ(DialogItem(box, ID_ABOUT_CLOSE)->geometry(), QRect(260, 190, 40, 20));
        Screenshot(box, "about-box");
        Click(box, ID_ABOUT_WEBSITE);
        EXPECT_TRUE(box->isVisible()) << "the site opens beside the box";
        Click(box, ID_ABOUT_CLOSE);
    });
    ASSERT_EQ(web.opened.size(), 1u);
    EXPECT_EQ(web.opened[0].toString().toStdString(), TARVEX_WEBSITE);
}

TEST_F(AboutBoxTest, OpensWhollyOnScreenOverAWindowAtAnyEdge) {
    QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    QSize size = window_->frameGeometry().size();
    // The main window hangs over each edge of the screen by most of itself.
    const QPoint at[] = {{desktop.left() - size.width() + 60, desktop.top() + 40},
                         {desktop.right() - 60, desktop.top() + 40},
                         {desktop.left() + 40, desktop.top() - size.height() + 60},
                         {desktop.left() + 40, desktop.bottom() - 60}};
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
    const char* anchors[PAGE_COUNT] = {"quickstart", "compression", "urlfilters", "mimefilters",
                                       "advanced"};
    for (int page = 0; page < PAGE_COUNT; page++) {
        auto* tabs = DialogItem(window_, ID_MAIN_TABS);
        tabs->setProperty("currentIndex", page);
        QApplication::processEvents();
        Click(window_, ID_MAIN_HELP);
        ASSERT_EQ(files.opened.size(), static_cast<size_t>(page + 1));
        QUrl url = files.opened.back();
        EXPECT_EQ(url.toLocalFile().toStdString(), programDir_ + "tarvex.htm");
        EXPECT_EQ(url.fragment().toStdString(), anchors[page]);
    }
}

}  // namespace
