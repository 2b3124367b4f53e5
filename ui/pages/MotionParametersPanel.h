#pragma once

#include "ui/PageContext.h"

class QWidget;

namespace fenmoor::ui {

// The motion page's fixed-target card: the control mode the drive reports and
// five remembered values sent as one constant program. A child of page.
QWidget* createMotionParametersPanel(PageContext context, QWidget* page);

}  // namespace fenmoor::ui
