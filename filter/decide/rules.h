// The compression rules: the rule record, the process-wide rule list in its
// group order, the rule lines of the configuration file, and the evaluation
// of the list for one response.
//
// Every operation here runs under the rules lock (the list is shared by all
// request threads and the configuration monitor). GetFilterVersion adds the
// built-in rule before any other thread runs.
#pragma once

#include <cstdint>

#include "basalt.h"
#include "base/request.h"
#include "isapi/httpfilter.h"

// The rules lock: held while the rule list is evaluated and while a configuration is applied.
extern MutexHandle RulesLock;

constexpr uint32_t RULE_TYPE_MIME = 1;       // target: the response's Content-Type value, whole
constexpr uint32_t RULE_TYPE_EXTENSION = 2;  // target: text after the file name's last '.'
constexpr uint32_t RULE_TYPE_FILENAME = 3;   // target: text after the URL's last '/', no query
constexpr uint32_t RULE_TYPE_PATH = 4;       // target: URL without query, up to its last '/'
constexpr uint32_t RULE_TYPE_URL = 5;        // target: server name followed by the URL

constexpr uint32_t RULE_ACTION_DENY = 0;
constexpr uint32_t RULE_ACTION_ALLOW = 1;

// The ten rule keywords of the configuration file: the filter reads them and
// the configuration program reads and writes them. "Allow" or "Deny" and the
// type's name.
struct RuleKeyword {
    const char* keyword;
    uint32_t type;    // RULE_TYPE_*
    uint32_t action;  // RULE_ACTION_*
};

constexpr RuleKeyword kRuleKeywords[] = {
    {"AllowMIME", RULE_TYPE_MIME, RULE_ACTION_ALLOW},
    {"DenyMIME", RULE_TYPE_MIME, RULE_ACTION_DENY},
    {"AllowExtension", RULE_TYPE_EXTENSION, RULE_ACTION_ALLOW},
    {"DenyExtension", RULE_TYPE_EXTENSION, RULE_ACTION_DENY},
    {"AllowFilename", RULE_TYPE_FILENAME, RULE_ACTION_ALLOW},
    {"DenyFilename", RULE_TYPE_FILENAME, RULE_ACTION_DENY},
    {"AllowPath", RULE_TYPE_PATH, RULE_ACTION_ALLOW},
    {"DenyPath", RULE_TYPE_PATH, RULE_ACTION_DENY},
    {"AllowURL", RULE_TYPE_URL, RULE_ACTION_ALLOW},
    {"DenyURL", RULE_TYPE_URL, RULE_ACTION_DENY},
};

// Room of a pattern: 319 characters and the terminator, the longest text the
// configuration program's rule dialog writes; a longer hand-written pattern is cut.
constexpr int RULE_PATTERN_SIZE = 320;

struct Rule {
    uint32_t type;                    // RULE_TYPE_*
    char pattern[RULE_PATTERN_SIZE];  // tested against the target of the type
    int32_t patternLength;            // the longer pattern wins within a group
    uint32_t wildcard;                // 1: the given pattern held a '*' somewhere
    uint32_t action;                  // RULE_ACTION_ALLOW or RULE_ACTION_DENY
    uint32_t specialFlags;            // DANGLING_HEADER or 0
    Rule* next;                       // next rule of the list, NULL at the end
};

// Creates a rule and links it in: rules of one type stand together (a group),
// groups in the order their types first appeared, and within a group the
// first rule first and the later ones newest first. special is scanned for
// the word DANGLING_HEADER (any case); other words are ignored. Returns 1.
int AddRule(uint32_t type, const char* pattern, const char* special, uint32_t action);

// Frees every rule; the list is empty afterwards. Returns 1.
int ClearRules();

// The head of the list, NULL when empty. Valid while the rules lock is held.
const Rule* FirstRule();

// The ten rule keywords (kRuleKeywords) for callers that take a table and its length; *count
// receives the length.
const RuleKeyword* RuleKeywords(int* count);

// The pattern a rule line's value gives a rule of type: an extension loses one leading '.', a URL
// everything up to and including its first "://". Points into value.
const char* RulePattern(uint32_t type, const char* value);

// When keyword is one of the ten rule keywords ("AllowMIME" ... "DenyURL",
// compared whole without regard to case), prepares value for its type (RulePattern),
// adds the rule with the pending special text and returns 1.
// Any other keyword: returns 0 and adds nothing.
int AddConfigRule(const char* keyword, const char* value, const char* special);

// The targets of one response, each a NUL-terminated text (empty if absent).
struct RuleTargets {
    const char* contentType;  // RULE_TYPE_MIME; null: the type is not known (a 304 carries none)
    const char* extension;    // RULE_TYPE_EXTENSION
    const char* fileName;     // RULE_TYPE_FILENAME
    const char* path;         // RULE_TYPE_PATH
    const char* fullUrl;      // RULE_TYPE_URL
};

// Judges one response by the list (caller holds the rules lock). A response
// is compressed when at least one rule of any group matches and no group's
// longest matching rule (the later one on a tie) denies it. The flags of
// every matching rule are ORed into *specialFlags. When the type is not known,
// the response could be of any type: every MIME allow rule counts as
// matching and no MIME deny rule does. pfc only names the request
// in the debug lines. Returns 1 (compress) or 0.
int EvaluateRules(const HTTP_FILTER_CONTEXT* pfc, const RuleTargets* targets,
                  uint32_t* specialFlags);
