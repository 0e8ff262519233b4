#include "pipeline/catalogue_work_names.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/text.h"
#include "pipeline/bill_form.h"
#include "pipeline/catalogue_names.h"
#include "pipeline/clause_reading.h"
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
    if (words.empty()) return {};
    // A run of single characters the dictionary does not know (刷/油 of
    // 管道刷油) is one word, and a last character alone is the head noun of
    // the word before it (线 of 块料踢脚/线 makes 踢脚线).
    std::u32string head = words.back();
    for (std::size_t k = words.size() - 1; head.size() < 4 && k > 0 && words[k].size() == 1 && words[k - 1].size() == 1;
         --k) {
        head = words[k - 1] + head;
    }
    if (head.size() == 1 && words.size() >= 2 && core::is_cjk(words[words.size() - 2].back()) &&
        words[words.size() - 2].size() + 1 <= 4) {
        head = words[words.size() - 2] + head;
    }
    return head;
}

class CatalogueWorkNames final : public WorkNames {
  public:
    explicit CatalogueWorkNames(std::shared_ptr<const catalogue::NameIndex> index)
        : index_(std::move(index)), forms_(bill_forms(index_)) {
        const auto add = [this](const std::u32string& name) {
            if (!work_word(name)) return;
            longest_ = std::max(longest_, name.size());
            names_.insert(name);
        };
        for (const catalogue::BillName& bill : index_->bills) {
            if (!bill.features.empty()) features_[bill.code] = SpanText(bill.features).chars();
            titles_[bill.code] = bill.title;
            const auto bill_names = names_of(bill.title);
            for (const auto& name : bill_names->names) {
                add(name);
                add(head_word(name));
                if (name.size() >= 2 && work_word(name)) {
                    std::vector<std::string>& codes = codes_by_name_[name];
                    if (std::find(codes.begin(), codes.end(), bill.code) == codes.end()) codes.push_back(bill.code);
                }
            }
            for (const auto& spelling : bill_names->whole) {
                for (std::size_t n = 2; n <= std::min<std::size_t>(4, spelling.size() - 1); ++n) {
                    if (is_action_term(core::from_u32(spelling.substr(0, n))))
                        verb_openings_.insert(spelling.substr(0, n));
                }
                whole_names_.push_back(spelling);
                if (spelling.size() >= 2) {
                    codes_by_spelling_[spelling].push_back(bill.code);
                    longest_ = std::max(longest_, spelling.size());
                }
                // A bill's whole name is work of its own even where it is a
                // material's name too (石灰稳定土, 水泥稳定碎石).
                if (spelling.size() >= 3 &&
                    std::all_of(spelling.begin(), spelling.end(), [](char32_t c) { return core::is_cjk(c); })) {
                    bill_titles_.insert(spelling);
                    longest_ = std::max(longest_, spelling.size());
                }
            }
        }
        // The head words of each quota title, read once a title.
        std::unordered_map<std::string, std::vector<std::u32string>> words_of_title;
        for (const catalogue::LinkedQuotaName& link : index_->linked_quotas) {
            auto [it, fresh] = words_of_title.try_emplace(link.quota_title);
            if (fresh) {
                for (const std::string& word : quota_head_words(link.quota_title)) {
                    std::u32string name = SpanText(word).chars();
                    if (name.size() >= 2 && work_word(name)) it->second.push_back(std::move(name));
                }
            }
            for (const std::u32string& name : it->second) {
                std::vector<std::string>& codes = codes_by_quota_word_[name];
                if (std::find(codes.begin(), codes.end(), link.bill_code) == codes.end())
                    codes.push_back(link.bill_code);
            }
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
            // A list a quota title writes in one phrase (砖、混凝土结构暗配)
            // is one feature of its work, not two works.
            for (const std::string& phrase : core::split_whitespace(link.quota_title)) {
                // (As written: the trade reading writes 砖混凝土结构.)
                const std::u32string text = core::to_u32(phrase);
                if (text.find(U'、') != std::u32string::npos) quota_lists_.push_back(text);
            }
        }
        std::sort(whole_names_.begin(), whole_names_.end());
        whole_names_.erase(std::unique(whole_names_.begin(), whole_names_.end()), whole_names_.end());
    }

