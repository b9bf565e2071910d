// Fixed texts of the configuration program, shared by its windows and its
// start-up.
#pragma once

constexpr const char* PROGRAM_TITLE = "Tarvex Config";
constexpr const char* PROGRAM_VERSION = "2.02";
constexpr const char* PROGRAM_BUILD_KIND = "Release";
// The filter's entry in the metabase, and its library beside this program.
constexpr const char* FILTER_NAME = "Tarvex";
constexpr const char* FILTER_FILE = "tarvex.so";
