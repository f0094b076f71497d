// vossmark-tui: the terminal application's entry.

#include "services.hpp"
#include "startup.hpp"

int main(int argc, char** argv) {
    using namespace vossmark;
    using namespace vossmark::tui;
    // The back ends' connect functions; each runs on its connection thread.
    app_services().connectors.dxtrade = [](Config) -> ConnectResult {
        return BrokerError::config("DXtrade back end not built");
    };
    app_services().connectors.ibkr = [](Config) -> ConnectResult {
        return BrokerError::config("IBKR back end not built");
    };
    return tui_main(argc, argv);
}
