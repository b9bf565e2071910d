// The configuration document: what a load followed by a save writes, byte
// for byte, and that the filter's own reader finds in it what the pages show.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QTreeWidget>
#include <set>
#include <tuple>

#include "basalt.h"
#include "cfgdoc.h"
#include "decide/rules.h"
#include "docrules.h"
#include "mainwnd.h"
#include "pages.h"
#include "decide/rules.h"
#include "rulepages.h"
#include "settings/settings.h"
#include "window_support.h"

namespace {

using config_test::WindowTest;

// Opens the window on a written configuration, saves it and compares the bytes of the file with
// the expected text. SaveAndRead does the saving and Defaults gives the lines of an untouched
// configuration, which the tests extend with their own. Rules go through the document's rule list,
// filled by the load or by AddDocumentRule. The last test carries the saved file on into the
// filter's reader and compares its settings and rules with the pages.
class DocumentTest : public WindowTest {
protected:
    // Save writes to the file the window last worked with, so this reads the right one only while
    // no test has chosen another path.
    std::string SaveAndRead() {
        Click(window_, ID_MAIN_SAVE);
        return ReadText(programDir_ + "tarvex.cfg");
    }
    // A method because the log directory depends on the test's program directory.
    // DynamicStatisticsFilename is not among the lines, since an empty text value is not written.
    std::string Defaults() {
        return "LogDirectory:\"" + programDir_ +
               "log-tarvex/\"\r\n"
               "LogEnabled:\"0\"\r\nNotifyStartStop:\"0\"\r\nMaxFileSize:\"5242880\"\r\n"
               "MinFileSize:\"256\"\r\nCompressorEnabled:\"1\"\r\nSupportHTTP1.0:\"0\"\r\n"
               "SupportProxies:\"0\"\r\nSupportStreamed:\"1\"\r\nDynamicStatistics:\"0\"\r\n"
               "HeaderControl:\"0\"\r\nCompressorLevel:\"8\"\r\nCompressorMemory:\"8\"\r\n"
               "CompressorWindow:\"15\"\r\nCompressorStrategy:\"0\"\r\n";
    }
};

// Lines the window does not know come first in their old order, then the settings in a fixed
// order, then the rules grouped by kind. Input lines end in a bare newline, saved ones in CR LF.
TEST_F(DocumentTest, LoadThenSaveWritesTheKnownOrderAndKeepsTheRest) {
    struct Case {
        const char* name;
        std::string file;
        std::string expected;  // with @DIR@ for the program directory
    };
    // In the first case values out of range are brought to the nearest limit: level 12 becomes 9,
    // window 20 becomes 15, strategy 5 becomes 2, MaxFileSize 99999999 becomes 10240000. Text for
    // a number gives 0, and of two LogEnabled lines the first counts. ".HTM" and "htm" are one
    // rule, kept as "HTM". SpecialProcessing stays in front of the rule that followed it. In the
    // second case window 8 rises to 9 and MinFileSize -5 to 0.
    const Case cases[] = {
        {"tricky",
         "# comments are not kept\n"
         "[Site]\n"
         "SupportChunked:\"1\"\n"
         "LogEnabled:\"yes\"\n"
         "LogEnabled:\"0\"\n"
         "Monitor:other.cfg\n"
         "MaxFileSize:\"99999999\"\n"
         "MinFileSize:\"abc\"\n"
         "CompressorLevel:\"12\"\n"
         "CompressorWindow:\"20\"\n"
         "CompressorStrategy:\"5\"\n"
         "AllowMIME:\"text/*\"\n"
         "SpecialProcessing:\"dangling_header\"\n"
         "[Scripts]\n"
         "AllowPath:\"/cgi-bin/\"\n"
         "DenyPath:\"/cgi-bin/\"\n"
         "AllowExtension:\".HTM\"\n"
         "AllowExtension:\"htm\"\n"
         "DenyURL:\"http://example.com/private/*\"\n"
         "BannerMode:\"2\"\n"
         "CacheSize:\"1048576\"\n"
         "AllowMIME:\"application/msword\"\n"
         "DynamicStatisticsFilename:\"stats.htm\"\n",
         "[Site]\r\nSupportChunked:\"1\"\r\nMonitor:other.cfg\r\n[Scripts]\r\n"
         "BannerMode:\"2\"\r\nCacheSize:\"1048576\"\r\n"
         "LogDirectory:\"@DIR@log-tarvex/\"\r\nLogEnabled:\"1\"\r\nNotifyStartStop:\"0\"\r\n"
         "MaxFileSize:\"10240000\"\r\nMinFileSize:\"0\"\r\nCompressorEnabled:\"1\"\r\n"
         "SupportHTTP1.0:\"0\"\r\nSupportProxies:\"0\"\r\nSupportStreamed:\"1\"\r\n"
         "DynamicStatistics:\"0\"\r\nDynamicStatisticsFilename:\"stats.htm\"\r\n"
         "HeaderControl:\"0\"\r\nCompressorLevel:\"9\"\r\nCompressorMemory:\"8\"\r\n"
         "CompressorWindow:\"15\"\r\nCompressorStrategy:\"2\"\r\n"
         "SpecialProcessing:\"dangling_header\"\r\nAllowPath:\"/cgi-bin/\"\r\n"
         "DenyPath:\"/cgi-bin/\"\r\nAllowExtension:\"HTM\"\r\n"
         "DenyURL:\"example.com/private/*\"\r\n"
         "AllowMIME:\"text/*\"\r\nAllowMIME:\"application/msword\"\r\n"},
        {"empty log directory and low window",
         "LogDirectory:\"\"\nCompressorWindow:\"8\"\nMinFileSize:\"-5\"\n"
         "CompressorEnabled:\"off\"\nSupportProxies:\"maybe\"\n",
         "LogEnabled:\"0\"\r\nNotifyStartStop:\"0\"\r\nMaxFileSize:\"5242880\"\r\n"
         "MinFileSize:\"0\"\r\nCompressorEnabled:\"0\"\r\nSupportHTTP1.0:\"0\"\r\n"
         "SupportProxies:\"0\"\r\nSupportStreamed:\"1\"\r\nDynamicStatistics:\"0\"\r\n"
         "HeaderControl:\"0\"\r\nCompressorLevel:\"8\"\r\nCompressorMemory:\"8\"\r\n"
         "CompressorWindow:\"9\"\r\nCompressorStrategy:\"0\"\r\n"},
        {"keywords of the codings the window does not show, kept as written and in their order",
         "Codings:\"zstd,  gzip\"\nCompressorLevel:\"6\"\nBrotliQuality:\"11\"\nZstdLevel:\"19\"\n",
         "Codings:\"zstd,  gzip\"\r\nBrotliQuality:\"11\"\r\nZstdLevel:\"19\"\r\n"
         "LogDirectory:\"@DIR@log-tarvex/\"\r\nLogEnabled:\"0\"\r\nNotifyStartStop:\"0\"\r\nMaxFileSize:\"5242880\"\r\n"
         "MinFileSize:\"256\"\r\nCompressorEnabled:\"1\"\r\nSupportHTTP1.0:\"0\"\r\n"
         "SupportProxies:\"0\"\r\nSupportStreamed:\"1\"\r\nDynamicStatistics:\"0\"\r\n"
         "HeaderControl:\"0\"\r\nCompressorLevel:\"6\"\r\nCompressorMemory:\"8\"\r\n"
         "CompressorWindow:\"15\"\r\nCompressorStrategy:\"0\"\r\n"},
    };
    // The second case has no rules, so it also shows that the rules of the first are not carried
    // into the next Open.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteConfig(c.file);
        Open();
        std::string expected = c.expected;
        // Replaces the five characters of the marker until none is left. The search starts from
        // the front each time, so it ends only because the program directory does not itself
        // contain the marker.
        for (size_t at; (at = expected.find("@DIR@")) != std::string::npos;) {
            expected.replace(at, 5, programDir_);
        }
        std::string first = SaveAndRead();
        EXPECT_EQ(first, expected);
        // Compared with the first save rather than with the expected text, so a wrong first save
        // is not reported twice.
        EXPECT_EQ(SaveAndRead(), first) << "a second save writes the same";
        Close();
    }
}

