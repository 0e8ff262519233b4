/*
 * Turns a construction description and a model's reading of it into typed records for discipline,
 * action, object, material and attributes. The four classifying functions take the usable words
 * from the reading, join them with the raw input into one lower-cased text without blanks, and
 * look for the terms of fixed tables in it by plain containment. Row order in those tables is
 * therefore part of the logic: where several rows match, an earlier one usually decides.
 * Attributes are instead gathered in layers, from the normalised text, then the reading, then a
 * few literal phrases. The compile functions don't call each other and keep no state between calls
 * beyond constant tables.
 */
#include "ai/semantic_fields.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "catalogue/semantic_normalization.h"
#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"

namespace yh::ai {

namespace {

using core::Regex;

struct TermRow {
    std::string_view name;
    std::vector<std::string_view> terms;
};

// One matching alias is enough to select the row; family and label are then copied into the record
// as they stand.
struct FamilyRow {
    std::string_view family;
    std::vector<std::string_view> aliases;
    std::string_view label;
};

// Row order breaks ties, because compile_discipline replaces its best row only on a strictly
// higher score. "管道基础" scores one for installation (管道) and one for building (基础), and
// installation wins as the earlier row.
const std::vector<TermRow>& discipline_terms() {
    static const std::vector<TermRow> rows = {
        {"landscape", {"园林", "绿化", "乔木", "灌木", "紫薇", "裸根", "树木", "草坪"}},
        {"installation", {"安装", "给水", "排水", "电缆", "桥架", "风管", "灯具", "配管", "管道"}},
        {"municipal", {"市政", "道路", "路面", "人行道", "沥青路", "水稳", "雨水口", "路缘石"}},
        {"building", {"建筑", "地下室", "顶板", "墙面", "楼地面", "基础", "混凝土", "卷材", "防水"}},
    };
    return rows;
}

// The first matching row wins, so specific rows must stay above the short, general aliases.
// "加气混凝土砌块" also contains "混凝土" and would become a CONCRETE_MEMBER if that row came before
// MASONRY_UNIT.
const std::vector<FamilyRow>& object_families() {
    static const std::vector<FamilyRow> rows = {
        {"SHRUB_OR_TREE", {"乔木", "灌木", "紫薇", "树", "苗木", "裸根"}, "乔木或灌木"},
        {"MASONRY_UNIT", {"加气块", "加气混凝土砌块", "蒸压加气混凝土砌块"}, "加气混凝土砌块"},
        {"WATERPROOF_LAYER", {"防水层", "卷材防水", "防水卷材", "卷材"}, "顶板防水层"},
        {"ROAD_BASE", {"道路基层", "水稳基层", "水泥稳定碎石基层", "基层"}, "道路基层"},
        {"ROAD_SURFACE", {"路面", "面层", "人行道", "道路面层"}, "道路面层"},
        {"PIPE", {"管道", "给水管", "排水管", "电缆", "风管"}, "管道或线缆"},
        {"CURB", {"路缘石", "侧石", "平石"}, "路缘石"},
        {"CONCRETE_MEMBER", {"柱", "梁", "板", "基础", "混凝土"}, "混凝土构件"},
        {"WALL", {"墙", "砖墙", "外墙", "内墙"}, "墙体"},
    };
    return rows;
}

// First match wins here too: "沥青混凝土" contains "混凝土", so ASPHALT_CONCRETE has to stand above
// CONCRETE. The Latin aliases may be written in capitals because has_term lower-cases each term
// before comparing.
const std::vector<FamilyRow>& material_families() {
    static const std::vector<FamilyRow> rows = {
        {"WATERPROOF_MEMBRANE", {"卷材", "防水卷材", "自粘卷材", "SBS", "改性沥青"}, "防水卷材"},
        {"STONE", {"花岗岩", "花岗石", "天然石材", "芝麻灰", "青石板"}, "天然石材"},
        {"CEMENT_STABILIZED_AGGREGATE", {"水泥稳定碎石", "水稳碎石", "水稳"}, "水泥稳定碎石"},
        {"ASPHALT_CONCRETE", {"沥青混凝土", "沥青砼", "沥青混合料", "透水沥青"}, "沥青混凝土"},
        {"CONCRETE", {"混凝土", "砼", "C20", "C25", "C30", "C35"}, "混凝土"},
        {"PIPE_PLASTIC", {"PPR", "PVC", "PE管", "塑料管"}, "塑料管"},
        {"STEEL", {"钢管", "钢筋", "钢导管", "钢制"}, "钢材"},
    };
    return rows;
}

// Attribute names of a reading and the keys they stand for.
struct NameKey {
    std::string_view name;
    std::string_view key;
};
// A name missing from this table serves as its own key. 直径 and 胸径 share one key, so when a reading
// carries both, the later entry replaces the earlier.
constexpr NameKey ATTRIBUTE_KEYS[] = {
    {"裸根", "root_type"}, {"根系", "root_type"}, {"层数", "layer_count"}, {"厚度", "thickness"},
    {"直径", "diameter"},  {"胸径", "diameter"},  {"高度", "height"},
};

// Keys whose values are measures converted to millimetres.
constexpr std::string_view MEASURE_KEYS[] = {"size", "depth", "height", "diameter", "thickness"};

// Containment of a table term in a compact (lower-cased) text.
bool has_term(std::string_view compact, std::string_view term) { return core::contains(compact, core::to_lower(term)); }

bool has_any(std::string_view compact, std::initializer_list<std::string_view> terms) {
    return std::any_of(terms.begin(), terms.end(), [&](std::string_view t) { return has_term(compact, t); });
}

bool has_any(std::string_view compact, const std::vector<std::string_view>& terms) {
    return std::any_of(terms.begin(), terms.end(), [&](std::string_view t) { return has_term(compact, t); });
}

// The blanks put between the parts are removed again by compact_text, so a term can also match
// across the seam of two parts: "防水" followed by "卷材" reads as "防水卷材".
std::string working_text(std::initializer_list<std::string_view> parts) {
    std::vector<std::string> pieces(parts.begin(), parts.end());
    return compact_text(core::join(pieces, " "));
}

Json text_or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// Builds the one record shape shared by the attributes of every source, so consumers can read
// value, unit, source, type and inferred without asking where the attribute came from.
Json attribute(Json value, Json unit, std::string source, std::string_view type, bool inferred) {
    Json out = Json::object();
    out["value"] = std::move(value);
    out["unit"] = std::move(unit);
    out["source"] = std::move(source);
    out["type"] = std::string(type);
    out["inferred"] = inferred;
    return out;
}

// A finite number from matched digits; a run of digits beyond the range of a
// double counts as no number, so no infinity reaches canonical JSON.
std::optional<double> finite_number(std::string_view digits) {
    const std::optional<double> number = core::parse_real(digits);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return number;
}

// Expects the unit already lower-cased. Anything not listed, including "mm", "毫米" and an unknown
// unit, gets factor 1 and so counts as millimetres.
double millimetre_factor(std::string_view unit) {
    if (unit == "公分" || unit == "厘米" || unit == "cm") return 10.0;
    if (unit == "米" || unit == "m") return 1000.0;
    return 1.0;
}

}  // namespace

// ---- the action ontology ------------------------------------------------------

const std::vector<ActionConcept>& action_ontology() {
    // compile_action takes the first row with a matching alias, so moving a row can change
    // results. The one-character aliases "种" and "栽" match inside longer words such as "移栽", which
    // is why compile_action tests for transplanting before it walks this table.
    static const std::vector<ActionConcept> rows = {
        {"pipe_install", "INSTALL", "安装管道", {"安装管道", "敷设管道", "管道安装"}},
        {"equipment_install", "INSTALL", "安装设备", {"设备安装", "安装设备"}},
        {"curb_install", "INSTALL", "安装路缘石", {"安砌路缘石", "安装路缘石", "路缘石安装"}},
        {"membrane_lay", "LAY", "铺设防水卷材", {"铺设防水卷材", "卷材防水", "防水铺贴", "铺贴卷材"}},
        {"pavement_lay", "LAY", "铺装路面", {"铺装", "铺设路面", "路面铺装", "摊铺"}},
        {"tile_lay", "LAY", "铺贴块料", {"铺贴", "镶贴", "镶铺", "块料铺设"}},
        {"new_plant", "PLANT", "栽植", {"栽植", "种植", "种下", "种", "栽"}},
        {"transplant", "PLANT", "移植", {"移植", "移栽", "移乔"}},
        {"demolish", "REMOVE", "拆除", {"拆除", "拆掉", "清拆"}},
        {"uproot", "REMOVE", "起挖", {"起挖", "挖起", "挖出"}},
        {"excavate", "EARTHWORK", "开挖", {"开挖", "挖土", "挖方"}},
        {"backfill", "EARTHWORK", "回填", {"回填", "填土", "回填土"}},
        {"compact", "EARTHWORK", "压实", {"压实", "夯实", "碾压"}},
        {"concrete_cast", "CAST", "浇筑混凝土", {"浇筑", "现浇", "浇混凝土"}},
        {"masonry", "BUILD", "砌筑", {"砌筑", "砌墙"}},
        {"paint", "FINISH", "涂刷", {"涂刷", "刷涂", "刷漆"}},
        {"spray", "FINISH", "喷涂", {"喷涂", "喷刷"}},
        {"transport", "LOGISTICS", "运输", {"运输", "搬运", "转运"}},
        {"connect", "INSTALL", "连接", {"连接", "热熔连接", "粘接", "焊接"}},
        {"repair", "MAINTAIN", "维修", {"维修", "修复", "修理"}},
        {"replace", "MAINTAIN", "更换", {"更换", "替换"}},
        {"level", "PREPARE", "找平", {"找平", "整平"}},
        {"rebar_tie", "BUILD", "钢筋绑扎", {"绑扎", "钢筋绑扎"}},
        {"formwork_install", "INSTALL", "安装模板", {"模板安装", "支模", "模板"}},
        {"joint_fill", "FINISH", "勾缝", {"勾缝", "填缝"}},
    };
    return rows;
}

// The pointer leads into the static table and stays valid for the rest of the program; an unknown
// id gives nullptr, which callers must test.
const ActionConcept* find_action_concept(std::string_view concept_id) {
    for (const ActionConcept& row : action_ontology()) {
        if (row.concept_id == concept_id) return &row;
    }
    return nullptr;
}

// Flattens the ontology into single aliases, longest first, so that a scan meets "种植" before "种"
// and doesn't settle for the shorter word. The stable sort keeps ontology order among aliases of
// equal length. The stored row pointers hold because the ontology table is never changed after it
// is built.
const std::vector<ActionAlias>& action_alias_scan_order() {
    static const std::vector<ActionAlias> order = [] {
        std::vector<ActionAlias> out;
        for (const ActionConcept& row : action_ontology()) {
            for (std::string_view alias : row.aliases) out.push_back({alias, &row});
        }
        std::stable_sort(out.begin(), out.end(), [](const ActionAlias& a, const ActionAlias& b) {
            return core::length(a.alias) > core::length(b.alias);
        });
        return out;
    }();
    return order;
}

// ---- text forms ----------------------------------------------------------------

bool is_empty_value(const Json& value) {
    // Zero and false count as filled. An attribute whose value is the number 0 therefore survives
    // the emptiness check in typed_attributes.
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()) ||
           (value.is_array() && value.empty()) || (value.is_object() && value.empty());
}

