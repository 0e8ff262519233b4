/*
 * Checks the rule that production data may rest only on the project's own PDF evidence, and that
 * commercial reference material is refused. Findings are paths into a JSON value; they feed the
 * refusal messages, and entry validation, relation provenance and the manifest check build on the
 * same rule. The relation tests write a small registry of source PDFs and compare provenance with
 * it, and the scans search source trees and release folders for the same markers. Errors are
 * compared as whole texts in a fixed order, so rewording or reordering a message breaks these
 * tests.
 */
#include "catalogue/source_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "support/support.h"

namespace yh::catalogue {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Two valid digests of 64 hexadecimal digits. One is all lower case and the other mixes cases, so
// the tests can tell whether the case is unified.
const std::string SHA_BILL = std::string(64, 'a');
const std::string SHA_QUOTA = "0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef";

// Turns acceptance into an empty string and a refusal into its message, so both can be compared
// with EXPECT_EQ. An exception of another type is not caught and fails the test.
std::string refusal(const Json& value, std::string_view purpose) {
    try {
        assert_our_source_only(value, purpose);
    } catch (const PolicyViolation& e) {
        return e.what();
    }
    return "";
}

// An entry that meets every rule. Tests copy it and spoil single fields, so that the errors they
// see come from those fields alone.
Json valid_entry() {
    return Json::parse(R"({"source_type": "OUR_PDF_EVIDENCE", "source_pdf": "books/GB50500-2024.pdf",
        "source_page": 12, "source_sha256": ")" +
                       SHA_BILL + R"(", "edition": "2024", "discipline": "building",
        "extract_version": "bill-quota-pdf-evidence-v1", "record_id": "bill:2024:7",
        "verification_status": "VERIFIED"})");
}

