#pragma once
// The warnings the knowledge module leaves for the maintainer: a manifest
// defect never reaches the caller, but each one is logged once per manifest
// content. Part of the verified knowledge (knowledge.h); only its modules use
// this header.

#include <filesystem>
#include <optional>
#include <string>

#include "core/digest.h"
#include "foundation/logging.h"

namespace yh::catalogue::knowledge_detail {

const foundation::Logger& knowledge_log();

// The text of one manifest reading; its digest (which tells two contents
// apart in the warnings) is worked out only when a warning needs it.
struct ManifestText {
    const std::filesystem::path& path;
    std::string content;
    mutable std::optional<std::string> digest;
    int fd = -1;  // when the text was read in blocks and is not held: the file it came from

    const std::string& content_digest() const {
        if (!digest) digest = fd >= 0 ? digest_of_file(fd) : core::sha256_hex(content);
        return *digest;
    }

    // Reads the file through its descriptor from the start.
    static std::string digest_of_file(int fd);
};

// A defect is logged once per manifest content rather than once per reading;
// a replaced manifest with a defect of its own warns again.
void warn_once(const ManifestText& manifest, const std::string& message);

}  // namespace yh::catalogue::knowledge_detail
