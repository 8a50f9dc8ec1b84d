// The invite QR code of the largest link against the encoder alone on the
// same bytes (with the same fall-back to byte mode): drawing the SVG path should cost less than the encoding.

#include <benchmark/benchmark.h>
#include <qrencode.h>

#include <string>

#include "core/app/invite_qr.hpp"

namespace {

// An invite-shaped link of the largest size the QR code takes.
std::string largest_link() {
  std::string link = "corvanta://rendezvous.example:7000/?n=Home+Mesh&h=h1&k=";
  while (link.size() < corvanta::app::kMaxQrLinkBytes - 4) link += "abcdefghijklmnopqrstuvwxyz234567";
  link.resize(corvanta::app::kMaxQrLinkBytes - 4);
  link += "&t=a";
  return link;
}

void BM_EncodeOnly(benchmark::State& state) {
  const std::string link = largest_link();
  for (auto _ : state) {
    QRcode* code = QRcode_encodeString(link.c_str(), 0, QR_ECLEVEL_H, QR_MODE_8, 1);
    if (!code)
      code = QRcode_encodeData(static_cast<int>(link.size()), reinterpret_cast<const unsigned char*>(link.data()), 0,
                               QR_ECLEVEL_H);
    benchmark::DoNotOptimize(code);
    QRcode_free(code);
  }
}

void BM_InviteQrSvg(benchmark::State& state) {
  const std::string link = largest_link();
  if (!corvanta::app::invite_qr_svg(link)) {
    state.SkipWithError("the link does not encode");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(corvanta::app::invite_qr_svg(link));
}

BENCHMARK(BM_EncodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InviteQrSvg)->Unit(benchmark::kMillisecond);

}  // namespace
