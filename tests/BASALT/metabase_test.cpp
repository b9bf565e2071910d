// Metabase access through Basalt: the calling order from connection to nodes
// and back with every change committed to the machine's store, enumerations
// of nodes and of the root, and each failure with its result code in the
// debug log (only when verbose, except where a failure is always written).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../platform/metabase.h"
#include "../../platform/sysroot.h"
#include "basalt.h"
#include "store_test_support.h"

namespace {

using basalt_test::StoreTest;
namespace mb = platform::metabase;

// Drives the metabase calls against a store and checks them from two sides: through the
// connection, and by reading the store directly with the platform functions. The fixture creates a
// connection, turns verbose on and opens the root; tests then open nodes below it, with a null
// node standing for the root itself. Opened nodes are handles that the test frees, separate from
// the entries in the store, which outlive them. The connection carries the root and the verbose
// setting, so tests that lose the root or change that setting must allow for it in later calls.
constexpr const char* kRoot = "IIS://localhost/W3SVC";
constexpr const char* kFilters = "IIS://localhost/W3SVC/Filters";

class MetabaseTest : public StoreTest {
protected:
    // The store must exist before the root can be opened, and verbose is switched on before that
    // so that a failed open shows up in the log.
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_EQ(MetabaseCreate(&connection_), 1);
        MetabaseSetVerbose(connection_, 1);
        ASSERT_EQ(MetabaseOpenRoot(connection_, kRoot), 1);
    }
    // Undoes SetUp in reverse. Closing must return 1 even when a test has already closed the root
    // or its last open failed.
    void TearDown() override {
        EXPECT_EQ(MetabaseCloseRoot(connection_), 1);
        EXPECT_EQ(MetabaseFree(&connection_), 1);
        EXPECT_EQ(connection_, nullptr);
        StoreTest::TearDown();
    }

    // Every child of node (NULL: the root) as "name:class".
    std::vector<std::string> Children(MetabaseNode* node) {
        std::vector<std::string> children;
        // Starting again on a node that is already being enumerated is allowed and begins a new
        // list, which the restart test relies on.
        EXPECT_EQ(MetabaseStartEnum(connection_, node), 1);
        // Room for the longest text and its terminating zero.
        char name[METABASE_TEXT_LIMIT + 1];
        char className[METABASE_TEXT_LIMIT + 1];
        while (
            MetabaseNextChild(connection_, node, name, sizeof name, className, sizeof className)) {
            children.push_back(std::string(name) + ":" + className);
        }
        // The call that finds no further child empties the name, so the last child's name does not
        // linger in the buffer.
        EXPECT_STREQ(name, "");
        EXPECT_EQ(MetabaseEndEnum(connection_, node), 1);
        return children;
    }

    // Owned by the fixture from SetUp to TearDown; MetabaseFree sets it back to null.
    MetabaseConnection* connection_ = nullptr;
};

