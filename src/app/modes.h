#pragma once

#include "startup.h"

class InterruptWatch;
class QApplication;

// The two branches of start-up. Each returns the process exit code.
int runCommandLineMode(QApplication &app, const StartupScan &scan, const QString &region, bool anotherInstance);
int runWindowMode(QApplication &app, const QString &region, bool anotherInstance);
// Command-line mode with downloadTo: the installers into folder, nothing
// installed. An interrupt ends it (exit code 1) with no deploy.ini written.
int runLayoutDownload(QApplication &app, const QString &folder, const QString &region, InterruptWatch &interrupts);

// The application-wide window icon. Reading the .ico file loads Qt's image
// plugins (its images are PNG inside ICO), so window mode sets it only once
// its window is up; on Windows the taskbar shows the executable's own icon,
// the same picture, until then.
void setApplicationIcon();
