// The URL and MIME pages: their commands, sorting and the rule dialog, each
// checked through what Save writes and what the filter reads back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "basalt.h"
#include "base/request.h"
#include "decide/rules.h"
#include "docrules.h"
#include "mainwnd.h"
#include "product.h"
#include "rulepages.h"
#include "settings/settings.h"
#include "statuswnd.h"
#include "window_support.h"

namespace {

using config_test::WindowTest;

// One rule line of a saved file: keyword, pattern and the special text
// written before it ("" when none).
using SavedRule = std::tuple<std::string, std::string, std::string>;

// What the user does in the rule dialog.
struct DialogInput {
    const char* pattern;  // NULL: leave the edit as it is
    int action;           // -1: leave it
    int type;             // index in the type list, -1: leave it
    int dangling;         // -1: leave it
};

class RulePagesTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        WriteConfig("CompressorLevel:\"8\"\n");
        Open();
    }

    // Runs command id of page; when it opens the rule dialog, input is typed
    // into it and Apply pressed, then Cancel if the dialog is still open.
    // Returns whether Apply was refused.
    bool Command(int page, int id, const DialogInput& input = {nullptr, -1, -1, -1}) {
        bool refused = false;
        QTimer::singleShot(0, [&] {
            QWidget* dialog = RuleDialogHandle();
            if (!dialog) return;
            if (input.pattern) {
                qobject_cast<QLineEdit*>(DialogItem(dialog, ID_RULE_PATTERN))
                    ->setText(QString::fromLocal8Bit(input.pattern));
            }
            if (input.action >= 0) ComboSetSelection(dialog, ID_RULE_ACTION, input.action);
            if (input.type >= 0) ComboSetSelection(dialog, ID_RULE_TYPE, input.type);
            if (input.dangling >= 0) ItemSetCheck(dialog, ID_RULE_DANGLING, input.dangling);
            Click(dialog, 1);
            if (dialog->isVisible()) {
                refused = true;
                Click(dialog, 2);
            }
        });
        DialogSend(Page(page), UI_MSG_COMMAND, id, UI_CMD_CLICKED);
        QApplication::processEvents();
        return refused;
    }

    void Focus(int page, int row) {
        auto* list = List(page);
        list->setCurrentItem(list->topLevelItem(row));
    }
    QTreeWidget* List(int page) {
        return qobject_cast<QTreeWidget*>(
            DialogItem(Page(page), page == PAGE_URL ? URL_RULE_LIST : MIME_RULE_LIST));
    }
    std::vector<std::string> Column(int page, int column) {
        std::vector<std::string> texts;
        QTreeWidget* list = List(page);
        for (int i = 0; i < list->topLevelItemCount(); i++) {
            texts.push_back(list->topLevelItem(i)->text(column).toStdString());
        }
        return texts;
    }

    // Saves, then reads the file as the filter does. Returns the rule lines in
    // file order; expects the filter to hold exactly those rules.
    std::vector<SavedRule> Save() {
        Click(window_, ID_MAIN_SAVE);
        DataFile* saved = nullptr;
        DataFileCreate(&saved);
        EXPECT_EQ(DataFileRead(saved, (programDir_ + "tarvex.cfg").c_str()), 1);
        std::vector<SavedRule> lines;
        std::string special;
        DataFileEntry* entry = nullptr;
        for (int more = DataFileFirst(saved, &entry); more;
             more = DataFileNext(saved, entry, &entry)) {
            const char* keyword = nullptr;
            const char* value = nullptr;
            DataFileGetEntry(saved, entry, &keyword, &value);
            std::string key = keyword;
            if (key == "SpecialProcessing") {
                special = value;
            } else if (key.rfind("Allow", 0) == 0 || key.rfind("Deny", 0) == 0) {
                lines.emplace_back(key, value, special);
                special.clear();
            }
        }
        ReadFilterConfig(saved);
        DataFileDestroy(&saved);

        using Read = std::tuple<uint32_t, std::string, uint32_t, uint32_t>;
        static const char* const types[] = {"MIME", "Extension", "Filename", "Path", "URL"};
        std::multiset<Read> written, read;
        for (const auto& [key, pattern, sp] : lines) {
            uint32_t action = key.rfind("Allow", 0) == 0;
            std::string typeName = key.substr(action ? 5 : 4);
            uint32_t type = 0;
            for (uint32_t t = 1; t <= 5; t++) {
                if (typeName == types[t - 1]) type = t;
            }
            uint32_t flags = StrEqualNoCase(sp.c_str(), "DANGLING_HEADER") ? DANGLING_HEADER : 0;
            // Every pattern the dialog can write reaches the filter whole.
            written.insert({type, pattern, action, flags});
        }
        for (const Rule* r = FirstRule(); r; r = r->next) {
            read.insert({r->type, r->pattern, r->action, r->specialFlags});
        }
        ClearRules();
        EXPECT_EQ(read, written);
        return lines;
    }
};