    bool opens_bill_form(std::string_view text) const override { return forms_->read_text(text).has_value(); }

    bool names_a_bill(std::string_view text) const override {
        if (opens_bill_form(text)) return true;
        return any_reading(text, [this](const SpanText& reading) {
            const std::u32string& chars = reading.chars();
            for (std::size_t at = 0; at < chars.size(); ++at) {
                for (std::size_t n = std::min(longest_, chars.size() - at); n >= 2; --n) {
                    const std::u32string part = chars.substr(at, n);
                    if (!codes_by_spelling_.count(part) || !reading.stands_alone(at, at + n)) continue;
                    if (!is_material_word(core::from_u32(part))) return true;
                }
            }
            return false;
        });
    }

    bool prints_feature_label(std::string_view label) const override {
        const std::u32string chars = SpanText(label).chars();
        return forms_->is_heading(chars, false) || forms_->is_subject(chars);
    }

    // Read through the thesaurus of every trade: whether a text names work
    // does not wait for its trade to be known (坐便器 is the installation
    // books' 坐式大便器).
    bool names_work(std::string_view text) const override {
        return any_reading(text, [this](const SpanText& reading) { return names_in(reading); });
    }

    bool continues_bill(std::string_view current, std::string_view fragment) const override {
        std::u32string head;
        std::vector<std::string> codes = opening_bill_codes(current, head);
        if (codes.empty()) {
            bool by_name = false;
            codes = head_bill_codes(current, head, by_name);
            return !codes.empty() && says_of_head_bill(codes, head, by_name, current, fragment);
        }
        if (opens_with_printed_words(codes, fragment)) return true;
        // The work the fragment opens with decides, in the first of its
        // readings (its own words first) that opens with a name of work: the
        // bill's own work again keeps to the bill (its head: 断桥铝合金平开窗
        // after 金属（塑钢、断桥）窗; a word of a quota the catalogue links to
        // it: 养护 of 乔木养护 after 栽植乔木; or its name cut short: 挖土 of
        // 挖一般土方), unless other work follows that name (钢梁刷防锈漆).
        // Without a name, any work the words name is work of its own.
        const std::u32string bill_head = head_word(head);
        std::optional<bool> kin;
        any_reading(fragment, [&](const SpanText& reading) {
            // A name may open with its place (墙面一般抹灰) or follow it, or
            // follow one place and begin with the next (室内室内消火栓 of
            // 室内消火栓箱 read through the thesaurus).
            std::size_t at = first_word_at(reading, false);
            if (at == SpanText::npos) return false;
            std::u32string name = name_starting(reading, at);
            while (name.empty()) {
                const std::size_t next = past_one_place(reading, at);
                if (next == at || next >= reading.size()) return false;
                name = name_starting(reading, at = next);
            }
            // Of names written one after another the last is the head
            // (基础模板 is formwork, not a foundation); a name before a
            // locative is where the work is (承台间基础梁).
            for (;;) {
                std::size_t after = at + name.size();
                // A head noun of one character that ends the word makes
                // another thing of it (消火栓箱 is no 消火栓).
                if (reading.head_noun_at(after)) {
                    name += reading.chars()[after];
                    break;
                }
                const std::size_t locative = locative_length(reading, after);
                std::u32string next = next_name(reading, after + locative);
                if (next.empty()) break;
                at = after + locative;
                name = std::move(next);
            }
            const std::string rest = core::from_u32(reading.chars().substr(at + name.size()));
            if (detail::opens_with_work_by_words(rest)) {
                kin = false;
                return true;
            }
            const bool same_head = !bill_head.empty() && name.size() >= bill_head.size() &&
                                   name.compare(name.size() - bill_head.size(), bill_head.size(), bill_head) == 0;
            // A linked quota's word counts unless it is another bill's
            // whole name (室内消火栓 in 室内消火栓钢管 is a bill of its own).
            const auto named_bill = codes_by_spelling_.find(name);
            const bool other_bill =
                named_bill != codes_by_spelling_.end() &&
                std::none_of(named_bill->second.begin(), named_bill->second.end(), [&codes](const std::string& code) {
                    return std::find(codes.begin(), codes.end(), code) != codes.end();
                });
            // A thing the bill's own features print (垫层 of 安砌侧石's 基础、
            // 垫层) is priced with it, even where it is a bill elsewhere.
            const std::u32string name_head = head_word(name);
            const bool printed =
                features_write(codes, name) || (name_head.size() >= 2 && features_write(codes, name_head));
            kin =
                same_head || printed || (!other_bill && linked_quota_writes(codes, name)) || written_within(name, head);
            return true;
        });
        if (kin) return *kin;
        // Its first word may still be the bill's name cut short (挖土深度).
        const SpanText own(fragment);
        if (const std::size_t at = first_word_at(own, true); at != SpanText::npos) {
            const auto [start, end] = own.word_around(at);
            if (start == at && written_within(own.chars().substr(start, end - start), head)) return true;
        }
        // Without a name of the catalogue, the work its words open with keeps
        // to the bill where the bill's name, features or linked quotas write
        // it (管道 of DN50以内管道 after 管道绝热); else it is work of its own.
        const std::optional<std::u32string> opening = detail::opening_work(fragment);
        if (!opening) return true;
        return written_within(*opening, head) || linked_quota_writes(codes, *opening) ||
               features_write(codes, *opening);
    }

