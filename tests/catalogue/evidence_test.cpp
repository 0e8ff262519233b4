/*
 * Exercises the path from a catalogue record to the printed page it came from: finding the source
 * PDF, reporting whether file and page are known, filling candidates from the chunks table, and
 * opening the file at its page. The fixture builds a small folder tree in a temporary directory
 * and gives the code its catalogue by argument or through HENGLAN_QUOTA_DB. Expected values rest
 * on which files that tree holds, so tests that add files or rows do so before they look anything
 * up. The tests of the launcher, the URI and the page number stand outside the fixture and need no
 * catalogue.
 */
#include "catalogue/evidence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/source_policy.h"
#include "catalogue/store.h"
#include "core/atomic_file.h"
#include "core/digest.h"
#include "core/json.h"
#include "core/text.h"
#include "foundation/paths.h"
#include "support/support.h"

namespace yh::catalogue {
namespace {

namespace fs = std::filesystem;

// A minimal PDF with `pages` empty pages and a correct cross-reference table.
std::string tiny_pdf(int pages) {
    // Object numbers follow from the position in this vector: index i is written as object i + 1.
    // The catalogue is therefore object 1, the page tree object 2 and the first page object 3, and
    // the literal references "2 0 R" and "1 0 R" depend on that order.
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // For three pages this gives "3 0 R 4 0 R 5 0 R".
    for (int i = 0; i < pages; ++i) kids += (i ? " " : "") + std::to_string(3 + i) + " 0 R";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (int i = 0; i < pages; ++i) objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>");
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so that the offset points at the first digit of its
        // header. The first one is 9, the length of the "%PDF-1.4" line with its newline.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // The count is one higher than the number of objects because entry 0, the head of the free
    // list, is part of the table.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        std::string digits = std::to_string(offset);
        // A cross-reference entry has a fixed width of 20 bytes, so the offset is padded to ten
        // digits: 9 becomes 0000000009. The blank before the newline belongs to that width.
        pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    // The number after startxref is the byte position of the word "xref", which is why the size
    // was saved before the table was appended.
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// A program folder, a catalogue in root/data with a "sources" folder beside it
// and one above it, each holding one source PDF.
class EvidenceTest : public ::testing::Test {
  protected:
    // The three PDFs have different page counts and so different bytes. Writing the files under
    // data comes before opening the database, because the catalogue is created in that same
    // folder.
    void SetUp() override {
        foundation::set_program_dir_for_testing(root_ / "program");
        test::write_text(root_ / "program" / "sources" / "repair-2020.pdf", tiny_pdf(1));
        test::write_text(root_ / "data" / "sources" / "GB50500-2024.pdf", tiny_pdf(3));
        test::write_text(root_ / "sources" / "quota-2025.pdf", tiny_pdf(2));
        test::write_text(root_ / "data" / "sources" / "notes.txt", "not a pdf");
        catalogue_ = root_ / "data" / "henglan_quota.sqlite";
        Connection db = open_for_writing(catalogue_);
        // Tests insert into this table without naming columns, so the number and order of the
        // columns matter to them. There is no metadata_json here; the test that needs it adds the
        // column itself.
        db.exec("CREATE TABLE chunks (chunk_id TEXT PRIMARY KEY, source_path TEXT, pdf_page INTEGER)");
    }
    // The override is set through a free function and would outlive the fixture, leaving later
    // tests pointed at this test's temporary folder.
    void TearDown() override { foundation::set_program_dir_for_testing(std::nullopt); }

    // Hands over the fixture's catalogue explicitly, so these lookups do not depend on the default
    // location.
    std::optional<fs::path> resolve(const std::string& path) const {
        return resolve_source_path(Json(path), catalogue_);
    }

    test::TempDir root_;
    // Keeps the variable unset during a test, so that a catalogue configured on the machine cannot
    // take part. Tests of the default location set it again with a ScopedEnv of their own.
    test::ScopedEnv no_catalogue_env_{"HENGLAN_QUOTA_DB", std::nullopt};
    fs::path catalogue_;
};

// Walks through the places a registered name may lead to. The folder part of "D:\Books\..." does
// not exist here, so a match shows that the last component was looked up in the sources folders.
// On POSIX a backslash is an ordinary character in a path, so the lookup has to split on it
// itself.
TEST_F(EvidenceTest, ResolvesRegisteredNamesInTheSourcesFolders) {
    const fs::path bill = root_ / "data" / "sources" / "GB50500-2024.pdf";
    // Beside the catalogue, whichever slash the registry used, any letter case.
    EXPECT_EQ(resolve("D:\\Books\\GB50500-2024.pdf"), bill);
    // The result carries the spelling found on disk, not the one in the registry.
    EXPECT_EQ(resolve("books/gb50500-2024.PDF"), bill);
    // One folder above the catalogue, and beside the program.
    EXPECT_EQ(resolve("quota-2025.pdf"), root_ / "sources" / "quota-2025.pdf");
    // Blanks around the registered name are dropped before the lookup.
    EXPECT_EQ(resolve("  repair-2020.pdf "), root_ / "program" / "sources" / "repair-2020.pdf");
    // The registered path itself comes first.
    EXPECT_EQ(resolve(bill.string()), bill);
    EXPECT_EQ(resolve("missing.pdf"), std::nullopt);
    EXPECT_EQ(resolve(""), std::nullopt);

    // Without a catalogue path the usual catalogue location is used.
    test::ScopedEnv env("HENGLAN_QUOTA_DB", catalogue_.string());
    // The environment variable must be set before this call, since it is the one lookup here that
    // is given no catalogue.
    EXPECT_EQ(resolve_source_path(Json("GB50500-2024.pdf")), bill);
}

// The share and device paths end in a name that does exist in data/sources. An empty result
// therefore means that the form of the path was refused, not that the file was absent. The mixed
// "/\" case shows that either slash counts as a leading separator. The last cases concern the
// type: a text file that exists, a name whose final extension is .txt, and a bare extension with
// no name before it.
TEST_F(EvidenceTest, RefusesSharesDevicePathsAndOtherFileTypesEvenWhenTheNameExists) {
    for (const std::string& path : std::vector<std::string>{
             "\\\\server\\share\\GB50500-2024.pdf", "//server/share/GB50500-2024.pdf", "\\\\?\\C:\\GB50500-2024.pdf",
             "\\\\.\\GB50500-2024.pdf", "\\?\\GB50500-2024.pdf", "/\\.\\GB50500-2024.pdf", "notes.txt",
             (root_ / "data" / "sources" / "notes.txt").string(), "GB50500-2024.pdf.txt", ".pdf"}) {
        EXPECT_EQ(resolve(path), std::nullopt) << path;
    }
}

// The status follows from two facts, whether the file is found and whether the page is positive.
// Both give "located", the page alone "file_missing", the file alone "page_missing", neither
// "unregistered". An empty path is "unregistered" even with page 12, as there is no file that
// could be missing.
TEST_F(EvidenceTest, ReportsTheFourStatuses) {
    // The pages are Json, not numbers, so that a row can hold text, a real, a boolean or null.
    struct Case {
        Json source_path;
        Json page;
        std::string status;
        std::string reason;
        std::string shown_path;
        Json shown_page;
    };
    const std::string bill = (root_ / "data" / "sources" / "GB50500-2024.pdf").string();
    // A found file is shown by its path on disk, an unresolved one by the registered text. Pages
    // are normalised first: "12" becomes 12, 7.9 is cut to 7, true counts as 1, and "abc" or 0 is
    // shown as null.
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
        // The reference is passed as "r3" and comes back in upper case.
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
                           {"located", true},         {"identity", "unverified"}};
    // Compared as text, so that a change in the order of the keys fails too. The identity is
    // "unverified" because neither the candidate nor a registry records a size or digest for this
    // book.
    EXPECT_EQ(first.dump(), expected.dump()) << "keys in their order";
    // The shown name of an unresolved Windows path is its last component.
    EXPECT_EQ(reference_evidence(Json("R1"), {{"source_path", "D:\\Books\\absent.pdf"}}, catalogue_).source_name,
              "absent.pdf");
}

// The layouts a user makes from what the dialog says, and the files that
// only look like the book.
TEST_F(EvidenceTest, TakesAFileForTheBookOnlyWhereItsPlaceOrItsNameLeavesNoDoubt) {
    const fs::path sources = root_ / "data" / "sources";
    // Four and five pages, so that the two files named building.pdf differ in size and digest. The
    // digest of one later serves as a wrong digest for the other.
    const std::string bill_book = tiny_pdf(4);
    const std::string quota_book = tiny_pdf(5);
    test::write_text(sources / "bill" / "2024" / "building.pdf", bill_book);
    test::write_text(sources / "quota" / "2025" / "building.pdf", quota_book);
    // Has the right extension but no PDF header.
    test::write_text(sources / "quota" / "2025" / "dummy.pdf", std::string(40, 'x'));
    test::write_text(sources / "quota" / "2016" / "repair.pdf", tiny_pdf(1));
    // Returns the whole SourceLookup and not just the path, since the tests below also look at how
    // the file matched and why it was refused.
    const auto lookup = [this](const Json& candidate) { return find_source_file(candidate, catalogue_); };

    // The nested layout, with or without the leading "sources" the dialog
    // shows, and for an absolute path of another machine what follows its
    // "sources" folder.
    for (const char* registered : {"sources/bill/2024/building.pdf", "bill\\2024\\building.pdf",
                                   "D:\\资料\\sources\\bill\\2024\\building.pdf"}) {
        const SourceLookup found = lookup(Json{{"source_path", registered}});
        EXPECT_EQ(found.file, sources / "bill" / "2024" / "building.pdf") << registered;
        EXPECT_EQ(found.match, "path") << registered;
        EXPECT_FALSE(found.identity_checked) << "nothing records the book";
    }
    // The folders tell apart the two files that share the name building.pdf.
    EXPECT_EQ(lookup(Json{{"source_path", "quota/2025/building.pdf"}}).file,
              sources / "quota" / "2025" / "building.pdf");

    // Two books of one name: the bare name names neither, and says why.
    const SourceLookup ambiguous = lookup(Json{{"source_path", "D:\\Books\\building.pdf"}});
    EXPECT_EQ(ambiguous.file, std::nullopt);
    EXPECT_EQ(ambiguous.refusal, "sources 文件夹里有 2 个名为 building.pdf 的文件，无法判断哪一本是原书");
    // One file of the name, however deep: taken, as found by name.
    const SourceLookup by_name = lookup(Json{{"source_path", "D:\\Books\\Repair.PDF"}});
    // The letter case differs from the file on disk. The file repair-2020.pdf beside the program
    // has another name and does not make this one ambiguous.
    EXPECT_EQ(by_name.file, sources / "quota" / "2016" / "repair.pdf");
    EXPECT_EQ(by_name.match, "name");

    // What the dialog names: the exact place the book belongs and every path tested.
    const SourceLookup missing = lookup(Json{{"source_path", "sources/bill/2013/building.pdf"}});
    // Two editions of building.pdf exist in other folders, and neither may be taken for the 2013
    // one.
    EXPECT_EQ(missing.file, std::nullopt);
    // The suggestion lies in the folder beside the catalogue, while the list of tested paths also
    // covers the program's folder.
    EXPECT_EQ(missing.suggested, sources / "bill" / "2013" / "building.pdf");
    EXPECT_NE(
        std::find(missing.looked_for.begin(), missing.looked_for.end(), sources / "bill" / "2013" / "building.pdf"),
        missing.looked_for.end());
    EXPECT_NE(std::find(missing.looked_for.begin(), missing.looked_for.end(),
                        root_ / "program" / "sources" / "bill" / "2013" / "building.pdf"),
              missing.looked_for.end());
    // A path that climbs out of the sources folders is never followed.
    EXPECT_EQ(lookup(Json{{"source_path", "sources/../data/sources/bill/2024/building.pdf"}}).file, std::nullopt);

    // A file that is no PDF is not the book, whatever its name.
    const Json dummy = {{"source_path", "quota/2025/dummy.pdf"}, {"pdf_page", 53}};
    const SourceLookup not_pdf = lookup(dummy);
    EXPECT_EQ(not_pdf.file, std::nullopt);
    EXPECT_EQ(not_pdf.refusal, "这个文件不是 PDF");
    EXPECT_EQ(not_pdf.refused, sources / "quota" / "2025" / "dummy.pdf");
    // The page is registered and a file of that name exists, yet a refused file counts as missing
    // in the evidence.
    EXPECT_EQ(reference_evidence(Json("R1"), dummy, catalogue_).status, "file_missing");

    // A recorded size or digest that differs: not the book; one that matches: checked.
    const Json nested = {{"source_path", "bill/2024/building.pdf"}, {"pdf_page", 3}};
    // The second argument gives the digest in upper case. The matching case below records it in
    // lower case, so the comparison has to ignore letter case.
    const std::string digest = core::sha256_hex(bill_book, true);
    const struct {
        Json recorded;
        std::string refusal;
    } cases[] = {
        {{{"source_size", static_cast<long long>(bill_book.size()) + 1}}, "文件大小与登记的原书不同"},
        {{{"source_sha256", core::sha256_hex(quota_book)}}, "文件内容摘要与登记的原书不同"},
        {{{"source_size", static_cast<long long>(bill_book.size())}, {"source_sha256", core::to_lower(digest)}}, ""},
    };
    for (const auto& c : cases) {
        Json candidate = nested;
        // The recorded fields are added to a copy, so that nested itself still records nothing
        // when the registry is tested further down.
        for (auto it = c.recorded.begin(); it != c.recorded.end(); ++it) candidate[it.key()] = it.value();
        const SourceLookup checked = lookup(candidate);
        EXPECT_EQ(checked.refusal, c.refusal) << c.recorded.dump();
        // A refusal and a file exclude each other: the file is present exactly when the refusal is
        // empty.
        EXPECT_EQ(checked.file.has_value(), c.refusal.empty()) << c.recorded.dump();
        const EvidenceEntry entry = reference_evidence(Json("R2"), candidate, catalogue_);
        EXPECT_EQ(entry.status, c.refusal.empty() ? "located" : "file_missing");
        // A refused file gets no identity at all, neither verified nor unverified.
        EXPECT_EQ(entry.identity, c.refusal.empty() ? "verified" : "");
    }

    // The owned-source registry records the book by its registered path.
    const fs::path registry = source_registry_path();
    fs::create_directories(registry.parent_path());
    core::write_file_atomic(
        registry, core::dumps(Json{{"sources", Json::array({Json{{"source_path", "BILL/2024/building.pdf"},
                                                                 {"sha256", core::sha256_hex(quota_book)}}})}}));
    // The candidate carries no digest here, so the refusal comes from the registry alone. Its
    // entry says "BILL" where the candidate says "bill", and still applies.
    EXPECT_EQ(lookup(nested).refusal, "文件内容摘要与登记的原书不同");
    // The second form of an entry names the file under local_relative_path, with backslashes, and
    // adds the size. The lookup after it has to see the rewritten registry.
    core::write_file_atomic(
        registry,
        core::dumps(Json{{"sources", Json::array({Json{{"local_relative_path", "bill\\2024\\building.pdf"},
                                                       {"sha256", digest},
                                                       {"size", static_cast<long long>(bill_book.size())}}})}}));
    EXPECT_TRUE(lookup(nested).identity_checked);
    EXPECT_EQ(reference_evidence(Json("R2"), nested, catalogue_).identity, "verified");
    // What nothing records is found, and said to be unchecked.
    EXPECT_EQ(reference_evidence(Json("R3"), {{"source_path", "quota/2025/building.pdf"}, {"pdf_page", 2}}, catalogue_)
                  .identity,
              "unverified");
}

// Besides path and page, the size and digest kept in a chunk's metadata reach the candidate, where
// the lookup can check the file against them.
TEST_F(EvidenceTest, HydrationCarriesWhatTheCatalogueRecordsOfTheBook) {
    {
        Connection db = open_for_writing(catalogue_);
        // The fixture's table lacks this column, and the other hydration tests run without it, so
        // both table shapes are covered.
        db.exec("ALTER TABLE chunks ADD COLUMN metadata_json TEXT NOT NULL DEFAULT '{}'");
        db.exec(
            "INSERT INTO chunks VALUES ('quota:3:41', 'quota/2025/a.pdf', 41, "
            "'{\"source_size\": 1234, \"source_sha256\": \"ABC\"}'), ('quota:3:42', 'b.pdf', 2, 'not json')");
    }
    const Json hydrated = hydrate_result_sources(
        Json{{"quotas", Json::array({Json{{"record_id", "quota:3:41"}}, Json{{"record_id", "quota:3:42"}}})}},
        catalogue_);
    EXPECT_EQ(hydrated["quotas"][0]["source_size"], 1234);
    EXPECT_EQ(hydrated["quotas"][0]["source_sha256"], "ABC");
    // Metadata that cannot be parsed costs only the size and digest. The path and page of the same
    // row are still taken over, as the next line shows.
    EXPECT_FALSE(hydrated["quotas"][1].contains("source_size"));
    EXPECT_EQ(hydrated["quotas"][1]["source_path"], "b.pdf");
}

// Hydration looks up each candidate's record id in the chunks table and returns a filled copy. The
// candidates below cover a blank source, an entry that is no object, a chunk without a source, a
// link, an id without a chunk, and a group that is left alone.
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
    // An entry that is not an object passes through instead of stopping the rest of the list.
    EXPECT_EQ(hydrated["bills"][1], "not a map");
    // The chunk has neither: the candidate's own source stays, its page as an integer.
    EXPECT_EQ(hydrated["quotas"][0]["source_path"], "own.pdf");
    // The candidate had the text "9"; the page is normalised even when the chunk supplies nothing.
    EXPECT_EQ(hydrated["quotas"][0]["pdf_page"], 9);
    // A link has no chunk of its own: it takes its quota's.
    EXPECT_EQ(hydrated["links"][0]["source_path"], "定额/2025/quota-2025.pdf");
    EXPECT_EQ(hydrated["links"][0]["pdf_page"], 41);
    // No chunk has this id, so the candidate comes back without added fields.
    EXPECT_EQ(hydrated["guidance"][0], result["guidance"][0]);
    // The id in this group does have a chunk, so an unchanged entry shows that the group itself is
    // skipped.
    EXPECT_EQ(hydrated["semantic_candidates"], result["semantic_candidates"]) << "only the four groups";
    EXPECT_EQ(result["bills"][0]["source_path"], "") << "the input is not changed";

