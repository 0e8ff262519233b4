#pragma once
// Reading a description before retrieval: unified multiplication signs and
// unit words, the action, object and material it names (each backed by the
// quota-book or standard page that justifies it), its dimensions in
// millimetres, a canonical query and a few rewrites in the catalogue's own
// wording. Pure functions of the text over one fixed concept table.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace yh::catalogue {

using Json = core::Json;

struct DimensionValue {
    double value_mm = 0.0;    // millimetres for lengths; the number as written for a cross-section or core count
    std::string source;       // the matched part of the normalised text
    std::string unit = "mm";  // "mm", "mm2" (cable cross-section) or "core" (core count)

    Json to_dict() const;
};

// Dimension name ("length", "width", "thickness", "diameter", "height",
// "cross_section", "cores") to value, in the order found.
using DimensionMap = std::vector<std::pair<std::string, DimensionValue>>;

// The value of a named dimension, or null when it was not read.
const DimensionValue* find_dimension(const DimensionMap& dimensions, std::string_view name);
Json dimensions_to_dict(const DimensionMap& dimensions);

// One matched concept rule with the page that justifies it.
struct ConceptEvidence {
    std::string field;          // "action", "object" or "material"
    std::string matched_alias;  // the alias found
    std::string canonical;
    std::string evidence;     // a Chinese sentence naming the source
    std::string source_path;  // the source PDF, folders separated by a backslash
    std::vector<int> source_pages;

    Json to_dict() const;
};

struct SemanticNormalization {
    std::string original_query;   // the description, trimmed
    std::string normalized_text;  // after symbol and unit normalisation
    std::string canonical_query;
    std::vector<std::string> semantic_rewrites;
    std::string action;  // canonical concepts, empty when none
    std::string object;
    std::string material;
    DimensionMap dimensions;
    std::vector<ConceptEvidence> ontology_evidence;  // one per matched rule, in table order

    Json to_dict() const;
};

// Multiplication signs to "×", "毫米"/"厘米"/"公分" to mm/cm, blanks tidied.
std::string normalize_symbols_and_units(std::string_view text);

// The dimensions of a text (normalised first).
DimensionMap parse_dimensions(std::string_view text);

SemanticNormalization normalize_pre_retrieval(std::string_view description);

}  // namespace yh::catalogue