    bool joins_one_name(std::string_view left, std::string_view joining, std::string_view right) const override {
        const std::u32string l = SpanText(left).chars();
        const std::u32string r = SpanText(right).chars();
        const std::u32string join = core::to_u32(joining);
        if (l.empty() || r.empty()) return false;
        const std::u32string probe = l.substr(l.size() - std::min<std::size_t>(2, l.size())) + join +
                                     r.substr(0, std::min<std::size_t>(2, r.size()));
        if (std::any_of(whole_names_.begin(), whole_names_.end(),
                        [&probe](const std::u32string& name) { return name.find(probe) != std::u32string::npos; })) {
            return true;
        }
        // A quota's listed feature opens its phrase: its first item may be
        // one character (砖 of 砖、混凝土结构).
        const std::u32string listed = l.substr(l.size() - 1) + join + r.substr(0, std::min<std::size_t>(2, r.size()));
        return std::any_of(quota_lists_.begin(), quota_lists_.end(),
                           [&listed](const std::u32string& text) { return text.find(listed) != std::u32string::npos; });
    }

  private:
    inline static const std::optional<std::string> TRADE_READINGS[] = {std::nullopt, "building", "installation",
                                                                       "municipal", "landscape"};

    // Whether any reading of the text (its own words, and through the
    // thesaurus of each trade) answers yes.
    template <typename Ask>
    static bool any_reading(std::string_view text, Ask&& ask) {
        std::vector<std::string> readings{SpanText(text).str()};
        for (const std::optional<std::string>& trade : TRADE_READINGS) {
            std::string reading = read_through_thesaurus(text, trade).text;
            if (std::find(readings.begin(), readings.end(), reading) == readings.end()) readings.push_back(reading);
        }
        return std::any_of(readings.begin(), readings.end(), [&ask](const std::string& r) { return ask(SpanText(r)); });
    }

    // Where the first word of a reading stands: past figures, letters and
    // signs, and past the places and ways of working (法兰 of 法兰闸阀) it
    // opens with when `past_places`.
    static std::size_t first_word_at(const SpanText& reading, bool past_places) {
        const std::u32string& chars = reading.chars();
        std::size_t at = 0;
        while (at < chars.size() && !core::is_cjk(chars[at])) ++at;
        for (std::size_t next = at; past_places && at < chars.size(); at = next) {
            next = past_one_place(reading, at);
            if (next == at) break;
        }
        return at < chars.size() ? at : SpanText::npos;
    }

    // Where a reading goes on past the one place or way of working that
    // stands at `at` (and the signs after it), or `at` when none does.
    static std::size_t past_one_place(const SpanText& reading, std::size_t at) {
        const std::u32string& chars = reading.chars();
        std::size_t longest = 0;
        for (const WordList* list : {&place_words(), &method_words()}) {
            for (const std::u32string& word : list->readings()) {
                if (word.size() > longest && chars.compare(at, word.size(), word) == 0 &&
                    reading.is_bound(at + word.size())) {
                    longest = word.size();
                }
            }
        }
        if (longest == 0) return at;
        std::size_t next = at + longest;
        while (next < chars.size() && !core::is_cjk(chars[next])) ++next;
        return next;
    }

