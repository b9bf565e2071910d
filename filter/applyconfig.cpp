#include "applyconfig.h"

#include "context.h"
#include "log.h"
#include "settings.h"
#include "worker.h"

int ApplyFilterConfig(DataFile* file, int firstLoad) {
    BASALT_CHECK(file);
    // A request judges its response by the old rule list or by the new one,
    // never by one half built; a failed endless wait is fatal.
    MutexLock(RulesLock, -1, __FILE__, __LINE__);
    ApplyWorkerSettings(file, firstLoad);
    ReadFilterConfig(file);
    if (firstLoad == 0) WriteActivityLog("New configuration applied");
    MutexUnlock(RulesLock);
    return 1;
}
