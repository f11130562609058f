#include "platform/protect/protect.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

// Protected form: FORMAT, a random nonce, then the data encrypted with
// XChaCha20-Poly1305 under the machine key, its tag last. The format bytes
// are authenticated too. A 192-bit nonce may be drawn at random for every
// value without any fear of repeating one.
constexpr BYTE FORMAT[4] = {'R', 'C', 'P', 1};
constexpr size_t NONCE_BYTES = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t TAG_BYTES = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr size_t KEY_BYTES = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
static_assert(PROTECTED_OVERHEAD == sizeof FORMAT + NONCE_BYTES + TAG_BYTES);

thread_local DWORD lastError = ERROR_SUCCESS;
std::atomic<int> failuresPending{0};
std::atomic<DWORD> injectedFailure{ERROR_SUCCESS};

bool fail(DWORD code)
{
    lastError = code;
    return false;
}

DWORD fromErrno(int error)
{
    return static_cast<DWORD>(errorFromErrno(error));
}

// The key, wiped when it goes out of scope.
struct MachineKey {
    BYTE bytes[KEY_BYTES];
    ~MachineKey() { sodium_memzero(bytes, sizeof bytes); }
};

// Reads the key file; ERROR_FILE_NOT_FOUND when there is none.
DWORD readKey(const std::string& path, MachineKey& key)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fromErrno(errno);
    // One byte more than a key, to see that the file holds nothing else.
    BYTE buffer[KEY_BYTES + 1];
    size_t got = 0;
    DWORD result = ERROR_SUCCESS;
    while (got < sizeof buffer) {
        ssize_t n = read(fd, buffer + got, sizeof buffer - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result = fromErrno(errno);
            break;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (result == ERROR_SUCCESS && got != KEY_BYTES)
        result = ERROR_FILE_CORRUPT;
    if (result == ERROR_SUCCESS)
        memcpy(key.bytes, buffer, KEY_BYTES);
    sodium_memzero(buffer, sizeof buffer);
    return result;
}

bool writeAll(int fd, const BYTE* data, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Makes a new key and publishes it under path, unless another process has
// published one first; either way the key in the file is the one to use.
// The key is written whole to a private temporary file and then linked into
// place: link never replaces an existing file, so a key once published is
// never overwritten, and nobody can read a key that is only half written.
DWORD createKey(const std::string& path, MachineKey& key)
{
    DWORD made = static_cast<DWORD>(ensureHiveDirectory());
    if (made != ERROR_SUCCESS)
        return made;
    std::string directory = hiveDirectory();
    std::string pattern = directory + "/." + MACHINE_KEY_FILE + ".XXXXXX";
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return fromErrno(errno);

    MachineKey fresh;
    crypto_aead_xchacha20poly1305_ietf_keygen(fresh.bytes);
    DWORD result = ERROR_SUCCESS;
    if (fchmod(fd, 0600) != 0 || !writeAll(fd, fresh.bytes, KEY_BYTES) || fsync(fd) != 0)
        result = fromErrno(errno);
    if (close(fd) != 0 && result == ERROR_SUCCESS)
        result = fromErrno(errno);
    if (result == ERROR_SUCCESS && link(temporary.data(), path.c_str()) != 0 && errno != EEXIST)
        result = fromErrno(errno);
    unlink(temporary.data());
    if (result != ERROR_SUCCESS)
        return result;

    // A key lost in a crash would take every value protected with it along.
    int directoryFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd >= 0) {
        fsync(directoryFd);
        close(directoryFd);
    }
    return readKey(path, key);
}

DWORD loadKey(bool create, MachineKey& key)
{
    std::string path = machineKeyPath();
    DWORD result = readKey(path, key);
    if (result == ERROR_FILE_NOT_FOUND && create)
        result = createKey(path, key);
    return result;
}

bool injected()
{
    int n = failuresPending.load();
    while (n > 0 && !failuresPending.compare_exchange_weak(n, n - 1)) {
    }
    if (n <= 0)
        return false;
    fail(injectedFailure.load());
    return true;
}

bool protectWith(const BYTE* data, size_t length, std::vector<BYTE>& out)
{
    if (!data && length > 0)
        return fail(ERROR_INVALID_PARAMETER);
    if (injected())
        return false;
    if (sodium_init() < 0)
        return fail(ERROR_INTERNAL_ERROR);
    MachineKey key;
    DWORD rc = loadKey(true, key);
    if (rc != ERROR_SUCCESS)
        return fail(rc);

    out.resize(PROTECTED_OVERHEAD + length);
    memcpy(out.data(), FORMAT, sizeof FORMAT);
    BYTE* nonce = out.data() + sizeof FORMAT;
    randombytes_buf(nonce, NONCE_BYTES);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + NONCE_BYTES, &written, data, length, FORMAT, sizeof FORMAT,
                                               nullptr, nonce, key.bytes);
    lastError = ERROR_SUCCESS;
    return true;
}

bool unprotectWith(const BYTE* data, size_t length, std::vector<BYTE>& out)
{
    if (!data && length > 0)
        return fail(ERROR_INVALID_PARAMETER);
    if (injected())
        return false;
    if (length < PROTECTED_OVERHEAD || memcmp(data, FORMAT, sizeof FORMAT) != 0)
        return fail(ERROR_INVALID_DATA);
    if (sodium_init() < 0)
        return fail(ERROR_INTERNAL_ERROR);
    MachineKey key;
    DWORD rc = loadKey(false, key);
    if (rc != ERROR_SUCCESS)
        return fail(rc);

    const BYTE* nonce = data + sizeof FORMAT;
    const BYTE* sealed = nonce + NONCE_BYTES;
    size_t sealedLength = length - sizeof FORMAT - NONCE_BYTES;
    out.resize(sealedLength - TAG_BYTES);
    unsigned long long opened = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &opened, nullptr, sealed, sealedLength, FORMAT,
                                                   sizeof FORMAT, nonce, key.bytes) != 0) {
        out.clear();
        return fail(ERROR_INVALID_DATA);
    }
    lastError = ERROR_SUCCESS;
    return true;
}

template <class Call>
bool guarded(std::vector<BYTE>& out, Call call)
{
    try {
        out.clear();
        return call();
    } catch (const std::bad_alloc&) {
        out.clear();
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    } catch (...) {
        out.clear();
        return fail(ERROR_INTERNAL_ERROR);
    }
}

}

bool protectMachineData(const BYTE* data, size_t length, std::vector<BYTE>& protectedData)
{
    return guarded(protectedData, [&] { return protectWith(data, length, protectedData); });
}

bool unprotectMachineData(const BYTE* data, size_t length, std::vector<BYTE>& clearData)
{
    return guarded(clearData, [&] { return unprotectWith(data, length, clearData); });
}

DWORD getLastProtectError()
{
    return lastError;
}

std::string machineKeyPath()
{
    return hiveDirectory() + "/" + MACHINE_KEY_FILE;
}

void failNextProtectCalls(int count, DWORD code)
{
    injectedFailure = code;
    failuresPending = count > 0 ? count : 0;
}
