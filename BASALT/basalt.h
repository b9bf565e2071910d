// Basalt: the utility library under the filter and the configuration
// program. This header declares every public operation; each module keeps
// its own header beside it.
#pragma once

#include "core.h"
#include "memory.h"
#include "str.h"
#include "fastsrch.h"
#include "thread.h"
#include "file.h"
#include "pool.h"
#include "datafile.h"
#include "registry.h"
#include "eventlog.h"
#include "metabase.h"
