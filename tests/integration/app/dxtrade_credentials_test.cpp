// The program's DXtrade connector against the fake DXtrade server: the login
// takes the user name and password from the credential store the App
// carries.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <variant>

#include "credentials/credentials.hpp"
#include "integration/dxtrade/fake_server.hpp"
#include "services.hpp"
#include "unit/app/app_fakes.hpp"

namespace vossmark::tui {
namespace {

using dxtest::FakeServer;
using testing::UnreachableStore;

std::shared_ptr<MemoryCredentialStore> store_with(const std::string& user, const std::string& password) {
    auto store = std::make_shared<MemoryCredentialStore>();
    EXPECT_TRUE(store->set("vossmark", "username", user));
    EXPECT_TRUE(store->set("vossmark", "password", password));
    return store;
}

TEST(ProgramConnectors, TheDxtradeLoginReadsTheAppsCredentialStore) {
    FakeServer server({});
    // The App's store holds credentials the server refuses.
    const Connectors connectors = back_end_connectors(store_with("app-user", "app-password"));
    ConnectResult result = connectors.dxtrade(dxtest::config_for(server.base()));
    ASSERT_TRUE(std::holds_alternative<BrokerError>(result)) << "logged in with other credentials";
    EXPECT_EQ(std::get<BrokerError>(result).kind, BrokerError::Kind::LoginFailed)
        << display_broker_error(std::get<BrokerError>(result));
    const auto logins = server.records_of("login");
    ASSERT_EQ(logins.size(), 1u);
    const auto body = nlohmann::json::parse(logins[0]["body"].get<std::string>());
    EXPECT_EQ(body["username"], "app-user");
    EXPECT_EQ(body["password"], "app-password");

    // An App store without credentials fails before any login is sent.
    const Connectors without = back_end_connectors(std::make_shared<MemoryCredentialStore>());
    result = without.dxtrade(dxtest::config_for(server.base()));
    ASSERT_TRUE(std::holds_alternative<BrokerError>(result));
    const BrokerError& error = std::get<BrokerError>(result);
    EXPECT_EQ(error.kind, BrokerError::Kind::ConfigError);
    EXPECT_EQ(error.message.rfind("Failed to load username from keyring: ", 0), 0u) << error.message;
    EXPECT_EQ(server.records_of("login").size(), 1u);
}

// Without a credential store the login takes the user name and password of
// the configuration (kept there because no store exists); a store that
// answers is asked, and only asked, whatever the configuration holds.
TEST(ProgramConnectors, WithoutACredentialStoreTheLoginTakesTheConfigurationsCredentials) {
    FakeServer server({"--user", "someone-else"});  // refuses the login: the body is what counts here
    Config config = dxtest::config_for(server.base());
    config.broker.username = "file-user";
    config.broker.password = "file-password";

    ConnectResult result = back_end_connectors(std::make_shared<UnreachableStore>()).dxtrade(config);
    ASSERT_TRUE(std::holds_alternative<BrokerError>(result));
    EXPECT_EQ(std::get<BrokerError>(result).kind, BrokerError::Kind::LoginFailed)
        << display_broker_error(std::get<BrokerError>(result));
    auto logins = server.records_of("login");
    ASSERT_EQ(logins.size(), 1u);
    const auto body = nlohmann::json::parse(logins[0]["body"].get<std::string>());
    EXPECT_EQ(body["username"], "file-user");
    EXPECT_EQ(body["password"], "file-password");

    result = back_end_connectors(std::make_shared<MemoryCredentialStore>()).dxtrade(config);
    ASSERT_TRUE(std::holds_alternative<BrokerError>(result));
    EXPECT_EQ(std::get<BrokerError>(result).message.rfind("Failed to load username from keyring: ", 0), 0u);
    EXPECT_EQ(server.records_of("login").size(), 1u);
}

// Credentials the store refused at start-up stay in the configuration and
// serve this run, whatever the store answers (here: no entry) or holds; the
// connect's status says where they came from.
TEST(ProgramConnectors, CredentialsTheStoreRefusedAreTheLogins) {
    FakeServer server({"--user", "file-user", "--password", "file-password"});
    Config config = dxtest::config_for(server.base());
    config.broker.username = "file-user";
    config.broker.password = "file-password";
    config.broker.store_refusal = "Failed to save username to keyring: Platform secure storage failure: locked";
    ConnectResult result = back_end_connectors(std::make_shared<MemoryCredentialStore>()).dxtrade(config);
    ASSERT_TRUE(std::holds_alternative<Connected>(result)) << display_broker_error(std::get<BrokerError>(result));
    EXPECT_EQ(std::get<Connected>(result).note,
              "credentials read from the configuration file: the credential store refused them");

    // A store holding other credentials is not asked either: the server
    // refuses them, and the login sent is the file's.
    result = back_end_connectors(store_with("store-user", "store-password")).dxtrade(config);
    EXPECT_TRUE(std::holds_alternative<Connected>(result)) << display_broker_error(std::get<BrokerError>(result));
    for (const auto& login : server.records_of("login")) {
        const auto body = nlohmann::json::parse(login["body"].get<std::string>());
        EXPECT_EQ(body["username"], "file-user");
        EXPECT_EQ(body["password"], "file-password");
    }
}

}  // namespace
}  // namespace vossmark::tui