// The file holds single-byte texts: bytes above 127 in values the window shows, in lines it
// does not know and in rule strings come back byte for byte, also after the rule dialog.
TEST_F(DocumentTest, BytesAbove127AreKeptThroughLoadEditAndSave) {
    // A hex escape takes in all hex digits that follow it, so here each is followed by another
    // character, such as j, a dot or a slash. Before a letter like e the literal would have to be
    // split.
    WriteConfig(
        "Banner:\"caf\xE9 \xFF\"\n"
        "LogDirectory:\"/var/log/caf\xE9/\"\n"
        "DynamicStatisticsFilename:\"stat\xFC.htm\"\n"
        "AllowPath:\"/d\xE9j\xE0/\"\n"
        "AllowMIME:\"text/x-\xE9\"\n");
    Open();
    std::string expected = Defaults();
    // LogDirectory is the first line of the defaults; the position of its line end plus 2 is the
    // length of the whole line.
    expected.replace(0, expected.find("\r\n") + 2, "LogDirectory:\"/var/log/caf\xE9/\"\r\n");
    const std::string statistics = "DynamicStatistics:\"0\"\r\n";
    // Goes in directly behind the DynamicStatistics line, the place a save gives it.
    expected.insert(expected.find(statistics) + statistics.size(),
                    "DynamicStatisticsFilename:\"stat\xFC.htm\"\r\n");
    expected = "Banner:\"caf\xE9 \xFF\"\r\n" + expected +
               "AllowPath:\"/d\xE9j\xE0/\"\r\nAllowMIME:\"text/x-\xE9\"\r\n";
    EXPECT_EQ(SaveAndRead(), expected) << "saved untouched";

    // Each rule through Edit and Apply, unchanged.
    for (int page : {PAGE_URL, PAGE_MIME}) {
        QWidget* list = DialogItem(Page(page), page == PAGE_URL ? URL_RULE_LIST : MIME_RULE_LIST);
        auto* tree = qobject_cast<QTreeWidget*>(list);
        // Edit works on the current row, and each of the two lists holds one rule.
        tree->setCurrentItem(tree->topLevelItem(0));
        bool applied = false;
        // Queued before Edit is sent, since the rule dialog has to be answered while Edit waits
        // for it. If no dialog comes up, applied stays false and the check below names the page.
        QTimer::singleShot(0, [&] {
            if (QWidget* dialog = RuleDialogHandle()) {
                Click(dialog, 1);
                applied = !dialog->isVisible();
            }
        });
        DialogSend(Page(page), UI_MSG_COMMAND, page == PAGE_URL ? ID_URL_EDIT : ID_MIME_EDIT,
                   UI_CMD_CLICKED);
        EXPECT_TRUE(applied) << page;
    }
    EXPECT_EQ(SaveAndRead(), expected) << "saved after the rule dialog";
}

