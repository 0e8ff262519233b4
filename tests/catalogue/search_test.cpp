/*
 * Tests the whole catalogue search, from input checks to the finished result map. A query that
 * names a single code takes a short code path; other text goes through recall and ranking of
 * quotas and bills, then the links between them, guidance and semantic candidates. Most tests run
 * against a shared fixture catalogue with a knowledge manifest and compare record ids, scores,
 * channels and decision status. Others cover the demo catalogue, cancellation, pooled connections
 * and warm-up. The clock, environment, program directory and pool are process-wide, so tests that
 * change them have to restore them.
 */
#include "catalogue/search.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "catalogue/demo_catalog.h"
#include "catalogue/knowledge.h"
#include "catalogue/segmenter.h"
#include "catalogue/source_policy.h"
#include "catalogue/store.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "fixtures/fixture_catalog.h"
#include "fixtures/fixture_knowledge.h"
#include "foundation/paths.h"
#include "support/support.h"

namespace yh::catalogue {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using OptText = std::optional<std::string>;

// Keeps the map's own key order, so comparing the result with a list checks the order of the
// fields as well as their presence.
Strings keys_of(const Json& map) {
    Strings keys;
    for (const auto& [key, value] : map.items()) keys.push_back(key);
    return keys;
}

Strings texts(const Json& items, std::string_view key) {
    Strings out;
    for (const Json& item : items) out.push_back(core::get_text(item, key));
    return out;
}

// The pointer refers into items and is valid only while the searched result lives, so callers keep
// that result in a variable. Null means that no item has the value; the first match wins.
const Json* find_by(const Json& items, std::string_view key, std::string_view value) {
    for (const Json& item : items) {
        if (core::get_text(item, key) == value) return &item;
    }
    return nullptr;
}

// Open file descriptors of this process that point at `path`.
int open_descriptors_of(const fs::path& path) {
    // Linux shows each open descriptor as a symbolic link under /proc/self/fd. The target is made
    // canonical first because those links hold resolved paths; a relative path or one through a
    // link would not compare equal.
    int count = 0;
    std::error_code ec;
    const fs::path target = fs::canonical(path, ec);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        // A separate error code per entry lets one unreadable link be skipped without ending the
        // count.
        std::error_code link_ec;
        const fs::path resolved = fs::read_symlink(entry.path(), link_ec);
        if (!link_ec && resolved == target) ++count;
    }
    return count;
}

class SearchTest : public test::FixtureCatalogueSuite {
  protected:
    // Runs after failed tests too, so a clock replaced inside a test does not reach the next one
    // even when an assertion ended that test early.
    void TearDown() override {
        FixtureCatalogueSuite::TearDown();
        reset_owned_pdf_hashes_for_testing();
        core::set_monotonic_clock_for_testing(nullptr);
    }

    // Fixes the editions to 2025 and 2024, so the tests that use it vary only the text, the
    // discipline and the limit.
    static Json search(std::string_view query, OptText discipline = std::nullopt, int limit = 8) {
        return search_catalog(query, "2025", std::string("2024"), discipline, limit);
    }

    // Unsets SEARCH_BACKEND for the life of each test object, so a value in the caller's
    // environment cannot change which backend the results report.
    test::ScopedEnv backend_{"SEARCH_BACKEND", std::nullopt};
};

// ---- input checks ----------------------------------------------------------------------

