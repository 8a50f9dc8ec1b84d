// The packages this tree makes, packed by cpack from this build's programs:
// the updater's own inspection accepts them, each declares its own format,
// and they install exactly the layout the programs expect of themselves,
// which passes the desktop's, systemd's and polkit's own checks and what the
// distributions' tools (lintian, rpmlint, appstreamcli) ask of a package.
// Where the build's programs are not hardened as shipped (a sanitizer or
// debug build), the tags that only say so are left out: the release preset's
// run of these tests checks them, and integration.release_programs_are_hardened
// checks that preset's flags from any build.

#include <fnmatch.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/update/build_settings.hpp"
#include "core/update/release_rules.hpp"
#include "src/update/package_inspection.hpp"
#include "tests/support/built_packages.hpp"
#include "tests/support/root_test_support.hpp"

#if !defined(CORVANTA_BUILD_DIR) || !defined(CORVANTA_CPACK) || !defined(CORVANTA_HARDENED) || \
    !defined(CORVANTA_TREE_VERSION)
#error "CORVANTA_BUILD_DIR must name the build directory whose programs are packed, CORVANTA_CPACK cpack, \
CORVANTA_HARDENED whether its programs are hardened as shipped, CORVANTA_TREE_VERSION the tree's version"
#endif

namespace corvanta::update {
namespace {

namespace fs = std::filesystem;
using corvanta::testing::read_file;
using corvanta::testing::shell;
using corvanta::testing::TempDir;
using testing::open_package;
using testing::release_signing;

constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};
const fs::path kPackagingDir = fs::path(CORVANTA_TESTS_DIR) / ".." / "packaging";

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::string png_icon(int size) {
  const std::string square = std::to_string(size) + "x" + std::to_string(size);
  return "/usr/share/icons/hicolor/" + square + "/apps/com.corvanta.linux.png";
}

// Every file an installation holds, below /usr, with its mode, and what only
// one package format holds besides.
std::map<std::string, std::string> expected_layout(PackageFormat format) {
  std::map<std::string, std::string> files = {
      {"/usr/bin/corvanta-linux", "rwxr-xr-x"},
      {"/usr/libexec/corvanta/corvanta-tun-helper", "rwxr-xr-x"},
      {"/usr/lib/systemd/system/corvanta-tun.socket", "rw-r--r--"},
      {"/usr/lib/systemd/system/corvanta-tun.service", "rw-r--r--"},
      {"/usr/share/polkit-1/actions/com.corvanta.tun.policy", "rw-r--r--"},
      {"/usr/share/applications/com.corvanta.linux.desktop", "rw-r--r--"},
      {"/usr/share/metainfo/com.corvanta.linux.metainfo.xml", "rw-r--r--"},
      {"/usr/share/icons/hicolor/scalable/apps/com.corvanta.linux.svg", "rw-r--r--"},
      {"/usr/share/man/man1/corvanta-linux.1.gz", "rw-r--r--"},
      {"/usr/share/corvanta/package-format", "rw-r--r--"},
  };
  for (int size : kIconSizes) files[png_icon(size)] = "rw-r--r--";
  if (format == PackageFormat::deb) {
    files["/usr/share/doc/corvanta-linux/copyright"] = "rw-r--r--";
    files["/usr/share/doc/corvanta-linux/changelog.Debian.gz"] = "rw-r--r--";
    files["/usr/share/lintian/overrides/corvanta-linux"] = "rw-r--r--";
  } else {
    files["/usr/share/licenses/corvanta-linux/COPYING"] = "rw-r--r--";
  }
  return files;
}

// Packs this build with `generator` into `dir`; the one package it made.
fs::path pack(const TempDir& dir, const std::string& generator) {
  const fs::path out = dir / generator;
  const fs::path config = fs::path(CORVANTA_BUILD_DIR) / "CPackConfig.cmake";
  auto [packed, log] = shell(quoted(CORVANTA_CPACK) + " --config " + quoted(config) + " -G " + generator + " -B " +
                             quoted(out) + " 2>&1");
  EXPECT_TRUE(packed) << log;
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(out, missing)) {
    if (entry.is_regular_file()) return entry.path();
  }
  ADD_FAILURE() << "cpack -G " << generator << " made no package:\n" << log;
  return {};
}