    // Where a reading goes on past the ways of working and the materials it
    // opens with (现浇, 混凝土), or 0 when it opens with neither.
    static std::size_t past_casting(const SpanText& reading) {
        const std::u32string& chars = reading.chars();
        std::size_t at = 0;
        for (bool moved = true; moved;) {
            moved = false;
            for (const WordList* list : {&method_words(), &material_words()}) {
                for (const std::u32string& word : list->readings()) {
                    if (chars.compare(at, word.size(), word) == 0 && reading.is_bound(at + word.size())) {
                        at += word.size();
                        while (at < chars.size() && !core::is_cjk(chars[at])) ++at;
                        moved = true;
                        break;
                    }
                }
                if (moved) break;
            }
        }
        return at < chars.size() ? at : 0;
    }

    // Whether the characters of `name` stand in order within `whole` (挖土
    // within 挖一般土方): the name cut short.
    static bool written_within(const std::u32string& name, const std::u32string& whole) {
        std::size_t at = 0;
        for (const char32_t c : name) {
            at = whole.find(c, at);
            if (at == std::u32string::npos) return false;
            ++at;
        }
        return name.size() >= 2;
    }

    // The longest name of work that starts at `at` and ends on a word bound,
    // or empty.
    std::u32string name_starting(const SpanText& reading, std::size_t at) const {
        const std::u32string& chars = reading.chars();
        if (at >= chars.size()) return {};
        for (std::size_t n = std::min(longest_, chars.size() - at); n >= 2; --n) {
            const std::u32string part = chars.substr(at, n);
            if ((names_.count(part) || bill_titles_.count(part) || codes_by_spelling_.count(part)) &&
                reading.is_bound(at + n)) {
                return part;
            }
        }
        return {};
    }

    // The length of the locative at `at` (间, 内, 两侧), 0 for none.
    static std::size_t locative_length(const SpanText& reading, std::size_t at) {
        const std::u32string& chars = reading.chars();
        std::size_t longest = 0;
        for (const std::u32string& word : instrument_words().readings()) {
            if (word.size() <= longest || chars.compare(at, word.size(), word) != 0) continue;
            for (const LexiconEntry* entry : instrument_words().entries_of(word)) {
                if (entry->value == "locative") longest = word.size();
            }
        }
        return longest;
    }

    // The name of work at `at`, or the vocabulary's object word there (模板
    // of 基础模板, which the catalogue names only with its member).
    std::u32string next_name(const SpanText& reading, std::size_t at) const {
        std::u32string name = name_starting(reading, at);
        if (!name.empty()) return name;
        const std::u32string& chars = reading.chars();
        for (const std::string& term : object_terms()) {
            const std::u32string word = SpanText(term).chars();
            if (word.size() >= 2 && at + word.size() <= chars.size() && chars.compare(at, word.size(), word) == 0 &&
                !is_material_term(term) && reading.is_bound(at + word.size()) && word.size() > name.size()) {
                name = word;
            }
        }
        return name;
    }

    // The codes of the bills whose whole name a text opens with (its own
    // words first, then through the thesaurus), the longest name first;
    // `name` receives that name.
    std::vector<std::string> opening_bill_codes(std::string_view text, std::u32string& name) const {
        std::vector<std::string> codes;
        name.clear();
        any_reading(text, [&](const SpanText& reading) {
            if (first_word_at(reading, false) != 0) return false;
            // The name opens the text, or follows the casting or material it
            // is written with (现浇混凝土雨篷板, C30 is no word).
            const std::u32string& chars = reading.chars();
            std::size_t at = 0;
            for (const std::size_t from : {std::size_t{0}, past_casting(reading)}) {
                if (from == at && from != 0) break;
                at = from;
                for (std::size_t n = std::min(longest_, chars.size() - at); n >= 2; --n) {
                    const auto it = codes_by_spelling_.find(chars.substr(at, n));
                    if (it == codes_by_spelling_.end() || !reading.is_bound(at + n)) continue;
                    codes = it->second;
                    name = it->first;
                    return true;
                }
            }
            return false;
        });
        return codes;
    }

