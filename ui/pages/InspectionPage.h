/*
 * Declares the factory that builds the inspection page from a PageContext.
 */
#pragma once

#include "ui/PageContext.h"

class QWidget;

namespace fenmoor::ui {

QWidget* createInspectionPage(PageContext context);

}  // namespace fenmoor::ui
