// Times the word segmenter: loading the dictionary, then cutting a few
// catalogue-style texts.
//
//   segmenter_bench [dictionary path] [load rounds]

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "catalogue/segmenter.h"

namespace {

// Gives both phases their elapsed milliseconds: first the dictionary is loaded afresh each round
// and the spread of load times printed, then one more instance cuts a fixed set of texts
// repeatedly for a mean time per text.
double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : std::string(yh::catalogue::DEFAULT_SEGMENTER_DICTIONARY);
    // Text that is not a number parses as 0 and is raised to 1, so loads is never empty and the
    // division by rounds is valid.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    std::vector<double> loads;
    std::size_t entries = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto segmenter = yh::catalogue::Segmenter::load(path);
        // Taken before size() and before the round's segmenter is destroyed, so neither counts as
        // loading.
        loads.push_back(ms_since(start));
        entries = segmenter.size();
    }
    // min, median and max are read by position; an even count takes the upper middle, e.g. index 2
    // of 4.
    std::sort(loads.begin(), loads.end());
    double sum = 0;
    for (double ms : loads) sum += ms;
    std::cout << "dictionary: " << path << " (" << entries << " entries)\n"
              << "load over " << rounds << " rounds: min " << loads.front() << " ms, median " << loads[loads.size() / 2]
              << " ms, mean " << sum / rounds << " ms, max " << loads.back() << " ms\n";

    const auto segmenter = yh::catalogue::Segmenter::load(path);
    const std::vector<std::string> texts = {
        "挖沟槽三类土深度2.5m人工",   "现浇混凝土矩形柱C30",   "屋面SBS改性沥青防水卷材",
        "水泥稳定碎石基层厚度20cm",   "C20混凝土垫层 厚100mm", "钢筋制作、安装（HRB400 Φ12）",
        "预拌砂浆M7.5砌筑MU10烧结砖", "土方回填，夯实度≥0.95", "ＤＮ１００镀锌钢管",
        "屋面防水电气配管沟槽土方",   "JDG20电气配管暗配",
    };
    constexpr int CUT_ROUNDS = 2000;
    // Summed over all rounds and printed, so the cutting results are used.
    std::size_t pieces = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < CUT_ROUNDS; ++i) {
        for (const std::string& text : texts) pieces += segmenter.cut(text).size();
    }
    const double cut_ms = ms_since(start);
    // 2000 rounds of 11 texts make 22000 cuts; 44 ms would print as 2 us per text.
    const double cuts = static_cast<double>(CUT_ROUNDS) * static_cast<double>(texts.size());
    std::cout << "cut: " << cuts << " texts in " << cut_ms << " ms (" << 1000.0 * cut_ms / cuts << " us per text, "
              << pieces << " pieces)\n";
    return 0;
}
