#pragma once

#include "ui/PageContext.h"

class QWidget;

namespace fenmoor::ui {

QWidget* createFaultLogPage(PageContext context);

} // namespace fenmoor::ui
