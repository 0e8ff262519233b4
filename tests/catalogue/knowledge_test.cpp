/*
 * Exercises how bill-to-quota relations are accepted from a JSON manifest and then used to mark
 * links as verified or missing. The base fixture sets up a temporary program folder, PDFs, a
 * digest registry and a warning collector; a test writes a manifest and asks for relations through
 * load_knowledge, relation_for, attach_relation_evidence or a KnowledgeLookup. The derived fixture
 * adds an index by scope and holds its answers against those of a whole reading. Program folder,
 * log sink, owned digests and the reading switches are shared by the whole process, so what a test
 * changes has to be put back. The last two tests work on plain values without files.
 */
#include "catalogue/knowledge.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/knowledge_index.h"
#include "catalogue/knowledge_scopes.h"
#include "catalogue/source_policy.h"
#include "core/digest.h"
#include "core/json.h"
#include "core/text.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "support/support.h"

namespace yh::catalogue {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// A program folder with two owned PDFs, their registry (lower-case digests,
// Windows-style paths) and a knowledge manifest written by each test.
class KnowledgeTest : public ::testing::Test {
  protected:
    // The order matters: the program folder is set and old digests are dropped first, then the
    // PDFs are written, hashed, and only then named in the registry, which needs both digests.
    void SetUp() override {
        foundation::set_program_dir_for_testing(dir_.path());
        reset_owned_pdf_hashes_for_testing();
        foundation::set_log_sink_for_testing(
            [this](foundation::LogLevel level, const std::string& logger, const std::string& message) {
                // Warnings of other loggers are left out, so the exact counts the tests make on
                // warnings_ cover the knowledge logger alone.
                if (level == foundation::LogLevel::WARNING && logger == "catalogue.knowledge")
                    warnings_.push_back(message);
            });
        test::write_text(dir_ / "sources" / "GB50500-2024.pdf", "%PDF-1.7 bill book");
        test::write_text(dir_ / "sources" / "quota-2025.pdf", "%PDF-1.7 quota book");
        // The result is dereferenced unchecked, which relies on the file having just been written;
        // the digest is computed from the real bytes, so the PDF texts above can change without
        // touching any expected value.
        bill_sha_ = *core::sha256_file_hex((dir_ / "sources" / "GB50500-2024.pdf").string());
        quota_sha_ = *core::sha256_file_hex((dir_ / "sources" / "quota-2025.pdf").string());
        write_registry(quota_sha_);
    }

    // The sink holds a pointer to this fixture and has to go before the fixture does. The owned
    // digests are cached per process, so they are dropped as well, or the next test would check
    // its relations against this folder's registry.
    void TearDown() override {
        foundation::set_log_sink_for_testing(nullptr);
        foundation::set_program_dir_for_testing(std::nullopt);
        reset_owned_pdf_hashes_for_testing();
    }

    // The quota digest is a parameter so that a test can register a wrong one, while the bill
    // digest stays bill_sha_. One entry names its PDF by source_path and the other by
    // local_relative_path, so a relation is accepted only if both ways of registering are
    // understood.
    void write_registry(const std::string& quota_sha) {
        Json registry = Json::parse(R"({"sources": [
            {"source_path": "D:\\Books\\GB50500-2024.pdf", "sha256": ""},
            {"local_relative_path": "sources/quota-2025.pdf", "sha256": ""}]})");
        registry["sources"][0]["sha256"] = bill_sha_;
        registry["sources"][1]["sha256"] = quota_sha;
        // The text starts with the three bytes of a UTF-8 byte order mark, so each test that gets
        // a relation accepted also shows that the registry reader copes with one.
        test::write_text(source_registry_path(), "\xEF\xBB\xBF" + core::dumps(registry));
    }

    // A verified relation as the manifest builder writes it: provenance with
    // upper-case digests.
    Json relation() const {
        // The PDF names are spelled differently from the registry on purpose:
        // "d:/books/gb50500-2024.pdf" stands there as "D:\Books\GB50500-2024.pdf", and
        // "SOURCES\quota-2025.pdf" as "sources/quota-2025.pdf". Acceptance therefore depends on
        // matching without regard to case or slash direction. The condition holds one limit in two
        // units, 2.0 m and 2000.0 mm.
        Json r = Json::parse(R"({"bill_record_id": "bill:2024:7", "quota_record_id": "quota:3:41",
            "bill_code": "010101001", "bill_name": "平整场地", "quota_code": "A1-1", "quota_name": "人工平整场地",
            "role": "main", "discipline": "building", "bill_edition": "2024", "quota_edition": "2025",
            "parameter_conditions": [{"field": "depth_mm", "operator": "<=", "value": 2000.0, "source": "quota_title",
                                      "unit": "mm", "source_value": 2.0, "source_unit": "m"}],
            "applicability": {"depth_mm": 2000.0}, "exclusions": {},
            "source_pdf": ["d:/books/gb50500-2024.pdf", "SOURCES\\quota-2025.pdf"], "source_pages": [12, 41],
            "evidence": "{}", "evidence_hash": "", "review_status": "VERIFIED", "review_note": "已有独立 PDF 端点人工核验记录",
            "condition_text": "", "production_provenance": []})");
        // Computed from the evidence text rather than written out, so the two agree whatever text
        // the template carries.
        r["evidence_hash"] = core::sha256_hex(core::get_text(r, "evidence"), true);
        r["production_provenance"] = Json::array();
        // Position 0 is the bill and position 1 the quota. source_pdf, source_pages and
        // production_provenance share this order, and this table gives the matching id and edition
        // keys for each position.
        const std::vector<std::pair<std::string, std::string>> ends = {{"bill_record_id", "bill_edition"},
                                                                       {"quota_record_id", "quota_edition"}};
        for (int end = 0; end < 2; ++end) {
            // The entry copies page, PDF, edition and record id out of the relation as it stands
            // now. A later change to only one of the two places leaves them in disagreement, which
            // several rejection cases depend on.
            r["production_provenance"].push_back(
                Json{{"source_type", "OUR_PDF_EVIDENCE"},
                     {"source_pdf", r["source_pdf"][end]},
                     {"source_page", r["source_pages"][end]},
                     {"source_sha256", core::to_upper(end == 0 ? bill_sha_ : quota_sha_)},
                     {"edition", r[ends[end].second]},
                     {"discipline", "building"},
                     {"extract_version", "bill-quota-pdf-evidence-v1"},
                     {"record_id", r[ends[end].first]},
                     {"verification_status", "VERIFIED"}});
        }
        return r;
    }

    // The pretty form puts a space after each colon. The in-place rewrite of the scope tests
    // searches for text such as "quota_code": "A1-3", so a compact form here would make that
    // search fail.
    void write_manifest(const Json& relations) {
        Json manifest = {{"schema_version", 4}, {"production_policy", "OUR_PDF_EVIDENCE + VERIFIED only"}};
        manifest["relations"] = relations;
        write_manifest_text(core::dumps_pretty(manifest));
    }
    // Takes raw text so that tests can write manifests that are cut short, badly encoded or
    // otherwise impossible to build through Json.
    void write_manifest_text(const std::string& text) { test::write_text(knowledge_manifest_path(), text); }

    // Matches relation() in quota code, discipline and both editions. It carries neither a bill
    // code, which is handed over separately when evidence is attached, nor record ids, which the
    // tests on edited relations add.
    static Json link() {
        return Json::parse(R"({"type": "bill_quota_link", "edition": "2024", "standard_edition": "2024",
            "quota_edition": "2025", "discipline": "building", "code": "A1-1", "title": "人工平整场地"})");
    }

    test::TempDir dir_;
    std::string bill_sha_;
    std::string quota_sha_;
    // Messages in the order they were logged. Tests clear it just before the step they measure,
    // since it otherwise gathers over the whole test.
    Strings warnings_;
};