    // A missing or unreadable catalogue leaves the candidates as they were.
    EXPECT_EQ(hydrate_result_sources(result, root_ / "absent.sqlite")["links"][0], result["links"][0]);
    // The file exists but is no database, which has to end like a missing one: no exception, and
    // the candidates unchanged.
    test::write_text(root_ / "garbage.sqlite", "not a database");
    EXPECT_EQ(hydrate_result_sources(result, root_ / "garbage.sqlite")["bills"][0], result["bills"][0]);
    EXPECT_EQ(hydrate_result_sources(Json(), catalogue_), Json());
    EXPECT_EQ(hydrate_result_sources(Json::object(), catalogue_), Json::object());
}

// The 1201 ids hold one repeat, which leaves 1200 and gives batches of 500, 500 and 200. They are
// added in descending order so that the sorting has work to do. The order is that of text, in
// which "quota:1:10" comes before "quota:1:2".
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
    // The order continues across the batch boundary, and the strict comparison rules out an id
    // repeated in both batches.
    EXPECT_LT(batches[0].back(), batches[1].front());

    {
        Connection db = open_for_writing(catalogue_);
        // One transaction for all the rows, so that SQLite commits once and not 1200 times.
        db.exec("BEGIN");
        Statement insert = db.prepare("INSERT INTO chunks VALUES (?, 'book.pdf', ?)");
        for (int i = 1; i <= 1200; ++i) insert.reset().bind_all("quota:1:" + std::to_string(i), i).step();
        db.exec("COMMIT");
    }
    Json result = {{"quotas", Json::array()}};
    for (int i = 1; i <= 1200; ++i) result["quotas"].push_back({{"record_id", "quota:1:" + std::to_string(i)}});
    const Json hydrated = hydrate_result_sources(result, catalogue_);
    EXPECT_EQ(hydrated["quotas"][0]["pdf_page"], 1);
    // The candidates keep their own order although the ids are read in text order: index 1199 is
    // still quota:1:1200.
    EXPECT_EQ(hydrated["quotas"][1199]["pdf_page"], 1200);
}

