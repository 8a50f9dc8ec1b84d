#pragma once
// A word of the daemon from a known set, where any other word is kept as
// received instead of failing: the daemon may be newer than we are.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace corvanta::control {

// `Words` holds `enum class Kind` whose last value is `Other`, and `kWords`,
// the words of the other values in declaration order.
template <class Words>
struct OpenWord {
  using Kind = typename Words::Kind;

  Kind kind = Kind::Other;
  std::string other;  // the received word when `kind` is Other, else empty

  OpenWord() = default;
  OpenWord(Kind known) : kind(known) {}

  // Compared byte for byte; never fails.
  static OpenWord from_word(std::string_view word) {
    for (size_t i = 0; i < Words::kWords.size(); ++i) {
      if (Words::kWords[i] == word) return OpenWord(static_cast<Kind>(i));
    }
    OpenWord unknown;
    unknown.other = std::string(word);
    return unknown;
  }

  std::string_view word() const {
    return kind == Kind::Other ? std::string_view(other) : Words::kWords[static_cast<size_t>(kind)];
  }

  friend bool operator==(const OpenWord&, const OpenWord&) = default;
};

struct MemberRoleWords {
  enum class Kind { Owner, Admin, Member, Other };
  static constexpr std::array<std::string_view, 3> kWords = {"owner", "admin", "member"};
};
using MemberRole = OpenWord<MemberRoleWords>;

struct LinkKindWords {
  enum class Kind { Direct, Lan, Relayed, None, NeedsUpgrade, Other };
  static constexpr std::array<std::string_view, 5> kWords = {"direct", "lan", "relayed", "none", "needs_upgrade"};
};
using LinkKind = OpenWord<LinkKindWords>;

}  // namespace corvanta::control
