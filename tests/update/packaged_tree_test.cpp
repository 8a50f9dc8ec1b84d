// The packages this tree makes, packed by cpack from this build's programs:
// the updater's own inspection accepts them, each declares its own format,
// and they install exactly the layout the programs expect of themselves,
// which passes the desktop's, systemd's and polkit's own checks.

#include <unistd.h>

#include <gtest/gtest.h>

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

#if !defined(CORVANTA_BUILD_DIR) || !defined(CORVANTA_CPACK)
#error "CORVANTA_BUILD_DIR must name the build directory whose programs are packed, CORVANTA_CPACK cpack"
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

// Every file an installation holds, below /usr, with its mode.
std::map<std::string, std::string> expected_layout() {
  std::map<std::string, std::string> files = {
      {"/usr/bin/corvanta-linux", "rwxr-xr-x"},
      {"/usr/libexec/corvanta/corvanta-tun-helper", "rwxr-xr-x"},
      {"/usr/lib/systemd/system/corvanta-tun.socket", "rw-r--r--"},
      {"/usr/lib/systemd/system/corvanta-tun.service", "rw-r--r--"},
      {"/usr/share/polkit-1/actions/com.corvanta.tun.policy", "rw-r--r--"},
      {"/usr/share/applications/com.corvanta.linux.desktop", "rw-r--r--"},
      {"/usr/share/metainfo/com.corvanta.linux.metainfo.xml", "rw-r--r--"},
      {"/usr/share/icons/hicolor/scalable/apps/com.corvanta.linux.svg", "rw-r--r--"},
      {"/usr/share/corvanta/package-format", "rw-r--r--"},
  };
  for (int size : kIconSizes) files[png_icon(size)] = "rw-r--r--";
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
  EXPECT_EQ(files, expected_layout());

  // Dependencies: the linked libraries (by dpkg-shlibdeps) and those loaded
  // at run time, which no tool can see.
  auto [fielded, depends] = shell("dpkg-deb --field " + quoted(deb) + " Depends");
  ASSERT_TRUE(fielded);
  for (const char* needed : {"libc6", "libgtk-4-1", "libcurl4", "libsystemd0", "libasound2", "libopus0",
                             "libgstreamer1.0-0 (>= 1.20)", "libgstreamer-plugins-base1.0-0 (>= 1.20)",
                             "librsvg2-common"}) {
    EXPECT_NE(depends.find(needed), std::string::npos) << needed << " missing from: " << depends;
  }
  EXPECT_EQ(depends.find("-dev"), std::string::npos) << depends;
  auto [has_description, description] = shell("dpkg-deb --field " + quoted(deb) + " Description");
  ASSERT_TRUE(has_description);
  for (const auto& line : lines_of(description)) EXPECT_LE(line.size(), 80u) << "a control file line: " << line;
  // The viewer builds its video pipeline of these elements (a missing one
  // leaves it without video): the package that holds each on this system is
  // among the dependencies or recommendations.
  auto [recommended, recommends] = shell("dpkg-deb --field " + quoted(deb) + " Recommends");
  ASSERT_TRUE(recommended);
  std::set<std::string> related = related_packages(depends + "," + recommends);
  for (const char* element : {"appsrc", "appsink", "videoconvert", "h264parse", "h265parse", "avdec_h264",
                              "avdec_h265"}) {
    auto [found, owner] = shell(std::string("plugin=$(gst-inspect-1.0 ") + element +
                                " | sed -n 's/^ *Filename *//p') && [ -n \"$plugin\" ] && "
                                "dpkg -S \"*/gstreamer-1.0/${plugin##*/}\" | cut -d: -f1 | head -n1");
    while (!owner.empty() && owner.back() == '\n') owner.pop_back();
    ASSERT_TRUE(found && !owner.empty()) << "no package on this system holds the GStreamer element " << element;
    EXPECT_TRUE(related.contains(owner)) << element << " is in " << owner << ", which the package names nowhere:\n"
                                         << depends << recommends;
  }
  const fs::path control = dir / "control";
  ASSERT_TRUE(shell("dpkg-deb --control " + quoted(deb) + " " + quoted(control)).first);
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    EXPECT_EQ(corvanta::testing::mode_of(control / script), 0755u) << script;
    EXPECT_EQ(read_file(control / script), read_file(kPackagingDir / "deb" / script)) << script;
  }

  const fs::path root = dir / "root";
  ASSERT_TRUE(shell("dpkg -x " + quoted(deb) + " " + quoted(root)).first);
  EXPECT_EQ(read_file(root / "usr/share/corvanta/package-format"), "deb\n");

  // The launcher names the installed program and icon.
  const fs::path launcher = root / "usr/share/applications/com.corvanta.linux.desktop";
  expect_silent_success("desktop-file-validate " + quoted(launcher));
  const std::string entry = read_file(launcher).value_or("");
  EXPECT_TRUE(fs::exists(root / "usr/bin" / desktop_value(entry, "Exec"))) << entry;
  EXPECT_EQ(desktop_value(entry, "Icon"), "com.corvanta.linux");
  auto [helped, help] = shell(quoted(root / "usr/bin/corvanta-linux") + " --help");
  EXPECT_TRUE(helped && help.find("--instance") != std::string::npos) << help;
  for (int size : kIconSizes) {
    EXPECT_EQ(png_size(root.string() + png_icon(size)), std::make_pair(uint32_t(size), uint32_t(size)));
  }
  auto [valid, report] = shell("appstreamcli validate --no-net " +
                               quoted(root / "usr/share/metainfo/com.corvanta.linux.metainfo.xml") + " 2>&1");
  EXPECT_TRUE(valid) << report;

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

