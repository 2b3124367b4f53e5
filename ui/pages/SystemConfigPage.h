/*
 * Builds the system-configuration page as a parentless widget for the caller to own.
 */
#pragma once

#include "ui/PageContext.h"

class QWidget;

namespace fenmoor::ui {

QWidget* createSystemConfigPage(PageContext context);

}  // namespace fenmoor::ui
