// Statistics markers: every name with every unit it takes, the names written
// as they are, and markers that are malformed, cut short or too short.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "code/encoder.h"
#include "count/stats.h"

namespace {

// Checks how FillStatisticsMarkers writes counter values over the markers in a page. A test sets
// the global counters, through SetUsage with one Usage per coding and through SetConnections, then
// runs Fill over a page and compares the outcome with the expected text, which Filled builds for a
// page of a single marker. Filling happens in place, so a page keeps its length and blanks take up
// what a value leaves over. The counters outlive a test, so the fixture puts them back when it
// ends. The last test feeds random marker pieces and checks just the result code and the length.
struct Usage {
    int64_t files;
    int64_t in;
    int64_t out;
    int64_t timeMS;
};

class StatsTest : public ::testing::Test {
protected:
    // The tests count on RegisterEncoders leaving the usage counters at zero: they set the codings
    // they need and expect nothing from the others.
    void SetUp() override {
        RegisterEncoders();
        context_ = std::make_unique<RequestContext>();
        std::memset(context_.get(), 0, sizeof(RequestContext));
        // Has to follow the memset, which would wipe it. The MimeType marker shows this text,
        // parameters included.
        std::strcpy(context_->contentType, "text/html; charset=utf-8");
    }
    // EncoderTable and the connection counters are globals shared by the whole test program, so
    // values left here would show up in whatever test runs next.
    void TearDown() override {
        RegisterEncoders();
        SetConnections(0, 0, 0, 0);
    }

    // Overwrites the four counters rather than adding to them. The index goes into EncoderTable
    // unchecked, so pass one of the ENCODER_ constants.
    static void SetUsage(int32_t index, const Usage& usage) {
        EncoderTable[index].Files = usage.files;
        EncoderTable[index].InBytes = usage.in;
        EncoderTable[index].OutBytes = usage.out;
        EncoderTable[index].TimeMS = usage.timeMS;
    }
    static void SetConnections(int32_t current, int32_t maximum, int32_t memory,
                               int32_t maximumMemory) {
        CurrentConnections = current;
        MaximumConnections = maximum;
        CurrentMemory = memory;
        MaximumMemory = maximumMemory;
    }

    // Fills a copy of the page and returns it. Both size fields of the buffer equal the body's
    // size, so there is no spare room to grow into. The zeroed filter context has null callbacks,
    // which means filling has to manage without calling the host.
    std::string Fill(const std::string& page) {
        std::string body = page;
        DataBuffer buffer = {reinterpret_cast<uint8_t*>(body.data()),
                             static_cast<uint32_t>(body.size()),
                             static_cast<uint32_t>(body.size())};
        HTTP_FILTER_CONTEXT pfc{};
        EXPECT_EQ(FillStatisticsMarkers(context_.get(), &pfc, &buffer), 1);
        EXPECT_EQ(buffer.length, page.size());
        return body;
    }

    // The page around one marker after filling: the value, then blanks up to
    // the marker's old length.
    static std::string Filled(const std::string& marker, const std::string& value) {
        // The value must not be longer than the marker, or the unsigned subtraction wraps and the
        // string constructor throws. For the GZipHits marker of 30 characters and "1,200,000" with
        // 9, it adds 21 blanks.
        return "<p>" + value + std::string(marker.size() - value.size(), ' ') + "</p>";
    }

