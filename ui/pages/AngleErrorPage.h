/*
 * Declares the factory for the page that plots angle errors.
 */
#pragma once

#include "ui/PageContext.h"

class QWidget;

namespace fenmoor::ui {

QWidget* createAngleErrorPage(PageContext context);

}  // namespace fenmoor::ui
