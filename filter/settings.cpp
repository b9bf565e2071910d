// The settings table: every keyword of tarvex.cfg that is a field of
// FilterSettings, with its default and how a value read from the file is
// brought into range. Defaults are applied in one place, from this table.
#include "settings.h"

#include "basalt.h"

FilterSettings Settings;

namespace {

enum class ValueKind {
    YesNo,     // "1/TRUE/YES/ON" or "0/FALSE/NO/OFF"; any other text keeps the default
    Clamped,   // integer brought into [low, high]
    Strategy,  // integer; 1 and 2 stay, anything else gives 0
};

struct SettingSpec {
    const char* keyword;
    std::atomic<int32_t> FilterSettings::*field;
    int32_t defaultValue;
    ValueKind kind;
    int32_t low;
    int32_t high;
};

constexpr int32_t kNoLimit = INT32_MAX;

// In the order a configuration file is read.
constexpr SettingSpec kSettings[] = {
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
};

}  // namespace

void ResetFilterSettings() {
    for (const SettingSpec& spec : kSettings) {
        (Settings.*spec.field).store(spec.defaultValue);
    }
    Settings.DynamicStatisticsFilename[0] = '\0';
}