    // Googletest builds a new fixture for each test, so a content type changed in one test does
    // not reach another.
    std::unique_ptr<RequestContext> context_;
};

// One marker and the bare value expected for it, without padding. The name only labels a failure
// through SCOPED_TRACE.
struct MarkerCase {
    const char* name;
    const char* marker;
    const char* value;
};

// Two codings with different figures make the shares tell them apart: GZip has 3,000,000 of
// 4,000,000 bytes in, so 75.00, and 1,000,000 of 1,500,000 bytes out, so 66.67. The saving in
// total is 2,500,000 of 4,000,000, so 62.50.
TEST_F(StatsTest, EveryNameWithItsUnits) {
    SetUsage(ENCODER_GZIP, {1200000, 3000000, 1000000, 1500});
    SetUsage(ENCODER_DEFLATE, {300000, 1000000, 500000, 500});
    // Responses sent uncoded count as hits too: 1,200,000 + 300,000 + 11 is 1,500,011, and
    // TotalHits shows one less because it leaves out the page being filled.
    SetUsage(ENCODER_NONE, {11, 0, 0, 0});
    // One response with window bits 15 and memory level 8 in progress.
    SetConnections(3, 17, 262144, 1048576);
    // K and Megs divide by 1024 and 1,048,576: 1,000,000 bytes round to 977 K, and 262,144 bytes
    // are 0.25 Megs. Memory has no total to be a share of, so its percentage is the byte count
    // times 100. The Version marker carries extra words because its text has 30 characters and a
    // marker with the bare name only 29.
    const MarkerCase cases[] = {
        {"GZipHitsWithGrouping", "<!-- DYNAMICSTATS:GZipHits -->", "1,200,000"},
        {"TotalHitsLeavesThisPageOut", "<!-- DYNAMICSTATS:TotalHits -->", "1,500,010"},
        {"DeflateHits", "<!-- DYNAMICSTATS:DeflateHits -->", "300,000"},
        {"CurrentConnections", "<!-- DYNAMICSTATS:CurrentConnections -->", "3"},
        {"MaximumConnections", "<!-- DYNAMICSTATS:MaximumConnections -->", "17"},
        {"CurrentMemoryMegs", "<!-- DYNAMICSTATS:CurrentMemoryMegs -->", "0.25"},
        {"CurrentMemoryBytes", "<!-- DYNAMICSTATS:CurrentMemoryBytes -->", "262,144"},
        {"MaximumMemoryK", "<!-- DYNAMICSTATS:MaximumMemoryK -->", "1,024"},
        {"MemoryPercentageOfOne", "<!-- DYNAMICSTATS:CurrentMemoryPercentage -->", "26,214,400.00"},
        {"MemoryWithoutUnitIsEmpty", "<!-- DYNAMICSTATS:CurrentMemory -->", ""},
        {"TotalTimeSeconds", "<!-- DYNAMICSTATS:TotalTimeSeconds -->", "2.00"},
        {"GZipTimeMS", "<!-- DYNAMICSTATS:GZipTimeMS -->", "1,500"},
        {"GZipTimePercentage", "<!-- DYNAMICSTATS:GZipTimePercentage -->", "75.00"},
        {"DeflateTimeSeconds", "<!-- DYNAMICSTATS:DeflateTimeSeconds -->", "0.50"},
        {"TotalInBytes", "<!-- DYNAMICSTATS:TotalInBytes -->", "4,000,000"},
        {"GZipInPercentage", "<!-- DYNAMICSTATS:GZipInPercentage -->", "75.00"},
        {"DeflateInK", "<!-- DYNAMICSTATS:DeflateInK -->", "977"},
        {"TotalOutMegs", "<!-- DYNAMICSTATS:TotalOutMegs -->", "1.43"},
        {"GZipOutPercentage", "<!-- DYNAMICSTATS:GZipOutPercentage -->", "66.67"},
        {"DeflateOutBytes", "<!-- DYNAMICSTATS:DeflateOutBytes -->", "500,000"},
        {"TotalCompressedPercentage", "<!-- DYNAMICSTATS:TotalCompressedPercentage -->", "62.50"},
        {"GZipCompressedBytes", "<!-- DYNAMICSTATS:GZipCompressedBytes -->", "2,000,000"},
        {"DeflateCompressedPercentage", "<!-- DYNAMICSTATS:DeflateCompressedPercentage -->",
         "50.00"},
        {"TotalAverageBytes", "<!-- DYNAMICSTATS:TotalAverageBytes -->", "2"},
        {"GZipAveragePercentage", "<!-- DYNAMICSTATS:GZipAveragePercentage -->", "66.67"},
        {"DeflateAverageK", "<!-- DYNAMICSTATS:DeflateAverageK -->", "0"},
        {"MimeTypeAsSent", "<!-- DYNAMICSTATS:MimeType -->", "text/html; charset=utf-8"},
        {"VersionLineWithItsBreak", "<!-- DYNAMICSTATS:Version of the filter -->",
         "Tarvex Version 2.02 (Release)\n"},
        {"NameIsAPrefix", "<!-- DYNAMICSTATS:GZipHitsXYZ -->", "1,200,000"},
        {"NameAndUnitInAnyCase", "<!-- dynamicstats:gzipinpercentage -->", "75.00"},
        {"UnknownNameGivesBlanks", "<!-- DYNAMICSTATS:Nonsense -->", ""},
        {"UnitRightAfterTheColonAppliesToMinusOne", "<!-- DYNAMICSTATS:Bytes -->", "-1"},
        {"ImmediateNamesTakeNoUnit", "<!-- DYNAMICSTATS:GZipHitsBytes -->", "1,200,000"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports all the wrong markers.
    for (const MarkerCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Fill(std::string("<p>") + c.marker + "</p>"), Filled(c.marker, c.value));
    }
}

// br and zstd have their own scope, and Total sums all four codings.
TEST_F(StatsTest, EveryCodingHasItsScope) {
    SetUsage(ENCODER_GZIP, {10, 1000, 500, 1});
    SetUsage(ENCODER_BROTLI, {20, 4000, 1000, 4});
    SetUsage(ENCODER_ZSTD, {30, 5000, 2500, 5});
    SetUsage(ENCODER_NONE, {1, 0, 0, 0});
    // TotalHits is 10 + 20 + 30 + 1 less this page, so 60. Brotli saves 3,000 of 4,000 bytes,
    // hence 75.00, and zstd has 5,000 of the 10,000 bytes in, hence 50.00.
    const MarkerCase cases[] = {
        {"BrotliHits", "<!-- DYNAMICSTATS:BrotliHits -->", "20"},
        {"ZstdHits", "<!-- DYNAMICSTATS:zstdhits -->", "30"},
        {"TotalHits", "<!-- DYNAMICSTATS:TotalHits -->", "60"},
        {"BrotliCompressedPercentage", "<!-- DYNAMICSTATS:BrotliCompressedPercentage -->",
         "75.00"},
        {"ZstdOutBytes", "<!-- DYNAMICSTATS:ZstdOutBytes -->", "2,500"},
        {"TotalInBytes", "<!-- DYNAMICSTATS:TotalInBytes -->", "10,000"},
        {"ZstdInPercentage", "<!-- DYNAMICSTATS:ZstdInPercentage -->", "50.00"},
        {"BrotliTimeMS", "<!-- DYNAMICSTATS:BrotliTimeMS -->", "4"},
    };
    for (const MarkerCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Fill(std::string("<p>") + c.marker + "</p>"), Filled(c.marker, c.value));
    }
}

TEST_F(StatsTest, BeforeAnyCompressionAveragesAreOneAndEmptyBasesGiveBlanks) {
    // With all counters at zero, TotalHits still takes off the current page and shows -1. A
    // percentage of zero bytes has no value and leaves blanks, while the averages fall back to
    // one, shown as 100.00 or 1.
    const MarkerCase cases[] = {
        {"AveragePercentage", "<!-- DYNAMICSTATS:TotalAveragePercentage -->", "100.00"},
        {"AverageBytes", "<!-- DYNAMICSTATS:TotalAverageBytes -->", "1"},
        {"CompressedPercentageOfNothing", "<!-- DYNAMICSTATS:TotalCompressedPercentage -->", ""},
        {"HitsOfThisPageAlone", "<!-- DYNAMICSTATS:TotalHits -->", "-1"},
    };
    for (const MarkerCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Fill(std::string("<p>") + c.marker + "</p>"), Filled(c.marker, c.value));
    }
}

