/*
 * Keeps the rule records in three places that must agree: a linked list through g_first, a set of
 * keys for finding duplicates, and list control rows that carry record pointers. AddDocumentRule
 * fills all three, and the other functions find a row by its pointer and a key by rebuilding it
 * from the record. A key must therefore be erased before its record is changed or freed.
 * RulesCreate comes before any other use, since all records come from its pool.
 */
#include "docrules.h"

#include <QPixmap>
#include <string>
#include <unordered_set>

#include "basalt.h"
#include "decide/rules.h"
#include "winhelpr.h"
#include "winstate.h"

namespace {

Pool* g_pool = nullptr;
DocumentRule* g_first = nullptr;
// type, action and capitalised pattern of every record, so that the duplicate
// check does not walk the list for every rule of a long file.
std::unordered_set<std::string> g_keys;

// Builds "type:action:PATTERN", so "text/html" and "Text/HTML" with the same type and action give
// one key. The numbers come first, so a ':' inside the pattern cannot make two different rules
// look alike.
std::string RuleKey(uint32_t type, uint32_t action, const char* pattern) {
    std::string folded(pattern);
    StrUpper(folded.data());
    return std::to_string(type) + ':' + std::to_string(action) + ':' + folded;
}

// The type's name: its Allow keyword without the "Allow".
const char* TypeName(uint32_t type) {
    constexpr int ALLOW_LENGTH = 5;
    for (const RuleKeyword& entry : kRuleKeywords) {
        if (entry.type == type && entry.action == RULE_ACTION_ALLOW) {
            // Points into the keyword table, so the caller frees nothing: "AllowMIME" plus 5 is
            // "MIME".
            return entry.keyword + ALLOW_LENGTH;
        }
    }
    return "Unknown";
}

// Any type other than MIME belongs to the URL page, so every record has exactly one list.
QWidget* ListPage(uint32_t type, int* list) {
    *list = type == RULE_TYPE_MIME ? MIME_RULE_LIST : URL_RULE_LIST;
    return PageWindow(type == RULE_TYPE_MIME ? PAGE_MIME : PAGE_URL);
}

void FreeRecord(DocumentRule* rule) {
    POOL_FREE(g_pool, rule, static_cast<int32_t>(sizeof(DocumentRule)));
}

}  // namespace

int RulesCreate() {
    POOL_CREATE(g_pool);
    PoolSetMemberSize(g_pool, sizeof(DocumentRule));
    PoolSetGrowCount(g_pool, 20);
    g_first = nullptr;
    g_keys.clear();
    return 1;
}

void RulesDestroy() {
    // Needs the pool still alive, because each record is given back to it.
    ClearDocumentRules();
    PoolDestroy(&g_pool);
}

DocumentRule* FirstDocumentRule() {
    return g_first;
}

int AddDocumentRule(uint32_t type, const char* pattern, const char* specialText, uint32_t action) {
    BASALT_CHECK(pattern);
    BASALT_CHECK(specialText);
    const char* prepared = RulePattern(type, pattern);

    auto* rule = static_cast<DocumentRule*>(POOL_ALLOC(g_pool, sizeof(DocumentRule)));
    *rule = DocumentRule{};
    // The size counts the terminator, so a pattern of 310 characters keeps its first 299. The key
    // below is built from this cut copy, so two long patterns that differ only after that point
    // count as duplicates.
    StrCopyN(rule->pattern, prepared, DOCUMENT_RULE_ADD_LIMIT + 1);
    StrCopyN(rule->specialText, specialText, sizeof rule->specialText);
    rule->type = type;
    rule->action = action;
    // insert() tests and adds in one step. For a duplicate, the record is not linked or shown yet,
    // so freeing it is all the undoing needed.
    if (!g_keys.insert(RuleKey(type, action, rule->pattern)).second) {
        DebugPrint("Duplicate entry - skipping\n");
        FreeRecord(rule);
        return 0;
    }
    rule->next = g_first;
    g_first = rule;
    int list = 0;
    QWidget* page = ListPage(type, &list);
    int row = 0;
    // If no row can be added, the record still stays in the linked list and the result is 1;
    // RuleRow then gives -1 for it.
    if (ListAppendItem(page, list, &row)) {
        ListSetValue(page, list, row, reinterpret_cast<uintptr_t>(rule));
        ShowRuleRow(rule, row);
    }
    return 1;
}

void ShowRuleRow(const DocumentRule* rule, int row) {
    BASALT_CHECK(rule);
    int list = 0;
    QWidget* page = ListPage(rule->type, &list);
    // The pattern goes to column 2 on the URL page, after action and type, but to column 1 on the
    // MIME page, which has no type column.
    int column = 0;
    ListSetText(page, list, row, column++, rule->action == RULE_ACTION_ALLOW ? "Compress" : "Skip");
    if (list == URL_RULE_LIST) ListSetText(page, list, row, column++, TypeName(rule->type));
    ListSetText(page, list, row, column, rule->pattern);
}

