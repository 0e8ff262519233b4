/*
 * Decides whether a pricing result may leave as formal output by running a set of yes/no checks
 * over the result and its pricing context and folding them into one JSON report. The report
 * builder first gathers the proposals, work items and price records as pointers into the caller's
 * JSON, and condenses region, date, currency and tax flag into one basis that price, fee and tax
 * checks compare against. Absent or unreadable required data makes a check false instead of
 * raising. Blocking reasons outrank warnings: a blocking reason stops everything, while a warning
 * still leaves internal pricing open. The enforcing entry point builds the same report and throws
 * it when formal output is not allowed.
 */
#include "pipeline/formal_readiness.h"

#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/decimal.h"
#include "core/text.h"
#include "pipeline/audit_chain.h"
#include "pipeline/confirmation_gate.h"
#include "pipeline/quantities.h"

namespace yh::pipeline {

namespace {

using core::Decimal;
using core::Json;

// ---- reading values -----------------------------------------------------------

// A text value, trimmed; absent is empty.
std::string text_of(const Json& value) { return value.is_null() ? std::string() : core::strip(core::as_text(value)); }

// A missing key, a null and a blank text all read as empty, so callers need a single test for "not
// given".
std::string field(const Json& map, std::string_view key) { return text_of(core::get(map, key)); }

// The first of several accepted names that holds a non-empty text.
std::string first_field(const Json& map, std::initializer_list<std::string_view> keys) {
    // A blank value under an earlier name falls through: region " " with pricing_region "X" gives
    // "X".
    for (std::string_view key : keys) {
        std::string text = field(map, key);
        if (!text.empty()) return text;
    }
    return {};
}

bool is_set(const Json& map, std::string_view key) { return core::truthy_at(map, key); }

bool non_empty_list(const Json& value) { return value.is_array() && !value.empty(); }
bool non_empty_map(const Json& value) { return value.is_object() && !value.empty(); }

// A date as yyyymmdd from the first ten characters of the trimmed text, read
// as an ISO 8601 calendar date (YYYY-MM-DD); unknown when empty or unreadable.
std::optional<int> date_of(const std::string& text) {
    // A time after the date is cut off, so 2024-05-01T08:30 reads as 20240501. The length test
    // must come before the lines below, which index positions 4 to 9 directly.
    const std::string head = core::prefix(text, 10);
    if (head.size() != 10 || head[4] != '-' || head[7] != '-') return std::nullopt;
    int parts[3] = {0, 0, 0};
    // Start position and digit count of year, month and day.
    const std::pair<int, int> spans[3] = {{0, 4}, {5, 2}, {8, 2}};
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < spans[i].second; ++k) {
            const char c = head[static_cast<std::size_t>(spans[i].first + k)];
            if (c < '0' || c > '9') return std::nullopt;
            parts[i] = parts[i] * 10 + (c - '0');
        }
    }
    const int year = parts[0], month = parts[1], day = parts[2];
    // The month range has to be settled before month - 1 indexes the table of days.
    if (year < 1 || month < 1 || month > 12 || day < 1) return std::nullopt;
    static const int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2024-02-29 is accepted because 28 + 1 = 29; 1900-02-29 is refused because 1900 divides by
    // 100 but not by 400.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int last = DAYS[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day > last) return std::nullopt;
    // Packing the year highest keeps calendar order, so the checks can compare dates as plain
    // integers: 20240501 < 20240601.
    return year * 10000 + month * 100 + day;
}

// An amount or rate as an exact decimal; absent when the quantity engine refuses it.
std::optional<Decimal> decimal_of(const Json& value) {
    // A core::ValueError becomes "absent", which lets a check fail on bad input instead of
    // aborting the whole report; other exceptions pass through.
    try {
        return to_decimal(value);
    } catch (const core::ValueError&) {
        return std::nullopt;
    }
}

bool non_negative(const Json& value) {
    // Zero passes, so a quantity or price of 0 is acceptable; a negative or unreadable value is
    // not.
    const auto number = decimal_of(value);
    return number && !number->is_negative();
}

// 0 <= rate < 1.
bool rate_valid(const Json& value) {
    // Rates are fractions: 0.09 passes, while 9 written as a percentage and exactly 1 both fail.
    const auto number = decimal_of(value);
    return number && !number->is_negative() && *number < Decimal(1);
}

// A boolean, or the text "true"/"false" in any letter case; unknown otherwise.
std::optional<bool> tax_flag(const Json& value) {
    // Numbers such as 0 and 1 are not taken as flags; they fall to the unknown result at the end.
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_string()) {
        const std::string text = core::to_lower(text_of(value));
        if (text == "true") return true;
        if (text == "false") return false;
    }
    return std::nullopt;
}

