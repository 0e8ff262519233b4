// Command line: writes the synthetic demo catalogue and prints its path.

#include <iostream>
#include <string>

#include "catalogue/demo_catalog.h"
#include "core/errors.h"

int main(int argc, char** argv) {
    std::string output;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << "usage: build_demo_catalog [-h] [--output OUTPUT]\n\n生成无版权 schema v3 演示资料库\n\n"
                         "options:\n  -h, --help       show this help message and exit\n"
                         "  --output OUTPUT  输出路径（默认：用户数据目录 demo/demo_catalog.sqlite）\n";
            return 0;
        }
        // The bounds test makes a trailing --output without a value fall through to the
        // unrecognized-argument branch and exit with 2.
        if (arg == "--output" && i + 1 < argc) {
            output = argv[++i];
        } else if (arg.rfind("--output=", 0) == 0) {
            // 9 is the length of "--output=", so "--output=a.sqlite" yields "a.sqlite"; a bare
            // "--output=" yields an empty string and so selects the default path.
            output = arg.substr(9);
        } else {
            std::cerr << "build_demo_catalog: unrecognized argument: " << arg << "\n";
            return 2;
        }
    }
    try {
        // The default path is worked out inside the try block, so a failure there is also reported
        // and ends with exit code 1.
        const auto path = yh::catalogue::build_demo_catalog(output.empty() ? yh::catalogue::default_demo_path()
                                                                           : std::filesystem::path(output));
        std::cout << path.string() << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "生成演示资料库失败：" << e.what() << "\n";
        return 1;
    }
}