TEST_F(MetabaseTest, NodesAreOpenedCreatedChangedAndDeletedInTheStore) {
    MetabaseNode* filters = nullptr;
    // The null parent means the root. The class must match as well as the name.
    ASSERT_EQ(MetabaseGetChild(connection_, &filters, nullptr, "IISFilters", "Filters"), 1);
    MetabaseNode* entry = nullptr;
    ASSERT_EQ(MetabaseCreateChild(connection_, &entry, filters, "IISFilter", "Tarvex"), 1);
    EXPECT_EQ(MetabaseSetString(connection_, entry, "FilterPath", "/opt/tarvex/tarvex.so"), 1);
    // Frees the handle and clears the pointer; the entry stays in the store, as the direct read
    // below shows.
    EXPECT_EQ(MetabaseFreeNode(connection_, &entry), 1);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(MetabaseCreateChild(connection_, &entry, filters, "IISFilter", "Other"), 1);
    MetabaseFreeNode(connection_, &entry);

    // Committed: another reader of the store sees both entries and the path.
    std::string value;
    // Reads by full path without using the connection, so a change held back in the connection
    // would be missed here.
    EXPECT_EQ(mb::GetString(std::string(kFilters) + "/Tarvex", "FilterPath", &value), mb::kOk);
    EXPECT_EQ(value, "/opt/tarvex/tarvex.so");
    EXPECT_EQ(Children(filters), (std::vector<std::string>{"Tarvex:IISFilter", "Other:IISFilter"}));
    EXPECT_EQ(Children(nullptr), (std::vector<std::string>{"Filters:IISFilters"}));

    // Names are found without regard to case; a value is read into the caller's buffer.
    ASSERT_EQ(MetabaseGetChild(connection_, &entry, filters, "IISFilter", "TARVEX"), 1);
    char text[8];
    // Eight bytes hold seven characters and the terminating zero, so the path is cut to "/opt/ta"
    // and the call still returns 1.
    EXPECT_EQ(MetabaseGetString(connection_, entry, "filterpath", text, sizeof text), 1);
    EXPECT_STREQ(text, "/opt/ta");
    MetabaseFreeNode(connection_, &entry);

    // Deletion goes through the parent, with the class and name of the child, and also ignores
    // case.
    EXPECT_EQ(MetabaseDeleteChild(connection_, filters, "IISFilter", "tarvex"), 1);
    EXPECT_EQ(Children(filters), (std::vector<std::string>{"Other:IISFilter"}));
    mb::ObjectInfo info;
    EXPECT_EQ(mb::GetObject(std::string(kFilters) + "/Tarvex", &info), mb::kPathNotFound);
    MetabaseFreeNode(connection_, &filters);
    // Verbose is on, so an empty log means that no call on the connection reported a failure.
    EXPECT_EQ(Log(), "");
}

// The list of children is fixed when the enumeration starts. B is created after the start, so the
// first pass yields A and then ends, and B appears after the next start.
TEST_F(MetabaseTest, EnumerationIsASnapshotAndCanBeRestartedOrLeftEarly) {
    MetabaseNode* filters = nullptr;
    ASSERT_EQ(MetabaseGetChild(connection_, &filters, nullptr, "IISFilters", "Filters"), 1);
    MetabaseNode* entry = nullptr;
    ASSERT_EQ(MetabaseCreateChild(connection_, &entry, filters, "IISFilter", "A"), 1);
    MetabaseFreeNode(connection_, &entry);

    char name[4];
    char className[4];
    EXPECT_EQ(
        MetabaseNextChild(connection_, filters, name, sizeof name, className, sizeof className),
        0);  // nothing started
    ASSERT_EQ(MetabaseStartEnum(connection_, filters), 1);
    ASSERT_EQ(MetabaseCreateChild(connection_, &entry, filters, "IISFilter", "B"), 1);
    MetabaseFreeNode(connection_, &entry);
    ASSERT_EQ(
        MetabaseNextChild(connection_, filters, name, sizeof name, className, sizeof className), 1);
    EXPECT_STREQ(name, "A");
    EXPECT_STREQ(className, "IIS");  // cut to the buffer
    EXPECT_EQ(
        MetabaseNextChild(connection_, filters, name, sizeof name, className, sizeof className), 0);
    // A second start sees the new child; freeing the node mid-way ends the enumeration.
    ASSERT_EQ(MetabaseStartEnum(connection_, filters), 1);
    // The root's enumeration stays open while the filter list is walked, so each node needs its
    // own position.
    ASSERT_EQ(MetabaseStartEnum(connection_, nullptr), 1);
    EXPECT_EQ(Children(filters), (std::vector<std::string>{"A:IISFilter", "B:IISFilter"}));
    ASSERT_EQ(MetabaseStartEnum(connection_, filters), 1);
    MetabaseFreeNode(connection_, &filters);
    // The root's enumeration ends with the root (TearDown closes it): no memory left behind.
}

struct FailureCase {
    // Shown in the trace together with the verbose setting, to tell which case and pass failed.
    const char* name;
    // Runs the failing call on the connection and the opened filter list.
    int (*call)(MetabaseConnection* connection, MetabaseNode* filters);
    // The result code appears twice, as a signed decimal and as hexadecimal digits of the same 32
    // bits: 0x80070003 minus 2^32 is -2147024893.
    const char* line;  // the debug line written when verbose
};

