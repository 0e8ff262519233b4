/*
 * Tests how bill-to-quota relations are built from a catalogue database, written out as a JSON
 * manifest and a review CSV, and checked again by the validator. Most tests write a small SQLite
 * catalogue, call build_verified_knowledge and compare the relations; the manifest tests pass the
 * verified ones on through write_manifest, load_knowledge and validate_manifest. Loading and
 * writing depend on a registry of owned PDFs in the program folder, so the fixture points that
 * folder at a temporary directory and registers the relations' sources before a manifest is
 * written. The last tests call the title parsers directly, without a database.
 */
#include "catalogue/knowledge_builder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "catalogue/knowledge.h"
#include "catalogue/source_policy.h"
#include "catalogue/store.h"
#include "core/digest.h"
#include "core/json.h"
#include "core/text.h"
#include "fixtures/fixture_catalog.h"
#include "foundation/paths.h"
#include "support/support.h"

namespace yh::catalogue {
namespace {

namespace fs = std::filesystem;

// One link of the tiny catalogue below: bill item 501 (040202015, municipal)
// to quota 2-1-20 (no page of its own) or 2-1-21 of kind 9, edition 2025.
struct TinyLink {
    long long link_id;
    std::string quota_code;
    // Stored as condition_text, which the builder reads together with the quota's title.
    std::string condition;
    // The link's evidence record, stored as raw_json. It decides whether the relation can be
    // verified.
    Json raw;
};

// Creates a new database at path, which must not already hold these tables. Every link belongs to
// edition 2024, bill item 501 and kind 9; only the fields of TinyLink vary. Without raw_json the
// links table lacks that column altogether, as opposed to holding null in it.
void write_tiny_catalog(const fs::path& path, const std::vector<TinyLink>& links, bool with_raw_json = true) {
    Connection db = open_for_writing(path);
    // The three quotas differ on purpose. 2-1-20 has no page, so a page in its relation must come
    // from the link. 2-1-21 has page 35, which differs from the 34 in full_raw and so shows which
    // source was used. 2-1-22 belongs to edition 2016 and is not joined.
    db.exec(R"SQL(
        PRAGMA user_version = 3;
        CREATE TABLE quota_items (quota_kind_id INTEGER NOT NULL, ordinal INTEGER NOT NULL, edition TEXT NOT NULL,
            discipline TEXT NOT NULL, code TEXT NOT NULL, name TEXT NOT NULL, unit TEXT, pdf_page INTEGER,
            source_path TEXT, PRIMARY KEY (quota_kind_id, ordinal));
        CREATE TABLE bill_items (item_id INTEGER NOT NULL, standard_edition TEXT NOT NULL, discipline TEXT NOT NULL,
            code TEXT NOT NULL, name TEXT NOT NULL, unit TEXT, PRIMARY KEY (standard_edition, item_id));
        CREATE TABLE chunks (chunk_id TEXT PRIMARY KEY, chunk_type TEXT NOT NULL, edition TEXT NOT NULL,
            discipline TEXT NOT NULL, code TEXT, title TEXT, source_path TEXT, pdf_page INTEGER, text TEXT,
            metadata_json TEXT NOT NULL DEFAULT '{}');
        INSERT INTO bill_items VALUES (501, '2024', 'municipal', '040202015-000', '水泥稳定碎石基层', 'm2');
        INSERT INTO chunks VALUES ('bill:2024:501', 'bill_item', '2024', 'municipal', '040202015-000',
            '水泥稳定碎石基层', '清单/市政.pdf', 12, '', '{}');
        INSERT INTO quota_items VALUES (9, 1, '2025', 'municipal', '2-1-20', '水泥稳定碎石基层 厚度20cm', '100m2',
            NULL, '定额/市政.pdf');
        INSERT INTO quota_items VALUES (9, 2, '2025', 'municipal', '2-1-21', '水泥稳定碎石基层 每增减1cm', '100m2',
            35, '定额/市政.pdf');
        INSERT INTO quota_items VALUES (9, 3, '2016', 'municipal', '2-1-22', '旧版子目', '100m2', 5, '定额/旧.pdf');
    )SQL");
    db.exec(std::string("CREATE TABLE bill_quota_links (link_edition TEXT NOT NULL, link_id INTEGER NOT NULL, "
                        "bill_item_id INTEGER NOT NULL, quota_kind_id INTEGER NOT NULL, quota_code TEXT NOT NULL, "
                        "quota_title TEXT NOT NULL, unit TEXT, factor REAL, condition_text TEXT") +
            (with_raw_json ? ", raw_json TEXT" : "") + ", PRIMARY KEY (link_edition, link_id))");
    for (const TinyLink& link : links) {
        Statement insert =
            db.prepare(with_raw_json ? "INSERT INTO bill_quota_links VALUES ('2024', ?, 501, 9, ?, '', '', 1.0, ?, ?)"
                                     : "INSERT INTO bill_quota_links VALUES ('2024', ?, 501, 9, ?, '', '', 1.0, ?)");
        insert.bind_all(link.link_id, link.quota_code, link.condition);
        // Bound separately because the statement without raw_json has only three parameters.
        if (with_raw_json) insert.bind(4, core::dumps(link.raw));
        insert.step();
    }
}

// Evidence that meets every condition for VERIFIED; tests remove or change one field at a time.
// The quota page is text while the bill page is a number, so both forms of a page are read.
Json full_raw() {
    return Json::parse(R"({"independent_source": true, "validation_status": "manually_verified",
        "bill_source_path": "清单/市政.pdf", "bill_pdf_page": 12, "quota_source_path": "定额/市政.pdf",
        "quota_pdf_page": "34"})");
}

// write_manifest refuses a list that holds an unverified relation, so the manifest tests filter
// with this first.
std::vector<BillQuotaKnowledge> only_verified(const std::vector<BillQuotaKnowledge>& relations) {
    std::vector<BillQuotaKnowledge> out;
    for (const auto& r : relations) {
        if (r.review_status == "VERIFIED") out.push_back(r);
    }
    return out;
}

// A program folder whose owned-PDF registry knows every source PDF named by
// the relations it is given.
class KnowledgeBuilderTest : public ::testing::Test {
  protected:
    // The folder is set before the hashes are reset, so that hashes belonging to an earlier test's
    // registry are not used for this one.
    void SetUp() override {
        foundation::set_program_dir_for_testing(dir_.path());
        reset_owned_pdf_hashes_for_testing();
    }
    void TearDown() override {
        foundation::set_program_dir_for_testing(std::nullopt);
        reset_owned_pdf_hashes_for_testing();
    }