const DialogInput kLeave = {nullptr, -1, -1, -1};

// Whether small appears in big with its top-left corner inside area, pixel for pixel.
bool Contains(const QImage& big, const QRect& area, const QImage& small) {
    for (int y = area.top(); y <= area.bottom() && y + small.height() <= big.height(); y++) {
        for (int x = area.left(); x <= area.right() && x + small.width() <= big.width(); x++) {
            bool same = true;
            for (int sy = 0; sy < small.height() && same; sy++) {
                for (int sx = 0; sx < small.width() && same; sx++) {
                    same = big.pixel(x + sx, y + sy) == small.pixel(sx, sy);
                }
            }
            if (same) return true;
        }
    }
    return false;
}

// The sort arrow drawn in the header's section of column: SORT_IMAGE_UP or SORT_IMAGE_DOWN, -1
// for none.
int ArrowShown(QHeaderView* header, int column) {
    QPixmap strip;
    CreateSortArrowBitmap(&strip);
    QImage shot = header->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QRect section(header->sectionViewportPosition(column), 0, header->sectionSize(column),
                  header->height());
    int shown = -1;
    for (int image : {SORT_IMAGE_DOWN, SORT_IMAGE_UP}) {
        QImage arrow =
            strip.copy(image * 16, 0, 16, 16).toImage().convertToFormat(QImage::Format_RGB32);
        if (Contains(shot, section, arrow)) shown = shown < 0 ? image : -2;
    }
    return shown;
}