// A recording launcher takes the place of a real viewer, so the test sees the exact argument
// vectors and decides whether a start succeeds.
TEST_F(EvidenceTest, OpensTheResolvedFileThroughTheLauncherOnly) {
    // open_source_page is given no catalogue here, so the variable has to lead it to the
    // fixture's.
    test::ScopedEnv env("HENGLAN_QUOTA_DB", catalogue_.string());
    std::vector<std::vector<std::string>> calls;
    bool accept_first = true;
    const ProcessLauncher launcher = [&](const std::vector<std::string>& argv) {
        calls.push_back(argv);
        // The first call answers with accept_first and later ones with true. Clearing calls starts
        // the count again, and the capture by reference lets the test change accept_first between
        // steps.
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
    // Page 0 is no page, so the URI has no fragment.
    EXPECT_EQ(calls[0][1], detail::file_uri(bill));
    EXPECT_EQ(calls[1], (std::vector<std::string>{"xdg-open", bill.string()}));

    // Nothing is started for a path that does not resolve.
    calls.clear();
    EXPECT_FALSE(open_source_page(Json("//server/share/GB50500-2024.pdf"), Json(3), launcher));
    EXPECT_FALSE(open_source_page(Json("absent.pdf"), Json(3), launcher));
    EXPECT_TRUE(calls.empty());
    // With a launcher that accepts nothing, the fallback cannot help and the result is false.
    EXPECT_FALSE(open_source_page(Json("GB50500-2024.pdf"), Json(3), [](const auto&) { return false; }));
}

TEST(EvidenceLauncher, StartsAProgramFromItsArgumentVector) {
    // The vector is a program and its arguments, not a command line. The program `true` succeeds
    // whatever argument it is given.
    EXPECT_TRUE(launch_detached({"true", "a b; rm -rf /"}));
    // A program that cannot be started must be reported to the caller, even though it would run
    // detached. An empty vector names no program and fails as well.
    EXPECT_FALSE(launch_detached({"/nonexistent/opener", "x"}));
    EXPECT_FALSE(launch_detached({}));

    // The opener runs without the AI keys of our environment.
    test::TempDir dir;
    const std::string report = (dir.path() / "env.txt").string();
    test::ScopedEnv key("AI_API_KEY", "sk-opener-must-not-see");
    // The second variable must survive, so passing on an empty environment would fail the test
    // too.
    test::ScopedEnv kept("YH_OPENER_TEST", "kept");
    // The shell writes to a temporary name and then renames it. The report therefore appears only
    // when complete, and waiting for its existence is enough before reading it.
    ASSERT_TRUE(
        launch_detached({"sh", "-c", "env > '" + report + ".tmp' && mv '" + report + ".tmp' '" + report + "'"}));
    ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(report); }));
    const std::string seen = test::read_text(report);
    EXPECT_NE(seen.find("YH_OPENER_TEST=kept"), std::string::npos);
    // Searches for the value and not the variable's name, so it would be found under any name.
    EXPECT_EQ(seen.find("sk-opener-must-not-see"), std::string::npos);
}

// Each UTF-8 byte is encoded on its own, so 清 becomes %E6%B8%85. Encoding "#" and "?" matters
// because they would otherwise begin a fragment or query and cut the path short, and "#page=" is
// appended after this string. Slashes stay as they are.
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
