// Command line for the maintainers of the catalogue data: builds the verified
// bill-to-quota knowledge manifest from a catalogue, optionally exports the
// review sheet of every candidate relation, or checks an existing manifest.

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/knowledge_builder.h"
#include "core/json.h"

namespace {

constexpr const char* USAGE =
    "usage: build_knowledge_manifest [-h] [--catalog CATALOG] [--output OUTPUT] [--review-csv REVIEW_CSV] "
    "[--validate]\n\n"
    "从资料库生成已核验的清单定额知识清单\n\n"
    "options:\n"
    "  -h, --help               show this help message and exit\n"
    "  --catalog CATALOG        资料库路径（默认：程序使用的资料库）\n"
    "  --output OUTPUT          知识清单路径（默认：程序目录 manifests/bill-quota-knowledge.json）\n"
    "  --review-csv REVIEW_CSV  同时导出全部候选关系的人工复核表（CSV）\n"
    "  --validate               只校验 --output 指向的知识清单（并与 --catalog 的资料库记录核对），不重新生成\n";

// The value of "--name VALUE" or "--name=VALUE" at argv[i]; advances i.
std::optional<std::string> option_value(int argc, char** argv, int& i, const std::string& name) {
    const std::string arg = argv[i];
    // The pre-increment consumes the value, so the loop in main does not read it again as an
    // option.
    if (arg == name && i + 1 < argc) return std::string(argv[++i]);
    // The "=" belongs to the prefix, so a longer option name that merely starts with this one does
    // not match. For "--catalog=a.db" the name has 9 characters, and the value starts at index 10.
    if (arg.rfind(name + "=", 0) == 0) return arg.substr(name.size() + 1);
    // On a mismatch i is unchanged, which lets main try the next option name on the same argument.
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    namespace catalogue = yh::catalogue;
    // Left unset unless --catalog is given, and handed on in that state to the validator or the
    // builder.
    std::optional<std::filesystem::path> catalog;
    std::filesystem::path output;
    std::optional<std::filesystem::path> review_csv;
    bool validate = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << USAGE;
            return 0;
        }
        if (arg == "--validate") {
            validate = true;
        } else if (auto value = option_value(argc, argv, i, "--catalog")) {
            catalog = *value;
        } else if (auto value = option_value(argc, argv, i, "--output")) {
            output = *value;
        } else if (auto value = option_value(argc, argv, i, "--review-csv")) {
            review_csv = *value;
        } else {
            std::cerr << "build_knowledge_manifest: unrecognized argument: " << arg << "\n";
            return 2;
        }
    }
    try {
        // An empty path, whether from no --output or from "--output=", selects the default
        // manifest, for validation as well as for writing.
        if (output.empty()) output = catalogue::knowledge_manifest_path();
        if (validate) {
            // Validation returns before anything is built, so --review-csv has no effect together
            // with --validate.
            const yh::core::Json report = catalogue::validate_manifest(output, catalog);
            std::cout << yh::core::dumps_pretty(report) << "\n";
            // An invalid manifest gives exit code 1, the same as an exception, but its report is
            // on standard output.
            return yh::core::truthy_at(report, "valid") ? 0 : 1;
        }
        const std::vector<catalogue::BillQuotaKnowledge> relations = catalogue::build_verified_knowledge(catalog);
        // The review sheet takes the unfiltered list and is written before the manifest, so a
        // failure here leaves the manifest unwritten.
        if (review_csv) catalogue::write_review_csv(relations, *review_csv);
        std::vector<catalogue::BillQuotaKnowledge> verified;
        for (const auto& relation : relations) {
            // Only relations with exactly this status reach the manifest; the others appear just
            // in the first count printed below.
            if (relation.review_status == "VERIFIED") verified.push_back(relation);
        }
        catalogue::write_manifest(verified, output);
        std::cout << "候选关系 " << relations.size() << " 条，已核验 " << verified.size() << " 条\n"
                  << output.string() << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "生成知识清单失败：" << e.what() << "\n";
        return 1;
    }
}
