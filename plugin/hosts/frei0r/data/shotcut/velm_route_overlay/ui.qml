// The Velm Walk route overlay on a video clip: the package's folder, the
// timing and the map. The filter's time starts at the clip's in point, so for
// GPX Timestamps Clip Start goes back by the in point (the route then lines
// up with a trimmed clip of the package's own video); Clip Duration is the
// clip's length. Both follow the filter's in and out points.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Dialogs 1.2
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

Item {
    id: root

    width: 350
    height: 420

    property var timings: ['GPX Timestamps', 'Clip Duration']
    property var appearances: ['Light', 'Dark']
    property var positions: ['Top Left', 'Top Right', 'Bottom Left', 'Bottom Right', 'Center']
    property var sizes: ['Small', 'Medium', 'Large']
    property var corners: ['Square', 'Rounded', 'Very Rounded']
    property var opacities: ['50%', '75%', '90%', '100%']

    function indexOf(values, text, fallback) {
        var i = values.indexOf(text);
        return i < 0 ? fallback : i;
    }

    function setClipTiming() {
        filter.set('Host Time Unit', '1');
        var gpx = filter.get('Route Timing') !== 'Clip Duration';
        filter.set('Clip Start', String(gpx ? -filter.in / profile.fps : 0));
        filter.set('Clip Duration', String(filter.duration / profile.fps));
    }

    function showPackage() {
        var path = filter.get('filename');
        packageLabel.text = path ? path.replace(/\/manifest\.json$/, '').split('/').pop() : 'No route package selected';
    }

    Component.onCompleted: {
        if (filter.isNew) {
            filter.set('Route Timing', 'GPX Timestamps');
            filter.set('Map Position', 'Top Right');
        }
        setClipTiming();
        showPackage();
        timingCombo.currentIndex = indexOf(timings, filter.get('Route Timing'), 0);
        offsetField.text = filter.get('Timing Offset') || '0';
        positionCheck.checked = filter.get('Show Current Position') !== '0';
        markersCheck.checked = filter.get('Show Start and End Markers') !== '0';
        mapCheck.checked = filter.get('Map Background') !== '0';
        appearanceCombo.currentIndex = indexOf(appearances, filter.get('Map Appearance'), 0);
        mapPositionCombo.currentIndex = indexOf(positions, filter.get('Map Position'), 1);
        sizeCombo.currentIndex = indexOf(sizes, filter.get('Map Size'), 1);
        cornersCombo.currentIndex = indexOf(corners, filter.get('Map Corners'), 1);
        opacityCombo.currentIndex = indexOf(opacities, filter.get('Map Opacity'), 2);
    }

    Connections {
        target: filter
        function onInChanged() { setClipTiming(); }
        function onOutChanged() { setClipTiming(); }
    }

    FileDialog {
        id: folderDialog

        title: 'Choose the .velmroute package'
        modality: application.dialogModality
        selectFolder: true
        selectExisting: true
        onAccepted: {
            var path = decodeURIComponent(folderDialog.fileUrl.toString().replace(/^file:\/\//, ''));
            filter.set('filename', path);
            filter.set('Saved Route Package Selection', '');
            showPackage();
        }
    }

    GridLayout {
        columns: 2
        anchors.fill: parent
        anchors.margins: 8

        Label {
            text: 'Route Package'
            Layout.alignment: Qt.AlignRight
        }
        RowLayout {
            Shotcut.Button {
                text: 'Choose…'
                onClicked: folderDialog.open()
            }
            Label {
                id: packageLabel
                Layout.fillWidth: true
                elide: Text.ElideMiddle
            }
        }

        Label {
            text: 'Route Timing'
            Layout.alignment: Qt.AlignRight
        }
        Shotcut.ComboBox {
            id: timingCombo
            model: timings
            onActivated: {
                filter.set('Route Timing', timings[currentIndex]);
                setClipTiming();
            }
        }

        Label {
            text: 'Timing Offset (seconds)'
            Layout.alignment: Qt.AlignRight
        }
        TextField {
            id: offsetField
            validator: DoubleValidator { bottom: -86400; top: 86400; locale: 'C' }
            selectByMouse: true
            onEditingFinished: filter.set('Timing Offset', text)
        }

        Label {}
        CheckBox {
            id: positionCheck
            text: 'Show Current Position'
            onClicked: filter.set('Show Current Position', checked ? 1 : 0)
        }
        Label {}
        CheckBox {
            id: markersCheck
            text: 'Show Start and End Markers'
            onClicked: filter.set('Show Start and End Markers', checked ? 1 : 0)
        }
        Label {}
        CheckBox {
            id: mapCheck
            text: 'Map Background'
            onClicked: filter.set('Map Background', checked ? 1 : 0)
        }

        Label {
            text: 'Map Appearance'
            Layout.alignment: Qt.AlignRight
        }
        Shotcut.ComboBox {
            id: appearanceCombo
            model: appearances
            enabled: mapCheck.checked
            onActivated: filter.set('Map Appearance', appearances[currentIndex])
        }

        Label {
            text: 'Map Position'
            Layout.alignment: Qt.AlignRight
        }
        Shotcut.ComboBox {
            id: mapPositionCombo
            model: positions
            enabled: mapCheck.checked
            onActivated: filter.set('Map Position', positions[currentIndex])
        }

        Label {
            text: 'Map Size'
            Layout.alignment: Qt.AlignRight
        }
        Shotcut.ComboBox {
            id: sizeCombo
            model: sizes
            enabled: mapCheck.checked
            onActivated: filter.set('Map Size', sizes[currentIndex])
        }

        Label {
            text: 'Map Corners'
            Layout.alignment: Qt.AlignRight
        }
        Shotcut.ComboBox {
            id: cornersCombo
            model: corners
            enabled: mapCheck.checked
            onActivated: filter.set('Map Corners', corners[currentIndex])
        }

        Label {
            text: 'Map Opacity'
            Layout.alignment: Qt.AlignRight
        }
        Shotcut.ComboBox {
            id: opacityCombo
            model: opacities
            enabled: mapCheck.checked
            onActivated: filter.set('Map Opacity', opacities[currentIndex])
        }

        Item {
            Layout.fillHeight: true
            Layout.columnSpan: 2
        }
    }
}