    // The codes of the bills a text names by its head, where it opens with
    // no bill's whole name (景墙砖砌, 楼梯不锈钢栏杆扶手, 户内热缩式电缆终端头):
    // of the bills' whole names and the head words of their linked quotas
    // that it writes from a word bound (its own words first, then through
    // the thesaurus), the one that ends last, the longer on a tie. A name
    // the dictionary runs into the next word counts where a word of the
    // lexicon follows it or it opens the text (景墙 of 景/墙砖/砌); one before a
    // locative is where the work is, not the work. `name` receives that name.
    std::vector<std::string> head_bill_codes(std::string_view text, std::u32string& name, bool& by_name) const {
        std::vector<std::string> codes;
        name.clear();
        any_reading(text, [&](const SpanText& reading) {
            const std::u32string& chars = reading.chars();
            std::size_t best_end = 0;
            std::size_t best_size = 0;
            const std::vector<std::string>* best = nullptr;
            const std::size_t first = first_word_at(reading, false);
            for (std::size_t at = 0; at < chars.size(); ++at) {
                if (!core::is_cjk(chars[at]) || !reading.is_bound(at)) continue;
                for (std::size_t n = std::min(longest_, chars.size() - at); n >= 2; --n) {
                    const std::u32string part = chars.substr(at, n);
                    const std::size_t end = at + n;
                    const std::vector<std::string>* found = nullptr;
                    bool spelled = false;
                    if (const auto it = codes_by_spelling_.find(part); it != codes_by_spelling_.end()) {
                        found = &it->second;
                        spelled = true;
                    } else if (const auto b = codes_by_name_.find(part); b != codes_by_name_.end()) {
                        found = &b->second;
                        spelled = true;
                    } else if (const auto q = codes_by_quota_word_.find(part); q != codes_by_quota_word_.end()) {
                        found = &q->second;
                    }
                    if (!found) continue;
                    const bool bounded = reading.is_bound(end) || end == chars.size() || !core::is_cjk(chars[end]) ||
                                         at == first || lexicon_word_at(reading, end);
                    if (!bounded || reading.locative_after(end)) continue;
                    if (!best || end > best_end || (end == best_end && n > best_size)) {
                        best = found;
                        by_name = spelled;
                        best_end = end;
                        best_size = n;
                        name = part;
                    }
                    break;
                }
            }
            if (!best) return false;
            codes = *best;
            return true;
        });
        return codes;
    }

