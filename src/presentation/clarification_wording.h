#pragma once
// The clarification vocabulary of the cards: which field a question asks
// about, what the field is called and how it is asked, which answer words are
// placeholders rather than facts, which facts a question offers as buttons,
// how a fact is worded on its button, and when two answers mean the same.
//
// Every rule here searches its pattern anywhere in the text, ignores letter
// case and treats full-width digits as digits; "contains" is a plain
// substring test. Nothing changes the question or the result it is given.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace yh::presentation {

using core::Json;

inline constexpr std::string_view GENERIC_FIELD = "critical_condition";
// The pipeline's generic prompt: a question that only says this asks nothing.
inline constexpr std::string_view GENERIC_QUESTION_PROMPT = "请补充候选所需的关键施工条件。";

struct FieldAlias {
    std::string_view field;
    std::string_view alias;
};

inline constexpr std::array<FieldAlias, 4> QUESTION_FIELD_ALIASES{{
    {"construction_method", "method"},
    {"connection_method", "method"},
    {"installation_method", "method"},
    {"layer_count", "layers"},
}};

struct QuestionLabel {
    std::string_view field;
    std::string_view label;
};

// The short name of each field, as the view models label questions.
// clang-format off
inline constexpr std::array<QuestionLabel, 42> QUESTION_LABELS{{
    {"method", "施工方式"},
    {"layers", "施工层数/遍数"},
    {"material", "材料类型"},
    {"thickness", "材料厚度"},
    {"diameter", "管径"},
    {"location", "使用部位"},
    {"soil_type", "土类别"},
    {"depth", "施工深度"},
    {"distance", "运输距离"},
    {"paving_method", "摊铺方式"},
    {"curing_method", "养生方式"},
    {"transport_distance", "运输距离"},
    {"layering_plan", "分层铺筑方式"},
    {"cement_content", "水泥含量"},
    {"system_scope", "系统用途"},
    {"fire_subsystem", "消防系统范围"},
    {"wall_process", "墙面施工内容"},
    {"concrete_member", "混凝土构件类型"},
    {"road_material", "道路结构材料"},
    {"pavement_material", "铺装面层材料"},
    {"laying_method", "线路敷设方式"},
    {"fixture_type", "灯具类型"},
    {"door_type", "门的类型"},
    {"grass_method", "草坪施工方式"},
    {"opening_repair_scope", "洞口恢复范围"},
    {"work_item_grouping", "施工事项划分"},
    {"construction_scope", "实际施工内容"},
    {"equipment_type", "设备类型"},
    {"electrical_scope", "强电改造范围"},
    {"masonry_type", "砌体类型"},
    {"bridge_spec", "桥架规格与形式"},
    {"inspection_well_scope", "检查井类型与尺寸"},
    {"drain_grate_scope", "篦子工作范围"},
    {"project_type", "工程类型"},
    {"plant_spec", "苗木规格"},
    {"plant_height", "苗木高度或冠幅"},
    {"soil_ball", "土球或根系规格"},
    {"planting_method", "栽植方式"},
    {"road_demolition_scope", "路面拆除范围"},
    {"construction_method", "施工方式"},
    {"material_application", "材料处理方式"},
    {"layer_count", "施工层数/遍数"},
}};
// clang-format on

struct QuestionCopy {
    std::string_view field;
    std::string_view label;
    std::string_view prompt;       // the default prompt
    std::string_view placeholder;  // the example in the empty free-text editor
};

