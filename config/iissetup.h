// Installing the filter into the web server and restarting the web service.
//
// Installing creates the filter's entry (class "IISFilter", "FilterPath" =
// the program's directory followed by the filter file) in the web service's
// filter list "IIS://localhost/W3SVC" / "Filters" of the metabase and puts
// its name into the list's "FilterLoadOrder"; removing undoes both.
// Restarting stops and starts the service "W3SVC" and waits for each while
// its check point keeps rising. Nothing here shows anything: each operation
// gives 1 or 0 and writes debug lines.
#pragma once

#include "../platform/service.h"

enum FilterPosition { FILTER_POSITION_START, FILTER_POSITION_END };
enum ServiceCommand { SERVICE_COMMAND_START, SERVICE_COMMAND_STOP };

// 1 if the web service root of the metabase can be opened.
int IsMetabaseAvailable();
// 1 if the filter list has a child named filterName (ASCII case ignored).
int IsFilterRegistered(const char* filterName);
// 1 if the entry was found or created (and the load order extended).
int AddFilterToMetabase(const char* filterName, const char* filterFile, FilterPosition position);
// 1 unless the metabase cannot be opened or the deletion fails.
int RemoveFilterFromMetabase(const char* filterName);

// Issues the command and polls until the service leaves pendingState or
// stalls; 1 if it then is in finalState.
int RunServiceCommand(const char* serviceName, ServiceCommand command,
                      platform::service::State pendingState, platform::service::State finalState);
int StartWebServer();
int StopWebServer();
// Stops the web service and, if that succeeded, starts it again.
void RestartWebServer();
