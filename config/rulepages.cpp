/*
 * Carries out the buttons and list clicks of the URL and MIME rule pages and runs the modal dialog
 * that edits one rule. kRulePages describes both pages, so the same handlers serve either one.
 * HandleRuleCommand finds the page by the command's id; adding and editing let the dialog work on
 * a copy and then hand the result to the document rule functions. The list rows hold pointers to
 * the rule records, which is how a row leads back to its rule and how sorting can rebuild a list.
 * While the dialog runs, g_dialog links its procedure to the record being edited.
 */
#include "rulepages.h"

#include <QDialog>
#include <algorithm>
#include <iterator>
#include <vector>

#include "basalt.h"
#include "docrules.h"
#include "product.h"
#include "decide/rules.h"
#include "statuswnd.h"
#include "winhelpr.h"
#include "winstate.h"

namespace {

// The pattern the dialog keeps is one character short of the record's text.
constexpr int RULE_DIALOG_LIMIT = DOCUMENT_RULE_TEXT_SIZE - 1;
// The word of the special text that the filter reads as its DANGLING_HEADER flag.
constexpr char DANGLING_HEADER_WORD[] = "DANGLING_HEADER";

// The "Apply" button has the id UI_ID_OK, so it stores the values and also closes the dialog.
const DialogControl kRuleDialog[] = {
    {0, CONTROL_TEXT, "Action", 10, 8, 40, 10, 0},
    {ID_RULE_ACTION, CONTROL_COMBO, "", 10, 20, 65, 80, 0},
    {0, CONTROL_TEXT, "Type", 95, 8, 40, 10, 0},
    {ID_RULE_TYPE, CONTROL_COMBO, "", 95, 20, 65, 85, 0},
    {0, CONTROL_TEXT, "String", 10, 38, 40, 10, 0},
    {ID_RULE_PATTERN, CONTROL_EDIT, "", 10, 50, 150, 12, 0},
    {ID_RULE_DANGLING, CONTROL_CHECK, "Expect dangling headers (ColdFusion 4/5)", 10, 70, 150, 10,
     0},
    {UI_ID_OK, CONTROL_BUTTON, "&Apply", 40, 95, 45, 15, CONTROL_STYLE_DEFAULT},
    {UI_ID_CANCEL, CONTROL_BUTTON, "&Cancel", 90, 95, 50, 15, 0},
};

// What the dialog's procedure needs beyond its arguments. The pointers are borrowed: the dialog
// lives on the stack of EditRuleDialog and the rule belongs to its caller. maxLength counts
// characters without the terminating zero.
struct RuleDialogState {
    QDialog* dialog = nullptr;
    DocumentRule* rule = nullptr;
    int maxLength = 0;
};
// Filled only while EditRuleDialog runs; at other times its pointers are null, so the functions
// that read the rule from it must not be called then.
RuleDialogState g_dialog;

// The command ids of one page with what differs between the pages: newType is the type a rule has
// when Add opens the dialog, and clearQuestion is asked before Clear All.
struct RulePage {
    int page, list, add, edit, remove, clear, defaults;
    uint32_t newType;
    const char* clearQuestion;
};
// The order matters: SortRuleList takes row 0 for the URL page and row 1 for the MIME page without
// searching.
const RulePage kRulePages[] = {
    {PAGE_URL, URL_RULE_LIST, ID_URL_ADD, ID_URL_EDIT, ID_URL_REMOVE, ID_URL_CLEAR, ID_URL_DEFAULTS,
     RULE_TYPE_URL, "Are you sure you want to reset all the URL settings?"},
    {PAGE_MIME, MIME_RULE_LIST, ID_MIME_ADD, ID_MIME_EDIT, ID_MIME_REMOVE, ID_MIME_CLEAR,
     ID_MIME_DEFAULTS, RULE_TYPE_MIME, "Are you sure you want to reset all the MIME settings?"},
};

int Ask(const char* text) {
    return MessageBoxShow(MainWindowHandle(), PROGRAM_TITLE, text,
                          UI_MB_YESNO | UI_MB_ICONQUESTION | UI_MB_SYSTEMMODAL) == UI_ID_YES;
}

// Owned by the rule dialog rather than the main window, since the dialog stays open behind the
// message for a correction.
void Refuse(const char* text) {
    MessageBoxShow(g_dialog.dialog, PROGRAM_TITLE, text, UI_MB_OK | UI_MB_ICONWARNING);
}

// Checks the dialog's values and stores them into the record: 0 (the dialog
// stays open, the record unchanged) when they are refused.
int ApplyRuleDialog(QWidget* dialog) {
    DocumentRule* rule = g_dialog.rule;
    // One more than the limit is read, so that a longer text is seen as such.
    char pattern[DOCUMENT_RULE_TEXT_SIZE + 1];
    ItemGetText(dialog, ID_RULE_PATTERN, pattern, sizeof pattern);
    int length = StrLength(pattern);
    if (length == 0) {
        ShowStatus(STATUS_LONG, PROGRAM_TITLE, "%s",
                   "You must enter a string for the rule to test against...");
        return 0;
    }
    // maxLength never exceeds RULE_DIALOG_LIMIT, so a pattern that passes here also fits the
    // record together with its terminating zero.
    if (length > g_dialog.maxLength) {
        char text[160];
        StrFormat(text, sizeof text,
                  "The string is %d characters long; a rule's string may have at most %d.", length,
                  g_dialog.maxLength);
        Refuse(text);
        return 0;
    }
    if (rule->type == RULE_TYPE_MIME && !StrHasChar(pattern, '/')) {
        Refuse(
            "A MIME filter tests a MIME type such as text/html or text/*: the string must "
            "have a type, a '/' and a subtype.");
        return 0;
    }
    // The values are collected in a copy and assigned in one step at the end. Starting from the
    // old record keeps any field that the dialog does not show.
    DocumentRule values = *rule;
    StrCopyN(values.pattern, pattern, sizeof values.pattern);
    int action = 0;
    ComboGetSelection(dialog, ID_RULE_ACTION, &action);
    // The combo index is stored directly as the action, so "Skip" and "Compress" must stay in the
    // order of the action values 0 and 1.
    values.action = static_cast<uint32_t>(action);
    // A MIME rule's combo has a single entry; its index 0 would be stored as RULE_TYPE_EXTENSION
    // below.
    if (rule->type != RULE_TYPE_MIME) {
        int type = 0;
        ComboGetSelection(dialog, ID_RULE_TYPE, &type);
        // The four entries follow the type values from RULE_TYPE_EXTENSION upwards: "Path" has
        // index 2 and is stored as RULE_TYPE_EXTENSION + 2.
        values.type = RULE_TYPE_EXTENSION + static_cast<uint32_t>(type);
    }
    int dangling = 0;
    ItemGetCheck(dialog, ID_RULE_DANGLING, &dangling);
    // Replaces the whole special text, with either the bare word or nothing.
    StrCopy(values.specialText, dangling == 1 ? DANGLING_HEADER_WORD : "");
    *rule = values;
    return 1;
}

// Returns 1 for every command and 0 for other messages. When ApplyRuleDialog refuses the values,
// done is not called and the dialog stays open.
intptr_t RuleDialogProc(QWidget* dialog, unsigned message, intptr_t wParam, intptr_t lParam) {
    (void)lParam;
    if (message != UI_MSG_COMMAND) return 0;
    auto* box = static_cast<QDialog*>(dialog);
    if (wParam == UI_ID_OK && ApplyRuleDialog(dialog)) box->done(QDialog::Accepted);
    if (wParam == UI_ID_CANCEL) box->done(QDialog::Rejected);
    return 1;
}

// Loads the record into the controls and must use the same entry orders that ApplyRuleDialog reads
// back. Any action other than RULE_ACTION_ALLOW appears as "Skip".
void PrepareRuleDialog(QWidget* dialog, const DocumentRule& rule) {
    ItemSetText(dialog, ID_RULE_PATTERN, rule.pattern, RULE_DIALOG_LIMIT);
    ComboFill(dialog, ID_RULE_ACTION, {"Skip", "Compress"});
    ComboSetSelection(dialog, ID_RULE_ACTION, rule.action == RULE_ACTION_ALLOW ? 1 : 0);
    if (rule.type == RULE_TYPE_MIME) {
        ComboFill(dialog, ID_RULE_TYPE, {"MIME"});
        ItemEnable(dialog, ID_RULE_TYPE, 0);
    } else {
        ComboFill(dialog, ID_RULE_TYPE, {"Extension", "Filename", "Path", "URL"});
        // A type outside the four known ones appears as "URL", and Apply then stores it as that.
        ComboSetSelection(dialog, ID_RULE_TYPE,
                          rule.type >= RULE_TYPE_EXTENSION && rule.type <= RULE_TYPE_URL
                              ? static_cast<int>(rule.type - RULE_TYPE_EXTENSION)
                              : static_cast<int>(RULE_TYPE_URL - RULE_TYPE_EXTENSION));
    }
    const char* found = nullptr;
    // The word is looked for anywhere in the text and without regard to case, so the box is also
    // ticked when other text surrounds it.
    ItemSetCheck(dialog, ID_RULE_DANGLING,
                 StrFindNoCase(rule.specialText, DANGLING_HEADER_WORD, &found));
    if (QWidget* edit = DialogItem(dialog, ID_RULE_PATTERN)) edit->setFocus();
}

const RulePage* PageOfCommand(int id) {
    for (const RulePage& p : kRulePages) {
        if (id == p.add || id == p.edit || id == p.remove || id == p.clear || id == p.defaults) {
            return &p;
        }
    }
    return nullptr;
}

// Turns the focused row into its record: the row's value is the record's address kept as an
// integer. Returns null without a focused row or a value, and callers must test for that before
// they use row.
DocumentRule* FocusedRule(const RulePage& p, int* row) {
    QWidget* page = PageWindow(p.page);
    uintptr_t value = 0;
    if (!ListGetFocused(page, p.list, row) || !ListGetValue(page, p.list, *row, &value)) {
        return nullptr;
    }
    return reinterpret_cast<DocumentRule*>(value);
}

// The scratch record is zeroed, so the dialog opens with an empty pattern and no special text. It
// lives only for this call; its fields are passed on one by one, and Cancel adds nothing.
void AddRule(const RulePage& p) {
    DocumentRule scratch{};
    scratch.type = p.newType;
    if (EditRuleDialog(MainWindowHandle(), &scratch, DOCUMENT_RULE_ADD_LIMIT)) {
        AddDocumentRule(scratch.type, scratch.pattern, scratch.specialText, scratch.action);
    }
}

void EditRule(const RulePage& p) {
    int row = -1;
    DocumentRule* rule = FocusedRule(p, &row);
    if (!rule) return;
    // The dialog gets a copy, so the listed rule stays as it was until ChangeDocumentRule accepts
    // the new values. It refuses those that would repeat another rule.
    DocumentRule edited = *rule;
    if (!EditRuleDialog(MainWindowHandle(), &edited, RULE_DIALOG_LIMIT)) return;
    if (!ChangeDocumentRule(rule, edited)) {
        MessageBoxShow(MainWindowHandle(), PROGRAM_TITLE,
                       "The list has that rule already; this rule is left as it was.",
                       UI_MB_OK | UI_MB_ICONWARNING);
    }
}

void RemoveRule(const RulePage& p) {
    int row = -1;
    DocumentRule* rule = FocusedRule(p, &row);
    if (!rule) return;
    // The fixed part of the question takes 44 characters, so the 64 extra bytes leave room for the
    // longest pattern.
    char question[DOCUMENT_RULE_TEXT_SIZE + 64];
    StrFormat(question, sizeof question, "Are you sure you want to remove the rule '%s'?",
              rule->pattern);
    if (!Ask(question)) return;
    // The pattern was copied into the question beforehand, and rule is not used after this call.
    // The row is then deleted by its number, so no row is left pointing to the removed record.
    RemoveDocumentRule(rule);
    ListDeleteItem(PageWindow(p.page), p.list, row);
}

// Adds to the rules already there instead of replacing them. The MIME defaults name types to
// compress, while the URL defaults exclude .css and .js from compression.
void AddDefaultRules(const RulePage& p) {
    if (p.page == PAGE_MIME) {
        for (const char* mime :
             {"text/*", "application/msword", "application/rtf", "application/x-msaccess"}) {
            AddDocumentRule(RULE_TYPE_MIME, mime, "", RULE_ACTION_ALLOW);
        }
        ShowStatus(STATUS_SHORT, PROGRAM_TITLE, "%s", "Default MIME filters added...");
    } else {
        AddDocumentRule(RULE_TYPE_EXTENSION, ".css", "", RULE_ACTION_DENY);
        AddDocumentRule(RULE_TYPE_EXTENSION, ".js", "", RULE_ACTION_DENY);
        ShowStatus(STATUS_SHORT, PROGRAM_TITLE, "%s", "Default URL filters added...");
    }
}

// Ascending order of two records under a column of a page's list.
int RuleBefore(const DocumentRule* a, const DocumentRule* b, int page, int column) {
    // The MIME list has no type column, so its column 1 is the pattern, which is field 2 here. The
    // URL list's columns 0, 1 and 2 are action, type and pattern and need no change.
    int field = page == PAGE_MIME && column == 1 ? 2 : column;
    switch (field) {
        case 0:
            // Rules that deny come first. Two rules that both deny, or both do not, count as
            // equal, as a sort's comparison requires.
            return a->action == RULE_ACTION_DENY && b->action != RULE_ACTION_DENY;
        case 1:
            return a->type < b->type;
    }
    return QString::compare(QString::fromLatin1(a->pattern), QString::fromLatin1(b->pattern),
                            Qt::CaseInsensitive) < 0;
}

}  // namespace

