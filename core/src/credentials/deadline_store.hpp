#pragma once
// A credential store whose calls share one deadline, so that a store that
// does not answer (a Secret Service stopped while it holds its bus name, a
// keyring waiting on an unlock prompt nobody sees) holds its caller no
// longer than that: start-up's calls before the first screen.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "credentials/credentials.hpp"

namespace vossmark {

// Each call runs on a thread of its own and is waited for until the
// deadline, `bound` after the store was made. A call that has not answered
// by then fails with NoStorageAccess ("no answer within 3 s"), and so does
// every call after the deadline or after a call that went unanswered,
// without asking the store: it counts as refusing from then on. A call left
// running owns what it uses (the store, its arguments, the place of its
// answer), so it may end at any time later without touching freed memory;
// its answer is dropped.
class DeadlineCredentialStore final : public CredentialStore {
public:
    DeadlineCredentialStore(std::shared_ptr<CredentialStore> store, std::chrono::milliseconds bound);

    CredentialResult<std::string> get(std::string_view service, std::string_view entry) override;
    CredentialResult<void> set(std::string_view service, std::string_view entry, std::string_view value) override;

    // Whether a call went unanswered (or came after the deadline).
    bool went_unanswered() const { return unanswered_.load(); }
    // The bound as the texts say it: "3 s", "200 ms".
    std::string bound_text() const;

private:
    template <class T, class Call>
    CredentialResult<T> bounded(Call call);

    std::shared_ptr<CredentialStore> store_;
    std::chrono::milliseconds bound_;
    std::chrono::steady_clock::time_point deadline_;
    std::atomic<bool> unanswered_{false};
};

}  // namespace vossmark
