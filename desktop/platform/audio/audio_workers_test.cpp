/*
 * Drives audio workers from outside, with a fake PCM device for output and the system's libopus
 * for decoding. A test spawns a worker, gets a format accepted, advances the held ticket to a
 * playing one, submits packets, then polls snapshots until the worker thread has caught up. The
 * ledger ties one current worker to a stream, while the admission object counts the live workers
 * of a test. Tests that depend on what is queued before the worker looks use a gated thread.
 * Workers are joined, directly or through the retirer, before a test returns, because their
 * backends point into the fixture.
 */
#include "desktop/platform/audio/audio_workers.hpp"

#include <gtest/gtest.h>

#include <future>
#include <system_error>
#include <vector>

#include "desktop/platform/audio/audio_retirer.hpp"
#include "desktop/platform/audio/testing/audio_payloads.hpp"
#include "desktop/platform/audio/testing/fake_alsa.hpp"
#include "tests/support/eventually.hpp"

namespace corvanta::viewer::audio {
namespace {

using corvanta::testing::eventually;
using testing::audio_format_payload;
using testing::audio_packet_payload;
using testing::FakePcm;

// The first two values are the owner pair that kOwnerCheck repeats; the third is the stream number
// that formats and packets must name.
constexpr std::array<uint64_t, 3> kOwner = {11, 22, 1};
constexpr std::pair<uint64_t, uint64_t> kOwnerCheck = {11, 22};
constexpr uint32_t kGeneration = 5;

class AudioWorkersTest : public ::testing::Test {
 protected:
  // Only the output side is faked, so packets fed to these workers must hold real Opus frames. The
  // lambda captures the fixture, which therefore has to outlive the worker threads.
  AudioBackends fake_backends() {
    return AudioBackends{
        .load_alsa = [this](const std::string&) { return std::optional<AlsaApi>(testing::fake_alsa_api(device_)); },
        .load_opus = [] { return load_opus(kOpusLibrary); },
    };
  }

  // Without an argument the worker joins the fixture's ledger, where a second spawn retires the
  // first worker. Tests that need several workers alive at once pass a separate ledger for each.
  AudioWorkerStart start(std::shared_ptr<AudioSequenceLedger> ledger = nullptr) {
    AudioWorkerStart s;
    s.owner = kOwner;
    s.admission = admission_;
    s.ledger = ledger ? ledger : ledger_;
    s.epoch = std::chrono::steady_clock::now();
    s.marker = marker_;
    s.backends = fake_backends();
    return s;
  }

  AudioWorkerHandle spawn(AudioWorkerStart s) {
    auto handle = spawn_audio_workers(std::move(s));
    if (!handle) ADD_FAILURE() << handle.error().text();
    return std::move(*handle);
  }

  // A worker whose body waits until the test is done with the engine operations.
  AudioWorkerHandle spawn_gated() {
    // The promise yields its future once, so a test can call this once. The test must also set
    // gate_ before it joins the worker, or the join waits forever.
    AudioWorkerStart s = start();
    // std::function needs a copyable callable, hence the shared future instead of a plain one.
    s.start_thread = [gate = gate_.get_future().share()](std::function<void()> body) {
      return start_named_thread("viewer-audio", [gate, body] {
        gate.wait();
        body();
      });
    };
    return spawn(std::move(s));
  }

  // Takes both steps to a ticket that accepts packets: the format is accepted as held, then the
  // ledger is advanced with sound on. Advancing makes the held ticket stale, so only the returned
  // one is of use.
  AudioTicket playing_ticket(AudioWorkerHandle& handle, const desktop::Bytes& format = audio_format_payload(1)) {
    // The sequence must be greater than the last accepted one, so the counter rises before each
    // use, starting at 1.
    auto held = accept_audio_format(handle, kOwnerCheck, {1, ++format_sequence_, kGeneration}, format);
    EXPECT_TRUE(held);
    auto playing = ledger_advance(handle, *held, 1, kHoldPlay);
    EXPECT_TRUE(playing);
    return *playing;
  }