// The lambdas capture nothing, so they convert to plain function pointers. The table runs twice on
// the same store, so a case must leave the store as it found it.
const FailureCase kFailures[] = {
    {"RootThatDoesNotExist",
     [](MetabaseConnection* c, MetabaseNode*) {
         return MetabaseOpenRoot(c, "IIS://localhost/Nope");
     },
     "Failed to get container (-2147024893: 80070003)\n"},
    {"RootOnAnotherMachine",
     [](MetabaseConnection* c, MetabaseNode*) { return MetabaseOpenRoot(c, "IIS://far/W3SVC"); },
     "Failed to get container (-2147024843: 80070035)\n"},
    {"ChildThatDoesNotExist",
     [](MetabaseConnection* c, MetabaseNode* f) {
         MetabaseNode* node = nullptr;
         return MetabaseGetChild(c, &node, f, "IISFilter", "Missing");
     },
     "Failed to get object for [IISFilter] (-2147024893: 80070003)\n"},
    {"ChildOfAnotherClass",
     [](MetabaseConnection* c, MetabaseNode*) {
         MetabaseNode* node = nullptr;
         // Filters exists under the root, but with class IISFilters. The mismatch gives the same
         // code as a missing child.
         return MetabaseGetChild(c, &node, nullptr, "IISFilter", "Filters");
     },
     "Failed to get object for [IISFilter] (-2147024893: 80070003)\n"},
    {"ChildFurtherDown",
     [](MetabaseConnection* c, MetabaseNode*) {
         MetabaseNode* node = nullptr;
         // Kept does exist below Filters, yet a name that reaches down more than one level is
         // refused with a code of its own, not reported as missing.
         return MetabaseGetChild(c, &node, nullptr, "IISFilter", "Filters/Kept");
     },
     "Failed to get object for [IISFilter] (-2147024773: 8007007B)\n"},
    {"ChildThatExists",
     [](MetabaseConnection* c, MetabaseNode* f) {
         MetabaseNode* node = nullptr;
         // Creating does not fall back to opening: the test made Kept beforehand, so the call
         // fails.
         return MetabaseCreateChild(c, &node, f, "IISFilter", "Kept");
     },
     "Failed to create path [Kept] (-2147024713: 800700B7)\n"},
    {"DeleteWhatDoesNotExist",
     [](MetabaseConnection* c, MetabaseNode* f) {
         return MetabaseDeleteChild(c, f, "IISFilter", "Missing");
     },
     "Failed to delete path [Missing] (-2147024893: 80070003)\n"},
    {"PropertyThatDoesNotExist",
     [](MetabaseConnection* c, MetabaseNode* f) {
         // The buffer starts with old text to prove that a failed read empties it. If it did not,
         // 99 is returned and the caller's comparison with 0 fails.
         char buffer[16] = "old";
         int result = MetabaseGetString(c, f, "Nothing", buffer, sizeof buffer);
         return buffer[0] == '\0' ? result : 99;
     },
     "Failed to get 'Nothing' (-2147023728: 80070490)\n"},
    {"ValueLongerThanTheLimit",
     [](MetabaseConnection* c, MetabaseNode* f) {
         // One character over the limit; the value is refused whole and not cut, unlike a read
         // into a short buffer.
         std::string value(METABASE_TEXT_LIMIT + 1, 'x');
         return MetabaseSetString(c, f, "FilterLoadOrder", value.c_str());
     },
     "Failed to set [FilterLoadOrder] (-2147024809: 80070057)\n"},
    {"ValueTheStoreRefuses",
     [](MetabaseConnection* c, MetabaseNode* f) {
         // A line break inside a value is refused with the same code as a value that is too long.
         return MetabaseSetString(c, f, "FilterLoadOrder", "A\nB");
     },
     "Failed to set [FilterLoadOrder] (-2147024809: 80070057)\n"},
};

