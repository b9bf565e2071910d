// The access log in the W3C extended log file format: one file per day (UTC), exYYMMDD.log in
// the log directory, each beginning with its #Software, #Version, #Date and #Fields directives.
// Safe to use from many threads; a line is written whole.
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

namespace w3svc {

struct AccessRecord {
    std::time_t when = 0;  // when the response was finished
    std::string serverIp;
    uint16_t serverPort = 0;
    std::string clientIp;
    std::string method;
    std::string uriStem;   // path as requested, without the query
    std::string uriQuery;  // query, without '?'
    std::string version;   // "HTTP/1.1"
    std::string userAgent;
    std::string referer;
    int status = 0;  // as the client received it
    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;
    uint64_t milliseconds = 0;
};

class AccessLog {
public:
    // `directory` is created when missing.
    explicit AccessLog(std::string directory);
    ~AccessLog();
    AccessLog(const AccessLog&) = delete;
    AccessLog& operator=(const AccessLog&) = delete;

    void Write(const AccessRecord& record);

    // The file for a day, e.g. <directory>/ex261215.log.
    std::string FileFor(std::time_t when) const;

    static const char* FieldsLine();

private:
    std::string directory_;
    std::mutex mutex_;
    std::string currentPath_;
    int fd_ = -1;
};

}  // namespace w3svc
