#include "settings/applyconfig.h"

#include "cache/cacheuse.h"
#include "decide/rules.h"
#include "log.h"
#include "notice.h"
#include "settings/settings.h"
#include "worker.h"

namespace {

constexpr const char* kNoAllowingRule =
    "The configuration applied holds no rule that allows compression: no response is compressed";

// With the rules lock held.
bool SomeRuleAllows() {
    for (const Rule* rule = FirstRule(); rule != nullptr; rule = rule->next) {
        if (rule->action == RULE_ACTION_ALLOW) return true;
    }
    return false;
}

}  // namespace

int ApplyFilterConfig(DataFile* file, int firstLoad) {
    BASALT_CHECK(file);
    // A request judges its response by the old rule list or by the new one,
    // never by one half built; a failed endless wait is fatal.
    MutexLock(RulesLock, -1, __FILE__, __LINE__);
    ApplyWorkerSettings(file, firstLoad);
    ReadFilterConfig(file);
    RenewResponseCache();
    if (firstLoad == 0) WriteActivityLog("New configuration applied");
    // Such a file (overwritten with something else, half saved by an editor)
    // turns compression off; the administrator must be able to see why.
    bool allows = SomeRuleAllows();
    if (!allows) WriteActivityLog("Warning: %s", kNoAllowingRule);
    MutexUnlock(RulesLock);
    if (!allows) ReportProblem(EVENT_WARNING, "%s", kNoAllowingRule);
    return 1;
}
