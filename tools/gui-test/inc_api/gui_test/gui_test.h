#pragma once
// Support of the GUI test programs (kvo_add_gui_test): the program's main creates a
// QApplication and installs a message handler under which any QML warning (a binding or
// script error, a failed component, console.warn) fails the running test; a warning outside a
// test fails the program.

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace gui_test {

// Waits, handling events, until the condition holds or the bound passes; the condition's
// last value.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds bound = std::chrono::seconds(30));

// Waits (bounded) until the desktop has a system tray (the runner's TRAY option starts one).
bool waitForSystemTray(std::chrono::milliseconds bound = std::chrono::seconds(30));

// While one exists, QML warnings matching a pattern are collected instead of failing the
// test (for the test of a QML error path).
class ExpectedQmlWarnings
{
public:
    explicit ExpectedQmlWarnings(const QString& pattern);
    ~ExpectedQmlWarnings();
    ExpectedQmlWarnings(const ExpectedQmlWarnings&) = delete;
    ExpectedQmlWarnings& operator=(const ExpectedQmlWarnings&) = delete;
    QStringList seen() const;
};

// Whether a Qt message is a QML warning (exposed for the guard's own test).
bool isQmlWarning(const QString& category, const char* file, const QString& text);

} // namespace gui_test
