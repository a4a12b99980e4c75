import QtQuick 2.15

// The dark design.
DesignBase {
    imageFolder: "qrc:///graphics_dark/"

    f_01: "#262628"
    f_02: "#ffdd54"
    f_03: "#3e3e3d"
    f_04: "#d9d4d2"
    f_05: "#000000"
    f_06: "#ffffff"
    f_07: "#2e2e2e"
    f_08: "#323232"
    f_09: "#ff0000"
    f_10: "#f0e504"
    f_11: "#b3ce52"
    f_12: "#7dba19"
    f_13: "#373737"
    f_14: "#a0000000"

    darkColor: f_07
    darkColorPressed: f_01
    textOnDarkColor: f_06
    buttonBackground: f_03
    buttonTextNormal: f_06
    buttonTextHovered: f_04
    buttonTextPressed: f_04
}
