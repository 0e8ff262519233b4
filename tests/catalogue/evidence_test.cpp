#include "catalogue/evidence.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/store.h"
#include "core/json.h"
#include "core/text.h"
#include "foundation/paths.h"
#include "support/support.h"

namespace yh::catalogue {
namespace {

namespace fs = std::filesystem;

// A minimal PDF with `pages` empty pages and a correct cross-reference table.
std::string tiny_pdf(int pages) {
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += (i ? " " : "") + std::to_string(3 + i) + " 0 R";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (int i = 0; i < pages; ++i) objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>");
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        std::string digits = std::to_string(offset);
        pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// A program folder, a catalogue in root/data with a "sources" folder beside it
// and one above it, each holding one source PDF.
class EvidenceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        foundation::set_program_dir_for_testing(root_ / "program");
        test::write_text(root_ / "program" / "sources" / "repair-2020.pdf", tiny_pdf(1));
        test::write_text(root_ / "data" / "sources" / "GB50500-2024.pdf", tiny_pdf(3));
        test::write_text(root_ / "sources" / "quota-2025.pdf", tiny_pdf(2));
        test::write_text(root_ / "data" / "sources" / "notes.txt", "not a pdf");
        catalogue_ = root_ / "data" / "henglan_quota.sqlite";
        Connection db = open_for_writing(catalogue_);
        db.exec("CREATE TABLE chunks (chunk_id TEXT PRIMARY KEY, source_path TEXT, pdf_page INTEGER)");
    }
    void TearDown() override { foundation::set_program_dir_for_testing(std::nullopt); }

    std::optional<fs::path> resolve(const std::string& path) const {
        return resolve_source_path(Json(path), catalogue_);
    }

