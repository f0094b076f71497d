/*
 * Result<T, E> keeps either a T (variant index 0) or an E (index 1) in one std::variant. A T, or
 * anything a T can be built from, converts to a success, and unexpected(e) wraps an error so that
 * it converts to a failure; a function can therefore return either one directly. Callers test
 * has_value() or the bool conversion before value() or error(). Those accessors only assert, so in
 * a build without asserts a wrong access throws std::bad_variant_access from std::get.
 * Result<void, E> keeps a flag and a default-built error instead of a variant.
 */
#pragma once
// A value or an error, for operations whose failures are ordinary results.
// (std::expected is C++23 and not available to every compiler we build with.)

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace vossmark {

template <class E>
struct Unexpected {
    E error;
};

// The error is stored decayed, so unexpected("no data") yields Unexpected<const char*>, which any
// E constructible from const char* accepts.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
    return Unexpected<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
public:
    Result(const T& v) : v_(std::in_place_index<0>, v) {}
    Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
    // The constraints keep this constructor from competing with Result's own copy and move and
    // with the two T overloads above.
    template <class U,
              class = std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Result> &&
                                       !std::is_same_v<std::decay_t<U>, T>>>
    Result(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}
    // Any G works when E can be built from it, so one Unexpected can feed Results with different
    // but compatible error types.
    template <class G>
    Result(Unexpected<G> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & {
        assert(has_value());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(has_value());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(has_value());
        return std::get<0>(std::move(v_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & {
        assert(!has_value());
        return std::get<1>(v_);
    }
    const E& error() const& {
        assert(!has_value());
        return std::get<1>(v_);
    }
    E&& error() && {
        assert(!has_value());
        return std::get<1>(std::move(v_));
    }

private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    // Default construction is success, so a void function returns {} when nothing failed.
    Result() = default;
    template <class G>
    Result(Unexpected<G> e) : e_(E(std::move(e.error))), ok_(false) {}

    bool has_value() const { return ok_; }
    explicit operator bool() const { return ok_; }
    void value() const { assert(ok_); }

    E& error() & {
        assert(!ok_);
        return e_;
    }
    const E& error() const& {
        assert(!ok_);
        return e_;
    }
    E&& error() && {
        assert(!ok_);
        return std::move(e_);
    }

private:
    // E must be default-constructible, because a successful Result<void, E> still holds one.
    E e_{};
    bool ok_ = true;
};

}  // namespace vossmark