  // Submits `count` frames of 20 ms, numbered from `first`. An ASSERT in here ends only this
  // helper, not the calling test.
  void feed(AudioWorkerHandle& handle, const AudioTicket& ticket, uint64_t first, size_t count) {
    auto api = load_opus(kOpusLibrary);
    ASSERT_TRUE(api);
    auto frames = testing::opus_tone_frames(**api, count);
    for (size_t i = 0; i < count; ++i) {
      uint64_t sequence = first + i;
      // Media time follows from the sequence at 20000 µs a packet: sequence 1 starts at 0 and
      // sequence 21 at 400000.
      auto packet = audio_packet_payload(sequence, (sequence - 1) * 20000, 1, kGeneration, frames[i]);
      // The queue holds 16 packets; wait for the worker to make room.
      ASSERT_TRUE(eventually([&] { return submit_audio_packet(handle, ticket, packet).has_value(); })) << sequence;
    }
  }

  AudioWorkerSnapshot wait_for(AudioWorkerHandle& handle, const std::function<bool(const AudioWorkerSnapshot&)>& what) {
    AudioWorkerSnapshot seen;
    // The snapshot is stored inside the predicate, so the caller gets the very one that met the
    // condition and not a later one. On a timeout it gets the last one looked at.
    EXPECT_TRUE(eventually([&] { return what(seen = audio_worker_snapshot(handle)); }));
    return seen;
  }

  void finish(AudioWorkerHandle& handle) {
    close_audio_worker(handle);
    handle.join();
  }

  // Shared by the workers of a test, so its live count shows whether each has given its place
  // back.
  std::shared_ptr<AudioAdmission> admission_ = std::make_shared<AudioAdmission>();
  std::shared_ptr<AudioSequenceLedger> ledger_ = std::make_shared<AudioSequenceLedger>(kOwner);
  std::shared_ptr<const void> marker_ = std::make_shared<int>(0);
  std::promise<void> gate_;
  // Last format sequence handed out by playing_ticket; tests that call accept_audio_format
  // themselves choose their own numbers.
  uint64_t format_sequence_ = 0;
  FakePcm device_;
};

TEST_F(AudioWorkersTest, LimitsOutsideTheirRangesAreRefused) {
  // Each row departs from {1, 1, 1, 1, 16} in a single field, so a refusal points to that field:
  // for example 0 and 129 in the first, 15 and 65'569 in the last.
  const AudioLimits bad[] = {{0, 1, 1, 1, 16},   {129, 1, 1, 1, 16},        {1, 8'388'609, 1, 1, 16},
                             {1, 1, 0, 1, 16},   {1, 1, 1, 8'388'609, 16}, {1, 1, 1, 1, 15},
                             {1, 1, 1, 1, 65'569}};
  for (const AudioLimits& limits : bad) {
    AudioWorkerStart s = start();
    s.limits = limits;
    auto refused = spawn_audio_workers(std::move(s));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (IoError{EINVAL, "audio limits"}));
  }
  // A refused start leaves no place taken.
  EXPECT_EQ(admission_->live.load(), 0u);
}

TEST_F(AudioWorkersTest, AdmitsEightLiveWorkersAndFailedStartsGiveTheirPlaceBack) {
  // Nine failures are one more than the eight places, so places that leaked would use up the
  // admission before the real workers start.
  for (int i = 0; i < 9; ++i) {
    AudioWorkerStart s = start();
    s.start_thread = [](std::function<void()>) -> Expected<NamedThread, std::string> {
      return std::unexpected(std::string("no threads left"));
    };
    auto failed = spawn_audio_workers(std::move(s));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, EAGAIN);
  }
  EXPECT_EQ(admission_->live.load(), 0u);

  std::vector<AudioWorkerHandle> workers;
  // Separate ledgers keep these workers from retiring one another; they compete only for the
  // places in the shared admission.
  for (int i = 0; i < 8; ++i) workers.push_back(spawn(start(std::make_shared<AudioSequenceLedger>(kOwner))));
  auto ninth = spawn_audio_workers(start(std::make_shared<AudioSequenceLedger>(kOwner)));
  ASSERT_FALSE(ninth);
  // EWOULDBLOCK and EAGAIN are the same number on Linux, so the text is what tells a full
  // admission from a failed thread start.
  EXPECT_EQ(ninth.error(), (IoError{EWOULDBLOCK, "audio workers retiring"}));

  // Once the first worker is joined its place is free, and the next spawn succeeds.
  finish(workers.front());
  workers.push_back(spawn(start(std::make_shared<AudioSequenceLedger>(kOwner))));
  // The vector now holds nine handles. Index 0 was finished above, so the loop starts at 1.
  for (size_t i = 1; i < workers.size(); ++i) finish(workers[i]);
  EXPECT_EQ(admission_->live.load(), 0u);
}

TEST_F(AudioWorkersTest, ANewerWorkerOfTheHostRetiresTheOlder) {
  AudioWorkerHandle first = spawn(start());
  AudioTicket ticket = playing_ticket(first);
  wait_for(first, [](const auto& s) { return s.status.kind == kStatusHealthy && s.status_fresh == 1; });

  // Here the ledger is the odd one: it belongs to {11, 22, 2} while the worker's owner is {11, 22,
  // 1}. The next case keeps the ledger and changes the owner instead.
  auto stranger = spawn_audio_workers(start(std::make_shared<AudioSequenceLedger>(std::array<uint64_t, 3>{11, 22, 2})));
  ASSERT_FALSE(stranger);
  AudioWorkerStart mismatched = start();
  mismatched.owner = {11, 23, 1};
  auto refused = spawn_audio_workers(std::move(mismatched));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (IoError{EINVAL, "audio sequence ledger belongs to another stream"}));
  EXPECT_EQ(ledger_->current->state, first.state()) << "the ledger keeps its worker";
  // Neither refused start took a place or pushed out the running worker.
  EXPECT_EQ(admission_->live.load(), 1u);

