#include "services/update_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/digest.h"
#include "core/posix_file.h"
#include "core/text.h"
#include "foundation/paths.h"
#include "services/update_download_detail.h"

namespace yh::services {

namespace fs = std::filesystem;

namespace detail {

std::string sha256_fd(int fd, const fs::path& path, std::size_t block_size) {
    core::Sha256Stream digest;
    std::vector<char> block(block_size == 0 ? UPDATE_READ_BLOCK : block_size);
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            core::throw_os_error(errno, path);
        }
        if (n == 0) break;
        digest.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
    }
    return digest.hex_digest();
}

bool is_within(const fs::path& root, const fs::path& candidate) {
    auto r = root.begin();
    auto c = candidate.begin();
    for (; r != root.end(); ++r, ++c)
        if (c == candidate.end() || *r != *c) return false;
    return true;
}

bool holds_program(const fs::path& dir, std::string_view exe_name) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(dir / std::string(exe_name), ec));
}

}  // namespace detail

fs::path update_download_dir() { return foundation::user_temp_dir() / "Yanheng-updates"; }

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

}  // namespace yh::services