TEST_F(RulePagesTest, AddEditRemoveClearAndDefaultsReachTheFilter) {
    struct Step {
        int page, command;
        int focus;  // row focused first, -1 none
        DialogInput input;
        std::vector<SavedRule> saved;
    };
    const Step steps[] = {
        // A new URL rule starts as URL and Skip; the scheme is dropped.
        {PAGE_URL,
         ID_URL_ADD,
         -1,
         {"http://host/app/*", -1, -1, -1},
         {{"DenyURL", "host/app/*", ""}}},
        {PAGE_URL,
         ID_URL_ADD,
         -1,
         {".htm", 1, 0, 1},
         {{"DenyURL", "host/app/*", ""}, {"AllowExtension", "htm", "DANGLING_HEADER"}}},
        // The same extension again is a duplicate and dropped without a word.
        {PAGE_URL,
         ID_URL_ADD,
         -1,
         {"HTM", 1, 0, 0},
         {{"DenyURL", "host/app/*", ""}, {"AllowExtension", "htm", "DANGLING_HEADER"}}},
        {PAGE_MIME,
         ID_MIME_ADD,
         -1,
         {"text/html", 1, -1, -1},
         {{"DenyURL", "host/app/*", ""},
          {"AllowExtension", "htm", "DANGLING_HEADER"},
          {"AllowMIME", "text/html", ""}}},
        // Edit turns the URL rule into a Path rule that compresses.
        {PAGE_URL,
         ID_URL_EDIT,
         0,
         {"/app/", 1, 2, -1},
         {{"AllowPath", "/app/", ""},
          {"AllowExtension", "htm", "DANGLING_HEADER"},
          {"AllowMIME", "text/html", ""}}},
        // Edit without a focused row does nothing.
        {PAGE_MIME,
         ID_MIME_EDIT,
         -1,
         {"text/plain", -1, -1, -1},
         {{"AllowPath", "/app/", ""},
          {"AllowExtension", "htm", "DANGLING_HEADER"},
          {"AllowMIME", "text/html", ""}}},
        {PAGE_URL,
         ID_URL_REMOVE,
         0,
         kLeave,
         {{"AllowExtension", "htm", "DANGLING_HEADER"}, {"AllowMIME", "text/html", ""}}},
        {PAGE_MIME,
         ID_MIME_DEFAULTS,
         -1,
         kLeave,
         {{"AllowExtension", "htm", "DANGLING_HEADER"},
          {"AllowMIME", "text/html", ""},
          {"AllowMIME", "text/*", ""},
          {"AllowMIME", "application/msword", ""},
          {"AllowMIME", "application/rtf", ""},
          {"AllowMIME", "application/x-msaccess", ""}}},
        {PAGE_URL,
         ID_URL_DEFAULTS,
         -1,
         kLeave,
         {{"AllowExtension", "htm", "DANGLING_HEADER"},
          {"DenyExtension", "css", ""},
          {"DenyExtension", "js", ""},
          {"AllowMIME", "text/html", ""},
          {"AllowMIME", "text/*", ""},
          {"AllowMIME", "application/msword", ""},
          {"AllowMIME", "application/rtf", ""},
          {"AllowMIME", "application/x-msaccess", ""}}},
        // Clear All on one page leaves the other page's rules alone.
        {PAGE_MIME,
         ID_MIME_CLEAR,
         -1,
         kLeave,
         {{"AllowExtension", "htm", "DANGLING_HEADER"},
          {"DenyExtension", "css", ""},
          {"DenyExtension", "js", ""}}},
        {PAGE_MIME,
         ID_MIME_DEFAULTS,
         -1,
         kLeave,
         {{"AllowExtension", "htm", "DANGLING_HEADER"},
          {"DenyExtension", "css", ""},
          {"DenyExtension", "js", ""},
          {"AllowMIME", "text/*", ""},
          {"AllowMIME", "application/msword", ""},
          {"AllowMIME", "application/rtf", ""},
          {"AllowMIME", "application/x-msaccess", ""}}},
        {PAGE_URL,
         ID_URL_CLEAR,
         -1,
         kLeave,
         {{"AllowMIME", "text/*", ""},
          {"AllowMIME", "application/msword", ""},
          {"AllowMIME", "application/rtf", ""},
          {"AllowMIME", "application/x-msaccess", ""}}},
    };
    for (const Step& s : steps) {
        if (s.focus >= 0) Focus(s.page, s.focus);
        if (s.focus < 0) List(s.page)->setCurrentItem(nullptr);
        Command(s.page, s.command, s.input);
        EXPECT_EQ(Save(), s.saved) << "command " << s.command;
    }
    // Every record left is in exactly one row, and the freed ones are gone.
    int records = 0;
    for (const DocumentRule* r = FirstDocumentRule(); r; r = r->next) records++;
    EXPECT_EQ(records, List(PAGE_MIME)->topLevelItemCount() + List(PAGE_URL)->topLevelItemCount());
}

TEST_F(RulePagesTest, QuestionsAndTheirNoAnswer) {
    AddDocumentRule(4, "<b>*.htm", "", 1);
    AddDocumentRule(1, "text/*", "", 1);
    presenter_.answers = {UI_ID_NO, UI_ID_NO, UI_ID_NO};
    Focus(PAGE_URL, 0);
    Command(PAGE_URL, ID_URL_REMOVE);
    Command(PAGE_URL, ID_URL_CLEAR);
    Command(PAGE_MIME, ID_MIME_CLEAR);
    ASSERT_EQ(presenter_.boxes.size(), 3u);
    // The pattern is shown as typed, markup and all.
    EXPECT_EQ(presenter_.boxes[0].text, "Are you sure you want to remove the rule '<b>*.htm'?");
    EXPECT_EQ(presenter_.boxes[1].text, "Are you sure you want to reset all the URL settings?");
    EXPECT_EQ(presenter_.boxes[2].text, "Are you sure you want to reset all the MIME settings?");
    for (const auto& box : presenter_.boxes) {
        EXPECT_EQ(box.caption, PROGRAM_TITLE);
        EXPECT_EQ(box.flags, UI_MB_YESNO | UI_MB_ICONQUESTION | UI_MB_SYSTEMMODAL);
    }
    EXPECT_EQ(Column(PAGE_URL, 2), std::vector<std::string>{"<b>*.htm"});
    EXPECT_EQ(Save().size(), 2u);
}

