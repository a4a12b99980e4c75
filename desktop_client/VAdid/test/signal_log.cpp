/*
 * Connects every signal the sender declares beyond QObject's own to one private slot, which
 * appends the emitting signal's name, so take() returns emissions in order.
 */
#include "signal_log.h"

#include <QMetaMethod>

namespace vadid_test {

SignalLog::SignalLog(QObject* sender)
    : sender_(sender)
{
    const QMetaObject* meta = sender->metaObject();
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("record()"));
    // Starting at QObject's method count skips destroyed() and the other base-class signals.
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal)
            connect(sender, method, this, slot);
    }
}

QStringList SignalLog::take()
{
    QStringList out;
    out.swap(names_);
    return out;
}

void SignalLog::record()
{
    names_.append(QString::fromLatin1(sender_->metaObject()->method(senderSignalIndex()).name()));
}

} // namespace vadid_test
