// The filter's settings handler: the configuration service hands it every
// configuration file it reads, at start and after each change.
#pragma once

struct DataFile;

// Applies a parsed configuration file as one step under the rules lock: the
// activity-log and notice keywords (ApplyWorkerSettings), then the settings
// from their defaults and the rule list rebuilt from the file
// (ReadFilterConfig); after a reload (firstLoad 0) the activity-log line
// "New configuration applied". A configuration that leaves no rule allowing
// compression is applied as it is, with a warning in the activity log and the
// event log. Returns 1.
int ApplyFilterConfig(DataFile* file, int firstLoad);
