import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    name: "Velm Walk Route Overlay"
    keywords: 'route walk gpx map velm overlay'
    mlt_service: 'frei0r.velm_route_overlay_filter'
    objectName: 'velmRouteOverlay'
    qml: 'ui.qml'
}
