/*
 * Fills a new SQLite catalogue with generated quotas, rules, guidance, bills and links, all drawn
 * from one seeded number generator and a fixed table of work families. The steps depend on each
 * other in order: quotas come first, because they record which chapters each book really contains
 * and which quotas exist per edition and family. Rules and guidance then walk those chapters, and
 * bills link to those quotas. The full-text index is copied from the finished chunks last. Since
 * one generator serves every step, adding, removing or moving a single draw changes all the data
 * generated after it.
 */
#include "synthetic_catalog.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "catalogue/store.h"
#include "core/json.h"
#include "core/number_format.h"

namespace yh::bench {

namespace fs = std::filesystem;
using catalogue::Connection;
using catalogue::Statement;
using core::Json;

namespace {

// Deterministic across platforms and library versions (unlike the standard
// distributions).
class Random {
  public:
    // Any seed works, zero included, because next() adds a constant to the state before it mixes.
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        // SplitMix64: the state only advances by a fixed odd constant, and the shifts and
        // multiplications scramble a copy of it. The scrambled value is never written back, so the
        // sequence runs through all 2^64 states before it repeats. Unsigned arithmetic makes the
        // overflow well defined.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Gives a value from 0 to n - 1, so below(5) yields 0 to 4. For n == 0 it returns 0 without
    // calling next(), which leaves the sequence where it was. The modulo favours low values very
    // slightly, which is negligible for the small ranges used here.
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
    template <typename T>
    const T& pick(const std::vector<T>& items) {
        // The list must not be empty: below(0) returns 0, and there would be no element 0 to refer
        // to. The result refers into the list, so it lives only as long as the list does. A list
        // of one word still uses up a draw.
        return items[below(items.size())];
    }
    // chance(30) holds for the draws 0 to 29 out of 0 to 99; 0 never holds and 100 always does.
    bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

