#pragma once
// Fixtures of the update tests: ZIP archives written in the test (libzip),
// fake builds (shell scripts named as the program file) and snapshots of a
// folder tree for byte-for-byte comparisons.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/support.h"

namespace yh::services::fixtures {

namespace fs = std::filesystem;

struct ZipEntry {
    std::string name;
    std::string data;
    int mode = 0644;
    bool symlink = false;  // data is the link's target
    bool deflate = false;  // compressed (the others are stored)
};

inline ZipEntry dir_entry(std::string name) { return {std::move(name), "", 0755}; }

inline void write_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr) << error;
    for (const auto& e : entries) {
        zip_int64_t index = -1;
        const bool directory = !e.name.empty() && e.name.back() == '/';
        if (directory) {
            index = zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
            index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index >= 0)
                zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                         e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        }
        ASSERT_GE(index, 0) << e.name << ": " << zip_strerror(archive);
        const zip_uint32_t type = e.symlink ? 0120000 : (directory ? 0040000 : 0100000);
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         (type | static_cast<zip_uint32_t>(e.mode)) << 16);
    }
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// Rewrites the uncompressed size that the archive declares for its last
// entry (local and central header): an archive that lies about its sizes.
inline void declare_last_size(const fs::path& path, std::uint32_t size) {
    std::string bytes = test::read_text(path);
    auto patch = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xFF);
    };
    std::size_t local = 0, central = 0;
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (bytes.compare(i, 4, "PK\x03\x04") == 0) local = i;
        if (bytes.compare(i, 4, "PK\x01\x02") == 0) central = i;
    }
    patch(local + 22);
    patch(central + 24);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline const std::string PROGRAM = "砚衡-衡岚篇";

// A fake build: a shell script under the program file's name.
inline std::string script(const std::string& body) { return "#!/bin/sh\n" + body; }

inline fs::path write_program(const fs::path& dir, const std::string& body) {
    const fs::path program = dir / PROGRAM;
    test::write_text(program, script(body));
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    return program;
}

// Every entry of a tree below `root`: kind, mode and content, for
// comparisons byte for byte.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(item.path().c_str(), &st);
        std::string value = std::to_string(st.st_mode & 07777) + (item.is_directory() ? " dir" : " file ");
        if (item.is_regular_file()) value += test::read_text(item.path());
        out[fs::relative(item.path(), root).string()] = value;
    }
    return out;
}

inline int mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return static_cast<int>(st.st_mode & 07777);
}

}  // namespace yh::services::fixtures
