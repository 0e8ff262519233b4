/*
 * Redirects the theme's font families to installed Noto and DejaVu faces and builds card fonts
 * from the presentation layer's family lists. The substitutions are global to the application, so
 * they have to be in place before widgets resolve their fonts.
 */
#include "components/fonts.h"

#include <QStringList>

#include "presentation/description_hints.h"

namespace yh::components {

namespace {

QStringList families(const auto& list) {
    QStringList out;
    // A string_view need not end in a null byte, so its length is passed along.
    for (std::string_view family : list) out << QString::fromUtf8(family.data(), static_cast<qsizetype>(family.size()));
    return out;
}

}  // namespace

void install_font_substitutions() {
    const QString serif = QStringLiteral("Noto Serif CJK SC");
    const QString sans = QStringLiteral("Noto Sans CJK SC");
    for (const char* family : {"Source Han Serif SC", "SimSun"}) {
        // insertSubstitution appends to an existing list; clearing it first leaves the SC face as
        // the sole substitute.
        QFont::removeSubstitutions(QString::fromUtf8(family));
        QFont::insertSubstitution(QString::fromUtf8(family), serif);
    }
    for (const char* family : {"Source Han Sans SC", "Microsoft YaHei UI"}) {
        QFont::removeSubstitutions(QString::fromUtf8(family));
        QFont::insertSubstitution(QString::fromUtf8(family), sans);
    }
    QFont::removeSubstitutions(QStringLiteral("Consolas"));
    QFont::insertSubstitutions(QStringLiteral("Consolas"),
                               {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono CJK SC")});
}

QFont card_font(int pixel_size, QFont::Weight weight, bool display) {
    QFont font;
    font.setFamilies(display ? families(presentation::DISPLAY_FONT_FAMILIES)
                             : families(presentation::TEXT_FONT_FAMILIES));
    font.setPixelSize(pixel_size);
    font.setWeight(weight);
    return font;
}

}  // namespace yh::components