    // Writes a registry with one entry for each distinct source path, replacing any earlier
    // registry. The set removes repeats, since many relations share a PDF. The digest is computed
    // from the text of the path, so no PDF has to be read here. The reset comes after the write,
    // so that the next check works from the new registry.
    void register_sources(const std::vector<BillQuotaKnowledge>& relations) {
        std::set<std::string> paths;
        for (const auto& r : relations) paths.insert(r.source_pdf.begin(), r.source_pdf.end());
        Json registry = {{"sources", Json::array()}};
        for (const std::string& path : paths) {
            registry["sources"].push_back({{"source_path", path}, {"sha256", core::sha256_hex(path)}});
        }
        test::write_text(source_registry_path(), core::dumps(registry));
        reset_owned_pdf_hashes_for_testing();
    }

    // Builds the fixture catalogue on first use and keeps the relations for the rest of the test.
    // Building comes before registering because the paths to register are taken from the
    // relations. Tests that open fixture.sqlite themselves must call this first, as it creates the
    // file.
    const std::vector<BillQuotaKnowledge>& fixture_relations() {
        if (fixture_.empty()) {
            fixture_ = build_verified_knowledge(test::build_fixture_catalog(dir_ / "fixture.sqlite"));
            register_sources(fixture_);
        }
        return fixture_;
    }

    // Throws when the pair is absent, so that the failure names it. The reference points into the
    // vector passed in, which must outlive it.
    static const BillQuotaKnowledge& find(const std::vector<BillQuotaKnowledge>& relations, const std::string& bill,
                                          const std::string& quota) {
        for (const auto& r : relations) {
            if (r.bill_code == bill && r.quota_code == quota) return r;
        }
        throw std::runtime_error("no relation " + bill + "->" + quota);
    }

    test::TempDir dir_;
    // Empty means not built yet. GoogleTest makes a new fixture object for each test, so nothing
    // is carried over.
    std::vector<BillQuotaKnowledge> fixture_;
};

// Checks the verified set as a whole, then a few pending relations, then one relation in every
// detail.
TEST_F(KnowledgeBuilderTest, BuildsRelationsFromTheFixtureCatalogue) {
    const std::vector<BillQuotaKnowledge>& relations = fixture_relations();
    std::set<std::string> verified;
    for (const auto& r : relations) {
        if (r.review_status == "VERIFIED") verified.insert(r.bill_code + "->" + r.quota_code);
        EXPECT_EQ(r.quota_edition, "2025");
        EXPECT_EQ(r.bill_edition, "2024");
    }
    // Independent and verified with both PDFs and pages; the quota page of
    // 040501004->5-3-1 is missing from its source record, so the quota's own
    // page stands in.
    EXPECT_EQ(verified, (std::set<std::string>{"010101003->1-1-10", "010501001->5-1-1", "010502001->5-2-1",
                                               "010902001->9-2-1", "030411001->4-11-2", "031001001->10-1-3",
                                               "040202015->2-1-20", "040501004->5-3-1"}));
    // The bill's page comes first and the quota's second; 90 is the page taken from the quota's
    // own record.
    EXPECT_EQ(find(relations, "040501004", "5-3-1").source_pages, (std::vector<long long>{31, 90}));
    const BillQuotaKnowledge& not_independent = find(relations, "010902001", "9-2-5");
    EXPECT_EQ(not_independent.review_status, "PENDING_HUMAN_REVIEW");
    EXPECT_EQ(not_independent.review_note, "缺少完整的独立 PDF 端点证据");
    EXPECT_EQ(find(relations, "050102001", "1-2-2").review_status, "PENDING_HUMAN_REVIEW") << "status pending";

    const BillQuotaKnowledge& r = find(relations, "040202015", "2-1-20");
    // The ids are made of the edition and item id for a bill, and of the kind id and ordinal for a
    // quota.
    EXPECT_EQ(r.bill_record_id, "bill:2024:304");
    EXPECT_EQ(r.quota_record_id, "quota:25003:7");
    EXPECT_EQ(r.bill_name, "水泥稳定碎石基层");
    EXPECT_EQ(r.quota_name, "水泥稳定碎石基层 厂拌 拌合 水泥含量5% 厚度20cm");
    EXPECT_EQ(r.role, "main");
    EXPECT_EQ(r.discipline, "municipal");
    EXPECT_EQ(r.review_note, "已有独立 PDF 端点人工核验记录");
    EXPECT_EQ(r.condition_text, "厂拌水泥稳定碎石，水泥含量5%，厚度20cm");
    // source_pdf and source_pages run in parallel, the bill at index 0 and the quota at index 1.
    // Later tests rely on those positions.
    EXPECT_EQ(r.source_pdf,
              (std::vector<std::string>{"清单/2024/市政工程工程量计算标准.pdf", "定额/2025/市政工程消耗量定额.pdf"}));
    EXPECT_EQ(r.source_pages, (std::vector<long long>{12, 34}));
    // The title says 20cm and lengths are kept in millimetres, hence 200.0. The material comes
    // back as a list even when there is one.
    EXPECT_EQ(core::dumps_compact(r.applicability), R"({"thickness_mm":200.0,"material":["水泥稳定碎石"]})");
    // Keys sorted at every level, ", " and ": ", text kept, reals with ".0".
    const std::string evidence =
        R"({"bill": {"code": "040202015", "name": "水泥稳定碎石基层", "page": 12, )"
        R"("source_pdf": "清单/2024/市政工程工程量计算标准.pdf"}, "condition": "厂拌水泥稳定碎石，水泥含量5%，厚度20cm", )"
        R"("parameter_conditions": [{"field": "thickness_mm", "operator": "BASE", "source": "quota_title", )"
        R"("source_unit": "cm", "source_value": 20.0, "unit": "mm", "value": 200.0}, {"field": "material", )"
        R"("operator": "IN", "source": "condition_text", "value": "水泥稳定碎石"}], "quota": {"code": "2-1-20", )"
        R"("name": "水泥稳定碎石基层 厂拌 拌合 水泥含量5% 厚度20cm", "page": 34, )"
        R"("source_pdf": "定额/2025/市政工程消耗量定额.pdf"}})";
    // Compared character by character, because the hash is taken over exactly this text: a changed
    // blank or number format would change every hash.
    EXPECT_EQ(r.evidence, evidence);
    EXPECT_EQ(r.evidence_hash, core::sha256_hex(evidence, true));
    // The stored hash is in upper case.
    EXPECT_EQ(r.evidence_hash, core::to_upper(r.evidence_hash));

    // Building again gives the same relations with the same hashes.
    const auto again = build_verified_knowledge(dir_ / "fixture.sqlite");
    // The sizes must agree before the loop indexes both lists.
    ASSERT_EQ(again.size(), relations.size());
    for (std::size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].evidence_hash, relations[i].evidence_hash);
}

