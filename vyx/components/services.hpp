#pragma once
// Services for keyboard focus and similar page-wide concerns: the document
// order of a set of elements, and the scroll state of a container.

#include <cstddef>
#include <functional>
#include <vector>

#include "vyx/element/element_ref.hpp"
#include "vyx/reactive/signal.hpp"

namespace vyx {

// Keeps a caller's list of elements in document order. The returned flag is
// raised now, and again whenever the views below the elements' nearest
// shared ancestor change (the caller may raise it too). While it is raised,
// the next update lowers it, asks `provider` for the list, sorts positions
// into it by the elements' paths in the rendered tree (a parent before its
// children, siblings in order, unmounted elements last in their previous
// order) and, unless that is 0, 1, 2, ..., hands the positions to `apply`.
// Removed with the current reactive owner.
Signal<bool> register_element_order(std::function<std::vector<ElementRef>()> provider,
                                    std::function<void(std::vector<std::size_t>)> apply);

// The sort of one report, on its own for tests: `paths[i]` is the path of
// element i, or absent when it has no view.
std::vector<std::size_t> document_order(const std::vector<std::optional<std::vector<uint32_t>>>& paths);

// Calls `report` with the container's vertical scroll offset and visible
// height each time the host reports a scroll or the layout changes the
// height. Removed with the current reactive owner.
void on_scroll_state(ElementRef container, std::function<void(float offset, float visible_height)> report);

}  // namespace vyx
