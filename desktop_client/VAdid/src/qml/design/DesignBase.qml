import QtQuick 2.15

// What both designs have in common: the names of the colours and the image path.
QtObject {
    property string imageFolder

    property color f_01
    property color f_02
    property color f_03
    property color f_04
    property color f_05
    property color f_06
    property color f_07
    property color f_08
    property color f_09
    property color f_10
    property color f_11
    property color f_12
    property color f_13
    property color f_14

    property color colorBackground: f_05
    property color darkColor
    property color darkColorPressed
    property color textOnDarkColor
    property color buttonBackground
    property color buttonTextNormal
    property color buttonTextDefault: f_02
    property color buttonTextHovered
    property color buttonTextPressed

    readonly property string fontFamily: "Open Sans"

    // The design's image of that base name: the double-size file when bUseHighRes is true.
    function getImage(baseName, bUseHighRes) {
        if (!baseName)
            return ""
        return imageFolder + baseName + (bUseHighRes ? "@2x.png" : ".png")
    }
}
