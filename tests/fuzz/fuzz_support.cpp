/*
 * Prepares the process once, before the first input: the root directory must exist and be in the
 * environment by the time the filter starts.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <filesystem>

namespace {
// Outlives LLVMFuzzerInitialize because the captureless exit handler cannot reach its locals.
std::string gRoot;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char root[] = "/tmp/tarvex-fuzz-XXXXXX";
    fuzz::Require(mkdtemp(root) != nullptr, "no temporary system root");
    gRoot = root;
    setenv("TARVEX_SYSTEM_ROOT", root, 1);
    atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(gRoot, ec);
    });
    HTTP_FILTER_VERSION version{};
    fuzz::Require(GetFilterVersion(&version) == TRUE, "the filter did not start");
    return 0;
}
