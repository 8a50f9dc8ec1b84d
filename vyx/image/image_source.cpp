/*
 * Turns what an app names as an image into a place to read it from, a key to know it by and the
 * pixel density its name states. A data object wins over a URI; an asset URI is first resolved
 * against the app's asset location, and the result goes through the same checks as a plain
 * location. Forms that are not recognised give no source instead of a guess.
 */
#include "vyx/image/image_source.hpp"

#include <charconv>
#include <cmath>

namespace vyx::image {

namespace {

int uri_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> decode_percent_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both hex digits must be there: "a%2" ends too early and is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = uri_hex_value(text[i + 1]);
    int lo = uri_hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "%20" this is 2 * 16 + 0 = 32, a space.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // Tested after decoding, so that an escaped NUL is caught as well as a plain one; C file calls
  // would end the path there.
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

bool is_http(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

std::optional<ResolvedSource> from_location(std::string location) {
  if (is_http(location)) return ResolvedSource{ResolvedSource::Kind::Http, std::move(location), nullptr};
  if (location.starts_with("file:")) {
    auto path = file_url_path(location);
    if (!path) return std::nullopt;
    return ResolvedSource{ResolvedSource::Kind::File, std::move(*path), nullptr};
  }
  // A plain path is taken literally: a "%20" in it stays three characters, unlike in a file URL.
  if (location.starts_with("/")) return ResolvedSource{ResolvedSource::Kind::File, std::move(location), nullptr};
  return std::nullopt;
}

}  // namespace

std::optional<std::string> file_url_path(std::string_view url) {
  if (!url.starts_with("file:")) return std::nullopt;
  std::string_view rest = url.substr(5);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with("/")) return std::nullopt;
  // A query or fragment is not part of the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  // Decoding comes after the cut, so an escaped "%3F" or "%23" stays part of the file's name.
  return decode_percent_escapes(rest);
}

std::optional<ResolvedSource> resolve_image_source(const ImageSource& source,
                                                   const std::optional<AssetLocation>& assets) {
  if (source.data) {
    return ResolvedSource{ResolvedSource::Kind::Data, source.uri ? *source.uri : std::string(), source.data};
  }
  if (!source.uri) return std::nullopt;
  const std::string& uri = *source.uri;
  if (uri.starts_with("asset:/")) {
    if (!assets) return std::nullopt;
    std::optional<std::string> where = resolve_asset(*assets, uri);
    if (!where) return std::nullopt;
    // A base address may itself be a URL or a plain directory text.
    if (std::holds_alternative<AssetBaseAddress>(*assets) && !where->starts_with("/") && !is_http(*where) &&
        !where->starts_with("file:")) {
      return std::nullopt;
    }
    return from_location(std::move(*where));
  }
  if (uri.starts_with("data:")) return ResolvedSource{ResolvedSource::Kind::DataUri, uri, nullptr};
  return from_location(uri);
}

std::string source_key(const ResolvedSource& source) {
  switch (source.kind) {
    case ResolvedSource::Kind::Data: return "object:" + std::to_string(source.data->serial());
    case ResolvedSource::Kind::File: return "file://" + source.location;
    default: return source.location;
  }
}

double source_scale(const ImageSource& source) {
  if (source.data || !source.uri) return 1.0;
  std::string_view uri = *source.uri;
  if (uri.starts_with("data:")) return 1.0;
  // The query is cut for web addresses, as a "?" in a plain path may belong to the file's name.
  if (is_http(uri)) uri = uri.substr(0, uri.find_first_of("?#"));
  std::string_view name = uri.substr(uri.rfind('/') == std::string_view::npos ? 0 : uri.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  if (!stem.ends_with('x')) return 1.0;
  stem.remove_suffix(1);
  std::size_t at = stem.rfind('@');
  if (at == std::string_view::npos) return 1.0;
  std::string_view number = stem.substr(at + 1);
  double n = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
  // The number must fill all the text between "@" and "x", so "@2ax" gives 1. The finite test is
  // needed because from_chars also reads "inf" and "nan".
  if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(n) || n <= 0) return 1.0;
  return n;
}

}  // namespace vyx::image