  private:
    std::uint64_t state_;
};

using Words = std::vector<std::string>;

// One family of work: the words its quota titles are made of (one choice per
// slot, blanks between slots), a numeric band, the bill names it is priced
// under, its unit and work content.
struct Family {
    const char* discipline;
    int volume;
    int chapter;
    // One inner list per part of the title, in title order. No list may be empty, since
    // compose_title() picks from each one and the guidance step reads the first word of the first
    // one.
    std::vector<Words> slots;
    const char* band;  // with "{}" for the number, or empty
    // Numbers that can replace the "{}" in the band. Entries without a band leave this empty.
    std::vector<double> values;
    Words bill_names;
    // The quota unit, often a multiple such as 10m3, while bill_unit is the unit written to the
    // bill.
    const char* unit;
    const char* bill_unit;
    const char* work;
};

// Returns the one shared table. It has to be a single instance with fixed addresses, because the
// builder uses pointers to its entries as map keys and compares them between the quota and bill
// steps. The order of entries also decides which one a given draw selects. Volume and chapter
// together must stay unique within a discipline: two families sharing them would share one index
// counter, and only the first one drawn would be listed as a chapter.
const std::vector<Family>& families() {
    static const std::vector<Family> all = {
        // building
        {"building",
         1,
         1,
         {{"人工挖沟槽", "人工挖基坑", "人工挖一般土方", "挖掘机挖沟槽", "挖掘机挖基坑"},
          {"普通土", "坚土", "砂砾坚土"}},
         "深度≤{}m",
         {2, 3, 4, 6},
         {"挖沟槽土方", "挖基坑土方", "挖一般土方"},
         "10m3",
         "m3",
         "挖土，抛土于槽边1m以外，修整槽壁、槽底"},
        {"building",
         1,
         3,
         {{"人工回填土", "机械回填土"}, {"夯填", "松填"}},
         "",
         {},
         {"回填方", "余方弃置"},
         "10m3",
         "m3",
         "回填土方，分层夯实"},
        {"building",
         4,
         1,
         {{"砖基础", "实心砖墙", "多孔砖墙", "砌块墙"}, {"M5水泥砂浆", "M7.5混合砂浆", "M10水泥砂浆"}},
         "墙厚{}mm",
         {115, 240, 365},
         {"砖基础", "实心砖墙", "多孔砖墙", "砌块墙"},
         "10m3",
         "m3",
         "调、运、铺砂浆，运、砌砖"},
        {"building",
         5,
         1,
         {{"混凝土垫层", "碎石垫层", "灰土垫层", "砂垫层", "换填垫层", "褥垫层"}},
         "厚度{}mm",
         {100, 150, 200, 300},
         {"基础垫层", "垫层", "换填垫层"},
         "10m3",
         "m3",
         "混凝土搅拌、运输、浇筑、振捣、养护"},
        {"building",
         5,
         2,
         {{"现浇混凝土"},
          {"矩形柱", "圆形柱", "异形柱", "构造柱", "矩形梁", "圈梁", "过梁", "有梁板", "无梁板", "平板", "楼梯",
           "挑檐"},
          {"C20", "C25", "C30", "C35", "C40"}},
         "",
         {},
         {"矩形柱", "异形柱", "构造柱", "矩形梁", "圈梁", "有梁板", "平板", "直形楼梯"},
         "10m3",
         "m3",
         "混凝土浇筑、振捣、养护"},
        {"building",
         5,
         5,
         {{"现浇构件钢筋", "预制构件钢筋"}, {"HPB300", "HRB400", "HRB500"}},
         "直径≤{}mm",
         {10, 18, 25, 32},
         {"现浇构件钢筋", "预制构件钢筋"},
         "t",
         "t",
         "钢筋制作、运输、绑扎、安装"},
        {"building",
         8,
         7,
         {{"铝合金", "塑钢", "木质", "钢质"}, {"推拉窗", "平开窗", "固定窗", "平开门", "推拉门"}, {"安装", "制作安装"}},
         "",
         {},
         {"铝合金推拉窗", "塑钢窗", "木质门", "钢质防火门"},
         "100m2",
         "樘",
         "框扇安装，五金配件安装"},
        {"building",
         9,
         2,
         {{"屋面"},
          {"SBS改性沥青防水卷材", "高分子防水卷材", "聚氨酯防水涂膜", "聚合物水泥防水涂料"},
          {"热熔法", "冷粘法", "自粘法"},
          {"一层", "每增一层"}},
         "",
         {},
         {"屋面卷材防水", "屋面涂膜防水", "墙面卷材防水"},
         "100m2",
         "m2",
         "清理基层，刷基层处理剂，铺贴卷材，收头"},
        {"building",
         10,
         1,
         {{"屋面保温", "墙面保温"}, {"挤塑聚苯板", "岩棉板", "聚氨酯硬泡"}},
         "厚度{}mm",
         {30, 50, 80, 100},
         {"保温隔热屋面", "保温隔热墙面"},
         "100m2",
         "m2",
         "基层清理，铺贴保温层"},
        {"building",
         11,
         1,
         {{"水泥砂浆找平层", "细石混凝土找平层", "水泥砂浆楼地面", "地砖楼地面"}, {"1:2", "1:2.5", "1:3"}},
         "厚度{}mm",
         {20, 30, 40},
         {"平面砂浆找平层", "水泥砂浆楼地面", "块料楼地面"},
         "100m2",
         "m2",
         "清理基层，调运砂浆，抹平压实"},
        {"building",
         12,
         1,
         {{"墙面一般抹灰", "柱面一般抹灰", "天棚抹灰"}, {"水泥砂浆1:3", "混合砂浆1:1:6"}},
         "厚度{}mm",
         {15, 20, 25},
         {"墙面一般抹灰", "柱面一般抹灰", "天棚抹灰"},
         "100m2",
         "m2",
         "清理基层，分层抹灰，压光"},
        {"building",
         14,
         2,
         {{"墙面乳胶漆涂料", "天棚乳胶漆涂料", "外墙真石漆"}, {"两遍", "三遍"}},
         "",
         {},
         {"墙面喷刷涂料", "天棚喷刷涂料"},
         "100m2",
         "m2",
         "清理基层，刮腻子，刷涂料"},
        {"building",
         17,
         2,
         {{"矩形柱", "有梁板", "矩形梁", "构造柱"}, {"复合模板", "木模板", "钢模板"}},
         "",
         {},
         {"矩形柱模板", "有梁板模板", "矩形梁模板"},
         "100m2",
         "m2",
         "模板制作、安装、拆除、整理堆放"},
        // installation
        {"installation",
         4,
         11,
         {{"紧定式钢导管敷设", "扣压式钢导管敷设", "焊接钢管敷设", "PVC阻燃塑料管敷设", "镀锌钢管敷设"},
          {"暗配", "明配"}},
         "公称直径(mm以内){}",
         {16, 20, 25, 32, 40, 50},
         {"配管"},
         "100m",
         "m",
         "测位，划线，锯管，配管，接地"},
        {"installation",
         4,
         12,
         {{"管内穿线"}, {"照明线路", "动力线路"}, {"铜芯", "铝芯"}},
         "截面≤{}mm2",
         {2.5, 4, 6, 10},
         {"配线"},
         "100m单线",
         "m",
         "穿引线，扫管，穿线，焊接包头"},
        {"installation",
         4,
         8,
         {{"电力电缆敷设", "控制电缆敷设"}, {"铜芯", "铝芯"}},
         "截面≤{}mm2",
         {35, 70, 120, 240},
         {"电力电缆", "控制电缆"},
         "100m",
         "m",
         "开盘，检查，架线盘，敷设，锯断，配合试验"},
        {"installation",
         4,
         9,
         {{"钢制槽式桥架安装", "钢制梯式桥架安装", "铝合金桥架安装"}},
         "宽+高≤{}mm",
         {200, 400, 600, 800},
         {"桥架"},
         "10m",
         "m",
         "组对，焊接或螺栓固定，接地"},
        {"installation",
         4,
         4,
         {{"成套配电箱安装"}, {"悬挂式", "落地式", "嵌入式"}},
         "半周长≤{}m",
         {0.5, 1.0, 1.5, 2.5},
         {"配电箱"},
         "台",
         "台",
         "开箱，检查，安装，接线，接地"},
        {"installation",
         4,
         14,
         {{"吸顶灯安装", "嵌入式筒灯安装", "荧光灯安装", "壁灯安装"}},
         "灯罩周长≤{}mm",
         {600, 800, 1100},
         {"普通灯具", "荧光灯"},
         "10套",
         "套",
         "测位，划线，打眼，安装灯具，接线"},
        {"installation",
         10,
         1,
         {{"室内给水", "室外给水"},
          {"镀锌钢管", "PPR给水管", "不锈钢管", "衬塑钢管"},
          {"螺纹连接", "热熔连接", "沟槽连接"}},
         "公称直径（mm以内）{}",
         {15, 20, 25, 32, 40, 50, 65, 80, 100},
         {"镀锌钢管", "塑料管", "不锈钢管", "复合管"},
         "10m",
         "m",
         "管道安装，管件连接，水压试验"},
        {"installation",
         10,
         2,
         {{"室内排水", "雨水"}, {"PVC-U排水管", "铸铁排水管", "HDPE管"}, {"粘接", "承插连接"}},
         "外径（mm以内）{}",
         {50, 75, 110, 160},
         {"塑料管", "铸铁管"},
         "10m",
         "m",
         "管道安装，管件连接，灌水试验"},
        {"installation",
         9,
         1,
         {{"水喷淋"}, {"镀锌钢管"}, {"螺纹连接", "沟槽连接"}},
         "公称直径（mm以内）{}",
         {25, 32, 40, 50, 65, 80},
         {"水喷淋钢管"},
         "10m",
         "m",
         "管道安装，管件连接，水压试验，冲洗"},
        {"installation",
         9,
         2,
         {{"喷头安装"}, {"有吊顶", "无吊顶"}},
         "公称直径（mm以内）{}",
         {15, 20},
         {"水喷淋(雾)喷头"},
         "10个",
         "个",
         "安装，密封性试验"},
        {"installation",
         7,
         2,
         {{"镀锌薄钢板矩形风管制作安装", "镀锌薄钢板圆形风管制作安装"}, {"通风管道", "排烟管道"}},
         "周长≤{}mm",
         {800, 2000, 4000},
         {"碳钢通风管道"},
         "10m2",
         "m2",
         "风管制作、安装，法兰连接"},
        {"installation",
         12,
         1,
         {{"管道刷油", "设备刷油"}, {"防锈漆", "调和漆", "银粉漆"}, {"一遍", "两遍"}},
         "",
         {},
         {"管道刷油", "设备与矩形管道刷油"},
         "10m2",
         "m2",
         "除锈，调配，涂刷"},
        {"installation",
         12,
         4,
         {{"橡塑保温管壳安装", "岩棉保温管壳安装"}, {"管道"}},
         "外径（mm以内）{}",
         {57, 133, 325},
         {"管道绝热"},
         "m3",
         "m3",
         "安装，捆扎，修理找平"},
        // municipal
        {"municipal",
         1,
         1,
         {{"人工挖沟槽土方", "挖掘机挖沟槽土方"}, {"普通土", "坚土"}},
         "槽深≤{}m",
         {2, 4, 6},
         {"挖沟槽土方", "挖基坑土方"},
         "100m3",
         "m3",
         "挖土，装土，清理槽底"},
        {"municipal",
         2,
         1,
         {{"水泥稳定碎石基层", "石灰稳定土基层", "二灰碎石基层", "水泥混凝土基层", "级配碎石基层"},
          {"厂拌", "路拌"},
          {"摊铺机摊铺", "人工摊铺"}},
         "厚度{}cm",
         {15, 18, 20},
         {"水泥稳定碎石基层", "石灰稳定土", "级配碎石"},
         "100m2",
         "m2",
         "放样，运料，摊铺，找平，碾压，养护"},
        {"municipal",
         2,
         2,
         {{"沥青混凝土路面", "水泥混凝土路面"}, {"细粒式", "中粒式", "粗粒式"}},
         "厚度{}cm",
         {3, 4, 5, 6},
         {"沥青混凝土", "水泥混凝土"},
         "100m2",
         "m2",
         "清扫路基，摊铺，碾压，找补"},
        {"municipal",
         2,
         3,
         {{"厂拌基层混合料运输", "基层养生"}, {"运距1km内", "每增运1km", "洒水车洒水", "塑料布"}},
         "",
         {},
         {"水泥稳定碎石基层"},
         "100m3",
         "m2",
         "装车，运输，卸料"},
        {"municipal",
         5,
         1,
         {{"混凝土管道铺设", "HDPE双壁波纹管安装", "球墨铸铁管安装"}, {"承插口", "承插连接", "胶圈接口"}},
         "管径（mm以内）{}",
         {300, 400, 600, 800, 1200},
         {"混凝土管", "雨水管", "污水管"},
         "100m",
         "m",
         "管道铺设，接口，管道检验"},
        {"municipal",
         5,
         3,
         {{"管道闭水试验"}},
         "管径（mm以内）{}",
         {300, 400, 600, 800, 1200},
         {"雨水管", "污水管"},
         "100m",
         "m",
         "调制砂浆，砌堵，注水，检查，排水"},
        {"municipal",
         5,
         4,
         {{"砖砌圆形检查井", "砖砌矩形检查井", "混凝土检查井"}},
         "井深≤{}m",
         {1.5, 2.5, 3.5},
         {"砌筑井", "混凝土井"},
         "座",
         "座",
         "砌筑，勾缝，抹面，安装井盖"},
        {"municipal",
         2,
         4,
         {{"混凝土路缘石安装", "花岗岩路缘石安装", "人行道透水砖铺设"}, {"砂垫层", "砂浆垫层"}},
         "",
         {},
         {"安砌侧(平、缘)石", "人行道块料铺设"},
         "100m",
         "m",
         "放样，开槽，铺垫层，安砌，勾缝"},
        // landscape
        {"landscape",
         1,
         2,
         {{"栽植乔木"}, {"带土球", "裸根"}},
         "胸径（cm以内）{}",
         {5, 8, 10, 15, 20, 25},
         {"栽植乔木"},
         "10株",
         "株",
         "挖坑，栽植，浇水，覆土保墒，整形"},
        {"landscape",
         1,
         3,
         {{"栽植灌木"}, {"带土球", "裸根"}},
         "冠丛高（cm以内）{}",
         {50, 100, 150, 200},
         {"栽植灌木"},
         "10株",
         "株",
         "挖坑，栽植，浇水，整形"},
        {"landscape",
         1,
         4,
         {{"铺种草皮", "栽植色带", "栽植花卉"}, {"满铺", "点铺"}},
         "",
         {},
         {"铺种草皮", "栽植色带", "栽植花卉"},
         "10m2",
         "m2",
         "翻土整地，铺种，浇水"},
        {"landscape",
         1,
         5,
         {{"乔木养护", "灌木养护", "草坪养护"}},
         "胸径（cm以内）{}",
         {10, 20},
         {"栽植乔木"},
         "10株",
         "株",
         "浇水，施肥，修剪，病虫害防治"},
        {"landscape",
         2,
         1,
         {{"园路"}, {"混凝土面层", "透水砖面层", "花岗岩面层"}},
         "厚度{}cm",
         {6, 8, 10},
         {"园路"},
         "10m2",
         "m2",
         "放线，整理路床，铺面层"},
        {"landscape",
         3,
         1,
         {{"喷灌管线安装"}, {"PE管", "PVC管"}},
         "外径（mm以内）{}",
         {25, 32, 50},
         {"喷灌管线安装"},
         "10m",
         "m",
         "管道铺设，管件安装，水压试验"},
    };
    return all;
}

// One quota book. The builder keeps pointers to these while it works, so the list holding them
// must not grow once quota generation has begun.
struct Kind {
    long long id;
    std::string edition;
    std::string discipline;
    std::string source_path;
};

// What a bill link needs to know about a quota already written; kind and ordinal together match
// the primary key of quota_items.
struct QuotaRecord {
    long long kind;
    long long ordinal;
    std::string code;
    std::string title;
    const Family* family;
};

std::string number_text(double value) { return core::fmt_g(value); }

// Draws one word per slot, in slot order, then one number if the family has a band. A masonry
// family can thus give "砖基础 M5水泥砂浆" followed by its wall thickness.
std::string compose_title(Random& random, const Family& family) {
    std::string title;
    for (const Words& slot : family.slots) {
        if (!title.empty()) title += ' ';
        title += random.pick(slot);
    }
    if (family.band[0] != '\0' && !family.values.empty()) {
        std::string band = family.band;
        // A band that is not empty must contain "{}": without it, find() returns npos and
        // replace() throws std::out_of_range. Only the first "{}" is filled.
        const std::size_t at = band.find("{}");
        band.replace(at, 2, number_text(random.pick(family.values)));
        title += ' ';
        title += band;
    }
    return title;
}

// Leading two digits of a bill code. Whatever is not matched by name falls through to "05", which
// for the present table means landscape only, so a new discipline needs its own branch here and in
// book_name().
const char* discipline_prefix(const std::string& discipline) {
    if (discipline == "building") return "01";
    if (discipline == "installation") return "03";
    if (discipline == "municipal") return "04";
    return "05";
}

std::string book_name(const std::string& discipline) {
    if (discipline == "building") return "房屋建筑与装饰工程";
    if (discipline == "installation") return "通用安装工程";
    if (discipline == "municipal") return "市政工程";
    return "园林绿化工程";
}

}  // namespace

SyntheticStats build_synthetic_catalog(const fs::path& path, const SyntheticOptions& options) {
    std::error_code ec;
    // An old file has to go first, since the CREATE TABLE statements below would fail on tables
    // that already exist. The error code overload keeps a failed removal from throwing here.
    fs::remove(path, ec);
    // A bare file name has an empty parent path, and there is then no directory to create.
    if (!path.parent_path().empty()) fs::create_directories(path.parent_path());
    Connection db = catalogue::open_for_writing(path);
    db.exec("PRAGMA user_version = 3");
    db.exec("PRAGMA journal_mode = OFF");
    db.exec("PRAGMA synchronous = OFF");
    // A single transaction around all inserts spares a commit for each row.
    db.exec("BEGIN");
    // Bill and link ids restart at 1 for each standard edition, which is why their primary keys
    // include the edition. The trigram tokenizer indexes every run of three characters, so it
    // finds substrings in Chinese text that has no blanks between words. chunk_id is UNINDEXED in
    // the full-text table: stored to lead back to the chunk, but not searched.
    db.exec(R"SQL(
CREATE TABLE quota_items (quota_kind_id INTEGER NOT NULL, ordinal INTEGER NOT NULL, edition TEXT NOT NULL,
    discipline TEXT NOT NULL, code TEXT NOT NULL, name TEXT NOT NULL, unit TEXT, pdf_page INTEGER, source_path TEXT,
    resource_count INTEGER NOT NULL DEFAULT 0, alignment_status TEXT NOT NULL DEFAULT 'master_only', master_json TEXT,
    PRIMARY KEY (quota_kind_id, ordinal));
CREATE TABLE bill_items (item_id INTEGER NOT NULL, standard_edition TEXT NOT NULL, discipline TEXT NOT NULL,
    code TEXT NOT NULL, name TEXT NOT NULL, unit TEXT, PRIMARY KEY (standard_edition, item_id));
CREATE TABLE bill_quota_links (link_edition TEXT NOT NULL, link_id INTEGER NOT NULL, bill_item_id INTEGER NOT NULL,
    quota_kind_id INTEGER NOT NULL, quota_code TEXT NOT NULL, quota_title TEXT NOT NULL, unit TEXT, factor REAL,
    condition_text TEXT, raw_json TEXT, PRIMARY KEY (link_edition, link_id));
CREATE TABLE chunks (chunk_id TEXT PRIMARY KEY, chunk_type TEXT NOT NULL, edition TEXT NOT NULL,
    discipline TEXT NOT NULL, code TEXT, title TEXT, source_path TEXT, pdf_page INTEGER, text TEXT,
    metadata_json TEXT NOT NULL DEFAULT '{}');
CREATE VIRTUAL TABLE chunks_fts USING fts5(chunk_id UNINDEXED, title, text, tokenize='trigram');
CREATE TABLE consumptions (consumption_id INTEGER PRIMARY KEY, name TEXT NOT NULL, unit TEXT);
CREATE INDEX idx_synthetic_quota_scope ON quota_items (edition, discipline, name);
CREATE INDEX idx_synthetic_bill_scope ON bill_items (standard_edition, discipline, name);
)SQL");

    Random random(options.seed);
    SyntheticStats stats;
    Statement chunk = db.prepare(
        "INSERT INTO chunks (chunk_id, chunk_type, edition, discipline, code, title, source_path, pdf_page, text, "
        "metadata_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Every chunk goes through this one prepared statement, which is reset before each new set of
    // values. The arguments are bound in column order. chunk_id is the primary key, so each caller
    // builds ids with its own prefix and a running number.
    auto add_chunk = [&](const std::string& id, const char* type, const std::string& edition,
                         const std::string& discipline, const std::string& code, const std::string& title,
                         const std::string& source, long long page, const std::string& text,
                         const std::string& metadata) {
        chunk.reset().bind_all(id, type, edition, discipline, code, title, source, page, text, metadata);
        chunk.step();
    };

    // Quota books: four per discipline in 2025 and 2016, two repair books in 2020.
    const std::vector<std::pair<std::string, int>> disciplines = {
        {"building", 40}, {"installation", 30}, {"municipal", 20}, {"landscape", 10}};
    std::vector<Kind> kinds;
    for (const char* edition : {"2025", "2016"}) {
        int book = 0;
        for (const auto& [discipline, share] : disciplines) {
            ++book;
            for (int i = 1; i <= 4; ++i) {
                // The id is the edition, the discipline's position and the book number written
                // side by side: 2025, installation (2) and book 3 give 2025 * 100 + 20 + 3 =
                // 202523. This holds only while positions and book numbers stay below 10.
                kinds.push_back({std::stoll(std::string(edition)) * 100 + book * 10 + i, edition, discipline,
                                 std::string("定额/") + edition + "/" + book_name(discipline) + "消耗量定额（第" +
                                     std::to_string(i) + "册）.pdf"});
            }
        }
    }
    kinds.push_back({202011, "2020", "building", "定额/2020/房屋修缮工程消耗量定额（上册）.pdf"});
    kinds.push_back({202012, "2020", "building", "定额/2020/房屋修缮工程消耗量定额（下册）.pdf"});

    // Quotas take about 76% of the chunks, rules and guidance 6% each, bills 12%.
    const std::size_t quota_total = options.chunks * 76 / 100;
    const std::size_t rule_total = options.chunks * 6 / 100;
    const std::size_t guidance_total = options.chunks * 6 / 100;
    // Bills take what is left, so the rounding of the three divisions is not lost and the four
    // totals add up to options.chunks. The default 50000 gives 38000 quotas, 3000 rules, 3000
    // guidance chunks and 6000 bills.
    const std::size_t bill_total = options.chunks - quota_total - rule_total - guidance_total;

    std::map<std::string, std::vector<const Family*>> families_of;
    for (const Family& f : families()) families_of[f.discipline].push_back(&f);

    Statement quota = db.prepare(
        "INSERT INTO quota_items (quota_kind_id, ordinal, edition, discipline, code, name, unit, pdf_page, "
        "source_path, resource_count, alignment_status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'master_only')");
    // (edition, family) -> quotas, for the links.
    std::map<std::pair<std::string, const Family*>, std::vector<QuotaRecord>> quotas_of;
    // Last index given out per book id, volume and chapter; a new key starts at 0.
    std::map<std::pair<long long, std::pair<int, int>>, int> next_index;
    std::vector<std::pair<const Kind*, const Family*>> chapters;  // first-seen (kind, family)
    for (const Kind& kind : kinds) {
        int share = 0;
        for (const auto& [discipline, s] : disciplines) {
            if (discipline == kind.discipline) share = s;
        }
        // 2025 and 2016 books split their discipline's share; the repair books take a little.
        const std::size_t count = kind.edition == "2020"
                                      ? quota_total / 40
                                      : quota_total * static_cast<std::size_t>(share) / 100 / 8 * 19 / 20;
        const std::vector<const Family*>& pool = families_of[kind.discipline];
        for (std::size_t n = 1; n <= count; ++n) {
            const Family* family = random.pick(pool);
            const auto key = std::make_pair(kind.id, std::make_pair(family->volume, family->chapter));
            // Counts from 1 within a chapter of one book, so codes such as 5-2-17 are unique in a
            // book but return in others.
            const int index = ++next_index[key];
            // Index 1 marks the first quota of a chapter, so the list holds each chapter once and
            // only chapters that have quotas. The pointer stays valid because kinds is complete by
            // now.
            if (index == 1) chapters.emplace_back(&kind, family);
            const std::string code =
                std::to_string(family->volume) + "-" + std::to_string(family->chapter) + "-" + std::to_string(index);
            std::string title = compose_title(random, *family);
            if (kind.edition == "2020") title = (random.chance(50) ? "拆除" : "修补 ") + title;
            // Six codes to a page within a volume: volume 5 with index 17 gives 10 + 100 + 2 =
            // 112, as do indexes 12 to 16.
            const long long page = 10 + family->volume * 20 + index / 6;
            // The last value is the resource count and has to agree with the two resources put
            // into the chunk's metadata below.
            quota.reset().bind_all(kind.id, static_cast<long long>(n), kind.edition, kind.discipline, code, title,
                                   family->unit, page, kind.source_path, 2LL);
            quota.step();
            std::string text = "定额编号：" + code + "\n定额名称：" + title + "\n单位：" + family->unit;
            if (random.chance(30)) text += std::string("\n工作内容：") + family->work + "\n计量单位：" + family->unit;
            text += "\nDECode: " + code;
            Json metadata = Json::object();
            Json resources = Json::array();
            resources.push_back(Json{{"name", "综合工日"}, {"specification", ""}, {"quantity", 3.5}, {"unit", "工日"}});
            resources.push_back(Json{{"name", "其他材料费"}, {"specification", ""}, {"quantity", 1.2}, {"unit", "元"}});
            metadata["resources"] = std::move(resources);
            // The id holds the book id and n, the same pair that keys the quota_items row, so
            // chunk and row can be matched.
            add_chunk("quota:" + std::to_string(kind.id) + ":" + std::to_string(n), "quota_item", kind.edition,
                      kind.discipline, code, title, kind.source_path, page, text, core::dumps_compact(metadata));
            // Pools the quotas of all books of an edition that share a family. Those of 2020 are
            // stored too, but no bill looks them up.
            quotas_of[{kind.edition, family}].push_back({kind.id, static_cast<long long>(n), code, title, family});
            ++stats.quotas;
        }
    }

    // Work-content rules: per book chapter a rule from index 1 and more later on.
    for (std::size_t i = 0; stats.rules < rule_total && !chapters.empty(); ++i) {
        const auto& [kind, family] = chapters[i % chapters.size()];
        // The first pass over the chapters gives each one a rule from index 1. Later passes draw a
        // start from 1 to 60, so a chapter can have several rules, and even a second one from
        // index 1.
        const int start = i < chapters.size() ? 1 : 1 + static_cast<int>(random.below(60));
        // The trailing i keeps ids apart when the same chapter comes round again.
        const std::string id = "rule:" + std::to_string(kind->id) + "_NR:" + std::to_string(family->volume) + "-" +
                               std::to_string(family->chapter) + ":" + std::to_string(i);
        const std::string text = "nVolumn: " + std::to_string(family->volume) +
                                 "\nnChapter: " + std::to_string(family->chapter) +
                                 "\nnIndex: " + std::to_string(start) + "\nType: 工作内容";
        add_chunk(id, "work_content", kind->edition, kind->discipline, "",
                  std::string(family->work) + (start > 1 ? "，场内运输" : ""), kind->source_path, 0, text, "{}");
        ++stats.rules;
    }

    // Chapter guidance and conversion rules.
    for (std::size_t i = 0; stats.guidance < guidance_total && !chapters.empty(); ++i) {
        const auto& [kind, family] = chapters[i % chapters.size()];
        // Even positions give chapter guidance, odd ones a conversion rule. This step draws no
        // random numbers, so its size does not disturb the bills that follow.
        const bool conversion = i % 2 == 1;
        const std::string name = family->slots.front().front();
        const std::string tips = conversion ? name + "设计规格与定额不同时，材料用量按比例换算，其他不变。"
                                            : name + "按" + (family->band[0] ? "规格分档" : "做法") +
                                                  "套用；本章未包括的项目按相近子目执行。";
        Json metadata = Json::object();
        metadata["rule"] = Json{{"Name", name + (conversion ? "换算说明" : "说明")}, {"Tips", tips}};
        // A conversion names the chapter's first quota, such as 5-2-1, which exists because having
        // index 1 is what put the chapter on the list. The page is likewise the one computed for
        // that first quota. Guidance covers the whole chapter and carries no code.
        add_chunk((conversion ? "conv:" : "guide:") + std::to_string(kind->id) + ":" + std::to_string(i),
                  conversion ? "conversion" : "chapter_guidance", kind->edition, kind->discipline,
                  conversion ? std::to_string(family->volume) + "-" + std::to_string(family->chapter) + "-1" : "",
                  name + (conversion ? " 换算" : " 说明"), kind->source_path, 10 + family->volume * 20, "说明：" + tips,
                  core::dumps_compact(metadata));
        ++stats.guidance;
    }

    // Bills of both standard editions, each with links to quotas of its work.
    Statement bill = db.prepare(
        "INSERT INTO bill_items (item_id, standard_edition, discipline, code, name, unit) VALUES (?, ?, ?, ?, ?, ?)");
    Statement link = db.prepare(
        "INSERT INTO bill_quota_links (link_edition, link_id, bill_item_id, quota_kind_id, quota_code, quota_title, "
        "unit, factor, condition_text, raw_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Every link carries the record of an independent check against both
    // printed books, so the knowledge builder verifies all of them.
    const std::string verified_link = R"({"validation_status": "verified", "independent_source": true})";
    const Words qualifiers = {"", "", "", "（综合）", "（一般）", "（其他）"};
    for (const char* edition : {"2024", "2013"}) {
        // Each bill standard is paired with one quota edition: 2024 with 2025, and 2013 with 2016.
        const std::string quota_edition = std::string(edition) == "2024" ? "2025" : "2016";
        long long link_id = 0;
        std::map<std::string, int> sequence;
        // Half of the bills go to each edition; an odd total drops one.
        for (std::size_t n = 1; n <= bill_total / 2; ++n) {
            // Has to stay a reference into the shared table, because its address is the key for
            // quotas_of below. All families are equally likely here, so bills do not follow the
            // discipline percentages used for quotas.
            const Family& family = families()[random.below(families().size())];
            const std::string name = random.pick(family.bill_names) + random.pick(qualifiers);
            // Two digits each for discipline, volume and chapter: building, volume 5, chapter 2
            // gives 010502. The sequence number is padded to three digits, so the seventh such
            // bill is 010502007; from 1000 on the code would grow longer.
            const std::string stem = std::string(discipline_prefix(family.discipline)) +
                                     (family.volume < 10 ? "0" : "") + std::to_string(family.volume) +
                                     (family.chapter < 10 ? "0" : "") + std::to_string(family.chapter);
            const int seq = ++sequence[stem];
            const std::string code = stem + std::string(seq < 10 ? "00" : seq < 100 ? "0" : "") + std::to_string(seq);
            const long long item_id = static_cast<long long>(n);
            bill.reset().bind_all(item_id, edition, family.discipline, code, name, family.bill_unit);
            bill.step();
            const std::string text = std::string("清单标准：合成基准 ") + edition + "\n项目编码：" + code +
                                     "\n项目名称：" + name + "\n项目特征：1.部位 2.材质、规格 3.做法" +
                                     "\n工程量计算规则：按设计图示尺寸计算\n工作内容：" + family.work;
            Json metadata = Json::object();
            metadata["bill"] = Json{{"ItemCode", code}, {"ItemName", name}, {"ItemUnit1", family.bill_unit}};
            add_chunk("bill:" + std::string(edition) + ":" + std::to_string(item_id), "bill_item", edition,
                      family.discipline, code, name,
                      std::string("清单/") + edition + "/" + book_name(family.discipline) + "工程量计算标准.pdf",
                      5 + family.volume * 3, text, core::dumps_compact(metadata));
            ++stats.bills;

            // find() is used so that a missing family does not add an empty entry. A small
            // catalogue may have no quota for this family and edition; the bill is then kept and
            // counted, but has no links.
            const auto pool = quotas_of.find({quota_edition, &family});
            if (pool == quotas_of.end() || pool->second.empty()) continue;
            // Two to six links. The quotas are drawn independently, so one bill can link to the
            // same quota more than once under different link ids.
            const std::size_t links_here = 2 + random.below(5);
            for (std::size_t k = 0; k < links_here; ++k) {
                const QuotaRecord& q = random.pick(pool->second);
                // Fills the first seven parameters; the three calls after it set numbers 8 to 10,
                // counted from 1 as SQLite does.
                link.reset().bind_all(std::string(edition), ++link_id, item_id, q.kind, q.code, q.title,
                                      std::string(family.unit));
                // The factor is drawn, 1.0 about one time in five and otherwise 0.1. It is not
                // computed from the quota and bill units, so it must not be read as a conversion
                // between them.
                link.bind(8, random.chance(20) ? 1.0 : 0.1);
                link.bind(9, std::string("按") + q.title + "套用");
                link.bind(10, verified_link);
                link.step();
                ++stats.links;
            }
        }
    }

    // consumption_id is left out because SQLite numbers an INTEGER PRIMARY KEY itself. The first
    // two names are the resources that every quota chunk lists in its metadata.
    Statement consumption = db.prepare("INSERT INTO consumptions (name, unit) VALUES (?, ?)");
    for (const char* name : {"综合工日", "其他材料费", "商品混凝土", "水泥", "碎石", "钢筋", "防水卷材"}) {
        consumption.reset().bind_all(name, "项");
        consumption.step();
    }
    // Has to follow the last add_chunk() call: the index is a separate copy without triggers, so a
    // chunk inserted later would not be found by full-text search.
    db.exec("INSERT INTO chunks_fts (chunk_id, title, text) SELECT chunk_id, title, text FROM chunks");
    db.exec("COMMIT");
    // The counts are of rows really generated, so stats.chunks() can fall below options.chunks;
    // the defaults give 37988 + 3000 + 3000 + 6000 = 49988.
    return stats;
}

}  // namespace yh::bench