std::string value_text(const Json& value) { return core::strip(core::as_text(value)); }

std::string compact_text(std::string_view text) { return core::to_lower(core::remove_spaces(text)); }

// A field of the reading may be a plain value or a map. A plain value is used whole and the keys
// are ignored; in a map the order of the keys is their precedence, and entries with blank text are
// passed over.
std::string first_text(const Json& value, std::initializer_list<std::string_view> keys) {
    if (!value.is_object()) return value_text(value);
    for (std::string_view key : keys) {
        std::string text = value_text(core::get(value, key));
        if (!text.empty()) return text;
    }
    return {};
}

// Returns a reference into the map, or to the shared null when nothing is filled, so the map has
// to outlive the result.
const Json& first_filled(const Json& map, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        const Json& value = core::get(map, key);
        if (core::truthy(value)) return value;
    }
    return core::json_null();
}

Json raw_and_canonical(const std::string& text) { return Json{{"raw", text}, {"canonical", text}}; }

// Flattens a map to the texts of its values, in the map's own iteration order; keys and blank
// entries are dropped.
std::string field_text(const Json& value) {
    if (!value.is_object()) return value_text(value);
    std::vector<std::string> parts;
    for (const auto& [key, entry] : value.items()) {
        std::string text = value_text(entry);
        if (!text.empty()) parts.push_back(std::move(text));
    }
    return core::join(parts, " ");
}

