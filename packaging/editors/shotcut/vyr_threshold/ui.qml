// Shotcut's controls for the frei0r module vyr_threshold.so. MLT takes frei0r
// parameters by the module's own names, and string parameters by the module's
// own option names; the tables below hold exactly those.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

Item {
    // Every parameter with the module's default.
    readonly property var defaults: ({
            'Threshold': 0.5,
            'BG Threshold': 0.38,
            'Grain': 0.55,
            'BG Color': 'Red',
            'Background': 0,
            'Scanlines': 0.5,
            'Mix': 1,
            'Person': 'Auto',
            'Edge Soft': 0.25
        })
    // The option names of the string parameters, in the module's order.
    readonly property var options: ({
            'BG Color': ['Red', 'Blue', 'Green', 'Yellow', 'Magenta', 'Orange', 'White'],
            'Person': ['Auto', 'AI Person', 'Input Alpha', 'Whole Frame']
        })
    readonly property var sliders: [thresholdSlider, bgThresholdSlider, grainSlider, scanlinesSlider, mixSlider, edgeSoftSlider]
    property bool updating: false

    function setControls() {
        updating = true;
        for (var i = 0; i < sliders.length; ++i)
            sliders[i].value = filter.getDouble(sliders[i].parameter) * 100;
        bgColorCombo.currentIndex = Math.max(0, options['BG Color'].indexOf(filter.get('BG Color')));
        personCombo.currentIndex = Math.max(0, options['Person'].indexOf(filter.get('Person')));
        transparentCheck.checked = filter.getDouble('Background') >= 0.5;
        updating = false;
    }

    function setValue(name, value) {
        if (!updating)
            filter.set(name, value);
    }

    width: 350
    height: 360
    Component.onCompleted: {
        if (filter.isNew) {
            for (var name in defaults)
                filter.set(name, defaults[name]);
            filter.savePreset(Object.keys(defaults));
        }
        setControls();
    }

    GridLayout {
        anchors.fill: parent
        anchors.margins: 8
        columns: 3

        Label {
            text: qsTr('Preset')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.Preset {
            Layout.columnSpan: 2
            parameters: Object.keys(defaults)
            onPresetSelected: setControls()
        }

        Label {
            text: qsTr('Threshold')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: thresholdSlider

            readonly property string parameter: 'Threshold'

            minimumValue: 0
            maximumValue: 100
            suffix: ' %'
            onValueChanged: setValue(parameter, value / 100)
        }

        Shotcut.UndoButton {
            onClicked: thresholdSlider.value = defaults[thresholdSlider.parameter] * 100
        }

        Label {
            text: qsTr('BG Threshold')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: bgThresholdSlider

            readonly property string parameter: 'BG Threshold'

            minimumValue: 0
            maximumValue: 100
            suffix: ' %'
            onValueChanged: setValue(parameter, value / 100)
        }

        Shotcut.UndoButton {
            onClicked: bgThresholdSlider.value = defaults[bgThresholdSlider.parameter] * 100
        }

        Label {
            text: qsTr('Grain')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: grainSlider

            readonly property string parameter: 'Grain'

            minimumValue: 0
            maximumValue: 100
            suffix: ' %'
            onValueChanged: setValue(parameter, value / 100)
        }

        Shotcut.UndoButton {
            onClicked: grainSlider.value = defaults[grainSlider.parameter] * 100
        }

        Label {
            text: qsTr('BG Color')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ComboBox {
            id: bgColorCombo

            implicitWidth: 180
            model: options['BG Color']
            onActivated: setValue('BG Color', options['BG Color'][currentIndex])
        }

        Shotcut.UndoButton {
            onClicked: {
                bgColorCombo.currentIndex = options['BG Color'].indexOf(defaults['BG Color']);
                setValue('BG Color', defaults['BG Color']);
            }
        }

        Item {
            width: 1
        }

        CheckBox {
            id: transparentCheck

            text: qsTr('Transparent background')
            onToggled: setValue('Background', checked ? 1 : 0)
        }

        Shotcut.UndoButton {
            onClicked: {
                transparentCheck.checked = defaults['Background'] >= 0.5;
                setValue('Background', defaults['Background']);
            }
        }

        Label {
            text: qsTr('Scanlines')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: scanlinesSlider

            readonly property string parameter: 'Scanlines'

            minimumValue: 0
            maximumValue: 100
            suffix: ' %'
            onValueChanged: setValue(parameter, value / 100)
        }

        Shotcut.UndoButton {
            onClicked: scanlinesSlider.value = defaults[scanlinesSlider.parameter] * 100
        }

        Label {
            text: qsTr('Mix')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: mixSlider

            readonly property string parameter: 'Mix'

            minimumValue: 0
            maximumValue: 100
            suffix: ' %'
            onValueChanged: setValue(parameter, value / 100)
        }

        Shotcut.UndoButton {
            onClicked: mixSlider.value = defaults[mixSlider.parameter] * 100
        }

        Label {
            text: qsTr('Person')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ComboBox {
            id: personCombo

            implicitWidth: 180
            model: options['Person']
            onActivated: setValue('Person', options['Person'][currentIndex])
        }

        Shotcut.UndoButton {
            onClicked: {
                personCombo.currentIndex = options['Person'].indexOf(defaults['Person']);
                setValue('Person', defaults['Person']);
            }
        }

        Label {
            text: qsTr('Edge Soft')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: edgeSoftSlider

            readonly property string parameter: 'Edge Soft'

            minimumValue: 0
            maximumValue: 100
            suffix: ' %'
            onValueChanged: setValue(parameter, value / 100)
        }

        Shotcut.UndoButton {
            onClicked: edgeSoftSlider.value = defaults[edgeSoftSlider.parameter] * 100
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