TEST(SourcePolicy, ReferenceFindings) {
    struct Case {
        const char* input;
        Strings findings;
    };
    // Keys are compared without regard to case, but the path repeats them as written, blanks
    // included. Values count only under certain keys: the same text is a finding under Source_Type
    // and none under note. A marker inside a list or a nested object is reported at the key that
    // holds it, so the second PDF of the list gives input.source_pdf without an index. Strings in
    // a bare array have no key and give nothing.
    const std::vector<Case> cases = {
        {R"({"bills": [{"code": "010101001", "vorta_result": {"code": "x"}}]})", {"input.bills[0].vorta_result"}},
        {R"({"Source_Type": "  external_reference "})", {"input.Source_Type"}},
        {R"({"note": "  external_reference "})", {}},
        {R"({"source_pdf": ["books/a.pdf", "exports/Vorta-books.pdf"]})", {"input.source_pdf"}},
        {R"({"connector": {"path": "C:/沃塔/lib"}})", {"input.connector"}},
        {R"({"items": [{"data_source_type": "Vorte mirror"}]})", {"input.items[0].data_source_type"}},
        {R"({" My_VORTE_Key ": 1, "reference_value": 3})", {"input. My_VORTE_Key ", "input.reference_value"}},
        // A marker inside an ordinary text under an ordinary key is not a finding.
        {R"({"title": "与 vorta 导出结果核对", "source_type": "OUR_PDF_EVIDENCE"})", {}},
        {R"(["vorta", 3, null])", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(reference_findings(Json::parse(c.input)), c.findings) << c.input;

    EXPECT_EQ(refusal(Json::parse(cases[0].input), "RUNTIME_AI_CONTEXT"),
              "RUNTIME_AI_CONTEXT rejects commercial reference input: input.bills[0].vorta_result");
    EXPECT_EQ(refusal(Json::parse(cases[2].input), "RUNTIME_AI_CONTEXT"), "");
}

TEST(SourcePolicy, RefusalListsTheFirstEightFindingsSorted) {
    Json value = Json::object();
    // Nine keys, inserted out of order, with one more than the message lists. The expected text
    // leaves out vorta9, which goes in first, and includes vorta6, which goes in last, so sorting
    // has to come before the cut to eight.
    for (const char* key : {"vorta9", "vorta3", "vorta1", "vorta7", "vorta5", "vorta2", "vorta8", "vorta4", "vorta6"}) {
        value[key] = 1;
    }
    EXPECT_EQ(refusal(value, "ROUND12_RUNTIME_AI_CONTEXT"),
              "ROUND12_RUNTIME_AI_CONTEXT rejects commercial reference input: input.vorta1, input.vorta2, "
              "input.vorta3, input.vorta4, input.vorta5, input.vorta6, input.vorta7, input.vorta8");
}

TEST(SourcePolicy, ProvenanceEntryRules) {
    EXPECT_TRUE(validate_production_provenance(valid_entry()).empty());
    Json relaxed = valid_entry();
    relaxed["verification_status"] = " verified ";
    relaxed["source_type"] = "our_pdf_evidence";
    EXPECT_TRUE(validate_production_provenance(relaxed).empty()) << "case and blanks are ignored";

    // Only a JSON integer above zero is a page. True must not pass as 1, and 3.0 is refused
    // although its value is whole, as is the string "3".
    for (const Json& page : {Json(true), Json(0), Json(3.0), Json("3"), Json(-2)}) {
        Json entry = valid_entry();
        entry["source_page"] = page;
        EXPECT_EQ(validate_production_provenance(entry), Strings{"source_page must be a positive integer"})
            << page.dump();
    }

    // Spoils several fields at once to show that validation collects all errors instead of
    // stopping at the first. An empty text, a null and an erased key all count as missing, and
    // they are listed in a fixed field order, not in the order they are changed here.
    Json bad = valid_entry();
    bad["record_id"] = "";
    bad["edition"] = nullptr;
    bad.erase("source_page");
    bad["source_type"] = "VORTA_REFERENCE";
    // Dropping one character and adding "g" keeps the length at 64, so only the check for
    // hexadecimal digits can reject it.
    bad["source_sha256"] = SHA_BILL.substr(1) + "g";
    bad["verification_status"] = "PENDING";
    // One bad field can cause two errors: the erased page is both missing and not a positive
    // integer, and the source type is both the wrong one and a reference finding.
    EXPECT_EQ(
        validate_production_provenance(bad),
        (Strings{"missing fields: source_page, edition, record_id", "source_type must be OUR_PDF_EVIDENCE",
                 "source_page must be a positive integer", "source_sha256 must be a 64-character hexadecimal digest",
                 "verification_status must be VERIFIED",
                 "PRODUCTION_PROVENANCE rejects commercial reference input: input.source_type"}));
}

TEST(SourcePolicy, FinalAnswerEvidence) {
    const auto message = [](const Json& entries) -> std::string {
        try {
            validate_final_answer_evidence(entries);
        } catch (const PolicyViolation& e) {
            return e.what();
        }
        return "";
    };
    // An answer without any evidence is refused, not accepted for want of faults.
    EXPECT_EQ(message(Json::array()), "FINAL_ANSWER_EVIDENCE requires OUR_PDF_EVIDENCE");
    EXPECT_EQ(message(Json::array({valid_entry(), valid_entry()})), "");

    Json reference = valid_entry();
    reference["source_type"] = "VORTA_REFERENCE";
    // The reference refusal stands alone, although the same entry would also fail the source type
    // rule. The path begins with input[0] because the list itself is the root.
    EXPECT_EQ(message(Json::array({reference})),
              "FINAL_ANSWER_EVIDENCE rejects commercial reference input: input[0].source_type");

    Json second = valid_entry();
    second["source_page"] = 0;
    second["verification_status"] = "REJECTED";
    // Faults of all entries are joined into one message, each with the index of its entry; the
    // valid entry 0 adds nothing.
    EXPECT_EQ(message(Json::array({valid_entry(), second})),
              "evidence[1]: source_page must be a positive integer; evidence[1]: verification_status must be VERIFIED");
}

TEST(SourcePolicy, ReferenceDisagreementKeepsOnlyTheRecordId) {
    // The id is trimmed, and the result holds nothing beyond these three fields, so no reference
    // content can travel with the event.
    EXPECT_EQ(reference_disagreement(Json(" quota:3:12 ")),
              Json::parse(R"({"record_id": "quota:3:12", "event": "EXTERNAL_REFERENCE_DISAGREEMENT",
                              "review_status": "REVIEW_REQUIRED"})"));
    try {
        reference_disagreement(Json("  "));
        // Reached only if the call above did not throw; without it, an accepted blank id would
        // pass unnoticed. A blank id raises ValueError, not PolicyViolation.
        FAIL() << "an empty id is refused";
    } catch (const core::ValueError& e) {
        EXPECT_STREQ(e.what(), "record_id is required");
    }
}

// ---- offline checks ----------------------------------------------------------------

class RelationFiles : public ::testing::Test {
  protected:
    // The registry begins with a byte order mark, which the reader has to skip before parsing. Its
    // two sources use different path keys, and their spelling differs from that in relation() by
    // letter case, slash direction and surrounding blanks, so a lookup succeeds only if paths are
    // normalized first.
    void SetUp() override {
        registry_ = dir_ / "manifests" / "source-pdfs.json";
        test::write_text(registry_, "\xEF\xBB\xBF" + Json::parse(R"({"sources": [
            {"source_path": "D:\\Books\\GB50500-2024.pdf", "sha256": ")" +
                                                                 SHA_BILL +
                                                                 R"("},
            {"local_relative_path": " sources/quota-2025.PDF ", "sha256": ")" +
                                                                 SHA_QUOTA + R"("}]})")
                                                         .dump());
    }

    // The two lists run in parallel: index 0 is the PDF and page of the bill record, index 1 those
    // of the quota record. Each call returns a new value, so tests may change it freely.
    static Json relation() {
        return Json::parse(R"({"bill_record_id": "bill:2024:7", "quota_record_id": "quota:3:41",
            "bill_code": "010101001", "quota_code": "A1-1", "discipline": "building",
            "bill_edition": "2024", "quota_edition": "2025",
            "source_pdf": ["d:/books/gb50500-2024.pdf", "sources\\quota-2025.pdf"], "source_pages": [12, 41],
            "review_status": "VERIFIED"})");
    }

    // Does for any call what refusal does for one function: it gives the policy message, or an
    // empty string when nothing is thrown.
    static std::string refusal_of(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const PolicyViolation& e) {
            return e.what();
        }
        return "";
    }

    test::TempDir dir_;
    fs::path registry_;
};