// With nothing to match, the link still gets both status fields, and no evidence_hash key appears
// at all, not even an empty one.
TEST_F(KnowledgeTest, NoManifestMarksEveryLinkMissing) {
    EXPECT_TRUE(load_knowledge().empty());
    Json l = link();
    attach_relation_evidence(l, Json("010101001"));
    EXPECT_EQ(core::get_text(l, "review_status"), "PENDING_HUMAN_REVIEW");
    EXPECT_EQ(core::get_text(l, "relation_evidence_status"), "RELATION_MISSING");
    EXPECT_FALSE(core::has_key(l, "evidence_hash"));
    EXPECT_TRUE(warnings_.empty()) << "a missing manifest is the normal case";
}

TEST_F(KnowledgeTest, AcceptsAVerifiedRelationAndAttachesItsEvidence) {
    const Json r = relation();
    write_manifest(Json::array({r}));
    const std::vector<Json> accepted = load_knowledge();
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0], r) << "accepted relations are returned unchanged";

    // Both sides are brought to a common form before comparing: the bill code loses its "-000"
    // ending and the quota code its surrounding blanks, so these meet "010101001" and "A1-1".
    EXPECT_TRUE(relation_for(Json("010101001-000"), Json(" A1-1 ")).has_value());
    // The filters are discipline, quota edition, bill edition, in that order. "2025" then "2024"
    // fits the relation, while "2016" in the first edition place below finds nothing although both
    // codes match.
    EXPECT_TRUE(relation_for(Json("010101001"), Json("A1-1"), "building", "2025", "2024").has_value());
    EXPECT_FALSE(relation_for(Json("010101001"), Json("A1-1"), "building", "2016").has_value());
    EXPECT_FALSE(relation_for(Json("010101002"), Json("A1-1")).has_value());

    Json l = link();
    attach_relation_evidence(l, Json("010101001-000"));
    EXPECT_EQ(core::get_text(l, "relation_evidence_status"), "VERIFIED");
    EXPECT_EQ(core::get_text(l, "review_status"), "VERIFIED");
    // These fields must arrive exactly as the relation holds them. A field added to the copied
    // evidence belongs in this list too, or nothing here would notice its loss.
    for (const char* key : {"role", "parameter_conditions", "applicability", "exclusions", "source_pdf", "source_pages",
                            "production_provenance", "evidence", "evidence_hash", "review_note"}) {
        EXPECT_EQ(core::get(l, key), core::get(r, key)) << key;
    }
    EXPECT_FALSE(core::has_key(l, "bill_name")) << "only the evidence keys are copied";

    // The codes still match; the quota edition 2020 against the relation's 2025 is enough to leave
    // the link without evidence. That is an ordinary miss and logs no warning.
    Json other_edition = link();
    other_edition["quota_edition"] = "2020";
    attach_relation_evidence(other_edition, Json("010101001"));
    EXPECT_EQ(core::get_text(other_edition, "relation_evidence_status"), "RELATION_MISSING");
    EXPECT_TRUE(warnings_.empty());
}