  // Same ledger as the first worker, so this spawn takes over as current and the first worker's
  // tickets stop working.
  AudioWorkerHandle second = spawn(start());
  EXPECT_EQ(submit_audio_packet(first, ticket, {1, 2, 3}).error().code, 3);
  EXPECT_FALSE(accept_audio_format(first, kOwnerCheck, {1, 99, kGeneration}, audio_format_payload(1)));
  // No close is needed: being replaced already told the first worker to end.
  first.join();
  EXPECT_EQ(audio_worker_snapshot(first).status.kind, kStatusHealthy) << "it confirmed silence";
  finish(second);
}

TEST_F(AudioWorkersTest, EngineOperationsRefuseStaleTicketsAndFullQueues) {
  // With the body held at the gate nothing drains the queue, so the counts below are exact.
  AudioWorkerHandle worker = spawn_gated();
  auto format = audio_format_payload(1);
  EXPECT_FALSE(accept_audio_format(worker, {11, 99}, {1, 1, kGeneration}, format)) << "another owner";
  EXPECT_FALSE(accept_audio_format(worker, kOwnerCheck, {2, 1, kGeneration}, format)) << "another stream";
  desktop::Bytes too_long(65'569, 0);
  EXPECT_FALSE(accept_audio_format(worker, kOwnerCheck, {1, 1, kGeneration}, too_long));

  // Starting at 7 shows that sequences need not begin at 1; they only have to grow, and a repeat
  // of 7 is refused below.
  auto held = accept_audio_format(worker, kOwnerCheck, {1, 7, kGeneration}, format);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->key, (AudioStreamKey{11, 22, 1, kGeneration}));
  EXPECT_FALSE(accept_audio_format(worker, kOwnerCheck, {1, 7, kGeneration}, format)) << "sequence not greater";
  // In this test code 1 means a full queue, 2 a packet the current ticket does not admit (still
  // held, or too long), and 3 a ticket that has been superseded.
  EXPECT_EQ(submit_audio_packet(worker, *held, {1}).error().code, 2) << "held";

  auto playing = ledger_advance(worker, *held, 1, kHoldPlay);
  ASSERT_TRUE(playing);
  EXPECT_GT(playing->sequence, held->sequence);
  EXPECT_FALSE(ledger_advance(worker, *held, 1, kHoldPlay)) << "stale";
  EXPECT_EQ(submit_audio_packet(worker, *held, {1}).error().code, 3);
  // One byte more than 1 MiB (1'048'576).
  EXPECT_EQ(submit_audio_packet(worker, *playing, desktop::Bytes(1'048'577)).error().code, 2) << "too long";

  // One-byte payloads get in because submitting does not parse them; that is left to the worker.
  // Sixteen fill the queue.
  for (uint8_t i = 0; i < 16; ++i) ASSERT_TRUE(submit_audio_packet(worker, *playing, {i}));
  // The ticket is still good, so a full queue is the one reason to refuse. The bytes come back
  // with the error, which lets a caller retry without keeping a copy.
  auto refused = submit_audio_packet(worker, *playing, {0xAA, 0xBB});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, 1);
  EXPECT_EQ(refused.error().packet, (desktop::Bytes{0xAA, 0xBB})) << "handed back";

