#pragma once
// The one QApplication of the test program, made on first use on the
// offscreen platform.

class QApplication;

namespace velm::wrapper::testing {

QApplication& application();

}  // namespace velm::wrapper::testing