    // Whether a fragment says more of the bill a span names by its head (not
    // by its opening). The thing the fragment names decides:
    // - the span's own thing again says more of it (Φ60×1.5扶手 after
    //   楼梯不锈钢栏杆扶手), unless each writes sizes or ways of its own;
    // - another name of the same bill (坡道 after 散水 of 散水、坡道) is a row
    //   of its own;
    // - a thing the bill's feature column prints (防潮层 of 砖基础's
    //   防潮层材料种类), or the linked quotas of every bill of that name
    //   write, is a part of it where the span names the bill by its own
    //   name, not only by a quota's word (阀门 beside 喷头 of 喷灌配件安装 is
    //   another piece of the same kind); 模板 is written by the quotas of
    //   the formwork bill 矩形柱 alone, not by those of the concrete column;
    // - any other thing (检查井 after 混凝土管, 绿篱 after 水泥混凝土路面) is
    //   work of its own.
    // A fragment that names no thing says how, of what or how large
    // (隔汽层一道), unless it opens with work by its words (铺地砖, 墙面瓷砖)
    // that the bill's features or linked quotas do not write (贴 of 花岗岩贴面
    // is 景墙's 石材贴面), or is a layer of its own thickness and another
    // material (上做40厚细石混凝土 after 保温XPS 30厚). One that writes codes
    // and figures only (YJV-4×95, 1kV) gives the model, size or grade of the
    // work before, unless what its code stands for is another thing. A join
    // opens another work, and taking away is other work than building
    // (把旧路面破掉，重新浇…混凝土路面).
    bool says_of_head_bill(const std::vector<std::string>& codes, const std::u32string& head, bool by_name,
                           std::string_view current, std::string_view fragment) const {
        if (detail::after_joining_word(fragment).size() < fragment.size() ||
            detail::writes_removal(current) != detail::writes_removal(fragment)) {
            return false;
        }
        const std::optional<std::u32string> thing = fragment_head(fragment);
        if (SpanText(fragment, SpanText::Wording::PLAIN).cjk_count() == 0) {
            return !thing || any_reading(current, [&thing](const SpanText& r) { return r.contains(*thing); });
        }
        if (!thing) {
            if (const std::optional<std::u32string> opening = detail::opening_work(fragment)) {
                return by_name && (features_write(codes, *opening) || every_link_writes(codes, *opening));
            }
            return !(detail::writes_thickness(current) && detail::writes_thickness(fragment) &&
                     detail::writes_material(fragment) && !detail::shares_material_group(current, fragment));
        }
        if (*thing == head) return sizes_of_the_thing(current, fragment);
        if (is_name_of(codes, *thing)) return false;
        // Reached by a quota's word only, the bill keeps a thing its feature
        // column prints whole (砂垫层基础 after …双壁波纹管, whose 塑料管 prints
        // 垫层、基础材质): other pieces of the same kind stay works of their own.
        if (!by_name) return features_write(codes, *thing);
        const std::u32string thing_head = head_word(*thing);
        return features_write(codes, *thing) || every_link_writes(codes, *thing) ||
               (thing_head.size() >= 2 && features_write(codes, thing_head));
    }

    bool prints_as_part(std::string_view current, std::string_view fragment) const override {
        const std::optional<std::u32string> thing = fragment_head(fragment);
        if (!thing) return false;
        std::u32string head;
        bool by_name = true;
        std::vector<std::string> codes = opening_bill_codes(current, head);
        if (codes.empty()) codes = head_bill_codes(current, head, by_name);
        return by_name && !codes.empty() && *thing != head && features_write(codes, *thing);
    }

    bool names_one_bill(std::string_view left, std::string_view right) const override {
        std::u32string left_name;
        bool left_spelled = false;
        const std::vector<std::string> left_codes = head_bill_codes(left, left_name, left_spelled);
        if (left_codes.empty() || !left_spelled) return false;
        std::u32string right_name;
        std::vector<std::string> right_codes;
        any_reading(right, [&](const SpanText& reading) {
            const std::size_t at = first_word_at(reading, false);
            if (at == SpanText::npos) return false;
            const std::u32string& chars = reading.chars();
            for (std::size_t n = std::min(longest_, chars.size() - at); n >= 2; --n) {
                const std::u32string part = chars.substr(at, n);
                const auto spelled = codes_by_spelling_.find(part);
                const auto named = codes_by_name_.find(part);
                if (spelled == codes_by_spelling_.end() && named == codes_by_name_.end()) continue;
                if (!reading.is_bound(at + n) && !lexicon_word_at(reading, at + n)) continue;
                right_codes = spelled != codes_by_spelling_.end() ? spelled->second : named->second;
                right_name = part;
                return true;
            }
            return false;
        });
        if (right_codes.empty()) return false;
        return right_name != left_name && std::any_of(left_codes.begin(), left_codes.end(), [&](const std::string& c) {
                   return std::find(right_codes.begin(), right_codes.end(), c) != right_codes.end();
               });
    }

    bool opens_bill_name_alone(std::string_view text) const override {
        return verb_openings_.count(SpanText(text).chars()) > 0;
    }

    bool heads_on_bill(std::string_view text) const override {
        const std::optional<std::u32string> thing = fragment_head(text);
        if (!thing) return false;
        for (std::size_t from = 0; from + 2 <= thing->size(); ++from) {
            const std::u32string tail = thing->substr(from);
            if (codes_by_spelling_.count(tail) || codes_by_name_.count(tail)) return true;
        }
        return false;
    }

