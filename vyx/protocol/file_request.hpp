#pragma once
// The typed forms of the framework's file requests and image picks, which
// travel inside host commands as framework values, and of their answers.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vyx/protocol/expected.hpp"
#include "vyx/protocol/value.hpp"

namespace vyx {

struct FileFilter {
  std::optional<std::string> name;
  // Suffixes without the dot, handed unchanged to the dialog.
  std::vector<std::string> extensions;
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

enum class OpenKind : uint8_t { Files = 0, Folders = 1, FilesAndFolders = 2 };

namespace file_request {
struct OpenDialog {
  OpenKind kind = OpenKind::Files;
  bool multiple = false;
  std::vector<FileFilter> filters;
  std::optional<std::string> title;
  std::optional<std::string> button_label;
  std::optional<std::string> directory;
  friend bool operator==(const OpenDialog&, const OpenDialog&) = default;
};
struct SaveDialog {
  std::optional<std::string> file_name;
  std::vector<FileFilter> filters;
  std::optional<std::string> title;
  std::optional<std::string> button_label;
  std::optional<std::string> directory;
  friend bool operator==(const SaveDialog&, const SaveDialog&) = default;
};
struct OpenPath {
  std::string path;
  friend bool operator==(const OpenPath&, const OpenPath&) = default;
};
struct RevealPath {
  std::string path;
  friend bool operator==(const RevealPath&, const RevealPath&) = default;
};
struct MoveToTrash {
  std::string path;
  friend bool operator==(const MoveToTrash&, const MoveToTrash&) = default;
};
}  // namespace file_request

using FileRequest = std::variant<file_request::OpenDialog, file_request::SaveDialog, file_request::OpenPath,
                                 file_request::RevealPath, file_request::MoveToTrash>;

// Object values with a "type" field ("openDialog", "saveDialog", "openPath",
// "revealPath", "moveToTrash") and camelCase fields; absent optional fields
// are left out. Reading fails with a message naming what is wrong.
Value file_request_value(const FileRequest& request);
Expected<FileRequest, std::string> file_request_from_value(const Value& value);

// The answer of a file request: a cancelled dialog has no paths and no error.
struct FileRequestResult {
  std::vector<std::string> paths;
  std::optional<std::string> error;
  uint32_t id = 0;
  friend bool operator==(const FileRequestResult&, const FileRequestResult&) = default;
};
Value file_request_result_value(const FileRequestResult& result);
Expected<FileRequestResult, std::string> file_request_result_from_value(const Value& value);

enum class PickFormat : uint8_t { Compatible = 0, Current = 1 };

struct PickRequest {
  // Longest side of a prepared image in pixels; 0 keeps the size.
  uint32_t max_dimension = 0;
  // Encoder quality from 0 to 1.
  float quality = 0.9f;
  // Images at most; below 2 means one.
  uint32_t limit = 1;
  PickFormat format = PickFormat::Compatible;
  friend bool operator==(const PickRequest&, const PickRequest&) = default;
};
// Fields "maxDimension", "quality", "limit", "format" (0 or 1); absent ones
// keep their defaults.
Value pick_request_value(const PickRequest& request);
Expected<PickRequest, std::string> pick_request_from_value(const Value& value);

}  // namespace vyx
