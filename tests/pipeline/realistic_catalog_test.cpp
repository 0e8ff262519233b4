// How the local analysis understands descriptions that no rule of it was
// written for: on a second realistic catalogue of real bill names and
// invented quotas, with its reviewed manifest, every bill name and quota
// title must lead to its bill, and descriptions as cost engineers type them
// to the bill, main quota and questions an engineer would choose; on the demo
// catalogue every name must give its bill and quota.

#include "fixtures/realistic_catalog.h"

#include <gtest/gtest.h>

#include <iostream>

#include "catalogue/demo_catalog.h"
#include "catalogue/knowledge_builder.h"
#include "catalogue/store.h"
#include "core/json.h"
#include "fixtures/realistic_checks.h"
#include "support/support.h"

namespace yh::test {
namespace {

class RealisticCatalogue : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        catalog_ = new std::filesystem::path(build_realistic_catalog(*dir_ / "realistic.sqlite"));
        knowledge_ = new RealisticKnowledge(write_realistic_knowledge(*catalog_, dir_->path()));
    }
    static void TearDownTestSuite() {
        delete knowledge_;
        delete catalog_;
        delete dir_;
        knowledge_ = nullptr;
        catalog_ = nullptr;
        dir_ = nullptr;
    }

    static AnalysisSetting setting() { return {*catalog_, dir_->path()}; }

    // Prints the rate in the test's output and fails below the threshold,
    // listing the failing cases.
    static void expect_rate(const CheckReport& report, double threshold) {
        std::cout << "[ 识别率 ] " << report.summary() << "\n";
        EXPECT_GE(report.rate(), threshold) << report.summary() << "，失败的用例：\n" << report.failures();
    }

    ScopedAppData appdata_;
    static TempDir* dir_;
    static std::filesystem::path* catalog_;
    static RealisticKnowledge* knowledge_;
};

TempDir* RealisticCatalogue::dir_ = nullptr;
std::filesystem::path* RealisticCatalogue::catalog_ = nullptr;
RealisticKnowledge* RealisticCatalogue::knowledge_ = nullptr;

TEST_F(RealisticCatalogue, IsLargeEnoughAndItsManifestHoldsMostLinksAsVerifiedRelations) {
    const catalogue::Connection db = catalogue::open_readonly(*catalog_);
    // Every link names a quota of the catalogue, and every bill has two to
    // four of them.
    EXPECT_EQ(core::to_int(*db.scalar("SELECT COUNT(*) FROM bill_quota_links AS l LEFT JOIN quota_items AS q "
                                      "ON q.quota_kind_id = l.quota_kind_id AND q.code = l.quota_code "
                                      "WHERE q.code IS NULL")),
              0);
    EXPECT_EQ(core::to_int(*db.scalar("SELECT COUNT(*) FROM bill_items AS b WHERE (SELECT COUNT(*) FROM "
                                      "bill_quota_links AS l WHERE l.bill_item_id = b.item_id) NOT BETWEEN 2 AND 4")),
              0);
    for (const char* discipline : {"building", "installation", "municipal", "landscape"}) {
        catalogue::Statement count = db.prepare("SELECT COUNT(*) FROM bill_items WHERE discipline = ?");
        count.bind(1, discipline);
        ASSERT_TRUE(count.step());
        EXPECT_GE(count.integer(0), 20) << discipline;
    }
    EXPECT_GE(core::to_int(*db.scalar("SELECT COUNT(*) FROM bill_items")), 150);

    // The manifest passes the project's own check with every verified
    // relation, and holds most candidates but not all.
    const core::Json validation = [&] {
        const ProgramFolderScope scope(dir_->path());
        return catalogue::validate_manifest(knowledge_->manifest);
    }();
    EXPECT_TRUE(core::truthy_at(validation, "valid")) << core::dumps_pretty(validation);
    EXPECT_EQ(core::to_int(core::get(validation, "relation_count")), static_cast<long long>(knowledge_->verified));
    EXPECT_GT(knowledge_->verified * 10, knowledge_->candidates * 7);
    EXPECT_LT(knowledge_->verified, knowledge_->candidates);
}

TEST_F(RealisticCatalogue, EveryBillNameChoosesThatBill) { expect_rate(check_bill_names(setting()), 0.98); }

TEST_F(RealisticCatalogue, EveryLinkedQuotaTitleChoosesItsBill) { expect_rate(check_quota_titles(setting()), 0.92); }

TEST_F(RealisticCatalogue, EngineerDescriptionsGetTheirBillsQuotasAndQuestions) {
    expect_rate(check_engineer_descriptions(setting()), 0.92);
}

TEST(DemoCatalogueNames, EachBillAndQuotaNameGivesItsBillAndQuota) {
    const ScopedAppData appdata;
    const TempDir dir;
    const std::filesystem::path demo = catalogue::build_demo_catalog(dir / "demo_catalog.sqlite");
    const CheckReport report = check_demo_names({demo, dir.path()});
    std::cout << "[ 识别率 ] " << report.summary() << "\n";
    ASSERT_FALSE(report.cases.empty());
    EXPECT_EQ(report.passed(), report.cases.size()) << report.failures();
}

}  // namespace
}  // namespace yh::test