// Evidence is a non-blank text, or a list with at least one non-blank entry.
bool evidence_present(const Json& map) {
    // The first name with a truthy value decides alone. A list of blank entries under evidence
    // gives false even when source_refs is filled, and so does a value that is neither text nor
    // list.
    for (std::string_view key : {"evidence", "evidence_refs", "source_refs"}) {
        const Json& value = core::get(map, key);
        if (!core::truthy(value)) continue;
        if (value.is_string()) return !core::is_blank(value.get_ref<const std::string&>());
        if (value.is_array()) {
            for (const Json& entry : value) {
                if (!text_of(entry).empty()) return true;
            }
        }
        return false;
    }
    return false;
}

bool test_data(const Json& map) { return is_set(map, "test_only") || is_set(map, "not_for_formal_output"); }

// Both non-blank and equal, or convertible into each other.
bool units_compatible(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    // Equal texts are accepted before the converter is asked, so a unit it does not know still
    // matches itself.
    if (a == b) return true;
    try {
        // Converting 1 is a probe whose result is dropped; the absence of a core::ValueError is
        // the answer.
        convert_value(Decimal(1), Json(a), Json(b));
        return true;
    } catch (const core::ValueError&) {
        return false;
    }
}

// ---- the pricing basis ----------------------------------------------------------

struct PricingBasis {
    // The common terms that prices, fee rules and tax rules are measured against. An empty text or
    // unset optional means the context gave no usable value, and price_sources_compliant refuses
    // to pass without all four.
    std::string region;
    // Packed as yyyymmdd by date_of.
    std::optional<int> as_of;
    std::string currency;  // upper-cased
    std::optional<bool> tax_included;
};

PricingBasis pricing_basis(const Json& context) {
    PricingBasis basis;
    basis.region = first_field(context, {"region", "pricing_region"});
    // The name is chosen before the date is parsed, so an unreadable as_of leaves the date unknown
    // even if price_as_of holds a good one.
    basis.as_of = date_of(first_field(context, {"as_of", "price_as_of", "pricing_as_of"}));
    // No default is applied here: an unstated currency stays empty, whereas a price record without
    // one counts as CNY.
    basis.currency = core::to_upper(first_field(context, {"currency", "price_currency"}));
    // A present `tax_included` decides, even when it holds no value.
    const Json& flag = core::has_key(context, "tax_included") ? core::get(context, "tax_included")
                                                              : core::get(context, "price_tax_included");
    basis.tax_included = tax_flag(flag);
    return basis;
}

// Returns pointers into the context, which must outlive them. A truthy price_records decides even
// when it is not a list; prices is then not consulted and the result is empty.
std::vector<const Json*> price_records(const Json& context) {
    const Json& records =
        core::truthy_at(context, "price_records") ? core::get(context, "price_records") : core::get(context, "prices");
    std::vector<const Json*> out;
    if (!records.is_array()) return out;
    for (const Json& record : records) {
        // Entries that are not maps are dropped without failing anything, so the later checks see
        // map records only.
        if (record.is_object()) out.push_back(&record);
    }
    return out;
}

// Records and used prices both take their id through here, so the two sides are matched under the
// same accepted names.
std::string price_id(const Json& map) { return first_field(map, {"price_id", "id"}); }

// ---- quantities -------------------------------------------------------------------

bool quantity_valid(const Json& quantity) {
    // A value of 0 with a unit is valid; a value without a unit is not.
    return quantity.is_object() && non_negative(core::get(quantity, "value")) && !field(quantity, "unit").empty();
}

// The context's quantity map decides when there is one; only without it does
// the proposal's own quantity count.
bool has_valid_quantity(const Json& proposal, const std::string& work_item_id, const Json& context) {
    const Json& quantities = core::get(context, "quantities");
    // An empty map also counts as a map, so it fails the proposal even when the proposal carries a
    // quantity of its own.
    if (quantities.is_object()) return quantity_valid(core::get(quantities, work_item_id));
    return quantity_valid(core::get(proposal, "quantity"));
}

// Demands the same ids on both sides: with proposals A and B, a map of A, B and C fails for the
// surplus C just as a map of A alone fails for the missing B. Repeated proposal ids collapse in
// the set here; item_mapping_complete is what rejects those.
bool quantity_coverage_complete(const std::vector<std::string>& proposal_ids, const Json& context) {
    const Json& quantities = core::get(context, "quantities");
    if (proposal_ids.empty() || !quantities.is_object()) return false;
    std::set<std::string> keys;
    for (const auto& item : quantities.items()) keys.insert(item.key());
    if (keys != std::set<std::string>(proposal_ids.begin(), proposal_ids.end())) return false;
    for (const std::string& id : proposal_ids) {
        if (!quantity_valid(core::get(quantities, id))) return false;
    }
    return true;
}

// ---- prices -----------------------------------------------------------------------