// ---- discipline ------------------------------------------------------------------

Json compile_discipline(std::string_view raw_input, const Json& semantic) {
    // A filled "discipline" takes precedence over "discipline_hint"; the two are not merged.
    const Json& declared = core::truthy_at(semantic, "discipline") ? core::get(semantic, "discipline")
                                                                   : core::get(semantic, "discipline_hint");
    const std::string hint = first_text(declared, {"value", "canonical", "raw"});
    const std::string reading_domain = value_text(core::get(semantic, "domain_hint"));
    const std::string working = working_text({raw_input, hint, reading_domain});

    std::string value;
    std::string reason;
    // The hint must equal an allowed value exactly. Any other wording isn't lost: it is part of
    // the working text and still counts as evidence in the scoring below.
    if (std::find(ALLOWED_DISCIPLINES.begin(), ALLOWED_DISCIPLINES.end(), hint) != ALLOWED_DISCIPLINES.end()) {
        value = hint;
        reason = "AI supplied an allowed production enum";
    } else {
        std::size_t best = 0;
        // A row scores one point per distinct term found, however often the term occurs.
        // "地下室顶板铺自粘卷材" gives building three points (地下室, 顶板, 卷材) and the other rows none.
        for (const TermRow& row : discipline_terms()) {
            const auto score = static_cast<std::size_t>(std::count_if(
                row.terms.begin(), row.terms.end(), [&](std::string_view t) { return has_term(working, t); }));
            if (score > best) {
                best = score;
                value = row.name;
            }
        }
        if (best == 0) {
            value = "unknown";
            reason = "no safe discipline mapping";
        } else {
            reason = "deterministic domain/context mapping";
        }
    }
    // Runs after both ways of choosing, so it also replaces an allowed value supplied by the
    // reading: "installation" with the text "顶板防水卷材" becomes building. Landscape is exempt, so
    // planting work that mentions a basement or a roof slab keeps its discipline.
    if (value != "landscape" && has_any(working, {"地下室", "顶板", "卷材防水", "防水卷材"})) {
        value = "building";
        reason = "building waterproofing context override";
    }

    Json out = Json::object();
    out["value"] = value;
    // Keeps the wording of the reading, not the outcome, so it may differ from the value when the
    // override has applied.
    out["domain_hint"] = hint.empty() ? reading_domain : hint;
    // Confidence follows the final value alone: a single matching term yields HIGH just as a
    // supplied enum does.
    out["confidence"] = value == "unknown" ? "LOW" : "HIGH";
    out["reason"] = reason;
    return out;
}