TEST_F(RelationFiles, BuildsProvenanceFromTheRegistry) {
    const Json entries = build_relation_provenance(relation(), registry_);
    ASSERT_EQ(entries.size(), 2u);
    // The path keeps the relation's spelling, not the registry's, while the digest comes from the
    // registry and is put into upper case. Edition, page and record id are those of the bill side.
    EXPECT_EQ(entries[0], Json::parse(R"({"source_type": "OUR_PDF_EVIDENCE", "source_pdf": "d:/books/gb50500-2024.pdf",
        "source_page": 12, "source_sha256": ")" +
                                      core::to_upper(SHA_BILL) +
                                      R"(", "edition": "2024", "discipline": "building",
        "extract_version": "bill-quota-pdf-evidence-v1", "record_id": "bill:2024:7",
        "verification_status": "VERIFIED"})"));
    EXPECT_EQ(core::get_text(entries[1], "source_sha256"), core::to_upper(SHA_QUOTA));
    EXPECT_EQ(core::get_text(entries[1], "record_id"), "quota:3:41");

    // Each variant breaks one condition of a relation that is otherwise accepted, so each message
    // can be tied to one check.
    Json pending = relation();
    pending["review_status"] = "PENDING_HUMAN_REVIEW";
    Json one_page = relation();
    one_page["source_pages"] = Json::array({12});
    Json unknown_pdf = relation();
    unknown_pdf["source_pdf"][1] = "sources/other.pdf";
    Json reference = relation();
    reference["commercial_reference"] = "x";
    // Two pages are still present, so the count check passes; the text "12" is refused only when
    // the finished entry is validated, hence the different message prefix.
    Json bad_page = relation();
    bad_page["source_pages"][0] = "12";
    const std::vector<std::pair<Json, std::string>> refusals = {
        {pending, "non-VERIFIED relation cannot receive production provenance"},
        {one_page, "relation must contain exactly two source_pdf/source_pages entries"},
        {unknown_pdf, "owned source registry has no entry for sources/other.pdf"},
        {reference, "BILL_QUOTA_RELATION rejects commercial reference input: input.commercial_reference"},
        {bad_page, "invalid relation provenance: source_page must be a positive integer"},
    };
    for (const auto& [input, text] : refusals) {
        EXPECT_EQ(refusal_of([&] { build_relation_provenance(input, registry_); }), text);
    }
}

