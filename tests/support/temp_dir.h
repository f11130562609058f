#pragma once
// A private directory under $TMPDIR (or /tmp), removed with its contents at the end.
#include <string>

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "rowcaster");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return root; }
    std::string file(const std::string& name) const { return root + "/" + name; }

    // Lets the given user (by name) reach and write the directory; servers that run
    // under their own account need this when the tests run as root.
    void grantTo(const std::string& user) const;

private:
    std::string root;
};

// Writes a whole file; aborts the test program on failure.
void writeFile(const std::string& path, const std::string& contents);
std::string readFile(const std::string& path);