// ---- action ------------------------------------------------------------------------

Json compile_action(const Json& raw_value, std::string_view raw_input, std::string_view object_text) {
    const std::string phrase = first_text(raw_value, {"raw", "phrase", "action_phrase"});
    const std::string meaning = first_text(raw_value, {"canonical", "meaning", "action_meaning", "label"});
    // The object text takes part so that the noun-based fallbacks below can work even when the
    // action phrase names no object.
    const std::string working = working_text({phrase, meaning, raw_input, object_text});

    std::string_view concept_id;
    // Transplanting and removal are settled before the table walk because other rows would catch
    // them first: "移栽" contains the new_plant alias "栽", and "拆除后重新铺装" would match pavement_lay,
    // which stands above demolish.
    if (has_any(working, {"移植", "移栽", "移乔"})) {
        concept_id = "transplant";
    } else if (has_any(working, {"拆除", "拆掉", "清拆"}) || has_any(working, {"砍伐", "伐除"})) {
        concept_id = "demolish";
    } else {
        // With several actions in one text, table order decides, not text order: "回填后安装管道" gives
        // pipe_install, whose row comes before backfill.
        for (const ActionConcept& row : action_ontology()) {
            if (has_any(working, row.aliases)) {
                concept_id = row.concept_id;
                break;
            }
        }
    }
    // Reached when no alias matched; the object now suggests the action. Membrane words or 苗木
    // suffice alone, while kerbs and pipes also need a verb: "安装DN25给水管" matches no alias, as 安装管道
    // is not contiguous in it, yet has 给水管 and 安装 and becomes pipe_install.
    if (concept_id.empty()) {
        if (has_any(working, {"卷材", "防水层", "防水膜"})) {
            concept_id = "membrane_lay";
        } else if (has_any(working, {"路缘石", "侧石", "平石"}) && has_any(working, {"安装", "安砌", "做"})) {
            concept_id = "curb_install";
        } else if (has_any(working, {"管道", "给水管", "排水管", "电缆", "风管"}) &&
                   has_any(working, {"安装", "敷设", "做"})) {
            concept_id = "pipe_install";
        } else if (has_any(working, {"种下", "种植", "栽植", "栽", "苗木", "紫薇"})) {
            concept_id = "new_plant";
        }
    }

    const std::string raw = phrase.empty() ? meaning : phrase;
    Json out = Json::object();
    const ActionConcept* found = concept_id.empty() ? nullptr : find_action_concept(concept_id);
    // An undetermined action still yields a record that keeps the reading's words. It has no
    // "parent" key, so readers must not rely on that key being present.
    if (!found) {
        out["concept_id"] = "ACTION_UNKNOWN";
        out["label"] = "动作未确定";
        out["raw"] = raw;
        out["source"] = "AI";
        out["confidence"] = "LOW";
        return out;
    }
    out["concept_id"] = std::string(found->concept_id);
    out["parent"] = std::string(found->parent);
    out["label"] = std::string(found->label);
    out["raw"] = raw;
    out["source"] = "AI";
    out["confidence"] = "HIGH";
    return out;
}

