// The start-up bench's reference: a bare QApplication and QMainWindow, shown
// and timed by the same probe as ZorvDeployTool.

#include "first_show_probe.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.show();
    FirstShowProbe::exitAfterFirstShowIfAsked(&window);
    return app.exec();
}
