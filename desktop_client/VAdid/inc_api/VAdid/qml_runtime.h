#pragma once
// Settings of the QML runtime that must be made before the first QML engine exists.

#include <VAdid/vadid_export.h>

namespace dc_gui {

// The QML engine interprets its JavaScript instead of compiling hot functions to machine code.
// The windows' bindings and handlers run a few times each; compiling them costs more than it
// saves, mostly in the page-protection changes of every compiled function, which a virtual
// machine pays with a flush on every core. A value the environment sets for
// QV4_FORCE_INTERPRETER or QV4_JIT_CALL_THRESHOLD is left as it is. Call before the first
// QML engine is made.
VADID_EXPORT void useQmlInterpreter();

} // namespace dc_gui
