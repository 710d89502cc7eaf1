// One QApplication for a whole test program, made on first use.
#pragma once

#include <QApplication>

namespace vfp::test {

inline void EnsureQApplication() {
    static int argc = 1;
    static char name[] = "vfp_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

}  // namespace vfp::test
