// Temporary folders and whole-file reads and writes.
#pragma once

#include <string>
#include <string_view>

namespace recurra::test {

// A fresh folder under `under` (empty: the system's temporary folder), removed with
// all it holds.
class TempDir {
  public:
    explicit TempDir(const std::string& under = "");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(std::string_view name) const { return root_ + "/" + std::string(name); }
    // Opens the folder (made for its owner alone) to others, to read and search, for a
    // program run as another user; where the test is root, whose runs may be another
    // user's, fails where a folder above it is closed to others, which no program of
    // another user could then reach.
    void open_to_others() const;

  private:
    std::string root_;
};

void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

} // namespace recurra::test