TEST_F(RelationFiles, UnreadableOrInvalidPolicyInputs) {
    const fs::path missing = dir_ / "none.json";
    EXPECT_EQ(refusal_of([&] {
                  build_relation_provenance(relation(), missing);
              }).rfind("cannot read policy input " + missing.string() + ": ", 0),
              0u);
    const fs::path broken = dir_ / "broken.json";
    // The list is cut off, so this is not JSON. The registry passed along is valid, which means
    // the message must name the manifest.
    test::write_text(broken, R"({"sources": [)");
    EXPECT_EQ(refusal_of([&] {
                  validate_relation_manifest(broken, registry_);
              }).rfind("cannot read policy input " + broken.string() + ": ", 0),
              0u);
    const fs::path shapeless = dir_ / "shapeless.json";
    // This parses, but sources is an object where a list is needed, so the failure is one of shape
    // and not of reading.
    test::write_text(shapeless, R"({"sources": {}})");
    EXPECT_EQ(refusal_of([&] { build_relation_provenance(relation(), shapeless); }),
              "invalid source registry: " + shapeless.string());
}

TEST_F(RelationFiles, ValidatesAManifestAgainstTheRegistry) {
    Json good = relation();
    good["production_provenance"] = build_relation_provenance(relation(), registry_);
    Json flawed = good;
    flawed["production_provenance"][1]["source_page"] = 40;
    // This digest is well formed and even registered, but for the other PDF. It fails only because
    // the check looks up the digest of the entry's own source.
    flawed["production_provenance"][1]["source_sha256"] = core::to_upper(SHA_BILL);
    // Changing this id causes two errors: the entry belongs to neither record, and the relation is
    // left without provenance for its bill.
    flawed["production_provenance"][0]["record_id"] = "bill:2013:7";
    flawed["production_provenance"][0]["discipline"] = "municipal";
    Json foreign = good;
    foreign["production_provenance"][0]["source_pdf"] = "other/book.pdf";
    foreign["production_provenance"][1]["edition"] = "2020";
    foreign["vorta"] = true;

    const fs::path manifest = dir_ / "manifests" / "bill-quota-knowledge.json";
    // A broken relation must not stop the check, so the valid one comes first and four faulty ones
    // of different kinds follow.
    test::write_text(manifest, Json{{"relations", Json::array({good, "x", flawed, foreign, Json::object()})}}.dump());
    const Json report = validate_relation_manifest(manifest, registry_);
    EXPECT_EQ(core::get(report, "valid"), Json(false));
    EXPECT_EQ(core::get(report, "relation_count"), Json(5));
    // Three relations carry two entries each, which makes 6; faulty entries are counted, while the
    // text "x" and the empty object add none.
    EXPECT_EQ(core::get(report, "provenance_count"), Json(6));
    // Errors follow the order of the relations. Within one, the reference refusal comes first,
    // then the entries by index, and the check that both records are covered comes last.
    EXPECT_EQ(core::get_text_list(report, "errors"),
              (Strings{"relation[1]: relation must be an object",
                       "relation[2].production_provenance[0]: record_id is not the relation bill/quota record",
                       "relation[2].production_provenance[0]: discipline does not match relation",
                       "relation[2].production_provenance[1]: source_page does not match relation evidence",
                       "relation[2].production_provenance[1]: source_sha256 does not match owned source registry",
                       "relation[2]: provenance must cover both relation record IDs",
                       "relation[3]: BILL_QUOTA_RELATION rejects commercial reference input: input.vorta",
                       "relation[3].production_provenance[0]: source_pdf is not relation evidence",
                       "relation[3].production_provenance[0]: source_pdf is absent from owned source registry",
                       "relation[3].production_provenance[1]: edition does not match relation record",
                       "relation[4]: production_provenance must contain bill and quota PDF entries"}));

    test::write_text(manifest, Json{{"relations", Json::array({good})}}.dump());
    EXPECT_EQ(validate_relation_manifest(manifest, registry_),
              Json::parse(R"({"valid": true, "relation_count": 1, "provenance_count": 2, "errors": []})"));
    // A readable manifest without a relations list gives an invalid report, whereas a file that
    // cannot be read or parsed throws PolicyViolation.
    test::write_text(manifest, R"({"schema_version": 4})");
    EXPECT_EQ(validate_relation_manifest(manifest, registry_),
              Json::parse(R"({"valid": false, "relation_count": 0, "provenance_count": 0,
                              "errors": ["relations must be a list"]})"));
}

// ---- scans -------------------------------------------------------------------------------

