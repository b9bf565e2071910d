// w3svc: the web server that hosts the filters. See `w3svc --help`.
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "access_log.h"
#include "filter_host.h"
#include "metabase.h"
#include "options.h"
#include "server.h"
#include "server_log.h"
#include "service_status.h"
#include "site.h"
#include "str.h"
#include "sysroot.h"

namespace {

namespace mb = platform::metabase;

// The filters to load, in load order: FilterLoadOrder of W3SVC/Filters (names separated by
// commas) and each entry's FilterPath. Entries that cannot be read are reported and skipped.
std::vector<w3svc::FilterSource> FiltersFromMetabase() {
    const std::string filtersPath = "IIS://localhost/W3SVC/Filters";
    std::vector<w3svc::FilterSource> sources;
    std::string order;
    mb::HResult rc = mb::GetString(filtersPath, "FilterLoadOrder", &order);
    if (!mb::Succeeded(rc)) {
        // A missing FilterLoadOrder counts as "no filters" and stays quiet; any other failure is
        // logged. Both return an empty list, so the server still starts.
        if (rc != mb::kPropertyNotFound)
            w3svc::ServerLog("cannot read FilterLoadOrder: " + mb::ErrorText(rc));
        return sources;
    }
    const char* member = nullptr;
    size_t length = 0;
    for (const char* cursor = order.c_str();
         StrNextListMember(&cursor, order.c_str() + order.size(), &member, &length);) {
        // `member` points into `order` and is bounded by `length`, not by a terminator, so the
        // name is copied out. `order` must stay unchanged while the loop walks it.
        std::string name(member, length);
        w3svc::FilterSource source;
        source.name = name;
        rc = mb::GetString(mb::ChildPath(filtersPath, name), "FilterPath", &source.path);
        if (!mb::Succeeded(rc) || source.path.empty()) {
            w3svc::ServerLog("filter " + name + " skipped: no FilterPath (" + mb::ErrorText(rc) +
                             ")");
            continue;
        }
        sources.push_back(source);
    }
    return sources;
}

std::string ProgramPath(const char* argv0) {
    char buffer[PATH_MAX];
    // readlink writes no terminating NUL, so the string is built from the returned length. Where
    // /proc gives no answer, argv[0] has to do.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) return std::string(buffer, static_cast<size_t>(n));
    return argv0;
}

}  // namespace

// Exit status: 2 for a command line that does not parse, 1 when the service cannot be registered
// or the server cannot listen, 0 otherwise.
int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);  // a client that leaves must not end the server
    w3svc::Options options;
    std::string error;
    if (!w3svc::ParseOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "w3svc: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(w3svc::HelpText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::puts("w3svc 1.0");
        return 0;
    }
    if (options.install) {
        // The registered command is rebuilt from the parsed options, with the program's own path
        // put in front as its first element.
        std::vector<std::string> commandLine = w3svc::CommandLine(options);
        commandLine.insert(commandLine.begin(), ProgramPath(argv[0]));
        if (!w3svc::InstallService(commandLine, &error)) {
            std::fprintf(stderr, "w3svc: %s\n", error.c_str());
            return 1;
        }
        std::printf("w3svc: registered the service %s\n", w3svc::kServiceName);
        return 0;
    }

    // A stop asked for while the filters load waits until the server can stop gracefully;
    // Server::Run takes the signals over.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Must come before filters.Load: a new thread inherits the signal mask of its creator, so
    // threads that filters start while loading begin with both signals blocked too.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    w3svc::StatusReporter status;
    status.StartPending(1);
    w3svc::FilterSet filters;
    filters.Load(FiltersFromMetabase());
    status.StartPending(2);

    // Stays null when the log is switched off or there is no system root; the site then gets a
    // null pointer.
    std::unique_ptr<w3svc::AccessLog> accessLog;
    if (options.accessLog) {
        std::string root = platform::SystemRoot();
        if (root.empty())
            w3svc::ServerLog("no system root: the access log is off");
        else
            accessLog = std::make_unique<w3svc::AccessLog>(root + "/logs/w3svc");
    }
    w3svc::Site site;
    site.options = options;
    // The site only borrows the filters and the log. Both are declared before it and so outlive
    // the site and the server.
    site.filters = &filters;
    site.accessLog = accessLog.get();
    {
        // The inner scope destroys the server before the filters.Terminate that follows it. A
        // FilterSession calls filters even from its destructor, so they must still be loaded until
        // the last session is gone.
        w3svc::Server server(site);
        if (!server.Listen(&error)) {
            w3svc::ServerLog(error);
            filters.Terminate();
            status.Stopped();
            return 1;
        }
        // Reported only once Listen has succeeded; a failed Listen goes from start pending
        // straight to stopped.
        status.Running();
        w3svc::ServerLog("running: document root " + options.documentRoot + ", cgi-bin " +
                         options.cgiBin + ", " + std::to_string(options.threads) + " thread(s), " +
                         std::to_string(filters.Filters().size()) + " filter(s)");
        unsigned checkPoint = 0;
        server.Run([&](unsigned point) {
            // The last check point is kept so that the step after Run continues the count: if Run
            // ended at 3, the next report is 4, and if it reported none, 1.
            checkPoint = point;
            status.StopPending(point);
        });
        status.StopPending(checkPoint + 1);
    }
    filters.Terminate();
    w3svc::ServerLog("stopped");
    status.Stopped();
    return 0;
}