// The first case is complete and each of the others has one flaw: no quota page,
// independent_source as the text "true" and not the boolean, and a status word other than
// "manually_verified". Each flaw alone keeps the relation pending. It is still returned, so that a
// person can review it.
TEST_F(KnowledgeBuilderTest, VerifiesOnlyLinksWithCompleteIndependentEvidence) {
    const fs::path catalog = dir_ / "tiny.sqlite";
    Json no_quota_page = full_raw();
    no_quota_page.erase("quota_pdf_page");
    Json not_independent = full_raw();
    not_independent["independent_source"] = "true";
    Json unverified = full_raw();
    unverified["validation_status"] = "VERIFIED";
    const std::vector<std::pair<Json, std::vector<long long>>> cases = {
        {full_raw(), {12, 34}}, {no_quota_page, {12}}, {not_independent, {12, 34}}, {unverified, {12, 34}}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The catalogue is written afresh for each case, and creating its tables would fail in an
        // existing file. On the first pass there is nothing to remove, which is no error.
        fs::remove(catalog);
        write_tiny_catalog(catalog, {{1, "2-1-20", "厂拌", cases[i].first}});
        const auto relations = build_verified_knowledge(catalog);
        ASSERT_EQ(relations.size(), 1u);
        EXPECT_EQ(relations[0].review_status, i == 0 ? "VERIFIED" : "PENDING_HUMAN_REVIEW") << i;
        // Without the link's quota page just {12} remains, because quota 2-1-20 has no page of its
        // own to fall back on.
        EXPECT_EQ(relations[0].source_pages, cases[i].second) << i;
        EXPECT_EQ(relations[0].bill_code, "040202015") << "without its -000 ending";
    }
}

// A code that recurs in another kind of the same edition is another quota:
// the relation names the record of the link's own kind, so its ids lead to
// the record its codes and evidence describe.
TEST_F(KnowledgeBuilderTest, ARelationNamesTheQuotaOfTheLinksOwnKind) {
    const fs::path catalog = dir_ / "tiny.sqlite";
    write_tiny_catalog(catalog, {{1, "2-1-20", "厂拌", full_raw()}});
    {
        // The added quota shares code, edition and discipline with the linked one, so only the
        // kind (12 against the link's 9) tells them apart.
        Connection db = open_for_writing(catalog);
        db.exec(
            "INSERT INTO quota_items VALUES (12, 7, '2025', 'municipal', '2-1-20', '另一册的同号子目', 'm', 9, "
            "'定额/另一册.pdf')");
    }
    const auto relations = build_verified_knowledge(catalog);
    // Two quotas carry the code, yet the pair of bill and quota code yields one relation.
    ASSERT_EQ(relations.size(), 1u);
    EXPECT_EQ(relations[0].quota_record_id, "quota:9:1");
    EXPECT_EQ(relations[0].quota_name, "水泥稳定碎石基层 厚度20cm");
}

// Links 1 and 3 name the same pair and link 4 a quota of edition 2016, so four links give two
// relations. The pair keeps the place of link 1 but the condition text of link 3.
TEST_F(KnowledgeBuilderTest, KeepsOneRelationPerPairAtTheFirstPositionWithTheLaterContent) {
    const fs::path catalog = dir_ / "tiny.sqlite";
    write_tiny_catalog(catalog, {{1, "2-1-20", "第一条", Json::object()},
                                 {2, "2-1-21", "", Json::object()},
                                 {3, "2-1-20", "第二条", Json::object()},
                                 {4, "2-1-22", "", Json::object()}});
    const auto relations = build_verified_knowledge(catalog);
    ASSERT_EQ(relations.size(), 2u) << "the 2016 quota is not joined";
    EXPECT_EQ(relations[0].quota_code, "2-1-20");
    EXPECT_EQ(relations[0].condition_text, "第二条");
    EXPECT_EQ(relations[1].quota_code, "2-1-21");
    // The role comes from the title, which says 每增减1cm.
    EXPECT_EQ(relations[1].role, "adjustment");

    // A catalogue without raw_json on its links cannot be read.
    const fs::path plain = dir_ / "plain.sqlite";
    write_tiny_catalog(plain, {{1, "2-1-20", "", Json::object()}}, false);
    // An unreadable or missing catalogue raises an error. An empty list would look like a
    // catalogue that has no relations.
    EXPECT_THROW(build_verified_knowledge(plain), DatabaseError);
    EXPECT_THROW(build_verified_knowledge(dir_ / "absent.sqlite"), DatabaseError);
}

