#pragma once
// The typed signals a bill's score is made of, and their one weight table.
//
// A bill's score is a list of signals, each a kind, a weight and the
// evidence it rests on (the words of the description and of the title that
// met). Two kinds of signal stand side by side:
// - the fixed steps of the bill relevance, weighted as the bill relevance
//   weighs them (the score of those alone is the fixed score);
// - the signals of the catalogue model, which read the names the catalogue
//   itself gives its work. Where the model finds a fixed step wrong for the
//   item (门 of 阀门 is no door), it marks that step overridden and says so
//   in its own signal, so the trace shows what was overruled and why.
// Which signals count as evidence of what the work is ("hits") is part of
// the table: a bill with none loses NO_WORK_EVIDENCE.
//
// The evidence of the signals that count becomes the bill's match reasons
// ("名称命中：屋面卷材防水；部位：屋面；做法：热熔").

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace yh::pipeline {

enum class SignalKind {
    // ---- fixed steps of the bill relevance
    CODE_WRITTEN,         // the description writes the bill's code
    RELATION_PREFERRED,   // the driver marked the bill preferred
    SHARED_FAMILY,        // an object family of the item stands in the title
    PIPE_TITLE,           // a pipe item and a pipe title
    OBJECT_IN_TITLE,      // the item's object word stands in the title
    OBJECT_PREFERENCE,    // the per-object preferred word stands in the title
    AVOIDED_WORD,         // a word to avoid for the object, not in the item
    ACTION_IN_TITLE,      // the item's action word stands in the title
    MATERIAL_IN_TITLE,    // the item's material word (under five characters)
    LONG_MATERIAL,        // the item's material word of five or more characters
    GRANITE,              // granite slabs and a stone or paving title
    PLASTIC_PIPE,         // a plastic supply or drain pipe and a plastic pipe bill
    CONCRETE_ROAD,        // a concrete road surface and its bill
    STABILISED_BASE,      // a stabilised base and a stabilised base title
    NOT_A_BASE,           // a stabilised base against a plain concrete title
    HYDRANT_FITS,         // indoor / outdoor hydrant as the item says
    HYDRANT_OTHER_SIDE,   // the other kind of hydrant
    REBAR_BY_MASS,        // a rebar bill by mass for an item without 钢筋
    SPECIALISATION,       // 劲性 / 钢管 in the title only
    LOCATION_IN_TITLE,    // the item's location in the title (墙, 屋面)
    OTHER_LOCATION_WORD,  // the item's location word in the title
    SEPARATE_ONLY,        // 单独 in the title only
    EARLIER_CONFLICT,     // the bill carries conflicts already
    HARD_CONFLICT,        // the conflict gate refuses it
    NO_WORK_EVIDENCE,     // nothing ties the bill to the work
    // ---- the catalogue model
    WORD_INSIDE_OTHER_WORD,  // a family or object word shows only inside a longer title word
    LINKS_PRICE_OBJECT,      // the bill's linked quotas write the object: no word of it is to avoid
    MATERIAL_AS_OBJECT,      // the object word is a material: what the work is made of
    BILL_STATED,             // the description says the work is priced by this bill (按…计列)
    NAME_WRITTEN,            // a name of the bill stands in the description
    NAME_BESIDE_OBJECT,      // ... where the object word stands in the title too
    MATERIAL_NAME,           // ... where the name is a material word and the object another thing
    NAME_LENGTH,             // per character of the name written
    OWN_NAME,                // the description is the bill's own name
    SHARED_TITLE_WORDS,      // words of the title the description writes as words
    LINKED_QUOTA_NAMED,      // a quota title linked to the bill is written
    LINKED_QUOTA_COVERAGE,   // ... by the share of the description it writes
    BEST_QUOTA_BACKING,      // the quota the words rank first links to the bill
    OTHER_SURFACE,           // the title names another part of the building
    WORDS_ACCOUNTED_FOR,     // by the share of the item's words the bill's catalogue texts write
    SHAPE_FITS,              // the section the item writes is the title's (500×500 for 矩形柱)
    SHAPE_CONTRADICTS,       // ... is another (直径600 for 矩形柱)
    LOOKALIKE_WORD_HELD,     // the word that sets it apart from a look-alike is written
    LOOKALIKE_WORD_MISSING,  // a look-alike's word is written (or goes without saying), its own is not
    HEAD_OF_ANOTHER_THING,   // the bill's texts never write the item's head noun: it builds another thing
    OPENS_WITH_NAME,         // the item opens with the bill's whole name, as a bill is written
    HEADINGS_PRINTED,        // by the share of its feature headings the bill's feature column prints
    REMOVAL_MISMATCH,        // the bill builds what the item removes, or removes what it builds
    HEAD_NAMED,              // the bill's name is the item's head after its material (混凝土承台 for 承台)
    LAYS_MATERIAL,           // a finish of no thing; the bill's texts lay its material (块料墙面 for 墙面瓷砖)
    GROUP_IN_TITLE,          // the title names the group of the item's material (石材楼地面 for 花岗岩)
    LINKED_MATERIAL,         // a linked quota title names it, the bill's title none (块料踢脚线 石材)
    OTHER_MATERIAL,          // the title names materials of other groups only (水泥砂浆踢脚线 for 大理石)
    LOOKALIKE_DEFAULT,       // told from a look-alike by a way that goes without saying (现浇, not 预制)
    WORK_AT_HOST,            // the bill does the item's work at the member it names (挖沟槽土方)
    FINISH_HOST_WRITTEN,     // a finish's bill whose quotas write the thing it is put on (…支吊架)
    TEXTS_WRITE_THE_WORK,    // nothing else ties it, but its texts write every word of the work (刚竹)
    OTHER_SETTING,           // the title names another part of the site (人行道… for a 车行道 item)
};

struct SignalWeight {
    SignalKind kind;
    std::string_view name;
    double weight;
    bool fixed;               // a step of the bill relevance
    bool fixed_hit;           // evidence of what the work is, as the bill relevance counts it
    bool model_hit;           // ... as the model counts it (a shared verb alone is none)
    std::string_view reason;  // the label of its evidence in the match reasons, or empty
};

// The one weight table, in the order the signals are gathered.
// clang-format off
inline constexpr SignalWeight SIGNAL_WEIGHTS[] = {
    {SignalKind::CODE_WRITTEN,           "code_written",           1000.0, true,  true, true,  "清单编码"},
    {SignalKind::RELATION_PREFERRED,     "relation_preferred",       40.0, true,  false, false, ""},
    {SignalKind::SHARED_FAMILY,          "shared_family",            90.0, true,  true, true,  "构件类别"},
    {SignalKind::PIPE_TITLE,             "pipe_title",               72.0, true,  true, true,  "管道"},
    {SignalKind::OBJECT_IN_TITLE,        "object_in_title",         150.0, true,  true, true,  "对象"},
    {SignalKind::OBJECT_PREFERENCE,      "object_preference",       120.0, true,  true, true,  "对象"},
    {SignalKind::AVOIDED_WORD,           "avoided_word",           -100.0, true,  false, false, ""},
    {SignalKind::ACTION_IN_TITLE,        "action_in_title",          70.0, true,  true, false,  "做法"},
    {SignalKind::MATERIAL_IN_TITLE,      "material_in_title",        55.0, true,  true, true,  "材料"},
    {SignalKind::LONG_MATERIAL,          "long_material",            75.0, true,  true, true,  "材料"},
    {SignalKind::GRANITE,                "granite",                 120.0, true,  true, true,  "材料"},
    {SignalKind::PLASTIC_PIPE,           "plastic_pipe",            180.0, true,  true, true,  "材料"},
    {SignalKind::CONCRETE_ROAD,          "concrete_road",           180.0, true,  true, true,  "对象"},
    {SignalKind::STABILISED_BASE,        "stabilised_base",         220.0, true,  true, true,  "对象"},
    {SignalKind::NOT_A_BASE,             "not_a_base",             -240.0, true,  false, false, ""},
    {SignalKind::HYDRANT_FITS,           "hydrant_fits",            120.0, true,  true, true,  "对象"},
    {SignalKind::HYDRANT_OTHER_SIDE,     "hydrant_other_side",     -180.0, true,  false, false, ""},
    {SignalKind::REBAR_BY_MASS,          "rebar_by_mass",          -220.0, true,  false, false, ""},
    {SignalKind::SPECIALISATION,         "specialisation",          -70.0, true,  false, false, ""},
    {SignalKind::LOCATION_IN_TITLE,      "location_in_title",        32.0, true,  false, false, "部位"},
    {SignalKind::OTHER_LOCATION_WORD,    "other_location_word",      24.0, true,  false, false, "部位"},
    {SignalKind::SEPARATE_ONLY,          "separate_only",           -18.0, true,  false, false, ""},
    {SignalKind::EARLIER_CONFLICT,       "earlier_conflict",       -100.0, true,  false, false, ""},
    {SignalKind::HARD_CONFLICT,          "hard_conflict",          -500.0, true,  false, false, ""},
    {SignalKind::NO_WORK_EVIDENCE,       "no_work_evidence",       -120.0, true,  false, false, ""},
    {SignalKind::WORD_INSIDE_OTHER_WORD, "word_inside_other_word",    0.0, false, false, false, ""},
    {SignalKind::LINKS_PRICE_OBJECT,     "links_price_object",        0.0, false, false, false, ""},
    {SignalKind::MATERIAL_AS_OBJECT,     "material_as_object",       80.0, false, false, true,  "材料"},
    {SignalKind::BILL_STATED,            "bill_stated",             600.0, false, false, true,  "指定清单"},
    {SignalKind::NAME_WRITTEN,           "name_written",            150.0, false, false, true,  "名称命中"},
    {SignalKind::NAME_BESIDE_OBJECT,     "name_beside_object",       50.0, false, false, true,  "名称命中"},
    {SignalKind::MATERIAL_NAME,          "material_name",            50.0, false, false, true,  "名称命中"},
    {SignalKind::NAME_LENGTH,            "name_length",               3.0, false, false, false, ""},
    {SignalKind::OWN_NAME,               "own_name",                200.0, false, false, true,  ""},
    {SignalKind::SHARED_TITLE_WORDS,     "shared_title_words",       45.0, false, false, true,  "共有词"},
    {SignalKind::LINKED_QUOTA_NAMED,     "linked_quota_named",      120.0, false, false, true,  "定额名称命中"},
    {SignalKind::LINKED_QUOTA_COVERAGE,  "linked_quota_coverage",   200.0, false, false, false, ""},
    {SignalKind::BEST_QUOTA_BACKING,     "best_quota_backing",      150.0, false, false, true,  "首选定额关联"},
    {SignalKind::OTHER_SURFACE,          "other_surface",          -100.0, false, false, false, ""},
    {SignalKind::WORDS_ACCOUNTED_FOR,    "words_accounted_for",     100.0, false, false, false, ""},
    {SignalKind::SHAPE_FITS,             "shape_fits",               60.0, false, false, false, "截面"},
    {SignalKind::SHAPE_CONTRADICTS,      "shape_contradicts",      -120.0, false, false, false, ""},
    {SignalKind::LOOKALIKE_WORD_HELD,    "lookalike_word_held",     100.0, false, false, false, "区分词"},
    {SignalKind::LOOKALIKE_WORD_MISSING, "lookalike_word_missing", -100.0, false, false, false, ""},
    {SignalKind::HEAD_OF_ANOTHER_THING,  "head_of_another_thing",  -150.0, false, false, false, ""},
    {SignalKind::OPENS_WITH_NAME,        "opens_with_name",         250.0, false, false, true,  "名称命中"},
    {SignalKind::HEADINGS_PRINTED,       "headings_printed",        150.0, false, false, false, "项目特征"},
    {SignalKind::REMOVAL_MISMATCH,       "removal_mismatch",       -400.0, false, false, false, ""},
    {SignalKind::HEAD_NAMED,             "head_named",              120.0, false, false, true,  "名称中心词"},
    {SignalKind::LAYS_MATERIAL,          "lays_material",           130.0, false, false, true,  "面层材料"},
    {SignalKind::GROUP_IN_TITLE,         "group_in_title",           55.0, false, false, false, "材料"},
    {SignalKind::LINKED_MATERIAL,        "linked_material",          35.0, false, false, false, "定额材料"},
    {SignalKind::OTHER_MATERIAL,         "other_material",          -40.0, false, false, false, ""},
    {SignalKind::LOOKALIKE_DEFAULT,      "lookalike_default",       100.0, false, false, false, "默认做法"},
    {SignalKind::WORK_AT_HOST,           "work_at_host",            150.0, false, false, true,  "作业部位"},
    {SignalKind::FINISH_HOST_WRITTEN,    "finish_host_written",      60.0, false, false, false, "作业部位"},
    {SignalKind::TEXTS_WRITE_THE_WORK,   "texts_write_the_work",     80.0, false, false, true,  "目录用词"},
    {SignalKind::OTHER_SETTING,          "other_setting",          -250.0, false, false, false, ""},
};
// clang-format on

// The most a name's length adds, and the most title words that count.
inline constexpr double NAME_LENGTH_CAP = 30.0;
inline constexpr std::size_t SHARED_TITLE_WORDS_COUNTED = 2;

const SignalWeight& signal_weight(SignalKind kind);

struct Signal {
    SignalKind kind;
    double weight = 0.0;
    std::string evidence;     // the words that met, as the user reads them
    bool overridden = false;  // a fixed step the model does not count
    bool model_only = false;  // a fixed step that only the model's reading lets fire
};

// A bill's signals and what they add up to.
class BillScore {
  public:
    // Adds a signal of the table's weight times `amount`.
    Signal& add(SignalKind kind, std::string evidence = {}, double amount = 1.0);
    // Adds a fixed step that fires only because the model overrode another.
    Signal& add_for_model(SignalKind kind, std::string evidence = {});
    // Marks the fixed signals of a kind as overridden by the model.
    void override_fixed(SignalKind kind);
    bool has(SignalKind kind) const;
    // Whether a signal of the kind stands that the model counts.
    bool counts(SignalKind kind) const;
    // Whether a signal that counts as evidence of the work stands: among the
    // fixed steps as the bill relevance counts them, or as the model does.
    bool fixed_hit() const;
    bool model_hit() const;

    // The fixed steps alone, with their own no-hit rule: the bill relevance.
    double fixed_total() const;
    // Every signal the model counts, with its no-hit rule.
    double total() const;
    // A shortcut score that stands alone (the code written): no other signal counts.
    bool decisive() const { return has(SignalKind::CODE_WRITTEN); }

    const std::vector<Signal>& signals() const { return signals_; }
    // The match reasons: "标签：证据" of the counted signals with a label,
    // one per label in order, evidence joined with "、".
    std::vector<std::string> reasons() const;

  private:
    std::vector<Signal> signals_;
};

// The order in which ranked bills are told apart, first key first.
enum class TieBreak {
    SCORE,            // the model's total, higher first
    FACTS_LINKED,     // how many of the description's figures its linked quotas print
    ABSENT_PLACES,    // how many places its title names that the description does not, fewer first
    RETRIEVAL_SCORE,  // the catalogue search's own score, higher first
    CODE,             // the bill code, smaller first
};
inline constexpr TieBreak BILL_TIE_BREAKS[] = {TieBreak::SCORE, TieBreak::FACTS_LINKED, TieBreak::ABSENT_PLACES,
                                               TieBreak::RETRIEVAL_SCORE, TieBreak::CODE};

}  // namespace yh::pipeline
