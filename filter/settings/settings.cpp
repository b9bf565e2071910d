// The settings table: every keyword of tarvex.cfg that is a field of
// FilterSettings, with its default and how a value read from the file is
// brought into range. Defaults are applied in one place, from this table.
#include "settings/settings.h"

#include "basalt.h"
#include "datafile.h"
#include "decide/negotiate.h"
#include "decide/rules.h"
#include "notice.h"

FilterSettings Settings;

namespace {

enum class ValueKind {
    YesNo,     // "1/TRUE/YES/ON" or "0/FALSE/NO/OFF"; any other text keeps the default
    Clamped,   // integer brought into [low, high]
    Strategy,  // integer; 1 and 2 stay, anything else gives 0
    Codings,   // coding names in the order they are offered (decide/negotiate.h); none: default
};

struct SettingDef {
    const char* keyword;
    std::atomic<int32_t> FilterSettings::*field;
    int32_t defaultValue;
    ValueKind kind;
    int32_t low;
    int32_t high;
};

// Room of the pending special-processing text: 319 characters.
constexpr int kSpecialSize = 320;

constexpr int32_t kNoLimit = INT32_MAX;

// In the order a configuration file is read.
constexpr SettingDef kSettings[] = {
    {"MaxFileSize", &FilterSettings::MaxFileSize, 5242880, ValueKind::Clamped, 0, kNoLimit},
    {"MinFileSize", &FilterSettings::MinFileSize, 256, ValueKind::Clamped, 0, kNoLimit},
    {"CompressorEnabled", &FilterSettings::CompressorEnabled, 1, ValueKind::YesNo, 0, 1},
    {"SupportHTTP1.0", &FilterSettings::SupportHTTP10, 0, ValueKind::YesNo, 0, 1},
    {"SupportStreamed", &FilterSettings::SupportStreamed, 1, ValueKind::YesNo, 0, 1},
    {"SupportChunked", &FilterSettings::SupportChunked, 1, ValueKind::YesNo, 0, 1},
    {"SupportProxies", &FilterSettings::SupportProxies, 0, ValueKind::YesNo, 0, 1},
    {"BannerMode", &FilterSettings::BannerMode, 1, ValueKind::Clamped, 0, 2},
    {"DynamicStatistics", &FilterSettings::DynamicStatistics, 0, ValueKind::YesNo, 0, 1},
    {"HeaderControl", &FilterSettings::HeaderControl, 0, ValueKind::YesNo, 0, 1},
    {"CompressorLevel", &FilterSettings::CompressorLevel, 8, ValueKind::Clamped, 1, 9},
    {"CompressorMemory", &FilterSettings::CompressorMemory, 8, ValueKind::Clamped, 1, 9},
    {"CompressorWindow", &FilterSettings::CompressorWindow, 15, ValueKind::Clamped, 9, 15},
    {"CompressorStrategy", &FilterSettings::CompressorStrategy, 0, ValueKind::Strategy, 0, 2},
    {"BrotliQuality", &FilterSettings::BrotliQuality, 5, ValueKind::Clamped, 0, 11},
    {"ZstdLevel", &FilterSettings::ZstdLevel, 5, ValueKind::Clamped, 1, 19},
    {"CacheSize", &FilterSettings::CacheSize, 67108864, ValueKind::Clamped, 0, kNoLimit},
    {"LogDeclined", &FilterSettings::LogDeclined, 0, ValueKind::YesNo, 0, 1},
    {"Codings", &FilterSettings::Codings, 0, ValueKind::Codings, 0, 0},
};

int32_t ConvertValue(const SettingDef& setting, const char* value) {
    if (setting.kind == ValueKind::YesNo) {
        int result = setting.defaultValue;
        StrToBool(value, &result, setting.defaultValue);
        return result;
    }
    if (setting.kind == ValueKind::Codings) return ParseCodingOffer(value);
    // An integer is taken as a 32-bit signed number, whatever its digits.
    const int32_t number = static_cast<int32_t>(StrAtoI(value));
    if (setting.kind == ValueKind::Strategy) return number == 1 || number == 2 ? number : 0;
    if (number < setting.low) return setting.low;
    if (number > setting.high) return setting.high;
    return number;
}

// Each field is stored once, with its new value: requests reading the
// settings during a reload see the old or the new value, never the default
// of a field the file sets.
void ReadSettings(DataFile* file) {
    DataFileEntry* entry = nullptr;
    const char* keyword = nullptr;
    const char* value = nullptr;
    for (const SettingDef& setting : kSettings) {
        int32_t newValue = setting.defaultValue;
        if (DataFileFind(file, setting.keyword, &entry)) {
            DataFileGetEntry(file, entry, &keyword, &value);
            newValue = ConvertValue(setting, value);
        }
        (Settings.*setting.field).store(newValue);
    }
    Settings.DynamicStatisticsFilename[0] = '\0';
    if (DataFileFind(file, "DynamicStatisticsFilename", &entry)) {
        DataFileGetEntry(file, entry, &keyword, &value);
        // A cut name would match another file: refused, so no page gets its markers by mistake.
        if (!StrCopyN(Settings.DynamicStatisticsFilename, value, FILTER_STATS_FILENAME_SIZE)) {
            Settings.DynamicStatisticsFilename[0] = '\0';
            ReportProblem(EVENT_ERROR,
                          "DynamicStatisticsFilename is longer than %d characters and "
                          "is not used [%s]",
                          FILTER_STATS_FILENAME_SIZE - 1, value);
        }
    }
}

void ReadRules(DataFile* file) {
    ClearRules();
    char pending[kSpecialSize] = "";
    DataFileEntry* entry = nullptr;
    for (int more = DataFileFirst(file, &entry); more; more = DataFileNext(file, entry, &entry)) {
        const char* keyword = nullptr;
        const char* value = nullptr;
        DataFileGetEntry(file, entry, &keyword, &value);
        if (StrEqualNoCase(keyword, "SpecialProcessing")) {
            StrCopyN(pending, value, kSpecialSize);
        } else {
            AddConfigRule(keyword, value, pending);
        }
        // Whatever begins like a rule keyword ends the pending text, rule or not.
        if (StrStartsWithNoCase(keyword, "Allow") || StrStartsWithNoCase(keyword, "Deny")) {
            pending[0] = '\0';
        }
    }
    for (const Rule* rule = FirstRule(); rule != nullptr; rule = rule->next) {
        DebugPrint("Rule [%d][%s][%d][%.8X]\n", static_cast<int>(rule->type), rule->pattern,
                   static_cast<int>(rule->action), rule->specialFlags);
    }
}

}  // namespace

void ResetFilterSettings() {
    for (const SettingDef& setting : kSettings) {
        (Settings.*setting.field).store(setting.defaultValue);
    }
    Settings.DynamicStatisticsFilename[0] = '\0';
}

int ReadFilterConfig(DataFile* file) {
    BASALT_CHECK(file);
    ReadSettings(file);
    ReadRules(file);
    return 1;
}