// What the updater does with a downloaded package of `format`: the inspection
// by the system's package tool, then the artifact check against the release.
std::string updater_verdict(const fs::path& package, PackageFormat format) {
  Release release = release_signing(package, format);
  release.artifact.version = parse_version(package_version_text()).value_or(Version{});
  auto inspected = inspect_package(open_package(package), release, ::geteuid());
  if (!inspected) return "inspection: " + inspected.error().text();
  auto artifact = check_artifact(release.artifact, inspected->size, inspected->sha256, inspected->version);
  if (!artifact) return "artifact check failed";
  return "version " + inspected->version;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The value of `key` in the desktop entry's main group.
std::string desktop_value(const std::string& entry, const std::string& key) {
  for (const auto& line : lines_of(entry)) {
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return {};
}

// Width and height from a PNG's header.
std::pair<uint32_t, uint32_t> png_size(const fs::path& file) {
  const std::string bytes = read_file(file).value_or("");
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  auto word = [&](size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
  };
  return {word(16), word(20)};
}

// The package names a Depends or Recommends field allows, alternatives
// included, without their versions.
std::set<std::string> related_packages(const std::string& field) {
  std::set<std::string> names;
  std::string name;
  bool in_version = false;
  auto finish = [&] {
    if (!name.empty()) names.insert(name);
    name.clear();
  };
  for (char c : field) {
    if (c == '(') in_version = true;
    if (c == ')') in_version = false;
    if (in_version || c == ')' || c == ' ' || c == '\n') continue;
    if (c == ',' || c == '|') {
      finish();
    } else {
      name += c;
    }
  }
  finish();
  return names;
}

// A command that must succeed without a word of complaint.
void expect_silent_success(const std::string& command) {
  auto [ok, output] = shell(command + " 2>&1");
  EXPECT_TRUE(ok && output.empty()) << command << "\n" << output;
}

// The lines of a checker's report that are errors or warnings ("E: ..." from
// lintian, "name.arch: W: ..." from rpmlint).
std::vector<std::string> complaints(const std::string& report) {
  std::vector<std::string> found;
  for (const auto& line : lines_of(report)) {
    if (line.starts_with("E: ") || line.starts_with("W: ") || line.find(": E: ") != std::string::npos ||
        line.find(": W: ") != std::string::npos) {
      found.push_back(line);
    }
  }
  return found;
}

// rpmlint with the tree's settings: whatever it reports beyond what the
// settings explain, less the tag an unhardened build earns.
std::vector<std::string> rpmlint_complaints(const fs::path& file) {
  auto [linted, report] = shell("rpmlint -c " + quoted(kPackagingDir / "rpm/rpmlint.toml") + " " + quoted(file) +
                                " 2>&1");
  std::vector<std::string> found = complaints(report);
  if (!CORVANTA_HARDENED) {
    std::erase_if(found, [](const std::string& line) {
      return line.find("position-independent-executable-suggested") != std::string::npos;
    });
  }
  if (found.empty() && !linted) found.push_back("rpmlint failed:\n" + report);
  return found;
}

std::string field_of(const fs::path& deb, const std::string& field) {
  auto [found, value] = shell("dpkg-deb --field " + quoted(deb) + " " + field);
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return found ? value : "";
}

// The option words a manual page describes: the first word of each tagged
// paragraph of its OPTIONS section.
std::set<std::string> manual_options(const std::string& page) {
  std::set<std::string> options;
  bool in_options = false, tagged = false;
  for (const auto& line : lines_of(page)) {
    if (line.starts_with(".SH")) in_options = line == ".SH OPTIONS";
    if (!in_options) continue;
    if (tagged && (line.starts_with(".B ") || line.starts_with(".BI "))) {
      std::string word = line.substr(line.find(' ') + 1);
      word = word.substr(0, word.find(' '));
      std::string plain;
      for (char c : word) {
        if (c != '\\') plain += c;
      }
      options.insert(plain);
    }
    tagged = line == ".TP";
  }
  return options;
}

TEST(PackagedTree, DebianPackageInstallsTheLayoutTheProgramsExpect) {
  TempDir dir;
  const fs::path deb = pack(dir, "DEB");
  ASSERT_FALSE(deb.empty());
  EXPECT_EQ(deb.filename(), "corvanta-linux_" + std::string(package_version_text()) + "-1_amd64.deb");
  EXPECT_EQ(updater_verdict(deb, PackageFormat::deb), "version " + std::string(package_version_text()));

  // Exactly the expected files, owned by root, with their modes; nothing of
  // the stand-ins or tests.
  auto [listed, listing] = shell("dpkg-deb --contents " + quoted(deb));
  ASSERT_TRUE(listed) << listing;
  std::map<std::string, std::string> files;
  for (const auto& line : lines_of(listing)) {
    std::istringstream fields(line);
    std::string mode, owner, size, day, time, path;
    fields >> mode >> owner >> size >> day >> time >> path;
    EXPECT_EQ(owner, "root/root") << line;
    if (mode.starts_with('-')) files[path.substr(1)] = mode.substr(1);
  }
  EXPECT_EQ(files, expected_layout(PackageFormat::deb));

  // What Debian's own checker finds: nothing its override file does not
  // explain.
  auto [checked, report] = shell(std::string("lintian --no-cfg --show-overrides ") +
                                 (CORVANTA_HARDENED ? "" : "--suppress-tags hardening-no-pie,hardening-no-relro,"
                                                           "hardening-no-bindnow,hardening-no-fortify-functions ") +
                                 quoted(deb) + " 2>&1");
  EXPECT_EQ(complaints(report), std::vector<std::string>{}) << report;
  EXPECT_NE(report.find("O: corvanta-linux: initial-upload-closes-no-bugs"), std::string::npos)
      << "lintian did not read the override file:\n"
      << report;

  // Dependencies: the linked libraries (by dpkg-shlibdeps) and those loaded
  // at run time, which no tool can see.
  const std::string depends = field_of(deb, "Depends");
  for (const char* needed : {"libc6", "libgtk-4-1", "libcurl4", "libsystemd0", "libasound2", "libopus0",
                             "libgstreamer1.0-0 (>= 1.20)", "libgstreamer-plugins-base1.0-0 (>= 1.20)",
                             "librsvg2-common", "polkitd"}) {
    EXPECT_NE(depends.find(needed), std::string::npos) << needed << " missing from: " << depends;
  }
  EXPECT_EQ(depends.find("-dev"), std::string::npos) << depends;
  EXPECT_EQ(depends.find("libunistring"), std::string::npos) << depends;
  for (const auto& line : lines_of(field_of(deb, "Description"))) {
    EXPECT_LE(line.size(), 80u) << "a control file line: " << line;
  }
  // The viewer builds its video pipeline of these elements (a missing one
  // leaves it without video): the package that holds each on this system is
  // among the dependencies.
  std::set<std::string> related = related_packages(depends);
  for (const char* element : {"appsrc", "appsink", "videoconvert", "h264parse", "h265parse", "avdec_h264",
                              "avdec_h265"}) {
    auto [found, owner] = shell(std::string("plugin=$(gst-inspect-1.0 ") + element +
                                " | sed -n 's/^ *Filename *//p') && [ -n \"$plugin\" ] && "
                                "dpkg -S \"*/gstreamer-1.0/${plugin##*/}\" | cut -d: -f1 | head -n1");
    while (!owner.empty() && owner.back() == '\n') owner.pop_back();
    ASSERT_TRUE(found && !owner.empty()) << "no package on this system holds the GStreamer element " << element;
    EXPECT_TRUE(related.contains(owner)) << element << " is in " << owner << ", which the package does not depend on:\n"
                                         << depends;
  }
  const std::string homepage = field_of(deb, "Homepage");
  EXPECT_TRUE(homepage.starts_with("https://")) << homepage;

  const fs::path control = dir / "control";
  ASSERT_TRUE(shell("dpkg-deb --control " + quoted(deb) + " " + quoted(control)).first);
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    EXPECT_EQ(corvanta::testing::mode_of(control / script), 0755u) << script;
    EXPECT_EQ(read_file(control / script), read_file(kPackagingDir / "deb" / script)) << script;
  }

  const fs::path root = dir / "root";
  ASSERT_TRUE(shell("dpkg -x " + quoted(deb) + " " + quoted(root)).first);
  EXPECT_EQ(read_file(root / "usr/share/corvanta/package-format"), "deb\n");
  const std::string version = std::string(package_version_text()) + "-1";
  auto [parsed, changelog_version] = shell("zcat " + quoted(root / "usr/share/doc/corvanta-linux/changelog.Debian.gz") +
                                           " | dpkg-parsechangelog -l - -S Version");
  EXPECT_TRUE(parsed);
  EXPECT_EQ(changelog_version, version + "\n");

  // The launcher names the installed program and icon.
  const fs::path launcher = root / "usr/share/applications/com.corvanta.linux.desktop";
  expect_silent_success("desktop-file-validate " + quoted(launcher));
  const std::string entry = read_file(launcher).value_or("");
  EXPECT_TRUE(fs::exists(root / "usr/bin" / desktop_value(entry, "Exec"))) << entry;
  EXPECT_EQ(desktop_value(entry, "Icon"), "com.corvanta.linux");
  for (int size : kIconSizes) {
    EXPECT_EQ(png_size(root.string() + png_icon(size)), std::make_pair(uint32_t(size), uint32_t(size)));
  }

  // The manual page describes the program's options: those its help lists,
  // and --help.
  auto [helped, help] = shell(quoted(root / "usr/bin/corvanta-linux") + " --help");
  ASSERT_TRUE(helped) << help;
  std::set<std::string> listed_options = {"--help"};
  for (const auto& line : lines_of(help)) {
    if (line.starts_with("  --")) listed_options.insert(line.substr(2, line.find(' ', 2) - 2));
  }
  EXPECT_EQ(listed_options, (std::set<std::string>{"--help", "--instance", "--list"})) << help;
  auto [unpacked, page] = shell("zcat " + quoted(root / "usr/share/man/man1/corvanta-linux.1.gz"));
  ASSERT_TRUE(unpacked);
  EXPECT_EQ(manual_options(page), listed_options) << page;
  EXPECT_NE(page.find("\"corvanta-linux " + std::string(package_version_text()) + "\""), std::string::npos)
      << page;

  // What software centres show: the release, licence and homepage.
  const fs::path metainfo = root / "usr/share/metainfo/com.corvanta.linux.metainfo.xml";
  auto [valid, validation] = shell("appstreamcli validate --pedantic --no-net " + quoted(metainfo) + " 2>&1");
  EXPECT_TRUE(valid) << validation;
  const std::string component = read_file(metainfo).value_or("");
  for (const std::string& element : std::vector<std::string>{
           "<release version=\"" + std::string(package_version_text()) + "\"",
        "<project_license>GPL-3.0-or-later</project_license>", "<url type=\"homepage\">" + homepage + "</url>",
        std::string("<screenshot type=\"default\">"), std::string("<content_rating type=\"oars-1.1\"")}) {
    EXPECT_NE(component.find(element), std::string::npos) << element << " missing from:\n" << component;
  }

  // systemd checks the units against the installed helper, with the system's
  // own units beside them for the targets they name.
  const fs::path units = root / "usr/lib/systemd/system";
  ASSERT_TRUE(shell("cp -an /lib/systemd/system/. " + quoted(units)).first);
  expect_silent_success("systemd-analyze verify --man=no --root=" + quoted(root) +
                        " corvanta-tun.socket corvanta-tun.service");
  EXPECT_NE(read_file(units / "corvanta-tun.service")
                .value_or("")
                .find("\nExecStart=/usr/libexec/corvanta/corvanta-tun-helper\n"),
            std::string::npos);
  expect_silent_success("xmllint --noout --dtdvalid /usr/share/polkit-1/policyconfig-1.dtd " +
                        quoted(root / "usr/share/polkit-1/actions/com.corvanta.tun.policy"));
}

// The install scripts, run by dpkg itself in a scratch root, keep Debian's
// rule for a unit: enabled on a first installation and on an installation
// after a removal, never again once the administrator disabled it, forgotten
// on purge. (dpkg runs them outside the root, with DPKG_ROOT naming it, so
// they leave systemd's running instance alone.)
TEST(PackagedTree, DebianInstallScriptsEnableTheSocketAgainAfterARemoval) {
  if (::geteuid() != 0) GTEST_SKIP() << "dpkg installs into a root only as root";
  TempDir dir;
  const fs::path deb = pack(dir, "DEB");
  ASSERT_FALSE(deb.empty());
  const fs::path root = dir / "root";
  for (const char* admin : {"info", "updates", "triggers"}) fs::create_directories(root / "var/lib/dpkg" / admin);
  corvanta::testing::write_file(root / "var/lib/dpkg/status", "");
  corvanta::testing::write_file(root / "var/lib/dpkg/available", "");
  const std::string dpkg =
      "dpkg --root=" + quoted(root) + " --force-script-chrootless --force-depends --log=/dev/null ";
  const fs::path host_link = "/etc/systemd/system/sockets.target.wants/corvanta-tun.socket";
  const bool host_had_link = fs::is_symlink(host_link);
  auto run = [&](const std::string& step) {
    auto [done, output] = shell(step + " 2>&1");
    EXPECT_TRUE(done) << step << "\n" << output;
  };
  auto socket_state = [&] {
    auto [known, state] = shell("systemctl --root=" + quoted(root) + " is-enabled corvanta-tun.socket 2>/dev/null");
    while (!state.empty() && state.back() == '\n') state.pop_back();
    return state.empty() ? "unknown" : state;
  };
  struct Step {
    std::string command, state, after;
  };
  for (const Step& step : std::initializer_list<Step>{
           {dpkg + "--install " + quoted(deb), "enabled", "a first installation"},
           {dpkg + "--remove corvanta-linux", "masked", "a removal"},
           {dpkg + "--install " + quoted(deb), "enabled", "an installation after a removal"},
           {"systemctl --root=" + quoted(root) + " disable corvanta-tun.socket", "disabled", "the disable"},
           {dpkg + "--install " + quoted(deb), "disabled", "an installation over a disabled socket"},
           {dpkg + "--remove corvanta-linux", "masked", "a second removal"},
           {dpkg + "--install " + quoted(deb), "disabled", "an installation after a disable and a removal"},
           {dpkg + "--purge corvanta-linux", "unknown", "a purge"},
           {dpkg + "--install " + quoted(deb), "enabled", "an installation after a purge"},
       }) {
    run(step.command);
    EXPECT_EQ(socket_state(), step.state) << "after " << step.after;
  }
  run(dpkg + "--purge corvanta-linux");
  EXPECT_FALSE(fs::exists(root / "etc/systemd/system/sockets.target.wants/corvanta-tun.socket"));
  EXPECT_FALSE(fs::exists(root / "var/lib/systemd/deb-systemd-helper-enabled/corvanta-tun.socket.dsh-also"));
  EXPECT_EQ(fs::is_symlink(host_link), host_had_link) << "the host's own systemd configuration changed";
}

// The rpm's scripts leave enabling to the presets on a first installation,
// as %systemd_post does, and disable and stop the socket only when the
// package goes. (Whether systemd runs here decides the reload, left out.)
TEST(PackagedTree, RpmScriptsFollowThePresetsOnAFirstInstallOnly) {
  TempDir dir;
  fs::create_directories(dir / "bin");
  corvanta::testing::write_file(dir / "bin/systemctl", "#!/bin/sh\necho \"$*\" >>\"$0.calls\"\n");
  fs::permissions(dir / "bin/systemctl", fs::perms(0755));
  struct Case {
    const char* script;
    const char* arguments;
    const char* switched;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"rpm/post", "1", "--no-reload preset corvanta-tun.socket\n"},
           {"rpm/post", "2", ""},
           {"rpm/preun", "0", "--no-reload disable --now corvanta-tun.socket corvanta-tun.service\n"},
           {"rpm/preun", "1", ""},
           {"rpm/postun", "0", ""},
           {"rpm/postun", "1", ""},
       }) {
    fs::remove(dir / "bin/systemctl.calls");
    const std::string run = std::string(c.script) + " " + c.arguments;
    EXPECT_TRUE(shell("PATH=" + quoted(dir / "bin") + ":\"$PATH\" sh " + quoted(kPackagingDir / c.script) + " " +
                      c.arguments)
                    .first)
        << run;
    EXPECT_EQ(shell("grep -sv '^daemon-reload$' " + quoted(dir / "bin/systemctl.calls")).second, c.switched) << run;
  }
}