TEST_F(KnowledgeTest, RejectsDefectiveRelationsWithOneWarningEach) {
    struct Case {
        const char* name;
        std::function<void(Json&)> spoil;
        const char* reason;
    };
    // Each entry pairs one defect with a fragment of the warning it must cause. "differs" stands
    // for a provenance entry that is not exactly the expected one: a lower-case digest, page 42
    // instead of 41, or one additional key is each enough.
    const std::vector<Case> cases = {
        {"pending review", [](Json& r) { r["review_status"] = "PENDING_HUMAN_REVIEW"; }, "not VERIFIED"},
        {"one provenance entry", [](Json& r) { r["production_provenance"].erase(1); }, "list of two"},
        {"entry not a map", [](Json& r) { r["production_provenance"][1] = "quota"; }, "not an object"},
        {"lower-case stored digest", [this](Json& r) { r["production_provenance"][1]["source_sha256"] = quota_sha_; },
         "differs"},
        {"changed page", [](Json& r) { r["source_pages"][1] = 42; }, "differs"},
        {"extra provenance key", [](Json& r) { r["production_provenance"][0]["reviewer"] = "张工"; }, "differs"},
        {"unregistered quota PDF",
         [](Json& r) {
             // The name is changed in both places so that they still agree. What remains wrong is
             // that the registry has no digest for this PDF, and that is the reason the warning
             // has to give.
             r["source_pdf"][1] = "sources/missing.pdf";
             r["production_provenance"][1]["source_pdf"] = "sources/missing.pdf";
         },
         "source_sha256 must be a 64-character hexadecimal digest"},
        {"wrong digest", [](Json& r) { r["production_provenance"][1]["source_sha256"] = std::string(64, 'F'); },
         "differs"},
        {"commercial reference", [](Json& r) { r["vorta_result"] = "A1-2"; },
         "BILL_QUOTA_RELATION rejects commercial reference input: input.vorta_result"},
        {"one source PDF", [](Json& r) { r["source_pdf"].erase(1); }, "requires bill and quota PDF evidence"},
    };
    // The spoiled relation stands first and a good one second. One accepted relation together with
    // a warning about relation[0] shows that a refusal drops that entry alone and reports its
    // position in the list.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json spoiled = relation();
        c.spoil(spoiled);
        warnings_.clear();
        write_manifest(Json::array({spoiled, relation()}));
        EXPECT_EQ(load_knowledge().size(), 1u);
        ASSERT_EQ(warnings_.size(), 1u);
        EXPECT_TRUE(core::contains(warnings_[0], "relation[0] rejected")) << warnings_[0];
        EXPECT_TRUE(core::contains(warnings_[0], c.reason)) << warnings_[0];
        load_knowledge();
        EXPECT_EQ(warnings_.size(), 1u) << "the same manifest does not warn again";
    }
}

TEST_F(KnowledgeTest, ManifestYieldingNothingLeavesOneWarning) {
    // Six ways to end up with nothing: a bare list as root, no relations key, an empty list, text
    // that breaks off, an empty list behind a byte order mark, and a byte that is not valid UTF-8.
    // Well-formed or not, each gives the same "yields no relation" warning exactly once.
    for (const std::string text : {"[]", R"({"schema_version": 4})", R"({"relations": []})", R"({"relations": [)",
                                   "\xEF\xBB\xBF{\"relations\": []}", "{\"relations\": [\"\xFF\"]}"}) {
        SCOPED_TRACE(text);
        warnings_.clear();
        write_manifest_text(text);
        EXPECT_TRUE(load_knowledge().empty());
        ASSERT_EQ(warnings_.size(), 1u);
        EXPECT_TRUE(core::contains(warnings_[0], "yields no relation")) << warnings_[0];
        Json l = link();
        attach_relation_evidence(l, Json("010101001"));
        EXPECT_EQ(core::get_text(l, "relation_evidence_status"), "RELATION_MISSING");
    }
}

// Valid manifests that the quick scan of the reading does not take (a key
// written with an escape, a list given twice, where the later one counts) are
// read one relation after another, kept or fresh alike.
TEST_F(KnowledgeTest, ValidManifestsTheQuickScanRefusesStillGiveTheirRelations) {
    // Differs from relation() in its quota code alone, so the code that comes back tells which of
    // the two lists, or which spelling, was read.
    Json other = relation();
    other["quota_code"] = "A1-9";
    const std::string one = core::dumps_compact(relation());
    const std::string two = core::dumps_compact(other);
    struct Case {
        const char* what;
        std::string text;
        Strings codes;
    };
    const Case cases[] = {
        {"escaped key", "{\"schema_version\": 4, \"rel\\u0061tions\": [" + one + "]}", {"A1-1"}},
        {"listed twice", "{\"relations\": [" + one + "], \"relations\": [" + two + "]}", {"A1-9"}},
        {"escaped key of a relation",
         "{\"relations\": [" + core::replace_all(two, "\"quota_code\"", "\"quota_c\\u006fde\"") + "]}",
         {"A1-9"}},
    };
    for (const bool kept : {true, false}) {
        detail::use_kept_knowledge_for_testing(kept);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (kept ? ", kept" : ", fresh"));
            warnings_.clear();
            write_manifest_text(c.text);
            Strings codes;
            for (const Json& accepted : load_knowledge()) codes.push_back(core::get_text(accepted, "quota_code"));
            EXPECT_EQ(codes, c.codes);
            // The message is evaluated only when the check fails, that is, when there is a first
            // warning to show.
            EXPECT_TRUE(warnings_.empty()) << warnings_.front();
            EXPECT_TRUE(relation_for(Json("010101001"), Json(c.codes[0])).has_value());
        }
    }
    // The switch is process-wide and the base TearDown does not touch it, so a test that turns
    // keeping off has to turn it on again before it ends.
    detail::use_kept_knowledge_for_testing(true);
}

