import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4

// A tool button without a background of its own (the title-bar buttons).
ButtonStyle {
    background: Item {}
}
