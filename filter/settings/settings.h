// The filter's settings: one field per configuration keyword of tarvex.cfg,
// their defaults and the ranges a value read from the file is brought into.
//
// One process-wide instance, Settings. The request handlers read the
// numeric fields without a lock while a reload may rewrite them, so each is
// one atomic 32-bit value, stored once per reload: a reader sees the old or
// the new value of a field, never a torn one nor a default in between. DynamicStatisticsFilename is
// a text and is read and written only under the rules lock.
#pragma once

#include <atomic>
#include <cstdint>

struct DataFile;

// Room of DynamicStatisticsFilename: 79 characters and the terminator.
constexpr int FILTER_STATS_FILENAME_SIZE = 80;

struct FilterSettings {
    std::atomic<int32_t> CompressorEnabled;   // 0: no request is compressed
    std::atomic<int32_t> MinFileSize;         // smaller Content-Length is not compressed; 0 = none
    std::atomic<int32_t> MaxFileSize;         // larger Content-Length is not compressed; 0 = none
    std::atomic<int32_t> SupportHTTP10;       // keyword "SupportHTTP1.0"
    std::atomic<int32_t> SupportStreamed;     // responses without a positive Content-Length
    std::atomic<int32_t> SupportChunked;      // responses with Transfer-Encoding: chunked
    std::atomic<int32_t> SupportProxies;      // requests carrying X-Forwarded-For
    std::atomic<int32_t> BannerMode;          // 0 none, 1 on "Server:", 2 "Compression:" header
    std::atomic<int32_t> DynamicStatistics;   // start value of a request's statistics flag
    std::atomic<int32_t> HeaderControl;       // 1: "Compress-" response headers apply
    std::atomic<int32_t> CompressorLevel;     // 1 to 9
    std::atomic<int32_t> CompressorMemory;    // 1 to 9
    std::atomic<int32_t> CompressorWindow;    // 9 to 15
    std::atomic<int32_t> CompressorStrategy;  // 0 default, 1 filtered, 2 Huffman only
    std::atomic<int32_t> BrotliQuality;       // 0 to 11
    std::atomic<int32_t> ZstdLevel;           // 1 to 19
    std::atomic<int32_t> CacheSize;           // bytes of compressed responses kept; 0 = no cache
    std::atomic<int32_t> LogDeclined;         // 1: an activity-log line for each declined response
    std::atomic<int32_t> Codings;             // the codings offered, packed (decide/negotiate.h)
    // Under the rules lock only. Empty, or the one file name whose
    // statistics markers are filled in (compared without regard to case).
    char DynamicStatisticsFilename[FILTER_STATS_FILENAME_SIZE];
};

extern FilterSettings Settings;

// Sets every field to its default.
void ResetFilterSettings();

// Applies a parsed configuration file to the settings and the rule list:
// a settings keyword the file lacks takes its default; otherwise its first entry
// (keyword found without regard to case and blanks) is converted and brought
// into range; then the rule list is rebuilt from the rule lines in file order.
// A "SpecialProcessing" line gives its text to the next rule line only; any
// keyword beginning with "Allow" or "Deny" drops a pending text. The caller
// holds the rules lock for the whole call. Returns 1.
int ReadFilterConfig(DataFile* file);
