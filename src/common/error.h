// The error value of every fallible operation: a message and the causes behind it.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace tessivo {

class Error {
public:
    explicit Error(std::string message);

    // This error as the cause of a new, outer message (the one a user sees).
    [[nodiscard]] Error context(std::string outer) const&;
    [[nodiscard]] Error context(std::string outer) &&;

    // The outermost message: what the interface shows and the command line prints.
    const std::string& message() const { return chain_.front(); }

    // Every message, outermost first, each later one the cause of the one before.
    const std::vector<std::string>& chain() const { return chain_; }

    // "outer: cause: cause", for log lines.
    std::string full() const;

private:
    std::vector<std::string> chain_;
};

template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message)
{
    return std::unexpected(Error(std::move(message)));
}

inline std::unexpected<Error> fail(std::string message, Error cause)
{
    return std::unexpected(std::move(cause).context(std::move(message)));
}

} // namespace tessivo