// Each table holds rows that a loose join would wrongly pick up: a bill of edition 2013 with the
// same item id, quotas of another discipline, kind or edition with the same code, and links that
// lead nowhere.
TEST_F(KnowledgeBuilderTest, JoinsEachLinkToItsBillAndTheQuotasOfTheBillsDiscipline) {
    const fs::path catalog = dir_ / "join.sqlite";
    {
        Connection db = open_for_writing(catalog);
        // Bill 502 has no chunk, so it has neither a source path nor a page. The 2013 chunk of
        // item 501 carries page 99, which would show up in the result if the edition were left out
        // of the join.
        db.exec(R"SQL(
            PRAGMA user_version = 3;
            CREATE TABLE quota_items (quota_kind_id INTEGER NOT NULL, ordinal INTEGER NOT NULL, edition TEXT NOT NULL,
                discipline TEXT NOT NULL, code TEXT NOT NULL, name TEXT NOT NULL, unit TEXT, pdf_page INTEGER,
                source_path TEXT, PRIMARY KEY (quota_kind_id, ordinal));
            CREATE TABLE bill_items (item_id INTEGER NOT NULL, standard_edition TEXT NOT NULL, discipline TEXT NOT NULL,
                code TEXT NOT NULL, name TEXT NOT NULL, unit TEXT, PRIMARY KEY (standard_edition, item_id));
            CREATE TABLE chunks (chunk_id TEXT PRIMARY KEY, chunk_type TEXT NOT NULL, edition TEXT NOT NULL,
                discipline TEXT NOT NULL, code TEXT, title TEXT, source_path TEXT, pdf_page INTEGER, text TEXT,
                metadata_json TEXT NOT NULL DEFAULT '{}');
            CREATE TABLE bill_quota_links (link_edition TEXT NOT NULL, link_id INTEGER NOT NULL,
                bill_item_id INTEGER NOT NULL, quota_kind_id INTEGER NOT NULL, quota_code TEXT NOT NULL,
                quota_title TEXT NOT NULL, unit TEXT, factor REAL, condition_text TEXT, raw_json TEXT,
                PRIMARY KEY (link_edition, link_id));
            INSERT INTO bill_items VALUES (501, '2024', 'municipal', '040202015-000', '水泥稳定碎石基层', 'm2');
            INSERT INTO bill_items VALUES (502, '2024', 'building', '010101003-000', '挖沟槽土方', 'm3');
            INSERT INTO bill_items VALUES (501, '2013', 'municipal', '040202015', '旧版清单', 'm2');
            INSERT INTO chunks VALUES ('bill:2024:501', 'bill_item', '2024', 'municipal', '040202015-000',
                '水泥稳定碎石基层', '清单/市政.pdf', 12, '', '{}');
            INSERT INTO chunks VALUES ('bill:2013:501', 'bill_item', '2013', 'municipal', '040202015-000',
                '旧版清单', '清单/旧.pdf', 99, '', '{}');
            -- Two municipal quotas and a building one share the code 2-1-20.
            INSERT INTO quota_items VALUES (9, 1, '2025', 'municipal', '2-1-20', '水泥稳定碎石基层 厚度20cm', '100m2',
                40, '定额/市政.pdf');
            INSERT INTO quota_items VALUES (7, 4, '2025', 'municipal', '2-1-20', '水泥稳定碎石基层 厚度15cm', '100m2',
                41, '定额/市政.pdf');
            INSERT INTO quota_items VALUES (3, 2, '2025', 'building', '2-1-20', '人工挖沟槽 深度2m以内', '10m3',
                7, '定额/建筑.pdf');
            INSERT INTO quota_items VALUES (3, 3, '2025', 'building', '2-1-21', '人工挖沟槽 深度4m以内', '10m3',
                8, '定额/建筑.pdf');
            INSERT INTO quota_items VALUES (9, 9, '2016', 'building', '2-1-21', '旧版子目', '10m3', 5, '定额/旧.pdf');
            -- Link ids out of the order of disciplines and bill codes; link 9 has
            -- no bill item, link 8 names a code no quota of its discipline has.
            INSERT INTO bill_quota_links VALUES ('2024', 1, 501, 9, '2-1-20', '', '', 1.0, '', '{}');
            INSERT INTO bill_quota_links VALUES ('2024', 2, 502, 3, '2-1-21', '', '', 1.0, '', '{}');
            INSERT INTO bill_quota_links VALUES ('2024', 3, 502, 3, '2-1-20', '', '', 1.0, '', '{}');
            INSERT INTO bill_quota_links VALUES ('2024', 8, 501, 9, '2-1-22', '', '', 1.0, '', '{}');
            INSERT INTO bill_quota_links VALUES ('2024', 9, 777, 9, '2-1-20', '', '', 1.0, '', '{}');
        )SQL");
    }
    const auto relations = build_verified_knowledge(catalog);
    // Of the five links, 9 drops out for want of a bill item and 8 for want of a quota with its
    // code, which leaves links 1, 2 and 3.
    ASSERT_EQ(relations.size(), 3u);
    // Building before municipal; within the bill by link id.
    EXPECT_EQ(relations[0].bill_record_id, "bill:2024:502");
    // This is link 2, which comes before link 3 although its quota code is the higher one: link
    // ids decide the order within a bill, not codes.
    EXPECT_EQ(relations[0].quota_code, "2-1-21");
    EXPECT_EQ(relations[0].quota_record_id, "quota:3:3") << "the 2016 quota of the same code is not joined";
    EXPECT_EQ(relations[1].quota_code, "2-1-20");
    EXPECT_EQ(relations[1].quota_record_id, "quota:3:2") << "only the quota of the bill's discipline";
    EXPECT_EQ(relations[1].quota_name, "人工挖沟槽 深度2m以内");
    EXPECT_EQ(relations[1].source_pdf, (std::vector<std::string>{"定额/建筑.pdf"})) << "the bill has no chunk";
    // A bill without a chunk adds no empty entry to the lists, so here index 0 holds the quota's
    // page.
    EXPECT_EQ(relations[1].source_pages, (std::vector<long long>{7}));
    // Of the two municipal quotas with the link's code one relation stays:
    // the last by title, its kind taken from the link.
    EXPECT_EQ(relations[2].bill_record_id, "bill:2024:501");
    EXPECT_EQ(relations[2].quota_name, "水泥稳定碎石基层 厚度20cm");
    EXPECT_EQ(relations[2].quota_record_id, "quota:9:1");
    EXPECT_EQ(relations[2].source_pdf, (std::vector<std::string>{"清单/市政.pdf", "定额/市政.pdf"}));
    // Page 12 comes from the 2024 chunk and not the 2013 one, and page 40 from the quota of kind 9
    // and not the one of kind 7 on page 41.
    EXPECT_EQ(relations[2].source_pages, (std::vector<long long>{12, 40}));
    EXPECT_EQ(relations[2].bill_edition, "2024");
}

