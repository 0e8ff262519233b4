#pragma once
// The names the catalogue gives its work, for the analysis to find what a
// description names word for word: every bill item of a standard edition,
// and every quota title a bill-to-quota link of that edition names with the
// bill it belongs to. The full-text recall misses short names (a trigram
// index finds nothing for 平板 or 配管) and names that rank below its cut;
// with this index the analysis asks for those bills by code.
//
// Read once per catalogue file (path, size and modification time) and
// standard edition, and kept for the process.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace yh::catalogue {

struct BillName {
    std::string code;
    std::string title;
    std::string discipline;
    // The features the bill's own record prints (项目特征), empty where it
    // prints none (filled once every bill is read).
    std::string features = {};
};

// A quota as a link names it (its kind, code and title), with the code and
// discipline of the link's bill.
struct LinkedQuotaName {
    std::string bill_code;
    std::string bill_discipline;
    long long quota_kind_id = 0;
    std::string quota_code;
    std::string quota_title;
    std::string condition = {};  // when the link applies, as the link states it
};

struct NameIndex {
    std::vector<BillName> bills;                 // in code order
    std::vector<LinkedQuotaName> linked_quotas;  // in link order
    // Where each bill's links stand in `linked_quotas`, by bill code.
    std::unordered_map<std::string, std::vector<std::size_t>> links_of_bill;
    // Every pair of neighbouring CJK characters the bill names, linked quota
    // titles and link conditions write: the words of a description the
    // catalogue can answer at all.
    std::unordered_set<std::u32string> written_pairs;
};

// The distinct quota titles linked to the bill of `bill_code`, in link
// order, at most `limit` of them.
std::vector<std::string> linked_quota_titles(const NameIndex& index, std::string_view bill_code, std::size_t limit);

// The index of the standard edition in the catalogue in use. Errors of the
// catalogue store propagate.
std::shared_ptr<const NameIndex> name_index(const std::string& standard_edition);

}  // namespace yh::catalogue
