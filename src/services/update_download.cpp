/*
 * Fetches a release archive over HTTPS into a ".part" file and gives it its final name only after
 * its size and SHA-256 have been checked. download_release validates the release fields, then
 * passes the response head and body to one ArchiveTransfer, which writes and digests the bytes in
 * a single pass. The order is head, data, finish: the head opens the file, and finish closes it
 * and yields the digest. Failures leave as UpdateError, their wording drawn from
 * update_failure_text. The digest, path and naming helpers work on their own.
 */
#include "services/update_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/digest.h"
#include "core/posix_file.h"
#include "core/text.h"
#include "foundation/http_exchange.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "services/update_download_detail.h"

namespace yh::services {

namespace fs = std::filesystem;

namespace detail {

// Digests from the descriptor's current offset to end of file, and leaves the descriptor open for
// its owner. The path serves only to name the file in an error.
std::string sha256_fd(int fd, const fs::path& path, std::size_t block_size) {
    core::Sha256Stream digest;
    // A zero-length buffer would make read return 0, which the loop takes for end of file, so 0
    // selects the default size.
    std::vector<char> block(block_size == 0 ? UPDATE_READ_BLOCK : block_size);
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0) {
            // A signal arriving before any byte was read is no failure; the same read is tried
            // again.
            if (errno == EINTR) continue;
            core::throw_os_error(errno, path);
        }
        if (n == 0) break;
        digest.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
    }
    return digest.hex_digest();
}

// Compares whole path components, not characters: "/a/b" holds "/a/b/c" and itself, but not
// "/a/bc". The paths are compared as written, with no look at the disk.
bool is_within(const fs::path& root, const fs::path& candidate) {
    auto r = root.begin();
    auto c = candidate.begin();
    for (; r != root.end(); ++r, ++c)
        if (c == candidate.end() || *r != *c) return false;
    return true;
}

bool holds_program(const fs::path& dir, std::string_view exe_name) {
    std::error_code ec;
    // symlink_status does not follow links, so a link to a program does not count. A missing file
    // or a failed lookup gives false instead of throwing.
    return fs::is_regular_file(fs::symlink_status(dir / std::string(exe_name), ec));
}

}  // namespace detail

fs::path update_download_dir() { return foundation::user_temp_dir() / "Yanheng-updates"; }

// Keeps ASCII letters, digits, ".", "-" and "_", and turns every other code point into one "_",
// however many bytes it has: "1.2/β" becomes "1.2__". No path separator survives, so the result is
// a single file name.
std::string update_archive_name(std::string_view version) {
    std::string safe;
    std::size_t pos = 0;
    while (pos < version.size()) {
        const std::size_t start = pos;
        const char32_t c = core::next_code_point(version, pos);
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-' || c == '_';
        if (keep)
            safe.append(version.substr(start, pos - start));
        else
            safe.push_back('_');
    }
    return "henglan-quota-update-" + safe + ".zip";
}

// Callers must use the returned text, since it is the stripped form that was checked.
std::string validate_https_url(std::string_view value) {
    std::string url = core::strip(value);
    if (!is_safe_https_url(url)) throw UpdateError("更新包地址必须是不带账号信息的 HTTPS 地址。");
    return url;
}

std::string sha256_file(const fs::path& path, std::size_t block_size) {
    core::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) core::throw_os_error(errno, path);
    return detail::sha256_fd(fd.get(), path, block_size);
}

namespace {

const foundation::Logger& update_log() {
    static const foundation::Logger logger("update");
    return logger;
}

using foundation::HttpError;

// A missing type is accepted. The search is for a substring, so a type followed by parameters,
// such as "application/zip; charset=binary", passes too.
bool is_archive_type(std::string_view content_type) {
    const std::string type = core::ascii_lower(content_type);
    return type.empty() || type.find("application/zip") != std::string::npos ||
           type.find("application/octet-stream") != std::string::npos ||
           type.find("application/x-zip-compressed") != std::string::npos;
}

// The text after "更新包下载失败：" for a failure that is not a refusal.
std::string describe_failure(const std::exception& e) {
    const std::string text = update_failure_text(e);
    // The reason alone: the caller says that the download failed.
    for (const char* prefix : {"更新失败：", "更新包下载失败："}) {
        // Without this the caller's own prefix would be doubled: "更新失败：磁盘空间不足…" is cut to
        // "磁盘空间不足…".
        if (core::starts_with(text, prefix)) return text.substr(std::string_view(prefix).size());
    }
    return text;
}

// The body of one download on its way into the partial file: checks the
// head, digests and writes the body, and counts it in blocks of a fixed
// size, so the progress reports do not depend on how the network splits it.
class ArchiveTransfer {
  public:
    ArchiveTransfer(long long release_size, fs::path partial, const DownloadProgress& progress, std::size_t block_size)
        : release_size_(release_size),
          partial_(std::move(partial)),
          progress_(progress),
          block_size_(block_size == 0 ? UPDATE_READ_BLOCK : block_size) {}

