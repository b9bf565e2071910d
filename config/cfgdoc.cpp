#include "cfgdoc.h"

#include <cerrno>

#include "basalt.h"
#include "docrules.h"
#include "mainwnd.h"
#include "pages.h"
#include "winhelpr.h"

namespace {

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

int LoadBinding(DataFile* document, const KeywordBinding& b) {
    switch (b.kind) {
        case BIND_TEXT:
            return LoadTextSetting(document, b.keyword, b.page, b.id, b.maximum);
        case BIND_CHECK:
            return LoadCheckSetting(document, b.keyword, b.page, b.id);
        case BIND_NUMBER:
            return LoadNumberSetting(document, b.keyword, b.page, b.id, TEXT_LIMIT_NUMBER,
                                     b.minimum, b.maximum);
        case BIND_SLIDER:
            return LoadSliderSetting(document, b.keyword, b.page, b.id, b.minimum, b.maximum);
        case BIND_CHOICE:
            return LoadChoiceSetting(document, b.keyword, b.page, b.id, b.minimum, b.maximum);
    }
    return 0;
}

int SaveBinding(DataFile* document, const KeywordBinding& b) {
    switch (b.kind) {
        case BIND_TEXT:
            return SaveTextSetting(document, b.keyword, b.page, b.id);
        case BIND_CHECK:
            return SaveCheckSetting(document, b.keyword, b.page, b.id);
        case BIND_NUMBER:
            return SaveNumberSetting(document, b.keyword, b.page, b.id);
        case BIND_SLIDER:
            return SaveSliderSetting(document, b.keyword, b.page, b.id);
        case BIND_CHOICE:
            return SaveChoiceSetting(document, b.keyword, b.page, b.id);
    }
    return 0;
}

// The rule keywords: their type, and the action of their first word.
struct RuleKeywordEntry {
    const char* keyword;
    uint32_t type;
    uint32_t action;
};
const RuleKeywordEntry kRuleKeywords[] = {
    {"AllowMIME", 1, 1},     {"DenyMIME", 1, 0},      {"AllowExtension", 2, 1},
    {"DenyExtension", 2, 0}, {"AllowFilename", 3, 1}, {"DenyFilename", 3, 0},
    {"AllowPath", 4, 1},     {"DenyPath", 4, 0},      {"AllowURL", 5, 1},
    {"DenyURL", 5, 0},
};

const RuleKeywordEntry* FindRuleKeyword(const char* keyword) {
    for (const RuleKeywordEntry& entry : kRuleKeywords) {
        if (StrEqualNoCase(keyword, entry.keyword)) return &entry;
    }
    return nullptr;
}

int WriteCollected(QWidget* window, const char* path, int* error) {
    DataFile* document = nullptr;
    DataFileCreate(&document);
    DataFileSetMultiple(document, 1);
    DataFileSetOrder(document, 2);
    int wasModified = configModified;
    CollectPagesIntoDocument(document, window);
    int written = path ? DataFileWriteAs(document, path) : DataFileWrite(document);
    *error = written ? 0 : errno;
    DataFileDestroy(&document);
    // Nothing was saved: the changes are still unsaved.
    if (!written) configModified = wasModified;
    return written;
}

}  // namespace

int ApplyDocumentToPages(QWidget* window) {
    BASALT_CHECK(window);
    DataFile* document = ConfigDocument;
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
        const RuleKeywordEntry* rule = FindRuleKeyword(keyword);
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
    EnableSaveButton(1);
    configModified = 0;
    return 1;
}

int CollectPagesIntoDocument(DataFile* document, QWidget* window) {
    BASALT_CHECK(document);
    BASALT_CHECK(window);
    DataFileClone(document, ConfigDocument);
    for (const KeywordBinding& b : kBindings) SaveBinding(document, b);

    for (int page : {PAGE_URL, PAGE_MIME}) {
        QWidget* pageWindow = PageTable[page].pageWindow;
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
            RuleKeyword(rule, keyword, sizeof keyword);
            DataFileAddCopy(document, keyword, rule->pattern, 1);
        }
    }
    configModified = 0;
    return 1;
}

int SaveDocument(QWidget* window, int* error) {
    BASALT_CHECK(error);
    return WriteCollected(window, nullptr, error);
}

int SaveDocumentAs(QWidget* window, const char* path, int* error) {
    BASALT_CHECK(path);
    BASALT_CHECK(error);
    int written = WriteCollected(window, path, error);
    DataFileSetPath(ConfigDocument, path);
    EnableSaveButton(1);
    return written;
}