  set_audio_command(worker, 4);
  EXPECT_EQ(submit_audio_packet(worker, *playing, {1}).error().code, 3) << "the command dropped the format";
  // The gate has to open before finish, since the thread cannot see the close while it waits
  // there.
  gate_.set_value();
  finish(worker);
  // Sequence 8 is newer than 7 and the owner matches, which leaves the closed worker as the
  // reason.
  EXPECT_FALSE(accept_audio_format(worker, kOwnerCheck, {1, 8, kGeneration}, format)) << "closed";
}

TEST_F(AudioWorkersTest, LibraryAndFormatFailuresAreReportedByPhaseAndCode) {
  struct LibraryCase {
    const char* alsa;
    const char* opus;
    AudioFailure failure;
  };
  // Each row breaks one library. The second names the real ALSA library so that loading gets as
  // far as Opus.
  const LibraryCase libraries[] = {{"libasound-missing.so.2", kOpusLibrary, {0, kPhaseAlsaLibrary}},
                                   {kAlsaLibrary, "libopus-missing.so.0", {0, kPhaseOpusLibrary}}};
  for (const auto& c : libraries) {
    AudioWorkerStart s = start();
    // Replaces the fake with the real loader, because the failure under test is the loading
    // itself.
    s.backends = AudioBackends{.load_alsa = [c](const std::string& d) { return load_alsa(d, c.alsa); },
                               .load_opus = [c] { return load_opus(c.opus); }};
    AudioWorkerHandle worker = spawn(std::move(s));
    // The worker ends without being closed, so this test waits for the thread instead of calling
    // finish.
    ASSERT_TRUE(eventually([&] { return worker.thread_finished(); })) << "ends at once";
    worker.join();
    auto seen = audio_worker_snapshot(worker);
    EXPECT_EQ(seen.status.kind, kStatusClosed);
    EXPECT_EQ(seen.failure, c.failure);
  }

  struct FormatCase {
    desktop::Bytes format;
    AudioFailure failure;
  };
  // One wrong field per row: codec 1 in place of 2, stream 2 while the owner's is 1, and a rate of
  // 44100. All three are accepted at first, because the payload is examined on the worker thread,
  // which then reports the failure.
  const FormatCase formats[] = {{audio_format_payload(1, 1), {0, kPhaseFormat}},
                                {audio_format_payload(2), {1, kPhaseFormat}},
                                {audio_format_payload(1, 2, 44100), {3, kPhaseFormat}}};
  for (const auto& c : formats) {
    AudioWorkerHandle worker = spawn(start());
    AudioTicket ticket = playing_ticket(worker, c.format);
    auto seen = wait_for(worker, [](const auto& s) { return s.failure.has_value(); });
    EXPECT_EQ(seen.failure, c.failure);
    // The ticket is still the current one, so the answer is 2 and not the 3 of a stale ticket.
    EXPECT_EQ(submit_audio_packet(worker, ticket, {1}).error().code, 2) << "refused until a new format";
    finish(worker);
  }
}