// Follows the verified relations to disk and back, then checks that a refused list leaves the
// existing file as it was.
TEST_F(KnowledgeBuilderTest, WritesTheManifestAtomicallyAndItLoadsBack) {
    const std::vector<BillQuotaKnowledge> verified = only_verified(fixture_relations());
    const fs::path path = dir_ / "out" / "bill-quota-knowledge.json";
    // The folder "out" does not exist before this call, so the writer has to create it.
    EXPECT_EQ(write_manifest(verified, path), path);
    const std::string text = test::read_text(path);
    // Fixes the first keys, their order and the indentation by two blanks.
    EXPECT_TRUE(core::starts_with(text,
                                  "{\n  \"schema_version\": 4,\n  \"production_policy\": "
                                  "\"OUR_PDF_EVIDENCE + VERIFIED only\",\n  \"relations\": ["));
    EXPECT_TRUE(core::ends_with(text, "}\n"));
    EXPECT_TRUE(core::contains(text, "水泥稳定碎石基层")) << "non-ASCII written as itself";
    // The temporary file must be gone once the manifest has its final name.
    EXPECT_FALSE(fs::exists(path.string() + ".tmp"));

    const std::vector<Json> loaded = load_knowledge(path);
    ASSERT_EQ(loaded.size(), verified.size());
    // Loading gives back each relation as to_dict writes it, in the same order.
    for (std::size_t i = 0; i < loaded.size(); ++i) EXPECT_EQ(loaded[i], verified[i].to_dict());
    const Json& provenance = loaded[0]["production_provenance"];
    // One provenance entry for the bill and one for the quota, in the same order as source_pages.
    ASSERT_EQ(provenance.size(), 2u);
    EXPECT_EQ(provenance[0]["record_id"], loaded[0]["bill_record_id"]);
    EXPECT_EQ(provenance[1]["source_page"], loaded[0]["source_pages"][1]);

    // The default target is the manifest the program reads.
    write_manifest(verified);
    EXPECT_EQ(load_knowledge().size(), verified.size());

    // A relation that is not verified fails its provenance: nothing is written.
    std::vector<BillQuotaKnowledge> mixed = verified;
    // The bad relation is last, so a writer that checked and wrote one relation at a time would
    // already have changed the file. The unchanged text shows that the whole list is checked
    // first.
    mixed.push_back(find(fixture_relations(), "010902001", "9-2-5"));
    EXPECT_THROW(write_manifest(mixed, path), PolicyViolation);
    EXPECT_EQ(test::read_text(path), text);
    BillQuotaKnowledge foreign = verified[0];
    // Index 1 is the quota's source. The bill's source stays valid, so one bad path is enough to
    // refuse the relation.
    foreign.source_pdf[1] = "exports/Vorta/定额.pdf";
    // Catches by hand because the message matters too: it names the relation type and the
    // offending field.
    try {
        write_manifest({foreign}, path);
        FAIL() << "a reference source must be refused";
    } catch (const PolicyViolation& e) {
        EXPECT_EQ(std::string(e.what()), "BILL_QUOTA_RELATION rejects commercial reference input: input.source_pdf");
    }
    EXPECT_EQ(test::read_text(path), text);
}

