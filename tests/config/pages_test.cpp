// The QuickStart, Compression and Advanced pages, and the status window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QSlider>
#include <QTest>

#include "basalt.h"
#include "iissetup.h"
#include "mainwnd.h"
#include "pages.h"
#include "product.h"
#include "statuswnd.h"
#include "window_support.h"

namespace {

using config_test::kEntry;
using config_test::MetabaseHas;
using config_test::WindowTest;

// Opens the configuration window over a prepared file, works its controls through dialog messages,
// clicks and keystrokes, and compares what the pages, the status window and the saved files then
// show. The small helpers look a control up by page and id and return its present value, so
// expectations read the window itself rather than the settings behind it. The tests share the
// fixture's window and its presenter, whose preset answers and chosen paths stand in for message
// boxes and file dialogs. These must be set before the click that uses them, and a configuration
// meant for Open must be written before it.
class PagesTest : public WindowTest {
protected:
    // The buffer must hold the longest text read here, a 319-character file name and its
    // terminator.
    std::string Text(int page, int id) {
        char text[400];
        ItemGetText(Page(page), id, text, sizeof text);
        return text;
    }
    int Slider(int id) {
        int value = 0;
        SliderGetPosition(Page(PAGE_COMPRESSION), id, &value);
        return value;
    }
    int Choice(int id) {
        int value = 0;
        ComboGetSelection(Page(PAGE_COMPRESSION), id, &value);
        return value;
    }
    bool Enabled(int page, int id) { return DialogItem(Page(page), id)->isEnabled(); }
    // Selects first and then sends the selection-change command, so that the page's handler finds
    // the new index when it runs.
    void ChooseTemplate(int index) {
        ComboSetSelection(Page(PAGE_COMPRESSION), ID_COMP_TEMPLATE, index);
        DialogSend(Page(PAGE_COMPRESSION), UI_MSG_COMMAND, ID_COMP_TEMPLATE, UI_CMD_SELCHANGE);
    }
};

// The file holds no template name: the shown template follows from level, memory, window and
// strategy together. Strategy 1 alone, with all else at the defaults, already gives Manual.
TEST_F(PagesTest, CompressionTemplateIsFoundFromTheValues) {
    struct Case {
        const char* file;
        int level, memory, window, strategy;
        int shown;              // template index, 4 Manual
        // The sizes are powers of two: window w shows 2^(w+2) bytes and memory m shows 2^(m+9).
        // Window 12 gives 2^14, "16k bytes"; memory 7 gives 2^16, "64k bytes".
        const char* labels[3];  // window, memory, level
    };
    // Values out of range are moved to the nearest limit: in the last case level 0 becomes 1,
    // window 20 becomes 15 and strategy 5 becomes 2.
    const Case cases[] = {
        {"", 8, 8, 15, 0, 0, {"128k bytes", "128k bytes", "8"}},
        {"CompressorLevel:\"7\"\nCompressorMemory:\"7\"\nCompressorWindow:\"12\"\n",
         7,
         7,
         12,
         0,
         1,
         {"16k bytes", "64k bytes", "7"}},
        // The smallest template's window 8 is raised to 9 by the load limits.
        {"CompressorLevel:\"9\"\nCompressorMemory:\"1\"\nCompressorWindow:\"8\"\n",
         9,
         1,
         9,
         0,
         4,
         {"2k bytes", "1k bytes", "9: Best Compression"}},
        {"CompressorLevel:\"9\"\nCompressorMemory:\"6\"\nCompressorWindow:\"15\"\n",
         9,
         6,
         15,
         0,
         3,
         {"128k bytes", "32k bytes", "9: Best Compression"}},
        {"CompressorStrategy:\"1\"\n", 8, 8, 15, 1, 4, {"128k bytes", "128k bytes", "8"}},
        {"CompressorLevel:\"0\"\nCompressorWindow:\"20\"\nCompressorStrategy:\"5\"\n",
         1,
         8,
         15,
         2,
         4,
         {"128k bytes", "128k bytes", "1: Best Speed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        WriteConfig(c.file);
        Open();
        EXPECT_EQ(Slider(ID_COMP_LEVEL), c.level);
        EXPECT_EQ(Slider(ID_COMP_MEMORY), c.memory);
        EXPECT_EQ(Slider(ID_COMP_WINDOW), c.window);
        EXPECT_EQ(Choice(ID_COMP_STRATEGY), c.strategy);
        EXPECT_EQ(Choice(ID_COMP_TEMPLATE), c.shown);
        EXPECT_EQ(Text(PAGE_COMPRESSION, ID_COMP_WINDOW_LABEL), c.labels[0]);
        EXPECT_EQ(Text(PAGE_COMPRESSION, ID_COMP_MEMORY_LABEL), c.labels[1]);
        EXPECT_EQ(Text(PAGE_COMPRESSION, ID_COMP_LEVEL_LABEL), c.labels[2]);
        // The value controls are open to the user only under Manual, index 4; any other template
        // locks all four.
        for (int id : {ID_COMP_LEVEL, ID_COMP_MEMORY, ID_COMP_WINDOW, ID_COMP_STRATEGY}) {
            EXPECT_EQ(Enabled(PAGE_COMPRESSION, id), c.shown == 4) << id;
        }
        // Filling the controls from a file must not count as a change, even where a loaded value
        // was clamped.
        EXPECT_EQ(ConfigModified(), 0);
        Close();
    }
}

TEST_F(PagesTest, TemplatesSetTheValuesAndManualUnlocksThem) {
    Open();
    ChooseTemplate(2);
    // A template sets window 8 as it is; the minimum of 9 applies on loading. The label follows as
    // 2^10 bytes, "1k bytes".
    EXPECT_EQ(Slider(ID_COMP_WINDOW), 8);
    EXPECT_EQ(Slider(ID_COMP_MEMORY), 1);
    EXPECT_EQ(Text(PAGE_COMPRESSION, ID_COMP_WINDOW_LABEL), "1k bytes");
    EXPECT_FALSE(Enabled(PAGE_COMPRESSION, ID_COMP_LEVEL));
    EXPECT_EQ(ConfigModified(), 1);
    ChooseTemplate(4);
    EXPECT_EQ(Slider(ID_COMP_WINDOW), 8) << "Manual keeps the values";
    EXPECT_TRUE(Enabled(PAGE_COMPRESSION, ID_COMP_LEVEL));
    // The template choice has already set the flag, so it is cleared to let the trackbar alone
    // account for the next change.
    SetConfigModified(0);
    // A user's move of a trackbar is a change, and its label follows.
    static_cast<QSlider*>(DialogItem(Page(PAGE_COMPRESSION), ID_COMP_LEVEL))
        ->triggerAction(QSlider::SliderToMinimum);
    EXPECT_EQ(ConfigModified(), 1);
    EXPECT_EQ(Text(PAGE_COMPRESSION, ID_COMP_LEVEL_LABEL), "1: Best Speed");
    Click(window_, ID_MAIN_SAVE_AS);  // cancelled: nothing chosen
    presenter_.chosen = Path("small.cfg");
    Click(window_, ID_MAIN_SAVE_AS);
    // The saved file keeps 8, although loading it again would raise the window to 9.
    EXPECT_NE(ReadText(Path("small.cfg")).find("CompressorWindow:\"8\"\r\n"), std::string::npos);
}

TEST_F(PagesTest, AdvancedSizesDirectoryAndTextLimits) {
    WriteConfig("MaxFileSize:\"99999999\"\nMinFileSize:\"-5\"\n");
    Open();
    EXPECT_EQ(Text(PAGE_ADVANCED, ID_ADV_MAX_SIZE), "10240000") << "clamped, then shown whole";
    EXPECT_EQ(Text(PAGE_ADVANCED, ID_ADV_MIN_SIZE), "0");
    auto* stats = static_cast<QLineEdit*>(DialogItem(Page(PAGE_ADVANCED), ID_ADV_STATS_FILE));
    EXPECT_EQ(stats->maxLength(), 79) << "no statistics file in the file: the default limit";

    // The size fields take digits only: letters and signs typed into them go nowhere.
    struct Typed {
        const char* text;
        // What remains once the refused characters are dropped: "4k096" becomes 4096, and "abc"
        // leaves the field empty, which is saved as 0.
        const char* saved;
    } typed[] = {{"abc", "0"}, {"-5", "5"}, {"4k096", "4096"}, {"1 024x", "1024"}};
    auto* minimum = static_cast<QLineEdit*>(DialogItem(Page(PAGE_ADVANCED), ID_ADV_MIN_SIZE));
    for (const Typed& t : typed) {
        minimum->clear();
        // Sends real keystrokes, because QLineEdit does not hold text set with setText to its
        // validator.
        QTest::keyClicks(minimum, t.text);
        presenter_.chosen = Path("sizes.cfg");
        Click(window_, ID_MAIN_SAVE_AS);
        // The closing quote is part of the search, so 4096 would not match a longer number such as
        // 40960.
        EXPECT_NE(ReadText(Path("sizes.cfg")).find(std::string("MinFileSize:\"") + t.saved + "\""),
                  std::string::npos)
            << t.text;
    }

    presenter_.chosen = "/var/log/site";
    Click(Page(PAGE_ADVANCED), ID_ADV_BROWSE);
    // The chosen directory had no trailing slash; the page adds it.
    EXPECT_EQ(Text(PAGE_ADVANCED, ID_ADV_LOG_DIRECTORY), "/var/log/site/");
    EXPECT_EQ(presenter_.dialogTitles.back(), "Select path to store logs");
    EXPECT_EQ(ConfigModified(), 1);
    presenter_.chosen.clear();
    Click(Page(PAGE_ADVANCED), ID_ADV_BROWSE);
    EXPECT_EQ(Text(PAGE_ADVANCED, ID_ADV_LOG_DIRECTORY), "/var/log/site/") << "cancel";

    // A loaded statistics file name may be a whole path long.
    WriteConfig("DynamicStatisticsFilename:\"" + std::string(319, 's') + "\"\n");
    presenter_.chosen = programDir_ + "tarvex.cfg";
    Click(window_, ID_MAIN_LOAD);
    EXPECT_EQ(Text(PAGE_ADVANCED, ID_ADV_STATS_FILE).size(), 319u);
    // The limit grows from 79 to fit the loaded name, so the name is not cut. The pointer was
    // taken before the load, so loading must keep the same edit control.
    EXPECT_EQ(stats->maxLength(), 319);
}

TEST_F(PagesTest, QuickStartAddsAndRemovesTheFilterAndRestartsOnRequest) {
    RegisterStandIn(config_test::kSteady);
    ASSERT_EQ(IsMetabaseAvailable(), 1);
    Open();
    // Add and Remove are enabled in turn, depending on whether the filter is registered.
    ASSERT_TRUE(Enabled(PAGE_QUICKSTART, ID_QS_ADD));
    ASSERT_FALSE(Enabled(PAGE_QUICKSTART, ID_QS_REMOVE));

    // Answering No still leaves the filter registered; only the restart is left out, and the
    // status text asks for it instead.
    presenter_.answers = {UI_ID_NO};
    Click(Page(PAGE_QUICKSTART), ID_QS_ADD);
    EXPECT_TRUE(MetabaseHas(kEntry));
    EXPECT_FALSE(Enabled(PAGE_QUICKSTART, ID_QS_ADD));
    EXPECT_TRUE(Enabled(PAGE_QUICKSTART, ID_QS_REMOVE));
    ASSERT_EQ(presenter_.boxes.size(), 1u);
    EXPECT_EQ(presenter_.boxes[0].text,
              "In order for the plugin to become active, IIS must be restarted.  Do you want IIS "
              "to be restarted now?");
    EXPECT_STREQ(StatusText(), "ISAPI added to webserver - please restart IIS to make active.");
    EXPECT_EQ(StatusCountdown(), 4);
    EXPECT_EQ(ConfigModified(), 0) << "the webserver buttons change no setting";

    // The service has to be running before Remove, so that the Yes answer has something to
    // restart.
    ASSERT_EQ(StartAndWait(), ServiceState::kRunning);
    presenter_.answers = {UI_ID_YES};
    Click(Page(PAGE_QUICKSTART), ID_QS_REMOVE);
    EXPECT_FALSE(MetabaseHas(kEntry));
    EXPECT_TRUE(Enabled(PAGE_QUICKSTART, ID_QS_ADD));
    EXPECT_FALSE(Enabled(PAGE_QUICKSTART, ID_QS_REMOVE));
    EXPECT_STREQ(StatusText(), "Webserver successfully restarted.");
    EXPECT_EQ(WebServiceState(), ServiceState::kRunning);
    EXPECT_EQ(ConfigModified(), 0);
}

TEST_F(PagesTest, StatusMessagesStayOrHideAfterTheirTicks) {
    Open();
    QWidget* status = StatusWindow();
    ShowStatus(STATUS_STICKY, PROGRAM_TITLE, "Loading...");
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(status->windowTitle().toStdString(), PROGRAM_TITLE);
    EXPECT_EQ(StatusCountdown(), 0);
    QRect over = window_->frameGeometry();
    QRect shown = status->frameGeometry();
    // Both rectangles include the window frames, and the halves are integer divisions: widths of
    // 801 and 300 give an offset of 250.
    EXPECT_EQ(shown.topLeft(), over.topLeft() + QPoint((over.width() - shown.width()) / 2,
                                                       (over.height() - shown.height()) / 2))
        << "centred over the main window";
    QTest::qWait(2300);
    EXPECT_TRUE(status->isVisible()) << "a sticky message stays";

    ShowStatus(STATUS_SHORT, PROGRAM_TITLE, "Saved configuration...");
    EXPECT_EQ(StatusCountdown(), 2);
    // Returns as soon as the window hides; 3500 ms is only the upper limit.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !status->isVisible(); }, 3500));
    // Closing it only hides it.
    ShowStatus(STATUS_STICKY, PROGRAM_TITLE, "Stopping webserver...");
    status->close();
    EXPECT_FALSE(status->isVisible());
    // The same widget must survive being closed, since later messages are shown in it.
    EXPECT_EQ(StatusWindow(), status);
}

}  // namespace
