/*
 * Declares the factory that builds the motion page from a PageContext.
 */
#pragma once

#include "ui/PageContext.h"

class QWidget;

namespace fenmoor::ui {

QWidget* createMotionPage(PageContext context);

}  // namespace fenmoor::ui
