#pragma once
// The element compilers of the semantic compiler: each maps one field of a
// work-item reading (the model's, or the local segmentation's) onto a fixed
// vocabulary. The discipline compiler picks an allowed discipline, the action
// compiler a action of the action ontology, the object and material
// compilers a family with refinements, and the attribute compiler turns an
// item's attributes and the measures of the whole description into typed
// attributes in millimetres.
//
// Deterministic, stateless and fact-free: nothing here names a bill, a quota
// or a relation. Readings of any shape are accepted: values that are not maps
// are read as text, missing keys count as empty, and a field that matches
// nothing gives its unresolved record.

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace yh::ai {

using Json = core::Json;

// One action of the compiler's action ontology.
struct ActionConcept {
    std::string_view concept_id;
    std::string_view parent;
    std::string_view label;
    std::vector<std::string_view> aliases;
};

// The 25 concepts in table order.
const std::vector<ActionConcept>& action_ontology();
// The action with this id, or null.
const ActionConcept* find_action_concept(std::string_view concept_id);

// One alias of the ontology with its action.
struct ActionAlias {
    std::string_view alias;
    const ActionConcept* action;
};
// Every alias, longest first; aliases of equal length in table order.
const std::vector<ActionAlias>& action_alias_scan_order();

inline constexpr std::array<std::string_view, 5> ALLOWED_DISCIPLINES = {"unknown", "building", "landscape", "municipal",
                                                                        "installation"};

// Absent (null), an empty text, an empty list or an empty map; 0 and false are values.
bool is_empty_value(const Json& value);
// The value as text, trimmed; absent or empty values give "".
std::string value_text(const Json& value);
// White space removed, lower-cased: the form containment tests run on.
std::string compact_text(std::string_view text);
// For a map, the text of the first listed key whose text is non-empty (else
// ""); for any other value, its text.
std::string first_text(const Json& value, std::initializer_list<std::string_view> keys);
// The value at the first key whose value is truthy, else null.
const Json& first_filled(const Json& map, std::initializer_list<std::string_view> keys);
// {raw, canonical}, both the text: a reading's field as a plain phrase.
Json raw_and_canonical(const std::string& text);
// A field as context text: a map contributes the texts of all its entries.
std::string field_text(const Json& value);

// {value, domain_hint, confidence, reason}. Reads only `discipline` (else
// `discipline_hint`) and `domain_hint` of the reading.
Json compile_discipline(std::string_view raw_input, const Json& semantic);

// {concept_id, parent, label, raw, source, confidence}; "ACTION_UNKNOWN"
// without a parent when no action fits. The whole description and the
// object text take part in the tests.
Json compile_action(const Json& raw_value, std::string_view raw_input = {}, std::string_view object_text = {});

// {family, label, raw, confidence} and the refinement keys type, subtype,
// species, class_status where set; "OBJECT_CLASS_UNRESOLVED" when no family fits.
Json compile_object(const Json& raw_value, std::string_view raw_input = {});

// {family, label, raw, confidence} and `type` where a refinement sets it;
// "MATERIAL_FAMILY_UNRESOLVED" when no family fits.
Json compile_material(const Json& raw_value, std::string_view raw_input = {});

// Attribute key -> {value, unit, source, type, inferred} for one input work
// item: the dimensions of the whole description, the item's own attributes
// (measures in millimetres) and a few rules on the whole description. Every
// item of one description therefore shares the description-wide entries.
Json typed_attributes(std::string_view raw_input, const Json& work_item);

}  // namespace yh::ai
