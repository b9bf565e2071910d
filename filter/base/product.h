// The product's texts.
#pragma once

// Product texts used by the start and stop lines, the banner and the statistics.
constexpr const char* PRODUCT_NAME = "Tarvex";
constexpr const char* PRODUCT_VERSION = "2.02";
constexpr const char* BUILD_KIND = "Release";
// The file stem of the filter's files: debug-tarvex.log, tarvex.cfg, log-tarvex.
constexpr const char* FILE_STEM = "tarvex";
