// The start-up benchmark's baseline: a QApplication that shows one Qt Quick Controls 1 window
// of the login window's size and title "Baseline - Window", and runs until it is ended.
#include <QApplication>
#include <QQmlApplicationEngine>

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    QApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick 2.15\n"
                    "import QtQuick.Controls 1.4\n"
                    "ApplicationWindow {\n"
                    "    title: \"Baseline - Window\"\n"
                    "    width: 401; height: 561; visible: true\n"
                    "    Label { anchors.centerIn: parent; text: \"Baseline\" }\n"
                    "}\n");
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
