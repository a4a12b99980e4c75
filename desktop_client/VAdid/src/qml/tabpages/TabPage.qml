import QtQuick 2.15

// A page of the main window's tab area; the header shows its tabText while it is current.
Item {
    property string tabText
}