    bool names_other_bill(std::string_view current, std::string_view fragment) const override {
        const std::optional<std::u32string> thing = fragment_head(fragment);
        if (!thing || !(names_work(fragment) || names_a_bill(fragment))) return false;
        std::u32string head;
        bool by_name = true;
        std::vector<std::string> codes = opening_bill_codes(current, head);
        if (codes.empty()) codes = head_bill_codes(current, head, by_name);
        if (codes.empty() || *thing == head) return false;
        return !says_of_head_bill(codes, head, true, current, fragment);
    }

    // Whether the linked quota titles of every one of the bills write the
    // word (those of namesakes in other chapters may differ).
    bool every_link_writes(const std::vector<std::string>& codes, const std::u32string& word) const {
        return std::all_of(codes.begin(), codes.end(),
                           [&](const std::string& code) { return linked_quota_writes({code}, word); });
    }

    // Whether a fragment that names the span's own thing again says more of
    // it: it does unless both write sizes of their own (DN300, then DN200) or
    // both write ways of working (热熔法, then 自粘法): those are two runs.
    static bool sizes_of_the_thing(std::string_view current, std::string_view fragment) {
        const SpanText before(current);
        const SpanText after(fragment);
        if (!before.figures().empty() && !after.figures().empty()) return false;
        const auto writes_method = [](const SpanText& reading) {
            const std::vector<bool> covered = covered_by_words(reading, {&method_words()});
            return std::find(covered.begin(), covered.end(), true) != covered.end();
        };
        return !(writes_method(before) && writes_method(after));
    }

    // Whether the word is one of the names of one of the bills (扶手 of
    // 金属扶手、栏杆、栏板), read as a whole.
    bool is_name_of(const std::vector<std::string>& codes, const std::u32string& word) const {
        return std::any_of(codes.begin(), codes.end(), [&](const std::string& code) {
            const auto it = titles_.find(code);
            if (it == titles_.end()) return false;
            const auto names = names_of(it->second);
            return std::find(names->names.begin(), names->names.end(), word) != names->names.end() ||
                   names->whole.count(word) > 0;
        });
    }

    // The thing a fragment names (its own words first, then through the
    // thesaurus): of the catalogue's names of work and the vocabulary's
    // object words that end on a word bound (垫层 of 褥垫层, 铸铁管 of 球墨铸铁管),
    // the one that ends last, the longer on a tie, with a head noun of one
    // character after it; one before a locative is where the work is. None
    // when it names none.
    std::optional<std::u32string> fragment_head(std::string_view fragment) const {
        std::optional<std::u32string> out;
        any_reading(fragment, [&](const SpanText& reading) {
            const std::u32string& chars = reading.chars();
            std::size_t best_end = 0;
            for (std::size_t at = 0; at < chars.size(); ++at) {
                if (!core::is_cjk(chars[at])) continue;
                std::u32string name = next_name(reading, at);
                if (name.empty()) continue;
                std::size_t end = at + name.size();
                if (reading.locative_after(end)) continue;
                if (reading.head_noun_at(end)) name += chars[end++];
                if (!out || end > best_end || (end == best_end && name.size() > out->size())) {
                    out = name;
                    best_end = end;
                }
            }
            return out.has_value();
        });
        return out;
    }

    // Whether a word of the methods, actions or materials starts at `at`
    // (砖 of 景墙砖砌).
    static bool lexicon_word_at(const SpanText& reading, std::size_t at) {
        const std::u32string& chars = reading.chars();
        for (const WordList* list : {&method_words(), &action_words(), &material_words()}) {
            for (const std::u32string& word : list->readings()) {
                if (!word.empty() && chars.compare(at, word.size(), word) == 0) return true;
            }
        }
        return false;
    }

    // Whether a fragment opens with words the bill's feature column writes
    // (找平找坡 of 整理绿化用地's 找平找坡要求).
    bool opens_with_printed_words(const std::vector<std::string>& codes, std::string_view fragment) const {
        const std::u32string chars = SpanText(fragment).chars();
        std::size_t start = 0;
        while (start < chars.size() && !core::is_cjk(chars[start])) ++start;
        std::size_t end = start;
        while (end < chars.size() && core::is_cjk(chars[end])) ++end;
        return end - start >= 2 && features_write(codes, chars.substr(start, end - start));
    }