TEST_F(StatsTest, MarkersThatAreOpenTooShortOrSeveral) {
    SetUsage(ENCODER_GZIP, {5, 0, 0, 0});
    SetUsage(ENCODER_DEFLATE, {7, 0, 0, 0});
    // At 37 characters this type is longer than the MimeType marker's 30, so the text has to be
    // cut: 29 characters remain, followed by one blank.
    std::strcpy(context_->contentType, "application/vnd.example-long-type+xml");
    // Holds whole pages instead of a marker and a value, since here the text around the markers or
    // a missing close decides the result.
    struct Case {
        const char* name;
        std::string page;
        std::string filled;
    };
    // The "-- >" at the end has a blank inside and so does not close the marker; the page must
    // come back unchanged.
    const std::string unclosed = "<p><!-- DYNAMICSTATS:GZipHits </p> -- >";
    // In the second case the first marker runs on to the close of the next one. That stretch is 69
    // characters long and becomes "5" with 68 blanks, so the DeflateHits value never appears.
    const Case cases[] = {
        {"NoClosingAnywhereStays", unclosed, unclosed},
        {"MissingCloseTakesTheNextOne",
         "<!-- DYNAMICSTATS:GZipHits <b>x</b> <!-- DYNAMICSTATS:DeflateHits --> end",
         "5" + std::string(68, ' ') + " end"},
        {"TwoMarkersBothFilled",
         "a<!-- DYNAMICSTATS:GZipHits -->b<!-- DYNAMICSTATS:DeflateHits -->c",
         "a5" + std::string(29, ' ') + "b7" + std::string(32, ' ') + "c"},
        {"LongTextIsCutToTheMarkerLessOne", "<!-- DYNAMICSTATS:MimeType -->!",
         "application/vnd.example-long- !"},
        {"MarkerAtTheVeryEnd", "x<!-- DYNAMICSTATS:DeflateHits -->", "x7" + std::string(32, ' ')},
        {"NoMarkers", "plain text", "plain text"},
        {"EmptyBody", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Fill(c.page), c.filled);
    }
}

