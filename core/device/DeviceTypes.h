#pragma once

// The plain drive records live with the codec that exchanges them.
#include "core/protocol/DeviceTypes.h"