// Leaves the list control alone: the row still carries the pointer, so the caller has to remove
// it. A record that is not in the linked list is ignored.
void RemoveDocumentRule(DocumentRule* rule) {
    BASALT_CHECK(rule);
    for (DocumentRule** link = &g_first; *link; link = &(*link)->next) {
        if (*link == rule) {
            *link = rule->next;
            g_keys.erase(RuleKey(rule->type, rule->action, rule->pattern));
            FreeRecord(rule);
            return;
        }
    }
}

int ChangeDocumentRule(DocumentRule* rule, const DocumentRule& values) {
    BASALT_CHECK(rule);
    std::string oldKey = RuleKey(rule->type, rule->action, rule->pattern);
    std::string newKey = RuleKey(values.type, values.action, values.pattern);
    // An equal key is the record's own, as when only the case of the pattern changes, and is let
    // through.
    if (newKey != oldKey && g_keys.count(newKey)) return 0;
    g_keys.erase(oldKey);
    g_keys.insert(newKey);
    int row = RuleRow(rule);
    // The assignment below overwrites the whole record, link included; without this copy the rest
    // of the list would be lost.
    DocumentRule* next = rule->next;
    *rule = values;
    rule->next = next;
    if (row >= 0) ShowRuleRow(rule, row);
    return 1;
}

int RuleRow(const DocumentRule* rule) {
    BASALT_CHECK(rule);
    int list = 0;
    QWidget* page = ListPage(rule->type, &list);
    int count = 0;
    ListGetCount(page, list, &count);
    for (int row = 0; row < count; row++) {
        uintptr_t value = 0;
        if (ListGetValue(page, list, row, &value) && value == reinterpret_cast<uintptr_t>(rule)) {
            return row;
        }
    }
    return -1;
}

void ClearPageRules(int page) {
    int mime = page == PAGE_MIME;
    ListClear(PageWindow(page), mime ? MIME_RULE_LIST : URL_RULE_LIST);
    // link is the pointer that leads to the current record and moves on only past a kept one.
    // Clearing MIME from URL a, MIME b, URL c keeps a, makes a's next point to c, then examines c
    // through that same link.
    for (DocumentRule** link = &g_first; *link;) {
        DocumentRule* rule = *link;
        if ((rule->type == RULE_TYPE_MIME) != mime) {
            link = &rule->next;
            continue;
        }
        *link = rule->next;
        g_keys.erase(RuleKey(rule->type, rule->action, rule->pattern));
        FreeRecord(rule);
    }
}

void ClearDocumentRules() {
    for (int page : {PAGE_URL, PAGE_MIME}) {
        // A page may have no window, for example when RulesDestroy calls this; the records are
        // freed all the same.
        if (PageWindow(page)) {
            ListClear(PageWindow(page), page == PAGE_URL ? URL_RULE_LIST : MIME_RULE_LIST);
        }
    }
    while (g_first) {
        DocumentRule* rule = g_first;
        g_first = rule->next;
        FreeRecord(rule);
    }
    g_keys.clear();
}

// Empties only the rows, not the records, so it belongs before the first rule is added. The column
// order here must match the one ShowRuleRow writes.
void PrepareRuleLists() {
    struct Column {
        int list;
        const char* title;
        int width;
    };
    static const Column columns[] = {
        {URL_RULE_LIST, "Action", 15},  {URL_RULE_LIST, "Type", 12},
        {URL_RULE_LIST, "String", 35},  {MIME_RULE_LIST, "Action", 15},
        {MIME_RULE_LIST, "String", 47},
    };
    QWidget* url = PageWindow(PAGE_URL);
    QWidget* mime = PageWindow(PAGE_MIME);
    ListClear(url, URL_RULE_LIST);
    ListClear(mime, MIME_RULE_LIST);
    ListSetFullRowSelect(url, URL_RULE_LIST, 1);
    ListSetFullRowSelect(mime, MIME_RULE_LIST, 1);
    // Next column index for each list: the URL columns get 0, 1, 2 and the MIME columns 0, 1.
    int next[2] = {0, 0};
    for (const Column& c : columns) {
        int which = c.list == URL_RULE_LIST ? 0 : 1;
        ListAddColumn(which == 0 ? url : mime, c.list, next[which]++, c.width, c.title, 0);
    }
    // The two sort arrows (image 0 down, image 1 up) for the sorted column's header.
    QPixmap arrows;
    CreateSortArrowBitmap(&arrows);
    ListSetHeaderImages(url, URL_RULE_LIST, &arrows);
    ListSetHeaderImages(mime, MIME_RULE_LIST, &arrows);
}

// Gives back the keyword under which the rule is saved: a MIME rule that is not an Allow becomes
// "DenyMIME".
void DocumentRuleKeyword(const DocumentRule* rule, char* keyword, int size) {
    BASALT_CHECK(rule);
    StrFormat(keyword, size, "%s%s", rule->action == RULE_ACTION_ALLOW ? "Allow" : "Deny",
              TypeName(rule->type));
}