TEST_F(AudioWorkersTest, APacketTakenWhileNoFormatIsAppliedIsReported) {
  AudioWorkerHandle worker = spawn_gated();
  // Codec 1 makes the format impossible to apply, though it is accepted and its ticket can play.
  AudioTicket ticket = playing_ticket(worker, audio_format_payload(1, 1));
  // Queued before the worker first looks: it takes the packet, then fails to apply the format.
  auto api = load_opus(kOpusLibrary);
  ASSERT_TRUE(api);
  // The packet itself is well formed, so what gets reported is the lack of an applied format.
  ASSERT_TRUE(submit_audio_packet(worker, ticket,
                                  audio_packet_payload(1, 0, 1, kGeneration, testing::opus_tone_frames(**api, 1)[0])));
  gate_.set_value();
  auto seen = wait_for(worker, [](const auto& s) { return s.failure == AudioFailure{4, kPhasePacket}; });
  EXPECT_EQ(seen.status, (AudioStatus{kStatusHealthy, 2, kPhaseClear, ticket.key})) << "the device was cleared";
  finish(worker);
}

TEST_F(AudioWorkersTest, PlaysPacketsInSequenceAndPublishesTheClock) {
  // Set without the lock, which is fine only because no worker thread exists yet.
  device_.delay = 960;
  AudioWorkerHandle worker = spawn(start());
  AudioTicket ticket = playing_ticket(worker);
  // Sequences 1 to 20, then 20 again, then 21: 22 packets submitted, of which 21 may be decoded.
  feed(worker, ticket, 1, 20);
  feed(worker, ticket, 20, 1);  // a repeat of the last sequence is dropped silently
  feed(worker, ticket, 21, 1);
  // 4800 frames are 0.1 s at 48 kHz, well within the 21 × 960 = 20160 frames that were fed.
  auto seen = wait_for(worker, [](const auto& s) { return s.packets_decoded >= 21 && s.frames_played >= 4800; });
  EXPECT_EQ(seen.packets_decoded, 21u);
  EXPECT_FALSE(seen.failure);
  EXPECT_EQ(seen.status_fresh, 1);
  EXPECT_EQ(seen.status_stream, ticket);
  EXPECT_EQ(seen.status, (AudioStatus{kStatusHealthy, 1, 0, ticket.key})) << "the format applied";
  ASSERT_TRUE(seen.clock);
  // One continuous timeline from media time 0: the audible frame is 960 behind the last written.
  EXPECT_NEAR(seen.clock->media_time_us, (static_cast<double>(seen.frames_played) - 960) / 48000 * 1e6, 1e-6);
  EXPECT_EQ(device_.with_lock([](FakePcm& d) { return d.latency_us; }), 200000u);
  // Stereo, so the device stores two samples for each frame.
  EXPECT_EQ(device_.with_lock([](FakePcm& d) { return d.samples.size(); }), seen.frames_played * 2);

  finish(worker);
  auto closed = audio_worker_snapshot(worker);
  EXPECT_EQ(closed.status, (AudioStatus{kStatusHealthy, kCommandClose, kPhaseOutput, ticket.key})) << "the device was cleared";
}

TEST_F(AudioWorkersTest, SoundOffDropsTheDeviceQueueAndAnXrunKeepsPlaying) {
  AudioWorkerHandle worker = spawn(start());
  AudioTicket ticket = playing_ticket(worker);
  // The first write answers with an underrun and later ones succeed. The worker thread is already
  // running, so the script is set under the device's lock.
  device_.with_lock([](FakePcm& d) { d.write_script = {-EPIPE}; });
  feed(worker, ticket, 1, 16);
  auto seen = wait_for(worker, [](const auto& s) { return s.frames_played > 0; });
  EXPECT_FALSE(seen.failure) << "an xrun does not fail the stream";
  // A PCM in the underrun state takes no more frames until it is prepared again.
  EXPECT_GE(device_.with_lock([](FakePcm& d) { return d.prepares; }), 1);

  // Taken before the sound goes off, so earlier drops do not count as the one awaited below.
  int drops = device_.with_lock([](FakePcm& d) { return d.drops; });
  // The 0 turns the sound off. It yields a new ticket, which is current but admits no packets,
  // hence code 2 below.
  auto silent = ledger_advance(worker, ticket, 0, kHoldPlay);
  ASSERT_TRUE(silent);
  // The drop happens on the worker thread, some time after ledger_advance has returned.
  ASSERT_TRUE(eventually([&] { return device_.with_lock([](FakePcm& d) { return d.drops; }) > drops; }));
  EXPECT_EQ(device_.with_lock([](FakePcm& d) { return d.queued; }), 0);
  EXPECT_EQ(submit_audio_packet(worker, *silent, {1}).error().code, 2);
  finish(worker);
}

