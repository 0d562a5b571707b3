/*
 * Tests DynamicLibrary against the C library this process already runs with, located through
 * dladdr on getpid, and against paths that must fail. A successful open resolves symbols to the
 * very addresses the process uses, and closing makes every lookup return null. Each failing case
 * leaves the object closed, with an error code telling a missing target (NotFound) from an
 * unloadable one (Invalid) and a non-empty error text. A bare library name counts as NotFound:
 * open never searches for it.
 */
#include "platform/DynamicLibrary.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace rux::platform {
namespace {

// The path of the C library this process runs with.
std::string cLibraryPath() {
    Dl_info info{};
    // dladdr names the loaded file that holds getpid; on failure the empty result fails the '/'
    // check in the first test.
    if (!::dladdr(reinterpret_cast<void*>(&::getpid), &info) || !info.dli_fname) return {};
    return info.dli_fname;
}

TEST(DynamicLibraryTest, OpensByPathAndFindsSymbols) {
    const std::string path = cLibraryPath();
    ASSERT_NE(path.find('/'), std::string::npos);
    DynamicLibrary library;
    ASSERT_TRUE(library.open(path.c_str())) << library.errorText();
    EXPECT_TRUE(library.isOpen());
    EXPECT_EQ(library.error(), DynamicLibrary::Error::None);
    // Equal addresses show the library opened by path is the copy already loaded, not a second
    // one.
    EXPECT_EQ(library.symbol("getpid"), reinterpret_cast<void*>(&::getpid));
    EXPECT_EQ(library.symbol("no_such_symbol_here"), nullptr);
    EXPECT_EQ(library.symbol(nullptr), nullptr);
    library.close();
    EXPECT_FALSE(library.isOpen());
    // After close, lookups give null instead of using the released handle.
    EXPECT_EQ(library.symbol("getpid"), nullptr);
}

TEST(DynamicLibraryTest, FailuresTellWhy) {
    namespace fs = std::filesystem;
    const rux::test::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const fs::path text = folder.file("text.so");
    // A text file with a library's name exists, so it must fail as Invalid rather than NotFound.
    std::ofstream(text) << "no library";
    struct Case {
        const char* what;
        std::string path;
        DynamicLibrary::Error error;
    };
    const Case cases[] = {
        {"null path", {}, DynamicLibrary::Error::NotFound},
        {"bare name, never searched for", "libc.so.6", DynamicLibrary::Error::NotFound},
        {"missing file", "/nonexistent/lib.so", DynamicLibrary::Error::NotFound},
        {"file that is no library", text.string(), DynamicLibrary::Error::Invalid},
        {"folder", folder.path() + "/", DynamicLibrary::Error::Invalid},
    };
    for (const Case& c : cases) {
        DynamicLibrary library;
        EXPECT_FALSE(library.open(c.path.empty() ? nullptr : c.path.c_str())) << c.what;
        EXPECT_FALSE(library.isOpen()) << c.what;
        EXPECT_EQ(library.error(), c.error) << c.what;
        EXPECT_FALSE(library.errorText().empty()) << c.what;
    }
}

} // namespace
} // namespace rux::platform
