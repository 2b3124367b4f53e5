/*
 * Declares the factory for the page that collects a device's identity.
 */
#pragma once

#include "ui/PageContext.h"

class QWidget;

namespace fenmoor::ui {

QWidget* createIdentityPage(PageContext context);

}  // namespace fenmoor::ui
