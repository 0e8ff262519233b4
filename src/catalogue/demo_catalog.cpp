/*
 * Builds a small invented catalogue in a new SQLite file from the four rows of DISCIPLINES.
 * build_demo_catalog creates the schema and calls write_rows inside one transaction, checks the
 * result, closes the database and only then renames it over the target. write_rows fills the bill,
 * quota, link and consumption tables directly but gathers the chunks in memory, because each chunk
 * must go both into the chunks table and into the full-text table. The example descriptions come
 * from the same rows, so they name quotas that the demo catalogue holds.
 */
#include "catalogue/demo_catalog.h"

#include <string>
#include <system_error>
#include <vector>

#include "catalogue/display_format.h"
#include "catalogue/store.h"
#include "core/errors.h"
#include "core/json.h"
#include "foundation/paths.h"

namespace yh::catalogue {

namespace fs = std::filesystem;

namespace {

// One row yields the records of a discipline in both bill and both quota editions. `bill_unit` is
// a plain unit and `quota_unit` ten or a hundred of it, except for the trees, which are counted in
// 株 and 10株; `example_quantity` is in the bill's unit.
struct DemoDiscipline {
    const char* discipline;
    const char* bill_name;
    const char* quota_name;
    const char* bill_unit;
    const char* quota_unit;
    const char* example_quantity;
};

const DemoDiscipline DISCIPLINES[] = {
    {"building", "演示基础构件", "演示基础构件浇筑", "m3", "10m3", "12m3"},
    {"installation", "演示低压线管", "演示低压线管敷设", "m", "10m", "120m"},
    {"municipal", "演示园区路基", "演示园区路基铺筑", "m2", "100m2", "800m2"},
    {"landscape", "演示庭院苗木", "演示庭院苗木栽植", "株", "10株", "30株"},
};

// Bill items are keyed by edition and id together, so the same id may stand in both editions. The
// trigram tokenizer indexes runs of three characters, which lets Chinese text without spaces be
// searched by substring; `chunk_id` is stored there only to lead back to the chunk.
const char* SCHEMA = R"SQL(
CREATE TABLE quota_items (
    quota_kind_id INTEGER NOT NULL,
    ordinal INTEGER NOT NULL,
    edition TEXT NOT NULL,
    discipline TEXT NOT NULL,
    code TEXT NOT NULL,
    name TEXT NOT NULL,
    unit TEXT,
    pdf_page INTEGER,
    source_path TEXT,
    resource_count INTEGER NOT NULL DEFAULT 0,
    alignment_status TEXT NOT NULL DEFAULT 'master_only',
    PRIMARY KEY (quota_kind_id, ordinal)
);
CREATE TABLE bill_items (
    item_id INTEGER NOT NULL,
    standard_edition TEXT NOT NULL,
    discipline TEXT NOT NULL,
    code TEXT NOT NULL,
    name TEXT NOT NULL,
    unit TEXT,
    PRIMARY KEY (standard_edition, item_id)
);
CREATE TABLE bill_quota_links (
    link_edition TEXT NOT NULL,
    link_id INTEGER NOT NULL,
    bill_item_id INTEGER NOT NULL,
    quota_kind_id INTEGER NOT NULL,
    quota_code TEXT NOT NULL,
    quota_title TEXT NOT NULL,
    unit TEXT,
    factor REAL,
    condition_text TEXT,
    PRIMARY KEY (link_edition, link_id)
);
CREATE TABLE chunks (
    chunk_id TEXT PRIMARY KEY,
    chunk_type TEXT NOT NULL,
    edition TEXT NOT NULL,
    discipline TEXT NOT NULL,
    code TEXT,
    title TEXT,
    source_path TEXT,
    pdf_page INTEGER,
    text TEXT,
    metadata_json TEXT NOT NULL DEFAULT '{}'
);
CREATE VIRTUAL TABLE chunks_fts USING fts5(chunk_id UNINDEXED, title, text, tokenize='trigram');
CREATE TABLE consumptions (
    consumption_id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    unit TEXT
);
CREATE INDEX idx_demo_quota_scope ON quota_items (edition, discipline, name);
CREATE INDEX idx_demo_bill_scope ON bill_items (standard_edition, discipline, name);
)SQL";

struct Chunk {
    std::string chunk_id, chunk_type, edition, discipline, code, title, source_path;
    int pdf_page = 1;
    std::string text, metadata_json;
};

// The edition must have at least two characters, or the subtraction wraps round and substr throws.
std::string last_two(const std::string& edition) { return edition.substr(edition.size() - 2); }

std::string two_digits(int i) { return (i < 10 ? "0" : "") + std::to_string(i); }

// The tables must exist already, and the caller holds the transaction. One pass over the
// disciplines writes 8 bill items, 8 quota items, 8 links and 4 consumptions and collects 20
// chunks, five for each discipline.
void write_rows(const Connection& db) {
    Statement bill = db.prepare(
        "INSERT INTO bill_items (item_id, standard_edition, discipline, code, name, unit) VALUES (?, ?, ?, ?, ?, ?)");
    Statement quota = db.prepare(
        "INSERT INTO quota_items (quota_kind_id, ordinal, edition, discipline, code, name, unit, pdf_page, "
        "source_path, resource_count, alignment_status) VALUES (?, 1, ?, ?, ?, ?, ?, 1, '', 1, 'master_only')");
    Statement link = db.prepare(
        "INSERT INTO bill_quota_links (link_edition, link_id, bill_item_id, quota_kind_id, quota_code, quota_title, "
        "unit, factor, condition_text) VALUES (?, ?, ?, ?, ?, ?, ?, 1.0, '合成演示关联，必须人工复核')");
    Statement consumption = db.prepare("INSERT INTO consumptions (name, unit) VALUES (?, ?)");

    std::vector<Chunk> chunks;
    long long link_id = 0;
    int i = 0;
    for (const auto& d : DISCIPLINES) {
        ++i;
        const long long item_id = 9000 + i;
        for (const std::string edition : {"2013", "2024"}) {
            // For the first discipline and 2013 this gives "9" + "01" + "13" + "0001-000", that is
            // "901130001-000".
            const std::string code = "9" + two_digits(i) + last_two(edition) + "0001-000";
            bill.reset().bind_all(item_id, edition, d.discipline, code, d.bill_name, d.bill_unit);
            bill.step();
            // The line headings are those that parse_sections looks for, so the demo text splits
            // into the same display fields as other chunk text.
            const std::string text = "清单标准：合成演示 " + edition + "\n项目编码：" + code + "\n项目名称：" +
                                     d.bill_name + "\n单位：" + d.bill_unit + "\n项目特征：" +
                                     discipline_label(core::Json(d.discipline)) +
                                     "专业的虚构演示条件\n工程量计算规则：仅用于演示软件流程\n"
                                     "工作内容：合成检索、关联、复核与导出示例";
            chunks.push_back({"bill:" + edition + ":" + std::to_string(item_id), "bill_item", edition, d.discipline,
                              code, d.bill_name, "", 1, text, "{}"});
        }
        for (const std::string edition : {"2016", "2025"}) {
            // Edition and discipline number side by side make the id unique: 2016 and 1 give
            // 20161, with the code "1-16-1".
            const long long kind_id = std::stoll(edition + std::to_string(i));
            const std::string code = std::to_string(i) + "-" + last_two(edition) + "-1";
            quota.reset().bind_all(kind_id, edition, d.discipline, code, d.quota_name, d.quota_unit);
            quota.step();
            const std::string text = "定额编号：" + code + "\n定额名称：" + d.quota_name + "\n单位：" + d.quota_unit +
                                     "\n工作内容：" + edition + " 合成演示记录，不对应任何真实定额条文或价格";
            // The last part of the chunk id is the ordinal, which the quota insert fixes at 1.
            chunks.push_back({"quota:" + std::to_string(kind_id) + ":1", "quota_item", edition, d.discipline, code,
                              d.quota_name, "", 1, text, "{}"});
            // Each quota edition is linked to one bill edition: 2016 to 2013, 2025 to 2024. The
            // bill's `item_id` is the same in both, so the link's edition tells which bill item is
            // meant.
            const std::string link_edition = edition == "2016" ? "2013" : "2024";
            link.reset().bind_all(link_edition, ++link_id, item_id, kind_id, code, d.quota_name, d.quota_unit);
            link.step();
        }
        const std::string guide_text = "演示说明：所有记录均为虚构数据，不可用于真实工程。";
        // The guide's text goes into the metadata as well, under `rule`, where enrich_item looks
        // for the title and the tips of a rule before it falls back on the chunk itself.
        core::Json rule = core::Json::object();
        rule["Name"] = "演示使用说明";
        rule["Tips"] = guide_text;
        core::Json metadata = core::Json::object();
        metadata["rule"] = rule;
        core::DumpOptions keep_chinese;
        keep_chinese.ensure_ascii = false;
        chunks.push_back({"guide:2025:" + std::to_string(i), "chapter_guidance", "2025", d.discipline, "",
                          "演示使用说明", "", 1, guide_text, core::dumps(metadata, keep_chinese)});
        consumption.reset().bind_all(std::string("演示资源 ") + std::to_string(i), d.bill_unit);
        consumption.step();
    }

    Statement chunk = db.prepare(
        "INSERT INTO chunks (chunk_id, chunk_type, edition, discipline, code, title, source_path, pdf_page, text, "
        "metadata_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const auto& c : chunks) {
        chunk.reset().bind_all(c.chunk_id, c.chunk_type, c.edition, c.discipline, c.code, c.title, c.source_path,
                               c.pdf_page, c.text, c.metadata_json);
        chunk.step();
    }
    // The schema has no trigger that fills the full-text table, so a chunk left out here could be
    // read by id but not found by a text search.
    Statement fts = db.prepare("INSERT INTO chunks_fts (chunk_id, title, text) VALUES (?, ?, ?)");
    for (const auto& c : chunks) {
        fts.reset().bind_all(c.chunk_id, c.title, c.text);
        fts.step();
    }
}

}  // namespace

