/*
 * Logs manifest defects through one shared logger, dropping repeats with a set kept for the life
 * of the process, and hashes block-read manifests so that their contents can be told apart.
 */
#include "catalogue/knowledge_warnings.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string_view>

#include "core/digest.h"

namespace yh::catalogue::knowledge_detail {

const foundation::Logger& knowledge_log() {
    static const foundation::Logger log("catalogue.knowledge");
    return log;
}

std::string ManifestText::digest_of_file(int fd) {
    core::Sha256Stream stream;
    std::string block(1 << 20, '\0');
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, block.data(), block.size(), offset);
        // An interrupted read is tried again at the same offset, so no bytes are skipped or hashed
        // twice.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        stream.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
        offset += n;
    }
    return stream.hex_digest();
}

void warn_once(const ManifestText& manifest, const std::string& message) {
    static std::mutex mutex;
    static std::set<std::string> seen;
    // Built before the lock is taken, since working out the digest may mean reading the whole
    // file.
    const std::string key = manifest.path.string() + '\n' + manifest.content_digest() + '\n' + message;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!seen.insert(key).second) return;
    }
    knowledge_log().warning("knowledge manifest " + manifest.path.string() + ": " + message);
}

}  // namespace yh::catalogue::knowledge_detail
