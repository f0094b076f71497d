// vossmark-tui: the terminal application's entry.

#include <csignal>

#include "services.hpp"
#include "startup.hpp"
#include "ui/curses_backend.hpp"

int main(int argc, char** argv) {
    using namespace vossmark::tui;
    // A write past the file-size limit (ulimit -f) fails with EFBIG, which
    // the writer reports as it reports a full disk (the order log on the
    // status line), instead of ending the process by SIGXFSZ with the console
    // left in raw mode. Set before any thread starts, for every thread.
    std::signal(SIGXFSZ, SIG_IGN);
    // The real back ends, order logger and credential store; the connects run
    // on their connection threads.
    const int status = tui_main(argc, argv, program_services());
    // Left on SIGTERM, SIGINT or SIGHUP (console given back, held lines
    // written): end by that signal.
    ui::end_by_terminate_signal();
    return status;
}
