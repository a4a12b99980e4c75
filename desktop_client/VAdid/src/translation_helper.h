#pragma once
// An always empty text that every translated QML text appends: the UI engine emits
// translationTriggerChanged on a language change, and every such binding re-evaluates against
// the newly installed catalog. GUI thread only.

#include <QObject>
#include <QString>

class CTranslationHelper : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString translationTrigger READ translationTrigger NOTIFY translationTriggerChanged)

public:
    explicit CTranslationHelper(QObject* parent = nullptr) : QObject(parent) {}

    QString translationTrigger() const { return QString(""); }

signals:
    void translationTriggerChanged();
};