    test::TempDir root_;
    test::ScopedEnv no_catalogue_env_{"HENGLAN_QUOTA_DB", std::nullopt};
    fs::path catalogue_;
};

TEST_F(EvidenceTest, ResolvesRegisteredNamesInTheSourcesFolders) {
    const fs::path bill = root_ / "data" / "sources" / "GB50500-2024.pdf";
    // Beside the catalogue, whichever slash the registry used, any letter case.
    EXPECT_EQ(resolve("D:\\Books\\GB50500-2024.pdf"), bill);
    EXPECT_EQ(resolve("books/gb50500-2024.PDF"), bill);
    // One folder above the catalogue, and beside the program.
    EXPECT_EQ(resolve("quota-2025.pdf"), root_ / "sources" / "quota-2025.pdf");
    EXPECT_EQ(resolve("  repair-2020.pdf "), root_ / "program" / "sources" / "repair-2020.pdf");
    // The registered path itself comes first.
    EXPECT_EQ(resolve(bill.string()), bill);
    EXPECT_EQ(resolve("missing.pdf"), std::nullopt);
    EXPECT_EQ(resolve(""), std::nullopt);

    // Without a catalogue path the usual catalogue location is used.
    test::ScopedEnv env("HENGLAN_QUOTA_DB", catalogue_.string());
    EXPECT_EQ(resolve_source_path(Json("GB50500-2024.pdf")), bill);
}

TEST_F(EvidenceTest, RefusesSharesDevicePathsAndOtherFileTypesEvenWhenTheNameExists) {
    for (const std::string& path : std::vector<std::string>{
             "\\\\server\\share\\GB50500-2024.pdf", "//server/share/GB50500-2024.pdf", "\\\\?\\C:\\GB50500-2024.pdf",
             "\\\\.\\GB50500-2024.pdf", "\\?\\GB50500-2024.pdf", "/\\.\\GB50500-2024.pdf", "notes.txt",
             (root_ / "data" / "sources" / "notes.txt").string(), "GB50500-2024.pdf.txt", ".pdf"}) {
        EXPECT_EQ(resolve(path), std::nullopt) << path;
    }
}

TEST_F(EvidenceTest, ReportsTheFourStatuses) {
    struct Case {
        Json source_path;
        Json page;
        std::string status;
        std::string reason;
        std::string shown_path;
        Json shown_page;
    };
    const std::string bill = (root_ / "data" / "sources" / "GB50500-2024.pdf").string();
    const std::vector<Case> cases = {
        {"D:\\Books\\GB50500-2024.pdf", "12", "located", "已定位到原书第 12 页", bill, 12},
        {"GB50500-2024.pdf", 7.9, "located", "已定位到原书第 7 页", bill, 7},
        {"GB50500-2024.pdf", true, "located", "已定位到原书第 1 页", bill, 1},
        {"D:\\Books\\absent.pdf", 5, "file_missing", "页码已登记，但来源文件未安装", "D:\\Books\\absent.pdf", 5},
        {"GB50500-2024.pdf", Json(), "page_missing", "已找到来源文件，但原书页码待补", bill, Json()},
        {"GB50500-2024.pdf", "abc", "page_missing", "已找到来源文件，但原书页码待补", bill, Json()},
        {"absent.pdf", 0, "unregistered", "原书文件和页码尚未挂载", "absent.pdf", Json()},
        {"", 12, "unregistered", "原书文件和页码尚未挂载", "", 12},
        {"//server/GB50500-2024.pdf", 12, "file_missing", "页码已登记，但来源文件未安装", "//server/GB50500-2024.pdf",
         12},
    };
    for (const Case& c : cases) {
        const Json candidate = {{"record_id", "quota:3:41"},
                                {"code", "A1-1"},
                                {"title", "人工平整场地"},
                                {"source_path", c.source_path},
                                {"pdf_page", c.page}};
        const Json entry = reference_evidence(Json("r3"), candidate, catalogue_).to_dict();
        SCOPED_TRACE(core::dumps(candidate));
        EXPECT_EQ(core::get_text(entry, "status"), c.status);
        EXPECT_EQ(core::get_text(entry, "reason"), c.reason);
        EXPECT_EQ(core::get_text(entry, "source_path"), c.shown_path);
        EXPECT_EQ(core::get(entry, "pdf_page"), c.shown_page);
        EXPECT_EQ(core::get(entry, "located"), Json(c.status == "located"));
        EXPECT_EQ(core::get_text(entry, "reference"), "R3");
    }
    const Json first = reference_evidence(Json("r3"),
                                          {{"record_id", "quota:3:41"},
                                           {"code", "A1-1"},
                                           {"title", "人工平整场地"},
                                           {"source_path", "D:\\Books\\GB50500-2024.pdf"},
                                           {"pdf_page", 12}},
                                          catalogue_)
                           .to_dict();
    const Json expected = {{"reference", "R3"},       {"record_id", "quota:3:41"}, {"code", "A1-1"},
                           {"title", "人工平整场地"}, {"source_path", bill},       {"source_name", "GB50500-2024.pdf"},
                           {"pdf_page", 12},          {"status", "located"},       {"reason", "已定位到原书第 12 页"},
                           {"located", true}};
    EXPECT_EQ(first.dump(), expected.dump()) << "keys in their order";
    // The shown name of an unresolved Windows path is its last component.
    EXPECT_EQ(reference_evidence(Json("R1"), {{"source_path", "D:\\Books\\absent.pdf"}}, catalogue_).source_name,
              "absent.pdf");
}

TEST_F(EvidenceTest, HydratesSourcesFromTheCatalogueChunks) {
    {
        Connection db = open_for_writing(catalogue_);
        db.exec(
            "INSERT INTO chunks VALUES ('bill:2024:7', '清单/2024/GB50500-2024.pdf', 12),"
            "('quota:3:41', '定额/2025/quota-2025.pdf', 41), ('quota:3:42', '', NULL)");
    }
    const Json result = Json::parse(R"({
        "query": "平整场地",
        "bills": [{"record_id": "bill:2024:7", "source_path": "", "pdf_page": null, "reference": "R1"}, "not a map"],
        "quotas": [{"record_id": "quota:3:42", "source_path": "own.pdf", "pdf_page": "9"}],
        "links": [{"record_id": "link:2024:1", "quota_record_id": "quota:3:41", "pdf_page": 0}],
        "guidance": [{"record_id": "rule:3_NR:1"}],
        "semantic_candidates": [{"record_id": "bill:2024:7"}]})");
    const Json hydrated = hydrate_result_sources(result, catalogue_);
    const Json& bill = hydrated["bills"][0];
    EXPECT_EQ(bill["source_path"], "清单/2024/GB50500-2024.pdf");
    EXPECT_EQ(bill["pdf_page"], 12);
    EXPECT_EQ(bill["reference"], "R1");
    EXPECT_EQ(hydrated["bills"][1], "not a map");
    // The chunk has neither: the candidate's own source stays, its page as an integer.
    EXPECT_EQ(hydrated["quotas"][0]["source_path"], "own.pdf");
    EXPECT_EQ(hydrated["quotas"][0]["pdf_page"], 9);
    // A link has no chunk of its own: it takes its quota's.
    EXPECT_EQ(hydrated["links"][0]["source_path"], "定额/2025/quota-2025.pdf");
    EXPECT_EQ(hydrated["links"][0]["pdf_page"], 41);
    EXPECT_EQ(hydrated["guidance"][0], result["guidance"][0]);
    EXPECT_EQ(hydrated["semantic_candidates"], result["semantic_candidates"]) << "only the four groups";
    EXPECT_EQ(result["bills"][0]["source_path"], "") << "the input is not changed";

    // A missing or unreadable catalogue leaves the candidates as they were.
    EXPECT_EQ(hydrate_result_sources(result, root_ / "absent.sqlite")["links"][0], result["links"][0]);
    test::write_text(root_ / "garbage.sqlite", "not a database");
    EXPECT_EQ(hydrate_result_sources(result, root_ / "garbage.sqlite")["bills"][0], result["bills"][0]);
    EXPECT_EQ(hydrate_result_sources(Json(), catalogue_), Json());
    EXPECT_EQ(hydrate_result_sources(Json::object(), catalogue_), Json::object());
}