// What cannot be read says what is wrong with it, and a pipe in the
// manifest's place is not waited on.
TEST_F(KnowledgeTest, AManifestThatCannotBeReadSaysWhy) {
    const std::string whole = core::dumps_pretty(Json{{"relations", Json::array({relation(), relation()})}});
    // Two equal relations make up nearly all of the text, so a cut at two thirds falls inside the
    // second one. The first is complete, yet nothing is returned: a broken manifest gives no
    // partial result.
    write_manifest_text(whole.substr(0, whole.size() * 2 / 3));
    warnings_.clear();
    EXPECT_TRUE(load_knowledge().empty());
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_TRUE(core::contains(warnings_[0], "cut short")) << warnings_[0];

    // mkfifo fails when the path already exists, so the cut manifest has to be removed first.
    fs::remove(knowledge_manifest_path());
    const fs::path pipe = knowledge_manifest_path();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    warnings_.clear();
    for (const bool kept : {true, false}) {
        detail::use_kept_knowledge_for_testing(kept);
        // The link is held by a shared pointer and the path is captured by copy, so neither
        // callback depends on variables of this loop iteration staying alive.
        auto l = std::make_shared<Json>(link());
        const bool ended = test::ends_within(
            20, [l] { attach_relation_evidence(*l, Json("010101001")); },
            [pipe] {
                // A writer that comes and goes lets a blocked open through.
                const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
                // With no reader at the other end, a non-blocking open for writing fails with
                // ENXIO instead of waiting, and there is then no descriptor to close. If a reader
                // is blocked in its own open, this one succeeds, and closing it lets that reader
                // see the end of the file.
                if (fd >= 0) ::close(fd);
            });
        EXPECT_TRUE(ended) << "reading a pipe blocked";
        EXPECT_EQ(core::get_text(*l, "relation_evidence_status"), "RELATION_MISSING");
    }
    detail::use_kept_knowledge_for_testing(true);
    // Warnings of the kept and the fresh pass gather in the same list; the first one is enough to
    // show the reason.
    ASSERT_FALSE(warnings_.empty());
    EXPECT_TRUE(core::contains(warnings_[0], "not a regular file")) << warnings_[0];
}