TEST(PackagedTree, RpmPackageHoldsTheSameFilesAndItsOwnFormat) {
  TempDir dir;
  const fs::path rpm = pack(dir, "RPM");
  ASSERT_FALSE(rpm.empty());
  EXPECT_EQ(rpm.filename(), "corvanta-linux-" + std::string(package_version_text()) + "-1.x86_64.rpm");
  EXPECT_EQ(updater_verdict(rpm, PackageFormat::rpm), "version " + std::string(package_version_text()));

  // The files, and as directories only its own: the others belong to the
  // system's packages.
  auto [listed, listing] =
      shell("rpm -qp --queryformat '[%{FILEMODES:perms} %{FILEUSERNAME}:%{FILEGROUPNAME} %{FILENAMES}\\n]' " +
            quoted(rpm));
  ASSERT_TRUE(listed) << listing;
  std::map<std::string, std::string> files;
  std::set<std::string> directories;
  for (const auto& line : lines_of(listing)) {
    std::istringstream fields(line);
    std::string mode, owner, path;
    fields >> mode >> owner >> path;
    EXPECT_EQ(owner, "root:root") << line;
    if (mode.starts_with('d')) directories.insert(path);
    if (mode.starts_with('-')) files[path] = mode.substr(1);
  }
  EXPECT_EQ(files, expected_layout(PackageFormat::rpm));
  EXPECT_EQ(directories, (std::set<std::string>{"/usr/libexec/corvanta", "/usr/share/corvanta",
                                                "/usr/share/licenses/corvanta-linux"}));
  EXPECT_EQ(shell("bsdtar -xOf " + quoted(rpm) + " ./usr/share/corvanta/package-format").second, "rpm\n");
  // The licence as published, marked as the licence.
  EXPECT_EQ(shell("bsdtar -xOf " + quoted(rpm) + " ./usr/share/licenses/corvanta-linux/COPYING").second,
            read_file("/usr/share/common-licenses/GPL-3").value_or("(no GPL-3 text on this system)"));
  EXPECT_EQ(shell("rpm -qpL " + quoted(rpm)).second, "/usr/share/licenses/corvanta-linux/COPYING\n");

  // What software centres and `rpm -qi` show: ours, not cpack's placeholder.
  auto [described, description] = shell(
      "rpm -qp --queryformat '%{SUMMARY}\\n%{LICENSE}\\n%{URL}\\n%{DESCRIPTION}' " + quoted(rpm));
  ASSERT_TRUE(described) << description;
  EXPECT_TRUE(description.starts_with("Desktop client of the Corvanta peer-to-peer mesh network\n"
                                      "GPL-3.0-or-later\nhttps://"))
      << description;
  EXPECT_EQ(description.find("CPack"), std::string::npos) << description;
  EXPECT_GT(lines_of(description).size(), 4u) << description;
  auto [logged, changelog] = shell("rpm -qp --changelog " + quoted(rpm));
  EXPECT_NE(changelog.find("- " + std::string(package_version_text()) + "-1\n"), std::string::npos) << changelog;

  // Only what an rpm distribution provides: no symbol version of Debian's
  // own, no library whose soname differs between distributions.
  auto [required, requires_] = shell("rpm -qp --requires " + quoted(rpm));
  ASSERT_TRUE(required);
  for (const char* needed : {"libgtk-4.so.1()(64bit)", "gtk4 >= 4.8", "libcurl.so.4()(64bit)",
                             "libasound.so.2()(64bit)", "libopus.so.0()(64bit)", "gstreamer1 >= 1.20",
                             "gstreamer1-plugins-base >= 1.20", "gstreamer1-plugins-bad-free", "polkit"}) {
    EXPECT_NE(requires_.find(needed), std::string::npos) << needed << " missing from:\n" << requires_;
  }
  for (const char* foreign : {"CURL_OPENSSL_4", "libunistring"}) {
    EXPECT_EQ(requires_.find(foreign), std::string::npos) << foreign << " in:\n" << requires_;
  }
  auto [scripted, scripts] = shell("rpm -qp --scripts " + quoted(rpm));
  ASSERT_TRUE(scripted);
  for (const char* step : {"systemctl --no-reload preset corvanta-tun.socket",
                           "systemctl --no-reload disable --now corvanta-tun.socket", "systemctl daemon-reload"}) {
    EXPECT_NE(scripts.find(step), std::string::npos) << step << " missing from:\n" << scripts;
  }
  EXPECT_EQ(scripts.find("systemctl enable"), std::string::npos) << scripts;

  EXPECT_EQ(rpmlint_complaints(rpm), std::vector<std::string>{});
}