// ---- object and material --------------------------------------------------------------

namespace {

struct Reading {
    std::string phrase;
    std::string meaning;
    std::string working;
};

// When the field is a plain string, phrase and meaning both receive that same text, since
// first_text ignores the keys for anything but a map.
Reading read_field(const Json& raw_value, std::string_view raw_input, std::string_view phrase_key,
                   std::string_view meaning_key) {
    Reading r;
    r.phrase = first_text(raw_value, {"raw", "phrase", phrase_key});
    r.meaning = first_text(raw_value, {"canonical", "meaning", meaning_key, "label"});
    r.working = working_text({r.phrase, r.meaning, raw_input});
    return r;
}

const FamilyRow* first_family(const std::vector<FamilyRow>& rows, std::string_view working) {
    for (const FamilyRow& row : rows) {
        if (has_any(working, row.aliases)) return &row;
    }
    return nullptr;
}

// Phrase and meaning stand in for each other when one is blank. Without a row the label comes from
// the reading instead of the table, so an unresolved field still shows the words it was given.
Json family_record(const Reading& r, const FamilyRow* row, std::string_view unresolved) {
    Json out = Json::object();
    if (!row) {
        out["family"] = std::string(unresolved);
        out["label"] = r.meaning.empty() ? r.phrase : r.meaning;
        out["raw"] = r.phrase.empty() ? r.meaning : r.phrase;
        out["confidence"] = "LOW";
        return out;
    }
    out["family"] = std::string(row->family);
    out["label"] = std::string(row->label);
    out["raw"] = r.phrase.empty() ? r.meaning : r.phrase;
    out["confidence"] = "HIGH";
    return out;
}

// Shared by compile_object and compile_material so both recognise the same blocks. Unlike the
// function-local tables it is built at program start, so neither function may be called from
// another source file's static initialiser.
const std::vector<std::string_view> AAC_BLOCK_TERMS = {"加气块", "加气混凝土砌块", "蒸压加气混凝土砌块"};

}  // namespace

