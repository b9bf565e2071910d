// The main window: modified flag, Save button and title through Reset, Load,
// Save and Save As; the unsaved-changes questions; Escape; focus moved by a
// page change; a second start of the program; a picture of every page.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QWindow>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "basalt.h"
#include "mainwnd.h"
#include "pages.h"
#include "product.h"
#include "statuswnd.h"
#include "window_support.h"

extern char** environ;

namespace {

using config_test::WindowTest;

struct State {
    int modified;
    int saveEnabled;
    std::string title;
    bool operator==(const State&) const = default;
};

void PrintTo(const State& s, std::ostream* out) {
    *out << "{modified " << s.modified << ", save " << s.saveEnabled << ", \"" << s.title << "\"}";
}

class MainWindowTest : public WindowTest {
protected:
    State Now() { return {ConfigModified(), SaveEnabled(), Title()}; }
    std::string TitleOf(const std::string& path) {
        return std::string(PROGRAM_TITLE) + " - " + path;
    }
    void Edit() { Click(Page(PAGE_ADVANCED), ID_ADV_HEADER_CONTROL); }
    void ShowTab(int index) {
        auto* tabs = static_cast<QTabWidget*>(DialogItem(window_, ID_MAIN_TABS));
        QTabBar* bar = tabs->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
        QApplication::processEvents();
    }
};

TEST_F(MainWindowTest, ModifiedSaveAndTitleFollowEachStep) {
    const std::string a = programDir_ + "tarvex.cfg";
    const std::string b = Path("b.cfg");
    const std::string blocked = Path("plain-file") + "/x.cfg";  // below a file: never written
    WriteText(Path("plain-file"), "");
    WriteConfig("CompressorLevel:\"3\"\n");
    Open();
    const std::string bare = PROGRAM_TITLE;
    struct Step {
        const char* name;
        std::function<void()> act;
        State expected;
    };
    const Step steps[] = {
        {"start-up read", [] {}, {0, 1, TitleOf(a)}},
        {"page edit", [&] { Edit(); }, {1, 1, TitleOf(a)}},
        {"Save", [&] { Click(window_, ID_MAIN_SAVE); }, {0, 1, TitleOf(a)}},
        {"Save As",
         [&] {
             Edit();
             presenter_.chosen = b;
             Click(window_, ID_MAIN_SAVE_AS);
         },
         {0, 1, TitleOf(b)}},
        {"failed Save As keeps the flag and names the pages' file",
         [&] {
             Edit();
             presenter_.chosen = blocked;
             Click(window_, ID_MAIN_SAVE_AS);
         },
         {1, 1, TitleOf(b)}},
        {"failed Save (to the failed Save As path)",
         [&] { Click(window_, ID_MAIN_SAVE); },
         {1, 1, TitleOf(b)}},
        {"Load",
         [&] {
             presenter_.chosen = a;
             Click(window_, ID_MAIN_LOAD);
         },
         {0, 1, TitleOf(a)}},
        {"failed Load",
         [&] {
             presenter_.chosen = Path("missing.cfg");
             Click(window_, ID_MAIN_LOAD);
         },
         {0, 0, bare}},
        {"Load again",
         [&] {
             presenter_.chosen = b;
             Click(window_, ID_MAIN_LOAD);
         },
         {0, 1, TitleOf(b)}},
        {"Reset", [&] { Click(window_, ID_MAIN_RESET); }, {0, 0, bare}},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(Now(), step.expected) << step.name;
    }
    EXPECT_NE(ReadText(b).find("CompressorLevel:\"3\""), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(blocked));
}

TEST_F(MainWindowTest, AnUnreadableFileAtStartIsReportedAMissingOneIsNot) {
    Open();
    EXPECT_EQ(Now(), (State{0, 0, PROGRAM_TITLE}));
    EXPECT_FALSE(StatusWindow()->isVisible()) << "no file: the defaults, without a word";
    Close();
    // A file nobody may write is refused by the reader, which opens it for writing too.
    WriteConfig("CompressorLevel:\"3\"\n");
    std::filesystem::permissions(programDir_ + "tarvex.cfg", std::filesystem::perms::owner_read);
    Open();
    EXPECT_EQ(Now(), (State{0, 0, PROGRAM_TITLE}));
    EXPECT_EQ(std::string(StatusText()),
              "Unable to load configuration '" + programDir_ + "tarvex.cfg'...");
    EXPECT_TRUE(StatusWindow()->isVisible());
    // Shown over the main window, which owns it, so that it can never end up beneath it.
    EXPECT_EQ(StatusWindow()->parentWidget(), window_);
    ASSERT_NE(StatusWindow()->windowHandle(), nullptr);
    EXPECT_EQ(StatusWindow()->windowHandle()->transientParent(), window_->windowHandle());
}

// Save where only the file may be written (a folder only the superuser may write, holding a
// tarvex.cfg the user may write) writes the file in place; where it cannot write, the message
// says why.
TEST_F(MainWindowTest, SaveWritesTheFileWhereOnlyItIsWritableAndSaysWhyItCannot) {
    const std::string file = programDir_ + "tarvex.cfg";
    WriteConfig("CompressorLevel:\"3\"\n");
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(chmod(programDir_.c_str(), 0755), 0);
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    Open();
    Edit();
    {
        basalt_test::AsUnprivilegedUser user(Path("debug.log"));
        Click(window_, ID_MAIN_SAVE);
    }
    EXPECT_STREQ(StatusText(), "Saved configuration...");
    EXPECT_NE(ReadText(file).find("HeaderControl:\"1\""), std::string::npos);
    EXPECT_EQ(ConfigModified(), 0);

    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    Edit();
    {
        basalt_test::AsUnprivilegedUser user(Path("debug.log"));
        Click(window_, ID_MAIN_SAVE);
    }
    EXPECT_STREQ(StatusText(),
                 "Unable to save configuration... (no permission to write the file or its folder)");
    EXPECT_NE(ReadText(file).find("HeaderControl:\"1\""), std::string::npos) << "unchanged";
    EXPECT_EQ(ConfigModified(), 1);

    const std::string blocked = Path("plain-file") + "/x.cfg";
    WriteText(Path("plain-file"), "");
    presenter_.chosen = blocked;
    Click(window_, ID_MAIN_SAVE_AS);
    EXPECT_EQ(std::string(StatusText()),
              "Unable to saved configuration '" + blocked + "'... (the folder does not exist)");
}

TEST_F(MainWindowTest, UnsavedChangesAreAskedAboutWithYesAndNo) {
    struct Case {
        int button;
        int answer;
        const char* question;
        bool goesOn;
    };
    const Case cases[] = {
        {ID_MAIN_EXIT, UI_ID_NO, "exit", false},   {ID_MAIN_EXIT, UI_ID_YES, "exit", true},
        {ID_MAIN_RESET, UI_ID_NO, "reset", false}, {ID_MAIN_RESET, UI_ID_YES, "reset", true},
        {ID_MAIN_LOAD, UI_ID_NO, "load", false},   {ID_MAIN_LOAD, UI_ID_YES, "load", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.question) + (c.answer == UI_ID_YES ? " yes" : " no"));
        Open();
        Edit();
        presenter_.boxes.clear();
        presenter_.dialogTitles.clear();
        presenter_.answers = {c.answer, UI_ID_YES};
        presenter_.chosen.clear();  // the load dialog is cancelled
        Click(window_, c.button);
        ASSERT_GE(presenter_.boxes.size(), 1u);
        EXPECT_EQ(presenter_.boxes[0].text,
                  std::string("You have made changes to the configuration - are you sure you "
                              "want to ") +
                      c.question + " without saving?");
        EXPECT_EQ(presenter_.boxes[0].flags, UI_MB_YESNO | UI_MB_ICONQUESTION | UI_MB_SYSTEMMODAL);
        EXPECT_EQ(presenter_.boxes[0].caption, PROGRAM_TITLE);
        bool wentOn = c.button == ID_MAIN_EXIT    ? MainWindowHandle() == nullptr
                      : c.button == ID_MAIN_RESET ? ConfigModified() == 0
                                                  : presenter_.dialogTitles.size() == 1;
        EXPECT_EQ(wentOn, c.goesOn);
        Close();
    }
}

