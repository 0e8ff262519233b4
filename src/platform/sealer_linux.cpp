/*
 * Seals bytes with AES-256-GCM under a random key kept in a file, and opens them again. A blob is
 * a format byte, a nonce, the ciphertext and the tag; the entropy is authenticated but not stored,
 * so the caller must bring it again. Sealing may create the key file or replace one of the wrong
 * size, while unsealing only reads it and answers absent on failure. Key access runs under one
 * mutex, and an exclusive link or create settles which process's key stands.
 */
#include "platform/sealer_linux.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/atomic_file.h"
#include "core/digest.h"
#include "core/errors.h"
#include "core/posix_file.h"
#include "core/uuid.h"

namespace yh::platform {

namespace fs = std::filesystem;

namespace {

using core::Fd;
using core::fsync_directory;
using core::throw_os_error;
using core::write_all;

// Written as the first byte and authenticated too, so changing this value makes existing blobs
// unreadable.
constexpr unsigned char BLOB_FORMAT = 1;
constexpr std::size_t NONCE_BYTES = 12;
constexpr std::size_t TAG_BYTES = 16;

// Key files are read and created under one process-wide lock, so threads of
// this process never race each other on first use; other processes are kept
// apart by the exclusive link below.
std::mutex& key_mutex() {
    static std::mutex m;
    return m;
}

// Bytes that are wiped when they go out of scope.
struct Secret {
    std::string bytes;
    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { wipe(); }
    // OPENSSL_cleanse is used because a plain memset just before the string is dropped may be
    // optimised away.
    void wipe() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
        bytes.clear();
    }
};

enum class KeyState { ok, missing, wrong_size, unreadable };

// Reads the key file into `key`. `err` receives errno for `unreadable`.
KeyState read_key(const fs::path& file, Secret& key, int& err) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        err = errno;
        return err == ENOENT ? KeyState::missing : KeyState::unreadable;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        err = errno;
        return KeyState::unreadable;
    }
    // fstat succeeded, so errno says nothing here and a fitting code is chosen for the caller's
    // error.
    if (!S_ISREG(st.st_mode)) {
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return KeyState::unreadable;
    }
    // One byte more than a key, to tell a longer file from a key.
    key.bytes.assign(SEALING_KEY_BYTES + 1, '\0');
    // read may return fewer bytes than asked, so the loop goes on until the buffer is full or the
    // file ends; a full buffer means the file is longer than a key.
    std::size_t got = 0;
    while (got < key.bytes.size()) {
        ssize_t n = ::read(fd.get(), key.bytes.data() + got, key.bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            key.wipe();
            return KeyState::unreadable;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got != SEALING_KEY_BYTES) {
        key.wipe();
        return KeyState::wrong_size;
    }
    key.bytes.resize(SEALING_KEY_BYTES);
    return KeyState::ok;
}

// Writes `key` into a new file that must not exist yet.
void write_new_file(const fs::path& path, std::string_view key) {
    // O_EXCL refuses a path that exists, even as a symbolic link, so another process's key is not
    // overwritten.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) throw_os_error(errno, path);
    try {
        // The umask may only narrow the mode; make it exactly owner read/write.
        if (::fchmod(fd.get(), 0600) != 0) throw_os_error(errno, path);
        write_all(fd.get(), key, path);
        if (::fsync(fd.get()) != 0) throw_os_error(errno, path);
        // Closed by hand so that an error from close is reported rather than lost in the
        // destructor.
        if (fd.close() != 0) throw_os_error(errno, path);
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
}

// Creates the key file with a fresh key. False when another thread or
// process created it first (the caller reads theirs).
bool create_key(const fs::path& file, Secret& key) {
    Secret fresh;
    fresh.bytes = core::random_bytes(SEALING_KEY_BYTES);
    fs::path temp = file.string() + "." + core::hex_encode(core::random_bytes(8)) + ".tmp";
    write_new_file(temp, fresh.bytes);
    // link fails with EEXIST where rename would replace the other process's key, and the final
    // name appears only on a file already complete and synced.
    int rc = ::link(temp.c_str(), file.c_str());
    int err = rc == 0 ? 0 : errno;
    ::unlink(temp.c_str());
    if (rc != 0) {
        if (err == EEXIST) return false;
        // File systems without hard links: create the key file itself
        // exclusively instead.
        if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS && err != EMLINK) throw_os_error(err, file);
        try {
            write_new_file(file, fresh.bytes);
        } catch (const core::OsError&) {
            struct stat st {};
            if (::lstat(file.c_str(), &st) == 0) return false;  // lost the race
            throw;
        }
    }
    // Makes the new name durable before anything is sealed under the key; losing the file would
    // leave such blobs unopenable.
    fsync_directory(file.parent_path());
    key.bytes = fresh.bytes;
    return true;
}