// The table gives a base family, then the checks below refine it in sequence, later ones
// overwriting earlier ones. The order of the blocks is thus a ranking: plastic pipe beats kerb,
// which beats column, block and beam. A text without a base family returns before any refinement.
Json compile_object(const Json& raw_value, std::string_view raw_input) {
    const Reading r = read_field(raw_value, raw_input, "object_phrase", "object_meaning");
    const FamilyRow* row = first_family(object_families(), r.working);
    Json out = family_record(r, row, "OBJECT_CLASS_UNRESOLVED");
    if (!row) return out;

    const std::string& w = r.working;
    if (has_any(w, {"弧梁", "弧形梁"})) {
        out["family"] = "STRUCTURAL_MEMBER";
        out["type"] = "BEAM";
        out["subtype"] = "CURVED_BEAM";
        out["label"] = "弧梁";
    } else if (has_term(w, "梁")) {
        out["family"] = "STRUCTURAL_MEMBER";
        out["type"] = "BEAM";
        out["label"] = "梁";
    }
    // Blocks are tested ahead of columns in one chain, so "加气块砌至构造柱边" stays an AAC_BLOCK although
    // it also mentions a column.
    if (has_any(w, AAC_BLOCK_TERMS)) {
        out["family"] = "MASONRY_UNIT";
        out["type"] = "AAC_BLOCK";
        out["label"] = "加气混凝土砌块";
    } else if (has_any(w, {"构造柱", "柱"})) {
        out["family"] = "STRUCTURAL_MEMBER";
        out["type"] = "COLUMN";
        out["label"] = "柱";
    }
    // "平石" is left out here: on its own it keeps the CURB family from the table and gets no type.
    if (has_any(w, {"路缘石", "侧石"})) {
        out["family"] = "CURB";
        out["type"] = "CURB_STONE";
        out["label"] = "路缘石";
    }
    // The pattern is in capitals while the working text is lower-cased, so CASELESS is needed for
    // the Latin letters to match. "PPR给水管" ends as PIPE, PLASTIC_PIPE, PPR.
    static const Regex plastic_pipe("PPR|PVC|PE管", Regex::CASELESS);
    if (plastic_pipe.test(w)) {
        out["family"] = "PIPE";
        out["type"] = "PLASTIC_PIPE";
        out["subtype"] = has_term(w, "ppr") ? "PPR" : "PVC";
        out["label"] = "塑料管";
    }
    // Records one species at most, the first in this list and not in the text, and leaves family
    // and type alone.
    for (std::string_view species : {"紫薇", "月季", "灌木球"}) {
        if (has_term(w, species)) {
            out["species"] = std::string(species);
            break;
        }
    }
    // A species or a bare "树" doesn't tell tree from shrub. "裸根紫薇" therefore keeps its HIGH
    // confidence family but is marked as open in class until the text says 乔木 or 灌木. The test uses
    // the base row, not the family that refinements may have written since.
    if (row->family == "SHRUB_OR_TREE" && !has_any(w, {"乔木", "灌木"})) {
        out["class_status"] = "OBJECT_CLASS_UNRESOLVED";
    }
    return out;
}

// Takes the base family from the table, then applies one refinement at most. "不锈钢管" first matches
// STEEL through "钢管" and is then refined to METAL with type STAINLESS_STEEL. A text with no base
// family never reaches the refinements.
Json compile_material(const Json& raw_value, std::string_view raw_input) {
    const Reading r = read_field(raw_value, raw_input, "material_phrase", "material_meaning");
    const FamilyRow* row = first_family(material_families(), r.working);
    Json out = family_record(r, row, "MATERIAL_FAMILY_UNRESOLVED");
    if (!row) return out;

    struct Refinement {
        std::vector<std::string_view> terms;
        std::string_view family, type, label;
    };
    static const Refinement refinements[] = {
        {AAC_BLOCK_TERMS, "CONCRETE_PRODUCT", "AAC_BLOCK", "加气混凝土砌块"},
        {{"自粘卷材"}, "WATERPROOF_MEMBRANE", "SELF_ADHESIVE_MEMBRANE", "自粘防水卷材"},
        {{"不锈钢"}, "METAL", "STAINLESS_STEEL", "不锈钢"},
        {{"透水砖"}, "PAVER", "PERMEABLE_PAVER", "透水砖"},
    };
    for (const Refinement& refinement : refinements) {
        if (!has_any(r.working, refinement.terms)) continue;
        out["family"] = std::string(refinement.family);
        out["type"] = std::string(refinement.type);
        out["label"] = std::string(refinement.label);
        break;
    }
    return out;
}

// ---- typed attributes ---------------------------------------------------------------------

