/*
 * Converts the update store's records to JSON text and back. Each reader parses the bytes, opens
 * the result as an object and fetches the keys one by one. The first failure ends the read with an
 * error text, so a caller never receives a half-filled record. No reader compares schema_version
 * with a supported number: a record that says 7 is returned with 7.
 */
#include "core/update/store_records.hpp"

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/update/record_fields.hpp"

namespace corvanta::update {
namespace {

using json::ObjectReader;

using record_fields::lift;
using record_fields::Read;
using record_fields::read_u32;

// Reduces the parser's error to its message, so that every reader here can fail with a plain
// string.
Read<json::Value> parse_record(std::string_view bytes) {
  auto value = json::parse(bytes, {.refuse_byte_order_mark = true});
  if (!value) return std::unexpected(value.error().message);
  // Without the move, the parsed tree would be copied into the result.
  return std::move(*value);
}

Read<ArtifactIdentity> read_identity(const json::Value& value) {
  ObjectReader object = TRY(lift(ObjectReader::of(value)));
  ArtifactIdentity identity;
  identity.owner = TRY(read_u32(object, "owner"));
  identity.device = TRY(lift(object.required_u64("device")));
  identity.inode = TRY(lift(object.required_u64("inode")));
  return identity;
}

}  // namespace

std::string write_preference(const Preference& record) {
  return json::write(json::Value::object({
      {"schema_version", record.schema_version},
      {"automatic_checks", record.automatic_checks},
  }));
}

// The defaults in Preference do not fill gaps: text without automatic_checks is an error, and the
// caller has to decide what applies then.
Expected<Preference, std::string> read_preference(std::string_view bytes) {
  json::Value value = TRY(parse_record(bytes));
  ObjectReader object = TRY(lift(ObjectReader::of(value)));
  Preference record;
  record.schema_version = TRY(read_u32(object, "schema_version"));
  record.automatic_checks = TRY(lift(object.required_bool("automatic_checks")));
  return record;
}

std::string write_schedule_record(const ScheduleRecord& record) {
  // last_check is written even when it is empty, as null, so the key is present in every record
  // written here.
  return json::write(json::Value::object({
      {"schema_version", record.schema_version},
      {"launched_before", record.launched_before},
      {"last_check", record.last_check ? json::Value(*record.last_check) : json::Value()},
  }));
}

Expected<ScheduleRecord, std::string> read_schedule_record(std::string_view bytes) {
  json::Value value = TRY(parse_record(bytes));
  ObjectReader object = TRY(lift(ObjectReader::of(value)));
  ScheduleRecord record;
  record.schema_version = TRY(read_u32(object, "schema_version"));
  record.launched_before = TRY(lift(object.required_bool("launched_before")));
  // Only a missing key or null gives an empty value. A wrong one such as -1 fails the whole read
  // and does not pass as "no check yet".
  record.last_check = TRY(lift(object.optional_u64("last_check")));
  return record;
}

// Nests the release and the identity as objects of their own. read_pending_record takes the same
// keys apart again, so a key added or renamed here has to change there too.
std::string write_pending_record(const PendingRecord& record) {
  return json::write(json::Value::object({
      {"schema_version", record.schema_version},
      {"release", release_to_json(record.release)},
      {"identity", json::Value::object({
                       {"owner", record.identity.owner},
                       {"device", record.identity.device},
                       {"inode", record.identity.inode},
                   })},
      {"package_generation", record.package_generation},
  }));
}

Expected<PendingRecord, std::string> read_pending_record(std::string_view bytes) {
  json::Value value = TRY(parse_record(bytes));
  ObjectReader object = TRY(lift(ObjectReader::of(value)));
  PendingRecord record;
  record.schema_version = TRY(read_u32(object, "schema_version"));
  // Two steps can fail: the inner TRY covers a missing key, the outer one a release that does not
  // read. The identity below follows the same pattern.
  record.release = TRY(release_from_json(*TRY(lift(object.required("release")))));
  record.identity = TRY(read_identity(*TRY(lift(object.required("identity")))));
  record.package_generation = TRY(lift(object.required_u64("package_generation")));
  return record;
}

}  // namespace corvanta::update
