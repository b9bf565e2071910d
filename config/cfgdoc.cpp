#include "cfgdoc.h"

#include <algorithm>
#include <cerrno>

#include "basalt.h"
#include "docrules.h"
#include "pages.h"
#include "decide/rules.h"
#include "winhelpr.h"
#include "winstate.h"

namespace {

DataFile* g_document = nullptr;

enum BindingKind { BIND_TEXT, BIND_CHECK, BIND_NUMBER, BIND_SLIDER, BIND_CHOICE };

struct KeywordBinding {
    const char* keyword;
    int page;
    int id;
    BindingKind kind;
    int minimum, maximum;  // the text limit for texts
};

// In the order they are applied and written.
const KeywordBinding kBindings[] = {
    {"LogDirectory", PAGE_ADVANCED, ID_ADV_LOG_DIRECTORY, BIND_TEXT, 0, TEXT_LIMIT_PATH},
    {"LogEnabled", PAGE_ADVANCED, ID_ADV_LOG_ENABLED, BIND_CHECK, 0, 0},
    {"NotifyStartStop", PAGE_ADVANCED, ID_ADV_NOTIFY, BIND_CHECK, 0, 0},
    {"MaxFileSize", PAGE_ADVANCED, ID_ADV_MAX_SIZE, BIND_NUMBER, 0, FILE_SIZE_LIMIT},
    {"MinFileSize", PAGE_ADVANCED, ID_ADV_MIN_SIZE, BIND_NUMBER, 0, FILE_SIZE_LIMIT},
    {"CompressorEnabled", PAGE_QUICKSTART, ID_QS_USE_COMPRESSION, BIND_CHECK, 0, 0},
    {"SupportHTTP1.0", PAGE_ADVANCED, ID_ADV_HTTP10, BIND_CHECK, 0, 0},
    {"SupportProxies", PAGE_ADVANCED, ID_ADV_PROXIES, BIND_CHECK, 0, 0},
    {"SupportStreamed", PAGE_ADVANCED, ID_ADV_STREAMED, BIND_CHECK, 0, 0},
    {"DynamicStatistics", PAGE_ADVANCED, ID_ADV_STATISTICS, BIND_CHECK, 0, 0},
    {"DynamicStatisticsFilename", PAGE_ADVANCED, ID_ADV_STATS_FILE, BIND_TEXT, 0, TEXT_LIMIT_PATH},
    {"HeaderControl", PAGE_ADVANCED, ID_ADV_HEADER_CONTROL, BIND_CHECK, 0, 0},
    {"CompressorLevel", PAGE_COMPRESSION, ID_COMP_LEVEL, BIND_SLIDER, 1, 9},
    {"CompressorMemory", PAGE_COMPRESSION, ID_COMP_MEMORY, BIND_SLIDER, 1, 9},
    {"CompressorWindow", PAGE_COMPRESSION, ID_COMP_WINDOW, BIND_SLIDER, 9, 15},
    {"CompressorStrategy", PAGE_COMPRESSION, ID_COMP_STRATEGY, BIND_CHOICE, 0, 2},
};

int Clamp(int64_t value, int minimum, int maximum) {
    return static_cast<int>(std::clamp<int64_t>(value, minimum, maximum));
}

// Moves the binding's keyword into its control: the control takes the
// value, the page hears of it as if the control had sent it, and the entry
// leaves the document. 0 when the keyword is absent.
int LoadBinding(DataFile* document, const KeywordBinding& b) {
    DataFileEntry* entry = nullptr;
    if (!DataFileFind(document, b.keyword, &entry)) return 0;
    const char* keyword = nullptr;
    const char* value = nullptr;
    DataFileGetEntry(document, entry, &keyword, &value);
    QWidget* page = PageWindow(b.page);
    unsigned message = UI_MSG_COMMAND;
    switch (b.kind) {
        case BIND_TEXT:
            ItemSetText(page, b.id, value, b.maximum);
            break;
        case BIND_CHECK: {
            int state = -1;
            StrToBool(value, &state, -1);
            if (state >= 0) ItemSetCheck(page, b.id, state);
            break;
        }
        case BIND_NUMBER:
            // Clamped first, then shown whole: the text limit only stops typing.
            ItemSetInt(page, b.id, Clamp(StrAtoI(value), b.minimum, b.maximum), TEXT_LIMIT_NUMBER);
            break;
        case BIND_SLIDER:
            SliderSetPosition(page, b.id, Clamp(StrAtoI(value), b.minimum, b.maximum));
            message = UI_MSG_HSCROLL;
            break;
        case BIND_CHOICE:
            ComboSetSelection(page, b.id, Clamp(StrAtoI(value), b.minimum, b.maximum));
            break;
    }
    DialogSend(page, message, b.id, 0);
    DataFileRemove(document, entry);
    return 1;
}

// Appends the binding's keyword with its control's value, quoted. An empty
// text is not written.
int SaveBinding(DataFile* document, const KeywordBinding& b) {
    QWidget* page = PageWindow(b.page);
    int value = 0;
    switch (b.kind) {
        case BIND_TEXT: {
            char text[TEXT_LIMIT_PATH + 1];
            ItemGetText(page, b.id, text, sizeof text);
            if (!text[0]) return 0;
            return DataFileAddCopy(document, b.keyword, text, 1);
        }
        case BIND_CHECK:
            ItemGetCheck(page, b.id, &value);
            break;
        case BIND_NUMBER:
            ItemGetInt(page, b.id, &value);
            break;
        case BIND_SLIDER:
            SliderGetPosition(page, b.id, &value);
            break;
        case BIND_CHOICE:
            ComboGetSelection(page, b.id, &value);
            break;
    }
    char text[16];
    StrFormat(text, sizeof text, "%d", value);
    return DataFileAddCopy(document, b.keyword, text, 1);
}

const RuleKeyword* FindRuleKeyword(const char* keyword) {
    for (const RuleKeyword& entry : kRuleKeywords) {
        if (StrEqualNoCase(keyword, entry.keyword)) return &entry;
    }
    return nullptr;
}

// An empty document in the program's form: a keyword may come more than
// once, and entries keep the order they were added in.
void CreateEmpty(DataFile** document) {
    DataFileCreate(document);
    DataFileSetMultiple(*document, 1);
    DataFileSetOrder(*document, 2);
}

// Moves the document's values into the pages and its rule lines into the
// lists; clears the modified flag.
void ApplyDocumentToPages() {
    DataFile* document = g_document;
    for (const KeywordBinding& b : kBindings) {
        LoadBinding(document, b);
        // The filter takes the first occurrence only: a later one must not be
        // written back ahead of the program's own line.
        DataFileEntry* again = nullptr;
        while (DataFileFind(document, b.keyword, &again)) DataFileRemove(document, again);
    }

    char pending[DOCUMENT_RULE_TEXT_SIZE] = "";
    DataFileEntry* entry = nullptr;
    DataFileFirst(document, &entry);
    while (entry) {
        DataFileEntry* next = nullptr;
        DataFileNext(document, entry, &next);
        const char* keyword = nullptr;
        const char* value = nullptr;
        DataFileGetEntry(document, entry, &keyword, &value);
        const RuleKeyword* rule = FindRuleKeyword(keyword);
        int special = StrEqualNoCase(keyword, "SpecialProcessing");
        if (special) {
            StrCopyN(pending, value, sizeof pending);
        } else if (rule) {
            AddDocumentRule(rule->type, value, pending, rule->action);
        }
        if (StrStartsWithNoCase(keyword, "Allow") || StrStartsWithNoCase(keyword, "Deny")) {
            pending[0] = '\0';
        }
        if (special || rule) DataFileRemove(document, entry);
        entry = next;
    }
    DetectCompressionTemplate();
    SetConfigModified(0);
}

// Fills the empty document: the preserved entries, then the keywords in
// their order, then the URL rules and the MIME rules in display order.
void CollectPagesIntoDocument(DataFile* document) {
    DataFileClone(document, g_document);
    for (const KeywordBinding& b : kBindings) SaveBinding(document, b);

    for (int page : {PAGE_URL, PAGE_MIME}) {
        QWidget* pageWindow = PageWindow(page);
        int list = page == PAGE_URL ? URL_RULE_LIST : MIME_RULE_LIST;
        int count = 0;
        ListGetCount(pageWindow, list, &count);
        for (int row = 0; row < count; row++) {
            uintptr_t value = 0;
            ListGetValue(pageWindow, list, row, &value);
            auto* rule = reinterpret_cast<const DocumentRule*>(value);
            if (!rule) continue;
            if (rule->specialText[0]) {
                DataFileAddCopy(document, "SpecialProcessing", rule->specialText, 1);
            }
            char keyword[32];
            DocumentRuleKeyword(rule, keyword, sizeof keyword);
            DataFileAddCopy(document, keyword, rule->pattern, 1);
        }
    }
    SetConfigModified(0);
}

int WriteCollected(const char* path, int* error) {
    DataFile* document = nullptr;
    CreateEmpty(&document);
    int wasModified = ConfigModified();
    CollectPagesIntoDocument(document);
    int written = path ? DataFileWriteAs(document, path) : DataFileWrite(document);
    *error = written ? 0 : errno;
    DataFileDestroy(&document);
    // Nothing was saved: the changes are still unsaved.
    if (!written) SetConfigModified(wasModified);
    return written;
}

}  // namespace

int DocumentCreate() {
    CreateEmpty(&g_document);
    return 1;
}

void DocumentDestroy() {
    DataFileDestroy(&g_document);
}

DataFile* DocumentOf() {
    return g_document;
}

void DocumentClear() {
    DataFileClear(g_document);
}

int LoadDocument(const char* path) {
    BASALT_CHECK(path);
    DataFileClear(g_document);
    if (!DataFileRead(g_document, path)) return 0;
    ApplyDocumentToPages();
    return 1;
}

int SaveDocument(int* error) {
    BASALT_CHECK(error);
    return WriteCollected(nullptr, error);
}

int SaveDocumentAs(const char* path, int* error) {
    BASALT_CHECK(path);
    BASALT_CHECK(error);
    int written = WriteCollected(path, error);
    DataFileSetPath(g_document, path);
    return written;
}