TEST_F(RulePagesTest, SortingByEachColumnBothWaysIsTheSavedOrder) {
    AddDocumentRule(5, "b/url", "", 1);
    AddDocumentRule(2, "Css", "", 0);
    AddDocumentRule(4, "/a/", "", 1);
    AddDocumentRule(3, "c.htm", "", 0);
    AddDocumentRule(1, "text/html", "", 0);
    AddDocumentRule(1, "Application/x", "", 1);
    AddDocumentRule(1, "image/*", "", 0);
    struct Case {
        int page, column, ascending;
        std::vector<std::string> patterns;
    };
    // Each click on the same column flips the direction; a new column starts
    // ascending (the lists start on column 0 ascending). Rows equal under a column keep their
    // order.
    const Case cases[] = {
        {PAGE_URL, 1, 1, {"Css", "c.htm", "/a/", "b/url"}},
        {PAGE_URL, 1, 0, {"b/url", "/a/", "c.htm", "Css"}},
        {PAGE_URL, 0, 1, {"c.htm", "Css", "b/url", "/a/"}},
        {PAGE_URL, 0, 0, {"b/url", "/a/", "c.htm", "Css"}},
        {PAGE_URL, 2, 1, {"/a/", "b/url", "c.htm", "Css"}},
        {PAGE_URL, 2, 0, {"Css", "c.htm", "b/url", "/a/"}},
        {PAGE_MIME, 1, 1, {"Application/x", "image/*", "text/html"}},
        {PAGE_MIME, 1, 0, {"text/html", "image/*", "Application/x"}},
        {PAGE_MIME, 0, 1, {"text/html", "image/*", "Application/x"}},
        {PAGE_MIME, 0, 0, {"Application/x", "text/html", "image/*"}},
    };
    for (const Case& c : cases) {
        QHeaderView* header = List(c.page)->header();
        emit header->sectionClicked(c.column);
        EXPECT_EQ(PageEntryOf(c.page)->sortColumn, c.column);
        EXPECT_EQ(PageEntryOf(c.page)->sortAscending, c.ascending);
        // The arrow points up while ascending, down while descending, in that column only.
        for (int column = 0; column < header->count(); column++) {
            int expected = column != c.column ? -1 : c.ascending ? SORT_IMAGE_UP : SORT_IMAGE_DOWN;
            EXPECT_EQ(ArrowShown(header, column), expected) << "column " << column;
        }
        EXPECT_EQ(Column(c.page, c.page == PAGE_URL ? 2 : 1), c.patterns);
        std::vector<std::string> saved;
        for (const SavedRule& r : Save()) {
            bool mime = std::get<0>(r).find("MIME") != std::string::npos;
            if (mime == (c.page == PAGE_MIME)) saved.push_back(std::get<1>(r));
        }
        EXPECT_EQ(saved, c.patterns) << "page " << c.page << " column " << c.column;
    }
    DialogItem(window_, ID_MAIN_TABS)->setProperty("currentIndex", PAGE_MIME);
    QApplication::processEvents();
    Screenshot(window_, "page-mime-sorted");
}

TEST_F(RulePagesTest, DoubleClickEditsAndTheDialogShowsTheRule) {
    AddDocumentRule(4, "/cf/", "dangling_header", 0);
    QTreeWidgetItem* row = List(PAGE_URL)->topLevelItem(0);
    List(PAGE_URL)->setCurrentItem(row);
    std::string shown;
    int type = -1, action = -1, dangling = -1;
    QTimer::singleShot(0, [&] {
        QWidget* dialog = RuleDialogHandle();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle().toStdString(), "Filter Properties...");
        char text[400];
        ItemGetText(dialog, ID_RULE_PATTERN, text, sizeof text);
        shown = text;
        ComboGetSelection(dialog, ID_RULE_TYPE, &type);
        ComboGetSelection(dialog, ID_RULE_ACTION, &action);
        ItemGetCheck(dialog, ID_RULE_DANGLING, &dangling);
        Screenshot(dialog, "rule-dialog");
        Click(dialog, 2);
    });
    emit List(PAGE_URL)->itemDoubleClicked(row, 0);
    EXPECT_EQ(shown, "/cf/");
    EXPECT_EQ(type, 2);
    EXPECT_EQ(action, 0);
    EXPECT_EQ(dangling, 1);
    // Cancelled: the special text is written back as it was read.
    EXPECT_EQ(Save(), (std::vector<SavedRule>{{"DenyPath", "/cf/", "dangling_header"}}));
}