fs::path default_demo_path() { return foundation::app_data_dir() / "demo" / "demo_catalog.sqlite"; }

fs::path build_demo_catalog(const fs::path& output) {
    const fs::path target = fs::absolute(output);
    fs::create_directories(target.parent_path());
    const fs::path temp = fs::path(target.string() + ".tmp");
    std::error_code ec;
    // A file left by an interrupted run would make CREATE TABLE fail. The error code is ignored
    // because the file is usually absent.
    fs::remove(temp, ec);
    {
        Connection db = open_for_writing(temp);
        db.exec("PRAGMA user_version = 3");
        db.exec("PRAGMA application_id = " + std::to_string(DEMO_APPLICATION_ID));
        db.exec("BEGIN");
        db.exec(SCHEMA);
        write_rows(db);
        db.exec("COMMIT");
        const auto check = db.scalar("PRAGMA quick_check");
        // Throwing here comes before the rename, so the target keeps its old content.
        if (!check || core::as_text(*check) != "ok") throw core::RuntimeError("demo catalog quick_check failed");
    }
    // The block above has closed the connection by now, so the finished file is moved with nothing
    // still open on it.
    fs::rename(temp, target, ec);
    if (ec) throw core::OsError("无法替换演示资料库：" + target.string() + "（" + ec.message() + "）");
    return target;
}

std::vector<std::string> demo_example_descriptions() {
    std::vector<std::string> examples;
    // The first example reads "演示基础构件浇筑 12m3".
    for (const auto& d : DISCIPLINES) examples.push_back(std::string(d.quota_name) + " " + d.example_quantity);
    return examples;
}

}  // namespace yh::catalogue
