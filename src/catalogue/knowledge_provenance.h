#pragma once
// A relation's provenance against the owned source PDFs: the two entries
// (bill end, quota end) rebuilt from the relation and the registry's
// digests, and why a relation does not count. Part of the verified knowledge
// (knowledge.h); only its modules use this header.

#include <optional>
#include <string>

#include "catalogue/knowledge_owned_pdfs.h"
#include "core/json.h"

namespace yh::catalogue::knowledge_detail {

using core::Json;

// Why one relation does not count, or nothing when it is accepted.
std::optional<std::string> rejection(const Json& relation, const RegistryView& registry);

// The two provenance entries of a relation, from the digests of one reading.
// Throws PolicyViolation.
Json rebuild_provenance(const Json& relation, const RegistryView& registry);

}  // namespace yh::catalogue::knowledge_detail