// Builds the dialog anew for each call and blocks in exec until it is closed. By the time exec
// reports Accepted, ApplyRuleDialog has already written the values into rule; after Cancel the
// record was never touched.
int EditRuleDialog(QWidget* owner, DocumentRule* rule, int maxLength) {
    BASALT_CHECK(rule);
    QDialog dialog(owner);
    dialog.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint);
    dialog.setWindowTitle(QStringLiteral("Filter Properties..."));
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    DialogUnits units;
    DialogUnitsOfFont(&font, &units);
    // The layout is measured with the font at 8 points and the text is drawn at 7.5, so the
    // controls keep a little spare room.
    font.setPointSizeF(7.5);
    WindowSetFont(&dialog, &font);
    dialog.setFixedSize(DialogRect(units, 0, 0, 172, 116).size());
    DialogBuild(&dialog, units, kRuleDialog, static_cast<int>(std::size(kRuleDialog)),
                RuleDialogProc);
    // The former state is put back after exec, so a call made while another rule dialog is open
    // does not disturb the outer one.
    RuleDialogState saved = g_dialog;
    // Has to be set before exec, since Apply reads the rule and the limit from here. A larger
    // maxLength is cut to what the record can hold.
    g_dialog = RuleDialogState{&dialog, rule, std::min(maxLength, RULE_DIALOG_LIMIT)};
    PrepareRuleDialog(&dialog, *rule);
    if (owner) CenterWindow(&dialog, owner);
    int result = dialog.exec() == QDialog::Accepted;
    g_dialog = saved;
    return result;
}

