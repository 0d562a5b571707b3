#pragma once
// A folder of one test's own below the system's temporary folder ($TMPDIR,
// else /tmp), made with mkdtemp (mode 0700, a name no other process gets) and
// removed with everything in it when the object goes, also when the test
// fails. Tests write their files here rather than under fixed or pid-only
// names in the shared folder, so that copies of a test program running side
// by side (two CI runs, the ASan and TSan builds of one program) and repeats
// within one process never meet, and nothing is left behind.
//
//   rux::test::TempFolder folder;
//   ASSERT_TRUE(folder.ok());
//   const std::string out = folder.file("render.wav");

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace rux::test {

class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "rux-test") {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec) base = "/tmp";
        const std::string pattern = (base / (prefix + "-XXXXXX")).string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        if (::mkdtemp(buffer.data())) path_ = buffer.data();
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // False when the folder could not be made (path() is then empty).
    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    // The path of a file (or folder) of that name inside the folder.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The names in a folder, sorted.
inline std::vector<std::string> folderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace rux::test
