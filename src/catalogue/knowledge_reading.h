#pragma once
// Reading and checking a knowledge manifest: one relation after another, or,
// where a quick scan finds the list, side by side on helper threads, handing
// the accepted relations on in file order. Part of the verified knowledge
// (knowledge.h); only its modules use this header.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "catalogue/knowledge_owned_pdfs.h"
#include "catalogue/knowledge_warnings.h"
#include "core/json.h"

namespace yh::catalogue::knowledge_detail {

using core::Json;

// Takes the accepted relations in file order, each with the byte range of its
// text in the manifest; `restart` drops what was taken so far (a manifest
// giving `relations` twice counts only the later list).
struct AcceptedSink {
    std::function<void(Json&& relation, std::size_t begin, std::size_t end)> accept;
    std::function<void()> restart;
    // What of a relation `accept` takes, made where the relation was checked
    // (null: all of it): the parsed relations are then freed there too.
    std::function<Json(const Json&)> reduce = nullptr;
};

// Reads `size` bytes at `offset` into `out`; throws when the file ends first.
void read_range(int fd, std::size_t offset, char* out, std::size_t size);

// Reads bytes.size() bytes at `offset`; throws when the file ends first.
void read_range(int fd, std::size_t offset, std::string& bytes);

// Reads and checks the manifest as it is on disk now: no file gives nothing
// (the owned-PDF registry is not even looked at), a file that cannot be read
// gives nothing with a warning.
void read_knowledge(const std::filesystem::path& path, ManifestText& text, const AcceptedSink& sink);

// Reads a manifest through an open descriptor in blocks, so that a large one
// never sits in memory whole: a quick scan finds the relations, which are
// then read back, parsed and checked side by side. A text the scan cannot
// take is read whole and checked the plain way. The descriptor must stand on
// the file whose state is `size` bytes.
void read_knowledge_blocks(int fd, long long size, const RegistryView& registry, ManifestText& text,
                           const AcceptedSink& sink);

}  // namespace yh::catalogue::knowledge_detail
