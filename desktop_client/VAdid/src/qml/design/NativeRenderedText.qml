import QtQuick 2.15

// The text element of the interface. Texts come from users, the server and the network
// (caller names, server names, versions): they are shown as they are, never as markup.
Text {
    renderType: Text.NativeRendering
    textFormat: Text.PlainText
    font.family: design.fontFamily
}