TEST_F(MainWindowTest, ResetAnsweredNoAtTheSecondQuestionChangesNothing) {
    WriteConfig("CompressorLevel:\"3\"\n");
    Open();
    Edit();
    presenter_.answers = {UI_ID_YES, UI_ID_NO};
    Click(window_, ID_MAIN_RESET);
    ASSERT_EQ(presenter_.boxes.size(), 2u);
    EXPECT_EQ(presenter_.boxes[1].text,
              "Are you sure you want to reset the entire configuration to the default?");
    EXPECT_EQ(Now(), (State{1, 1, TitleOf(programDir_ + "tarvex.cfg")}));
}

TEST_F(MainWindowTest, EscapeDoesNothingAndTheCloseBoxAsks) {
    Open();
    Edit();
    QTest::keyClick(window_, Qt::Key_Escape);
    EXPECT_TRUE(presenter_.boxes.empty());
    EXPECT_TRUE(window_->isVisible());
    presenter_.answers = {UI_ID_NO};
    window_->close();
    ASSERT_EQ(presenter_.boxes.size(), 1u);
    EXPECT_NE(presenter_.boxes[0].text.find("exit without saving"), std::string::npos);
    EXPECT_TRUE(window_->isVisible());
}

TEST_F(MainWindowTest, EnteringAnEditMarksModifiedButAPageChangeDoesNot) {
    Open();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    ShowTab(PAGE_ADVANCED);
    EXPECT_EQ(CurrentPage(), PAGE_ADVANCED);
    QWidget* edit = DialogItem(Page(PAGE_ADVANCED), ID_ADV_STATS_FILE);
    QTest::mouseClick(edit, Qt::LeftButton);
    EXPECT_EQ(ConfigModified(), 1) << "entering an edit is a change";
    SetConfigModified(0);
    ShowTab(PAGE_COMPRESSION);
    EXPECT_FALSE(Page(PAGE_ADVANCED)->isVisible());
    EXPECT_TRUE(Page(PAGE_COMPRESSION)->isVisible());
    EXPECT_EQ(ConfigModified(), 0) << "the focus left with the page, into no other edit";
}