// The rpm build recipe for native builds parses, passes rpmlint, is at the
// tree's version and lists what an installation holds (the Fedora family's
// directories given, which this system's rpm does not know). A distribution's
// package has no update-format marker.
TEST(PackagedTree, NativeRpmRecipeListsTheInstalledLayout) {
  const fs::path recipe = kPackagingDir / "rpm/corvanta-linux.rpmbuild";
  auto [parsed, text] = shell("rpmspec --parse --define '_unitdir /usr/lib/systemd/system' "
                              "--define '_metainfodir /usr/share/metainfo' " +
                              quoted(recipe) + " 2>&1");
  ASSERT_TRUE(parsed) << text;
  std::vector<std::string> patterns;
  std::map<std::string, std::string> tags;
  bool in_files = false;
  for (const auto& line : lines_of(text)) {
    static const std::set<std::string> kSections = {"%description", "%prep", "%build", "%install", "%check",
                                                    "%post",        "%preun", "%postun", "%files", "%changelog"};
    if (kSections.contains(line.substr(0, line.find(' ')))) in_files = line == "%files";
    if (!in_files && line.find(": ") != std::string::npos && !line.starts_with(" ")) {
      const std::string tag = line.substr(0, line.find(':'));
      std::string value = line.substr(line.find(':') + 1);
      value.erase(0, value.find_first_not_of(' '));
      tags.emplace(tag, value);
    }
    if (in_files && line.starts_with("/")) patterns.push_back(line);
    if (in_files && line.starts_with("%dir /")) patterns.push_back(line.substr(5));
  }
  EXPECT_EQ(tags["Version"], CORVANTA_TREE_VERSION);
  EXPECT_EQ(tags["License"], "GPL-3.0-or-later");
  EXPECT_TRUE(tags["URL"].starts_with("https://")) << tags["URL"];
  std::map<std::string, std::string> installed = expected_layout(PackageFormat::rpm);
  installed.erase("/usr/share/corvanta/package-format");
  installed.erase("/usr/share/licenses/corvanta-linux/COPYING");  // %license
  for (const auto& [path, mode] : installed) {
    EXPECT_TRUE(std::ranges::any_of(patterns,
                                    [&](const std::string& p) { return ::fnmatch(p.c_str(), path.c_str(), 0) == 0; }))
        << path << " is not in the recipe's %files";
  }
  for (const std::string& pattern : patterns) {
    EXPECT_TRUE(std::ranges::any_of(installed,
                                    [&](const auto& file) {
                                      return ::fnmatch(pattern.c_str(), file.first.c_str(), 0) == 0 ||
                                             file.first.starts_with(pattern + "/");
                                    }))
        << pattern << " in the recipe's %files is not installed";
  }
  // rpmlint takes a recipe only under rpm's own file suffix.
  TempDir dir;
  const fs::path linted = dir.path() / "corvanta-linux.spec";
  fs::copy_file(recipe, linted);
  EXPECT_EQ(rpmlint_complaints(linted), std::vector<std::string>{});
}

#if CORVANTA_HARDENED
// Both programs are built as distributions build theirs (the root helper sits
// behind a socket every local user may open): hardening-check passes and
// their code carries the control-flow marks (hardening_check says how).
TEST(PackagedTree, ProgramsAreHardened) {
  auto [hardened, report] = shell(quoted(fs::path(CORVANTA_TESTS_DIR) / "update/hardening_check") + " programs " +
                                  quoted(CORVANTA_LINUX_PROGRAM) + " " + quoted(CORVANTA_TUN_HELPER_PROGRAM) + " 2>&1");
  EXPECT_TRUE(hardened) << report;
}
#endif

}  // namespace
}  // namespace corvanta::update
