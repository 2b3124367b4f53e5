#pragma once

// The items the window adds to its system menu, by their fixed command ids,
// and the appearance action each one triggers. No widgets: the native menu
// (Windows) and the Qt menu that stands in for it elsewhere are both built
// from this table and dispatch through it.

#include <QColor>
#include <QList>
#include <QString>

#include <array>

namespace fenmoor::ui::systemmenu {

inline constexpr int versionItem = 0x1A10;  // greyed, no action
inline constexpr int releaseNotesItem = 0x1A11;
inline constexpr int defaultItem = 0x1A12;
inline constexpr int graphiteItem = 0x1A13;
inline constexpr int forestItem = 0x1A14;
inline constexpr int plumItem = 0x1A15;
inline constexpr int customItem = 0x1A16;
inline constexpr int lightItem = 0x1A17;

// The objectName of the action behind an item; empty for the version line
// and for ids that are not ours.
QString actionName(int id);

// The ids the window handles itself (release notes and the colours); every
// other command, the version line included, goes on to the system.
bool handles(int id);

// The background submenu from top to bottom; the custom item comes after a separator.
inline constexpr std::array<int, 5> presetItems{defaultItem, lightItem, graphiteItem, forestItem, plumItem};

// Which items carry a check for the saved colour: a preset whose colour
// equals it, else the custom item. `presetColours` holds the colours of the
// preset actions in `presetItems` order (invalid when an action is missing).
struct Check {
    int id;
    bool checked;
};
std::array<Check, 6> themeChecks(const QColor& saved, const std::array<QColor, 5>& presetColours);

}  // namespace fenmoor::ui::systemmenu