bool price_sources_compliant(const std::vector<const Json*>& records, const PricingBasis& basis) {
    // All or nothing over the listed records, whether or not a calculation used them: one
    // unsuitable record fails the check.
    if (records.empty()) return false;
    std::set<std::string> ids;
    for (const Json* record : records) {
        const std::string id = price_id(*record);
        // insert reports false for an id already seen. Ids must be unique because used prices are
        // traced back to their record by id alone.
        if (id.empty() || !ids.insert(id).second) return false;
    }
    // Must precede the loop, which dereferences the basis date; it also keeps an unknown tax flag
    // from matching an unknown one.
    if (basis.region.empty() || !basis.as_of || basis.currency.empty() || !basis.tax_included) return false;

    for (const Json* record_ptr : records) {
        const Json& record = *record_ptr;
        if (test_data(record) || !is_set(record, "approved") || !evidence_present(record)) return false;
        for (std::string_view key : {"source", "version", "resource_id", "unit", "name"}) {
            if (field(record, key).empty()) return false;
        }
        const std::string status = field(record, "status");
        // A record without a status counts as active.
        if (core::to_upper(status.empty() ? "ACTIVE" : status) != "ACTIVE") return false;
        const std::string currency = field(record, "currency");
        // A record without a currency counts as CNY, so it passes only under a CNY basis. The
        // region below has no such default.
        if (core::to_upper(currency.empty() ? "CNY" : currency) != basis.currency) return false;
        if (field(record, "region") != basis.region) return false;
        const Json& flag = core::get(record, "tax_included");
        // An absent or null flag means tax excluded. An unreadable flag stays unset and cannot
        // equal the basis, which is known to be set at this point.
        const std::optional<bool> tax_included = flag.is_null() ? std::optional<bool>(false) : tax_flag(flag);
        if (tax_included != basis.tax_included) return false;

        if (!non_negative(core::get(record, "value"))) return false;

        const auto start = date_of(first_field(record, {"as_of", "date"}));
        // The validity period includes both ends. For a basis date of 20240601, a start or end of
        // 20240601 passes, while a start of 20240602 or an end of 20240531 fails. A start date is
        // required; a record without an end date is open-ended.
        if (!start || *start > *basis.as_of) return false;
        const auto end = date_of(first_field(record, {"effective_until", "valid_until", "end_date"}));
        if (end && (*end < *basis.as_of || *end < *start)) return false;
    }
    return true;
}

// What a computed line consumed: the maps of its usage lists, then the inputs
// of its resource-cost audit nodes that name a resource.
std::vector<const Json*> resource_usages(const Json& line) {
    // All four list names are read, not just the first one filled, so a resource may appear more
    // than once. The callers test for presence or collect into sets, so repeats do no harm. The
    // pointers refer into the line.
    std::vector<const Json*> usages;
    for (std::string_view key : {"resource_consumptions", "consumptions", "used_resources", "resources"}) {
        for (const Json& usage : core::get_list(line, key)) {
            if (usage.is_object()) usages.push_back(&usage);
        }
    }
    for (const Json& node : core::get_list(line, "audit_nodes")) {
        if (!node.is_object() || field(node, "kind") != "resource_cost") continue;
        const Json& inputs = core::get_map(node, "inputs");
        // Audit nodes without a resource are skipped here, while list entries without one are kept
        // and make used_price_provenance_complete fail.
        if (!field(inputs, "resource_id").empty()) usages.push_back(&inputs);
    }
    return usages;
}

