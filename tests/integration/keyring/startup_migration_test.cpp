// Start-up's move of the user name and password out of the configuration
// file, against a real Secret Service (gnome-keyring in a private D-Bus
// session, started by this folder's launcher): when the file cannot be
// rewritten after the store took them, start-up says so, and the stored
// credentials serve all the same.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "credentials/credentials.hpp"
#include "forms.hpp"
#include "startup.hpp"
#include "support/temp_dir.hpp"

namespace vossmark::tui {
namespace {

namespace fs = std::filesystem;

TEST(StartupMigration, AFileThatCannotBeRewrittenIsSaidAndTheStoredCredentialsServe) {
    if (!std::getenv("VOSSMARK_KEYRING_SESSION"))
        GTEST_SKIP() << "needs the private Secret Service of tests/integration/keyring/launcher";
    vossmark_test::TempDir temp("migration");
    const fs::path folder = temp.path() / "vossmark";
    const fs::path file = folder / "config.toml";
    fs::create_directories(folder);
    std::ofstream(file, std::ios::binary)
        << "[broker]\nbase_url = \"https://dx.example\"\nusername = \"mover\"\npassword = \"pw-Mv81-store\"\n";

    Cli cli;
    cli.config = file.string();
    auto loaded = load_startup_config(cli);
    ASSERT_TRUE(loaded) << loaded.error().message;
    // Nobody can write the file's path now, root included: its folder is a
    // file.
    fs::rename(folder, temp.path() / "moved");
    std::ofstream(folder) << "not a folder";

    const auto store = platform_credential_store();
    const std::vector<std::string> notes = settle_credentials(*loaded, store);
    ASSERT_EQ(notes.size(), 1u);
    const std::string said = "The credentials were copied into the credential store, but " + file.string() +
                             " could not be rewritten and still holds them: Failed to create config directory " +
                             folder.string() + ": ";
    EXPECT_EQ(notes[0].rfind(said, 0), 0u) << notes[0];

    // The running configuration holds neither; the store holds both, for the
    // configuration dialog and the DXtrade login.
    EXPECT_FALSE(loaded->config.broker.username || loaded->config.broker.password);
    auto stored = load_credentials(store);
    ASSERT_TRUE(stored) << display_broker_error(stored.error());
    EXPECT_EQ(*stored, (std::pair<std::string, std::string>{"mover", "pw-Mv81-store"}));
    const ConfigForm form = config_form_from(loaded->config, store);
    EXPECT_EQ(form.username, "mover");
    EXPECT_EQ(form.password, "pw-Mv81-store");
}

}  // namespace
}  // namespace vossmark::tui
