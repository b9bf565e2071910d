// Registry keys through Basalt: existence checks that leave nothing open,
// creation over an existing key, values as the store holds them, the report
// of a failed creation and persistence into another process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "../../platform/registry.h"
#include "basalt.h"
#include "store_test_support.h"

namespace {

using basalt_test::StoreTest;

class RegKeyTest : public StoreTest {
protected:
    // Reads a value back through the platform's registry class instead of the Reg functions under
    // test, so the comparison is with what the store really holds. A missing key fails the test
    // without stopping it: the caller then gets a default-built value and goes on comparing.
    static platform::RegistryValue Value(platform::RegistryRoot root, const char* path,
                                         const char* name) {
        platform::RegistryValue value;
        auto key = platform::RegistryKey::Open(root, path);
        EXPECT_NE(key, nullptr) << path;
        if (key) {
            EXPECT_EQ(key->Get(name, &value), 0) << name;
        }
        return value;
    }
};

TEST_F(RegKeyTest, ExistsOpensAndClosesAgain) {
    MemStats before;
    MemGetStats(&before);
    EXPECT_EQ(RegKeyExists(REG_ROOT_LOCAL_MACHINE, "SOFTWARE\\Missing"), 0);
    RegistryKey* key = nullptr;
    EXPECT_EQ(RegKeyOpen(&key, REG_ROOT_LOCAL_MACHINE, "SOFTWARE\\Missing"), 0);
    EXPECT_EQ(key, nullptr);
    ASSERT_EQ(RegKeyCreate(&key, REG_ROOT_LOCAL_MACHINE, "SOFTWARE\\Present"), 1);
    RegKeyClose(&key);
    EXPECT_EQ(key, nullptr);
    // The key was created as SOFTWARE\Present, so it is found here only if case is ignored and a
    // trailing backslash does not count.
    EXPECT_EQ(RegKeyExists(REG_ROOT_LOCAL_MACHINE, "software\\present\\"), 1);
    MemStats after;
    MemGetStats(&after);
    // Two existence checks, a failed open and a creation with its close lie between the two
    // snapshots, so a block kept by one of them shows up as a difference.
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    EXPECT_EQ(Log().find("Created failed"), std::string::npos);
}

TEST_F(RegKeyTest, ValuesAreStoredWithTheirTypes) {
    RegistryKey* key = nullptr;
    ASSERT_EQ(RegKeyCreate(&key, REG_ROOT_LOCAL_MACHINE, "SYSTEM\\Test\\"), 1);
    EXPECT_EQ(RegSetString(key, "Path", "/srv/www/filters/elmsg.so"), 1);
    EXPECT_EQ(RegSetInt32(key, "Types", 31), 1);
    EXPECT_EQ(RegSetInt32(key, "Negative", -2), 1);
    RegKeyClose(&key);

    // Creating it again keeps what it holds.
    ASSERT_EQ(RegKeyCreate(&key, REG_ROOT_LOCAL_MACHINE, "SYSTEM\\Test"), 1);
    RegKeyClose(&key);
    auto path = Value(platform::RegistryRoot::LocalMachine, "SYSTEM\\Test", "Path");
    EXPECT_EQ(path.type, platform::RegistryValue::Type::String);
    EXPECT_STREQ(path.text.c_str(), "/srv/www/filters/elmsg.so");
    auto types = Value(platform::RegistryRoot::LocalMachine, "SYSTEM\\Test", "Types");
    EXPECT_EQ(types.type, platform::RegistryValue::Type::Dword);
    EXPECT_EQ(types.number, 31u);
    // The store keeps 32 unsigned bits, so a negative number comes back as its two's complement:
    // 2^32 - 2 is 0xFFFFFFFE.
    EXPECT_EQ(Value(platform::RegistryRoot::LocalMachine, "SYSTEM\\Test", "Negative").number,
              0xFFFFFFFEu);
}

TEST_F(RegKeyTest, RootNumbersChooseTheRoot) {
    const struct {
        const char* name;
        int root;
        platform::RegistryRoot expected;
    } cases[] = {
        {"current user", REG_ROOT_CURRENT_USER, platform::RegistryRoot::CurrentUser},
        {"local machine", REG_ROOT_LOCAL_MACHINE, platform::RegistryRoot::LocalMachine},
        {"current config", REG_ROOT_CURRENT_CONFIG, platform::RegistryRoot::CurrentConfig},
        {"unlisted 0", 0, platform::RegistryRoot::CurrentUser},
        {"unlisted 7", 7, platform::RegistryRoot::CurrentUser},
    };
    for (const auto& c : cases) {
        // Three of the cases expect the current user's root. A path of its own for each case keeps
        // a key made by an earlier case from satisfying the check of a later one.
        const std::string path = std::string("Roots\\") + c.name;
        RegistryKey* key = nullptr;
        ASSERT_EQ(RegKeyCreate(&key, c.root, path.c_str()), 1) << c.name;
        RegKeyClose(&key);
        EXPECT_TRUE(platform::RegistryKey::Exists(c.expected, path)) << c.name;
    }
}

TEST_F(RegKeyTest, FailedCreationIsReported) {
    const std::string tooLong = "SOFTWARE\\" + std::string(300, 'k');
    RegistryKey* key = nullptr;
    EXPECT_EQ(RegKeyCreate(&key, REG_ROOT_LOCAL_MACHINE, tooLong.c_str()), 0);
    EXPECT_EQ(key, nullptr);
    // The log line must carry the whole path, 9 characters of "SOFTWARE\" and 300 of 'k', so a
    // message buffer that cut it would fail here.
    EXPECT_NE(Log().find("Created failed [" + tooLong + "]:22\n"), std::string::npos);
}

TEST_F(RegKeyTest, ValuesPersistIntoAnotherProcess) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RegistryKey* key = nullptr;
        int ok = RegKeyCreate(&key, REG_ROOT_CURRENT_USER, "Software\\Child") &&
                 RegSetString(key, "Written", "by the child") && RegSetInt32(key, "Pid", getpid());
        // Leaves without running the exit handlers and test teardown inherited from the parent.
        // The key is still open at this point, so the values have to reach the store without
        // RegKeyClose.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Value(platform::RegistryRoot::CurrentUser, "Software\\Child", "Written").text,
              "by the child");
    // fork() gave the parent the same number that getpid() gave the child, so a match shows that
    // the value was written by this very child.
    EXPECT_EQ(Value(platform::RegistryRoot::CurrentUser, "Software\\Child", "Pid").number,
              static_cast<uint32_t>(child));
}

}  // namespace
