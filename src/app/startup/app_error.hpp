#pragma once
// A failure that ends the program: its text and the chain of causes below it,
// printed the one way the program reports every fatal error.

#include <string>
#include <vector>

namespace corvanta::app::startup {

struct AppError {
  std::string text;
  std::vector<std::string> causes;

  static AppError plain(std::string text) { return AppError{std::move(text), {}}; }
  friend bool operator==(const AppError&, const AppError&) = default;
};

// "Error: <text>\n"; with causes an empty line, "Caused by:" and the causes,
// one indented line each (numbered from 0 when there are several).
std::string format_app_error(const AppError& error);

}  // namespace corvanta::app::startup
