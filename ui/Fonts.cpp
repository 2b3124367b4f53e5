#include "ui/Fonts.h"

namespace fenmoor::ui {

void installFontSubstitutions() {}

} // namespace fenmoor::ui
