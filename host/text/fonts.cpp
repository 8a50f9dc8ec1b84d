/*
 * Stores application fonts in the user's cache, loads them into Pango font maps through
 * Fontconfig, and turns text styles into Pango font descriptions. A font being registered is
 * parsed, stored, added to a process-wide list and applied to its TextContext's own map. Threads
 * that draw pick it up later, when load_render_font sees that the list has grown. A mutex guards
 * that list; the render state and the default family are kept per thread instead.
 */
#include "host/text/fonts.hpp"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <unordered_map>

#include "host/log.hpp"
#include "host/text/font_file.hpp"
#include "host/text/text_context.hpp"
#include "common/glib/glib_ptr.hpp"
#include "vyx/style/style.hpp"

namespace vyx::host {

namespace {

// Shared by all threads, so paths is used under the mutex. Entries are appended and not removed,
// which lets load_render_font take the length as a version number.
struct AppFontList {
  std::mutex mutex;
  std::vector<std::filesystem::path> paths;
};

AppFontList& app_fonts() {
  static AppFontList list;
  return list;
}

// Appends unless listed (paths compare component by component); the copy
// of the whole list, taken under the same lock.
std::vector<std::string> list_app_font(const std::filesystem::path& path) {
  AppFontList& list = app_fonts();
  std::lock_guard lock(list.mutex);
  if (std::find(list.paths.begin(), list.paths.end(), path) == list.paths.end()) list.paths.push_back(path);
  std::vector<std::string> copy;
  for (const auto& p : list.paths) copy.push_back(p.string());
  return copy;
}

std::string os_error(int error) { return std::strerror(error); }

// The file holds exactly `data` (read at most one byte beyond its length).
bool file_holds(const std::filesystem::path& path, std::span<const uint8_t> data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> bytes(data.size() + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The spare byte exposes a longer file: for 10 bytes of data, an 11-byte file gives a count of
  // 11. Reaching the end early sets the stream's fail bit, but the count stays valid.
  if (static_cast<std::size_t>(in.gcount()) != data.size()) return false;
  return std::equal(data.begin(), data.end(), reinterpret_cast<const uint8_t*>(bytes.data()));
}

Expected<void, std::string> write_font_file(const std::filesystem::path& dir, const std::string& name,
                                            std::span<const uint8_t> data) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("cannot store font: " + ec.message());
  // A temporary of our own, created exclusively: two writers of the same
  // font never share one and never leave each other a short file.
  const std::string stem = name.substr(0, name.size() - 4);
  // The temporary lies in the target directory so that the rename stays within one file system.
  // mkostemps replaces the XXXXXX in place and is told that 4 characters, ".tmp", follow it.
  std::string temp = (dir / (stem + "." + std::to_string(getpid()) + ".XXXXXX.tmp")).string();
  int fd = mkostemps(temp.data(), 4, O_CLOEXEC);
  if (fd < 0) return std::unexpected("cannot store font: " + os_error(errno));
  std::size_t written = 0;
  // write may take only part of the data, so the loop goes on from what was written. A signal
  // leads to a retry, while a result of 0 counts as an I/O error, since repeating it could loop
  // forever.
  while (written < data.size()) {
    ssize_t n = write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved first because close and unlink may overwrite it.
      const int error = n < 0 ? errno : EIO;
      close(fd);
      unlink(temp.c_str());
      return std::unexpected("cannot store font: " + os_error(error));
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so the file gets its final name after
  // that succeeds.
  if (close(fd) != 0) {
    const int error = errno;
    unlink(temp.c_str());
    return std::unexpected("cannot store font: " + os_error(error));
  }
  // rename replaces an existing file in one step; a reader opening the name finds the old file or
  // the complete new one.
  if (rename(temp.c_str(), (dir / name).c_str()) != 0) {
    const int error = errno;
    unlink(temp.c_str());
    return std::unexpected("cannot store font: " + os_error(error));
  }
  return {};
}

// Unicode white space at the start of `s` (its length in bytes).
std::size_t leading_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char* at = s.data() + i;
    gunichar c = g_utf8_get_char_validated(at, static_cast<gssize>(s.size() - i));
    // The values -1 and -2 mark invalid and incomplete UTF-8. Both end the scan, so broken bytes
    // stay part of the name.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !g_unichar_isspace(c)) break;
    i = static_cast<std::size_t>(g_utf8_next_char(at) - s.data());
  }
  return i;
}

// Steps back by whole characters, so a multi-byte space such as U+3000 is removed as one.
std::string_view trim_trailing_space(std::string_view s) {
  while (!s.empty()) {
    const char* end = s.data() + s.size();
    const char* prev = g_utf8_find_prev_char(s.data(), end);
    if (!prev) break;
    gunichar c = g_utf8_get_char_validated(prev, end - prev);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !g_unichar_isspace(c)) break;
    s = s.substr(0, static_cast<std::size_t>(prev - s.data()));
  }
  return s;
}

