#include "pipeline/subject_conflicts.h"

#include <string_view>

#include "catalogue/knowledge.h"
#include "core/regex.h"
#include "core/text.h"
#include "pipeline/catalogue_names.h"
#include "pipeline/lexicon.h"
#include "pipeline/retrieval_aliases.h"
#include "pipeline/trade_vocabulary.h"
#include "pipeline/work_head.h"

namespace yh::pipeline::detail {

namespace {

using core::Json;
using core::Regex;

// An object whose catalogue titles are easily confused: the candidate must
// show it (a bill through its bill pattern, any other candidate through the
// quota pattern) in its title, condition, context or work content.
struct RequiredSubject {
    std::string object;
    Regex bill;
    Regex quota;
};

const std::vector<RequiredSubject>& required_patterns() {
    static const std::vector<RequiredSubject> table = [] {
        struct Row {
            const char* object;
            const char* bill;
            const char* quota;
        };
        static constexpr Row ROWS[] = {
            {"独立基础", R"(独立基础)", R"(独立基础)"},
            {"有梁板", R"(有梁板|其他板)", R"(有梁板)"},
            {"楼梯", R"(楼梯)", R"(楼梯)"},
            {"过梁", R"(过梁)", R"(过梁)"},
            {"砖基础", R"(砖基础)", R"(砖基础)"},
            {"防盗安全门", R"(门)", R"(防盗门)"},
            {"电线", R"(导线|配线)", R"(导线|配线|管内穿线|照明穿线|动力穿线)"},
            {"线槽", R"(线槽)", R"(金属线槽|塑料线槽)"},
            {"接地干线", R"(接地母线|接地干线)", R"(接地母线|接地干线|明敷设|暗敷设|埋地敷设)"},
            {"避雷带", R"(接闪带|避雷带)", R"(接闪带|避雷带|沿女儿墙|沿屋面|沿坡屋顶|沿混凝土块|沿折板)"},
            {"喷淋喷头", R"(水喷淋.*喷头|喷淋喷头)", R"(水喷淋.*喷头|洒水喷头|(?:有|无)吊顶.*公称直径)"},
            {"沟槽回填", R"(回填方|沟槽回填)", R"(回填)"},
            {"传力杆", R"(传力杆|传力带)", R"(传力杆)"},
            {"检查井盖板", R"(盖板)", R"(井室盖板|检查井盖板|盖板)"},
            {"排水篦子", R"(给、?排水附件|雨水口|排水沟|截水沟|篦子|篦板)", R"(篦子|篦板|雨水口|排水沟|排水附件)"},
        };
        std::vector<RequiredSubject> out;
        for (const auto& row : ROWS) {
            out.push_back({row.object, Regex(row.bill, Regex::CASELESS), Regex(row.quota, Regex::CASELESS)});
        }
        return out;
    }();
    return table;
}

// A bill whose code the item's own preferred-code rule names is the item's
// subject, whatever broad standard name it carries (a dowel bar is priced
// under 构件钢筋).
bool named_by_preferred_code(const WorkItem& work_item, const Json& bill) {
    const std::string code = catalogue::normalize_code(core::get(bill, "code"));
    if (code.empty()) return false;
    for (const std::string& preferred : preferred_bill_codes(work_item)) {
        if (catalogue::normalize_code(Json(preferred)) == code) return true;
    }
    return false;
}

}  // namespace

bool candidate_is_bill(const Json& candidate) {
    std::string type = core::get_text_truthy(candidate, "type");
    if (type.empty()) type = core::get_text_truthy(candidate, "entity_type");
    return type == "bill_item";
}

std::vector<std::string> specific_subject_conflicts(const WorkItem& work_item, const Json& candidate, bool main) {
    const std::string& O = work_item.object;
    const std::string S = normalized_trade_text(work_item.search_text());
    const std::string T = normalized_trade_text(core::get_text_truthy(candidate, "title"));
    const std::string C = normalized_trade_text(
        core::join({core::get_text_truthy(candidate, "condition_text"), core::get_text_truthy(candidate, "context"),
                    core::get_text_truthy(candidate, "work_content")},
                   " "));
    const std::string E = T + " " + C;
    const bool bill = candidate_is_bill(candidate);
    const bool main_quota = main && !bill;

    std::vector<std::string> out;
    auto add = [&out](std::string text) { out.push_back(std::move(text)); };

    // The catalogue may write the subject in its own word (避雷网 for the
    // 避雷带 engineers write): the thesaurus says which.
    const auto shows_in_catalogue_words = [&]() {
        const LexiconEntry* step = thesaurus().find(O, work_item.discipline.value_or(""));
        return step && !step->value.empty() && core::contains(E, normalized_trade_text(step->value));
    };
    for (const auto& row : required_patterns()) {
        if (row.object != O) continue;
        // A bill that lays the finish the item puts on its subject
        // (刷防锈漆 on a 钢楼梯) prices that finish, not the subject.
        // (So does one that does its work at the subject: 挖沟槽土方 for a
        // 条形基础 dug at.)
        const bool lays_the_finish =
            bill && (core::truthy_at(candidate, LAYS_ITEM_MATERIAL) || core::truthy_at(candidate, WORK_AT_HOST));
        // A bill whose linked quotas price the subject (基础's 独立基础 复合模板)
        // shows it: the link is the catalogue's own statement.
        const auto linked_shows = [&]() {
            if (!bill) return false;
            for (const std::string& title : core::get_text_list(candidate, LINKED_QUOTA_TITLES)) {
                if (row.bill.test(normalized_trade_text(title))) return true;
            }
            return false;
        };
        if (!(bill ? row.bill : row.quota).test(E) && !(bill && named_by_preferred_code(work_item, candidate)) &&
            !shows_in_catalogue_words() && !lays_the_finish && !linked_shows()) {
            add("主体对象冲突：描述为" + O + "，候选未体现该主体");
        }
        break;
    }

    // Column sections.
    if (core::contains(S, "圆形柱") && core::contains(T, "矩形柱")) add("柱截面冲突：圆形柱不得套用矩形柱子目");
    if (core::contains(S, "矩形柱") && core::contains(T, "圆形柱")) add("柱截面冲突：矩形柱不得套用圆形柱子目");

    // Slabs and stairs.
    static const Regex HOLLOW_SLAB(R"(GBF|空心管|叠合箱|蜂巢芯|空心板)", Regex::CASELESS);
    if (O == "有梁板" && HOLLOW_SLAB.test(T)) add("板型冲突：普通有梁板不得套用空心板或内置箱体子目");
    static const Regex CAST_CONCRETE(R"(现浇|混凝土)", Regex::CASELESS);
    static const Regex STAIR_FINISH(R"(砂浆|胶粘剂|石材|地毯|防滑条|面层|现场加工)", Regex::CASELESS);
    if (O == "楼梯" && main_quota && CAST_CONCRETE.test(S) && STAIR_FINISH.test(T)) {
        add("楼梯主体冲突：现浇混凝土楼梯不得套用楼梯装饰或面层子目");
    }

    // Roofs, floors and faces.
    static const Regex NOT_ROOF_PLACE(R"(楼地面|墙面卷材防水|基础.*防水|天沟|檐沟)", Regex::CASELESS);
    static const Regex GUTTER(R"(天沟|檐沟)", Regex::CASELESS);
    // (A title that names the item's own thing, 挑檐板 of 天沟（檐沟）、挑檐板
    // for a 屋面挑檐, is that thing's bill whatever else it lists.)
    const bool names_the_subject = core::length(O) >= 2 && core::contains(T, normalized_trade_text(O));
    if (bill && core::contains(S, "屋面") && NOT_ROOF_PLACE.test(T) && !GUTTER.test(S) && !names_the_subject) {
        add("施工部位冲突：屋面主体不得套用楼地面、墙面、基础或天沟檐沟清单");
    }
    if (bill && core::contains(S, "屋面") && core::contains(S, "找平层") && !core::contains(T, "找平层")) {
        add("施工对象冲突：屋面找平层不得套用其他屋面构造层清单");
    }
    if (bill && core::contains(S, "屋面") && core::contains(T, "栽植设施") && !core::contains(S, "栽植设施")) {
        add("专业对象冲突：普通建筑屋面不得套用栽植设施顶面清单");
    }
    if (bill && core::contains(S, "屋面") && core::contains(T, "园路"))
        add("专业对象冲突：建筑屋面不得套用园路构造层清单");
    static const Regex TILED_FLOOR(R"(楼地面.*地砖|地砖.*楼地面)", Regex::CASELESS);
    static const Regex TILE_WORDS(R"(块料|地砖|瓷砖)", Regex::CASELESS);
    if (bill && TILED_FLOOR.test(S) && !TILE_WORDS.test(T)) {
        add("面层对象冲突：地砖块料楼地面不得套用其他楼地面清单");
    }
    static const Regex FLAT_WORK(R"(屋面|平面)", Regex::CASELESS);
    if (FLAT_WORK.test(S) && core::contains(T, "立面")) add("施工部位冲突：屋面或平面做法不得套用立面子目");
    static const Regex WALL_WORK(R"(外墙|墙面|立面)", Regex::CASELESS);
    if (WALL_WORK.test(S) && core::contains(T, "平面") && !core::contains(S, "屋面")) {
        add("施工部位冲突：墙面或立面做法不得套用平面子目");
    }

    // Insulation.
    const bool insulation_main = (O == "保温墙面" || O == "保温屋面") && main_quota;
    static const Regex BOARD_INSULATION(R"(挤塑|聚苯板)", Regex::CASELESS);
    static const Regex BOARD_TITLE(R"(挤塑|聚苯保温板|保温板)", Regex::CASELESS);
    if (insulation_main && BOARD_INSULATION.test(S) && !BOARD_TITLE.test(T)) {
        add("保温材料冲突：板材保温不得套用颗粒找平层");
    }
    if (insulation_main && core::contains(S, "岩棉") && !core::contains(T, "岩棉"))
        add("保温材料冲突：岩棉板不得套用其他保温材料");
    if (insulation_main && core::contains(S, "屋面") && core::contains(T, "墙面"))
        add("保温部位冲突：屋面保温不得套用墙面保温子目");

    // Doors.
    static const Regex DOOR_HARDWARE(R"(门扣|五金|门锁|合页)", Regex::CASELESS);
    static const Regex GRILLE_DOOR(R"(格栅门|栅栏门)", Regex::CASELESS);
    static const Regex SECURITY_DOOR(R"(防盗|安全门)", Regex::CASELESS);
    if (O == "防盗安全门" && DOOR_HARDWARE.test(T)) add("门主体冲突：门五金附件不得作为防盗门主体");
    if (O == "防盗安全门" && bill && GRILLE_DOOR.test(T)) add("门类型冲突：防盗安全门不得套用金属格栅门清单");
    if (O == "防盗安全门" && bill && !SECURITY_DOOR.test(T)) add("门类型冲突：防盗安全门不得套用其他门类清单");
    if (O == "防火门" && bill && !core::contains(T, "防火门")) add("门类型冲突：防火门不得套用未体现防火门的清单");
    if (O == "防火门" && bill && core::contains(S, "钢质") && core::contains(T, "木质")) {
        add("门材质冲突：钢质防火门不得套用木质防火门清单");
    }

    // Wiring, sockets, trunking, earthing and lightning protection.
    if (O == "电线" && core::contains(T, "电力电缆")) add("导体类型冲突：绝缘导线不得套用电力电缆子目");
    static const Regex DATA_SOCKET(R"(电视|电话|信息|光纤|PDU)", Regex::CASELESS);
    if (O == "插座" && DATA_SOCKET.test(T) && !DATA_SOCKET.test(S)) {
        add("插座用途冲突：电源插座不得套用信息或通信插座子目");
    }
    static const Regex CONDUIT(R"(钢导管|配管)", Regex::CASELESS);
    static const Regex METAL(R"(镀锌|金属)", Regex::CASELESS);
    static const Regex PLASTIC(R"(塑料|PVC)", Regex::CASELESS);
    if (O == "线槽" && CONDUIT.test(T)) add("敷设载体冲突：线槽不得套用导管子目");
    if (O == "线槽" && METAL.test(S) && core::contains(T, "塑料线槽"))
        add("线槽材质冲突：镀锌或金属线槽不得套用塑料线槽子目");
    if (O == "线槽" && PLASTIC.test(S) && core::contains(T, "金属线槽"))
        add("线槽材质冲突：塑料线槽不得套用金属线槽子目");
    if (O == "接地干线" && core::contains(T, "滑触线")) add("电气用途冲突：接地干线不得套用滑触线子目");
    static const Regex AIR_TERMINAL(R"(接闪杆|避雷针)", Regex::CASELESS);
    if (O == "避雷带" && AIR_TERMINAL.test(E)) add("防雷对象冲突：接闪带不得套用接闪杆子目");

    // Sprinklers.
    static const Regex OTHER_HEAD(R"(气体喷头|喷淋软管|喷灌喷头)", Regex::CASELESS);
    if (O == "喷淋喷头" && OTHER_HEAD.test(T)) add("喷头介质冲突：水喷淋喷头不得套用气体喷头、软管或喷灌喷头");

    // Trench backfill.
    static const Regex EXCAVATION(R"(开挖|爆破|打眼)", Regex::CASELESS);
    static const Regex SAND_FILL(R"(回填砂)", Regex::CASELESS);
    static const Regex SAND_TITLE(R"((?:^|\s)砂(?:\s|$)|回填砂|砂 人工|砂 机械)", Regex::CASELESS);
    if (O == "沟槽回填" && EXCAVATION.test(T)) add("土方工序冲突：沟槽回填不得套用开挖或爆破子目");
    if (O == "沟槽回填" && SAND_FILL.test(S) && !SAND_TITLE.test(T)) {
        add("回填材料冲突：回填砂不得套用土、石或砂砾石子目");
    }

    // Storm pipes: the main line is the laying itself, not a joint, bed or test.
    if (O == "雨水管" && main_quota) {
        static const Regex INSTALLS(R"(管(?:道)?(?:安装|铺设)|砼管安装)", Regex::CASELESS);
        static const Regex PIPE_STAGE(R"(合口|接口|管基础|闭水|试验)", Regex::CASELESS);
        if (!INSTALLS.test(T)) {
            if (PIPE_STAGE.test(T)) {
                add("管道工序冲突：接口、管基础或试验不得作为雨水管铺设主体");
            } else {
                add("管道主体冲突：雨水管主项必须体现管道安装或铺设");
            }
        }
    }

    // Manhole covers and drain grates.
    static const Regex WHOLE_CHAMBER(R"(沉泥井|检查井井室)", Regex::CASELESS);
    if (O == "检查井盖板" && WHOLE_CHAMBER.test(T) && !core::contains(T, "盖板")) {
        add("井室部件冲突：完整井室不得作为检查井盖板主体");
    }
    static const Regex PAVING(R"(花岗岩|花岗石|石材|地面|楼地面|人行道|园路)", Regex::CASELESS);
    if (O == "排水篦子" && PAVING.test(E)) add("主体对象冲突：排水篦子不得套用石材或地面铺装候选");

    return core::dedupe(out);
}

}  // namespace yh::pipeline::detail
