/*
 * Declares the function that returns the multi-joint page as a QWidget.
 */
#pragma once

#include "ui/PageContext.h"

class QWidget;

namespace fenmoor::ui {

QWidget* createMultiJointPage(PageContext context);

}  // namespace fenmoor::ui
