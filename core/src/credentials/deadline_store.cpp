/*
 * Runs each call of the wrapped store on a detached thread and waits for its answer only until one
 * deadline fixed at construction. get and set copy their arguments into owning lambdas and hand
 * them to bounded. bounded starts the thread, shares an Answer with it and waits on the Answer's
 * condition variable. Any call that times out or comes late sets unanswered_, and every later call
 * then fails without starting a thread.
 */
#include "credentials/deadline_store.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

// Only the standard library here, as in credentials.cpp.

namespace vossmark {

namespace {

// Where a call's answer is put, shared by the waiting caller and the thread
// that makes the call: whichever lets go last releases it.
template <class T>
struct Answer {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<CredentialResult<T>> result;
};

}  // namespace

DeadlineCredentialStore::DeadlineCredentialStore(std::shared_ptr<CredentialStore> store,
                                                 std::chrono::milliseconds bound)
    : store_(std::move(store)), bound_(bound), deadline_(std::chrono::steady_clock::now() + bound) {}

std::string DeadlineCredentialStore::bound_text() const {
    const auto ms = bound_.count();
    // Whole seconds print as seconds: 3000 gives "3 s", 1500 gives "1500 ms", 0 gives "0 s".
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

template <class T, class Call>
CredentialResult<T> DeadlineCredentialStore::bounded(Call call) {
    const auto no_answer = [&] {
        unanswered_.store(true);
        return CredentialError::no_storage_access("no answer within " + bound_text());
    };
    if (!store_) return unexpected(CredentialError::no_store("no credential store"));
    // Checked before a thread is made, so a store that counts as refusing is never asked again.
    if (unanswered_.load() || std::chrono::steady_clock::now() >= deadline_) return unexpected(no_answer());
    auto answer = std::make_shared<Answer<T>>();
    try {
        std::thread([answer, store = store_, call = std::move(call)]() mutable {
            std::optional<CredentialResult<T>> result;
            try {
                result.emplace(call(*store));
            } catch (...) {
                // Turns an exception into an error, so none escapes the thread, where it would
                // call std::terminate.
                result.emplace(unexpected(CredentialError::platform_failure("the credential store call failed")));
            }
            std::lock_guard lock(answer->mu);
            answer->result = std::move(result);
            answer->cv.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        return unexpected(CredentialError::no_storage_access(std::string("could not be asked: ") + e.what()));
    }
    std::unique_lock lock(answer->mu);
    // Waits on the shared deadline_, not now plus bound: with a 3 s bound, a second call made
    // after 2 s waits at most 1 s. The predicate also catches an answer stored before the wait
    // began.
    if (!answer->cv.wait_until(lock, deadline_, [&] { return answer->result.has_value(); }))
        return unexpected(no_answer());
    return std::move(*answer->result);
}

CredentialResult<std::string> DeadlineCredentialStore::get(std::string_view service, std::string_view entry) {
    // The views are copied into strings because the detached thread may outlive the caller's
    // buffers.
    return bounded<std::string>([service = std::string(service), entry = std::string(entry)](CredentialStore& store) {
        return store.get(service, entry);
    });
}

CredentialResult<void> DeadlineCredentialStore::set(std::string_view service, std::string_view entry,
                                                    std::string_view value) {
    return bounded<void>([service = std::string(service), entry = std::string(entry), value = std::string(value)](
                             CredentialStore& store) { return store.set(service, entry, value); });
}

}  // namespace vossmark
