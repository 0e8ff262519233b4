#pragma once
// What the catalogue and pipeline benchmarks share: timing, the synthetic
// catalogue they run on, and for their --verify modes switching the in-memory
// help of the catalogue search off and on and finding where two results differ.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/knowledge.h"
#include "catalogue/knowledge_builder.h"
#include "catalogue/knowledge_index.h"
#include "catalogue/knowledge_scopes.h"
#include "catalogue/ranking.h"
#include "catalogue/scans/chunk_rows.h"
#include "catalogue/scans/code_scan.h"
#include "catalogue/scans/fts_scan.h"
#include "catalogue/scans/like_scan.h"
#include "catalogue/scans/link_scan.h"
#include "catalogue/segmenter.h"
#include "catalogue/source_policy.h"
#include "catalogue/store.h"
#include "core/atomic_file.h"
#include "core/digest.h"
#include "core/json.h"
#include "foundation/paths.h"
#include "synthetic_catalog.h"

namespace yh::bench {

// The descriptions every benchmark times, so that their figures compare: one
// item, and eight items of the four trades written as an engineer writes them.
inline constexpr const char* ONE_ITEM = "屋面SBS改性沥青防水卷材 热熔法 一层";
inline constexpr const char* EIGHT_ITEMS =
    "屋面SBS改性沥青防水卷材防水层 热熔法施工 一层 3mm厚 含基层处理剂及附加层 卷材搭接宽度100mm "
    "女儿墙泛水高度250mm；"
    "C15商品混凝土基础垫层 厚100mm 泵送浇筑 含模板制作安装拆除 垫层底标高-1.800m 浇筑后覆盖洒水养护；"
    "人工挖沟槽土方 三类土 挖土深度2.5m 槽底宽度1.2m 放坡系数0.33 弃土外运 运距5km 含基底钎探；"
    "墙面一般抹灰 水泥砂浆1:2.5 厚20mm 混凝土墙基层 含界面剂处理 分层抹灰 阳角护角 抹灰面层压光；"
    "JDG20电气配管 暗配 沿墙及楼板敷设 含接线盒及开槽补槽 管内穿BV-2.5铜芯导线 三线一管 配合土建预埋；"
    "PPR给水管 DN32 热熔连接 室内明装 含管件及成品支架安装 水压试验及冲洗消毒 管道标识 穿墙套管；"
    "水泥稳定碎石基层 厚度20cm 水泥含量5% 厂拌 摊铺机摊铺 压路机碾压 洒水养生7天 运距10km；"
    "栽植乔木 香樟 胸径10cm 带土球 土球直径80cm 人工栽植 支撑及浇水 养护期一年 含苗木运输及种植土回填";

inline double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The value at fraction p (0 to 1) of the sorted values, nearest rank.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// The catalogue a benchmark runs on: the given file (built there when
// missing) or one built in a temporary folder that goes with this object.
// HENGLAN_QUOTA_DB names it for the program's own lookup.
class BenchCatalog {
  public:
    BenchCatalog(const std::optional<std::filesystem::path>& given, const std::string& name, std::size_t chunks)
        : temp_dir_(given ? std::filesystem::path()
                          : std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))),
          path_(given ? *given : temp_dir_ / "synthetic.sqlite") {
        if (!std::filesystem::exists(path_)) {
            const auto start = std::chrono::steady_clock::now();
            SyntheticOptions options;
            options.chunks = chunks;
            const SyntheticStats stats = build_synthetic_catalog(path_, options);
            std::cout << "built " << path_.string() << " in " << std::fixed << std::setprecision(0) << ms_since(start)
                      << " ms: " << stats.chunks() << " chunks (" << stats.quotas << " quotas, " << stats.bills
                      << " bills, " << stats.rules << " rules, " << stats.guidance << " guidance), " << stats.links
                      << " links\n";
        } else {
            std::cout << "reusing " << path_.string() << "\n";
        }
        ::setenv("HENGLAN_QUOTA_DB", path_.c_str(), 1);
    }
    ~BenchCatalog() {
        if (temp_dir_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(temp_dir_, ec);
    }
    BenchCatalog(const BenchCatalog&) = delete;
    BenchCatalog& operator=(const BenchCatalog&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path temp_dir_;  // empty when the file was given
    std::filesystem::path path_;
};

// Loads the word segmenter (the first cut does) and prints how long it took.
inline void load_segmenter() {
    const auto start = std::chrono::steady_clock::now();
    catalogue::segment_words("屋面防水电气配管沟槽土方");
    std::cout << "segmenter load: " << ms_since(start) << " ms (available: " << std::boolalpha
              << catalogue::segmenter_available() << ")\n";
}

// Drops the file's pages from the operating system's cache (only that
// file's), so the next reads come from the disk, as after a reboot. Without
// effect where the system does not offer it.
inline void evict_from_page_cache(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

inline void print_peak_memory() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::cout << "peak resident memory " << static_cast<double>(usage.ru_maxrss) / 1024.0 << " MiB\n";
}

// Switches every in-memory help of the catalogue search on or off together.
inline void use_catalogue_speedups(bool enabled) {
    catalogue::detail::use_fulltext_scan_for_testing(enabled);
    catalogue::detail::use_link_scan_for_testing(enabled);
    catalogue::detail::use_like_masks_for_testing(enabled);
    catalogue::detail::use_code_scan_for_testing(enabled);
    catalogue::detail::use_rank_memo_for_testing(enabled);
    catalogue::detail::use_kept_chunk_rows_for_testing(enabled);
    catalogue::detail::use_kept_work_content_rules_for_testing(enabled);
    catalogue::detail::use_kept_fulltext_hits_for_testing(enabled);
    catalogue::detail::use_kept_knowledge_for_testing(enabled);
}

// The verified knowledge of a bench catalogue, of production size: in a
// program folder beside the catalogue ("<catalogue>.program"), the owned-PDF
// registry of every book the catalogue cites and a knowledge manifest with one
// relation for every link the knowledge builder verifies (both standard
// editions), with the fields a reviewer adds. Written when missing or older
// than the catalogue. `use` points the program folder at it, or at an empty
// folder for runs without verified knowledge.
class BenchKnowledge {
  public:
    explicit BenchKnowledge(const std::filesystem::path& catalog)
        : with_(catalog.string() + ".program"), without_(catalog.string() + ".no-knowledge") {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::create_directories(without_, ec);
        const fs::path manifest = with_ / "manifests" / "bill-quota-knowledge.json";
        if (fs::exists(manifest, ec) && fs::last_write_time(manifest, ec) >= fs::last_write_time(catalog, ec)) {
            std::cout << "reusing " << manifest.string() << " (" << fs::file_size(manifest, ec) / 1024 << " KiB)\n";
            const auto state = catalogue::knowledge_detail::file_state(manifest);
            if (state && !catalogue::knowledge_detail::read_scope_table(manifest, *state)) {
                const auto start = std::chrono::steady_clock::now();
                catalogue::write_knowledge_scopes(manifest);
                std::cout << "wrote its index by scope in " << std::fixed << std::setprecision(0) << ms_since(start)
                          << " ms\n";
            }
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        use(true);
        write_registry(catalog);
        catalogue::reset_owned_pdf_hashes_for_testing();
        std::vector<catalogue::BillQuotaKnowledge> verified;
        std::size_t candidates = 0;
        for (const auto& [links, quotas] : {std::pair<const char*, const char*>{"2024", "2025"}, {"2013", "2016"}}) {
            for (auto& relation : catalogue::detail::knowledge_from_links(catalog, links, quotas)) {
                ++candidates;
                if (relation.review_status == "VERIFIED") verified.push_back(std::move(relation));
            }
        }
        catalogue::write_manifest(verified, manifest);
        add_review_fields(manifest);
        std::cout << "wrote " << manifest.string() << " in " << std::fixed << std::setprecision(0) << ms_since(start)
                  << " ms: " << verified.size() << " verified relations of " << candidates << " candidates, "
                  << fs::file_size(manifest, ec) / 1024 << " KiB\n";
    }

    // The owned-PDF digests are read again when the registry's path changes,
    // so switching back and forth keeps the manifest's kept reading, as in a
    // program that runs from one folder.
    void use(bool with_manifest) const { foundation::set_program_dir_for_testing(with_manifest ? with_ : without_); }

  private:
    // Every book the catalogue cites, with an invented digest.
    void write_registry(const std::filesystem::path& catalog) const {
        catalogue::Connection db = catalogue::open_readonly(catalog);
        catalogue::Statement rows = db.prepare(
            "SELECT source_path FROM chunks WHERE source_path <> '' UNION "
            "SELECT source_path FROM quota_items WHERE source_path <> '' ORDER BY 1");
        core::Json sources = core::Json::array();
        while (rows.step()) {
            const std::string path = rows.text(0);
            sources.push_back(
                core::Json{{"source_path", path}, {"sha256", core::sha256_hex("synthetic book " + path)}});
        }
        core::write_file_atomic(catalogue::source_registry_path(),
                                core::dumps_pretty(core::Json{{"sources", std::move(sources)}}) + "\n");
    }

    // The fields a reviewer records on each relation after checking both pages.
    static void add_review_fields(const std::filesystem::path& manifest) {
        core::Json parsed = core::parse_json(core::read_file(manifest));
        for (core::Json& relation : parsed["relations"]) {
            relation["verification_method"] = "HUMAN_PDF_REVIEW";
            relation["reviewer"] = "合成数据复核员";
            relation["reviewed_at"] = "2026-11-30T09:00:00Z";
            relation["source_page"] = relation["source_pages"][1];
        }
        core::write_file_atomic(manifest, core::dumps_pretty(parsed) + "\n");
        catalogue::write_knowledge_scopes(manifest);
    }

    std::filesystem::path with_;
    std::filesystem::path without_;
};

inline double peak_memory_mib() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// What a process does once, measured afresh: a benchmark runs itself again
// as child processes, each way `rounds` times, the ways alternated round by
// round and their order swapped every other round, so that a change of the
// machine's load reaches both alike. A child gets the parent's arguments and
// its way's own, and prints one line "first figures: <name>=<value> ...".
struct ProcessWay {
    std::string name;
    std::vector<std::string> arguments;
};

inline constexpr const char* FIRST_FIGURES = "first figures:";

inline void print_first_figures(const std::vector<std::pair<std::string, double>>& figures) {
    std::cout << FIRST_FIGURES;
    for (const auto& [name, value] : figures) std::cout << " " << name << "=" << value;
    std::cout << std::endl;
}

// The child's figures, or none when it failed or printed none.
inline std::optional<std::vector<std::pair<std::string, double>>> run_child(const std::vector<std::string>& arguments) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        std::vector<char*> argv;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::size_t at = output.rfind(FIRST_FIGURES);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) {
        std::cout << "  child failed:\n" << output << "\n";
        return std::nullopt;
    }
    std::istringstream line(output.substr(at + std::string(FIRST_FIGURES).size()));
    std::vector<std::pair<std::string, double>> figures;
    std::string word;
    while (line >> word) {
        const std::size_t eq = word.find('=');
        if (eq == std::string::npos) break;
        figures.emplace_back(word.substr(0, eq), std::atof(word.c_str() + eq + 1));
    }
    return figures;
}

