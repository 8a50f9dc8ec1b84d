/*
 * Turns file requests, their results and image pick requests into framework values and back. The
 * writing side builds a ValueObject and leaves out optional fields that are absent. The reading
 * side wraps the value in a Reader, which hands out a fallback for a bad field and remembers the
 * first error, so the reading functions go straight through the fields and check error() before
 * returning. Field names and type strings are spelled separately for writing and reading, so a
 * rename has to be made in both.
 */
#include "vyx/protocol/file_request.hpp"

#include <cmath>
#include <limits>

namespace vyx {
namespace {

using Error = std::unexpected<std::string>;

Value file_request_number(double n) { return Value(n); }

void put_optional(ValueObject& out, const char* name, const std::optional<std::string>& text) {
  if (text) out.emplace_back(name, Value(*text));
}

Value filters_value(const std::vector<FileFilter>& filters) {
  ValueList list;
  for (const FileFilter& f : filters) {
    ValueObject entry;
    put_optional(entry, "name", f.name);
    ValueList extensions;
    for (const std::string& e : f.extensions) extensions.emplace_back(e);
    entry.emplace_back("extensions", Value(std::move(extensions)));
    list.emplace_back(std::move(entry));
  }
  return Value(std::move(list));
}

// Reads the fields of one object, remembering the first error.
class Reader {
 public:
  // Only a reference is kept, so the value must outlive the reader; passing a temporary would
  // leave it dangling.
  explicit Reader(const Value& value) : value_(value) {}

  // Missing and none both mean absent and are no error. A wrong type also gives nullopt, so only
  // error() tells the two apart.
  std::optional<std::string> optional_text(const char* name) {
    const Value* v = value_.field(name);
    if (!v || v->is_none()) return std::nullopt;
    if (const std::string* text = v->as_text()) return *text;
    fail(name, "is not a text");
    return std::nullopt;
  }
  // Here an absent field is an error, unlike in optional_text(). The empty text returned then is
  // only a filler until the caller checks error().
  std::string text(const char* name) {
    const Value* v = value_.field(name);
    if (!v || !v->as_text()) {
      fail(name, "must be a text");
      return {};
    }
    return *v->as_text();
  }
  bool flag(const char* name) {
    const Value* v = value_.field(name);
    if (!v || v->is_none()) return false;
    if (auto b = v->as_bool()) return *b;
    fail(name, "is not a boolean");
    return false;
  }
  // A whole number within [0, max]; `fallback` when absent.
  uint32_t whole(const char* name, uint32_t fallback, uint32_t max = std::numeric_limits<uint32_t>::max()) {
    const Value* v = value_.field(name);
    if (!v || v->is_none()) return fallback;
    auto n = v->as_number();
    // The range test has to precede the cast below, since converting a double outside the range of
    // uint32_t is undefined. With max 2, 2.0 passes, 3.0 is too large and 1.5 fails because its
    // floor is 1.
    if (!n || !std::isfinite(*n) || *n < 0 || *n > max || std::floor(*n) != *n) {
      fail(name, "is not a whole number in range");
      return fallback;
    }
    return static_cast<uint32_t>(*n);
  }
  // The name is used only in the error message; the caller has already looked up the value. A bad
  // item is skipped and the rest still collected, but the recorded error makes the caller drop the
  // whole result.
  std::vector<std::string> texts(const Value& list_value, const char* name) {
    std::vector<std::string> out;
    const ValueList* list = list_value.as_list();
    if (!list) {
      fail(name, "is not a list");
      return out;
    }
    for (const Value& v : *list) {
      if (const std::string* t = v.as_text()) {
        out.push_back(*t);
      } else {
        fail(name, "holds a value that is not a text");
      }
    }
    return out;
  }
  std::vector<FileFilter> filters() {
    std::vector<FileFilter> out;
    const Value* v = value_.field("filters");
    if (!v || v->is_none()) return out;
    const ValueList* list = v->as_list();
    if (!list) {
      fail("filters", "is not a list");
      return out;
    }
    for (const Value& entry : *list) {
      if (!entry.as_object()) {
        fail("filters", "holds a value that is not an object");
        continue;
      }
      Reader inner(entry);
      FileFilter f;
      f.name = inner.optional_text("name");
      if (const Value* e = entry.field("extensions")) f.extensions = inner.texts(*e, "extensions");
      // An error already recorded wins over the entry's, which keeps the first-error rule across
      // nested readers: a bad name in one entry hides bad extensions in the next.
      if (inner.error_) error_ = error_ ? error_ : inner.error_;
      out.push_back(std::move(f));
    }
    return out;
  }
  const std::optional<std::string>& error() const { return error_; }
  // Public because pick_request_from_value() checks the quality itself and reports through it.
  void fail(const char* name, const char* what) {
    if (!error_) error_ = std::string("field \"") + name + "\" " + what;
  }