TEST_F(MetabaseTest, FailuresAreWrittenWithTheirResultCodesWhenVerbose) {
    MetabaseNode* filters = nullptr;
    ASSERT_EQ(MetabaseGetChild(connection_, &filters, nullptr, "IISFilters", "Filters"), 1);
    MetabaseNode* kept = nullptr;
    ASSERT_EQ(MetabaseCreateChild(connection_, &kept, filters, "IISFilter", "Kept"), 1);
    MetabaseFreeNode(connection_, &kept);
    // The verbose pass comes first; the quiet pass repeats the same calls and expects the same
    // results with nothing written.
    for (int verbose : {1, 0}) {
        MetabaseSetVerbose(connection_, verbose);
        for (const FailureCase& failure : kFailures) {
            SCOPED_TRACE(std::string(failure.name) + (verbose ? " verbose" : " quiet"));
            std::string before = Log();
            EXPECT_EQ(failure.call(connection_, filters), 0);
            // Compares just the text added by this call, since the log keeps growing over both
            // passes.
            EXPECT_EQ(Log().substr(before.size()), verbose ? failure.line : "");
            // A failed open of the root leaves none; open it again for the next case.
            MetabaseOpenRoot(connection_, kRoot);
        }
    }
    // Verbose is on only for exactly 1.
    MetabaseSetVerbose(connection_, 2);
    std::string before = Log();
    // This case fails to open a root and so leaves the connection without one, but the filter node
    // is still freed after it.
    EXPECT_EQ(kFailures[0].call(connection_, filters), 0);
    EXPECT_EQ(Log(), before);
    MetabaseFreeNode(connection_, &filters);
    // The store is unchanged by all of it.
    std::vector<mb::ObjectInfo> children;
    ASSERT_EQ(mb::EnumChildren(kFilters, &children), mb::kOk);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].name, "Kept");
}

// Verbose is still on from SetUp, so the empty log shows that a missing root gives 0 without a
// debug line, unlike the failures in the table.
TEST_F(MetabaseTest, WithoutARootNodeOperationsOnTheRootFailQuietly) {
    MetabaseCloseRoot(connection_);
    MetabaseNode* node = nullptr;
    char buffer[8];
    EXPECT_EQ(MetabaseGetChild(connection_, &node, nullptr, "IISFilters", "Filters"), 0);
    EXPECT_EQ(MetabaseCreateChild(connection_, &node, nullptr, "IISFilter", "X"), 0);
    EXPECT_EQ(MetabaseDeleteChild(connection_, nullptr, "IISFilters", "Filters"), 0);
    EXPECT_EQ(MetabaseStartEnum(connection_, nullptr), 0);
    EXPECT_EQ(MetabaseGetString(connection_, nullptr, "A", buffer, sizeof buffer), 0);
    EXPECT_EQ(MetabaseSetString(connection_, nullptr, "A", "B"), 0);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(Log(), "");
    // A connection whose root failed to open is freed like any other.
    EXPECT_EQ(MetabaseOpenRoot(connection_, "IIS://localhost/Nope"), 0);
}

TEST_F(MetabaseTest, UnreadableStoreFailsEveryOperationAndIsLeftAlone) {
    std::string damaged = "[W3SVC] IISWebService\nthis line is not understood\n";
    // The file is replaced while the root is open. The next calls still notice the damage, so they
    // depend on the current file and not on what was read at the open.
    ASSERT_TRUE(platform::WriteFileAtomic(mb::StorePath(), damaged));
    MetabaseNode* node = nullptr;
    EXPECT_EQ(MetabaseGetChild(connection_, &node, nullptr, "IISFilters", "Filters"), 0);
    // A write that went ahead after failing to read would replace the damaged file and lose its
    // content; the comparison at the end would catch that.
    EXPECT_EQ(MetabaseSetString(connection_, nullptr, "A", "B"), 0);
    EXPECT_NE(Log().find("Failed to get object for [IISFilters] (-2147024883: 8007000D)\n"),
              std::string::npos);
    std::string text;
    ASSERT_TRUE(platform::ReadWholeFile(mb::StorePath(), &text));
    EXPECT_EQ(text, damaged);
}

}  // namespace