// Works in two passes: each used price is tied to an approved record, then each consumed resource
// is tied to one of those used prices. Either link missing fails the check.
bool used_price_provenance_complete(const Json& context, const std::vector<const Json*>& records) {
    const Json& lines = core::get(context, "computed_lines");
    if (!lines.is_object()) return false;
    // Prices are pooled over the lines, so a price used by one line also covers the same resource
    // consumed in another.
    std::vector<const Json*> used;
    for (const Json& line : lines) {
        if (!line.is_object()) continue;
        for (const Json& price : core::get_list(line, "used_prices")) {
            if (price.is_object()) used.push_back(&price);
        }
    }
    if (records.empty() || used.empty()) return false;

    std::map<std::string, const Json*> index;  // a later record wins
    for (const Json* record : records) {
        const std::string id = price_id(*record);
        // Records without an id stay out of the index, so a used price without an id finds nothing
        // and fails below.
        if (!id.empty()) index[id] = record;
    }

    std::set<std::string> used_ids;
    std::vector<std::pair<std::string, std::string>> priced;  // resource id, unit
    for (const Json* price_ptr : used) {
        const Json& price = *price_ptr;
        const auto found = index.find(price_id(price));
        if (found == index.end()) return false;
        const Json& record = *found->second;
        const std::string resource = field(price, "resource_id");
        // Matching ids are not enough: the used price must also name the resource that its record
        // prices.
        if (resource.empty() || resource != field(record, "resource_id")) return false;
        if (test_data(record) || !is_set(record, "approved") || !evidence_present(record)) return false;
        if (field(record, "source").empty() || field(record, "version").empty()) return false;
        std::string unit = field(price, "unit");
        // A used price without a unit takes the record's. If that is blank too, units_compatible
        // refuses the pair.
        if (unit.empty()) unit = field(record, "unit");
        if (!units_compatible(unit, field(record, "unit"))) return false;
        used_ids.insert(found->first);
        // One entry per use rather than per resource, since the same resource may be priced in
        // several units and any of them may match a consumption.
        priced.emplace_back(resource, unit);
    }

    std::set<std::string> consumed;
    for (const Json& line : lines) {
        // The gathering loop above passes over a line that is not a map; here it fails the check.
        if (!line.is_object()) return false;
        for (const Json* usage : resource_usages(line)) {
            const std::string resource = first_field(*usage, {"resource_id", "id"});
            if (resource.empty()) return false;
            const std::string unit = field(*usage, "unit");
            // A consumption that states a unit needs a price for the same resource in a
            // convertible unit. One without a unit only needs the resource to be priced, which the
            // last loop tests.
            if (!unit.empty()) {
                bool covered = false;
                for (const auto& [priced_resource, priced_unit] : priced) {
                    if (priced_resource == resource && units_compatible(priced_unit, unit)) {
                        covered = true;
                        break;
                    }
                }
                if (!covered) return false;
            }
            consumed.insert(resource);
        }
    }
    if (used_ids.empty() || consumed.empty()) return false;
    // The test runs one way: a consumed resource must have been priced, but a priced resource that
    // nothing consumed is tolerated.
    for (const std::string& resource : consumed) {
        bool priced_resource = false;
        for (const auto& entry : priced) priced_resource = priced_resource || entry.first == resource;
        if (!priced_resource) return false;
    }
    return true;
}

// ---- fee and tax rules ------------------------------------------------------------

bool versioned_rule_valid(const Json& rule, const PricingBasis& basis) {
    // Shared by the fee profile, the tax profile and the single fee rules, so all three meet the
    // same standard of status, source, evidence, version, region and dates.
    if (is_set(rule, "test_only")) return false;
    // Unlike a price record's status, a missing one has no default here and fails.
    if (core::to_upper(field(rule, "status")) != "VERIFIED") return false;
    if (field(rule, "source").empty() || !evidence_present(rule) || field(rule, "version").empty()) return false;
    const std::string region = field(rule, "region");
    if (region.empty() || region != basis.region) return false;
    const auto from = date_of(first_field(rule, {"effective_from", "effective_date", "as_of", "start_date"}));
    if (!from) return false;
    const auto until = date_of(first_field(rule, {"effective_until", "valid_until", "end_date"}));
    if (until && *from > *until) return false;
    // Without a basis date only the rule's own period is tested. With one, the period includes
    // both ends: from 20240101 until 20241231 covers a basis date of 20241231.
    if (basis.as_of) {
        if (*from > *basis.as_of) return false;
        if (until && *until < *basis.as_of) return false;
    }
    return true;
}

bool currency_matches(const Json& profile, const PricingBasis& basis) {
    const std::string currency = field(profile, "currency");
    // A profile that names no currency adopts the basis currency and therefore matches; one that
    // names a currency must agree, in any letter case.
    return (currency.empty() ? basis.currency : core::to_upper(currency)) == basis.currency;
}

bool fee_profile_formal(const Json& profile, const PricingBasis& basis) {
    // The map test stands first so that the field reads are reached only for a map.
    return profile.is_object() && !first_field(profile, {"profile_id", "fee_profile_id", "name"}).empty() &&
           versioned_rule_valid(profile, basis) && currency_matches(profile, basis);
}

bool tax_profile_formal(const Json& profile, const PricingBasis& basis) {
    // Beyond what the fee profile needs, a tax profile must state what the tax is computed on and
    // a rate from 0 up to but not including 1.
    return profile.is_object() && !first_field(profile, {"rule_id", "tax_rule_id"}).empty() &&
           !first_field(profile, {"base", "tax_base"}).empty() && rate_valid(core::get(profile, "rate")) &&
           versioned_rule_valid(profile, basis) && currency_matches(profile, basis);
}

