// vossmark-tui: the terminal application's entry.

#include "services.hpp"
#include "startup.hpp"
#include "ui/curses_backend.hpp"

int main(int argc, char** argv) {
    using namespace vossmark::tui;
    // The real back ends, order logger and credential store; the connects run
    // on their connection threads.
    const int status = tui_main(argc, argv, program_services());
    // Left on SIGTERM, SIGINT or SIGHUP (console given back, held lines
    // written): end by that signal.
    ui::end_by_terminate_signal();
    return status;
}