// The first link lacks the quota page and stays pending with confidence 0.5; the second is
// complete and verified with 1.0. Both appear in the export, as it serves the review of pending
// relations.
TEST_F(KnowledgeBuilderTest, ExportsReviewRowsAndCsv) {
    const fs::path catalog = dir_ / "tiny.sqlite";
    Json no_quota_page = full_raw();
    no_quota_page.erase("quota_pdf_page");
    write_tiny_catalog(catalog, {{1, "2-1-20", "厂拌", no_quota_page}, {2, "2-1-21", "", full_raw()}});
    const auto relations = build_verified_knowledge(catalog);
    ASSERT_EQ(relations.size(), 2u);

    const std::vector<Json> rows = review_rows(relations);
    ASSERT_EQ(rows.size(), 2u);
    // The conditions go into a single cell as JSON text, in the same spaced form as in the
    // evidence.
    const std::string conditions =
        R"([{"field": "thickness_mm", "operator": "BASE", "source": "quota_title", "source_unit": "cm", )"
        R"("source_value": 20.0, "unit": "mm", "value": 200.0}, {"field": "material", "operator": "IN", )"
        R"("source": "condition_text", "value": "水泥稳定碎石"}])";
    // Every cell is text, numbers included. The lists are joined, paths with " | " and pages with
    // a comma, and the keys stand in the order of the CSV columns.
    const Json expected = {{"bill_code", "040202015"},
                           {"bill_name", "水泥稳定碎石基层"},
                           {"discipline", "municipal"},
                           {"quota_code", "2-1-20"},
                           {"quota_name", "水泥稳定碎石基层 厚度20cm"},
                           {"role", "main"},
                           {"conditions", conditions},
                           {"exclusions", "{}"},
                           {"source_pdf", "清单/市政.pdf | 定额/市政.pdf"},
                           {"source_pages", "12"},
                           {"confidence", "0.5"},
                           {"review_status", "PENDING_HUMAN_REVIEW"},
                           {"review_note", "缺少完整的独立 PDF 端点证据"},
                           {"evidence_hash", relations[0].evidence_hash}};
    // Compared as text so that the order of the columns is checked as well.
    EXPECT_EQ(rows[0].dump(), expected.dump());
    EXPECT_EQ(rows[1]["confidence"], "1.0");
    EXPECT_EQ(rows[1]["source_pages"], "12,34") << "a page given as text";

    const fs::path csv = dir_ / "review" / "relations.csv";
    EXPECT_EQ(write_review_csv(relations, csv), csv);
    const std::string text = test::read_text(csv);
    const std::string header =
        "bill_code,bill_name,discipline,quota_code,quota_name,role,conditions,exclusions,source_pdf,source_pages,"
        "confidence,review_status,review_note,evidence_hash\r\n";
    // The file begins with a UTF-8 byte order mark, by which spreadsheet programs recognise the
    // encoding of the Chinese text.
    ASSERT_TRUE(core::starts_with(text, "\xEF\xBB\xBF" + header));
    // The conditions cell holds commas and quotes, so it is enclosed in quotes and each quote
    // inside is doubled. The other cells of this row contain neither and stay bare.
    const std::string first_row = "040202015,水泥稳定碎石基层,municipal,2-1-20,水泥稳定碎石基层 厚度20cm,main,\"" +
                                  core::replace_all(conditions, "\"", "\"\"") +
                                  "\",{},清单/市政.pdf | 定额/市政.pdf,12,0.5,PENDING_HUMAN_REVIEW,"
                                  "缺少完整的独立 PDF 端点证据," +
                                  relations[0].evidence_hash + "\r\n";
    // The 3 skips the bytes of the byte order mark.
    EXPECT_EQ(text.substr(3 + header.size(), first_row.size()), first_row);
    EXPECT_TRUE(core::contains(text, ",\"12,34\",1.0,VERIFIED,")) << "a field with a comma is quoted";
    EXPECT_TRUE(core::ends_with(text, "\r\n"));
    // One line ending for the header and one for each of the two rows, so no cell has brought in a
    // line ending of its own.
    EXPECT_EQ(core::count(text, "\r\n"), 3u);
}