  public:
    // Doing nothing of its own, a fragment says more of the thing of the
    // bill the span opens with: the work it opens with ends on the head noun
    // that bill's name ends on (实木复合门 after 木质门: its kind), or it ends
    // on a word of that name (雨水管道沟槽 after 挖沟槽土方: what it is for).
    bool says_more_of_bill(std::string_view current, std::string_view fragment) const override {
        std::u32string name;
        if (opening_bill_codes(current, name).empty()) return false;
        const std::vector<std::u32string> words = SpanText(fragment).words();
        // A compound's head noun is read as the catalogue writes it (阀 of
        // 闸阀 is 阀门).
        if (const std::optional<std::u32string> opening = detail::opening_work(fragment);
            opening && opening->size() >= 2) {
            for (const LexiconEntry* entry : head_words().entries_of(std::u32string(1, opening->back()))) {
                const std::u32string head = SpanText(entry->value).chars();
                if (!head.empty() && name.size() >= head.size() &&
                    name.compare(name.size() - head.size(), head.size(), head) == 0) {
                    return true;
                }
            }
        }
        for (const std::u32string& word : words) {
            if (is_action_term(core::from_u32(word)) && name.find(word) == std::u32string::npos) return false;
        }
        for (auto it = words.rbegin(); it != words.rend(); ++it) {
            if (it->size() < 2 || !std::all_of(it->begin(), it->end(), [](char32_t c) { return core::is_cjk(c); })) {
                continue;
            }
            return name.find(*it) != std::u32string::npos;
        }
        return false;
    }

  private:
    // Whether the features one of the bills prints write the name (垫层 of
    // 园路's 垫层厚度、宽度、材料种类).
    bool features_write(const std::vector<std::string>& codes, const std::u32string& name) const {
        return std::any_of(codes.begin(), codes.end(), [&](const std::string& code) {
            const auto it = features_.find(code);
            return it != features_.end() && it->second.find(name) != std::u32string::npos;
        });
    }

    // Whether a quota title the catalogue links to one of the bills writes
    // the name.
    bool linked_quota_writes(const std::vector<std::string>& codes, const std::u32string& name) const {
        for (const std::string& code : codes) {
            const auto it = index_->links_of_bill.find(code);
            if (it == index_->links_of_bill.end()) continue;
            for (const std::size_t k : it->second) {
                if (SpanText(index_->linked_quotas[k].quota_title).chars().find(name) != std::u32string::npos) {
                    return true;
                }
            }
        }
        return false;
    }

    bool names_in(const SpanText& reading) const {
        const std::u32string& chars = reading.chars();
        for (std::size_t at = 0; at < chars.size(); ++at) {
            for (std::size_t n = 2; n <= longest_ && at + n <= chars.size(); ++n) {
                const std::u32string part = chars.substr(at, n);
                if ((names_.count(part) || bill_titles_.count(part)) && reading.stands_alone(at, at + n)) return true;
            }
        }
        return false;
    }

    std::shared_ptr<const catalogue::NameIndex> index_;
    std::shared_ptr<const BillForms> forms_;
    std::unordered_set<std::u32string> names_;
    std::unordered_set<std::u32string> bill_titles_;
    // The bills' whole names (each spelling) and the codes of the bills of
    // each.
    std::unordered_map<std::u32string, std::vector<std::string>> codes_by_spelling_;
    // The names of the bills' work (扶手, 栏杆 of 金属扶手、栏杆、栏板), and the
    // codes of the bills of each.
    std::unordered_map<std::u32string, std::vector<std::string>> codes_by_name_;
    // The head words of the linked quota titles, and the codes of the bills
    // linked to each.
    std::unordered_map<std::u32string, std::vector<std::string>> codes_by_quota_word_;
    // Each bill's printed features, in their reading.
    std::unordered_map<std::string, std::u32string> features_;
    // Each bill's name.
    std::unordered_map<std::string, std::string> titles_;
    std::vector<std::u32string> whole_names_;
    // The verbs of two to four characters a bill's whole name opens with (回填 of 回填方).
    std::unordered_set<std::u32string> verb_openings_;
    std::vector<std::u32string> quota_lists_;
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
