#pragma once
#include <string>
#include <utility>
#include <variant>

namespace vorn {

// The failure half of a Result, so that `return Err{"..."};` reads plainly.
template <typename E = std::string>
struct Err {
    E error;
};
template <typename E>
Err(E) -> Err<E>;
Err(const char*)->Err<std::string>;

// A value or an error: the form of everything that "fails with" a message.
template <typename T, typename E = std::string>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    template <typename F>
    Result(Err<F> failure) : state_(std::in_place_index<1>, E(std::move(failure.error))) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const E& error() const { return std::get<1>(state_); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

private:
    std::variant<T, E> state_;
};

// For operations with nothing to return.
struct Unit {};
using Status = Result<Unit>;
inline Status success() { return Unit{}; }

}

// Declares `name` from a Result, or returns its failure from the enclosing function:
// `TRY(config, read_config(text));` then `*config`.
#define TRY(name, ...)              \
    auto name = (__VA_ARGS__);      \
    if (!name) return ::vorn::Err { \
            name.error()            \
        }
