// Result<T, E>: a value or an error, the return type of every engine operation
// that can fail. Errors are values; nothing in the engine throws.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace quenda {

// Wraps an error so it converts into any Result whose error type accepts it.
template <class E>
struct Err {
    E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& e) {
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}

namespace detail {
template <class U>
struct is_err : std::false_type {};
template <class E>
struct is_err<Err<E>> : std::true_type {};
}  // namespace detail

template <class T, class E>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    // clang-format 14 folds requires-clauses into the declaration.
    // clang-format off
    template <class U = T>
        requires(std::is_constructible_v<T, U &&> &&
                 !detail::is_err<std::remove_cvref_t<U>>::value &&
                 !std::is_same_v<std::remove_cvref_t<U>, Result>)
    Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
    // clang-format on

    // clang-format off
    template <class E2>
        requires std::is_constructible_v<E, E2&&>
    Result(Err<E2> e) : v_(std::in_place_index<1>, std::move(e.error)) {}
    // clang-format on

    bool has_value() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }

    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, E> v_;
};

// A fallible operation with nothing to return.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;

    // clang-format off
    template <class E2>
        requires std::is_constructible_v<E, E2&&>
    Result(Err<E2> e) : error_(std::in_place, std::move(e.error)) {}
    // clang-format on

    bool has_value() const noexcept { return !error_.has_value(); }
    explicit operator bool() const noexcept { return has_value(); }
    void value() const { assert(has_value()); }

    E& error() & { return *error_; }
    const E& error() const& { return *error_; }
    E&& error() && { return std::move(*error_); }

private:
    std::optional<E> error_;
};

}  // namespace quenda

#define QUENDA_CONCAT_INNER_(a, b) a##b
#define QUENDA_CONCAT_(a, b) QUENDA_CONCAT_INNER_(a, b)

// Evaluates `expr` (a Result); on error returns it from the enclosing function,
// otherwise assigns the value to `decl` (e.g. `auto x` or an existing variable).
#define QUENDA_TRY_ASSIGN(decl, expr) QUENDA_TRY_ASSIGN_IMPL_(QUENDA_CONCAT_(quenda_try_, __LINE__), decl, expr)
#define QUENDA_TRY_ASSIGN_IMPL_(tmp, decl, expr)            \
    auto tmp = (expr);                                      \
    if (!tmp) return ::quenda::err(std::move(tmp).error()); \
    decl = std::move(tmp).value()

// Evaluates `expr` (a Result); on error returns it from the enclosing function.
#define QUENDA_TRY(expr)                                                                      \
    do {                                                                                      \
        auto quenda_try_result_ = (expr);                                                     \
        if (!quenda_try_result_) return ::quenda::err(std::move(quenda_try_result_).error()); \
    } while (0)
