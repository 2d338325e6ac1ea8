#pragma once
// The one QApplication of this test program; created before the first test and destroyed after
// the last (not at exit, where Qt's own statics are already gone).
class QApplication;

namespace varolan::test {
QApplication& Application();
}
