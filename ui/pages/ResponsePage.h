/*
 * Declares the factory for the reply table; the caller owns the page.
 */
#pragma once

#include "ui/PageContext.h"

class QWidget;

namespace fenmoor::ui {

QWidget* createResponsePage(PageContext context);

}  // namespace fenmoor::ui
