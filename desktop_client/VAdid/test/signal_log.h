#pragma once
// Records the names of an object's own signals (those its class and its bases up to, not
// including, QObject declare) in the order they are emitted.

#include <QObject>
#include <QStringList>

namespace vadid_test {

class SignalLog : public QObject
{
    Q_OBJECT

public:
    explicit SignalLog(QObject* sender);

    // The names recorded so far; forgets them.
    QStringList take();

private slots:
    void record();

private:
    QObject* sender_;
    QStringList names_;
};

} // namespace vadid_test