// Pages cut together from marker pieces at random: the length never
// changes, and (under the sanitizer) nothing is read or written outside the
// body, which lies in a buffer of exactly its size.
TEST_F(StatsTest, RandomMarkerPiecesStayInsideTheBody) {
    // The pieces include openings in both cases, closes with and without a blank, names, units and
    // lone characters, so joining them gives nested, unclosed and overlapping markers.
    const char* pieces[] = {"<!-- DYNAMICSTATS:",
                            " -->",
                            "GZipHits",
                            "TotalAverage",
                            "MimeType",
                            "Version",
                            "Percentage ",
                            "Megs ",
                            "K",
                            "Bytes",
                            " ",
                            "-",
                            "x",
                            "<!-- dynamicstats:",
                            "-->",
                            "DeflateCompressed"};
    // The fixed seed gives the same pages in every run, so a failure can be repeated.
    std::mt19937 generator(7);
    for (int page = 0; page < 2000; page++) {
        std::string text;
        // Between 0 and 7 pieces; 0 gives an empty body.
        const int count = static_cast<int>(generator() % 8);
        for (int i = 0; i < count; i++) text += pieces[generator() % std::size(pieces)];
        std::vector<uint8_t> bytes(text.begin(), text.end());
        // An empty body gets one byte of storage, while its buffer still states a size of 0.
        auto body = std::make_unique<uint8_t[]>(bytes.size() + (bytes.empty() ? 1 : 0));
        std::copy(bytes.begin(), bytes.end(), body.get());
        DataBuffer buffer = {body.get(), static_cast<uint32_t>(bytes.size()),
                             static_cast<uint32_t>(bytes.size())};
        HTTP_FILTER_CONTEXT pfc{};
        // ASSERT_EQ stops at the first bad page, unlike the tables above, where the remaining
        // cases are still worth seeing.
        ASSERT_EQ(FillStatisticsMarkers(context_.get(), &pfc, &buffer), 1);
        ASSERT_EQ(buffer.length, bytes.size()) << text;
    }
}

}  // namespace