// Goes further than the two profile checks: there must be fee rules, each valid in itself, and the
// rules, fee profile and tax profile must all carry one version, so that settings from different
// releases cannot be mixed.
bool fee_rules_complete(const Json& context, const PricingBasis& basis) {
    const Json& rules = core::get(context, "fee_rules");
    const Json& fee_profile = core::get(context, "fee_profile");
    const Json& tax_profile = core::get(context, "tax_profile");
    if (!non_empty_list(rules) || !tax_profile.is_object()) return false;
    if (!fee_profile_formal(fee_profile, basis) || !tax_profile_formal(tax_profile, basis)) return false;

    const std::string version = field(fee_profile, "version");
    std::set<std::string> ids;
    std::set<std::string> names;
    for (const Json& rule : rules) {
        if (!rule.is_object()) return false;
        const std::string id = first_field(rule, {"rule_id", "id"});
        if (id.empty() || !ids.insert(id).second) return false;
        if (field(rule, "base").empty() || !rate_valid(core::get(rule, "rate"))) return false;
        if (!versioned_rule_valid(rule, basis) || field(rule, "version") != version) return false;
        // Names are collected because the tax base may refer to a fee rule by name. An unnamed
        // rule adds an empty text, which cannot match: tax_profile_formal has already required a
        // non-empty base.
        names.insert(field(rule, "name"));
    }
    if (field(tax_profile, "version") != version) return false;
    const std::string tax_base = first_field(tax_profile, {"base", "tax_base"});
    // The base is one of three fixed terms or the exact name of a rule above; letter case counts.
    return tax_base == "subtotal" || tax_base == "before_tax" || tax_base == "direct_cost" || names.count(tax_base) > 0;
}

// ---- calculation ------------------------------------------------------------------

bool pricing_calculation_complete(const Json& context) {
    // Tests the arithmetic alone: non-negative amounts on the lines and a stated total that agrees
    // with their sum. Where the figures came from is left to the lineage and audit checks.
    const Json& lines = core::get(context, "computed_lines");
    const Json& totals = core::get(context, "totals");
    if (!non_empty_map(lines) || !non_empty_map(totals)) return false;
    // decimal_of already absorbs unreadable values; this guard covers the addition and comparison.
    try {
        Decimal sum;
        for (const Json& line : lines) {
            if (!line.is_object() || core::to_upper(field(line, "status")) == "ERROR" || is_set(line, "errors")) {
                return false;
            }
            const auto amount = decimal_of(core::get(line, "amount"));
            if (!amount || amount->is_negative()) return false;
            sum = sum + *amount;
        }
        // A present amount decides even when it is null; total is read only when the key amount is
        // absent.
        const auto total =
            decimal_of(core::has_key(totals, "amount") ? core::get(totals, "amount") : core::get(totals, "total"));
        if (!total || total->is_negative()) return false;
        static const Decimal TOLERANCE = Decimal::from_text("0.01");
        // Allows for rounding of the stated total. Lines of 10.004 and 20.004 sum to 30.008: a
        // total of 30.01 is off by 0.002 and passes, 30.02 is off by 0.012 and fails.
        return (*total - sum).copy_abs() <= TOLERANCE;
    } catch (const core::ValueError&) {
        return false;
    }
}

// Requires a computed line for exactly the proposed work items, and on each line its prices, its
// resource usage and an audit chain that verify_chain accepts.
bool calculation_lineage_complete(const Json& context, const std::vector<std::string>& proposal_ids) {
    const Json& lines = core::get(context, "computed_lines");
    if (!lines.is_object()) return false;
    std::set<std::string> keys;
    for (const auto& item : lines.items()) keys.insert(item.key());
    if (keys != std::set<std::string>(proposal_ids.begin(), proposal_ids.end())) return false;
    for (const Json& line : lines) {
        // Stricter than pricing_calculation_complete, which refuses only ERROR: a line without a
        // status passes there and fails here.
        if (!line.is_object() || core::to_upper(field(line, "status")) != "CALCULATED" || is_set(line, "errors")) {
            return false;
        }
        const Json& chain = core::get(line, "audit_chain");
        if (!non_empty_list(core::get(line, "used_prices")) || !non_empty_list(chain)) return false;
        if (resource_usages(line).empty() || !verify_chain(chain).valid) return false;
    }
    return true;
}

// Concerns the chain of the whole calculation, apart from the chains on the single lines. Besides
// verifying the chain, it recomputes the fingerprint from the supplied payload, so a payload
// changed after fingerprinting no longer matches.
bool audit_chain_complete(const Json& context) {
    const Json& chain = core::get(context, "audit_chain");
    const std::string supplied = first_field(context, {"calculation_fingerprint", "fingerprint"});
    const Json& payload = core::truthy_at(context, "calculation_fingerprint_payload")
                              ? core::get(context, "calculation_fingerprint_payload")
                              : core::get(context, "fingerprint_payload");
    if (!non_empty_list(chain) || supplied.empty() || !payload.is_object()) return false;
    if (!verify_chain(chain).valid) return false;
    for (const Json& record : chain) {
        if (is_set(record, "test_only")) return false;
    }
    // Exact comparison: the fingerprint is lower-case hex, and another spelling is another value.
    return fingerprint(payload) == supplied;
}