    // Must run before on_data, which writes to the file opened here. Type and length are checked
    // first, so a refused head creates no file.
    void on_head(const foundation::HttpStreamHead& head) {
        if (!is_archive_type(head.content_type)) throw UpdateError("服务器返回的不是可识别的更新压缩包。");
        // 0 stands for a length the server did not give; such a response passes here and is
        // measured once the body has ended. With a release size of 5000, a stated length of 4000
        // is refused at once.
        const long long length = head.content_length.value_or(0);
        if (length > MAX_UPDATE_BYTES || (length > 0 && release_size_ > 0 && length != release_size_))
            throw UpdateError("服务器返回的更新包大小与清单不一致。");
        total_ = release_size_ > 0 ? release_size_ : length;
        // A link planted under the partial file's name is not followed.
        file_.emplace(::open(partial_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (file_->get() < 0) core::throw_os_error(errno, partial_);
        // -1 tells the listener that no percentage can be worked out, because neither the release
        // nor the server gave a size.
        report(total_ == 0 ? -1 : 0);
    }

    void on_data(std::string_view chunk) {
        while (!chunk.empty()) {
            // in_block_ stays below block_size_ between pieces, so a piece is never empty and the
            // loop ends. With blocks of 4 and 3 bytes already counted, a chunk of 6 is split into
            // 1, 4 and 1.
            const std::string_view piece = chunk.substr(0, std::min(chunk.size(), block_size_ - in_block_));
            chunk.remove_prefix(piece.size());
            received_ += static_cast<long long>(piece.size());
            in_block_ += piece.size();
            // Checked before the write, so the piece that crosses the limit never reaches the
            // disk. This also bounds a body whose length was not announced.
            if (received_ > MAX_UPDATE_BYTES) throw UpdateError("更新包超过允许的大小上限。");
            digest_.update(piece);
            core::write_all(file_->get(), piece, partial_);
            if (in_block_ == block_size_) end_block();
        }
    }

    // After the body ended: the last short block, the file closed; returns
    // the digest.
    std::string finish() {
        // The file is empty here when no head was ever accepted, for instance when the connection
        // broke before one came.
        if (!file_) throw UpdateError("更新包下载失败：服务器没有返回内容。");
        if (in_block_ > 0) end_block();
        // Some write errors surface only at close, so its result decides whether the file counts
        // as written.
        if (file_->close() != 0) core::throw_os_error(errno, partial_);
        return digest_.hex_digest();
    }

    long long received() const { return received_; }
    void report(int percent) const {
        if (progress_) progress_(percent);
    }

  private:
    void end_block() {
        in_block_ = 0;
        // Capped at 99 because 100 is reported only after the rename: with a total of 1000, both
        // 995 and 1000 bytes give 99.
        if (total_ > 0) report(static_cast<int>(std::min<long long>(99, received_ * 100 / total_)));
    }

    long long release_size_;
    fs::path partial_;
    // Held by reference, so the caller's callback must outlive the transfer.
    const DownloadProgress& progress_;
    std::size_t block_size_;
    long long total_ = 0;
    long long received_ = 0;
    std::size_t in_block_ = 0;
    std::optional<core::Fd> file_;
    core::Sha256Stream digest_;
};

}  // namespace

// Goes from the most specific to the least: an UpdateError already carries text for the user, then
// come HTTP kinds, then system error numbers, and last the message itself.
std::string update_failure_text(const std::exception& error) {
    if (dynamic_cast<const UpdateError*>(&error) != nullptr) return error.what();
    if (const auto* http = dynamic_cast<const HttpError*>(&error)) {
        switch (http->kind()) {
            case HttpError::Kind::Timeout:
                return "更新失败：等待更新服务器响应超时，请稍后重试。";
            case HttpError::Kind::RedirectRefused:
                return "更新失败：服务器把下载转向了不安全的地址或转向次数过多。";
            case HttpError::Kind::BadAddress:
                return "更新失败：更新地址无法识别。";
            case HttpError::Kind::BodyTooLarge:
                return "更新失败：服务器返回的内容超过允许的大小上限。";
            case HttpError::Kind::Cancelled:
            case HttpError::Kind::Stopped:
                return "更新失败：下载已停止。";
            case HttpError::Kind::Truncated:
                return "更新失败：下载在传完前中断，请稍后重试。";
            case HttpError::Kind::Transport:
                return "更新失败：无法连接更新服务器，请检查网络连接后重试。";
            case HttpError::Kind::Untrusted:
                return "更新失败：更新服务器的证书不受信任，已中止下载。";
        }
    }
    int err = 0;
    if (const auto* os = dynamic_cast<const core::OsError*>(&error)) err = os->errno_value();
    if (const auto* file = dynamic_cast<const fs::filesystem_error*>(&error)) err = file->code().value();
    switch (err) {
        case 0:
            // No error number was found, so the message text decides below.
            break;
        case ENOSPC:
        case EDQUOT:
            return "更新失败：磁盘空间不足，请腾出空间后重试。";
        case EACCES:
        case EPERM:
        case EROFS:
            return "更新失败：没有写入安装目录或临时文件夹的权限。";
        case EBUSY:
        case ETXTBSY:
            return "更新失败：安装目录中的文件正被其他程序占用，请关闭后重试。";
        case ENOENT:
            return "更新失败：更新所需的文件或文件夹不见了，请重新下载更新。";
        case EXDEV:
            return "更新失败：暂存文件夹与安装目录不在同一磁盘上。";
        case EEXIST:
        case ENOTEMPTY:
            return "更新失败：目标位置已有同名的文件夹。";
        case EIO:
            return "更新失败：磁盘读写出错，请检查磁盘后重试。";
        default:
            return "更新失败：文件操作没有完成，详情已写入更新日志。";
    }
    const std::string text = error.what();
    // Only a message containing Chinese characters is shown to the user; any other is replaced by
    // the general sentence. Text already beginning with "更新" gets no second prefix.
    if (core::contains_cjk(text)) return core::starts_with(text, "更新") ? text : "更新失败：" + text;
    return "更新失败：发生意外错误，详情已写入更新日志。";
}

fs::path download_release(const ReleaseInfo& release, const fs::path& destination_dir, const DownloadProgress& progress,
                          double timeout_seconds, std::size_t block_size) {
    const std::string url = validate_https_url(release.download_url);
    // The later comparison is an exact string match, so surrounding spaces and capital letters are
    // removed first.
    const std::string expected_sha256 = core::to_lower(core::strip(release.sha256));
    if (!is_sha256_hex(expected_sha256)) throw UpdateError("更新清单缺少有效的 SHA-256，已拒绝下载。");
    // A size of 0 is allowed and means unknown; the digest must still match.
    if (release.size < 0 || release.size > MAX_UPDATE_BYTES) throw UpdateError("更新包大小不在允许范围内。");
    std::error_code ec;
    fs::create_directories(destination_dir, ec);
    if (ec) core::throw_os_error(ec.value(), destination_dir);

    const fs::path archive = destination_dir / update_archive_name(release.version);
    const fs::path partial = archive.string() + ".part";
    try {
        // Declared inside the try block so that unwinding closes its file before the handlers
        // remove the partial file. It also outlives the callbacks that refer to it.
        ArchiveTransfer transfer(release.size, partial, progress, block_size);
        foundation::HttpStreamRequest request;
        request.url = url;
        request.headers = {{"Accept", "application/zip, application/octet-stream"}, {"User-Agent", "Yanheng-updater"}};
        // The floor gives at least 1 ms: a timeout of 0 or below becomes 1, and 2.5 seconds
        // becomes 2500.
        request.idle_timeout =
            std::chrono::milliseconds(static_cast<long long>(std::max(0.001, timeout_seconds) * 1000));
        request.max_redirects = MAX_UPDATE_REDIRECTS;
        // Each redirect target meets the same address test as the first URL, so a redirect cannot
        // lead to plain HTTP.
        request.redirect_allowed = [](const std::string&, const std::string& to) { return is_safe_https_url(to); };
        request.on_head = [&transfer](const foundation::HttpStreamHead& head) {
            transfer.on_head(head);
            return true;
        };
        request.on_data = [&transfer](std::string_view chunk) {
            transfer.on_data(chunk);
            return true;
        };
        try {
            const foundation::HttpStreamHead head = foundation::http_stream(request);
            if (head.status < 200 || head.status >= 300)
                throw UpdateError("更新包下载失败：服务器返回 HTTP " + std::to_string(head.status) + "。");
        } catch (const HttpError& e) {
            // A body cut short is judged by what did arrive: the size and
            // digest checks below refuse it.
            if (e.kind() != HttpError::Kind::Truncated) throw;
        }
        const std::string digest = transfer.finish();
        if (release.size > 0 && transfer.received() != release.size)
            throw UpdateError("更新包下载不完整，大小校验失败。");
        if (digest != expected_sha256) throw UpdateError(UPDATE_SHA256_MISMATCH);
        // Both names lie in the same folder, so this is a plain rename that replaces an earlier
        // archive of that name in one step.
        fs::rename(partial, archive);
        transfer.report(100);
    } catch (const UpdateError&) {
        // Errors from the removal go into ec and are ignored, so the original refusal is what
        // reaches the caller.
        fs::remove(partial, ec);
        throw;
    } catch (const std::exception& e) {
        fs::remove(partial, ec);
        // The raw message goes to the log, since the text shown to the user may leave it out.
        update_log().warning(std::string("download failed: ") + e.what());
        throw UpdateError(std::string("更新包下载失败：") + describe_failure(e));
    }
    return archive;
}

}  // namespace yh::services