TEST(SourcePolicyScan, RuntimeDependenciesOfASourceTree) {
    test::TempDir root;
    test::write_text(root / "CMakeLists.txt", "find_package(SQLite3)\nfind_package(VortaSdk REQUIRED)\n");
    // Undecodable bytes are dropped before the search.
    test::write_text(root / "scripts" / "install-deps", "PACKAGES=(libsqlite3-dev vor\xFFte-client)\n");
    // Blanks around the # and before the file name do not hide an include. The marker in the
    // comment line is not reported, so source files are judged by their includes and not by their
    // whole text.
    test::write_text(root / "src" / "app" / "main.cpp",
                     "#include <string>\n  #  include \"vorta/connector.h\"\n// compare with vorta by hand\n");
    test::write_text(root / "src" / "catalogue" / "store.h", "#include <沃塔.h>\n#include \"core/json.h\"\n");
    test::write_text(root / "src" / "notes.txt", "#include \"vorta.h\"\n");  // not a source file
    test::write_text(root / "resources" / "manifests" / "vorte-cache.json", "{}");
    // Under resources the file name decides: this marker stands only in the contents and gives no
    // finding.
    test::write_text(root / "resources" / "manifests" / "source-pdfs.json", R"({"note": "vorta"})");
    test::write_text(root / "docs" / "vorta.md", "vorta");  // outside every role

    // The list is sorted, and the form tells the kind of finding: a bare path for build and
    // install scripts, ":import:" with the header for sources, ":datas" for resources.
    EXPECT_EQ(scan_runtime_dependencies(root.path()),
              (Strings{"CMakeLists.txt", "resources/manifests/vorte-cache.json:datas", "scripts/install-deps",
                       "src/app/main.cpp:import:vorta/connector.h", "src/catalogue/store.h:import:沃塔.h"}));

    // A tree without src, scripts or resources folders is no error and gives an empty list.
    test::TempDir clean;
    test::write_text(clean / "CMakeLists.txt", "project(x)\n");
    EXPECT_TRUE(scan_runtime_dependencies(clean.path()).empty());
}

TEST(SourcePolicyScan, ReleasePackage) {
    test::TempDir release;
    std::string sqlite = "SQLite format 3";
    // The explicit lengths keep the zero bytes, which would otherwise end the literal. The 15
    // letters and two zeros put the marker at offset 17, an odd position, so decoding the file in
    // byte pairs from its start would miss it.
    sqlite += std::string("\0\0", 2) + "\x83\x6C\x54\x58" + std::string("\0", 1);  // 沃塔 in UTF-16LE
    test::write_text(release / "data" / "catalog.sqlite", sqlite);
    // The length of 18 covers the 15 letters, the zero byte and "ok". Without a marker, a database
    // is not reported.
    test::write_text(release / "data" / "clean.DB", std::string("SQLite format 3\0ok", 18));
    test::write_text(release / "assets" / "logo.png", "vorta_connector source_type=VORTA");  // never read
    // An empty file is still reported, because its name carries the marker; the image above holds
    // markers only in its contents and is not.
    test::write_text(release / "assets" / "Vorta-logo.png", "");
    test::write_text(release / "README.md", "Compared with vorta by hand.\n");
    test::write_text(release / "config" / "app.ini", "[data]\nsource_kind = 'Vorta'\n");
    // The sentence says that the library is not used, yet the file is reported: the search goes by
    // the words and not by their sense. The passing mention in README.md gives no finding.
    test::write_text(release / "notes.txt", "\xEF\xBB\xBF不使用沃塔 参考库\n");
    test::write_text(release / "manifests" / "export.json", R"({"path": "vorte_export/x.csv"})");

    EXPECT_EQ(scan_release_package(release.path()),
              (Strings{"assets/Vorta-logo.png", "config/app.ini", "data/catalog.sqlite", "manifests/export.json",
                       "notes.txt"}));
    // A single file may be given instead of a folder; it is then reported by its bare name.
    EXPECT_EQ(scan_release_package(release / "data" / "catalog.sqlite"), Strings{"catalog.sqlite"});
    EXPECT_TRUE(scan_release_package(release / "README.md").empty());
    const fs::path missing = release / "nothing";
    // A path that does not exist yields a finding, so a mistyped path cannot be taken for a
    // package without findings.
    EXPECT_EQ(scan_release_package(missing), Strings{"release path does not exist: " + missing.string()});
}

}  // namespace
}  // namespace yh::catalogue
