/*
 * Gives tests a folder of their own and moves whole files in and out as raw bytes. The folder
 * lives exactly as long as its TempDir. Setup, reading and writing throw on failure, while cleanup
 * and the existence test swallow file system errors.
 */
#include "tests/harness/files.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recurra::test {

TempDir::TempDir(const std::string& under) {
    const std::filesystem::path base =
        under.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(under);
    // mkdtemp replaces the six X's in place, so it needs a writable string, and root_ is taken
    // from it only afterwards.
    std::string pattern = (base / "recurra-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken away its own rights to the folder, which would keep it from being
    // emptied. Errors go to a code because an exception leaving a destructor ends the program.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root_, ignored);
}

void TempDir::open_to_others() const {
    if (::chmod(root_.c_str(), 0755) != 0) throw std::runtime_error("cannot open " + root_);
    // A test that is not root runs its programs as itself, whom the folders above serve.
    if (::geteuid() != 0) return;
    // Resolving links first makes the walk climb the real parent folders.
    const std::filesystem::path folder = std::filesystem::canonical(root_);
    for (std::filesystem::path above = folder.parent_path();; above = above.parent_path()) {
        struct stat info {};
        if (::stat(above.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0)
            throw std::runtime_error(above.string() + " is closed to others, so no other user " +
                                     "can reach " + root_ + ": make the tests' temporary " +
                                     "folder (TMPDIR) one that others may search");
        // The root folder is its own parent, so the walk must stop here, after checking it too:
        // /tmp/x checks /tmp, then /.
        if (above == above.root_path()) break;
    }
}

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool file_exists(const std::string& path) {
    std::error_code ignored;
    // The link itself is examined, so a dangling link counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

} // namespace recurra::test