// The key for sealing, created or repaired when needed.
void key_for_sealing(const fs::path& file, Secret& key, const SealerNotice& notice) {
    std::lock_guard<std::mutex> lock(key_mutex());
    // Each break below leaves the switch, not the loop, and the file is read again. A file of the
    // wrong size takes two rounds: the first sets it aside, the second finds none and creates a
    // key. The bound ends the contest if other processes keep changing the file.
    for (int attempt = 0; attempt < 4; ++attempt) {
        int err = 0;
        switch (read_key(file, key, err)) {
            case KeyState::ok:
                return;
            case KeyState::missing:
                if (create_key(file, key)) {
                    if (notice) notice("sealing key created: " + file.filename().string());
                    return;
                }
                break;  // someone else created it: read theirs
            case KeyState::wrong_size: {
                fs::path aside;
                try {
                    aside = core::set_aside_damaged(file);
                } catch (const core::FileNotFoundError&) {
                    break;  // someone else set it aside first
                }
                if (notice)
                    notice("sealing key file " + file.filename().string() + " had the wrong size; kept as " +
                           aside.filename().string() + " and replaced by a new key");
                break;
            }
            case KeyState::unreadable:
                // A key that cannot be read may still be good, so it is not replaced: a new one
                // would leave existing blobs unopenable.
                throw_os_error(err, file);
        }
    }
    throw core::RuntimeError("sealing key file could not be prepared: " + file.string());
}

// The key for unsealing; false when there is no usable key (never creates one).
bool key_for_unsealing(const fs::path& file, Secret& key) {
    std::lock_guard<std::mutex> lock(key_mutex());
    int err = 0;
    // A wrong size counts as no key here; the repair is left to the next seal.
    return read_key(file, key, err) == KeyState::ok;
}

struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

LinuxSealer::LinuxSealer(fs::path key_file, SealerNotice notice)
    : key_file_(std::move(key_file)), notice_(std::move(notice)) {}