// clang-format off
inline constexpr std::array<QuestionCopy, 40> QUESTION_COPY{{
    {"method", "施工方式", "请确认本项采用的施工方式。", "例如：热熔法、冷粘法或自粘法"},
    {"layers", "施工层数/遍数", "请确认本项设计层数或施工遍数。", "例如：两道或两层"},
    {"material", "材料类型", "请填写本项实际使用的材料。", "例如：SBS 改性沥青防水卷材"},
    {"thickness", "材料厚度", "请填写本项设计厚度。", "例如：4mm"},
    {"diameter", "规格或直径", "请填写本项规格或直径。", "例如：DN25"},
    {"location", "施工部位", "请填写本项实际施工部位。", "例如：地下室外墙外侧"},
    {"soil_type", "土类别", "请确认本项开挖或回填涉及的土类别。", "例如：三类土"},
    {"depth", "施工深度", "请填写本项施工深度。", "例如：2.5m"},
    {"distance", "运输距离", "请填写本项运输距离。", "例如：3km"},
    {"paving_method", "摊铺方式", "请确认本项采用的摊铺方式。", "例如：摊铺机摊铺或人工摊铺"},
    {"curing_method", "养生方式", "请确认本项采用的养生方式。", "例如：棉毡配洒水车洒水"},
    {"transport_distance", "移植运输距离", "请填写苗木移植的运输距离。", "例如：场内运输 2km"},
    {"layering_plan", "分层铺筑方式", "请确认本项是否需要分层铺筑。", "例如：分两层各15cm"},
    {"cement_content", "水泥含量", "请确认本项设计水泥含量。", "例如：5%"},
    {"critical_condition", "关键施工条件", "请填写会影响清单或定额选择的施工条件。", "请填写具体做法或规格"},
    {"system_scope", "系统用途", "这段管道属于哪个系统？", "例如：室内给水、排水、雨水或消防管道"},
    {"fire_subsystem", "消防系统范围", "本项属于哪个消防子系统？", "例如：消火栓、自动喷淋或火灾报警系统"},
    {"wall_process", "墙面施工内容", "这次墙面具体要做什么？", "例如：抹灰、刮腻子、刷乳胶漆或贴砖"},
    {"concrete_member", "混凝土构件类型", "混凝土浇筑用于哪个构件？", "例如：柱、梁、板、墙、基础或垫层"},
    {"road_material", "道路结构材料", "本项道路基层或面层采用什么材料？", "例如：水泥稳定碎石、级配碎石、水泥混凝土或沥青混凝土"},
    {"pavement_material", "铺装面层材料", "本项铺装面层采用什么材料？", "例如：透水砖、花岗岩板或混凝土砖"},
    {"laying_method", "线路敷设方式", "这段线路采用哪种敷设方式？", "例如：穿管、桥架内、线槽内或直敷"},
    {"fixture_type", "灯具类型", "本项需要安装或更换哪种灯具？", "例如：吸顶灯、筒灯、格栅灯或应急灯"},
    {"door_type", "门的类型", "本项拆装的是哪种门？", "例如：木门、钢质门、防火门或玻璃门"},
    {"grass_method", "草坪施工方式", "草坪采用哪种建植方式？", "例如：满铺草皮、点铺草皮或播种"},
    {"opening_repair_scope", "洞口恢复范围", "开洞后需要恢复哪些部位？", "例如：结构、楼地面和顶棚均恢复"},
    {"work_item_grouping", "施工事项划分", "这段描述应按一个完整事项还是多个事项分析？", "例如：按一个完整管道安装事项分析"},
    {"construction_scope", "实际施工内容", "请先说明本项实际要做什么。", "例如：施工对象、部位、材料、规格和做法"},
    {"equipment_type", "设备类型", "请确认本项是配电箱、配电柜还是其他设备。", "例如：壁挂式配电箱或落地式配电柜"},
    {"electrical_scope", "强电改造范围", "请先选择强电改造涉及的工作范围。", "例如：配电箱、照明、插座、配管配线及拆除恢复"},
    {"masonry_type", "砌体类型", "请确认墙体采用哪种砌块或砖。", "例如：加气混凝土砌块、实心砖或空心砖"},
    {"bridge_spec", "桥架规格与形式", "请确认桥架的材质、结构形式和规格。", "例如：镀锌槽式桥架，宽 200mm、高 100mm"},
    {"inspection_well_scope", "检查井类型与尺寸", "请确认检查井类型、材质、尺寸和深度。", "例如：雨水检查井，砖砌，内径 1000mm，深 1.8m，含井盖"},
    {"drain_grate_scope", "篦子工作范围", "这项是只做篦子，还是连雨水口或排水沟主体一起做？", "请选择现场实际工作范围"},
    {"project_type", "工程类型", "请先说明这属于哪类工程。", "例如：建筑安装、市政道路、园林绿化或维修改造"},
    {"plant_spec", "苗木规格", "请填写苗木的品种、胸径或高度等规格。", "例如：胸径 8cm 的国槐，带土球移植"},
    {"plant_height", "苗木高度或冠幅", "请填写苗木高度、冠幅或胸径。", "例如：苗高 3m、冠幅 2m"},
    {"soil_ball", "土球或根系规格", "请填写土球直径、根系情况和起挖方式。", "例如：土球直径 800mm，带土球起挖"},
    {"planting_method", "栽植方式", "请确认采用裸根、带土球或其他栽植方式。", "例如：带土球栽植并含成活养护"},
    {"road_demolition_scope", "路面拆除范围", "请确认拆除面层、基层和清运范围。", "例如：拆除 20cm 混凝土面层并破碎外运，基层保留"},
}};
// clang-format on

