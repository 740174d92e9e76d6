#pragma once

#include <QtGlobal>

#include <memory>

// The longest part of the window's start is setting up fonts: loading the
// system's font configuration and listing its fonts. Where that work can run
// beside the main thread (Linux: fontconfig), a second thread does it while
// the main thread starts the application; elsewhere this does nothing.
//
// Made before the QApplication, in window mode only.
class FontWarmUp final
{
public:
    FontWarmUp();
    ~FontWarmUp();
    Q_DISABLE_COPY_MOVE(FontWarmUp)

    // The QApplication exists: the thread goes on to list the fonts into
    // Qt's font database.
    void applicationReady();
    // Returns once the font configuration is loaded; nothing on the main
    // thread may use a font before (it would load the configuration a
    // second time beside the thread).
    void waitForConfiguration();

private:
    struct Work;
    std::unique_ptr<Work> m_work;
};
