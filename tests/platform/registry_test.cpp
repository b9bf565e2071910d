// The registry store: key paths, values of both types, the lock and atomic
// replacement between processes, and a damaged store file.
#include "registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sysroot.h"
#include "sysroot_test_support.h"

namespace {

using platform::RegistryKey;
using platform::RegistryRoot;
using platform::RegistryValue;

class RegistryTest : public platform_test::TempRootTest {
protected:
    // Reads the store file directly, for checks on its exact text that the key interface cannot
    // give.
    static std::string StoreText() {
        std::string text;
        platform::ReadWholeFile(platform::SystemPath("registry.txt"), &text);
        return text;
    }
};

TEST_F(RegistryTest, KeyPathsIgnoreEmptyComponentsAndCase) {
    auto key = RegistryKey::Create(RegistryRoot::LocalMachine, "Software\\Quorlane\\Tarvex\\");
    ASSERT_NE(key, nullptr);
    // The trailing separator of the path given to Create is gone from the full name.
    EXPECT_EQ(key->FullName(), "HKEY_LOCAL_MACHINE\\Software\\Quorlane\\Tarvex");

    struct Case {
        const char* name;
        RegistryRoot root;
        const char* path;
        bool exists;
    };
    // Paths are compared component by component: "\Software\\Quorlane\" comes down to Software and
    // Quorlane and exists, while "Software\Quor" is only the beginning of a name and does not.
    const Case cases[] = {
        {"same spelling", RegistryRoot::LocalMachine, "Software\\Quorlane\\Tarvex", true},
        {"other case", RegistryRoot::LocalMachine, "SOFTWARE\\quorlane\\TARVEX", true},
        {"doubled and outer separators", RegistryRoot::LocalMachine, "\\Software\\\\Quorlane\\",
         true},
        {"parent created with it", RegistryRoot::LocalMachine, "Software", true},
        {"root key", RegistryRoot::LocalMachine, "", true},
        {"sibling never created", RegistryRoot::LocalMachine, "Software\\Other", false},
        {"deeper than created", RegistryRoot::LocalMachine, "Software\\Quorlane\\Tarvex\\X", false},
        {"other root", RegistryRoot::CurrentUser, "Software\\Quorlane\\Tarvex", false},
        {"prefix of a name is not the key", RegistryRoot::LocalMachine, "Software\\Quor", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RegistryKey::Exists(c.root, c.path), c.exists) << c.name;
    }

    // Reopening under another spelling keeps the one it was created with.
    auto again = RegistryKey::Create(RegistryRoot::LocalMachine, "SOFTWARE\\QUORLANE\\TARVEX");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->FullName(), "HKEY_LOCAL_MACHINE\\Software\\Quorlane\\Tarvex");
    // A number such as 9 still yields a usable name, that of the current user's root.
    EXPECT_STREQ(platform::RegistryRootName(static_cast<RegistryRoot>(9)), "HKEY_CURRENT_USER");
}

TEST_F(RegistryTest, OpenOfMissingKeyFailsAndCreatesNothing) {
    int error = 0;
    EXPECT_EQ(RegistryKey::Open(RegistryRoot::ClassesRoot, "Nothing\\Here", &error), nullptr);
    EXPECT_EQ(error, ENOENT);
    // Looking for a key must not bring the store file into being.
    EXPECT_FALSE(std::filesystem::exists(platform::SystemPath("registry.txt")));
}

