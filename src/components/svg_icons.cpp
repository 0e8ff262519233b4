/*
 * Produces tinted icons through a small least-recently-used cache. svg_icon wraps svg_pixmap,
 * which searches the list and calls render on a miss; render reads the file, replaces the colour
 * text and paints. The list is shared by all callers and has no lock.
 */
#include "components/svg_icons.h"

#include <QPainter>
#include <QSvgRenderer>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <optional>
#include <string>
#include <tuple>

#include "components/widget_text.h"
#include "core/text.h"
#include "foundation/paths.h"

namespace yh::components {

namespace {

// Name, colour and size together form the key.
struct CacheEntry {
    QString name;
    QString color;
    int size = 0;
    QPixmap pixmap;
};

// Most recently used first.
std::list<CacheEntry>& cache() {
    static std::list<CacheEntry> entries;
    return entries;
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file is normal here, so only a real read error (bad) or invalid text
    // counts as failure.
    if (in.bad() || !core::is_valid_utf8(content)) return std::nullopt;
    return content;
}

QPixmap render(const QString& name, const QString& color, int size) {
    // Size 17 gives a 34 by 34 pixmap, and a negative size counts as 0.
    const int pixels = std::max(0, size) * 2;
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    const std::filesystem::path file = foundation::resource_path({"assets", "icons", utf8(name) + ".svg"});
    // With an error code the check returns false on a file system error instead of throwing.
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return pixmap;
    const std::optional<std::string> content = read_utf8_file(file);
    if (!content) return pixmap;
    const std::string tinted = core::replace_all(*content, "currentColor", utf8(color));
    QSvgRenderer renderer(QByteArray(tinted.data(), static_cast<qsizetype>(tinted.size())));
    if (!renderer.isValid()) return pixmap;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    painter.end();
    // Set after painting, because a ratio of 2 would also scale the painter and the 34-pixel
    // target rectangle would cover 68 pixels.
    pixmap.setDevicePixelRatio(2.0);
    return pixmap;
}

}  // namespace

QPixmap svg_pixmap(const QString& name, const QString& color, int size) {
    std::list<CacheEntry>& entries = cache();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->size == size && it->name == name && it->color == color) {
            // Splicing relinks the node at the front without copying it, which keeps the list in
            // order of use.
            entries.splice(entries.begin(), entries, it);
            return entries.front().pixmap;
        }
    }
    // The new entry goes in at the front and trimming takes from the back, so the 129th entry
    // pushes out the least recently used one and never itself.
    entries.push_front(CacheEntry{name, color, size, render(name, color, size)});
    while (entries.size() > static_cast<std::size_t>(SVG_ICON_CACHE_SIZE)) entries.pop_back();
    return entries.front().pixmap;
}

QIcon svg_icon(const QString& name, const QString& color, int size) { return QIcon(svg_pixmap(name, color, size)); }

int svg_icon_cache_count() { return static_cast<int>(cache().size()); }

}  // namespace yh::components