std::string_view trim_space(std::string_view s) {
  s.remove_prefix(leading_space(s));
  return trim_trailing_space(s);
}

// One per thread. applied is the length of the app font list when it was last loaded into this
// thread's font map. A null font is kept so that a failing description is not loaded and logged
// again on each call.
struct RenderFontState {
  ObjectPtr<PangoContext> context;
  std::unordered_map<std::string, ObjectPtr<PangoFont>> fonts;  // null: the load failed
  std::size_t applied = 0;
};

RenderFontState& render_font_state() {
  thread_local RenderFontState state;
  if (!state.context) {
    state.context.reset(create_pango_context(pango_cairo_font_map_get_default(), CAIRO_HINT_STYLE_SLIGHT));
  }
  return state;
}

}  // namespace

// The caller owns the returned context. Hint style is the caller's choice: slight for drawing,
// none for the engine's layout contexts.
PangoContext* create_pango_context(PangoFontMap* font_map, int hint_style) {
  PangoContext* context = pango_font_map_create_context(font_map);
  if (cairo_font_options_t* options = cairo_font_options_create();
      cairo_font_options_status(options) == CAIRO_STATUS_SUCCESS) {
    // Together with the unrounded glyph positions below, this keeps advances fractional; otherwise
    // they would snap to whole pixels.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, static_cast<cairo_hint_style_t>(hint_style));
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    // Pango copies the options, so ours can be destroyed right after.
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
  }
  pango_context_set_round_glyph_positions(context, FALSE);
  return context;
}

std::filesystem::path app_font_dir() { return std::filesystem::path(g_get_user_cache_dir()) / "vyx" / "fonts"; }

// The name comes from the content, so storing the same bytes again finds the existing file and
// returns the same path without writing.
Expected<std::filesystem::path, std::string> store_app_font(std::span<const uint8_t> data) {
  const std::filesystem::path dir = app_font_dir();
  const std::string name = font_cache_file_name(data);
  const std::filesystem::path path = dir / name;
  // An existing file is trusted only with exactly these bytes: a short or
  // damaged one is written again.
  if (!file_holds(path, data)) {
    if (auto written = write_font_file(dir, name, data); !written) return std::unexpected(written.error());
  }
  return path;
}

// Returns a copy so that the caller can go on without holding the lock.
std::vector<std::string> app_font_list() {
  AppFontList& list = app_fonts();
  std::lock_guard lock(list.mutex);
  std::vector<std::string> copy;
  for (const auto& p : list.paths) copy.push_back(p.string());
  return copy;
}

Expected<void, std::string> apply_app_fonts(PangoFontMap* font_map, const std::vector<std::string>& paths,
                                            std::vector<std::string>* unreadable) {
  // Setting a configuration works only on Pango's Fontconfig maps, so a null map or one of another
  // backend is turned away before the cast below.
  if (!font_map || !g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(font_map),
                                               pango_fc_font_map_get_type())) {
    return std::unexpected("the font map does not use Fontconfig");
  }
  // Starts from the system's fonts each time and replaces the map's whole configuration. The
  // caller therefore passes the full list; with just the newest path, earlier app fonts would
  // disappear from the map.
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return std::unexpected("Fontconfig could not load the system configuration");
  for (const std::string& path : paths) {
    // c_str() would end at the NUL and name a different file.
    if (path.find('\0') != std::string::npos) {
      FcConfigDestroy(config);
      return std::unexpected("the font's path has a NUL byte");
    }
    // One file that went away (a cache cleaner) must not hide all others.
    if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str()))) {
      log::warning(kTextLog, "cannot load app fonts: Fontconfig could not read " + path);
      // An unreadable file does not make the call fail. A caller that cares about a certain path
      // passes the vector and looks for it there.
      if (unreadable) unreadable->push_back(path);
    }
  }
  // The font map takes its own reference, so the destroy below gives up only ours.
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(font_map), config);
  FcConfigDestroy(config);
  return {};
}

