/*
 * Keeps one process-wide value in a relaxed atomic: concurrent access is no data race, but orders
 * no other memory.
 */
#include "src/app/view/font_class.hpp"

#include <atomic>

namespace corvanta::app::view {
namespace {

std::atomic<uint8_t> g_font_class{0};

}  // namespace

uint8_t font_class() { return g_font_class.load(std::memory_order_relaxed); }

void set_font_class(uint8_t value) { g_font_class.store(value, std::memory_order_relaxed); }

}  // namespace corvanta::app::view
