/*
 * Turns one text of the user into a checklist of what to state next. The public builder picks the
 * text and hands it to a chain of pattern tests, where the first hit returns its fixed guidance.
 * Pipe work has a function of its own that lists only the conditions the text does not mention.
 * The order of the tests is part of the logic, because many texts match several of them. A text
 * that matches nothing, the empty one included, gets the default at the end of the chain.
 */
#include "presentation/followup_guidance.h"

#include <string>
#include <vector>

#include "core/regex.h"
#include "core/text.h"
#include "presentation/display_safety.h"
#include "presentation/display_text.h"

namespace yh::presentation {

using core::Regex;

namespace {

using Fields = std::vector<std::string>;

// The four keys are written every time, the note as an empty text when there is none, so a reader
// need not test for them.
Json guidance(std::string_view title, const Fields& fields, std::string_view example, std::string_view note = "") {
    return Json{{"title", std::string(title)},
                {"fields", core::to_json_list(fields)},
                {"example", std::string(example)},
                {"note", std::string(note)}};
}

// The branch patterns are compiled once, on first use, by the shared cache.
bool hit(std::string_view pattern, std::string_view text) {
    // The pattern may match anywhere in the text, so a short word such as "管" also hits inside
    // longer ones. That is why the broad rules have to come late.
    return core::cached_regex(pattern, Regex::CASELESS)->test(text);
}

constexpr std::string_view PRICE_NOTE =
    "当前软件先形成清单与定额匹配底稿，不直接生成每米价格；还需要工程量、材料价格、取费及税金口径才能计算综合单价。";

// Each test adds a field when the text fails to mention it. "更换水管" names no use, material,
// diameter, joint or place, which gives five fields, and the replacement rule adds three more.
Json pipe_guidance(const std::string& text) {
    Fields fields;
    if (!hit("给水|排水|雨水|消防|喷淋|采暖|燃气|通风|工艺", text)) fields.push_back("用途/系统");
    if (!hit(R"(薄壁不锈钢|不锈钢|PPR|PP-R|PVC|HDPE|PE\s*管|钢管|铜管|铸铁|镀锌|玻璃钢|混凝土管|波纹管)", text)) {
        fields.push_back("管材");
    }
    if (!hit(R"((?:DN|De|Φ|φ|直径)\s*\d+)", text)) fields.push_back("管径");
    if (!hit("卡压|承插|粘接|热熔|电熔|沟槽|法兰|螺纹|丝接|焊接", text)) fields.push_back("连接方式");
    if (!hit("室内|室外|卫生间|厨房|走廊|埋地|架空|明装|暗装|吊顶|墙内|地下|外面", text)) {
        fields.push_back("安装位置（室内/室外、埋地/架空）");
    }
    // These fields are added whatever the text already says, because replacing a pipe opens
    // questions of removal and restoration that a new pipe does not have.
    if (hit("改造|更换|换新|拆除|坏了", text)) {
        fields.insert(fields.end(), {"拆除旧管及清运范围", "新管安装、连接和试压", "墙地面或保温恢复范围"});
    }
    std::string note;
    // Asking for a price is the one case that fills the note; the added field asks for the
    // quantities and the pricing basis.
    if (hit(R"(多少钱|单价|价格|元\s*/?\s*米|每米)", text)) {
        fields.push_back("工程量和价格口径");
        note = PRICE_NOTE;
    }
    // A text that states all the conditions would leave the checklist empty, so one general field
    // stands in.
    if (fields.empty()) fields.push_back("工程量和计价范围");
    return guidance("先补充管道的关键条件", fields, "例如：室内薄壁不锈钢给水管，DN32，卡压连接，暗装，含试压冲洗",
                    note);
}

// The first hit wins, so moving a rule changes results. "雨水管沟槽开挖" stops at the earthwork rule and
// never reaches the storm pipe rule or the general pipe rule after it.
Json choose(const std::string& text) {
    if (hit("楼板.*(?:开洞|洞口)|(?:开洞|洞口).*(?:恢复|封堵)", text)) {
        return guidance("先补充开洞恢复的关键条件",
                        {"洞口尺寸和数量", "原楼板类型/厚度", "是否涉及钢筋", "恢复材料和做法", "饰面恢复范围"},
                        "例如：现浇楼板开洞 2 处，300×300mm，不切断钢筋，细石混凝土恢复并修补顶棚");
    }
    if (hit("消防|消火栓|喷淋|火灾报警|防排烟", text)) {
        return guidance("先确认消防系统范围", {"消防子系统", "施工对象", "规格/数量", "安装方式", "拆除恢复范围"},
                        "例如：室内消火栓系统，镀锌钢管 DN100，沟槽连接，明装，含试压冲洗");
    }
    if (hit("检查井|雨水井|污水井|井室", text)) {
        return guidance("先补充检查井的关键条件",
                        {"井型和用途", "材质和砌筑方式", "内径/尺寸和深度", "井盖类型", "开挖、回填和附属工程量"},
                        "例如：雨水检查井，砖砌，内径 1000mm，深 1.8m，含井盖及井周回填");
    }
    // Has to precede the planting rule, which would also take "移植乔木" through the word "乔木" and
    // then not ask for the transport distance.
    if (hit("移植|移栽|移乔", text)) {
        return guidance("先补充移植乔木的关键条件",
                        {"树种和规格", "土球/根系规格", "起挖和栽植方式", "移植运输距离", "支撑、养护和成活责任"},
                        "例如：胸径 8cm 国槐，带土球起挖，场内运输 2km，重新栽植并含一年养护");
    }
    // Lawn work is kept out because trunk and root ball mean nothing there. "种植草坪" runs on to the
    // optional guidance near the end, which lists "草坪".
    if (hit("栽植|种植|乔木|灌木|苗木", text) && !core::contains_any(text, {"草坪", "草皮"})) {
        return guidance("先补充苗木栽植的关键条件",
                        {"树种和规格", "裸根/带土球", "栽植方式", "支撑和养护", "数量或工程量"},
                        "例如：胸径 10cm 香樟，带土球栽植，三角支撑，含成活养护，12 株");
    }
    if (hit(R"(混凝土\s*(?:浇筑|施工)|浇筑\s*混凝土)", text)) {
        return guidance("先确认混凝土构件和施工条件", {"构件类型", "强度等级", "泵送/非泵送", "现浇/预制", "工程量"},
                        "例如：现浇矩形柱，C30 商品混凝土，泵送，工程量 18m³");
    }
    if (hit("强电改造|强电工程", text)) {
        return guidance("先拆分强电改造范围", {"配电箱/配电柜", "照明", "插座", "配管配线", "拆除和恢复"},
                        "例如：新增插座 6 个，PVC 管穿线，含开槽、接线和墙面恢复");
    }
    if (hit("乳胶漆|墙面.*(?:刷漆|涂料|粉刷|翻新)", text)) {
        return guidance("先补充墙面翻新的关键条件", {"基层现状", "是否铲除旧面层", "腻子/找平做法", "涂料遍数", "面积"},
                        "例如：室内墙面 180m²，铲除旧乳胶漆，满刮腻子两遍，刷乳胶漆两遍");
    }
    // Takes wall work that names no process, so the first field asks for the process itself. A
    // wall text that mentions paint has already returned above.
    if (hit("墙面(?:处理|翻新|修整|重新做)|墙体处理", text)) {
        return guidance("先确认墙面具体施工内容",
                        {"抹灰/找平/腻子/涂料/贴砖中的实际工艺", "基层现状", "是否铲除旧面层", "厚度或遍数", "面积"},
                        "例如：室内墙面铲除旧面层，重新刮腻子两遍并刷乳胶漆两遍，面积 180m²");
    }
    // The lookbehind keeps "一面砖墙", one brick wall, from being read as facing tile. "砌一面砖墙"
    // therefore passes on to the masonry rule below.
    if (hit("瓷砖|地砖|(?<!一)面砖|贴砖", text)) {
        // A size such as "800×800" in the text shortens the field to the material alone, so the
        // user is not asked again for a size already given.
        static const Regex SIZE(R"(\d+\s*[×xX*]\s*\d+)");
        return guidance("先补充贴砖或拆除的关键条件",
                        {"铺贴部位", SIZE.test(text) ? "面砖材质" : "面砖材质/规格", "基层和找平层", "粘结方式", "面积",
                         "是否含拆除或防水"},
                        "例如：卫生间地面 800×800mm 瓷砖，水泥砂浆铺贴，面积 28m²，基层找平另计");
    }
    if (hit("(?:新砌|砌筑).*(?:砖墙|墙体)|砖墙", text)) {
        return guidance("先补充砌体墙的关键条件",
                        {"墙体材料", "墙厚和高度", "砌筑砂浆", "施工部位", "构造柱/拉结筋", "脚手架范围"},
                        "例如：室内 200mm 厚加气混凝土砌块墙，专用砂浆，墙高 3m，含拉结筋");
    }
    if (hit("抹灰", text)) {
        return guidance("先补充抹灰的关键条件",
                        {"内墙/外墙或顶棚", "基层材料", "砂浆种类", "设计厚度", "面积", "脚手架范围"},
                        "例如：室内加气块墙面，水泥砂浆抹灰 20mm，面积 160m²");
    }
    // Everything here is optional, and the example slot carries a hint that candidates can already
    // be viewed instead of a sample description.
    if (hit("篦子|篦板|雨水篦|排水篦|雨水口|排水沟", text)) {
        return guidance("施工内容（可选）", {"施工部位（可选）", "是否含井体或沟体（可选）", "安装做法（可选）"},
                        "已有篦子、雨水口或排水沟描述即可先看候选；补充是否含主体会进一步缩小范围。");
    }
    if (hit("外墙保温|保温层|保温板", text)) {
        return guidance("先补充保温工程的关键条件",
                        {"保温材料", "设计厚度", "施工部位", "粘贴/固定方式", "网格布和抹面层", "面积"},
                        "例如：外墙 80mm 岩棉板，粘锚结合，含网格布及抗裂砂浆，面积 600m²");
    }
    // Stands before the pipe rules so that digging a pipe trench is asked about soil, depth and
    // haulage, not about pipe joints.
    if (hit("土方|沟槽|管沟|基坑|开挖|回填", text)) {
        return guidance("先补充土方工程的关键条件",
                        {"土类", "深度和沟槽尺寸", "人工/机械", "支护/降水", "弃土或回填材料及运距", "压实要求"},
                        "例如：三类土，沟槽深 2.5m，机械开挖，弃土运距 5km，原土回填夯实");
    }
    if (hit(R"(电缆|电线|导线|BV\s*线|弱电线路)", text)) {
        return guidance("先补充线路敷设的关键条件",
                        {"系统用途", "线缆型号/芯数/截面", "敷设方式和路径", "长度", "是否包含配管、桥架或终端头"},
                        "例如：WDZ-BYJ 3×2.5mm²，穿 PVC20 管暗敷，长度 120m，含接线");
    }
    if (hit("配电柜|配电箱|控制柜|开关柜", text)) {
        return guidance("先确认配电设备类型和安装条件",
                        {"设备类型", "安装方式（明装/暗装/落地）", "规格或容量", "回路数量", "工程量"},
                        "例如：落地式配电柜，额定容量 160A，1 台，含基础槽钢");
    }
    if (hit("桥架", text)) {
        return guidance(
            "先补充桥架安装的关键条件",
            {"材质和防护层", "结构形式（槽式/梯式/托盘式）", "宽度和高度", "安装部位和支吊架", "长度及接地跨接"},
            "例如：镀锌槽式桥架，宽 200mm、高 100mm，吊顶内安装，长度 80m，含支吊架和跨接接地");
    }
    // Storm pipes need burial depth and trench scope, which the general pipe checklist lacks, so
    // they are taken out before it.
    if (hit("雨水管|雨水系统", text)) {
        Fields fields = {"系统用途", "管材", "管径", "接口/连接方式", "埋深和安装位置", "是否包含沟槽开挖、回填及井室"};
        if (hit("改造|更换|拆除|坏了", text)) fields.push_back("拆除、安装、试压和恢复范围");
        return guidance("先补充雨水管施工的关键条件", fields,
                        "例如：室外埋地雨水管，HDPE 双壁波纹管 DN300，承插连接，沟槽开挖回填和检查井另列");
    }
    // Any remaining text with "管" ends here, so a rule for a more specific kind of pipe must be
    // placed above this line.
    if (hit("管|阀|给水|排水|雨水|不锈钢|PPR|PVC", text)) return pipe_guidance(text);
    if (hit("灯|照明|插座|电线|电缆|配管", text)) {
        Fields fields = {"设备类型", "规格/数量", "安装方式/高度", "回路及配管配线", "拆除恢复范围"};
        // The single character "换" is enough, so "换几个灯" gets the three replacement fields on top
        // of the five basic ones.
        if (hit("更换|换新|换|拆除|改造|坏了", text)) {
            fields.insert(fields.end(), {"拆除旧设备或灯具", "新设备安装", "接线、调试和墙面恢复"});
        }
        return guidance("先补充电气安装的关键条件", fields, "例如：吸顶灯 12 套，明装，含拆除旧灯和接线恢复");
    }
    // Both word orders are accepted, "拆除路面" as well as "路面拆除". It precedes the base course and
    // paving rules, which would treat the same words as new construction.
    if (hit("(?:路面|道路).*(?:拆除|破碎|铣刨)|(?:拆除|破碎|铣刨).*(?:路面|道路)", text)) {
        return guidance("先补充路面拆除的关键条件",
                        {"面层材质和厚度", "拆除方式", "基层是否保留", "破碎、装运和弃料运距", "成品保护及面积"},
                        "例如：拆除 20cm 水泥混凝土路面，机械破碎外运 5km，水稳基层保留，面积 300m²");
    }
    if (core::contains_any(text, {"基层", "路基"})) {
        return guidance("先补充道路基层的关键条件",
                        {"基层材料", "结构层厚度", "下承层和标高", "摊铺、压实方式", "养生要求", "面积或工程量"},
                        "例如：20cm 水泥稳定碎石基层，分两层摊铺压实，洒水养生，面积 1200m²");
    }
    if (hit("人行道|步道|铺装|铺地|广场|外面.*地面", text)) {
        return guidance("先补充铺装工程的关键条件",
                        {"施工部位（人行道/散水/坡道等）", "面层材料及规格", "基层和结合层", "面积", "铺筑方式",
                         "路缘石、盲道和养护范围"},
                        "例如：人行道 600×600×30mm 透水砖，砂浆结合层，面积 120m²，含路缘石和养护");
    }
    if (hit("道路|人行道|铺装|地面|面层|路面", text)) {
        return guidance("先补充铺装的关键条件",
                        {"面层材料及规格", "基层结构和厚度", "面积", "铺筑方式", "是否包含路缘石、盲道或养护"},
                        "例如：人行道 600×600×30mm 花岗岩，水泥砂浆铺贴，面积 120m²");
    }
    if (hit("门.*(?:拆|装|换)|(?:拆|装|换).*门", text)) {
        return guidance("先补充门拆装的关键条件",
                        {"门的材质和类型", "洞口尺寸/数量", "旧门是否回用", "五金和玻璃", "洞口修补恢复", "拆除旧门",
                         "新门安装或原门回装"},
                        "例如：木质成品门 2 樘，900×2100mm，拆除后原门回装，含五金和洞口修补");
    }
    // Applies only when a vague word stands without any concrete object. "改造工程" is asked for its
    // type, while "防水工程" names its work and goes on to the optional guidance below.
    if (hit("工程|项目|这个|那项", text) &&
        !hit("管|墙|路|面|地面|砌|混凝土|灯|电|门|树|草|消防|防水|涂料|抹灰|铺", text)) {
        return guidance("先说明工程类型和实际施工内容",
                        {"工程类型", "施工对象", "施工部位", "材料和规格", "做法及工程量"},
                        "例如：市政道路，人行道铺透水砖，600×600mm，面积 120m²，含基层和路缘石");
    }
    // One known object or a single digit is enough to search with, so the fields are only offered
    // as optional.
    if (hit(R"(砂浆|混凝土|钢筋|花岗|石材|篦子|雨水口|排水沟|管|阀|电缆|桥架|门|窗|灯|道路|路面|防水|涂料|抹灰|砖|砌|苗木|草坪|\d)",
            text)) {
        return guidance("施工内容（可选）", {"施工部位（可选）", "具体做法（可选）", "是否含配套工作（可选）"},
                        "有现场做法时再补充，例如：室外地面，含基层和垫层；不补充也会先展示相关候选。");
    }
    return guidance("可选：补充施工内容", {"施工对象", "施工部位（可选）", "材料和规格（可选）"},
                    "已有对象、材料或规格即可先检索；补充具体做法后会进一步缩小候选范围。");
}

}  // namespace

// If reading the result throws, the answer is the same default that an empty text gives.
Json build_followup_guidance(const Json& result) {
    return guarded(
        "build_followup_guidance",
        [&] {
            // The source text is only a fallback: it is read when the trusted text is empty, never
            // mixed with it.
            std::string text = trusted_user_text(result);
            if (text.empty()) text = result_source_text(result);
            return choose(text);
        },
        [] { return choose(""); });
}

}  // namespace yh::presentation