TEST(SearchInput, RefusedBeforeTheCatalogueIsOpened) {
    test::TempDir dir;
    // The file does not exist, which makes the order of steps visible: a ValueError means the
    // input was refused first, and a FileNotFoundError means that the checks were passed.
    test::ScopedEnv db("HENGLAN_QUOTA_DB", (dir / "missing.sqlite").string());
    struct Case {
        std::string query;
        std::string quota_edition;
        OptText standard_edition;
        std::string message;
    };
    // Blanks around the text, the ideographic space U+3000 among them, are removed before the
    // checks. Text made only of blanks therefore counts as empty, and 501 characters are too many
    // with or without padding.
    const std::vector<Case> cases = {
        {"", "2025", "2024", "施工描述不能为空"},
        {" \t\u3000", "2025", "2024", "施工描述不能为空"},
        {core::repeat("挖", 501), "2025", "2024", "施工描述过长，请控制在 500 字以内"},
        {"  " + core::repeat("挖", 501) + "  ", "2025", "2024", "施工描述过长，请控制在 500 字以内"},
        {"挖沟槽", "2013", "2024", "quota_edition must be 2016, 2020 or 2025"},
        {"挖沟槽", "2025", "2025", "standard_edition must be 2013 or 2024"},
    };
    for (const Case& c : cases) {
        try {
            search_catalog(c.query, c.quota_edition, c.standard_edition);
            ADD_FAILURE() << "accepted: " << c.query;
        } catch (const core::ValueError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // 500 characters inside blanks pass the checks and reach the (missing) file.
    EXPECT_THROW(search_catalog("  " + core::repeat("挖", 500) + " \n"), core::FileNotFoundError);
    // The standard edition may be left out; only a value that is given is checked against 2013 and
    // 2024.
    EXPECT_THROW(search_catalog("挖沟槽", "2020", std::nullopt), core::FileNotFoundError);

    const core::CancelFlag cancelled = core::CancelFlag::make();
    cancelled.set();
    // The flag is already set, and the outcome is the cancellation and not the missing file, so
    // the flag is looked at before the catalogue is opened.
    EXPECT_THROW(search_catalog("挖沟槽", "2025", std::string("2024"), std::nullopt, 8, cancelled),
                 CatalogSearchCancelled);
}

// ---- the code form ---------------------------------------------------------------------

TEST_F(SearchTest, BillCodeFormIsExactOnlyWithinADiscipline) {
    // The code path gives a shorter map than the full search, without rewrites, hints or per-stage
    // timings. The same bill is found with and without a discipline, but only the scoped search
    // reports confidence 1.0 and exact_match.
    const Json scoped = search("010902001", std::string("building"));
    EXPECT_EQ(keys_of(scoped), (Strings{"query", "quota_edition", "standard_edition", "discipline", "conditions",
                                        "timing", "search_backend", "quotas", "bills", "links", "guidance",
                                        "semantic_candidates", "confidence", "match_level", "decision_status"}));
    EXPECT_EQ(core::get_text(scoped, "search_backend"), "code");
    EXPECT_EQ(keys_of(core::get(scoped, "timing")), Strings{"local_ms"});
    EXPECT_EQ(texts(core::get(scoped, "bills"), "record_id"), Strings{"bill:2024:116"});
    EXPECT_TRUE(core::get_list(scoped, "quotas").empty());
    const Json& links = core::get(scoped, "links");
    EXPECT_EQ(texts(links, "code"), (Strings{"9-2-1", "9-2-2", "9-2-5", "9-2-6", "9-2-20", "11-1-1"}));
    for (const Json& item : links) EXPECT_EQ(core::get_real(item, "confidence"), 1.0);
    EXPECT_EQ(core::get(scoped, "confidence"), Json(1.0));
    EXPECT_EQ(core::get_text(scoped, "match_level"), "high");
    EXPECT_EQ(core::get_text(scoped, "decision_status"), "exact_match");

    const Json unscoped = search(" 010902001 ");
    // The code path reports the query with its outer blanks removed, while the full search returns
    // the text as typed.
    EXPECT_EQ(core::get_text(unscoped, "query"), "010902001");
    EXPECT_FALSE(core::has_key(unscoped, "semantic_candidates"));
    EXPECT_FALSE(core::has_key(unscoped, "hints"));
    // Without a discipline the confidence is 0.64, so even a code that is found exactly asks for
    // more conditions.
    EXPECT_EQ(core::get(unscoped, "confidence"), Json(0.64));
    EXPECT_EQ(core::get_text(unscoped, "match_level"), "medium");
    EXPECT_EQ(core::get_text(unscoped, "decision_status"), "needs_more_conditions");
}

TEST_F(SearchTest, CodeFormRecognition) {
    struct Case {
        const char* query;
        const char* backend;
        Strings bills;
        Strings quotas;
    };
    // One code inside a sentence is enough for the code path, and blanks around the hyphens are
    // accepted. Two codes in one text go to the full search, and an unknown code stays on the code
    // path with empty groups.
    const std::vector<Case> cases = {
        {"只知道清单编码是010902001", "code", {"bill:2024:116"}, {}},
        {"010902001 - 000", "code", {}, {}},  // the stored code has no suffix
        {"清单 010902001 和 010902002", "fts", {}, {}},
        {"9-2-1", "code", {}, {"quota:25001:38", "quota:25002:22"}},
        {"9 - 2 - 1", "code", {}, {"quota:25001:38", "quota:25002:22"}},
        {"99-9-9", "code", {}, {}},
    };
    for (const Case& c : cases) {
        const Json result = search(c.query);
        EXPECT_EQ(core::get_text(result, "search_backend"), c.backend) << c.query;
        // In the full search the bills and quotas depend on ranking, so for that case only the
        // backend is compared.
        if (std::string_view(c.backend) != "code") continue;
        EXPECT_EQ(texts(core::get(result, "bills"), "record_id"), c.bills) << c.query;
        Strings quotas = texts(core::get(result, "quotas"), "record_id");
        // The same quota code exists in two disciplines; sorting makes the check independent of
        // which one is listed first.
        std::sort(quotas.begin(), quotas.end());
        EXPECT_EQ(quotas, c.quotas) << c.query;
    }
    // A discipline alone does not make a code query exact: with no record found the confidence is
    // 0 and no candidate is called reliable.
    const Json nothing = search("99-9-9", std::string("building"));
    EXPECT_EQ(core::get(nothing, "confidence"), Json(0.0));
    EXPECT_EQ(core::get_text(nothing, "decision_status"), "no_reliable_candidate");

    const Json quota = search("9-2-1", std::string("installation"));
    EXPECT_EQ(texts(core::get(quota, "quotas"), "title"), Strings{"喷头安装 无吊顶 公称直径 15mm以内"});
    EXPECT_EQ(core::get_text(quota, "decision_status"), "exact_match");
}

// ---- the full search -------------------------------------------------------------------

TEST_F(SearchTest, NormalFormCarriesEveryGroupWithReferences) {
    const std::string query = " 屋面卷材防水 SBS 热熔 ";
    // No standard edition is passed, so the 2024 expected further down is the one the search picks
    // by itself for quota edition 2025.
    const Json result = search_catalog(query, "2025", std::nullopt, std::string("building"));
    EXPECT_EQ(keys_of(result), (Strings{"query",
                                        "original_query",
                                        "canonical_query",
                                        "semantic_rewrites",
                                        "semantic_normalization",
                                        "quota_edition",
                                        "standard_edition",
                                        "discipline",
                                        "conditions",
                                        "timing",
                                        "search_backend",
                                        "quotas",
                                        "bills",
                                        "links",
                                        "guidance",
                                        "semantic_candidates",
                                        "hints",
                                        "confidence",
                                        "match_level",
                                        "decision_status"}));
    EXPECT_EQ(core::get_text(result, "query"), query);
    EXPECT_EQ(core::get_text(result, "original_query"), query);
    EXPECT_EQ(core::get_text(result, "standard_edition"), "2024");
    EXPECT_EQ(core::get_text(result, "search_backend"), "fts");
    EXPECT_EQ(keys_of(core::get(result, "timing")),
              (Strings{"quotas_ms", "bills_ms", "guidance_ms", "links_ms", "local_ms"}));

    // References run over bills, quotas, links and guidance in that order.
    int expected = 0;
    for (const char* group : {"bills", "quotas", "links", "guidance"}) {
        for (const Json& item : core::get(result, group)) {
            EXPECT_EQ(core::get_text(item, "reference"), "R" + std::to_string(++expected)) << group;
            EXPECT_EQ(core::get_text(item, "discipline"), "building");
        }
    }
    for (const Json& item : core::get(result, "links")) {
        EXPECT_EQ(core::get(item, "confidence"), Json(0.62));
        EXPECT_EQ(core::get(item, "match_reasons"), Json::array({"清单关联候选"}));
    }
    // Semantic candidates are a separate group outside that numbering: they carry no reference and
    // name the vector channel as their only source.
    const Json& semantic = core::get(result, "semantic_candidates");
    ASSERT_FALSE(semantic.empty());
    EXPECT_EQ(core::get_text(semantic[0], "entity_type"), "bill_item") << "bills come first";
    for (const Json& item : semantic) {
        EXPECT_FALSE(core::has_key(item, "reference"));
        EXPECT_EQ(core::get(item, "retrieval_channels"), Json::array({"SEMANTIC_VECTOR"}));
    }
    const Json& quotas = core::get(result, "quotas");
    EXPECT_EQ(core::get_text(quotas[0], "code"), "9-2-1");
    // The leading quota was found in two ways, by text and by structured concept; both channels
    // are recorded on the one item.
    EXPECT_EQ(core::get(quotas[0], "retrieval_channels"), Json::array({"FTS_LIKE", "STRUCTURED_CONCEPT"}));
    EXPECT_EQ(core::get_text(result, "decision_status"), "candidate_review");
    EXPECT_EQ(core::get(result, "hints"), Json::array());
}

TEST_F(SearchTest, WithoutADisciplineTheResultStaysBelowReliable) {
    const Json result = search("紧定式钢导管 暗配 DN20");
    EXPECT_EQ(core::get(result, "hints"),
              Json::array({"多个专业均有相近子目（安装、建筑），请在顶部确认专业，避免错套。"}));
    // This is the same ceiling as for a code without a discipline: 0.64 is the most an unscoped
    // search may report here.
    EXPECT_LE(core::get_real(result, "confidence"), 0.64);

    const Json scoped = search("紧定式钢导管 暗配 DN20", std::string("installation"));
    for (const char* group : {"quotas", "bills", "links", "guidance", "semantic_candidates"}) {
        for (const Json& item : core::get(scoped, group)) EXPECT_EQ(core::get_text(item, "discipline"), "installation");
    }

    // The text matches nothing in the scoped catalogue, so the hint asks for better keywords
    // instead of a discipline, which was already given.
    const Json none = search("量子纠缠通信卫星", std::string("landscape"));
    EXPECT_EQ(core::get(none, "hints"), Json::array({"本地库没有可靠命中，请补充做法关键词（如“沟槽/垫层/配管”）、"
                                                     "规格或施工方法后重试。"}));
    EXPECT_EQ(core::get(none, "confidence"), Json(0.0));
    EXPECT_EQ(core::get_text(none, "decision_status"), "no_reliable_candidate");
}

TEST_F(SearchTest, CementStabilisedWorkflowQuotasFollowTheRankedOnes) {
    const Json result = search("水稳基层 20cm", std::string("municipal"));
    const Json& quotas = core::get(result, "quotas");
    const Strings codes = texts(quotas, "code");
    // A count of exactly one covers both sides: a workflow quota that recall missed is added, and
    // one that was already ranked is not added again.
    for (std::string_view code : WORKFLOW_QUOTA_CODES) {
        EXPECT_EQ(std::count(codes.begin(), codes.end(), std::string(code)), 1) << code;
    }
    // 2-1-52 (curing) is not recalled for this text: it is appended last,
    // unranked against the description and without a retrieval channel.
    ASSERT_FALSE(quotas.empty());
    const Json& last = quotas.back();
    EXPECT_EQ(core::get_text(last, "code"), "2-1-52");
    EXPECT_FALSE(core::has_key(last, "retrieval_channels"));
    EXPECT_EQ(core::get_text(last, "work_content_source"), "catalog_rule");
    // The bound i + 1 < size leaves out the last quota, which is appended after ranking and need
    // not fit the order. With five quotas the pairs 0-1, 1-2 and 2-3 are compared.
    for (std::size_t i = 1; i + 1 < quotas.size(); ++i)
        EXPECT_GE(core::get_real(quotas[i - 1], "score"), core::get_real(quotas[i], "score")) << "ranked part sorted";

    // Without "基层", or in a discipline without those quotas, nothing is appended.
    for (const auto& [query, discipline] : std::vector<std::pair<std::string, std::string>>{
             {"水泥稳定碎石 20cm", "municipal"}, {"水稳基层 20cm", "building"}}) {
        const Json other = search(query, discipline);
        for (const Json& quota : core::get(other, "quotas")) {
            // A quota added by the workflow rule has no retrieval channel, so a channel on each
            // one shows that all of them came from recall.
            EXPECT_TRUE(core::has_key(quota, "retrieval_channels")) << query << " " << core::get_text(quota, "code");
        }
    }
}

TEST_F(SearchTest, BillsReachedThroughQuotaLinksArePreferred) {
    const Json result = search("屋面卷材防水 SBS 热熔", std::string("building"));
    const Json& bills = core::get(result, "bills");
    EXPECT_LE(bills.size(), 12u);

    // Found by the bill recall and also through its quotas' links.
    const Json* roofing = find_by(bills, "record_id", "bill:2024:116");
    // This bill has a score of its own because recall found it; the quota codes whose links lead
    // to it are recorded beside that score.
    ASSERT_NE(roofing, nullptr);
    EXPECT_GT(core::get_real(*roofing, "score"), 0.0);
    EXPECT_EQ(core::get(*roofing, "relation_preferred"), Json(true));
    EXPECT_EQ(core::get(*roofing, "retrieved_quota_codes"),
              Json::array({"9-2-1", "9-2-2", "9-2-5", "9-2-6", "9-2-20"}));

    // Reached only through a quota's link: appended with score 0.
    const Json* drain = find_by(bills, "record_id", "bill:2024:118");
    // No text match led to this bill, so it has neither a score above 0 nor a specific reason and
    // shows the general one. It is listed because quota 9-4-1, itself retrieved, links to it.
    ASSERT_NE(drain, nullptr);
    EXPECT_EQ(core::get(*drain, "score"), Json(0.0));
    EXPECT_EQ(core::get(*drain, "retrieved_quota_codes"), Json::array({"9-4-1"}));
    EXPECT_EQ(core::get(*drain, "match_reasons"), Json::array({"本地资料召回"}));

    // The link-backed bills' links come first, each link once.
    const Json& links = core::get(result, "links");
    const Strings ids = texts(links, "record_id");
    // A set drops repeats, so equal sizes mean that no link was listed twice, even where a bill
    // was reached by recall and through a quota.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    EXPECT_EQ(core::get_text(links[0], "bill_code"), "010902001");
    // The links stay grouped by bill: six for 010902001, then two, one and two for the others.
    EXPECT_EQ(texts(links, "bill_code"),
              (Strings{"010902001", "010902001", "010902001", "010902001", "010902001", "010902001", "010902002",
                       "010902002", "010902004", "011001001", "011001001"}));
}

TEST_F(SearchTest, VerifiedEvidenceOnlyWhereRelationAndProvenanceHold) {
    const Json roofing = search("屋面卷材防水 SBS 热熔", std::string("building"));
    const Json& links = core::get(roofing, "links");
    const Json* verified = find_by(links, "code", "9-2-1");
    ASSERT_NE(verified, nullptr);
    EXPECT_EQ(core::get_text(*verified, "relation_evidence_status"), "VERIFIED");
    EXPECT_EQ(core::get_text(*verified, "review_status"), "VERIFIED");
    EXPECT_EQ(core::get_text(*verified, "role"), "main");
    EXPECT_EQ(core::get_list(*verified, "production_provenance").size(), 2u);
    EXPECT_EQ(core::length(core::get_text(*verified, "evidence_hash")), 64u);

    // Stale quota-end digest: the relation does not count.
    const Json* stale = find_by(links, "code", "9-2-5");
    ASSERT_NE(stale, nullptr);
    EXPECT_EQ(core::get_text(*stale, "relation_evidence_status"), "RELATION_MISSING");
    EXPECT_EQ(core::get_text(*stale, "review_status"), "PENDING_HUMAN_REVIEW");
    EXPECT_FALSE(core::has_key(*stale, "evidence_hash"));

    const Json conduit = search("JDG20电气配管暗配", std::string("installation"));
    const Json& conduit_links = core::get(conduit, "links");
    // The pointer is asserted before it is dereferenced on the next line, so a lost link fails the
    // test instead of crashing it.
    ASSERT_NE(find_by(conduit_links, "code", "4-11-2"), nullptr);
    EXPECT_EQ(core::get_text(*find_by(conduit_links, "code", "4-11-2"), "relation_evidence_status"), "VERIFIED");
    ASSERT_NE(find_by(conduit_links, "code", "4-11-3"), nullptr);
    EXPECT_EQ(core::get_text(*find_by(conduit_links, "code", "4-11-3"), "relation_evidence_status"), "RELATION_MISSING")
        << "a relation carrying reference data never counts";

    // The relation for this quota is still waiting for review, so the link shows no evidence, just
    // as if the manifest did not mention it.
    const Json trench = search("人工挖沟槽 坚土 槽深3m", std::string("building"));
    const Json* pending = find_by(core::get(trench, "links"), "code", "1-1-10");
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(core::get_text(*pending, "relation_evidence_status"), "RELATION_MISSING");

    // Without a manifest no link is verified.
    test::TempDir bare;
    // Pointing the program directory at an empty one takes the manifest away while the catalogue
    // stays the same, so the same query still finds its links but none is verified.
    foundation::set_program_dir_for_testing(bare.path());
    const Json unverified = search("屋面卷材防水 SBS 热熔", std::string("building"));
    for (const Json& link : core::get(unverified, "links"))
        EXPECT_EQ(core::get_text(link, "relation_evidence_status"), "RELATION_MISSING");
}

// The manifest kept in memory gives the links a fresh reading per link gives,
// also after the manifest is replaced between two searches.
TEST_F(SearchTest, KeptKnowledgeGivesTheLinksOfAFreshReading) {
    // Runs the search with a fresh reading first and with the kept manifest second, which also
    // leaves the kept mode switched on. The returned links come from the kept mode, so later
    // checks on them test that mode.
    const auto both_ways = [&](const std::string& query, const std::string& discipline) {
        detail::use_kept_knowledge_for_testing(false);
        const Json fresh = core::get(search(query, discipline), "links");
        detail::use_kept_knowledge_for_testing(true);
        const Json kept = core::get(search(query, discipline), "links");
        EXPECT_EQ(kept, fresh) << query;
        return kept;
    };
    const std::pair<std::string, std::string> searches[] = {
        {"屋面卷材防水 SBS 热熔", "building"}, {"JDG20电气配管暗配", "installation"}, {"人工挖沟槽 坚土 槽深3m", "building"}};
    for (const auto& [query, discipline] : searches) both_ways(query, discipline);

    // A reviewer withdraws the roofing relation and verifies the trench one.
    const fs::path manifest = knowledge_manifest_path();
    const std::string before = test::read_text(manifest);
    Json replaced = core::parse_json(before);
    // One relation loses its verified status and another gains it, so a kept copy that was not
    // renewed would be wrong in both directions.
    for (Json& relation : replaced["relations"]) {
        if (relation["quota_code"] == "9-2-1") relation["review_status"] = "PENDING_HUMAN_REVIEW";
        if (relation["quota_code"] == "1-1-10") relation["review_status"] = "VERIFIED";
    }
    // The provenance entries carry a status of their own beside the review status. The relation is
    // picked by position, so this line depends on the order of relations in the fixture manifest.
    for (Json& entry : replaced["relations"][4]["production_provenance"]) entry["verification_status"] = "VERIFIED";
    test::write_text(manifest, core::dumps_pretty(replaced));
    // Nothing is reset after the file is rewritten, so a correct answer here means that the search
    // noticed the change by itself.
    const Json roofing = both_ways("屋面卷材防水 SBS 热熔", "building");
    EXPECT_EQ(core::get_text(*find_by(roofing, "code", "9-2-1"), "relation_evidence_status"), "RELATION_MISSING");
    const Json trench = both_ways("人工挖沟槽 坚土 槽深3m", "building");
    EXPECT_EQ(core::get_text(*find_by(trench, "code", "1-1-10"), "relation_evidence_status"), "VERIFIED");

    // Puts the original text back, so that whatever reads this manifest next finds the fixture's
    // own relations.
    test::write_text(manifest, before);
}

TEST_F(SearchTest, ResultsCarryNoReferenceDataAndRefuseInjectedOnes) {
    Json result = search("屋面卷材防水 SBS 热熔", std::string("building"));
    EXPECT_NO_THROW(assert_our_source_only(result, "RUNTIME_AI_CONTEXT"));
    ASSERT_FALSE(core::get_list(result, "bills").empty());
    // The refused field sits inside a bill, not at the top level; the message gives its full path,
    // which shows that nested items are examined too.
    result["bills"][0]["vorta_result"] = Json{{"code", "010902001"}};
    try {
        assert_our_source_only(result, "RUNTIME_AI_CONTEXT");
        ADD_FAILURE() << "reference data accepted";
    } catch (const PolicyViolation& e) {
        EXPECT_EQ(std::string(e.what()),
                  "RUNTIME_AI_CONTEXT rejects commercial reference input: input.bills[0].vorta_result");
    }
}

TEST_F(SearchTest, RetrievalQueryNamesPlasticPipe) {
    // "塑料管" is added to the description's own channel for a plastic water pipe.
    const Json result = search("PPR给水管 热熔 DN32", std::string("installation"));
    // The word is not in the query itself, so finding this bill depends on the addition. Its
    // single channel FTS_LIKE shows that the addition belongs to the text recall and creates no
    // channel of its own.
    const Json* plastic = find_by(core::get(result, "bills"), "record_id", "bill:2024:212");
    ASSERT_NE(plastic, nullptr);
    EXPECT_EQ(core::get(*plastic, "retrieval_channels"), Json::array({"FTS_LIKE"}));
}

TEST_F(SearchTest, LikeBackendIsReported) {
    // The setting is given in capitals and reported in small letters, so its case does not matter.
    // The leading quota is the same as with the full-text backend.
    test::ScopedEnv like("SEARCH_BACKEND", std::string("LIKE"));
    const Json result = search("屋面卷材防水 SBS 热熔", std::string("building"));
    EXPECT_EQ(core::get_text(result, "search_backend"), "like");
    EXPECT_EQ(core::get_text(core::get(result, "quotas")[0], "code"), "9-2-1");
}

TEST_F(SearchTest, CancellationDuringTheQuotaStageClosesTheConnection) {
    const core::CancelFlag cancel = core::CancelFlag::make();
    // The search reads the clock when it opens the catalogue and again when
    // the quota stage starts: the flag is set at that second reading.
    std::atomic<int> readings{0};
    // The fake clock stands still at 0.0 and serves only as a trigger: comparing with exactly 2
    // sets the flag once. The counter is atomic so that readings from more than one thread are
    // counted correctly.
    core::set_monotonic_clock_for_testing([&] {
        if (++readings == 2) cancel.set();
        return 0.0;
    });
    EXPECT_THROW(
        search_catalog("屋面卷材防水 SBS 热熔", "2025", std::string("2024"), std::string("building"), 8, cancel),
        CatalogSearchCancelled);
    EXPECT_GE(readings.load(), 2);
    // Its connections went back to the pool (or were closed): none is held.
    clear_connection_pool_for_testing();
    EXPECT_EQ(open_descriptors_of(*catalog_), 0);

    // The same search without the flag completes and leaves nothing held either.
    core::set_monotonic_clock_for_testing(nullptr);
    // The same flag is used again, so it has to be cleared or the second search would be cancelled
    // too.
    cancel.clear();
    EXPECT_NO_THROW(
        search_catalog("屋面卷材防水 SBS 热熔", "2025", std::string("2024"), std::string("building"), 8, cancel));
    clear_connection_pool_for_testing();
    EXPECT_EQ(open_descriptors_of(*catalog_), 0);
}

// A search given a connection that a cancelled one gave back answers as one
// on a fresh connection: the pooled connection was left at rest.
TEST_F(SearchTest, ACancelledSearchLeavesItsPooledConnectionAtRest) {
    const auto run = [] {
        return search_catalog("屋面卷材防水 SBS 热熔", "2025", std::string("2024"), std::string("building"), 8);
    };
    // Starts from an empty pool, so the first run has to open its connections anew and gives the
    // answer that the later one is compared with.
    clear_connection_pool_for_testing();
    const Json fresh = run();
    const core::CancelFlag cancel = core::CancelFlag::make();
    std::atomic<int> readings{0};
    core::set_monotonic_clock_for_testing([&] {
        if (++readings == 2) cancel.set();
        return 0.0;
    });
    EXPECT_THROW(
        search_catalog("屋面卷材防水 SBS 热熔", "2025", std::string("2024"), std::string("building"), 8, cancel),
        CatalogSearchCancelled);
    core::set_monotonic_clock_for_testing(nullptr);
    // Read after the cancelled search, so connections opened by that search do not count. If the
    // number stays the same, the next run worked entirely on connections from the pool.
    const int opened = pooled_opens_for_testing();
    Json again = run();
    EXPECT_EQ(pooled_opens_for_testing(), opened);
    Json first = fresh;
    // Timings differ from run to run. The rest is compared as dumped text, which also covers the
    // order of the fields.
    first.erase("timing");
    again.erase("timing");
    EXPECT_EQ(again.dump(), first.dump());
}

// ---- the demo catalogue ------------------------------------------------------------------

TEST(SearchDemo, FindsTheBuildingBillItsQuotasAndLinks) {
    test::TempDir dir;
    const fs::path demo = build_demo_catalog(dir / "demo_catalog.sqlite");
    test::ScopedEnv db("HENGLAN_QUOTA_DB", demo.string());
    // The directory holds only the demo catalogue, so no knowledge manifest takes part and the
    // links come from the database alone.
    foundation::set_program_dir_for_testing(dir.path());
    struct Case {
        const char* quota_edition;
        const char* standard_edition;
        const char* bill;
        const char* quota;
        const char* link;
    };
    // Each case pairs a quota edition with a standard edition and names the one building record
    // expected in each group, so a mix-up of editions would show as a wrong record id.
    for (const Case& c : {Case{"2025", "2024", "bill:2024:9001", "quota:20251:1", "link:2024:2"},
                          Case{"2016", "2013", "bill:2013:9001", "quota:20161:1", "link:2013:1"}}) {
        // All demo records share the word 演示: the building ones lead.
        const Json all = search_catalog("演示基础构件", c.quota_edition, std::string(c.standard_edition));
        EXPECT_EQ(core::get_text(core::get(all, "bills")[0], "record_id"), c.bill);
        EXPECT_EQ(core::get_text(core::get(all, "quotas")[0], "record_id"), c.quota);
        EXPECT_NE(find_by(core::get(all, "links"), "record_id", c.link), nullptr);

        // With the discipline given, the shared word no longer brings in other records: one bill,
        // one quota and the single link that joins them remain.
        const Json result =
            search_catalog("演示基础构件", c.quota_edition, std::string(c.standard_edition), std::string("building"));
        EXPECT_EQ(texts(core::get(result, "bills"), "record_id"), Strings{c.bill});
        EXPECT_EQ(texts(core::get(result, "quotas"), "record_id"), Strings{c.quota});
        const Json& links = core::get(result, "links");
        ASSERT_EQ(links.size(), 1u);
        EXPECT_EQ(core::get_text(links[0], "record_id"), c.link);
        EXPECT_EQ(core::get_text(links[0], "bill_record_id"), c.bill);
        EXPECT_EQ(core::get_text(links[0], "quota_record_id"), c.quota);
        EXPECT_EQ(core::get_text(links[0], "relation_raw_json"), "{}") << "the demo has no raw_json column";
    }
    // A code without its "-000" suffix finds the demo bill that carries one.
    const Json code = search_catalog("901240001", "2025", std::string("2024"), std::string("building"));
    EXPECT_EQ(texts(core::get(code, "bills"), "code"), Strings{"901240001-000"});
    EXPECT_EQ(core::get_text(code, "decision_status"), "exact_match");
    foundation::set_program_dir_for_testing(std::nullopt);
}

// ---- warm-up -------------------------------------------------------------------------------

TEST(WarmSearch, RunsOnceAndIgnoresAMissingCatalogue) {
    test::TempDir dir;
    test::ScopedEnv db("HENGLAN_QUOTA_DB", (dir / "missing.sqlite").string());
    // The done mark is process-wide and may be set by an earlier test, in which case the call
    // below would do nothing.
    reset_warm_search_for_testing();
    {
        ScopedSegmenterDisabled no_segmenter;
        EXPECT_NO_THROW(warm_search());
        // The mark is set even though the catalogue could not be opened, so a failed warm-up
        // counts as done and is not tried again until the reset.
        EXPECT_TRUE(warm_search_done());
    }
    reset_warm_search_for_testing();
    EXPECT_NO_THROW(warm_search());  // the missing file's error is swallowed
    EXPECT_TRUE(warm_search_done());
    // The mark is already set here, so this covers the repeated call, which also has to end
    // quietly.
    EXPECT_NO_THROW(warm_search());
}

}  // namespace
}  // namespace yh::catalogue