 private:
  const Value& value_;
  std::optional<std::string> error_;
};

// The two dialog structs share no base, so this relies on their four members having the same
// names. Filters are read first, so their error is reported ahead of a bad title.
template <typename Dialog>
void read_dialog_fields(Reader& r, Dialog& d) {
  d.filters = r.filters();
  d.title = r.optional_text("title");
  d.button_label = r.optional_text("buttonLabel");
  d.directory = r.optional_text("directory");
}

template <typename Dialog>
void put_dialog_fields(ValueObject& out, const Dialog& d) {
  out.emplace_back("filters", filters_value(d.filters));
  put_optional(out, "title", d.title);
  put_optional(out, "buttonLabel", d.button_label);
  put_optional(out, "directory", d.directory);
}

}  // namespace

Value file_request_value(const FileRequest& request) {
  ValueObject out;
  std::visit(
      [&](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, file_request::OpenDialog>) {
          out.emplace_back("type", Value("openDialog"));
          out.emplace_back("kind", file_request_number(static_cast<double>(r.kind)));
          out.emplace_back("multiple", Value(r.multiple));
          put_dialog_fields(out, r);
        } else if constexpr (std::is_same_v<R, file_request::SaveDialog>) {
          out.emplace_back("type", Value("saveDialog"));
          put_optional(out, "fileName", r.file_name);
          put_dialog_fields(out, r);
        } else {
          // The last name is the default of this chain, so a new path-only alternative of
          // FileRequest would be written as "moveToTrash" until it is given its own test.
          const char* type = std::is_same_v<R, file_request::OpenPath>     ? "openPath"
                             : std::is_same_v<R, file_request::RevealPath> ? "revealPath"
                                                                           : "moveToTrash";
          out.emplace_back("type", Value(type));
          out.emplace_back("path", Value(r.path));
        }
      },
      request);
  return Value(std::move(out));
}

Expected<FileRequest, std::string> file_request_from_value(const Value& value) {
  if (!value.as_object()) return Error("a file request must be an object");
  Reader r(value);
  const std::string type = r.text("type");
  FileRequest out;
  if (type == "openDialog") {
    file_request::OpenDialog d;
    // The bound 2 is the last OpenKind, so the cast yields a named enumerator; a new kind needs a
    // higher bound. An absent field gives 0, Files.
    d.kind = static_cast<OpenKind>(r.whole("kind", 0, 2));
    d.multiple = r.flag("multiple");
    read_dialog_fields(r, d);
    out = std::move(d);
  } else if (type == "saveDialog") {
    file_request::SaveDialog d;
    d.file_name = r.optional_text("fileName");
    read_dialog_fields(r, d);
    out = std::move(d);
  } else if (type == "openPath") {
    out = file_request::OpenPath{r.text("path")};
  } else if (type == "revealPath") {
    out = file_request::RevealPath{r.text("path")};
  } else if (type == "moveToTrash") {
    out = file_request::MoveToTrash{r.text("path")};
  } else if (!r.error()) {
    // Reached only when "type" was a text; a missing type has already recorded its own error and
    // goes on to the check below.
    return Error("unknown file request type \"" + type + "\"");
  }
  if (r.error()) return Error(*r.error());
  return out;
}

// "paths" is written even when empty: a cancelled dialog with id 7 becomes id 7 and an empty list,
// with no "error" entry.
Value file_request_result_value(const FileRequestResult& result) {
  ValueList paths;
  for (const std::string& p : result.paths) paths.emplace_back(p);
  ValueObject out{{"id", file_request_number(result.id)}, {"paths", Value(std::move(paths))}};
  if (result.error) out.emplace_back("error", Value(*result.error));
  return Value(std::move(out));
}

Expected<FileRequestResult, std::string> file_request_result_from_value(const Value& value) {
  if (!value.as_object()) return Error("a file request result must be an object");
  Reader r(value);
  FileRequestResult out;
  out.id = r.whole("id", 0);
  if (const Value* paths = value.field("paths")) out.paths = r.texts(*paths, "paths");
  // This text is the failure the result itself reports; r.error() below is a failure to read the
  // value.
  out.error = r.optional_text("error");
  if (r.error()) return Error(*r.error());
  return out;
}

Value pick_request_value(const PickRequest& request) {
  return Value(ValueObject{{"maxDimension", file_request_number(request.max_dimension)},
                           {"quality", file_request_number(request.quality)},
                           {"limit", file_request_number(request.limit)},
                           {"format", file_request_number(static_cast<double>(request.format))}});
}

Expected<PickRequest, std::string> pick_request_from_value(const Value& value) {
  // None stands for a request with nothing set and is accepted, while any other non-object is
  // refused.
  if (value.is_none()) return PickRequest{};
  if (!value.as_object()) return Error("a pick request must be an object");
  Reader r(value);
  PickRequest out;
  out.max_dimension = r.whole("maxDimension", out.max_dimension);
  // Fractions rule out whole(), so the range is checked here. NaN would pass both comparisons;
  // isfinite() is what rejects it.
  if (const Value* q = value.field("quality"); q && !q->is_none()) {
    auto n = q->as_number();
    if (!n || !std::isfinite(*n) || *n < 0 || *n > 1) {
      r.fail("quality", "is not a number from 0 to 1");
    } else {
      out.quality = static_cast<float>(*n);
    }
  }
  out.limit = r.whole("limit", out.limit);
  out.format = static_cast<PickFormat>(r.whole("format", 0, 1));
  if (r.error()) return Error(*r.error());
  return out;
}

}  // namespace vyx
