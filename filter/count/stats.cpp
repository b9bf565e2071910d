// Filling the statistics markers of a held page from the live counters.
#include "count/stats.h"

#include <algorithm>
#include <cstring>

#include "basalt.h"
#include "base/product.h"
#include "code/encoder.h"
#include "count/declines.h"
#include "decide/decision.h"

namespace {

constexpr const char* kMarkerOpen = "<!-- DYNAMICSTATS:";
constexpr int kMarkerOpenLength = 18;
constexpr const char* kMarkerClose = " -->";
constexpr int kMarkerCloseLength = 4;
constexpr int kValueSize = 320;

enum class Measure { Hits, Time, In, Out, Compressed, Average };

// A counted name is a scope followed by a measure: "Total" sums the codings.
struct StatScope {
    const char* name;
    int32_t coding;  // its EncoderIndex; ENCODER_NONE for "Total"
};

constexpr StatScope kScopes[] = {
    {"Total", ENCODER_NONE},    {"GZip", ENCODER_GZIP}, {"Deflate", ENCODER_DEFLATE},
    {"Brotli", ENCODER_BROTLI}, {"Zstd", ENCODER_ZSTD},
};

struct StatMeasure {
    const char* name;
    Measure measure;
};

// Looked for in this order; the first whose text follows the scope counts (a prefix is enough:
// GZipHitsXYZ is GZipHits).
constexpr StatMeasure kMeasures[] = {
    {"Hits", Measure::Hits},
    {"Time", Measure::Time},
    {"In", Measure::In},
    {"Out", Measure::Out},
    {"Compressed", Measure::Compressed},
    {"Average", Measure::Average},
};

// The names that are not a scope's measure.
enum class NameKind {
    Connections,     // CurrentConnections, written at once
    MaxConnections,  // MaximumConnections, written at once
    Memory,          // CurrentMemory, in a unit
    MaxMemory,       // MaximumMemory, in a unit
    MimeType,        // the response's Content-Type, written at once
    Version,         // the version line, written at once
};

struct StatName {
    const char* name;
    NameKind kind;
};

constexpr StatName kNames[] = {
    {"CurrentConnections", NameKind::Connections},
    {"MaximumConnections", NameKind::MaxConnections},
    {"CurrentMemory", NameKind::Memory},
    {"MaximumMemory", NameKind::MaxMemory},
    {"MimeType", NameKind::MimeType},
    {"Version", NameKind::Version},
};

enum class UnitKind { Bytes, Kilo, Megs, Percentage, Milliseconds, Seconds };

struct StatUnit {
    const char* word;  // with the blank that follows it
    UnitKind kind;
};

constexpr StatUnit kUnits[] = {
    {"Bytes ", UnitKind::Bytes},     {"K ", UnitKind::Kilo},
    {"Megs ", UnitKind::Megs},       {"Percentage ", UnitKind::Percentage},
    {"MS ", UnitKind::Milliseconds}, {"Seconds ", UnitKind::Seconds},
};

// One reading of a coding's counters (or of the sum of all codings).
struct Usage {
    int64_t files;
    int64_t in;
    int64_t out;
    int64_t timeMS;
};

Usage ReadUsage(int32_t coding) {
    Usage usage = {};
    for (int32_t i = 0; i < ENCODER_NONE; i++) {
        if (coding != ENCODER_NONE && coding != i) continue;
        const EncoderRecord& record = EncoderTable[i];
        usage.files += record.Files.load();
        usage.in += record.InBytes.load();
        usage.out += record.OutBytes.load();
        usage.timeMS += record.TimeMS.load();
    }
    return usage;
}

// Text [at, end) begins with word, ASCII letters compared without case.
bool BeginsWith(const char* at, const char* end, const char* word) {
    const size_t length = std::strlen(word);
    if (static_cast<size_t>(end - at) < length) return false;
    for (size_t i = 0; i < length; i++) {
        char a = at[i];
        char b = word[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
        if (a != b) return false;
    }
    return true;
}

void FormatNumber(double value, int decimals, char* text) {
    StrFormatFloat(value, text, kValueSize, 1, decimals, 0);
}

// The value V and base B a unit works on.
void MeasuredValues(int32_t coding, Measure measure, double* v, double* b) {
    const Usage usage = ReadUsage(coding);
    const Usage total = ReadUsage(ENCODER_NONE);
    switch (measure) {
        case Measure::Hits:  // written at once: never here
        case Measure::Time:
            *v = static_cast<double>(usage.timeMS);
            *b = static_cast<double>(total.timeMS);
            return;
        case Measure::In:
            *v = static_cast<double>(usage.in);
            *b = static_cast<double>(total.in);
            return;
        case Measure::Out:
            *v = static_cast<double>(usage.out);
            *b = static_cast<double>(total.out);
            return;
        case Measure::Compressed:
            *v = static_cast<double>(usage.in - usage.out);
            *b = static_cast<double>(usage.in);
            return;
        case Measure::Average:
            if (usage.files == 0) {
                *v = 1;
                *b = 1;
                return;
            }
            *v = static_cast<double>(usage.in - usage.out) / static_cast<double>(usage.files);
            *b = static_cast<double>(usage.in) / static_cast<double>(usage.files);
            return;
    }
}

void FormatUnit(UnitKind unit, double v, double b, char* text) {
    switch (unit) {
        case UnitKind::Bytes:
            FormatNumber(v, 0, text);
            return;
        case UnitKind::Kilo:
            FormatNumber(v / 1024, 0, text);
            return;
        case UnitKind::Megs:
            FormatNumber(v / 1024 / 1024, 2, text);
            return;
        case UnitKind::Percentage:
            if (b != 0) FormatNumber(v / b * 100, 2, text);
            return;
        case UnitKind::Milliseconds:
            FormatNumber(v, 0, text);
            return;
        case UnitKind::Seconds:
            FormatNumber(v / 1000, 2, text);
            return;
    }
}

// "Declined" followed by a reason's marker name: the responses declined for that reason;
// "Declined" followed by anything else: those declined for any reason. Written at once. Returns 0
// when the name does not begin with "Declined".
int DeclinedValue(const char* namePosition, const char* markerEnd, char* text) {
    constexpr const char* kDeclined = "Declined";
    if (!BeginsWith(namePosition, markerEnd, kDeclined)) return 0;
    const char* reasonPosition = namePosition + std::strlen(kDeclined);
    int64_t count = DeclineTotal();
    for (int32_t reason = DECLINE_NONE + 1; reason < DECLINE_COUNT; reason++) {
        if (BeginsWith(reasonPosition, markerEnd, DeclineMarkerName(reason))) {
            count = DeclineCount(reason);
            break;
        }
    }
    FormatNumber(static_cast<double>(count), 0, text);
    return 1;
}

// What a name reader made of the name.
enum class NameRead {
    Other,     // not its kind of name
    Written,   // the value is in the text
    Measured,  // the value and base are set, for the unit after the name
};

// A scope's measure: hits are written at once; any other measure gives its value and base, and
// *unitPosition the text after the name.
NameRead ScopeValue(const char* namePosition, const char* markerEnd, char* text, double* v,
                    double* b, const char** unitPosition) {
    for (const StatScope& scope : kScopes) {
        if (!BeginsWith(namePosition, markerEnd, scope.name)) continue;
        const char* measurePosition = namePosition + std::strlen(scope.name);
        for (const StatMeasure& measure : kMeasures) {
            if (!BeginsWith(measurePosition, markerEnd, measure.name)) continue;
            if (measure.measure == Measure::Hits) {
                int64_t hits = ReadUsage(scope.coding).files;
                // The page being filled still counts under "none".
                if (scope.coding == ENCODER_NONE)
                    hits += EncoderTable[ENCODER_NONE].Files.load() - 1;
                FormatNumber(static_cast<double>(hits), 0, text);
                return NameRead::Written;
            }
            MeasuredValues(scope.coding, measure.measure, v, b);
            *unitPosition = measurePosition + std::strlen(measure.name);
            return NameRead::Measured;
        }
        return NameRead::Other;
    }
    return NameRead::Other;
}

// One of the other names (kNames): written at once, or its value and base for a unit.
NameRead NamedValue(const RequestContext* context, const char* namePosition, const char* markerEnd,
                    int markerLength, char* text, double* v, double* b, const char** unitPosition) {
    for (const StatName& stat : kNames) {
        if (!BeginsWith(namePosition, markerEnd, stat.name)) continue;
        switch (stat.kind) {
            case NameKind::Connections:
                FormatNumber(CurrentConnections.load(), 0, text);
                return NameRead::Written;
            case NameKind::MaxConnections:
                FormatNumber(MaximumConnections.load(), 0, text);
                return NameRead::Written;
            case NameKind::MimeType:
                StrCopyN(text, context->contentType, std::min(markerLength, kValueSize));
                return NameRead::Written;
            case NameKind::Version:
                StrFormat(text, std::min(markerLength, kValueSize), "%s Version %s (%s)\n",
                          PRODUCT_NAME, PRODUCT_VERSION, BUILD_KIND);
                return NameRead::Written;
            case NameKind::Memory:
                *v = CurrentMemory.load();
                break;
            case NameKind::MaxMemory:
                *v = MaximumMemory.load();
                break;
        }
        *b = 1;
        *unitPosition = namePosition + std::strlen(stat.name);
        return NameRead::Measured;
    }
    return NameRead::Other;
}

// The text that replaces the marker [marker, markerEnd).
void MarkerValue(const RequestContext* context, const char* marker, const char* markerEnd,
                 char* text) {
    const int markerLength = static_cast<int>(markerEnd - marker);
    const char* namePosition = marker + kMarkerOpenLength;
    const char* unitPosition = namePosition;
    // Unknown names keep -1, so a unit word right after the colon applies to it.
    double v = -1;
    double b = -1;
    if (DeclinedValue(namePosition, markerEnd, text)) return;
    NameRead read = ScopeValue(namePosition, markerEnd, text, &v, &b, &unitPosition);
    if (read == NameRead::Other) {
        read =
            NamedValue(context, namePosition, markerEnd, markerLength, text, &v, &b, &unitPosition);
    }
    if (read == NameRead::Written) return;
    for (const StatUnit& unit : kUnits) {
        if (BeginsWith(unitPosition, markerEnd, unit.word)) {
            FormatUnit(unit.kind, v, b, text);
            return;
        }
    }
}

}  // namespace

int FillStatisticsMarkers(const RequestContext* context, const HTTP_FILTER_CONTEXT* pfc,
                          DataBuffer* body) {
    BASALT_CHECK(context);
    BASALT_CHECK(body);
    (void)pfc;  // names the request; no debug line is written here
    if (body->length == 0) return 1;
    BASALT_CHECK(body->data);
    FastStringSearch open;
    FastStringSearch close;
    FastStringSearchInit(&open, kMarkerOpen, 0);
    FastStringSearchInit(&close, kMarkerClose, 0);

    char* const begin = reinterpret_cast<char*>(body->data);
    const char* const end = begin + body->length;
    const char* from = begin;
    const char* found = nullptr;
    while (FastStringSearchFind(&open, from, end, &found)) {
        char* marker = begin + (found - begin);
        const char* closing = nullptr;
        if (FastStringSearchFind(&close, marker, end, &closing)) {
            const char* markerEnd = closing + kMarkerCloseLength;
            char text[kValueSize] = "";
            MarkerValue(context, marker, markerEnd, text);
            const size_t markerLength = static_cast<size_t>(markerEnd - marker);
            std::memset(marker, ' ', markerLength);
            std::memcpy(marker, text, std::min(std::strlen(text), markerLength));
        }
        from = marker + kMarkerOpenLength;
    }
    return 1;
}