std::string family_of_font_setting(const char* setting) {
  if (!setting) return "sans-serif";
  PangoFontDescription* description = pango_font_description_from_string(setting);
  const char* family = pango_font_description_get_family(description);
  // Copied before the description is freed, because family points into it. "Cantarell 11" gives
  // "Cantarell"; a setting without a family gives "sans-serif".
  std::string result = family && *family ? family : "sans-serif";
  pango_font_description_free(description);
  return result;
}

// Needs GTK's default settings, which are null without a display. The string from g_object_get
// belongs to the caller, so CharPtr takes it over.
std::string default_font_family() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return "sans-serif";
  corvanta::glib::CharPtr name;
  {
    gchar* value = nullptr;
    g_object_get(settings, "gtk-font-name", &value, nullptr);
    name.reset(value);
  }
  return family_of_font_setting(name.get());
}

// Asks GTK once per thread and keeps the answer; the reference stays valid until the thread ends.
const std::string& default_family_slot() {
  thread_local std::optional<std::string> slot;
  if (!slot) slot = default_font_family();
  return *slot;
}

// Turns a CSS-style family list into Pango's comma-separated one. With the default family
// Cantarell, the list "Fira Code", monospace, system-ui becomes Fira Code,monospace,Cantarell.
// Keywords are matched case-sensitively, and empty entries are dropped, so a,,b gives a,b.
std::string pango_family_list(std::string_view families, const std::string& default_family) {
  std::string out;
  auto append = [&out](std::string_view entry) {
    if (entry.empty()) return;
    if (!out.empty()) out += ',';
    out += entry;
  };
  std::string_view rest = families;
  while (true) {
    rest.remove_prefix(leading_space(rest));
    if (rest.empty()) break;
    // A quoted entry is taken literally, so a quoted system-ui is not replaced by the default
    // family. Without a closing quote, the entry runs to the end of the list. Text between the
    // closing quote and the next comma is ignored.
    if (rest.front() == '"' || rest.front() == '\'') {
      const char quote = rest.front();
      rest.remove_prefix(1);
      const std::size_t close = rest.find(quote);
      std::string_view entry = trim_space(rest.substr(0, close));
      rest = close == std::string_view::npos ? std::string_view() : rest.substr(close + 1);
      const std::size_t comma = rest.find(',');
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      // Pango splits at commas and has no quoting here, so a name containing one would turn into
      // two families.
      if (entry.find(',') == std::string_view::npos) append(entry);
      continue;
    }
    const std::size_t comma = rest.find(',');
    std::string_view entry = trim_trailing_space(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (entry == "serif" || entry == "ui-serif") {
      append("serif");
    } else if (entry == "monospace" || entry == "ui-monospace") {
      append("monospace");
    } else if (entry == "system-ui" || entry == "sans-serif" || entry == "ui-sans-serif" || entry == "ui-rounded" ||
               entry == "-apple-system" || entry == "BlinkMacSystemFont") {
      append(default_family);
    } else {
      append(entry);
    }
  }
  return out.empty() ? default_family : out;
}

// Rounds to the nearest hundred within 100 to 900: 349 gives 300, 350 gives 400, 0 gives 100 and
// 1000 gives 900.
int rounded_font_weight(uint16_t weight) { return std::clamp((int(weight) + 50) / 100, 1, 9) * 100; }

// The caller frees the result. A style without a family, or whose family number has no text, gets
// the default family.
PangoFontDescription* font_description_for_style(const TextStyleRun& style, const std::string& default_family) {
  PangoFontDescription* description = pango_font_description_new();
  std::optional<std::string> families = style.has_family ? vyx::font_family_text(style.family) : std::nullopt;
  const std::string list = families ? pango_family_list(*families, default_family) : default_family;
  pango_font_description_set_family(description, list.c_str());
  pango_font_description_set_weight(description, static_cast<PangoWeight>(rounded_font_weight(style.weight)));
  pango_font_description_set_style(description, style.italic == 1 ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  // An absolute size is in device units and is not scaled by the resolution as points would be.
  // Size 14 is stored as 14 * 1024 = 14336.
  pango_font_description_set_absolute_size(description, static_cast<double>(style.font_size) * PANGO_SCALE);
  return description;
}

// Generic names stay unquoted because CSS would take a quoted one as the name of a real family.
// The system's own families have no token, so the result is empty for them. The input is one
// family, not a list: a comma ends up inside the quotes.
std::optional<std::string> css_font_family_token(std::string_view family) {
  if (family == "serif" || family == "ui-serif") return "serif";
  if (family == "monospace" || family == "ui-monospace") return "monospace";
  if (family == "system-ui" || family == "sans-serif" || family == "ui-sans-serif") return std::nullopt;
  std::string token = "\"";
  for (char c : family) {
    // Drops the characters that would end the CSS string or begin an escape, so My "Font" becomes
    // "My Font".
    if (c != '"' && c != '\\') token += c;
  }
  return token + "\"";
}

// Returns a reference that the caller must release, or null when the font cannot be loaded. The
// cache holds a reference of its own.
PangoFont* load_render_font(const std::string& description) {
  RenderFontState& state = render_font_state();
  if (auto it = state.fonts.find(description); it != state.fonts.end()) {
    return it->second ? PANGO_FONT(g_object_ref(it->second.get())) : nullptr;
  }
  {
    AppFontList& list = app_fonts();
    std::lock_guard lock(list.mutex);
    // Fonts registered since this thread's last load are applied here, before a new description is
    // looked up. The lock is held throughout, so the length noted afterwards matches the paths
    // that were applied.
    if (list.paths.size() > state.applied) {
      std::vector<std::string> paths;
      for (const auto& p : list.paths) paths.push_back(p.string());
      if (auto applied = apply_app_fonts(pango_context_get_font_map(state.context.get()), paths); !applied) {
        log::warning(kTextLog, "cannot load app fonts: " + applied.error());
      }
      // Set even when applying failed, so the same failure is not repeated and logged until
      // another font is listed.
      state.applied = list.paths.size();
      pango_context_changed(state.context.get());
    }
  }
  PangoFontDescription* parsed = pango_font_description_from_string(description.c_str());
  PangoFont* font = pango_font_map_load_font(pango_context_get_font_map(state.context.get()), state.context.get(), parsed);
  pango_font_description_free(parsed);
  if (!font) log::warning(kTextLog, "cannot load font " + description);
  // Keeps the cache at 256 entries or fewer by emptying it. Fonts still in use survive through
  // their callers' references.
  if (state.fonts.size() > 255) state.fonts.clear();
  state.fonts.emplace(description, ObjectPtr<PangoFont>(font ? PANGO_FONT(g_object_ref(font)) : nullptr));
  return font;
}

// The engine thread's context --------------------------------------------

TextContext::TextContext(std::string default_family)
    : font_map_(pango_cairo_font_map_new()), default_family_(std::move(default_family)) {
  // The context has a font map of its own, so fonts registered earlier must be loaded into it
  // here. A failure is logged, and the context carries on with the fonts its map has.
  if (std::vector<std::string> fonts = app_font_list(); !fonts.empty()) {
    if (auto applied = apply_app_fonts(font_map_.get(), fonts); !applied) {
      log::warning(kTextLog, "cannot load app fonts: " + applied.error());
    }
  }
  // Two contexts over one map, alike except for the base direction.
  ltr_.reset(create_pango_context(font_map_.get(), CAIRO_HINT_STYLE_NONE));
  rtl_.reset(create_pango_context(font_map_.get(), CAIRO_HINT_STYLE_NONE));
  pango_context_set_base_dir(ltr_.get(), PANGO_DIRECTION_LTR);
  pango_context_set_base_dir(rtl_.get(), PANGO_DIRECTION_RTL);
}

TextContext::~TextContext() {
  // StyleFont holds a plain pointer, so the descriptions are freed by hand here and wherever the
  // cache is emptied.
  for (auto& [key, font] : style_fonts_) pango_font_description_free(font.description);
}

// The reference points into the cache. A later call with a new style may empty the cache, so use
// the result before asking for another style.
TextContext::StyleFont& TextContext::style_font(const TextStyleRun& style) {
  // Without a family the number is replaced by 0, so a leftover value in the style does not create
  // extra entries.
  const StyleKey key{style.has_family ? style.family : 0u, style.weight, style.italic, style.font_size};
  if (auto it = style_fonts_.find(key); it != style_fonts_.end()) return it->second;
  if (style_fonts_.size() > 255) {
    for (auto& [k, font] : style_fonts_) pango_font_description_free(font.description);
    style_fonts_.clear();
  }
  StyleFont font;
  font.description = font_description_for_style(style, default_family_);
  return style_fonts_.emplace(key, font).first->second;
}

// The description belongs to the cache; the caller must not free it or keep it past the next style
// lookup.
const PangoFontDescription* TextContext::style_description(const TextStyleRun& style) {
  return style_font(style).description;
}

std::pair<int, int> TextContext::style_line_metrics(PangoContext* context, const TextStyleRun& style) {
  StyleFont& font = style_font(style);
  // Metrics are fetched on first demand, so styles needed just for their description do not pay
  // for them. The context of that first call supplies the numbers for later ones.
  if (!font.has_metrics) {
    font.metrics = font_line_metrics(context, font.description);
    font.has_metrics = true;
  }
  return font.metrics;
}

std::unique_ptr<TextContext> create_text_context(std::string default_family) {
  // An empty name would otherwise end up as the family of each style that names none.
  if (default_family.empty()) default_family = "sans-serif";
  return std::make_unique<TextContext>(std::move(default_family));
}

Expected<void, std::string> TextContext::register_app_font(std::span<const uint8_t> bytes) {
  // The bytes are parsed before anything is written, so data without a usable family name leaves
  // no file behind.
  if (auto family = font_family_name(bytes); !family) return std::unexpected(family.error());
  auto path = store_app_font(bytes);
  if (!path) return std::unexpected(path.error());
  // The full list comes back, not just the new path, because apply_app_fonts rebuilds the
  // configuration from scratch.
  const std::vector<std::string> fonts = list_app_font(*path);
  std::vector<std::string> unreadable;
  if (auto applied = apply_app_fonts(font_map_.get(), fonts, &unreadable); !applied) {
    return std::unexpected("font rejected: " + applied.error());
  }
  // Only this font's own file decides the outcome; other listed files that have gone away were
  // logged and do not fail the registration.
  if (std::find(unreadable.begin(), unreadable.end(), path->string()) != unreadable.end()) {
    return std::unexpected("font rejected: Fontconfig could not read " + path->string());
  }
  // Pango does not notice the new configuration in existing contexts by itself, so layouts made
  // from them would keep their old fonts. The cached font infos date from before the change and
  // are dropped as well.
  pango_context_changed(ltr_.get());
  pango_context_changed(rtl_.get());
  font_infos_.clear();
  return {};
}

std::pair<int, int> TextContext::font_line_metrics(PangoContext* context, const PangoFontDescription* description) {
  // The text form is the key, so separate description objects with equal contents share an entry.
  // Ascent and descent are in Pango units, 1024 to a device unit.
  corvanta::glib::CharPtr key(pango_font_description_to_string(description));
  if (auto it = line_metrics_.find(key.get()); it != line_metrics_.end()) return it->second;
  PangoFontMetrics* metrics = pango_context_get_metrics(context, description, nullptr);
  const std::pair<int, int> result{pango_font_metrics_get_ascent(metrics), pango_font_metrics_get_descent(metrics)};
  pango_font_metrics_unref(metrics);
  line_metrics_.emplace(key.get(), result);
  return result;
}

}  // namespace vyx::host
