// The rule list and its evaluation. The list is rebuilt as a whole by each
// configuration reading and never edited in place, so a response is always
// judged by one complete list (both happen under the rules lock).
#include "decide/rules.h"

#include "basalt.h"
#include "base/host.h"

// Turns configuration keywords into linked rules and judges a response against them, one group of
// same-type rules at a time. AddConfigRule finds the keyword, trims the value with RulePattern and
// passes both to AddRule, which picks the place in the list. EvaluateRules walks that list once
// and recognizes a group's end only because AddRule keeps equal types adjacent. None of these
// functions takes the lock; the caller must hold it.
MutexHandle RulesLock = nullptr;

namespace {

Rule* gRuleHead = nullptr;

}  // namespace

const RuleKeyword* RuleKeywords(int* count) {
    BASALT_CHECK(count);
    *count = static_cast<int>(sizeof(kRuleKeywords) / sizeof(kRuleKeywords[0]));
    return kRuleKeywords;
}

namespace {

const char* TargetOf(const HTTP_FILTER_CONTEXT* pfc, const RuleTargets* targets, const Rule* rule) {
    switch (rule->type) {
        case RULE_TYPE_MIME:
            return targets->contentType;
        case RULE_TYPE_EXTENSION:
            return targets->extension;
        case RULE_TYPE_FILENAME:
            return targets->fileName;
        case RULE_TYPE_PATH:
            return targets->path;
        case RULE_TYPE_URL:
            return targets->fullUrl;
        default:
            REQUEST_DEBUG("%.8X: Unknown rule type (%d) [%s]\n", RequestId(pfc),
                          static_cast<int>(rule->type), rule->pattern);
            // RuleMatches takes an empty target as no match, so a rule of unknown type decides
            // nothing.
            return "";
    }
}

// An empty target fails before the pattern is looked at, so even "*" does not match a missing
// extension. Without a '*' the pattern is a prefix: "text/" matches "text/html".
int RuleMatches(const Rule* rule, const char* target) {
    if (target == nullptr || target[0] == '\0') return 0;
    if (rule->wildcard) return StrWildcardMatch(target, rule->pattern);
    return StrStartsWithNoCase(target, rule->pattern);
}

}  // namespace

int AddRule(uint32_t type, const char* pattern, const char* special, uint32_t action) {
    BASALT_CHECK(pattern);
    BASALT_CHECK(special);
    DebugPrint("New rule [%d][%s][%s][%d]\n", static_cast<int>(type), pattern, special,
               static_cast<int>(action));

    Rule* rule = static_cast<Rule*>(MEM_ALLOC(static_cast<int32_t>(sizeof(Rule))));
    StrCopyN(rule->pattern, pattern, RULE_PATTERN_SIZE);
    rule->type = type;
    rule->action = action;
    // Measured on the stored copy, so a cut pattern competes with the length that is really
    // tested.
    rule->patternLength = StrLength(rule->pattern);
    rule->wildcard = StrHasChar(pattern, '*') ? 1 : 0;
    const char* where = nullptr;
    rule->specialFlags = StrFindNoCase(special, "DANGLING_HEADER", &where) ? DANGLING_HEADER : 0;

    if (gRuleHead == nullptr) {
        gRuleHead = rule;
        return 1;
    }
    // After the first rule of the same type; else after the last rule.
    Rule* at = gRuleHead;
    while (at->type != type && at->next != nullptr) at = at->next;
    // Rules A, B, C of one type end up as A, C, B.
    rule->next = at->next;
    at->next = rule;
    return 1;
}

int ClearRules() {
    while (gRuleHead != nullptr) {
        Rule* rule = gRuleHead;
        gRuleHead = rule->next;
        MEM_FREE(rule, static_cast<int32_t>(sizeof(Rule)));
    }
    return 1;
}

const Rule* FirstRule() {
    return gRuleHead;
}

const char* RulePattern(uint32_t type, const char* value) {
    BASALT_CHECK(value);
    const char* scheme = nullptr;
    if (type == RULE_TYPE_EXTENSION && value[0] == '.') return value + 1;
    if (type == RULE_TYPE_URL && StrFind(value, "://", &scheme)) return scheme + 3;
    return value;
}

int AddConfigRule(const char* keyword, const char* value, const char* special) {
    BASALT_CHECK(keyword);
    BASALT_CHECK(value);
    for (const RuleKeyword& entry : kRuleKeywords) {
        if (!StrEqualNoCase(keyword, entry.keyword)) continue;
        return AddRule(entry.type, RulePattern(entry.type, value), special, entry.action);
    }
    return 0;
}

// With AllowMIME "text/" and DenyMIME "text/css", the type "text/css" matches both and length 8
// beats 5, giving 0; "text/html" matches only the first, giving 1. Flags are added to the caller's
// value and stay set when the result is 0.
int EvaluateRules(const HTTP_FILTER_CONTEXT* pfc, const RuleTargets* targets,
                  uint32_t* specialFlags) {
    BASALT_CHECK(targets);
    BASALT_CHECK(specialFlags);
    int count = 0;
    const Rule* best = nullptr;
    for (const Rule* rule = gRuleHead; rule != nullptr; rule = rule->next) {
        const bool typeUnknown = rule->type == RULE_TYPE_MIME && targets->contentType == nullptr;
        if (typeUnknown ? rule->action != RULE_ACTION_DENY
                        : RuleMatches(rule, TargetOf(pfc, targets, rule))) {
            *specialFlags |= rule->specialFlags;
            REQUEST_DEBUG("%.8X: Rule match [%s]:[%d]\n", RequestId(pfc), rule->pattern,
                          static_cast<int>(rule->action));
            // On equal lengths the rule further down the list wins, which need not be the one
            // added last.
            if (best == nullptr || rule->patternLength >= best->patternLength) best = rule;
            count++;
        }
        // The verdict waits for the group's last rule, since a longer match may still follow.
        const bool groupEnds = rule->next == nullptr || rule->next->type != rule->type;
        if (!groupEnds || best == nullptr) continue;
        REQUEST_DEBUG("%.8X: Rule hit [%s]:[%d]\n", RequestId(pfc), best->pattern,
                      static_cast<int>(best->action));
        if (best->action == RULE_ACTION_DENY) {
            REQUEST_DEBUG("%.8X: Encoding not used (%d)\n", RequestId(pfc), count);
            return 0;
        }
        // Lengths compete within one group only.
        best = nullptr;
    }
    // Reached only when no group denied; without any match the response stays uncompressed.
    if (count == 0) {
        REQUEST_DEBUG("%.8X: Encoding not used (%d)\n", RequestId(pfc), count);
        return 0;
    }
    REQUEST_DEBUG("%.8X: Encoding approved (%d) [%.8X]\n", RequestId(pfc), count, *specialFlags);
    return 1;
}