// A group box's frame lines as drawn: bands of rows (top, bottom) and of columns (left, right)
// in window coordinates. A frame row is drawn over most of the right part of the box (the title
// may break its left part, a control crossing it some of the rest); a frame column over most of
// the middle of its height.
struct FrameLines {
    std::vector<std::pair<int, int>> rows, columns;
};

QRgb MostCommonColour(const QImage& shot, const QRect& area) {
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); y++) {
        for (int x = area.left(); x <= area.right(); x++) counts[shot.pixel(x, y)]++;
    }
    return std::max_element(counts.begin(), counts.end(),
                            [](auto& a, auto& b) { return a.second < b.second; })
        ->first;
}

// The first and the last band of consecutive true values.
std::vector<std::pair<int, int>> OuterBands(const std::vector<bool>& line, int origin) {
    std::vector<std::pair<int, int>> bands;
    for (int i = 0; i < static_cast<int>(line.size()); i++) {
        if (!line[i]) continue;
        if (!bands.empty() && bands.back().second == origin + i - 1) {
            bands.back().second = origin + i;
        } else {
            bands.push_back({origin + i, origin + i});
        }
    }
    if (bands.size() > 2) bands = {bands.front(), bands.back()};
    return bands;
}

// The frame's lines differ from the page's colour and from the box's inside (a style may fill
// it with another shade).
FrameLines FindFrame(const QImage& shot, const QRect& box, QRgb page) {
    QRgb inside = MostCommonColour(shot, box);
    auto isBackground = [&](QRgb colour) { return colour == page || colour == inside; };
    std::vector<bool> rows(box.height()), columns(box.width());
    for (int y = box.top(); y <= box.bottom(); y++) {
        int drawn = 0, span = 0;
        for (int x = box.left() + box.width() * 6 / 10; x <= box.right() - 3; x++, span++) {
            drawn += !isBackground(shot.pixel(x, y));
        }
        rows[y - box.top()] = drawn * 10 >= span * 6;
    }
    for (int x = box.left(); x <= box.right(); x++) {
        int drawn = 0, span = 0;
        for (int y = box.top() + box.height() / 3; y <= box.bottom() - box.height() / 4;
             y++, span++) {
            drawn += !isBackground(shot.pixel(x, y));
        }
        columns[x - box.left()] = drawn * 10 >= span * 6;
    }
    return {OuterBands(rows, box.top()), OuterBands(columns, box.left())};
}

