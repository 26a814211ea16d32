#pragma once
// The Qt side of the desktop tests: one QApplication on the offscreen
// platform with a fixed font, started before the first test, and helpers to
// wait for queued work and to read what a widget shows.

#include <QColor>
#include <QImage>
#include <QWidget>

#include <chrono>
#include <functional>
#include <string>

#include "velm/package/records.h"

namespace velm::desktop::testing {

// Runs the event loop until `done` holds or `timeout` passes; returns `done`.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The widget as it shows itself now, at one pixel per point.
QImage grabbed(QWidget& widget);

bool isRed(QColor colour);
bool isGreen(QColor colour);

// A package of `count` points one second apart heading north from 52.5, 13.4
// by `step` degrees each (0.0001: about 11 m).
VelmRoutePackage packageWithPoints(int count, std::string title = "Evening Walk", double step = 0.0001);

// Every visible text of the widget and its children (labels, buttons), for
// checking what a person reads.
QStringList visibleTexts(const QWidget& widget);

}  // namespace velm::desktop::testing
