#pragma once
// Work items and attributes as the pipeline tests write them by hand, and
// the keys of a result map in order.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "pipeline/records.h"

namespace yh::pipeline {

inline TypedAttribute attribute(std::string key, core::Json value, std::optional<std::string> unit = std::nullopt,
                                std::string source = "") {
    TypedAttribute a;
    a.key = std::move(key);
    a.value = std::move(value);
    a.unit = std::move(unit);
    a.source = std::move(source);
    return a;
}

inline WorkItem work_item(std::string span, std::string object = "", std::vector<TypedAttribute> attributes = {},
                          std::string location = "") {
    WorkItem item;
    item.id = "W1";
    item.source_span = std::move(span);
    item.object = std::move(object);
    item.location = std::move(location);
    item.attributes = std::move(attributes);
    return item;
}

inline std::vector<std::string> keys_of(const core::Json& map) {
    std::vector<std::string> keys;
    for (auto it = map.begin(); it != map.end(); ++it) keys.push_back(it.key());
    return keys;
}

}  // namespace yh::pipeline
