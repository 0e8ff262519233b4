#pragma once
// The small rules a quota combination and its checks are built from: the role
// of a quota line read from its title, the recognition of cement-stabilised
// base items, unit dimensions and scales, measurements read from quota titles,
// thickness factors, and readers of a work item's attributes.
//
// All are pure functions; absent or non-numeric values give none or empty text.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "pipeline/records.h"

namespace yh::pipeline {

// The role of a quota title: transport, adjustment, conversion, supplement or main.
std::string quota_role(std::string_view title);

namespace detail {

// The role of a quota title for this work item.
std::string quota_role_for_item(std::string_view title, const WorkItem& item);
// True for a cement-stabilised base course.
bool is_water_stabilized_base(const WorkItem& item);
// True for a description that only transports the base mix.
bool is_water_stabilized_transport(const WorkItem& item);
// The role of a linked quota (a link or quota map with `role`, `code`, `title`).
std::string quota_role_for_link(const core::Json& link, const WorkItem& item);

// A unit's dimension ("area", "volume", "length", "mass", "lump_sum", "count",
// or the base unit itself) and its leading scale (10m3: volume, 10).
std::pair<std::string, double> unit_measure(const core::Json& unit);
std::string unit_dimension(const core::Json& unit);
// True when one unit is an area and the other a volume.
bool requires_thickness_conversion(const core::Json& bill_unit, const core::Json& quota_unit);

// A length in millimetres read from a title after one of the labels of
// `label_pattern` (an alternation such as "厚度|厚"), or none.
std::optional<double> title_measurement_mm(std::string_view title, std::string_view label_pattern);
// A plain number read after a label (截面(mm²) 35), or none.
std::optional<double> title_numeric_value(std::string_view title, std::string_view label_pattern);

// The quota book and chapter of a quota or link map: the numbering scope of
// the record id under `record_key` (quota:<kind>:<ordinal>) and the code but
// its last part (25002:10-1 for 10-1-50). Empty when either names none.
std::string quota_chapter(const core::Json& quota, std::string_view record_key);

// The work item's thickness in millimetres, or none.
std::optional<double> thickness_mm(const WorkItem& item);
// The thickness of one work item of a result map (`work_items`), honouring its unit.
std::optional<double> result_thickness_mm(const core::Json& result, std::string_view work_item_id);
// Number of thickness increments of an adjustment against the main quota
// (negative for a thinner layer); none without a main quota (null or empty map).
std::optional<double> thickness_adjustment_factor(const WorkItem& item, const core::Json& main_quota,
                                                  const core::Json& adjustment_quota);
// Quantity factor from an area bill to a volume quota or back, by the thickness.
std::optional<double> thickness_conversion_factor(const core::Json& bill_unit, const core::Json& quota_unit,
                                                  const WorkItem& item);

// Attribute key -> value.
core::Json attribute_values(const WorkItem& item);
// The attribute as display text (200mm, 2层, C30 ...), or empty text.
std::string formatted_attribute(const WorkItem& item, std::string_view key);
// The Chinese labels of the item's method attributes, without repeats.
std::vector<std::string> method_values(const WorkItem& item);

}  // namespace detail

}  // namespace yh::pipeline
