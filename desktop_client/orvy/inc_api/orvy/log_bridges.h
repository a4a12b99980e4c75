#pragma once
// Qt's own messages and failed checks of this program go to its log (module "Orvy").
//
// A Qt message is logged as " <message> [<function>]" (the function empty when Qt gives none),
// at the source position Qt gives, or file "Qt" when it gives none; by its type: debug at
// DEBUG, info at INFO, warning at WARN, critical at ERROR, fatal and any other at EMERG. The
// handler does not end the process: Qt does so after a fatal message.
// A failed check is logged at EMERG with the check's own file and line; the check reporter
// ends the process afterwards.

#include <QString>
#include <QtGlobal>

#include <string>

class QMessageLogContext;

namespace orvy {

void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
void checkFailedHandler(const std::string& file, unsigned int line, const std::string& text);

// Installs both: Qt's message handler, and the check handler of the deliverable this is linked
// into.
void installLogBridges();

} // namespace orvy
