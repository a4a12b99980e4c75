/*
 * Turns off the QML JIT by setting QV4_FORCE_INTERPRETER, unless the environment already sets
 * either JIT variable.
 */
#include <VAdid/qml_runtime.h>

#include <QByteArray>
#include <QtGlobal>

namespace dc_gui {

void useQmlInterpreter()
{
    if (!qEnvironmentVariableIsSet("QV4_FORCE_INTERPRETER") &&
        !qEnvironmentVariableIsSet("QV4_JIT_CALL_THRESHOLD"))
        qputenv("QV4_FORCE_INTERPRETER", QByteArray("1"));
}

} // namespace dc_gui