TEST_F(EvidenceTest, ReadsManyIdsInSortedBatchesOfFiveHundred) {
    std::vector<std::string> ids;
    for (int i = 1200; i >= 1; --i) ids.push_back("quota:1:" + std::to_string(i));
    ids.push_back("quota:1:7");  // a repeat
    const auto batches = detail::id_batches(ids);
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].size(), 500u);
    EXPECT_EQ(batches[1].size(), 500u);
    EXPECT_EQ(batches[2].size(), 200u);
    EXPECT_TRUE(std::is_sorted(batches[0].begin(), batches[0].end()));
    EXPECT_LT(batches[0].back(), batches[1].front());

    {
        Connection db = open_for_writing(catalogue_);
        db.exec("BEGIN");
        Statement insert = db.prepare("INSERT INTO chunks VALUES (?, 'book.pdf', ?)");
        for (int i = 1; i <= 1200; ++i) insert.reset().bind_all("quota:1:" + std::to_string(i), i).step();
        db.exec("COMMIT");
    }
    Json result = {{"quotas", Json::array()}};
    for (int i = 1; i <= 1200; ++i) result["quotas"].push_back({{"record_id", "quota:1:" + std::to_string(i)}});
    const Json hydrated = hydrate_result_sources(result, catalogue_);
    EXPECT_EQ(hydrated["quotas"][0]["pdf_page"], 1);
    EXPECT_EQ(hydrated["quotas"][1199]["pdf_page"], 1200);
}

TEST_F(EvidenceTest, OpensTheResolvedFileThroughTheLauncherOnly) {
    test::ScopedEnv env("HENGLAN_QUOTA_DB", catalogue_.string());
    std::vector<std::vector<std::string>> calls;
    bool accept_first = true;
    const ProcessLauncher launcher = [&](const std::vector<std::string>& argv) {
        calls.push_back(argv);
        return calls.size() > 1 || accept_first;
    };
    const fs::path bill = root_ / "data" / "sources" / "GB50500-2024.pdf";

    EXPECT_TRUE(open_source_page(Json("D:\\Books\\GB50500-2024.pdf"), Json("12"), launcher));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"xdg-open", detail::file_uri(bill) + "#page=12"}));
    EXPECT_TRUE(core::starts_with(calls[0][1], "file:///"));

    // A refused URI falls back to the plain path; no page, no fragment.
    calls.clear();
    accept_first = false;
    EXPECT_TRUE(open_source_page(Json("GB50500-2024.pdf"), Json(0), launcher));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0][1], detail::file_uri(bill));
    EXPECT_EQ(calls[1], (std::vector<std::string>{"xdg-open", bill.string()}));

    // Nothing is started for a path that does not resolve.
    calls.clear();
    EXPECT_FALSE(open_source_page(Json("//server/share/GB50500-2024.pdf"), Json(3), launcher));
    EXPECT_FALSE(open_source_page(Json("absent.pdf"), Json(3), launcher));
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(open_source_page(Json("GB50500-2024.pdf"), Json(3), [](const auto&) { return false; }));
}

TEST(EvidenceLauncher, StartsAProgramFromItsArgumentVector) {
    EXPECT_TRUE(launch_detached({"true", "a b; rm -rf /"}));
    EXPECT_FALSE(launch_detached({"/nonexistent/opener", "x"}));
    EXPECT_FALSE(launch_detached({}));

    // The opener runs without the AI keys of our environment.
    test::TempDir dir;
    const std::string report = (dir.path() / "env.txt").string();
    test::ScopedEnv key("AI_API_KEY", "sk-opener-must-not-see");
    test::ScopedEnv kept("YH_OPENER_TEST", "kept");
    ASSERT_TRUE(
        launch_detached({"sh", "-c", "env > '" + report + ".tmp' && mv '" + report + ".tmp' '" + report + "'"}));
    ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(report); }));
    const std::string seen = test::read_text(report);
    EXPECT_NE(seen.find("YH_OPENER_TEST=kept"), std::string::npos);
    EXPECT_EQ(seen.find("sk-opener-must-not-see"), std::string::npos);
}

TEST(EvidenceUri, PercentEncodesEverythingButPlainPathCharacters) {
    EXPECT_EQ(detail::file_uri("/tmp/清单 a#b?.pdf"), "file:///tmp/%E6%B8%85%E5%8D%95%20a%23b%3F.pdf");
}

TEST(EvidencePage, ReadsPositivePagesOnly) {
    EXPECT_EQ(positive_page(Json(12)), 12);
    EXPECT_EQ(positive_page(Json(12.7)), 12);
    EXPECT_EQ(positive_page(Json(" 12 ")), 12);
    EXPECT_EQ(positive_page(Json(true)), 1);
    for (const Json& bad :
         {Json(0), Json(-3), Json(0.5), Json("12.5"), Json(false), Json(), Json("x"), Json::array({1})}) {
        EXPECT_EQ(positive_page(bad), std::nullopt) << bad.dump();
    }
}

}  // namespace
}  // namespace yh::catalogue
