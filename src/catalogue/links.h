#pragma once
// Bill-to-quota links: which quota items a bill item of one standard edition
// is priced with, joined with the quota data of the chosen quota edition.
//
// Each link becomes a BillQuotaLink map (type "bill_quota_link"): the link's
// factor and condition, the joined quota's code, title, unit, page and
// source, the bill it belongs to, the display fields, the verified relation
// evidence of the knowledge manifest (or the mark that there is none) and
// the quota's work content. A link whose quota is missing from the quota
// edition is not returned.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/store.h"
#include "core/json.h"

namespace yh::catalogue {

inline constexpr int DEFAULT_BILL_LINK_LIMIT = 200;
inline constexpr int MAX_BILL_LINK_LIMIT = 500;

// The links of every bill candidate, bill by bill, at most `limit` per bill
// (clamped to 1..500), ordered by factor (null first) and link id. An empty
// bill list returns nothing without opening the catalogue; otherwise the
// function opens its own connection and closes it. Database errors and a
// PolicyViolation of the evidence check propagate.
std::vector<Json> load_bill_links(const std::vector<Json>& bills, std::string_view quota_edition,
                                  std::string_view standard_edition,
                                  const std::optional<std::string>& discipline = std::nullopt,
                                  int limit = DEFAULT_BILL_LINK_LIMIT);

namespace detail {

// The work of load_bill_links on the caller's connection, with the per-bill
// limit as given (at least one row). A bill whose chunk id is not
// "bill:<edition>:<item id>" is skipped.
std::vector<Json> load_links(const Connection& connection, const std::vector<Json>& bills,
                             std::string_view quota_edition, std::string_view standard_edition,
                             const std::optional<std::string>& discipline, int limit);

// Bill candidates and their per-bill link limit.
struct BillList {
    const std::vector<Json>* bills;
    int limit;
};

// The links of several bill lists with one read of the link table: one list
// of links per bill list, as load_links would give it.
std::vector<std::vector<Json>> load_links_batch(const Connection& connection, const std::vector<BillList>& lists,
                                                std::string_view quota_edition, std::string_view standard_edition,
                                                const std::optional<std::string>& discipline);

// Test seam: how many link and quota statements of this process ran by the
// rowids of their candidate rows.
int rowid_lookup_runs_for_testing();

}  // namespace detail

}  // namespace yh::catalogue
