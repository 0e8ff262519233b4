#include "catalogue/scans/name_index.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "catalogue/scans/file_stamp.h"
#include "catalogue/knowledge.h"
#include "catalogue/store.h"
#include "core/text.h"

namespace yh::catalogue {

namespace {

std::shared_ptr<const NameIndex> read_index(const Connection& connection, const std::string& standard_edition) {
    auto index = std::make_shared<NameIndex>();
    Statement bills = connection.prepare(
        "SELECT code, name, discipline FROM bill_items WHERE standard_edition = ? ORDER BY code, item_id");
    bills.bind(1, standard_edition);
    while (bills.step()) {
        if (bills.is_null(0) || bills.is_null(1)) continue;
        index->bills.push_back({bills.text(0), bills.text(1), bills.is_null(2) ? "" : bills.text(2)});
    }
    // The features each bill's record prints (its work content lists what
    // every such bill holds, formwork of concrete among it: no evidence of
    // which work a description means).
    std::map<std::string, std::string> features;
    Statement records = connection.prepare(
        "SELECT code, text FROM chunks WHERE chunk_type = 'bill_item' AND edition = ? AND code IS NOT NULL");
    records.bind(1, standard_edition);
    // Only the one line is wanted: found by its heading and colon (full-width
    // or ASCII), not by reading every section of thousands of records.
    constexpr std::string_view LABEL = "项目特征";
    while (records.step()) {
        if (records.is_null(1)) continue;
        const std::string record = records.text(1);
        const std::size_t at = record.find(LABEL);
        if (at == std::string::npos) continue;
        std::size_t from = at + LABEL.size();
        if (record.compare(from, 3, "：") == 0) {
            from += 3;
        } else if (record.compare(from, 1, ":") == 0) {
            from += 1;
        } else {
            continue;
        }
        const std::size_t end = record.find('\n', from);
        features[normalize_code(core::Json(records.text(0)))] =
            core::strip(record.substr(from, end == std::string::npos ? std::string::npos : end - from));
    }
    for (BillName& bill : index->bills) {
        if (const auto it = features.find(normalize_code(core::Json(bill.code))); it != features.end()) {
            bill.features = it->second;
        }
    }
    Statement links = connection.prepare(
        "SELECT b.code, b.discipline, l.quota_kind_id, l.quota_code, l.quota_title, l.condition_text "
        "FROM bill_quota_links l "
        "JOIN bill_items b "
        "ON b.item_id = l.bill_item_id AND b.standard_edition = l.link_edition "
        "WHERE l.link_edition = ? ORDER BY l.link_id");
    links.bind(1, standard_edition);
    while (links.step()) {
        if (links.is_null(0) || links.is_null(4)) continue;
        index->links_of_bill[links.text(0)].push_back(index->linked_quotas.size());
        index->linked_quotas.push_back({links.text(0), links.is_null(1) ? "" : links.text(1),
                                        links.is_null(2) ? 0 : links.integer(2), links.is_null(3) ? "" : links.text(3),
                                        links.text(4), links.is_null(5) ? "" : links.text(5)});
    }
    // A name's bracketed words are read inside it too (混凝土墩（台）盖梁
    // writes 墩台 and 台盖): the item's reading drops the brackets alike.
    const auto add_pairs = [&index](const std::string& text) {
        std::u32string chars = core::to_u32(text);
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t i = 0; i + 1 < chars.size(); ++i) {
                if (core::is_cjk(chars[i]) && core::is_cjk(chars[i + 1])) {
                    index->written_pairs.insert(chars.substr(i, 2));
                }
            }
            const auto bracket = [](char32_t c) { return c == U'（' || c == U'）' || c == U'(' || c == U')'; };
            if (std::none_of(chars.begin(), chars.end(), bracket)) break;
            std::erase_if(chars, bracket);
        }
    };
    for (const BillName& bill : index->bills) add_pairs(bill.title);
    for (const LinkedQuotaName& link : index->linked_quotas) {
        add_pairs(link.quota_title);
        add_pairs(link.condition);
    }
    return index;
}

}  // namespace

std::vector<std::string> linked_quota_titles(const NameIndex& index, std::string_view bill_code, std::size_t limit) {
    std::vector<std::string> titles;
    const auto it = index.links_of_bill.find(std::string(bill_code));
    if (it == index.links_of_bill.end()) return titles;
    for (const std::size_t at : it->second) {
        if (titles.size() >= limit) break;
        const std::string& title = index.linked_quotas[at].quota_title;
        if (std::find(titles.begin(), titles.end(), title) == titles.end()) titles.push_back(title);
    }
    return titles;
}

std::shared_ptr<const NameIndex> name_index(const std::string& standard_edition) {
    Connection connection = connect_database();
    const detail::FileStamp stamp = detail::file_stamp(connection);
    using Kept = std::pair<detail::FileStamp, std::shared_ptr<const NameIndex>>;
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, Kept> kept;
    const auto key = std::make_pair(stamp.path, standard_edition);
    const auto known = [&]() -> std::shared_ptr<const NameIndex> {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = kept.find(key);
        if (it != kept.end() && it->second.first == stamp && !stamp.path.empty()) return it->second.second;
        return nullptr;
    };
    if (auto index = known()) return index;
    // One index is read at a time: a caller that comes while it is read
    // (the analysis reads it early beside its other work) waits for it and
    // takes that one, instead of reading its own, so that everything built
    // from the index and kept by it is built once.
    static std::mutex reading;
    std::lock_guard<std::mutex> one_reading(reading);
    if (auto index = known()) return index;
    std::shared_ptr<const NameIndex> index = read_index(connection, standard_edition);
    std::lock_guard<std::mutex> lock(mutex);
    kept[key] = {stamp, index};
    return index;
}

}  // namespace yh::catalogue
