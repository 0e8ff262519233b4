/*
 * Checks that keeping chunk rows in memory changes no search result and does not outlast a change
 * to the catalogue file. One test compares complete search results with keeping switched off and
 * on; the other edits the file between lookups. The switch acts beyond a single call, so each test
 * sets it before relying on it.
 */
#include "catalogue/scans/chunk_rows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/search.h"
#include "catalogue/store.h"
#include "core/json.h"
#include "fixtures/fixture_catalog.h"
#include "support/support.h"

namespace yh::catalogue {
namespace {

namespace fs = std::filesystem;
using core::Json;
using OptText = std::optional<std::string>;

Json searched(const std::string& text, const OptText& discipline) {
    Json result = search_catalog(text, "2025", std::string("2024"), discipline, 8);
    // The timing differs from run to run and would defeat the comparison of the dumped text.
    result.erase("timing");
    return result;
}

TEST(ChunkRows, KeptRowsGiveTheSearchesTheirOwnResults) {
    test::TempDir dir;
    const fs::path path = test::build_fixture_catalog(dir / "fixture.sqlite");
    // search_catalog takes no path, so the environment variable leads it to this test's own
    // catalogue.
    test::ScopedEnv db("HENGLAN_QUOTA_DB", path.string());
    const std::vector<std::pair<std::string, OptText>> searches = {
        {"人工挖沟槽 三类土 深度2.5m", std::string("building")},
        {"屋面卷材防水 SBS 热熔", std::nullopt},
        {"JDG20电气配管暗配", std::string("installation")},
        {"水泥稳定碎石基层 厚度20cm", std::string("municipal")},
        {"混凝土", std::nullopt},
    };
    for (const auto& [text, discipline] : searches) {
        // The result without kept rows is taken first and serves as the reference for both later
        // searches.
        detail::use_kept_chunk_rows_for_testing(false);
        const std::string read = searched(text, discipline).dump();
        detail::use_kept_chunk_rows_for_testing(true);
        EXPECT_EQ(searched(text, discipline).dump(), read) << text;  // rows read and kept
        EXPECT_EQ(searched(text, discipline).dump(), read) << text;  // rows taken from memory
    }
}

TEST(ChunkRows, RowsOfAChangedFileAreReadAgain) {
    test::TempDir dir;
    const fs::path path = test::build_fixture_catalog(dir / "fixture.sqlite");
    detail::use_kept_chunk_rows_for_testing(true);
    // Each call opens a new connection and a new ChunkRowCache, so anything remembered between
    // calls is held outside both. The title is copied out before the cache that owns the rows goes
    // away.
    const auto title_of = [&](const std::string& id) {
        const Connection db = open_readonly(path);
        detail::ChunkRowCache rows(db);
        const std::vector<Json>& found = rows.rows(id);
        return found.empty() ? std::string("(none)") : core::get_text(found.front(), "title");
    };
    const std::string before = title_of("quota:25001:6");
    EXPECT_NE(before, "(none)");
    EXPECT_EQ(title_of("quota:25001:6"), before);
    // Asking for the absent id before it is inserted matters: if the empty answer were kept too
    // long, the last check would still get (none).
    EXPECT_EQ(title_of("no-such-chunk"), "(none)");
    {
        // The block closes the writer before the file time is changed, so a write on closing
        // cannot replace the new time.
        Connection writer = open_for_writing(path);
        writer.exec("UPDATE chunks SET title = '改写后的标题' WHERE chunk_id = 'quota:25001:6'");
        writer.exec("INSERT INTO chunks (chunk_id, chunk_type, edition, discipline, title) VALUES "
                    "('no-such-chunk', 'quota_item', '2025', 'building', '新增')");
    }
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
    EXPECT_EQ(title_of("quota:25001:6"), "改写后的标题");
    EXPECT_EQ(title_of("no-such-chunk"), "新增");
}

}  // namespace
}  // namespace yh::catalogue
