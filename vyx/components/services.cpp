/*
 * Sorts a caller's elements by their place in the rendered tree and reports a container's scroll
 * state. Both services hook into the current engine context and reconciler, and do nothing further
 * when either is absent. For the order, a change in the tree only raises a flag, and the sorting
 * waits for the next flush.
 */
#include "vyx/components/services.hpp"

#include <algorithm>
#include <numeric>

#include "vyx/reconciler/reconciler.hpp"

namespace vyx {

std::vector<std::size_t> document_order(const std::vector<std::optional<std::vector<uint32_t>>>& paths) {
  std::vector<std::size_t> order(paths.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto& pa = paths[a];
    const auto& pb = paths[b];
    // A missing path sorts after a present one. Two missing paths compare as equal, so the stable
    // sort leaves them in their earlier order.
    if (!pa || !pb) return pa.has_value() && !pb.has_value();
    return std::lexicographical_compare(pa->begin(), pa->end(), pb->begin(), pb->end());
  });
  return order;
}

Signal<bool> register_element_order(std::function<std::vector<ElementRef>()> provider,
                                    std::function<void(std::vector<std::size_t>)> apply) {
  Signal<bool> flag = create_signal(true);
  EngineContext* ctx = EngineContext::current();
  Reconciler* reconciler = Reconciler::current();
  if (!ctx || !reconciler) return flag;
  auto ancestor = std::make_shared<uint32_t>(0);
  reconciler->on_subtree_change([flag, ancestor, reconciler](uint32_t parent) {
    // 0 stands for no known ancestor, as before the first flush, which needs no tree change
    // because the flag starts raised.
    if (*ancestor == 0 || !flag.is_alive()) return;
    if (parent == *ancestor || reconciler->is_below(parent, *ancestor)) flag.set(true);
  });
  ctx->on_flush([flag, ancestor, reconciler, provider = std::move(provider), apply = std::move(apply)] {
    if (!flag.is_alive() || !flag.get_untracked()) return;
    // Lowered before the callbacks run, so that a raise made inside `provider` or `apply` lasts
    // until a later flush.
    flag.set(false);
    std::vector<ElementRef> refs = provider();
    std::vector<std::optional<std::vector<uint32_t>>> paths;
    std::vector<uint32_t> nodes;
    for (const ElementRef& r : refs) {
      // Unmounted elements get an empty entry rather than being skipped, which keeps index i of
      // `paths` in step with `refs`.
      paths.push_back(r.mounted() ? reconciler->path_of(r.node()) : std::nullopt);
      if (r.mounted()) nodes.push_back(r.node());
    }
    *ancestor = nodes.empty() ? 0 : reconciler->common_ancestor(nodes);
    std::vector<std::size_t> order = document_order(paths);
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (order[i] != i) {
        // `order` is moved away here, so the loop must not go on.
        apply(std::move(order));
        return;
      }
    }
  });
  return flag;
}

void on_scroll_state(ElementRef container, std::function<void(float, float)> report) {
  EngineContext* ctx = EngineContext::current();
  Reconciler* reconciler = Reconciler::current();
  if (!ctx || !reconciler) return;
  // Differs from a real state such as offset 0 and height 120, so the first one found is reported.
  auto last = std::make_shared<std::pair<float, float>>(-1.0f, -1.0f);
  auto send = [container, reconciler, report, last] {
    if (!container.mounted()) return;
    auto state = reconciler->scroll_state(container.node());
    if (!state) return;
    std::pair<float, float> now{state->offset_y, state->visible_height};
    // Scroll messages and flushes both end up here; the comparison keeps a flush after a scroll
    // from reporting the same pair twice.
    if (now == *last) return;
    *last = now;
    report(now.first, now.second);
  };
  ctx->on_message([container, send](const EngineMessage& m) {
    if (const auto* offset = m.get<msg::ScrollOffset>(); offset && offset->node == container.node()) send();
  });
  ctx->on_flush(send);
}

}  // namespace vyx
