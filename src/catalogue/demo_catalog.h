#pragma once
// The synthetic demo catalogue: a small schema-3 catalogue whose every record
// is invented, so the program can be tried without the real data.

#include <filesystem>
#include <string>
#include <vector>

namespace yh::catalogue {

inline constexpr int DEMO_APPLICATION_ID = 1447777346;  // "VKTB"

// "demo_catalog.sqlite" in the "demo" folder of the per-user data folder.
std::filesystem::path default_demo_path();

// Writes the demo catalogue to a temporary file beside the output
// ("<output>.tmp"), checks it with PRAGMA quick_check and moves it over the
// output. Returns the absolute output path. On failure the existing output
// is left as it was.
std::filesystem::path build_demo_catalog(const std::filesystem::path& output);

// One description per discipline that the demo catalogue answers whole (a
// quota's name with a quantity): the welcome card's examples while the demo
// catalogue is the one in use.
std::vector<std::string> demo_example_descriptions();

}  // namespace yh::catalogue
