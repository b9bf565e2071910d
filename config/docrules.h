// The configuration program's rule records: one per compression rule of the
// document, each the data item of one row of the URL page's list (types 2
// to 5) or the MIME page's list (type 1). The records come from the rule
// pool of the main window and form one list, newest first.
#pragma once

#include <cstdint>

class QWidget;

constexpr int DOCUMENT_RULE_TEXT_SIZE = 320;
// Patterns are cut to this many characters when a rule is added.
constexpr int DOCUMENT_RULE_ADD_LIMIT = 299;

struct DocumentRule {
    uint32_t type;  // RULE_TYPE_* of filter/rules.h
    char pattern[DOCUMENT_RULE_TEXT_SIZE];
    uint32_t action;  // RULE_ACTION_ALLOW (compress) or RULE_ACTION_DENY (skip)
    char specialText[DOCUMENT_RULE_TEXT_SIZE];
    DocumentRule* next;
};

// The rule lists and their columns: the list control of each rule page.
constexpr int URL_RULE_LIST = 1040;
constexpr int MIME_RULE_LIST = 1028;

// Creates the rule pool (20 records a block). Returns 1.
int RulesCreate();
// Gives every record back and destroys the pool.
void RulesDestroy();
// The head of the program's rule list.
DocumentRule* FirstDocumentRule();

// Prepares the pattern (an extension loses one leading '.', a URL everything
// up to its first "://"), and adds the rule at the head of the list and as the
// last row of its page's list. 0 when a rule of the same type, pattern
// (ASCII case ignored) and action is there already: only true duplicates are
// dropped, so an Allow and a Deny of one pattern are both kept.
int AddDocumentRule(uint32_t type, const char* pattern, const char* specialText, uint32_t action);
// Writes the record's texts into row of its page's list.
void ShowRuleRow(const DocumentRule* rule, int row);
// Unlinks the record and gives it back to the pool.
void RemoveDocumentRule(DocumentRule* rule);
// Gives the record the dialog's values and rewrites its row. 0 (record
// unchanged) when another record has the same type, pattern and action.
int ChangeDocumentRule(DocumentRule* rule, const DocumentRule& values);
// Empties both lists and gives every record back.
void ClearDocumentRules();
// Empties one page's list and gives back exactly its records (MIME rules
// for the MIME page, the others for the URL page).
void ClearPageRules(int page);
// The row of the record in its page's list, -1 when it has none.
int RuleRow(const DocumentRule* rule);
// Empties the two lists, sets full-row selection and their columns.
void PrepareRuleLists();
// The rule keyword of a record: "Allow" or "Deny" with "MIME" ... "URL".
void DocumentRuleKeyword(const DocumentRule* rule, char* keyword, int size);
