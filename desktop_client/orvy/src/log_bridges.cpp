/*
 * Routes Qt's messages and the basic library's failed checks into the program's log channel.
 * installLogBridges sets both handlers, and main calls it once its loggers are added.
 */
#include <orvy/log_bridges.h>

#include <orvy/orvy_log.h>

#include <basic/sprintf.h>

#include <QMessageLogContext>

namespace orvy {

namespace {

// A fatal message, and any type not listed, falls through to EMERG.
logging::logLvl_t levelOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return logging::DEBUG;
    case QtInfoMsg:
        return logging::INFO;
    case QtWarningMsg:
        return logging::WARN;
    case QtCriticalMsg:
        return logging::ERROR;
    case QtFatalMsg:
        break;
    }
    return logging::EMERG;
}

} // namespace

void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString function =
        context.function != nullptr ? QString::fromUtf8(context.function) : QString();
    // The line is the message followed by the function in brackets, such as " disk full [void
    // f()]", in the local 8-bit encoding.
    const std::string text =
        QStringLiteral(" %1 [%2]").arg(message, function).toLocal8Bit().toStdString();
    const char* file = context.file != nullptr ? context.file : "Qt";
    // "%" as the format: a "%" in Qt's text is printed as it is.
    getLogChannel().log(levelOf(type), file, context.line, "%", text);
}

void checkFailedHandler(const std::string& file, unsigned int line, const std::string& text)
{
    // The line number is narrowed to int for the channel's log call.
    getLogChannel().log(logging::EMERG, file, static_cast<int>(line), "%", text);
}

void installLogBridges()
{
    qInstallMessageHandler(qtMessageHandler);
    basic::setCheckHandler(checkFailedHandler);
}

} // namespace orvy