QWidget* RuleDialogHandle() {
    return g_dialog.dialog;
}

// The ids of a page differ, so one branch at most runs. The result says that the command belongs
// to a rule page, not that something changed: it is 1 even when the question is answered with No.
int HandleRuleCommand(int id) {
    const RulePage* p = PageOfCommand(id);
    if (!p) return 0;
    if (id == p->add) AddRule(*p);
    if (id == p->edit) EditRule(*p);
    if (id == p->remove) RemoveRule(*p);
    if (id == p->clear && Ask(p->clearQuestion)) ClearPageRules(p->page);
    if (id == p->defaults) AddDefaultRules(*p);
    return 1;
}

void HandleRuleListNotify(const UiNotify* notification) {
    if (!notification) return;
    for (const RulePage& p : kRulePages) {
        if (notification->id != p.list) continue;
        if (notification->code == UI_NOTIFY_DBLCLK && notification->index >= 0) {
            // Sent as a click on the Edit button, so that a double click takes the same way
            // through the page's procedure. A negative index means that no row was hit.
            DialogSend(PageWindow(p.page), UI_MSG_COMMAND, p.edit, UI_CMD_CLICKED);
        }
        if (notification->code == UI_NOTIFY_COLUMNCLICK) {
            PageEntry& entry = *PageEntryOf(p.page);
            // A new column always starts ascending, and the old one first loses its arrow. With
            // column 0 sorted, a click on column 2 sorts that upwards; a second click on it sorts
            // downwards.
            if (notification->index != entry.sortColumn) {
                ListSetHeaderImage(entry.pageWindow, p.list, entry.sortColumn, 1, -1);
                entry.sortColumn = notification->index;
                entry.sortAscending = 1;
            } else {
                entry.sortAscending = !entry.sortAscending;
            }
            SortRuleList(p.page);
        }
    }
}

