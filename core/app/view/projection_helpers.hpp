#pragma once
// Pure helpers for building the read-only projections the views show. They
// only move and order values; what the values mean is the caller's.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvanta::app {

// One mesh's row: its instance name, a projection of one of its sub-records,
// a pair of values and a flag byte.
template <typename Projected, typename Pair>
struct MeshSummaryRow {
  std::string instance;
  Projected projected;
  Pair pair;
  uint8_t flag = 0;
  friend bool operator==(const MeshSummaryRow&, const MeshSummaryRow&) = default;
};

// Builds one row per entry with `project` (which fills the row from the
// entry, with the entry's own pair), takes the pair from `pairs` instead when
// it has the instance, and returns the rows keyed by instance name. Of two
// entries with the same instance name, the later one is kept.
template <typename Entry, typename Pair, typename Project>
auto mesh_summary_rows(const std::vector<Entry>& entries, const std::map<std::string, Pair>& pairs,
                       Project project) {
  using Row = decltype(project(entries.front()));
  std::map<std::string, Row> rows;
  for (const Entry& entry : entries) {
    Row row = project(entry);
    if (auto it = pairs.find(row.instance); it != pairs.end()) row.pair = it->second;
    std::string key = row.instance;
    rows.insert_or_assign(std::move(key), std::move(row));
  }
  return rows;
}

// A four-valued state (0 to 3) whose state 3 carries a boxed payload.
template <typename Payload>
struct SourceState {
  uint8_t state = 0;
  std::unique_ptr<Payload> payload;  // set for state 3
};

// A five-valued state (0 to 4) whose state 3 carries the payload itself.
template <typename Payload>
struct ProjectionState {
  uint8_t state = 0;
  std::optional<Payload> payload;
  friend bool operator==(const ProjectionState&, const ProjectionState&) = default;
};

// absent -> 4, 1 -> 2, 2 -> 1, 3 -> 3 with the payload unboxed, else 0.
template <typename Payload>
ProjectionState<Payload> projection_state_map(std::optional<SourceState<Payload>> source) {
  if (!source) return {4, std::nullopt};
  switch (source->state) {
    case 1:
      return {2, std::nullopt};
    case 2:
      return {1, std::nullopt};
    case 3:
      if (source->payload) return {3, std::move(*source->payload)};
      return {3, std::nullopt};
    default:
      return {0, std::nullopt};
  }
}

}  // namespace corvanta::app