// Runs the children and prints, per figure, each way's median (and range)
// and the ratio of each later way to the first, to two decimals.
inline bool alternate_in_processes(const std::vector<std::string>& arguments, const std::vector<ProcessWay>& ways,
                                   int rounds) {
    std::vector<std::map<std::string, std::vector<double>>> figures(ways.size());
    std::vector<std::string> order_of_names;
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < ways.size(); ++k) {
            const std::size_t w = r % 2 == 0 ? k : ways.size() - 1 - k;
            std::vector<std::string> child = arguments;
            child.insert(child.end(), ways[w].arguments.begin(), ways[w].arguments.end());
            const auto got = run_child(child);
            if (!got) return false;
            std::cout << "  round " << r + 1 << " " << ways[w].name << ":";
            for (const auto& [name, value] : *got) {
                std::cout << " " << name << " " << value;
                if (std::find(order_of_names.begin(), order_of_names.end(), name) == order_of_names.end())
                    order_of_names.push_back(name);
                figures[w][name].push_back(value);
            }
            std::cout << std::endl;
        }
    }
    std::cout << "\n" << rounds << " fresh processes each way, alternated:\n";
    for (const std::string& name : order_of_names) {
        std::cout << "  " << name << ":";
        for (std::size_t w = 0; w < ways.size(); ++w) {
            const std::vector<double>& v = figures[w][name];
            std::cout << "  " << ways[w].name << " median " << std::fixed << std::setprecision(1)
                      << percentile(v, 0.5) << " (" << percentile(v, 0.0) << "-" << percentile(v, 1.0) << ")";
        }
        const double base = percentile(figures[0][name], 0.5);
        for (std::size_t w = 1; w < ways.size(); ++w) {
            std::cout << "  " << ways[w].name << " / " << ways[0].name << " " << std::setprecision(2)
                      << (base > 0 ? percentile(figures[w][name], 0.5) / base : 0.0);
        }
        std::cout << std::setprecision(1) << "\n";
    }
    return true;
}

