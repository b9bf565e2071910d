// Registering and removing the filter in the metabase: the entry, its
// FilterPath beside the program, and the filter load order in every position
// that matters, against a fresh store per case.
#include <gtest/gtest.h>

#include <string>

#include "../../platform/metabase.h"
#include "../../platform/sysroot.h"
#include "basalt.h"
#include "iissetup.h"
#include "support.h"

namespace {

using config_test::kEntry;
using config_test::kFilters;
using config_test::MetabaseHas;
using config_test::MetabaseValue;
namespace mb = platform::metabase;

// Registers and removes the filter in a metabase store and compares the entry and the load order
// left behind. Each row of kCases gives the state before, the operation and the state after; the
// loop writes a new store, builds the state, runs the operation and reads the result back. The
// second test covers a neighbouring filter and stores where the work must fail with 0. The log
// grows from call to call, so it is searched or cut at a remembered length.
constexpr const char* kAbsent = "<absent>";

enum Operation { ADD_START, ADD_END, REMOVE };

struct LoadOrderCase {
    const char* name;
    Operation operation;
    bool entryBefore;         // a Tarvex entry (FilterPath "old") exists at the start
    const char* orderBefore;  // kAbsent: no FilterLoadOrder at all
    bool entryAfter;
    const char* orderAfter;
};

// Room for the order itself but not for ",Tarvex" as well.
const std::string kLong(315, 'x');

// Adding leaves an order that already contains the name in any case, even inside a longer name;
// removing takes out one whole entry, ignoring case and blanks around it. A last entry goes with
// the comma before it. The long order has 315 characters and would reach 322 with ",Tarvex", so it
// stays as it is while the entry is still made. Those rows point into kLong, which must therefore
// be defined above the table.
const LoadOrderCase kCases[] = {
    {"AddEndToAbsentOrder", ADD_END, false, kAbsent, true, "Tarvex"},
    {"AddStartToAbsentOrder", ADD_START, false, kAbsent, true, "Tarvex"},
    {"AddEndToEmptyOrder", ADD_END, false, "", true, "Tarvex"},
    {"AddStartToEmptyOrder", ADD_START, false, "", true, "Tarvex"},
    {"AddAtEnd", ADD_END, false, "A,B", true, "A,B,Tarvex"},
    {"AddAtStart", ADD_START, false, "A,B", true, "Tarvex,A,B"},
    {"AddWithEntryPresentChangesNothing", ADD_END, true, "A", true, "A"},
    {"AddWithNameListedInAnyCase", ADD_END, false, "A,tarvex", true, "A,tarvex"},
    {"AddWithNameInsideLongerName", ADD_START, false, "TarvexOld,B", true, "TarvexOld,B"},
    {"AddToOrderThatWouldGrowTooLong", ADD_END, false, kLong.c_str(), true, kLong.c_str()},
    {"RemoveFromMiddle", REMOVE, true, "A,Tarvex,B", false, "A,B"},
    {"RemoveFromFirst", REMOVE, true, "Tarvex,B", false, "B"},
    {"RemoveFromLast", REMOVE, true, "A,Tarvex", false, "A"},
    {"RemoveOnlyEntry", REMOVE, true, "Tarvex", false, ""},
    {"RemoveFirstOfTwo", REMOVE, true, "Tarvex,A,TARVEX", false, "A,TARVEX"},
    {"RemoveInAnyCase", REMOVE, true, "a,TARVEX,b", false, "a,b"},
    {"RemoveLeavesLongerName", REMOVE, true, "TarvexOld,B", false, "TarvexOld,B"},
    {"RemoveEntryWithBlanks", REMOVE, true, "A, Tarvex ,B", false, "A, B"},
    {"RemoveLastEntryWithBlanks", REMOVE, true, "A,\tTarvex ", false, "A"},
    {"RemoveWithAbsentOrder", REMOVE, true, kAbsent, false, kAbsent},
    {"RemoveWithoutEntryLeavesOrder", REMOVE, false, "A,Tarvex", false, "A,Tarvex"},
};

class LoadOrderTest : public config_test::ConfigTest {};

TEST_F(LoadOrderTest, EveryCaseGivesItsEntryAndOrder) {
    char directory[BASALT_PATH_SIZE];
    ASSERT_EQ(ModuleDirectory(nullptr, directory, sizeof directory), 1);
    // The directory comes with its closing slash, so the name is appended directly. Adding is
    // given the bare file name and has to store this full path.
    const std::string filterPath = std::string(directory) + "tarvex.so";
    for (const LoadOrderCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // A store whose filter list has no load order at all.
        ASSERT_TRUE(platform::WriteFileAtomic(
            mb::StorePath(), "[W3SVC] IISWebService\n[W3SVC/Filters] IISFilters\n"));
        // Compares the pointers, not the texts, so a row must use kAbsent itself. An empty string
        // is another pointer and creates an order that exists but is empty.
        if (c.orderBefore != kAbsent) {
            ASSERT_EQ(mb::SetString(kFilters, "FilterLoadOrder", c.orderBefore), mb::kOk);
        }
        if (c.entryBefore) {
            ASSERT_EQ(mb::CreateObject(kFilters, "IISFilter", "Tarvex"), mb::kOk);
            // A path that adding would not write, so it shows below whether an existing entry was
            // left alone.
            ASSERT_EQ(mb::SetString(kEntry, "FilterPath", "old"), mb::kOk);
        }
        int result = c.operation == REMOVE
                         ? RemoveFilterFromMetabase("Tarvex")
                         : AddFilterToMetabase("Tarvex", "tarvex.so",
                                               c.operation == ADD_START ? FILTER_POSITION_START
                                                                        : FILTER_POSITION_END);
        // Finding nothing to do is also success, as when removing without an entry.
        EXPECT_EQ(result, 1);
        EXPECT_EQ(MetabaseHas(kEntry), c.entryAfter);
        // Asked in capitals to show that the lookup ignores case.
        EXPECT_EQ(IsFilterRegistered("TARVEX"), c.entryAfter ? 1 : 0);
        if (c.entryAfter) {
            EXPECT_EQ(MetabaseValue(kEntry, "FilterPath"), c.entryBefore ? "old" : filterPath);
        }
        // A value that does not exist has to read back as the text of kAbsent.
        EXPECT_EQ(MetabaseValue(kFilters, "FilterLoadOrder"), c.orderAfter);
    }
    EXPECT_NE(Log().find("Adding entry to MetaBase...\nW3SVC open\nPath [Tarvex] Interface "
                         "[IISFilter]\nMetaBase complete (1)...\n"),
              std::string::npos);
    EXPECT_NE(Log().find("Load order too long to add [Tarvex]\n"), std::string::npos);
}

TEST_F(LoadOrderTest, OtherFiltersStayAndFailuresGiveZero) {
    ASSERT_EQ(mb::CreateObject(kFilters, "IISFilter", "Other"), mb::kOk);
    ASSERT_EQ(mb::SetString(kFilters, "FilterLoadOrder", "Other"), mb::kOk);
    EXPECT_EQ(IsMetabaseAvailable(), 1);
    // The order goes from "Other" to "Other,Tarvex" and back, so the neighbour must come out
    // unchanged.
    EXPECT_EQ(AddFilterToMetabase("Tarvex", "tarvex.so", FILTER_POSITION_END), 1);
    EXPECT_EQ(RemoveFilterFromMetabase("Tarvex"), 1);
    EXPECT_TRUE(MetabaseHas(std::string(kFilters) + "/Other"));
    EXPECT_EQ(MetabaseValue(kFilters, "FilterLoadOrder"), "Other");

    // Without the filter list nothing can be registered or removed.
    ASSERT_EQ(mb::DeleteObject("IIS://localhost/W3SVC", "IISFilters", "Filters"), mb::kOk);
    // Remembers the log so far; only what the next three calls add is compared.
    std::string before = Log();
    EXPECT_EQ(IsFilterRegistered("Other"), 0);
    EXPECT_EQ(AddFilterToMetabase("Tarvex", "tarvex.so", FILTER_POSITION_START), 0);
    EXPECT_EQ(RemoveFilterFromMetabase("Tarvex"), 0);
    // The first line comes from the lookup, then four each from adding and removing. -2147024893
    // is 80070003 hex read as a signed 32-bit number.
    EXPECT_EQ(Log().substr(before.size()),
              "Failed to get object for [IISFilters] (-2147024893: 80070003)\n"
              "Adding entry to MetaBase...\nW3SVC open\n"
              "Failed to get object for [IISFilters] (-2147024893: 80070003)\n"
              "MetaBase complete (0)...\n"
              "Removing entry to MetaBase...\nW3SVC open\n"
              "Failed to get object for [IISFilters] (-2147024893: 80070003)\n"
              "MetaBase complete (0)...\n");

    // A store that cannot be read: not even the root opens.
    ASSERT_TRUE(platform::WriteFileAtomic(mb::StorePath(), "not a store\n"));
    // Differs from the case above, where the store was readable and only the filter list was gone.
    EXPECT_EQ(IsMetabaseAvailable(), 0);
    EXPECT_EQ(AddFilterToMetabase("Tarvex", "tarvex.so", FILTER_POSITION_END), 0);
}

}  // namespace
