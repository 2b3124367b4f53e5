/*
 * Maps the window's system menu commands to action names and works out which background items
 * carry a check.
 */
#include "ui/SystemMenu.h"

namespace fenmoor::ui::systemmenu {

QString actionName(int id)
{
    switch (id) {
    case releaseNotesItem: return QStringLiteral("releaseNotesAction");
    case defaultItem: return QStringLiteral("backgroundDefaultAction");
    case graphiteItem: return QStringLiteral("backgroundGraphiteAction");
    case forestItem: return QStringLiteral("backgroundForestAction");
    case plumItem: return QStringLiteral("backgroundPlumAction");
    case customItem: return QStringLiteral("backgroundCustomAction");
    case lightItem: return QStringLiteral("backgroundLightAction");
    default: return {};
    }
}

// Relies on the handled ids being consecutive, 0x1A11 to 0x1A17, with the version line just below;
// a new item must extend this range.
bool handles(int id) { return id >= releaseNotesItem && id <= lightItem; }

std::array<Check, 6> themeChecks(const QColor& saved, const std::array<QColor, 5>& presetColours)
{
    std::array<Check, 6> checks{};
    bool anyPreset = false;
    for (std::size_t i = 0; i < presetItems.size(); ++i) {
        // A missing action's invalid colour is never a match, even if the saved colour is invalid
        // too.
        const bool matched = presetColours[i].isValid() && presetColours[i] == saved;
        checks[i] = {presetItems[i], matched};
        anyPreset = anyPreset || matched;
    }
    // The sixth entry follows the five presets and is checked exactly when none of them is.
    checks[5] = {customItem, !anyPreset};
    return checks;
}

}  // namespace fenmoor::ui::systemmenu
