/*
 * Converts a release record between JSON and its structs. Reading goes from the outside in: the
 * text is parsed, the top object is opened, and each nested object has its own reader. TRY passes
 * the first error up as text, so a record is either read whole or refused, and the order of the
 * reads decides which of several errors is reported. Writing builds the same nesting in one
 * expression.
 */
#include "core/update/release.hpp"

#include "core/base/error.hpp"
#include "core/base/hex.hpp"
#include "core/update/record_fields.hpp"

namespace corvanta::update {
namespace {

using json::ObjectReader;

using record_fields::lift;
using record_fields::Read;
using record_fields::read_u32;


// Turns the object reader's own error into text, so that the readers below can open a nested
// object with a plain TRY.
Read<ObjectReader> object_of(const json::Value& value) { return lift(ObjectReader::of(value)); }

// The key must hold a string that parse_version accepts; the error repeats the refused text.
Read<Version> read_version(const ObjectReader& object, std::string_view key) {
  std::string text = TRY(lift(object.required_string(key)));
  auto version = parse_version(text);
  if (!version) return std::unexpected("not a version: " + text);
  return *version;
}

// Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), which for valid UTF-8
// is the number of characters: "é" has two bytes and counts once.
size_t scalar_count(std::string_view text) {
  size_t count = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

// There are two error texts: one for the wrong shape (no string, wrong length, capital letters)
// and one for a character that is no hex digit. The order of the checks decides which one a bad
// value gets.
Read<Sha256> read_sha256(const ObjectReader& object) {
  const json::Value* value = TRY(lift(object.required("sha256")));
  const std::string* text = value->as_string();
  constexpr auto kShape = "sha256 must be 64 lowercase hex digits";
  // The length is taken in characters, so 63 digits and one "é" pass here and get the error about
  // the character further down.
  if (!text || scalar_count(*text) != 64) return std::unexpected(kShape);
  // This covers the whole range of capitals, so "G" gets the shape error just as "A" does.
  for (char c : *text)
    if (c >= 'A' && c <= 'Z') return std::unexpected(kShape);
  // 64 characters in more than 64 bytes means that one lies outside ASCII. After this check the
  // text has exactly 64 bytes, so the highest index read below, 2 * 31 + 1 = 63, is in range.
  if (text->size() != 64) return std::unexpected("sha256 holds a character that is not a hex digit");
  Sha256 digest;
  for (size_t i = 0; i < digest.size(); ++i) {
    int high = hex::lower_digit_value((*text)[2 * i]);
    int low = hex::lower_digit_value((*text)[2 * i + 1]);
    // A negative value marks a character that is no lower-case hex digit; it must be caught before
    // the two values are combined.
    if (high < 0 || low < 0) return std::unexpected("sha256 holds a character that is not a hex digit");
    // The first digit is the high half of the byte: "ab" gives 10 * 16 + 11 = 171.
    digest[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return digest;
}

// The three strings are read before a word is judged, so a missing key is reported ahead of an
// unknown word. `os` is kept as given, while architecture and format must be words known here.
Read<Target> read_target(const json::Value& value) {
  ObjectReader object = TRY(object_of(value));
  Target target;
  target.os = TRY(lift(object.required_string("os")));
  std::string architecture = TRY(lift(object.required_string("architecture")));
  std::string format = TRY(lift(object.required_string("format")));
  auto known_architecture = architecture_from_word(architecture);
  if (!known_architecture) return std::unexpected("unknown architecture `" + architecture + "`");
  auto known_format = format_from_word(format);
  if (!known_format) return std::unexpected("unknown package format `" + format + "`");
  target.architecture = *known_architecture;
  target.format = *known_format;
  return target;
}

Read<Manifest> read_manifest(const json::Value& value) {
  ObjectReader object = TRY(object_of(value));
  Manifest manifest;
  manifest.version = TRY(read_version(object, "version"));
  const json::Value* notes = TRY(lift(object.optional("notes")));
  // Without a value the notes keep their default, the empty string; a value of another type fails
  // the whole record.
  if (notes) {
    if (!notes->is_string()) return std::unexpected("invalid type for field `notes`");
    manifest.notes = *notes->as_string();
  }
  manifest.url = TRY(lift(object.required_string("url")));
  manifest.size = TRY(lift(object.required_u64("size")));
  manifest.sha256 = TRY(read_sha256(object));
  return manifest;
}

Read<HelperCompatibility> read_helper(const json::Value& value) {
  ObjectReader object = TRY(object_of(value));
  HelperCompatibility helper;
  helper.version = TRY(read_version(object, "version"));
  helper.minimum_resident = TRY(read_version(object, "minimum_resident"));
  // A number above 4294967295 is an error here and is not cut down to 32 bits.
  helper.wire_version = TRY(read_u32(object, "wire_version"));
  return helper;
}

Read<SourceSet> read_sources(const json::Value& value) {
  ObjectReader object = TRY(object_of(value));
  SourceSet sources;
  sources.app = TRY(lift(object.required_string("app")));
  sources.daemon = TRY(lift(object.required_string("daemon")));
  sources.pylor = TRY(lift(object.required_string("pylor")));
  sources.shared = TRY(lift(object.required_string("shared")));
  sources.helper = TRY(lift(object.optional_string("helper")));
  return sources;
}

Read<Compatibility> read_compatibility(const json::Value& value) {
  ObjectReader object = TRY(object_of(value));
  Compatibility compatibility;
  compatibility.minimum_app = TRY(read_version(object, "minimum_app"));
  compatibility.daemon_version = TRY(read_version(object, "daemon_version"));
  compatibility.control_protocol = TRY(read_u32(object, "control_protocol"));
  const json::Value* helper = TRY(lift(object.optional_non_null("helper")));
  // A helper that is given must be complete, since read_helper requires all three of its fields;
  // otherwise the member stays unset.
  if (helper) compatibility.helper = TRY(read_helper(*helper));
  // The inner TRY yields a pointer to the nested value and the outer one the finished set; a
  // failure in either leaves this function.
  compatibility.sources = TRY(read_sources(*TRY(lift(object.required("sources")))));
  compatibility.gui_schema = TRY(read_u32(object, "gui_schema"));
  compatibility.daemon_schema = TRY(read_u32(object, "daemon_schema"));
  compatibility.enrollment_schema = TRY(read_u32(object, "enrollment_schema"));
  return compatibility;
}

// A default-built value is JSON null, so the key can still be written when there is no text.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

}  // namespace

std::string sha256_hex(const Sha256& digest) { return hex::encode(digest); }

// architecture_from_word compares against these words, so a new enumerator needs a case here and a
// place in the list there. Otherwise it could be written but not read back.
std::string_view architecture_word(Architecture architecture) {
  switch (architecture) {
    case Architecture::x86_64: return "x86_64";
    case Architecture::aarch64: return "aarch64";
  }
  return "x86_64";
}

// The words are those of the record, not file extensions: `arch` is "arch" here, while its package
// file ends in "pkg.tar.zst".
std::string_view format_word(PackageFormat format) {
  switch (format) {
    case PackageFormat::deb: return "deb";
    case PackageFormat::rpm: return "rpm";
    case PackageFormat::arch: return "arch";
  }
  return "deb";
}

std::optional<Architecture> architecture_from_word(std::string_view word) {
  // Looks a word up by producing the word of each known value, so reading and writing cannot drift
  // apart. The match is exact: "X86_64" finds nothing.
  for (auto architecture : {Architecture::x86_64, Architecture::aarch64})
    if (architecture_word(architecture) == word) return architecture;
  return std::nullopt;
}

std::optional<PackageFormat> format_from_word(std::string_view word) {
  // A format left out of this list would be refused on reading even if format_word knows it.
  for (auto format : {PackageFormat::deb, PackageFormat::rpm, PackageFormat::arch})
    if (format_word(format) == word) return format;
  return std::nullopt;
}

// The release is filled step by step, but a failing field returns only its error, so a caller
// never sees a partly filled record.
Expected<Release, std::string> release_from_json(const json::Value& value) {
  ObjectReader object = TRY(object_of(value));
  Release release;
  release.schema_version = TRY(read_u32(object, "schema_version"));
  release.target = TRY(read_target(*TRY(lift(object.required("target")))));
  release.artifact = TRY(read_manifest(*TRY(lift(object.required("artifact")))));
  release.compatibility = TRY(read_compatibility(*TRY(lift(object.required("compatibility")))));
  release.withdrawn = TRY(lift(object.required_bool("withdrawn")));
  return release;
}

Expected<Release, std::string> read_release(std::string_view json_bytes) {
  // A byte order mark at the start is refused and not skipped. Text that is no JSON gives the
  // parser's message; valid JSON of the wrong form gives a reader's message.
  auto value = json::parse(json_bytes, {.refuse_byte_order_mark = true});
  if (!value) return std::unexpected(value.error().message);
  return release_from_json(*value);
}

json::Value release_to_json(const Release& release) {
  const Manifest& artifact = release.artifact;
  const Compatibility& compatibility = release.compatibility;
  const SourceSet& sources = compatibility.sources;
  // Stays null when the release has no helper, which keeps the key in the output.
  json::Value helper;
  if (compatibility.helper) {
    helper = json::Value::object({
        {"version", compatibility.helper->version.text()},
        {"minimum_resident", compatibility.helper->minimum_resident.text()},
        {"wire_version", compatibility.helper->wire_version},
    });
  }
  // The order of the entries is the order of the keys in the output. Versions, digest and
  // enumerators go back to the text forms that the readers above accept, so a change to a key or
  // form must be made on both sides.
  return json::Value::object({
      {"schema_version", release.schema_version},
      {"target", json::Value::object({
                     {"os", release.target.os},
                     {"architecture", architecture_word(release.target.architecture)},
                     {"format", format_word(release.target.format)},
                 })},
      {"artifact", json::Value::object({
                       {"version", artifact.version.text()},
                       {"notes", artifact.notes},
                       {"url", artifact.url},
                       {"size", artifact.size},
                       {"sha256", sha256_hex(artifact.sha256)},
                   })},
      {"compatibility", json::Value::object({
                            {"minimum_app", compatibility.minimum_app.text()},
                            {"daemon_version", compatibility.daemon_version.text()},
                            {"control_protocol", compatibility.control_protocol},
                            {"helper", std::move(helper)},
                            {"sources", json::Value::object({
                                            {"app", sources.app},
                                            {"daemon", sources.daemon},
                                            {"pylor", sources.pylor},
                                            {"shared", sources.shared},
                                            {"helper", optional_text(sources.helper)},
                                        })},
                            {"gui_schema", compatibility.gui_schema},
                            {"daemon_schema", compatibility.daemon_schema},
                            {"enrollment_schema", compatibility.enrollment_schema},
                        })},
      {"withdrawn", release.withdrawn},
  });
}

std::string write_release(const Release& release) { return json::write(release_to_json(release)); }

}  // namespace corvanta::update
