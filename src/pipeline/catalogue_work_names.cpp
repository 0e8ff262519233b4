#include "pipeline/catalogue_work_names.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/text.h"
#include "pipeline/catalogue_names.h"
#include "pipeline/lexicon.h"
#include "pipeline/span_text.h"
#include "pipeline/trade_vocabulary.h"

namespace yh::pipeline::detail {

namespace {

// A word that may stand for a work: two CJK characters or more, and no word
// that only says where, of what or how.
bool work_word(const std::u32string& word) {
    if (word.size() < 2 || !std::all_of(word.begin(), word.end(), [](char32_t c) { return core::is_cjk(c); })) {
        return false;
    }
    const std::string text = core::from_u32(word);
    return !is_action_term(text) && !is_material_word(text) && !place_words().holds(text) &&
           !material_words().holds(text) && !plain_words().holds(text) && !method_words().holds(text);
}

// The last word of a name, less a work that ends it (插座安装 is 插座).
std::u32string head_word(const std::u32string& name) {
    const SpanText reading(core::from_u32(name));
    std::vector<std::u32string> words = reading.words();
    while (!words.empty() && (words.back().empty() || !core::is_cjk(words.back().back()) ||
                              is_action_term(core::from_u32(words.back())))) {
        words.pop_back();
    }
    return words.empty() ? std::u32string() : words.back();
}

class CatalogueWorkNames final : public WorkNames {
  public:
    explicit CatalogueWorkNames(std::shared_ptr<const catalogue::NameIndex> index) : index_(std::move(index)) {
        const auto add = [this](const std::u32string& name) {
            if (!work_word(name)) return;
            longest_ = std::max(longest_, name.size());
            names_.insert(name);
        };
        for (const catalogue::BillName& bill : index_->bills) {
            const auto bill_names = names_of(bill.title);
            for (const auto& name : bill_names->names) {
                add(name);
                add(head_word(name));
            }
            for (const auto& spelling : bill_names->whole) whole_names_.push_back(spelling);
        }
        std::unordered_set<std::string> seen;
        for (const catalogue::LinkedQuotaName& link : index_->linked_quotas) {
            if (!seen.insert(link.quota_title).second) continue;
            for (const std::string& word : quota_head_words(link.quota_title)) {
                const std::u32string name = SpanText(word).chars();
                add(name);
                add(head_word(name));
                whole_names_.push_back(name);
            }
        }
        std::sort(whole_names_.begin(), whole_names_.end());
        whole_names_.erase(std::unique(whole_names_.begin(), whole_names_.end()), whole_names_.end());
    }

    bool names_work(std::string_view text) const override {
        const SpanText reading(read_through_thesaurus(text, std::nullopt).text);
        const std::u32string& chars = reading.chars();
        for (std::size_t at = 0; at < chars.size(); ++at) {
            for (std::size_t n = 2; n <= longest_ && at + n <= chars.size(); ++n) {
                if (names_.count(chars.substr(at, n)) && reading.stands_alone(at, at + n)) return true;
            }
        }
        return false;
    }

    bool joins_one_name(std::string_view left, std::string_view joining, std::string_view right) const override {
        const std::u32string l = SpanText(left).chars();
        const std::u32string r = SpanText(right).chars();
        const std::u32string join = core::to_u32(joining);
        if (l.empty() || r.empty()) return false;
        const std::u32string probe = l.substr(l.size() - std::min<std::size_t>(2, l.size())) + join +
                                     r.substr(0, std::min<std::size_t>(2, r.size()));
        return std::any_of(whole_names_.begin(), whole_names_.end(),
                           [&probe](const std::u32string& name) { return name.find(probe) != std::u32string::npos; });
    }

  private:
    std::shared_ptr<const catalogue::NameIndex> index_;
    std::unordered_set<std::u32string> names_;
    std::vector<std::u32string> whole_names_;
    std::size_t longest_ = 0;
};

}  // namespace

std::shared_ptr<const WorkNames> catalogue_work_names(const std::shared_ptr<const catalogue::NameIndex>& index) {
    if (!index) return nullptr;
    static std::mutex mutex;
    static std::vector<std::pair<std::shared_ptr<const catalogue::NameIndex>, std::shared_ptr<const WorkNames>>> built;
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [known, names] : built) {
        if (known == index) return names;
    }
    // An index is kept per catalogue file and edition; a few at most.
    if (built.size() >= 8) built.erase(built.begin());
    built.emplace_back(index, std::make_shared<const CatalogueWorkNames>(index));
    return built.back().second;
}

}  // namespace yh::pipeline::detail