TEST_F(RegistryTest, ValuesReadBackExactly) {
    auto key = RegistryKey::Create(RegistryRoot::CurrentConfig, "Values");
    ASSERT_NE(key, nullptr);
    // The blanks behind the hex escapes are needed: C++ takes as many hex digits as follow, so
    // "\xA9end" would swallow the 'e'. The text covers the quote and backslash of the file's own
    // syntax, line ends, a control character and a UTF-8 letter.
    const std::string awkward = "quote \" backslash \\ tab\t line\r\n ctrl\x01 high \xC3\xA9 end";
    EXPECT_EQ(key->SetString("Awkward", awkward), 0);
    EXPECT_EQ(key->SetString("Empty", ""), 0);
    EXPECT_EQ(key->SetDword("Zero", 0), 0);
    // 0 and 0xFFFFFFFF are the ends of the range; the upper one would show a number that was read
    // as signed or cut short.
    EXPECT_EQ(key->SetDword("Max", 0xFFFFFFFFu), 0);

    // A second handle, opened under another spelling, has to see what was written through the
    // first.
    auto reopened = RegistryKey::Open(RegistryRoot::CurrentConfig, "values");
    ASSERT_NE(reopened, nullptr);
    RegistryValue value;
    ASSERT_EQ(reopened->Get("awkward", &value), 0);
    EXPECT_EQ(value.type, RegistryValue::Type::String);
    EXPECT_EQ(value.text, awkward);
    EXPECT_EQ(value.text.c_str()[value.text.size()], '\0');
    ASSERT_EQ(reopened->Get("Empty", &value), 0);
    EXPECT_EQ(value.text, "");
    ASSERT_EQ(reopened->Get("Zero", &value), 0);
    EXPECT_EQ(value.type, RegistryValue::Type::Dword);
    EXPECT_EQ(value.number, 0u);
    ASSERT_EQ(reopened->Get("MAX", &value), 0);
    EXPECT_EQ(value.number, 0xFFFFFFFFu);
    EXPECT_EQ(reopened->Get("Missing", &value), ENOENT);

    // A value keeps its name's first spelling and takes any new type.
    EXPECT_EQ(reopened->SetDword("AWKWARD", 31), 0);
    // Read through the first handle although the change was made through the second, so a key must
    // not answer from values it remembered earlier.
    ASSERT_EQ(key->Get("Awkward", &value), 0);
    EXPECT_EQ(value.type, RegistryValue::Type::Dword);
    EXPECT_EQ(value.number, 31u);
    // 31 is 1f in hexadecimal, padded to eight digits, and the name stays "Awkward" although the
    // last write spelled it AWKWARD.
    EXPECT_NE(StoreText().find("\"Awkward\"=dword:0000001f"), std::string::npos);

    // Creating an existing key keeps its values.
    auto created = RegistryKey::Create(RegistryRoot::CurrentConfig, "Values");
    ASSERT_NE(created, nullptr);
    ASSERT_EQ(created->Get("Max", &value), 0);
    EXPECT_EQ(value.number, 0xFFFFFFFFu);

    // The root key holds values too.
    auto root = RegistryKey::Open(RegistryRoot::DynData, "");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->SetString("AtRoot", "yes"), 0);
    ASSERT_EQ(root->Get("AtRoot", &value), 0);
    EXPECT_EQ(value.text, "yes");
}

TEST_F(RegistryTest, BadNamesAreRefused) {
    int error = 0;
    // The limit lies between 255 and 256 characters: 256 is refused here, 255 accepted further
    // down.
    EXPECT_EQ(RegistryKey::Create(RegistryRoot::CurrentUser, std::string(256, 'k'), &error),
              nullptr);
    EXPECT_EQ(error, EINVAL);
    // The store is made of lines, so a line break in a name would split its entry.
    EXPECT_EQ(RegistryKey::Create(RegistryRoot::CurrentUser, "a\nb", &error), nullptr);
    EXPECT_EQ(error, EINVAL);
    auto key = RegistryKey::Create(RegistryRoot::CurrentUser, std::string(255, 'k'));
    ASSERT_NE(key, nullptr);
    // A value needs a name; the empty one is refused.
    EXPECT_EQ(key->SetString("", "x"), EINVAL);
}

TEST_F(RegistryTest, DamagedStoreIsNeverOverwritten) {
    const std::string path = platform::SystemPath("registry.txt");
    // A dword needs exactly eight hex digits: the samples have a wrong digit, too few digits, and
    // a sign that a lenient number parser would accept. In strings, \x needs two hex digits, which
    // "Z1" and "4" do not provide.
    for (const char* line : {"not a value line", "\"V\"=dword:0000001g", "\"V\"=dword:1f",
                             "\"V\"=dword:-0000001", "\"V\"=sz:\"a\\xZ1\"", "\"V\"=sz:\"a\\x4\""}) {
        // The key line itself is well formed, so only the value line below it can be the reason
        // for the refusal.
        const std::string damaged = "[HKEY_LOCAL_MACHINE\\A]\n" + std::string(line) + "\n";
        ASSERT_TRUE(platform::WriteFileAtomic(path, damaged));
        int error = 0;
        EXPECT_EQ(RegistryKey::Create(RegistryRoot::LocalMachine, "B", &error), nullptr) << line;
        EXPECT_EQ(error, EIO) << line;
        // Key A is listed correctly, yet it does not count as existing: one bad line makes the
        // whole store unreadable.
        EXPECT_FALSE(RegistryKey::Exists(RegistryRoot::LocalMachine, "A")) << line;
        EXPECT_EQ(StoreText(), damaged) << line;
    }
}

