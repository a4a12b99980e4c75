import QtQuick 2.15
import QtTest 1.2
import design 1.0
import misc 1.0

Item {
    property QtObject design: DesignWhite {}
    property VirtualGeometry layout: VirtualGeometry {}

    NativeRenderedText {
        id: message
        text: qsTranslate("main", "Unable to connect to server.") + translationHelper.translationTrigger
    }
    NativeRenderedText {
        id: question
        text: qsTranslate("main", "Account already in use!\nForce login?") + translationHelper.translationTrigger
    }

    TestCase {
        name: "Retranslation"

        function cleanup() { catalogs.install("") }

        function test_language_change_retranslates_bound_texts() {
            compare(message.text, "Unable to connect to server.", "no catalog: the key")
            verify(catalogs.install("de"))
            compare(message.text, "Keine Verbindung zum Server möglich.")
            compare(question.lineCount, 2)
            verify(catalogs.install("en"))
            compare(message.text, "Unable to connect to the server.")
            verify(catalogs.install("ru"))
            compare(message.text, "Не удаётся подключиться к серверу.")
        }
    }
}
