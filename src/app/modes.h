#pragma once

#include "startup.h"

class QApplication;

// The two branches of start-up. Each returns the process exit code.
int runCommandLineMode(QApplication &app, const StartupScan &scan, const QString &region, bool anotherInstance);
int runWindowMode(QApplication &app, const QString &region, bool anotherInstance);