// True when some map at any depth is flagged as test data.
bool contains_test_data(const Json& root) {
    // An explicit stack instead of recursion, so deeply nested input does not consume the call
    // stack. Visiting order does not matter because one hit settles the answer.
    std::vector<const Json*> pending{&root};
    while (!pending.empty()) {
        const Json* value = pending.back();
        pending.pop_back();
        if (value->is_object() && test_data(*value)) return true;
        if (value->is_object() || value->is_array()) {
            for (const Json& child : *value) pending.push_back(&child);
        }
    }
    return false;
}

// ---- the report -------------------------------------------------------------------

struct Finding {
    // Must equal a key of the checks map in build_formal_readiness_report; a misspelt key would
    // read as failed and warn on every run.
    const char* check;
    const char* warning;
    const char* next_action;
};

// The checks that warn, in the order their texts are listed (fee and tax
// before price compliance, unlike the checks map).
// clang-format off
static const Finding WARNING_ROWS[] = {
    {"pdf_evidence_complete", "原书页级证据未完整闭环", "补齐清单和定额原书页证据"},
    {"verified_relation_complete", "清单与主定额的 VERIFIED 关系未完整闭环", "补齐人工核验的清单-定额关系"},
    {"quantity_present", "未提供每个施工事项的工程量和单位", "录入工程量、单位及计算口径"},
    {"quantity_coverage_complete", "工程量没有与全部施工事项一一对应", "确保每个施工事项恰有一套工程量、单位和计算口径"},
    {"material_price_present", "未提供人材机价格口径", "导入带来源和日期的人材机价格"},
    {"fee_tax_present", "未提供取费和税金口径", "配置取费、规费、利润和税金参数"},
    {"price_source_compliant", "价格来源或审核状态不满足正式要求", "补齐价格来源、证据、审核和版本"},
    {"used_price_provenance_complete", "计算结果没有闭环到实际使用的正式价格记录", "为每条计算结果保存实际使用的价格 ID、来源、版本和审核证据"},
    {"fee_rules_complete", "取费规则没有形成可验证的版本化配置", "提供已审核的取费、规费、利润和税金规则"},
    {"pricing_calculation_complete", "尚未形成可审计的综合单价、合价和汇总金额", "完成定额量、人材机、取费、税金和金额计算并保存计算链"},
    {"calculation_lineage_complete", "计算行缺少资源使用记录或逐行审计链", "保存每个施工事项的计算状态、实际价格记录和审计节点"},
    {"audit_chain_complete", "计算审计链或计算指纹不完整", "保存输入、公式、中间值、版本和最终指纹"},
    {"test_data_absent", "当前结果包含测试数据或测试规则", "替换为正式审核数据后再申请正式输出"},
};
// clang-format on

std::vector<const Json*> considered(const Json& result, std::string_view key) {
    // Entries marked _display_suppressed are left out here, and so out of the checks and counts
    // built on these lists. contains_test_data still sees them, since it walks the whole result.
    std::vector<const Json*> out;
    for (const Json& entry : core::get_list(result, key)) {
        if (entry.is_object() && !is_set(entry, "_display_suppressed")) out.push_back(&entry);
    }
    return out;
}

// Holds when work items and named proposals pair off one to one. For items A and B, proposals A, A
// fail because the set has one entry against two ids, and proposals A, C fail because the sets
// differ.
bool item_mapping_complete(const std::vector<const Json*>& work_items, const std::vector<std::string>& proposal_ids) {
    if (work_items.empty()) return false;
    std::set<std::string> item_ids;
    for (const Json* item : work_items) {
        const std::string id = field(*item, "id");
        if (id.empty() || !item_ids.insert(id).second) return false;
    }
    const std::set<std::string> named(proposal_ids.begin(), proposal_ids.end());
    return named.size() == proposal_ids.size() && named == item_ids;
}

bool pdf_evidence_complete(const std::vector<const Json*>& proposals) {
    if (proposals.empty()) return false;
    for (const Json* proposal_ptr : proposals) {
        const Json& proposal = *proposal_ptr;
        const Json& pages = core::get(proposal, "evidence_pages");
        const Json& lines = core::get(proposal, "quota_lines");
        // A proposal still awaiting source review fails here as a warning, and separately raises a
        // blocking reason through source_review_clear.
        if (field(proposal, "data_basis") != "pdf_verified_relation" || !is_set(proposal, "evidence_located") ||
            !non_empty_list(pages) || is_set(proposal, "source_review_required") || !non_empty_list(lines)) {
            return false;
        }
        for (const Json& line : lines) {
            if (!line.is_object()) return false;
            if (!non_empty_list(core::get(line, "evidence_pages")) && !non_empty_list(pages)) return false;
        }
    }
    return true;
}