// Every control of page that crosses or touches (no free pixel between) a frame line of one of
// its group boxes, as drawn in shot (a picture of window).
std::vector<std::string> ControlsOnFrames(QWidget* window, QWidget* page, const QImage& shot) {
    std::vector<std::string> found;
    auto inWindow = [window](QWidget* w) {
        return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
    };
    for (QGroupBox* group : page->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly)) {
        QRect box = inWindow(group);
        // The page's own colour, just left of the box.
        QRgb outside = shot.pixel(box.left() - 2, box.center().y());
        FrameLines frame = FindFrame(shot, box, outside);
        EXPECT_EQ(frame.rows.size(), 2u) << group->title().toStdString();
        EXPECT_EQ(frame.columns.size(), 2u) << group->title().toStdString();
        std::vector<QRect> lines;
        for (auto [top, bottom] : frame.rows) {
            lines.push_back(QRect(box.left(), top, box.width(), bottom - top + 1));
        }
        for (auto [left, right] : frame.columns) {
            lines.push_back(QRect(left, box.top(), right - left + 1, box.height()));
        }
        for (QWidget* control : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (qobject_cast<QGroupBox*>(control) || !control->isVisible()) continue;
            QRect area = inWindow(control);
            for (const QRect& line : lines) {
                if (!area.intersects(line.adjusted(-1, -1, 1, 1))) continue;
                QString text = control->property("text").toString();
                found.push_back(group->title().toStdString() + ": " +
                                control->metaObject()->className() + " '" +
                                text.left(24).toStdString() + "' at " + std::to_string(area.top()) +
                                ".." + std::to_string(area.bottom()) + " on line " +
                                std::to_string(line.top()) + ".." + std::to_string(line.bottom()));
                break;
            }
        }
    }
    return found;
}

TEST_F(MainWindowTest, PicturesOfEveryPage) {
    WriteConfig(
        "AllowMIME:\"text/*\"\nDenyMIME:\"text/css\"\nAllowExtension:\"htm\"\n"
        "DenyPath:\"/private/\"\nAllowURL:\"www.example.com/*\"\n");
    Open();
    const char* names[] = {"quickstart", "compression", "url", "mime", "advanced"};
    for (int page = 0; page < PAGE_COUNT; page++) {
        ShowTab(page);
        ASSERT_TRUE(Page(page)->isVisible());
        Screenshot(window_, std::string("page-") + names[page]);
        // No control crosses or touches a group box's frame.
        QImage shot = window_->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(ControlsOnFrames(window_, Page(page), shot), std::vector<std::string>{})
            << names[page];
    }
    ShowStatus(STATUS_STICKY, PROGRAM_TITLE, "Saved configuration '%s'...",
               (programDir_ + "tarvex.cfg").c_str());
    Screenshot(StatusWindow(), "status-window");
}

// The program itself: a second start finds the first, whose window has the
// bare title, and asks it to come to the front.
TEST_F(MainWindowTest, SecondStartRaisesTheFirst) {
    const std::string program = Path("program/tarvexcfg");
    std::filesystem::copy_file(TARVEXCFG_PROGRAM, program);
    // The lock and the socket in a runtime directory of the test's own.
    std::filesystem::create_directories(Path("runtime"));
    std::string runtime = qgetenv("XDG_RUNTIME_DIR").toStdString();
    qputenv("XDG_RUNTIME_DIR", Path("runtime").c_str());
    auto start = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        return pid;
    };
    auto logHas = [&](const char* text) {
        return basalt_test::ReadFile(Path("program/debug.log")).find(text) != std::string::npos;
    };
    auto waitFor = [&](const char* text) {
        for (int i = 0; i < 200 && !logHas(text); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return logHas(text);
    };
    pid_t first = start({"-debug"});
    EXPECT_TRUE(waitFor("Active [0]")) << "the first window did not come up";
    pid_t second = start({});
    EXPECT_TRUE(waitFor("Raise requested by another instance"));
    // The second shows "Only a single instance ..." and ends when it is
    // answered; nobody answers it here.
    for (pid_t pid : {second, first}) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    if (runtime.empty()) {
        qunsetenv("XDG_RUNTIME_DIR");
    } else {
        qputenv("XDG_RUNTIME_DIR", runtime.c_str());
    }
}

}  // namespace
