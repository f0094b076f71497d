// vossmark-tui: the terminal application's entry.

#include "dxtrade/connect.hpp"
#include "ibkr/connect.hpp"
#include "services.hpp"
#include "startup.hpp"
#include "ui/curses_backend.hpp"

int main(int argc, char** argv) {
    using namespace vossmark;
    using namespace vossmark::tui;
    // The back ends' connect functions; each runs on its connection thread.
    app_services().connectors.dxtrade = [](Config config) -> ConnectResult {
        return dxtrade::connect_dxtrade(std::move(config));
    };
    app_services().connectors.ibkr = [](Config config) -> ConnectResult {
        return ibkr::connect_ibkr(std::move(config));
    };
    const int status = tui_main(argc, argv);
    // Left on SIGTERM, SIGINT or SIGHUP (console given back, held lines
    // written): end by that signal.
    ui::end_by_terminate_signal();
    return status;
}
