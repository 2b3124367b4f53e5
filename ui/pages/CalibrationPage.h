/*
 * Declares the factory for the page that runs axis calibrations.
 */
#pragma once

#include "ui/PageContext.h"

class QWidget;

namespace fenmoor::ui {

QWidget* createCalibrationPage(PageContext context);

}  // namespace fenmoor::ui
