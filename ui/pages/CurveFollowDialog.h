#pragma once

#include "ui/PageContext.h"

class QDialog;
class QWidget;

namespace fenmoor::ui {

// The motion page's sine-follow dialog (torque, position or velocity sine),
// a child of page that closing only hides. Shows and raises the page's dialog,
// building it on the first call; returns it.
QDialog* showCurveDialog(PageContext context, QWidget* page);

}  // namespace fenmoor::ui
