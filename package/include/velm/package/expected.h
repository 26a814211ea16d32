#pragma once
// A small result-or-error value in the shape of C++23's std::expected, so public
// APIs return failures instead of throwing. Results are [[nodiscard]].

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace velm {

// A failure that is shown to people: its message is the user-visible
// description. `domain` and `code` identify the error for callers that
// distinguish kinds (for example the host-reporting errors of the overlay).
struct Error {
  std::string message;
  std::string domain;
  int code = 0;

  bool operator==(const Error&) const = default;
};

// The shape of every error type with a fixed set of cases: a case from an
// enumeration and the user-visible text, which the error type's factories
// make from the case's fixed description (and the values it names).
//
//   enum class LoadErrorCase { ... };
//   class LoadError : public CaseError<LoadErrorCase, LoadError> {
//    public:
//     static constexpr std::string_view kDomain = "VelmRouteLoad";
//     using CaseError::CaseError;
//     static LoadError unsupportedSchemaVersion(std::int64_t version);
//   };
//
// `Domain` is the error type itself and names its domain. As an Error the
// message is message(), the domain Domain::kDomain and the code the case's
// number, so from() gives the same error back.
template <class CaseType, class Domain>
class CaseError {
 public:
  using Case = CaseType;

  CaseError(Case kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Case kind() const { return kind_; }
  const std::string& message() const { return message_; }

  Error error() const {
    return Error{message_, std::string(Domain::kDomain), static_cast<int>(kind_)};
  }
  operator Error() const { return error(); }  // NOLINT: passed on as a plain error

  // The error of this type that `error` carries, if it is one.
  static std::optional<Domain> from(const Error& error) {
    if (error.domain != Domain::kDomain) return std::nullopt;
    return Domain(static_cast<Case>(error.code), error.message);
  }

  bool operator==(const CaseError&) const = default;

 private:
  Case kind_;
  std::string message_;
};

template <class E>
class Unexpected {
 public:
  explicit Unexpected(E error) : error_(std::move(error)) {}
  E& error() & { return error_; }
  E&& error() && { return std::move(error_); }
  const E& error() const& { return error_; }

 private:
  E error_;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

template <class T, class E = Error>
class [[nodiscard]] Expected {
 public:
  using value_type = T;
  using error_type = E;

  Expected() requires std::is_default_constructible_v<T> : storage_(std::in_place_index<0>) {}
  Expected(const T& value) : storage_(std::in_place_index<0>, value) {}  // NOLINT
  Expected(T&& value) : storage_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  template <class G>
  Expected(Unexpected<G> u)  // NOLINT
      : storage_(std::in_place_index<1>, E(std::move(u).error())) {}

  bool has_value() const { return storage_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { assert(has_value()); return std::get<0>(storage_); }
  const T& value() const& { assert(has_value()); return std::get<0>(storage_); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(storage_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!has_value()); return std::get<1>(storage_); }
  const E& error() const& { assert(!has_value()); return std::get<1>(storage_); }
  E&& error() && { assert(!has_value()); return std::get<1>(std::move(storage_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> storage_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Expected() = default;
  template <class G>
  Expected(Unexpected<G> u) : error_(E(std::move(u).error())), failed_(true) {}  // NOLINT

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  void value() const { assert(has_value()); }
  E& error() & { assert(failed_); return error_; }
  const E& error() const& { assert(failed_); return error_; }
  E&& error() && { assert(failed_); return std::move(error_); }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace velm

#define VELM_CONCAT_INNER(a, b) a##b
#define VELM_CONCAT(a, b) VELM_CONCAT_INNER(a, b)

// VELM_TRY(auto x, f()); returns f()'s error from the enclosing function, or
// binds its value to x.
#define VELM_TRY(lhs, expr)                                               \
  auto VELM_CONCAT(velm_try_, __LINE__) = (expr);                         \
  if (!VELM_CONCAT(velm_try_, __LINE__))                                  \
    return ::velm::Unexpected(std::move(VELM_CONCAT(velm_try_, __LINE__)).error()); \
  lhs = std::move(*VELM_CONCAT(velm_try_, __LINE__))

// VELM_TRY_VOID(f()); for results without a value.
#define VELM_TRY_VOID(expr)                                               \
  do {                                                                    \
    auto velm_try_void_ = (expr);                                         \
    if (!velm_try_void_) return ::velm::Unexpected(std::move(velm_try_void_).error()); \
  } while (false)
