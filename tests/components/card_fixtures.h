/*
 * Builds the JSON that card tests hand to the feed: a complete local result, and a clarification
 * question that fits it. Each call returns a fresh value, so a test can overwrite fields without
 * affecting another. Ids tie the parts together: proposal and question name work item W1, and
 * quota lines, quotas and links meet through record ids, so an id has to be changed everywhere it
 * occurs.
 */
#pragma once
// Results the card tests render.

#include <string>

#include "core/json.h"

namespace yh::components::test {

using core::Json;

// One ready membrane proposal with the whole range of rows: twelve evidence
// references, a related bill, two quota lines (factors 1.05 and "abc"), a
// review candidate, and a quota record that both the quotas and the links
// hold (the quotas' page and edition win).
inline Json membrane_result() {
    // Yields R1 to R12 in order; the list is attached after parsing because the literal below is
    // fixed text.
    Json refs = Json::array();
    for (int i = 1; i <= 12; ++i) refs.push_back("R" + std::to_string(i));
    // The raw string leaves \n for the JSON parser, which turns it into a line break inside the
    // value. Page 999 and edition 2013 in the first link make it visible if the link wins over the
    // quota's 112 and 2025. The review candidate's record is found only among the links, so page
    // 114 can come from nowhere else.
    Json result = core::parse_json(R"({
        "query": "屋面SBS改性沥青防水卷材 4mm 热熔法 一层",
        "original_query": "屋面SBS改性沥青防水卷材 4mm 热熔法 一层",
        "discipline": "building", "quota_edition": "2025", "standard_edition": "2024",
        "runtime_mode": "LOCAL_ONLY", "decision_source": "LOCAL",
        "work_items": [{"id": "W1", "source_span": "屋面SBS改性沥青防水卷材 4mm 热熔法 一层"}],
        "quotas": [
            {"record_id": "quota:25001:10", "code": "9-2-10", "title": "SBS改性沥青卷材 热熔法 一层",
             "edition": "2025", "discipline": "building", "pdf_page": "112", "work_content": "清理基层、铺贴卷材、收头"},
            {"record_id": "quota:25001:11", "code": "9-2-11", "title": "卷材每增一层", "edition": "2025",
             "discipline": "building", "pdf_page": "113"}],
        "links": [
            {"quota_record_id": "quota:25001:10", "code": "9-2-10", "edition": "2013", "pdf_page": "999"},
            {"quota_record_id": "quota:25001:12", "code": "9-2-12", "edition": "2024", "discipline": "building",
             "pdf_page": "114"}],
        "bills": [{"record_id": "bill:2024:1", "code": "010902001", "title": "屋面卷材防水"}],
        "proposals": [{
            "work_item_id": "W1", "status": "ready_for_review", "business_status": "READY",
            "data_basis": "pdf_verified_relation", "evidence_located": true,
            "bill_record_id": "bill:2024:1", "bill_code": "010902001", "bill_title": "屋面卷材防水", "bill_unit": "m2",
            "bill_feature_description": "1. 卷材品种：SBS改性沥青\n2. 厚度：4mm",
            "bill_calculation_rule": "按设计图示尺寸以面积计算", "bill_work_content": "基层处理、铺贴卷材",
            "match_level": "high", "hard_conflicts": [], "unresolved_question_ids": [],
            "quota_lines": [
                {"record_id": "quota:25001:10", "code": "9-2-10", "title": "SBS改性沥青卷材 热熔法 一层",
                 "unit": "100m2", "role": "main", "factor": 1.05, "reason": "热熔法一层，与描述一致",
                 "source_status": "verified"},
                {"record_id": "quota:25001:11", "code": "9-2-11", "title": "卷材每增一层", "unit": "",
                 "role": "adjustment", "factor": "abc"}],
            "review_candidates": [
                {"record_id": "quota:25001:12", "code": "9-2-12", "title": "SBS改性沥青卷材 冷粘法", "unit": "100m2"}],
            "related_bill_candidates": [
                {"code": "010904001", "title": "楼（地）面\n卷材防水", "discipline": "building", "unit": "m2",
                 "candidate_reason": "同为卷材防水，部位不同"}],
            "assumptions": [], "risks": []}],
        "clarification_questions": []})");
    // Relies on the literal holding at least one proposal.
    result["proposals"][0]["evidence_refs"] = refs;
    return result;
}

// A question of the membrane's layers for the result above.
inline Json layers_question() {
    // The result above does not contain this question: a test has to add it to
    // clarification_questions, and Q1 is not in the proposal's unresolved_question_ids.
    return core::parse_json(R"({"id": "Q1", "work_item_id": "W1", "field": "layers",
        "question": "请确认本项设计层数或施工遍数。", "options": ["一层", "两层"]})");
}

}  // namespace yh::components::test
