/*
 * Declares a factory that takes a PageContext and returns a QWidget pointer.
 */
#pragma once

#include "ui/PageContext.h"

// A forward declaration is enough for a pointer return type.
class QWidget;

namespace fenmoor::ui {

QWidget* createTemperaturePage(PageContext context);

}  // namespace fenmoor::ui