// Enter in the rule dialog presses the focused button: Cancel when it has the focus, Apply (the
// default) from the edit.
TEST_F(RulePagesTest, EnterInTheDialogPressesTheFocusedButton) {
    for (bool onCancel : {true, false}) {
        SCOPED_TRACE(onCancel ? "Cancel focused" : "edit focused");
        QTimer::singleShot(0, [&] {
            QWidget* dialog = RuleDialogHandle();
            ASSERT_NE(dialog, nullptr);
            dialog->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
            QWidget* edit = DialogItem(dialog, ID_RULE_PATTERN);
            edit->setFocus(Qt::TabFocusReason);
            QTest::keyClicks(edit, "*.pdf");
            QWidget* focused = onCancel ? DialogItem(dialog, 2) : edit;
            focused->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            ASSERT_TRUE(focused->hasFocus());
            QTest::keyClick(focused, Qt::Key_Return);
            EXPECT_FALSE(dialog->isVisible()) << "Enter closed nothing";
            if (dialog->isVisible()) Click(dialog, 2);
        });
        DialogSend(Page(PAGE_URL), UI_MSG_COMMAND, ID_URL_ADD, UI_CMD_CLICKED);
        QApplication::processEvents();
        EXPECT_EQ(Column(PAGE_URL, 2),
                  onCancel ? std::vector<std::string>{} : std::vector<std::string>{"*.pdf"});
    }
}

TEST_F(RulePagesTest, TheDialogRefusesAndKeepsTheRuleAsItWas) {
    AddDocumentRule(1, "text/css", "", 1);
    AddDocumentRule(3, "x.htm", "", 1);
    const std::string at319(319, 'a');
    const std::string at299(299, 'b');
    struct Case {
        int page, command;
        std::string pattern;
        bool refused;
        const char* message;  // box text, "" none; the status for an empty string
    };
    // The edit takes up to 319 characters; a new rule keeps at most 299, and
    // a longer one is refused rather than cut.
    const Case cases[] = {
        {PAGE_MIME, ID_MIME_EDIT, "", true,
         "You must enter a string for the rule to test against..."},
        {PAGE_MIME, ID_MIME_EDIT, "html", true,
         "A MIME filter tests a MIME type such as text/html or text/*: the string must have a "
         "type, a '/' and a subtype."},
        {PAGE_URL, ID_URL_ADD, at299 + "b", true,
         "The string is 300 characters long; a rule's string may have at most 299."},
        {PAGE_URL, ID_URL_ADD, at299, false, ""},
        {PAGE_URL, ID_URL_EDIT, at319, false, ""},
    };
    for (const Case& c : cases) {
        Focus(c.page, 0);
        presenter_.boxes.clear();
        ShowStatus(STATUS_SHORT, PROGRAM_TITLE, "%s", "-");
        bool refused = Command(c.page, c.command, {c.pattern.c_str(), -1, -1, -1});
        EXPECT_EQ(refused, c.refused) << c.pattern.size();
        if (c.pattern.empty()) {
            EXPECT_STREQ(StatusText(), c.message);
            EXPECT_EQ(StatusCountdown(), 4);
        } else if (c.refused) {
            ASSERT_EQ(presenter_.boxes.size(), 1u);
            EXPECT_EQ(presenter_.boxes[0].text, c.message);
        } else {
            EXPECT_TRUE(presenter_.boxes.empty());
        }
    }
    std::vector<SavedRule> saved = Save();
    EXPECT_EQ(saved, (std::vector<SavedRule>{{"AllowFilename", at319, ""},
                                             {"DenyURL", at299, ""},
                                             {"AllowMIME", "text/css", ""}}));
}

}  // namespace