bool verified_relation_complete(const std::vector<const Json*>& proposals) {
    if (proposals.empty()) return false;
    for (const Json* proposal_ptr : proposals) {
        const Json& proposal = *proposal_ptr;
        const Json& lines = core::get(proposal, "quota_lines");
        if (!non_empty_list(lines)) return false;
        // Counted per proposal: exactly one quota line must be the main one, so a main line with
        // two others passes, while no main line or two of them fail.
        int main_lines = 0;
        for (const Json& line : lines) {
            if (!line.is_object()) return false;
            if (field(line, "role") == "main") ++main_lines;
            // A line without its own data basis inherits the proposal's; a basis stated on the
            // line takes precedence.
            std::string basis = field(line, "data_basis");
            if (basis.empty()) basis = field(proposal, "data_basis");
            if (field(line, "source_link_record_id").empty() || basis != "pdf_verified_relation" ||
                core::to_upper(field(line, "review_status")) != "VERIFIED") {
                return false;
            }
        }
        if (main_lines != 1) return false;
    }
    return true;
}

}  // namespace

// The base class is initialised before report_, so the message is built from the report before its
// contents are moved into the member. Moving it earlier would leave no reasons to read.
FormalOutputBlocked::FormalOutputBlocked(Json report)
    : core::ValueError([&report] {
          const std::vector<std::string> reasons = core::get_text_list(report, "blocking_reasons");
          // The list is empty when only warnings stand in the way of formal output, hence the
          // general text.
          return reasons.empty() ? std::string("当前结果尚未满足正式成果输出条件") : core::join(reasons, "; ");
      }()),
      report_(std::move(report)) {}

