// mbutil: reads and changes the metabase from the command line, for
// administrators and scripts. Exit status 0 on success, 1 when the metabase
// refuses the operation, 2 for a usage error.
#include <cstdio>
#include <string>
#include <vector>

#include "metabase.h"

namespace mb = platform::metabase;

namespace {

constexpr const char* kUsage =
    "Usage: mbutil COMMAND PATH [ARGUMENT]...\n"
    "Reads and changes the metabase of this machine.\n"
    "\n"
    "Commands:\n"
    "  get PATH               show the object: [path] class, then name = value lines\n"
    "  get PATH PROPERTY      print the value of one string property\n"
    "  set PATH PROPERTY VALUE  write a string property (created if needed)\n"
    "  enum PATH              list the children, one \"name<TAB>class\" line each\n"
    "  create PATH CLASS      create the object PATH (its parent must exist)\n"
    "  delete PATH [CLASS]    delete the object PATH and everything below it;\n"
    "                         with CLASS only if it is of that class\n"
    "\n"
    "PATH is an object path such as IIS://localhost/W3SVC/Filters, or the same\n"
    "without the leading IIS://localhost/ (W3SVC/Filters).\n"
    "\n"
    "The metabase is the file metabase.txt in the system root\n"
    "($TARVEX_SYSTEM_ROOT, else ${XDG_STATE_HOME:-$HOME/.local/state}/tarvex-system).\n";

std::string FullPath(const std::string& path) {
    if (path.find("://") != std::string::npos) return path;
    std::string relative = path;
    while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
    return relative.empty() ? "IIS://localhost" : "IIS://localhost/" + relative;
}

// Gives back exit status 1 so that a caller can report and leave in one return statement.
int Fail(const std::string& path, mb::HResult result) {
    std::fprintf(stderr, "mbutil: %s: %s (%08X)\n", path.c_str(), mb::ErrorText(result).c_str(),
                 static_cast<unsigned>(result));
    return 1;
}

// Writes to stderr, unlike the help command, so a script that captures stdout does not get the
// usage text as data.
int Usage(const char* problem) {
    std::fprintf(stderr, "mbutil: %s\n%s", problem, kUsage);
    return 2;
}

// Splits "IIS://localhost/A/B" into the parent "IIS://localhost/A" and "B".
bool SplitParent(const std::string& path, std::string* parent, std::string* name) {
    std::string trimmed = path;
    // ParsePath also ignores one final slash; left in place here, it would make the name empty.
    if (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    size_t slash = trimmed.rfind('/');
    size_t scheme = trimmed.find("://");
    if (slash == std::string::npos || scheme == std::string::npos) return false;
    if (trimmed.find('/', scheme + 3) == std::string::npos) return false;  // the machine itself
    *parent = trimmed.substr(0, slash);
    *name = trimmed.substr(slash + 1);
    return true;
}

int Show(const std::string& path) {
    mb::ObjectInfo info;
    if (mb::HResult result = mb::GetObject(path, &info); result != mb::kOk) {
        return Fail(path, result);
    }
    std::vector<std::string> names;
    if (mb::HResult result = mb::ListProperties(path, &names); result != mb::kOk) {
        return Fail(path, result);
    }
    std::printf("[%s] %s\n", path.c_str(), info.className.c_str());
    // Each value comes from its own metabase call, which locks and reads the store again. An
    // object deleted in between ends the listing with exit status 1 after some lines have been
    // printed.
    for (const auto& name : names) {
        std::string value;
        if (mb::HResult result = mb::GetString(path, name, &value); result != mb::kOk) {
            return Fail(path, result);
        }
        std::printf("%s = %s\n", name.c_str(), value.c_str());
    }
    return 0;
}

int Run(const std::vector<std::string>& args) {
    if (args.empty()) return Usage("no command given");
    const std::string& command = args[0];
    // Handled before the path check because help takes no path.
    if (command == "-h" || command == "--help" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args.size() < 2) return Usage("no path given");
    const std::string path = FullPath(args[1]);
    // Counts the arguments after the path. The size check above keeps this unsigned subtraction
    // from wrapping.
    const size_t extra = args.size() - 2;
    mb::HResult result = mb::kOk;
    if (command == "get" && extra == 0) return Show(path);
    if (command == "get" && extra == 1) {
        std::string value;
        result = mb::GetString(path, args[2], &value);
        if (result == mb::kOk) std::printf("%s\n", value.c_str());
    } else if (command == "set" && extra == 2) {
        result = mb::SetString(path, args[2], args[3]);
    } else if (command == "enum" && extra == 0) {
        std::vector<mb::ObjectInfo> children;
        result = mb::EnumChildren(path, &children);
        // A failed call leaves the list empty, so nothing is printed here and the final return
        // reports the error.
        for (const auto& child : children) {
            std::printf("%s\t%s\n", child.name.c_str(), child.className.c_str());
        }
    } else if ((command == "create" && extra == 1) || (command == "delete" && extra <= 1)) {
        std::string parent, name;
        // The machine object has no parent, so it can be neither created nor deleted.
        if (!SplitParent(path, &parent, &name)) return Fail(path, mb::kBadPath);
        // An empty class makes DeleteObject accept any class. For create, extra is 1 here, so its
        // class is the one given.
        const std::string className = extra == 1 ? args[2] : "";
        result = command == "create" ? mb::CreateObject(parent, className, name)
                                     : mb::DeleteObject(parent, className, name);
    } else {
        return Usage(("wrong command or number of arguments: " + command).c_str());
    }
    return result == mb::kOk ? 0 : Fail(path, result);
}

}  // namespace

int main(int argc, char** argv) {
    // The program name is left out, so args[0] is the command.
    std::vector<std::string> args(argv + 1, argv + argc);
    return Run(args);
}
