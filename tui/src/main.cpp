#include "cli.hpp"

int main(int argc, char** argv) {
    vossmark::tui::Cli cli;
    auto app = vossmark::tui::build_cli(cli);
    CLI11_PARSE(*app, argc, argv);
    return 0;
}
