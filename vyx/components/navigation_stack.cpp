/*
 * Turns a list of routes into a container with one screen per route, in list order. The routes
 * signal is the only state: push_route, pop_route and a screen's Dismiss event all just edit the
 * list, and the tracked read in the render rebuilds the screens from it.
 */
#include "vyx/components/navigation_stack.hpp"

#include <utility>

namespace vyx {

namespace {

struct StackInputs {
  Signal<std::vector<std::string>> routes;
  RouteScreen screen;
  Styles styles;
};

}  // namespace

Element navigation_stack(Signal<std::vector<std::string>> routes, RouteScreen screen, Styles styles) {
  StackInputs inputs{routes, std::move(screen), std::move(styles)};
  return component<StackInputs>("NavigationStack", std::move(inputs), [](Signal<StackInputs> inputs) -> RenderFn {
    return [inputs]() -> Element {
      StackInputs in = inputs.get();
      std::vector<std::string> list = in.routes.get();
      Element container = navigation_container(in.styles);
      for (std::size_t i = 0; i < list.size(); ++i) {
        // Keyed by depth and route: a screen keeps its state while it stays
        // in the stack, and the same route pushed twice is two screens.
        container.child(navigation_screen()
                            .key(std::to_string(i) + "/" + list[i])
                            .on(ViewEventKind::Dismiss,
                                [routes = in.routes, i](const Value&) {
                                  // Dismissing screen i drops it and all above it: with home,
                                  // details and more, dismissing index 1 leaves home. The size
                                  // check matters because the list may already be shorter, and
                                  // resize would then grow it with empty routes.
                                  routes.update([i](std::vector<std::string>& v) {
                                    if (v.size() > i) v.resize(i);
                                  });
                                })
                            .child(in.screen(list[i])));
      }
      return container;
    };
  });
}

void push_route(const Signal<std::vector<std::string>>& routes, std::string route) {
  routes.update([&](std::vector<std::string>& v) { v.push_back(std::move(route)); });
}

void pop_route(const Signal<std::vector<std::string>>& routes) {
  routes.update([](std::vector<std::string>& v) {
    if (v.size() > 1) v.pop_back();
  });
}

}  // namespace vyx