Json build_formal_readiness_report(const Json& result, const Json& pricing_context) {
    // Stands in for a context that is not a map, static so that the reference stays valid. The
    // price, fee and calculation checks then find no data and fail.
    static const Json EMPTY = Json::object();
    const Json& context = pricing_context.is_object() ? pricing_context : EMPTY;

    const std::vector<const Json*> proposals = considered(result, "proposals");
    const std::vector<const Json*> work_items = considered(result, "work_items");
    std::vector<std::string> proposal_ids;
    for (const Json* proposal : proposals) {
        std::string id = field(*proposal, "work_item_id");
        if (!id.empty()) proposal_ids.push_back(std::move(id));
    }
    const bool have_proposals = !proposals.empty();
    const PricingBasis basis = pricing_basis(context);
    const std::vector<const Json*> records = price_records(context);

    // Starts from the pairing of items and proposals, so a work item without a proposal counts as
    // unconfirmed even when every existing proposal is confirmed.
    bool all_confirmed = item_mapping_complete(work_items, proposal_ids);
    // This and the next two flags start from have_proposals; starting from true would let an empty
    // result pass them without anything being tested.
    bool structure_valid = have_proposals;
    bool quantities_present = have_proposals;
    bool review_clear = have_proposals;
    for (const Json* proposal : proposals) {
        all_confirmed = all_confirmed && is_set(*proposal, "confirmed");
        structure_valid = structure_valid && proposal_confirmable(*proposal);
        quantities_present =
            quantities_present && has_valid_quantity(*proposal, field(*proposal, "work_item_id"), context);
        review_clear = review_clear && !is_set(*proposal, "source_review_required");
    }

    // Asks merely whether some price data exists, as a record list or as a non-empty price map.
    // Whether it is acceptable is judged by price_source_compliant, so the two can differ.
    bool prices_present = !records.empty();
    for (std::string_view key : {"material_prices", "labor_prices", "machine_prices", "resource_prices", "prices"}) {
        prices_present = prices_present || non_empty_map(core::get(context, key));
    }

    Json checks = Json::object();
    checks["all_proposals_confirmed"] = all_confirmed;
    checks["proposal_structure_valid"] = structure_valid;
    checks["pdf_evidence_complete"] = pdf_evidence_complete(proposals);
    checks["verified_relation_complete"] = verified_relation_complete(proposals);
    checks["quantity_present"] = quantities_present;
    checks["quantity_coverage_complete"] = quantity_coverage_complete(proposal_ids, context);
    checks["material_price_present"] = prices_present;
    checks["price_source_compliant"] = price_sources_compliant(records, basis);
    checks["used_price_provenance_complete"] = used_price_provenance_complete(context, records);
    // Covers the two profiles only. fee_rules_complete repeats these tests and adds the rule list,
    // so it cannot pass when this one fails.
    checks["fee_tax_present"] = fee_profile_formal(core::get(context, "fee_profile"), basis) &&
                                tax_profile_formal(core::get(context, "tax_profile"), basis);
    checks["fee_rules_complete"] = fee_rules_complete(context, basis);
    checks["pricing_calculation_complete"] = pricing_calculation_complete(context);
    checks["calculation_lineage_complete"] = calculation_lineage_complete(context, proposal_ids);
    checks["audit_chain_complete"] = audit_chain_complete(context);
    // One flagged map anywhere in either input is enough to rule out formal output, even on a
    // record that no line uses.
    checks["test_data_absent"] = !contains_test_data(result) && !contains_test_data(context);
    checks["source_review_clear"] = review_clear;

    // Evidence coverage.
    long long confirmed = 0, verified_lines = 0, machine_lines = 0;
    // These counts are informative: the status below does not depend on them. A line can add to
    // both line counters, as its review status and source status are read separately.
    for (const Json* proposal : proposals) {
        if (is_set(*proposal, "confirmed")) ++confirmed;
        for (const Json& line : core::get_list(*proposal, "quota_lines")) {
            if (!line.is_object()) continue;
            if (core::to_upper(field(line, "review_status")) == "VERIFIED") ++verified_lines;
            if (core::to_lower(field(line, "source_status")) == "machine_candidate") ++machine_lines;
        }
    }
    // A set, so a price used by five lines counts once.
    std::set<std::string> used_price_ids;
    for (const Json& line : core::get_map(context, "computed_lines")) {
        for (const Json& price : core::get_list(line, "used_prices")) {
            if (price.is_object()) used_price_ids.insert(price_id(price));
        }
    }
    const Json& quantities = core::get(context, "quantities");
    const Json& fee_rules = core::get(context, "fee_rules");
    Json coverage = Json::object();
    coverage["work_item_count"] = static_cast<long long>(work_items.size());
    coverage["proposal_count"] = static_cast<long long>(proposals.size());
    coverage["confirmed_proposal_count"] = confirmed;
    coverage["verified_quota_line_count"] = verified_lines;
    coverage["machine_candidate_line_count"] = machine_lines;
    coverage["quantity_item_count"] = quantities.is_object() ? static_cast<long long>(quantities.size()) : 0LL;
    coverage["price_record_count"] = static_cast<long long>(records.size());
    coverage["used_price_record_count"] = static_cast<long long>(used_price_ids.size());
    coverage["fee_rule_count"] = fee_rules.is_array() ? static_cast<long long>(fee_rules.size()) : 0LL;

    // Reasons, warnings and next actions.
    std::vector<std::string> blocking, warnings, next_actions;
    // Needs no wording for which cause applied: unconfirmed proposals and a failed pairing give
    // the same reason.
    if (!all_confirmed) {
        blocking.emplace_back("整单尚未完成逐项人工确认");
        next_actions.emplace_back("完成所有施工事项的清单与定额确认");
    }
    if (!structure_valid) blocking.emplace_back("清单/定额组合未通过结构化确认门禁");
    if (!review_clear) blocking.emplace_back("仍有资料依据需要人工复核");
    // The three checks without a row (confirmation, structure and source review) are those handled
    // above as blocking reasons.
    for (const Finding& row : WARNING_ROWS) {
        if (core::truthy_at(checks, row.check)) continue;
        warnings.emplace_back(row.warning);
        next_actions.emplace_back(row.next_action);
    }
    blocking = core::dedupe(blocking);
    warnings = core::dedupe(warnings);
    next_actions = core::dedupe(next_actions);

    bool all_checks = true;
    // Computed over the whole map, so a check added above takes part in the formal status at once,
    // even before it has a warning row.
    for (const Json& passed : checks) all_checks = all_checks && passed.is_boolean() && passed.get<bool>();
    std::string_view status = READY_FOR_INTERNAL_PRICING;
    // Blocking is tested first, so passing checks cannot override it. Confirmed, well-formed
    // proposals with no prices yet have warnings but no blocking reason and keep the
    // internal-pricing status set above.
    if (!have_proposals || !blocking.empty()) {
        status = BLOCKED;
    } else if (all_checks) {
        status = READY_FOR_FORMAL_OUTPUT;
    }

    Json report = Json::object();
    report["status"] = std::string(status);
    // Moves checks away, so anything that reads them, such as the warning loop and all_checks, has
    // to come earlier.
    report["checks"] = std::move(checks);
    report["evidence_coverage"] = std::move(coverage);
    report["blocking_reasons"] = core::to_json_list(blocking);
    report["warnings"] = core::to_json_list(warnings);
    report["next_actions"] = core::to_json_list(next_actions);
    report["formal_output_allowed"] = status == READY_FOR_FORMAL_OUTPUT;
    // Formal readiness includes internal pricing, so both flags are true at the highest status and
    // both are false when blocked.
    report["internal_pricing_allowed"] = status == READY_FOR_INTERNAL_PRICING || status == READY_FOR_FORMAL_OUTPUT;
    return report;
}

// The enforcing form of the report: the caller either gets a report that allows formal output or
// an exception.
Json require_formal_output(const Json& result, const Json& pricing_context) {
    Json report = build_formal_readiness_report(result, pricing_context);
    // The report moves into the exception, so a handler has the checks, warnings and next actions
    // without building it again.
    if (!core::truthy_at(report, "formal_output_allowed")) throw FormalOutputBlocked(std::move(report));
    return report;
}

}  // namespace yh::pipeline
