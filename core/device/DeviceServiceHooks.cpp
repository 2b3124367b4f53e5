// Placeholder bodies of the procedures that live in files of their own.
//
// The core (construction, send path, dispatcher, session close) calls these
// hooks. Each block below does the "nothing is running" answer of its area, so
// the core builds and behaves correctly before the procedure exists. Whoever
// builds an area defines its functions in the area's own file and deletes the
// block here; the linker reports a block left behind as a duplicate symbol.

#include "core/device/DeviceService.h"

namespace fenmoor {



}  // namespace fenmoor
