// Shotcut's entry for the frei0r module vyr_threshold.so: Shotcut lists a
// filter only when a folder like this one is in its qml/filters folder and MLT
// has the service named here.
import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    objectName: 'vyr_threshold'
    name: qsTr('Vyr FX Threshold')
    keywords: qsTr('person black white photocopy grain scanlines background', 'search keywords for the Vyr FX Threshold video filter') + ' vyr fx threshold'
    mlt_service: 'frei0r.vyr_threshold'
    qml: 'ui.qml'
}
