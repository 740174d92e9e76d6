#pragma once

class QWidget;

// Start-up timing, built into the start-up bench's reference window and, in
// builds with the bench option, into ZorvDeployTool. Both sides use this one
// probe, so they are timed alike.
namespace FirstShowProbe {

// Nanoseconds of the steady clock, which every process of the machine shares.
long long steadyNanoseconds();

// When the environment variable ZORV_BENCH_EXIT_AFTER_SHOW is set: once the
// window's first expose has been handled (its first paint is done), prints
// "shown=<steady nanoseconds>" on standard output and ends the process at
// once, without the work that would follow the show. Otherwise does nothing.
// Call right after show(), before anything else waits for the first show.
void exitAfterFirstShowIfAsked(QWidget *window);

} // namespace FirstShowProbe
