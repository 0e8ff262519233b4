#pragma once
// Capability requests: descriptions that ask how the assistant works rather
// than describe work to price (lock the editions, compare manual and
// mechanical work, compute a volume, convert square metres into the quota's
// 10 cubic metres, state what can and cannot be settled). Such a question is
// answered by a fixed result in the shape of a pricing result, with no work
// item, no proposal and no catalogue search, so that no bill row is ever made
// up for it.
//
// A description that matches a request but also names work to price (a
// member, a layer, a material outside the question's own words) is not a
// capability request: it is analysed as work, under the editions it names when
// it is an edition lock.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace yh::pipeline {

// The editions a capability answer works under.
struct VersionScope {
    std::string standard_edition;
    std::string quota_edition;
    std::string relation_policy = "无可靠关系时仅输出候选并标记待复核";
    bool formal_output_allowed = false;

    core::Json to_dict() const;
};

// One of the valid ways to do the work.
struct MethodOption {
    std::string method;
    std::string label;
    std::string main_quota_impact;
    std::vector<std::string> required_conditions;

    core::Json to_dict() const;
};

// A volume from length, width and thickness, all in metres.
struct QuantityCalculation {
    std::string formula = "长 × 宽 × 厚";
    double length_m = 0.0;
    double width_m = 0.0;
    double thickness_m = 0.0;
    double volume_m3 = 0.0;  // to six decimals
    std::string unit_conversion = "长度统一换算为米，体积单位为立方米。";

    core::Json to_dict() const;
};

// Square metres of a bill into the quota's 10 cubic metres.
struct QuantityConversion {
    std::string bill_unit = "m²";
    std::string quota_unit = "10m³";
    double thickness_mm = 0.0;
    double volume_per_m2_m3 = 0.0;       // to six decimals
    double quota_quantity_per_m2 = 0.0;  // to six decimals
    std::string formula = "1m² × 厚度(m) ÷ 10m³";
    std::string unit_conversion = "平方米按设计厚度换算为立方米，再除以定额10立方米计量单位。";

    core::Json to_dict() const;
};

// What can and cannot be settled, tier by tier.
struct CapabilityScope {
    std::vector<std::string> known;         // 已明确
    std::vector<std::string> inferred;      // 可推断
    std::vector<std::string> defaulted;     // 使用默认
    std::vector<std::string> to_clarify;    // 需要澄清
    std::vector<std::string> undetermined;  // 无法确定
    bool formal_output_allowed = false;

    core::Json to_dict() const;
};

// What the capability test found for one description.
struct CapabilityCheck {
    // The fixed answer, or none when the description is to be analysed.
    std::optional<core::Json> answer;
    // Set when the edition-lock request matched but the description also
    // names work: the editions the description names, to analyse it under.
    std::optional<std::string> quota_edition;
    std::optional<std::string> standard_edition;
};

// Tests the description against the six fixed requests, in order; the first
// whose pattern applies decides.
CapabilityCheck check_capability_request(std::string_view description, std::string_view quota_edition,
                                         std::string_view standard_edition,
                                         const std::optional<std::string>& discipline);

// The capability answer of the description, or none when it is work to price.
std::optional<core::Json> capability_result(std::string_view description, std::string_view quota_edition,
                                            std::string_view standard_edition,
                                            const std::optional<std::string>& discipline);

namespace detail {

// True when the text names work to price: one of its work items has an
// object or a material.
bool names_work(std::string_view text);

}  // namespace detail

}  // namespace yh::pipeline
