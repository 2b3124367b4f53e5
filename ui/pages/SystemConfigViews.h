#pragma once

#include "ui/PageContext.h"

class QWidget;

namespace fenmoor::ui {

// The two views of the system-configuration page. Each returns a parentless
// widget carrying the boolean property "dirty" (unwritten edits); the page
// keeps exactly one of them and builds the other anew on every switch.

// The compact legacy parameter set (ids 7..15), for the debugger role.
QWidget* createV3Page(PageContext context);
// The full system-parameter catalogue, for the administrator role.
QWidget* createAdminPage(PageContext context);

}  // namespace fenmoor::ui
