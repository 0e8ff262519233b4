// The segmentation report: cuts every description of the tuning sets with
// the realistic catalogue's work names and prints, per set, the descriptions
// cut into another number of work items than expected (items are compared
// by position, so such a cut shifts every later item), or the cut of the
// descriptions given with --description. The held-out sets are never read:
// only the rates of recognition_report speak for them. For the developers
// of the cutting.

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "catalogue/scans/name_index.h"
#include "core/text.h"
#include "fixtures/realistic_catalog.h"
#include "fixtures/realistic_checks.h"
#include "pipeline/catalogue_work_names.h"
#include "pipeline/segmentation.h"
#include "pipeline/span_text.h"
#include "support/support.h"

int main(int argc, char** argv) {
    bool all = false;
    std::vector<std::string> given;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--all") {
            all = true;
        } else if (arg == "--description" && i + 1 < argc) {
            given.emplace_back(argv[++i]);
        }
    }
    try {
        const yh::test::ScopedAppData appdata;
        const yh::test::TempDir temp;
        const std::filesystem::path catalog = yh::test::build_realistic_catalog(temp.path() / "realistic.sqlite");
        const yh::test::ScopedEnv env("HENGLAN_QUOTA_DB", catalog.string());
        const auto names = yh::pipeline::detail::catalogue_work_names(yh::catalogue::name_index("2024"));
        if (!given.empty()) {
            for (const std::string& d : given) {
                std::cout << "〔" << d << "〕 words:";
                for (const auto& w : yh::pipeline::SpanText(d).words()) std::cout << " " << yh::core::from_u32(w);
                std::cout << "\n";
                for (const auto& item : yh::pipeline::segment_description(d, std::nullopt, names.get())) {
                    std::cout << "      " << item.id << " " << item.source_span << "  对象=" << item.object << "\n";
                }
            }
            return 0;
        }
        std::size_t total_wrong = 0;
        for (const std::string set : {"tuning", "tuning_2", "tuning_3", "tuning_4", "tuning_5", "tuning_6"}) {
            std::size_t wrong = 0, over = 0, cases = 0;
            std::cout << "== " << set << " ==\n";
            for (const yh::test::CorpusCase& c : yh::test::load_corpus(yh::test::corpus_file(set))) {
                ++cases;
                const auto items = yh::pipeline::segment_description(c.description, std::nullopt, names.get());
                const bool ok = items.size() == c.bills.size();
                if (!ok) {
                    ++wrong;
                    if (items.size() > c.bills.size()) ++over;
                }
                if (ok && !all) continue;
                std::cout << (ok ? "  ✓ " : "  ✗ ") << "〔" << c.description << "〕 期望 " << c.bills.size() << " 得到 "
                          << items.size() << "\n";
                for (const auto& item : items) std::cout << "      " << item.id << " " << item.source_span << "\n";
            }
            total_wrong += wrong;
            std::cout << set << ": " << wrong << "/" << cases << " 切分项数不符（多切 " << over << "，少切 "
                      << wrong - over << "）\n\n";
        }
        std::cout << "调参集合计切分项数不符：" << total_wrong << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "segmentation_report: " << e.what() << "\n";
        return 1;
    }
}