// A relation counts for the records its ids name. One whose codes were
// changed after review (ids, pages and evidence kept) would lead a link of
// another quota to "verified" evidence that is not its own.
TEST_F(KnowledgeTest, ARelationEditedAfterReviewIsNoEvidenceForAnotherRecord) {
    Json edited = relation();
    edited["quota_code"] = "A1-2";
    edited["quota_name"] = "机械平整场地";
    write_manifest(Json::array({edited}));
    // The edited relation still loads, because the provenance entries hold record ids, pages and
    // digests but no codes. The mismatch has to be caught later, when evidence is attached to a
    // link.
    ASSERT_EQ(load_knowledge().size(), 1u);

    // The catalogue: quota:3:41 is A1-1 (the record reviewed), quota:3:42
    // A1-2, quota:3:43 another A1-1 of the same kind; bill:2024:8 another bill.
    const RecordCodes catalogue = [](const std::string& id) -> std::optional<std::string> {
        const std::map<std::string, std::string> codes = {{"quota:3:41", "A1-1"},
                                                          {"quota:3:42", "A1-2"},
                                                          {"quota:3:43", "A1-1"},
                                                          {"bill:2024:7", "010101001"},
                                                          {"bill:2024:8", "010101002"}};
        // An id outside the table gives no value, which differs from a record with an empty code.
        const auto found = codes.find(id);
        return found == codes.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    Json bill_edited = relation();
    bill_edited["bill_code"] = "010101002";
    bill_edited["bill_name"] = "挖一般土方";
    // The relation is held by reference, so edited, bill_edited and original have to outlive the
    // table.
    struct Case {
        const char* what;
        const Json& relation;
        const char* bill_code;
        const char* code;
        const char* quota_record_id;
        const char* bill_record_id;
        const char* status;
    };
    const Json original = relation();
    // In the first case the relation names quota:3:41, which the catalogue knows as A1-1, while
    // its own code now says A1-2; the link is for quota:3:42, so it gets no evidence. In the third
    // the link has the same ids as the relation, and that settles it. In the fourth the link is
    // for quota:3:43, but the catalogue gives 41 the code A1-1, just as the relation does, so
    // records sharing that code may share the evidence.
    const Case cases[] = {
        {"the quota edited: the other quota's link", edited, "010101001", "A1-2", "quota:3:42", "bill:2024:7",
         "RELATION_MISSING"},
        {"the bill edited: the other bill's link", bill_edited, "010101002", "A1-1", "quota:3:41", "bill:2024:8",
         "RELATION_MISSING"},
        {"the link of the very records it names", edited, "010101001", "A1-2", "quota:3:41", "bill:2024:7", "VERIFIED"},
        {"unedited: a record sharing the reviewed one's code", original, "010101001", "A1-1", "quota:3:43",
         "bill:2024:7", "VERIFIED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_manifest(Json::array({c.relation}));
        Json l = link();
        l["code"] = c.code;
        l["quota_record_id"] = c.quota_record_id;
        l["bill_record_id"] = c.bill_record_id;
        attach_relation_evidence(l, Json(c.bill_code), knowledge_manifest_path(), catalogue);
        EXPECT_EQ(core::get_text(l, "relation_evidence_status"), c.status);
    }
    // Without the catalogue to ask, another record's relation does not count.
    write_manifest(Json::array({relation()}));
    // The same quota record was verified in the last case above; the difference here is that no
    // catalogue function is passed to confirm the code of quota:3:41.
    Json sibling = link();
    sibling["quota_record_id"] = "quota:3:43";
    attach_relation_evidence(sibling, Json("010101001"));
    EXPECT_EQ(core::get_text(sibling, "relation_evidence_status"), "RELATION_MISSING");
}

// The accepted relations are kept per state of the manifest file: a lookup
// reads and checks the manifest again only when it changed, and a change of
// any kind shows at the next lookup.
TEST_F(KnowledgeTest, KeptManifestFollowsTheFile) {
    write_manifest(Json::array({relation()}));
    // Taken after the write and before the first lookup, so the single reading counted below
    // covers two lookups and a full load.
    const int readings = detail::knowledge_readings_for_testing();
    EXPECT_TRUE(relation_for(Json("010101001"), Json("A1-1")).has_value());
    EXPECT_TRUE(relation_for(Json("010101001"), Json("A1-1")).has_value());
    EXPECT_EQ(load_knowledge().size(), 1u);
    EXPECT_EQ(detail::knowledge_readings_for_testing(), readings + 1) << "one reading serves every lookup";

    // Rewritten in place at once with a text of the same size.
    Json other = relation();
    // "A1-2" is as long as "A1-1", so the file size cannot give the change away; a kept answer
    // would go on finding the old code.
    other["quota_code"] = "A1-2";
    write_manifest(Json::array({other}));
    EXPECT_FALSE(relation_for(Json("010101001"), Json("A1-1")).has_value());
    EXPECT_TRUE(relation_for(Json("010101001"), Json("A1-2")).has_value());

    // Removed, then a folder in its place.
    fs::remove(knowledge_manifest_path());
    EXPECT_FALSE(relation_for(Json("010101001"), Json("A1-2")).has_value());
    fs::create_directories(knowledge_manifest_path());
    // Cleared here so that the one warning counted below comes from the folder and not from the
    // removed file before it.
    warnings_.clear();
    EXPECT_FALSE(relation_for(Json("010101001"), Json("A1-2")).has_value());
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_TRUE(core::contains(warnings_[0], "it is a folder, not a file")) << warnings_[0];
    fs::remove(knowledge_manifest_path());

    // A manifest of many relations read in pieces accepts and refuses as a
    // fresh reading does, with the same warnings.
    Json many = Json::array();
    for (int i = 0; i < 300; ++i) {
        Json r = relation();
        r["quota_code"] = "A1-" + std::to_string(i);
        // Spoils i = 3, 10, and so on up to 297, which makes (297 - 3) / 7 + 1 = 43 refused
        // relations and leaves 257 of the 300 accepted.
        if (i % 7 == 3) r["production_provenance"][1]["source_sha256"] = std::string(64, 'F');
        many.push_back(std::move(r));
    }
    write_manifest(many);
    warnings_.clear();
    const std::vector<Json> kept = load_knowledge();
    const Strings kept_warnings = warnings_;
    detail::use_kept_knowledge_for_testing(false);
    // The added newline leaves the JSON content the same but changes the file. An unchanged
    // manifest does not repeat its warnings, and the warnings of both readings have to be
    // compared.
    test::write_text(knowledge_manifest_path(), test::read_text(knowledge_manifest_path()) + "\n");
    warnings_.clear();
    const std::vector<Json> fresh = load_knowledge();
    detail::use_kept_knowledge_for_testing(true);
    EXPECT_EQ(kept, fresh);
    EXPECT_EQ(kept.size(), 300u - 43u);
    EXPECT_EQ(kept_warnings, warnings_);
    EXPECT_EQ(kept_warnings.size(), 43u);
}

// A lookup looks at the manifest once for all the links it marks (nothing is
// kept here, so each look is a reading of the file).
TEST_F(KnowledgeTest, ALookupMarksAllItsLinksAgainstOneReading) {
    write_manifest(Json::array({relation()}));
    detail::use_kept_knowledge_for_testing(false);
    // The reference result: a link marked by the one-call function, which the links marked through
    // the lookup must equal in full.
    Json single = link();
    attach_relation_evidence(single, Json("010101001"));

    int readings = detail::knowledge_readings_for_testing();
    const KnowledgeLookup lookup;
    std::vector<Json> links(3, link());
    // No relation has this code. It shows that a miss does not send the lookup back to the file
    // either, since the count below stays at one for all three links.
    links[2]["code"] = "A9-9";
    for (Json& l : links) lookup.attach(l, Json("010101001"));
    EXPECT_EQ(detail::knowledge_readings_for_testing(), readings + 1);
    EXPECT_EQ(links[0], single) << "marked as one call marks it";
    EXPECT_EQ(links[1], single);
    EXPECT_EQ(core::get_text(links[2], "relation_evidence_status"), "RELATION_MISSING");

    // The manifest changes: the lookup keeps its reading, a new call sees the change.
    Json other = relation();
    other["quota_code"] = "A1-2";
    write_manifest(Json::array({other}));
    Json late = link();
    lookup.attach(late, Json("010101001"));
    // The file now holds A1-2 alone, yet this link is still verified as A1-1, so a KnowledgeLookup
    // answers from what it read and should not be held longer than one piece of work.
    EXPECT_EQ(late, single);
    // Taken again so that the count below belongs to the new call alone.
    readings = detail::knowledge_readings_for_testing();
    Json after = link();
    attach_relation_evidence(after, Json("010101001"));
    EXPECT_EQ(core::get_text(after, "relation_evidence_status"), "RELATION_MISSING");
    EXPECT_EQ(detail::knowledge_readings_for_testing(), readings + 1);
    detail::use_kept_knowledge_for_testing(true);
}

TEST_F(KnowledgeTest, OwnedDigestsAreReadOncePerProcess) {
    write_manifest(Json::array({relation()}));
    ASSERT_EQ(load_knowledge().size(), 1u);

    // The registry changes on disk: this process keeps the digests it read.
    write_registry(std::string(64, 'e'));
    // The relation carries the real quota digest, which the registry no longer lists. It still
    // counts, because the digests read at the first load are in use until they are reset.
    EXPECT_EQ(load_knowledge().size(), 1u);
    // At the next start the changed quota digest drops the relation.
    reset_owned_pdf_hashes_for_testing();
    // The manifest itself has not changed since the last load, so accepted relations kept from
    // then must not outlive the digests they were checked against.
    EXPECT_TRUE(load_knowledge().empty());
    EXPECT_FALSE(relation_for(Json("010101001"), Json("A1-1")).has_value());
}

TEST_F(KnowledgeTest, AnUnreadableRegistryIsNotCached) {
    fs::remove(source_registry_path());
    write_manifest(Json::array({relation()}));
    // Without a registry no relation can be confirmed. load_knowledge turns that into one warning
    // and an empty list, whereas owned_pdf_hashes, called directly below, throws PolicyViolation
    // with the same opening words.
    EXPECT_TRUE(load_knowledge().empty());
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_TRUE(core::contains(warnings_[0], "cannot read owned PDF source registry: ")) << warnings_[0];
    try {
        owned_pdf_hashes();
        FAIL() << "a missing registry is refused";
    } catch (const PolicyViolation& e) {
        EXPECT_TRUE(core::starts_with(e.what(), "cannot read owned PDF source registry: ")) << e.what();
    }
    // Once the registry is back the next load succeeds without any reset in between, so the failed
    // attempt was not remembered as an empty set of digests.
    write_registry(quota_sha_);
    EXPECT_EQ(load_knowledge().size(), 1u);
    // The key is the path with forward slashes in lower case, and the digest comes back in upper
    // case although the registry lists it in lower case.
    EXPECT_EQ(owned_pdf_hashes().at("sources/quota-2025.pdf"), core::to_upper(quota_sha_));
}

// A manifest of several scopes with its index by scope, and the answers of
// a table of lookups that cross them, to compare a reading by scope with a
// reading of the whole file.
class KnowledgeScopesTest : public KnowledgeTest {
  protected:
    void SetUp() override {
        KnowledgeTest::SetUp();
        detail::treat_knowledge_as_settled_for_testing(true);
        detail::use_kept_knowledge_for_testing(true);
    }
    void TearDown() override {
        // Tests of this class flip these switches, so all three are set back before the base
        // fixture takes the program folder away.
        knowledge_detail::use_knowledge_scopes_for_testing(true);
        detail::treat_knowledge_as_settled_for_testing(false);
        detail::use_kept_knowledge_for_testing(true);
        KnowledgeTest::TearDown();
    }

    Json relation_in(const Json& discipline, const char* quota_edition, const char* bill_edition,
                     const char* quota_code, const char* role = "main") const {
        Json r = relation();
        r["discipline"] = discipline;
        r["quota_edition"] = quota_edition;
        r["bill_edition"] = bill_edition;
        r["quota_code"] = quota_code;
        r["role"] = role;
        // Has to come after the edits above. The entries repeat discipline and edition, and those
        // copied from relation() would still say building, 2024 and 2025, so the relation would be
        // refused as differing.
        r["production_provenance"] = rebuild_relation_provenance(r);
        return r;
    }

    // The codes A1-1 in three scopes, A1-2 refused once then accepted, A1-3
    // twice in one scope (the first counts), A1-4 under a discipline that is
    // not text.
    Json scoped_relations() const {
        // The digest is spoiled after relation_in has rebuilt the provenance, since a rebuild
        // would put the right one back. Of the eight relations returned here, seven are therefore
        // acceptable.
        Json refused = relation_in("building", "2025", "2024", "A1-2");
        refused["production_provenance"][1]["source_sha256"] = std::string(64, 'F');
        return Json::array({relation_in("building", "2025", "2024", "A1-1"),
                            relation_in("installation", "2025", "2024", "A1-1", "curing"),
                            relation_in("building", "2016", "2013", "A1-1", "transport"), refused,
                            relation_in("building", "2025", "2024", "A1-2"),
                            relation_in("installation", "2016", "2013", "A1-3"),
                            relation_in("installation", "2016", "2013", "A1-3", "alternative"),
                            relation_in(Json(7), "2025", "2024", "A1-4")});
    }

    // Every lookup of the table, then every accepted relation, each from a
    // reading made now (nothing kept from before).
    static Json answers() {
        detail::use_kept_knowledge_for_testing(true);
        Json out = Json::array();
        // Narrow scopes first: a lookup without filters reads every scope.
        const std::vector<std::array<const char*, 3>> filters = {
            {"installation", "2025", "2024"}, {"building", "2025", "2024"}, {"building", "2016", "2013"},
            {"municipal", "2025", "2024"},    {"7", "2025", "2024"},        {"installation", "", ""},
            {"", "2016", ""},                 {"", "2025", "2024"},         {"", "", ""}};
        for (const char* code : {"A1-1", "A1-2", "A1-3", "A1-4", "A9-9"}) {
            for (const auto& [discipline, quota_edition, bill_edition] : filters) {
                const std::optional<Json> found =
                    relation_for(Json("010101001"), Json(code), discipline, quota_edition, bill_edition);
                // A miss is stored as null so that positions stay fixed: five codes by nine
                // filters make 45 entries, and the list of accepted relations follows as the 46th.
                out.push_back(found ? *found : Json(nullptr));
            }
        }
        out.push_back(Json(load_knowledge()));
        return out;
    }

    // Gives the answers to compare with, read without the index. It leaves the index switched on
    // whatever it was before, so a call to answers() afterwards goes by scope.
    static Json whole_answers() {
        knowledge_detail::use_knowledge_scopes_for_testing(false);
        Json out = answers();
        knowledge_detail::use_knowledge_scopes_for_testing(true);
        return out;
    }

    static fs::path index_path() { return knowledge_detail::scopes_path(knowledge_manifest_path()); }

    // Gives the manifest back the modification time it had, as a rewrite
    // within one tick of the file clock would.
    static void set_mtime(const struct timespec& mtime) {
        // utimensat takes the access time first and the modification time second; both are set to
        // the same value.
        const struct timespec times[2] = {mtime, mtime};
        // A failed assertion leaves this helper only, and the calling test runs on.
        ASSERT_EQ(::utimensat(AT_FDCWD, knowledge_manifest_path().c_str(), times, 0), 0);
    }
    static struct timespec mtime_now() {
        struct stat st {};
        ::stat(knowledge_manifest_path().c_str(), &st);
        return st.st_mtim;
    }
};

TEST_F(KnowledgeScopesTest, AReadingByScopeFindsWhatAWholeReadingFinds) {
    write_manifest(scoped_relations());
    ASSERT_TRUE(write_knowledge_scopes());
    const std::optional<knowledge_detail::FileState> state = knowledge_detail::file_state(knowledge_manifest_path());
    const std::optional<knowledge_detail::ScopeTable> table =
        knowledge_detail::read_scope_table(knowledge_manifest_path(), *state);
    ASSERT_TRUE(table.has_value());
    // The eight relations fall into building and installation for 2025/2024, the same two for
    // 2016/2013, and the numeric discipline 7 for 2025/2024.
    EXPECT_EQ(table->scopes.size(), 5u) << "one entry per discipline and edition pair";

    const Json whole = whole_answers();
    EXPECT_EQ(whole.back().size(), 7u) << "the refused relation is not counted";
    EXPECT_EQ(answers(), whole);
    // Refusals may be reported by either way of reading. Any other warning would mean that the
    // index or the manifest could not be read as intended.
    for (const std::string& w : warnings_) EXPECT_TRUE(core::contains(w, "rejected")) << w;

    // Lookups of one scope, then of others, against one kept reading.
    detail::use_kept_knowledge_for_testing(true);
    const KnowledgeLookup lookup;
    const auto role_of = [&](const char* code, const char* discipline, const char* quota_edition,
                             const char* bill_edition) {
        const auto found = lookup.find(Json("010101001"), Json(code), discipline, quota_edition, bill_edition);
        return found ? core::get_text(found->relation(), "role") : std::string("none");
    };
    // A1-1 has the role main, curing or transport depending on its scope, so the role returned
    // tells which relation was found. For A1-3, which stands twice in one scope, main marks the
    // first.
    EXPECT_EQ(role_of("A1-1", "installation", "2025", "2024"), "curing");
    EXPECT_EQ(role_of("A1-3", "installation", "2016", "2013"), "main");
    EXPECT_EQ(role_of("A1-1", "", "", ""), "main") << "the first in file order, whichever scope was read first";
    EXPECT_EQ(role_of("A1-2", "building", "2025", "2024"), "main");
    EXPECT_EQ(role_of("A1-4", "", "2025", "2024"), "main");
    // The relation holds the number 7 and the filter is the text "7"; the two do not match. The
    // lookup before it does find A1-4, since it asks for editions and leaves the discipline open.
    EXPECT_EQ(role_of("A1-4", "7", "", ""), "none") << "a discipline that is not text matches no wanted one";
}

TEST_F(KnowledgeScopesTest, AStaleOrDamagedIndexIsNotUsed) {
    struct Case {
        const char* name;
        std::function<void()> spoil;
    };
    const auto manifest_text = [] { return test::read_text(knowledge_manifest_path()); };
    // The same number of bytes, the modification time given back: the index
    // still counts, and its ranges hold the relations as they are now.
    const auto rewrite_in_place = [&](const std::string& from, const std::string& to) {
        // Read before the file is written, because the write itself moves the modification time.
        const struct timespec mtime = mtime_now();
        std::string text = manifest_text();
        // Searches from the end, so of the two A1-3 relations the later one is changed and the
        // first keeps its code.
        const std::size_t at = text.rfind(from);
        ASSERT_NE(at, std::string::npos);
        // from and to must have the same length; otherwise the size changes and the byte ranges
        // after this point shift, which would be a different case.
        text.replace(at, from.size(), to);
        test::write_text(knowledge_manifest_path(), text);
        set_mtime(mtime);
    };
    const auto spoil_index = [](const std::function<void(std::string&)>& edit) {
        std::string text = test::read_text(index_path());
        edit(text);
        test::write_text(index_path(), text);
    };
    const std::vector<Case> cases = {
        {"manifest rewritten after its index",
         [this] {
             // Dropping the first relation moves all those behind it, so each range in the old
             // index would now point at the wrong bytes.
             Json relations = scoped_relations();
             relations.erase(0);
             write_manifest(relations);
         }},
        {"a code changed within a scope, same size and time",
         [&] { rewrite_in_place("\"quota_code\": \"A1-3\"", "\"quota_code\": \"A1-8\""); }},
        {"index cut short", [&] { spoil_index([](std::string& t) { t.resize(t.size() / 2); }); }},
        {"index byte changed", [&] { spoil_index([](std::string& t) { t[t.size() / 2] ^= 1; }); }},
        {"two relations of two scopes swapped in a well-formed index",
         [&] {
             spoil_index([](std::string& t) {
                 std::optional<knowledge_detail::ScopeTable> table = knowledge_detail::parse_scope_table(t);
                 ASSERT_TRUE(table.has_value());
                 auto& a = table->scopes[0].relations[0];
                 auto& b = table->scopes[1].relations[0];
                 // Each range still encloses a complete relation, but one of the other scope. The
                 // table is written out again in proper form, so the mistake shows only by
                 // comparing the relation read with the scope it was listed under.
                 std::swap(a.begin, b.begin);
                 std::swap(a.end, b.end);
                 t = knowledge_detail::scope_table_text(*table);
             });
         }},
        {"the codes of two relations of one scope swapped in a well-formed index",
         [&] {
             spoil_index([](std::string& t) {
                 std::optional<knowledge_detail::ScopeTable> table = knowledge_detail::parse_scope_table(t);
                 ASSERT_TRUE(table.has_value());
                 // Needs three relations in the first scope. Only building 2025/2024 has that
                 // many: A1-1, the refused A1-2 and the accepted A1-2. The case thus relies on
                 // that scope coming first and on refused relations being listed too.
                 std::swap(table->scopes[0].relations[0].quota_code, table->scopes[0].relations[2].quota_code);
                 t = knowledge_detail::scope_table_text(*table);
             });
         }},
        {"index empty", [&] { test::write_text(index_path(), ""); }},
        {"index is a folder",
         [&] {
             fs::remove(index_path());
             fs::create_directories(index_path());
         }},
        {"no index", [&] { fs::remove(index_path()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // One case leaves a folder at the index path, so whatever stands there is removed before a
        // new index is written. The error_code form reports a failure without throwing.
        fs::remove_all(index_path(), ec);
        write_manifest(scoped_relations());
        ASSERT_TRUE(write_knowledge_scopes());
        // A reading by scope that has read one scope already when the file changes.
        const KnowledgeLookup early;
        // Makes the reading take in one scope before the change, so that part of it dates from the
        // old file and the rest would come from the new one.
        ASSERT_TRUE(early.find(Json("010101001"), Json("A1-1"), "building", "2025", "2024"));
        c.spoil();
        // Computed after the damage, so the standard is what the manifest says now. With a changed
        // manifest the right answers change too; with a damaged index they stay as they were.
        const Json whole = whole_answers();
        EXPECT_EQ(answers(), whole);
    }
}

TEST_F(KnowledgeScopesTest, AManifestThatCannotBeIndexedGetsNoIndex) {
    write_manifest(scoped_relations());
    ASSERT_TRUE(write_knowledge_scopes());
    const std::string valid = test::read_text(knowledge_manifest_path());
    // The texts are an empty list, a valid manifest missing its last three characters, one with
    // the relations key twice, and one with a broken second entry. For the third, substr(1) drops
    // the opening brace so that the full list follows an empty one under the same key.
    for (const std::string& text :
         {std::string(R"({"relations": []})"), valid.substr(0, valid.size() - 3),
          R"({"relations": [], )" + valid.substr(1), std::string(R"({"relations": [{"a": 1}, {"a": ]})")}) {
        SCOPED_TRACE(text.substr(0, 40));
        write_manifest_text(text);
        EXPECT_FALSE(write_knowledge_scopes());
        EXPECT_FALSE(fs::exists(index_path())) << "an index of an earlier manifest does not stay";
        EXPECT_EQ(answers(), whole_answers());
    }
}

TEST(KnowledgeDiagnostic, RelationDiagnostic) {
    struct Case {
        const char* result;
        const char* bill_code;
        const char* expected;
    };
    // Entries that are not objects do not count: "x" among the links leaves 2, and the 3 among the
    // quotas leaves 2. In the second case one of the two links is VERIFIED, which gives the count
    // 1. Without a verified link, a recognised bill is reported by whether its quota pool holds
    // candidates, and with no bill code and nothing else the result is NO_RELIABLE_BILL.
    const std::vector<Case> cases = {
        {R"({"links": [{"code": "A1-1"}, "x", {"code": "A1-2"}]})", "",
         R"({"status": "STRUCTURED_RELATION_AVAILABLE", "reason": "测试或调用方已提供结构化清单定额关系",
             "verified_relation_count": 2})"},
        {R"({"links": [{"review_status": "VERIFIED"}, {"review_status": "PENDING_HUMAN_REVIEW"}], "quotas": [{}]})", "",
         R"({"status": "VERIFIED_RELATION_AVAILABLE", "reason": "已存在 PDF 证据化清单定额关系",
             "verified_relation_count": 1})"},
        {R"({"links": [{"review_status": "PENDING_HUMAN_REVIEW"}], "quotas": [{}, {}, 3]})", "010101001",
         R"({"status": "QUOTA_IN_POOL_BUT_NOT_VERIFIED", "reason": "候选定额已进入池，但没有通过 PDF 证据化关系审核",
             "candidate_quota_count": 2})"},
        {R"({"links": [], "quotas": []})", "010101001",
         R"({"status": "QUOTA_NOT_IN_CANDIDATE_POOL", "reason": "已识别清单，但当前定额候选池为空",
             "candidate_quota_count": 0})"},
        {R"({})", "", R"({"status": "NO_RELIABLE_BILL", "reason": "没有可靠清单候选"})"},
    };
    for (const Case& c : cases) {
        // Both sides are compared as parsed JSON, so line breaks in the expected text do not
        // matter, but a missing or additional field fails the case.
        EXPECT_EQ(relation_diagnostic(Json::parse(c.result), c.bill_code).to_dict(), Json::parse(c.expected))
            << c.result;
    }
}

TEST(KnowledgeUtilities, CodesAndTrustLevels) {
    // Blanks are trimmed and a "-000" ending is dropped, while the "-1" of a quota code stays.
    // Null gives an empty code and not an error.
    EXPECT_EQ(normalize_code(Json(" 010101001-000 ")), "010101001");
    EXPECT_EQ(normalize_code(Json("A1-1")), "A1-1");
    EXPECT_EQ(normalize_code(Json(nullptr)), "");
    // Review status and method must both fit: a human review counts for nothing once the status is
    // REJECTED, and VERIFIED with the method LEGACY_CURATED still falls back to pending.
    const std::vector<std::pair<const char*, const char*>> levels = {
        {R"({"review_status": "VERIFIED", "verification_method": "HUMAN_PDF_REVIEW"})", "HUMAN_PROFESSIONAL_VERIFIED"},
        {R"({"review_status": "VERIFIED", "verification_method": "AUTOMATED_PDF_EVIDENCE"})", "PDF_EVIDENCE_VERIFIED"},
        {R"({"review_status": "VERIFIED", "verification_method": "LEGACY_CURATED"})", "PENDING_HUMAN_REVIEW"},
        {R"({"review_status": "REJECTED", "verification_method": "HUMAN_PDF_REVIEW"})", "PENDING_HUMAN_REVIEW"},
    };
    for (const auto& [relation, level] : levels) EXPECT_EQ(knowledge_trust_level(Json::parse(relation)), level);
}

}  // namespace
}  // namespace yh::catalogue
