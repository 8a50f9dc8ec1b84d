#pragma once
// A stack of screens driven by a list of routes: the last route is the top
// screen. Pushing appends a route, popping removes the last one; a back step
// of the user pops the top screen and the list follows.

#include <functional>
#include <string>
#include <vector>

#include "vyx/element/element.hpp"
#include "vyx/reactive/signal.hpp"

namespace vyx {

using RouteScreen = std::function<Element(const std::string& route)>;

// A navigation container with one screen per route, built by `screen`.
// After the user went back from a screen, the routes end before it.
Element navigation_stack(Signal<std::vector<std::string>> routes, RouteScreen screen, Styles styles = {});

// Appends a route (the new screen slides in); removes the last one (the top
// screen slides out). Popping the only route does nothing.
void push_route(const Signal<std::vector<std::string>>& routes, std::string route);
void pop_route(const Signal<std::vector<std::string>>& routes);

}  // namespace vyx
