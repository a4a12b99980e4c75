import QtQuick 2.15

// The light design.
DesignBase {
    imageFolder: "qrc:///graphics_bright/"

    f_01: "#7acfe6"
    f_02: "#009dc3"
    f_03: "#e6e6e6"
    f_04: "#5a5a55"
    f_05: "#ffffff"
    f_06: "#000000"
    f_07: "#bebebe"
    f_08: "#f0f0f0"
    f_09: "#ff0000"
    f_10: "#ef8104"
    f_11: "#b3ce52"
    f_12: "#7dba19"
    f_13: "#373737"
    f_14: "#a0ffffff"

    darkColor: f_04
    darkColorPressed: "#262628"
    textOnDarkColor: f_05
    buttonBackground: f_04
    buttonTextNormal: f_05
    buttonTextHovered: f_01
    buttonTextPressed: f_01
}
