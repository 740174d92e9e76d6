#include "font_warm_up.h"

#include <QFontDatabase>

#include <fontconfig/fontconfig.h>

#include <future>
#include <thread>

struct FontWarmUp::Work
{
    std::promise<void> configured;
    std::shared_future<void> configuredFuture = configured.get_future().share();
    std::promise<bool> application;
    bool told = false;
    std::thread thread;

    void tell(bool ready)
    {
        if (!told) {
            told = true;
            application.set_value(ready);
        }
    }
};

FontWarmUp::FontWarmUp() : m_work(std::make_unique<Work>())
{
    Work *work = m_work.get();
    work->thread = std::thread([work] {
        // Parses the configuration files and maps the font caches: the
        // configuration Qt's font database uses from then on.
        FcInit();
        work->configured.set_value();
        // Qt's list of the system's fonts, which the first text of the
        // window needs; filled under the database's own lock, so the main
        // thread waits for it there only if it gets there first.
        if (work->application.get_future().get())
            QFontDatabase database;
    });
}

FontWarmUp::~FontWarmUp()
{
    m_work->tell(false);
    m_work->thread.join();
}

void FontWarmUp::applicationReady()
{
    m_work->tell(true);
}

void FontWarmUp::waitForConfiguration()
{
    m_work->configuredFuture.wait();
}