// A store that cannot be looked at (here a link that loops) is not taken for
// an absent one and replaced by a fresh store.
TEST_F(RegistryTest, UnreadableStoreIsNotReplaced) {
    const std::string path = platform::SystemPath("registry.txt");
    // The link's target is relative and names the link itself, so following it never ends and
    // opening it gives ELOOP.
    std::filesystem::create_symlink("registry.txt", path);
    int error = 0;
    EXPECT_EQ(RegistryKey::Create(RegistryRoot::LocalMachine, "B", &error), nullptr);
    EXPECT_EQ(error, ELOOP);
    // Replacing the store by a rename would have put a regular file in the place of the link.
    EXPECT_TRUE(std::filesystem::is_symlink(path));
}

// Writers in several processes at once: each stores its own values on one
// key; none may be lost, and the store stays readable throughout.
TEST_F(RegistryTest, ConcurrentProcessesLoseNoValues) {
    constexpr int kWriters = 4;
    constexpr int kValues = 20;
    // Created before the fork, so the children only have to open the key.
    ASSERT_NE(RegistryKey::Create(RegistryRoot::LocalMachine, "Shared"), nullptr);
    for (int w = 0; w < kWriters; ++w) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto key = RegistryKey::Open(RegistryRoot::LocalMachine, "Shared");
            int failures = key == nullptr;
            for (int v = 0; key && v < kValues; ++v) {
                // Both name and number tell the writer: w2v7 holds 2 * 1000 + 7 = 2007. A value
                // stored under the wrong name is therefore noticed as well as a lost one.
                failures += key->SetDword("w" + std::to_string(w) + "v" + std::to_string(v),
                                          static_cast<uint32_t>(w * 1000 + v)) != 0;
            }
            _exit(failures == 0 ? 0 : 1);
        }
    }
    for (int w = 0; w < kWriters; ++w) {
        int status = 0;
        // All writers must have ended before the check, in whatever order; a child that saw any
        // failed write exits with 1.
        wait(&status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto key = RegistryKey::Open(RegistryRoot::LocalMachine, "Shared");
    ASSERT_NE(key, nullptr);
    for (int w = 0; w < kWriters; ++w) {
        for (int v = 0; v < kValues; ++v) {
            RegistryValue value;
            ASSERT_EQ(key->Get("w" + std::to_string(w) + "v" + std::to_string(v), &value), 0);
            EXPECT_EQ(value.number, static_cast<uint32_t>(w * 1000 + v));
        }
    }
}

// A writer killed at any moment leaves the store whole: every value in it
// reads back complete, and the next writer carries on.
TEST_F(RegistryTest, KilledWriterLeavesWholeValues) {
    // With 50 names of 2000 characters each the store grows to about 100,000 bytes, so a kill is
    // more likely to land in the middle of a write.
    const std::string text(2000, 'x');
    for (int round = 0; round < 5; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto key = RegistryKey::Create(RegistryRoot::LocalMachine, "Crash");
            // Runs until the kill, going round the names v0 to v49 again and again. The _exit
            // below is reached only when the key could not be created.
            for (int i = 0; key; ++i) key->SetString("v" + std::to_string(i % 50), text);
            _exit(1);
        }
        // The delay grows from 20 ms by 7 ms a round, to 48 ms in the fifth, so the kills hit
        // different moments.
        usleep(20000 + round * 7000);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        // The killed process may have held the lock or left a write half done; neither may keep
        // this Create from succeeding.
        auto key = RegistryKey::Create(RegistryRoot::LocalMachine, "Crash");
        ASSERT_NE(key, nullptr) << "round " << round;
        for (int i = 0; i < 50; ++i) {
            RegistryValue value;
            int result = key->Get("v" + std::to_string(i), &value);
            // A value may be missing, as the writer can die before it gets there. One that exists
            // must be complete, and any other error would mean a damaged store.
            ASSERT_TRUE(result == 0 || result == ENOENT);
            if (result == 0) {
                EXPECT_EQ(value.text, text);
            }
        }
    }
}

}  // namespace
