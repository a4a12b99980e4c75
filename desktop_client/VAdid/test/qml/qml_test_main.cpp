// Runs the QML unit tests of the design, the controls and the geometry against the compiled
// resources, with the two context objects the controls use: the translation trigger and a
// catalog switch that installs a catalog from ":/locales" as the settings do.
#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTranslator>
#include <QtQuickTest>

#include <memory>

class TranslationTrigger : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString translationTrigger READ translationTrigger NOTIFY translationTriggerChanged)

public:
    QString translationTrigger() const { return QString(); }

signals:
    void translationTriggerChanged();
};

class CatalogSwitch : public QObject
{
    Q_OBJECT

public:
    explicit CatalogSwitch(TranslationTrigger& trigger) : trigger_(trigger) {}

    // Installs the catalog of the language code ("" for none) and retranslates.
    Q_INVOKABLE bool install(const QString& code)
    {
        if (translator_)
            QCoreApplication::removeTranslator(translator_.get());
        translator_.reset();
        bool loaded = true;
        if (!code.isEmpty()) {
            translator_ = std::make_unique<QTranslator>();
            loaded = translator_->load(QStringLiteral(":/locales/VAdid_%1.qm").arg(code));
            QCoreApplication::installTranslator(translator_.get());
        }
        emit trigger_.translationTriggerChanged();
        return loaded;
    }

private:
    TranslationTrigger& trigger_;
    std::unique_ptr<QTranslator> translator_;
};

class Setup : public QObject
{
    Q_OBJECT

public:
    Setup() : catalogs_(trigger_) {}

public slots:
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral(":/qml"));
        engine->rootContext()->setContextProperty(QStringLiteral("translationHelper"), &trigger_);
        engine->rootContext()->setContextProperty(QStringLiteral("catalogs"), &catalogs_);
    }

private:
    TranslationTrigger trigger_;
    CatalogSwitch catalogs_;
};

QUICK_TEST_MAIN_WITH_SETUP(vadid_qml, Setup)

#include "qml_test_main.moc"
