#pragma once
// The framework's result type: std::expected that must be looked at. It is
// marked [[nodiscard]] and the framework builds with -Werror, so a call whose
// success or failure nobody reads does not compile; where dropping a result is
// right, the call says so with `(void)` and the reason. The framework links
// nothing of the application, so it keeps its own copy of corvanta::Expected.

#include <concepts>
#include <expected>
#include <utility>

namespace vyx {

namespace expected_detail {
// std::expected itself or a type derived from it, such as Expected.
template <typename R>
concept AnyExpected = requires {
  typename R::value_type;
  typename R::error_type;
} && std::derived_from<R, std::expected<typename R::value_type, typename R::error_type>>;
}  // namespace expected_detail

template <typename T, typename E>
class [[nodiscard]] Expected : public std::expected<T, E> {
  using Base = std::expected<T, E>;

 public:
  using Base::Base;
  using Base::operator=;
  constexpr Expected() = default;
  // A plain std::expected (a library's answer, a monadic chain) converts.
  constexpr Expected(Base result) : Base(std::move(result)) {}

  // Comparisons are std::expected's. Its own operators would meet a derived
  // type half-way: ambiguous with an error, or taking another result for a
  // value.
  template <std::same_as<Expected> Self, typename Other>
  friend constexpr bool operator==(const Self& self, const Other& other) {
    if constexpr (expected_detail::AnyExpected<Other>) {
      using OtherBase = std::expected<typename Other::value_type, typename Other::error_type>;
      return static_cast<const Base&>(self) == static_cast<const OtherBase&>(other);
    } else {
      return static_cast<const Base&>(self) == other;
    }
  }
};

}  // namespace vyx