// The flags that choose an arm of the manifest comparison below: the parent
// sets them per child and passes every other flag on.
inline bool chooses_manifest_arm(std::string_view flag) {
    return flag == "--first-rounds" || flag == "--scopes" || flag == "--first-only";
}

// First uses in fresh processes, the whole manifest read against its index
// by scope, alternated round by round.
inline bool alternate_manifest_readings(const std::vector<std::string>& arguments, int rounds) {
    return alternate_in_processes(
        arguments,
        {{"whole", {"--scopes", "0", "--first-only", "1"}}, {"by-scope", {"--scopes", "1", "--first-only", "1"}}},
        rounds);
}

// Every difference of two results as key paths; "timing" keys are left out
// at any depth, since no two runs take the same time.
inline void differences(const core::Json& a, const core::Json& b, const std::string& path,
                        std::vector<std::string>& out) {
    if (a.type() != b.type()) {
        out.push_back(path + " (type)");
    } else if (a.is_object()) {
        std::vector<std::string> keys_a, keys_b;
        for (auto it = a.begin(); it != a.end(); ++it) keys_a.push_back(it.key());
        for (auto it = b.begin(); it != b.end(); ++it) keys_b.push_back(it.key());
        if (keys_a != keys_b) out.push_back(path + " (keys)");
        for (const std::string& key : keys_a) {
            if (key == "timing") continue;
            if (b.contains(key)) differences(a[key], b[key], path + "/" + key, out);
        }
    } else if (a.is_array()) {
        if (a.size() != b.size()) out.push_back(path + " (size)");
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
            differences(a[i], b[i], path + "/" + std::to_string(i), out);
    } else if (a != b) {
        out.push_back(path);
    }
}

}  // namespace yh::bench