// The install scripts enable the helper's socket on a first installation
// only, so an administrator's disable survives upgrades, and disable it only
// when the package goes. (Whether systemd runs here decides the other calls,
// which are left out.)
TEST(PackagedTree, InstallScriptsEnableTheSocketOnAFirstInstallOnly) {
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
           {"deb/postinst", "configure ''", "enable corvanta-tun.socket\n"},
           {"deb/postinst", "configure 0.3.4-1", ""},
           {"deb/prerm", "remove", "disable corvanta-tun.socket\n"},
           {"deb/prerm", "upgrade 0.3.5-1", ""},
           {"deb/postrm", "purge", ""},
           {"rpm/post", "1", "enable corvanta-tun.socket\n"},
           {"rpm/post", "2", ""},
           {"rpm/preun", "0", "disable corvanta-tun.socket\n"},
           {"rpm/preun", "1", ""},
           {"rpm/postun", "0", ""},
       }) {
    fs::remove(dir / "bin/systemctl.calls");
    const std::string run = std::string(c.script) + " " + c.arguments;
    EXPECT_TRUE(shell("PATH=" + quoted(dir / "bin") + ":\"$PATH\" sh " + quoted(kPackagingDir / c.script) + " " +
                      c.arguments)
                    .first)
        << run;
    EXPECT_EQ(shell("grep -sE '^(enable|disable) ' " + quoted(dir / "bin/systemctl.calls")).second, c.switched) << run;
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
  EXPECT_EQ(files, expected_layout());
  EXPECT_EQ(directories, (std::set<std::string>{"/usr/libexec/corvanta", "/usr/share/corvanta"}));
  EXPECT_EQ(shell("bsdtar -xOf " + quoted(rpm) + " ./usr/share/corvanta/package-format").second, "rpm\n");

  // What software centres and `rpm -qi` show: ours, not cpack's placeholder.
  auto [described, description] = shell("rpm -qp --queryformat '%{SUMMARY}\\n%{DESCRIPTION}' " + quoted(rpm));
  ASSERT_TRUE(described) << description;
  EXPECT_TRUE(description.starts_with("Desktop client of the Corvanta peer-to-peer mesh network\n"))
      << description;
  EXPECT_EQ(description.find("CPack"), std::string::npos) << description;
  EXPECT_GT(lines_of(description).size(), 2u) << description;

  auto [required, requires_] = shell("rpm -qp --requires " + quoted(rpm));
  ASSERT_TRUE(required);
  for (const char* needed : {"libgtk-4.so.1()(64bit)", "alsa-lib", "opus", "gstreamer1 >= 1.20",
                             "gstreamer1-plugins-base >= 1.20", "librsvg2"}) {
    EXPECT_NE(requires_.find(needed), std::string::npos) << needed << " missing from:\n" << requires_;
  }
  auto [scripted, scripts] = shell("rpm -qp --scripts " + quoted(rpm));
  ASSERT_TRUE(scripted);
  for (const char* step : {"systemctl enable corvanta-tun.socket", "systemctl stop corvanta-tun.socket",
                           "systemctl daemon-reload"}) {
    EXPECT_NE(scripts.find(step), std::string::npos) << step << " missing from:\n" << scripts;
  }
}

}  // namespace
}  // namespace corvanta::update