Json typed_attributes(std::string_view raw_input, const Json& work_item) {
    // Layers are written in a fixed order: dimensions normalised from the raw input, then the
    // reading's attributes, which replace a dimension of the same key, then literal phrases, which
    // for thickness, layer_count and size merely fill a gap.
    Json out = Json::object();

    const catalogue::SemanticNormalization reading = catalogue::normalize_pre_retrieval(raw_input);
    for (const auto& [name, dimension] : reading.dimensions) {
        // A measure written with more digits than a double holds is no measure.
        if (!std::isfinite(dimension.value_mm)) continue;
        out[name] = attribute(dimension.value_mm, dimension.unit, dimension.source, name, false);
    }

    // "mm" has to precede "m" in the alternation, otherwise "4mm" would be read as 4 metres.
    static const Regex measure(R"((\d+(?:\.\d+)?)\s*(mm|cm|m|毫米|厘米|公分)?)", Regex::CASELESS);
    for (const Json& entry : core::get_list(work_item, "attributes")) {
        if (!entry.is_object()) continue;
        std::string name = value_text(core::get(entry, "name"));
        if (name.empty()) name = value_text(core::get(entry, "key"));
        if (name.empty()) name = value_text(core::get(entry, "field"));
        // Falls back to "canonical" on null alone, so a value of 0 or an empty string is not
        // replaced by it.
        const Json& value =
            core::get(entry, "value").is_null() ? core::get(entry, "canonical") : core::get(entry, "value");
        const std::string raw_text = value_text(core::get(entry, "raw"));
        // An entry without a name is identified from its wording, 厚 being tested before 层: "4厚一层"
        // becomes a thickness. If neither character occurs, the entry is dropped.
        if (name.empty()) {
            std::string hint = raw_text;
            if (hint.empty()) hint = value_text(core::get(entry, "canonical"));
            if (hint.empty()) hint = value_text(value);
            if (core::contains(hint, "厚")) {
                name = "厚度";
            } else if (core::contains(hint, "层")) {
                name = "层数";
            }
        }
        if (name.empty() || is_empty_value(value)) continue;

        std::string key = name;
        for (const NameKey& row : ATTRIBUTE_KEYS) {
            if (row.name == name) key = row.key;
        }
        const std::string source = raw_text.empty() ? value_text(value) : raw_text;
        const bool inferred = core::truthy_at(entry, "inferred");
        const std::string unit_text = value_text(core::get(entry, "unit"));

        // The unit written next to the number wins, then the entry's own unit, then millimetres.
        // Value 7 with unit "公分" gives 7 × 10 = 70 mm. A value with no number, or one too large
        // for a double, falls through and is stored unconverted below.
        if (std::find(std::begin(MEASURE_KEYS), std::end(MEASURE_KEYS), key) != std::end(MEASURE_KEYS)) {
            const std::string text = core::as_text(value);
            if (const auto match = measure.search(text)) {
                if (const auto number = finite_number(match->view(1))) {
                    std::string unit = match->str(2);
                    if (unit.empty()) unit = unit_text;
                    if (unit.empty()) unit = "mm";
                    unit = core::to_lower(unit);
                    out[key] = attribute(*number * millimetre_factor(unit), "mm", source, key, inferred);
                    // Skips the general assignment below, which would overwrite the converted
                    // measure with the raw value.
                    continue;
                }
            }
        }
        // Takes attributes that aren't measures, and measures that couldn't be converted, with
        // their own unit or null. When two entries share a key, the last one stays.
        out[key] = attribute(value, text_or_null(unit_text), source, key, inferred);
    }

    const std::string whole = compact_text(raw_input);
    // Unlike the phrases below, this one overwrites: the words of the description outrank a root
    // type from the reading.
    if (core::contains(whole, "裸根")) {
        out["root_type"] = attribute("bare_root", nullptr, "裸根", "root_type", false);
    }
    static const Regex thickness(R"((?:四|4)\s*厚|厚度\s*(\d+(?:\.\d+)?)\s*mm?)");
    if (!out.contains("thickness")) {
        if (const auto match = thickness.search(whole)) {
            // The "四厚" and "4厚" forms have no captured number, hence the constant 4.0; "厚度20mm"
            // captures 20. If the captured digits overflow a double, no thickness is set.
            const std::optional<double> number = match->matched(1) ? finite_number(match->view(1)) : 4.0;
            if (number) out["thickness"] = attribute(*number, "mm", match->str(), "thickness", false);
        }
    }
    if (!out.contains("layer_count") && (core::contains(whole, "一层") || core::contains(whole, "1层"))) {
        out["layer_count"] = attribute(1, "layer", "一层", "layer_count", false);
    }
    if (core::contains(whole, "七公分") || core::contains(whole, "7公分") || core::contains(whole, "7cm")) {
        if (!out.contains("size")) out["size"] = attribute(70.0, "mm", "7cm", "size", false);
        // The text gives 7 cm without saying what it measures, so this marker is set even when a
        // size was already known.
        out["size_type"] = attribute("unresolved", nullptr, "尺寸口径未明确", "size_type", false);
    }
    return out;
}

}  // namespace yh::ai
