// The commands of the URL and MIME pages (Add, Edit, Remove, Clear All, the
// default rules), their lists' sorting and double click, and the rule
// dialog "Filter Properties...".
#pragma once

class QWidget;
struct DocumentRule;
struct UiNotify;

// Control ids of the rule pages and the rule dialog.
enum : int {
    ID_URL_DEFAULTS = 1068,
    ID_URL_ADD = 1033,
    ID_URL_EDIT = 1043,
    ID_URL_REMOVE = 1035,
    ID_URL_CLEAR = 1038,
    ID_MIME_DEFAULTS = 1057,
    ID_MIME_ADD = 1030,
    ID_MIME_EDIT = 1036,
    ID_MIME_REMOVE = 1050,
    ID_MIME_CLEAR = 1031,
    ID_RULE_ACTION = 1051,
    ID_RULE_TYPE = 1053,
    ID_RULE_PATTERN = 1054,
    ID_RULE_DANGLING = 1069,
};

// Runs the rule dialog modally on rule. maxLength is the longest pattern
// the caller can keep; a longer one is refused with a message. 1 after
// Apply (the record holds the dialog's values), 0 after Cancel (unchanged).
int EditRuleDialog(QWidget* owner, DocumentRule* rule, int maxLength);
// The rule dialog while it is open (tests), NULL otherwise.
QWidget* RuleDialogHandle();
// A command of a rule page. 0 when id is none of theirs.
int HandleRuleCommand(int id);
// A double click or column click on a rule list.
void HandleRuleListNotify(const UiNotify* notification);
// Sorts a rule page's list by its page's column and direction.
void SortRuleList(int page);