std::string LinuxSealer::seal(std::string_view data, std::string_view entropy, std::string_view) const {
    // The lengths are cast to int for OpenSSL, and the halved limit leaves room for the bytes the
    // blob adds.
    if (data.size() > static_cast<std::size_t>(INT_MAX) / 2 || entropy.size() > static_cast<std::size_t>(INT_MAX))
        throw core::RuntimeError("data too large to seal");
    Secret key;
    key_for_sealing(key_file_, key, notice_);
    // Fresh for each call: repeating a nonce under the same key breaks GCM's secrecy and
    // authentication.
    const std::string nonce = core::random_bytes(NONCE_BYTES);
    const unsigned char format = BLOB_FORMAT;

    CtxPtr ctx(EVP_CIPHER_CTX_new());
    std::string blob;
    blob.reserve(1 + NONCE_BYTES + data.size() + TAG_BYTES);
    blob.push_back(static_cast<char>(BLOB_FORMAT));
    blob += nonce;
    std::string cipher(data.size() + 16, '\0');
    std::string tag(TAG_BYTES, '\0');
    int len = 0;
    int total = 0;
    // The order matters: the nonce length is set before the key and nonce, and the authenticated
    // bytes go in before the data. A null output pointer marks input as authenticated only. The
    // chain stops at the first failure, and empty entropy is skipped here and in unseal alike.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NONCE_BYTES), nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes_of(key.bytes), bytes_of(nonce)) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &len, &format, 1) == 1 &&
              (entropy.empty() ||
               EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(entropy), static_cast<int>(entropy.size())) == 1) &&
              EVP_EncryptUpdate(ctx.get(), bytes_of(cipher), &len, bytes_of(data), static_cast<int>(data.size())) == 1;
    if (ok) {
        total = len;
        // The tag can be fetched only after the final step. GCM adds no padding, so total ends
        // equal to the data size.
        ok = EVP_EncryptFinal_ex(ctx.get(), bytes_of(cipher) + total, &len) == 1 &&
             EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAG_BYTES), tag.data()) == 1;
        total += len;
    }
    if (!ok) throw core::RuntimeError("AES-256-GCM sealing failed");
    cipher.resize(static_cast<std::size_t>(total));
    // Five bytes of data give a blob of 1 + 12 + 5 + 16 = 34 bytes.
    blob += cipher;
    blob += tag;
    return blob;
}

std::optional<std::string> LinuxSealer::unseal(std::string_view blob, std::string_view entropy) const {
    try {
        // Fewer than 29 bytes cannot be a blob, and the check keeps the ciphertext length computed
        // below from wrapping; exactly 29 is sealed empty data.
        if (blob.size() < 1 + NONCE_BYTES + TAG_BYTES || static_cast<unsigned char>(blob[0]) != BLOB_FORMAT)
            return std::nullopt;
        if (blob.size() > static_cast<std::size_t>(INT_MAX) || entropy.size() > static_cast<std::size_t>(INT_MAX))
            return std::nullopt;
        Secret key;
        if (!key_for_unsealing(key_file_, key)) return std::nullopt;
        std::string_view nonce = blob.substr(1, NONCE_BYTES);
        std::string_view cipher = blob.substr(1 + NONCE_BYTES, blob.size() - 1 - NONCE_BYTES - TAG_BYTES);
        std::string tag(blob.substr(blob.size() - TAG_BYTES));
        const unsigned char format = BLOB_FORMAT;

        CtxPtr ctx(EVP_CIPHER_CTX_new());
        // Holds bytes not yet authenticated, wiped on every way out, a failed tag check included.
        Secret plain;
        plain.bytes.assign(cipher.size() + 16, '\0');
        int len = 0;
        // Mirrors the steps in seal; the format byte and entropy must go in in the same order or
        // the tag check fails.
        bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NONCE_BYTES), nullptr) == 1 &&
                  EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes_of(key.bytes), bytes_of(nonce)) == 1 &&
                  EVP_DecryptUpdate(ctx.get(), nullptr, &len, &format, 1) == 1 &&
                  (entropy.empty() || EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(entropy),
                                                        static_cast<int>(entropy.size())) == 1) &&
                  EVP_DecryptUpdate(ctx.get(), bytes_of(plain.bytes), &len, bytes_of(cipher),
                                    static_cast<int>(cipher.size())) == 1;
        if (!ok) return std::nullopt;
        int total = len;
        // The expected tag must be set before the final step, which compares it.
        if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAG_BYTES), tag.data()) != 1)
            return std::nullopt;
        // The tag check: a wrong key, other entropy or any changed byte fails here.
        if (EVP_DecryptFinal_ex(ctx.get(), bytes_of(plain.bytes) + total, &len) != 1) return std::nullopt;
        total += len;
        return std::string(plain.bytes.data(), static_cast<std::size_t>(total));
    } catch (...) {
        // Turns failures such as running out of memory into an absent result, so the caller cannot
        // tell the causes apart.
        return std::nullopt;
    }
}

}  // namespace yh::platform
