#pragma once

namespace fenmoor::ui {

// The window asks for the Windows families "Microsoft YaHei UI", "Microsoft YaHei"
// and "Consolas"; map them to installed families so Chinese never shows as boxes.
// Call once after the QApplication exists and before the first widget is built.
void installFontSubstitutions();

}  // namespace fenmoor::ui
