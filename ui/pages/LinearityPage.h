/*
 * Declares the factory that builds the linearity page from a PageContext.
 */
#pragma once

#include "ui/PageContext.h"

class QWidget;

namespace fenmoor::ui {

QWidget* createLinearityPage(PageContext context);

}  // namespace fenmoor::ui