TEST_F(DocumentTest, TheDefaultsWithTheDefaultMimeRules) {
    // An empty file is still a configuration that loads, and it brings no rules of its own.
    WriteConfig("");
    Open();
    for (const char* mime :
         {"text/*", "application/msword", "application/rtf", "application/x-msaccess"}) {
        // Type 1 with action 1 is written as AllowMIME, and the rules come out in the order they
        // were added.
        AddDocumentRule(1, mime, "", 1);
    }
    std::string expected =
        Defaults() +
        "AllowMIME:\"text/*\"\r\nAllowMIME:\"application/msword\"\r\n"
        "AllowMIME:\"application/rtf\"\r\nAllowMIME:\"application/x-msaccess\"\r\n";
    EXPECT_EQ(SaveAndRead(), expected);
}

TEST_F(DocumentTest, OnlyTrueDuplicateRulesAreDropped) {
    WriteConfig("");
    Open();
    // The last field is the expected result: 1 for a rule taken in, 0 for one refused as a
    // duplicate.
    struct Rule {
        uint32_t type;
        const char* pattern;
        uint32_t action;
        int added;
    };
    // The rows build on each other in one list, so their order matters. Type, action and trimmed
    // pattern together make a rule: "/app/" with action 0 is new beside action 1, while "htm" is
    // refused because ".htm" was already stored without its dot.
    const Rule rules[] = {
        {4, "/app/", 1, 1},          {4, "/APP/", 1, 0},   // case does not make it another rule
        {4, "/app/", 0, 1},                                // a Deny beside the Allow is kept
        {3, "/app/", 1, 1},                                // another type
        {2, ".htm", 1, 1},           {2, "htm", 1, 0},     // one leading dot goes
        {5, "https://host/x", 1, 1}, {5, "host/x", 1, 0},  // the scheme goes
    };
    for (const Rule& r : rules) {
        EXPECT_EQ(AddDocumentRule(r.type, r.pattern, "", r.action), r.added) << r.pattern;
    }
    // A removed rule may be added again.
    RemoveDocumentRule(FirstDocumentRule());
    // Succeeds only if the rule just removed was the one for host/x, so the test relies on that
    // one being first in the list.
    EXPECT_EQ(AddDocumentRule(5, "host/x", "", 1), 1);
}