// Takes one manifest through its states: as built, after a completed review, edited afterwards,
// with damaged entries, and unreadable as a whole. The file at path is rewritten before each
// check, as the validator reads from disk.
TEST_F(KnowledgeBuilderTest, ValidatesTheRawManifest) {
    const std::vector<BillQuotaKnowledge> verified = only_verified(fixture_relations());
    const fs::path path = dir_ / "manifest.json";
    write_manifest(verified, path);
    // Kept in memory as the editable copy from which the later states are made.
    Json manifest = core::parse_json(test::read_text(path));

    // As built, the hand-review fields are still missing.
    Json report = validate_manifest(path);
    EXPECT_EQ(report["valid"], false);
    EXPECT_EQ(report["relation_count"], static_cast<long long>(verified.size()));
    // Three errors for each relation: the fixture has eight verified ones, so 24 in all. The
    // builder's VERIFIED does not supply the fields a reviewer has to fill in.
    ASSERT_EQ(report["errors"].size(), 3 * verified.size());
    const std::string prefix = verified[0].bill_code + "->" + verified[0].quota_code + ": ";
    EXPECT_EQ(report["errors"][0], prefix + "invalid verification_method");
    EXPECT_EQ(report["errors"][1], prefix + "missing review metadata");
    EXPECT_EQ(report["errors"][2], prefix + "missing source_page");

    for (Json& relation : manifest["relations"]) {
        relation["verification_method"] = "HUMAN_PDF_REVIEW";
        relation["reviewer"] = "张工";
        relation["reviewed_at"] = "2025-03-01";
        // Index 1 is the quota's page.
        relation["source_page"] = relation["source_pages"][1];
    }
    test::write_text(path, core::dumps_pretty(manifest));
    report = validate_manifest(path);
    EXPECT_EQ(
        report.dump(),
        Json({{"valid", true}, {"relation_count", static_cast<long long>(verified.size())}, {"errors", Json::array()}})
            .dump());

    // Held against the catalogue the relations come from, they are valid too.
    EXPECT_EQ(validate_manifest(path, dir_ / "fixture.sqlite")["valid"], true);

    // A relation changed after its review: another quota's code and name, the
    // ids, pages, evidence and hash kept. The loader cannot tell; its evidence
    // and the catalogue can.
    {
        // Edits a copy, so that the reviewed manifest can be written back afterwards.
        Json edited = manifest;
        Json& relation = edited["relations"][0];
        relation["quota_code"] = "9-9-99";
        relation["quota_name"] = "另一条定额";
        test::write_text(path, core::dumps_pretty(edited));
        EXPECT_EQ(load_knowledge(path).size(), verified.size()) << "the loader alone accepts it";
        const Json checked = validate_manifest(path, dir_ / "fixture.sqlite");
        EXPECT_EQ(checked["valid"], false);
        // Messages name a relation by the codes it now carries, so the prefix has the edited quota
        // code.
        const std::string prefix = verified[0].bill_code + "->9-9-99: ";
        // The code and the name are each caught twice: first against the relation's own evidence,
        // then against the catalogue record its id leads to. The catalogue messages quote the
        // recorded value.
        EXPECT_EQ(checked["errors"], Json::array({
                                         prefix + "evidence does not cover quota_code",
                                         prefix + "evidence does not cover quota_name",
                                         prefix + "quota_code differs from catalogue record " +
                                             verified[0].quota_record_id + " (" + verified[0].quota_code + ")",
                                         prefix + "quota_name differs from catalogue record " +
                                             verified[0].quota_record_id + " (" + verified[0].quota_name + ")",
                                     }));
        // With no catalogue to hand, the evidence still refuses it.
        {
            // With the variable unset and no path given there is no catalogue to compare with, and
            // only the two evidence errors remain.
            test::ScopedEnv no_catalogue("HENGLAN_QUOTA_DB", std::nullopt);
            EXPECT_EQ(validate_manifest(path)["errors"], Json::array({
                                                             prefix + "evidence does not cover quota_code",
                                                             prefix + "evidence does not cover quota_name",
                                                         }));
        }

        // Evidence rewritten to the new code no longer has its hash.
        relation["evidence"] =
            core::replace_all(core::get_text(relation, "evidence"), verified[0].quota_code, "9-9-99");
        test::write_text(path, core::dumps_pretty(edited));
        // Changing the evidence to agree with the edit removes one error and causes another,
        // because the stored hash was taken from the old text. Other errors remain, such as the
        // name, so this looks for one message and not a whole list.
        const Json rehashed = validate_manifest(path, dir_ / "fixture.sqlite");
        EXPECT_NE(rehashed["errors"].dump().find("evidence_hash does not match the evidence"), std::string::npos)
            << rehashed.dump();
    }
    // Puts the reviewed manifest back in place of the edited one.
    test::write_text(path, core::dumps_pretty(manifest));

    // Every relation the loader drops is reported with its reason; accepted
    // ones are checked field by field.
    Json& relations = manifest["relations"];
    // The provenance entry still has the old page, so the two no longer agree and the loader drops
    // the relation.
    relations[0]["source_pages"][1] = 999;
    relations[1]["role"] = "paving";
    // Two kinds of malformed condition, one without a value and one that is not an object. Each
    // gives its own error with the same text.
    relations[1]["parameter_conditions"].push_back({{"field", "depth_mm"}, {"operator", "<="}});
    relations[1]["parameter_conditions"].push_back("x");
    relations[2]["review_status"] = "PENDING_HUMAN_REVIEW";
    relations.push_back("oops");
    test::write_text(path, core::dumps_pretty(manifest));
    report = validate_manifest(path);
    EXPECT_EQ(report["valid"], false);
    // The count covers what the loader accepts: relations 0 and 2 and the added text are dropped,
    // which leaves two fewer than before. Relation 1 is still counted although it has errors.
    EXPECT_EQ(report["relation_count"], static_cast<long long>(verified.size()) - 2);
    // Rebuilds the prefix from the manifest entry. The added text has no codes, so its message
    // begins with a bare "->: ".
    const auto code_of = [&](int i) {
        return core::get_text(relations[i], "bill_code") + "->" + core::get_text(relations[i], "quota_code") + ": ";
    };
    EXPECT_EQ(report["errors"], Json::array({
                                    code_of(0) + "rejected by knowledge loader: production_provenance differs from "
                                                 "the owned source registry",
                                    code_of(1) + "invalid role",
                                    code_of(1) + "malformed parameter condition",
                                    code_of(1) + "malformed parameter condition",
                                    code_of(2) + "rejected by knowledge loader: review_status is not VERIFIED",
                                    "->: rejected by knowledge loader: not an object",
                                }));

    // A manifest the loader rejects as a whole is not valid.
    const std::vector<std::pair<std::string, std::string>> whole = {
        {"not json", "cannot be read: "},
        {"[]", "not a JSON object"},
        {R"({"relations": {}})", "relations is not a list"},
        {"\xEF\xBB\xBF{\"relations\": []}", "cannot be read: "},
    };
    for (const auto& [content, why] : whole) {
        test::write_text(path, content);
        report = validate_manifest(path);
        EXPECT_EQ(report["valid"], false) << content;
        EXPECT_EQ(report["relation_count"], 0);
        ASSERT_EQ(report["errors"].size(), 1u);
        // Only the beginning is compared, since "cannot be read: " is followed by the parser's own
        // message.
        EXPECT_TRUE(
            core::starts_with(core::as_text(report["errors"][0]), "manifest rejected by knowledge loader: " + why))
            << report.dump();
    }
    EXPECT_EQ(validate_manifest(dir_ / "absent.json")["errors"][0],
              "manifest rejected by knowledge loader: file not found");
    test::write_text(path, R"({"schema_version": 4, "relations": []})");
    EXPECT_EQ(validate_manifest(path)["valid"], true) << "an empty manifest is a valid one";
}

// The rows also fix which sign wins when a title has several. 每增运1km contains 每增 but is transport,
// not an adjustment, and a title naming both 运输 and 养生 is transport as well. The bill code has a
// say too: the same tree title is an alternative under 050102001 and the main work under
// 010101001.
TEST(KnowledgeTitles, ReadsTheRelationRole) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"余土外运 每增运1km", "010101003", "transport"},
        {"运输 基层养生", "040202015", "transport"},
        {"水泥稳定碎石基层 养生", "040202015", "curing"},
        {"水泥稳定碎石基层 每增减1cm", "040202015", "adjustment"},
        {"卷材防水 第二层", "010902001", "adjustment"},
        {"沥青混凝土 机械摊铺", "040203006", "additional"},
        {"栽植乔木 胸径10cm以内", "050102001", "alternative"},
        {"栽植乔木 胸径10cm以内", "010101001", "main"},
        {"混凝土垫层 厚度100mm", "010501001", "main"},
    };
    for (const auto& [text, bill, role] : cases) EXPECT_EQ(detail::relation_role(text, bill), role) << text;
}