// Rebuilds the list: the record pointers are gathered from the rows, sorted, and written into new
// rows. The records themselves are neither moved nor copied. Any page other than PAGE_MIME is
// taken as the URL page.
void SortRuleList(int page) {
    const RulePage* p = page == PAGE_MIME ? &kRulePages[1] : &kRulePages[0];
    PageEntry& entry = *PageEntryOf(page);
    QWidget* window = entry.pageWindow;
    int count = 0;
    ListGetCount(window, p->list, &count);
    std::vector<DocumentRule*> rows;
    for (int row = 0; row < count; row++) {
        uintptr_t value = 0;
        if (ListGetValue(window, p->list, row, &value) && value) {
            rows.push_back(reinterpret_cast<DocumentRule*>(value));
        }
    }
    int column = entry.sortColumn;
    int ascending = entry.sortAscending;
    // Descending order swaps the arguments instead of negating the result, because negation would
    // place equal rules before each other, which a sort must not be told. Being stable, the sort
    // leaves equal rules in their previous order.
    std::stable_sort(rows.begin(), rows.end(), [&](const DocumentRule* a, const DocumentRule* b) {
        return ascending ? RuleBefore(a, b, page, column) : RuleBefore(b, a, page, column);
    });
    // Only safe to do once all pointers are in rows, because the list's own values go with its
    // items.
    ListClear(window, p->list);
    for (DocumentRule* rule : rows) {
        int row = 0;
        if (ListAppendItem(window, p->list, &row)) {
            ListSetValue(window, p->list, row, reinterpret_cast<uintptr_t>(rule));
            ShowRuleRow(rule, row);
        }
    }
    ListSetHeaderImage(window, p->list, column, 1, ascending ? SORT_IMAGE_UP : SORT_IMAGE_DOWN);
}