TEST_F(DocumentTest, TheFilterReadsWhatThePagesShow) {
    // Level 3, memory 5 and window 11 differ from the defaults 8, 8 and 15, so a reader that kept
    // its defaults would fail the comparison.
    WriteConfig(
        "CompressorLevel:\"3\"\nCompressorMemory:\"5\"\nCompressorWindow:\"11\"\n"
        "CompressorStrategy:\"1\"\nMinFileSize:\"100\"\nMaxFileSize:\"20000\"\n"
        "HeaderControl:\"on\"\nSupportProxies:\"true\"\nSupportStreamed:\"0\"\n"
        "DynamicStatistics:\"1\"\nDynamicStatisticsFilename:\"live.htm\"\n"
        "LogEnabled:\"1\"\nLogEnabled:\"0\"\n"
        "SpecialProcessing:\"DANGLING_HEADER\"\nAllowPath:\"/cf/\"\nDenyExtension:\"css\"\n"
        "AllowMIME:\"text/*\"\nDenyMIME:\"text/css\"\nAllowURL:\"ftp://site/a*\"\n");
    Open();
    // A change made on the pages goes along.
    ItemSetCheck(Page(PAGE_QUICKSTART), ID_QS_USE_COMPRESSION, 0);
    // The filter reads the file and not the window, so the check box changed above reaches it only
    // through this save.
    Click(window_, ID_MAIN_SAVE);

    DataFile* saved = nullptr;
    DataFileCreate(&saved);
    ASSERT_EQ(DataFileRead(saved, (programDir_ + "tarvex.cfg").c_str()), 1);
    ReadFilterConfig(saved);
    // Destroyed before the comparisons, so the settings and rules must not depend on the document
    // they were read from.
    DataFileDestroy(&saved);

    auto slider = [&](int id) {
        int value = 0;
        SliderGetPosition(Page(PAGE_COMPRESSION), id, &value);
        return value;
    };
    auto check = [&](int page, int id) {
        int value = 0;
        ItemGetCheck(Page(page), id, &value);
        return value;
    };
    int strategy = 0;
    ComboGetSelection(Page(PAGE_COMPRESSION), ID_COMP_STRATEGY, &strategy);
    EXPECT_EQ(Settings.CompressorLevel.load(), slider(ID_COMP_LEVEL));
    EXPECT_EQ(Settings.CompressorMemory.load(), slider(ID_COMP_MEMORY));
    EXPECT_EQ(Settings.CompressorWindow.load(), slider(ID_COMP_WINDOW));
    EXPECT_EQ(Settings.CompressorStrategy.load(), strategy);
    // The file has no CompressorEnabled line and the default is 1; the 0 comes from the box
    // unchecked before the save.
    EXPECT_EQ(Settings.CompressorEnabled.load(), 0);
    EXPECT_EQ(Settings.MinFileSize.load(), 100);
    EXPECT_EQ(Settings.MaxFileSize.load(), 20000);
    EXPECT_EQ(Settings.HeaderControl.load(), check(PAGE_ADVANCED, ID_ADV_HEADER_CONTROL));
    EXPECT_EQ(Settings.SupportProxies.load(), 1);
    EXPECT_EQ(Settings.SupportStreamed.load(), 0);
    EXPECT_EQ(Settings.DynamicStatistics.load(), 1);
    EXPECT_STREQ(Settings.DynamicStatisticsFilename, "live.htm");
    EXPECT_EQ(check(PAGE_ADVANCED, ID_ADV_LOG_ENABLED), 1);

    using Row = std::tuple<uint32_t, std::string, uint32_t, bool>;
    // Multisets compare the rules whatever their order in the two lists, but still notice one that
    // is missing or doubled.
    std::multiset<Row> shown, read;
    for (const DocumentRule* r = FirstDocumentRule(); r; r = r->next) {
        // The page keeps the special processing as text and the filter as flags, so both are
        // reduced to whether there is any.
        shown.insert({r->type, r->pattern, r->action, r->specialText[0] != '\0'});
    }
    for (const Rule* r = FirstRule(); r; r = r->next) {
        read.insert({r->type, r->pattern, r->action, r->specialFlags != 0});
    }
    EXPECT_EQ(read, shown);
    // Two paths to an empty list would also be equal. The file holds five rules: one path, one
    // extension, two MIME and one URL; SpecialProcessing belongs to a rule and is none itself.
    EXPECT_EQ(shown.size(), 5u);
    // The filter's rules outlive the window, so they are cleared for the tests that follow.
    ClearRules();
}

}  // namespace