TEST(KnowledgeTitles, ReadsParameterConditions) {
    // Builds a condition on a length. The value is in millimetres, while source_value and
    // source_unit keep what the title says, so 1.5 with "m" goes with the value 1500.0.
    const auto num = [](const char* field, const char* op, double value, double source_value, const char* unit) {
        return Json{{"field", field},          {"operator", op}, {"value", value},
                    {"source", "quota_title"}, {"unit", "mm"},   {"source_value", source_value},
                    {"source_unit", unit}};
    };
    // Builds a condition that has no unit, such as a material, a method or a layer count.
    const auto word = [](const char* field, const char* op, const Json& value) {
        return Json{{"field", field}, {"operator", op}, {"value", value}, {"source", "condition_text"}};
    };
    // Operators come from the wording: 以内 or ≤ gives "<=", 以上 alone gives ">", but 以上 followed by
    // an upper bound gives ">=". A plain thickness is "BASE" for the role main and "=" for curing.
    // Without a unit in the text a depth is read in metres and a thickness in millimetres: 深度 4
    // becomes 4000.0 and 厚 5 becomes 5.0. When 深度 is given twice, the last value stays. The unit
    // may also stand in brackets before the number, and it is recorded as written, so "CM" and
    // "毫米" are kept.
    const std::vector<std::tuple<std::string, std::string, std::vector<Json>>> cases = {
        {"管道沟槽 深度2m以内", "main", {num("depth_mm", "<=", 2000.0, 2.0, "m")}},
        {"水泥稳定碎石基层 厚度20cm",
         "main",
         {num("thickness_mm", "BASE", 200.0, 20.0, "cm"), word("material", "IN", "水泥稳定碎石")}},
        {"每增减1cm", "adjustment", {num("thickness_mm", "STEP", 10.0, 1.0, "cm")}},
        // A step written 每增 is a step, not a thickness of its own.
        {"沥青混凝土 细粒式 厚度(cm) 每增1",
         "adjustment",
         {num("thickness_mm", "STEP", 10.0, 1.0, "cm"), word("material", "IN", "沥青混凝土")}},
        {"挖沟槽 深度1.5m以上3m以内",
         "main",
         {num("depth_mm", ">=", 1500.0, 1.5, "m"), num("depth_mm", "<=", 3000.0, 3.0, "m")}},
        {"挖沟槽 深度150cm以上300cm以内",
         "main",
         {num("depth_mm", ">=", 1500.0, 150.0, "cm"), num("depth_mm", "<=", 3000.0, 300.0, "cm")}},
        {"挖基坑 深度3 深度 4", "main", {num("depth_mm", "=", 4000.0, 4.0, "m")}},
        {"挖基坑 深度（m以内）3", "main", {num("depth_mm", "<=", 3000.0, 3.0, "m")}},
        {"栽植乔木 胸径（cm以内）10", "alternative", {num("diameter_mm", "<=", 100.0, 10.0, "cm")}},
        {"紧定式钢导管敷设 暗配 公称直径(mm以内)20",
         "main",
         {num("diameter_mm", "<=", 20.0, 20.0, "mm"), word("construction_method", "IN", "暗配"),
          word("material", "IN", "钢导管")}},
        {"给水管 外径 32 毫米", "main", {num("diameter_mm", "=", 32.0, 32.0, "毫米")}},
        // The sign ≤ marks an upper bound as 以内 does.
        {"管道绝热 橡塑保温管壳 管道外径≤57mm", "main", {num("diameter_mm", "<=", 57.0, 57.0, "mm")}},
        {"人工挖沟槽 深度≤2m", "main", {num("depth_mm", "<=", 2000.0, 2.0, "m")}},
        {"混凝土垫层 厚度100mm以内", "main", {num("thickness_mm", "<=", 100.0, 100.0, "mm")}},
        {"面层 厚 5", "curing", {num("thickness_mm", "=", 5.0, 5.0, "mm")}},
        // The band above a size: 墙厚>200mm is no base thickness of 200mm.
        {"现浇混凝土 直形墙 墙厚>200mm C30", "main", {num("thickness_mm", ">", 200.0, 200.0, "mm")}},
        {"钢管 直径200mm以上", "main", {num("diameter_mm", ">", 200.0, 200.0, "mm")}},
        {"楼梯 高度3.6m以上 板厚120mm", "main", {num("thickness_mm", "BASE", 120.0, 120.0, "mm")}},
        {"面层 厚度5CM", "main", {num("thickness_mm", "BASE", 50.0, 5.0, "CM")}},
        {"SBS卷材 热熔法 两层 立面",
         "main",
         {word("layer_count", ">=", 2), word("construction_method", "IN", "热熔"), word("location", "=", "vertical")}},
        {"人行道 花岗岩 铺装 砂垫",
         "main",
         {word("construction_method", "IN", "砂垫"), word("material", "IN", "花岗岩"),
          word("object", "=", "pedestrian_paving")}},
        {"平整场地", "main", {}},
    };
    for (const auto& [text, role, expected] : cases) {
        // Compared as text, which also covers the order of the conditions and of their keys, and
        // the form 200.0 as against 200.
        EXPECT_EQ(core::dumps_compact(Json(detail::parameter_conditions(text, role))),
                  core::dumps_compact(Json(expected)))
            << text;
    }
}

// The older form keeps one entry for each field and drops the operators, so it says less than the
// list of conditions it is made from.
TEST(KnowledgeTitles, FlattensConditionsIntoTheOlderForm) {
    const auto flat = [](const std::string& text, const std::string& role) {
        return core::dumps_compact(detail::flat_applicability(detail::parameter_conditions(text, role)));
    };
    EXPECT_EQ(flat("水泥稳定碎石基层 厚度20cm", "main"), R"({"thickness_mm":200.0,"material":["水泥稳定碎石"]})");
    // A step gets a key of its own; under thickness_mm the 10.0 would read as the thickness of the
    // layer.
    EXPECT_EQ(flat("每增减1cm", "adjustment"), R"({"thickness_step_mm":10.0})");
    // There is room for one bound only: the upper one, 3000.0, is kept and the lower one, 1500.0,
    // is lost.
    EXPECT_EQ(flat("挖沟槽 深度1.5m以上3m以内", "main"), R"({"depth_mm":3000.0})");
    // Methods are gathered into a list, while the layer count becomes a plain 2 and loses its
    // ">=".
    EXPECT_EQ(flat("热熔 冷粘 两层 人行道", "main"),
              R"({"layer_count":2,"construction_method":["热熔","冷粘"],"object":"pedestrian_paving"})");
}

}  // namespace
}  // namespace yh::catalogue