// Answers that name an action of the answer panel, not a construction fact.
inline constexpr std::array<std::string_view, 8> CUSTOM_CLARIFICATION_OPTIONS{
    "其他厚度", "其他含量", "其他规格", "其他运距", "其他部位", "人工输入规格", "其他分层方案", "分两层并补充各层厚度",
};
inline constexpr std::array<std::string_view, 3> DEFER_CLARIFICATION_OPTIONS{"不确定", "人工复核",
                                                                             "按定额说明人工确认"};
// Stands for both a custom entry and a defer entry.
inline constexpr std::string_view OTHER_OR_UNSURE_OPTION = "其他或不确定";

// Forty construction-method words, longer words before their prefixes.
inline constexpr std::string_view METHOD_CLARIFICATION_PATTERN =
    "热风焊接法|热风焊接|热熔连接|热熔法|热熔|冷粘法|冷粘|自粘法|自粘|承插粘接|承插连接|承插|粘接|电熔连接|电熔|"
    "沟槽连接|沟槽|法兰连接|法兰|卡压连接|卡压|丝接|螺纹连接|螺纹|摊铺机摊铺|机械摊铺|人工摊铺|人工铺筑|机械铺筑|"
    "穿管敷设|桥架内敷设|线槽内敷设|直埋敷设|直敷|明配|暗配|机械施工|人工施工|机械|人工";

struct MethodOption {
    std::string_view method;
    std::string_view title;
    std::string_view description;
};

inline constexpr std::array<MethodOption, 8> METHOD_OPTIONS{{
    {"热熔法", "使用喷灯加热粘贴", "通常先加热卷材底面，再粘贴到基层。"},
    {"冷粘法", "使用胶粘剂粘贴", "通常不使用明火，通过胶粘剂完成粘贴。"},
    {"自粘法", "撕开隔离膜后直接粘贴", "卷材自带粘结层，通常不需要喷灯加热。"},
    {"热风焊接法", "使用热风设备焊接", "使用热风设备处理卷材或搭接位置。"},
    {"明配", "管线沿墙面或顶面安装", "安装完成后通常可以直接看到管线。"},
    {"暗配", "管线埋入墙体或楼板", "安装完成后管线通常被饰面或结构遮蔽。"},
    {"人工", "主要由人工完成施工", "用于区分人工与机械施工对应的定额。"},
    {"机械", "主要使用机械完成施工", "用于区分机械与人工施工对应的定额。"},
}};

// The copy row of a field, or nullptr when the field has none.
const QuestionCopy* question_copy(std::string_view field);
// The short label of a field, or empty when it has none.
std::string_view question_field_label(std::string_view field);

// The field a question asks about: its `field` (through the aliases) unless
// that is empty or "critical_condition"; else the first field name standing
// as a whole word in its `reason`; else "critical_condition". Reads a
// question map, a generated question or a clarification view model.
std::string question_field(const Json& question);
// The label of the question's field in QUESTION_LABELS, "关键信息" without one.
std::string question_label(const Json& question);

// The custom words, the defer words or "其他或不确定".
bool is_placeholder_word(std::string_view text);
bool is_custom_word(std::string_view text);
bool is_defer_word(std::string_view text);

// The wording of one selectable fact: {`value`, `title`, `professional_name`,
// `description`, `display`}.
Json option_presentation(const Json& value);
// The method word a choice stands for ("热熔" -> "热熔法", "人工施工" -> "人工"),
// or empty for an empty or placeholder value.
std::string normalise_method_choice(const Json& value);
// The ordered, cleaned answer values a question offers for `field`: its own
// options, those of the result's questions about the same field and work
// item, and for "method" the method words of the reasons and quota titles.
std::vector<std::string> clarification_choice_values(const Json& question, const Json& result, std::string_view field);
// option_presentation worded for a road-paving context ("人工" reads "人工铺筑",
// "机械" reads "机械摊铺").
Json contextual_method_option(const Json& value, std::string_view context);
// The free-text example of a method question.
std::string method_placeholder(const std::vector<std::string>& choices, std::string_view context,
                               std::string_view fallback);

// True when the answer is empty or a placeholder word: never submitted.
bool clarification_answer_is_placeholder(const Json& answer);
// True when the two answers name the same fact ("热熔" and "热熔法施工",
// "DN25" and "dn 25"); an empty answer matches nothing.
bool clarification_answers_match(const Json& first, const Json& second);

}  // namespace yh::presentation