TEST_F(AudioWorkersTest, TheRetirerReportsWorkersThatMayHaveLeftSound) {
  {
    auto clean = spawn_audio_retirer();
    ASSERT_TRUE(clean);
    auto [sender, retirer] = std::move(*clean);
    AudioWorkerHandle worker = spawn(start());
    playing_ticket(worker);
    close_audio_worker(worker);
    // The handle moves to the retirer, which now has the job of joining the worker.
    ASSERT_TRUE(sender.send(std::move(worker)));
    // Every sender gone: the retirer works its queue off and ends.
    { AudioRetireSender last(std::move(sender)); }
    EXPECT_FALSE(retirer.join()) << "a worker that confirmed silence";
  }

  // A fresh retirer, so its verdict covers only the worker that throws.
  auto spawned = spawn_audio_retirer();
  ASSERT_TRUE(spawned);
  auto [sender, retirer] = std::move(*spawned);
  AudioWorkerHandle worker = spawn(start());
  AudioTicket ticket = playing_ticket(worker);
  device_.with_lock([](FakePcm& d) { d.throw_on_write = true; });
  // A burst of packets raises the target delay to its 0.2 s cap; 0.32 s passes it.
  feed(worker, ticket, 1, 16);
  // Kept because the handle is moved away below, while the published state is still to be checked.
  std::shared_ptr<AudioWorkerState> state = worker.state();
  // The exception from the device ends the thread, with no close from the test.
  ASSERT_TRUE(eventually([&] { return worker.thread_finished(); }));
  ASSERT_TRUE(sender.send(std::move(worker)));
  { AudioRetireSender last(std::move(sender)); }
  auto error = retirer.join();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), "native audio teardown failed; silence unknown");
  // The state is read directly and not through a snapshot, so the test takes its mutex itself.
  std::lock_guard lock(state->mutex);
  EXPECT_EQ(state->data.published.status, (AudioStatus{kStatusClearFailed, 2, kPhaseAbandoned, state->data.published.status.key}));
  EXPECT_EQ(state->data.published.failure, (AudioFailure{2, kPhaseAbandoned}));
  EXPECT_EQ(admission_->live.load(), 0u) << "a worker that threw still gives its place back";
}

TEST(AudioSequenceLedger, OnlyTheCurrentWorkerPlaysAndOnlyNewerPackets) {
  AudioSequenceLedger ledger(kOwner);
  // Tokens carry identity by address: the ledger is asked with a raw pointer, and two tokens built
  // alike are still different workers.
  auto token = std::make_shared<const AudioWorkerToken>();
  auto other = std::make_shared<const AudioWorkerToken>();
  EXPECT_FALSE(ledger_accepts(ledger, token.get(), {1, 1}, 1)) << "no current worker";
  ledger.current = AudioSequenceLedger::Current{token, std::make_shared<AudioWorkerState>()};
  // The first packet of a pair may have any sequence; from then on only greater ones pass, so a
  // second 5 is refused.
  EXPECT_TRUE(ledger_accepts(ledger, token.get(), {1, 1}, 5));
  EXPECT_FALSE(ledger_accepts(ledger, token.get(), {1, 1}, 5));
  // 6 would be new enough, so the foreign token alone causes the refusal.
  EXPECT_FALSE(ledger_accepts(ledger, other.get(), {1, 1}, 6)) << "a stale worker never plays";
  // 1 is below the 5 already played, but that count belonged to the pair {1, 1}.
  EXPECT_TRUE(ledger_accepts(ledger, token.get(), {1, 2}, 1)) << "a new pair restarts sequencing";
  EXPECT_TRUE(ledger_accepts(ledger, token.get(), {1, 2}, 2));
}

}  // namespace
}  // namespace corvanta::viewer::audio
