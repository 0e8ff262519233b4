/*
 * Checks an audit log whose records are linked by hashes. Each record stores a fingerprint of its
 * own content and the fingerprint of the record before it, which append_record takes from the end
 * of the chain. verify_chain recomputes the first and compares the second, and reports faults by
 * position counted from 1. trace_amount searches the same records for an amount.
 */
#include "pipeline/audit_chain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/regex.h"

namespace yh::pipeline {
namespace {

using Errors = std::vector<std::string>;

// The references mix a text, an empty string and a number; the built record keeps the texts, drops
// the empty one and turns 3 into "3".
AuditRecordArgs step(const std::string& event, Json outputs) {
    AuditRecordArgs args;
    args.event = event;
    args.inputs = {{"quantity", "12.5000"}};
    args.outputs = std::move(outputs);
    args.source_refs = {"清单规范 p12", "", 3};
    return args;
}

// The amounts 120 and "12.00" are chosen so that a search for 12 fails if it compares text instead
// of value.
std::vector<Json> two_records() {
    std::vector<Json> chain;
    append_record(chain, step("quantity", {{"total", 120}}));
    append_record(chain, step("price", {{"amount", "12.00"}}));
    return chain;
}

TEST(AuditChain, CanonicalJsonSortsKeysAndKeepsChinese) {
    EXPECT_EQ(canonical_json({{"b", 1}, {"a", "中文"}}), R"({"a":"中文","b":1})");
    static const core::Regex hex64(R"([0-9a-f]{64})");
    EXPECT_TRUE(hex64.fullmatch(fingerprint({{"b", 1}, {"a", "中文"}})));
    // Key order must not affect the hash, or equal records would get different fingerprints.
    EXPECT_EQ(fingerprint({{"b", 1}, {"a", "中文"}}), fingerprint({{"a", "中文"}, {"b", 1}}));
}

// The clock override is global, so the destructor clears it for the tests that follow. Give the
// object a name: an unnamed temporary would end, and drop the override, at once.
struct FixedClock {
    explicit FixedClock(long long seconds) {
        core::set_wall_clock_for_testing(
            [seconds] { return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)); });
    }
    ~FixedClock() { core::set_wall_clock_for_testing(nullptr); }
};

TEST(AuditChain, BuildsRecordsWithFingerprintAndParent) {
    const FixedClock clock(1765785641);
    const std::vector<Json> chain = two_records();

    const Json& first = chain[0];
    EXPECT_EQ(first.at("actor"), "system");
    EXPECT_EQ(first.at("timestamp"), "2025-12-15T08:00:41+00:00");
    EXPECT_EQ(first.at("source_refs"), Json::array({"清单规范 p12", "3"}));
    EXPECT_EQ(first.at("parent_fingerprint"), "");
    EXPECT_EQ(chain[1].at("parent_fingerprint"), first.at("fingerprint"));
    // A fingerprint cannot cover itself, so that field is removed before hashing. The size check
    // makes a new field show up here, since it would change the hash of each record.
    Json body = first;
    body.erase("fingerprint");
    EXPECT_EQ(body.size(), 17U);
    EXPECT_EQ(first.at("fingerprint"), fingerprint(body));

    const ChainVerification result = verify_chain(chain);
    EXPECT_TRUE(result.valid);
    EXPECT_EQ(result.count, 2);
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(result.head, chain[1].at("fingerprint"));
    EXPECT_EQ(result.to_dict().dump(), verify_chain(Json(chain)).to_dict().dump());
}

TEST(AuditChain, VerificationReportsBrokenRecordsByPosition) {
    const ChainVerification empty = verify_chain(std::vector<Json>{});
    EXPECT_TRUE(empty.valid);
    EXPECT_EQ(empty.count, 0);
    EXPECT_EQ(empty.head, "");

    std::vector<Json> changed_output = two_records();
    // Only the first record fails: its stored fingerprint is untouched, so the link from the
    // second still fits.
    changed_output[0]["outputs"]["total"] = 121;
    EXPECT_EQ(verify_chain(changed_output).errors, Errors{"第1个审计节点指纹不匹配"});

    std::vector<Json> changed_fingerprint = two_records();
    // Changing the stored fingerprint breaks two things, the record's own check and the link from
    // its successor.
    changed_fingerprint[0]["fingerprint"] = std::string(64, '0');
    EXPECT_EQ(verify_chain(changed_fingerprint).errors,
              (Errors{"第1个审计节点指纹不匹配", "第2个审计节点父指纹不匹配"}));

    std::vector<Json> swapped = two_records();
    // Both bodies still match their own fingerprints, so only the links fail: the record now first
    // names a parent, and the one now second names none.
    std::swap(swapped[0], swapped[1]);
    EXPECT_EQ(verify_chain(swapped).errors, (Errors{"第1个审计节点父指纹不匹配", "第2个审计节点父指纹不匹配"}));

    std::vector<Json> added_key = two_records();
    added_key[1]["note"] = "later";
    EXPECT_EQ(verify_chain(added_key).errors, Errors{"第2个审计节点指纹不匹配"});

    // The first record of a chain must have an empty parent, even if its own fingerprint is right.
    AuditRecordArgs orphan = step("quantity", {});
    orphan.parent_fingerprint = "abc";
    const ChainVerification orphaned = verify_chain(std::vector<Json>{build_audit_record(orphan)});
    EXPECT_FALSE(orphaned.valid);
    EXPECT_EQ(orphaned.errors, Errors{"第1个审计节点父指纹不匹配"});
}

TEST(AuditChain, ManualOverrideNeedsAReason) {
    AuditRecordArgs args = step("override", {});
    args.manual_override = true;
    try {
        build_audit_record(args);
        ADD_FAILURE() << "accepted an override without a reason";
    } catch (const core::ValueError& e) {
        EXPECT_STREQ(e.what(), "人工覆盖审计记录必须填写原因");
    }
    args.override_reason = "现场签证";
    EXPECT_EQ(build_audit_record(args).at("manual_override"), true);
}

TEST(AuditChain, TracesAmountsByValue) {
    std::vector<Json> chain = two_records();
    // These amounts sit in objects inside a list, so the search has to descend through both.
    append_record(chain, step("items", {{"items", {{{"amount", 12}}, {{"amount", 7.5}}}}}));

    const Json twelve = trace_amount(chain, 12);
    EXPECT_EQ(twelve.at("amount"), "12");
    // "12.00" and the nested 12 match; 120 does not.
    ASSERT_EQ(twelve.at("matched_nodes").size(), 2U);
    EXPECT_EQ(twelve.at("matched_nodes")[0].at("event"), "price");
    EXPECT_EQ(twelve.at("matched_nodes")[1].at("event"), "items");
    EXPECT_EQ(twelve.at("trace_complete"), true);

    EXPECT_EQ(trace_amount(chain, core::Decimal::from_text("7.50")).at("matched_nodes").size(), 1U);
    EXPECT_EQ(trace_amount(chain, "120.0").at("matched_nodes").size(), 1U);
    // 1.2 shares its digits with 12 and 120 but equals neither.
    const Json none = trace_amount(chain, 1.2);
    EXPECT_EQ(none.at("amount"), "1.2");
    EXPECT_TRUE(none.at("matched_nodes").empty());
    EXPECT_EQ(none.at("trace_complete"), false);
    // "total" is a key in the first record but no amount, so it matches nothing.
    EXPECT_EQ(trace_amount(chain, "total").at("trace_complete"), false);
}

}  // namespace
}  // namespace yh::pipeline
