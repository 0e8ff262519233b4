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
#include <vector>

namespace yh::catalogue {

struct BillName {
    std::string code;
    std::string title;
    std::string discipline;
};

// A quota as a link names it (its kind, code and title), with the code and
// discipline of the link's bill.
struct LinkedQuotaName {
    std::string bill_code;
    std::string bill_discipline;
    long long quota_kind_id = 0;
    std::string quota_code;
    std::string quota_title;
};

struct NameIndex {
    std::vector<BillName> bills;                 // in code order
    std::vector<LinkedQuotaName> linked_quotas;  // in link order
};

// The index of the standard edition in the catalogue in use. Errors of the
// catalogue store propagate.
std::shared_ptr<const NameIndex> name_index(const std::string& standard_edition);

}  // namespace yh::catalogue
