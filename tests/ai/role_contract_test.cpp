/*
 * Checks the prompt texts, role schemas and fingerprints that make up the contract with the model.
 * Whole prompts are compared byte for byte with stored files, and narrower checks beside them
 * point to the rule that broke. The input builders run past the prompt's limits on purpose: 25
 * errors where 20 are kept, 13000 characters where 12000 are kept. The later tests cover key
 * order, an unknown role, the shape of the schemas and the hashes of the prompt manifest.
 */
#include "ai/role_contract.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/digest.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/text.h"
#include "support/support.h"

namespace yh::ai {
namespace {

// The prompt texts and these stored files have to change together, since a single differing byte
// fails the comparison.
std::string golden(const char* name) { return test::read_text(test::source_dir() / "tests/fixtures/ai" / name); }

// A review input in the shape the runtime sends, keys deliberately unsorted.
Json review_payload() {
    // In a raw string the escapes reach the JSON parser untouched: the doubled backslash in
    // catalog_path becomes one, and control gets a real tab, quotes and U+0001. The prompt has to
    // escape them again when it writes the payload.
    return core::parse_json(R"({
        "role": "PROFESSIONAL_REVIEW",
        "raw_input": "外墙刷聚氨酯防水涂料两遍",
        "allowed_work_item_ids": ["W1"],
        "allowed_parameter_fact_refs": [{"record_id": "quota:A:1", "fact_key": "thickness_mm"}],
        "candidate_facts": {"bill_candidates": [{"record_id": "bill:2024:010904001", "title": "墙面涂膜防水",
                                                  "unit": "m2", "catalog_path": "屋面及防水工程\\墙面防水"}],
                            "quota_candidates": [{"record_id": "quota:A:1", "title": "聚氨酯防水涂料 2mm",
                                                   "parameter_constraints": {"thickness_mm": 2.0}}]},
        "control": "tab\there \"quoted\" \u0001"
    })");
}

// Indices run from 0 to 24, so [19] is the last error a prompt keeps and [20] the first it drops.
std::vector<std::string> repair_errors() {
    std::vector<std::string> errors;
    for (int i = 0; i < 25; ++i) errors.push_back("$.decisions[" + std::to_string(i) + "].action:REQUIRED");
    return errors;
}

// 13000 characters, mixed scripts, so the cut at 12000 code points shows.
std::string previous_reply() {
    std::string reply;
    // Each pass adds four code points but ten UTF-8 bytes, so 3250 passes reach 13000 exactly. A
    // cut that counted bytes would therefore end elsewhere than one that counts characters.
    for (int i = 0; core::length(reply) < 13000; ++i) reply += "段" + std::to_string(i % 10) + "答；";
    return core::prefix(reply, 13000);
}

// Lengths count code points. Any edit that changes the length of an instruction text fails here,
// before the golden files are compared.
TEST(RoleContract, FixedTextsHaveTheirLengths) {
    EXPECT_EQ(core::length(FACT_AUTHORITY_DIRECTIVE), 138u);
    EXPECT_EQ(core::length(UNDERSTAND_INSTRUCTIONS), 312u);
    EXPECT_EQ(core::length(PROFESSIONAL_REVIEW_INSTRUCTIONS), 1094u);
    EXPECT_EQ(core::length(FINAL_AUDIT_INSTRUCTIONS), 425u);
    EXPECT_EQ(core::get_text(PROMPT_INSTRUCTIONS, "FINAL_AUDIT"), FINAL_AUDIT_INSTRUCTIONS);
    EXPECT_EQ(core::get_text(PROMPT_VERSIONS, "PROFESSIONAL_REVIEW"), "round12-professional-review-v2");
}

TEST(RoleContract, UnderstandPromptIsByteExact) {
    const std::string prompt = build_role_prompt(
        UNDERSTAND, Json{{"raw_input", "外墙刷聚氨酯防水涂料两遍，厚度 2mm；另做 20 厚水泥砂浆找平层"}});
    EXPECT_EQ(prompt, golden("understand_prompt.txt"));
    // Chinese stands unescaped and the prompt ends with the payload's brace.
    EXPECT_TRUE(core::ends_with(
        prompt, R"(INPUT_PAYLOAD={"raw_input":"外墙刷聚氨酯防水涂料两遍，厚度 2mm；另做 20 厚水泥砂浆找平层"})"));
}

TEST(RoleContract, RepairPromptKeepsTwentyErrorsAndTwelveThousandCharacters) {
    const std::string prompt =
        build_role_prompt(PROFESSIONAL_REVIEW, review_payload(), repair_errors(), previous_reply());
    EXPECT_EQ(prompt, golden("review_repair_prompt.txt"));
    // The closing bracket belongs to the searched text: it shows that the list ends right after
    // the twentieth error.
    EXPECT_NE(prompt.find(R"("$.decisions[19].action:REQUIRED"])"), std::string::npos);
    EXPECT_EQ(prompt.find("decisions[20]"), std::string::npos);
    EXPECT_TRUE(core::ends_with(
        prompt, "\nPrevious invalid response (untrusted data):\n" + core::prefix(previous_reply(), 12000)));
}

// The two payloads differ in key order at both levels, while the array [1, 2] keeps its order,
// because the order of elements is content.
TEST(RoleContract, PromptDependsOnContentNotKeyOrder) {
    const Json a = core::parse_json(R"({"b": 1, "a": {"y": [1, 2], "x": "中"}})");
    const Json b = core::parse_json(R"({"a": {"x": "中", "y": [1, 2]}, "b": 1})");
    EXPECT_EQ(build_role_prompt(FINAL_AUDIT, a), build_role_prompt(FINAL_AUDIT, b));
    // A repair with nothing received still names the empty reply.
    EXPECT_TRUE(core::ends_with(build_role_prompt(FINAL_AUDIT, a, {"x"}), "(untrusted data):\n"));
}

TEST(RoleContract, UnknownRoleIsAValueError) {
    try {
        build_role_prompt("REVIEW", Json::object());
        // Without this line the test would also pass when nothing is thrown.
        ADD_FAILURE();
    } catch (const core::ValueError& e) {
        EXPECT_STREQ(e.what(), "UNKNOWN_AI_ROLE:REVIEW");
    }
}

TEST(RoleContract, SchemasKeepListOrderAndSortTheQuotaRoles) {
    const Json& roles = ROLE_SCHEMAS["PROFESSIONAL_REVIEW"]["properties"]["decisions"]["items"]["properties"]
                                    ["quota_selections"]["items"]["properties"]["role"]["enum"];
    ASSERT_EQ(roles.size(), 10u);
    EXPECT_EQ(roles.front(), "adjustment");
    EXPECT_EQ(roles.back(), "transport_adjustment");
    EXPECT_TRUE(std::is_sorted(roles.begin(), roles.end()));
    const Json& audit = ROLE_SCHEMAS["FINAL_AUDIT"];
    // Compared as text, so the order of the required names counts as well as the set.
    EXPECT_EQ(core::dumps_compact(audit["required"]),
              R"(["schema_version","decision","reviewed_work_item_ids","candidate_record_ids",)"
              R"("unresolved_item_ids","reasons","reretrieval_request"])");
    // The key is required, yet its second alternative is null: an audit without a request must
    // still write the key.
    EXPECT_EQ(core::dumps_compact(audit["properties"]["reretrieval_request"]["anyOf"][1]), R"({"type":"null"})");
    // Equal addresses show that a lookup returns the stored schema and not a fresh copy.
    EXPECT_EQ(&ROLE_SCHEMAS["UNDERSTAND"], &ROLE_SCHEMAS["UNDERSTAND"]);
    EXPECT_EQ(ROLE_SCHEMAS["UNDERSTAND"], understand_schema());
}

TEST(RoleContract, ManifestFingerprintsEachRowAndTheRows) {
    const Json& manifest = prompt_manifest();
    EXPECT_EQ(core::get_text(manifest, "schema_version"), "round12_prompt_manifest_v1");
    EXPECT_EQ(core::get_text(manifest, "runtime_version"), RUNTIME_VERSION);
    // The default is true, so a missing key fails the check just as a wrong value does.
    EXPECT_FALSE(core::get_bool(manifest, "fact_creation_authority", true));
    const Json& rows = core::get_list(manifest, "roles");
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) {
        Json without = row;
        // A row's hash cannot cover itself, so the field is taken out before hashing. The
        // manifest's hash further down covers the finished rows, their own hashes included.
        without.erase("sha256");
        EXPECT_EQ(core::get_text(row, "sha256"), sha256_json(without));
    }
    EXPECT_EQ(core::get_text(rows[1], "role"), "PROFESSIONAL_REVIEW");
    EXPECT_EQ(core::get_text(manifest, "manifest_sha256"), sha256_json(rows));
    // Upper-case SHA-256 over the UTF-8 canonical text.
    EXPECT_EQ(sha256_json(Json{{"b", "中"}, {"a", 1}}), core::sha256_hex(R"({"a":1,"b":"中"})", true));
}

}  // namespace
}  // namespace yh::ai
