/*
 * Opens the system's "default" ALSA playback device, reads the configuration it prefers,
 * configures it for interleaved float, int16 or uint16 samples and feeds it from a thread of its
 * own. AlsaHost hands out an AlsaDevice named from the ALSA configuration. The device opens one
 * Pcm lazily; default_output_config reads from that Pcm, and a stream build moves it into an
 * AlsaStream. play starts a thread that asks the data callback for one period at a time and writes
 * it. That thread recovers from underruns and suspends in place and reports other failures and
 * stalls through the error callback. QuietAlsaMessages scopes nest per thread and silence ALSA's
 * own diagnostics around calls whose failures are handled here.
 */
#include "audio/alsa_output.hpp"

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora::audio::output {
namespace {

// The same name is both the PCM that is opened and the definition looked up in the configuration
// for its description.
constexpr const char* kDeviceName = "default";
// A device that takes no sound for this long has gone away.
constexpr auto kStallLimit = std::chrono::seconds(1);
// How long one wait for room in the device buffer may last before the stop flag and the
// stall limit are looked at again.
constexpr int kWaitMillis = 100;
// Clamped into SCHED_FIFO's priority range before use.
constexpr int kRealtimePriority = 70;

// ---- ALSA's diagnostics --------------------------------------------------------------

// While positive on a thread, ALSA's messages from that thread are dropped.
thread_local int quiet_depth = 0;

// Installed as ALSA's error handler by the first QuietAlsaMessages and left in place, so outside
// quiet scopes it prints "ALSA lib file:line:(function) message", adding ": " and the error text
// when err is nonzero.
void forward_alsa_message(const char* file, int line, const char* function, int err, const char* format, ...) {
  if (quiet_depth > 0) return;
  std::fprintf(stderr, "ALSA lib %s:%i:(%s) ", file, line, function);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  if (err != 0) std::fprintf(stderr, ": %s", snd_strerror(err));
  std::fputc('\n', stderr);
}

// Joins the context with ALSA's text for the negative code, for example "cannot open \"default\":
// " followed by that text.
LayerError alsa_error(const std::string& what, int code) { return LayerError{what + ": " + snd_strerror(code)}; }

// ---- Devices ---------------------------------------------------------------------------

// "default" with the configuration's description of it, or nothing when the
// configuration has no usable default PCM.
std::optional<std::string> default_pcm_name() {
  QuietAlsaMessages quiet;
  snd_config_t* top = nullptr;
  if (snd_config_update_ref(&top) < 0) return std::nullopt;
  snd_config_t* definition = nullptr;
  const int found = snd_config_search_definition(top, "pcm", kDeviceName, &definition);
  // The reference taken by snd_config_update_ref is released as soon as the search is done; the
  // found definition is a separate node, deleted once its description has been read.
  snd_config_unref(top);
  if (found < 0) return std::nullopt;
  std::string name = kDeviceName;
  snd_config_t* description = nullptr;
  const char* text = nullptr;
  if (snd_config_search(definition, "hint.description", &description) >= 0 &&
      snd_config_get_string(description, &text) >= 0 && text != nullptr && *text != '\0') {
    std::string first_line = text;
    // Only the first line of a multi-line description is kept, so "Default\nOutput" gives "default
    // (Default)"; text without a newline is kept whole, because find returns npos.
    first_line = first_line.substr(0, first_line.find('\n'));
    name += " (" + first_line + ")";
  }
  snd_config_delete(definition);
  return name;
}

// Owns one PCM handle and is move-only; a moved-from Pcm holds null, so its destructor closes
// nothing.
class Pcm {
 public:
  // A device can be briefly unavailable: busy while another program lets it go, or a
  // sound server that failed to take a client while others come and go. Such a failure
  // is tried again a few times within about 0.7 s before it is reported.
  static std::expected<Pcm, LayerError> open() {
    QuietAlsaMessages quiet;
    // Three pauses allow up to four attempts, with 50 + 150 + 500 = 700 ms of sleep in all. No
    // pause follows the fourth failure, because the loop breaks when attempt reaches 3.
    constexpr std::array<int, 3> kPausesMillis{50, 150, 500};
    int opened = 0;
    for (std::size_t attempt = 0;; ++attempt) {
      snd_pcm_t* handle = nullptr;
      // Non-blocking mode makes writes return -EAGAIN instead of blocking, which lets the stream
      // wait with a timeout and check its stop flag between waits.
      opened = snd_pcm_open(&handle, kDeviceName, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
      if (opened >= 0) return Pcm(handle);
      // Only busy, try-again, missing and I/O errors are retried; any other error is reported at
      // once.
      const bool passing = opened == -EBUSY || opened == -EAGAIN || opened == -ENOENT || opened == -EIO;
      if (!passing || attempt == kPausesMillis.size()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(kPausesMillis[attempt]));
    }
    return std::unexpected(alsa_error(std::string("cannot open \"") + kDeviceName + "\"", opened));
  }
  Pcm(Pcm&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Pcm& operator=(Pcm&&) = delete;
  Pcm(const Pcm&) = delete;
  ~Pcm() {
    if (handle_ == nullptr) return;
    QuietAlsaMessages quiet;
    // Queued frames are discarded, not played out, before the handle is closed.
    snd_pcm_drop(handle_);
    snd_pcm_close(handle_);
  }
  snd_pcm_t* get() const { return handle_; }

 private:
  explicit Pcm(snd_pcm_t* handle) : handle_(handle) {}
  snd_pcm_t* handle_;
};

// The 3-byte packed formats map to the same I24/U24 values as the 4-byte ones; formats with no
// mapping here give nothing.
std::optional<SampleFormat> sample_format_of(snd_pcm_format_t format) {
  switch (format) {
    case SND_PCM_FORMAT_S8:
      return SampleFormat::I8;
    case SND_PCM_FORMAT_U8:
      return SampleFormat::U8;
    case SND_PCM_FORMAT_S16:
      return SampleFormat::I16;
    case SND_PCM_FORMAT_U16:
      return SampleFormat::U16;
    case SND_PCM_FORMAT_S24:
    case SND_PCM_FORMAT_S24_3LE:
      return SampleFormat::I24;
    case SND_PCM_FORMAT_U24:
    case SND_PCM_FORMAT_U24_3LE:
      return SampleFormat::U24;
    case SND_PCM_FORMAT_S32:
      return SampleFormat::I32;
    case SND_PCM_FORMAT_U32:
      return SampleFormat::U32;
    case SND_PCM_FORMAT_FLOAT:
      return SampleFormat::F32;
    case SND_PCM_FORMAT_FLOAT64:
      return SampleFormat::F64;
    default:
      return std::nullopt;
  }
}

// Maps the three sample types a stream can be built with to their ALSA formats.
template <class Sample>
constexpr snd_pcm_format_t alsa_format() {
  if constexpr (std::is_same_v<Sample, float>) return SND_PCM_FORMAT_FLOAT;
  if constexpr (std::is_same_v<Sample, std::int16_t>) return SND_PCM_FORMAT_S16;
  if constexpr (std::is_same_v<Sample, std::uint16_t>) return SND_PCM_FORMAT_U16;
}

std::expected<DeviceConfig, LayerError> read_default_config(snd_pcm_t* pcm) {
  QuietAlsaMessages quiet;
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  // The full configuration space is read and never narrowed, so each test below is checked against
  // everything the device offers.
  if (const int any = snd_pcm_hw_params_any(pcm, hw); any < 0)
    return std::unexpected(alsa_error("cannot read the device's configurations", any));

  DeviceConfig config;
  unsigned channels_min = 0;
  snd_pcm_hw_params_get_channels_min(hw, &channels_min);
  // Stereo when the device takes it, otherwise its minimum channel count but at least 1: a
  // mono-only device gives 1, and a device whose minimum is 4 gives 4.
  config.channels = snd_pcm_hw_params_test_channels(pcm, hw, 2) == 0
                        ? std::uint16_t{2}
                        : static_cast<std::uint16_t>(std::max(channels_min, 1u));

  if (snd_pcm_hw_params_test_rate(pcm, hw, 48000, 0) == 0) {
    config.sample_rate = 48000;
  } else if (snd_pcm_hw_params_test_rate(pcm, hw, 44100, 0) == 0) {
    config.sample_rate = 44100;
  } else {
    snd_pcm_hw_params_t* probe = nullptr;
    snd_pcm_hw_params_alloca(&probe);
    snd_pcm_hw_params_copy(probe, hw);
    unsigned rate = 48000;
    int direction = 0;
    if (snd_pcm_hw_params_set_rate_near(pcm, probe, &rate, &direction) < 0) rate = 0;
    config.sample_rate = rate;
  }

  std::optional<SampleFormat> chosen;
  // The three types a stream can be built with are tried first, in the order float, int16, uint16.
  for (snd_pcm_format_t preferred : {SND_PCM_FORMAT_FLOAT, SND_PCM_FORMAT_S16, SND_PCM_FORMAT_U16}) {
    if (snd_pcm_hw_params_test_format(pcm, hw, preferred) == 0) {
      chosen = sample_format_of(preferred);
      break;
    }
  }
  // Otherwise the first format, in enum order, that the device takes and sample_format_of knows
  // ends the loop.
  for (int f = 0; !chosen && f <= SND_PCM_FORMAT_LAST; ++f) {
    const auto format = static_cast<snd_pcm_format_t>(f);
    if (snd_pcm_hw_params_test_format(pcm, hw, format) == 0) chosen = sample_format_of(format);
  }
  if (!chosen) return std::unexpected(LayerError{"the device offers no linear sample format"});
  config.format = *chosen;
  return config;
}

// Sets the format, channels and rate, then the period and buffer when asked and the
// device allows them, else the device's default buffer.
std::expected<StreamShape, LayerError> configure(snd_pcm_t* pcm, snd_pcm_format_t format, const StreamConfig& config) {
  QuietAlsaMessages quiet;
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  if (const int e = snd_pcm_hw_params_any(pcm, hw); e < 0)
    return std::unexpected(alsa_error("cannot read the device's configurations", e));
  if (const int e = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED); e < 0)
    return std::unexpected(alsa_error("the device takes no interleaved samples", e));
  if (const int e = snd_pcm_hw_params_set_format(pcm, hw, format); e < 0)
    return std::unexpected(alsa_error(std::string("the device does not take ") + snd_pcm_format_name(format), e));
  if (const int e = snd_pcm_hw_params_set_channels(pcm, hw, config.channels); e < 0)
    return std::unexpected(alsa_error("the device does not take " + std::to_string(config.channels) + " channels", e));
  if (const int e = snd_pcm_hw_params_set_rate(pcm, hw, config.sample_rate, 0); e < 0)
    return std::unexpected(alsa_error("the device does not take " + std::to_string(config.sample_rate) + " Hz", e));

  // A requested period is tried on a copy, so a period or buffer the device refuses still leaves
  // hw ready for the fallback below.
  bool configured = false;
  if (config.period_frames) {
    snd_pcm_hw_params_t* wanted = nullptr;
    snd_pcm_hw_params_alloca(&wanted);
    snd_pcm_hw_params_copy(wanted, hw);
    snd_pcm_uframes_t period = *config.period_frames;
    int direction = 0;
    if (snd_pcm_hw_params_set_period_size_near(pcm, wanted, &period, &direction) == 0) {
      // With at least two periods per buffer: asking for 256 frames and 3 periods on a device that
      // settles on 240 asks for a buffer near 720.
      snd_pcm_uframes_t buffer = period * std::max(config.periods, 2u);
      configured =
          snd_pcm_hw_params_set_buffer_size_near(pcm, wanted, &buffer) == 0 && snd_pcm_hw_params(pcm, wanted) == 0;
    }
  }
  if (!configured) {
    // The fallback fixes only access, format, channels and rate; the device picks its own period
    // and buffer.
    if (const int e = snd_pcm_hw_params(pcm, hw); e < 0)
      return std::unexpected(alsa_error("cannot configure the device", e));
  }

  snd_pcm_uframes_t period = 0;
  snd_pcm_uframes_t buffer = 0;
  // Reads back the period and buffer actually installed, whichever path set them.
  snd_pcm_get_params(pcm, &buffer, &period);
  if (period == 0 || buffer == 0) return std::unexpected(LayerError{"the device gave no period size"});

  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  snd_pcm_sw_params_current(pcm, sw);
  // Playback starts once the buffer holds a whole number of periods: buffer 1000 with period 256
  // starts at 768 frames. avail_min makes each wait wake when one period of room is free.
  snd_pcm_sw_params_set_start_threshold(pcm, sw, buffer - buffer % period);
  snd_pcm_sw_params_set_avail_min(pcm, sw, period);
  if (const int e = snd_pcm_sw_params(pcm, sw); e < 0)
    return std::unexpected(alsa_error("cannot set the device's start and wake-up points", e));
  return StreamShape{static_cast<std::uint32_t>(period), static_cast<std::uint32_t>(buffer)};
}

// Asks for first-in-first-out real-time scheduling; without the right to it, the thread
// keeps its ordinary scheduling.
void try_realtime_scheduling() {
  sched_param parameters{};
  parameters.sched_priority =
      std::clamp(kRealtimePriority, sched_get_priority_min(SCHED_FIFO), sched_get_priority_max(SCHED_FIFO));
  // The result is ignored; when it fails, the thread keeps its ordinary scheduling.
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
}

// ---- Streams ---------------------------------------------------------------------------

template <class Sample>
class AlsaStream final : public OutputStream {
 public:
  AlsaStream(Pcm pcm, StreamShape shape, std::uint16_t channels, StreamCallbacks<Sample> callbacks)
      : pcm_(std::move(pcm)),
        shape_(shape),
        channels_(channels),
        callbacks_(std::move(callbacks)),
        period_(static_cast<std::size_t>(shape.period_frames) * channels) {}

  ~AlsaStream() override {
    // The sound thread checks the flag before each write, between waits and while retrying a
    // resume; each wait lasts at most kWaitMillis. A running data callback is not interrupted.
    stop_.store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
  }

  std::expected<void, LayerError> play() override {
    // A second call does nothing, even after the thread has ended on a failure, because the thread
    // stays joinable until the destructor joins it.
    if (thread_.joinable()) return {};
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      return std::unexpected(LayerError{std::string("cannot start the sound thread: ") + e.what()});
    }
    return {};
  }

  StreamShape shape() const override { return shape_; }

 private:
  enum class Outcome { Written, Stopped, Failed };

  void run() {
    pthread_setname_np(pthread_self(), "velmora-audio");
    try_realtime_scheduling();
    // The stall clock starts here, so a device that never takes the first period also fails after
    // kStallLimit.
    last_progress_ = std::chrono::steady_clock::now();
    while (!stop_.load(std::memory_order_acquire)) {
      callbacks_.data(std::span<Sample>(period_));
      // After a stop or a reported failure the thread simply ends; the stream does not restart
      // itself.
      if (write_period() != Outcome::Written) return;
    }
  }

  // Hands one period to the device, waiting for room as needed.
  Outcome write_period() {
    snd_pcm_t* pcm = pcm_.get();
    const auto frames = static_cast<snd_pcm_uframes_t>(shape_.period_frames);
    snd_pcm_uframes_t done = 0;
    while (done < frames) {
      if (stop_.load(std::memory_order_acquire)) return Outcome::Stopped;
      // done counts frames, so the offset is in samples: after 100 of 256 stereo frames are
      // written, writing resumes at sample 200.
      const snd_pcm_sframes_t written = snd_pcm_writei(pcm, period_.data() + done * channels_, frames - done);
      if (written >= 0) {
        if (written > 0) last_progress_ = std::chrono::steady_clock::now();
        done += static_cast<snd_pcm_uframes_t>(written);
        // After a partial write, the loop waits for room before offering the rest.
        if (done < frames && !wait_for_room()) return Outcome::Failed;
        continue;
      }
      if (written == -EAGAIN) {
        if (!wait_for_room()) return Outcome::Failed;
        continue;
      }
      // Any other negative code goes to recover; true means the write is tried again.
      if (!recover(static_cast<int>(written))) return Outcome::Failed;
    }
    return Outcome::Written;
  }

  // Waits until the device has room; false when it failed (reported).
  bool wait_for_room() {
    // Positive means room is free, 0 a timeout and a negative code an error such as an underrun. A
    // timeout alone is not a failure until no frame has been taken for over kStallLimit, roughly
    // ten empty waits.
    const int ready = snd_pcm_wait(pcm_.get(), kWaitMillis);
    if (ready < 0) return recover(ready);
    if (ready == 0 && std::chrono::steady_clock::now() - last_progress_ > kStallLimit) {
      fail(LayerError{"the device took no sound for a second"});
      return false;
    }
    return true;
  }

  // Underruns and suspends are recovered in place; anything else ends the stream.
  bool recover(int code) {
    QuietAlsaMessages quiet;
    // On an underrun the buffer is empty; after prepare, playback starts again only at the start
    // threshold, and the stall clock is reset.
    if (code == -EPIPE) {
      if (callbacks_.underrun) callbacks_.underrun();
      const int prepared = snd_pcm_prepare(pcm_.get());
      if (prepared < 0) return fail(alsa_error("cannot restart the device after an underrun", prepared));
      last_progress_ = std::chrono::steady_clock::now();
      return true;
    }
    if (code == -ESTRPIPE) {
      int resumed = 0;
      // A suspended device is asked to resume every 10 ms while it answers -EAGAIN. A failed
      // resume, or one cut short by a stop, falls back to prepare.
      while ((resumed = snd_pcm_resume(pcm_.get())) == -EAGAIN && !stop_.load(std::memory_order_acquire))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (resumed < 0) resumed = snd_pcm_prepare(pcm_.get());
      if (resumed < 0) return fail(alsa_error("cannot resume the device", resumed));
      last_progress_ = std::chrono::steady_clock::now();
      return true;
    }
    // An interrupted call is simply tried again.
    if (code == -EINTR) return true;
    return fail(alsa_error("the device failed", code));
  }

  // Always returns false, so callers can return fail(...) directly after reporting.
  bool fail(const LayerError& error) {
    if (callbacks_.error) callbacks_.error(error);
    return false;
  }

  Pcm pcm_;
  StreamShape shape_;
  // Kept as size_t so the sample offsets in write_period are computed without narrowing.
  std::size_t channels_;
  StreamCallbacks<Sample> callbacks_;
  std::vector<Sample> period_;
  // The only state shared between the owning thread and the sound thread, written with release and
  // read with acquire.
  std::atomic<bool> stop_{false};
  // Touched only by the sound thread after play.
  std::chrono::steady_clock::time_point last_progress_{};
  std::thread thread_;
};

// The device keeps the PCM it opened to read the default configuration and builds its
// stream on it: one client of the sound system per stream, not two in quick succession
// (a sound server can stumble over a client that opens while its twin is closing).
class AlsaDevice final : public OutputDevice {
 public:
  explicit AlsaDevice(std::optional<std::string> name) : name_(std::move(name)) {}

  std::optional<std::string> name() const override { return name_; }

  std::expected<DeviceConfig, LayerError> default_output_config() override {
    // The PCM is opened once and kept, so repeated calls and a later build use the same client.
    if (!pcm_) {
      auto opened = Pcm::open();
      if (!opened) return std::unexpected(opened.error());
      pcm_.emplace(std::move(*opened));
    }
    return read_default_config(pcm_->get());
  }

  std::expected<std::unique_ptr<OutputStream>, LayerError> build_output_stream(
      const StreamConfig& config, StreamCallbacks<float> callbacks) override {
    return build(config, std::move(callbacks));
  }
  std::expected<std::unique_ptr<OutputStream>, LayerError> build_output_stream(
      const StreamConfig& config, StreamCallbacks<std::int16_t> callbacks) override {
    return build(config, std::move(callbacks));
  }
  std::expected<std::unique_ptr<OutputStream>, LayerError> build_output_stream(
      const StreamConfig& config, StreamCallbacks<std::uint16_t> callbacks) override {
    return build(config, std::move(callbacks));
  }

 private:
  template <class Sample>
  std::expected<std::unique_ptr<OutputStream>, LayerError> build(const StreamConfig& config,
                                                                 StreamCallbacks<Sample> callbacks) {
    if (!pcm_) {
      auto opened = Pcm::open();
      if (!opened) return std::unexpected(opened.error());
      pcm_.emplace(std::move(*opened));
    }
    // The handle moves into the stream and the device keeps none, so a later build or
    // configuration query opens a new one. If configure fails, this local Pcm closes the handle on
    // return.
    Pcm pcm = std::move(*pcm_);
    pcm_.reset();
    const auto shape = configure(pcm.get(), alsa_format<Sample>(), config);
    if (!shape) return std::unexpected(shape.error());
    return std::make_unique<AlsaStream<Sample>>(std::move(pcm), *shape, config.channels, std::move(callbacks));
  }

  std::optional<std::string> name_;
  std::optional<Pcm> pcm_;
};

class AlsaHost final : public OutputHost {
 public:
  // Nothing when the configuration has no default PCM; the device is not opened until it is first
  // used.
  std::unique_ptr<OutputDevice> default_output_device() override {
    auto name = default_pcm_name();
    if (!name) return nullptr;
    return std::make_unique<AlsaDevice>(std::move(name));
  }
  std::optional<std::string> default_output_device_name() override { return default_pcm_name(); }
};

}  // namespace

QuietAlsaMessages::QuietAlsaMessages() {
  static std::once_flag installed;
  // The handler is installed once per process, on whichever thread first gets here. The depth is
  // counted per thread, so nested scopes stay quiet until the outermost one ends.
  std::call_once(installed, [] { snd_lib_error_set_handler(forward_alsa_message); });
  ++quiet_depth;
}
QuietAlsaMessages::~QuietAlsaMessages() { --quiet_depth; }

OutputHost& alsa_host() {
  // One host for the whole process, created on the first call.
  static AlsaHost host;
  return host;
}

}  // namespace velmora::audio::output
