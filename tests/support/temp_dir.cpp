/*
 * Gives tests a uniquely named directory that is deleted on destruction, and helpers to write or
 * read a whole file. Failing to create the directory aborts the program, while deletion errors are
 * ignored.
 */
#include "tests/support/temp_dir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

TempDir::TempDir(const std::string& prefix)
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        perror("mkdtemp");
        abort();
    }
    root = buffer.data();
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error_code overload keeps a failed deletion from throwing out of the destructor.
    std::filesystem::remove_all(root, ignored);
}

void TempDir::grantTo(const std::string& user) const
{
    struct passwd* entry = getpwnam(user.c_str());
    if (!entry)
        return;
    if (chown(root.c_str(), entry->pw_uid, entry->pw_gid) != 0)
        perror("chown");
    chmod(root.c_str(), 0755);
}

void writeFile(const std::string& path, const std::string& contents)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        abort();
    }
}

// A file that cannot be opened yields an empty string, not an abort.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}
